#include "core/db/asset_tag_sync.h"

#include <fmt/format.h>

namespace quillmar::db {
namespace {

constexpr std::string_view kClearSql = "DELETE FROM asset_tags WHERE asset_id = ?1";
constexpr std::string_view kInsertSql = "INSERT OR IGNORE INTO asset_tags (asset_id, tag) VALUES (?1, ?2)";

}  // namespace

Result<int64_t> sync_asset_tags_with_statements(Statement& clear, Statement& insert, int64_t local_id,
                                                std::string_view tag_list) {
  if (auto done = clear.run_with(local_id); !done) {
    return err(fmt::format("failed to clear asset tags: {}", done.error()));
  }
  return insert_asset_tags_with_statement(insert, local_id, tag_list);
}

Result<int64_t> insert_asset_tags_with_statement(Statement& insert, int64_t local_id, std::string_view tag_list) {
  int64_t inserted = 0;
  auto done = for_each_tag(tag_list, [&](std::string_view tag) -> Result<void> {
    if (auto done = insert.run_with(local_id, tag); !done) {
      return err(fmt::format("failed to insert asset tag: {}", done.error()));
    }
    inserted += sqlite3_changes64(sqlite3_db_handle(insert.get()));
    return ok();
  });
  if (!done) return err(done.error());
  return inserted;
}

Result<void> sync_asset_tags(const Connection& conn, int64_t local_id, std::string_view tag_list) {
  auto clear = conn.prepare(kClearSql);
  if (!clear) return err(fmt::format("failed to clear asset tags: {}", clear.error()));
  auto insert = conn.prepare(kInsertSql);
  if (!insert) return err(fmt::format("failed to insert asset tag: {}", insert.error()));
  auto synced = sync_asset_tags_with_statements(*clear, *insert, local_id, tag_list);
  if (!synced) return err(synced.error());
  return ok();
}

}  // namespace quillmar::db
