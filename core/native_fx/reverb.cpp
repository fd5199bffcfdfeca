/*
 * Builds a stereo reverb from a mono sum of the input. Each frame is averaged, delayed by a
 * gliding predelay, and sent both to the early reflection taps and through four diffusers in
 * series into eight cross-coupled delay lines, whose damped outputs feed back into them. The early
 * taps and the late network are then summed per side, adjusted for width and mixed into the
 * channels. Delay lengths depend on the sample rate, so build_lines() has to follow a format
 * change, and reset() then settles the predelay.
 */
#include "core/native_fx/reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/native_fx/delay_line.h"

namespace quillmar::native_fx {

namespace {

constexpr std::string_view kReverbBlockError = "reverb block does not match the channel count";

enum ReverbParam : std::uint32_t { kReverbTime, kReverbDamping, kPreDelay, kReverbMix, kReverbWidth, kModulation };

struct NetworkLineSetting {
  float seconds;
  float lfo_hz;
  float sign;
};
constexpr NetworkLineSetting kNetwork[8] = {
    {0.0301f, 0.07f, 1.0f},  {0.0347f, 0.11f, -1.0f}, {0.0411f, 0.13f, 1.0f}, {0.0473f, 0.17f, -1.0f},
    {0.0539f, 0.19f, -1.0f}, {0.0597f, 0.23f, 1.0f},  {0.0671f, 0.29f, -1.0f}, {0.0719f, 0.31f, 1.0f},
};
constexpr float kDiffuserMs[4] = {1.7f, 2.9f, 4.3f, 6.1f};
constexpr float kLeftTapMs[6] = {7.1f, 13.7f, 22.3f, 31.9f, 45.1f, 61.7f};
constexpr float kLeftTapGain[6] = {0.65f, 0.47f, 0.35f, 0.27f, 0.19f, 0.13f};
constexpr float kRightTapMs[6] = {8.9f, 16.1f, 25.7f, 36.7f, 49.3f, 68.9f};
constexpr float kRightTapGain[6] = {0.63f, 0.45f, 0.34f, 0.25f, 0.18f, 0.12f};
// The nominal network read is 1.056 × the base length.
constexpr float kLengthScale = 1.056f;
constexpr float kInvSqrt8 = 0.35355338f;

}  // namespace

namespace reverb {

DelayLine::DelayLine(float longest) {
  // A negative length counts as zero, and the buffer never falls below 8 samples; a longest delay
  // of 100 gives 106.
  const std::size_t wanted = static_cast<std::size_t>(std::ceil(std::max(longest, 0.0f))) + 2;
  buffer_.assign(std::max<std::size_t>(wanted, 4) + 4, 0.0f);
}

void DelayLine::clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  write_ = 0;
}

}  // namespace reverb

Reverb::Reverb(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Reverb, sample_rate, channels) {
  build_lines();
  reset();
}

void Reverb::build_lines() {
  const float sr = static_cast<float>(sample_rate_);
  predelay_line_ = reverb::DelayLine(200.0f * sr / 1000.0f);
  early_line_ = reverb::DelayLine(0.09f * sr);
  for (std::size_t i = 0; i < diffusers_.size(); ++i) {
    diffusers_[i].delay = kDiffuserMs[i] * sr / 1000.0f;
    diffusers_[i].line = reverb::DelayLine(diffusers_[i].delay);
  }
  for (std::size_t l = 0; l < network_.size(); ++l) {
    auto& line = network_[l];
    line.base = kNetwork[l].seconds * sr;
    // Leaves room for the modulated read: with modulation at 1 it reaches 1.056 × the base plus 8
    // samples, which the factor of 1.22 covers.
    line.line = reverb::DelayLine(1.22f * line.base + 8.0f);
    line.lfo_step = kNetwork[l].lfo_hz / sr;
  }
  for (std::size_t t = 0; t < 6; ++t) {
    left_taps_[t] = kLeftTapMs[t] * sr / 1000.0f;
    right_taps_[t] = kRightTapMs[t] * sr / 1000.0f;
  }
}

void Reverb::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  build_lines();
  reset();
}

float Reverb::predelay_target() const {
  const float sr = static_cast<float>(sample_rate_);
  // Capped at the 200 ms the predelay line was built for, 9600 samples at 48 kHz.
  return std::min(std::ceil(200.0f * sr / 1000.0f), std::max(0.0f, target(kPreDelay) * sr / 1000.0f));
}

void Reverb::reset() {
  predelay_line_.clear();
  early_line_.clear();
  for (auto& d : diffusers_) d.line.clear();
  for (auto& line : network_) {
    line.line.clear();
    line.lfo_phase = 0.0f;
    line.damping_state = 0.0f;
  }
  // Starts at the target, so the first block does not glide in from an old delay.
  predelay_ = predelay_target();
}

float Reverb::decay_gain(std::size_t l) const {
  const float seconds = kLengthScale * network_[l].base / static_cast<float>(sample_rate_);
  // Each pass through a line loses its share of 60 dB per reverb time. The shortest line, about
  // 31.8 ms, gets a gain near 0.896 at 2 s; the cap keeps the loop below unity for very long
  // times.
  return std::min(std::pow(10.0f, -3.0f * seconds / target(kReverbTime)), 0.9997f);
}

FxResult Reverb::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  const float mix = target(kReverbMix);
  // A silent reverb freezes its tail until the mix returns.
  if (mix <= kMixEpsilon) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kReverbBlockError);

  const float sr = static_cast<float>(sample_rate_);
  const float predelay_k = one_pole_coefficient(0.02f, sample_rate_);
  const float predelay_wanted = predelay_target();
  const float width = target(kReverbWidth);
  const float depth = target(kModulation) * 7.75f + 0.25f;
  // Squared below to set the damping cutoff: a damping of 0 puts it at 18000 Hz, 0.5 at 5400 Hz
  // and 1 at 1200 Hz.
  const float undamped = 1.0f - target(kReverbDamping);
  const float damping_pole =
      1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * (undamped * undamped * 16800.0f + 1200.0f) / sr);
  // The parameters hold still within a block, so the per-line gains are worked out once.
  std::array<float, 8> gains;
  std::array<float, 8> nominal;
  for (std::size_t l = 0; l < network_.size(); ++l) {
    gains[l] = decay_gain(l);
    nominal[l] = kLengthScale * network_[l].base;
  }
  const float channel_count = static_cast<float>(channels_);
  // The taps and the diffusers read at fixed delays, taken apart once per block.
  std::array<reverb::DelayLine::FixedTap, 6> left_taps;
  std::array<reverb::DelayLine::FixedTap, 6> right_taps;
  for (std::size_t t = 0; t < 6; ++t) {
    left_taps[t] = early_line_.fixed_tap(left_taps_[t]);
    right_taps[t] = early_line_.fixed_tap(right_taps_[t]);
  }
  std::array<reverb::DelayLine::FixedTap, 4> diffuser_taps;
  for (std::size_t d = 0; d < diffusers_.size(); ++d) diffuser_taps[d] = diffusers_[d].line.fixed_tap(diffusers_[d].delay);

  for (std::size_t i = 0; i < block.size(); i += channels_) {
    float* frame = block.data() + i;
    float v = 0.0f;
    for (std::size_t c = 0; c < channels_; ++c) v += frame[c];
    v /= channel_count;

    predelay_ += (predelay_wanted - predelay_) * predelay_k;
    // This line is read before it is written, so a delay near zero takes the input directly.
    const float x = predelay_ <= kMixEpsilon ? v : predelay_line_.read(predelay_);
    predelay_line_.write(v);

    early_line_.write(x);
    float early_left = 0.0f;
    float early_right = 0.0f;
    for (std::size_t t = 0; t < 6; ++t) {
      early_left += early_line_.read_fixed(left_taps[t]) * kLeftTapGain[t];
      early_right += early_line_.read_fixed(right_taps[t]) * kRightTapGain[t];
    }
    early_left *= 0.34f;
    early_right *= 0.34f;

    float y = x;
    for (std::size_t k = 0; k < diffusers_.size(); ++k) {
      auto& d = diffusers_[k];
      const float z = d.line.read_fixed(diffuser_taps[k]);
      d.line.write(flush_subnormal(y + 0.62f * z));
      y = z - 0.62f * y;
    }

    std::array<float, 8> o;
    float sum = 0.0f;
    for (std::size_t l = 0; l < network_.size(); ++l) {
      auto& line = network_[l];
      // Runs from −1 at phase 0 to 1 at phase 0.5 and back, so the read swings by depth samples
      // either side of nominal.
      const float triangle = 1.0f - 4.0f * std::fabs(line.lfo_phase - 0.5f);
      line.lfo_phase += line.lfo_step;
      line.lfo_phase -= std::floor(line.lfo_phase);
      o[l] = line.line.read(triangle * depth + nominal[l]);
      sum += o[l];
    }
    // All eight outputs must be read before this loop writes, because each line needs the full
    // sum. Taking a quarter of the sum from each output mixes the lines without changing their
    // total energy: a lone 1 becomes 0.75 in its own line and −0.25 in the other seven, whose
    // squares add up to 1.
    for (std::size_t l = 0; l < network_.size(); ++l) {
      auto& line = network_[l];
      line.damping_state =
          flush_subnormal(line.damping_state + (o[l] - 0.25f * sum - line.damping_state) * damping_pole);
      line.line.write(flush_subnormal(gains[l] * line.damping_state + kNetwork[l].sign * 0.24f * y));
    }

    // The two sign patterns are orthogonal, so the sides draw different mixes from the same lines.
    const float left = early_left + 0.42f * (o[0] + o[1] + o[2] + o[3] - o[4] - o[5] - o[6] - o[7]) * kInvSqrt8;
    const float right = early_right + 0.42f * (o[0] - o[1] + o[2] - o[3] + o[4] - o[5] + o[6] - o[7]) * kInvSqrt8;
    const float mid = (left + right) / 2.0f;
    // Width 0 gives mono and 1 leaves the sides as they are; at 0.5, sides of 0.6 and 0.2 become
    // 0.5 and 0.3.
    const float wet_left = (left - mid) * width + mid;
    const float wet_right = (right - mid) * width + mid;
    for (std::size_t c = 0; c < channels_; ++c) {
      // Even channels take the left signal and odd ones the right, so a mono stream hears only the
      // left.
      frame[c] = (c % 2 == 0 ? wet_left : wet_right) * mix + frame[c] * (1.0f - mix);
    }
  }
  return {};
}

}  // namespace quillmar::native_fx
