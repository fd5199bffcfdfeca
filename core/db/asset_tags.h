#pragma once
// The normalised copy of an asset's tag list: one `asset_tags` row per tag of
// `assets.super_tag`, keyed by the asset's local id, so tags can be counted, filtered,
// renamed and removed across the library.
#include <cstdint>
#include <string_view>

#include "core/db/sqlite.h"
#include "core/result.h"

namespace quillmar::db {

// Replaces the tag rows of the asset `local_id` by the tags of `tag_list`: the text is
// cut at every ASCII comma, each piece trimmed of Unicode white space, empty pieces
// dropped; an exact repeat is stored once. Opens no transaction of its own: rows
// written before a failure stay unless the caller's transaction is rolled back.
Result<void> sync_asset_tags(const Connection& conn, int64_t local_id, std::string_view tag_list);

// The same with statements the caller prepared once and reuses for many assets:
// `clear` is "DELETE FROM asset_tags WHERE asset_id = ?1" and `insert` is
// "INSERT OR IGNORE INTO asset_tags (asset_id, tag) VALUES (?1, ?2)".
Result<void> sync_asset_tags_with_statements(Statement& clear, Statement& insert, int64_t local_id,
                                             std::string_view tag_list);

}  // namespace quillmar::db
