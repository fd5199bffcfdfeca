// The control side of the instrument output: the queue, the start handshake with the mixer
// thread, stop, the device switch with its restore, the MIDI state and the recorder.
#include "core/instruments/synth_mixer.h"

#include <fmt/format.h>

#include <cmath>
#include <system_error>

#include "core/base/text.h"
#include "core/dsp_rack/rack_realtime_state.h"
#include "platform/audio_output.h"
#include "platform/thread_name.h"

namespace quillmar::synth_mixer {

namespace {

// A copy of a field taken under its own lock, held for the copy only.
template <typename T>
T copy_under(std::mutex& mutex, const T& field) {
  std::lock_guard lock(mutex);
  return field;
}

constexpr std::string_view kThreadName = "quillmar-synth-mixer-audio";

float clamped_or_zero(float value, float low, float high) {
  return std::isfinite(value) ? std::clamp(value, low, high) : 0.0f;
}

HostSource sdl_host_source() {
  auto host = std::make_shared<std::shared_ptr<platform::AudioHost>>();
  auto mutex = std::make_shared<std::mutex>();
  return [host, mutex] {
    std::lock_guard lock(*mutex);
    if (!*host) *host = platform::make_sdl_audio_host();
    return *host;
  };
}

}  // namespace

void run_mixer_thread(StartBundle bundle) {
  platform::set_current_thread_name(std::string(kThreadName));
  Result<void> outcome;
  try {
    outcome = run_mixer_stream(bundle);
  } catch (const std::exception& e) {
    outcome = err(fmt::format("统一音频线程异常结束：{}", e.what()));
  } catch (...) {
    outcome = err("统一音频线程异常结束");
  }
  if (!outcome) {
    bundle.telemetry->set_error(outcome.error());
    (void)bundle.ready.try_send(err(outcome.error()));
  }
}

SynthMixerManager::SynthMixerManager() : SynthMixerManager(sdl_host_source()) {}

SynthMixerManager::SynthMixerManager(std::shared_ptr<platform::AudioHost> host, MixerTimings timings)
    : SynthMixerManager(HostSource([host = std::move(host)] { return host; }), timings) {}

SynthMixerManager::SynthMixerManager(HostSource host, MixerTimings timings)
    : host_source_(std::move(host)),
      timings_(timings),
      telemetry_(std::make_shared<MixerTelemetry>()),
      capture_(playback_engine::OutputCapture::create()),
      capture_arm_(std::make_shared<std::atomic<std::uint8_t>>(kCaptureIdle)) {
  auto [tx, rx] = command_queue();
  command_tx_.emplace(std::move(tx));
  command_rx_.emplace(std::move(rx));
}

SynthMixerManager::~SynthMixerManager() { stop(); }

// ---- lifecycle

Result<void> SynthMixerManager::start() {
  std::lock_guard lock(lifecycle_);
  return start_locked(std::nullopt);
}

void SynthMixerManager::stop() {
  std::lock_guard lock(lifecycle_);
  stop_locked();
  reset_queue();
}

void SynthMixerManager::reset_queue() {
  auto [tx, rx] = command_queue();
  {
    std::lock_guard lock(command_tx_mutex_);
    command_tx_.emplace(std::move(tx));
  }
  std::lock_guard lock(command_rx_mutex_);
  command_rx_.emplace(std::move(rx));
}

void SynthMixerManager::stop_locked() {
  std::optional<Session> session;
  {
    std::lock_guard lock(session_mutex_);
    session = std::move(session_);
    session_.reset();
  }
  if (session) {
    session->stop->store(true);
    if (session->thread.joinable()) session->thread.join();
  }
  telemetry_->running.store(false);
  telemetry_->synth_voices.store(0);
  telemetry_->sampler_voices.store(0);
  telemetry_->peak.store(0.0f);
}

bool SynthMixerManager::has_session() const {
  std::lock_guard lock(session_mutex_);
  return session_.has_value();
}

Result<InitialState> SynthMixerManager::copy_initial_state() {
  InitialState state;
  state.synth_params = copy_under(synth_params_mutex_, synth_params_);
  state.zones = copy_under(zones_mutex_, sampler_zones_);
  state.source = copy_under(source_mutex_, spectral_source_);
  state.target = copy_under(target_mutex_, spectral_target_);
  state.morph = copy_under(morph_mutex_, spectral_morph_);
  state.stretch = copy_under(stretch_mutex_, spectral_stretch_);
  state.pitch = copy_under(pitch_mutex_, spectral_pitch_);
  state.particles = copy_under(particles_mutex_, spectral_particles_);
  return state;
}

Result<void> SynthMixerManager::start_locked(std::optional<std::string> device_name) {
  bool dead_session = false;
  {
    std::lock_guard lock(session_mutex_);
    if (session_) {
      if (telemetry_->running.load()) return {};
      dead_session = true;
    }
  }
  if (dead_session) {
    stop_locked();
    reset_queue();
  }
  if (device_name) {
    std::string trimmed = text::trimmed(*device_name);
    if (!trimmed.empty()) {
      std::lock_guard lock(device_mutex_);
      device_name_ = std::move(trimmed);
    }
  }
  std::optional<CommandReceiver> commands;
  {
    std::lock_guard lock(command_rx_mutex_);
    commands = std::move(command_rx_);
    command_rx_.reset();
  }
  if (!commands) return err("统一音频命令队列不可用");
  auto state = copy_initial_state();
  if (!state) return err(state.error());
  std::string device;
  {
    std::lock_guard lock(device_mutex_);
    device = device_name_;
  }
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<dsp_rack_commands::DspRackRealtimeState> rack;
  {
    std::lock_guard lock(rack_mutex_);
    rack = dsp_realtime_;
  }
  auto [ready_tx, ready_rx] = bounded_channel<Result<void>>(1);
  StartBundle bundle{.host = host_source_ ? host_source_() : nullptr,
                     .device_name = std::move(device),
                     .state = std::move(*state),
                     .commands = std::move(commands),
                     .stop = stop_flag,
                     .telemetry = telemetry_,
                     .capture = capture_,
                     .capture_arm = capture_arm_,
                     .rack = std::move(rack),
                     .ready = std::move(ready_tx),
                     .poll = timings_.poll};
  std::thread thread;
  try {
    thread = std::thread(run_mixer_thread, std::move(bundle));
  } catch (const std::system_error& e) {
    reset_queue();
    return err(fmt::format("启动统一音频线程失败：{}", e.what()));
  }
  {
    std::lock_guard lock(session_mutex_);
    session_ = Session{stop_flag, std::move(thread)};
  }
  return wait_until_ready(ready_rx);
}

Result<void> SynthMixerManager::wait_until_ready(Receiver<Result<void>>& ready) {
  auto message = ready.recv_timeout(timings_.ready_timeout);
  if (message && *message) {
    {
      std::lock_guard lock(particles_mutex_);
      spectral_particles_.clear();
    }
    send_current_midi_state();
    return {};
  }
  stop_locked();
  reset_queue();
  if (message) return err(message->error());
  const bool timed_out = message.error() == RecvError::Timeout;
  return err(fmt::format("等待统一音频输出就绪超时：{}",
                         timed_out ? fmt::format("{} ms 内没有收到就绪消息", timings_.ready_timeout.count())
                                   : std::string("就绪通道已断开")));
}

Result<void> SynthMixerManager::set_output_device(std::optional<std::string> name) {
  const std::string requested = text::trimmed(name.value_or(""));
  std::lock_guard lock(lifecycle_);
  std::string previous;
  {
    std::lock_guard device_lock(device_mutex_);
    previous = device_name_;
  }
  if (previous == requested) return {};
  const bool was_running = telemetry_->running.load();
  if (was_running) {
    stop_locked();
    reset_queue();
  }
  {
    std::lock_guard device_lock(device_mutex_);
    device_name_ = requested;
  }
  telemetry_->block_frames.store(0);
  if (!was_running) return {};
  auto started = start_locked(std::nullopt);
  if (started) return {};
  {
    std::lock_guard device_lock(device_mutex_);
    device_name_ = previous;
  }
  auto restored = start_locked(std::nullopt);
  if (restored) return err(fmt::format("切换统一音频输出设备失败：{}", started.error()));
  return err(fmt::format("切换统一音频输出设备失败：{}；恢复原设备也失败：{}", started.error(), restored.error()));
}

SynthMixerManager::OutputState SynthMixerManager::output_state() const {
  OutputState state;
  {
    std::lock_guard lock(device_mutex_);
    state.device_name = device_name_;
  }
  state.block_frames = telemetry_->block_frames.load();
  const std::uint32_t rate = telemetry_->sample_rate.load();
  state.latency_ms =
      (rate != 0 && state.block_frames != 0) ? static_cast<float>(state.block_frames) * 1000.0f / static_cast<float>(rate) : 0.0f;
  return state;
}

void SynthMixerManager::attach_dsp_realtime(std::shared_ptr<dsp_rack_commands::DspRackRealtimeState> realtime) {
  std::shared_ptr<dsp_rack_commands::DspRackRealtimeState> previous;
  std::lock_guard lock(rack_mutex_);
  previous = std::move(dsp_realtime_);
  dsp_realtime_ = std::move(realtime);
}

std::shared_ptr<dsp_rack_commands::DspRackRealtimeState> SynthMixerManager::dsp_realtime() const {
  std::lock_guard lock(rack_mutex_);
  return dsp_realtime_;
}

// ---- commands

Result<void> SynthMixerManager::send(MixerCommand command) {
  std::lock_guard lock(command_tx_mutex_);
  if (!command_tx_) return err("统一音频命令队列已满：发送端不可用");
  return command_tx_->try_send(std::move(command));
}

void SynthMixerManager::send_current_midi_state() {
  const std::uint32_t up = bend_range_up_.load(), down = bend_range_down_.load();
  (void)send(PitchBendRange{.up = static_cast<std::int8_t>(up & 0xFF),
                            .down = static_cast<std::int8_t>(-static_cast<std::int8_t>(down & 0xFF))});
  const float bend = clamped_or_zero(pitch_bend_.load(), -1.0f, 1.0f);
  pitch_bend_.store(bend);
  (void)send(PitchBend{bend});
  const float wheel = clamped_or_zero(mod_wheel_.load(), 0.0f, 1.0f);
  mod_wheel_.store(wheel);
  (void)send(ModWheel{wheel});
  const float pressure = clamped_or_zero(pressure_.load(), 0.0f, 1.0f);
  pressure_.store(pressure);
  (void)send(Pressure{pressure});
  (void)send(Sustain{sustain_.load()});
}

void SynthMixerManager::set_midi_state(float pitch_bend, float mod_wheel, float pressure, bool sustain,
                                       std::uint32_t bend_up, std::uint32_t bend_down) {
  pitch_bend_.store(pitch_bend);
  mod_wheel_.store(mod_wheel);
  pressure_.store(pressure);
  sustain_.store(sustain);
  bend_range_up_.store(bend_up);
  bend_range_down_.store(bend_down);
}

Result<void> SynthMixerManager::synth_note_off(std::uint8_t note) {
  if (note > 127) return err(fmt::format("MIDI 音符超出范围：{}", note));
  if (!telemetry_->running.load()) return {};
  return send(SynthNoteOff{note});
}

void SynthMixerManager::sampler_note_off(std::uint8_t note) {
  if (telemetry_->running.load()) (void)send(SamplerNoteOff{note});
}

// ---- the recorder

Result<std::filesystem::path> SynthMixerManager::arm_capture() {
  auto path = capture_->start(std::nullopt, std::nullopt);
  if (!path) return path;
  capture_arm_->store(kCaptureArmed);
  return path;
}

Result<std::optional<playback_engine::CaptureFinish>> SynthMixerManager::finish_capture() {
  capture_arm_->store(kCaptureIdle);
  auto stopping = capture_->request_stop();
  if (!stopping) return err(stopping.error());
  if (!*stopping) return std::optional<playback_engine::CaptureFinish>();
  auto finished = (*stopping)->recv();
  if (!finished) return err("内录线程退出失败");
  if (!*finished) return err(finished->error());
  return std::optional<playback_engine::CaptureFinish>(std::move(**finished));
}

}  // namespace quillmar::synth_mixer
