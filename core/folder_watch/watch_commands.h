#pragma once
// The commands of the settings window's folder-watch section (add, remove, switch one
// folder, switch watching, pause, resume, rescan, sync now, clean up) and the status each
// of them answers with. None waits for long work: rescans and syncs run on their own
// threads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/folder_watch/offline_drives.h"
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

inline constexpr std::string_view WATCH_FOLDER_NOT_FOUND = "监听目录不存在或无法访问";
inline constexpr std::string_view WATCH_FOLDER_TOO_BROAD = "不能监听用户文档、桌面、下载或整个磁盘这类过宽目录";
inline constexpr std::string_view WATCHING_IS_OFF = "请先开启文件夹监听";

struct FolderWatchStatus {
  bool enabled = false;
  std::vector<db::WatchedFolderDto> watched_folders;
  std::uint64_t pending_count = 0;
  bool running = false;  // on, not paused, with a live watcher
  bool paused = false;
  // The drives below (or holding) enabled watched folders that are away now.
  std::vector<OfflineMountDto> offline_mounts;
};

struct FolderWatchCleanupResult {
  FolderWatchStatus status;
  std::uint64_t missing_count = 0;
  std::uint64_t unused_count = 0;
};

// Also notes since when each drive away has been away (offline_drives.h).
Result<FolderWatchStatus> folder_watch_status_for(const db::AppDb& db, FolderWatchManager& manager);

Result<FolderWatchStatus> folder_watch_add(const app_runtime::AppHandle& app, const db::AppDb& db,
                                           FolderWatchManager& manager, std::string_view path);
Result<FolderWatchStatus> folder_watch_remove(const app_runtime::AppHandle& app, const db::AppDb& db,
                                              FolderWatchManager& manager, std::string_view path);
Result<FolderWatchStatus> folder_watch_set_path_enabled(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                        FolderWatchManager& manager, std::string_view path,
                                                        bool enabled);
Result<FolderWatchStatus> folder_watch_set_enabled(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                   FolderWatchManager& manager, bool enabled);
Result<FolderWatchStatus> folder_watch_pause(const app_runtime::AppHandle& app, const db::AppDb& db,
                                             FolderWatchManager& manager);
Result<FolderWatchStatus> folder_watch_resume(const app_runtime::AppHandle& app, const db::AppDb& db,
                                              FolderWatchManager& manager);
// The given folders, or every enabled one; reconciled on a thread of its own. The user
// asked for it, so held-back deletes of these folders go ahead.
Result<FolderWatchStatus> folder_watch_rescan(const app_runtime::AppHandle& app, const db::AppDb& db,
                                              FolderWatchManager& manager,
                                              const std::optional<std::vector<std::string>>& paths);
Result<FolderWatchStatus> folder_watch_sync_pending(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                    FolderWatchManager& manager);
Result<FolderWatchCleanupResult> folder_watch_cleanup_stale(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                            FolderWatchManager& manager);

}  // namespace quillmar::folder_watch
