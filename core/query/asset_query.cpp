#include "core/query/asset_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <system_error>
#include <utility>

#include "core/annotations/asset_fields.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/schema_inspection.h"
#include "core/runtime/path_utils.h"

namespace quillmar::db {

namespace {

namespace fs = std::filesystem;
using log::write_stderr;

bool is_blank(std::string_view text) { return path_utils::trim_unicode_whitespace(text).empty(); }

bool has_non_blank(const std::optional<std::vector<std::string>>& values) {
  return values && std::any_of(values->begin(), values->end(), [](const std::string& v) { return !is_blank(v); });
}

bool non_blank(const std::optional<std::string>& value) { return value && !is_blank(*value); }

// The trimmed, ASCII-lower-cased value of an environment variable; nothing when unset
// or not valid UTF-8.
std::optional<std::string> env_word(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !path_utils::is_valid_utf8(raw)) return std::nullopt;
  return text::ascii_lowercase(path_utils::trim_unicode_whitespace(raw));
}

// Sort keys the in-memory index orders by itself.
constexpr std::array<std::string_view, 18> kMemorySortKeys = {
    "Tag",        "Rating",     "Library",  "Filename",    "FilePath",    "Imported",
    "Category",   "SuperTag",   "BitDepth", "Channels",    "Keywords",    "PlayCount",
    "MarkColor",  "ImportedAt", "SampleRate", "Subcategory", "Description", "LastPlayedAt"};
// Sort keys the index never serves: their values are not held in the index rows.
constexpr std::array<std::string_view, 5> kSqlOnlySortKeys = {"Artist", "FXName", "Duration", "FileSize",
                                                               "Publisher"};

bool contains(std::span<const std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Generation

uint64_t asset_query_generation() { return ASSET_QUERY_CANCEL_GENERATION.load(); }

uint64_t asset_query_generation(const AppDb& /*db*/) { return asset_query_generation(); }

uint64_t advance_asset_query_generation() { return ASSET_QUERY_CANCEL_GENERATION.fetch_add(1) + 1; }

bool asset_query_generation_is_current(uint64_t generation) {
  return ASSET_QUERY_CANCEL_GENERATION.load() == generation;
}

Result<void> check_asset_query_generation(uint64_t generation, std::string_view label) {
  if (!asset_query_generation_is_current(generation)) return err(asset_query_cancelled_text(label));
  return ok();
}

std::string asset_query_cancelled_text(std::string_view label) { return detail::cancelled_query_message(label); }

std::string asset_query_timeout_text(uint64_t timeout_ms) { return detail::query_timeout_message(timeout_ms); }

// ---------------------------------------------------------------------------------------
// Catalogue change counter

Result<int64_t> assets_version(const AppDb& db) {
  return db.with_connection([](const Connection& conn) { return read_meta_i64(conn, "assets_version"); });
}

// ---------------------------------------------------------------------------------------
// Predicates

bool asset_query_scope_has_project_ids(const AssetQueryScopeDto& scope) { return has_non_blank(scope.project_ids); }

bool asset_query_scope_has_directories(const AssetQueryScopeDto& scope) {
  return has_non_blank(scope.directory_paths) || has_non_blank(scope.group_directory_paths);
}

bool asset_query_scope_has_active_values_besides_projects(const AssetQueryScopeDto& scope) {
  return asset_query_scope_has_directories(scope) || scope.history_paths.has_value() ||
         has_non_blank(scope.super_tags) || non_blank(scope.mark_color) || scope.marked_only.value_or(false) ||
         scope.rating_min.has_value() || scope.rating_max.has_value() || scope.favorite_only.value_or(false) ||
         non_blank(scope.artwork_hash);
}

bool asset_query_scope_has_active_values(const AssetQueryScopeDto& scope) {
  return asset_query_scope_has_project_ids(scope) || asset_query_scope_has_active_values_besides_projects(scope);
}

bool advanced_filter_has_active_values(const AdvancedAssetFilterDto& filter) {
  if (non_blank(filter.filetype)) return true;
  if (filter.sample_rate_min || filter.sample_rate_max || filter.channels || filter.duration_min ||
      filter.duration_max) {
    return true;
  }
  return !parse_exclude_keywords(filter.exclude_keywords.value_or("")).empty();
}

// ---------------------------------------------------------------------------------------
// Database file facts

bool is_in_memory_database_path(const fs::path& path) { return path == fs::path(":memory:"); }

bool is_large_database_file(const fs::path& path, uint64_t threshold) {
  if (is_in_memory_database_path(path)) return false;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return !ec && size >= threshold;
}

// ---------------------------------------------------------------------------------------
// Statement runner

Result<std::vector<AssetRowDto>> query_assets_with_optional_timeout(const Connection& conn, std::string_view sql,
                                                                    std::vector<std::string> params,
                                                                    std::string_view label,
                                                                    bool include_metadata_fields,
                                                                    std::optional<uint64_t> timeout_ms,
                                                                    uint64_t generation,
                                                                    const detail::SteadyNow& now) {
  const uint64_t timeout = timeout_ms.value_or(asset_query_timeout_ms());
  auto run = [&](const Connection& c) -> Result<std::vector<AssetRowDto>> {
    auto stmt = c.prepare(sql);
    if (!stmt) return err(fmt::format("failed to prepare {}: {}", label, stmt.error()));
    for (size_t i = 0; i < params.size(); ++i) {
      if (auto bound = stmt->bind(static_cast<int>(i + 1), params[i]); !bound) {
        return err(fmt::format("failed to query {}: {}", label, bound.error()));
      }
    }
    std::vector<AssetRowDto> rows;
    while (true) {
      auto has_row = stmt->step();
      if (!has_row) return err(fmt::format("failed to read {}: {}", label, has_row.error()));
      if (!*has_row) break;
      auto row = map_asset_row(*stmt);
      if (!row) return err(fmt::format("failed to read {}: {}", label, row.error()));
      rows.push_back(std::move(*row));
    }
    if (include_metadata_fields) {
      if (auto loaded = load_asset_metadata_fields(c, std::span<AssetRowDto>(rows), label); !loaded) {
        return err(loaded.error());
      }
    }
    return rows;
  };
  return with_sqlite_timeout_ms(conn, label, timeout, generation, true, run, now);
}

std::string numbered_placeholders(uint64_t n) {
  std::string out;
  for (uint64_t k = 1; k <= n; ++k) {
    if (k > 1) out += ',';
    out += '?';
    out += std::to_string(k);
  }
  return out;
}

Result<int64_t> count_sql(const Connection& conn, std::string_view sql) {
  auto fail = [](const std::string& cause) { return err(fmt::format("failed to count database health metric: {}", cause)); };
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // A count statement always yields a row; none is reported like SQLite's own
  // "Query returned no rows".
  if (!*row) return fail("Query returned no rows");
  return stmt->column_i64(0);
}

// ---------------------------------------------------------------------------------------
// In-memory index route

bool asset_memory_index_metadata_enabled() {
  const auto value = env_word("QUILLMAR_ASSET_MEMORY_INDEX_METADATA");
  return value && (*value == "1" || *value == "on" || *value == "true");
}

std::optional<std::string> asset_memory_query_fallback_reason(const AssetQueryScopeDto& scope,
                                                              const AssetQueryPageDto& page) {
  return asset_memory_query_fallback_reason(scope, page, asset_memory_index_metadata_enabled());
}

std::optional<std::string> asset_memory_query_fallback_reason(const AssetQueryScopeDto& scope,
                                                              const AssetQueryPageDto& page,
                                                              bool index_has_metadata) {
  if (page.sort && !is_default_asset_sort(page.sort->key)) {
    const std::string_view key = page.sort->key;
    if (contains(kSqlOnlySortKeys, key)) return "sort_override";
    if (!contains(kMemorySortKeys, key) && !index_has_metadata) return "sort_override";
  }
  if (page.include_metadata_fields && !index_has_metadata) return "include_metadata_fields";
  if (asset_query_scope_has_project_ids(scope)) return "project_scope";
  return std::nullopt;
}

bool asset_warming_first_page_sql_enabled() {
  const auto value = env_word("QUILLMAR_ASSET_WARMING_FIRST_PAGE_SQL");
  return !(value && (*value == "false" || *value == "off" || *value == "0"));
}

AssetQueryResultDto asset_query_index_warming_result(std::chrono::steady_clock::time_point started,
                                                     std::optional<std::string> fallback_reason) {
  AssetQueryResultDto result;
  result.diagnostics =
      asset_query_diagnostics("index_warming", started, std::nullopt, false, std::move(fallback_reason));
  return result;
}

bool asset_memory_index_expected(AssetQueryBackendMode mode, const fs::path& database_path,
                                 uint64_t large_database_bytes) {
  switch (mode) {
    case AssetQueryBackendMode::Auto:
      return true;
    case AssetQueryBackendMode::Memory:
      return !is_large_database_file(database_path, large_database_bytes);
    case AssetQueryBackendMode::Sql:
      return false;
  }
  return false;
}

std::optional<AssetQueryResultDto> try_query_asset_memory_index(const AppDb& db,
                                                                const std::optional<AssetFilterDto>& /*filter*/,
                                                                const AdvancedAssetFilterDto& /*advanced*/,
                                                                const AssetQueryScopeDto& scope,
                                                                const AssetQueryPageDto& page, std::string_view label,
                                                                std::chrono::steady_clock::time_point /*started*/,
                                                                const AssetQueryTuning& tuning) {
  auto path = db.current_path();
  if (!path) return std::nullopt;
  if (!asset_memory_index_expected(asset_query_backend_mode(), *path, tuning.large_database_bytes)) {
    return std::nullopt;
  }
  if (asset_memory_query_fallback_reason(scope, page)) return std::nullopt;
  // No index is ever built into the slot in this build, so the index is "still warming".
  write_stderr(
      fmt::format("[Quillmar][db] {} asset_memory_index fallback: asset memory index is still warming", label));
  return std::nullopt;
}

}  // namespace quillmar::db
