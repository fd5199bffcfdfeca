#pragma once
// The sidebar's lists as the last refresh published them.
#include <optional>
#include <vector>

#include "core/annotations/asset_tags.h"
#include "core/annotations/projects.h"
#include "core/db/files.h"
#include "core/db/ucs.h"
#include "core/query/asset_rows.h"

namespace quillmar::backend {

// What the window replaces its sidebar lists with after a refresh.
struct SidebarSnapshotData {
  std::vector<db::AssetDirectoryDto> directories{};
  std::vector<db::AssetTagDto> tags{};
  std::vector<db::ProjectRecordDto> projects{};
  std::vector<ucs::UcsCategoryGroupDto> ucs_groups{};
  // The library list read with them (the open library's sound count changes with its
  // catalogue); none when it could not be read.
  std::optional<std::vector<db::DatabaseInfoDto>> databases{};
  bool operator==(const SidebarSnapshotData&) const = default;
};

}  // namespace quillmar::backend
