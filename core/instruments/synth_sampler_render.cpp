// The sampler's block: the arrangement timeline and the 48 voices, frame by frame (the
// engine's random generator is drawn in frame order across the voices).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "core/instruments/cycle_sine.h"
#include "core/instruments/synth_sampler.h"

namespace quillmar::synth_sampler {

// The render's records (a named namespace: the render's structs hold them, and the
// library is built in unity batches).
namespace render_parts {

// A slot's channel pair, chosen once per block.
struct ChannelPair {
  const float* left = nullptr;
  std::size_t left_frames = 0;
  const float* right = nullptr;  // none: mono
  std::size_t right_frames = 0;
};

// What a slot's voices share for the whole block, worked out once instead of per frame.
struct SlotBlock {
  float cutoff = 20000.0f, drive = 0.0f, pan = 0.0f;
  float wet = 0.0f, grain_frames = 8.0f;
  double jitter = 0.0, speed_base = 1.0, stretch_divisor = 1.0;
  double fade_in = 0.0, fade_out = 0.0, loop_start = 0.0, loop_end = 0.0;
  bool lfo = false, granular = false, has_regions = false;
};

// What stays the same for a voice over a block: its range and its speed before the LFO
// and the position envelope move it.
struct VoiceRun {
  double lo = 0.0, end = 1.0, hi = 0.0, length = 1.0, speed = 0.0, step = 0.0;
};

// What the LFO and the position envelope move in one frame of a voice.
struct FrameControls {
  double speed = 0.0;
  float amplitude = 0.0f, cutoff = 0.0f, pan = 0.0f;
  bool speed_moved = false;
};

}  // namespace render_parts

using render_parts::ChannelPair;
using render_parts::FrameControls;
using render_parts::SlotBlock;
using render_parts::VoiceRun;

namespace {

// The one-pole coefficient for a cutoff at the output rate.
float one_pole_coefficient(float cutoff, float rate) {
  if (rate <= 0.0f) return 1.0f;
  const float f = std::min(std::max(0.49f * rate, 1.0f), std::max(cutoff, 0.01f));
  return 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * f / rate);
}

// Pair 0 is left and right, the next ones the extra pairs (the last for any beyond).
ChannelPair channel_pair_of(const SampleBuffer& buffer, std::size_t pair) {
  const std::vector<float>* l = &buffer.left;
  const std::vector<float>* r = buffer.right ? &*buffer.right : nullptr;
  if (pair > 0 && !buffer.extra_pairs.empty()) {
    const auto& chosen = buffer.extra_pairs[std::min(pair, buffer.extra_pairs.size()) - 1];
    l = &chosen.first;
    r = &chosen.second;
  }
  ChannelPair c{l->data(), l->size(), nullptr, 0};
  if (r != nullptr && !r->empty()) {
    c.right = r->data();
    c.right_frames = r->size();
  }
  return c;
}

// The same linear read as SampleBuffer::interpolate, the pair chosen once per block.
[[gnu::always_inline]] inline std::pair<float, float> read_pair(const ChannelPair& c, bool flip, double position) {
  if (c.left_frames == 0) return {0.0f, 0.0f};
  const std::size_t last = c.left_frames - 1;
  const double pos = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, static_cast<double>(last));
  // 0 ≤ pos ≤ last < 2⁶³: the signed conversions (one instruction each way) give the same
  // numbers as the unsigned ones, and truncation is the floor.
  const auto signed_i = static_cast<std::int64_t>(pos);
  const auto i = static_cast<std::size_t>(signed_i);
  const std::size_t j = std::min(i + 1, last);
  const auto t = static_cast<float>(pos - static_cast<double>(signed_i));
  const float lv = c.left[i] + (c.left[j] - c.left[i]) * t;
  float rv = lv;
  if (c.right != nullptr) {
    const std::size_t rlast = c.right_frames - 1;
    const std::size_t ri = std::min(i, rlast);
    const std::size_t rj = std::min(j, rlast);
    rv = c.right[ri] + (c.right[rj] - c.right[ri]) * t;
  }
  if (flip) return {rv, lv};
  return {lv, rv};
}

// Fade lengths in frames, as doubles (0: no fade).
[[gnu::always_inline]] inline float fade_gain(double fade_in, double fade_out, double length, double t) {
  float g = 1.0f;
  if (fade_in > 0.0 && fade_in > t) g = static_cast<float>(t / fade_in);
  if (fade_out > 0.0 && fade_out > length - t) g *= static_cast<float>((length - t) / fade_out);
  return g;
}

float fade_gain(const SampleZone& zone, double length, double t) {
  return fade_gain(static_cast<double>(zone.fade_in), static_cast<double>(zone.fade_out), length, t);
}

float table_at(const Table& table, double q) {
  const double x = 31.0 * q;
  const auto i = static_cast<std::size_t>(std::floor(x));
  const std::size_t j = std::min<std::size_t>(i, 30) + 1;
  const auto frac = static_cast<float>(x - static_cast<double>(i));
  return (1.0f - frac) * table[std::min<std::size_t>(i, 31)] + frac * table[j];
}

}  // namespace

constexpr std::size_t kChunkFrames = 256;
constexpr std::size_t kLanes = 8;
static_assert(kVoiceCount % kLanes == 0);

double SamplerEngine::arrangement_length_frames() const {
  double length = 0.0;
  for (const auto& z : zones_) {
    if (!z || !z->buffer) continue;
    const double src = std::max<double>(z->buffer->sample_rate, 1.0);
    const double frames = static_cast<double>(z->arrangement_start) +
                          static_cast<double>(z->region_end > z->region_start ? z->region_end - z->region_start : 0);
    length = std::max(length, frames * output_rate_ / src);
  }
  return std::max(length, 0.0);
}

bool SamplerEngine::slot_audible(std::size_t slot, bool soloing) const {
  const auto& z = zones_[slot];
  return z && !z->mute && (!soloing || z->solo);
}

// One frame of a voice's envelope: the level this frame plays at. Past its release the
// voice ends (inactive, level 0). Inlined into both render paths, which stay alike to the bit.
[[gnu::always_inline]] static inline float envelope_frame(SampleVoice& v, const SampleZone& z, float rate) {
  float envelope = 0.0f;
  if (v.remaining > 0) {
    envelope = v.level;
    v.level = std::clamp(v.level + v.step, 0.0f, 1.0f);
    if (--v.remaining == 0) {
      v.level = v.target;
      finish_env_stage(v, z, rate);
    }
  } else if (v.stage == 2) {
    envelope = v.level;
  } else if (v.stage == 4) {
    v.active = false;
    v.level = 0.0f;
  } else {
    finish_env_stage(v, z, rate);
    envelope = v.level;
  }
  return envelope;
}

namespace {

using Lanes = instruments::Float8;
using LaneMask = instruments::Int8;
using Doubles = double __attribute__((vector_size(64)));
using Half = double __attribute__((vector_size(32)));
using Quarter = int __attribute__((vector_size(16)));
using Indices = unsigned __attribute__((vector_size(32)));

// Lanes read frames by 32-bit indices: a channel shorter than this.
constexpr std::size_t kLaneFramesLimit = std::size_t{1} << 31;

[[gnu::always_inline]] inline void load_lanes(const float (&values)[kLanes], Lanes& out) {
  std::memcpy(&out, values, sizeof out);
}
[[gnu::always_inline]] inline void load_doubles(const double (&values)[kLanes], Doubles& out) {
  std::memcpy(&out, values, sizeof out);
}
[[gnu::always_inline]] inline void load_indices(const unsigned (&values)[kLanes], Indices& out) {
  std::memcpy(&out, values, sizeof out);
}

// A loop's wrap of a position that reached its end b.
[[gnu::always_inline]] inline void advance_loop(SampleVoice& v, double a, double b) {
  double span = b - a;
  if (span == 0.0) span = 1.0;
  double r = std::fmod(v.position - a, span);
  if (r < 0.0) r += span;
  v.position = a + r;
}

// One frame's move along the sample and the loop rules; false when the voice ran off its
// end (it is then inactive).
[[gnu::always_inline]] inline bool advance_position(SampleVoice& v, const SampleZone& z, const SlotBlock& s, double lo,
                                                    double end, double step) {
  v.position += step * v.direction;
  const double a = s.has_regions ? lo : s.loop_start;
  const double b = s.has_regions ? end : s.loop_end;
  if (z.loop_mode == 1) {
    if (v.position >= b) advance_loop(v, a, b);
  } else if (z.loop_mode == 2) {
    if (v.position >= b) {
      v.position = std::max(b, 1.0) - 1.0;
      v.direction = -1.0;
    } else if (v.direction < 0.0 && v.position <= a) {
      v.position = a;
      v.direction = 1.0;
    }
  } else if (v.position >= end) {
    v.active = false;
    return false;
  }
  return true;
}

}  // namespace

// One render call: the per-block values of the slots and the controllers, the frame's sums
// of a chunk, and the steps of a frame. Every step is inlined into render_interleaved, which
// is built once per processor kind.
struct SamplerEngine::BlockRender {
  SamplerEngine& engine;
  std::size_t channels;
  float rate;
  double rate_d;
  float pressure_factor;
  float bend_semitones;
  double bend_ratio;
  float mod_factor;
  double arrangement_length;
  std::array<bool, kSlotCount> audible{};
  std::array<bool, kSlotCount> gain_env{};
  std::array<bool, kSlotCount> pitch_env{};
  std::array<ChannelPair, kSlotCount> pairs{};
  std::array<SlotBlock, kSlotCount> slot_block{};
  std::array<float, kChunkFrames> left_sums;
  std::array<float, kChunkFrames> right_sums;

  [[gnu::always_inline]] BlockRender(SamplerEngine& e, std::size_t channel_count)
      : engine(e),
        channels(channel_count),
        rate(e.output_rate_),
        rate_d(e.output_rate_),
        pressure_factor(std::clamp(1.0f + 0.5f * e.pressure, 0.0f, 2.0f)),
        bend_semitones(e.pitch_bend * (e.pitch_bend >= 0.0f ? e.bend_range_up : e.bend_range_down)),
        bend_ratio(std::exp2(static_cast<double>(bend_semitones) / 12.0)),
        mod_factor(std::exp2(2.0f * e.mod_wheel)),
        arrangement_length(e.arrangement_length_frames()) {
    const bool soloing = e.any_solo();
    for (std::size_t i = 0; i < kSlotCount; ++i) {
      audible[i] = e.slot_audible(i, soloing);
      if (e.zones_[i]) prepare_slot(i, *e.zones_[i]);
    }
  }

  [[gnu::always_inline]] void prepare_slot(std::size_t i, const SampleZone& z) {
    pairs[i] = channel_pair_of(*z.buffer, z.channel_pair);
    const float tone_factor = std::exp2(4.0f * z.play.tone_macro - 2.0f);
    gain_env[i] = !pos_env_is_identity(z.pos_env_gain);
    pitch_env[i] = !pos_env_is_identity(z.pos_env_pitch);
    const SamplerPlayParams& p = z.play;
    SlotBlock& s = slot_block[i];
    s.cutoff = std::clamp(p.lowpass_hz * tone_factor, 20.0f, 20000.0f);
    if (engine.mod_wheel > 0.0f) s.cutoff = std::clamp(s.cutoff * mod_factor, 20.0f, 20000.0f);
    s.drive = std::clamp(p.drive + std::max(2.0f * p.tone_macro - 1.0f, 0.0f), 0.0f, 1.0f);
    s.pan = std::clamp(p.pan + (2.0f * p.pan_macro - 1.0f), -1.0f, 1.0f);
    s.lfo = p.lfo_depth > 0.001f &&
            (p.lfo_to_pitch > 0.001f || p.lfo_to_gain > 0.001f || p.lfo_to_cutoff > 0.001f || p.lfo_to_pan > 0.001f);
    s.granular = p.grain_amount > 0.001f || std::fabs(p.time_stretch - 1.0f) > 0.02f;
    s.wet = std::fabs(p.time_stretch - 1.0f) > 0.02f ? 1.0f : std::clamp(p.grain_amount, 0.0f, 1.0f);
    const float gs = p.grain_seconds > 0.01f ? p.grain_seconds : 0.08f;
    s.grain_frames = std::min(rate / 2.0f, std::max(8.0f, rate * gs));
    s.jitter = static_cast<double>(p.grain_jitter) * s.grain_frames;
    s.speed_base = std::max<double>(z.buffer->sample_rate, 1.0);
    s.stretch_divisor = std::max<double>(p.time_stretch, 0.25);
    s.fade_in = static_cast<double>(z.fade_in);
    s.fade_out = static_cast<double>(z.fade_out);
    s.loop_start = static_cast<double>(z.loop_start);
    s.loop_end = static_cast<double>(z.loop_end);
    s.has_regions = !z.regions.empty();
  }

  [[gnu::always_inline]] VoiceRun voice_run(const SampleVoice& v) const {
    VoiceRun r;
    const SlotBlock& s = slot_block[v.slot];
    r.lo = static_cast<double>(v.range_start);
    r.end = std::max(static_cast<double>(v.range_end), r.lo + 1.0);
    r.hi = r.end - 1.0;
    r.speed = s.speed_base * v.pitch_ratio / rate_d;
    if (bend_semitones != 0.0f) r.speed *= bend_ratio;
    r.length = std::max(r.end - r.lo, 1.0);
    r.step = s.granular ? r.speed / s.stretch_divisor : r.speed;
    return r;
  }

  // The arrangement timeline's share of frame f of the chunk (it starts the frame's sums).
  [[gnu::always_inline]] void arrangement_frame(std::size_t f) {
    float left_sum = 0.0f;
    float right_sum = 0.0f;
    if (engine.arrangement_playing_) {
      if (arrangement_length <= 0.0 || engine.arrangement_position_ >= arrangement_length) {
        engine.arrangement_playing_ = false;
        engine.arrangement_position_ = arrangement_length;
      } else {
        for (std::size_t i = 0; i < kSlotCount; ++i) {
          if (!audible[i]) continue;
          const float contribution = arrangement_slot(i, *engine.zones_[i]);
          left_sum += contribution;
          right_sum += contribution;
        }
        engine.arrangement_position_ += 1.0;
      }
    }
    left_sums[f] = left_sum;
    right_sums[f] = right_sum;
  }

  // What a slot adds to both sides at the transport's position (0 outside its span).
  [[gnu::always_inline]] float arrangement_slot(std::size_t i, const SampleZone& z) const {
    const double position = engine.arrangement_position_;
    const double src = std::max<double>(z.buffer->sample_rate, 1.0);
    const double len = z.region_end > z.region_start ? static_cast<double>(z.region_end - z.region_start) : 0.0;
    const double duration = len * rate_d / src;
    const double start = static_cast<double>(z.arrangement_start) * rate_d / src;
    if (!(duration > 0.0 && start <= position && position < start + duration)) return 0.0f;
    const double offset = (position - start) * src / rate_d;
    const double p = static_cast<double>(z.region_start) + offset;
    const double read = z.reverse ? static_cast<double>(z.region_start + z.region_end - 1) - p : p;
    const auto [l, r] = read_pair(pairs[i], z.flip, read);
    const double length = std::max(len, 1.0);
    const double t = std::min(length, std::max(p - static_cast<double>(z.region_start), 0.0));
    const float g = fade_gain(z, length, t);
    return std::clamp(g, 0.0f, 1.0f) * z.gain * (l + r) / 2.0f;
  }

  // Whether a sounding voice plays this frame: a voice whose slot emptied ends, a held or
  // pending one waits, a start delay counts down.
  [[gnu::always_inline]] bool voice_plays(SampleVoice& v) const {
    if (!engine.zones_[v.slot]) {
      v.active = false;
      v.pending = false;
      return false;
    }
    if (!audible[v.slot] || v.pending) return false;
    if (v.delay_remaining > 0) {
      --v.delay_remaining;
      return false;
    }
    return true;
  }

  [[gnu::always_inline]] void lfo_frame(SampleVoice& v, const SampleZone& z, FrameControls& k) const {
    const SamplerPlayParams& p = z.play;
    float phase = v.lfo_phase - std::trunc(v.lfo_phase);
    if (phase < 0.0f) phase += 1.0f;
    const float x = 32.0f * phase;
    const float fl = std::floor(x);
    const std::size_t i = static_cast<std::size_t>(fl) % kTablePoints;
    const std::size_t j = (i + 1) % kTablePoints;
    const float frac = x - fl;
    const float value = (1.0f - frac) * z.lfo_table[i] + frac * z.lfo_table[j];
    float next = v.lfo_phase + p.lfo_rate_hz / rate;
    next -= std::trunc(next);
    if (next < 0.0f) next += 1.0f;
    v.lfo_phase = next;
    const float m = p.lfo_depth * value;
    if (p.lfo_to_pitch > 0.001f) {
      k.speed *= std::exp2(static_cast<double>(p.lfo_to_pitch * m * 2.0f) / 12.0);
      k.speed_moved = true;
    }
    if (p.lfo_to_gain > 0.001f) k.amplitude *= std::clamp(p.lfo_to_gain * m + 1.0f, 0.0f, 2.0f);
    if (p.lfo_to_cutoff > 0.001f) k.cutoff = std::clamp(k.cutoff * std::exp2(p.lfo_to_cutoff * m * 2.0f), 20.0f, 20000.0f);
    if (p.lfo_to_pan > 0.001f) k.pan = std::clamp(k.pan + m * p.lfo_to_pan, -1.0f, 1.0f);
  }

  // The position envelopes at the voice's place q (0 … 1) in its range.
  [[gnu::always_inline]] void pos_env_frame(std::size_t slot, const SampleZone& z, double q, FrameControls& k) const {
    if (gain_env[slot]) k.amplitude *= std::clamp(2.0f * table_at(z.pos_env_gain, q), 0.0f, 2.0f);
    if (pitch_env[slot]) {
      k.speed *= std::exp2(static_cast<double>(table_at(z.pos_env_pitch, q) - 0.5f) * 24.0 / 12.0);
      k.speed_moved = true;
    }
  }

  // The four grains mixed into the dry frame; a grain past its length starts again at a
  // jittered place (a draw from the engine's generator).
  [[gnu::always_inline]] void grains_frame(SampleVoice& v, const SlotBlock& s, const SampleZone& z, const VoiceRun& run,
                                           double c, double speed, float& left, float& right) {
    const float wet = s.wet;
    const float n = s.grain_frames;
    for (std::size_t k = 0; k < kGrainCount; ++k) {
      if (v.grain_ages[k] >= n) {
        const double u = engine.next_random();
        v.grain_positions[k] = std::clamp(c + (2.0 * u - 1.0) * s.jitter, run.lo, run.hi);
        v.grain_ages[k] = 0.0f;
      }
    }
    // The four windows at once; cos(2πr) as the sine a quarter cycle on.
    static_assert(kGrainCount == 4);
    using instruments::Float4;
    Float4 ages = {v.grain_ages[0], v.grain_ages[1], v.grain_ages[2], v.grain_ages[3]};
    const Float4 ratio = ages / n;
    const Float4 shifted = ratio + 0.25f;
    const Float4 quarter = shifted >= 1.0f ? shifted - 1.0f : shifted;
    const Float4 sine = instruments::sin_cycle4(quarter);
    const Float4 window = (ratio > 0.0f) & (ratio < 1.0f) ? 0.5f - 0.5f * sine : Float4{};
    float grain_left = 0.0f;
    float grain_right = 0.0f;
    for (std::size_t k = 0; k < kGrainCount; ++k) {
      const auto [gl, gr] = read_pair(pairs[v.slot], z.flip, v.grain_positions[k] + static_cast<double>(ages[k]) * speed);
      grain_left += window[k] * gl;
      grain_right += window[k] * gr;
    }
    ages += 1.0f;
    for (std::size_t k = 0; k < kGrainCount; ++k) v.grain_ages[k] = ages[k];
    left = (1.0f - wet) * left + wet * (0.5f * grain_left);
    right = (1.0f - wet) * right + wet * (0.5f * grain_right);
  }

  // Gain, high- and low-pass, drive and pan of one frame, added to the frame's sums.
  [[gnu::always_inline]] void shape_and_sum(SampleVoice& v, FilterMemory& memory, float highpass, float drive,
                                            const FrameControls& k, float left, float right, float& left_sum,
                                            float& right_sum) const {
    const bool use_highpass = highpass > 30.0f;
    const bool use_lowpass = k.cutoff < 18000.0f;
    // The coefficients of the cutoffs the voice had last frame are kept, not taken again.
    if (use_highpass && highpass != memory.high_cutoff) {
      memory.high_cutoff = highpass;
      memory.high_k = one_pole_coefficient(highpass, rate);
    }
    if (use_lowpass && k.cutoff != memory.low_cutoff) {
      memory.low_cutoff = k.cutoff;
      memory.low_k = one_pole_coefficient(k.cutoff, rate);
    }
    const float k_high = memory.high_k;
    const float k_low = memory.low_k;
    const float amplitude = k.amplitude;
    auto shape = [&](float sample, float& high_state, float& low_state) {
      float x = amplitude * sample;
      if (use_highpass) {
        high_state += (x - high_state) * k_high;
        x -= high_state;
      }
      if (use_lowpass) {
        low_state += (x - low_state) * k_low;
        x = low_state;
      }
      if (drive > 0.0f) x = (1.0f + drive) * x / (1.0f + drive * std::fabs(x));
      return x;
    };
    const float xl = shape(left, v.highpass_left, v.lowpass_left);
    const float xr = shape(right, v.highpass_right, v.lowpass_right);
    if (channels >= 2) {
      left_sum += xl * (1.0f - std::max(k.pan, 0.0f));
      right_sum += xr * (1.0f + std::min(k.pan, 0.0f));
    } else {
      left_sum += (xl + xr) / 2.0f;
    }
  }

  // One frame of one voice, added to the frame's sums.
  [[gnu::always_inline]] void voice_frame(SampleVoice& v, const VoiceRun& run, FilterMemory& memory, float& left_sum,
                                          float& right_sum) {
    if (!v.active || !voice_plays(v)) return;
    const SampleZone& z = *engine.zones_[v.slot];
    const SlotBlock& s = slot_block[v.slot];

    const float envelope = envelope_frame(v, z, rate);
    if (!v.active) return;

    const double c = std::clamp(v.position, run.lo, run.hi);
    const double length = run.length;
    const float g = fade_gain(s.fade_in, s.fade_out, length, std::min(length, std::max(c - run.lo, 0.0)));
    FrameControls k;
    k.speed = run.speed;
    k.cutoff = s.cutoff;
    k.pan = s.pan;
    k.amplitude = envelope * v.velocity_gain * z.gain * std::clamp(g, 0.0f, 1.0f);
    if (pressure_factor != 1.0f) k.amplitude *= pressure_factor;
    if (s.lfo) lfo_frame(v, z, k);
    if (gain_env[v.slot] || pitch_env[v.slot]) pos_env_frame(v.slot, z, std::clamp((c - run.lo) / length, 0.0, 1.0), k);

    const double read = z.reverse ? (run.lo + run.end - 1.0) - c : c;
    auto [left, right] = read_pair(pairs[v.slot], z.flip, read);
    if (s.granular) grains_frame(v, s, z, run, c, k.speed, left, right);
    shape_and_sum(v, memory, z.play.highpass_hz, s.drive, k, left, right, left_sum, right_sum);

    const double step = !k.speed_moved ? run.step : (s.granular ? k.speed / s.stretch_divisor : k.speed);
    advance_position(v, z, s, run.lo, run.end, step);
  }

  // Frames before any grain can respawn: a grain's age grows by at most one a frame, and
  // until one reaches its length no voice draws from the shared generator, so the voices
  // may run one after another over those frames without changing the order of the draws.
  [[gnu::always_inline]] std::size_t frames_without_draws() const {
    std::size_t safe = kChunkFrames;
    for (const auto& v : engine.voices_) {
      if (!v.active || !engine.zones_[v.slot] || !slot_block[v.slot].granular) continue;
      for (const float age : v.grain_ages) {
        const float left = std::floor(slot_block[v.slot].grain_frames - age) - 1.0f;
        safe = std::min(safe, left > 0.0f ? static_cast<std::size_t>(std::min(left, float(kChunkFrames))) : 0);
      }
    }
    return safe;
  }

  // Eight voices side by side over frames without draws, when none of them takes the
  // LFO, a position envelope or a start delay and all or none of them are granular.
  [[gnu::always_inline]] bool lanes_fit(std::size_t group) const {
    int granular = -1;
    bool any = false;
    for (std::size_t i = group; i < group + kLanes; ++i) {
      const SampleVoice& v = engine.voices_[i];
      if (!v.active) continue;
      if (!engine.zones_[v.slot] || !audible[v.slot] || v.pending || v.delay_remaining > 0) return false;
      const SlotBlock& s = slot_block[v.slot];
      const ChannelPair& pair = pairs[v.slot];
      if (s.lfo || gain_env[v.slot] || pitch_env[v.slot] || pair.left_frames == 0) return false;
      if (pair.left_frames >= kLaneFramesLimit || pair.right_frames >= kLaneFramesLimit) return false;
      if (granular >= 0 && granular != int(s.granular)) return false;
      granular = int(s.granular);
      any = true;
    }
    return any;
  }

  // A group's voices one after another over frames from … to, each on a copy the frames
  // can keep in registers.
  [[gnu::always_inline]] void voices_one_by_one(std::size_t group, std::size_t from, std::size_t to) {
    for (std::size_t i = group; i < group + kLanes; ++i) {
      if (!engine.voices_[i].active) continue;
      SampleVoice v = engine.voices_[i];
      FilterMemory memory = engine.filter_memory_[i];
      const VoiceRun constants = voice_run(v);
      for (std::size_t h = from; h < to && v.active; ++h) voice_frame(v, constants, memory, left_sums[h], right_sums[h]);
      engine.voices_[i] = v;
      engine.filter_memory_[i] = memory;
    }
  }

  [[gnu::always_inline]] inline void run_lanes(std::size_t group, std::size_t from, std::size_t to);

  // The voices' share of a chunk's frames. Each frame's sums take the voices in index
  // order on every road, so the result is the same as voice by voice within every frame.
  [[gnu::always_inline]] void voices_over(std::size_t chunk_frames) {
    std::size_t f = 0;
    while (f < chunk_frames) {
      const std::size_t run = std::min(frames_without_draws(), chunk_frames - f);
      if (run == 0) {
        for (std::size_t i = 0; i < kVoiceCount; ++i) {
          SampleVoice& v = engine.voices_[i];
          if (!v.active) continue;
          voice_frame(v, voice_run(v), engine.filter_memory_[i], left_sums[f], right_sums[f]);
        }
        ++f;
        continue;
      }
      for (std::size_t group = 0; group < kVoiceCount; group += kLanes) {
        if (lanes_fit(group)) {
          run_lanes(group, f, f + run);
        } else {
          voices_one_by_one(group, f, f + run);
        }
      }
      f += run;
    }
  }

  [[gnu::always_inline]] void write_out(float* out, std::size_t chunk_frames) const {
    for (std::size_t f = 0; f < chunk_frames; ++f) {
      float* frame = out + f * channels;
      frame[0] = std::clamp(left_sums[f], -1.0f, 1.0f);
      if (channels >= 2) frame[1] = std::clamp(right_sums[f], -1.0f, 1.0f);
    }
  }
};

// Eight voices side by side, a run in pieces of frames: first each piece's controls (the
// envelope, amplitude, dry read position and whether a lane sounds), voice after voice on
// locals or, when every voice is held on a loop, all eight positions at once; then the
// piece's frames in vector lanes (the reads, grain windows, both filters and the drive),
// each frame's sums still adding the voices in index order. The lanes work on copies of
// the voices, written back when the run ends.
struct SamplerEngine::LaneGroup {
  BlockRender& block;
  const std::size_t group;
  SampleVoice lane_voice[kLanes];
  VoiceRun lane_run[kLanes];
  bool alive[kLanes];
  bool granular = false;
  float pan_of[kLanes] = {};
  // Each lane's channel pair (a mono slot reads its left channel on both sides, which
  // gives the same numbers as copying the left value); lanes without a voice read a
  // silent frame.
  const float* left_data[kLanes];
  const float* right_data[kLanes];
  Indices left_last, right_last, pair_last;
  bool shared = false;
  const float* shared_left = nullptr;
  const float* shared_right = nullptr;
  Half last_low, last_high;
  LaneMask flip = {};
  bool any_flip = false;
  Lanes left_gain, right_gain;
  Lanes k_high, k_low, drive, wet, grain_frames;
  LaneMask use_highpass, use_lowpass, use_drive;
  Lanes ages[kGrainCount];
  Doubles speed, grain_start[kGrainCount];
  Lanes high_left, low_left, high_right, low_right;

  // A run goes in pieces of this many frames, each piece's controls worked out voice by
  // voice before the lanes take its frames.
  static constexpr std::size_t kPieceFrames = 64;
  struct Controls {
    alignas(32) float amplitude[kPieceFrames][kLanes];
    alignas(32) double dry[kPieceFrames][kLanes];
    alignas(32) int sounding[kPieceFrames][kLanes];
  };

  struct HeldLanes {
    float amplitude[kLanes];
    int mask[kLanes];
    double position[kLanes], lo[kLanes], hi[kLanes], mirror[kLanes], step[kLanes], direction[kLanes];
    double loop_a[kLanes], loop_b[kLanes], reverse[kLanes], sounding[kLanes];
  };

  // The lanes' values one by one before they go into vectors.
  struct Setup {
    float k_high[kLanes] = {}, k_low[kLanes] = {}, highpass[kLanes] = {}, lowpass[kLanes] = {}, drive[kLanes] = {},
          wet[kLanes] = {}, grain_frames[kLanes], ages[kGrainCount][kLanes] = {};
    float state[4][kLanes] = {};  // high-pass left, low-pass left, high-pass right, low-pass right
    double last[kLanes], speed[kLanes], grain_start[kGrainCount][kLanes] = {};
    unsigned left_last[kLanes], right_last[kLanes], pair_last[kLanes];
  };

  [[gnu::always_inline]] LaneGroup(BlockRender& b, std::size_t first) : block(b), group(first) {
    Setup setup;
    for (std::size_t l = 0; l < kLanes; ++l) load_lane(l, setup);
    load_lanes(setup.k_high, k_high);
    load_lanes(setup.k_low, k_low);
    Lanes highpass, lowpass;
    load_lanes(setup.highpass, highpass);
    load_lanes(setup.lowpass, lowpass);
    load_lanes(setup.drive, drive);
    load_lanes(setup.wet, wet);
    load_lanes(setup.grain_frames, grain_frames);
    use_highpass = highpass > 30.0f;
    use_lowpass = lowpass < 18000.0f;
    use_drive = drive > 0.0f;
    for (std::size_t k = 0; k < kGrainCount; ++k) load_lanes(setup.ages[k], ages[k]);
    load_indices(setup.left_last, left_last);
    load_indices(setup.right_last, right_last);
    load_indices(setup.pair_last, pair_last);
    find_shared_pair();
    last_low = Half{setup.last[0], setup.last[1], setup.last[2], setup.last[3]};
    last_high = Half{setup.last[4], setup.last[5], setup.last[6], setup.last[7]};
    load_doubles(setup.speed, speed);
    for (std::size_t k = 0; k < kGrainCount; ++k) load_doubles(setup.grain_start[k], grain_start[k]);
    load_lanes(setup.state[0], high_left);
    load_lanes(setup.state[1], low_left);
    load_lanes(setup.state[2], high_right);
    load_lanes(setup.state[3], low_right);
    // The pan's gains, 1 − max(pan, 0) and 1 + min(pan, 0), once for the run.
    Lanes pan;
    load_lanes(pan_of, pan);
    const Lanes zero = {};
    left_gain = 1.0f - (pan < zero ? zero : pan);
    right_gain = 1.0f + (zero < pan ? zero : pan);
    any_flip = false;
    for (std::size_t l = 0; l < kLanes; ++l) any_flip = any_flip || flip[l] != 0;
  }

  // Whether every voice of the group plays one channel pair of two frames or more: the
  // reads then take one pointer a channel (lanes without a voice read its first frames).
  [[gnu::always_inline]] void find_shared_pair() {
    shared = false;
    for (std::size_t l = 0; l < kLanes; ++l) {
      if (!alive[l]) continue;
      const ChannelPair& pair = block.pairs[lane_voice[l].slot];
      const float* right = pair.right != nullptr ? pair.right : pair.left;
      const std::size_t right_frames = pair.right != nullptr ? pair.right_frames : pair.left_frames;
      if (shared_left == nullptr) {
        if (pair.left_frames < 2 || right_frames < 2) return;
        shared_left = pair.left;
        shared_right = right;
      } else if (pair.left != shared_left || right != shared_right) {
        return;
      }
    }
    shared = shared_left != nullptr;
  }

  [[gnu::always_inline]] void load_lane(std::size_t l, Setup& setup) {
    static constexpr float kSilentFrame[2] = {0.0f, 0.0f};
    const std::size_t i = group + l;
    lane_voice[l] = block.engine.voices_[i];
    const SampleVoice& v = lane_voice[l];
    alive[l] = v.active;
    setup.grain_frames[l] = 1.0f;
    left_data[l] = right_data[l] = kSilentFrame;
    setup.left_last[l] = setup.right_last[l] = 0;
    // A lane without a voice reads its two silent frames.
    setup.pair_last[l] = ~0u;
    setup.last[l] = 0.0;
    setup.speed[l] = 0.0;
    if (!v.active) return;
    const ChannelPair& pair = block.pairs[v.slot];
    left_data[l] = pair.left;
    setup.left_last[l] = static_cast<unsigned>(pair.left_frames - 1);
    right_data[l] = pair.right != nullptr ? pair.right : pair.left;
    setup.right_last[l] = static_cast<unsigned>(pair.right != nullptr ? pair.right_frames - 1 : pair.left_frames - 1);
    setup.last[l] = static_cast<double>(pair.left_frames - 1);
    setup.pair_last[l] = std::min(setup.left_last[l], setup.right_last[l]);
    flip[l] = block.engine.zones_[v.slot]->flip ? -1 : 0;
    for (std::size_t k = 0; k < kGrainCount; ++k) setup.grain_start[k][l] = v.grain_positions[k];
    const SlotBlock& s = block.slot_block[v.slot];
    lane_run[l] = block.voice_run(v);
    setup.speed[l] = lane_run[l].speed;
    granular = s.granular;
    const float highpass = block.engine.zones_[v.slot]->play.highpass_hz;
    const float cutoff = s.cutoff;
    // The coefficients of the cutoffs the voice had last frame are kept, not taken again.
    FilterMemory& memory = block.engine.filter_memory_[i];
    if (highpass > 30.0f && highpass != memory.high_cutoff) {
      memory.high_cutoff = highpass;
      memory.high_k = one_pole_coefficient(highpass, block.rate);
    }
    if (cutoff < 18000.0f && cutoff != memory.low_cutoff) {
      memory.low_cutoff = cutoff;
      memory.low_k = one_pole_coefficient(cutoff, block.rate);
    }
    setup.k_high[l] = memory.high_k;
    setup.k_low[l] = memory.low_k;
    setup.highpass[l] = highpass;
    setup.lowpass[l] = cutoff;
    setup.drive[l] = s.drive;
    setup.wet[l] = s.wet;
    setup.grain_frames[l] = s.grain_frames;
    pan_of[l] = s.pan;
    for (std::size_t k = 0; k < kGrainCount; ++k) setup.ages[k][l] = v.grain_ages[k];
    setup.state[0][l] = v.highpass_left;
    setup.state[1][l] = v.lowpass_left;
    setup.state[2][l] = v.highpass_right;
    setup.state[3][l] = v.lowpass_right;
  }

  // The four samples of every lane, put straight into vectors (lane by lane through
  // memory, each vector load would wait on eight single stores).
  template <std::size_t... L>
  [[gnu::always_inline]] void fetch(const Indices& i, const Indices& j, const Indices& ri, const Indices& rj, Lanes& a,
                                    Lanes& b, Lanes& c, Lanes& d, std::index_sequence<L...>) const {
    a = Lanes{left_data[L][i[L]]...};
    b = Lanes{left_data[L][j[L]]...};
    c = Lanes{right_data[L][ri[L]]...};
    d = Lanes{right_data[L][rj[L]]...};
  }

  // The same four samples when every lane reads two neighbouring frames of both channels
  // (i below both channels' last frames): one 64-bit load a channel and lane, the pairs
  // taken apart in the vectors.
  template <bool kShared, std::size_t... L>
  [[gnu::always_inline]] void fetch_pairs(const Indices& i, Lanes& a, Lanes& b, Lanes& c, Lanes& d,
                                          std::index_sequence<L...>) const {
    const double left_pair[kLanes] = {two_frames((kShared ? shared_left : left_data[L]) + i[L])...};
    const double right_pair[kLanes] = {two_frames((kShared ? shared_right : right_data[L]) + i[L])...};
    split_pairs(left_pair, a, b);
    split_pairs(right_pair, c, d);
  }

  [[gnu::always_inline]] static double two_frames(const float* at) {
    double pair;
    std::memcpy(&pair, at, sizeof pair);
    return pair;
  }

  // Lane l's pair (frame i, frame i + 1) into lane l of first and second.
  [[gnu::always_inline]] static void split_pairs(const double (&pair)[kLanes], Lanes& first, Lanes& second) {
    const Half x = {pair[0], pair[1], pair[4], pair[5]};
    const Half y = {pair[2], pair[3], pair[6], pair[7]};
    Lanes xf, yf;
    std::memcpy(&xf, &x, sizeof xf);
    std::memcpy(&yf, &y, sizeof yf);
    first = __builtin_shufflevector(xf, yf, 0, 2, 8, 10, 4, 6, 12, 14);
    second = __builtin_shufflevector(xf, yf, 1, 3, 9, 11, 5, 7, 13, 15);
  }

  // One half of the lanes' positions clamped to the data (NaN reads frame 0), its whole
  // frames and its fractions.
  [[gnu::always_inline]] static void clamp_half(const Half& position, const Half& last, Quarter& index, Half& fraction) {
    Half pos = position != position ? Half{} : position;
    pos = pos < 0.0 ? Half{} : (last < pos ? last : pos);
    index = __builtin_convertvector(pos, Quarter);  // 0 ≤ pos < 2³¹: truncation is the floor
    fraction = pos - __builtin_convertvector(index, Half);
  }

  [[gnu::always_inline]] static void split_half(const Half& pos, Quarter& index, Half& fraction) {
    index = __builtin_convertvector(pos, Quarter);
    fraction = pos - __builtin_convertvector(index, Half);
  }

  // Whether no grain read of the next `frames` frames can leave 0 … the lane's last pair:
  // a grain's position grows with its age (its start and speed are not negative), and its
  // age by at most one a frame (two more allow for the float steps).
  [[gnu::always_inline]] bool grains_inside(std::size_t frames) const {
    const Doubles margin = Doubles{} + static_cast<double>(frames + 2);
    const Doubles limit = __builtin_convertvector(pair_last, Doubles);
    auto bound_ok = speed >= 0.0;
    for (std::size_t k = 0; k < kGrainCount; ++k) {
      const Doubles age = __builtin_convertvector(ages[k], Doubles);
      const Doubles furthest = grain_start[k] + (age + margin) * speed;
      bound_ok &= (grain_start[k] >= 0.0) & (age >= 0.0) & (furthest < limit);
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
      if (bound_ok[l] == 0) return false;
    }
    return true;
  }

  // Whether every lane's frame has a next one in both channels.
  [[gnu::always_inline]] bool below_pair_last(const Indices& i) const {
    const Indices beyond = i >= pair_last;
    unsigned long long words[4];
    std::memcpy(words, &beyond, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) == 0;
  }

  // read_pair in every lane: the positions' clamps and fractions side by side (in halves
  // of four, each one register with AVX), the four samples of each lane fetched one by one.
  // kInside: every position is known to lie in 0 … the lane's last pair (the clamps would
  // change nothing and each frame has its next one).
  template <bool kShared, bool kInside = false>
  [[gnu::always_inline]] void read(const Doubles& position, Lanes& out_left, Lanes& out_right) const {
    Quarter index_low, index_high;
    Half fraction_low, fraction_high;
    if constexpr (kInside) {
      split_half(__builtin_shufflevector(position, position, 0, 1, 2, 3), index_low, fraction_low);
      split_half(__builtin_shufflevector(position, position, 4, 5, 6, 7), index_high, fraction_high);
    } else {
      clamp_half(__builtin_shufflevector(position, position, 0, 1, 2, 3), last_low, index_low, fraction_low);
      clamp_half(__builtin_shufflevector(position, position, 4, 5, 6, 7), last_high, index_high, fraction_high);
    }
    const Lanes t = __builtin_shufflevector(__builtin_convertvector(fraction_low, instruments::Float4),
                                            __builtin_convertvector(fraction_high, instruments::Float4), 0, 1, 2, 3, 4,
                                            5, 6, 7);
    const Indices i = (Indices)__builtin_shufflevector(index_low, index_high, 0, 1, 2, 3, 4, 5, 6, 7);
    Lanes a, b, c, d;
    if (kInside || below_pair_last(i)) {
      fetch_pairs<kShared>(i, a, b, c, d, std::make_index_sequence<kLanes>{});
    } else {
      const Indices next = i + 1u;
      const Indices j = next < left_last ? next : left_last;
      const Indices ri = i < right_last ? i : right_last;
      const Indices rj = j < right_last ? j : right_last;
      fetch(i, j, ri, rj, a, b, c, d, std::make_index_sequence<kLanes>{});
    }
    const Lanes lv = a + (b - a) * t;
    const Lanes rv = c + (d - c) * t;
    if (!any_flip) {
      out_left = lv;
      out_right = rv;
      return;
    }
    out_left = flip ? rv : lv;
    out_right = flip ? lv : rv;
  }

  // A voice that ends keeps the grain ages and filter states it had then.
  [[gnu::always_inline]] void freeze(std::size_t l) {
    SampleVoice& v = lane_voice[l];
    for (std::size_t k = 0; k < kGrainCount; ++k) v.grain_ages[k] = ages[k][l];
    v.highpass_left = high_left[l];
    v.lowpass_left = low_left[l];
    v.highpass_right = high_right[l];
    v.lowpass_right = low_right[l];
  }

  // One lane's voice over a piece of its run: the envelope, amplitude, dry read position
  // and whether it sounds, frame by frame, and its move along the sample. The voices of a
  // group are independent of one another here, so they go one after another, each on
  // locals the loop keeps in registers (the envelope's rare stage changes and a loop's
  // wrap go through the shared steps).
  [[gnu::always_inline]] void voice_controls(std::size_t l, std::size_t frames, Controls& out) {
    std::size_t h = 0;
    if (alive[l]) h = live_controls(l, frames, out);
    for (; h < frames; ++h) {
      out.amplitude[h][l] = 0.0f;
      out.dry[h][l] = 0.0;
      out.sounding[h][l] = 0;
    }
  }

  // Whether every sounding voice of the group is held at its sustain level on a loop
  // without fades (see live_controls).
  [[gnu::always_inline]] bool all_held() const {
    for (std::size_t l = 0; l < kLanes; ++l) {
      if (!alive[l]) continue;
      const SampleVoice& v = lane_voice[l];
      const SlotBlock& s = block.slot_block[v.slot];
      if (v.stage != 2 || v.remaining != 0 || s.fade_in > 0.0 || s.fade_out > 0.0) return false;
      if (block.engine.zones_[v.slot]->loop_mode != 1) return false;
    }
    return true;
  }

  // The held voices' controls side by side: the same steps as live_controls' held loop,
  // lane by lane; a lane that reaches its loop's end wraps on its own.
  [[gnu::always_inline]] void held_controls(std::size_t frames, Controls& out) {
    HeldLanes lanes;
    for (std::size_t l = 0; l < kLanes; ++l) held_lane(l, lanes);
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t first = 4 * half;
      Half position, lo, hi, mirror, step, direction, loop_b, reverse, sounding;
      std::memcpy(&position, &lanes.position[first], sizeof position);
      std::memcpy(&lo, &lanes.lo[first], sizeof lo);
      std::memcpy(&hi, &lanes.hi[first], sizeof hi);
      std::memcpy(&mirror, &lanes.mirror[first], sizeof mirror);
      std::memcpy(&step, &lanes.step[first], sizeof step);
      std::memcpy(&direction, &lanes.direction[first], sizeof direction);
      std::memcpy(&loop_b, &lanes.loop_b[first], sizeof loop_b);
      std::memcpy(&reverse, &lanes.reverse[first], sizeof reverse);
      std::memcpy(&sounding, &lanes.sounding[first], sizeof sounding);
      for (std::size_t h = 0; h < frames; ++h) {
        const Half c = position < lo ? lo : (hi < position ? hi : position);
        const Half dry = reverse != 0.0 ? mirror - c : c;
        const Half kept = sounding != 0.0 ? dry : Half{};
        std::memcpy(&out.dry[h][first], &kept, sizeof kept);
        position += step * direction;
        const auto wraps = position >= loop_b;
        if (wraps[0] | wraps[1] | wraps[2] | wraps[3]) {
          for (std::size_t q = 0; q < 4; ++q) {
            if (!wraps[q]) continue;
            SampleVoice& v = lane_voice[first + q];
            v.position = position[q];
            advance_loop(v, lanes.loop_a[first + q], lanes.loop_b[first + q]);
            position[q] = v.position;
          }
        }
      }
      for (std::size_t q = 0; q < 4; ++q) {
        if (alive[first + q]) lane_voice[first + q].position = position[q];
      }
    }
    for (std::size_t h = 0; h < frames; ++h) {
      std::memcpy(out.amplitude[h], lanes.amplitude, sizeof lanes.amplitude);
      std::memcpy(out.sounding[h], lanes.mask, sizeof lanes.mask);
    }
  }

  // A lane's values for held_controls (a lane without a voice stays at 0 and silent).
  [[gnu::always_inline]] void held_lane(std::size_t l, HeldLanes& lanes) const {
    lanes.amplitude[l] = 0.0f;
    lanes.mask[l] = 0;
    lanes.position[l] = lanes.lo[l] = lanes.hi[l] = lanes.mirror[l] = lanes.step[l] = 0.0;
    lanes.direction[l] = 1.0;
    lanes.loop_a[l] = 0.0;
    lanes.loop_b[l] = __builtin_inf();
    lanes.reverse[l] = lanes.sounding[l] = 0.0;
    if (!alive[l]) return;
    const SampleVoice& v = lane_voice[l];
    const SampleZone& z = *block.engine.zones_[v.slot];
    const VoiceRun& r = lane_run[l];
    const SlotBlock& s = block.slot_block[v.slot];
    float amplitude = v.level * v.velocity_gain * z.gain;
    if (block.pressure_factor != 1.0f) amplitude *= block.pressure_factor;
    lanes.amplitude[l] = amplitude;
    lanes.mask[l] = -1;
    lanes.position[l] = v.position;
    lanes.lo[l] = r.lo;
    lanes.hi[l] = r.hi;
    lanes.mirror[l] = r.lo + r.end - 1.0;
    lanes.step[l] = r.step;
    lanes.direction[l] = v.direction;
    lanes.loop_a[l] = s.has_regions ? r.lo : s.loop_start;
    lanes.loop_b[l] = s.has_regions ? r.end : s.loop_end;
    lanes.reverse[l] = z.reverse ? 1.0 : 0.0;
    lanes.sounding[l] = 1.0;
  }

  // A voice held at its sustain level without fades on a loop: the same level every frame
  // and a voice that never ends here, so only the position moves (the steps of
  // live_controls for that case).
  [[gnu::always_inline]] std::size_t held_voice_controls(std::size_t l, std::size_t frames, Controls& out) {
    SampleVoice& v = lane_voice[l];
    const SampleZone& z = *block.engine.zones_[v.slot];
    const VoiceRun r = lane_run[l];
    const SlotBlock& s = block.slot_block[v.slot];
    const bool reverse = z.reverse;
    const double mirror = r.lo + r.end - 1.0;
    const double loop_a = s.has_regions ? r.lo : s.loop_start;
    const double loop_b = s.has_regions ? r.end : s.loop_end;
    const double direction = v.direction;
    double position = v.position;
    float amplitude = v.level * v.velocity_gain * z.gain;
    if (block.pressure_factor != 1.0f) amplitude *= block.pressure_factor;
    for (std::size_t h = 0; h < frames; ++h) {
      const double c = std::clamp(position, r.lo, r.hi);
      out.amplitude[h][l] = amplitude;
      out.dry[h][l] = reverse ? mirror - c : c;
      out.sounding[h][l] = -1;
      position += r.step * direction;
      if (position >= loop_b) {
        v.position = position;
        advance_loop(v, loop_a, loop_b);
        position = v.position;
      }
    }
    v.position = position;
    return frames;
  }

  // The frames the lane's voice sounds in, from the piece's first; how many.
  [[gnu::always_inline]] std::size_t live_controls(std::size_t l, std::size_t frames, Controls& out) {
    SampleVoice& v = lane_voice[l];
    const SampleZone& z = *block.engine.zones_[v.slot];
    const VoiceRun r = lane_run[l];
    const SlotBlock& s = block.slot_block[v.slot];
    const float pressure = block.pressure_factor;
    const float velocity_gain = v.velocity_gain, zone_gain = z.gain;
    const double fade_in = s.fade_in, fade_out = s.fade_out;
    const bool fades = fade_in > 0.0 || fade_out > 0.0;
    const bool reverse = z.reverse;
    const double mirror = r.lo + r.end - 1.0;
    const int mode = z.loop_mode == 1 || z.loop_mode == 2 ? z.loop_mode : 0;
    const double loop_a = s.has_regions ? r.lo : s.loop_start;
    const double loop_b = s.has_regions ? r.end : s.loop_end;
    double position = v.position, direction = v.direction;
    float level = v.level, step = v.step;
    std::uint32_t remaining = v.remaining;
    bool held = v.stage == 2;
    if (held && remaining == 0 && !fades && mode == 1) return held_voice_controls(l, frames, out);
    std::size_t h = 0;
    for (; h < frames; ++h) {
      float envelope = level;
      if (remaining > 1) {
        level = std::clamp(level + step, 0.0f, 1.0f);
        --remaining;
      } else if (remaining != 0 || !held) {
        // A stage ends or changes: the shared step, then the voice's new stage.
        v.level = level;
        v.remaining = remaining;
        envelope = envelope_frame(v, z, block.rate);
        if (!v.active) {
          v.position = position;
          v.direction = direction;
          alive[l] = false;
          return h;
        }
        level = v.level;
        step = v.step;
        remaining = v.remaining;
        held = v.stage == 2;
      }
      const double c = std::clamp(position, r.lo, r.hi);
      float amplitude = envelope * velocity_gain * zone_gain;
      // Without fades the gain is 1, and a product by 1 is the product unchanged.
      if (fades) {
        const float g = fade_gain(fade_in, fade_out, r.length, std::min(r.length, std::max(c - r.lo, 0.0)));
        amplitude *= std::clamp(g, 0.0f, 1.0f);
      }
      if (pressure != 1.0f) amplitude *= pressure;
      out.amplitude[h][l] = amplitude;
      out.dry[h][l] = reverse ? mirror - c : c;
      out.sounding[h][l] = -1;
      position += r.step * direction;
      if (mode == 1) {
        if (position >= loop_b) {
          v.position = position;
          advance_loop(v, loop_a, loop_b);
          position = v.position;
        }
      } else if (mode == 2) {
        if (position >= loop_b) {
          position = std::max(loop_b, 1.0) - 1.0;
          direction = -1.0;
        } else if (direction < 0.0 && position <= loop_a) {
          position = loop_a;
          direction = 1.0;
        }
      } else if (position >= r.end) {
        v.active = false;
        alive[l] = false;
        ++h;
        break;
      }
    }
    v.position = position;
    v.direction = direction;
    v.level = level;
    v.remaining = remaining;
    return h;
  }

  template <bool kShared, bool kInside>
  [[gnu::always_inline]] void grains(const LaneMask& sounding, Lanes& left, Lanes& right) {
    Lanes grain_left = {};
    Lanes grain_right = {};
    for (std::size_t k = 0; k < kGrainCount; ++k) {
      // cos(2πr) as the sine a quarter cycle on.
      const Lanes ratio = ages[k] / grain_frames;
      const Lanes shifted = ratio + 0.25f;
      const Lanes quarter = shifted >= 1.0f ? shifted - 1.0f : shifted;
      Lanes sine;
      instruments::sin_cycle_lanes(quarter, sine);
      const Lanes window = (ratio > 0.0f) & (ratio < 1.0f) ? 0.5f - 0.5f * sine : Lanes{};
      Lanes gl, gr;
      read<kShared, kInside>(grain_start[k] + __builtin_convertvector(ages[k], Doubles) * speed, gl, gr);
      grain_left += window * gl;
      grain_right += window * gr;
      // A silent lane (its voice ended) keeps the ages it had then.
      ages[k] = sounding ? ages[k] + 1.0f : ages[k];
    }
    left = (1.0f - wet) * left + wet * (0.5f * grain_left);
    right = (1.0f - wet) * right + wet * (0.5f * grain_right);
  }

  // A silent lane's filter states stay as they were (its voice ended).
  [[gnu::always_inline]] void shape(const LaneMask& sounding, const Lanes& amplitude, const Lanes& sample,
                                    Lanes& high_state, Lanes& low_state, Lanes& out) const {
    Lanes x = amplitude * sample;
    const Lanes high = high_state + (x - high_state) * k_high;
    x = use_highpass ? x - high : x;
    high_state = use_highpass & sounding ? high : high_state;
    const Lanes low = low_state + (x - low_state) * k_low;
    x = use_lowpass ? low : x;
    low_state = use_lowpass & sounding ? low : low_state;
    const Lanes magnitude = (Lanes)((LaneMask)x & 0x7fffffff);
    const Lanes driven = (1.0f + drive) * x / (1.0f + drive * magnitude);
    out = use_drive ? driven : x;
  }

  // The sounding lanes added to a frame's sums in index order. The sums start at +0 and so
  // never hold −0: adding the +0 of a silent lane leaves them as they are, so the lanes are
  // masked instead of branched on.
  [[gnu::always_inline]] void add_sounding(const LaneMask& mask, const Lanes& xl, const Lanes& xr, float& left_sum,
                                           float& right_sum) const {
    float a = left_sum, b = right_sum;
    if (block.channels >= 2) {
      const Lanes zero = {};
      const Lanes left = mask ? xl * left_gain : zero;
      const Lanes right = mask ? xr * right_gain : zero;
      for (std::size_t l = 0; l < kLanes; ++l) {
        a += left[l];
        b += right[l];
      }
    } else {
      const Lanes both = mask ? (xl + xr) / 2.0f : Lanes{};
      for (std::size_t l = 0; l < kLanes; ++l) a += both[l];
    }
    left_sum = a;
    right_sum = b;
  }

  // The lanes over frames from … to, in pieces: first every voice's controls over the
  // piece, then the reads, grains, filters and sums frame by frame in the lanes.
  [[gnu::always_inline]] void run(std::size_t from, std::size_t to) {
    Controls controls;
    for (std::size_t piece = from; piece < to; piece += kPieceFrames) {
      const std::size_t frames = std::min(kPieceFrames, to - piece);
      bool any = false;
      for (std::size_t l = 0; l < kLanes; ++l) any = any || alive[l];
      if (!any) break;
      if (all_held()) {
        held_controls(frames, controls);
      } else {
        for (std::size_t l = 0; l < kLanes; ++l) voice_controls(l, frames, controls);
      }
      const bool inside = granular && grains_inside(frames);
      if (shared && inside) {
        lanes_over<true, true>(controls, piece, frames);
      } else if (shared) {
        lanes_over<true, false>(controls, piece, frames);
      } else if (inside) {
        lanes_over<false, true>(controls, piece, frames);
      } else {
        lanes_over<false, false>(controls, piece, frames);
      }
    }
  }

  template <bool kShared, bool kInside>
  [[gnu::always_inline]] void lanes_over(const Controls& controls, std::size_t piece, std::size_t frames) {
    for (std::size_t h = 0; h < frames; ++h) {
      lanes_frame<kShared, kInside>(controls, h, block.left_sums[piece + h], block.right_sums[piece + h]);
    }
  }

  template <bool kShared, bool kInside>
  [[gnu::always_inline]] void lanes_frame(const Controls& controls, std::size_t h, float& left_sum, float& right_sum) {
    Lanes left, right, amplitude;
    Doubles dry;
    LaneMask sounding;
    load_lanes(controls.amplitude[h], amplitude);
    load_doubles(controls.dry[h], dry);
    std::memcpy(&sounding, controls.sounding[h], sizeof sounding);
    read<kShared>(dry, left, right);
    if (granular) grains<kShared, kInside>(sounding, left, right);
    Lanes xl, xr;
    shape(sounding, amplitude, left, high_left, low_left, xl);
    shape(sounding, amplitude, right, high_right, low_right, xr);
    add_sounding(sounding, xl, xr, left_sum, right_sum);
  }

  // The lanes' voices back into the engine.
  [[gnu::always_inline]] void store() {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::size_t i = group + l;
      if (!block.engine.voices_[i].active) continue;
      freeze(l);
      block.engine.voices_[i] = lane_voice[l];
    }
  }
};

[[gnu::always_inline]] inline void SamplerEngine::BlockRender::run_lanes(std::size_t group, std::size_t from,
                                                                          std::size_t to) {
  LaneGroup lanes(*this, group);
  lanes.run(from, to);
  lanes.store();
}

// Built twice, for processors with FMA and AVX2 and for any other, and chosen once at load.
[[gnu::target_clones("arch=x86-64-v3", "default")]]
void SamplerEngine::render_interleaved(float* out, std::size_t samples, std::size_t channel_count) {
  std::fill_n(out, samples, 0.0f);
  const std::size_t channels = std::max<std::size_t>(channel_count, 1);
  const std::size_t frames = samples / channels;
  if (frames == 0) return;
  BlockRender block(*this, channels);
  for (std::size_t chunk = 0; chunk < frames; chunk += kChunkFrames) {
    const std::size_t chunk_frames = std::min(kChunkFrames, frames - chunk);
    for (std::size_t f = 0; f < chunk_frames; ++f) block.arrangement_frame(f);
    block.voices_over(chunk_frames);
    block.write_out(out + chunk * channels, chunk_frames);
  }
}

}  // namespace quillmar::synth_sampler
