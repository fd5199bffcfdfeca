/*
 * Computes the coefficients of a second-order filter section and the decibel curve they produce.
 * Settings are clamped, turned into an angle and a bandwidth term, put through the formula of the
 * chosen type and divided by a0. Biquad stores the result as its target, and the audio path and
 * the magnitude query both work from the current set, which equals the target at once or glides to
 * it.
 */
#include "core/native_fx/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmar::native_fx {

BiquadCoefficients biquad_coefficients(BiquadType type, float frequency, float q, float gain_db,
                                       std::uint32_t sample_rate) {
  // Worked out in double: near DC the poles sit close to the unit circle, where float
  // rounding of cos w0 alone would bend the low shelves by hundredths of a decibel.
  const double fs = static_cast<double>(std::max<std::uint32_t>(sample_rate, 1));
  // Below 3 Hz the upper bound falls under 1 Hz; 1 Hz wins rather than failing.
  const double f =
      std::isfinite(frequency) ? std::max(1.0, std::min(double(frequency), double(0.45f * float(fs)))) : 1.0;
  const double qq = std::isfinite(q) ? std::clamp(double(q), 0.1, 20.0) : 0.707;
  const double g = std::clamp(double(gain_db), -96.0, 96.0);
  // The square root of the linear gain: +12 dB gives a = 1.995, and a peak multiplies above and
  // divides below by it, reaching a² = 3.98, which is 12 dB, at its centre.
  const double a = std::pow(10.0, g / 40.0);
  const double w0 = 2.0 * std::numbers::pi * f / fs;
  const double c = std::cos(w0);
  const double s = std::sin(w0);
  const double alpha = s / (2.0 * qq);
  const double sa = 2.0 * std::sqrt(a) * alpha;

  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (type) {
    case BiquadType::LowPass:
      // At DC both numerator and denominator sum to 2(1 − c), so the pass band has unit gain.
      b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
      break;
    case BiquadType::HighPass:
      b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
      break;
    case BiquadType::BandPass:
      b0 = alpha, b1 = 0, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
      break;
    case BiquadType::Notch:
      b0 = 1, b1 = -2 * c, b2 = 1, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
      break;
    case BiquadType::AllPass:
      b0 = 1 - alpha, b1 = -2 * c, b2 = 1 + alpha, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
      break;
    case BiquadType::Peak:
      b0 = 1 + alpha * a, b1 = -2 * c, b2 = 1 - alpha * a, a0 = 1 + alpha / a, a1 = -2 * c, a2 = 1 - alpha / a;
      break;
    case BiquadType::LowShelf:
      b0 = a * ((a + 1) - (a - 1) * c + sa);
      b1 = 2 * a * ((a - 1) - (a + 1) * c);
      b2 = a * ((a + 1) - (a - 1) * c - sa);
      a0 = (a + 1) + (a - 1) * c + sa;
      a1 = -2 * ((a - 1) + (a + 1) * c);
      a2 = (a + 1) + (a - 1) * c - sa;
      break;
    case BiquadType::HighShelf:
      b0 = a * ((a + 1) + (a - 1) * c + sa);
      b1 = -2 * a * ((a - 1) + (a + 1) * c);
      b2 = a * ((a + 1) + (a - 1) * c - sa);
      a0 = (a + 1) - (a - 1) * c + sa;
      a1 = 2 * ((a - 1) - (a + 1) * c);
      a2 = (a + 1) - (a - 1) * c - sa;
      break;
  }
  // A vanishing a0 would make the division blow up, so the values then pass undivided.
  const double norm = std::fabs(a0) <= double(kMixEpsilon) ? 1.0 : a0;
  return {float(b0 / norm), float(b1 / norm), float(b2 / norm), float(a1 / norm), float(a2 / norm)};
}

Biquad::Biquad(std::uint32_t sample_rate) : sample_rate_(std::max<std::uint32_t>(sample_rate, 1)) {}

void Biquad::set(BiquadType type, float frequency, float q, float gain_db) {
  target_ = biquad_coefficients(type, frequency, q, gain_db, sample_rate_);
  // With smoothing on, the current set moves only in process(); switching smoothing off midway
  // leaves it where it is until the next set() or snap().
  if (!smoothing_) current_ = target_;
}

float Biquad::magnitude_db_at(float frequency) const {
  // Evaluated in double: the curve should show the float filter, not the rounding of
  // the evaluation.
  const double fs = sample_rate_;
  // Held between DC and half the rate: 30000 Hz at 48000 is read at 24000, where w is π.
  const double w = std::isfinite(frequency)
                       ? 2.0 * std::numbers::pi * std::min(0.5 * fs, std::max(0.0, double(frequency))) / fs
                       : 0.0;
  const auto& k = current_;
  const double cw = std::cos(w), sw = std::sin(w), c2w = std::cos(2 * w), s2w = std::sin(2 * w);
  // Real and imaginary parts of the denominator on the unit circle; the imaginary sign is flipped,
  // which squaring cancels.
  const double dr = 1.0 + k.a1 * cw + k.a2 * c2w;
  const double di = k.a1 * sw + k.a2 * s2w;
  const double d = dr * dr + di * di;
  constexpr double kSmallest = 1.1754944e-38;
  // A pole on the unit circle has an unbounded response, shown as the upper limit.
  if (d <= kSmallest) return 120.0f;
  const double nr = k.b0 + k.b1 * cw + k.b2 * c2w;
  const double ni = k.b1 * sw + k.b2 * s2w;
  // The centre of a notch has a zero numerator; the floor keeps the logarithm finite and the clamp
  // then gives −120.
  const double n = std::max(nr * nr + ni * ni, kSmallest);
  // The factor is 10 and not 20 because n and d are squared magnitudes.
  return static_cast<float>(std::clamp(10.0 * std::log10(n / d), -120.0, 120.0));
}

}  // namespace quillmar::native_fx
