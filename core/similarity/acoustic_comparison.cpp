// The level-free descriptors of a stored acoustic vector and the score of two of them.
#include "core/similarity/acoustic_comparison.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

namespace quillmar::acoustic_comparison {

namespace {

// Where the encoder puts its components.
constexpr std::size_t kRms = 32, kPeak = 33, kCrossings = 34, kCentroid = 35, kRolloff = 36, kFlux = 37,
                      kLength = 38, kCrest = 39, kLow = 40, kMid = 41, kHigh = 42, kOnset = 44, kQuiet = 45,
                      kEnvelope = 48;
// The length term's place among the copy statistics.
constexpr std::size_t kLengthStatistic = 9;
// ln(1 + 12 s), the length term of a full 12-second region: the vector's scale when its
// crest factor cannot give it (a silent sound).
const double kFullRegionLength = std::log(13.0);
// Added to the envelope over its mean before its logarithm, so silent stretches differ
// from each other by nothing and from sound by a bounded step.
constexpr double kEnvelopeSilence = 0.05;

// What copying a sound changes in each copy descriptor (the band shape in natural log of
// magnitude, the envelope's logarithm, then zero crossings, centroid, roll-off, log crest,
// low, mid and high band shares, onset ratio, quiet share, length term, log flux over RMS),
// and how much each group of descriptors weighs.
constexpr double kShapeStep = 0.2;
constexpr double kEnvelopeStep = 0.01;
constexpr std::array<double, kStatistics> kStatisticSteps = {0.014, 0.006, 0.008, 0.05, 0.01, 0.014,
                                                             0.014, 0.02,  0.08,  0.035, 0.06};
constexpr double kShapeWeight = 4.0, kEnvelopeWeight = 2.0, kStatisticsWeight = 2.0;
// Past this many steps a difference counts about the same however large it is.
constexpr double kCopySaturation = 6.0;

// The least spread each group of kind descriptors is measured against (a small library may
// hold nearly equal sounds), and the groups' weights.
constexpr double kSortedShapeFloor = 0.1, kSortedEnvelopeFloor = 0.05, kBroadFloor = 0.1, kKindStatisticFloor = 0.01;
constexpr double kSortedShapeWeight = 2.0, kSortedEnvelopeWeight = 0.5, kBroadWeight = 0.5, kKindStatisticsWeight = 1.0;
constexpr double kKindSaturation = 3.0;

// Per copy descriptor: its weight ÷ (its group's size × all weights), and 1 ÷ step².
struct CopyWeights {
  std::array<double, kCopyValues> weight{};
  std::array<double, kCopyValues> inverse_step_squared{};
};

const CopyWeights& copy_weights() {
  static const CopyWeights built = [] {
    CopyWeights w;
    const double total = kShapeWeight + kEnvelopeWeight + kStatisticsWeight;
    for (std::size_t i = 0; i < kCopyValues; ++i) {
      double step = 0.0;
      if (i < kShapeValues) {
        w.weight[i] = kShapeWeight / (kShapeValues * total);
        step = kShapeStep;
      } else if (i < kShapeValues + kEnvelopeValues) {
        w.weight[i] = kEnvelopeWeight / (kEnvelopeValues * total);
        step = kEnvelopeStep;
      } else {
        w.weight[i] = kStatisticsWeight / (kStatistics * total);
        step = kStatisticSteps[i - kShapeValues - kEnvelopeValues];
      }
      w.inverse_step_squared[i] = 1.0 / (step * step);
    }
    return w;
  }();
  return built;
}

// Where each group of kind descriptors lies: the sorted band shape about its mean and below
// its loudest band, the sorted envelope, the broad bands, the statistics.
constexpr std::size_t kKindShapeAt = 0, kKindPeakShapeAt = kShapeValues, kKindEnvelopeAt = 2 * kShapeValues,
                      kKindBroadAt = kKindEnvelopeAt + kEnvelopeValues, kKindStatisticsAt = kKindBroadAt + kBroadBands;
static_assert(kKindStatisticsAt + kKindStatistics == kKindValues);

// How a kind descriptor's weight moves with the pair's tonality t: not at all; as
// 1 − t × (1 − kPitchWeightForTones) (it tells where a sound lies in frequency); as 1 − t
// (the shape about its mean) or as t (the shape below its loudest band, where every band a
// tone leaves out is alike).
enum class Role : unsigned char { Plain, Pitch, MeanShape, PeakShape };

// Per kind descriptor: its weight (as above), its floor and its role.
struct KindWeights {
  std::array<double, kKindValues> weight{};
  std::array<double, kKindValues> floor{};
  std::array<Role, kKindValues> role{};
};

// Among the kind statistics: zero crossings, centroid, roll-off, and the low, mid and high
// band shares.
constexpr std::array<std::size_t, 6> kPitchStatistics = {0, 1, 2, 4, 5, 6};

const KindWeights& kind_weights() {
  static const KindWeights built = [] {
    KindWeights w;
    const double total = kSortedShapeWeight + kSortedEnvelopeWeight + kBroadWeight + kKindStatisticsWeight;
    for (std::size_t i = 0; i < kKindValues; ++i) {
      if (i < kKindEnvelopeAt) {
        w.weight[i] = kSortedShapeWeight / (kShapeValues * total);
        w.floor[i] = kSortedShapeFloor;
        w.role[i] = i < kKindPeakShapeAt ? Role::MeanShape : Role::PeakShape;
      } else if (i < kKindBroadAt) {
        w.weight[i] = kSortedEnvelopeWeight / (kEnvelopeValues * total);
        w.floor[i] = kSortedEnvelopeFloor;
      } else if (i < kKindStatisticsAt) {
        w.weight[i] = kBroadWeight / (kBroadBands * total);
        w.floor[i] = kBroadFloor;
        w.role[i] = Role::Pitch;
      } else {
        w.weight[i] = kKindStatisticsWeight / (kKindStatistics * total);
        w.floor[i] = kKindStatisticFloor;
      }
    }
    for (std::size_t s : kPitchStatistics) w.role[kKindStatisticsAt + s] = Role::Pitch;
    return w;
  }();
  return built;
}

// The factor that gives the encoder's components back: its length before the division.
double vector_length(std::span<const float, kComponents> v) {
  const double rms = v[kRms], peak = v[kPeak], crest = v[kCrest];
  if (rms > 0.0 && crest > 0.0) {
    const double length = (peak / rms) / crest;
    if (std::isfinite(length) && length > 0.0) return length;
  }
  const double length_term = v[kLength];
  if (length_term > 0.0 && std::isfinite(kFullRegionLength / length_term)) return kFullRegionLength / length_term;
  return 1.0;
}

// A difference in steps, saturating: z² ÷ (1 + z² ÷ saturation²).
inline double saturated(double z_squared, double saturation) {
  return z_squared / (1.0 + z_squared / (saturation * saturation));
}

// The descriptors that need neither the envelope's logarithms nor a sort: the band shape,
// the statistics and the broad bands.
void describe_bounding(std::span<const float, kComponents> v, Description& d) {
  const double length = vector_length(v);
  auto raw = [&](std::size_t i) { return static_cast<double>(v[i]) * length; };
  double* shape = d.copy.data();
  double loudest = -std::numeric_limits<double>::infinity();
  for (std::size_t b = 0; b < kShapeValues; ++b) loudest = std::max(loudest, raw(b));
  double mean = 0.0;
  for (std::size_t b = 0; b < kShapeValues; ++b) {
    shape[b] = std::max(raw(b) - loudest, -kShapeFloor);
    mean += shape[b];
  }
  mean /= static_cast<double>(kShapeValues);
  for (std::size_t b = 0; b < kShapeValues; ++b) shape[b] -= mean;
  // The loudest band, now at 0, stands −mean above the shape's mean. A pure tone crosses
  // zero twice per period, so its crossing rate is twice its centroid; a low rumble's
  // centroid lies above the frequency it crosses at.
  const double peaked = std::clamp((-mean - kTonalFrom) / (kTonalFull - kTonalFrom), 0.0, 1.0);
  const double crossings_over_centroid = raw(kCentroid) > 0.0 ? raw(kCrossings) / raw(kCentroid) : 0.0;
  d.tonality = peaked * std::clamp((crossings_over_centroid - kTonalCrossingsFrom) /
                                       (kTonalCrossingsFull - kTonalCrossingsFrom),
                                   0.0, 1.0);

  double* statistics = shape + kShapeValues + kEnvelopeValues;
  const std::array<double, kStatistics> values = {
      raw(kCrossings), raw(kCentroid), raw(kRolloff), std::log(std::max(raw(kCrest), 1e-6)),
      raw(kLow),       raw(kMid),      raw(kHigh),    raw(kOnset),
      raw(kQuiet),     raw(kLength),   std::log((raw(kFlux) + 1e-9) / (raw(kRms) + 1e-9))};
  std::copy(values.begin(), values.end(), statistics);

  double* broad = d.kind.data() + kKindBroadAt;
  constexpr std::size_t kPerBroad = kShapeValues / kBroadBands;
  for (std::size_t g = 0; g < kBroadBands; ++g) {
    broad[g] = std::accumulate(shape + g * kPerBroad, shape + (g + 1) * kPerBroad, 0.0) / kPerBroad;
  }
  double* kind_statistics = broad + kBroadBands;
  // Every statistic but the length: sounds of a kind come in all lengths.
  std::size_t k = 0;
  for (std::size_t i = 0; i < kStatistics; ++i) {
    if (i != kLengthStatistic) kind_statistics[k++] = statistics[i];
  }
}

// The rest, once describe_bounding has run: the envelope, and the shape and the envelope
// each sorted from the highest value down.
void describe_rest(std::span<const float, kComponents> v, Description& d) {
  double* envelope = d.copy.data() + kShapeValues;
  double envelope_mean = 0.0;
  for (std::size_t i = 0; i < kEnvelopeValues; ++i) envelope_mean += v[kEnvelope + i];
  envelope_mean /= static_cast<double>(kEnvelopeValues);
  for (std::size_t i = 0; i < kEnvelopeValues; ++i) {
    const double relative = envelope_mean > 1e-12 ? v[kEnvelope + i] / envelope_mean : 1.0;
    envelope[i] = std::log(relative + kEnvelopeSilence);
  }
  double* kind = d.kind.data();
  std::copy(d.copy.data(), d.copy.data() + kShapeValues, kind + kKindShapeAt);
  std::sort(kind + kKindShapeAt, kind + kKindShapeAt + kShapeValues, std::greater<>());
  for (std::size_t b = 0; b < kShapeValues; ++b) kind[kKindPeakShapeAt + b] = kind[kKindShapeAt + b] - kind[kKindShapeAt];
  std::copy(envelope, envelope + kEnvelopeValues, kind + kKindEnvelopeAt);
  std::sort(kind + kKindEnvelopeAt, kind + kKindEnvelopeAt + kEnvelopeValues, std::greater<>());
}

// The two distances over descriptors [from, to) of each array.
double copy_distance(const Description& a, const Description& b, std::size_t from, std::size_t to) {
  const CopyWeights& w = copy_weights();
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double d = a.copy[i] - b.copy[i];
    sum += w.weight[i] * saturated(d * d * w.inverse_step_squared[i], kCopySaturation);
  }
  return sum;
}

double kind_distance(const Description& a, const Description& b, const std::array<double, kKindValues>& inverse_spread,
                     std::size_t from, std::size_t to) {
  const KindWeights& w = kind_weights();
  const double t = std::min(a.tonality, b.tonality);
  const double factor[] = {1.0, 1.0 - t * (1.0 - kPitchWeightForTones), 1.0 - t, t};
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double d = a.kind[i] - b.kind[i];
    sum += factor[static_cast<std::size_t>(w.role[i])] * w.weight[i] *
           saturated(d * d * inverse_spread[i], kKindSaturation);
  }
  return sum;
}

double score_of(double copy, double kind) {
  const double as_copy = copy / kCopyScale;
  const double as_kind = kind / kKindScale;
  return kCopyShare * std::exp(-as_copy * as_copy) + (1.0 - kCopyShare) * std::exp(-as_kind * as_kind);
}

// Where the descriptors describe_bounding fills lie.
constexpr std::size_t kCopyEnvelopeFrom = kShapeValues, kCopyEnvelopeTo = kShapeValues + kEnvelopeValues;
constexpr std::size_t kKindSortedTo = kKindBroadAt;

// The distances over what describe_bounding fills: lower bounds of the whole distances.
std::pair<double, double> bounding_distances(const Description& a, const Description& b,
                                             const std::array<double, kKindValues>& inverse_spread) {
  return {copy_distance(a, b, 0, kCopyEnvelopeFrom) + copy_distance(a, b, kCopyEnvelopeTo, kCopyValues),
          kind_distance(a, b, inverse_spread, kKindSortedTo, kKindValues)};
}

}  // namespace

Description describe(std::span<const float, kComponents> v) {
  Description d;
  describe_bounding(v, d);
  describe_rest(v, d);
  return d;
}

void LibrarySpread::add(const Description& d) {
  ++count_;
  for (std::size_t i = 0; i < kKindValues; ++i) {
    sum_[i] += d.kind[i];
    squares_[i] += d.kind[i] * d.kind[i];
  }
}

void LibrarySpread::merge(const LibrarySpread& other) {
  count_ += other.count_;
  for (std::size_t i = 0; i < kKindValues; ++i) {
    sum_[i] += other.sum_[i];
    squares_[i] += other.squares_[i];
  }
}

std::array<double, kKindValues> LibrarySpread::inverse_spread() const {
  const KindWeights& w = kind_weights();
  std::array<double, kKindValues> out{};
  const auto n = static_cast<double>(count_);
  for (std::size_t i = 0; i < kKindValues; ++i) {
    double variance = 0.0;
    if (count_ > 1) {
      const double mean = sum_[i] / n;
      variance = std::max(0.0, (squares_[i] - n * mean * mean) / (n - 1.0));
    }
    out[i] = 1.0 / (variance + w.floor[i] * w.floor[i]);
  }
  return out;
}

std::optional<double> Comparison::score(std::span<const float, kComponents> stored, float at_least) const {
  Description d;
  describe_bounding(stored, d);
  auto [copy, kind] = bounding_distances(query_, d, inverse_spread_);
  // Every further descriptor only adds to the distances, so the score can only fall; as
  // floats round in order, a bound below `at_least` puts the score's float below it too.
  if (static_cast<float>(score_of(copy, kind)) < at_least) return std::nullopt;
  describe_rest(stored, d);
  copy += copy_distance(query_, d, kCopyEnvelopeFrom, kCopyEnvelopeTo);
  kind += kind_distance(query_, d, inverse_spread_, 0, kKindSortedTo);
  return score_of(copy, kind);
}

}  // namespace quillmar::acoustic_comparison
