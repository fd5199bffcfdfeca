#pragma once
// The list query of one library tab: what a view asks the query service to page through.
// The backend's vocabulary, kept below it so that a request can carry it.
#include <optional>
#include <string>
#include <variant>

#include "core/query/asset_query.h"
#include "core/query/filter_clauses.h"

namespace quillmar::backend {

// The list query of one library tab, in one of three forms.
struct ListQueryAssets {
  db::AssetQueryScopeDto scope{};
  std::optional<db::AssetQuerySortDto> sort{};
};
struct ListQueryUcs {
  db::AssetQueryScopeDto scope{};
  std::string text{};
  db::AssetFilterDto filter{};
  std::optional<db::AssetQuerySortDto> sort{};
};
struct ListQuerySearch {
  std::string text{};
  db::AssetQueryScopeDto scope{};
  std::optional<db::AssetQuerySortDto> sort{};
};
using ListQuery = std::variant<ListQueryAssets, ListQueryUcs, ListQuerySearch>;

}  // namespace quillmar::backend
