#include "core/playback/output_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/hash.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/playback/output_capture.h"
#include "core/playback/output_devices.h"
#include "platform/thread_latency.h"

namespace quillmar::playback_engine {

namespace {

constexpr float kSilentSample = 1e-7f;

bool is_16_bit(platform::SampleFormat format) {
  return format == platform::SampleFormat::I16 || format == platform::SampleFormat::U16;
}

// One fade-out counter for one frame: its gain min(1, F / 512) with F before the tick, and
// whether the tick ended the fade. A command that restarts the fade meanwhile wins.
float tick_fade(std::atomic<std::uint32_t>& counter, bool& finished) {
  std::uint32_t remaining = counter.load();
  finished = false;
  if (remaining == 0) return 1.0f;
  if (counter.compare_exchange_strong(remaining, remaining - 1)) finished = remaining == 1;
  return std::min(1.0f, static_cast<float>(remaining) / static_cast<float>(kFadeFrames));
}

}  // namespace

OutputRenderState::OutputRenderState(std::shared_ptr<SharedTrack> shared, const platform::OutputConfig& config,
                                     std::shared_ptr<FastFxRealtimeState> fx,
                                     std::shared_ptr<DspRackRealtimeState> rack, TransientRealtimeChain own_chain)
    : track(std::move(shared)),
      fast_fx(std::move(fx)),
      dsp_rack(std::move(rack)),
      chain(std::move(own_chain)),
      device_rate(config.sample_rate),
      device_channels(config.channels),
      scratch(track->channels, config.channels) {
  source_position = static_cast<double>(track->position_frames.load());
  rate_ratio = static_cast<double>(track->sample_rate) / static_cast<double>(std::max<std::uint32_t>(config.sample_rate, 1));
  if (is_16_bit(config.format)) conversion.assign(std::size_t{config.channels} * kRenderBlockFrames, 0.0f);
  join_lead.assign(std::size_t{config.channels} * dsp_rack_commands::DRY_LINE_FRAMES, 0.0f);
}

bool prepare_speed_renderer(OutputRenderState& state) {
  SharedTrack& track = *state.track;
  const RendererKind kind = select_renderer(track);
  if (kind == RendererKind::Varispeed && !state.varispeed && !state.varispeed_unavailable) {
    auto varispeed = RealtimeVarispeedRenderer::create(track, state.device_rate, state.device_channels);
    if (!varispeed) {
      state.varispeed_unavailable = true;
      log::write_stderr(fmt::format("[Quillmar][playback] realtime varispeed init failed: {}", varispeed.error()));
      return false;
    }
    state.varispeed.set(std::move(*varispeed));
  } else if (kind == RendererKind::PitchPreserving && !state.pitch_preserving) {
    state.pitch_preserving.set(
        std::make_unique<PitchPreservingPlaybackRenderer>(track, state.device_rate, state.device_channels));
  } else {
    return false;
  }
  track.speed_renderers_ready.fetch_or(speed_renderer_bit(kind));
  return true;
}

void apply_transport_fades(std::span<float> block, std::uint16_t device_channels, SharedTrack& track,
                           bool enabled) noexcept {
  if (enabled) {
    const std::size_t n = std::max<std::uint16_t>(device_channels, 1);
    for (std::size_t start = 0; start + n <= block.size(); start += n) {
      std::span<float> frame = block.subspan(start, n);
      if (track.stopped.load() || track.paused.load() || track.seek_muted.load()) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        continue;
      }
      const bool silent = std::all_of(frame.begin(), frame.end(), [](float x) { return std::abs(x) <= kSilentSample; });
      float gain = 1.0f;
      if (!silent) {
        float peak = 0.0f;
        for (float x : frame) peak = std::max(peak, std::abs(x));
        std::uint32_t remaining = track.boundary_smoothing_remaining.load();
        if (peak >= 0.25f) {
          if (remaining > 0) {
            track.boundary_smoothing_remaining.store(remaining - 1);
            const float h = std::min(1.0f, static_cast<float>(8 - std::min<std::uint32_t>(remaining, 8)) * 0.125f);
            gain = (3.0f - 2.0f * h) * h * h;
          }
        } else if (remaining != 0) {
          track.boundary_smoothing_remaining.store(0);
        }
      }
      bool finished = false;
      gain *= tick_fade(track.fade_out_remaining, finished);
      if (finished) {
        track.fade_out_complete.store(true);
        track.stopped.store(true);
      }
      gain *= tick_fade(track.pause_fade_frames, finished);
      if (finished) track.paused.store(true);
      gain *= tick_fade(track.seek_fade_frames, finished);
      if (finished) {
        track.seek_muted.store(true);
        track.seek_fade_done.store(true);
      }
      if (!silent && gain < 1.0f) {
        for (float& x : frame) x *= gain;
      }
    }
  }
  trace_output_metrics(block, device_channels, track);
}

void render_with_selected_renderer(std::span<float> block, OutputRenderState& state) noexcept {
  SharedTrack& track = *state.track;
  RealtimeVarispeedRenderer* varispeed = state.varispeed.get();
  if (varispeed && varispeed->failed()) varispeed = nullptr;
  PitchPreservingPlaybackRenderer* pitch_preserving = state.pitch_preserving.get();
  RendererKind kind = select_renderer(track);
  if ((kind == RendererKind::Varispeed && !varispeed) || (kind == RendererKind::PitchPreserving && !pitch_preserving)) {
    kind = RendererKind::Plain;
  }
  if (kind != state.renderer) {
    const std::uint64_t at = track.position_frames.load();
    state.source_position = static_cast<double>(at);
    if (kind == RendererKind::Varispeed) varispeed->reset_to_frame(track, at);
    if (kind == RendererKind::PitchPreserving) pitch_preserving->reset_to_frame(track, at);
    state.renderer = kind;
  }
  if (kind == RendererKind::PitchPreserving) {
    pitch_preserving->fill_output(block, track);
    return;
  }
  if (kind == RendererKind::Varispeed) {
    const std::size_t out = std::max<std::uint16_t>(state.device_channels, 1);
    const std::size_t done = varispeed->fill_output(block, track);
    if (done * out >= block.size()) return;
    // The converter failed: the plain renderer takes over where it stopped, for good.
    state.varispeed_failed.store(true, std::memory_order_release);
    state.source_position = static_cast<double>(track.position_frames.load());
    state.renderer = RendererKind::Plain;
    block = block.subspan(done * out);
  }
  // Normal speed, or a speed renderer that is missing: the plain renderer steps through
  // the source at the speed itself.
  fill_output(block, state.device_channels, track, state.source_position, state.rate_ratio, state.scratch);
}

namespace {

// After the block's stages and fades: whether the plug-in chains still hold sound the
// renderer gave them. The flag is already up while they hold any as the sound plays, so
// the stream thread never sees the sound's end before it. A sound that reached its end
// plays on until the chains have been fed as much silence as they owed; a pause, whose
// fade-out has already ended the sound heard, does not wait for them.
void note_owed_sound(OutputRenderState& state, std::size_t frames, bool was_paused, bool ended_here) noexcept {
  SharedTrack& track = *state.track;
  const std::uint64_t owed = state.dsp_rack->owed_frames() + state.chain.owed_frames();
  bool owes = false;
  if (!track.paused.load()) {
    state.draining_end = false;
    owes = owed > 0;
  } else if (ended_here) {
    // The frames after the end within this block count toward none: at most a block more.
    state.draining_end = true;
    state.drained_frames = 0;
    owes = owed > 0;
  } else if (state.draining_end) {
    if (was_paused) state.drained_frames += frames;
    owes = state.drained_frames < owed;
  }
  track.chains_owe_sound.store(owes);
}

// Whether the frames a forward block starting at the track's position reads are decoded
// (or the decoder has ended, so no more will come).
bool first_frames_ready(const OutputRenderState& state, std::size_t frames) noexcept {
  const SharedTrack& track = *state.track;
  const auto& ring = track.buffer;
  if (track.reverse.load() || ring.is_eos() || ring.has_failed()) return true;
  std::uint64_t at = track.position_frames.load();
  const std::uint64_t region_start = track.region_start_frame.load();
  if (region_start < track.region_end_frame.load()) at = std::max(at, region_start);
  const double speed = std::clamp<std::uint32_t>(track.speed_permille.load(), 50, 8000) / 1000.0;
  const auto read = static_cast<std::uint64_t>(std::ceil(static_cast<double>(frames) * state.rate_ratio * speed));
  return ring.ready_frames() >= at + read + 1;  // and the frame after, which a step between frames mixes in
}

// A sound about to start from quiet waits, up to the render state's limit, for what it
// would otherwise start without: its first frames (a start the decoder has not reached yet
// is skipped as a gap, its first callbacks lost), and the plug-in rack's chain when one is
// on its way (so it is heard through the plug-ins from its first frame, not dry and then
// again through them).
bool start_waits(OutputRenderState& state, std::size_t frames) noexcept {
  const bool chain = state.dsp_rack->awaits_chain(state.device_rate, state.device_channels);
  if (!chain && first_frames_ready(state, frames)) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!state.start_wait_began) state.start_wait_began = now;
  return now - *state.start_wait_began < state.start_wait_limit;
}

// The sound after the block, rendered now for a plug-in chain that joins the playing sound
// and wants it (its first answer is then the sound due when it comes in), when the decoder
// holds all of it and nothing lies within it that rendering ahead would move (the sound's or
// region's end, a loop, a seek, a fade, reverse play); empty otherwise, and the chain then
// joins a lead late as it always could.
std::span<float> render_join_lead(OutputRenderState& state, std::size_t frames) noexcept {
  SharedTrack& track = *state.track;
  if (track.paused.load() || track.stopped.load() || track.seek_muted.load() || track.reverse.load() ||
      track.pause_fade_frames.load() != 0 || track.seek_fade_frames.load() != 0 || track.fade_out_remaining.load() != 0 ||
      track.pending_seek_frame.load() != kNoPendingSeek) {
    return {};
  }
  const std::uint64_t lead = state.dsp_rack->join_lead_frames(frames, state.device_rate, state.device_channels);
  const std::size_t channels = std::max<std::uint16_t>(state.device_channels, 1);
  if (lead == 0 || lead > kRenderBlockFrames || lead * channels > state.join_lead.size()) return {};
  const auto& ring = track.buffer;
  if (ring.has_failed()) return {};
  const std::uint64_t at = track.position_frames.load();
  const double speed = std::clamp<std::uint32_t>(track.speed_permille.load(), 50, 8000) / 1000.0;
  const auto read = static_cast<std::uint64_t>(std::ceil(static_cast<double>(lead) * state.rate_ratio * speed));
  std::uint64_t end = track.play_end_frame();
  const std::uint64_t region_start = track.region_start_frame.load();
  const std::uint64_t region_end = track.region_end_frame.load();
  if (region_start < region_end) {
    if (at < region_start) return {};
    end = std::min(end, region_end);
  }
  // The frame after the last, which a step between frames mixes in, must be there too.
  if (at + read + 1 >= end || ring.ready_frames() < at + read + 1) return {};
  std::span<float> ahead(state.join_lead.data(), static_cast<std::size_t>(lead) * channels);
  render_with_selected_renderer(ahead, state);
  return ahead;
}

}  // namespace

void fill_output_with_selected_renderer_and_fast_fx(std::span<float> block, OutputRenderState& state) noexcept {
  SharedTrack& track = *state.track;
  if (!track.activated.load() || track.stopped.load() || track.seek_muted.load()) {
    // Where the sound goes on after this, nothing of what was cut short is heard.
    state.dsp_rack->forget_dry_sound();
    std::fill(block.begin(), block.end(), 0.0f);
    trace_output_metrics(block, state.device_channels, track);
    if (state.capture) push_output_to_capture(*state.capture, block, state.device_channels, state.device_rate, track);
    return;
  }
  const bool was_paused = track.paused.load();
  if (was_paused || track.pause_fade_frames.load() != 0) {
    state.sounding = false;
    state.start_wait_began.reset();
  } else if (!state.sounding) {
    if (start_waits(state, block.size() / std::max<std::uint16_t>(state.device_channels, 1))) {
      // The track does not move: its first frame is the chain's first.
      std::fill(block.begin(), block.end(), 0.0f);
      trace_output_metrics(block, state.device_channels, track);
      if (state.capture) push_output_to_capture(*state.capture, block, state.device_channels, state.device_rate, track);
      return;
    }
    state.sounding = true;
    state.start_wait_began.reset();
  }
  // A seek the renderer takes now: the sound before it is not heard after it.
  if (track.pending_seek_frame.load() != kNoPendingSeek) state.dsp_rack->forget_dry_sound();
  render_with_selected_renderer(block, state);
  const std::span<float> ahead =
      was_paused ? std::span<float>() : render_join_lead(state, block.size() / std::max<std::uint16_t>(state.device_channels, 1));
  const bool ended_here = !was_paused && track.paused.load();
  // A sound that reached its end here starts from quiet when it plays again, though its
  // stream may be paused before another block comes.
  if (ended_here) state.sounding = false;
  state.fast_fx->process_output_block(block, state.device_rate, state.device_channels);
  if (!ahead.empty()) state.fast_fx->process_output_block(ahead, state.device_rate, state.device_channels);
  state.dsp_rack->process_output_block(block, ahead, state.device_rate, state.device_channels);
  if (const std::uint64_t late = state.dsp_rack->late_answer_frames(); late != state.rack_late_seen) {
    track.diagnostics.late_answer_frames.fetch_add(late - state.rack_late_seen);
    state.rack_late_seen = late;
  }
  state.chain.process_output_block(block, state.device_rate, state.device_channels);
  const bool fades = !(track.paused.load() && track.fade_out_remaining.load() == 0);
  apply_transport_fades(block, state.device_channels, track, fades);
  note_owed_sound(state, block.size() / std::max<std::uint16_t>(state.device_channels, 1), was_paused, ended_here);
  // A pause's fade has ended the sound heard: what the chains still hold of it from before
  // the fade would come out at full level after it. Only a sound that reached its end plays
  // the chains' lead out.
  if (was_paused && track.paused.load() && !state.draining_end) std::fill(block.begin(), block.end(), 0.0f);
  for (float& x : block) x = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
  if (state.capture) push_output_to_capture(*state.capture, block, state.device_channels, state.device_rate, track);
}

namespace {

// A callback that began more than twice the last one's length (and 2 ms) after it, both
// while the sound played: the device's thread ran late. Told apart in the trace from a
// silent callback on time. After a callback in which the track was quiet (the stream may be
// paused then) there is no pace to keep.
void note_device_pace(OutputRenderState& state, std::size_t frames,
                      std::chrono::steady_clock::time_point began) noexcept {
  SharedTrack& track = *state.track;
  if (!track.trace) return;
  if (state.last_callback_at && state.device_rate != 0) {
    const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(began - *state.last_callback_at).count();
    const auto period_us = static_cast<std::int64_t>(state.last_callback_frames * 1'000'000 / state.device_rate);
    if (gap > 2 * period_us + 2000) track.diagnostics.late_callbacks.fetch_add(1);
    std::int64_t seen = track.diagnostics.max_callback_gap_us.load();
    while (gap > seen && !track.diagnostics.max_callback_gap_us.compare_exchange_weak(seen, gap)) {
    }
  }
  if (state.sounding && !track.paused.load()) {
    state.last_callback_at = began;
  } else {
    state.last_callback_at.reset();
  }
  state.last_callback_frames = frames;
}

}  // namespace

void render_device_block(const platform::OutputBlock& block, OutputRenderState& state) noexcept {
  const std::size_t channels = block.channels;
  if (channels == 0) return;
  const auto began = state.track->trace ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  if (block.channels != state.device_channels) {
    // Not the layout the stream was opened for: silence rather than misplaced samples.
    const std::size_t count = block.frames * channels;
    if (block.format == platform::SampleFormat::F32) std::fill_n(static_cast<float*>(block.data), count, 0.0f);
    if (block.format == platform::SampleFormat::I16) std::fill_n(static_cast<std::int16_t*>(block.data), count, 0);
    if (block.format == platform::SampleFormat::U16) std::fill_n(static_cast<std::uint16_t*>(block.data), count, 32767);
    return;
  }
  for (std::size_t done = 0; done < block.frames;) {
    const std::size_t frames = std::min(block.frames - done, kRenderBlockFrames);
    if (block.format == platform::SampleFormat::F32) {
      std::span<float> part(static_cast<float*>(block.data) + done * channels, frames * channels);
      fill_output_with_selected_renderer_and_fast_fx(part, state);
    } else if (is_16_bit(block.format) && state.conversion.size() >= frames * channels) {
      std::span<float> part(state.conversion.data(), frames * channels);
      fill_output_with_selected_renderer_and_fast_fx(part, state);
      write_output_samples(part, {.data = static_cast<std::uint16_t*>(block.data) + done * channels,
                                  .frames = frames,
                                  .channels = block.channels,
                                  .format = block.format});
    }
    done += frames;
  }
  note_device_pace(state, block.frames, began);
}

void StreamGate::attach(platform::OutputStream* stream, std::function<void(std::string_view)> on_error) {
  std::lock_guard lock(mutex_);
  stream_ = stream;
  on_error_ = std::move(on_error);
  paused_ = false;
}

void StreamGate::detach() {
  std::lock_guard lock(mutex_);
  stream_ = nullptr;
  on_error_ = nullptr;
}

void StreamGate::play() {
  std::lock_guard lock(mutex_);
  if (stream_ != nullptr && paused_) play_locked();
}

void StreamGate::play_locked() {
  paused_ = false;
  // A device closed meanwhile (idle, lost) opens again; one that cannot ends the playback
  // as a lost device does.
  if (auto played = stream_->play(); !played && on_error_) on_error_(played.error());
}

bool track_is_quiet(const SharedTrack& track, const OutputCapture* capture) {
  if (!track.callback_ready.load()) return false;
  if (capture != nullptr && capture->is_running() && capture->takes_feed_of(&track)) return false;
  if (track.stopped.load()) return true;
  return track.paused.load() && track.pause_fade_frames.load() == 0 && track.fade_out_remaining.load() == 0 &&
         !track.chains_owe_sound.load();
}

namespace {

std::atomic<std::size_t> g_running_stream_threads{0};

// What the stream's error handler leaves for the stream thread, which reports it.
struct StreamFault {
  std::mutex mutex;
  std::optional<std::string> message;
};

void fail_start(StreamThreadArgs& args, std::string_view stage, std::string_view kind, std::string message) {
  if (!stage.empty()) {
    record_play_event("play.error", args.track->request_id, args.track->path_hash,
                      {{"stage", std::string(stage)}, {"error_kind", std::string(kind)}, {"error", message}});
  }
  (void)args.handshake.send(err(std::move(message)));
}

void report_stream_fault(SharedTrack& track, StreamFault& fault, bool& reported) {
  if (reported) return;
  std::optional<std::string> message;
  {
    std::lock_guard lock(fault.mutex);
    message = fault.message;
  }
  if (!message) return;
  reported = true;
  // The device is gone or failed: end the playback where it stands instead of leaving it
  // "playing" at a frozen position.
  track.stopped.store(true);
  record_play_event("play.error", track.request_id, track.path_hash,
                    {{"stage", "output_stream"}, {"error_kind", "stream_error"}, {"error", *message}});
  log::write_stderr(fmt::format("[Quillmar][playback] output stream error path_hash={:x} error={}", track.path_hash,
                                *message));
}

// A producer failure is reported once per ring generation; the playback ends as stopped
// once the callback has played what was decoded and paused at the failure point.
void report_producer_failure(SharedTrack& track, std::optional<std::uint64_t>& reported_generation) {
  auto& ring = track.buffer;
  if (!ring.has_failed()) return;
  const std::uint64_t generation = ring.generation();
  if (reported_generation != generation) {
    reported_generation = generation;
    const std::string message = ring.error_string().value_or("");
    record_play_event("play.error", track.request_id, track.path_hash,
                      {{"stage", "producer"}, {"error_kind", "decode"}, {"error", message}});
    log::write_stderr(fmt::format("[Quillmar][play] audio.play.producer_error path_hash={:x} error={}",
                                  track.path_hash, message));
  }
  if (track.paused.load() && track.position_frames.load() >= ring.write_index()) track.stopped.store(true);
}

// Once: the converter failure after which the varispeed speeds play through the plain renderer.
void report_varispeed_failure(const OutputRenderState& render, bool& reported) {
  if (reported || !render.varispeed_failed.load(std::memory_order_acquire)) return;
  reported = true;
  log::write_stderr(fmt::format("[Quillmar][playback] realtime varispeed failed, playing on without it: {}",
                                render.varispeed->last_error().value_or("")));
}

// The output's effects made ready for the device's format: the rack's and the quick
// effects' warm-ups only say why they failed; the preview's own plug-ins must start, or the
// play fails (nothing then).
std::optional<TransientRealtimeChain> prepare_output_effects(StreamThreadArgs& args, const platform::OutputConfig& config) {
  if (auto ready = args.dsp_rack->prepare_output(config.sample_rate, config.channels); !ready) {
    log::write_stderr(fmt::format("[Quillmar][dsp_rack] realtime VST warmup failed: {}", ready.error()));
  }
  if (auto ready = args.fast_fx->prepare_output(config.sample_rate, config.channels); !ready) {
    log::write_stderr(fmt::format("[Quillmar][fast_fx] realtime warmup failed: {}", ready.error()));
  }
  TransientRealtimeChain chain(std::move(args.plugins), std::move(args.locate_helper));
  if (auto ready = chain.prepare_output(config.sample_rate, config.channels); !ready) {
    fail_start(args, "", "", fmt::format("启动实时 VST 预览失败：{}", ready.error()));
    return std::nullopt;
  }
  return chain;
}

// What the device gave: its period, and whether an earlier stream had it open already.
// The trace names the format in capitals ("F32").
void trace_stream_config(SharedTrack& track, const platform::OutputConfig& config, const platform::OutputStream& stream) {
  std::string format_name(platform::sample_format_name(config.format));
  std::transform(format_name.begin(), format_name.end(), format_name.begin(), text::ascii_upper);
  const std::uint32_t period = stream.period_frames();
  track.trace_log("stream.config",
                  fmt::format("device_rate={} device_channels={} sample_format={} buffer_size={} device_was_open={}",
                              config.sample_rate, config.channels, format_name,
                              period != 0 ? std::to_string(period) : std::string("Default"),
                              stream.device_was_open()));
}

// The play start waits for the answer; the event and the log line follow it.
void answer_play_start(StreamThreadArgs& args, const platform::OutputConfig& config) {
  SharedTrack& track = *args.track;
  const auto first_frame_ms = clock::elapsed_ms(args.request_start);
  (void)args.handshake.send(Result<void>{});
  args.handshake = {};
  // The stream plays: what follows (the events, the stream's upkeep) keeps no one waiting.
  platform::end_start_priority();
  record_play_event("play.output_start", track.request_id, track.path_hash,
                    {{"device_rate", std::to_string(config.sample_rate)},
                     {"device_channels", std::to_string(config.channels)},
                     {"sample_format", std::string(platform::sample_format_name(config.format))}});
  log::write_stderr(fmt::format("[Quillmar][play] audio.play.first_frame path_hash={:x} first_frame_ms={}",
                                track.path_hash, first_frame_ms));
}

// The playing stream's upkeep until it is told to stop, then its drop.
void tend_stream(StreamThreadArgs& args, OutputRenderState& render, StreamFault& fault, platform::OutputStream& stream) {
  SharedTrack& track = *args.track;
  bool fault_reported = false;
  bool varispeed_reported = false;
  std::optional<std::uint64_t> producer_reported;
  while (!args.stream_stop->wait_for(args.poll_interval)) {
    prepare_speed_renderer(render);
    stream.poll_health();
    report_stream_fault(track, fault, fault_reported);
    report_producer_failure(track, producer_reported);
    report_varispeed_failure(render, varispeed_reported);
    if (args.gate) args.gate->follow([&] { return track_is_quiet(track, args.capture.get()); });
  }
  track.trace_log("stream.drop", fmt::format("elapsed_ms={} callbacks={} stopped={} fade_out_complete={}",
                                             clock::elapsed_ms(args.request_start), track.callbacks.load(),
                                             track.stopped.load(), track.fade_out_complete.load()));
  if (args.gate) args.gate->detach();
  if (auto paused = stream.pause(); !paused) {
    track.trace_log("stream.pause_error", fmt::format("error={}", paused.error()));
  }
  // The stream gives its device back to the host, which keeps it open for the next one.
}

void run_stream_thread(StreamThreadArgs args) {
  SharedTrack& track = *args.track;
  track.trace_log("stream.thread_start",
                  fmt::format("device_request={}", args.device_name.empty() ? "default" : args.device_name));
  auto device = find_output_device(*args.host, args.device_name);
  if (!device) return fail_start(args, "device", "device_unavailable", device.error());

  const std::string device_name = device->name.value_or("unknown");
  const hash::Sha256 digest = hash::sha256(device_name);
  record_play_event("play.device_selected", track.request_id, track.path_hash,
                    {{"device_hash", hash::hex(std::span(digest).first(8))},
                     {"device_requested", args.device_name.empty() ? "false" : "true"}});

  if (!device->default_output) {
    return fail_start(args, "device_config", "config", "读取输出设备配置失败：设备没有默认输出配置");
  }
  // The device's own rate, channels and format; the period is the host's low-latency one
  // unless the device names its own.
  const platform::OutputConfig config = *device->default_output;

  std::optional<TransientRealtimeChain> chain = prepare_output_effects(args, config);
  if (!chain) return;
  if (config.format == platform::SampleFormat::Other) {
    return fail_start(args, "", "",
                      fmt::format("不支持的输出采样格式：{}", platform::sample_format_name(config.format)));
  }

  if (args.capture) {
    args.capture->set_format(std::max<std::uint32_t>(config.sample_rate, 1),
                             capture_feed_channels(track.channels, config.channels));
  }
  auto render = std::make_shared<OutputRenderState>(args.track, config, args.fast_fx, args.dsp_rack, std::move(*chain));
  render->capture = args.capture;
  auto fault = std::make_shared<StreamFault>();
  auto data = [render](const platform::OutputBlock& block) { render_device_block(block, *render); };
  auto on_error = [fault, shared = args.track](std::string_view message) {
    shared->stream_error_count.fetch_add(1);
    std::lock_guard lock(fault->mutex);
    if (!fault->message) fault->message = std::string(message);
  };
  auto gate_error = on_error;
  auto stream = args.host->build_output_stream(*device, config, std::move(data), std::move(on_error));
  if (!stream) return fail_start(args, "output_build", "stream_build", fmt::format("创建输出流失败：{}", stream.error()));
  trace_stream_config(track, config, **stream);
  if (auto started = (*stream)->play(); !started) {
    return fail_start(args, "output_start", "stream_play", fmt::format("启动输出流失败：{}", started.error()));
  }
  if (args.gate) args.gate->attach(stream->get(), std::move(gate_error));
  const std::uint32_t period = (*stream)->period_frames();
  track.joined_open_device.store((*stream)->device_was_open() && period != 0 && period <= kFadeFrames / 2);
  track.trace_log("stream.play_called", fmt::format("elapsed_ms={} activated={} ready_frames={}",
                                                   clock::elapsed_ms(args.request_start), track.activated.load(),
                                                   track.buffer.ready_frames()));
  answer_play_start(args, config);
  tend_stream(args, *render, *fault, **stream);
}

}  // namespace

Result<StandbyJob> spawn_stream_thread(StreamThreadArgs args) {
  try {
    g_running_stream_threads.fetch_add(1);
    return StandbyThreads::shared().run("quillmar-playback", [args = std::move(args)]() mutable {
      struct Counted {
        ~Counted() { g_running_stream_threads.fetch_sub(1); }
      } counted;
      try {
        run_stream_thread(std::move(args));
      } catch (const std::exception& e) {
        log::write_stderr(fmt::format("[Quillmar][playback] stream thread ended abnormally: {}", e.what()));
      }
    }, /*urgent=*/true);
  } catch (const std::system_error& e) {
    g_running_stream_threads.fetch_sub(1);
    return err(fmt::format("启动播放线程失败：{}", e.what()));
  }
}

std::size_t running_stream_threads() { return g_running_stream_threads.load(); }

}  // namespace quillmar::playback_engine
