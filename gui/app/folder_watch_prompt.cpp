#include "gui/app/folder_watch_prompt.h"

#include "gui/models/folder_watch_settings.h"

#include <algorithm>
#include <chrono>

#include "core/base/numbers.h"
#include "gui/backend/backend_messages.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
namespace msg = backend::messages;

constexpr auto kSyncStartRepaint = 80ms;
constexpr auto kFinishedLineShownFor = 12s;

// A user's import is on screen: no prompt until it closes.
bool importing(const QuillmarApp& app) { return app.import.active; }

void clear_import_progress_unless_importing(QuillmarApp& app) {
  if (!importing(app) && app.backend) app.backend->import().clear_import_progress_for_folder_watch();
}

// The folder watcher's own import record that ended: its imported and failed counts.
std::pair<std::uint64_t, std::uint64_t> watcher_import_counts(const QuillmarApp& app) {
  if (!app.backend) return {0, 0};
  const auto progress = app.backend->import().import_progress();
  if (!progress || progress->source == msg::IMPORT_SOURCE_COMMAND) return {0, 0};
  if (progress->phase != msg::IMPORT_PHASE_FINISHED && progress->phase != msg::IMPORT_PHASE_CANCELED) return {0, 0};
  return {progress->imported, progress->failed};
}

}  // namespace

void maybe_open_folder_watch_prompt(QuillmarApp& app) {
  FolderWatchArea& fw = app.folder_watch;
  const std::uint64_t pending = fw.pending_count;
  if (pending == 0) {
    fw.sync_prompt.reset();
    return;
  }
  if (!fw.sync_prompt) {
    if (fw.acknowledged_pending_count >= pending || fw.syncing || importing(app)) return;
  }
  fw.sync_prompt = pending;
}

void apply_pending_folder_watch_count(QuillmarApp& app, std::uint64_t pending) {
  FolderWatchArea& fw = app.folder_watch;
  fw.pending_count = pending;
  const std::uint64_t acknowledged = fw.acknowledged_pending_count;
  fw.acknowledged_pending_count = std::min(acknowledged, pending);
  if (pending == 0) {
    fw.sync_prompt.reset();
  } else if (fw.sync_prompt) {
    fw.sync_prompt = pending;
  } else if (acknowledged < pending && !fw.syncing && !importing(app)) {
    fw.sync_prompt = pending;
  }
}

void ignore_folder_watch_changes(QuillmarApp& app) {
  FolderWatchArea& fw = app.folder_watch;
  fw.acknowledged_pending_count = std::max(fw.acknowledged_pending_count, fw.pending_count);
  fw.sync_prompt.reset();
  fw.status_text = i18n::tf("已忽略本次提示，{} 项变化仍保留在待同步队列中。", {std::to_string(fw.pending_count)});
}

void sync_pending_folder_watch_changes(QuillmarApp& app, backend::RepaintHandle& repaint, Instant now) {
  FolderWatchArea& fw = app.folder_watch;
  if (fw.syncing || app.folder_watch_sync_rx) {
    fw.sync_prompt.reset();
    return;
  }
  if (!app.backend) {
    fw.status_text = i18n::translate("文件夹监听后端不可用，无法同步。");
    return;
  }
  fw.acknowledged_pending_count = fw.pending_count;
  fw.syncing = true;
  fw.sync_started_at = now;
  fw.batch_total = fw.pending_count;
  fw.retry_count = 0;
  fw.sync_summary.reset();
  fw.last_sync_finished_at.reset();
  fw.sync_prompt.reset();
  app.folder_watch_sync_rx = app.backend->folder_watch().spawn_folder_watch_sync_pending();
  fw.status_text = i18n::translate("正在同步已确认的文件夹变化…");
  repaint.request_repaint_after(kSyncStartRepaint);
}

void apply_folder_watch_change(QuillmarApp& app, const backend::FolderWatchChanged& change, Instant now) {
  FolderWatchArea& fw = app.folder_watch;
  fw.watched_folders_stale = true;
  const std::uint64_t p = change.pending_count;
  const std::uint64_t a = change.affected;
  if (change.kind == "syncing") {
    clear_import_progress_unless_importing(app);
    fw.syncing = true;
    fw.sync_started_at = now;
    fw.batch_total = std::max(a, p);
    fw.retry_count = 0;
    fw.sync_summary.reset();
    fw.last_sync_finished_at.reset();
    fw.sync_prompt.reset();
    fw.status_text = i18n::translate("正在同步已确认的文件夹变化…");
  } else if (change.kind == "retrying") {
    clear_import_progress_unless_importing(app);
    fw.syncing = true;
    fw.pending_count = p;
    fw.sync_started_at.reset();
    fw.batch_total = std::max(p, a);
    fw.retry_count = p;
    fw.sync_prompt.reset();
    fw.status_text = i18n::tf("本轮同步未完成，仍有 {} 项变化等待自动重试。", {std::to_string(p)});
  } else if (change.kind == "pending") {
    if (!fw.syncing) {
      fw.sync_summary.reset();
      fw.last_sync_finished_at.reset();
    }
    apply_pending_folder_watch_count(app, p);
    fw.status_text = i18n::tf("检测到 {} 项文件夹变化，等待用户确认同步。", {std::to_string(p)});
  } else if (change.kind == "offline" || change.kind == "online") {
    fw.drives_stale = true;
    fw.status_text = change.kind == "offline" ? i18n::tf("磁盘「{}」已离线", {change.path})
                                              : i18n::tf("磁盘「{}」已重新连接，正在补上离线期间的变化", {change.path});
  } else if (change.kind == "recovery") {
    // The last run stopped mid-scan and start-up scanned the watched folders again: the
    // drives' reachability was classified anew with them.
    fw.drives_stale = true;
    fw.status_text = i18n::translate("上次运行在扫描途中中断，已重新扫描监听的文件夹。");
  } else if (change.kind == "synced") {
    const std::uint64_t total = std::max({fw.batch_total, a, p});
    const auto [imported, failed] = watcher_import_counts(app);
    const std::uint64_t done = numbers::saturating_add(imported, failed);
    fw.sync_summary = FolderWatchSyncSummary{total, imported, failed, total > done ? total - done : 0};
    fw.last_sync_finished_at = now;
    fw.pending_count = p;
    fw.sync_prompt.reset();
    fw.syncing = false;
    fw.sync_started_at.reset();
    fw.retry_count = 0;
    fw.acknowledged_pending_count = 0;
    if (p > 0) {
      if (!importing(app)) fw.sync_prompt = p;
      fw.status_text = i18n::tf("上一批变化已同步，另有 {} 项新变化等待确认。", {std::to_string(p)});
    } else {
      fw.status_text = i18n::translate("文件夹变化同步完成");
    }
  }
}

void poll_folder_watch_sync_job(QuillmarApp& app) {
  if (!app.folder_watch_sync_rx) return;
  auto answer = app.folder_watch_sync_rx->try_recv();
  if (!answer) {
    if (answer.error() == RecvError::Disconnected) app.folder_watch_sync_rx.reset();
    return;
  }
  app.folder_watch_sync_rx.reset();
  if (!*answer) {
    // The sync did not start: the counters stay as the watcher left them.
    app.folder_watch.syncing = false;
    app.folder_watch.sync_started_at.reset();
    app.folder_watch.status_text = i18n::translate_filled(answer->error());
  }
}

FolderWatchTransportStatus folder_watch_transport_status(const QuillmarApp& app, Instant now) {
  const FolderWatchArea& fw = app.folder_watch;
  if (fw.syncing) {
    if (fw.retry_count > 0 && !fw.sync_started_at) return FolderWatchRetryWaiting{fw.retry_count};
    // The watcher's own progress counts (a user's import or none counts nothing), as on the
    // settings window's database page.
    const std::optional<backend::ImportProgress> progress = app.backend ? app.backend->import().import_progress() : std::nullopt;
    const bool watcher = progress && progress->source != msg::IMPORT_SOURCE_COMMAND &&
                         (progress->phase == "processing" || progress->phase == msg::IMPORT_PHASE_FINISHED ||
                          progress->phase == msg::IMPORT_PHASE_CANCELED);
    const double secs = fw.sync_started_at ? std::chrono::duration<double>(now - *fw.sync_started_at).count() : 0.0;
    return settings_window::folder_watch_sync_progress(fw.batch_total, fw.pending_count, !watcher,
                                                       watcher ? progress->processed : 0,
                                                       watcher ? progress->discovered : 0, secs);
  }
  if (fw.last_sync_finished_at && fw.sync_summary && now - *fw.last_sync_finished_at <= kFinishedLineShownFor) {
    const auto& sum = *fw.sync_summary;
    return FolderWatchFinished{fw.pending_count, sum.total, sum.imported, sum.failed, sum.unchanged};
  }
  if (!fw.offline_drives.empty()) {
    FolderWatchDrivesOffline away{fw.offline_drives.front().path, fw.offline_drives.size(), 0};
    for (const auto& drive : fw.offline_drives) away.sounds += drive.sounds;
    return away;
  }
  return std::monostate{};
}

}  // namespace quillmar::app
