#pragma once
// Writes edited fields and the cover image into AIFF and AIFC files: the metadata goes into
// one "ID3 " chunk holding an ID3v2.4 tag (frames of an old tag that the writer does not own
// stay), every other chunk is copied byte for byte, and the new file replaces the old one
// through a temporary file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/metadata_writer/atomic.h"
#include "core/metadata_writer/schema.h"
#include "core/base/result.h"

namespace quillmar::metadata_writer::aiff {

inline constexpr std::size_t COPY_BUFFER_LEN = 1048576;

// One chunk of the source that is copied unchanged.
struct AiffChunk {
  std::uint64_t body_offset = 0;
  std::array<char, 4> id{};
  std::uint32_t size = 0;

  bool operator==(const AiffChunk&) const = default;
};

// What the writer learned from the source. The old "ID3 " chunk is never in `chunks`.
struct AiffPlan {
  std::array<char, 4> form_type{};  // "AIFF" or "AIFC"
  std::vector<AiffChunk> chunks;
  std::optional<std::size_t> id3_position;  // number of copied chunks before the old "ID3 " chunk
  std::optional<std::vector<std::uint8_t>> existing_id3;
};

// Writes `fields` and the optional front cover into the AIFF/AIFC file at `path`; `format`
// (Aiff or Aifc) does not change what is written.
Result<void> write_with_artwork(const std::filesystem::path& path, const FieldMap& fields, MetadataFormat format,
                                const Artwork& artwork);
// The same with the file-system operations of the replacement given (tests inject failures).
Result<void> write_with_artwork(const std::filesystem::path& path, const FieldMap& fields, MetadataFormat format,
                                const Artwork& artwork, const atomic::ReplaceOps& ops);

// Walks the chunks of the file at `path` by the file's length.
Result<AiffPlan> plan(const std::filesystem::path& path);

// Writes the FORM container of the planned chunks with the "ID3 " chunk holding `tag` into
// the empty file open as `output`. Refused when the FORM size would not fit 32 bits.
Result<void> write_output(const std::filesystem::path& source, int output, const AiffPlan& plan,
                          std::span<const std::uint8_t> tag);

// Writes the "ID3 " chunk of `tag` (and its pad byte) to `out`.
Result<void> emit_id3(std::FILE* out, std::span<const std::uint8_t> tag);

}  // namespace quillmar::metadata_writer::aiff
