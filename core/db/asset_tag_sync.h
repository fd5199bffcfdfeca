#pragma once
// The tag rows of one asset, kept in step with its tag list. Lives with the database
// because migrations and the catalogue's batch write both rebuild tag rows.
#include <cstdint>
#include <string_view>

#include "core/base/text.h"
#include "core/base/result.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {

// Calls `visit` with each tag of a list in order. Only the ASCII comma separates tags;
// full-width commas and semicolons are ordinary characters of a tag.
template <typename Visit>
Result<void> for_each_tag(std::string_view tag_list, Visit&& visit) {
  for (size_t start = 0; start <= tag_list.size();) {
    const size_t comma = tag_list.find(',', start);
    const size_t end = comma == std::string_view::npos ? tag_list.size() : comma;
    const std::string_view tag = text::trim_unicode_white_space(tag_list.substr(start, end - start));
    if (!tag.empty()) {
      if (auto done = visit(tag); !done) return done;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ok();
}

// Replaces the tag rows of the asset `local_id` by the tags of `tag_list`; an exact
// repeat is stored once. Opens no transaction of its own: rows written before a failure
// stay unless the caller's transaction is rolled back.
Result<void> sync_asset_tags(const Connection& conn, int64_t local_id, std::string_view tag_list);

// The same with statements the caller prepared once and reuses for many assets:
// `clear` is "DELETE FROM asset_tags WHERE asset_id = ?1" and `insert` is
// "INSERT OR IGNORE INTO asset_tags (asset_id, tag) VALUES (?1, ?2)". Answers how many
// tag rows it added (an exact repeat adds none).
Result<int64_t> sync_asset_tags_with_statements(Statement& clear, Statement& insert, int64_t local_id,
                                                std::string_view tag_list);

// The insert half alone, for an asset known to hold no tag rows yet.
Result<int64_t> insert_asset_tags_with_statement(Statement& insert, int64_t local_id, std::string_view tag_list);

}  // namespace quillmar::db
