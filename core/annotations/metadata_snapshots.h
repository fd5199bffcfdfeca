#pragma once
// The stored metadata of an asset as its outside readers need it: a snapshot shaped like
// freshly read metadata (so the import can skip parsing an unchanged file), the map of
// fields the metadata writer writes back into the file, and the backups of the metadata
// chunks the writer is about to replace. (The artwork bytes the writer embeds come from
// `asset_artwork_bytes_for_path` in artwork_rows.h.)
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/asset_fields.h"
#include "core/catalogue/file_signatures.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// The stored metadata of one asset.
struct AssetMetadataSnapshotDto {
  std::string asset_id;
  // Catalogue columns as display fields, then dictionary entries; each name once, no
  // value empty or only white space.
  std::vector<AssetMetadataFieldDto> fields;
  std::optional<std::string> artwork_data_url;
  std::optional<std::string> artwork_hash;
  int64_t artwork_len = 0;  // never below 0

  bool operator==(const AssetMetadataSnapshotDto&) const = default;
};

// Adds (name, value) unless the value is absent or only white space, or a field of
// exactly that name (byte for byte) is already present: the first one keeps its place
// and value.
void push_metadata_snapshot_field(std::vector<AssetMetadataFieldDto>& fields, std::string_view name,
                                  const std::optional<std::string>& value);
void push_unique_metadata_snapshot_field(std::vector<AssetMetadataFieldDto>& fields, std::string name,
                                         std::string value);

// The snapshot of the live asset stored at `path`; none when there is none. With a
// signature, only when the stored size and seconds equal it (and the nanoseconds, where
// both sides have them), so a changed file gives none and is parsed again. Runs on the
// detail read connection ("asset_metadata_snapshot").
Result<std::optional<AssetMetadataSnapshotDto>> asset_metadata_snapshot_matching_file(
    const AppDb& db, std::string_view path, const std::optional<FileSignature>& signature);

// Field name -> value (ordered by name, byte for byte) of the live asset at `path`: its
// dictionary entries, then the nine main columns ("Filename", "Description", "FXName",
// "Artist", "Library", "Category", "SubCategory", "Keywords", "Publisher") replacing
// entries of the same name. Values that are empty or only white space are left out.
// "未找到素材" when there is no live asset at `path`.
Result<std::map<std::string, std::string>> writable_metadata_for_path(const AppDb& db, std::string_view path);

// Stores the bytes of chunk `chunk_id` of the file at `path` as they were before a
// rewrite, then keeps only the newest `keep` backups (by row id) of that path and chunk
// (keep 0 keeps all); both in one transaction. Returns the new row's id.
Result<int64_t> insert_metadata_backup(const AppDb& db, std::string_view path, std::string_view chunk_id,
                                       std::span<const unsigned char> bytes, std::optional<int64_t> file_size,
                                       std::optional<int64_t> file_mtime, uint32_t keep);

}  // namespace quillmar::db
