#include "core/db/asset_tag_sync.h"

#include <fmt/format.h>

namespace quillmar::db {
namespace {

constexpr std::string_view kClearSql = "DELETE FROM asset_tags WHERE asset_id = ?1";
constexpr std::string_view kInsertSql = "INSERT OR IGNORE INTO asset_tags (asset_id, tag) VALUES (?1, ?2)";

// Binds the arguments from ?1 on and runs the statement to completion. The statement
// is reset first, so one prepared statement serves any number of calls.
template <typename... Args>
Result<void> run_bound_then_reset(Statement& stmt, const Args&... args) {
  stmt.reset();
  if (auto bound = stmt.bind_all(args...); !bound) return bound;
  auto done = stmt.run();
  // Reset at once so a reused statement never keeps the table's read cursor open.
  stmt.reset();
  return done;
}

}  // namespace

Result<void> sync_asset_tags_with_statements(Statement& clear, Statement& insert, int64_t local_id,
                                             std::string_view tag_list) {
  if (auto done = run_bound_then_reset(clear, local_id); !done) {
    return err(fmt::format("failed to clear asset tags: {}", done.error()));
  }
  return for_each_tag(tag_list, [&](std::string_view tag) -> Result<void> {
    if (auto done = run_bound_then_reset(insert, local_id, tag); !done) {
      return err(fmt::format("failed to insert asset tag: {}", done.error()));
    }
    return ok();
  });
}

Result<void> sync_asset_tags(const Connection& conn, int64_t local_id, std::string_view tag_list) {
  auto clear = conn.prepare(kClearSql);
  if (!clear) return err(fmt::format("failed to clear asset tags: {}", clear.error()));
  auto insert = conn.prepare(kInsertSql);
  if (!insert) return err(fmt::format("failed to insert asset tag: {}", insert.error()));
  return sync_asset_tags_with_statements(*clear, *insert, local_id, tag_list);
}

}  // namespace quillmar::db
