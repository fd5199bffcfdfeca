/*
 * Answers a page request by trying the sources in turn and falling back to SQL. The request is
 * normalised, then goes to the project pages or the in-memory index if one of them can answer.
 * Otherwise a plan fixes the table source, the statement and the time-out, and a separate step
 * runs that plan and cuts off the extra row. The source has to be chosen before the statement is
 * built, because a forced index is part of the SQL text. The caller's generation is checked at the
 * start and handed on to the running statement.
 */
#include "core/query/asset_list_pages.h"
#include "core/db/app_db.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include "core/base/clock.h"
#include "core/query/asset_directories_query.h"
#include "core/query/memory_index_seam.h"
#include "core/query/project_asset_pages.h"
#include "core/db/query_settings.h"
#include "core/runtime/watch_paths.h"
#include "core/base/log.h"

namespace quillmar::db {

namespace {

using log::write_stderr;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLabel = "list_assets";
// The rows a list may show: no placeholders and no deleted assets. Filter and cursor conditions
// are appended straight to this text, so it must stay a WHERE that can take further terms.
constexpr std::string_view kBaseCondition = "WHERE parse_status != 'placeholder' AND deleted_at IS NULL";
// The same rows. Libraries carry no planner statistics for assets, so the planner takes
// `deleted_at IS NULL` for a selective equality, walks idx_assets_deleted_at and sorts
// every visible row (0.5 to 2.7 s at a million). likely() leaves the value alone and
// says that nearly every row passes, so an unfiltered page walks the visible index of its
// order instead and stops after about a page. Filtered pages keep the plain term: there
// the walk could read the whole index for a rare match (favourites, a rating).
constexpr std::string_view kUnfilteredSortedCondition =
    "WHERE parse_status != 'placeholder' AND likely(deleted_at IS NULL)";
// An outer join, so an asset without playback statistics keeps its place in the list.
constexpr std::string_view kPlaybackJoin =
    "LEFT JOIN asset_playback_stats ON asset_playback_stats.asset_id = assets.local_id";
// In the offset form this join stands only outside the id subquery, so artwork is looked up for
// the rows of the page and not for every row that is sorted.
constexpr std::string_view kArtworkJoin = "LEFT JOIN artwork_cache ON assets.artwork_id = artwork_cache.id";

// The folders of a scope as the folder counts name them; bare roots and blanks dropped.
std::vector<std::string> directory_scope_candidates(const AssetQueryScopeDto& scope) {
  std::vector<std::string> candidates;
  for (const auto* list : {&scope.directory_paths, &scope.group_directory_paths}) {
    if (!*list) continue;
    for (const auto& entry : **list) {
      std::string normalized = normalize_watch_path(entry);
      if (!normalized.empty()) candidates.push_back(std::move(normalized));
    }
  }
  return candidates;
}

// An empty clause adds nothing, not even a line break, so an optional part such as the sort join
// can be passed without a test at the call.
void append_clause(std::string& sql, std::string_view clause) {
  if (clause.empty()) return;
  sql += '\n';
  sql += clause;
}

}  // namespace

AssetListStatement build_asset_list_statement(std::string_view from, const AdvancedAssetFilterDto& advanced,
                                              const AssetQueryScopeDto& scope, const AssetQueryPageDto& page) {
  AssetListStatement out;
  std::string filters;
  append_advanced_filter(filters, out.params, advanced);
  append_scope_filter(filters, out.params, scope);
  // Tested before the cursor condition is added to `where`, so the later pages of an unfiltered
  // list get the likely() form as well as the first one.
  std::string where(filters.empty() && asset_sort_reads_visible_index(page.sort) ? kUnfilteredSortedCondition
                                                                                  : kBaseCondition);
  where += filters;
  const AssetOrderBy order = build_asset_order_by(page.sort);
  const bool default_order = is_default_asset_sort(page.sort);
  // The returned flag goes on to append_page, which then writes no OFFSET: the cursor condition
  // already starts the page after the last row shown.
  if (default_order) out.keyset = append_default_asset_cursor_filter(where, out.params, page.cursor);
  const std::string join = resolve_asset_sort_join(out.params, order.join, order.sort_value);
  out.kv_sort = order.join.has_value();

  AssetQueryPageDto clause_page = page;
  // Set on a copy, because the page's own limit is needed unchanged later to cut the extra row
  // off. A limit of 100 asks for 101 rows.
  clause_page.limit = asset_page_fetch_limit(page.limit.value_or(DEFAULT_ASSET_PAGE_LIMIT));
  std::vector<std::string> page_params;
  std::string& sql = out.sql;
  if (default_order) {
    sql = fmt::format("SELECT {}\nFROM {}", ASSET_ROW_SELECT_COLUMNS, from);
    append_clause(sql, kPlaybackJoin);
    append_clause(sql, kArtworkJoin);
    append_clause(sql, join);
    append_clause(sql, where);
    append_clause(sql, order.order_by);
    page_params = append_page(sql, clause_page, out.keyset);
  } else {
    // Keyset paging belongs to the default order; other orders page by offset over ids
    // only, and the wide columns are joined for the ids of the page alone.
    clause_page.cursor.reset();
    // MATERIALIZED makes SQLite work the subquery out once into a temporary table, so sorting and
    // skipping to the offset handle ids and sort values instead of the wide columns.
    sql = fmt::format("WITH ranked AS MATERIALIZED (\nSELECT assets.id AS rid\nFROM {}", from);
    append_clause(sql, kPlaybackJoin);
    append_clause(sql, join);
    append_clause(sql, where);
    append_clause(sql, order.order_by);
    page_params = append_page(sql, clause_page, false);
    sql += fmt::format("\n)\nSELECT {}\nFROM ranked\nJOIN assets ON assets.id = ranked.rid", ASSET_ROW_SELECT_COLUMNS);
    append_clause(sql, kPlaybackJoin);
    append_clause(sql, kArtworkJoin);
    append_clause(sql, join);
    // The order is stated again because SQL does not promise that a join keeps the order of its
    // subquery. It sorts the rows of one page only, and the joins it may refer to are therefore
    // repeated above.
    append_clause(sql, order.order_by);
  }
  // The page values come last. In SQLite a bare ? takes the number after the highest one used so
  // far, and LIMIT follows every filter and cursor condition in the text.
  out.params.insert(out.params.end(), page_params.begin(), page_params.end());
  return out;
}

Result<AssetQueryResultDto> list_assets_at_generation(const AppDb& db, AssetQueryPageDto page,
                                                      AdvancedAssetFilterDto advanced, AssetQueryScopeDto scope,
                                                      uint64_t generation) {
  return list_assets_at_generation(db, std::move(page), std::move(advanced), std::move(scope), generation,
                                   AssetQueryTuning{});
}

Result<AssetQueryResultDto> list_assets(const AppDb& db, AssetQueryPageDto page, AdvancedAssetFilterDto advanced,
                                        AssetQueryScopeDto scope) {
  return list_assets_at_generation(db, std::move(page), std::move(advanced), std::move(scope),
                                   asset_query_generation());
}

Result<std::vector<AssetRowDto>> list_every_asset_in_scope(const AppDb& db, const AssetQueryScopeDto& scope,
                                                           bool include_metadata_fields) {
  AssetQueryPageDto page;  // the default order
  // Set directly, without the normalising step that list pages go through, so that one statement
  // can return the whole scope.
  page.limit = std::numeric_limits<int64_t>::max();
  page.include_metadata_fields = include_metadata_fields;
  // Folders are found through the path index; for any other scope the planner is free to choose.
  const std::string_view from =
      asset_query_scope_has_directories(scope) ? ASSET_LIST_FROM_PATH_INDEX : std::string_view("assets");
  AssetListStatement statement = build_asset_list_statement(from, AdvancedAssetFilterDto{}, scope, page);
  const uint64_t generation = asset_query_generation();
  return db.with_read_connection(kLabel, [&](const Connection& conn) {
    return query_assets_with_optional_timeout(conn, statement.sql, std::move(statement.params), kLabel,
                                              include_metadata_fields, asset_memory_index_timeout_ms(), generation,
                                              std::chrono::steady_clock::now);
  });
}

namespace {

// A list page decided before any SQL runs.
struct AssetListPlan {
  AssetMemoryIndexRoute route{};
  // The plain first page while the index warms and SQL first pages are switched off:
  // answered empty, without SQL.
  bool empty_while_warming = false;
  // Decides later whether the answer carries a next cursor and, outside warming, whether the sort
  // time-out applies.
  bool default_order = false;
  bool broad = false;  // a broad folder scope on a large library
  // Views one of the source constants, and log_list_source compares it with them to name the
  // forced index.
  std::string_view from{};
  AssetListStatement statement{};
  // Stays empty for a default-order page while the index is not warming.
  std::optional<uint64_t> timeout_ms{};
};

// Whether a folder scope covers so many assets of a large library that the default-order
// index reaches a page sooner than the path index. A failed count counts as narrow.
bool is_broad_directory_scope(const AppDb& db, const AssetQueryScopeDto& scope, const AssetQueryTuning& tuning) {
  const auto candidates = directory_scope_candidates(scope);
  // Without a usable folder there is nothing to count, so the scope is narrow and no query runs.
  if (candidates.empty()) return false;
  auto count = db.with_read_connection("directory_scope_asset_count", [&](const Connection& conn) {
    return tuning.directory_scope_asset_count ? tuning.directory_scope_asset_count(conn, candidates)
                                              : directory_scope_asset_count(conn, candidates);
  });
  // Strictly more than the threshold: a scope with exactly that many assets is still narrow.
  return count && *count > tuning.broad_directory_scope_assets;
}

// The source: a plain first page walks the default-order index; a folder scope walks
// the path index unless it is broad.
void choose_list_source(const AppDb& db, const AssetQueryScopeDto& scope, const AssetQueryTuning& tuning,
                        bool large, bool first_page, AssetListPlan& plan) {
  plan.from = first_page ? ASSET_LIST_FROM_SORT_INDEX : std::string_view("assets");
  if (!asset_query_scope_has_directories(scope)) return;
  // The order of the tests matters: the count is a query of its own, so it runs only for the
  // default order on a large library, where its result can change the source.
  plan.broad = plan.default_order && large && is_broad_directory_scope(db, scope, tuning);
  plan.from = plan.broad || first_page ? ASSET_LIST_FROM_SORT_INDEX : ASSET_LIST_FROM_PATH_INDEX;
}

AssetListPlan plan_asset_list(const AppDb& db, const std::filesystem::path& database_path,
                              const AssetQueryPageDto& page, const AdvancedAssetFilterDto& advanced,
                              const AssetQueryScopeDto& scope, const AssetQueryTuning& tuning,
                              AssetMemoryIndexRoute route) {
  AssetListPlan plan;
  plan.route = std::move(route);
  const auto mode = asset_query_backend_mode();
  const bool large = is_large_database_file(database_path, tuning.large_database_bytes);
  plan.default_order = is_default_asset_sort(page.sort);
  const bool unfiltered_default = plan.default_order && !advanced_filter_has_active_values(advanced) &&
                                  !asset_query_scope_has_active_values(scope);
  // A page with a cursor or an offset is not a first page, even when it has no filter.
  const bool plain_first_page = unfiltered_default && !page.cursor && page.offset.value_or(0) == 0;
  // Returns before a statement exists, so the caller must look at empty_while_warming before it
  // runs the plan.
  if (plan.route.warming && plain_first_page && !asset_warming_first_page_sql_enabled()) {
    plan.empty_while_warming = true;
    return plan;
  }
  bool first_page = false;
  // Where SQL is the regular source, the default-order index is forced for every unfiltered
  // default-order page, later pages included. In the other cases only the plain first page during
  // warming gets it.
  if (mode == AssetQueryBackendMode::Sql || (mode == AssetQueryBackendMode::Memory && large)) {
    first_page = unfiltered_default && asset_warming_first_page_sql_enabled();
  } else {
    first_page = plan.route.warming && plain_first_page;
  }
  choose_list_source(db, scope, tuning, large, first_page, plan);
  plan.statement = build_asset_list_statement(plan.from, advanced, scope, page);
  // Warming is tested first, so its time-out also covers pages in other orders. The same value is
  // needed later to recognise that time-out by its text.
  if (plan.route.warming) {
    plan.timeout_ms = asset_index_warming_sql_timeout_ms();
  } else if (!plan.default_order) {
    plan.timeout_ms = asset_sort_query_timeout_ms();
  }
  return plan;
}

void log_list_source(const AssetListPlan& plan) {
  // A broad scope uses the same source text as a first page, so it must be tested first to get its
  // own log line.
  if (plan.broad) {
    write_stderr("[Quillmar][db] list_assets broad_directory_scope forced_index=idx_assets_visible_sort");
  } else if (plan.from == ASSET_LIST_FROM_SORT_INDEX) {
    write_stderr("[Quillmar][db] list_assets index_warming forced_index=idx_assets_visible_sort");
  } else if (plan.from == ASSET_LIST_FROM_PATH_INDEX) {
    write_stderr("[Quillmar][db] list_assets directory_scope forced_index=idx_assets_visible_path_prefix");
  }
}

AssetQueryResultDto list_page_from_rows(std::vector<AssetRowDto> rows, const AssetListPlan& plan,
                                        const AssetQueryPageDto& page, Clock::time_point started) {
  // Read without a test, so the page must have been through normalize_asset_query_page.
  const auto limit = static_cast<size_t>(*page.limit);
  AssetQueryResultDto result;
  // With a limit of 100, a read of 101 rows means more follow and the last one is cut; 100 rows or
  // fewer are the end of the list.
  result.has_more = rows.size() > limit;
  if (result.has_more) rows.resize(limit);
  result.rows = std::move(rows);
  // Taken after the cut, so the cursor comes from the rows the caller receives and the next page
  // can begin with the row dropped here.
  if (plan.default_order) result.next_cursor = next_default_asset_cursor(result.rows, result.has_more);
  write_stderr(fmt::format("[Quillmar][db] list_assets rows={} total_skipped=true has_more={} elapsed_ms={}", result.rows.size(),
               result.has_more, clock::elapsed_ms(started)));
  if (!plan.default_order) {
    write_stderr(fmt::format("[Quillmar][db] list_assets sort_key={} direction={} kv={} elapsed_ms={}",
                 page.sort ? page.sort->key : std::string(), page.sort ? page.sort->direction : std::string(),
                 plan.statement.kv_sort, clock::elapsed_ms(started)));
  }
  result.diagnostics = asset_query_diagnostics("sql", started, std::nullopt, false, plan.route.fallback_reason);
  return result;
}

Result<AssetQueryResultDto> run_asset_list_plan(const AppDb& db, AssetListPlan plan, const AssetQueryPageDto& page,
                                                uint64_t generation, const AssetQueryTuning& tuning,
                                                Clock::time_point started) {
  log_list_source(plan);
  auto rows = db.with_read_connection(kLabel, [&](const Connection& conn) {
    // The parameters are moved out of the plan, so a plan can run only once.
    return query_assets_with_optional_timeout(conn, plan.statement.sql, std::move(plan.statement.params), kLabel,
                                              page.include_metadata_fields, plan.timeout_ms, generation, tuning.now);
  });
  if (!rows) {
    // A time-out is known only by its text, which must be built from the same number of
    // milliseconds. During warming it becomes an index-warming answer, since the caller can ask
    // again; every other error is passed on.
    if (plan.route.warming && plan.timeout_ms && rows.error() == asset_query_timeout_text(*plan.timeout_ms)) {
      write_stderr(fmt::format("[Quillmar][db] list_assets index_warming fallback_timeout rows=0 elapsed_ms={}",
                   clock::elapsed_ms(started)));
      return asset_query_index_warming_result(started, plan.route.fallback_reason);
    }
    return err(rows.error());
  }
  return list_page_from_rows(std::move(*rows), plan, page, started);
}

}  // namespace

Result<AssetQueryResultDto> list_assets_at_generation(const AppDb& db, AssetQueryPageDto page,
                                                      AdvancedAssetFilterDto advanced, AssetQueryScopeDto scope,
                                                      uint64_t generation, const AssetQueryTuning& tuning) {
  const auto started = Clock::now();
  if (auto current = check_asset_query_generation(generation, kLabel); !current) return err(current.error());
  page = normalize_asset_query_page(std::move(page));
  // A scope of projects only is answered before the in-memory index is asked. A cursor, an active
  // advanced filter or another scope value sends the request down the general path.
  if (!page.cursor && !advanced_filter_has_active_values(advanced) && asset_query_scope_has_project_ids(scope) &&
      !asset_query_scope_has_active_values_besides_projects(scope)) {
    return list_project_assets_at_generation(db, page, *scope.project_ids, generation, tuning);
  }
  const auto database_path = db.current_path();
  auto route = route_through_memory_index(db, database_path, std::nullopt, advanced, scope, page, kLabel, started,
                                          tuning.large_database_bytes);
  if (route.answer) return std::move(*route.answer);
  // The route is moved into the plan only after its answer was tested, because its warming state
  // and fallback reason are still needed there.
  AssetListPlan plan = plan_asset_list(db, database_path, page, advanced, scope, tuning, std::move(route));
  if (plan.empty_while_warming) {
    write_stderr(
        fmt::format("[Quillmar][db] list_assets index_warming empty rows=0 elapsed_ms={}", clock::elapsed_ms(started)));
    return asset_query_index_warming_result(started, plan.route.fallback_reason);
  }
  return run_asset_list_plan(db, std::move(plan), page, generation, tuning, started);
}

}  // namespace quillmar::db
