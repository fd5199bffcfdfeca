// The database health report and the repair built on it.
#include "core/lifecycle/database_health.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <type_traits>
#include <chrono>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/files.h"
#include "core/db/maintenance.h"
#include "core/db/maintenance_tasks.h"
#include "core/db/migrations.h"
#include "core/db/query_settings.h"
#include "core/db/schema_inspection.h"
#include "core/db/search_index_rebuild.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/query/asset_query.h"
#include "core/query/fts_query.h"

namespace quillmar::lifecycle {

namespace {

using db::Connection;

// This list shares one loop with the lists from db::required_schema_tables() and its siblings.
// That loop's braced list needs tuples of one type, so this must stay a const vector of
// string_view like them.
const std::vector<std::string_view> REQUIRED_VIEWS = {"asset_metadata_fields"};

// `sql` counted when `table` exists; absent otherwise.
Result<std::optional<int64_t>> count_if_table(const Connection& conn, std::string_view table, std::string_view sql) {
  // Counting in a table that does not exist would be an SQL error, so existence is settled first.
  // An absent result means "no such table" and stays distinct from 0, which means the table is
  // there and empty.
  auto exists = db::sqlite_table_exists(conn, table);
  if (!exists) return err(exists.error());
  if (!*exists) return std::optional<int64_t>{};
  auto counted = db::count_sql(conn, sql);
  if (!counted) return err(counted.error());
  return std::optional<int64_t>{*counted};
}

// The full-text probe of one file name: the first piece (split at everything but
// letters, digits, '_' and '-') that yields an expression, else the whole name.
std::optional<std::string> fts_probe_for_filename(std::string_view filename) {
  // `start` is the first byte of the current piece and `i` the byte being looked at. For "(01)
  // Kick.wav" the '(' closes an empty piece, which is skipped, and the ')' closes "01". If that
  // yields no expression, the scan goes on to "Kick" and then "wav".
  size_t start = 0;
  size_t i = 0;
  auto try_piece = [&](size_t end) -> std::optional<std::string> {
    auto piece = text::trim_unicode_white_space(filename.substr(start, end - start));
    if (piece.empty()) return std::nullopt;
    return db::build_fts_query(piece);
  };
  while (i < filename.size()) {
    // The name is walked by code point, so a letter of several bytes is never cut in half. An
    // invalid sequence counts as a separator and is stepped over by its own length, which keeps
    // broken bytes out of the pieces split off here.
    const auto decoded = utf8::decode_at(filename, i);
    const char32_t c = decoded.code_point;
    const bool keeps = decoded.valid && (db::is_alphanumeric(c) || c == U'_' || c == U'-');
    if (!keeps) {
      if (auto probe = try_piece(i)) return probe;
      start = i + decoded.length;
    }
    i += decoded.length;
  }
  // The loop tries a piece only when it meets a separator, so the last piece is still untried
  // here. A name without separators, such as "kick_01", is handled entirely by this line.
  if (auto probe = try_piece(filename.size())) return probe;
  // The whole name can fail to give an expression too. The caller then leaves the row out of its
  // sample.
  return db::build_fts_query(filename);
}

// A cleanup or rebuild step: "running", the work, "done"; a failing work step leaves a
// failed row (whose own error is ignored) and returns the work's error.
template <typename Work>
auto run_marked(const Connection& conn, std::string_view task, int64_t total, std::string_view running,
                std::string_view done_message, std::string_view failed_message, Work&& work)
    -> std::invoke_result_t<Work&> {
  // The "running" row must be stored before the work starts; if it cannot be written, the work is
  // not run at all.
  if (auto marked = db::mark_database_maintenance_task(conn, task, "running", 0, total, running); !marked) {
    return err(marked.error());
  }
  auto result = work();
  if (!result) {
    (void)db::mark_database_maintenance_task_failed(conn, task, total, failed_message, result.error());
    return result;
  }
  int64_t processed = total;
  // Work returning a number reports that number as processed, while work returning Result<void>
  // reports the full total. With a total of 12 and a cleanup that returns 11, the "done" row says
  // 11 of 12. The test is made at compile time because a void result has no value to read.
  if constexpr (!std::is_void_v<typename std::invoke_result_t<Work&>::value_type>) processed = *result;
  // An error here reaches the caller although the work itself has succeeded, so an error from this
  // function does not prove that nothing was changed.
  if (auto marked = db::mark_database_maintenance_task(conn, task, "done", processed, total, done_message); !marked) {
    return err(marked.error());
  }
  return result;
}

// Counts the rows of `table` whose asset_id matches no asset. A missing table gives 0 rather than
// absent, since the repair only asks whether there is something to clean. `table` is pasted into
// the SQL because a table name cannot be bound as a parameter, so pass fixed names only, as the
// callers here do.
Result<int64_t> count_orphans(const Connection& conn, std::string_view table) {
  auto present = db::sqlite_table_exists(conn, table);
  if (!present) return err(present.error());
  auto assets = db::sqlite_table_exists(conn, "assets");
  if (!assets) return err(assets.error());
  if (!*present || !*assets) return int64_t{0};
  // A row with a NULL asset_id is counted as well: the comparison with NULL is never true, so NOT
  // EXISTS holds for it.
  return db::count_sql(conn, fmt::format("SELECT COUNT(*) FROM {} WHERE NOT EXISTS (SELECT 1 FROM assets a"
                                         " WHERE a.local_id = {}.asset_id)",
                                         table, table));
}

}  // namespace

// Checks the index by searching for assets that ought to be in it. The pair is the number of rows
// probed and the number not found; both are absent when either table is missing, which tells "not
// checked" from "checked, no misses".
Result<std::pair<std::optional<int64_t>, std::optional<int64_t>>> fts_health_metrics(const Connection& conn) {
  using Metrics = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
  auto assets = db::sqlite_table_exists(conn, "assets");
  if (!assets) return err(assets.error());
  auto fts = db::sqlite_table_exists(conn, "assets_fts");
  if (!fts) return err(fts.error());
  if (!*assets || !*fts) return Metrics{};

  // The highest rowids come first, and the limit keeps the cost bounded however large the library
  // is. Deleted rows, placeholders and rows without a file name are left out.
  auto rows = conn.prepare(
      "SELECT rowid, filename FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder'"
      " AND filename IS NOT NULL AND filename != '' ORDER BY rowid DESC LIMIT ?1");
  if (!rows) return err(fmt::format("failed to prepare FTS health sample query: {}", rows.error()));
  if (auto bound = rows->bind(1, FTS_HEALTH_SAMPLE_LIMIT); !bound) {
    return err(fmt::format("failed to query FTS health sample rows: {}", bound.error()));
  }
  // The sample is copied out in full, so the sampling statement has run to its end before the
  // first search starts.
  std::vector<std::pair<int64_t, std::string>> sample;
  while (true) {
    auto stepped = rows->step();
    if (!stepped) return err(fmt::format("failed to read FTS health sample row: {}", stepped.error()));
    if (!*stepped) break;
    sample.emplace_back(rows->column_i64(0), rows->column_text(1));
  }

  // The rowid condition makes this ask whether this very asset is found, not whether some asset
  // matches. It relies on an index entry carrying the rowid of its row in assets. EXISTS yields
  // one row holding 0 or 1, so a miss is a 0 and not an empty result.
  auto match = conn.prepare("SELECT EXISTS(SELECT 1 FROM assets_fts WHERE assets_fts MATCH ?1 AND rowid = ?2)");
  if (!match) return err(fmt::format("failed to prepare FTS health sample query: {}", match.error()));
  int64_t sampled = 0;
  int64_t misses = 0;
  for (const auto& [rowid, filename] : sample) {
    auto probe = fts_probe_for_filename(filename);
    // A name that gives no search expression proves nothing about the index, so it counts neither
    // as sampled nor as a miss.
    if (!probe) continue;
    // The one prepared statement serves all samples. SQLite refuses new bindings on a statement
    // that has been stepped and not reset, so the reset has to come before bind_all.
    match->reset();
    auto found = [&]() -> Result<bool> {
      if (auto bound = match->bind_all(*probe, rowid); !bound) return err(bound.error());
      auto stepped = match->step();
      if (!stepped) return err(stepped.error());
      return *stepped && match->column_i64(0) != 0;
    }();
    // The answer is already copied into `found`, so the statement can be reset here, before the
    // error check, and is not left open on either path.
    match->reset();
    if (!found) return err(fmt::format("failed to check FTS sample match: {}", found.error()));
    ++sampled;
    if (!*found) ++misses;
  }
  // Five rows read, one without an expression and one not found, give {4, 1}. That single miss is
  // enough to make the repair rebuild the index.
  return Metrics{sampled, misses};
}

// Gathers the report with queries alone and changes nothing itself. The order matters: the missing
// indexes decide how visible assets are counted, and the metadata, tag and directory counts decide
// whether their follow-up checks run. The first failing query ends the whole report with its
// error, so a partly filled report is not returned.
Result<DatabaseHealthReportDto> build_database_health_report(const Connection& conn) {
  DatabaseHealthReportDto report;
  // Each tuple ties a report list to the object type and to the names expected of that type.
  // `list` points into `report`, so the assignment at the end of the loop body fills the field
  // directly.
  for (auto [list, type, names] : {std::tuple{&report.missing_tables, "table", &db::required_schema_tables()},
                                   std::tuple{&report.missing_indexes, "index", &db::required_schema_indexes()},
                                   std::tuple{&report.missing_triggers, "trigger", &db::required_schema_triggers()},
                                   std::tuple{&report.missing_views, "view", &REQUIRED_VIEWS}}) {
    auto missing = db::missing_sqlite_objects(conn, type, *names);
    if (!missing) return err(missing.error());
    *list = std::move(*missing);
  }

  // An error here means that the check could not be run. Damage that the check finds is not an
  // error: it arrives as text in quick_check, and the report goes on.
  auto quick = db::quick_check_first_row(conn);
  if (!quick) return err(fmt::format("failed to run database quick_check: {}", quick.error()));
  report.quick_check = *quick;

  auto assets = db::count_sql(conn, "SELECT COUNT(*) FROM assets");
  if (!assets) return err(assets.error());
  report.asset_count = *assets;
  // The visible rows' own partial index counts them without reading whole catalogue rows;
  // without it (a fault this report names) the table is counted.
  const bool path_index = std::find(report.missing_indexes.begin(), report.missing_indexes.end(),
                                    "idx_assets_visible_path_prefix") == report.missing_indexes.end();
  // INDEXED BY is a demand and not a hint: SQLite rejects the statement when the index is missing
  // or cannot serve the query. Hence the choice by path_index, and hence the WHERE clause has to
  // keep matching the condition of the partial index. Both forms count the same rows.
  auto visible = db::count_sql(conn, path_index ? "SELECT COUNT(*) FROM assets INDEXED BY idx_assets_visible_path_prefix"
                                                  " WHERE deleted_at IS NULL AND parse_status != 'placeholder'"
                                                : "SELECT COUNT(*) FROM assets"
                                                  " WHERE deleted_at IS NULL AND parse_status != 'placeholder'");
  if (!visible) return err(visible.error());
  report.visible_asset_count = *visible;

  // Without the table fts_row_count stays absent. The repair reads absent as 0 and so treats a
  // missing index like an empty one.
  auto fts_exists = db::sqlite_table_exists(conn, "assets_fts");
  if (!fts_exists) return err(fts_exists.error());
  if (*fts_exists) {
    auto fts_rows = db::count_fts_index_entries(conn);
    if (!fts_rows) return err(fts_rows.error());
    report.fts_row_count = *fts_rows;
  }

  auto sample = fts_health_metrics(conn);
  if (!sample) return err(sample.error());
  std::tie(report.fts_sampled, report.fts_sample_misses) = *sample;

  // Each entry names the report field, the table that must exist and the count to run. A missing
  // table leaves its field absent and is no error.
  const std::array<std::tuple<std::optional<int64_t>*, std::string_view, std::string_view>, 3> plain_counts = {{
      {&report.metadata_value_count, "asset_metadata_values", "SELECT COUNT(*) FROM asset_metadata_values"},
      {&report.tag_count, "asset_tags", "SELECT COUNT(*) FROM asset_tags"},
      {&report.directory_count, "asset_directories", "SELECT COUNT(*) FROM asset_directories"},
  }};
  for (const auto& [field, table, sql] : plain_counts) {
    auto counted = count_if_table(conn, table, sql);
    if (!counted) return err(counted.error());
    *field = *counted;
  }
  // This tests whether a count is present, not whether it is above zero. An existing but empty
  // asset_directories has the count 0 and is still compared, so a directory table that lost all
  // its rows is not passed over.
  if (report.directory_count) {
    auto mismatches = db::count_directory_mismatches(conn);
    if (!mismatches) return err(mismatches.error());
    report.directory_mismatch_count = *mismatches;
  }
  // The column itself may be missing, and naming it in a query would then fail. In that case the
  // count stays absent and the backfill has nothing to act on.
  auto has_hash = db::table_column_exists(conn, "assets", "path_hash");
  if (!has_hash) return err(has_hash.error());
  if (*has_hash) {
    auto empty = db::count_sql(conn, "SELECT COUNT(*) FROM assets WHERE path_hash IS NULL OR path_hash = ''");
    if (!empty) return err(empty.error());
    report.empty_path_hash_count = *empty;
  }
  // A present count shows that asset_metadata_values exists, so only assets is left for
  // count_if_table to check. The left join leaves a.local_id NULL exactly where no asset matched.
  if (report.metadata_value_count) {
    auto orphans = count_if_table(conn, "assets",
                                  "SELECT COUNT(*) FROM asset_metadata_values v"
                                  " LEFT JOIN assets a ON a.local_id = v.asset_id WHERE a.local_id IS NULL");
    if (!orphans) return err(orphans.error());
    report.orphan_metadata_value_count = *orphans;
  }
  if (report.tag_count) {
    auto orphans = count_if_table(conn, "assets",
                                  "SELECT COUNT(*) FROM asset_tags t"
                                  " LEFT JOIN assets a ON a.local_id = t.asset_id WHERE a.id IS NULL");
    if (!orphans) return err(orphans.error());
    report.orphan_tag_count = *orphans;
  }

  auto imports = db::sqlite_table_exists(conn, "project_imports");
  if (!imports) return err(imports.error());
  auto projects = db::sqlite_table_exists(conn, "projects");
  if (!projects) return err(projects.error());
  if (*imports && *projects) {
    // An import is an orphan when its project is gone, or when no asset matches any of its two ids
    // and two paths. One match is enough: if the source asset is gone but the imported path is
    // still listed in assets, the row does not count. The repair takes no step on this number.
    auto orphans = count_if_table(
        conn, "assets",
        "SELECT COUNT(*) FROM project_imports pi"
        " WHERE NOT EXISTS (SELECT 1 FROM projects p WHERE p.id = pi.project_id)"
        " OR NOT EXISTS (SELECT 1 FROM assets a WHERE a.local_id IN (pi.source_asset_id, pi.imported_asset_id)"
        "  OR a.path IN (pi.source, pi.imported))");
    if (!orphans) return err(orphans.error());
    report.orphan_project_import_count = *orphans;
  }

  // SQLite creates sqlite_stat1 when it gathers statistics with ANALYZE. Only the existence of the
  // table is tested, so old or empty statistics count as present.
  auto statistics = db::sqlite_table_exists(conn, "sqlite_stat1");
  if (!statistics) return err(statistics.error());
  report.has_query_statistics = *statistics;
  return report;
}

// Runs the report on a read connection. The clock starts before the connection is requested, so
// the logged time includes any wait for it. A failed report returns its error without a log line.
Result<DatabaseHealthReportDto> health_report(const db::AppDb& db) {
  const auto started = std::chrono::steady_clock::now();
  auto report = db.with_read_connection(
      "health_report", [](const Connection& conn) { return build_database_health_report(conn); });
  if (!report) return report;
  diagnostic_log_commands::write_stderr("[Quillmar][db] health_report assets={} visible={} missing_tables={} missing_indexes={} elapsed_ms={}",
               report->asset_count, report->visible_asset_count, report->missing_tables.size(),
               report->missing_indexes.size(), clock::elapsed_ms(started));
  return report;
}

namespace {

// The rows of metadata values and tags whose asset is gone.
Result<void> clean_orphan_rows(const Connection& conn, std::vector<std::string>& actions) {
  // Counting first keeps a clean library quiet: with 0 orphans no task row is written and no
  // action is listed. If the metadata step fails, the tags are not touched.
  auto metadata_orphans = count_orphans(conn, "asset_metadata_values");
  if (!metadata_orphans) return err(metadata_orphans.error());
  if (*metadata_orphans > 0) {
    auto deleted = run_marked(conn, "orphan_metadata_cleanup", *metadata_orphans, "正在清理孤立元数据...",
                              "孤立元数据已清理。", "孤立元数据清理失败。",
                              [&] { return db::cleanup_orphan_asset_metadata_fields(conn); });
    if (!deleted) return err(deleted.error());
    // The message gives the number the cleanup returned; the earlier count serves only as the
    // total of the task row.
    actions.push_back(fmt::format("清理孤立元数据 {} 条", *deleted));
  }
  auto tag_orphans = count_orphans(conn, "asset_tags");
  if (!tag_orphans) return err(tag_orphans.error());
  if (*tag_orphans > 0) {
    auto deleted = run_marked(conn, "orphan_tag_cleanup", *tag_orphans, "正在清理孤立标签...", "孤立标签已清理。",
                              "孤立标签清理失败。", [&] { return db::cleanup_orphan_asset_tags(conn); });
    if (!deleted) return err(deleted.error());
    actions.push_back(fmt::format("清理孤立标签 {} 条", *deleted));
  }
  return ok();
}

// The number in the action text is the count taken before the cleanup, because only success or
// failure is read from the cleanup itself.
Result<void> clean_hidden_metadata(const Connection& conn, const std::filesystem::path& path,
                                  std::vector<std::string>& actions) {
  auto hidden = db::count_hidden_import_metadata_fields(conn);
  if (!hidden) return err(hidden.error());
  if (*hidden == 0) return ok();
  // The cleanup writes its own "running" and "done" rows.
  if (auto done = db::run_hidden_metadata_cleanup_maintenance(path, conn); !done) {
    (void)db::mark_database_maintenance_task_failed(conn, db::HIDDEN_METADATA_CLEANUP_TASK, *hidden,
                                                    "隐藏元数据清理失败。", done.error());
    return err(done.error());
  }
  actions.push_back(fmt::format("清理隐藏元数据 {} 条", *hidden));
  return ok();
}

// The full-text index again when its sample missed a row or it is empty beside visible assets.
Result<void> rebuild_broken_search_index(const Connection& conn, const DatabaseHealthReportDto& report,
                                         std::vector<std::string>& actions) {
  // Absent numbers fall back to 0, with opposite effects: no sample means no known miss, while no
  // row count means an empty index. With 3 visible assets and no index rows the rebuild runs; with
  // 0 visible assets an empty index is correct and is left alone.
  const bool fts_missed = report.fts_sample_misses.value_or(0) >= 1;
  const bool fts_empty = report.fts_row_count.value_or(0) == 0 && report.visible_asset_count > 0;
  if (!fts_missed && !fts_empty) return ok();
  // The progress total counts all rows of assets, deleted and placeholder rows included, and not
  // just the visible ones.
  const int64_t total = report.asset_count;
  if (auto marked = db::mark_database_maintenance_task(conn, db::FTS_REBUILD_TASK, "running", 0, total,
                                                       "正在重建搜索索引...");
      !marked) {
    return err(marked.error());
  }
  if (auto done = db::rebuild_fts_search_index_marking_task(conn, total); !done) return err(done.error());
  if (auto marked =
          db::mark_database_maintenance_task(conn, db::FTS_REBUILD_TASK, "done", total, total, "搜索索引重建完成。");
      !marked) {
    return err(marked.error());
  }
  actions.emplace_back("重建搜索索引");
  return ok();
}

Result<void> rebuild_mismatched_directory_counts(const Connection& conn, const std::filesystem::path& path,
                                                 const DatabaseHealthReportDto& report,
                                                 std::vector<std::string>& actions) {
  // Absent means that there was no directory table to compare when the report was made, and it is
  // treated like 0 mismatches.
  if (report.directory_mismatch_count.value_or(0) < 1) return ok();
  auto total = db::count_visible_assets(conn);
  if (!total) return err(total.error());
  auto done = run_marked(conn, db::ASSET_DIRECTORIES_REBUILD_TASK, *total, "正在重建目录索引...",
                         "目录索引重建完成。", "目录索引重建失败。",
                         [&] { return db::rebuild_asset_directory_counts_with_progress(conn, path); });
  if (!done) return err(done.error());
  actions.emplace_back("重建目录计数");
  return ok();
}

Result<void> backfill_empty_path_hashes(const Connection& conn, const std::filesystem::path& path,
                                        const DatabaseHealthReportDto& report, std::vector<std::string>& actions) {
  if (report.empty_path_hash_count.value_or(0) < 1) return ok();
  // The guard above lets only a present value of at least 1 through, so the optional can be read
  // directly.
  const int64_t empty = *report.empty_path_hash_count;
  if (auto marked = db::mark_database_maintenance_task(conn, db::PATH_HASH_BACKFILL_TASK, "running", 0, empty,
                                                       "正在补全路径索引...");
      !marked) {
    return err(marked.error());
  }
  auto updated = db::backfill_empty_path_hashes_with_progress(conn, path);
  if (!updated) {
    (void)db::mark_database_maintenance_task_failed(conn, db::PATH_HASH_BACKFILL_TASK, empty, "路径索引补全失败。",
                                                    updated.error());
    return err(updated.error());
  }
  // The "done" row uses the number really updated for both processed and total, so it ends
  // complete even when the estimate was off. If 40 were expected and 38 updated, it reads 38 of
  // 38, where run_marked would have stored 38 of 40.
  if (auto marked = db::mark_database_maintenance_task(conn, db::PATH_HASH_BACKFILL_TASK, "done", *updated,
                                                       *updated, "路径索引补全完成。");
      !marked) {
    return err(marked.error());
  }
  actions.push_back(fmt::format("补全路径索引 {} 条", *updated));
  return ok();
}

Result<void> make_missing_query_statistics(const Connection& conn, const std::filesystem::path& path,
                                           const DatabaseHealthReportDto& report, std::vector<std::string>& actions) {
  if (report.has_query_statistics) return ok();
  auto done = db::run_database_optimize_maintenance(path, conn);
  if (done) {
    // Inside its 30-minute debounce the optimisation does nothing; statistics missing
    // now are gone since that run, so the repair makes them rather than report a
    // repair that did not happen.
    auto present = db::sqlite_object_exists(conn, "table", "sqlite_stat1");
    // Failing to look for the table ends the step at once, without a failed task row. A failure of
    // the optimisation itself goes through the branch below.
    if (!present) return err(present.error());
    // The second attempt overwrites `done`, so the branch below records a failure of either
    // attempt in the same way.
    if (!*present) done = db::optimize_database_statistics(conn);
  }
  if (!done) {
    (void)db::mark_database_maintenance_task_failed(conn, db::DATABASE_OPTIMIZE_TASK, std::nullopt,
                                                    "数据库统计信息优化失败。", done.error());
    return err(done.error());
  }
  actions.emplace_back("优化数据库统计信息");
  return ok();
}

// Every repair the health report calls for, in order; what was done goes into `actions`.
Result<void> repair_on_connection(const Connection& conn, const std::filesystem::path& path,
                                  std::vector<std::string>& actions) {
  // The schema is brought up first, so that the cleanups and the report work on the tables and
  // indexes it leaves. Each later step runs only if the one before it succeeded.
  if (auto done = db::init_schema(conn); !done) return err(done.error());
  if (auto done = clean_orphan_rows(conn, actions); !done) return done;
  if (auto done = clean_hidden_metadata(conn, path, actions); !done) return done;
  // Every decision below comes from this one report, taken after the cleanups.
  auto report = build_database_health_report(conn);
  if (!report) return err(report.error());
  if (auto done = rebuild_broken_search_index(conn, *report, actions); !done) return done;
  if (auto done = rebuild_mismatched_directory_counts(conn, path, *report, actions); !done) return done;
  if (auto done = backfill_empty_path_hashes(conn, path, *report, actions); !done) return done;
  return make_missing_query_statistics(conn, path, *report, actions);
}

// Joins the actions into one sentence, with separators only between them: two actions give
// "数据库健康修复完成：清理孤立标签 3 条，重建搜索索引。". An empty list means that no step found work, and has its own
// text.
std::string repair_message(const std::vector<std::string>& actions) {
  if (actions.empty()) return "数据库健康检查未发现可自动修复项。";
  std::string joined;
  for (const auto& action : actions) {
    if (!joined.empty()) joined += "，";
    joined += action;
  }
  return fmt::format("数据库健康修复完成：{}。", joined);
}

}  // namespace

// The lifecycle guard is taken before the path is read and is released last, after with_connection
// has returned, so path and connection belong to the same held period. The clock starts after the
// guard, so waiting for it is not part of the logged time. On failure only the error is returned;
// the list of steps already completed is dropped.
Result<db::DatabaseMaintenanceDto> repair_health_issues(const db::AppDb& db) {
  db::DatabaseLifecycleGuard lifecycle("repair_database_health_issues");
  const auto started = std::chrono::steady_clock::now();
  const auto path = db.current_path();
  return db.with_connection([&](const Connection& conn) -> Result<db::DatabaseMaintenanceDto> {
    std::vector<std::string> actions;
    if (auto repaired = repair_on_connection(conn, path, actions); !repaired) return err(repaired.error());
    diagnostic_log_commands::write_stderr("[Quillmar][db] repair_health_issues path={} actions={} elapsed_ms={}",
                                          db::database_path_text(path), actions.size(), clock::elapsed_ms(started));
    return db::DatabaseMaintenanceDto{repair_message(actions), db::database_path_text(path)};
  });
}

namespace {

// The fields in report order; one table drives writing and reading.
template <typename Visit>
void visit_health_fields(Visit&& visit, auto& dto) {
  // A new report field needs a line here to be both written and read. The strings are the JSON
  // keys, so changing one breaks the exchange with whoever uses the old key. `dto` binds as const
  // when writing and as mutable when reading, which lets one list serve both.
  visit("missing_tables", dto.missing_tables);
  visit("missing_indexes", dto.missing_indexes);
  visit("missing_triggers", dto.missing_triggers);
  visit("missing_views", dto.missing_views);
  visit("quick_check", dto.quick_check);
  visit("asset_count", dto.asset_count);
  visit("visible_asset_count", dto.visible_asset_count);
  visit("fts_row_count", dto.fts_row_count);
  visit("fts_sampled", dto.fts_sampled);
  visit("fts_sample_misses", dto.fts_sample_misses);
  visit("metadata_value_count", dto.metadata_value_count);
  visit("tag_count", dto.tag_count);
  visit("directory_count", dto.directory_count);
  visit("directory_mismatch_count", dto.directory_mismatch_count);
  visit("empty_path_hash_count", dto.empty_path_hash_count);
  visit("orphan_metadata_value_count", dto.orphan_metadata_value_count);
  visit("orphan_tag_count", dto.orphan_tag_count);
  visit("orphan_project_import_count", dto.orphan_project_import_count);
  visit("has_query_statistics", dto.has_query_statistics);
}

template <typename Json>
void write_health_report(Json& out, const DatabaseHealthReportDto& dto) {
  out = Json::object();
  visit_health_fields(
      [&](const char* key, const auto& value) {
        // An absent count is written as null instead of being left out, so the reader of the JSON
        // finds every key and can tell "not measured" from 0.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<int64_t>>) {
          out[key] = value ? Json(*value) : Json(nullptr);
        } else {
          out[key] = value;
        }
      },
      dto);
}

template <typename Json>
void read_health_report(const Json& in, DatabaseHealthReportDto& dto) {
  // Values go into a local report first. If a key is missing or has the wrong type, the JSON
  // library throws and the caller's `dto` keeps its old contents.
  DatabaseHealthReportDto read;
  visit_health_fields(
      [&](const char* key, auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<int64_t>>) {
          auto found = in.find(key);
          // For optional counts a missing key and a null mean the same thing: the field stays
          // absent.
          if (found != in.end() && !found->is_null()) value = found->template get<int64_t>();
        } else {
          // The other fields are required: at() throws when the key is missing, and get_to()
          // throws when the type does not fit.
          in.at(key).get_to(value);
        }
      },
      read);
  dto = std::move(read);
}

}  // namespace

// The JSON library finds these functions through the namespace of the report type, so they have to
// stay outside the unnamed namespace. json and ordered_json are different types and need their own
// overloads; ordered_json keeps the field order of visit_health_fields, while json sorts its keys.
void to_json(nlohmann::ordered_json& out, const DatabaseHealthReportDto& dto) { write_health_report(out, dto); }
void to_json(nlohmann::json& out, const DatabaseHealthReportDto& dto) { write_health_report(out, dto); }
void from_json(const nlohmann::json& in, DatabaseHealthReportDto& dto) { read_health_report(in, dto); }
void from_json(const nlohmann::ordered_json& in, DatabaseHealthReportDto& dto) { read_health_report(in, dto); }

}  // namespace quillmar::lifecycle
