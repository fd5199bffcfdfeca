#pragma once
// Writes edited fields and a front-cover image into a native FLAC file: the Vorbis
// comment block is rebuilt from the old comments plus the fields, the new picture takes
// the place of the first front cover, and every other block and all audio frames are
// copied byte for byte into a temporary file that then replaces the original.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/metadata_writer/atomic.h"
#include "core/metadata_writer/schema.h"
#include "core/base/result.h"

namespace quillmar::metadata_writer::flac {

// Largest body a FLAC metadata block header can describe (24 bits).
inline constexpr std::uint32_t MAX_BLOCK_LEN = 0xFFFFFF;

inline constexpr std::uint8_t BLOCK_STREAMINFO = 0;
inline constexpr std::uint8_t BLOCK_PADDING = 1;
inline constexpr std::uint8_t BLOCK_VORBIS_COMMENT = 4;
inline constexpr std::uint8_t BLOCK_PICTURE = 6;

// A block of the source copied unchanged.
struct CopyBlock {
  std::uint64_t body_offset = 0;
  std::uint32_t body_len = 0;  // at most 24 bits
  std::uint8_t block_type = 0;  // 7 bits

  bool operator==(const CopyBlock&) const = default;
};
// The place of the new VORBIS_COMMENT block.
struct VorbisBlock {
  bool operator==(const VorbisBlock&) const = default;
};
// A block whose body the plan holds (the new PICTURE block).
struct DataBlock {
  std::vector<std::uint8_t> body;
  std::uint8_t block_type = 0;

  bool operator==(const DataBlock&) const = default;
};
using PlannedBlock = std::variant<CopyBlock, VorbisBlock, DataBlock>;

// The block structure of a source file and the blocks of the new metadata section.
struct FlacPlan {
  std::vector<PlannedBlock> blocks;
  std::optional<std::vector<std::uint8_t>> vorbis_body;  // of the last VORBIS_COMMENT block
  std::uint64_t audio_start = 0;  // just after the last metadata block
  std::uint64_t file_len = 0;
};

// One Vorbis comment: the text before and after the first "=".
using CommentEntry = std::pair<std::string, std::string>;

// Rewrites the file at `path` with the schema fields of `fields` as Vorbis comments (plus
// EMBEDDER=Quillmar) and, when given, `artwork` as its front cover.
Result<void> write_with_artwork(const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork);
// Whether the file already holds every field of `fields` as its Vorbis comment (upper-case
// names compared in any case, the program's EMBEDDER stamp aside) and, when given, `artwork`
// as its front cover: a write would change nothing a reader shows.
Result<bool> holds_already(const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork);
// The same with the file-system operations of the replacement given (tests inject failures).
Result<void> write_with_artwork(const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork,
                                const atomic::ReplaceOps& ops);

// Reads the block structure of the file at `path` into a plan; `new_picture` is the body
// of the PICTURE block that replaces the first front cover (or is appended).
Result<FlacPlan> parse(const std::filesystem::path& path, const std::optional<std::vector<std::uint8_t>>& new_picture);

// Sets comment `name` (upper-cased, ASCII letters only) to `value`: the first entry of
// that name in any case is replaced in place and any later ones of that name are
// removed, so exactly the new value remains; without one the entry is appended.
void upsert_entry(std::vector<CommentEntry>& entries, std::string_view name, std::string_view value);

// Writes "fLaC", the planned blocks (the last one flagged last) and the source's audio
// bytes into the empty file open as `output`.
Result<void> write_output(const std::filesystem::path& source, int output, const FlacPlan& plan,
                          std::span<const std::uint8_t> vorbis_body);

// The vendor text and the comments of a VORBIS_COMMENT body, with the fallbacks for a
// missing or damaged body; comments without "=" are dropped.
struct VorbisComments {
  std::string vendor;
  std::vector<CommentEntry> entries;
};
VorbisComments read_vorbis_comments(const std::optional<std::vector<std::uint8_t>>& body);

// The VORBIS_COMMENT body of `vendor` and `entries` (no framing bit).
std::vector<std::uint8_t> serialize_vorbis_comments(std::string_view vendor, const std::vector<CommentEntry>& entries);

// The PICTURE body (front cover) around `artwork`, with the decoded image's width,
// height and colour depth; "failed to decode artwork for FLAC PICTURE: ..." when the
// bytes are no image the decoder knows.
Result<std::vector<std::uint8_t>> build_picture_body(std::span<const std::uint8_t> artwork);

}  // namespace quillmar::metadata_writer::flac
