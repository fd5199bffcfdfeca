#pragma once
// Writes edited metadata into WAV, broadcast-wave and RF64 files. The writer owns the
// `bext` text fields, the `LIST`/`INFO` list, the `iXML` document and the `id3 ` tag; every
// other chunk (audio included) is copied byte for byte and keeps its place. New metadata
// chunks go right before `data`. A plain RIFF file is first tried with the copy-on-write
// clone-and-patch update (clone_patch.h); otherwise the whole new file is written to a
// temporary file that replaces the original (atomic.h). RF64 stays RF64, RIFF stays RIFF,
// and a RIFF file that would reach 4 GiB is refused.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/metadata_writer/atomic.h"
#include "core/metadata_writer/schema.h"
#include "core/metadata_writer/wav_plan.h"
#include "core/base/result.h"

namespace quillmar::metadata_writer::wav {

inline constexpr std::size_t BEXT_MIN_LEN = 602;

inline constexpr std::string_view RIFF_4GIB_ERROR =
    "RIFF metadata write would exceed 4 GiB; source file is not RF64 so an in-place upgrade would corrupt existing "
    "offsets. Re-encode to RF64 before writing.";

// Writes `fields` and the optional cover image into the WAV/BWF/RF64 file at `path`;
// `format` is Wav or Rf64 as detected.
Result<void> write_with_artwork(const std::filesystem::path& path, const FieldMap& fields, MetadataFormat format,
                                const Artwork& artwork);
// The same with the file-system operations given (tests inject a fake clone or failures).
Result<void> write_with_artwork(const std::filesystem::path& path, const FieldMap& fields, MetadataFormat format,
                                const Artwork& artwork, const atomic::ReplaceOps& ops);

// The new `bext` body, or nothing when there is neither an old body nor a value for any of
// the Description, Originator and OriginatorReference slots. Values are cut to their slot
// at a UTF-8 character boundary.
std::optional<std::string> build_bext(const FieldMap* fields, const std::optional<std::string>& existing);

// The new `LIST` body of type INFO, or nothing when there is neither an old body nor a
// value for any field with an INFO id. A malformed old list is an error (its items would
// otherwise be lost).
Result<std::optional<std::string>> build_list(const FieldMap* fields, const std::optional<std::string>& existing);

// The new iXML document, or nothing when no field goes into iXML and there is no old
// body. An old body that is not UTF-8 or does not parse is an error.
Result<std::optional<std::string>> build_ixml(const FieldMap& fields, const std::optional<std::string>& existing);

// Whether the write needs an ID3 chunk: artwork given, or a value for a field that has an
// ID3 frame or a TXXX description.
bool needs_id3(const FieldMap& fields, const Artwork& artwork);

// Walks the file's chunks and plans the new file: owned chunks replaced, every other chunk
// copied, missing metadata chunks inserted before `data`. Nothing is written.
Result<WritePlan> plan_write(const std::filesystem::path& path, const FieldMap& fields, MetadataFormat format,
                             const Artwork& artwork);

// The size of the new file's content after the 12-byte header.
std::uint64_t planned_content_size(const WritePlan& plan);

// Writes the complete new file for `plan` from `source` into the empty file open as
// `output`. For RF64 the `ds64` chunk is regenerated with the new sizes.
Result<void> write_output(const std::filesystem::path& source, int output, const WritePlan& plan);

}  // namespace quillmar::metadata_writer::wav
