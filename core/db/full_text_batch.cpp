/*
 * Takes a batch's rows out of the full-text index before they are written and puts them back in
 * one statement afterwards, with the index triggers suspended in between. `begin` leaves the
 * suspended triggers and the rowids in the returned object, `wrote` extends that list, and
 * `finish` consumes it. When the triggers were not suspended, `wrote` and `finish` do nothing.
 */
#include "core/db/full_text_batch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/db/schema.h"
#include "core/db/search_index_rebuild.h"
#include "core/db/suspended_triggers.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {

namespace {

// The rowids as a JSON array, the form the listed-rows statements take.
std::string json_rowids(std::span<const int64_t> rowids) { return fmt::format("[{}]", fmt::join(rowids, ",")); }

// `failure` is a format string with one "{}" for the error text; it is parsed at run time, so a
// malformed one throws. The rowids are bound as a single JSON parameter, so the SQL stays the same
// for a batch of any size.
Result<void> run_listed(const Connection& conn, const std::string& sql, std::span<const int64_t> rowids,
                        std::string_view failure) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format(fmt::runtime(failure), stmt.error()));
  if (auto done = stmt->run_with(json_rowids(rowids)); !done) return err(fmt::format(fmt::runtime(failure), done.error()));
  return ok();
}

}  // namespace

Result<BatchFullTextIndex> BatchFullTextIndex::begin(const Connection& conn, std::span<const int64_t> changing) {
  BatchFullTextIndex index;
  auto triggers = SuspendedTriggers::suspend(conn, ASSETS_FTS_TRIGGERS);
  if (!triggers) return err(triggers.error());
  if (!triggers->active()) return index;  // left to the triggers there are
  index.triggers_ = std::move(*triggers);
  index.rows_.assign(changing.begin(), changing.end());
  std::sort(index.rows_.begin(), index.rows_.end());
  index.rows_.erase(std::unique(index.rows_.begin(), index.rows_.end()), index.rows_.end());
  if (!index.rows_.empty()) {
    if (auto removed = run_listed(conn, fts_delete_listed_rows_sql(), index.rows_,
                                  "failed to remove the batch's search index entries: {}");
        !removed) {
      // The triggers are already dropped here, so the caller must roll back.
      return err(removed.error());
    }
  }
  return index;
}

void BatchFullTextIndex::wrote(int64_t rowid) {
  if (triggers_.active()) rows_.push_back(rowid);
}

Result<void> BatchFullTextIndex::finish(const Connection& conn) {
  if (!triggers_.active()) return ok();
  // `wrote` appends unchecked, so rows can repeat: `changing` {3, 7} followed by writes of 9 and 7
  // gives {3, 7, 9, 7}, reduced here to {3, 7, 9}.
  std::sort(rows_.begin(), rows_.end());
  rows_.erase(std::unique(rows_.begin(), rows_.end()), rows_.end());
  if (!rows_.empty()) {
    if (auto added = run_listed(conn, fts_insert_listed_rows_sql(), rows_,
                                "failed to add the batch's search index entries: {}");
        !added) {
      return err(added.error());
    }
  }
  if (auto restored = triggers_.restore(conn); !restored) {
    return err(fmt::format("failed to restore the search index triggers: {}", restored.error()));
  }
  return ok();
}

}  // namespace quillmar::db
