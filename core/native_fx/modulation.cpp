/*
 * Modulates interleaved samples in place, one frame at a time, with effects that each keep a cycle
 * position between blocks. The chopper turns that position into a waveform and then a smoothed
 * gain, the phaser into a sweep frequency for its allpass chains, and the ring modulator into a
 * carrier. The last two step their parameters on each frame they visit, while the chopper reads
 * its targets once per block. The phaser's per-channel buffers are sized in prepare(), which the
 * constructors call, so a new channel count has to come through there before the next block.
 */
#include "core/native_fx/modulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmar::native_fx {

namespace {

constexpr std::string_view kChopperBlockError = "chopper block does not match the channel count";
constexpr std::string_view kPhaserBlockError = "phaser block does not match the channel count";
constexpr std::string_view kRingModBlockError = "ring modulator block does not match the channel count";
constexpr double kTwoPiCycles = 2.0 * std::numbers::pi;

enum ChopperParam : std::uint32_t { kChopperRate, kChopperDepth, kChopperShape };
enum PhaserParam : std::uint32_t { kPhaserRate, kPhaserMin, kPhaserMax, kPhaserFeedback, kPhaserMix };
enum RingModParam : std::uint32_t { kCarrierFrequency, kRingMix };

// Subtracting the floor also wraps negative positions upwards: −0.25 becomes 0.75.
double fractional_cycles(double phase) { return phase - std::floor(phase); }

}  // namespace

// ---- Chopper

float chopper_waveform(float p, float shape) {
  // Shape spans three crossfades of equal width. A shape of 0.5 gives 1.5, halfway from triangle
  // to soft square; at p = 0.25 that mixes 0.5 with nearly 0 into about 0.25.
  const float s3 = std::clamp(shape, 0.0f, 1.0f) * 3.0f;
  const auto sine = [p] { return 0.5f + 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * p); };
  const auto triangle = [p] { return 1.0f - std::fabs(2.0f * p - 1.0f); };
  // Low in the first half of the cycle, high in the second.
  const auto square = [p] { return 0.5f + 0.5f * std::tanh(18.0f * (p - 0.5f)); };
  if (s3 < 1.0f) {
    const float s = sine();
    return s + (triangle() - s) * s3;
  }
  if (s3 < 2.0f) {
    const float t = triangle();
    return t + (square() - t) * (s3 - 1.0f);
  }
  const float q = square();
  return q + ((1.0f - p) - q) * (s3 - 2.0f);
}

Chopper::Chopper(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Chopper, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Chopper::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  reset();
}

void Chopper::reset() {
  phase_ = 0.0;
  gain_ = 1.0f;
}

FxResult Chopper::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  // The loops below index whole frames, so a partial last frame would run past the end of the
  // span.
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kChopperBlockError);
  const float shape = target(kChopperShape);
  const float depth = target(kChopperDepth);
  // Hard shapes get a slower gain glide so their edges do not click.
  const float tau = shape > 0.45f ? 0.0035f : 0.0007f;
  // One-pole follower: at 48 kHz the slower glide has a time constant of 168 samples and closes
  // about 0.6% of the remaining gap per frame, the faster one about 2.9%.
  const float follow_k = 1.0f - std::exp(-1.0f / (static_cast<float>(sample_rate_) * tau));
  const double step = static_cast<double>(target(kChopperRate)) / sample_rate_;
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    float p = static_cast<float>(fractional_cycles(phase_));
    if (p < 0.0f) p += 1.0f;
    // Depth sets how far the gain may fall: at 0.6 a waveform of 0 still leaves 0.4, and at 0 the
    // gain aims for 1 throughout.
    const float wanted = chopper_waveform(p, shape) * depth + (1.0f - depth);
    gain_ += (wanted - gain_) * follow_k;
    for (std::size_t c = 0; c < channels_; ++c) block[i + c] *= gain_;
    phase_ = fractional_cycles(phase_ + step);
  }
  return {};
}

// ---- Phaser

Phaser::Phaser(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Phaser, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Phaser::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  stages_.assign(kStages * channels_, AllpassStage{});
  feedback_.assign(channels_, 0.0f);
  set_standard_glides();
  snap_params();
  phase_ = 0.0;
}

void Phaser::reset() {
  snap_params();
  // Only the filter memory is cleared; the coefficients stay and glide on from the last sweep
  // position, whereas prepare() zeroes them too.
  for (auto& s : stages_) s.state = 0.0f;
  std::fill(feedback_.begin(), feedback_.end(), 0.0f);
  phase_ = 0.0;
}

FxResult Phaser::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kPhaserBlockError);
  if (mix_silent(kPhaserMix)) return {};
  const float sr = static_cast<float>(sample_rate_);
  const float top = 0.42f * sr;
  const auto allpass_coefficient = [&](float f) {
    // The upper limit stays below sr / 2, where the tangent has its pole; at 48 kHz it is 20160
    // Hz.
    const float fc = std::max(20.0f, std::min(f, top));
    const float t = std::tan(std::numbers::pi_v<float> * fc / sr);
    // With y = g·x + s, s = x − g·y the stage turns the phase by 90° at fc when
    // g = (t − 1) / (t + 1); the opposite sign would put the sweep at sr/2 − fc.
    return std::clamp((t - 1.0f) / (t + 1.0f), -0.999f, 0.999f);
  };
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    step_params();
    const float mix = param(kPhaserMix).current;
    // The frame stays dry, and the sweep and filter memory hold still until the mix rises again.
    if (mix <= kMixEpsilon) continue;
    const float a = param(kPhaserMin).current;
    const float b = param(kPhaserMax).current;
    const float lo = std::min(a, b);
    const float hi = std::max(a, b);
    // The two limits may arrive in either order, and the sweep covers at least 1 Hz. It is
    // geometric: 200 to 1800 Hz gives a ratio of 9, so an lfo of 0.5 lands on 600 Hz. The lower
    // limit must be above zero.
    const float ratio = std::max(lo + 1.0f, hi) / lo;
    const float lfo = 0.5f + 0.5f * static_cast<float>(std::sin(kTwoPiCycles * phase_));
    const float f = lo * std::pow(ratio, lfo);
    phase_ = fractional_cycles(phase_ + static_cast<double>(param(kPhaserRate).current) / sample_rate_);
    const float first = allpass_coefficient(f);
    // The other channels sweep 12% higher, which spreads the notches.
    const float others = channels_ > 1 ? allpass_coefficient(1.12f * f) : first;
    const float feedback = param(kPhaserFeedback).current;
    float* frame = block.data() + i;
    for (std::size_t c = 0; c < channels_; ++c) {
      const float wanted = c == 0 ? first : others;
      const float input = frame[c];
      // The clamp bounds what the feedback loop can build up.
      float x = std::clamp(input + feedback_[c] * feedback, -4.0f, 4.0f);
      for (std::size_t k = 0; k < kStages; ++k) {
        auto& stage = stages_[c * kStages + k];
        stage.coefficient += (wanted - stage.coefficient) * 0.18f;
        const float y = stage.coefficient * x + stage.state;
        // The state needs both this stage's input and its new output, so x is replaced only
        // afterwards.
        stage.state = flush_subnormal(x - stage.coefficient * y);
        x = y;
      }
      feedback_[c] = flush_subnormal(x);
      frame[c] = x * mix + input * (1.0f - mix);
    }
  }
  return {};
}

// ---- RingMod

RingMod::RingMod(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::RingMod, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void RingMod::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  set_standard_glides();
  reset();
}

void RingMod::reset() {
  snap_params();
  phase_ = 0.0;
}

FxResult RingMod::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kRingModBlockError);
  if (mix_silent(kRingMix)) return {};
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    step_params();
    const float mix = param(kRingMix).current;
    // Below the threshold the frame stays dry but the carrier phase still advances, unlike the
    // phaser's sweep.
    if (mix > kMixEpsilon) {
      float* frame = block.data() + i;
      const double angle = kTwoPiCycles * phase_;
      const float carrier0 = static_cast<float>(std::sin(angle));
      frame[0] = carrier0 * frame[0] * mix + (1.0f - mix) * frame[0];
      // Mono gets the sine alone; channels past the second are left dry.
      if (channels_ >= 2) {
        const float carrier1 = static_cast<float>(std::cos(angle));
        frame[1] = carrier1 * frame[1] * mix + (1.0f - mix) * frame[1];
      }
    }
    phase_ = fractional_cycles(phase_ + static_cast<double>(param(kCarrierFrequency).current) / sample_rate_);
  }
  return {};
}

}  // namespace quillmar::native_fx
