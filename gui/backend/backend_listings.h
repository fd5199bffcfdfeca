#pragma once
// Whole sets of asset rows at once, for batch work: every asset of a scope read page by
// page up to a safety limit (also on a worker), the rows of known paths, and the start-up
// batch. No sort, search text or advanced filter; the engine's default order.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/query/asset_query.h"
#include "gui/backend/backend_query.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"
#include "gui/models/call_options.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db

namespace quillmar::backend {

inline constexpr std::int64_t LISTING_PAGE_ROWS = 500;
inline constexpr int LISTING_MAX_PAGES = 5000;
inline constexpr std::int64_t STARTUP_BATCH_ROWS = 2000;

// One engine page of the plain listing (AppDb::list_assets), replaceable in tests.
using ListPage = std::function<Result<db::AssetQueryResultDto>(db::AssetQueryPageDto, db::AdvancedAssetFilterDto,
                                                               db::AssetQueryScopeDto)>;
// db::list_assets on `db`, re-asked while the in-memory index warms.
ListPage list_page_of(const db::AppDb& db, IndexWarmingRetry retry = {});

// Every row of `scope`: pages of 500 after the engine's cursor (offset paging when a page
// offers none), at most 5000 pages; any failure discards what was read.
Result<std::vector<db::AssetRowDto>> list_all_assets_query_meta(const ListPage& list_page,
                                                                const db::AssetQueryScopeDto& scope,
                                                                MetadataFields fields);
// The same rows on a detached worker, read by one statement (db::list_every_asset_in_scope);
// the receiver gets exactly that result, then `repaint` is asked for a frame at once.
Rx<Result<std::vector<db::AssetRowDto>>> spawn_list_all_assets_query_meta(std::shared_ptr<db::AppDb> db,
                                                                          db::AssetQueryScopeDto scope,
                                                                          MetadataFields fields,
                                                                          Repaint repaint = nullptr);
// The rows of the given stored paths in one page (engine order, not the paths' order),
// one page per 2000 paths beyond that; no query at all for an empty list.
Result<std::vector<db::AssetRowDto>> list_assets_for_paths(const ListPage& list_page,
                                                           const std::vector<std::string>& paths,
                                                           MetadataFields fields);
// Up to 2000 rows of the whole library, one page.
Result<std::vector<db::AssetRowDto>> list_assets_with_metadata(const ListPage& list_page,
                                                               MetadataFields fields);

}  // namespace quillmar::backend
