#pragma once
// Sync bundles: a library carried between computers through a sync folder (normally on
// the drive that holds the audio). A bundle named N is up to six files side by side:
// N.db, N.db-wal, N.db-shm, N.waveform-cache.db and the cache's two companions. Beside
// them the folder holds at most one sidecar, ".quillmar-sync.json", describing the last
// push into it.
//
// A file is never written under its final name: it is copied into a hidden temporary
// ".<file name>.<label>-<process id>-<uuid>.tmp" in the target folder, flushed, then
// renamed over the target; what a killed run leaves goes with the next push or pull into
// that folder (db::remove_stale_library_operation_files). None of these functions takes a
// lock; the push and pull hold the lifecycle lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {

inline constexpr std::string_view SYNC_SIDECAR_FILE_NAME = ".quillmar-sync.json";

// One file to copy: its name inside the bundle and the existing file it comes from.
struct SyncBundleSource {
  std::string file_name;
  std::filesystem::path source;
};

// A finished temporary copy waiting for its final name.
struct SyncBundleTemp {
  std::string file_name;
  std::filesystem::path temp_path;
  uint64_t size = 0;
};

// The system's text for an errno value, as the sync's error texts append it.
std::string sync_system_error_text(int error);

// Whether the entry's own status (links not followed) says regular file. Never fails.
bool is_regular_sync_file(const std::filesystem::path& path);

// The six file names of bundle `name` (used as given), in ascending byte order.
std::set<std::string> expected_sync_bundle_file_names(std::string_view name);

// The files of bundle `name` that exist beside `database_path` as regular files (links
// are not followed: a link is left out), in bundle order. An unclean name becomes
// "library".
std::vector<SyncBundleSource> sync_bundle_sources_for_name(const std::filesystem::path& database_path,
                                                           std::string_view name);

// Whether any entry (of any kind) of bundle `name` exists in `directory`.
bool sync_bundle_name_exists(const std::filesystem::path& directory, std::string_view name);

// The hidden temporary name of a copy of `file_name` in progress.
std::string sync_bundle_temp_file_name(std::string_view file_name, std::string_view label);

// Copies the regular file `source` into a temporary file in `target_directory` through
// one 8 MiB buffer and flushes it to the disk; `label` is "push" or "pull". On failure
// no temporary file is left.
Result<SyncBundleTemp> copy_sync_bundle_file(const std::filesystem::path& source,
                                             const std::filesystem::path& target_directory,
                                             std::string_view file_name, std::string_view label);

// Renames the temporary file over `target`. The temporary file is left on failure.
Result<void> replace_sync_file(const std::filesystem::path& temp_path, const std::filesystem::path& target);

// Removes the temporary file of every entry; never fails.
void cleanup_sync_bundle_temps(const std::vector<SyncBundleTemp>& temps);

// Deletes the expected files of bundle `name` in `directory` that are not among
// `keep`; failures (a file that does not exist) are ignored.
void remove_stale_sync_bundle_files(const std::filesystem::path& directory, std::string_view name,
                                    const std::vector<SyncBundleTemp>& keep);

// The temporary copy of `file_name` in the list, if any.
const SyncBundleTemp* find_sync_bundle_temp(const std::vector<SyncBundleTemp>& temps, std::string_view file_name);

// The library database of a sync folder: the only candidate, else the one the sidecar
// names, else the newest (ties by name).
Result<std::filesystem::path> discover_sync_database_path(const std::filesystem::path& folder);

namespace detail {
// Test seam: called with the number of bytes about to be written to a temporary copy;
// an error text it returns fails that write. Empty: none.
using SyncCopyWriteSeam = std::function<std::optional<std::string>(uint64_t bytes)>;
void set_sync_copy_write_seam(SyncCopyWriteSeam seam);
}  // namespace detail

}  // namespace quillmar::db
