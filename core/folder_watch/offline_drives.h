#pragma once
// The drives that watched folders depend on (the remembered mounts of root_mounts.h) and
// that are away now: the set the watcher keeps for each generation, what the status tells
// of each (where it was mounted, how many sounds of the library lie on it, since when it
// is away, which watched folders it concerns), and the refusal of a play of a file on one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/folder_watch/watch_types.h"
#include "core/folder_watch/watched_folders.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar {
class FolderWatchManager;
}

namespace quillmar::folder_watch {

// The answer to a play of a file that lay on a drive that is away; "{}" is its mount point.
inline constexpr std::string_view DRIVE_OFFLINE_PLAY_REFUSAL = "素材所在的磁盘「{}」已离线，请重新连接该磁盘后再试。";

// The refusal for `mount_point`, and the mount point named in such a refusal (nothing for
// any other text).
std::string drive_offline_refusal(const std::filesystem::path& mount_point);
std::optional<std::string> offline_drive_in_refusal(std::string_view error);

// One drive away, as the status shows it.
struct OfflineMountDto {
  std::string path;                           // the mount point (lossy UTF-8)
  std::uint64_t sound_count = 0;              // visible sounds of the library stored on it
  std::optional<std::int64_t> offline_since;  // Unix seconds; absent when not known
  std::vector<std::string> watched_folders;   // stored paths of the watched folders it lies in or holds

  bool operator==(const OfflineMountDto&) const = default;
};

// The enabled watched folders as the watcher judges them: a resolved root as resolved,
// any other at its stored path (a link's target), since its drive may be the one away.
std::vector<ResolvedWatchRoot> judged_watch_roots(const std::vector<ResolvedWatchRoot>& resolved,
                                                  const std::vector<db::WatchedFolderRecord>& records);

// The mounts remembered for the enabled watched folders that are away now; empty when the
// folders cannot be read.
std::set<std::filesystem::path> offline_watch_mounts(const db::AppDb& db, FolderWatchManager& manager);

// The drives away now, in the order their folders are listed, each once; notes since when
// each is away (root_mounts.h).
Result<std::vector<OfflineMountDto>> offline_mounts_for_status(const db::AppDb& db, FolderWatchManager& manager);

// The visible sounds stored at or below `folder` (whole components).
Result<std::uint64_t> count_visible_assets_under(const db::AppDb& db, std::string_view folder);

// The remembered mount that holds `physical_path` and is away now; nothing without a
// manager or a library in the handle.
std::optional<std::filesystem::path> offline_drive_holding(const app_runtime::AppHandle& app,
                                                           const std::filesystem::path& physical_path);

}  // namespace quillmar::folder_watch
