#include "core/db/asset_tags.h"

#include <fmt/format.h>

#include "core/path_utils.h"

namespace quillmar::db {
namespace {

// Binds the arguments from ?1 on and runs the statement to completion. The statement
// is reset first, so one prepared statement serves any number of calls.
template <typename... Args>
Result<void> run_bound(Statement& stmt, const Args&... args) {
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
  if (auto done = run_bound(clear, local_id); !done) {
    return err(fmt::format("failed to clear asset tags: {}", done.error()));
  }
  // Only the ASCII comma separates tags; full-width commas and semicolons are ordinary
  // characters of a tag.
  for (size_t start = 0; start <= tag_list.size();) {
    const size_t comma = tag_list.find(',', start);
    const size_t end = comma == std::string_view::npos ? tag_list.size() : comma;
    const std::string_view tag = path_utils::trim_unicode_whitespace(tag_list.substr(start, end - start));
    if (!tag.empty()) {
      if (auto done = run_bound(insert, local_id, tag); !done) {
        return err(fmt::format("failed to insert asset tag: {}", done.error()));
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ok();
}

Result<void> sync_asset_tags(const Connection& conn, int64_t local_id, std::string_view tag_list) {
  auto clear = conn.prepare("DELETE FROM asset_tags WHERE asset_id = ?1");
  if (!clear) return err(fmt::format("failed to clear asset tags: {}", clear.error()));
  auto insert = conn.prepare("INSERT OR IGNORE INTO asset_tags (asset_id, tag) VALUES (?1, ?2)");
  if (!insert) return err(fmt::format("failed to insert asset tag: {}", insert.error()));
  return sync_asset_tags_with_statements(*clear, *insert, local_id, tag_list);
}

}  // namespace quillmar::db
