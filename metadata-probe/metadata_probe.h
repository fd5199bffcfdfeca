#pragma once
// Entry points of the metadata probe: a file's field list as JSON or compact text, and its
// embedded cover image.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::metadata_probe {

class MetadataError {
 public:
  enum class Kind { InvalidPath, MetadataRead, ArtworkRead };

  static MetadataError InvalidPath() { return MetadataError(Kind::InvalidPath, {}); }
  static MetadataError MetadataRead(std::string detail) {
    return MetadataError(Kind::MetadataRead, std::move(detail));
  }
  static MetadataError ArtworkRead(std::string detail) {
    return MetadataError(Kind::ArtworkRead, std::move(detail));
  }

  Kind kind() const { return kind_; }
  // The reader's own error text (empty for InvalidPath).
  const std::string& detail() const { return detail_; }
  // The display text.
  std::string message() const;

  bool operator==(const MetadataError&) const = default;

 private:
  MetadataError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// How the WAV reader's error begins when the format chunk claims what no decoder can
// take (thousands of channels, frames smaller than their samples): the file is damaged,
// whatever a container probe makes of its header.
inline constexpr std::string_view UNDECODABLE_WAV_FORMAT = "WAV format claims ";
// The same for an AIFF's COMM chunk.
inline constexpr std::string_view UNDECODABLE_AIFF_FORMAT = "AIFF COMM claims ";
// The same for a FLAC STREAMINFO block that the audio frames after it contradict.
inline constexpr std::string_view UNDECODABLE_FLAC_FORMAT = "FLAC STREAMINFO ";

template <typename T>
using ProbeResult = std::expected<T, MetadataError>;

// What the inspector shows of one file.
struct MetadataWithArtwork {
  std::string json;
  std::optional<std::string> artwork_data_url;  // absent when the file has no embedded image
  uint64_t artwork_size = 0;
};

// JSON text, artwork data URL and artwork size; fails as a whole when the artwork read fails.
ProbeResult<MetadataWithArtwork> read_metadata(const std::filesystem::path& path);
ProbeResult<std::string> read_metadata_json_fast_inner(const std::string& path_text);
// The compact text the import decodes again (probe_reader::fields_from_compact).
ProbeResult<std::string> read_metadata_compact_fast_inner(const std::string& path_text);
// The same fields as (key, value) pairs, in the reader's order: what the compact text
// decodes to, without writing and parsing the text.
ProbeResult<std::vector<std::pair<std::string, std::string>>> read_metadata_fields_fast_inner(
    const std::string& path_text);
// The embedded image bytes, empty when there are none.
ProbeResult<std::string> read_artwork_bytes(const std::string& path_text);
// "data:<mime>;base64,..." of the bytes, nothing for empty bytes.
std::optional<std::string> artwork_data_url(std::string_view bytes);
// The path's text when it is valid UTF-8 without NUL bytes.
ProbeResult<std::string> path_to_string(const std::filesystem::path& path);

// The interface language by its code ("zh", "en", "ja", …), for every read in the process:
// of an ID3 tag's comments, one in that language is taken first.
void set_interface_language(std::string_view code);

}  // namespace quillmar::metadata_probe
