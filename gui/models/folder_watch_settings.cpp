/*
 * Turns watcher and artwork counters into the translated lines and progress numbers that the
 * settings rows show. The functions keep no state between calls, so they can be called in any
 * order; each works from its arguments, apart from the translation lookup and the local time zone.
 * One exception to translated output is the folder state word, which comes back as source text for
 * the caller to translate.
 */
#include "gui/models/folder_watch_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "gui/i18n/i18n.h"

namespace quillmar::settings_window {

std::string folder_watch_summary(const FolderWatchStatusRow& status) {
  // Stands when the switch is on but the watcher is neither paused nor running.
  std::string_view word = "等待可用的监听目录";
  if (!status.enabled) {
    word = "已关闭";
  } else if (status.paused) {
    // Paused is tested before running, so a status with both flags set reads as paused.
    word = "已暂停";
  } else if (status.running) {
    word = "监听中";
  }
  // Counts the folders' own switches, so the number can be above zero while the global switch is
  // off.
  const auto enabled = std::count_if(status.folders.begin(), status.folders.end(),
                                     [](const WatchedFolderRow& f) { return f.enabled; });
  return i18n::tf("状态：{}；启用目录 {} 个；待同步 {} 项",
                  {i18n::translate(word), std::to_string(enabled), std::to_string(status.pending_count)});
}

std::string_view folder_state_word(const WatchedFolderRow& folder) {
  if (!folder.enabled) return "已停用";
  // Tested before the status text: a folder marked "missing" on a drive that is away reads as
  // offline.
  if (folder.drive_offline) return "磁盘离线";
  if (folder.status == "error") return "监听错误";
  if (folder.status == "unused") return "未使用";
  if (folder.status == "missing") return "目录缺失";
  return "正常";
}

std::string offline_drive_line(const app::FolderWatchOfflineDrive& drive) {
  if (drive.since.empty()) {
    return i18n::tf("磁盘离线：{}（{} 个声音）", {drive.path, std::to_string(drive.sounds)});
  }
  return i18n::tf("磁盘离线：{}（{} 个声音，自 {} 起）", {drive.path, std::to_string(drive.sounds), drive.since});
}

std::vector<app::FolderWatchOfflineDrive> offline_drives_of(const FolderWatchStatusRow& status, std::string_view path) {
  std::vector<app::FolderWatchOfflineDrive> out;
  for (const auto& drive : status.offline_drives) {
    // Paths are compared as exact text, so a trailing slash or different case means no match.
    if (std::find(drive.folders.begin(), drive.folders.end(), path) != drive.folders.end()) out.push_back(drive);
  }
  return out;
}

std::string local_minute_text(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return {};
  char text[32];
  // A zero return leaves the buffer's contents unspecified, so it must not be read.
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return {};
  return text;
}

FolderWatchSyncProgress folder_watch_sync_progress(std::uint64_t sync_total, std::uint64_t pending_count,
                                                   bool user_import, std::uint64_t processed,
                                                   std::uint64_t discovered, double elapsed_seconds) {
  FolderWatchSyncProgress p;
  // The pending count can outgrow the total taken for the sync; the larger one keeps the bar's end
  // from falling below it.
  p.total = std::max(sync_total, pending_count);
  if (!user_import) {
    p.processed = processed;
    p.total = std::max(p.total, discovered);
  }
  // With sync_total 10, pending 4, discovered 12, processed 3 and 2 seconds elapsed, the total is
  // 12, the fraction 0.25 and the rate 1.5. A user's import leaves processed at 0, so both stay 0.
  p.fraction = p.total == 0 ? 0.0f
                            : std::min(1.0f, static_cast<float>(static_cast<double>(p.processed) /
                                                                static_cast<double>(p.total)));
  p.rate = p.processed > 0 && elapsed_seconds > 0 ? static_cast<float>(static_cast<double>(p.processed) / elapsed_seconds) : 0.0f;
  return p;
}

std::string artwork_extract_finished_notice(std::uint64_t loaded, std::optional<std::uint64_t> remaining) {
  if (loaded == 0) {
    return i18n::translate(
        "扫描完成，没有找到可提取的封面。这些文件本身没有内嵌封面或文件夹封面，无需再次加载。若之后把封面图放进素材目录，请用「重新加载封面」。");
  }
  // An unknown remainder reads the same as none left.
  if (!remaining || *remaining == 0) return i18n::tf_n(loaded, "已加载 {} 张封面", "已加载 {} 张封面|one", {std::to_string(loaded)});
  return i18n::tf("已加载 {} 张封面。其余 {} 个文件没有可提取封面，无需再次加载。",
                  {std::to_string(loaded), std::to_string(*remaining)});
}

std::string artwork_progress_line(std::uint64_t processed, std::uint64_t total) {
  // Integer division rounds down: 2 of 3 gives 66, and 100 appears only once processed reaches the
  // total.
  const std::uint64_t percent = total == 0 ? 0 : processed * 100 / total;
  return i18n::tf("正在加载封面 {}/{}（{}%）",
                  {std::to_string(processed), std::to_string(total), std::to_string(percent)});
}

}  // namespace quillmar::settings_window
