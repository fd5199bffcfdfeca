#pragma once
// Writes edited fields and the cover image into an MP3 file's leading ID3v2 tag as
// ID3v2.4. The new tag overwrites the old one in place when it fits the old tag's bytes
// (the rest becomes padding); otherwise, or when the in-place write cannot be done, the file
// is rebuilt into a temporary file that replaces it atomically. Everything after the old tag
// (audio frames, trailing tags) is kept byte for byte.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "core/metadata_writer/atomic.h"
#include "core/metadata_writer/id3.h"
#include "core/metadata_writer/schema.h"
#include "core/base/result.h"

namespace quillmar::metadata_writer::mp3 {

// The tag builder, under the names the other writers know it by.
using id3::build_id3v24_body_with_artwork;
using id3::encode_tag;
using id3::Id3Frame;
using id3::id3_syncsafe;
using id3::merge_frames;
using id3::merge_id3_tag;
using id3::pad_tag_to_len;
using id3::parse_tag_bytes;
using id3::upsert_txxx;

// The size of the pieces the rebuild streams the audio in.
inline constexpr std::size_t COPY_BUFFER_LEN = 1048576;

// The leading tag of a file: the bytes it occupies (header, body and a v2.4 footer; 0 when
// the file has no ID3v2 tag) and its frames.
struct ExistingTag {
  std::uint64_t old_tag_len = 0;
  std::vector<Id3Frame> frames;
};

// Writes `fields` and the optional front cover into the MP3 at `path`.
Result<void> write_with_artwork(const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork);

// The two ways of putting the new tag into the file; tests replace them to inject failures.
struct Mp3WriteSteps {
  // Overwrites the first `slot_len` bytes of the file with the tag padded to that length,
  // unless the file no longer matches `read`.
  std::function<Result<void>(const std::filesystem::path& path, const atomic::SourceStamp& read,
                             std::span<const std::uint8_t> new_tag, std::uint64_t slot_len)>
      in_place;
  // Rebuilds the file (new tag + bytes after the old tag) through a temporary file and
  // renames it over the original, unless the file no longer matches `read`.
  std::function<Result<void>(const std::filesystem::path& path, const atomic::SourceStamp& read,
                             std::span<const std::uint8_t> new_tag, std::uint64_t old_tag_len)>
      replace;
};
Mp3WriteSteps default_mp3_steps();
Result<void> write_with_steps(const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork,
                              const Mp3WriteSteps& steps);

// The leading tag of the file at `path`; a file without one has length 0 and no frames.
Result<ExistingTag> read_existing_tag(const std::filesystem::path& path);

// Writes `new_tag` padded to `slot_len` over the start of the file, leaving its length and
// every byte after the slot as they are. A file that no longer matches `read` is left
// alone: FILE_CHANGED_DURING_WRITE.
Result<void> in_place_overwrite(const std::filesystem::path& path, const atomic::SourceStamp& read,
                                std::span<const std::uint8_t> new_tag, std::uint64_t slot_len);

// Writes `new_tag` followed by the source's bytes after its first `old_tag_len` bytes into
// the empty file open as `output`. The producer of the temporary file.
Result<void> rebuild_mp3(const std::filesystem::path& source, int output, std::span<const std::uint8_t> new_tag,
                         std::uint64_t old_tag_len);

}  // namespace quillmar::metadata_writer::mp3
