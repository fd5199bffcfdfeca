#pragma once
// Where the in-memory asset index plugs into the list and search drivers: the backend
// setting (QUILLMAR_ASSET_QUERY_BACKEND), the requests the index never serves, and the
// route of one page: answered by the index, or SQL with the reason in its diagnostics
// (while the index warms, SQL runs under the warming time-out and a plain first list
// page may even come back empty). The index itself is asset_memory_index.h, its
// answers asset_memory_query.h, its background build asset_memory_prewarm.h.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/query_settings.h"
#include "core/query/asset_order.h"
#include "core/query/asset_query.h"
#include "core/query/filter_clauses.h"

namespace quillmar::db {

class AppDb;

// QUILLMAR_ASSET_MEMORY_INDEX_METADATA trimmed and ASCII-lower-cased is "1", "on" or
// "true": the index holds each row's metadata fields.
bool asset_memory_index_metadata_enabled();

// Why the index cannot serve a request, tested in this order: a non-default sort whose
// key (exact) is "Artist", "FXName", "Duration", "FileSize" or "Publisher", or is not a
// key the index sorts by while the index holds no metadata: "sort_override"; metadata
// fields asked for and the index holds none: "include_metadata_fields"; a non-blank
// project id in the scope: "project_scope". Nothing otherwise.
std::optional<std::string> asset_memory_query_fallback_reason(const AssetQueryScopeDto& scope,
                                                              const AssetQueryPageDto& page);
// The same with the metadata setting given.
std::optional<std::string> asset_memory_query_fallback_reason(const AssetQueryScopeDto& scope,
                                                              const AssetQueryPageDto& page,
                                                              bool index_has_metadata);

// QUILLMAR_ASSET_WARMING_FIRST_PAGE_SQL trimmed and ASCII-lower-cased: "false", "off"
// and "0" switch SQL first pages during warming off; anything else leaves them on.
bool asset_warming_first_page_sql_enabled();

// The empty page answered while the index warms: no rows, no total, no cursor, has_more
// false; diagnostics "index_warming", used_fts false, the given fallback reason.
AssetQueryResultDto asset_query_index_warming_result(std::chrono::steady_clock::time_point started,
                                                     std::optional<std::string> fallback_reason);

// Whether the in-memory index should answer for a database under `mode`: always in auto
// mode, in memory mode unless the file is large, never in SQL mode.
bool asset_memory_index_expected(AssetQueryBackendMode mode, const std::filesystem::path& database_path,
                                 uint64_t large_database_bytes = LARGE_DATABASE_BYTES);

// Why the index does not answer a request although it holds the rows: its answer
// would not equal SQL's. First asset_memory_query_fallback_reason as for an index
// without metadata (a metadata sort or metadata fields are SQL's: the index's copy of
// the fields is capped and filtered); then excluded words, which SQL also looks for in
// the search text the index does not hold: "exclude_keywords".
std::optional<std::string> asset_memory_exact_answer_fallback_reason(const AdvancedAssetFilterDto& advanced,
                                                                     const AssetQueryScopeDto& scope,
                                                                     const AssetQueryPageDto& page);

// How a page goes: answered by the index, or to SQL.
struct AssetMemoryIndexRoute {
  // The index's page, when it answered.
  std::optional<AssetQueryResultDto> answer{};
  // For SQL, the diagnostics' fallback reason: `sql_only_reason` when given, else the
  // request's own (asset_memory_exact_answer_fallback_reason), else "index_unavailable".
  std::optional<std::string> fallback_reason{};
  // The index is expected for a database file (not ":memory:") and would have served
  // the request, or failed it only for metadata fields: SQL runs as while it warms.
  bool warming = false;
};

// The route of one request (normalised page) under the current backend setting; the
// index is asked when it is expected and nothing rules it out. `sql_only_reason` names
// a request the index never serves (a search with text gives "text_search").
AssetMemoryIndexRoute route_through_memory_index(const AppDb& db, const std::filesystem::path& database_path,
                                                 const std::optional<AssetFilterDto>& filter,
                                                 const AdvancedAssetFilterDto& advanced,
                                                 const AssetQueryScopeDto& scope, const AssetQueryPageDto& page,
                                                 std::string_view label, std::chrono::steady_clock::time_point started,
                                                 uint64_t large_database_bytes = LARGE_DATABASE_BYTES,
                                                 std::optional<std::string> sql_only_reason = std::nullopt);

}  // namespace quillmar::db
