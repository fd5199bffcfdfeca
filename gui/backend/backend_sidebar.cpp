#include "gui/backend/backend_sidebar.h"

#include <fmt/format.h>

#include <exception>
#include <thread>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/query/asset_query.h"
#include "gui/backend/sidebar_service.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

namespace {

// One list with its row: how to read it live and how its payload reads and writes.
template <typename T>
struct SnapshotList {
  std::string_view key;
  std::function<Result<std::vector<T>>()> SidebarSources::*list;
  std::string (*to_json)(const std::vector<T>&);
  Result<std::vector<T>> (*from_json)(std::string_view);
  std::string_view write_failed;
};

const SnapshotList<db::AssetDirectoryDto> kDirectoryList{db::DIRECTORY_TREE_SNAPSHOT_KEY,
                                                         &SidebarSources::list_directories, asset_directories_to_json,
                                                         asset_directories_from_json,
                                                         messages::DIRECTORY_TREE_SNAPSHOT_WRITE_FAILED};
const SnapshotList<db::AssetTagDto> kTagList{db::ASSET_TAGS_SNAPSHOT_KEY, &SidebarSources::list_tags,
                                             db::asset_tags_to_json, db::asset_tags_from_json,
                                             messages::ASSET_TAGS_SNAPSHOT_WRITE_FAILED};
const SnapshotList<ucs::UcsCategoryGroupDto> kUcsList{
    db::UCS_GROUPS_SNAPSHOT_KEY, &SidebarSources::list_ucs_groups, ucs::ucs_category_groups_to_json,
    ucs::ucs_category_groups_from_json, messages::UCS_SNAPSHOT_WRITE_FAILED};

// The row's list when it was written at `version`; nothing otherwise.
template <typename T>
std::optional<std::vector<T>> fresh_row(const SidebarSources& sources, const SnapshotList<T>& list,
                                        int64_t version) {
  auto row = sources.read_row(list.key);
  if (!row || !*row || (*row)->assets_version != version) return std::nullopt;
  auto parsed = list.from_json((*row)->payload_json);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

template <typename T>
std::vector<T> load_with_snapshot(const SidebarSources& sources, const SnapshotList<T>& list, bool& hit) {
  hit = false;
  const auto version = sources.assets_version();
  if (version) {
    if (auto cached = fresh_row(sources, list, *version)) {
      hit = true;
      return std::move(*cached);
    }
  }
  auto live = (sources.*list.list)();
  if (!live) return {};
  // Stamped only with a version read both before and after the list, so a row never
  // claims a version whose catalogue it was not read from; a failed read is not kept.
  if (version && !sources.is_large_database()) {
    const auto after = sources.assets_version();
    if (after && *after == *version) {
      auto written = sources.write_row(list.key, list.to_json(*live), *version);
      if (!written) {
        diagnostic_log_commands::write_stderr(
            fmt::format("{} {}{}", messages::GUI_DIAGNOSTIC_TAG, list.write_failed, written.error()));
      }
    }
  }
  return std::move(*live);
}

// The path and version read around a pass's lists; equal only when both sides read.
bool same_sidebar_path(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
  return a && b && *a == *b;
}
bool same_sidebar_version(const Result<int64_t>& a, const Result<int64_t>& b) { return a && b && *a == *b; }

}  // namespace

SidebarSources sidebar_sources_for(std::shared_ptr<const db::AppDb> db) {
  SidebarSources sources;
  sources.current_path = [db]() -> std::optional<std::filesystem::path> { return db->current_path(); };
  sources.assets_version = [db] { return db::assets_version(*db); };
  sources.list_directories = [db] { return db::list_asset_directories(*db); };
  sources.list_tags = [db] { return db::list_asset_tags(*db); };
  sources.list_projects = [db] { return db::list_projects(*db); };
  sources.list_ucs_groups = [db] { return db->list_ucs_categories(); };
  sources.list_databases = [db] { return db->list_databases(); };
  sources.is_large_database = [db] { return db->is_large_database(); };
  sources.read_row = [db](std::string_view key) { return db::read_directory_tree_snapshot(*db, key); };
  sources.write_row = [db](std::string_view key, std::string_view payload, int64_t version) {
    return db::write_directory_tree_snapshot(*db, key, payload, version);
  };
  return sources;
}

std::string asset_directories_to_json(const std::vector<db::AssetDirectoryDto>& directories) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& directory : directories) list.push_back(directory);
  // Like the tag and UCS payloads: a stored name that is not valid UTF-8 never throws.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::vector<db::AssetDirectoryDto>> asset_directories_from_json(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return err("invalid JSON");
  if (!value.is_array()) return err("expected an array of directories");
  std::vector<db::AssetDirectoryDto> directories;
  directories.reserve(value.size());
  for (const auto& item : value) {
    auto directory = db::asset_directory_from_json(item);
    if (!directory) return err(directory.error());
    directories.push_back(std::move(*directory));
  }
  return directories;
}

std::vector<db::AssetDirectoryDto> load_directory_tree_with_snapshot(const SidebarSources& sources) {
  bool hit = false;
  return load_with_snapshot(sources, kDirectoryList, hit);
}

std::vector<db::AssetTagDto> load_asset_tags_with_snapshot(const SidebarSources& sources) {
  bool hit = false;
  return load_with_snapshot(sources, kTagList, hit);
}

std::vector<ucs::UcsCategoryGroupDto> load_ucs_groups_with_snapshot(const SidebarSources& sources) {
  const auto start = std::chrono::steady_clock::now();
  bool hit = false;
  auto groups = load_with_snapshot(sources, kUcsList, hit);
  diagnostic_log_commands::write_stderr(fmt::format(fmt::runtime(messages::UCS_SNAPSHOT_LINE),
                                                    messages::GUI_DIAGNOSTIC_TAG, hit ? "hit" : "miss",
                                                    groups.size(), clock::elapsed_ms(start)));
  return groups;
}

namespace {
// The loaders run on the caller's thread with the caller's handle: no ownership taken.
SidebarSources borrowed_sources(const db::AppDb& db) {
  return sidebar_sources_for(std::shared_ptr<const db::AppDb>(std::shared_ptr<const db::AppDb>(), &db));
}
}  // namespace

std::vector<db::AssetDirectoryDto> load_directory_tree_with_snapshot(const db::AppDb& db) {
  return load_directory_tree_with_snapshot(borrowed_sources(db));
}

std::vector<db::AssetTagDto> load_asset_tags_with_snapshot(const db::AppDb& db) {
  return load_asset_tags_with_snapshot(borrowed_sources(db));
}

std::vector<ucs::UcsCategoryGroupDto> load_ucs_groups_with_snapshot(const db::AppDb& db) {
  return load_ucs_groups_with_snapshot(borrowed_sources(db));
}

namespace {

// How one pass ended.
enum class SidebarPassOutcome {
  Published,
  // Consistent reads, but the result went stale (path or version moved, a newer
  // request, a failed row write): nothing published.
  Stale,
  // A read failed or two reads disagreed: nothing written or published.
  ReadFailed,
};

// One pass after its pause: reads, rows, publish. `generation` is the request count the
// pass started at.
SidebarPassOutcome run_sidebar_refresh_pass(const SidebarRefreshCells& cells, const SidebarSources& sources,
                                            const SidebarRefreshHooks& hooks, std::uint64_t generation) {
  const auto path = sources.current_path();
  const auto version = sources.assets_version();
  auto directories = sources.list_directories();
  auto tags = sources.list_tags();
  auto projects = sources.list_projects();
  auto ucs_groups = sources.list_ucs_groups();

  // The lists belong together only when the library and its version held still around
  // them.
  if (!same_sidebar_path(path, sources.current_path()) || !same_sidebar_version(version, sources.assets_version())) {
    return SidebarPassOutcome::ReadFailed;
  }
  if (!directories || !tags || !projects || !ucs_groups) return SidebarPassOutcome::ReadFailed;

  const bool persist = !sources.is_large_database();
  bool written = true;
  if (persist) {
    const std::pair<std::string_view, std::string> rows[] = {
        {db::DIRECTORY_TREE_SNAPSHOT_KEY, asset_directories_to_json(*directories)},
        {db::ASSET_TAGS_SNAPSHOT_KEY, db::asset_tags_to_json(*tags)},
        {db::UCS_GROUPS_SNAPSHOT_KEY, ucs::ucs_category_groups_to_json(*ucs_groups)},
    };
    for (const auto& [key, payload] : rows) {
      if (!sources.write_row(key, payload, *version)) {
        written = false;
        break;
      }
    }
  }

  const bool current = same_sidebar_path(path, sources.current_path()) && same_sidebar_version(version, sources.assets_version()) &&
                       cells.generation->load() == generation && written;
  if (!current) return SidebarPassOutcome::Stale;

  const auto counts = std::tuple(directories->size(), tags->size(), ucs_groups->size());
  SidebarSnapshotData data{std::move(*directories), std::move(*tags), std::move(*projects), std::move(*ucs_groups)};
  if (sources.list_databases) {
    if (auto listed = sources.list_databases()) data.databases = std::move(*listed);
  }
  cells.snapshot->set(std::move(data));
  diagnostic_log_commands::write_stderr(fmt::format(fmt::runtime(messages::SIDEBAR_REFRESHED_LINE),
                                                    messages::GUI_DIAGNOSTIC_TAG, std::get<0>(counts),
                                                    std::get<1>(counts), std::get<2>(counts), *version, persist));
  request_repaint(hooks.repaint, RepaintAfter::Now);
  return SidebarPassOutcome::Published;
}

// The refresh thread's body: passes until one ends with no newer request waiting.
void run_sidebar_refresh(const SidebarRefreshCells& cells, const SidebarSources& sources,
                         const SidebarRefreshHooks& hooks) {
  try {
    std::uint32_t retries = 0;
    auto pause = SIDEBAR_REFRESH_DELAY;
    while (true) {
      hooks.sleep(pause);
      const std::uint64_t generation = cells.generation->load();
      const auto outcome = run_sidebar_refresh_pass(cells, sources, hooks, generation);
      const bool overtaken = cells.generation->load() != generation;
      // Failed reads are often a catalogue in the middle of a change: try again later,
      // a bounded number of times, then wait for the next request.
      if (outcome == SidebarPassOutcome::ReadFailed && !overtaken && retries < SIDEBAR_REFRESH_READ_RETRIES) {
        ++retries;
        pause = SIDEBAR_REFRESH_DELAY * (1u << retries);
        continue;
      }
      retries = 0;
      pause = SIDEBAR_REFRESH_DELAY;
      if (overtaken) continue;
      // Hand-over: a request that comes now either sees the flag clear and starts a
      // thread, or is seen here and served by this one; never both, never neither.
      cells.running->store(false);
      if (cells.generation->load() == generation) return;
      if (cells.running->exchange(true)) return;
    }
  } catch (...) {
    // The flag must not stay held by a thread that is gone, or no refresh ever runs again.
    cells.running->store(false);
    throw;
  }
}

}  // namespace

std::function<void(std::chrono::milliseconds)> pause_on(std::shared_ptr<const clock::SteadyClock> clock) {
  return [clock = std::move(clock)](std::chrono::milliseconds pause) {
    const auto deadline = clock->now() + pause;
    while (clock->now() < deadline) std::this_thread::sleep_for(clock->wait_slice(deadline));
  };
}

void request_sidebar_snapshot_refresh(const SidebarRefreshCells& cells, SidebarSources sources,
                                      SidebarRefreshHooks hooks) {
  cells.snapshot->clear();
  cells.generation->fetch_add(1);
  if (cells.running->exchange(true)) return;
  spawn_detached([cells, sources = std::move(sources), hooks = std::move(hooks)] {
    run_sidebar_refresh(cells, sources, hooks);
  });
}


// ---------------------------------------------------------------------------------------
// Backend

SidebarService::SidebarService(CoreHandles core) : core_(std::move(core)) {}

void SidebarService::spawn_sidebar_snapshot_refresh() {
  request_sidebar_snapshot_refresh(cells_, sidebar_sources_for(core_.db), {pause_on(core_.clock), core_.repaint});
}

std::optional<SidebarSnapshotData> SidebarService::take_sidebar_snapshot() { return cells_.snapshot->take(); }

void SidebarService::clear_sidebar_snapshot() { cells_.snapshot->clear(); }

}  // namespace quillmar::backend
