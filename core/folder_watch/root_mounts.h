#pragma once
// The mounts each watched folder depends on, remembered in the library: the mount that
// holds the folder and every mount below it. A file system that went away (a drive
// unplugged, a share gone) leaves an empty folder or nothing where its files were; what
// lay on a remembered mount that is not there now is offline, never deleted.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "platform/filesystem_type.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::folder_watch {

// The `meta` key of the remembered mounts: a JSON object from a watched folder's stored
// path to the list of its mount points.
inline constexpr std::string_view ROOT_MOUNTS_META_KEY = "folder_watch_root_mounts";

// Watched folder (stored path) → mount points (physical), each once, in the order seen.
using RootMountRecord = std::map<std::string, std::vector<std::filesystem::path>>;

// The `meta` key of when each remembered mount was first seen away: a JSON object from a
// mount point to Unix seconds. A mount that is back leaves it.
inline constexpr std::string_view OFFLINE_SINCE_META_KEY = "folder_watch_offline_since";

// Mount point (physical) → Unix seconds since when it has been away.
using OfflineSinceRecord = std::map<std::filesystem::path, std::int64_t>;

// The mounts a folder at `physical_path` depends on now: the deepest mount that holds it
// (left out when that is the root file system "/") and every mount point below it.
std::vector<std::filesystem::path> mounts_of_root(const std::filesystem::path& physical_path,
                                                  const std::vector<platform::MountEntry>& mounts);

// Whether a remembered mount is there now: listed in the mount table, on another device
// than its parent folder, or carrying the volume marker.
bool mount_present(const std::filesystem::path& mount_point,
                   const std::optional<std::vector<platform::MountEntry>>& mounts);

// The JSON text of a record and back. Mount points that are not valid UTF-8 are kept
// byte for byte ("hex:" and their bytes in hex). A text that is no such object reads as
// an error.
std::string root_mounts_to_json(const RootMountRecord& record);
Result<RootMountRecord> root_mounts_from_json(std::string_view text);

// The record stored in the library (empty when none is), and its replacement.
Result<RootMountRecord> read_root_mounts(const db::AppDb& db);
Result<void> write_root_mounts(const db::AppDb& db, const RootMountRecord& record);

// The same for the times mounts went away; mount points are kept as above.
std::string offline_since_to_json(const OfflineSinceRecord& record);
Result<OfflineSinceRecord> offline_since_from_json(std::string_view text);
Result<OfflineSinceRecord> read_offline_since(const db::AppDb& db);
Result<void> write_offline_since(const db::AppDb& db, const OfflineSinceRecord& record);

}  // namespace quillmar::folder_watch
