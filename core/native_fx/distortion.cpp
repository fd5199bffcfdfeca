/*
 * Shapes interleaved float audio in place with nonlinear curves, then filters what the shaping
 * adds. The distortion and the saturator glide their parameters frame by frame and run the first
 * two channels through upsample, curve, mix, downsample and DC blocker; further channels take the
 * curve at the base rate. The exciter and the downgrade read their parameter targets once per
 * block. An empty or bypassed block comes back unchanged, and a block of the wrong length is
 * refused before any sample is written. Filter and hold states carry over between calls, so blocks
 * must arrive in order, with reset() at a break in the sound.
 */
#include "core/native_fx/distortion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmar::native_fx {

namespace {

constexpr std::string_view kDistortionBlockError = "distortion block does not match the channel count";
constexpr std::string_view kSaturatorBlockError = "native saturator block does not match the channel count";
constexpr std::string_view kExciterBlockError = "exciter block does not match the channel count";
constexpr std::string_view kDowngradeBlockError = "downgrade block does not match the channel count";
constexpr float kTwoPiF = 2.0f * std::numbers::pi_v<float>;

// The pole is for the base rate because step() runs once per frame, after downsampling. At 48000
// Hz it is exp(-0.00157), about 0.9984.
void prepare_dc_blockers(DcBlocker (&blockers)[2], std::uint32_t rate) {
  for (auto& b : blockers) {
    b.pole = std::exp(-kTwoPiF * 12.0f / static_cast<float>(rate));
    b.clear();
  }
}

// The enumerators below are the parameter ids passed to param() and target(), so their order is
// part of each effect's interface.
enum DistortionParam : std::uint32_t { kDistDrive, kDistMix, kDistTone };
enum SaturatorParam : std::uint32_t { kSatDrive, kSatMix, kSatOutput };
enum ExciterParam : std::uint32_t { kExciterTone, kExciterDrive, kExciterMix };
enum DowngradeParam : std::uint32_t { kDowngradeAmount, kBitDepth, kPostFilter };

}  // namespace

// ---- Distortion

Distortion::Distortion(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Distortion, sample_rate, channels) {
  // Inside a constructor the virtual call resolves to this class's own prepare(), with the members
  // already built.
  prepare(sample_rate, channels);
}

void Distortion::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  // Must come first: the steps below read the stored sample_rate_, not the argument.
  store_format(sample_rate, channels);
  oversampler_.configure(sample_rate_);
  prepare_dc_blockers(dc_, sample_rate_);
  set_standard_glides();
  reset();
}

void Distortion::reset() {
  snap_params();
  oversampler_.reset();
  for (auto& b : dc_) b.clear();
  tone_state_[0] = tone_state_[1] = 0.0f;
}

FxResult Distortion::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kDistortionBlockError);
  if (mix_silent(kDistMix)) return {};
  // The tone low-pass advances twice per frame, once for each upsampled value, so its coefficient
  // is worked out for twice the sample rate.
  const float doubled = 2.0f * static_cast<float>(sample_rate_);
  const std::size_t oversampled = std::min<std::size_t>(channels_, 2);
  float tone_for_pole = -1.0f;
  float b = 0.0f;
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    step_params();
    const float drive = param(kDistDrive).current;
    const float mix = param(kDistMix).current;
    // The frame stays dry, and the oversampler, tone and DC states stand still until the mix is
    // audible.
    if (mix <= kMixEpsilon) continue;
    const float tone = param(kDistTone).current;
    // The pow and exp run only when the gliding tone has moved; the start value of -1 lies outside
    // the 0 to 1 tone range.
    if (tone != tone_for_pole) {
      tone_for_pole = tone;
      // The cutoff rises exponentially with the tone: 0 gives 400 Hz, 0.5 about 2683 Hz and 1
      // gives 18000 Hz. A NaN tone passes through the clamp and falls back to 1000 Hz below.
      const float fc = 400.0f * std::pow(45.0f, std::clamp(tone, 0.0f, 1.0f));
      b = std::isfinite(fc) ? 1.0f - std::exp(-kTwoPiF * std::max(1.0f, std::min(fc, 0.45f * doubled)) / doubled)
                            : 1.0f - std::exp(-kTwoPiF * 1000.0f / doubled);
    }
    float* frame = block.data() + i;
    for (std::size_t c = 0; c < oversampled; ++c) {
      auto& stage = oversampler_.stages[c];
      const auto [u0, u1] = stage.upsample(frame[c]);
      float& z = tone_state_[c];
      // Dividing by the drive takes back the level it added, so more drive lowers the clipping
      // ceiling: drive 4 and input 0.5 clip at 1 and come out as 0.25.
      z = flush_subnormal(z + (clip_curve(drive * u0) / drive - z) * b);
      // Dry and wet are mixed before downsampling, so both pass the same filters and stay aligned
      // in time.
      const float w0 = u0 * (1.0f - mix) + z * mix;
      z = flush_subnormal(z + (clip_curve(drive * u1) / drive - z) * b);
      const float w1 = u1 * (1.0f - mix) + z * mix;
      frame[c] = dc_[c].step(stage.downsample(w0, w1));
    }
    for (std::size_t c = oversampled; c < channels_; ++c) {
      const float x = frame[c];
      frame[c] = clip_curve(drive * x) / drive * mix + x * (1.0f - mix);
    }
  }
  return {};
}

// ---- Saturator

Saturator::Saturator(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Saturator, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Saturator::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  oversampler_.configure(sample_rate_);
  prepare_dc_blockers(dc_, sample_rate_);
  set_standard_glides();
  // The drive follows in 1 ms so that fast drive moves stay tight.
  param(kSatDrive).coefficient = one_pole_coefficient(0.001f, sample_rate_);
}

void Saturator::reset() {
  snap_params();
  oversampler_.reset();
  for (auto& b : dc_) b.clear();
}

FxResult Saturator::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kSaturatorBlockError);
  if (mix_silent(kSatMix)) return {};
  const std::size_t oversampled = std::min<std::size_t>(channels_, 2);
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    step_params();
    const float drive = param(kSatDrive).current;
    const float mix = param(kSatMix).current;
    const float output = param(kSatOutput).current;
    if (mix <= kMixEpsilon) continue;
    const float wet = output * mix;
    float* frame = block.data() + i;
    for (std::size_t c = 0; c < oversampled; ++c) {
      auto& stage = oversampler_.stages[c];
      const auto [u0, u1] = stage.upsample(frame[c]);
      // The output level scales only the shaped part; the dry part depends on the mix alone.
      // Unlike the distortion, nothing divides by the drive, so more drive also means a louder wet
      // part.
      const float w0 = saturation_tanh(drive * u0) * output * mix + u0 * (1.0f - mix);
      const float w1 = saturation_tanh(drive * u1) * output * mix + u1 * (1.0f - mix);
      frame[c] = dc_[c].step(stage.downsample(w0, w1));
    }
    for (std::size_t c = oversampled; c < channels_; ++c) {
      const float x = frame[c];
      // With drive 2, output 1 and mix 0.5, an input of 0.5 gives tanh(1) * 0.5 + 0.25, about
      // 0.63.
      frame[c] = saturation_tanh(drive * x) * wet + x * (1.0f - mix);
    }
  }
  return {};
}

// ---- Exciter

Exciter::Exciter(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Exciter, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Exciter::set_banks() {
  const float tone = target(kExciterTone);
  const float ceiling = 0.42f * static_cast<float>(sample_rate_);
  const float product = 1.6f * tone;
  // The second bank sits at 1.6 times the tone, held below half the sample rate: at 48000 Hz a
  // tone of 8000 gives 12800, while 16000 stops at 20160. NaN is tested for because std::min would
  // hand it on.
  const float second = std::isnan(product) ? ceiling : std::min(product, ceiling);
  for (auto& f : first_bank_) f.set(BiquadType::HighPass, tone, 0.707f, 0.0f);
  for (auto& f : second_bank_) f.set(BiquadType::HighPass, second, 0.7f, 0.0f);
}

void Exciter::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  const std::size_t lanes = std::max<std::size_t>(channels_, 1);
  first_bank_.assign(lanes, Biquad(sample_rate_));
  second_bank_.assign(lanes, Biquad(sample_rate_));
  // The banks are tuned before reset(), which then snaps the filters to that tuning.
  set_banks();
  reset();
}

void Exciter::set_param(std::uint32_t id, float value) {
  // The base class stores the value first, since set_banks() reads it back through target().
  NodeBase::set_param(id, value);
  if (id == kExciterTone) set_banks();
}

void Exciter::reset() {
  for (auto& f : first_bank_) f.snap_and_clear();
  for (auto& f : second_bank_) f.snap_and_clear();
}

FxResult Exciter::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  // The bank sizes are checked too because the loop indexes them by channel.
  if (!whole_frames(block.size(), channels_) || first_bank_.size() != channels_ || second_bank_.size() != channels_) {
    return std::unexpected(kExciterBlockError);
  }
  const float drive = target(kExciterDrive);
  const float mix = target(kExciterMix);
  const bool audible = mix > kMixEpsilon;
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    for (std::size_t c = 0; c < channels_; ++c) {
      const float x = block[i + c];
      const float o = std::tanh(first_bank_[c].filter(x) * drive);
      // The second high-pass filters the shaped signal, not the input, so it lifts the upper part
      // of the new harmonics. The weights 0.72 and 0.28 add up to 1.
      const float v = second_bank_[c].filter(o);
      // A negligible mix leaves the signal as it is while the filters keep running.
      if (audible) block[i + c] = x + (0.72f * o + 0.28f * v) * mix;
    }
  }
  return {};
}

// ---- Downgrade

Downgrade::Downgrade(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Downgrade, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Downgrade::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  const std::size_t lanes = std::max<std::size_t>(channels_, 1);
  held_.assign(lanes, 0.0f);
  pre_state_.assign(lanes, 0.0f);
  post_state_.assign(lanes, 0.0f);
  counter_ = 0;
}

void Downgrade::reset() {
  counter_ = 0;
  std::fill(held_.begin(), held_.end(), 0.0f);
  std::fill(pre_state_.begin(), pre_state_.end(), 0.0f);
  std::fill(post_state_.begin(), post_state_.end(), 0.0f);
}

FxResult Downgrade::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kDowngradeBlockError);
  // The three vectors are always sized together, so one test covers them. Added channels start
  // from silence.
  if (held_.size() < channels_) {
    held_.resize(channels_, 0.0f);
    pre_state_.resize(channels_, 0.0f);
    post_state_.resize(channels_, 0.0f);
  }
  const float sr = static_cast<float>(sample_rate_);
  const float bits = std::max(2.0f, downgrade_round(target(kBitDepth)));
  // Steps per unit of amplitude: 8 bits give 128, so 0.3 becomes 38 / 128 = 0.296875. Depths above
  // 16 use the 16-bit step.
  const float q = bits > 16.0f ? 32768.0f : std::exp2(bits - 1.0f);
  const float a = std::clamp(target(kDowngradeAmount), 0.0f, 1.0f);
  // Frames per held value, growing with the square of the amount: 0 gives 1, 0.5 gives 33 and 1
  // gives 129.
  const auto hold = static_cast<std::uint32_t>(downgrade_round(128.0f * a * a)) + 1;
  // The pre-filter follows the reduced rate: at 48000 Hz a hold of 33 puts it near 611 Hz, and a
  // hold of 129 stops at the 200 Hz floor.
  const float pre_cutoff = std::min(0.45f * sr, std::max(200.0f, 0.42f * sr / static_cast<float>(hold)));
  const float pre_k = 1.0f - std::exp(-kTwoPiF * pre_cutoff / sr);
  const float p = std::clamp(target(kPostFilter), 0.0f, 1.0f);
  const bool post_on = p > 0.001f;
  // The cutoff falls from 20000 Hz towards 2000 Hz as the parameter goes to 1.
  const float post_k = post_on ? 1.0f - std::exp(-kTwoPiF * 20000.0f * std::pow(0.1f, p) / sr) : 0.0f;
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    for (std::size_t c = 0; c < channels_; ++c) {
      // Runs on every frame, held or not, so that the value picked up next is already
      // band-limited.
      pre_state_[c] = flush_subnormal(pre_state_[c] + (block[i + c] - pre_state_[c]) * pre_k);
    }
    if (counter_ == 0) {
      for (std::size_t c = 0; c < channels_; ++c) held_[c] = pre_state_[c];
    }
    // One counter serves all channels, so they change value on the same frame, and it runs on
    // across blocks. The >= matters when the hold shrinks between blocks: a count of 50 against a
    // new hold of 3 wraps at once.
    if (++counter_ >= hold) counter_ = 0;
    for (std::size_t c = 0; c < channels_; ++c) {
      const float y = downgrade_round(held_[c] * q) / q;
      if (post_on) {
        post_state_[c] = flush_subnormal(post_state_[c] + (y - post_state_[c]) * post_k);
        block[i + c] = post_state_[c];
      } else {
        block[i + c] = y;
      }
    }
  }
  return {};
}

}  // namespace quillmar::native_fx
