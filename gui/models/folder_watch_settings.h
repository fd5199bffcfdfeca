#pragma once
// The settings window's folder-watch and artwork-scan rows as data: the watcher's status as
// the database page and the folder-watch dialog draw it (a copy of what the backend
// answered), the words and lines those rows show, and the two requests they make (one
// folder-watch command, one artwork command).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/models/folder_watch_state.h"

namespace quillmar::settings_window {

// One watched folder as the dialog lists it.
struct WatchedFolderRow {
  std::string path{};
  bool enabled = false;
  std::string status{};  // "error", "unused", "missing" or anything else for a healthy folder
  std::optional<std::string> last_event_at{};
  std::optional<std::string> last_scan_at{};
  std::optional<std::string> last_error{};
  bool drive_offline = false;  // a drive below it, or holding it, is away
  bool operator==(const WatchedFolderRow&) const = default;
};

struct FolderWatchStatusRow {
  bool enabled = false;  // the global switch
  bool running = false;
  bool paused = false;
  std::uint64_t pending_count = 0;
  std::vector<WatchedFolderRow> folders{};
  std::vector<app::FolderWatchOfflineDrive> offline_drives{};
  bool operator==(const FolderWatchStatusRow&) const = default;
};

// "状态：{}；启用目录 {} 个；待同步 {} 项", translated.
std::string folder_watch_summary(const FolderWatchStatusRow& status);
// The folder's state word (Chinese source text): a switched-off folder is "已停用" whatever
// its status; one whose drive is away is "磁盘离线".
std::string_view folder_state_word(const WatchedFolderRow& folder);

// "磁盘离线：{path}（{n} 个声音，自 {since} 起）" (without the time when it is not known),
// translated.
std::string offline_drive_line(const app::FolderWatchOfflineDrive& drive);
// What to do about a drive away (Chinese source text).
inline constexpr std::string_view OFFLINE_DRIVE_HINT = "重新连接该磁盘后，会自动恢复监听并补上离线期间的变化。";
// The drives of `status` that concern the watched folder `path`.
std::vector<app::FolderWatchOfflineDrive> offline_drives_of(const FolderWatchStatusRow& status, std::string_view path);
// Unix seconds as local "YYYY-MM-DD HH:MM"; empty for a time that cannot be shown.
std::string local_minute_text(std::int64_t unix_seconds);

// The sync of pending changes as the page's progress bar and the player's status line show it.
using FolderWatchSyncProgress = app::FolderWatchSyncing;
// The bar's numbers: the watcher's own import counts, a user's import counts nothing.
FolderWatchSyncProgress folder_watch_sync_progress(std::uint64_t sync_total, std::uint64_t pending_count,
                                                   bool user_import, std::uint64_t processed,
                                                   std::uint64_t discovered, double elapsed_seconds);

// What the database page's folder-watch rows and the dialog draw from.
struct FolderWatchPageData {
  std::uint64_t pending_count = 0;
  bool syncing = false;  // a sync of pending changes runs
  // The page's busy flag: an action, a clean-up or a sync of pending changes runs.
  bool page_busy = false;
  // The dialog's: an action or a clean-up runs.
  bool action_busy = false;
  bool switch_on = false;  // the loaded status's switch, else the library's stored one
  std::optional<FolderWatchStatusRow> status{};
  std::optional<FolderWatchSyncProgress> sync_progress{};  // while a sync's import runs
  std::optional<std::string> message{};
  bool dialog_open = false;
  std::optional<std::string> pending_removal{};
};

// What the artwork rows draw from.
struct ArtworkScanPageData {
  bool counting = false;
  bool extracting = false;
  std::optional<std::uint64_t> missing_count{};
  bool scan_done = false;  // the last load found what there was: the remaining have no cover
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress{};  // (processed, total)
  std::optional<std::string> message{};
};

// The finished line of an extraction, translated: nothing found, the loaded count, or the
// loaded count with the files still without a cover.
std::string artwork_extract_finished_notice(std::uint64_t loaded, std::optional<std::uint64_t> remaining);
// "正在加载封面 {}/{}（{}%）", translated; 0 % when the total is 0.
std::string artwork_progress_line(std::uint64_t processed, std::uint64_t total);

// --- what the rows ask ---
enum class FolderWatchCommandKind : std::uint8_t {
  SetWatching,     // the page's "开启文件夹监听" (on)
  SyncNow,         // "立即同步"
  OpenDialog,      // "管理监听目录…"
  CloseDialog,     // "关闭", Escape
  AddFolder,       // "添加监听目录…"
  PauseOrResume,   // on: resume
  Rescan,          // path empty: every enabled folder
  Cleanup,         // "清理失效目录"
  SetFolderEnabled,
  AskRemove,       // "删除": the folder waits for confirmation
  ConfirmRemove,
  CancelRemove,
};
struct FolderWatchCommand {
  FolderWatchCommandKind kind = FolderWatchCommandKind::OpenDialog;
  std::string path{};
  bool on = false;
  bool operator==(const FolderWatchCommand&) const = default;
};

enum class ArtworkCommandKind : std::uint8_t { LoadMissing, ReloadAll };
struct ArtworkCommand {
  ArtworkCommandKind kind = ArtworkCommandKind::LoadMissing;
  bool operator==(const ArtworkCommand&) const = default;
};

}  // namespace quillmar::settings_window
