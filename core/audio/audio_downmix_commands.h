#pragma once
// The player's audition variants of a sound: a mono downmix, a stereo downmix (dual mono
// from one channel) or a mid/side decode of chosen channels, rendered into a fresh file
// of the temporary folder "quillmar_mono_downmix" for playback.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::audio_downmix_commands {

inline constexpr std::string_view kDownmixTempFolder = "quillmar_mono_downmix";
// Channel numbers a request may name (zero-based, below this).
inline constexpr std::uint64_t kMaxRequestChannels = 512;

struct DownmixTempResult {
  std::string output_path;  // UTF-8 (invalid bytes replaced)
  std::string file_name;
  std::string source_path;  // the trimmed request path
  std::vector<std::uint64_t> channel_indices;
  bool operator==(const DownmixTempResult&) const = default;
};

// The request's channels with repeats removed, in the user's order (the first is Mid for
// a mid/side decode, and the order decides the left and right groups of a stereo
// downmix); none requested is empty. A number of 512 or more is an error naming it.
Result<std::vector<std::uint64_t>> normalize_channel_indices(const std::optional<std::vector<std::uint64_t>>& channels);

// "{stem} Downmix {suffix}.wav" with the cleaned stem, or "Quillmar Audio".
std::string downmix_file_name(const std::filesystem::path& source, std::string_view suffix);

Result<DownmixTempResult> create_ms_decode_temp(std::string_view source_path,
                                                const std::optional<std::vector<std::uint64_t>>& channels);
Result<DownmixTempResult> create_mono_downmix_temp(std::string_view source_path,
                                                   const std::optional<std::vector<std::uint64_t>>& channels);
Result<DownmixTempResult> create_stereo_downmix_temp(std::string_view source_path,
                                                     const std::optional<std::vector<std::uint64_t>>& channels);

}  // namespace quillmar::audio_downmix_commands
