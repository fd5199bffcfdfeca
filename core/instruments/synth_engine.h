#pragma once
// The 16-voice synthesizer of the instrument output: four oscillators per voice that can
// frequency-modulate one another, a resonant biquad with its own envelope, an amplitude
// envelope, two LFOs and a 4 × 8 modulation matrix, then drive, delay, reverb, chorus and a
// compressor on the summed signal; and the whole-instrument preset it loads in one step.
// Everything is 32-bit float, one frame at a time. The engine belongs to the render side:
// it never locks, and nothing it does after creation allocates or frees.
#include <array>
#include <bitset>
#include <expected>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace quillmar::synth_engine {

inline constexpr std::size_t kVoiceCount = 16;
inline constexpr std::size_t kOscillatorCount = 4;
inline constexpr std::size_t kMatrixSources = 4;       // first LFO, amplitude envelope, velocity, key
inline constexpr std::size_t kMatrixDestinations = 8;  // pitch, level, cutoff, resonance, amplitude, pan, 2 unused

struct OscillatorParams {
  float level = 0.0f;         // 0..1
  float detune_cents = 0.0f;  // −1200..1200
  std::int8_t octave = 0;     // −4..4
  std::uint8_t waveform = 1;  // 0 sine, 1 saw, 2 square, 3 triangle
  std::uint8_t enabled = 0;
  bool operator==(const OscillatorParams&) const = default;
};

struct SynthParams {
  std::array<OscillatorParams, kOscillatorCount> oscillators{
      {{0.55f, 0.0f, 0, 1, 1}, {0.0f, 0.0f, 0, 1, 0}, {0.0f, 0.0f, 0, 1, 0}, {0.0f, 0.0f, 0, 1, 0}}};
  float level = 0.55f;  // kept equal to oscillator 1's level by apply_param
  float cutoff_hz = 2400.0f;
  float resonance = 0.2f;
  float amp_attack = 0.01f;
  float amp_decay = 0.25f;
  float amp_sustain = 0.72f;
  float amp_release = 0.35f;
  float master = 0.22f;
  float lfo1_rate = 5.0f;
  std::array<std::array<float, kMatrixDestinations>, kMatrixSources> matrix{};  // [source][destination]
  float drive = 1.0f;
  float drive_mix = 0.0f;
  float delay_time = 0.25f;
  float delay_feedback = 0.35f;
  float delay_mix = 0.0f;
  float comp_threshold_db = -12.0f;
  float comp_ratio = 1.0f;
  float reverb_mix = 0.0f;
  float reverb_size = 0.5f;
  float chorus_rate = 0.25f;
  float chorus_depth = 0.008f;
  float chorus_mix = 0.0f;
  std::array<std::array<float, kOscillatorCount>, kOscillatorCount> fm{};  // [source][target]
  float env2_to_cutoff = 0.0f;
  float env2_attack = 0.01f;
  float env2_decay = 0.25f;
  float env2_sustain = 0.0f;
  float env2_release = 0.35f;
  float lfo2_rate = 0.35f;
  float lfo2_to_cutoff = 0.0f;
  std::uint8_t waveform = 1;  // mirror of oscillator 1's waveform; the renderer never reads it
  std::uint8_t filter_type = 0;    // 0 low-pass, 1 high-pass, 2 band-pass, 3 notch
  std::uint8_t lfo1_waveform = 0;  // 0 sine, 1 triangle, 2 saw, 3 square, 4 sample-and-hold
  std::uint8_t lfo2_waveform = 1;
  bool operator==(const SynthParams&) const = default;
};

// The parameter ids of a single change. Ids 29–33 carry an oscillator index, id 34 a
// source and a target oscillator; indices above 3 change nothing.
enum class SynthParam : std::uint8_t {
  Waveform = 0, Level, CutoffHz, Resonance, AmpAttack, AmpDecay, AmpSustain, AmpRelease, Master,
  Lfo1Waveform, Lfo1Rate, MatrixLfo1Pitch, MatrixLfo1Level, MatrixLfo1Cutoff, MatrixLfo1Resonance,
  MatrixVelocityLevel, MatrixKeyCutoff, Drive, DriveMix, DelayTime, DelayFeedback, DelayMix,
  CompThresholdDb, CompRatio, ReverbMix, ReverbSize, ChorusRate, ChorusDepth, ChorusMix,
  OscillatorEnabled, OscillatorWaveform, OscillatorLevel, OscillatorDetuneCents, OscillatorOctave,
  Fm, FilterType, Env2ToCutoff, Env2Attack, Env2Decay, Env2Sustain, Env2Release, Lfo2Waveform,
  Lfo2Rate, Lfo2ToCutoff,
};

struct SynthParamId {
  SynthParam param = SynthParam::Waveform;
  std::uint8_t index = 0;   // oscillator (29–33) or FM source (34)
  std::uint8_t target = 0;  // FM target (34)
};

// One change of `params`: the value clamped (or rounded to the nearest whole number and
// limited) into the parameter's range; a value that is not a finite number sets the
// parameter's default (oscillator levels 0).
void apply_param(SynthParams& params, SynthParamId id, float value);

// Every field brought into its range, non-finite values replaced by the defaults
// (oscillator levels by 0), selector bytes beyond their range set to 0.
SynthParams sanitized(const SynthParams& params);

// The sampler part of a preset: carried along with it, never read by the synthesizer.
struct SamplerPresetSlot {
  bool operator==(const SamplerPresetSlot&) const = default;
};

inline constexpr std::uint32_t kSynthPresetVersion = 1;

// A preset refused for its version. The text is made only when asked for, so loading a
// preset on the audio thread never builds one.
struct PresetRefusal {
  std::uint32_t version = 0;
  // "不支持的合成器 preset 版本：{}（当前支持 {}）"
  std::string message() const;
};

// A whole-instrument preset: the synthesizer's fields under their own names, its version
// and the sampler's list.
struct SynthPreset : SynthParams {
  std::vector<SamplerPresetSlot> sampler_slots;
  std::uint32_t version = kSynthPresetVersion;

  // Every field copied, version 1, no sampler slots.
  static SynthPreset from_params(const SynthParams& params);
  // The repaired parameter set, or "不支持的合成器 preset 版本：{}（当前支持 {}）" for any
  // version but 1; the sampler list goes with the consumed preset.
  Result<SynthParams> into_params() &&;
};

// The repaired parameters of a preset, read in place (the sampler list is not copied).
Result<SynthParams> preset_params(const SynthPreset& preset);

// The two-sample polynomial that takes the step out of a saw or square at phase t for an
// increment dt.
float poly_blep(float t, float dt);
// An oscillator's value at `phase` for increment `increment`: the first of a frame's two
// passes limits the correction's width to 0.000001..0.49, the second only from below.
float oscillator_value(std::uint8_t waveform, float phase, float increment, bool first_pass);
// The increment of the second pass: the base increment moved by the FM sum, held to ±0.49.
float fm_increment(float base_increment, float fm_sum);

struct SynthEnvelope {
  float level = 0.0f;
  std::uint8_t stage = 0;  // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
  float attack_len = 1.0f, decay_len = 1.0f, release_len = 1.0f;  // in samples
  float release_step = 0.0f;
  float sustain = 0.0f;
};

struct SynthLfo {
  float phase = 0.0f;
  float rate = 1.0f;
  float sample_rate = 1.0f;
  std::uint8_t waveform = 0;
  float held = 0.0f;
  std::uint64_t rng = 1;
};

struct SynthFilterState {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float z1 = 0.0f, z2 = 0.0f;
};

struct SynthVoice {
  bool active = false;
  std::uint8_t note = 0;
  std::uint64_t sequence = 0;
  float base_freq = 440.0f;
  float velocity_gain = 0.0f;
  std::array<SynthLfo, 2> lfos{};
  std::array<float, kOscillatorCount> phases{};
  SynthFilterState filter{};
  SynthEnvelope amp{};
  SynthEnvelope env2{};
};

class SynthEngine {
 public:
  // Sample rate at least 1 (the filter needs 45 Hz or more), channels at least 1; every
  // line is allocated here, zeroed, all voices idle.
  static SynthEngine with_params(float sample_rate, std::size_t channels, const SynthParams& params);

  void note_on(std::uint8_t note, std::uint8_t velocity);
  void note_off(std::uint8_t note);
  void set_midi_sustain(bool down);
  // Silences every voice at once and empties the held notes (no release).
  void all_notes_off();

  void apply_param(SynthParamId id, float value) { synth_engine::apply_param(params, id, value); }
  // On success the parameter set is replaced whole; on failure nothing changes. Voices keep
  // their own state. Nothing is copied or allocated either way.
  std::expected<void, PresetRefusal> load_preset(const SynthPreset& preset);

  // S interleaved samples (S / channels frames; the rest of an incomplete frame stays 0).
  void render_block(float* buffer, std::size_t samples);
  void render_block(std::span<float> buffer) { render_block(buffer.data(), buffer.size()); }

  const std::array<SynthVoice, kVoiceCount>& voices() const { return voices_; }
  const std::bitset<128>& held_notes() const { return held_notes_; }
  bool sustain() const { return sustain_; }
  float sample_rate() const { return sample_rate_; }
  std::size_t channels() const { return channels_; }
  std::size_t active_voice_count() const;

  SynthParams params{};
  float pitch_bend = 0.0f;  // −1..1
  float bend_range_up = 2.0f;
  float bend_range_down = 2.0f;
  float mod_wheel = 0.0f;  // 0..1
  float pressure = 0.0f;   // 0..1

 private:
  SynthEngine() = default;
  void release_voice(SynthVoice& voice);
  void refresh_envelopes(SynthVoice& voice) const;
  void render_voices(std::size_t frame_offset, std::size_t frames);

  float sample_rate_ = 48000.0f;
  std::size_t channels_ = 2;
  std::array<SynthVoice, kVoiceCount> voices_{};
  std::uint64_t note_counter_ = 0;
  bool sustain_ = false;
  std::bitset<128> held_notes_{};

  std::vector<float> delay_line_;
  std::size_t delay_write_ = 0;
  std::array<std::vector<float>, 4> combs_;
  std::array<std::size_t, 4> comb_pos_{};
  std::vector<float> chorus_line_;
  std::size_t chorus_write_ = 0;
  float chorus_phase_ = 0.0f;
  float comp_gain_ = 1.0f;
  // The voices' per-frame sums of one chunk of a block, before the effects.
  std::vector<float> voice_sum_, weight_sum_, pan_sum_;
};

}  // namespace quillmar::synth_engine
