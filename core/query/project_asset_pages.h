#pragma once
// Two page readers outside the general list and search paths.
//
// Project pages list what editing-application projects received: for each recorded
// transfer the source asset and the imported copy when they are in the catalogue, and
// otherwise a placeholder row carrying the path and a note, so the user sees everything
// a project got. Rows come in the default order (or a user sort), paged by offset.
//
// Legacy pages walk the visible assets that have no portable root yet, by rowid, so the
// import code can give them portable locators.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/query/asset_order.h"
#include "core/query/asset_query.h"
#include "core/query/asset_rows.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// One recorded transfer as a project page reads it.
struct ProjectImportAssetRecord {
  std::string project_id{};
  std::string source{};
  std::string imported{};
  std::string time{};
  // `assets.id` of the rows the transfer is linked to; absent when unlinked or gone.
  std::optional<std::string> source_asset_id{};
  std::optional<std::string> imported_asset_id{};
  bool operator==(const ProjectImportAssetRecord&) const = default;
};

inline constexpr std::string_view PROJECT_RECORD_PARSE_STATUS = "project-record";
inline constexpr std::string_view PROJECT_RECORD_LIBRARY = "Project Record";
inline constexpr std::string_view PROJECT_RECORD_DESCRIPTION = "项目记录尚未匹配到当前数据库素材。";
inline constexpr std::string_view PROJECT_RECORD_EPOCH = "1970-01-01T00:00:00Z";

// The row standing for a transfer whose files are not in the catalogue: id
// "project-record-" + stable_parts_hash(project id, source, imported); the imported path
// (trimmed) or else the source path; its last component as file name; the transfer
// time (or the epoch text when blank) as imported_at. Nothing when both paths are blank.
std::optional<AssetRowDto> project_record_placeholder_asset_row(const ProjectImportAssetRecord& record);

// One page of the projects `project_ids` (AppDb::list_project_assets_at_generation);
// `page` is already normalised. The next page is asked for by offset: the answer never
// carries a keyset cursor. Cancelled with the text naming "list_project_assets" when the
// generation moves, before the start, every 32 transfers or inside a statement.
Result<AssetQueryResultDto> list_project_assets_at_generation(const AppDb& db, const AssetQueryPageDto& page,
                                                              const std::vector<std::string>& project_ids,
                                                              uint64_t generation,
                                                              const AssetQueryTuning& tuning = {});

// One visible asset without a portable root.
struct LegacyAssetPageRow {
  int64_t rowid = 0;
  std::string id{};
  std::string path{};
  bool operator==(const LegacyAssetPageRow&) const = default;
};

// Up to `page_size` (clamped to 1..2000) such assets after `after_rowid`, in rowid order
// (AppDb::list_legacy_assets_page). Pass the last rowid of a page for the next one; an
// empty page ends the walk.
Result<std::vector<LegacyAssetPageRow>> list_legacy_assets_page(const AppDb& db, int64_t after_rowid,
                                                                int64_t page_size);

}  // namespace quillmar::db
