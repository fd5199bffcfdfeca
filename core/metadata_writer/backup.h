#pragma once
// Before a writer changes an audio file, the metadata chunks or blocks the write may
// replace are copied byte for byte into the library database (one row per chunk, the
// three newest kept per asset path and chunk id). Only those chunks are read; everything
// else, the audio above all, is skipped by seeking.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata_writer/dispatch.h"
#include "core/metadata_writer/schema.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::metadata_writer::backup {

// One chunk as found in the file: its backup id and its raw bytes (stored header + body,
// no pad byte).
struct SnapshotEntry {
  std::string chunk_id;
  std::string bytes;

  bool operator==(const SnapshotEntry&) const = default;
};

// How many backups of one asset path and chunk id the database keeps.
inline constexpr std::uint32_t BACKUP_RETENTION = 3;

// The walks. Each opens the file read-only and returns the kept chunks in file order.
// RIFF and RF64: "bext", "iXML"/"ixml" (as "iXML"), "ID3 "/"id3 " (as "id3 ") and INFO
// lists (as "LIST"). In RF64 the sizes of chunks marked 0xFFFFFFFF come from ds64, so
// metadata after the audio is reached.
Result<std::vector<SnapshotEntry>> collect_wav_chunks(const std::filesystem::path& path);
// AIFF and AIFC: "ID3 " chunks.
Result<std::vector<SnapshotEntry>> collect_aiff_chunks(const std::filesystem::path& path);
// FLAC: Vorbis comment blocks, as "VORBIS_COMMENT" (header + body).
Result<std::vector<SnapshotEntry>> collect_flac_chunks(const std::filesystem::path& path);
// MP3: the ID3v2 tag at offset 0, as "ID3v2" (10-byte header + body, no footer).
Result<std::vector<SnapshotEntry>> collect_mp3_chunks(const std::filesystem::path& path);

// The entries of `format` (nothing for Mp4 and Unknown).
Result<std::vector<SnapshotEntry>> collect_chunks(const std::filesystem::path& path, MetadataFormat format);

// Walks the file and stores every entry under the asset's stored path (the file path
// when that is blank) with the file's size and modification time read before the walk.
// Returns the stored chunk ids in file order; the first failed insert stops (earlier rows
// stay).
Result<std::vector<std::string>> snapshot_chunks_for_backup(const std::filesystem::path& path,
                                                            std::string_view asset_path, MetadataFormat format,
                                                            const db::AppDb& db);

// The snapshot step of the writer dispatch bound to `db` (which must outlive the step).
SnapshotStep snapshot_step_for(const db::AppDb& db);

}  // namespace quillmar::metadata_writer::backup

namespace quillmar::metadata_writer {

// The writer dispatch with the backup snapshot stored into `db`.
Result<WriteReport> write_all_metadata_with_artwork(const std::filesystem::path& path, std::string_view stored_path,
                                                    const FieldMap& fields, const Artwork& artwork,
                                                    const db::AppDb& db);

}  // namespace quillmar::metadata_writer
