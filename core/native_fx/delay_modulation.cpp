/*
 * Runs four effects that work in place on interleaved blocks by reading a delay line at a moving
 * distance behind its write position: an echo with feedback, a source passing by, a flanger and a
 * vibrato. The constructors call prepare, which stores the format and sizes the line; reset clears
 * the history. Each frame works out a delay, reads and writes each channel, then advances the line
 * once. Line, phases and filter states carry over from block to block, so a sound continues across
 * block borders. The echo glides its parameters frame by frame, while the others take the targets
 * once per block.
 */
#include "core/native_fx/delay_modulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmar::native_fx {

namespace {

constexpr std::string_view kDelayBlockError = "delay block does not match the channel count";
constexpr std::string_view kDopplerBlockError = "doppler block does not match the channel count";
constexpr std::string_view kFlangerBlockError = "flanger block does not match the channel count";
constexpr std::string_view kVibratoBlockError = "vibrato block does not match the channel count";
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr double kTwoPiD = 2.0 * std::numbers::pi;

// Line lengths in frames: the ceiling of the f32 product, plus a margin for the reads.
std::size_t line_frames(float frames, std::size_t margin) {
  // For the flanger at 44100 Hz, 15 ms is 661.5 frames, so the line holds 662 + 8 = 670.
  return static_cast<std::size_t>(std::ceil(frames)) + margin;
}

// Taking the floor also brings negative phases into range: −0.25 becomes 0.75.
double wrap_cycles(double phase) { return phase - std::floor(phase); }

// The values are the indices given to target() and param(), so reordering them would make the code
// read other parameters.
enum DelayParam : std::uint32_t { kDelayTime, kDelayFeedback, kDelayMix, kDelayTone, kDelayPingPong };

}  // namespace

// ---- Delay

Delay::Delay(std::uint32_t sample_rate, std::uint16_t channels) : NodeBase(NativeFxKind::Delay, sample_rate, channels) {
  prepare(sample_rate, channels);
}

float Delay::target_delay() const {
  // Staying 4 frames short of the line keeps the outer points of the cubic read from wrapping past
  // the write position. At 48000 Hz the line has 96004 frames, so the delay ends at 96000, two
  // seconds.
  const float longest = static_cast<float>(std::max<std::size_t>(line_.length() - 4, 1));
  return std::min(longest, std::max(1.0f, static_cast<float>(sample_rate_) * target(kDelayTime) / 1000.0f));
}

void Delay::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  line_.allocate(line_frames(2.0f * static_cast<float>(sample_rate_), 4), channels_);
  set_standard_glides();
  // Has to follow the allocation, since the starting delay is limited by the line's length.
  reset();
}

void Delay::reset() {
  line_.clear();
  // Starts at the wanted delay, so the first block does not glide in from an old one.
  delay_ = target_delay();
  snap_params();
  tone_state_[0] = tone_state_[1] = 0.0f;
}

FxResult Delay::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kDelayBlockError);
  // The line keeps what it holds until the mix comes back.
  if (mix_silent(kDelayMix)) return {};
  const float rate = static_cast<float>(sample_rate_);
  // Changes of the delay time are approached gradually; a jump of the read position would click.
  const float delay_k = one_pole_coefficient(0.02f, sample_rate_);
  const float wanted = target_delay();
  // Lies outside the tone's 0 … 1, so the first frame computes the pole. After that the costly pow
  // and exp run only while the tone is moving.
  float tone_for_pole = -1.0f;
  float pole = 0.0f;
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    step_params();
    delay_ += (wanted - delay_) * delay_k;
    const float feedback = param(kDelayFeedback).current;
    const float mix = param(kDelayMix).current;
    const float tone = param(kDelayTone).current;
    const float p = param(kDelayPingPong).current;
    if (tone != tone_for_pole) {
      tone_for_pole = tone;
      // The tone maps to the corner frequency on a logarithmic scale: 0 gives 800 Hz, 0.5 about
      // 3795 and 1 gives 18000, before the limit of 0.45 times the rate.
      const float fc = 800.0f * std::pow(22.5f, std::clamp(tone, 0.0f, 1.0f));
      pole = std::isfinite(fc) ? std::exp(-kTwoPi * std::max(1.0f, std::min(fc, 0.45f * rate)) / rate)
                               : std::exp(-kTwoPi * 1000.0f / rate);
    }
    const float d0 = delayed_sample(0, delay_);
    const float d1 = channels_ >= 2 ? delayed_sample(1, delay_) : d0;
    // At p = 0 each side feeds itself, at p = 1 the sides swap. A sound only on the left is then
    // heard there first, its next repeat on the right, and so on.
    const float x[2] = {(1.0f - p) * d0 + p * d1, p * d0 + (1.0f - p) * d1};
    float y[2];
    for (std::size_t k = 0; k < 2; ++k) {
      if (tone >= 0.999f) {
        // Near full tone the filter is skipped but its state still follows the signal, so turning
        // the tone down later starts without a jump.
        tone_state_[k] = x[k];
      } else {
        tone_state_[k] = flush_subnormal(tone_state_[k] + (1.0f - pole) * (x[k] - tone_state_[k]));
      }
      y[k] = tone_state_[k];
    }
    float* frame = block.data() + i;
    for (std::size_t c = 0; c < channels_; ++c) {
      const float input = frame[c];
      // Channels from the third on take the first side's echo and feedback.
      const bool second = c == 1;
      // The tone filter sits only in the feedback path: the first echo comes out unfiltered and
      // each later repeat passes the filter once more.
      line_.write(c, flush_subnormal(feedback * (second ? y[1] : y[0]) + input));
      frame[c] = input * (1.0f - mix) + (second ? d1 : d0) * mix;
    }
    line_.advance();
  }
  return {};
}

// ---- Doppler

namespace {
enum DopplerParam : std::uint32_t {
  kDopplerSpeed,
  kClosestDistance,
  kDopplerMix,
  kDopplerAmount,
  kSpeedShape,
  kAttenuationAmount,
  kAirDamping,
  kDopplerWidth
};
constexpr double kSpeedOfSound = 343.0;
// The source runs along x from −30 to 30, with the listener at the closest distance from the
// middle of that path.
constexpr double kHalfPath = 30.0;
constexpr double kSmallStep = 1e-3;
constexpr std::uint32_t kTurnedFrames = 1024;
}  // namespace

Doppler::Doppler(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Doppler, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Doppler::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  // A tenth of a second covers the longest extra travel, 30 / 343 = 0.0875 s, or about 4198 frames
  // at 48000 Hz when the closest distance is 0.
  line_.allocate(line_frames(0.1f * static_cast<float>(sample_rate_), 4), channels_);
  reset();
}

void Doppler::reset() {
  line_.clear();
  damping_state_[0] = damping_state_[1] = 0.0f;
  // A negative speed starts the pass from the far positive end.
  theta_ = target(kDopplerSpeed) < 0.0f ? std::numbers::pi : 0.0;
  // Zero makes the next frame take sine and cosine afresh from the new angle, so the stored pair
  // needs no reset.
  turned_frames_ = 0;
}

FxResult Doppler::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  const float mix = target(kDopplerMix);
  const float speed = target(kDopplerSpeed);
  // A source that stands still has no shift to offer, so it leaves the signal untouched just as a
  // silent mix does.
  if (mix <= kMixEpsilon || std::fabs(speed) <= kMixEpsilon) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kDopplerBlockError);

  const double rate = sample_rate_;
  const double closest = target(kClosestDistance);
  const float amount = target(kDopplerAmount);
  const float attenuation = target(kAttenuationAmount);
  const float air = target(kAirDamping);
  const float width = target(kDopplerWidth);
  const double end_distance = std::hypot(kHalfPath, closest);
  const double longest = line_.length() >= 2 ? static_cast<double>(line_.length() - 2) : 0.0;
  // The extra travel at the ends of the path, counted from the closest point. With closest = 10
  // the end lies 31.62 away, which makes 21.62 / 343 × 48000, about 3026 frames.
  const double base = std::min(longest, std::max(0.0, (end_distance - closest) / kSpeedOfSound * rate));
  // Radians per frame, chosen so that the source passes the middle at the set speed: x changes by
  // 30 times the angle's step there, so a speed of 30 means one radian a second.
  const double omega = static_cast<double>(speed) / kHalfPath / rate;
  // The 0.6 keeps the source moving: with the parameter at 1 the factor further down falls to 0.4
  // at the ends, not to 0, where it would stall.
  const double shape = 0.6 * target(kSpeedShape);

  // The angle moves by a small step a frame: its sine and cosine are turned on by the
  // step's own (series to the fifth power, exact in double below kSmallStep) and taken
  // afresh every kTurnedFrames frames and after any larger step.
  double sin_theta = sin_theta_;
  double cos_theta = cos_theta_;
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    if (turned_frames_ == 0) {
      sin_theta = std::sin(theta_);
      cos_theta = std::cos(theta_);
    }
    // Angle 0 is x = −30, π/2 the middle and π is x = 30; the second half of the turn brings the
    // source back.
    const double x = -kHalfPath * cos_theta;
    const double distance = std::sqrt(x * x + closest * closest);
    // Equal-power pan from the side the source is on.
    const float pan = static_cast<float>((std::clamp(x / distance, -1.0, 1.0) + 1.0) * std::numbers::pi / 4.0);
    // Width 0 gives gain 1 on both sides; at width 1 a source in the middle gives each side 0.707.
    const float gain0 = (std::cos(pan) - 1.0f) * width + 1.0f;
    const float gain1 = (std::sin(pan) - 1.0f) * width + 1.0f;
    const float far = static_cast<float>(std::clamp((distance - closest) / kHalfPath, 0.0, 1.0));
    const float damping = far * air;
    const bool damped = damping > kMixEpsilon;
    // The low-pass corner falls with distance and air: damping 0.5 puts it at 10750 Hz, full
    // damping at 1500.
    const float pole = damped ? std::exp(-kTwoPi * (20000.0f - 18500.0f * damping) / static_cast<float>(rate)) : 0.0f;
    const double travel = std::min(longest, std::max(0.0, (distance - closest) / kSpeedOfSound * rate));
    // An amount of 0 holds the delay at the base, which shifts no pitch; 1 follows the full
    // travel.
    const double delay = (travel - base) * amount + base;
    const float distance_gain =
        (std::clamp(static_cast<float>(std::sqrt(closest / distance)), 0.25f, 1.0f) - 1.0f) * attenuation + 1.0f;

    float* frame = block.data() + i;
    const CubicPosition position = line_.clamped_position(delay);
    for (std::size_t c = 0; c < channels_; ++c) {
      const float input = frame[c];
      // Written before the read, unlike the other effects here, because the delay can reach 0 and
      // the read must then return this very sample.
      line_.write(c, input);
      float y = line_.read_at(c, position);
      float& state = damping_state_[std::min<std::size_t>(c, 1)];
      if (damped) y = state + (y - state) * (1.0f - pole);
      // Also kept up to date while undamped, so the filter takes over from the current signal.
      state = flush_subnormal(y);
      // Only the first two channels of a stereo or wider signal are panned; mono and further
      // channels keep gain 1.
      const float channel_gain = channels_ < 2 || c >= 2 ? 1.0f : (c == 0 ? gain0 : gain1);
      frame[c] = channel_gain * (y * distance_gain) * mix + input * (1.0f - mix);
    }
    line_.advance();
    // The source slows down towards the ends of the path as the shape grows.
    const double factor = (1.0 - std::cos(std::numbers::pi * std::fabs(sin_theta))) * 0.5 * shape + (1.0 - shape);
    const double step = factor * omega;
    theta_ = std::fmod(theta_ + step, kTwoPiD);
    // fmod keeps the sign of its argument, so a negative speed needs the angle lifted back into 0
    // … 2π.
    if (theta_ < 0.0) theta_ += kTwoPiD;
    if (std::fabs(step) < kSmallStep && turned_frames_ + 1 < kTurnedFrames) {
      const double s2 = step * step;
      const double c = 1.0 - s2 * (0.5 - s2 / 24.0);
      const double s = step * (1.0 - s2 * (1.0 / 6.0 - s2 / 120.0));
      // Kept aside because the cosine's update still needs the old sine.
      const double turned_sin = sin_theta * c + cos_theta * s;
      cos_theta = cos_theta * c - sin_theta * s;
      sin_theta = turned_sin;
      ++turned_frames_;
    } else {
      // The next frame recomputes from theta_, which advanced in either branch, so rounding in the
      // turned pair does not build up.
      turned_frames_ = 0;
    }
  }
  // Saved so that a run of turned frames continues in the next block.
  sin_theta_ = sin_theta;
  cos_theta_ = cos_theta;
  return {};
}

// ---- Flanger

namespace {
enum FlangerParam : std::uint32_t { kFlangerDelay, kFlangerDepth, kFlangerSpeed, kFlangerFeedback, kFlangerMix };
}

Flanger::Flanger(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Flanger, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Flanger::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  line_.allocate(line_frames(15.0f * static_cast<float>(sample_rate_) / 1000.0f, 8), channels_);
  feedback_state_.assign(std::max<std::size_t>(channels_, 1), 0.0f);
  phase_ = 0.0;
}

void Flanger::reset() {
  line_.clear();
  std::fill(feedback_state_.begin(), feedback_state_.end(), 0.0f);
  phase_ = 0.0;
}

FxResult Flanger::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kFlangerBlockError);
  const float rate = static_cast<float>(sample_rate_);
  // A fixed 6500 Hz low-pass in the feedback path; repeats lose treble as they circulate, while
  // the wet output is taken before it.
  const float pole = std::exp(-kTwoPi * 6500.0f / rate);
  const float longest = static_cast<float>(std::max<std::size_t>(line_.length() - 4, 1));
  // Phase is counted in cycles, so the step is the speed in Hz divided by the rate.
  const double step = static_cast<double>(target(kFlangerSpeed)) / sample_rate_;
  const float base_ms = target(kFlangerDelay);
  const float depth = target(kFlangerDepth);
  const float feedback = target(kFlangerFeedback);
  const float mix = target(kFlangerMix);
  const bool audible = mix > kMixEpsilon;
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    const float lfo = 0.5f + 0.5f * static_cast<float>(std::sin(kTwoPiD * phase_));
    // Depth sets how far the sweep dips below the base delay: 5 ms at depth 0.5 moves between 2.5
    // and 5 ms, and at depth 0 it stands still.
    const float ms = std::clamp((lfo * depth + (1.0f - depth)) * base_ms, 0.2f, 15.0f);
    // From 2 frames on, the points that carry weight in the cubic read are already written.
    const float first = std::min(longest, std::max(2.0f, ms * rate / 1000.0f));
    // The other channels read 0.7 sample later, which widens the sweep.
    const float others = std::min(longest, first + 0.7f);
    phase_ = wrap_cycles(phase_ + step);
    float* frame = block.data() + i;
    for (std::size_t c = 0; c < channels_; ++c) {
      const float input = frame[c];
      const float e = line_.read(c, c == 0 ? first : others);
      float& s = feedback_state_[c];
      s = flush_subnormal(s + (e - s) * (1.0f - pole));
      line_.write(c, flush_subnormal(s * feedback + input));
      // A negligible mix leaves the signal as it is while the line keeps running.
      if (audible) frame[c] = e * mix + input * (1.0f - mix);
    }
    line_.advance();
  }
  return {};
}

// ---- Vibrato

namespace {
enum VibratoParam : std::uint32_t { kVibratoRate, kVibratoDepth };
}

Vibrato::Vibrato(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::Vibrato, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Vibrato::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  line_.allocate(line_frames(10.0f * static_cast<float>(sample_rate_) / 1000.0f, 8), channels_);
  phase_ = 0.0;
}

void Vibrato::reset() {
  line_.clear();
  phase_ = 0.0;
}

FxResult Vibrato::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kVibratoBlockError);
  const float depth = target(kVibratoDepth);
  // The output is the delayed signal alone, so running at no depth would still shift the sound by
  // 3 ms; it passes directly instead.
  if (depth < 0.0001f) return {};
  const float rate = static_cast<float>(sample_rate_);
  const float longest = static_cast<float>(std::max<std::size_t>(line_.length() - 4, 1));
  const double step = static_cast<double>(target(kVibratoRate)) / sample_rate_;
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    // Full depth swings between 0.6 and 5.4 ms, about 29 to 259 frames at 48000 Hz. The pitch
    // bends with the slope of this curve, so a faster rate at equal depth also bends it further.
    const float ms =
        std::clamp(3.0f + 2.4f * depth * static_cast<float>(std::sin(kTwoPiD * phase_)), 0.4f, 10.0f);
    const float delay = std::min(longest, std::max(2.0f, ms * rate / 1000.0f));
    float* frame = block.data() + i;
    for (std::size_t c = 0; c < channels_; ++c) {
      // Read before the write: at the shortest delay the read reaches the slot about to be written.
      const float wet = line_.read(c, delay);
      line_.write(c, frame[c]);
      frame[c] = wet;
    }
    line_.advance();
    // Moves on once per frame, after all channels, so they share one delay and bend together.
    phase_ = wrap_cycles(phase_ + step);
  }
  return {};
}

}  // namespace quillmar::native_fx
