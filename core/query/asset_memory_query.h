#pragma once
// The read side of the in-memory asset index: whether it may answer a list page or a
// search without text, answering it exactly as the SQL route would, marking the index
// stale after writes, and the status the GUI polls.
//
// An index answers only while it reflects the database: `Fresh`, or `AfterDbSwitch`
// (built for this same file before a switch away and back, at the catalogue version
// the file still has). An index marked `BeforeAssetMutation` answers nothing; the page
// comes from SQL until a rebuild is installed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.h"
#include "core/db/app_db.h"
#include "core/query/asset_memory_index.h"
#include "core/query/asset_query.h"

namespace quillmar::db {

class AppDb;

struct AssetMemoryIndexStatus {
  int64_t version = 0;
  uint64_t rows = 0;
  bool ready = false;
  bool stale = false;
  bool operator==(const AssetMemoryIndexStatus&) const = default;
};

// The index of the current database with its state, or an error text ("asset memory
// index is still warming" when there is none).
Result<std::pair<std::shared_ptr<AssetMemoryIndex>, StaleReason>> ready_or_stale_asset_memory_index(const AppDb& db);

// The index built for `path` from the handle's slot or, promoted into the slot, from
// the recent list; nullptr when neither holds one.
Result<std::shared_ptr<AssetMemoryIndex>> matching_asset_memory_index(const AppDb& db,
                                                                      const std::filesystem::path& path);

// Marks the current database's index `BeforeAssetMutation`; never fails.
void invalidate_asset_memory_index(const AppDb& db);

Result<AssetMemoryIndexStatus> asset_memory_index_status(const AppDb& db);

// Patches the row of `asset_path` in the current database's index when that index is
// fresh and of the current switch generation; a page reading the index meanwhile keeps
// its copy. False when nothing was patched.
bool update_asset_memory_row(const AppDb& db, std::string_view asset_path, const AssetMemoryRowPatch& patch,
                             std::string_view reason);

// A page answered from the index, or nothing (the caller runs SQL). `large_database_bytes`
// is the memory mode's size limit.
std::optional<AssetQueryResultDto> try_query_asset_memory_index(
    const AppDb& db, const std::optional<AssetFilterDto>& filter, const AdvancedAssetFilterDto& advanced,
    const AssetQueryScopeDto& scope, const AssetQueryPageDto& page, std::string_view label,
    std::chrono::steady_clock::time_point started, uint64_t large_database_bytes = LARGE_DATABASE_BYTES);

// The rows of one page of `index` for a normalised page: the default order pages by
// keyset cursor or offset, any other order (sorted here) by offset alone.
struct AssetMemoryPage {
  std::vector<AssetRowDto> rows{};
  std::optional<AssetQueryCursorDto> next_cursor{};
  bool has_more = false;
};
AssetMemoryPage asset_memory_index_page(const AssetMemoryIndex& index, const PreparedAssetMemoryQuery& query,
                                        const AssetQueryPageDto& page);

}  // namespace quillmar::db
