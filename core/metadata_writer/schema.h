#pragma once
// The one table that decides what the metadata writers put into audio files (which stored
// fields are writable, how long a value may be, and under which name each container
// stores it), the container detection, and the single entry point that backs up the old
// metadata and hands a file to the writer of its format.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::metadata_writer {

// Field key -> value, ordered by key byte for byte, one value per key. Every writer
// receives it read-only.
using FieldMap = std::map<std::string, std::string>;

// The optional bytes of a cover image (JPEG, PNG, ...). Absent and empty are different:
// an absent image is not written at all.
using Artwork = std::optional<std::span<const std::uint8_t>>;

// The broadcast-wave `bext` text field a value fills.
enum class BextSlot { Description, Originator, OriginatorReference, None };

// One row of the field table; each writer reads its own columns.
struct FieldSpec {
  std::optional<std::size_t> max_len;  // largest value length in UTF-8 bytes; absent: no cap
  std::string_view key;                // the key as the library stores it (case-sensitive)
  std::optional<std::string_view> info_id;       // RIFF LIST/INFO sub-chunk id (4 bytes)
  std::optional<std::string_view> ixml_element;  // simple element under the iXML root
  std::optional<std::string_view> ixml_bext;     // element inside the iXML BEXT block
  std::optional<std::string_view> steinberg;     // attribute name in the iXML STEINBERG list
  std::optional<std::string_view> aswg;          // element inside the iXML ASWG block
  std::optional<std::string_view> id3_frame;     // ID3v2 text frame id (4 bytes)
  std::optional<std::string_view> txxx;          // description of an ID3v2 TXXX frame
  std::optional<std::string_view> vorbis;        // Vorbis comment name
  bool ixml_user = false;                        // also written as iXML USER/<key>
  BextSlot bext_slot = BextSlot::None;
};

namespace schema {

// The 54 writable fields, in the order the writers walk them (new INFO sub-chunks, ID3
// frames and Vorbis comments are appended in this order; the first row with a value
// wins a bext slot).
extern const std::array<FieldSpec, 54> FIELDS;

// The row whose key equals `key` exactly; none for any other text.
const FieldSpec* find_field(std::string_view key);

// Shortens each capped value longer than its cap to the longest prefix of at most cap
// bytes that ends on a UTF-8 character boundary. Uncapped and unknown keys stay as they are.
void apply_length_caps(FieldMap& fields);

}  // namespace schema

// The container of a file, with the codes the write log uses.
enum class MetadataFormat : std::uint8_t {
  Wav = 0,   // RIFF/WAVE
  Rf64 = 1,  // RF64/WAVE
  Aiff = 2,
  Aifc = 3,
  Flac = 4,
  Mp3 = 5,
  Mp4 = 6,
  Unknown = 7,
};

// "WAV", "RF64", "AIFF", "AIFC", "FLAC", "MP3", "MP4", "Unknown".
std::string_view display_name(MetadataFormat format);

// What one write did; the caller owns it.
struct WriteReport {
  std::vector<std::string> backed_up;  // backed-up chunk ids, in file order
  std::uint64_t bytes_before = 0;      // file size before the write; 0 when unreadable
  std::uint64_t bytes_after = 0;       // file size after the write; 0 when unreadable
  MetadataFormat format = MetadataFormat::Unknown;

  bool operator==(const WriteReport&) const = default;
};

// The container of the file at `path`, from its first 12 bytes (an MP3 without a leading
// ID3 tag only by its ".mp3" extension). Never Unknown: an unrecognised file is an error.
Result<MetadataFormat> detect_format(const std::filesystem::path& path);

// The MIME type of image bytes by their signature; "application/octet-stream" when unknown.
std::string_view artwork_mime_type(std::span<const std::uint8_t> bytes);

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
  std::function<Result<void>(const std::filesystem::path&, const FieldMap&, const Artwork&)> mp3;
  std::function<Result<void>(const std::filesystem::path&, const FieldMap&)> mp4;
};

// The real writers of every format, after the given backup snapshot.
WriterSteps default_writer_steps(SnapshotStep snapshot);

// Writes `fields` (already capped) and the optional cover image into the file at `path`:
// refuses an empty write, detects the format, takes the backup snapshot (`snapshot`, which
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
