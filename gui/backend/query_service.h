#pragma once
// The list and search service: pages of a tab's list or search and the folder search
// (backend_query.h, with the search diagnostics), and whole sets of rows read in pages
// (backend_listings.h). It holds no state of its own beyond the core's handles: the
// query generation lives in the library. Implemented in backend_query.cpp and
// backend_listings.cpp.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "gui/backend/backend_query.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"
#include "gui/backend/repaint.h"
#include "gui/models/call_options.h"

namespace quillmar::backend {

class QueryService {
 public:
  explicit QueryService(CoreHandles core);
  QueryService(const QueryService&) = delete;
  QueryService& operator=(const QueryService&) = delete;

  // One page of a tab's list or search on a worker; the receiver gets exactly one message,
  // followed by a repaint at once. A first page moves the query generation, so every older
  // list and search gives up.
  Rx<LoadPageMsg> spawn_query_page(ListQuery query, db::AssetQueryPageDto page, db::AdvancedAssetFilterDto advanced,
                                   std::uint64_t list_generation, PageKind kind);
  // The folders holding a search's matches, at the caller's generation; at most one
  // message, then a repaint through `repaint`.
  Rx<SearchDirectoriesMsg> spawn_search_directories(std::string text, db::AssetFilterDto filter,
                                                    db::AdvancedAssetFilterDto advanced, db::AssetQueryScopeDto scope,
                                                    std::uint64_t generation, std::uint64_t list_generation,
                                                    std::string caller_text, std::vector<std::string> caller_texts,
                                                    Repaint repaint);
  static db::AssetQueryScopeDto scope_tag(std::string_view tag);
  // Whole sets of rows (backend_listings.h): a scope to its end, known paths, the
  // start-up batch. All but the spawned one block the caller.
  Result<std::vector<db::AssetRowDto>> list_all_assets_query_meta(db::AssetQueryScopeDto scope,
                                                                  MetadataFields fields);
  Rx<Result<std::vector<db::AssetRowDto>>> spawn_list_all_assets_query_meta(db::AssetQueryScopeDto scope,
                                                                            MetadataFields fields);
  Result<std::vector<db::AssetRowDto>> list_assets_for_paths(const std::vector<std::string>& paths,
                                                             MetadataFields fields);
  Result<std::vector<db::AssetRowDto>> list_assets_with_metadata(MetadataFields fields);

 private:
  CoreHandles core_;
};

}  // namespace quillmar::backend
