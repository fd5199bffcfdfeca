/*
 * Builds pages of the assets transferred into projects, and separately lists assets without a
 * locator hash or root in rowid order. list_project_assets_at_generation takes the transfers from
 * the in-memory index or from SQL; both sources feed the same resolver, which turns each transfer
 * into catalogue rows or a placeholder. The whole resolved set is sorted in memory and only then
 * cut to the requested window, because placeholders are built here and SQL cannot order them. The
 * generation is compared before the work and again while resolving, so an outdated request ends
 * with an error.
 */
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/base/text.h"
#include "core/query/project_asset_pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "core/base/clock.h"
#include "core/catalogue/asset_batch.h"
#include "core/annotations/asset_fields.h"
#include "core/query/asset_memory_match.h"
#include "core/query/asset_memory_prewarm.h"
#include "core/query/asset_memory_query.h"
#include "core/query/memory_index_seam.h"
#include "core/query/filter_clauses.h"
#include "core/db/query_settings.h"
#include "core/base/log.h"
#include "core/base/natural_sort.h"

namespace quillmar::db {

namespace {

namespace fs = std::filesystem;
using log::write_stderr;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProjectLabel = "list_project_assets";
// The generation is compared again after this many transfers.
constexpr size_t kGenerationCheckEvery = 32;

std::string_view trim_text(std::string_view text) { return text::trim_unicode_white_space(text); }

// LEFT JOIN keeps a transfer whose source or imported asset is not in assets; its id then reads as
// null and the transfer can still be matched by path or shown as a placeholder. The text stops
// inside the IN list, which the caller fills with parameter placeholders.
const std::string kRecordsSqlHead =
    "SELECT project_imports.project_id, source_assets.id, imported_assets.id,\n"
    "       project_imports.source, project_imports.imported, project_imports.time\n"
    "FROM project_imports\n"
    "LEFT JOIN assets AS source_assets\n"
    "  ON source_assets.local_id = project_imports.source_asset_id\n"
    "LEFT JOIN assets AS imported_assets\n"
    "  ON imported_assets.local_id = project_imports.imported_asset_id\n"
    "WHERE project_id IN (";
constexpr std::string_view kRecordsSqlTail = ")\nORDER BY time DESC";

// key_column goes into the SQL text as it is, so it must be a fixed column name; the value
// searched for is bound as ?1. Deleted and placeholder rows are not found, so a transfer linked
// only to such rows can end as a project placeholder.
std::string row_lookup_sql(std::string_view key_column) {
  return fmt::format(
      "SELECT {} FROM assets {} WHERE {} = ?1 AND assets.parse_status != 'placeholder' AND assets.deleted_at IS NULL",
      ASSET_ROW_SELECT_COLUMNS, ASSET_ROW_JOINS, key_column);
}

Result<std::vector<ProjectImportAssetRecord>> read_project_import_records(const Connection& conn,
                                                                          const std::vector<std::string>& project_ids) {
  std::vector<std::string> params;
  const auto placeholders = append_non_empty_placeholders(params, project_ids);
  std::vector<ProjectImportAssetRecord> records;
  // Without a usable project id there is nothing to put in the IN list, so the answer is no
  // records, not an error.
  if (placeholders.empty()) return records;
  std::string sql = kRecordsSqlHead;
  for (size_t k = 0; k < placeholders.size(); ++k) sql += (k ? ", " : "") + placeholders[k];
  sql += kRecordsSqlTail;
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format("failed to prepare project imports asset record query: {}", stmt.error()));
  for (size_t k = 0; k < params.size(); ++k) {
    if (auto bound = stmt->bind(static_cast<int>(k + 1), params[k]); !bound) {
      return err(fmt::format("failed to query project imports asset records: {}", bound.error()));
    }
  }
  while (true) {
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to read project import asset records: {}", row.error()));
    if (!*row) break;
    ProjectImportAssetRecord record;
    record.project_id = stmt->column_text(0);
    record.source_asset_id = stmt->column_optional_text(1);
    record.imported_asset_id = stmt->column_optional_text(2);
    record.source = stmt->column_text(3);
    record.imported = stmt->column_text(4);
    record.time = stmt->column_text(5);
    records.push_back(std::move(record));
  }
  return records;
}

// The visible row whose `key` column equals the value; nothing when there is none.
Result<std::optional<AssetRowDto>> lookup_row(Statement& stmt, std::string_view value, std::string_view error_head) {
  // The statement is reused for many values, and the no-row and error returns below leave it as it
  // was stepped. SQLite refuses to bind to a statement stepped since its last reset, so the reset
  // must come first.
  stmt.reset();
  auto fail = [&](const std::string& cause) { return err(fmt::format("{}: {}", error_head, cause)); };
  if (auto bound = stmt.bind(1, value); !bound) return fail(bound.error());
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<AssetRowDto>();
  auto mapped = map_asset_row(stmt);
  stmt.reset();
  if (!mapped) return fail(mapped.error());
  return std::optional<AssetRowDto>(std::move(*mapped));
}

using RowLookup = std::function<Result<std::optional<AssetRowDto>>(std::string_view value)>;

// The rows of the transfers, resolved in the order read: linked ids first, then paths,
// else a placeholder; every asset and every placeholder path at most once.
Result<std::vector<AssetRowDto>> resolve_project_rows(const std::vector<ProjectImportAssetRecord>& records,
                                                      uint64_t generation, const RowLookup& by_id,
                                                      const RowLookup& by_path) {
  std::vector<AssetRowDto> rows;
  // Keeps the first copy of an asset, so its place follows the first transfer read that led to it.
  // The search runs over all rows gathered so far, so the cost grows with the square of the row
  // count.
  auto add_asset = [&](AssetRowDto row) {
    const bool seen = std::any_of(rows.begin(), rows.end(), [&](const AssetRowDto& r) { return r.id == row.id; });
    if (!seen) rows.push_back(std::move(row));
  };
  for (size_t k = 0; k < records.size(); ++k) {
    // Also true for k = 0, so the first check comes before any lookup; 70 transfers are checked at
    // 0, 32 and 64.
    if (k % kGenerationCheckEvery == 0) {
      if (auto current = check_asset_query_generation(generation, kProjectLabel); !current) return err(current.error());
    }
    const ProjectImportAssetRecord& record = records[k];
    bool found = false;
    // Both ids and then both paths are tried even after a match, so one transfer can add up to
    // four different rows, for example when the source and the imported copy are separate assets.
    for (const auto& id : {record.source_asset_id, record.imported_asset_id}) {
      if (!id || trim_text(*id).empty()) continue;
      auto row = by_id(trim_text(*id));
      if (!row) return err(row.error());
      if (*row) {
        found = true;
        add_asset(std::move(**row));
      }
    }
    for (const std::string* path : {&record.source, &record.imported}) {
      if (trim_text(*path).empty()) continue;
      auto row = by_path(trim_text(*path));
      if (!row) return err(row.error());
      if (*row) {
        found = true;
        add_asset(std::move(**row));
      }
    }
    // found is set even when add_asset drops a duplicate, so a transfer whose asset is already
    // listed gets no placeholder.
    if (found) continue;
    auto placeholder = project_record_placeholder_asset_row(record);
    if (!placeholder) continue;
    // Compared by path and not by id, because the id also covers the project and the source:
    // transfers from a.wav and from b.wav to the same x.wav are hashed from different parts but
    // give one placeholder, the one read first.
    const bool seen = std::any_of(rows.begin(), rows.end(), [&](const AssetRowDto& r) {
      return r.parse_status == PROJECT_RECORD_PARSE_STATUS && r.path == placeholder->path;
    });
    if (!seen) rows.push_back(std::move(*placeholder));
  }
  return rows;
}

Result<std::vector<AssetRowDto>> resolve_project_rows(const Connection& conn,
                                                      const std::vector<ProjectImportAssetRecord>& records,
                                                      uint64_t generation) {
  if (records.empty()) return std::vector<AssetRowDto>{};
  auto by_id = conn.prepare(row_lookup_sql("assets.id"));
  if (!by_id) return err(fmt::format("failed to prepare list_project_assets row lookup: {}", by_id.error()));
  auto by_path = conn.prepare(row_lookup_sql("assets.path"));
  if (!by_path) return err(fmt::format("failed to prepare list_project_assets path lookup: {}", by_path.error()));
  return resolve_project_rows(
      records, generation,
      [&](std::string_view id) { return lookup_row(*by_id, id, "failed to query list_project_assets row"); },
      [&](std::string_view path) { return lookup_row(*by_path, path, "failed to query list_project_assets path row"); });
}

// The same against the in-memory index: its project records and its id and path maps.
Result<std::vector<AssetRowDto>> resolve_project_rows(const AssetMemoryIndex& index,
                                                      const std::vector<std::string>& project_ids,
                                                      uint64_t generation) {
  // Requested ids are trimmed and blank ones dropped, but a record's own project id is compared as
  // stored. The matching records keep the order the index holds them in.
  std::set<std::string> wanted;
  for (const auto& id : project_ids) {
    if (!trim_text(id).empty()) wanted.emplace(trim_text(id));
  }
  std::vector<ProjectImportAssetRecord> records;
  for (const auto& record : index.project_records) {
    if (wanted.contains(record.project_id)) records.push_back(record);
  }
  auto in_map = [&index](const AssetMemoryTextLookup& lookup) {
    // The returned lookup only refers to the index and its map, so it must not outlive them. find
    // gives a position in index.rows, and to_dto builds the row to return.
    return [&index, &lookup](std::string_view key) -> Result<std::optional<AssetRowDto>> {
      const auto found = lookup.find(index.rows, key);
      if (!found) return std::optional<AssetRowDto>();
      return std::optional<AssetRowDto>(index.rows[*found].to_dto());
    };
  };
  return resolve_project_rows(records, generation, in_map(index.lookup.by_id), in_map(index.lookup.by_path));
}

bool project_default_order_less(const AssetRowDto& a, const AssetRowDto& b) {
  // Latest import first, with imported_at compared as stored and not parsed as a date; equal times
  // fall to file name and then path. In natural order kick2.wav comes before kick10.wav. Rows
  // equal in all three keep their resolved order, since the callers use a stable sort.
  if (a.imported_at != b.imported_at) return a.imported_at > b.imported_at;
  if (const auto c = natural_sort::natural_nocase_cmp(a.filename, b.filename); c != 0) return c < 0;
  return natural_sort::natural_nocase_cmp(a.path, b.path) < 0;
}

}  // namespace

std::optional<AssetRowDto> project_record_placeholder_asset_row(const ProjectImportAssetRecord& record) {
  // The imported path is preferred and the source stands in when it is blank; with both blank
  // there is nothing to show and no row is made.
  std::string_view path = trim_text(record.imported);
  if (path.empty()) path = trim_text(record.source);
  if (path.empty()) return std::nullopt;
  AssetRowDto row;
  row.id = "project-record-" + stable_parts_hash({record.project_id, record.source, record.imported});
  row.path = std::string(path);
  const std::string last = fs::path(row.path).filename().string();
  // A path such as "/in/kick.wav" gives "kick.wav", while "/in/" has no last part and the whole
  // path is used as the name; the same goes for a last part that is not valid UTF-8.
  row.filename = utf8::is_valid(last) && !trim_text(last).empty() ? last : row.path;
  row.imported_at = trim_text(record.time).empty() ? std::string(PROJECT_RECORD_EPOCH) : record.time;
  row.parse_status = std::string(PROJECT_RECORD_PARSE_STATUS);
  row.library = std::string(PROJECT_RECORD_LIBRARY);
  row.description = std::string(PROJECT_RECORD_DESCRIPTION);
  return row;
}

namespace {

// Keeps `limit` + 1 rows from `offset` of the sorted rows.
std::vector<AssetRowDto> project_page_window(std::vector<AssetRowDto>& rows, size_t offset, size_t fetch) {
  std::vector<AssetRowDto> kept;
  // Rows are moved out, so the input must not be read for them afterwards. An offset at or past
  // the end gives an empty window; 10 rows with offset 8 and fetch 6 give 2.
  for (size_t k = offset; k < rows.size() && kept.size() < fetch; ++k) kept.push_back(std::move(rows[k]));
  return kept;
}

Result<AssetQueryResultDto> project_page_from_index(const AssetMemoryIndex& index, StaleReason reason,
                                                    const AssetQueryPageDto& page,
                                                    const std::vector<std::string>& project_ids, uint64_t generation,
                                                    Clock::time_point started) {
  const int64_t limit = page.limit.value_or(DEFAULT_ASSET_PAGE_LIMIT);
  auto rows = resolve_project_rows(index, project_ids, generation);
  if (!rows) return err(rows.error());
  std::stable_sort(rows->begin(), rows->end(), project_default_order_less);
  auto kept = project_page_window(*rows, static_cast<size_t>(std::max<int64_t>(page.offset.value_or(0), 0)),
                                  static_cast<size_t>(asset_page_fetch_limit(limit)));
  AssetQueryResultDto result;
  // The window holds one row more than the page when the list goes on: with limit 50, a 51st row
  // sets has_more and is then cut off. No total is counted.
  result.has_more = kept.size() > static_cast<size_t>(limit);
  if (result.has_more) kept.resize(static_cast<size_t>(limit));
  result.rows = std::move(kept);
  // Project pages go on by offset on every route (see the SQL route below).
  const bool stale = reason != StaleReason::Fresh;
  write_stderr(fmt::format(
      "[Quillmar][db] list_project_assets asset_memory_index hit rows={} total_skipped=true has_more={} version={} "
      "stale={} elapsed_ms={}",
      result.rows.size(), result.has_more, index.version, stale, clock::elapsed_ms(started)));
  // A stale index still answers, but under its own label and with a fallback reason. The version
  // is raised to at least 0 before the cast, since -1 would turn into a huge unsigned number.
  result.diagnostics = asset_query_diagnostics(
      stale ? "project_memory_index_stale" : "project_memory_index", started,
      static_cast<uint64_t>(std::max<int64_t>(index.version, 0)), std::nullopt,
      stale ? std::optional<std::string>("stale_memory_index") : std::nullopt);
  return result;
}

}  // namespace

Result<AssetQueryResultDto> list_project_assets_at_generation(const AppDb& db, const AssetQueryPageDto& page,
                                                              const std::vector<std::string>& project_ids,
                                                              uint64_t generation, const AssetQueryTuning& tuning) {
  const auto started = Clock::now();
  if (auto current = check_asset_query_generation(generation, kProjectLabel); !current) return err(current.error());
  const int64_t limit = page.limit.value_or(DEFAULT_ASSET_PAGE_LIMIT);
  const auto fetch = static_cast<size_t>(asset_page_fetch_limit(limit));
  const auto offset = static_cast<size_t>(std::max<int64_t>(page.offset.value_or(0), 0));

  std::optional<std::string> fallback_reason;
  // When both apply, the metadata reason is the one reported. If the index is not expected or
  // cannot be used, the reason stays empty and only the "project_sql" label shows the route.
  if (page.include_metadata_fields) {
    fallback_reason = "include_metadata_fields";
  } else if (!is_default_asset_sort(page.sort)) {
    fallback_reason = "sort_override";
  } else if (asset_memory_index_expected(asset_query_backend_mode(), db.current_path(), tuning.large_database_bytes)) {
    auto found = ready_or_stale_asset_memory_index(db);
    if (!found) {
      write_stderr(fmt::format("[Quillmar][db] list_project_assets asset_memory_index fallback: {}", found.error()));
    } else if (found->second != StaleReason::BeforeAssetMutation) {
      return project_page_from_index(*found->first, found->second, page, project_ids, generation, started);
    }
  }

  const auto order = build_asset_order_by(page.sort);
  const bool default_order = is_default_asset_sort(page.sort);
  auto body = [&](const Connection& conn) -> Result<std::vector<AssetRowDto>> {
    auto records = read_project_import_records(conn, project_ids);
    if (!records) return err(records.error());
    auto rows = resolve_project_rows(conn, *records, generation);
    if (!rows) return err(rows.error());
    if (default_order) {
      std::stable_sort(rows->begin(), rows->end(), project_default_order_less);
    } else {
      // The sort may compare metadata fields, so they are loaded for all resolved rows before
      // sorting and not only for the page: any row could land in the window.
      if (order.sort_value) {
        if (auto loaded = load_asset_metadata_fields(conn, std::span<AssetRowDto>(*rows), "list_project_assets_sort");
            !loaded) {
          return err(loaded.error());
        }
      }
      const bool descending = is_descending_asset_sort(page.sort->direction);
      std::stable_sort(rows->begin(), rows->end(), [&](const AssetRowDto& a, const AssetRowDto& b) {
        return compare_assets_by_user_sort(a, a.metadata_fields, b, b.metadata_fields, *page.sort, descending) < 0;
      });
    }
    std::vector<AssetRowDto> kept = project_page_window(*rows, offset, fetch);
    // Loaded after the cut, so the cost of this step follows the page size and not the size of the
    // project.
    if (page.include_metadata_fields) {
      if (auto loaded = load_asset_metadata_fields(conn, std::span<AssetRowDto>(kept), kProjectLabel); !loaded) {
        return err(loaded.error());
      }
    }
    return kept;
  };
  auto rows = db.with_read_connection(kProjectLabel, [&](const Connection& conn) {
    return with_sqlite_timeout_ms(conn, kProjectLabel, asset_query_timeout_ms(), generation, true, body, tuning.now);
  });
  if (!rows) return err(rows.error());

  AssetQueryResultDto result;
  result.has_more = rows->size() > static_cast<size_t>(limit);
  if (result.has_more) rows->resize(static_cast<size_t>(limit));
  result.rows = std::move(*rows);
  // No keyset cursor: a request with a cursor is answered by the general list (catalogue
  // assets only, in SQLite's case-folded order), so following one from here would drop
  // the placeholders of later pages and could skip or repeat rows. Project pages go on
  // by offset.
  result.next_cursor.reset();
  write_stderr(fmt::format("[Quillmar][db] list_project_assets rows={} total_skipped=true has_more={} elapsed_ms={}",
                           result.rows.size(), result.has_more, clock::elapsed_ms(started)));
  result.diagnostics = asset_query_diagnostics("project_sql", started, std::nullopt, false, fallback_reason);
  return result;
}

Result<std::vector<LegacyAssetPageRow>> list_legacy_assets_page(const AppDb& db, int64_t after_rowid,
                                                                int64_t page_size) {
  // Keeps a page size of 0 from giving an empty page that looks like the end, and a negative one
  // from reaching SQLite, where a negative LIMIT means no limit.
  const int64_t size = std::clamp<int64_t>(page_size, 1, MAX_ASSET_PAGE_LIMIT);
  // A locator's hash is written with its root, so rows without a root are the rows
  // without a hash: the hash index finds them, and a library whose rows all have
  // locators answers from that index alone instead of visiting every row.
  return db.with_read_connection(
      "list_legacy_assets_page", [&](const Connection& conn) -> Result<std::vector<LegacyAssetPageRow>> {
        // Callers continue by passing the last rowid they received: with rowids 3, 7 and 9 and
        // size 2, after 0 gives 3 and 7, and after 7 gives 9. Rows already passed may gain a
        // locator between pages without shifting the rest, as they would with an offset. root_uuid
        // is still tested, so a row with a root but no hash stays out.
        auto stmt = conn.prepare(
            "SELECT rowid, id, path\n"
            "FROM assets\n"
            "WHERE locator_hash IS NULL\n"
            "  AND rowid > ?1\n"
            "  AND deleted_at IS NULL\n"
            "  AND parse_status != 'placeholder'\n"
            "  AND root_uuid IS NULL\n"
            "ORDER BY rowid\n"
            "LIMIT ?2");
        if (!stmt) return err(fmt::format("failed to prepare legacy asset page: {}", stmt.error()));
        if (auto bound = stmt->bind_all(after_rowid, size); !bound) {
          return err(fmt::format("failed to query legacy asset page: {}", bound.error()));
        }
        std::vector<LegacyAssetPageRow> rows;
        while (true) {
          auto row = stmt->step();
          if (!row) return err(fmt::format("failed to read legacy asset page: {}", row.error()));
          if (!*row) break;
          rows.push_back(LegacyAssetPageRow{stmt->column_i64(0), stmt->column_text(1), stmt->column_text(2)});
        }
        return rows;
      });
}

}  // namespace quillmar::db
