/*
 * Answers which folders hold visible assets and how many lie directly in each, and keeps stored
 * snapshots of the directory tree. There are two sources: the asset_directories table with
 * ready-made counts, and the assets table, whose matching rows are grouped by parent folder in
 * memory. An unrestricted request takes the stored counts; a search text, filter or scope forces
 * the scan, which runs under a time-out and a cancel generation. Database errors come back as text
 * prefixed with the step that failed.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/query/asset_directories_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/query/asset_search_pages.h"
#include "core/query/fts_query.h"
#include "core/db/path_ranges.h"
#include "core/db/query_settings.h"

namespace quillmar::db {

namespace {

// These labels name the operation to the connection helpers, and the search label also goes into
// the cancellation message.
constexpr std::string_view kListLabel = "list_asset_directories";
constexpr std::string_view kProtocolLabel = "list_asset_protocol_directories";
constexpr std::string_view kSearchLabel = "search_asset_directories";

// The start of the WHERE clause that the search extends in place, so further conditions have to be
// joined on with AND. It uses bare column names, which resolve in the plain table and in the
// full-text subquery alike.
constexpr std::string_view kVisibleWhere = "WHERE parse_status != 'placeholder' AND deleted_at IS NULL";

// The full-text hits with every column a filter may name, under the name `assets`.
// Beyond the folder and filter columns it carries the text columns the exclude-keyword
// filter looks in, so that filter works on full-text searches too.
constexpr std::string_view kFtsSource =
    "(SELECT assets.path, assets.local_id, assets.artwork_id, assets.parse_status, assets.deleted_at, "
    "assets.library, assets.category, assets.subcategory, assets.audio_filetype, assets.duration_ms, "
    "assets.sample_rate, assets.channels, assets.rating, assets.is_favorite, assets.super_tag, assets.mark_color, "
    "assets.filename, assets.description, assets.keywords, assets.search_text, assets.fx_name, assets.filename_tr, "
    "assets.description_tr, assets.keywords_tr, assets.fx_name_tr "
    "FROM assets JOIN assets_fts ON assets_fts.rowid = assets.rowid WHERE assets_fts MATCH ?1) AS assets";

// A list that is absent, empty or made of blank entries does not count as a restriction to
// folders.
bool has_non_blank(const std::optional<std::vector<std::string>>& values) {
  return values && std::any_of(values->begin(), values->end(), [](const std::string& value) {
           return !text::trim_unicode_white_space(value).empty();
         });
}

Result<std::vector<AssetDirectoryDto>> query_asset_directories(const Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT path, asset_count FROM asset_directories WHERE asset_count > 0 ORDER BY path COLLATE NOCASE ASC");
  if (!stmt) return err(fmt::format("failed to prepare asset directory query: {}", stmt.error()));
  std::vector<AssetDirectoryDto> directories;
  // The flag separates a failure on the first step, where the query itself did not run, from one
  // while later rows are being read; the message differs accordingly.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return err(fmt::format("{}: {}", first ? "failed to query asset directories" : "failed to map asset directory row",
                             row.error()));
    }
    if (!*row) break;
    // SQLite columns are loosely typed and would convert silently, so a NULL path would read as
    // empty text and a text count as a number. Such a row fails the whole query instead.
    if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_INTEGER) {
      return err(fmt::format("failed to map asset directory row: unexpected column types {} and {}",
                             stmt->column_type(0), stmt->column_type(1)));
    }
    directories.push_back(AssetDirectoryDto{.path = stmt->column_text(0), .asset_count = stmt->column_i64(1)});
  }
  return directories;
}

// Derives the folders from the asset paths themselves, for use when the stored table yields none.
Result<std::vector<std::string>> query_protocol_fallback(const Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT path FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder' "
      "ORDER BY path COLLATE NOCASE ASC");
  if (!stmt) return err(fmt::format("failed to prepare asset protocol directory fallback query: {}", stmt.error()));
  // The set drops duplicates, as many assets share a folder, and puts the result in byte order,
  // where "B" comes before "a". The query's own case-insensitive order does not survive it.
  std::set<std::string> folders;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return err(fmt::format("{}: {}",
                             first ? "failed to query asset protocol directory fallback"
                                   : "failed to read asset protocol directory fallback row",
                             row.error()));
    }
    if (!*row) break;
    std::string parent = parent_directory_path(stmt->column_text(0));
    // Paths without a folder are left out here, unlike in count_matching_folders, because an empty
    // string names no directory to list.
    if (!parent.empty()) folders.insert(std::move(parent));
  }
  return std::vector<std::string>(folders.begin(), folders.end());
}

// Folder -> number of matching assets directly in it, in byte order of the folder.
using FolderCounts = std::map<std::string, int64_t>;

// Runs the finished SQL and counts rows per parent folder. Three assets, two in folder a and one
// in its subfolder b, give a count of 2 for a and 1 for b; nothing is added up to the parents.
Result<FolderCounts> count_matching_folders(const Connection& conn, const std::string& sql,
                                            const std::vector<std::string>& params) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format("failed to prepare filtered asset directory query: {}", stmt.error()));
  for (size_t i = 0; i < params.size(); ++i) {
    // Parameters are bound by position and SQLite counts from 1, so params[0] becomes ?1. The
    // order of the vector must match the numbering in the SQL.
    if (auto bound = stmt->bind(static_cast<int>(i + 1), params[i]); !bound) {
      return err(fmt::format("failed to query filtered asset directories: {}", bound.error()));
    }
  }
  FolderCounts counts;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return err(fmt::format(
          "{}: {}", first ? "failed to query filtered asset directories" : "failed to read filtered asset directory row",
          row.error()));
    }
    if (!*row) break;
    // A folder-less path is counted under the empty folder like any other.
    counts[parent_directory_path(stmt->column_text(0))] += 1;
  }
  return counts;
}

}  // namespace

// Reads the stored counts, then logs the number of folders and the sum of assets. A failed read
// returns before the log line.
Result<std::vector<AssetDirectoryDto>> list_asset_directories(const AppDb& db) {
  const auto started = std::chrono::steady_clock::now();
  auto directories = db.with_read_connection(kListLabel, query_asset_directories);
  if (!directories) return directories;
  int64_t assets = 0;
  // Saturating, so absurd stored counts stop at the limit of the type instead of overflowing.
  for (const auto& directory : *directories) assets = numbers::saturating_add(assets, directory.asset_count);
  log::write_stderr(fmt::format("[Quillmar][db] list_asset_directories directories={} assets={} elapsed_ms={}",
                                directories->size(), assets, clock::elapsed_ms(started)));
  return directories;
}

Result<std::vector<std::string>> list_asset_protocol_directories(const AppDb& db) {
  auto directories = list_asset_directories(db);
  if (!directories) return err(directories.error());
  // An empty result may mean that the stored counts have not been filled rather than that there
  // are no assets, so the asset paths are consulted before giving up.
  if (!directories->empty()) {
    std::vector<std::string> paths;
    paths.reserve(directories->size());
    for (auto& directory : *directories) paths.push_back(std::move(directory.path));
    return paths;
  }
  return db.with_read_connection(kProtocolLabel, query_protocol_fallback);
}

// Builds the WHERE clause and its parameters side by side, picks a table source to fit, then runs
// the count. Text is handled first, filters second, because the text must be parameter 1.
Result<std::vector<AssetDirectoryDto>> search_asset_directories_at_generation(
    const AppDb& db, std::string_view text, AssetFilterDto filter, AdvancedAssetFilterDto advanced,
    AssetQueryScopeDto scope, uint64_t generation, detail::SteadyNow now) {
  const auto started = std::chrono::steady_clock::now();
  // A request already overtaken by a newer generation stops here, before any query is built. The
  // same generation is handed to the time-out wrapper for the run itself.
  if (ASSET_QUERY_CANCEL_GENERATION.load() != generation) return err(detail::cancelled_query_message(kSearchLabel));

  const std::string_view trimmed = text::trim_unicode_white_space(text);
  const bool directory_scoped = has_non_blank(scope.directory_paths) || has_non_blank(scope.group_directory_paths);
  std::string where(kVisibleWhere);
  std::vector<std::string> params;
  bool full_text = false;

  if (!trimmed.empty()) {
    // The same terms as the rows of the search (word forms included), so the folders
    // count exactly the sounds the list shows.
    if (auto parts = build_fts_query_parts_with(trimmed, SEARCH_PLURAL_EXPANSION_ENABLED.load())) {
      // Has to be the first parameter: the full-text source refers to it as ?1. The condition sits
      // inside that source, so nothing is added to the WHERE clause here.
      params.push_back(std::move(parts->match_expression));
      full_text = true;
    } else if (auto pattern = build_like_fallback_pattern(trimmed)) {
      // The fallback for text that gives no full-text expression. Its pattern also takes slot 1,
      // matching the number passed to the condition builder on the next line.
      params.push_back(std::move(*pattern));
      where += asset_like_fallback_condition("", 1);
    } else {
      log::write_stderr(
          fmt::format("[Quillmar][db] search_asset_directories skipped unsafe LIKE fallback query_len={} elapsed_ms={}",
                      trimmed.size(), clock::elapsed_ms(started)));
      // Text that yields neither form matches nothing. Going on without a condition would return
      // the folders of the whole library for a search that was not understood.
      return std::vector<AssetDirectoryDto>();
    }
  }

  // The length is taken after the text condition and before the filters, so a longer clause
  // afterwards shows that a filter added something, even one that binds no value. The text itself
  // is noticed through its parameter.
  const size_t unfiltered = where.size();
  append_exact_filter(where, params, "library", filter.library);
  append_taxonomy_filter(where, params, filter.category, filter.subcategory);
  append_advanced_filter(where, params, advanced);
  append_scope_filter(where, params, scope);
  // Only a request that restricts nothing may use the stored counts: a condition without
  // a value (favourites only, marked only, an empty history) still restricts.
  if (params.empty() && where.size() == unfiltered) return list_asset_directories(db);

  // Full text comes first because its source is a subquery, to which INDEXED BY cannot be applied.
  std::string sql = "SELECT path FROM ";
  if (full_text) {
    sql += kFtsSource;
  } else if (directory_scoped) {
    // INDEXED BY is a demand, not a hint: SQLite refuses to prepare the statement if the index is
    // missing or cannot serve the query. Renaming the index or changing its definition therefore
    // affects this search.
    sql += "assets INDEXED BY idx_assets_visible_path_prefix";
  } else {
    sql += "assets";
  }
  sql += " ";
  sql += where;

  // Holds references to the SQL, the parameters and the clock, which works because it is called
  // before this function returns. Both connection routes below share it, so time-out and
  // cancellation behave the same.
  auto run = [&](const Connection& conn) -> Result<FolderCounts> {
    return with_sqlite_timeout_ms(
        conn, kSearchLabel, asset_query_timeout_ms(), generation, true,
        [&](const Connection& c) { return count_matching_folders(c, sql, params); }, now);
  };

  auto path = db.current_path();
  Result<FolderCounts> counts;
  // A second connection to an in-memory SQLite database would normally open a separate, empty one,
  // so this case has to use the connection the database object already holds.
  if (is_in_memory_path(path)) {
    counts = db.with_connection(run);
  } else {
    // A database on disk gets a connection opened for this search. The counts are plain values, so
    // they remain after the connection goes out of scope at the end of the block.
    auto conn = open_configured_read_connection(path, kSearchLabel, asset_query_mmap_policy());
    if (!conn) return err(conn.error());
    counts = run(*conn);
  }
  if (!counts) return err(counts.error());

  std::vector<AssetDirectoryDto> directories;
  directories.reserve(counts->size());
  int64_t assets = 0;
  // The map is walked in key order, so folders come out in byte order without a sort.
  for (auto& [folder, count] : *counts) {
    assets = numbers::saturating_add(assets, count);
    directories.push_back(AssetDirectoryDto{.path = folder, .asset_count = count});
  }
  log::write_stderr(
      fmt::format("[Quillmar][db] search_asset_directories query_len={} directories={} assets={} fts={} elapsed_ms={}",
                  trimmed.size(), directories.size(), assets, full_text, clock::elapsed_ms(started)));
  return directories;
}

// Adds up stored counts per requested directory without reading the assets. Entries are summed
// independently, so a folder holding 5 assets that is listed twice contributes 10; the result is
// an estimate, not a count of distinct assets.
Result<int64_t> directory_scope_asset_count(const Connection& conn, const std::vector<std::string>& directory_paths) {
  // No directories means a count of 0, not the whole library, and no statement is prepared.
  if (directory_paths.empty()) return int64_t{0};
  // SUM over no rows is NULL in SQL; COALESCE turns that into 0 for a directory without stored
  // entries.
  auto stmt = conn.prepare(fmt::format("SELECT COALESCE(SUM(asset_count), 0) FROM asset_directories "
                                       "WHERE asset_count > 0 AND {}",
                                       folder_path_range_condition("path", 1)));
  auto failed = [](const std::string& error) {
    return err(fmt::format("failed to estimate directory scope asset count: {}", error));
  };
  if (!stmt) return failed(stmt.error());
  int64_t total = 0;
  for (const auto& directory : directory_paths) {
    const FolderPathRange range = folder_path_range(directory);
    // One prepared statement serves the whole loop. SQLite refuses new bindings on a statement
    // that has been stepped, so it is reset before the next directory is bound.
    stmt->reset();
    // The five bounds fill parameters 1 to 5 in the order the range condition numbers them.
    if (auto bound = stmt->bind_all(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                                    range.backslash_high);
        !bound) {
      return failed(bound.error());
    }
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (*row) total = numbers::saturating_add(total, stmt->column_i64(0));
  }
  return total;
}

// Fetches the stored tree for one key. It does not judge whether the tree is current: the stored
// assets_version is returned for the caller to compare.
Result<std::optional<DirectoryTreeSnapshot>> read_directory_tree_snapshot(const AppDb& db, std::string_view key) {
  return db.with_connection([&](const Connection& conn) -> Result<std::optional<DirectoryTreeSnapshot>> {
    auto failed = [](const std::string& error) {
      return err(fmt::format("failed to read directory tree snapshot: {}", error));
    };
    auto stmt = conn.prepare(
        "SELECT scope_hash, payload_json, assets_version, generated_at FROM directory_tree_snapshot "
        "WHERE scope_hash = ?1");
    if (!stmt) return failed(stmt.error());
    if (auto bound = stmt->bind(1, key); !bound) return failed(bound.error());
    auto row = stmt->step();
    if (!row) return failed(row.error());
    // An absent snapshot is a success with an empty optional, which keeps it apart from a failed
    // read.
    if (!*row) return std::optional<DirectoryTreeSnapshot>();
    return std::optional<DirectoryTreeSnapshot>(DirectoryTreeSnapshot{
        .scope_hash = stmt->column_text(0),
        .payload_json = stmt->column_text(1),
        .assets_version = stmt->column_i64(2),
        .generated_at = stmt->column_i64(3),
    });
  });
}

// Stores the tree under its key, replacing an earlier one, so there is one row per key. The caller
// supplies the assets_version that the payload was built from.
Result<void> write_directory_tree_snapshot(const AppDb& db, std::string_view key, std::string_view payload_json,
                                           int64_t assets_version) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto failed = [](const std::string& error) {
      return err(fmt::format("failed to write directory tree snapshot: {}", error));
    };
    // ON CONFLICT needs a unique constraint on scope_hash; without one SQLite rejects the
    // statement. In the update branch "excluded" means the row that was to be inserted. The time
    // is the database's clock in whole Unix seconds, cast because strftime returns text.
    auto stmt = conn.prepare(
        "INSERT INTO directory_tree_snapshot(scope_hash, payload_json, assets_version, generated_at) "
        "VALUES (?1, ?2, ?3, CAST(strftime('%s','now') AS INTEGER)) "
        "ON CONFLICT(scope_hash) DO UPDATE SET "
        "payload_json = excluded.payload_json, "
        "assets_version = excluded.assets_version, "
        "generated_at = excluded.generated_at");
    if (!stmt) return failed(stmt.error());
    if (auto bound = stmt->bind_all(key, payload_json, assets_version); !bound) return failed(bound.error());
    if (auto done = stmt->run(); !done) return failed(done.error());
    return ok();
  });
}

}  // namespace quillmar::db
