/*
 * Picks the status line's wording by the type of record held: std::visit calls the matching
 * overload in a local visitor, which builds the translated text afresh on each call. A new
 * alternative in the variant needs its own overload here, or the visit does not compile.
 */
#include "gui/models/folder_watch_state.h"

#include <fmt/format.h>

#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

struct TextOf {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const FolderWatchSyncing& s) const {
    return i18n::tf("正在同步：已处理 {} / {}，{} 项/秒",
                    {std::to_string(s.processed), std::to_string(s.total), fmt::format("{:.1f}", s.rate)});
  }
  std::string operator()(const FolderWatchRetryWaiting& s) const {
    return i18n::tf("本轮同步未完成，等待自动重试：{} 项", {std::to_string(s.count)});
  }
  std::string operator()(const FolderWatchFinished& s) const {
    std::string text = i18n::tf("文件夹同步完成：共 {} 项，导入 {}，失败 {}，跳过 {}",
                                {std::to_string(s.total), std::to_string(s.imported), std::to_string(s.failed),
                                 std::to_string(s.skipped)});
    // Added only when something is still pending, as a separately translated clause that brings
    // its own leading separator.
    if (s.pending > 0) text += i18n::tf("；仍有 {} 项等待确认", {std::to_string(s.pending)});
    return text;
  }
  std::string operator()(const FolderWatchDrivesOffline& s) const {
    // Without sounds the playback clause is dropped. The path is named for a single drive only; 2
    // drives with 5 sounds give just the two numbers.
    if (s.sounds == 0) {
      return s.drives == 1 ? i18n::tf("磁盘「{}」已离线", {s.first})
                           : i18n::tf("{} 个磁盘已离线", {std::to_string(s.drives)});
    }
    if (s.drives == 1) return i18n::tf("磁盘「{}」已离线，其中 {} 个声音暂时无法播放", {s.first, std::to_string(s.sounds)});
    return i18n::tf("{} 个磁盘已离线，其中 {} 个声音暂时无法播放", {std::to_string(s.drives), std::to_string(s.sounds)});
  }
};

}  // namespace

std::string folder_watch_transport_text(const FolderWatchTransportStatus& status) { return std::visit(TextOf{}, status); }

}  // namespace quillmar::app
