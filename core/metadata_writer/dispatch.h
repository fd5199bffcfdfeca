#pragma once
// The single entry point of a metadata write: detects the container of a file, backs up
// the metadata the write may replace and hands the file to the writer of its format.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata_writer/schema.h"
#include "core/base/result.h"

namespace quillmar::metadata_writer {

// What one write did; the caller owns it.
struct WriteReport {
  std::vector<std::string> backed_up;  // backed-up chunk ids, in file order
  std::uint64_t bytes_before = 0;      // file size before the write; 0 when unreadable
  std::uint64_t bytes_after = 0;       // file size after the write; 0 when unreadable
  MetadataFormat format = MetadataFormat::Unknown;
  // Nothing was asked to be written (no field, no cover): the file was not opened.
  bool nothing_to_write = false;

  bool operator==(const WriteReport&) const = default;
};

// The container of the file at `path`, from its first 12 bytes (an MP3 without a leading
// ID3 tag only by its ".mp3" extension). Never Unknown: an unrecognised file is an error.
Result<MetadataFormat> detect_format(const std::filesystem::path& path);

// Stores the chunks a write may replace (the backup snapshot); returns their ids in file order.
using SnapshotStep = std::function<Result<std::vector<std::string>>(
    const std::filesystem::path& path, std::string_view stored_path, MetadataFormat format)>;

// The steps the dispatch runs. Tests pass their own to watch the routing.
struct WriterSteps {
  SnapshotStep snapshot;
  // Wav and Rf64.
  std::function<Result<void>(const std::filesystem::path&, const FieldMap&, MetadataFormat, const Artwork&)> wav;
  // Aiff and Aifc.
  std::function<Result<void>(const std::filesystem::path&, const FieldMap&, MetadataFormat, const Artwork&)> aiff;
  std::function<Result<void>(const std::filesystem::path&, const FieldMap&, const Artwork&)> flac;
  // Whether a FLAC already holds what `flac` would write (then nothing is written); none: always write.
  std::function<Result<bool>(const std::filesystem::path&, const FieldMap&, const Artwork&)> flac_holds;
  std::function<Result<void>(const std::filesystem::path&, const FieldMap&, const Artwork&)> mp3;
  std::function<Result<void>(const std::filesystem::path&, const FieldMap&)> mp4;
};

// The real writers of every format, after the given backup snapshot.
WriterSteps default_writer_steps(SnapshotStep snapshot);

// Writes `fields` (already capped) and the optional cover image into the file at `path`:
// an empty write touches nothing and says so (nothing_to_write); else detects the format, takes the backup snapshot (`snapshot`, which
// stores the old chunks under `stored_path`), runs the real writer of the format and
// reports the sizes before and after.
// Errors of every step come back unchanged; the file is untouched unless the writer ran.
Result<WriteReport> write_all_metadata_with_artwork(const std::filesystem::path& path, std::string_view stored_path,
                                                    const FieldMap& fields, const Artwork& artwork,
                                                    SnapshotStep snapshot);
// The same with every step given.
Result<WriteReport> write_all_metadata_with_steps(const std::filesystem::path& path, std::string_view stored_path,
                                                  const FieldMap& fields, const Artwork& artwork,
                                                  const WriterSteps& steps);

namespace mp4 {
// MP4/M4A metadata is not written: always the refusal text.
Result<void> write(const std::filesystem::path& path, const FieldMap& fields);
}  // namespace mp4

}  // namespace quillmar::metadata_writer
