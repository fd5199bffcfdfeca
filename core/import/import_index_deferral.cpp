#include "core/import/import_index_deferral.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/schema_inspection.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::import_commands {

using log::write_stderr;
using std::chrono::steady_clock;

const std::vector<std::string>& deferred_import_index_names() {
  // Left in place: idx_assets_visible_sort and idx_assets_visible_path_prefix (named in
  // INDEXED BY), the unique ones (the import finds a file's row by path or by root and
  // relative key through them), and idx_assets_deleted_at (every new row appends to its
  // NULL run, so it costs little). No statement of the import looks rows up by path or
  // locator hash.
  static const std::vector<std::string> kNames = {
      // Created by the base schema.
      "idx_assets_filename",
      "idx_assets_library",
      "idx_assets_category",
      "idx_assets_library_category_subcategory",
      "idx_assets_imported_at",
      "idx_assets_file_signature",
      "idx_assets_duration_ms",
      "idx_assets_file_size",
      // Created by the asset index batch; the *_sort ones are required objects, which is
      // what brings every index here back when an interrupted import's library opens.
      "idx_assets_rating",
      "idx_assets_super_tag",
      "idx_assets_mark_color",
      "idx_assets_play_count",
      "idx_assets_last_played_at",
      "idx_assets_parse_imported",
      "idx_assets_filter_filetype_sort",
      "idx_assets_filter_sample_rate_sort",
      "idx_assets_filter_channels_sort",
      "idx_assets_filter_duration_sort",
      "idx_assets_filter_category_sort",
      "idx_assets_favorite_sort",
      "idx_assets_filter_file_size_sort",
      "idx_assets_filter_artist_sort",
      "idx_assets_filter_publisher_sort",
      "idx_assets_filter_fx_name_sort",
      "idx_assets_rating_sort",
      "idx_assets_playcount_sort",
      "idx_assets_visible_path",
      "idx_assets_path_hash",
      // Created by the portable locator step; a hash key lands on a random page, so it
      // cost every batch about one page written per row.
      "idx_assets_locator_hash",
      // Created by the metadata dictionary step, which the schema check on open runs
      // again when they are missing.
      "idx_asset_metadata_values_value",
      "idx_asset_metadata_values_key_value",
      // Created by the similarity search step, which the schema check on open runs again
      // when it is missing; it leads with the asset's random id, so every row landed on a
      // random page of it.
      "idx_assets_visible_id_path",
  };
  return kNames;
}

bool defer_import_indexes(std::uint64_t incoming, std::uint64_t existing, std::optional<bool> forced) {
  if (forced) return *forced;
  return incoming >= MIN_DEFERRED_INDEX_IMPORT && incoming * 2 >= existing;
}

namespace {

// The table an index is built on ("" when it is gone).
Result<std::string> table_of_index(const db::Connection& conn, const std::string& name) {
  auto stmt = conn.prepare("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?1");
  if (!stmt) return err(stmt.error());
  if (auto bound = stmt->bind(1, name); !bound) return err(bound.error());
  auto row = stmt->step();
  if (!row) return err(row.error());
  return *row ? stmt->column_text(0) : std::string();
}

}  // namespace

Result<std::vector<DeferredIndex>> drop_deferred_import_indexes(const db::Connection& conn) {
  std::vector<DeferredIndex> found;
  for (const std::string& name : deferred_import_index_names()) {
    auto sql = db::stored_object_sql(conn, "index", name);
    if (!sql) return err(sql.error());
    if (!*sql) continue;
    auto table = table_of_index(conn, name);
    if (!table) return err(fmt::format("failed to read the table of index {}: {}", name, table.error()));
    found.push_back(DeferredIndex{name, std::move(**sql), std::move(*table)});
  }
  if (found.empty()) return found;

  auto tx = db::Transaction::begin(conn, "BEGIN IMMEDIATE");
  if (!tx) return err(fmt::format("failed to begin index drop: {}", tx.error()));
  for (const auto& [name, sql, table] : found) {
    // The names come from the fixed list above, never from outside.
    if (auto dropped = conn.exec(fmt::format("DROP INDEX IF EXISTS \"{}\"", name)); !dropped) {
      return err(fmt::format("failed to drop index {}: {}", name, dropped.error()));
    }
  }
  if (auto committed = tx->commit(); !committed) {
    return err(fmt::format("failed to commit index drop: {}", committed.error()));
  }
  return found;
}

Result<void> recreate_deferred_import_indexes(const db::Connection& conn, const std::vector<DeferredIndex>& dropped) {
  for (const auto& [name, sql, table] : dropped) {
    auto there = db::sqlite_object_exists(conn, "index", name);
    if (!there) return err(there.error());
    if (*there) continue;
    // Each index commits on its own: an interruption keeps the ones already built.
    if (auto created = conn.exec(sql); !created) {
      return err(fmt::format("failed to create index {}: {}", name, created.error()));
    }
  }
  return ok();
}

DeferredImportIndexes::DeferredImportIndexes(const db::AppDb& db, std::uint64_t incoming, std::optional<bool> forced)
    : db_(db) {
  const auto start = steady_clock::now();
  auto dropped = db.with_connection([&](const db::Connection& conn) -> Result<std::vector<DeferredIndex>> {
    std::uint64_t existing = 0;
    if (!forced) {
      // The largest rowid stands for the library's size without counting its rows.
      auto rows = conn.query_i64("SELECT COALESCE(max(rowid), 0) FROM assets");
      if (!rows) return err(rows.error());
      existing = rows->value_or(0) > 0 ? static_cast<std::uint64_t>(**rows) : 0;
    }
    if (!defer_import_indexes(incoming, existing, forced)) return std::vector<DeferredIndex>{};
    return drop_deferred_import_indexes(conn);
  });
  if (!dropped) {
    write_stderr(fmt::format("[Quillmar][import] sort indexes kept during the import: {}", dropped.error()));
    return;
  }
  dropped_ = std::move(*dropped);
  if (!dropped_.empty()) {
    write_stderr(fmt::format("[Quillmar][import] sort indexes deferred count={} incoming={} elapsed_ms={}",
                             dropped_.size(), incoming, clock::elapsed_ms(start)));
  }
}

namespace {

// The rebuild's settings: each index reads the whole table through the page cache and
// sorts its keys. The sort's runs go to temporary files rather than memory (the values'
// index of 200,000 files alone took 75 MB more) and a helper thread sorts them; a small
// page cache bounds the size of each run. On 200,000 files: 24 s with the run's settings,
// 13-17 s with these. (A change of temp_store drops temporary objects; the write
// connection keeps none between jobs.)
const db::ConnectionPragmas kRebuildPragmas = {{"cache_size", "-8192"}, {"temp_store", "FILE"}, {"threads", "2"}};
constexpr std::int64_t kRebuildCacheBytes = 8LL << 20;

// The indexes of `assets` are built with a page cache that holds the whole table when it
// fits in this much: a cache smaller than the table serves none of a scan's pages again
// (each scan pushes out the pages the next one starts with), so every one of the 30
// builds read the table anew from the log file. The cache is also the bound of the sort's
// runs, which the indexes of `assets` (a few columns per row) keep well under it; the
// value indexes (about nine rows per file) are built with the small cache.
constexpr std::int64_t kMaxTableCacheBytes = 64LL << 20;

// The table's size in bytes, counted by walking its tree once (which also reads it into
// the cache for the first build); nothing when it is not known (a build of SQLite without
// the statistics table).
std::optional<std::int64_t> table_bytes(const db::Connection& conn, const std::string& table) {
  auto stmt = conn.prepare("SELECT pageno, pgsize FROM dbstat('main', 1) WHERE name = ?1");
  if (!stmt) return std::nullopt;
  if (!stmt->bind(1, table)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  const std::int64_t pages = stmt->column_i64(0);
  const std::int64_t bytes = stmt->column_i64(1);
  if (pages <= 0 || bytes <= 0) return std::nullopt;
  return bytes;
}

// The cache_size (negative: KiB) that holds a table of `bytes` with room for the pages of
// the index being built; nothing when the table does not fit, fits the rebuild's own cache
// or its size is not known.
std::optional<std::string> table_cache_size(std::optional<std::int64_t> bytes) {
  if (!bytes) return std::nullopt;
  const std::int64_t wanted = *bytes + *bytes / 4 + (1 << 20);
  if (wanted > kMaxTableCacheBytes || wanted <= kRebuildCacheBytes) return std::nullopt;
  return fmt::format("-{}", wanted / 1024);
}

// The settings for the indexes of `assets`. A table the cache holds whole gives each index
// a sort in one run in memory, which the connection's own thread does for less CPU than
// with a helper (20,000 files: a median 0.07 s less for the 30 indexes, in no more time);
// a larger table keeps the helper for the merging of its many runs.
db::ConnectionPragmas asset_table_pragmas(std::optional<std::int64_t> bytes) {
  db::ConnectionPragmas pragmas = kRebuildPragmas;
  const std::optional<std::string> cache = table_cache_size(bytes);
  if (!cache) return pragmas;
  for (auto& [name, value] : pragmas) {
    if (name == "cache_size") value = *cache;
    if (name == "threads") value = "0";
  }
  return pragmas;
}

// The settings for the indexes of the other tables (the metadata values'). A table no
// larger than the rebuild's cache gives a sort of a run or two, which the connection's
// own thread sorts and merges for less CPU than handing them to a helper: 20,000 files'
// values (177,000 rows, 5 MB) took a median 0.36 s of CPU for both indexes on one thread
// against 0.41 s with the helper. A larger table keeps the helper for the many runs of its
// sort.
db::ConnectionPragmas other_table_pragmas(std::optional<std::int64_t> bytes) {
  db::ConnectionPragmas pragmas = kRebuildPragmas;
  if (!bytes || *bytes > kRebuildCacheBytes) return pragmas;
  for (auto& [name, value] : pragmas) {
    if (name == "threads") value = "0";
  }
  return pragmas;
}

Result<void> rebuild_with(const db::Connection& conn, const std::vector<DeferredIndex>& indexes,
                          db::ConnectionPragmas pragmas) {
  if (indexes.empty()) return ok();
  return db::with_connection_pragmas(
      conn, pragmas, [&] { return recreate_deferred_import_indexes(conn, indexes); },
      [](const std::string& error) {
        write_stderr(fmt::format("[Quillmar][import] sort index rebuild settings skipped: {}", error));
      });
}

}  // namespace

DeferredImportIndexes::~DeferredImportIndexes() { restore(); }

void DeferredImportIndexes::restore() {
  if (dropped_.empty()) return;
  const auto start = steady_clock::now();
  std::vector<DeferredIndex> of_assets;
  std::vector<DeferredIndex> others;
  for (const DeferredIndex& index : dropped_) (index.table == "assets" ? of_assets : others).push_back(index);
  auto rebuilt = db_.with_connection([&](const db::Connection& conn) -> Result<void> {
    const db::ConnectionPragmas pragmas =
        of_assets.empty() ? kRebuildPragmas : asset_table_pragmas(table_bytes(conn, "assets"));
    if (auto done = rebuild_with(conn, of_assets, pragmas); !done) return done;
    if (others.empty()) return ok();
    // The others are the two indexes of the metadata values.
    const bool one_table = std::all_of(others.begin(), others.end(),
                                       [&](const DeferredIndex& index) { return index.table == others.front().table; });
    return rebuild_with(conn, others,
                        one_table ? other_table_pragmas(table_bytes(conn, others.front().table)) : kRebuildPragmas);
  });
  if (!rebuilt) {
    write_stderr(fmt::format("[Quillmar][import] sort index rebuild failed (rebuilt when the library opens): {}",
                             rebuilt.error()));
  } else {
    write_stderr(fmt::format("[Quillmar][import] sort indexes rebuilt count={} elapsed_ms={}", dropped_.size(),
                             clock::elapsed_ms(start)));
  }
  dropped_.clear();
}

}  // namespace quillmar::import_commands
