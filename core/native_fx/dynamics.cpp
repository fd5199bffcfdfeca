/*
 * Changes the level of interleaved float audio in place: plain gain, balance, compression,
 * limiting, transient shaping and added bass harmonics. The compressor, limiter and transient
 * shaper share one pattern: the loudest channel of a frame sets a wanted value, an envelope
 * follows it with attack and release times, and the resulting gain applies to all channels alike,
 * which keeps the stereo image still. The compressor and limiter also delay the sound through a
 * ring, so the gain starts to move before the peak that caused it comes out. Envelopes, rings and
 * positions carry over between blocks; prepare() sizes the rings for the format and must run again
 * when it changes.
 */
#include "core/native_fx/dynamics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmar::native_fx {

namespace {

constexpr std::string_view kStereoPanBlockError = "stereo pan block does not match the channel count";
constexpr std::string_view kCompressorBlockError = "compressor block does not match the channel count";
constexpr std::string_view kLimiterBlockError = "limiter block does not match the channel count";
constexpr std::string_view kTransientShaperBlockError = "transient shaper block does not match the channel count";
constexpr std::string_view kBassEnhancerBlockError = "bass enhancer block does not match the channel count";

// a(T): the per-frame pole of a time constant in milliseconds.
float time_pole(float ms, float rate) { return std::exp(-1.0f / (std::max(ms / 1000.0f, 0.0001f) * rate)); }

// e moves towards v with the pole a.
float follow(float e, float v, float a) { return e + (v - e) * (1.0f - a); }

// The largest magnitude over all channels of one frame. A NaN sample is passed over, because
// std::max keeps its first argument when the comparison fails.
float frame_peak(const float* frame, std::size_t channels) {
  float peak = 0.0f;
  for (std::size_t c = 0; c < channels; ++c) peak = std::max(peak, std::fabs(frame[c]));
  return peak;
}

// Amplitude decibels: 20 dB gives 10 and -6 dB about 0.5.
float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// Rounded half away from zero.
std::size_t rounded_frames(float value) { return static_cast<std::size_t>(std::round(value)); }

}  // namespace

// ---- Gain

Gain::Gain(std::uint32_t sample_rate, std::uint16_t channels) : NodeBase(NativeFxKind::Gain, sample_rate, channels) {}

void Gain::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  set_standard_glides();
}

FxResult Gain::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  auto& gain = param(0);
  // At least 1, so the remainder below never divides by zero.
  const std::size_t width = std::max<std::size_t>(channels_, 1);
  // Partial frames are no error for a gain: each sample takes its own step.
  const std::size_t step = block.size() % width == 0 ? width : 1;
  for (std::size_t i = 0; i < block.size(); i += step) {
    // One step per frame, shared by its channels, so the glide takes the same time whatever the
    // channel count.
    const float g = gain.step();
    for (std::size_t c = 0; c < step; ++c) block[i + c] *= g;
  }
  return {};
}

void Gain::reset() { snap_params(); }

// ---- StereoPan

StereoPan::StereoPan(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::StereoPan, sample_rate, channels) {}

void StereoPan::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  set_standard_glides();
}

FxResult StereoPan::process_interleaved(std::span<float> block) {
  // Mono has nothing to balance and passes unchanged. The test also keeps a channel count of zero
  // away from the remainder below.
  if (block.empty() || bypassed_ || channels_ < 2) return {};
  if (block.size() % channels_ != 0) return std::unexpected(kStereoPanBlockError);
  auto& pan = param(0);
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    // A balance control: it turns down the side opposite the pan and never raises the other. At
    // 0.25 the left channel is scaled by 0.75 and the right is untouched; channels after the
    // second are left alone.
    const float p = std::clamp(pan.step(), -1.0f, 1.0f);
    if (p > 0.0f) block[i] *= 1.0f - p;
    if (p < 0.0f) block[i + 1] *= 1.0f + p;
  }
  return {};
}

void StereoPan::reset() { snap_params(); }

// ---- Compressor

namespace {
enum CompressorParam : std::uint32_t { kThreshold, kRatio, kCompAttack, kCompRelease, kKnee, kMakeup, kCompMix };
}

// The wanted gain change in dB, zero or negative, for a level `over` dB above the threshold. With
// ratio 4 the slope is -0.75, so 10 dB over without a knee gives -7.5 dB. Ratios below 1 count as
// 1 and change nothing.
float compressor_target_reduction(float over, float ratio, float knee) {
  const float k = std::max(knee, 0.0f);
  const float h = k / 2.0f;
  const float slope = 1.0f / std::max(ratio, 1.0f) - 1.0f;
  if (over <= -h) return 0.0f;
  // A knee close to zero takes this branch, which keeps the division by the knee width below away
  // from zero.
  if (k <= kMixEpsilon || over >= h) return slope * std::max(over, 0.0f);
  // The quadratic joins both straight parts without a jump: it is 0 at -h and slope * h at h. With
  // ratio 4 and a 6 dB knee, a level right at the threshold gives -0.75 * 9 / 12, about -0.56 dB.
  return slope * (over + h) * (over + h) / (2.0f * k);
}

Compressor::Compressor(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Compressor, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Compressor::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  // 0.8 ms of look-ahead: 38 frames at 48000 Hz. The lower limit of 1 keeps the ring's remainder
  // valid, and the upper limit of 128 takes effect at high rates.
  const std::size_t frames = rounded_frames(0.8f * static_cast<float>(sample_rate_) / 1000.0f);
  lookahead_ = std::min<std::size_t>(std::max<std::size_t>(frames, 1), 128);
  ring_.assign(lookahead_ * std::max<std::size_t>(channels_, 1), 0.0f);
  set_standard_glides();
  snap_params();
  reduction_db_ = 0.0f;
  mean_square_ = 0.0f;
  position_ = 0;
}

void Compressor::reset() {
  snap_params();
  reduction_db_ = 0.0f;
  mean_square_ = 0.0f;
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  position_ = 0;
}

FxResult Compressor::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kCompressorBlockError);
  if (mix_silent(kCompMix)) return {};
  const float rate = static_cast<float>(sample_rate_);
  const float detector_k = one_pole_coefficient(kStandardGlideSeconds, sample_rate_);
  float makeup_db = param(kMakeup).current;
  float makeup = db_to_gain(makeup_db);
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    step_params();
    const float mix = param(kCompMix).current;
    // A mix that is still gliding up from zero: the frame passes undelayed and the
    // detector waits.
    if (mix <= kMixEpsilon) continue;
    float* frame = block.data() + i;
    const float peak = frame_peak(frame, channels_);
    mean_square_ = flush_subnormal(mean_square_ + (peak * peak - mean_square_) * detector_k);
    // Mixes a smoothed RMS value with the momentary peak, so short hits count at once while the
    // level between them stays steadier. The weights add up to 1, so a constant peak of 0.5
    // settles at 0.5.
    const float level = 0.28f * std::sqrt(std::max(mean_square_, 0.0f)) + 0.72f * peak;
    // The floor of 1e-8 reads as -160 dB and keeps silence out of the logarithm.
    const float over = 20.0f * std::log10(std::max(level, 1e-8f)) - param(kThreshold).current;
    const float wanted = compressor_target_reduction(over, param(kRatio).current, param(kKnee).current);
    // Reductions are negative, so a current value above the wanted one means more compression is
    // needed: from 0 towards -7.5 dB uses the attack, and the way back uses the release.
    const float ms = reduction_db_ > wanted ? param(kCompAttack).current : param(kCompRelease).current;
    reduction_db_ = flush_subnormal(follow(reduction_db_, wanted, time_pole(ms, rate)));
    // The makeup gain is converted again only while its glide is moving, which saves a pow per
    // frame once it rests.
    if (param(kMakeup).current != makeup_db) {
      makeup_db = param(kMakeup).current;
      makeup = db_to_gain(makeup_db);
    }
    const float g = db_to_gain(reduction_db_) * makeup;
    float* slot = ring_.data() + position_ * channels_;
    for (std::size_t c = 0; c < channels_; ++c) {
      // The old frame is read before the new one overwrites it, so the delay is exactly lookahead_
      // frames.
      const float delayed = slot[c];
      slot[c] = frame[c];
      // The dry part is the delayed sample too; mixing in the undelayed input would cause comb
      // filtering.
      frame[c] = delayed * g * mix + (1.0f - mix) * delayed;
    }
    position_ = (position_ + 1) % lookahead_;
  }
  return {};
}

// ---- Limiter

namespace {
enum LimiterParam : std::uint32_t { kCeiling, kLimAttack, kLimRelease };
}

Limiter::Limiter(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Limiter, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Limiter::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  // 1.5 ms of look-ahead: 72 frames at 48000 Hz, held between 4 and 256.
  const std::size_t frames = rounded_frames(0.0015f * static_cast<float>(sample_rate_));
  lookahead_ = std::clamp<std::size_t>(frames, 4, 256);
  ring_.assign((lookahead_ + 2) * channels_, 0.0f);
  set_standard_glides();
  snap_params();
  gain_ = 1.0f;
  position_ = 0;
}

void Limiter::reset() {
  snap_params();
  gain_ = 1.0f;
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  position_ = 0;
}

FxResult Limiter::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kLimiterBlockError);
  const float rate = static_cast<float>(sample_rate_);
  const std::size_t ring_frames = lookahead_ + 2;
  float ceiling_db = param(kCeiling).current;
  // The floor of 0.0001, or -80 dB, keeps the ceiling positive, so the clamp bounds further down
  // stay in order.
  float ceiling = std::max(db_to_gain(ceiling_db), 0.0001f);
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    float* frame = block.data() + i;
    const float peak = frame_peak(frame, channels_);
    step_params();
    if (param(kCeiling).current != ceiling_db) {
      ceiling_db = param(kCeiling).current;
      ceiling = std::max(db_to_gain(ceiling_db), 0.0001f);
    }
    // A peak of 2 against a ceiling of 0.5 asks for a gain of 0.25. Frames under the ceiling ask
    // for 1, so the limiter never raises the level.
    const float wanted = peak > ceiling ? ceiling / peak : 1.0f;
    const float ms = gain_ > wanted ? param(kLimAttack).current : param(kLimRelease).current;
    gain_ = flush_subnormal(follow(gain_, wanted, time_pole(ms, rate)));
    float* in_slot = ring_.data() + position_ * channels_;
    // The slot two ahead of the write position was filled lookahead_ frames ago: with a ring of 74
    // frames, position 73 reads slot 1, written 72 frames earlier.
    const float* out_slot = ring_.data() + ((position_ + 2) % ring_frames) * channels_;
    for (std::size_t c = 0; c < channels_; ++c) in_slot[c] = frame[c];
    for (std::size_t c = 0; c < channels_; ++c) {
      // The gain may still be on its way down when a sudden peak leaves the look-ahead.
      frame[c] = std::clamp(out_slot[c] * gain_, -ceiling, ceiling);
    }
    position_ = (position_ + 1) % ring_frames;
  }
  return {};
}

// ---- TransientShaper

namespace {
enum ShaperParam : std::uint32_t { kShapeAttack, kAttackBoost, kShapeRelease, kSustainBoost, kShapeMix };
}

TransientShaper::TransientShaper(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::TransientShaper, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void TransientShaper::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  set_standard_glides();
  reset();
}

void TransientShaper::reset() {
  snap_params();
  // With all three envelopes at zero the gain starts at 1, whatever the boosts are.
  fast_ = slow_ = follower_ = 0.0f;
}

FxResult TransientShaper::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kTransientShaperBlockError);
  if (mix_silent(kShapeMix)) return {};
  const float rate = static_cast<float>(sample_rate_);
  // The follower is a one-pole low-pass at 90 Hz.
  const float follower_k = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 90.0f / rate);
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    step_params();
    const float mix = param(kShapeMix).current;
    if (mix <= kMixEpsilon) continue;
    float* frame = block.data() + i;
    const float peak = frame_peak(frame, channels_);
    follower_ = flush_subnormal(follower_ + (peak - follower_) * follower_k);
    // The distance from the slower follower marks sudden changes. The quarter of the peak keeps a
    // steady sound, whose distance shrinks to almost nothing, from dropping out of both envelopes.
    const float d = std::max(std::fabs(peak - follower_), 0.25f * peak);
    const float attack = param(kShapeAttack).current;
    const float release = param(kShapeRelease).current;
    // The fast envelope rises in 0.18 of the attack time and falls in the full time: an attack of
    // 10 ms means 1.8 ms up and 10 ms down. The slow one rises in the release time and falls more
    // slowly still, so the gap between them is widest just after an onset.
    fast_ = flush_subnormal(follow(fast_, d, time_pole(d > fast_ ? std::max(0.18f * attack, 0.08f) : attack, rate)));
    slow_ = flush_subnormal(follow(slow_, d, time_pole(d > slow_ ? release : std::max(1.8f * release, 20.0f), rate)));
    // The small offset keeps the divisions below defined in silence.
    const float q = std::max(fast_ + 0.0001f, 0.0001f);
    // With fast at 0.4 and slow at 0.1 the transient share is about 0.75 and the sustain share
    // about 0.25. In a steady sound the envelopes meet, leaving mostly sustain.
    const float transient = std::min(1.0f, std::max(0.0f, fast_ - slow_) / q);
    const float sustain = std::min(1.0f, std::max(0.0f, slow_ / q));
    // The boosts are weighted in dB before the conversion: a 6 dB attack boost at a share of 0.75
    // gives 4.5 dB, a gain of about 1.68.
    const float gain =
        db_to_gain(param(kAttackBoost).current * transient + param(kSustainBoost).current * sustain);
    for (std::size_t c = 0; c < channels_; ++c) frame[c] = frame[c] * gain * mix + (1.0f - mix) * frame[c];
  }
  return {};
}

// ---- BassEnhancer

namespace {
enum BassParam : std::uint32_t { kBassFrequency, kBassDrive, kBassAmount, kBassOutput };
}

BassEnhancer::BassEnhancer(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::BassEnhancer, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void BassEnhancer::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  band_.assign(std::max<std::size_t>(channels_, 1), 0.0f);
  mean_.assign(std::max<std::size_t>(channels_, 1), 0.0f);
}

void BassEnhancer::reset() {
  std::fill(band_.begin(), band_.end(), 0.0f);
  std::fill(mean_.begin(), mean_.end(), 0.0f);
}

FxResult BassEnhancer::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kBassEnhancerBlockError);
  // Only a node run with more channels than it was prepared for grows here.
  if (band_.size() < channels_) band_.resize(channels_, 0.0f);
  if (mean_.size() < channels_) mean_.resize(channels_, 0.0f);
  const float rate = static_cast<float>(sample_rate_);
  // The band's cutoff stays between 20 Hz and 0.45 of the sample rate. This and the other settings
  // are read once per block, so a change takes effect at the next block without a glide.
  const float f = std::max(20.0f, std::min(target(kBassFrequency), 0.45f * rate));
  const float k = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * f / rate);
  // The averaging below follows the band's cutoff but within limits: 100 Hz at 48000 Hz gives k of
  // about 0.013, which is raised to 0.02.
  const float kh = std::clamp(k, 0.02f, 0.35f);
  const float drive = target(kBassDrive);
  const float b = drive / (1.0f + drive);
  const float amount = target(kBassAmount);
  const float output = target(kBassOutput);
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    for (std::size_t c = 0; c < channels_; ++c) {
      const float x = block[i + c];
      float& band = band_[c];
      float& mean = mean_[c];
      band = flush_subnormal(band + (x - band) * k);
      // tanh treats both polarities alike and so adds odd harmonics of the low band.
      const float u = std::tanh(drive * band);
      // Shaping the magnitude folds the negative half up, which gives even harmonics and a
      // constant offset. The running mean tracks that offset so it can be subtracted.
      const float w = std::tanh(std::fabs(band) * drive * 0.85f);
      mean = flush_subnormal(mean + (w - mean) * kh);
      // Part of the plain band is taken out of the shaped one so that less of the original bass is
      // doubled; the share stays below 1, for example 0.75 at drive 3.
      const float harmonics = 0.62f * (u - b * band) + 0.38f * (w - mean);
      // The output level scales the dry signal as well as the harmonics.
      block[i + c] = (x + harmonics * amount) * output;
    }
  }
  return {};
}

}  // namespace quillmar::native_fx
