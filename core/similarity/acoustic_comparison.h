#pragma once
// How "Find Similar Sounds" compares two stored acoustic vectors, so that a change of level
// moves nothing and a score reads as what it is.
//
// A stored vector is the encoder's 64 components divided by their length. The length comes
// back from the crest factor, which the vector holds in its own right (peak ÷ RMS) beside
// the peak and the RMS. What a gain changes is then taken out: the mean log mel bands are
// compared as a shape (the loudest band at 0, floored kShapeFloor below it, mean removed),
// the loudness envelope over its own mean (as logarithms), the spectral flux over the RMS;
// the RMS and the peak themselves are left out, and the other components do not depend on
// level. Two closenesses make the score:
// - as a copy: every one of those components in steps of what copying a sound changes in
//   it (another level, another sample rate, a codec, a mild EQ), saturating, so that a copy
//   stays near 1 and any other sound falls to 0;
// - as a kind of sound: the same descriptors freed of where a sound's loudest bands and loud
//   moments lie (the band levels and the envelope each sorted, the spectrum's broad balance,
//   the level-free statistics), each measured against its spread over the library's stored
//   vectors, so that tones find tones at another pitch and clicks other clicks at another
//   rate. Where a pair are both tones (the band shape peaks sharply, zero crossings follow
//   the centroid), the descriptors that say where the sound lies in frequency (the broad
//   bands, zero crossings, centroid, roll-off, the low, mid and high shares) weigh only
//   kPitchWeightForTones as much: for two tones they tell the pitch, not the kind; and the
//   sorted shape is taken below its loudest band rather than about its mean, where how many
//   bands a tone spreads into would shift all the others.
//   score = kCopyShare × exp(−(copy distance ÷ kCopyScale)²)
//         + (1 − kCopyShare) × exp(−(kind distance ÷ kKindScale)²).
// A copy reads about 90 % or more, a sound of the same kind about 40 to 85 %, other sounds
// less.
#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace quillmar::acoustic_comparison {

inline constexpr std::size_t kComponents = 64;
// Copy descriptors: 32 band shape values, 16 envelope values, 11 statistics.
inline constexpr std::size_t kShapeValues = 32;
inline constexpr std::size_t kEnvelopeValues = 16;
inline constexpr std::size_t kStatistics = 11;
inline constexpr std::size_t kCopyValues = kShapeValues + kEnvelopeValues + kStatistics;
// Kind descriptors: the sorted shape about its mean and below its loudest band, the sorted
// envelope, 8 broad bands, 10 statistics (all but the length).
inline constexpr std::size_t kBroadBands = 8;
inline constexpr std::size_t kKindStatistics = kStatistics - 1;
inline constexpr std::size_t kKindValues = 2 * kShapeValues + kEnvelopeValues + kBroadBands + kKindStatistics;

// How far below the loudest band a band still counts (natural log of magnitude, about 60 dB):
// what lies lower is quantisation, codec or aliasing noise, not the sound.
inline constexpr double kShapeFloor = 7.0;
inline constexpr double kCopyShare = 0.25;
inline constexpr double kCopyScale = 6.0;
inline constexpr double kKindScale = 0.5;
// How far the loudest band stands above the shape's mean (natural log) where a sound starts
// to count as a tone, and where it counts fully: a sine stands about 6.4 above, a bell 5.2,
// beeps 4.3, an engine 3.2, noises and voices 2.3 or less.
inline constexpr double kTonalFrom = 3.0;
inline constexpr double kTonalFull = 5.5;
// And how many zero crossings per centroid's period: a pure tone's two, a noise's about two,
// a low rumble's below one (a noise never peaks, so it stays out).
inline constexpr double kTonalCrossingsFrom = 0.9;
inline constexpr double kTonalCrossingsFull = 1.3;
inline constexpr double kPitchWeightForTones = 0.2;

// The level-free descriptors of one stored vector (64 components, in order).
struct Description {
  std::array<double, kCopyValues> copy{};
  std::array<double, kKindValues> kind{};
  double tonality = 0.0;  // 0 … 1, from how far the loudest band stands out
};
Description describe(std::span<const float, kComponents> vector);

// The kind descriptors' spread over a library: sums kept as vectors are added, merged
// across the parts of a scan.
class LibrarySpread {
 public:
  void add(const Description& d);
  void merge(const LibrarySpread& other);
  std::size_t count() const { return count_; }
  // Per kind descriptor, 1 ÷ (the library's variance + its floor²); with fewer than two
  // vectors only the floor weighs.
  std::array<double, kKindValues> inverse_spread() const;

 private:
  std::size_t count_ = 0;
  std::array<double, kKindValues> sum_{};
  std::array<double, kKindValues> squares_{};
};

// One query against many stored vectors, as a scan meets them: the score of each, worked
// out only as far as it can still reach `at_least` (the descriptors that need no
// logarithm or sort bound it first).
class Comparison {
 public:
  Comparison(const Description& query, const std::array<double, kKindValues>& inverse_spread)
      : query_(query), inverse_spread_(inverse_spread) {}
  // The score of `stored`, or nothing when it is below `at_least` as a float.
  std::optional<double> score(std::span<const float, kComponents> stored, float at_least) const;

 private:
  Description query_;
  std::array<double, kKindValues> inverse_spread_;
};

}  // namespace quillmar::acoustic_comparison
