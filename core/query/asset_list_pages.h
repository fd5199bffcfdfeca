#pragma once
// The list driver: one page of the asset catalogue for a scope, an advanced filter and a
// page request, without search text. In a fixed order the page comes from the project
// page routine (a scope of projects only), from the in-memory index (memory_index_seam.h),
// from an immediate empty "index_warming" page while that index warms, or from SQL on
// the cached read-only connection. SQL pages
// fetch one row more than asked to learn whether more follow (never a count), page the
// default order by keyset and every other order by offset inside an id-only subquery,
// and run under a time-out and the query generation.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/query/asset_order.h"
#include "core/query/asset_query.h"
#include "core/query/filter_clauses.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

inline constexpr std::string_view ASSET_LIST_FROM_SORT_INDEX = "assets INDEXED BY idx_assets_visible_sort";
inline constexpr std::string_view ASSET_LIST_FROM_PATH_INDEX = "assets INDEXED BY idx_assets_visible_path_prefix";

// One page (AppDb::list_assets_at_generation). A generation that is no longer current
// gives the cancellation text naming "list_assets" before anything is read.
Result<AssetQueryResultDto> list_assets_at_generation(const AppDb& db, AssetQueryPageDto page,
                                                      AdvancedAssetFilterDto advanced, AssetQueryScopeDto scope,
                                                      uint64_t generation);
Result<AssetQueryResultDto> list_assets_at_generation(const AppDb& db, AssetQueryPageDto page,
                                                      AdvancedAssetFilterDto advanced, AssetQueryScopeDto scope,
                                                      uint64_t generation, const AssetQueryTuning& tuning);

// The same at the current generation (AppDb::list_assets): cancelled only when the
// counter moves while the statement runs.
Result<AssetQueryResultDto> list_assets(const AppDb& db, AssetQueryPageDto page, AdvancedAssetFilterDto advanced,
                                        AssetQueryScopeDto scope);

// Every live asset of the scope in the default order, with their metadata fields when
// asked, read by one statement on the read connection (no pages: a batch over a whole
// folder scope reads it once). Runs under the in-memory index's longer time-out and the
// current generation.
Result<std::vector<AssetRowDto>> list_every_asset_in_scope(const AppDb& db, const AssetQueryScopeDto& scope,
                                                           bool include_metadata_fields);

// The SQL statement of a list page.
struct AssetListStatement {
  std::string sql{};
  std::vector<std::string> params{};
  bool keyset = false;   // a cursor condition was appended (" LIMIT ?" only)
  bool kv_sort = false;  // the order joins a metadata field
};

// Builds the statement for a normalised page over `from` (plain "assets" or one of the
// forced-index sources): the default order with its keyset condition and " LIMIT ?" or
// " LIMIT ? OFFSET ?", any other order as an id-only materialised subquery paged by
// offset (the cursor ignored) joined back to the wide columns. Fetches limit + 1 rows.
AssetListStatement build_asset_list_statement(std::string_view from, const AdvancedAssetFilterDto& advanced,
                                              const AssetQueryScopeDto& scope, const AssetQueryPageDto& page);

}  // namespace quillmar::db
