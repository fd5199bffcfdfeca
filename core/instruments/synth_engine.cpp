/*
 * Plays notes as voices and writes them, mixed and processed, into an interleaved buffer. Note
 * calls only change the state of voices; the sound is made in render_block, which first brings
 * sounding voices up to the current parameters and then works in chunks. For each chunk
 * render_voices leaves per-frame sums of signal, loudness and weighted pan, and render_block sends
 * the signal through drive, delay, combs, chorus and compressor before placing it in the stereo
 * field. The effect lines and sum buffers are sized in with_params, which must come before any
 * rendering. Much of the arithmetic exists twice, for one value and for eight lanes, and the two
 * forms must be changed together.
 */
#include "core/instruments/synth_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "core/instruments/cycle_sine.h"
#include "core/instruments/exp2_lanes.h"
#include "core/instruments/voice_choice.h"

namespace quillmar::synth_engine {

namespace {

// Modulation at or below this counts as none, which spares the filter a recalculation and keeps
// the pan division away from near-zero weights.
constexpr float kModulationFloor = 1.1920929e-7f;  // 2^-23
// The length of the per-frame sum buffers; render_block asks for no longer chunk.
constexpr std::size_t kChunkFrames = 256;

// value clamped to lo..hi; not a finite number: `fallback`.
float synth_clamp_or(float value, float lo, float hi, float fallback) {
  // Tested first because std::clamp lets NaN through. An infinity also takes the fallback, not the
  // nearer limit.
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, lo, hi);
}

// The nearest whole number (halves away from zero) clamped to 0..255 becomes the byte when
// it is at most `max`, otherwise 0; not a finite number: 0.
std::uint8_t synth_selector(float value, std::uint8_t max) {
  if (!std::isfinite(value)) return 0;
  // Clamped before the cast, since converting a float outside the byte's range is undefined. With
  // max 3, 2.6 gives 3, but 3.6 rounds to 4 and so gives 0.
  const float n = std::clamp(std::round(value), 0.0f, 255.0f);
  return n <= static_cast<float>(max) ? static_cast<std::uint8_t>(n) : 0;
}

// A byte above the maximum selects 0, not the nearest valid choice: 7 with max 3 gives 0.
std::uint8_t synth_selector_byte(std::uint8_t value, std::uint8_t max) { return value <= max ? value : 0; }

std::int8_t synth_octave(float value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int8_t>(std::clamp(std::round(value), -4.0f, 4.0f));
}

// max(1, time × rate); not a number gives 1.
float synth_length(float seconds, float rate) {
  // A length in samples: 0.01 s at 48000 gives 480. The minimum of 1 keeps the divisions in
  // advance_envelope and release_envelope defined for a time of zero.
  const float n = seconds * rate;
  if (std::isnan(n)) return 1.0f;
  return std::max(1.0f, n);
}

// Leaves level, stage and release_step alone, so it can run on a sounding voice without restarting
// it; a release already under way keeps its slope.
void set_envelope_shape(SynthEnvelope& env, float attack, float decay, float sustain, float release, float rate) {
  env.attack_len = synth_length(attack, rate);
  env.decay_len = synth_length(decay, rate);
  env.release_len = synth_length(release, rate);
  env.sustain = sustain;
}

// With no attack the envelope opens at full level in the decay stage, so the first sample is not
// silent.
void start_envelope(SynthEnvelope& env, float attack) {
  if (attack <= 0.0f) {
    env.level = 1.0f;
    env.stage = 2;
  } else {
    env.level = 0.0f;
    env.stage = 1;
  }
}

void release_envelope(SynthEnvelope& env) {
  // An idle envelope or one already releasing is left alone, so a second note-off does not start
  // the release again.
  if (env.stage >= 1 && env.stage <= 3) {
    // The slope comes from the level at this moment, so a release takes release_len samples from
    // wherever it starts: 0.5 over 4800 samples falls by about 0.0001 each. The floor makes sure
    // that even a level of 0 moves on and ends.
    env.release_step = std::max(env.level / env.release_len, 0.000001f);
    env.stage = 4;
  }
}

// One sample of an envelope; false when it has just ended (idle).
[[gnu::always_inline]] inline bool advance_envelope(SynthEnvelope& env) {
  switch (env.stage) {
    case 1:
      env.level += 1.0f / env.attack_len;
      if (env.level >= 1.0f) {
        env.level = 1.0f;
        env.stage = 2;
      }
      return true;
    case 2:
      // The slope spans 1 down to the sustain level, so the decay lasts decay_len samples. With a
      // sustain of 1 the step is zero and the first sample already passes to the sustain stage.
      env.level -= (1.0f - env.sustain) / env.decay_len;
      if (env.level <= env.sustain) {
        env.level = env.sustain;
        env.stage = 3;
      }
      return true;
    case 3:
      // Read afresh each sample, so a sustain level changed by set_envelope_shape takes hold on a
      // note already held.
      env.level = env.sustain;
      return true;
    case 4:
      env.level -= env.release_step;
      // Ends slightly above zero, so rounding in the repeated subtraction cannot leave a silent
      // voice running.
      if (env.level <= 0.00001f) {
        env.level = 0.0f;
        env.stage = 0;
        return false;
      }
      return true;
    default:
      return false;
  }
}

// An xorshift generator: the state must not be zero, since zero shifts to zero for good. The top
// 24 bits fit a float exactly and are spread over −1 up to just below 1.
float lfo_random(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return static_cast<float>(x >> 40) * 5.9604645e-8f * 2.0f - 1.0f;  // 2^-24
}

// Reads without moving the phase. The triangle runs from −1 at phase 0 to 1 at 0.5 and back; the
// last case returns the random value held since the latest wrap.
[[gnu::always_inline]] inline float lfo_value(const SynthLfo& lfo) {
  const float p = lfo.phase;
  switch (lfo.waveform) {
    case 0: return instruments::sin_cycle(p);
    case 1: return 1.0f - 4.0f * std::fabs(p - 0.5f);
    case 2: return 2.0f * p - 1.0f;
    case 3: return p < 0.5f ? 1.0f : -1.0f;
    default: return lfo.held;
  }
}

[[gnu::always_inline]] inline void advance_lfo(SynthLfo& lfo) {
  lfo.phase += lfo.rate / lfo.sample_rate;
  if (lfo.phase >= 1.0f) {
    // The floor takes off several whole cycles at once: at the lowest sample rate of 1 and a rate
    // of 40, one step adds 40 cycles.
    lfo.phase -= std::floor(lfo.phase);
    // One new random value per wrap, however many cycles the step crossed, held until the next.
    if (lfo.waveform == 4) lfo.held = lfo_random(lfo.rng);
  }
}

// Phase, held value and random state stay as they are, so the refresh in every block does not
// restart a running LFO.
void set_lfo(SynthLfo& lfo, std::uint8_t waveform, float rate, float sample_rate) {
  lfo.waveform = waveform;
  lfo.rate = std::clamp(rate, 0.01f, 40.0f);
  // std::clamp returns NaN unchanged, and a NaN would then spread into the phase.
  if (std::isnan(lfo.rate)) lfo.rate = 0.01f;
  lfo.sample_rate = std::max(sample_rate, 1.0f);
}

// Coefficients of a second-order filter: 1 is high-pass, 2 band-pass, 3 notch and the rest
// low-pass. Only the coefficients of the result have meaning; callers take them through
// set_coefficients. modulate_filter repeats this arithmetic in lanes.
[[gnu::always_inline]] inline SynthFilterState filter_coefficients(std::uint8_t type, float cutoff, float resonance, float rate) {
  const float f = std::clamp(cutoff, 20.0f, 0.45f * rate);
  const float r = std::clamp(resonance, 0.0f, 0.98f);
  // Resonance 0 gives a q of 0.5 and the top value 0.98 gives 12.26.
  const float q = std::max(0.05f, 12.0f * r + 0.5f);
  // ω = 2πF / rate, its sine and cosine taken in cycles (F / rate lies in 0 … 0.45).
  const float cycles = f / std::max(rate, 1.0f);
  // The cosine is the sine a quarter of a cycle further on: a cutoff of 12000 at 48000 is 0.25
  // cycles, shifted to 0.5, where the sine is 0. The wrap keeps sin_cycle's argument below 1.
  float quarter_on = cycles + 0.25f;
  if (quarter_on >= 1.0f) quarter_on -= 1.0f;
  const float alpha = instruments::sin_cycle(cycles) / (2.0f * q);
  const float c = instruments::sin_cycle(quarter_on);
  const float a0 = 1.0f + alpha;
  SynthFilterState s;
  switch (type) {
    case 1: s.b0 = s.b2 = (1.0f + c) / 2.0f; s.b1 = -(1.0f + c); break;
    // q × alpha is half the sine, so the band's peak rises with q instead of staying at unit gain.
    case 2: s.b0 = q * alpha; s.b1 = 0.0f; s.b2 = -q * alpha; break;
    case 3: s.b0 = s.b2 = 1.0f; s.b1 = -2.0f * c; break;
    default: s.b0 = s.b2 = (1.0f - c) / 2.0f; s.b1 = 1.0f - c; break;
  }
  // Dividing by a0 here lets the per-sample filter step do without that factor.
  s.b0 /= a0;
  s.b1 /= a0;
  s.b2 /= a0;
  s.a1 = (-2.0f * c) / a0;
  s.a2 = (1.0f - alpha) / a0;
  return s;
}

// The memory z1 and z2 is left out on purpose of continuity: replacing it in the middle of a note
// would put a jump in the signal.
void set_coefficients(SynthFilterState& state, const SynthFilterState& c) {
  state.b0 = c.b0;
  state.b1 = c.b1;
  state.b2 = c.b2;
  state.a1 = c.a1;
  state.a2 = c.a2;
}

// Rounded to the nearest sample, 0.0297 s at 48000 giving 1426. The inner maximum keeps a negative
// value from reaching the unsigned cast.
std::size_t line_length(float seconds, float rate, std::size_t at_least) {
  return std::max(at_least, static_cast<std::size_t>(std::max(0.0, std::round(double(rate) * seconds))));
}

}  // namespace

// Sets a single value, limited to its range. An oscillator index outside the array changes
// nothing, and a value that is not finite takes the default or, for levels and modulation amounts,
// zero.
void apply_param(SynthParams& p, SynthParamId id, float v) {
  const SynthParams d{};
  auto& osc = p.oscillators;
  const bool osc_index = id.index < kOscillatorCount;
  switch (id.param) {
    case SynthParam::Waveform:
      // The first oscillator's waveform and level are kept in two places. Both the plain and the
      // indexed parameter write both, so that they agree whichever was used.
      p.waveform = osc[0].waveform = synth_selector(v, 3);
      break;
    // The render uses p.level as the output gain and the oscillator's level as a mixing weight.
    // With one oscillator at 0.5 the weight cancels against the divisor, so the sound is scaled by
    // 0.5 and not by 0.25.
    case SynthParam::Level: p.level = osc[0].level = synth_clamp_or(v, 0.0f, 1.0f, 0.0f); break;
    case SynthParam::CutoffHz: p.cutoff_hz = synth_clamp_or(v, 20.0f, 20000.0f, d.cutoff_hz); break;
    case SynthParam::Resonance: p.resonance = synth_clamp_or(v, 0.0f, 0.98f, d.resonance); break;
    case SynthParam::AmpAttack: p.amp_attack = synth_clamp_or(v, 0.0f, 10.0f, d.amp_attack); break;
    case SynthParam::AmpDecay: p.amp_decay = synth_clamp_or(v, 0.0f, 10.0f, d.amp_decay); break;
    case SynthParam::AmpSustain: p.amp_sustain = synth_clamp_or(v, 0.0f, 1.0f, d.amp_sustain); break;
    case SynthParam::AmpRelease: p.amp_release = synth_clamp_or(v, 0.0f, 10.0f, d.amp_release); break;
    case SynthParam::Master: p.master = synth_clamp_or(v, 0.0f, 1.0f, d.master); break;
    case SynthParam::Lfo1Waveform: p.lfo1_waveform = synth_selector(v, 4); break;
    case SynthParam::Lfo1Rate: p.lfo1_rate = synth_clamp_or(v, 0.01f, 40.0f, d.lfo1_rate); break;
    case SynthParam::MatrixLfo1Pitch: p.matrix[0][0] = synth_clamp_or(v, -1.0f, 1.0f, 0.0f); break;
    case SynthParam::MatrixLfo1Level: p.matrix[0][1] = synth_clamp_or(v, -1.0f, 1.0f, 0.0f); break;
    case SynthParam::MatrixLfo1Cutoff: p.matrix[0][2] = synth_clamp_or(v, -1.0f, 1.0f, 0.0f); break;
    case SynthParam::MatrixLfo1Resonance: p.matrix[0][3] = synth_clamp_or(v, -1.0f, 1.0f, 0.0f); break;
    case SynthParam::MatrixVelocityLevel: p.matrix[2][1] = synth_clamp_or(v, -1.0f, 1.0f, 0.0f); break;
    case SynthParam::MatrixKeyCutoff: p.matrix[3][2] = synth_clamp_or(v, -1.0f, 1.0f, 0.0f); break;
    case SynthParam::Drive: p.drive = synth_clamp_or(v, 1.0f, 20.0f, d.drive); break;
    case SynthParam::DriveMix: p.drive_mix = synth_clamp_or(v, 0.0f, 1.0f, d.drive_mix); break;
    case SynthParam::DelayTime: p.delay_time = synth_clamp_or(v, 0.001f, 2.0f, d.delay_time); break;
    case SynthParam::DelayFeedback: p.delay_feedback = synth_clamp_or(v, 0.0f, 0.95f, d.delay_feedback); break;
    case SynthParam::DelayMix: p.delay_mix = synth_clamp_or(v, 0.0f, 1.0f, d.delay_mix); break;
    case SynthParam::CompThresholdDb:
      p.comp_threshold_db = synth_clamp_or(v, -60.0f, 0.0f, d.comp_threshold_db);
      break;
    case SynthParam::CompRatio: p.comp_ratio = synth_clamp_or(v, 1.0f, 20.0f, d.comp_ratio); break;
    case SynthParam::ReverbMix: p.reverb_mix = synth_clamp_or(v, 0.0f, 1.0f, d.reverb_mix); break;
    case SynthParam::ReverbSize: p.reverb_size = synth_clamp_or(v, 0.1f, 0.95f, d.reverb_size); break;
    case SynthParam::ChorusRate: p.chorus_rate = synth_clamp_or(v, 0.05f, 5.0f, d.chorus_rate); break;
    case SynthParam::ChorusDepth: p.chorus_depth = synth_clamp_or(v, 0.0f, 0.03f, d.chorus_depth); break;
    case SynthParam::ChorusMix: p.chorus_mix = synth_clamp_or(v, 0.0f, 1.0f, d.chorus_mix); break;
    case SynthParam::OscillatorEnabled:
      // NaN fails the comparison and switches the oscillator off.
      if (osc_index) osc[id.index].enabled = v >= 0.5f ? 1 : 0;
      break;
    case SynthParam::OscillatorWaveform:
      if (!osc_index) break;
      osc[id.index].waveform = synth_selector(v, 3);
      if (id.index == 0) p.waveform = osc[0].waveform;
      break;
    case SynthParam::OscillatorLevel:
      if (!osc_index) break;
      osc[id.index].level = synth_clamp_or(v, 0.0f, 1.0f, 0.0f);
      if (id.index == 0) p.level = osc[0].level;
      break;
    case SynthParam::OscillatorDetuneCents:
      if (osc_index) osc[id.index].detune_cents = synth_clamp_or(v, -1200.0f, 1200.0f, 0.0f);
      break;
    case SynthParam::OscillatorOctave:
      if (osc_index) osc[id.index].octave = synth_octave(v);
      break;
    case SynthParam::Fm:
      // The first index is the modulating oscillator and the second the one modulated, the order
      // in which oscillator_mix reads them.
      if (osc_index && id.target < kOscillatorCount) p.fm[id.index][id.target] = synth_clamp_or(v, -1.0f, 1.0f, 0.0f);
      break;
    case SynthParam::FilterType: p.filter_type = synth_selector(v, 3); break;
    case SynthParam::Env2ToCutoff: p.env2_to_cutoff = synth_clamp_or(v, -1.0f, 1.0f, 0.0f); break;
    case SynthParam::Env2Attack: p.env2_attack = synth_clamp_or(v, 0.0f, 10.0f, d.env2_attack); break;
    case SynthParam::Env2Decay: p.env2_decay = synth_clamp_or(v, 0.0f, 10.0f, d.env2_decay); break;
    case SynthParam::Env2Sustain: p.env2_sustain = synth_clamp_or(v, 0.0f, 1.0f, d.env2_sustain); break;
    case SynthParam::Env2Release: p.env2_release = synth_clamp_or(v, 0.0f, 10.0f, d.env2_release); break;
    case SynthParam::Lfo2Waveform: p.lfo2_waveform = synth_selector(v, 4); break;
    case SynthParam::Lfo2Rate: p.lfo2_rate = synth_clamp_or(v, 0.01f, 40.0f, d.lfo2_rate); break;
    case SynthParam::Lfo2ToCutoff: p.lfo2_to_cutoff = synth_clamp_or(v, -1.0f, 1.0f, 0.0f); break;
  }
}

// Limits a whole set at once, as needed for values that did not come through apply_param. The
// first oscillator's level and waveform are not matched with the plain ones here, and `enabled` is
// kept as given.
SynthParams sanitized(const SynthParams& in) {
  const SynthParams d{};
  SynthParams p = in;
  for (auto& osc : p.oscillators) {
    osc.level = synth_clamp_or(osc.level, 0.0f, 1.0f, 0.0f);
    osc.detune_cents = synth_clamp_or(osc.detune_cents, -1200.0f, 1200.0f, 0.0f);
    // An integer has no NaN to catch, so a plain clamp is enough.
    osc.octave = std::clamp<std::int8_t>(osc.octave, -4, 4);
    osc.waveform = synth_selector_byte(osc.waveform, 3);
  }
  p.level = synth_clamp_or(p.level, 0.0f, 1.0f, d.level);
  p.cutoff_hz = synth_clamp_or(p.cutoff_hz, 20.0f, 20000.0f, d.cutoff_hz);
  p.resonance = synth_clamp_or(p.resonance, 0.0f, 0.98f, d.resonance);
  p.amp_attack = synth_clamp_or(p.amp_attack, 0.0f, 10.0f, d.amp_attack);
  p.amp_decay = synth_clamp_or(p.amp_decay, 0.0f, 10.0f, d.amp_decay);
  p.amp_sustain = synth_clamp_or(p.amp_sustain, 0.0f, 1.0f, d.amp_sustain);
  p.amp_release = synth_clamp_or(p.amp_release, 0.0f, 10.0f, d.amp_release);
  p.master = synth_clamp_or(p.master, 0.0f, 1.0f, d.master);
  p.lfo1_rate = synth_clamp_or(p.lfo1_rate, 0.01f, 40.0f, d.lfo1_rate);
  for (auto& row : p.matrix) {
    for (auto& cell : row) cell = synth_clamp_or(cell, -1.0f, 1.0f, 0.0f);
  }
  p.drive = synth_clamp_or(p.drive, 1.0f, 20.0f, d.drive);
  p.drive_mix = synth_clamp_or(p.drive_mix, 0.0f, 1.0f, d.drive_mix);
  p.delay_time = synth_clamp_or(p.delay_time, 0.001f, 2.0f, d.delay_time);
  p.delay_feedback = synth_clamp_or(p.delay_feedback, 0.0f, 0.95f, d.delay_feedback);
  p.delay_mix = synth_clamp_or(p.delay_mix, 0.0f, 1.0f, d.delay_mix);
  p.comp_threshold_db = synth_clamp_or(p.comp_threshold_db, -60.0f, 0.0f, d.comp_threshold_db);
  p.comp_ratio = synth_clamp_or(p.comp_ratio, 1.0f, 20.0f, d.comp_ratio);
  p.reverb_mix = synth_clamp_or(p.reverb_mix, 0.0f, 1.0f, d.reverb_mix);
  p.reverb_size = synth_clamp_or(p.reverb_size, 0.1f, 0.95f, d.reverb_size);
  p.chorus_rate = synth_clamp_or(p.chorus_rate, 0.05f, 5.0f, d.chorus_rate);
  p.chorus_depth = synth_clamp_or(p.chorus_depth, 0.0f, 0.03f, d.chorus_depth);
  p.chorus_mix = synth_clamp_or(p.chorus_mix, 0.0f, 1.0f, d.chorus_mix);
  for (auto& row : p.fm) {
    for (auto& cell : row) cell = synth_clamp_or(cell, -1.0f, 1.0f, 0.0f);
  }
  p.env2_to_cutoff = synth_clamp_or(p.env2_to_cutoff, -1.0f, 1.0f, d.env2_to_cutoff);
  p.env2_attack = synth_clamp_or(p.env2_attack, 0.0f, 10.0f, d.env2_attack);
  p.env2_decay = synth_clamp_or(p.env2_decay, 0.0f, 10.0f, d.env2_decay);
  p.env2_sustain = synth_clamp_or(p.env2_sustain, 0.0f, 1.0f, d.env2_sustain);
  p.env2_release = synth_clamp_or(p.env2_release, 0.0f, 10.0f, d.env2_release);
  p.lfo2_rate = synth_clamp_or(p.lfo2_rate, 0.01f, 40.0f, d.lfo2_rate);
  p.lfo2_to_cutoff = synth_clamp_or(p.lfo2_to_cutoff, -1.0f, 1.0f, d.lfo2_to_cutoff);
  p.waveform = synth_selector_byte(p.waveform, 3);
  p.filter_type = synth_selector_byte(p.filter_type, 3);
  p.lfo1_waveform = synth_selector_byte(p.lfo1_waveform, 4);
  p.lfo2_waveform = synth_selector_byte(p.lfo2_waveform, 4);
  return p;
}

SynthPreset SynthPreset::from_params(const SynthParams& params) {
  SynthPreset preset;
  // Assigns only the base part; the preset's own members, such as the version and the sampler
  // slots, keep their initial values.
  static_cast<SynthParams&>(preset) = params;
  return preset;
}

// Text for the user: the refused version followed by the one supported.
std::string PresetRefusal::message() const {
  return fmt::format("不支持的合成器 preset 版本：{}（当前支持 {}）", version, kSynthPresetVersion);
}

Result<SynthParams> preset_params(const SynthPreset& preset) {
  // The version is tested before any value is read, so a preset of another version is refused
  // whole and not partly interpreted.
  if (preset.version != kSynthPresetVersion) return err(PresetRefusal{preset.version}.message());
  return sanitized(preset);
}

// Uses up the preset: the slots are released whether or not the version was accepted.
Result<SynthParams> SynthPreset::into_params() && {
  auto result = preset_params(*this);
  // Swapping with an empty vector gives the memory back at once, where clear() would keep the
  // capacity.
  std::vector<SamplerPresetSlot>().swap(sampler_slots);
  return result;
}

namespace {

// A rounded correction for the jump of a waveform at the wrap, acting within one increment on
// either side. With dt = 0.01 it is −0.25 at t = 0.005, +0.25 at t = 0.995 and 0 between the two
// zones. dt must be above zero.
[[gnu::always_inline]] inline float blep(float t, float dt) {
  if (t < dt) {
    const float u = t / dt;
    return 2.0f * u - u * u - 1.0f;
  }
  if (t > 1.0f - dt) {
    const float u = (t - 1.0f) / dt;
    return u * u + 2.0f * u + 1.0f;
  }
  return 0.0f;
}

[[gnu::always_inline]] inline float osc_value(std::uint8_t waveform, float phase, float increment, bool first_pass) {
  // Frequency modulation can turn the increment negative, but the width of the correction depends
  // on its size alone.
  float dt = std::fabs(increment);
  // The lower bound keeps the division in blep defined. The second pass needs no upper bound,
  // because its increment has already been limited to ±0.49.
  dt = first_pass ? std::clamp(dt, 0.000001f, 0.49f) : std::max(dt, 0.000001f);
  switch (waveform) {
    case 0: return instruments::sin_cycle(phase);
    // The saw falls by 2 at the wrap, so the correction is subtracted.
    case 1: return (2.0f * phase - 1.0f) - blep(phase, dt);
    case 2: {
      // The square also falls in the middle of the cycle. Shifted by half, that edge lies at 0,
      // where the same correction fits with the opposite sign.
      float half = phase + 0.5f;
      if (half >= 1.0f) half -= 1.0f;
      return (phase < 0.5f ? 1.0f : -1.0f) + blep(phase, dt) - blep(half, dt);
    }
    // The triangle has corners but no jumps, so it takes no correction and ignores the increment.
    default: return 1.0f - 4.0f * std::fabs(phase - 0.5f);
  }
}

}  // namespace

// Gives callers outside this file the same arithmetic as the inlined form.
float poly_blep(float t, float dt) { return blep(t, dt); }

float oscillator_value(std::uint8_t waveform, float phase, float increment, bool first_pass) {
  return osc_value(waveform, phase, increment, first_pass);
}

float fm_increment(float base_increment, float fm_sum) {
  // A full modulation of 1 moves the phase by 0.01 cycles per sample. Staying within ±0.49 means
  // that a phase crosses at most one cycle boundary per step. oscillator_mix repeats this in
  // lanes.
  return std::clamp(base_increment + 0.01f * fm_sum, -0.49f, 0.49f);
}

// Reserves all the buffers that rendering uses, so render_block itself allocates nothing. The
// parameters are taken as given, without passing through sanitized.
SynthEngine SynthEngine::with_params(float sample_rate, std::size_t channels, const SynthParams& params) {
  SynthEngine engine;
  // A rate that is not finite, or is below 1, becomes 1, so later divisions by it are defined.
  engine.sample_rate_ = std::isfinite(sample_rate) ? std::max(sample_rate, 1.0f) : 1.0f;
  engine.channels_ = std::max<std::size_t>(channels, 1);
  engine.params = params;
  const float rate = engine.sample_rate_;
  // Two seconds, the longest delay a parameter can ask for, plus one slot so that the read
  // position stays apart from the write position: 96001 slots at 48000.
  engine.delay_line_.assign(static_cast<std::size_t>(2.0 * rate) + 1, 0.0f);
  // Unequal lengths, so the repeats of the four lines do not fall together; at 48000 they are
  // 1426, 1781, 1973 and 2098 samples.
  constexpr std::array<float, 4> kCombSeconds{0.0297f, 0.0371f, 0.0411f, 0.0437f};
  for (std::size_t k = 0; k < 4; ++k) engine.combs_[k].assign(line_length(kCombSeconds[k], rate, 8), 0.0f);
  // 0.04 s covers the base delay of 0.003 s and the deepest sweep of 0.03 s, with two slots spare
  // for interpolation.
  engine.chorus_line_.assign(std::max<std::size_t>(64, line_length(0.04f, rate, 0) + 2), 0.0f);
  engine.voice_sum_.assign(kChunkFrames, 0.0f);
  engine.weight_sum_.assign(kChunkFrames, 0.0f);
  engine.pan_sum_.assign(kChunkFrames, 0.0f);
  return engine;
}

std::size_t SynthEngine::active_voice_count() const {
  return static_cast<std::size_t>(std::count_if(voices_.begin(), voices_.end(), [](const SynthVoice& v) { return v.active; }));
}

// Takes the current times and sustain levels without touching the progress of either envelope.
void SynthEngine::refresh_envelopes(SynthVoice& voice) const {
  const SynthParams& p = params;
  set_envelope_shape(voice.amp, p.amp_attack, p.amp_decay, p.amp_sustain, p.amp_release, sample_rate_);
  set_envelope_shape(voice.env2, p.env2_attack, p.env2_decay, p.env2_sustain, p.env2_release, sample_rate_);
}

// Takes a voice for the note and restarts its phases, envelopes and LFOs. The filter's
// coefficients are left to render_block, which sets them before the voice is first heard.
void SynthEngine::note_on(std::uint8_t note, std::uint8_t velocity) {
  note = std::min<std::uint8_t>(note, 127);
  // The key is down again, so a release put off by the pedal is cancelled; otherwise lifting the
  // pedal would end the new note.
  held_notes_.reset(note);
  SynthVoice* voice = &instruments::voice_for_new_note(voices_, [](const SynthVoice& v) { return v.sequence; });
  // Each note gets a higher number than the last, so the sequence tells how old a voice is when
  // one has to be chosen.
  ++note_counter_;
  SynthVoice& v = *voice;
  v.active = true;
  v.note = note;
  v.sequence = note_counter_;
  // Equal temperament from note 69 at 440 Hz; note 60 gives about 261.6.
  v.base_freq = 440.0f * std::exp2((static_cast<float>(note) - 69.0f) / 12.0f);
  // Velocity 0 plays as velocity 1, very softly, and is not treated as a note-off.
  const float vel = velocity == 0 ? 1.0f : static_cast<float>(std::min<std::uint8_t>(velocity, 127));
  // The square root lifts the middle of the range: velocity 64 gives a gain of about 0.71, not
  // 0.5.
  v.velocity_gain = std::sqrt(vel / 127.0f);
  v.phases = {};
  refresh_envelopes(v);
  start_envelope(v.amp, params.amp_attack);
  start_envelope(v.env2, params.env2_attack);
  set_lfo(v.lfos[0], params.lfo1_waveform, params.lfo1_rate, sample_rate_);
  set_lfo(v.lfos[1], params.lfo2_waveform, params.lfo2_rate, sample_rate_);
  for (auto& lfo : v.lfos) {
    lfo.phase = 0.0f;
    // Only the phase restarts. The random state carries on, so successive notes on a voice open
    // with different held values.
    lfo.held = lfo_random(lfo.rng);
  }
}

void SynthEngine::release_voice(SynthVoice& voice) {
  // Must come first: release_envelope works out its slope from release_len, which has to match the
  // current parameters.
  refresh_envelopes(voice);
  release_envelope(voice.amp);
  release_envelope(voice.env2);
}

// With the pedal down the note is only marked and goes on sounding. Without it, each voice playing
// this note is released, as repeated presses can leave several.
void SynthEngine::note_off(std::uint8_t note) {
  note = std::min<std::uint8_t>(note, 127);
  const bool sounding =
      std::any_of(voices_.begin(), voices_.end(), [&](const SynthVoice& v) { return v.active && v.note == note; });
  if (sounding && sustain_) {
    held_notes_.set(note);
    return;
  }
  for (auto& v : voices_) {
    if (v.active && v.note == note) release_voice(v);
  }
}

// Pressing the pedal only sets the flag. Lifting it releases the voices whose keys went up
// meanwhile; notes with the key still down are not in the set and carry on.
void SynthEngine::set_midi_sustain(bool down) {
  if (down) {
    sustain_ = true;
    return;
  }
  sustain_ = false;
  const std::bitset<128> held = held_notes_;
  held_notes_.reset();
  for (auto& v : voices_) {
    if (v.active && held.test(v.note)) release_voice(v);
  }
}

// Silences the voices at once, without a release. The pedal flag and the effect lines are left as
// they are, so echoes already in the lines still die away.
void SynthEngine::all_notes_off() {
  for (auto& v : voices_) {
    v.active = false;
    v.amp.stage = 0;
    v.amp.level = 0.0f;
  }
  held_notes_.reset();
}

// A refused version leaves the current parameters untouched. Accepted values reach sounding voices
// at the start of the next block.
std::expected<void, PresetRefusal> SynthEngine::load_preset(const SynthPreset& preset) {
  if (preset.version != kSynthPresetVersion) return std::unexpected(PresetRefusal{preset.version});
  params = sanitized(preset);
  return {};
}

namespace {

// Eight voices side by side, one lane each: every lane takes the steps a voice alone
// would take, and each frame's sums still add the voices in index order. Envelopes and
// LFOs (state machines, rarely stepping) stay per voice; the exponentials go in lanes by
// the library's exp2f steps. Every step below is inlined into the render loop, which is
// built for two processor levels.
using Lanes = instruments::Float8;
using LaneBits = instruments::Int8;
constexpr std::size_t kLanes = 8;
// render_voices loads whole groups of eight, so a count that did not divide evenly would read
// beyond the last voice.
static_assert(kVoiceCount % kLanes == 0);

// Clearing the sign bit gives the absolute value, as fabs does, and turns −0 into +0.
[[gnu::always_inline]] inline void magnitude(const Lanes& v, Lanes& out) {
  out = (Lanes)((LaneBits)v & 0x7fffffff);  // a vector cast keeps the bits
}

// The result is worked out before it is stored, so `out` may be the same vector as `v`. NaN passes
// through, as in std::clamp.
[[gnu::always_inline]] inline void clamp_lanes(const Lanes& v, float lo, float hi, Lanes& out) {
  out = v < lo ? lo : (hi < v ? hi : v);
}

// Both sides are computed for all lanes and the right one is then selected, in the same order of
// tests as blep. dt must be non-zero in every lane, even where neither side is used.
[[gnu::always_inline]] inline void blep_lanes(const Lanes& t, const Lanes& dt, Lanes& out) {
  const Lanes u1 = t / dt;
  const Lanes rise = 2.0f * u1 - u1 * u1 - 1.0f;
  const Lanes u2 = (t - 1.0f) / dt;
  const Lanes fall = u2 * u2 + 2.0f * u2 + 1.0f;
  out = t < dt ? rise : (t > 1.0f - dt ? fall : 0.0f);
}

// The waveform belongs to the oscillator and not to the voice, so one switch serves all eight
// lanes.
[[gnu::always_inline]] inline void osc_lanes(std::uint8_t waveform, const Lanes& phase, const Lanes& increment,
                                             bool first_pass, Lanes& out) {
  Lanes dt;
  magnitude(increment, dt);
  if (first_pass) {
    clamp_lanes(dt, 0.000001f, 0.49f, dt);
  } else {
    dt = dt < 0.000001f ? 0.000001f : dt;
  }
  switch (waveform) {
    case 0: instruments::sin_cycle_lanes(phase, out); break;
    case 1: {
      Lanes b;
      blep_lanes(phase, dt, b);
      out = (2.0f * phase - 1.0f) - b;
      break;
    }
    case 2: {
      const Lanes shifted = phase + 0.5f;
      const Lanes half = shifted >= 1.0f ? shifted - 1.0f : shifted;
      Lanes b1;
      Lanes b2;
      blep_lanes(phase, dt, b1);
      blep_lanes(half, dt, b2);
      const Lanes square = phase < 0.5f ? 1.0f : -1.0f;
      out = square + b1 - b2;
      break;
    }
    default: {
      Lanes d;
      magnitude(phase - 0.5f, d);
      out = 1.0f - 4.0f * d;
      break;
    }
  }
}

// A copy of bytes, because a float array need not have the alignment that a direct vector load
// expects.
[[gnu::always_inline]] inline void load(const float (&values)[kLanes], Lanes& out) {
  std::memcpy(&out, values, sizeof out);
}

// What the oscillators take from the parameters, fixed for the block.
struct OscillatorTables {
  // Frequency relative to the note's; stays 0 for an oscillator that is off or at level 0.
  std::array<float, kOscillatorCount> ratio{};
  float level_divisor = 0.0f;
  bool any_sounding = false;
  bool any_fm = false;
  std::array<std::size_t, kOscillatorCount> order{};  // the sounding oscillators, in order
  std::size_t count = 0;
  std::array<std::uint8_t, kOscillatorCount> wave{};
  std::array<float, kOscillatorCount> level{};
  // Whether any matrix source reaches the pitch. If not, the frequency is constant over the chunk
  // and the exponential is skipped.
  bool pitch_moves = false;
};

// Collects per chunk what would otherwise be worked out per frame. An octave of 1 with a detune of
// 1200 cents gives a ratio of 4.
[[gnu::always_inline]] inline OscillatorTables oscillator_tables(const SynthParams& p) {
  OscillatorTables t;
  float level_sum = 0.0f;
  for (std::size_t i = 0; i < kOscillatorCount; ++i) {
    const auto& osc = p.oscillators[i];
    t.wave[i] = osc.waveform;
    t.level[i] = osc.level;
    if (osc.enabled == 0 || osc.level <= 0.0f) continue;
    t.ratio[i] = std::exp2(static_cast<float>(osc.octave)) * std::exp2(osc.detune_cents / 1200.0f);
    level_sum += osc.level;
    t.order[t.count++] = i;
  }
  // Levels 0.5 and 0.25 give a divisor of 0.75, so the mix is a weighted average. Above a sum of 4
  // the divisor stops growing. It is 0 when nothing sounds, so any_sounding has to be checked
  // before dividing.
  t.level_divisor = std::min(level_sum, 4.0f);
  t.any_sounding = level_sum > 0.0f;
  for (const auto& row : p.fm) {
    for (float cell : row) t.any_fm = t.any_fm || cell != 0.0f;
  }
  for (std::size_t s = 0; s < kMatrixSources; ++s) t.pitch_moves = t.pitch_moves || p.matrix[s][0] != 0.0f;
  return t;
}

// Eight voices in lanes: copies the render works on, so nothing it writes can alias them.
struct VoiceLanes {
  // Envelopes and LFOs advance inside these copies, while phases and filter state advance in the
  // vectors below and return to the copies only through freeze.
  SynthVoice voice[kLanes];
  bool alive[kLanes];
  Lanes base, vel, keys, fixed;
  Lanes phases[kOscillatorCount];
  Lanes b0, b1, b2, a1, a2, z1, z2;
};

// False when no voice of the group is active.
[[gnu::always_inline]] inline bool load_lanes(const SynthVoice* voices, float bend, VoiceLanes& g) {
  bool any_alive = false;
  float base_freq[kLanes], velocity[kLanes], key[kLanes], fixed_freq[kLanes];
  float phase_init[kOscillatorCount][kLanes];
  float b0[kLanes], b1[kLanes], b2[kLanes], a1[kLanes], a2[kLanes], z1[kLanes], z2[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) {
    const SynthVoice& v = voices[l];
    g.voice[l] = v;
    g.alive[l] = v.active;
    any_alive = any_alive || v.active;
    base_freq[l] = v.base_freq;
    velocity[l] = v.velocity_gain;
    key[l] = static_cast<float>(v.note) / 127.0f;
    // The bend is in semitones: 2 multiplies the frequency by about 1.122. This is the frequency
    // used when the matrix leaves the pitch alone.
    fixed_freq[l] = v.base_freq * std::exp2(bend / 12.0f);
    for (std::size_t i = 0; i < kOscillatorCount; ++i) phase_init[i][l] = v.phases[i];
    b0[l] = v.filter.b0;
    b1[l] = v.filter.b1;
    b2[l] = v.filter.b2;
    a1[l] = v.filter.a1;
    a2[l] = v.filter.a2;
    z1[l] = v.filter.z1;
    z2[l] = v.filter.z2;
  }
  if (!any_alive) return false;
  load(base_freq, g.base);
  load(velocity, g.vel);
  load(key, g.keys);
  load(fixed_freq, g.fixed);
  for (std::size_t i = 0; i < kOscillatorCount; ++i) load(phase_init[i], g.phases[i]);
  load(b0, g.b0);
  load(b1, g.b1);
  load(b2, g.b2);
  load(a1, g.a1);
  load(a2, g.a2);
  load(z1, g.z1);
  load(z2, g.z2);
  return true;
}

// A voice that ends keeps the oscillator phases and filter state it had then.
[[gnu::always_inline]] inline void freeze(VoiceLanes& g, std::size_t l) {
  SynthVoice& v = g.voice[l];
  for (std::size_t i = 0; i < kOscillatorCount; ++i) v.phases[i] = g.phases[i][l];
  v.filter = {g.b0[l], g.b1[l], g.b2[l], g.a1[l], g.a2[l], g.z1[l], g.z2[l]};
}

// One frame's envelopes and LFOs, stepped voice by voice; false when no voice sounds.
struct FrameControls {
  Lanes lfo1, lfo2, amp, env2;
};

// One voice's share of a frame's controls (zero for a lane without a sounding voice).
struct LaneControls {
  // The zeros matter: a lane without a voice gets amplitude 0 and feeds nothing into its filter.
  float lfo1 = 0.0f, lfo2 = 0.0f, amp = 0.0f, env2 = 0.0f;
};

[[gnu::always_inline]] inline LaneControls step_lane(VoiceLanes& g, std::size_t l, bool& sounding) {
  LaneControls r;
  if (!g.alive[l]) return r;
  SynthVoice& v = g.voice[l];
  // The amplitude envelope goes first, as it decides whether the voice still exists; a voice that
  // ends here adds no sample in this frame.
  if (!advance_envelope(v.amp)) {
    v.active = false;
    g.alive[l] = false;
    freeze(g, l);
    return r;
  }
  sounding = true;
  // The result is ignored: when this envelope ends its level is 0, and the voice plays on.
  advance_envelope(v.env2);
  // Read before advancing, so a new note's first frame uses phase 0.
  r.lfo1 = lfo_value(v.lfos[0]);
  advance_lfo(v.lfos[0]);
  r.lfo2 = lfo_value(v.lfos[1]);
  advance_lfo(v.lfos[1]);
  r.amp = v.amp.level;
  r.env2 = v.env2.level;
  return r;
}

// Lane by lane into the vectors: one vector load over eight fresh single stores would
// wait for all of them to reach the cache.
template <std::size_t... L>
[[gnu::always_inline]] inline void controls_into_lanes(const LaneControls (&r)[kLanes], FrameControls& c,
                                                       std::index_sequence<L...>) {
  c = FrameControls{Lanes{r[L].lfo1...}, Lanes{r[L].lfo2...}, Lanes{r[L].amp...}, Lanes{r[L].env2...}};
}

// Steps all eight lanes before deciding. False means that the whole group has fallen silent, and
// `c` is then left unset.
[[gnu::always_inline]] inline bool step_controls(VoiceLanes& g, FrameControls& c) {
  LaneControls r[kLanes];
  bool sounding = false;
  for (std::size_t l = 0; l < kLanes; ++l) r[l] = step_lane(g, l, sounding);
  if (!sounding) return false;
  controls_into_lanes(r, c, std::make_index_sequence<kLanes>{});
  return true;
}

// The sounding lanes added to a frame's sums in lane order. The sums start at +0, so they
// never hold −0 and adding the +0 of a silent lane leaves them as they are: the lanes are
// masked instead of branched on.
template <std::size_t... L>
[[gnu::always_inline]] inline void live_mask(const VoiceLanes& g, LaneBits& mask, std::index_sequence<L...>) {
  // All bits set or none, the form that a vector selection takes.
  mask = LaneBits{(g.alive[L] ? -1 : 0)...};
}

[[gnu::always_inline]] inline void add_live_lanes(const VoiceLanes& g, const Lanes& out, const Lanes& weight,
                                                  const Lanes& panned, float& out_sum, float& weight_sum,
                                                  float& pan_sum) {
  LaneBits mask;
  live_mask(g, mask, std::make_index_sequence<kLanes>{});
  // Needed although a dead lane's amplitude is 0: its filter memory can still ring and give a
  // non-zero output.
  const Lanes o = mask ? out : Lanes{};
  const Lanes w = mask ? weight : Lanes{};
  const Lanes q = mask ? panned : Lanes{};
  float a = out_sum, b = weight_sum, c = pan_sum;
  for (std::size_t l = 0; l < kLanes; ++l) {
    a += o[l];
    b += w[l];
    c += q[l];
  }
  out_sum = a;
  weight_sum = b;
  pan_sum = c;
}

// The oscillators of one frame, frequency-modulated by each other, and their weighted mix;
// the phases move on.
[[gnu::always_inline]] inline void oscillator_mix(const SynthParams& p, const OscillatorTables& t, VoiceLanes& g,
                                                  const Lanes (&m)[6], float bend, float rate, Lanes& mix) {
  Lanes freq = g.fixed;
  if (t.pitch_moves) {
    // A modulation of 1 is one octave. With 0.5 and a bend of 2 the exponent is (6 + 2) / 12, a
    // factor of about 1.59. The bend is added here because g.base does not contain it.
    const Lanes exponent = (12.0f * m[0] + bend) / 12.0f;
    Lanes power;
    instruments::exp2_lanes(exponent, power);
    freq = g.base * power;
  }
  Lanes inc[kOscillatorCount] = {};
  Lanes value[kOscillatorCount] = {};
  // First pass: each oscillator's value at its unmodulated increment, so that all of them are
  // known before any modulates another.
  for (std::size_t n = 0; n < t.count; ++n) {
    const std::size_t i = t.order[n];
    inc[i] = freq * t.ratio[i] / rate;
    osc_lanes(t.wave[i], g.phases[i], inc[i], true, value[i]);
  }
  // Second pass, in the same order. A value revised here is what later oscillators are modulated
  // by, so changing the order would change the sound.
  for (std::size_t n = 0; n < t.count; ++n) {
    const std::size_t i = t.order[n];
    Lanes fm_sum = {};
    if (t.any_fm) {
      // Runs over all oscillators, but silent ones hold the value 0 and add nothing.
      for (std::size_t j = 0; j < kOscillatorCount; ++j) {
        if (j != i) fm_sum += p.fm[j][i] * value[j];
      }
    }
    Lanes step;
    clamp_lanes(inc[i] + 0.01f * fm_sum, -0.49f, 0.49f, step);
    // Only saw and square depend on the increment, through the width of their corrections; sine
    // and triangle would come out the same again.
    if (t.wave[i] == 1 || t.wave[i] == 2) {
      Lanes first_dt;
      magnitude(inc[i], first_dt);
      clamp_lanes(first_dt, 0.000001f, 0.49f, first_dt);
      Lanes dt;
      magnitude(step, dt);
      dt = dt < 0.000001f ? 0.000001f : dt;
      Lanes again;
      osc_lanes(t.wave[i], g.phases[i], step, false, again);
      // Where modulation left the width as it was, the first value stands.
      value[i] = dt != first_dt ? again : value[i];
    }
    // The step is below half a cycle, so a single wrap either way is enough: 0.9 + 0.3 becomes
    // 0.2, and 0.1 − 0.3 becomes 0.8.
    const Lanes moved = g.phases[i] + step;
    const Lanes wrapped = moved >= 1.0f ? moved - 1.0f : moved;
    g.phases[i] = wrapped < 0.0f ? wrapped + 1.0f : wrapped;
  }
  Lanes weighted = {};
  for (std::size_t n = 0; n < t.count; ++n) weighted += t.level[t.order[n]] * value[t.order[n]];
  mix = weighted / t.level_divisor;
}

// The filter's coefficients again for the lanes whose cutoff or resonance is modulated
// this frame; the others keep theirs.
[[gnu::always_inline]] inline void modulate_filter(const SynthParams& p, VoiceLanes& g, const Lanes (&m)[6],
                                                   const FrameControls& c, float wheel, bool wheel_moves, float rate) {
  // The second LFO and second envelope reach the cutoff by their own amounts, outside the matrix.
  const Lanes lfo2_cut = c.lfo2 * p.lfo2_to_cutoff;
  const Lanes env2_cut = c.env2 * p.env2_to_cutoff;
  Lanes abs_m2, abs_m3, abs_lfo2, abs_env2;
  magnitude(m[2], abs_m2);
  magnitude(m[3], abs_m3);
  magnitude(lfo2_cut, abs_lfo2);
  magnitude(env2_cut, abs_env2);
  // Coefficients computed here stay in use until the next modulated frame or until render_block
  // sets the plain ones, so a lane whose modulation passes through zero keeps its last filter for
  // that frame.
  LaneBits modulated = (abs_m2 > kModulationFloor) | (abs_m3 > kModulationFloor) | (abs_lfo2 > kModulationFloor) |
                       (abs_env2 > kModulationFloor);
  // The wheel is common to all voices, so it marks every lane.
  if (wheel_moves) modulated = modulated | -1;
  bool any_modulated = false;
  // Velocity and key can mark a lane whose voice has ended; testing `alive` avoids the costly part
  // for such a lane.
  for (std::size_t l = 0; l < kLanes; ++l) any_modulated = any_modulated || (g.alive[l] && modulated[l] != 0);
  if (!any_modulated) return;
  // In octaves: full matrix or LFO modulation moves the cutoff by two, the envelope by one. With
  // m[2] = 0.5 and env2_cut = 0.5 the exponent is 1.5, taking 1000 Hz to about 2828.
  const Lanes exponent = 2.0f * m[2] + 2.0f * lfo2_cut + env2_cut + wheel;
  Lanes power;
  instruments::exp2_lanes(exponent, power);
  const Lanes cutoff = p.cutoff_hz * power;
  Lanes fc, r;
  clamp_lanes(cutoff, 20.0f, 0.45f * rate, fc);
  // Full modulation shifts the resonance by 0.5, and the sum is limited again, since both parts
  // together can leave the range.
  clamp_lanes(p.resonance + 0.5f * m[3], 0.0f, 0.98f, r);
  const Lanes q0 = 12.0f * r + 0.5f;
  const Lanes q = 0.05f < q0 ? q0 : 0.05f;
  const Lanes cycles = fc / std::max(rate, 1.0f);
  const Lanes shifted = cycles + 0.25f;
  const Lanes quarter_on = shifted >= 1.0f ? shifted - 1.0f : shifted;
  Lanes sine, cosine;
  instruments::sin_cycle_lanes(cycles, sine);
  instruments::sin_cycle_lanes(quarter_on, cosine);
  const Lanes alpha = sine / (2.0f * q);
  const Lanes a0 = 1.0f + alpha;
  Lanes nb0, nb1, nb2;
  // The same types and formulas as in filter_coefficients; a difference would be heard as a change
  // of tone whenever modulation sets in.
  switch (p.filter_type) {
    case 1: nb0 = nb2 = (1.0f + cosine) / 2.0f; nb1 = -(1.0f + cosine); break;
    case 2: nb0 = q * alpha; nb1 = Lanes{}; nb2 = -q * alpha; break;
    case 3: nb0 = nb2 = Lanes{} + 1.0f; nb1 = -2.0f * cosine; break;
    default: nb0 = nb2 = (1.0f - cosine) / 2.0f; nb1 = 1.0f - cosine; break;
  }
  nb0 /= a0;
  nb1 /= a0;
  nb2 /= a0;
  const Lanes na1 = (-2.0f * cosine) / a0;
  const Lanes na2 = (1.0f - alpha) / a0;
  g.b0 = modulated ? nb0 : g.b0;
  g.b1 = modulated ? nb1 : g.b1;
  g.b2 = modulated ? nb2 : g.b2;
  g.a1 = modulated ? na1 : g.a1;
  g.a2 = modulated ? na2 : g.a2;
}

}  // namespace

// The voices of one chunk of frames, each group of voices over the whole chunk: the
// per-frame sums come out in voice order, as a frame-by-frame walk would add them.
// Built twice, for processors with FMA and AVX2 and for any other, and chosen once at load.
[[gnu::target_clones("arch=x86-64-v3", "default")]]
void SynthEngine::render_voices(std::size_t offset, std::size_t frames) {
  (void)offset;
  // Cleared before the groups add to them, and only over this chunk; `frames` must not exceed
  // kChunkFrames.
  std::fill_n(voice_sum_.begin(), frames, 0.0f);
  std::fill_n(weight_sum_.begin(), frames, 0.0f);
  std::fill_n(pan_sum_.begin(), frames, 0.0f);
  const SynthParams p = params;  // a copy: the voices' writes cannot alias it
  const float rate = sample_rate_;
  // In semitones, with separate ranges for bending down and up.
  const float bend = pitch_bend * (pitch_bend < 0.0f ? bend_range_down : bend_range_up);
  // A pressure of 1 raises the output by half; the limits keep the factor from turning negative.
  const float pressure_factor = std::clamp(1.0f + 0.5f * pressure, 0.0f, 2.0f);
  // In octaves of cutoff: a wheel at 1 opens the filter by two.
  const float wheel = 2.0f * mod_wheel;
  const bool wheel_moves = mod_wheel > kModulationFloor;
  const OscillatorTables tables = oscillator_tables(p);
  float* const voice_sum = voice_sum_.data();
  float* const weight_sum = weight_sum_.data();
  float* const pan_sum = pan_sum_.data();

  for (std::size_t group = 0; group < kVoiceCount; group += kLanes) {
    VoiceLanes g;
    if (!load_lanes(&voices_[group], bend, g)) continue;
    for (std::size_t f = 0; f < frames; ++f) {
      FrameControls c{};
      // Notes start only between blocks, so a silent group cannot come back within the chunk, and
      // its remaining sums need nothing from it.
      if (!step_controls(g, c)) break;
      Lanes m[6];
      for (std::size_t d = 0; d < 6; ++d) {
        // The sources are LFO 1, amplitude envelope, velocity and key. The destinations, in order,
        // are pitch, level, cutoff, resonance, a second gain and pan.
        m[d] = p.matrix[0][d] * c.lfo1 + p.matrix[1][d] * c.amp + p.matrix[2][d] * g.vel + p.matrix[3][d] * g.keys;
      }
      Lanes mix = {};
      // Skipped when no oscillator sounds, which also avoids dividing by a level sum of 0. The
      // filter still runs below, so what it holds can ring out.
      if (tables.any_sounding) oscillator_mix(p, tables, g, m, bend, rate, mix);
      const Lanes x = mix * g.vel * c.amp;
      modulate_filter(p, g, m, c, wheel, wheel_moves, rate);
      // The order counts: the output uses the old z1, the new z1 uses the old z2, and z2 is
      // replaced last.
      const Lanes y = g.b0 * x + g.z1;
      g.z1 = g.b1 * x - g.a1 * y + g.z2;
      g.z2 = g.b2 * x - g.a2 * y;

      Lanes level_gain, mod_gain, pan;
      // The level modulation is added to the level itself, while the second gain scales around 1,
      // so a modulation of 0 leaves the sound as it is.
      clamp_lanes(p.level + m[1], 0.0f, 1.0f, level_gain);
      clamp_lanes(1.0f + m[4], 0.0f, 2.0f, mod_gain);
      const Lanes out = y * level_gain * mod_gain * pressure_factor;
      Lanes weight;
      // Each voice's pan counts by its loudness at this frame: 0.3 at pan −1 and 0.1 at pan 1 give
      // sums of −0.2 and 0.4, a common pan of −0.5.
      magnitude(out, weight);
      clamp_lanes(m[5], -1.0f, 1.0f, pan);
      const Lanes panned = pan * weight;
      add_live_lanes(g, out, weight, panned, voice_sum[f], weight_sum[f], pan_sum[f]);
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
      // voices_ still shows the state at the start of the chunk, so this finds the voices that
      // were loaded as active, including those that have ended since.
      if (!voices_[group + l].active) continue;
      // A voice that ended within the chunk was frozen in that frame; doing it again would
      // overwrite its state with later values.
      if (g.alive[l]) freeze(g, l);
      voices_[group + l] = g.voice[l];
    }
  }
}

void SynthEngine::render_block(float* buffer, std::size_t samples) {
  // Silence first, as samples beyond the last whole frame are not written again: 5 samples in 2
  // channels make 2 frames and leave the fifth at 0.
  std::fill_n(buffer, samples, 0.0f);
  const std::size_t channels = channels_;
  if (samples < channels) return;
  const SynthParams& p = params;
  const float rate = sample_rate_;

  // Parameter changes reach sounding notes here, once per block. The plain filter coefficients
  // also replace those that modulation left behind.
  for (auto& v : voices_) {
    if (!v.active) continue;
    refresh_envelopes(v);
    set_lfo(v.lfos[0], p.lfo1_waveform, p.lfo1_rate, rate);
    set_lfo(v.lfos[1], p.lfo2_waveform, p.lfo2_rate, rate);
    set_coefficients(v.filter, filter_coefficients(p.filter_type, p.cutoff_hz, p.resonance, rate));
  }

  // The effects' settings, fixed for the block.
  const std::size_t delay_len = delay_line_.size();
  // Between 1 and the line's length less 1, so the slot read differs from the slot about to be
  // written. A delay of 0.25 s at 48000 is 12000 samples.
  const auto delay_k = static_cast<std::size_t>(
      std::min<double>(double(delay_len - 1), std::max(1.0, std::round(double(p.delay_time) * rate))));
  // A size of 0.5 gives 0.725 and the largest 0.8825; staying below 1 makes the combs die away.
  const float comb_gain = 0.55f + 0.35f * std::clamp(p.reverb_size, 0.1f, 0.95f);
  const std::size_t chorus_len = chorus_line_.size();
  const float chorus_n = static_cast<float>(chorus_len);
  // Leaves room for the two neighbouring slots that the interpolation reads, so it does not run
  // past the oldest sample.
  const float chorus_max = chorus_n - 2.0f;
  const float chorus_base = std::min(chorus_max, 0.003f * rate);
  const float chorus_depth = std::min(chorus_max, std::clamp(p.chorus_depth, 0.0f, 0.03f) * rate);
  const float chorus_step = std::clamp(p.chorus_rate, 0.05f, 5.0f) / rate;
  // −20 dB becomes 0.1. The floor keeps the division by the threshold defined.
  const float threshold = std::max(std::pow(10.0f, p.comp_threshold_db / 20.0f), 0.000001f);
  // A ratio of 4 gives −0.75: a level 16 times the threshold gets a gain of 0.125 and comes out at
  // twice the threshold, so 24 dB above becomes about 6.
  const float comp_exponent = -(1.0f - 1.0f / p.comp_ratio);

  const std::size_t total = samples / channels;
  // 600 frames are taken as 256, 256 and 88. The effects keep their positions in members, so the
  // sound runs on across chunks and blocks.
  for (std::size_t start = 0; start < total; start += kChunkFrames) {
    const std::size_t frames = std::min(kChunkFrames, total - start);
    render_voices(start, frames);
    for (std::size_t f = 0; f < frames; ++f) {
      const float x0 = voice_sum_[f];
      // Tanh bends the driven signal softly into −1 to 1; the mix then blends it with the clean
      // one.
      const float x1 = std::tanh(p.drive * x0) * p.drive_mix + x0 * (1.0f - p.drive_mix);

      // The length is added before subtracting because the index is unsigned: position 10 with a
      // delay of 12000 in 96001 slots reads slot 84011.
      const float delayed = delay_line_[(delay_write_ + delay_len - delay_k) % delay_len];
      // The line stores the input plus the fed-back echo, while the output below takes the echo
      // without its feedback.
      delay_line_[delay_write_] = delayed * p.delay_feedback + x1;
      if (++delay_write_ == delay_len) delay_write_ = 0;
      const float x2 = delayed * p.delay_mix + x1 * (1.0f - p.delay_mix);

      float comb_sum = 0.0f;
      for (std::size_t k = 0; k < 4; ++k) {
        auto& line = combs_[k];
        // The slot about to be overwritten holds the oldest sample, so the line's own length is
        // the delay.
        const float r = line[comb_pos_[k]];
        line[comb_pos_[k]] = comb_gain * r + x2;
        if (++comb_pos_[k] == line.size()) comb_pos_[k] = 0;
        comb_sum += r;
      }
      // A quarter of the sum, the average of the four combs.
      const float x3 = 0.25f * comb_sum * p.reverb_mix + x2 * (1.0f - p.reverb_mix);

      // Written before reading, because at the shortest delay of 1 the interpolation's second
      // point is this very slot.
      chorus_line_[chorus_write_] = x3;
      // The sine moved from −1…1 to 0…1, so the sweep only lengthens the base delay.
      const float m = 0.5f + 0.5f * instruments::sin_cycle(chorus_phase_);
      const float delay = std::min(chorus_max, std::max(1.0f, m * chorus_depth + chorus_base));
      // Adding the length keeps the position positive before the wrap: slot 10 of 1922 with a
      // delay of 150.5 gives 1781.5, halfway between slots 1781 and 1782.
      float r = std::fmod(static_cast<float>(chorus_write_) + chorus_n - delay, chorus_n);
      const auto i0 = std::min(static_cast<std::size_t>(r), chorus_len - 1);
      const std::size_t i1 = (i0 + 1) % chorus_len;
      const float frac = r - static_cast<float>(i0);
      const float chorus_read = chorus_line_[i0] + (chorus_line_[i1] - chorus_line_[i0]) * frac;
      if (++chorus_write_ == chorus_len) chorus_write_ = 0;
      chorus_phase_ += chorus_step;
      // Removes whole cycles, more than one at very low sample rates, so the phase stays in
      // sin_cycle's range.
      chorus_phase_ -= std::floor(chorus_phase_);
      const float x4 = chorus_read * p.chorus_mix + x3 * (1.0f - p.chorus_mix);

      const float level = std::fabs(x4);
      // The gain is worked out from the signal before compression; at or below the threshold, or
      // with a ratio of 1, it heads back to 1.
      const float target = (p.comp_ratio <= 1.0f || level <= threshold) ? 1.0f : std::pow(level / threshold, comp_exponent);
      // The gain falls twenty times faster than it recovers. The steps are per sample, so their
      // duration depends on the sample rate.
      comp_gain_ += (target - comp_gain_) * (target < comp_gain_ ? 0.01f : 0.0005f);
      const float out = x4 * comp_gain_ * p.master;

      // With almost no signal the quotient would mean nothing, so the frame is centred.
      const float pan = weight_sum_[f] > kModulationFloor ? std::clamp(pan_sum_[f] / weight_sum_[f], -1.0f, 1.0f) : 0.0f;
      // The favoured side keeps full level and only the other falls: pan 0.5 gives 0.33 on the
      // left and 1 on the right. Both are limited to ±1 afterwards.
      const float left = std::clamp(out * (1.0f - pan) / (1.0f + std::fabs(pan)), -1.0f, 1.0f);
      const float right = std::clamp(out * (1.0f + pan) / (1.0f + std::fabs(pan)), -1.0f, 1.0f);
      float* frame = buffer + (start + f) * channels;
      // Even channels get the left signal and odd ones the right, so a single channel carries the
      // left alone.
      for (std::size_t c = 0; c < channels; ++c) frame[c] = (c % 2 == 0) ? left : right;
    }
  }
}

}  // namespace quillmar::synth_engine
