// The command ring, the return ring, the engine mixer and what each command does to it.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include <readerwriterqueue/readerwriterqueue.h>

#include "core/instruments/synth_mixer.h"
#include "core/dsp_rack/rack_realtime_state.h"

namespace quillmar::synth_mixer {

// Moves control commands from a sender's thread to the audio callback, applies them to the engines
// and returns heap data for another thread to free. Each block first drains the waiting commands,
// applying them in place in the ring, then mixes the three engines, runs the rack over the result,
// feeds the recorder and publishes status. A command is taken only while the return ring has room
// for all it could hand back, so a slow freeing thread delays commands rather than making the
// callback free memory. The engines belong to the callback once the stream runs; before that,
// `create_mixer` fills them from the saved state, where allocating is still allowed.
struct CommandRing {
  moodycamel::ReaderWriterQueue<MixerCommand> queue{kCommandQueueCapacity};
  // Set when the receiver is destroyed or replaced. Without it, senders would go on filling a ring
  // that nobody drains.
  std::atomic<bool> receiver_gone{false};
};

struct GarbageRing {
  explicit GarbageRing(std::size_t size) : queue(size), capacity(size) {}
  moodycamel::ReaderWriterQueue<MixerGarbage> queue;
  // The requested size, kept apart because the queue may round its own storage up; the room check
  // counts against this number.
  std::size_t capacity;
};

// ---- telemetry

void MixerTelemetry::set_error(std::string message) {
  error_count.fetch_add(1);
  {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(message);
  }
  // Cleared last, so a thread that sees the output stop because of this call finds the error text
  // already stored.
  running.store(false);
}

std::optional<std::string> MixerTelemetry::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

void MixerTelemetry::clear_last_error() {
  std::lock_guard lock(error_mutex_);
  last_error_.reset();
}

// ---- rings

Result<void> CommandSender::try_send(MixerCommand&& command) const {
  // Both refusals tested by count or flag come before the move, so the caller's command is still
  // whole then. `try_enqueue` does not grow the queue; it fails instead.
  if (ring_->receiver_gone.load()) return err("统一音频命令队列已满：接收端已关闭");
  // The queue's own block size may hold more; the ring's bound is the count it promises.
  if (ring_->queue.size_approx() >= kCommandQueueCapacity || !ring_->queue.try_enqueue(std::move(command))) {
    return err(fmt::format("统一音频命令队列已满：已有 {} 条命令等待音频线程", kCommandQueueCapacity));
  }
  return {};
}

CommandReceiver& CommandReceiver::operator=(CommandReceiver&& other) noexcept {
  if (this != &other) {
    // The ring being given up loses its only reader here, so its senders must be told before the
    // pointer is overwritten. The self-assignment test above keeps a receiver from closing its own
    // ring.
    if (ring_) ring_->receiver_gone.store(true);
    ring_ = std::move(other.ring_);
  }
  return *this;
}

CommandReceiver::~CommandReceiver() {
  // A moved-from receiver holds no ring, so passing the receiver along does not close it; only the
  // final holder does.
  if (ring_) ring_->receiver_gone.store(true);
}

// The pointer refers to the slot inside the ring and stays valid until `pop`. Null means an empty
// ring or a moved-from receiver.
MixerCommand* CommandReceiver::peek() noexcept { return ring_ ? ring_->queue.peek() : nullptr; }
void CommandReceiver::pop() noexcept {
  // Destroys the front command on the calling thread, which is the audio thread, so any heap data
  // must have been moved out of it by then.
  if (ring_) (void)ring_->queue.pop();
}

std::pair<CommandSender, CommandReceiver> command_queue() {
  auto ring = std::make_shared<CommandRing>();
  return {CommandSender(ring), CommandReceiver(ring)};
}

std::shared_ptr<GarbageRing> make_garbage_ring(std::size_t capacity) { return std::make_shared<GarbageRing>(capacity); }

std::size_t free_garbage(GarbageRing& ring) {
  // Each `pop` in the loop destroys one item here, so the caller must not be the audio callback.
  // The loop runs until the ring is empty and so also takes items pushed meanwhile.
  std::size_t freed = 0;
  while (ring.queue.pop()) ++freed;
  return freed;
}

namespace {

// The most items one command hands back: itself and the eight zones of ClearSamplerSlots.
constexpr std::size_t kMostGarbagePerCommand = 1 + synth_sampler::kSlotCount;

bool garbage_has_room(const GarbageRing& ring) {
  // With a capacity of 1024 and 9 items per command, 1015 waiting items still pass (1015 + 9 =
  // 1024) and 1016 do not. The other thread only removes items, so the real room can only be
  // larger than what is seen here.
  return ring.queue.size_approx() + kMostGarbagePerCommand <= ring.capacity;
}

// The callback checked the room before taking the command, so this never fails.
void hand_back(GarbageRing& ring, MixerGarbage&& item) noexcept { (void)ring.queue.try_enqueue(std::move(item)); }

void hand_back_spectral(GarbageRing& ring, synth_spectral::SpectralHandBack&& back) noexcept {
  // An empty hand-back would use up a place in the ring with nothing to free.
  if (back.source || back.target || back.synthesis) hand_back(ring, MixerGarbage(std::move(back)));
}

float clamp_or(float value, float low, float high, float fallback) {
  // `std::clamp` would let NaN through and turn infinity into a limit. Both give the fallback
  // instead: an infinite pitch bend becomes 0, not 1.
  return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

}  // namespace

// ---- the engine mixer

SynthMixer::SynthMixer(std::uint32_t sample_rate, std::size_t channels, std::size_t capacity)
    : sampler(static_cast<float>(std::max<std::uint32_t>(sample_rate, 1))),
      synth(synth_engine::SynthEngine::with_params(static_cast<float>(std::max<std::uint32_t>(sample_rate, 1)),
                                                   std::max<std::size_t>(channels, 1), synth_engine::SynthParams{})),
      spectral(std::max<std::uint32_t>(sample_rate, 1)),
      synth_buffer_(std::max(capacity, channels), 0.0f),
      sampler_buffer_(std::max(capacity, channels), 0.0f),
      spectral_buffer_(std::max(capacity, channels), 0.0f),
      channels_(std::max<std::size_t>(channels, 1)),
      capacity_(std::max(capacity, channels)) {}

Result<void> SynthMixer::render_interleaved(float* out, std::size_t samples) {
  if (samples % channels_ != 0) return err("mixer output length must match channel count");
  // The engine buffers are sized once in the constructor, since growing them here would allocate
  // in the callback. The default 16384 samples are 8192 stereo frames. The peak is reset too, so
  // the status doesn't keep showing the level of an earlier block.
  if (samples > capacity_) {
    std::fill(out, out + samples, 0.0f);
    peak = 0.0f;
    return err("mixer callback buffer exceeds preallocated capacity");
  }
  synth.render_block(synth_buffer_.data(), samples);
  sampler.render_interleaved(sampler_buffer_.data(), samples, channels_);
  spectral.render_interleaved_channels(spectral_buffer_.data(), samples, channels_);
  float highest = 0.0f;
  for (std::size_t i = 0; i < samples; ++i) {
    // Engine gains apply before the sum, the master gain after it, and the clamp last. At unit
    // gains 0.8 + 0.5 + 0 = 1.3 leaves as 1.0, and because the peak is taken after the clamp it
    // can't exceed 1.0 either.
    const float mixed =
        (synth_buffer_[i] * synth_gain + sampler_buffer_[i] * sampler_gain + spectral_buffer_[i] * spectral_gain) *
        master_gain;
    const float v = std::clamp(mixed, -1.0f, 1.0f);
    out[i] = v;
    const float a = std::fabs(v);
    if (a > highest) highest = a;  // NaN never compares greater
  }
  peak = highest;
  return {};
}

void start_particle(synth_spectral::SpectralMorphEngine& engine, const SpectralParticleCommand& p) {
  engine.add_particle(p.frequency, p.amplitude, p.pan, p.lifetime);
}

namespace {

// Commands 0–3 and 29–34: notes and controllers of both engines.
struct ControllerApply {
  // The handlers' bool becomes the result of `apply`: true marks a note-on, which is what starts
  // an armed recorder.
  SynthMixer& m;
  bool operator()(const SynthNoteOn& c) const {
    m.synth.note_on(c.note, c.velocity);
    return true;
  }
  bool operator()(const SamplerNoteOn& c) const {
    (void)m.sampler.note_on(c.note, c.velocity);  // a note no zone covers is dropped
    // Counts as a note-on even when no zone answered, so the recorder starts anyway.
    return true;
  }
  bool operator()(const SynthNoteOff& c) const {
    m.synth.note_off(c.note);
    return false;
  }
  bool operator()(const SynthParam& c) const {
    m.synth.apply_param(c.id, c.value);
    return false;
  }
  bool operator()(const SynthModAmount& c) const {
    // The indices come from the command and address the matrix directly, so a bad one drops the
    // command. NaN must be caught as well, since the clamp would keep it.
    if (std::isfinite(c.value) && c.source < synth_engine::kMatrixSources &&
        c.destination < synth_engine::kMatrixDestinations) {
      m.synth.params.matrix[c.source][c.destination] = std::clamp(c.value, -1.0f, 1.0f);
    }
    return false;
  }
  bool operator()(const PitchBend& c) const {
    m.synth.pitch_bend = m.sampler.pitch_bend = clamp_or(c.value, -1.0f, 1.0f, 0.0f);
    return false;
  }
  bool operator()(const ModWheel& c) const {
    m.synth.mod_wheel = m.sampler.mod_wheel = clamp_or(c.value, 0.0f, 1.0f, 0.0f);
    return false;
  }
  bool operator()(const Pressure& c) const {
    m.synth.pressure = m.sampler.pressure = clamp_or(c.value, 0.0f, 1.0f, 0.0f);
    return false;
  }
  bool operator()(const Sustain& c) const {
    m.sampler.set_midi_sustain(c.down);
    m.synth.set_midi_sustain(c.down);
    return false;
  }
  bool operator()(const PitchBendRange& c) const {
    // A negative upward range becomes 0 and one above 24 becomes 24.
    const int up = std::min(std::max<int>(c.up, 0), 24);
    // Only the size counts: -2 and 2 both give 2. Widening to int first lets -128 become 128,
    // which is then cut to 24.
    const int down = std::min(std::abs(int{c.down}), 24);
    m.synth.bend_range_up = m.sampler.bend_range_up = static_cast<float>(up);
    m.synth.bend_range_down = m.sampler.bend_range_down = static_cast<float>(down);
    return false;
  }
  bool operator()(const AllNotesOff&) const {
    m.sampler.note_off_all();
    m.synth.all_notes_off();
    return false;
  }
};

// Commands 9–17, 20, 21, 23, 24, 27: sampler settings that carry no heap data.
struct SlotApply {
  SynthMixer& m;
  void operator()(const SelectSamplerSlot& c) const { m.sampler.set_selected_slot(c.slot); }
  void operator()(const SetSlotGain& c) const { m.sampler.set_slot_gain(c.slot, c.gain); }
  void operator()(const SetSlotMute& c) const { m.sampler.set_slot_mute(c.slot, c.muted); }
  void operator()(const SetSlotSolo& c) const { m.sampler.set_slot_solo(c.slot, c.solo); }
  void operator()(const SetSlotLoop& c) const {
    // Only the low byte of the mode is kept: 256 arrives as 0. The channel pair below is narrowed
    // the same way.
    m.sampler.set_slot_loop(c.slot, static_cast<std::uint8_t>(c.mode & 0xFF), c.start, c.end);
  }
  void operator()(const SetSlotPlayRange& c) const { m.sampler.set_slot_play_range(c.slot, c.start, c.end); }
  void operator()(const SetSlotFades& c) const { m.sampler.set_slot_fades(c.slot, c.fade_in, c.fade_out); }
  void operator()(const SetSlotReverse& c) const { m.sampler.set_slot_reverse(c.slot, c.reversed); }
  void operator()(const SetSlotFlip& c) const { m.sampler.set_slot_flip(c.slot, c.flipped); }
  void operator()(const SetSlotChannelPair& c) const {
    m.sampler.set_slot_channel_pair(c.slot, static_cast<std::uint8_t>(c.pair & 0xFF));
  }
  void operator()(const SetSlotPlayParams& c) const { m.sampler.set_slot_play_params(c.slot, c.params); }
  void operator()(const SetSlotKeyRange& c) const { m.sampler.set_slot_range(c.slot, c.root, c.low, c.high); }
  void operator()(const SwapSlots& c) const { m.sampler.swap_slots(c.a, c.b); }
  void operator()(const SetSlotArrangementStart& c) const { m.sampler.set_arrangement_start(c.slot, c.start); }
  void operator()(const SetSamplerTransport& c) const {
    // Without a position the current one is passed back, so play or pause can change without a
    // jump.
    const double position = c.position ? *c.position : m.sampler.arrangement_position();
    m.sampler.set_arrangement(c.playing, position);
  }
  void operator()(const SamplerNoteOff& c) const { m.sampler.note_off(c.note); }
  void operator()(const StopSamplerVoices&) const { m.sampler.note_off_all(); }
};

// Commands 38–41: spectral settings without heap data.
struct SpectralApply {
  SynthMixer& m;
  void operator()(const SetSpectralMorph& c) const { m.spectral.set_morph(c.amount); }
  void operator()(const SetSpectralStretch& c) const { m.spectral.set_stretch(static_cast<double>(c.ratio)); }
  void operator()(const SetSpectralPitch& c) const { m.spectral.set_pitch(c.semitones); }
  void operator()(const SpectralParticle& c) const { start_particle(m.spectral, c.particle); }
};

// The commands that carry or replace heap data; the command itself goes back afterwards.
struct HeapApply {
  SynthMixer& m;
  GarbageRing& garbage;
  // A refusal is ignored here, while the same refusal in `create_mixer` fails the start.
  void operator()(LoadSynthPreset& c) const { (void)m.synth.load_preset(c.preset); }
  void operator()(SetSamplerSlot& c) const {
    // Receives the zone that was in the slot, so that its samples are not freed on the audio
    // thread. A zone the engine did not take out of the command goes back with the command itself.
    std::optional<synth_sampler::SampleZone> replaced;
    (void)m.sampler.set_slot(c.slot, std::move(c.zone), replaced);
    if (replaced) hand_back(garbage, MixerGarbage(std::move(replaced)));
  }
  void operator()(const ClearSamplerSlot& c) const {
    std::optional<synth_sampler::SampleZone> removed;
    m.sampler.clear_slot(c.slot, removed);
    if (removed) hand_back(garbage, MixerGarbage(std::move(removed)));
  }
  void operator()(const ClearSamplerSlots&) const {
    synth_sampler::Zones zones{};
    m.sampler.replace_zones(zones);
    // Each zone uses its own place in the return ring, which is why the room check allows for a
    // full set of slots.
    for (auto& zone : zones) {
      if (zone) hand_back(garbage, MixerGarbage(std::move(zone)));
    }
  }
  // The command is const here, so its vectors stay in it and are freed when `apply` hands it back.
  // The same holds for the envelope below.
  void operator()(const SetSlotLfoTable& c) const { m.sampler.set_slot_lfo_table(c.slot, c.points); }
  void operator()(const SetSlotPosEnv& c) const { m.sampler.set_slot_pos_env(c.slot, c.gain, c.pitch); }
  void operator()(SetSlotRegions& c) const { m.sampler.set_slot_regions(c.slot, c.regions); }
  void operator()(SetSpectralSource& c) const { hand_back_spectral(garbage, m.spectral.set_source_arc(std::move(c.source))); }
  // The old target may be the last reference to its data, so dropping it here could free a large
  // block in the callback.
  void operator()(SetSpectralTarget& c) const { hand_back_spectral(garbage, m.spectral.set_target(std::move(c.target))); }
  void operator()(const ClearSpectral&) const { hand_back_spectral(garbage, m.spectral.clear()); }
};

// Must name each command that owns heap memory; one left out would be freed by `pop` on the audio
// thread. The test still works after a handler has moved the contents out, because the variant
// keeps its alternative. The clear commands are absent because they own nothing themselves.
bool carries_heap(const MixerCommand& command) {
  return std::holds_alternative<LoadSynthPreset>(command) || std::holds_alternative<SetSamplerSlot>(command) ||
         std::holds_alternative<SetSlotLfoTable>(command) || std::holds_alternative<SetSlotPosEnv>(command) ||
         std::holds_alternative<SetSlotRegions>(command) || std::holds_alternative<SetSpectralSource>(command) ||
         std::holds_alternative<SetSpectralTarget>(command);
}

}  // namespace

bool SynthMixer::apply(MixerCommand& command, GarbageRing& garbage) noexcept {
  bool note_on = false;
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        // The first handler struct that accepts the command type takes it, decided at compile
        // time. A new command type with no overload in any of the four fails to compile at the
        // last branch.
        if constexpr (std::is_invocable_v<ControllerApply, C&>) {
          note_on = ControllerApply{*this}(c);
        } else if constexpr (std::is_invocable_v<SlotApply, C&>) {
          SlotApply{*this}(c);
        } else if constexpr (std::is_invocable_v<SpectralApply, C&>) {
          SpectralApply{*this}(c);
        } else {
          HeapApply{*this, garbage}(c);
        }
      },
      command);
  // Comes after the visit because the handlers read from the command. What stays in the ring is a
  // moved-from command, left for `pop` to destroy.
  if (carries_heap(command)) hand_back(garbage, MixerGarbage(std::in_place_index<1>, std::move(command)));
  return note_on;
}

// ---- engines of a new stream

Result<std::unique_ptr<SynthMixer>> create_mixer(std::uint32_t sample_rate, std::size_t channels,
                                                 const InitialState& state) {
  auto mixer = std::make_unique<SynthMixer>(sample_rate, channels, kMixerCapacity);
  for (std::size_t slot = 0; slot < synth_sampler::kSlotCount; ++slot) {
    if (!state.zones[slot]) continue;
    // The saved state is const and the engine takes its zone by move, so a copy is made; this runs
    // before the callback exists, where allocating is fine.
    synth_sampler::SampleZone zone = *state.zones[slot];
    std::optional<synth_sampler::SampleZone> replaced;
    (void)mixer->sampler.set_slot(slot, std::move(zone), replaced);  // a refused zone leaves the slot empty
  }
  // Unlike a refused zone, a refused preset ends the start with its error text.
  if (auto loaded = mixer->synth.load_preset(synth_engine::SynthPreset::from_params(state.synth_params)); !loaded) {
    return err(loaded.error().message());
  }
  // The synthesis buffers are made here as well. The hand-back can be dropped, since a new engine
  // had no source to replace.
  if (state.source) (void)mixer->spectral.set_source_arc(synth_spectral::prepare_source(state.source));
  if (state.target) (void)mixer->spectral.set_target(state.target);
  mixer->spectral.set_morph(state.morph);
  mixer->spectral.set_stretch(static_cast<double>(state.stretch));
  mixer->spectral.set_pitch(state.pitch);  // also resets the synthesis buffers
  for (const auto& particle : state.particles) start_particle(mixer->spectral, particle);
  return mixer;
}

// ---- the render callback

namespace {

void drain_commands(CallbackState& state) noexcept {
  for (;;) {
    // Must come before the command is looked at: once applied, a command can't be put back, and
    // its leftovers would have nowhere to go.
    if (!garbage_has_room(*state.garbage)) return;  // the rest waits for the next block
    MixerCommand* command = state.commands.peek();
    if (command == nullptr) return;
    if (state.mixer->apply(*command, *state.garbage)) {
      std::uint8_t armed = kCaptureArmed;
      // Only an armed recorder changes to running; an idle one stays idle and a running one is
      // untouched. A failed exchange overwrites `armed`, so it is set afresh for each command.
      state.capture_arm->compare_exchange_strong(armed, kCaptureRunning);
    }
    // Only now, because `command` points into the ring slot that this destroys.
    state.commands.pop();
  }
}

void feed_capture(CallbackState& state, const float* buffer, std::size_t samples) noexcept {
  // The flag is tested first, so without a recording this costs one atomic load per block.
  if (state.capture_arm->load() != kCaptureRunning || !state.capture || !state.capture->is_running()) return;
  // The block is pushed only if the recorder answers with this stream's channel count; otherwise
  // the interleaving would not match.
  if (state.capture->accept_feed(state.sample_rate, state.channels) != state.channels) return;
  state.capture->push(std::span<const float>(buffer, samples));
}

void publish_telemetry(CallbackState& state, std::size_t samples) noexcept {
  auto& t = *state.telemetry;
  const SynthMixer& m = *state.mixer;
  // The values are independent status numbers, so no ordering is needed between them; a reader may
  // see some from this block and some from the one before.
  constexpr auto relaxed = std::memory_order_relaxed;
  t.synth_voices.store(static_cast<std::uint32_t>(m.synth.active_voice_count()), relaxed);
  t.sampler_voices.store(m.sampler.active_voice_count(), relaxed);
  // A position of 96000 at an output rate of 48000 is published as 2.0. The lower bound of 1
  // prevents a division by zero.
  t.sampler_position.store(
      static_cast<float>(m.sampler.arrangement_position() / std::max<double>(m.sampler.output_rate(), 1.0)), relaxed);
  t.sampler_playing.store(m.sampler.arrangement_playing(), relaxed);
  // Measured by the mixer, so it is the level before the rack has processed the block.
  t.peak.store(m.peak, relaxed);
  // 1024 samples on 2 channels count as 512 frames.
  const std::size_t frames = samples / std::max<std::size_t>(state.channels, 1);
  t.block_frames.store(static_cast<std::uint32_t>(std::min<std::size_t>(frames, 0xFFFFFFFFu)), relaxed);
  t.source_frames.store(m.spectral.source_frame_count(), relaxed);
  t.target_frames.store(m.spectral.target_frame_count(), relaxed);
  t.spectral_position.store(static_cast<float>(m.spectral.frame_position()), relaxed);
  t.spectral_morph.store(m.spectral.morph(), relaxed);
  t.spectral_stretch.store(static_cast<float>(m.spectral.stretch()), relaxed);
  t.spectral_pitch.store(m.spectral.pitch_semitones(), relaxed);
  t.spectral_particles.store(m.spectral.active_particle_count(), relaxed);
}

}  // namespace

void render_mixer_callback(CallbackState& state, float* buffer, std::size_t samples) noexcept {
  // Draining first lets a note sent before this block sound from its start, and lets the recorder
  // it triggers catch this same block.
  drain_commands(state);
  (void)state.mixer->render_interleaved(buffer, samples);
  if (state.rack) state.rack->process_output_block(std::span<float>(buffer, samples), state.sample_rate, state.channels);
  // After the rack, so the recording holds what the output plays.
  feed_capture(state, buffer, samples);
  publish_telemetry(state, samples);
}

void render_f32_block(CallbackState& state, float* out, std::size_t samples) noexcept {
  render_mixer_callback(state, out, samples);
}

std::int16_t to_i16(float sample) noexcept {
  // NaN becomes 0 first, since converting it to an integer is undefined. The scale is symmetric:
  // 1.0 gives 32767 and -1.0 gives -32767, while 0.5 gives 16383.5, truncated to 16383.
  const float scaled = std::clamp(std::isnan(sample) ? 0.0f : sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::uint16_t to_u16(float sample) noexcept {
  // Maps -1..1 onto 0..1 before scaling: -1.0 gives 0, 1.0 gives 65535, and 0.0 or NaN gives
  // 32767.5, truncated to 32767.
  const float unit = std::clamp(std::isnan(sample) ? 0.0f : sample, -1.0f, 1.0f) * 0.5f + 0.5f;
  return static_cast<std::uint16_t>(std::clamp(unit * 65535.0f, 0.0f, 65535.0f));
}

void render_i16_block(CallbackState& state, std::int16_t* out, std::size_t samples) noexcept {
  // The scratch buffer can't grow in the callback, so a larger block is silence. Nothing is
  // drained or rendered then, and waiting commands stay for the next block that fits.
  if (samples > state.scratch.size()) {
    std::fill(out, out + samples, std::int16_t{0});
    return;
  }
  render_mixer_callback(state, state.scratch.data(), samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = to_i16(state.scratch[i]);
}

void render_u16_block(CallbackState& state, std::uint16_t* out, std::size_t samples) noexcept {
  if (samples > state.scratch.size()) {
    // Silence in unsigned samples is the midpoint, not zero; 0x7FFF is what `to_u16` gives for
    // 0.0.
    std::fill(out, out + samples, std::uint16_t{0x7FFF});
    return;
  }
  render_mixer_callback(state, state.scratch.data(), samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = to_u16(state.scratch[i]);
}

}  // namespace quillmar::synth_mixer
