#pragma once
// The seam where an in-memory asset index will plug into the list and search drivers.
//
// No such index is built yet: nothing behind this seam ever answers a page. The backend
// setting (QUILLMAR_ASSET_QUERY_BACKEND) still decides what the drivers report and how
// they run SQL, so the memory and auto backends behave as they always have: the page
// comes from SQL, its diagnostics name why, and while the index "warms" SQL runs under
// the warming time-out (a plain first list page may even come back empty). The drivers
// reach that route through `route_around_unbuilt_memory_index` alone; the row matching
// the index will use is in asset_memory_match.h and takes no part here.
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

// How a page goes past the unbuilt index: always to SQL.
struct AssetMemoryIndexRoute {
  // The diagnostics' fallback reason: `sql_only_reason` when given, else the request's
  // own (asset_memory_query_fallback_reason), else "index_unavailable".
  std::optional<std::string> fallback_reason{};
  // The index is expected for a database file (not ":memory:") and would have served
  // the request, or failed it only for metadata fields: SQL runs as while it warms.
  bool warming = false;
};

// The route of one request under the current backend setting. When the index would have
// been asked (expected, and no reason to skip it), the line "[Quillmar][db] {label}
// asset_memory_index fallback: asset memory index is still warming" is written.
// `sql_only_reason` names a request the index never serves whatever it asks (a search
// with text gives "text_search").
AssetMemoryIndexRoute route_around_unbuilt_memory_index(const std::filesystem::path& database_path,
                                                        const AssetQueryScopeDto& scope,
                                                        const AssetQueryPageDto& page, std::string_view label,
                                                        uint64_t large_database_bytes = LARGE_DATABASE_BYTES,
                                                        std::optional<std::string> sql_only_reason = std::nullopt);

// The line written when the index would have been asked for `label`'s page.
void note_unbuilt_memory_index_asked(std::string_view label);

}  // namespace quillmar::db
