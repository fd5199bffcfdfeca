#include "core/query/asset_list_pages.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/query/asset_directories_query.h"
#include "core/query/project_asset_pages.h"
#include "core/db/query_settings.h"
#include "core/runtime/watch_paths.h"

namespace quillmar::db {

namespace {

using log::write_stderr;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLabel = "list_assets";
constexpr std::string_view kBaseCondition = "WHERE parse_status != 'placeholder' AND deleted_at IS NULL";
constexpr std::string_view kPlaybackJoin =
    "LEFT JOIN asset_playback_stats ON asset_playback_stats.asset_id = assets.local_id";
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

void append_clause(std::string& sql, std::string_view clause) {
  if (clause.empty()) return;
  sql += '\n';
  sql += clause;
}

}  // namespace

AssetListStatement build_asset_list_statement(std::string_view from, const AdvancedAssetFilterDto& advanced,
                                              const AssetQueryScopeDto& scope, const AssetQueryPageDto& page) {
  AssetListStatement out;
  std::string where(kBaseCondition);
  append_advanced_filter(where, out.params, advanced);
  append_scope_filter(where, out.params, scope);
  const AssetOrderBy order = build_asset_order_by(page.sort);
  const bool default_order = is_default_asset_sort(page.sort);
  if (default_order) out.keyset = append_default_asset_cursor_filter(where, out.params, page.cursor);
  const std::string join = resolve_asset_sort_join(out.params, order.join, order.sort_value);
  out.kv_sort = order.join.has_value();

  AssetQueryPageDto clause_page = page;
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
    append_clause(sql, order.order_by);
  }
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

Result<AssetQueryResultDto> list_assets_at_generation(const AppDb& db, AssetQueryPageDto page,
                                                      AdvancedAssetFilterDto advanced, AssetQueryScopeDto scope,
                                                      uint64_t generation, const AssetQueryTuning& tuning) {
  const auto started = Clock::now();
  if (auto current = check_asset_query_generation(generation, kLabel); !current) return err(current.error());
  page = normalize_asset_query_page(std::move(page));

  const bool advanced_active = advanced_filter_has_active_values(advanced);
  const bool scope_active = asset_query_scope_has_active_values(scope);
  if (!page.cursor && !advanced_active && asset_query_scope_has_project_ids(scope) &&
      !asset_query_scope_has_active_values_besides_projects(scope)) {
    return list_project_assets_at_generation(db, page, *scope.project_ids, generation, tuning);
  }

  std::optional<std::string> fallback_reason = asset_memory_query_fallback_reason(scope, page);
  auto path = db.current_path();
  if (!path) return err(path.error());
  const bool in_memory = is_in_memory_database_path(*path);
  const auto mode = asset_query_backend_mode();
  const bool large = is_large_database_file(*path, tuning.large_database_bytes);
  const bool index_expected = asset_memory_index_expected(mode, *path, tuning.large_database_bytes);

  bool warming = false;
  if (!fallback_reason) {
    if (auto answered =
            try_query_asset_memory_index(db, std::nullopt, advanced, scope, page, kLabel, started, tuning)) {
      return std::move(*answered);
    }
    fallback_reason = "index_unavailable";
    warming = index_expected && !in_memory;
  } else {
    warming = *fallback_reason == "include_metadata_fields" && index_expected && !in_memory;
  }

  const bool default_order = is_default_asset_sort(page.sort);
  const bool unfiltered_default = default_order && !advanced_active && !scope_active;
  const bool plain_first_page = unfiltered_default && !page.cursor && page.offset.value_or(0) == 0;
  if (warming && plain_first_page && !asset_warming_first_page_sql_enabled()) {
    write_stderr(
        fmt::format("[Quillmar][db] list_assets index_warming empty rows=0 elapsed_ms={}", clock::elapsed_ms(started)));
    return asset_query_index_warming_result(started, fallback_reason);
  }

  bool first_page = false;
  if (mode == AssetQueryBackendMode::Sql || (mode == AssetQueryBackendMode::Memory && large)) {
    first_page = unfiltered_default && asset_warming_first_page_sql_enabled();
  } else {
    first_page = warming && plain_first_page;
  }

  // The source: a plain first page walks the default-order index; a folder scope walks
  // the path index unless it covers so much of a large library that the default-order
  // index reaches a page sooner.
  std::string_view from = first_page ? ASSET_LIST_FROM_SORT_INDEX : std::string_view("assets");
  bool broad = false;
  if (asset_query_scope_has_directories(scope)) {
    if (default_order && large) {
      const auto candidates = directory_scope_candidates(scope);
      if (!candidates.empty()) {
        auto count = db.with_read_connection("directory_scope_asset_count", [&](const Connection& conn) {
          return tuning.directory_scope_asset_count ? tuning.directory_scope_asset_count(conn, candidates)
                                                    : directory_scope_asset_count(conn, candidates);
        });
        broad = count && *count > tuning.broad_directory_scope_assets;
      }
    }
    from = broad || first_page ? ASSET_LIST_FROM_SORT_INDEX : ASSET_LIST_FROM_PATH_INDEX;
  }

  AssetListStatement statement = build_asset_list_statement(from, advanced, scope, page);

  if (broad) {
    write_stderr("[Quillmar][db] list_assets broad_directory_scope forced_index=idx_assets_visible_sort");
  } else if (from == ASSET_LIST_FROM_SORT_INDEX) {
    write_stderr("[Quillmar][db] list_assets index_warming forced_index=idx_assets_visible_sort");
  } else if (from == ASSET_LIST_FROM_PATH_INDEX) {
    write_stderr("[Quillmar][db] list_assets directory_scope forced_index=idx_assets_visible_path_prefix");
  }

  std::optional<uint64_t> timeout;
  if (warming) {
    timeout = asset_index_warming_sql_timeout_ms();
  } else if (!default_order) {
    timeout = asset_sort_query_timeout_ms();
  }

  if (auto again = db.current_path(); !again) return err(again.error());
  auto rows = db.with_read_connection(kLabel, [&](const Connection& conn) {
    return query_assets_with_optional_timeout(conn, statement.sql, std::move(statement.params), kLabel,
                                              page.include_metadata_fields, timeout, generation, tuning.now);
  });
  if (!rows) {
    if (warming && timeout && rows.error() == asset_query_timeout_text(*timeout)) {
      write_stderr(fmt::format("[Quillmar][db] list_assets index_warming fallback_timeout rows=0 elapsed_ms={}",
                               clock::elapsed_ms(started)));
      return asset_query_index_warming_result(started, fallback_reason);
    }
    return err(rows.error());
  }

  const auto limit = static_cast<size_t>(*page.limit);
  AssetQueryResultDto result;
  result.has_more = rows->size() > limit;
  if (result.has_more) rows->resize(limit);
  result.rows = std::move(*rows);
  if (default_order) result.next_cursor = next_default_asset_cursor(result.rows, result.has_more);
  write_stderr(fmt::format("[Quillmar][db] list_assets rows={} total_skipped=true has_more={} elapsed_ms={}",
                           result.rows.size(), result.has_more, clock::elapsed_ms(started)));
  if (!default_order) {
    write_stderr(fmt::format("[Quillmar][db] list_assets sort_key={} direction={} kv={} elapsed_ms={}",
                             page.sort ? page.sort->key : std::string(),
                             page.sort ? page.sort->direction : std::string(), statement.kv_sort, clock::elapsed_ms(started)));
  }
  result.diagnostics = asset_query_diagnostics("sql", started, std::nullopt, false, fallback_reason);
  return result;
}

}  // namespace quillmar::db
