#pragma once
// The instrument output ("统一音频输出"): the synthesizer, the sampler and the spectral-morph
// source mixed on an output stream of their own, on the preview's device and through the
// plug-in rack.
//
// `SynthMixerManager` is the control side. Senders queue `MixerCommand`s under one lock into
// a lock-free ring of 1024 that only the render callback reads; commands take effect at the
// start of the block after they were sent. A start hands the mixer thread
// ("quillmar-synth-mixer-audio") copies of the manager's initial state and the ring's
// receiving end and waits up to 2 s for the stream to play; every stream builds fresh engines,
// and only the MIDI controller state is sent again after each start.
//
// The callback never locks, allocates or frees: a command that carries heap data (a zone, a
// preset, a table, a list, a spectral source) goes back, with whatever it replaced, through
// a return ring as large as the command ring, and the mixer thread frees it on its 20 ms
// round. Spectral sources arrive with their synthesis buffers already made.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/instruments/synth_engine.h"
#include "core/instruments/synth_sampler.h"
#include "core/instruments/synth_spectral.h"
#include "core/playback/output_capture.h"

namespace quillmar::platform {
class AudioHost;
}  // namespace quillmar::platform
namespace quillmar::dsp_rack_commands {
class DspRackRealtimeState;
}  // namespace quillmar::dsp_rack_commands

namespace quillmar::synth_mixer {

inline constexpr std::size_t kCommandQueueCapacity = 1024;
// Samples each engine buffer holds (at least the channel count); larger blocks are silence.
inline constexpr std::size_t kMixerCapacity = 16384;
inline constexpr std::size_t kScratchSamples = 16384;
inline constexpr std::uint8_t kCaptureIdle = 0, kCaptureArmed = 1, kCaptureRunning = 2;

struct SpectralParticleCommand {
  float frequency = 440.0f;  // Hz
  float amplitude = 0.0f;    // 0..1
  float pan = 0.0f;          // −1..1
  float lifetime = 0.001f;   // seconds
};

// The commands, in the order of their numbers 0…41.
struct SynthNoteOn { std::uint8_t note = 0, velocity = 0; };
struct SynthNoteOff { std::uint8_t note = 0; };
struct SynthParam { synth_engine::SynthParamId id; float value = 0.0f; };
struct SynthModAmount { float value = 0.0f; std::uint8_t destination = 0, source = 0; };
struct LoadSynthPreset { synth_engine::SynthPreset preset; };
struct SetSamplerSlot { std::size_t slot = 0; synth_sampler::SampleZone zone; };
struct ClearSamplerSlot { std::size_t slot = 0; };
struct ClearSamplerSlots {};
struct SelectSamplerSlot { std::size_t slot = 0; };
struct SetSlotGain { std::size_t slot = 0; float gain = 1.0f; };
struct SetSlotMute { std::size_t slot = 0; bool muted = false; };
struct SetSlotSolo { std::size_t slot = 0; bool solo = false; };
struct SetSlotLoop { std::size_t slot = 0; std::uint64_t start = 0, end = 0; std::uint32_t mode = 0; };
struct SetSlotPlayRange { std::size_t slot = 0; std::uint64_t start = 0, end = 0; };
struct SetSlotFades { std::size_t slot = 0; std::uint64_t fade_in = 0, fade_out = 0; };
struct SetSlotReverse { std::size_t slot = 0; bool reversed = false; };
struct SetSlotFlip { std::size_t slot = 0; bool flipped = false; };
struct SetSlotChannelPair { std::size_t slot = 0; std::uint32_t pair = 0; };
struct SetSlotLfoTable { std::size_t slot = 0; std::vector<float> points; };
struct SetSlotPosEnv { std::size_t slot = 0; std::vector<float> gain, pitch; };
struct SetSlotPlayParams { std::size_t slot = 0; synth_sampler::SamplerPlayParams params; };
struct SetSlotKeyRange { std::size_t slot = 0; std::uint8_t root = 60, low = 0, high = 127; };
struct SetSlotRegions { std::size_t slot = 0; std::vector<synth_sampler::Region> regions; };
struct SwapSlots { std::size_t a = 0, b = 0; };
struct SetSlotArrangementStart { std::size_t slot = 0; std::uint64_t start = 0; };
struct SetSamplerTransport { std::optional<double> position; bool playing = false; };
struct SamplerNoteOn { std::uint8_t note = 0, velocity = 0; };
struct SamplerNoteOff { std::uint8_t note = 0; };
struct StopSamplerVoices {};
struct PitchBend { float value = 0.0f; };
struct ModWheel { float value = 0.0f; };
struct Pressure { float value = 0.0f; };
struct Sustain { bool down = false; };
struct PitchBendRange { std::int8_t up = 2, down = -2; };
struct AllNotesOff {};
// Made with `synth_spectral::prepare_source` on the sender's thread; an empty one removes
// the source.
struct SetSpectralSource { synth_spectral::PreparedSource source; };
struct SetSpectralTarget { std::shared_ptr<const synth_spectral::SpectralCache> target; };
struct ClearSpectral {};
struct SetSpectralMorph { float amount = 0.0f; };
struct SetSpectralStretch { float ratio = 1.0f; };
struct SetSpectralPitch { float semitones = 0.0f; };
struct SpectralParticle { SpectralParticleCommand particle; };

using MixerCommand =
    std::variant<SynthNoteOn, SynthNoteOff, SynthParam, SynthModAmount, LoadSynthPreset, SetSamplerSlot,
                 ClearSamplerSlot, ClearSamplerSlots, SelectSamplerSlot, SetSlotGain, SetSlotMute, SetSlotSolo,
                 SetSlotLoop, SetSlotPlayRange, SetSlotFades, SetSlotReverse, SetSlotFlip, SetSlotChannelPair,
                 SetSlotLfoTable, SetSlotPosEnv, SetSlotPlayParams, SetSlotKeyRange, SetSlotRegions, SwapSlots,
                 SetSlotArrangementStart, SetSamplerTransport, SamplerNoteOn, SamplerNoteOff, StopSamplerVoices,
                 PitchBend, ModWheel, Pressure, Sustain, PitchBendRange, AllNotesOff, SetSpectralSource,
                 SetSpectralTarget, ClearSpectral, SetSpectralMorph, SetSpectralStretch, SetSpectralPitch,
                 SpectralParticle>;
static_assert(std::variant_size_v<MixerCommand> == 42);

// Status written by the audio side, read without a lock.
struct MixerTelemetry {
  std::atomic<std::uint64_t> sampler_voices{0};
  std::atomic<std::uint64_t> source_frames{0};
  std::atomic<std::uint64_t> target_frames{0};
  std::atomic<std::uint64_t> spectral_particles{0};
  std::atomic<std::uint64_t> error_count{0};
  std::atomic<std::uint32_t> sample_rate{0};
  std::atomic<std::uint32_t> synth_voices{0};
  std::atomic<float> sampler_position{0.0f};
  std::atomic<float> spectral_position{0.0f};
  std::atomic<float> spectral_morph{0.0f};
  std::atomic<float> spectral_stretch{1.0f};
  std::atomic<float> spectral_pitch{0.0f};
  std::atomic<std::uint32_t> block_frames{0};
  std::atomic<float> peak{0.0f};
  std::atomic<std::uint16_t> channels{0};
  std::atomic<bool> running{false};
  std::atomic<bool> sampler_playing{false};

  // Counts the error, keeps its text and marks the output not running.
  void set_error(std::string message);
  std::optional<std::string> last_error() const;
  void clear_last_error();

 private:
  mutable std::mutex error_mutex_;
  std::optional<std::string> last_error_;
};

// The command ring: many senders (serialised by the manager's lock), one receiver.
struct CommandRing;
class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<CommandRing> ring) : ring_(std::move(ring)) {}
  // "统一音频命令队列已满：{}" when the ring holds 1024 commands or its receiver is gone.
  Result<void> try_send(MixerCommand&& command) const;

 private:
  std::shared_ptr<CommandRing> ring_;
};
class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<CommandRing> ring) : ring_(std::move(ring)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept;
  ~CommandReceiver();
  // The oldest command, applied in place and then popped; never waits or allocates.
  MixerCommand* peek() noexcept;
  void pop() noexcept;

 private:
  std::shared_ptr<CommandRing> ring_;
};
std::pair<CommandSender, CommandReceiver> command_queue();

// What the callback lets go of, freed on the mixer thread.
using MixerGarbage = std::variant<std::monostate, MixerCommand, std::optional<synth_sampler::SampleZone>,
                                  synth_spectral::SpectralHandBack>;
struct GarbageRing;
// A ring of `capacity` items: the callback pushes, the mixer thread frees.
std::shared_ptr<GarbageRing> make_garbage_ring(std::size_t capacity);
// Items freed (on the calling thread).
std::size_t free_garbage(GarbageRing& ring);

// The engine mixer: the three engines summed, each with its own buffer.
class SynthMixer {
 public:
  SynthMixer(std::uint32_t sample_rate, std::size_t channels, std::size_t capacity = kMixerCapacity);

  // "mixer output length must match channel count", "mixer callback buffer exceeds
  // preallocated capacity" (the output is silence then).
  Result<void> render_interleaved(float* out, std::size_t samples);
  // The command's effect; heap data it carries or replaces goes to `garbage`. True when
  // the command was a note-on.
  bool apply(MixerCommand& command, GarbageRing& garbage) noexcept;

  synth_sampler::SamplerEngine sampler;
  synth_engine::SynthEngine synth;
  synth_spectral::SpectralMorphEngine spectral;
  float synth_gain = 1.0f, sampler_gain = 1.0f, spectral_gain = 1.0f, master_gain = 1.0f;
  float peak = 0.0f;
  std::size_t channels() const { return channels_; }
  std::size_t capacity() const { return capacity_; }
  // The engine buffers (tests fill them to check the sum).
  std::span<float> synth_buffer() { return synth_buffer_; }

 private:
  std::vector<float> synth_buffer_, sampler_buffer_, spectral_buffer_;
  std::size_t channels_ = 1;
  std::size_t capacity_ = kMixerCapacity;
};

// A particle clamped and started as command 41 starts one.
void start_particle(synth_spectral::SpectralMorphEngine& engine, const SpectralParticleCommand& particle);

// What a new stream starts its engines with.
struct InitialState {
  synth_engine::SynthParams synth_params{};
  synth_sampler::Zones zones{};
  std::shared_ptr<const synth_spectral::SpectralCache> source;
  std::shared_ptr<const synth_spectral::SpectralCache> target;
  float morph = 0.0f;
  float stretch = 1.0f;
  float pitch = 0.0f;
  std::vector<SpectralParticleCommand> particles;
};

// The engines of a new stream (on the mixer thread); the preset's refusal text on failure.
Result<std::unique_ptr<SynthMixer>> create_mixer(std::uint32_t sample_rate, std::size_t channels,
                                                 const InitialState& state);

// Everything one render callback works with.
struct CallbackState {
  std::unique_ptr<SynthMixer> mixer;
  CommandReceiver commands;
  std::shared_ptr<GarbageRing> garbage;
  std::shared_ptr<std::atomic<std::uint8_t>> capture_arm;
  std::shared_ptr<playback_engine::OutputCapture> capture;
  std::shared_ptr<dsp_rack_commands::DspRackRealtimeState> rack;
  std::shared_ptr<MixerTelemetry> telemetry;
  std::uint32_t sample_rate = 1;
  std::uint16_t channels = 1;
  std::vector<float> scratch;  // 16-bit streams only
};

// One block of S interleaved float samples.
void render_mixer_callback(CallbackState& state, float* buffer, std::size_t samples) noexcept;
// The per-format entries: S samples of the device's format.
void render_f32_block(CallbackState& state, float* out, std::size_t samples) noexcept;
void render_i16_block(CallbackState& state, std::int16_t* out, std::size_t samples) noexcept;
void render_u16_block(CallbackState& state, std::uint16_t* out, std::size_t samples) noexcept;
std::int16_t to_i16(float sample) noexcept;
std::uint16_t to_u16(float sample) noexcept;

struct MixerTimings {
  std::chrono::milliseconds ready_timeout{2000};
  std::chrono::milliseconds poll{20};
};

// The output device layer the manager plays on: the preview's host.
using HostSource = std::function<std::shared_ptr<platform::AudioHost>()>;

class SynthMixerManager {
 public:
  struct OutputState {
    std::string device_name;  // empty: the system default
    std::uint32_t block_frames = 0;
    float latency_ms = 0.0f;
  };

  // On SDL2 audio, opened at the first start.
  SynthMixerManager();
  explicit SynthMixerManager(std::shared_ptr<platform::AudioHost> host, MixerTimings timings = {});
  explicit SynthMixerManager(HostSource host, MixerTimings timings = {});
  ~SynthMixerManager();
  SynthMixerManager(const SynthMixerManager&) = delete;
  SynthMixerManager& operator=(const SynthMixerManager&) = delete;

  // Starts the output on the chosen device; nothing when it already plays.
  Result<void> start();
  void stop();
  Result<void> set_output_device(std::optional<std::string> name);
  OutputState output_state() const;
  void attach_dsp_realtime(std::shared_ptr<dsp_rack_commands::DspRackRealtimeState> realtime);
  std::shared_ptr<dsp_rack_commands::DspRackRealtimeState> dsp_realtime() const;

  Result<void> send(MixerCommand command);
  void send_current_midi_state();
  // "MIDI 音符超出范围：{}" above 127, even while stopped; nothing while not running.
  Result<void> synth_note_off(std::uint8_t note);
  void sampler_note_off(std::uint8_t note);

  // The recorder waits for the next note-on and then records what the output plays into
  // "Rec" of the documents root (the file to be written, or the recorder's refusal).
  Result<std::filesystem::path> arm_capture();
  // Stops the recorder; the written file, or nothing when no recording ran.
  Result<std::optional<playback_engine::CaptureFinish>> finish_capture();

  // The MIDI controller state sent after every start.
  void set_midi_state(float pitch_bend, float mod_wheel, float pressure, bool sustain, std::uint32_t bend_up,
                      std::uint32_t bend_down);

  const std::shared_ptr<MixerTelemetry>& telemetry() const { return telemetry_; }
  std::uint8_t capture_arm() const { return capture_arm_->load(); }
  const std::shared_ptr<playback_engine::OutputCapture>& capture() const { return capture_; }
  bool has_session() const;
  float pitch_bend() const { return pitch_bend_.load(); }
  float mod_wheel() const { return mod_wheel_.load(); }

  // Expect `lifecycle` held.
  Result<void> start_locked(std::optional<std::string> device_name);
  void stop_locked();
  void reset_queue();

 private:
  struct Session {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
  };
  Result<InitialState> copy_initial_state();
  Result<void> wait_until_ready(Receiver<Result<void>>& ready);

  HostSource host_source_;
  MixerTimings timings_;
  mutable std::mutex command_tx_mutex_;
  std::optional<CommandSender> command_tx_;
  mutable std::mutex command_rx_mutex_;
  std::optional<CommandReceiver> command_rx_;
  mutable std::mutex synth_params_mutex_;
  synth_engine::SynthParams synth_params_{};
  mutable std::mutex zones_mutex_;
  synth_sampler::Zones sampler_zones_{};
  mutable std::mutex source_mutex_;
  std::shared_ptr<const synth_spectral::SpectralCache> spectral_source_;
  mutable std::mutex target_mutex_;
  std::shared_ptr<const synth_spectral::SpectralCache> spectral_target_;
  mutable std::mutex morph_mutex_;
  float spectral_morph_ = 0.0f;
  mutable std::mutex stretch_mutex_;
  float spectral_stretch_ = 1.0f;
  mutable std::mutex pitch_mutex_;
  float spectral_pitch_ = 0.0f;
  mutable std::mutex particles_mutex_;
  std::vector<SpectralParticleCommand> spectral_particles_;
  mutable std::mutex device_mutex_;
  std::string device_name_;
  mutable std::mutex session_mutex_;
  std::optional<Session> session_;
  std::mutex lifecycle_;
  std::shared_ptr<MixerTelemetry> telemetry_;
  std::shared_ptr<playback_engine::OutputCapture> capture_;
  std::shared_ptr<std::atomic<std::uint8_t>> capture_arm_;
  mutable std::mutex rack_mutex_;
  std::shared_ptr<dsp_rack_commands::DspRackRealtimeState> dsp_realtime_;
  std::atomic<std::uint32_t> bend_range_up_{2};
  std::atomic<std::uint32_t> bend_range_down_{2};
  std::atomic<float> pitch_bend_{0.0f};
  std::atomic<float> mod_wheel_{0.0f};
  std::atomic<float> pressure_{0.0f};
  std::atomic<bool> sustain_{false};
};

// What the mixer thread gets from a start.
struct StartBundle {
  std::shared_ptr<platform::AudioHost> host;
  std::string device_name;
  InitialState state;
  std::optional<CommandReceiver> commands;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<MixerTelemetry> telemetry;
  std::shared_ptr<playback_engine::OutputCapture> capture;
  std::shared_ptr<std::atomic<std::uint8_t>> capture_arm;
  std::shared_ptr<dsp_rack_commands::DspRackRealtimeState> rack;
  Sender<Result<void>> ready;
  std::chrono::milliseconds poll{20};
};

// Opens the stream, reports success on the ready channel once it plays, then waits for the
// stop flag; the start's error text otherwise.
Result<void> run_mixer_stream(StartBundle& bundle);
// The mixer thread's body: the stream, and on its failure the error recorded and sent on
// the ready channel (exactly one message either way).
void run_mixer_thread(StartBundle bundle);

}  // namespace quillmar::synth_mixer

namespace quillmar {
using synth_mixer::SynthMixerManager;
}  // namespace quillmar
