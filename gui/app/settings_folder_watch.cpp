#include "gui/app/settings_folder_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "core/folder_watch/watched_folders.h"
#include "gui/app/folder_watch_prompt.h"
#include "gui/app/player_waveform.h"
#include "gui/backend/backend_messages.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace {

using namespace std::chrono_literals;
namespace sw = settings_window;
using Kind = sw::FolderWatchCommandKind;
using Status = folder_watch::FolderWatchStatus;

constexpr auto kFolderWatchPollRepaint = 80ms;
constexpr std::string_view kFolderWatchJobLost = "文件夹监听任务异常结束。";

void clear_folder_watch_sync_state(QuillmarApp& app) {
  app.folder_watch.syncing = false;
  app.folder_watch.sync_started_at.reset();
}

void poll_folder_watch_cleanup(QuillmarApp& app, backend::RepaintHandle& repaint) {
  auto& area = app.settings_folder_watch;
  if (!area.cleanup_job) return;
  auto answer = area.cleanup_job->try_recv();
  if (!answer) {
    if (answer.error() != RecvError::Disconnected) {
      repaint.request_repaint_after(kFolderWatchPollRepaint);
      return;
    }
    area.cleanup_job.reset();
    area.message = i18n::translate(kFolderWatchJobLost);
    return;
  }
  area.cleanup_job.reset();
  if (!*answer) {
    apply_folder_watch_result(app, std::unexpected(answer->error()), "");
    return;
  }
  // The clean-up leaves the pending count and the prompt to the watcher's own events.
  area.status = std::move((*answer)->status);
  area.message = i18n::tf("已清理 {} 个缺失目录和 {} 个未使用目录",
                          {std::to_string((*answer)->missing_count), std::to_string((*answer)->unused_count)});
}

void poll_folder_watch_running_action(QuillmarApp& app, backend::RepaintHandle& repaint) {
  auto& area = app.settings_folder_watch;
  if (!area.action) return;
  auto answer = area.action->answer.try_recv();
  if (!answer) {
    if (answer.error() != RecvError::Disconnected) {
      repaint.request_repaint_after(kFolderWatchPollRepaint);
      return;
    }
    area.action.reset();
    clear_folder_watch_sync_state(app);
    area.message = i18n::translate(kFolderWatchJobLost);
    return;
  }
  const std::string text = std::move(area.action->success_text);
  area.action.reset();
  apply_folder_watch_result(app, *answer, text);
}

void start_folder_watch_add(QuillmarApp& app, const std::string& path) {
  if (!app.backend) return;
  app.settings_folder_watch.action =
      FolderWatchAction{i18n::translate("监听目录已添加"), app.backend->folder_watch().spawn_add_watched_folder(path)};
}

void poll_folder_watch_add_question(QuillmarApp& app, backend::RepaintHandle& repaint) {
  auto& question = app.settings_folder_watch.add_question;
  if (!question) return;
  std::optional<platform::FolderChoice> answer = platform::poll_file_answer(*question);
  if (!answer) {
    repaint.request_repaint_after(kFolderWatchPollRepaint);
    return;
  }
  question.reset();
  if (!*answer) {
    app.settings_folder_watch.message = i18n::translate_filled(answer->error());
  } else if (answer->value()) {
    start_folder_watch_add(app, *answer->value());
  }
}

void read_folder_watch_status(QuillmarApp& app) {
  if (app.backend) apply_folder_watch_result(app, app.backend->folder_watch().folder_watch_status(), "");
}

// The running action's slot: refused while another action or a clean-up runs.
bool start_folder_watch_action(QuillmarApp& app, std::string_view text,
                               const std::function<Receiver<Result<Status>>(backend::FolderWatchService&)>& spawn) {
  if (!app.backend || folder_watch_action_busy(app)) return false;
  app.settings_folder_watch.action = FolderWatchAction{std::string(text), spawn(app.backend->folder_watch())};
  return true;
}

void run_folder_watch_job_command(QuillmarApp& app, const sw::FolderWatchCommand& c) {
  using Service = backend::FolderWatchService;
  auto& area = app.settings_folder_watch;
  switch (c.kind) {
    case Kind::SetWatching:
      start_folder_watch_action(app, i18n::translate(c.on ? "文件夹监听已开启" : "文件夹监听已关闭"),
                                [&](Service& s) { return s.spawn_set_folder_watch_enabled(backend::switch_from(c.on)); });
      return;
    case Kind::PauseOrResume:
      start_folder_watch_action(app, i18n::translate(c.on ? "恢复监听" : "暂停监听"), [&](Service& s) {
        return c.on ? s.spawn_resume_folder_watch() : s.spawn_pause_folder_watch();
      });
      return;
    case Kind::Rescan: {
      std::optional<std::vector<std::string>> paths;
      if (!c.path.empty()) paths = std::vector<std::string>{c.path};
      if (start_folder_watch_action(app, i18n::translate("监听目录重扫完成"),
                                    [&](Service& s) { return s.spawn_folder_watch_rescan(paths); })) {
        area.message = i18n::translate("正在重新扫描监听目录…");
      }
      return;
    }
    case Kind::SetFolderEnabled:
      start_folder_watch_action(app, i18n::translate("监听目录状态已更新"), [&](Service& s) {
        return s.spawn_set_watched_folder_enabled(c.path, backend::switch_from(c.on));
      });
      return;
    case Kind::ConfirmRemove:
      if (folder_watch_action_busy(app)) return;
      area.pending_removal.reset();
      start_folder_watch_action(app, i18n::translate("监听目录已删除"),
                                [&](Service& s) { return s.spawn_remove_watched_folder(c.path); });
      return;
    case Kind::Cleanup:
      if (app.backend && !folder_watch_action_busy(app)) {
        area.cleanup_job = app.backend->folder_watch().spawn_cleanup_stale_watched_folders();
      }
      return;
    default: return;
  }
}

}  // namespace

void apply_folder_watch_result(QuillmarApp& app, const Result<Status>& result, std::string_view success_text) {
  auto& area = app.settings_folder_watch;
  FolderWatchArea& fw = app.folder_watch;
  if (!result) {
    clear_folder_watch_sync_state(app);
    fw.acknowledged_pending_count = 0;
    if (fw.pending_count > 0 && !fw.sync_prompt) maybe_open_folder_watch_prompt(app);
    area.message = i18n::tf("文件夹监听操作失败：{}", {i18n::translate_filled(result.error())});
    return;
  }
  // While a sync runs its own events move the counters.
  if (!fw.syncing) apply_pending_folder_watch_count(app, result->pending_count);
  fw.offline_drives = folder_watch_status_row(*result).offline_drives;
  fw.drives_stale = false;
  area.status = *result;
  if (!success_text.empty()) area.message = std::string(success_text);
}

bool folder_watch_action_busy(const QuillmarApp& app) {
  const auto& area = app.settings_folder_watch;
  return area.action.has_value() || area.cleanup_job.has_value() || area.add_question.has_value();
}

void poll_folder_watch_action(QuillmarApp& app, backend::RepaintHandle& repaint) {
  poll_folder_watch_cleanup(app, repaint);
  poll_folder_watch_running_action(app, repaint);
  poll_folder_watch_add_question(app, repaint);
}

void run_folder_watch_command(QuillmarApp& app, FrameContext& frame, const sw::FolderWatchCommand& c) {
  auto& area = app.settings_folder_watch;
  switch (c.kind) {
    case Kind::SyncNow:
      if (!folder_watch_action_busy(app)) sync_pending_folder_watch_changes(app, frame.repaint, frame.now);
      return;
    case Kind::OpenDialog:
      read_folder_watch_status(app);
      area.dialog_open = true;
      return;
    case Kind::CloseDialog:
      area.dialog_open = false;
      area.pending_removal.reset();
      return;
    case Kind::AddFolder:
      if (!app.backend || folder_watch_action_busy(app)) return;
      area.add_question = platform::post_folder_question(i18n::translate("添加监听目录"));
      frame.repaint.request_repaint();
      return;
    case Kind::AskRemove:
      if (!folder_watch_action_busy(app)) area.pending_removal = c.path;
      return;
    case Kind::CancelRemove: area.pending_removal.reset(); return;
    default: run_folder_watch_job_command(app, c); frame.repaint.request_repaint(); return;
  }
}

void database_page_folder_watch_step(QuillmarApp& app, FrameContext& frame) {
  auto& area = app.settings_folder_watch;
  if (!area.page_read) {
    read_folder_watch_status(app);
    area.page_read = true;
  }
  poll_folder_watch_action(app, frame.repaint);
  if (app.folder_watch.syncing) frame.repaint.request_repaint_after(kFolderWatchPollRepaint);
}

void folder_watch_dialog_step(QuillmarApp& app, FrameContext& frame) {
  auto& area = app.settings_folder_watch;
  if (!area.dialog_open) return;
  poll_folder_watch_action(app, frame.repaint);
  if (!area.status || app.folder_watch.watched_folders_stale) {
    app.folder_watch.watched_folders_stale = false;
    read_folder_watch_status(app);
  }
}

sw::FolderWatchStatusRow folder_watch_status_row(const Status& status) {
  sw::FolderWatchStatusRow row{status.enabled, status.running, status.paused, status.pending_count, {}, {}};
  for (const auto& d : status.offline_mounts) {
    row.offline_drives.push_back(
        {d.path, d.sound_count, d.offline_since ? sw::local_minute_text(*d.offline_since) : std::string(),
         d.watched_folders});
  }
  for (const auto& f : status.watched_folders) {
    const bool away = std::any_of(row.offline_drives.begin(), row.offline_drives.end(), [&](const auto& d) {
      return std::find(d.folders.begin(), d.folders.end(), f.path) != d.folders.end();
    });
    row.folders.push_back({f.path, f.enabled, f.status, f.last_event_at, f.last_scan_at, f.last_error, away});
  }
  return row;
}

void refresh_folder_watch_drives(QuillmarApp& app) {
  if (!app.folder_watch.drives_stale) return;
  app.folder_watch.drives_stale = false;
  read_folder_watch_status(app);
}

namespace {

bool stored_folder_watch_switch(const QuillmarApp& app) {
  if (!app.backend || !app.backend->core().db) return false;
  const auto on = db::folder_watch_enabled(*app.backend->core().db);
  return on && *on;
}

std::optional<sw::FolderWatchSyncProgress> folder_watch_sync_bar(const QuillmarApp& app, Instant now) {
  const FolderWatchArea& fw = app.folder_watch;
  if (!fw.syncing || !app.backend) return std::nullopt;
  const auto progress = app.backend->import().import_progress();
  if (!progress || progress->phase != "processing") return std::nullopt;
  const double elapsed = fw.sync_started_at ? std::chrono::duration<double>(now - *fw.sync_started_at).count() : 0.0;
  return sw::folder_watch_sync_progress(fw.batch_total, fw.pending_count,
                                        progress->source == backend::messages::IMPORT_SOURCE_COMMAND,
                                        progress->processed, progress->discovered, elapsed);
}

}  // namespace

sw::FolderWatchPageData folder_watch_page_data(const QuillmarApp& app, Instant now) {
  const auto& area = app.settings_folder_watch;
  sw::FolderWatchPageData data;
  data.pending_count = app.folder_watch.pending_count;
  data.syncing = app.folder_watch.syncing;
  data.action_busy = folder_watch_action_busy(app);
  data.page_busy = data.action_busy || data.syncing || app.folder_watch_sync_rx.has_value();
  data.switch_on = area.status ? area.status->enabled : stored_folder_watch_switch(app);
  if (area.status) data.status = folder_watch_status_row(*area.status);
  data.sync_progress = folder_watch_sync_bar(app, now);
  data.message = area.message;
  data.dialog_open = area.dialog_open;
  data.pending_removal = area.pending_removal;
  return data;
}

#ifdef QUILLMAR_TEST_HOOKS
void apply_folder_watch_test_preset(QuillmarApp& app) {
  const char* chosen = std::getenv("QUILLMAR_TEST_FOLDER_WATCH");
  if (chosen == nullptr || *chosen == '\0') return;
  // "-offline": a drive below the first folder is away (on the card, the page and the
  // player's line); "player-offline": the main window only, with a play of a sound on it
  // refused.
  std::string_view which(chosen);
  const bool offline = which.ends_with("-offline");
  if (offline) which.remove_suffix(std::string_view("-offline").size());
  const std::string drive = "/home/user/Sounds/Ambience/Field Recorder";
  const folder_watch::OfflineMountDto away{drive, 248, 1797613500, {"/home/user/Sounds/Ambience"}};
  if (which == "player") {
    Status status;
    status.offline_mounts = {away};
    app.folder_watch.offline_drives = folder_watch_status_row(status).offline_drives;
    const std::string sound = drive + "/Rain on Tin Roof 01.wav";
    app.player.transport.loaded_path = sound;
    mark_missing_file(app, sound, drive);
    return;
  }
  Status status;
  status.enabled = true;
  status.running = true;
  status.pending_count = 3;
  const std::string root = "/home/user/Sounds/";
  status.watched_folders = {
      {root + "Ambience", true, "ok", "2026-12-18 16:42", "2026-12-18 09:00", std::nullopt},
      {root + "Foley/Doors", true, "missing", std::nullopt, "2026-12-11 10:15",
       "目录不存在或无法访问：/home/user/Sounds/Foley/Doors"},
      {root + "Old Imports", false, "unused", std::nullopt, std::nullopt, std::nullopt}};
  if (offline) {
    status.offline_mounts = {away};
    app.folder_watch.offline_drives = folder_watch_status_row(status).offline_drives;
  }
  app.settings_folder_watch.status = std::move(status);
  app.settings_folder_watch.page_read = true;
  app.folder_watch.pending_count = 3;
  app.folder_watch.acknowledged_pending_count = 3;
  app.settings_folder_watch.message = i18n::translate("监听目录状态已更新");
  app.settings_folder_watch.dialog_open = which == "dialog";
  app.toolbar.settings_window_open = true;
  app.settings_window.window.tab = sw::SettingsTab::Database;
}
#endif

}  // namespace quillmar::app
