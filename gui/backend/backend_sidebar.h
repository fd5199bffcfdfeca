#pragma once
// The sidebar's lists of the open library (folders, tags, projects, UCS categories): the
// loaders that serve a list from its snapshot row while the catalogue is unchanged, and
// the background refresh that recomputes them after a change, rewrites the rows and
// leaves the result in a slot the GUI takes. Bursts of refresh requests are coalesced by
// a pause before each pass; a request that overtakes a pass makes its result stale.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/asset_tags.h"
#include "core/annotations/projects.h"
#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/db/ucs.h"
#include "core/query/asset_directories_query.h"
#include "core/query/asset_rows.h"
#include "gui/backend/backend_sidebar_types.h"
#include "gui/backend/repaint.h"
#include "gui/backend/slots.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::backend {

// Pause before each refresh pass: requests arriving meanwhile cost nothing more.
inline constexpr std::chrono::milliseconds SIDEBAR_REFRESH_DELAY{800};
// A pass whose reads fail (or disagree) is retried this many times, each pause twice the
// previous one, before the thread gives up until the next request.
inline constexpr std::uint32_t SIDEBAR_REFRESH_READ_RETRIES = 4;

// Everything the loaders and the refresh read from and write to the library. The real
// set reads the open library (`sidebar_sources_for`); tests replace single members.
struct SidebarSources {
  std::function<std::optional<std::filesystem::path>()> current_path;
  std::function<Result<int64_t>()> assets_version;
  std::function<Result<std::vector<db::AssetDirectoryDto>>()> list_directories;
  std::function<Result<std::vector<db::AssetTagDto>>()> list_tags;
  std::function<Result<std::vector<db::ProjectRecordDto>>()> list_projects;
  std::function<Result<std::vector<ucs::UcsCategoryGroupDto>>()> list_ucs_groups;
  // The library list with the open library's sound count; may be left empty.
  std::function<Result<std::vector<db::DatabaseInfoDto>>()> list_databases;
  // Rows are written only while this is false (the library file is under 4 GiB).
  std::function<bool()> is_large_database;
  std::function<Result<std::optional<db::DirectoryTreeSnapshot>>(std::string_view key)> read_row;
  std::function<Result<void>(std::string_view key, std::string_view payload, int64_t assets_version)> write_row;
};

// The sources of the open library of `db` (the handle is kept alive by the closures).
SidebarSources sidebar_sources_for(std::shared_ptr<const db::AppDb> db);

// Payloads of the snapshot rows: compact JSON arrays in list order.
std::string asset_directories_to_json(const std::vector<db::AssetDirectoryDto>& directories);
Result<std::vector<db::AssetDirectoryDto>> asset_directories_from_json(std::string_view text);

// The loaders: the row's list when it was written at the current assets version, else
// the live list (rewriting the row on a library under 4 GiB). They never fail: a list
// that cannot be read is empty.
std::vector<db::AssetDirectoryDto> load_directory_tree_with_snapshot(const SidebarSources& sources);
std::vector<db::AssetTagDto> load_asset_tags_with_snapshot(const SidebarSources& sources);
std::vector<ucs::UcsCategoryGroupDto> load_ucs_groups_with_snapshot(const SidebarSources& sources);
std::vector<db::AssetDirectoryDto> load_directory_tree_with_snapshot(const db::AppDb& db);
std::vector<db::AssetTagDto> load_asset_tags_with_snapshot(const db::AppDb& db);
std::vector<ucs::UcsCategoryGroupDto> load_ucs_groups_with_snapshot(const db::AppDb& db);

// The cells a refresh hands over through: a counter of requests, the flag held while a
// refresh thread runs, and the slot of the published snapshot.
struct SidebarRefreshCells {
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Slot<SidebarSnapshotData>> snapshot = std::make_shared<Slot<SidebarSnapshotData>>();
};

// What the refresh thread does besides reading: its pause and the repaint after a
// publish.
struct SidebarRefreshHooks {
  std::function<void(std::chrono::milliseconds)> sleep;
  Repaint repaint;
};

// A pause measured on `clock` (the backend's; tests drive theirs by hand).
std::function<void(std::chrono::milliseconds)> pause_on(std::shared_ptr<const clock::SteadyClock> clock);

// A refresh request: drops a pending snapshot, counts the request and starts the refresh
// thread (a counted backend worker) unless one runs: that one sees the new count and
// starts over.
void request_sidebar_snapshot_refresh(const SidebarRefreshCells& cells, SidebarSources sources,
                                      SidebarRefreshHooks hooks);

}  // namespace quillmar::backend
