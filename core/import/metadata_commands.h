#pragma once
// Reading audio file metadata for the import (a parsed asset per file, with fallback
// fields from header probes when the metadata reader cannot parse the file) and for the
// detail panel (the stored snapshot for library sounds, the file itself otherwise).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/catalogue/asset_batch.h"
#include "core/import/import_commands.h"
#include "core/roots/portable_path_resolver.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::metadata_commands {

// ---------------------------------------------------------------------------------------
// Import metadata reading

// The worker's entry point: the parsed asset or the file's failure (user-facing text).
// Nothing thrown while the file is read escapes; it becomes the file's failure. The path
// is the file's own (raw bytes); a failure shows it with invalid UTF-8 replaced.
import_commands::ImportReadResult read_audio_metadata_for_import_safely(const std::filesystem::path& path,
                                                                         std::optional<std::int64_t> size,
                                                                         std::optional<std::int64_t> modified);

// The reading itself: the reader's fields (with the container probe's technical fields
// when the reader found tags but no audio), else fallback fields from the header probes;
// the raw error text otherwise. A file without audio (empty, only a tag, a video) fails,
// its text naming the cause: "unsupported or unreadable audio file: " and "empty file",
// "no audio track", "format not supported (...)" or "damaged data: <reader's text>". The
// path becomes the asset's UTF-8 text here, and only here; a path that is not valid UTF-8
// fails with the probe's own text.
Result<db::ParsedAssetOwned> read_audio_metadata_for_import_with_db(const std::filesystem::path& path,
                                                                    std::optional<std::int64_t> size,
                                                                    std::optional<std::int64_t> modified);

// The guard of `read_audio_metadata_for_import_safely` around any reader: its error text,
// or the message of whatever it throws, becomes the file's user-facing failure.
using ImportFileReader = std::function<Result<db::ParsedAssetOwned>(
    const std::filesystem::path& path, std::optional<std::int64_t> size, std::optional<std::int64_t> modified)>;
import_commands::ImportReadResult read_audio_metadata_for_import_with_reader(const std::filesystem::path& path,
                                                                              std::optional<std::int64_t> size,
                                                                              std::optional<std::int64_t> modified,
                                                                              const ImportFileReader& reader);

// Undoes the compact text's escapes (\\, \n, \r, \t); other backslashes stay.
std::string compact_unescape(std::string_view text);

// The records of compact metadata text (one "key TAB value" per line), in text order.
std::vector<db::MetadataField> parse_compact_metadata(std::string_view text);

enum class AiffProbeOutcome { NotAiff, Handled };

// Adds SampleRate, TotalFrames, Duration, Channels and BitDepth from an AIFF/AIFC COMM
// chunk; NotAiff when the file does not start with an AIFF form.
Result<AiffProbeOutcome> append_aiff_header_fields(const std::filesystem::path& path,
                                                   std::vector<db::MetadataField>& fields);

// Adds the same fields from the first known stream of the container: from an MP4's boxes
// when they can vouch for what FFmpeg would report, else through FFmpeg's demuxers.
Result<void> append_probe_audio_fields(const std::filesystem::path& path, std::vector<db::MetadataField>& fields);

// The two roads of `append_probe_audio_fields` on their own (tests compare them): always
// FFmpeg, and the MP4 boxes alone (false, with the fields unchanged, when they cannot vouch).
Result<void> append_ffmpeg_probe_audio_fields(const std::filesystem::path& path,
                                              std::vector<db::MetadataField>& fields);
bool append_mp4_box_audio_fields(const std::filesystem::path& path, std::vector<db::MetadataField>& fields);

// Replaces the value of the first field named `key`, else appends; a blank value changes
// nothing.
void upsert_fallback_field(std::vector<db::MetadataField>& fields, std::string_view key, std::string value);

// [[hh:]mm:]ss.mmm of the seconds (negative and NaN as 0).
std::string format_import_duration(double seconds);

// ---------------------------------------------------------------------------------------
// Detail-panel metadata

struct MetadataFieldDto {
  std::string key;
  std::string value;
  bool operator==(const MetadataFieldDto&) const = default;
};

struct AudioMetadataDto {
  std::vector<MetadataFieldDto> fields;
  std::uint64_t artwork_len = 0;
  std::optional<std::string> artwork_data_url;
  std::optional<std::string> artwork_hash;  // only for answers from the catalogue

  // {"fields": [{"key","value"}...], "artwork_len", "artwork_data_url", "artwork_hash"}
  nlohmann::ordered_json serialize() const;
  bool operator==(const AudioMetadataDto&) const = default;
};

void to_json(nlohmann::ordered_json& out, const MetadataFieldDto& field);
void to_json(nlohmann::ordered_json& out, const AudioMetadataDto& dto);

// The metadata of one sound for the inspector: the stored snapshot when the library holds
// a live asset at exactly `path`, else the file read from disk (resolved through
// `resolver` when given). Records a "metadata.read" event except when the catalogue query
// fails. Blocking.
Result<AudioMetadataDto> read_audio_metadata(const db::AppDb& db,
                                             const portable_paths::PortablePathResolver* resolver,
                                             std::string_view path);

}  // namespace quillmar::metadata_commands

namespace quillmar::import_commands {
// The import workers' entry point also goes by its place in the import module.
using metadata_commands::read_audio_metadata_for_import_safely;
}  // namespace quillmar::import_commands
