/*
 * Decides whether one page of an asset query is answered from the in-memory index or goes to SQL,
 * and with which recorded reason. route_through_memory_index first looks for a reason that rules
 * the index out, from the caller or from the request itself, and asks the index only when there is
 * none and the backend mode expects one. The reason checks are layered: the exact-answer check
 * runs the general one as if the index held no metadata, then adds excluded words. The switches
 * read through env_word are looked up again on each call.
 */
#include "core/base/utf8.h"
#include "core/base/text.h"
#include "core/query/memory_index_seam.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <utility>

#include "core/db/connection.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/query/asset_memory_prewarm.h"
#include "core/query/asset_memory_query.h"

namespace quillmar::db {

namespace {


// Shared by the check that returns this reason and by route_through_memory_index, which compares
// against it to set warming, so both must use the same text.
constexpr std::string_view kMetadataFieldsReason = "include_metadata_fields";

// The trimmed, ASCII-lower-cased value of an environment variable; nothing when unset
// or not valid UTF-8.
std::optional<std::string> env_word(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !utf8::is_valid(raw)) return std::nullopt;
  return text::ascii_lowercase(text::trim_unicode_white_space(raw));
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
  // A default sort key skips both lists. With metadata in the index, a key in neither list passes,
  // while "Artist" still gives "sort_override" because the SQL-only list is tested first.
  if (page.sort && !is_default_asset_sort(page.sort->key)) {
    const std::string_view key = page.sort->key;
    if (contains(kSqlOnlySortKeys, key)) return "sort_override";
    if (!contains(kMemorySortKeys, key) && !index_has_metadata) return "sort_override";
  }
  if (page.include_metadata_fields && !index_has_metadata) return std::string(kMetadataFieldsReason);
  if (asset_query_scope_has_project_ids(scope)) return "project_scope";
  return std::nullopt;
}

bool asset_warming_first_page_sql_enabled() {
  const auto value = env_word("QUILLMAR_ASSET_WARMING_FIRST_PAGE_SQL");
  // The opposite default to the metadata switch: an unset or invalid variable gives no value, and
  // that reads as on.
  return !(value && (*value == "false" || *value == "off" || *value == "0"));
}

AssetQueryResultDto asset_query_index_warming_result(std::chrono::steady_clock::time_point started,
                                                     std::optional<std::string> fallback_reason) {
  AssetQueryResultDto result;
  result.diagnostics =
      asset_query_diagnostics("index_warming", started, std::nullopt, false, std::move(fallback_reason));
  return result;
}

bool asset_memory_index_expected(AssetQueryBackendMode mode, const std::filesystem::path& database_path,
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

std::optional<std::string> asset_memory_exact_answer_fallback_reason(const AdvancedAssetFilterDto& advanced,
                                                                     const AssetQueryScopeDto& scope,
                                                                     const AssetQueryPageDto& page) {
  if (auto reason = asset_memory_query_fallback_reason(scope, page, false)) return reason;
  // The parsed list is tested, not the raw text, so a value that yields no words keeps the index
  // usable.
  if (!parse_exclude_keywords(advanced.exclude_keywords.value_or("")).empty()) return "exclude_keywords";
  return std::nullopt;
}

AssetMemoryIndexRoute route_through_memory_index(const AppDb& db, const std::filesystem::path& database_path,
                                                 const std::optional<AssetFilterDto>& filter,
                                                 const AdvancedAssetFilterDto& advanced,
                                                 const AssetQueryScopeDto& scope, const AssetQueryPageDto& page,
                                                 std::string_view label, std::chrono::steady_clock::time_point started,
                                                 uint64_t large_database_bytes,
                                                 std::optional<std::string> sql_only_reason) {
  const bool expected = asset_memory_index_expected(asset_query_backend_mode(), database_path, large_database_bytes);
  // ":memory:" is its own copy in RAM; nothing ever warms for it.
  const bool warmable = expected && !is_in_memory_path(database_path);
  AssetMemoryIndexRoute route;
  // The caller's reason wins and the request is then not examined: a text search that also asks
  // for metadata fields is recorded as "text_search" and so leaves warming false.
  route.fallback_reason =
      sql_only_reason ? std::move(sql_only_reason) : asset_memory_exact_answer_fallback_reason(advanced, scope, page);
  if (route.fallback_reason) {
    // Auto mode, a database file and a page asking for metadata fields give warming true. If the
    // same page also sorts by "Artist", the sort is tested first, the reason is "sort_override"
    // and warming stays false.
    route.warming = warmable && *route.fallback_reason == kMetadataFieldsReason;
    return route;
  }
  if (expected) {
    route.answer =
        try_query_asset_memory_index(db, filter, advanced, scope, page, label, started, large_database_bytes);
    // No answer is not an error here: the request falls through to the same reason as when the
    // index was not expected, and warming is then true only for an expected index on a database
    // file.
    if (route.answer) return route;
  }
  route.fallback_reason = "index_unavailable";
  route.warming = warmable;
  return route;
}

}  // namespace quillmar::db
