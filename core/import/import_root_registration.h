#pragma once
// After an import the imported folders become library roots with portable identities,
// existing assets under them that were stored with absolute paths only get locators, and
// the folders become watched folders.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/portable_paths/portable_paths.h"
#include "core/base/result.h"
#include "core/import/import_batches.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::db {
class AppDb;
}

namespace quillmar::import_commands {

// An asset id and the locator computed for its stored path.
using LegacyAssetLocatorUpdate = std::pair<std::string, portable_paths::PortableLocator>;

// The backfill walks the catalogue in pages of this many rows, one transaction each.
inline constexpr std::int64_t LEGACY_LOCATOR_BACKFILL_PAGE_SIZE = 2000;

// Held by every registration job from start to end, so registrations never overlap.
std::mutex& import_root_registration_lock();

// Runs the registration job on the calling thread; an empty path list does nothing.
void spawn_import_root_registration(const app_runtime::AppHandle& app, const std::vector<std::string>& paths,
                                    std::optional<std::uint64_t> operation_id, std::string_view source);

// The registration job itself: prepares the roots of `paths`, backfills locators,
// registers the watched folders and, for the user's imports ("command"), prunes pending
// watcher imports. Failures are logged (and, with an operation id, summarised in
// "audio_import.root_registration_finished"), never returned.
void run_import_root_registration(const app_runtime::AppHandle& app, const std::vector<std::string>& paths,
                                  std::optional<std::uint64_t> operation_id, std::string_view source);

// The locators of an import's files, so that its rows are written with them and the
// registration after the run has nothing to backfill. The roots of `paths` are prepared
// (registered and bound, as the registration would) when the first file asks, under the
// registration lock; a run that writes nothing registers nothing. A file under none of
// the roots, or a failed preparation (logged once), gets no locator and is left to the
// backfill.
ImportLocator import_root_locator(const app_runtime::AppHandle& app, const std::vector<std::string>& paths,
                                  std::string_view source);

// Gives assets stored with absolute paths only under the prepared roots their locators;
// the number of assets that received one. Pages written before an error stay written.
Result<std::uint64_t> backfill_import_asset_locators(const db::AppDb& db,
                                                     const std::vector<portable_paths::RootCandidate>& roots);

}  // namespace quillmar::import_commands
