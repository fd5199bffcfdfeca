#pragma once
// The preview player's modifications rendered offline: reverse, and a speed change that
// either moves the pitch with it (varispeed, through the sinc converter) or keeps it
// (time stretch). The sound is held in memory, but for the pitch-keeping file render of a
// native WAV, which reads its source in blocks twice (study, then stretch).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/audio/sample_vector.h"
#include "core/base/result.h"

namespace quillmar::audio_convert {

enum class PlaybackStretchAlgorithm : std::uint8_t {
  Varispeed = 0,
  PitchPreserving = 1,
  QuillmarPv = 2,
  QuillmarWsola = 3,
};

// No text, or only white space: varispeed. Otherwise one of "varispeed",
// "pitch-preserving", "quillmar-pv", "quillmar-wsola" after trimming, case-sensitive;
// anything else "unsupported playback stretch algorithm: {trimmed}".
Result<PlaybackStretchAlgorithm> parse_playback_stretch_algorithm(std::optional<std::string_view> text);
std::string_view playback_stretch_algorithm_text(PlaybackStretchAlgorithm algorithm);

inline constexpr double kMinPlaybackModSpeed = 0.1;
inline constexpr double kMaxPlaybackModSpeed = 4.0;
inline constexpr double kUnitySpeedTolerance = 0.001;

// round(frames ÷ speed) (halves away from zero), at least 1, saturated at 64 bits; the
// frame count itself when the speed is within the unity tolerance.
std::uint64_t playback_mod_output_frames(std::uint64_t frames, double speed);

// The modified interleaved samples: "播放速度必须在 0.1x 到 4x 之间。" for a speed that is
// not finite or outside 0.1…4, the shape errors of `validate_decoded_sample_parts`, and
// the engines' errors.
Result<SampleVector> playback_mod_samples_from_parts(std::span<const float> samples, std::uint32_t sample_rate,
                                                     std::uint16_t channels, bool reverse, double speed,
                                                     PlaybackStretchAlgorithm algorithm);

// The file rendered with the modifications to a 24-bit WAV at the source's rate. The
// varispeed and pitch-keeping renders write their output as it is made.
Result<void> create_playback_mod_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                     bool reverse, double speed, PlaybackStretchAlgorithm algorithm);

struct RegionSeconds {
  double start = 0.0;
  double end = 0.0;
};

// A decoded array rendered to a 24-bit WAV at `target`: optionally a region with fades
// (in source time) and a channel selection (empty: every channel), then the speed and
// reverse modifications. Without a region or a channel list the array goes in unchanged.
Result<void> create_processed_wav_from_decoded(const std::filesystem::path& target, std::span<const float> samples,
                                               std::uint32_t sample_rate, double speed, double fade_in_ms,
                                               double fade_out_ms, std::uint16_t channels,
                                               std::optional<RegionSeconds> region,
                                               std::span<const std::uint64_t> channel_list, bool reverse,
                                               PlaybackStretchAlgorithm algorithm, std::string_view fade_curve);

}  // namespace quillmar::audio_convert
