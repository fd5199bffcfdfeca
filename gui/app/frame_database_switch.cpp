// Phase 13: the upgrade a library switch started and the switch's messages; then the
// per-directory search counts, list pages and the search notice.
#include <fmt/format.h>

#include <numeric>
#include <utility>

#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/app_state.h"
#include "gui/app/database_snapshot.h"
#include "gui/app/frame_steps.h"
#include "gui/app/list_pages.h"
#include "gui/app/session_flush.h"
#include "gui/app/startup_notices.h"
#include "gui/app/upgrade_gate.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace {

namespace dlc = diagnostic_log_commands;
using namespace std::chrono_literals;

constexpr auto kUnknownLibraryRetry = 1000ms;

std::string failure(std::string_view text) { return i18n::tf("✕ {}", {text}); }
std::string success(std::string_view text) { return i18n::tf("✓ {}", {text}); }

void poll_upgrade_progress(QuillmarApp& app) {
  auto& upgrade = app.switching.db_switch_upgrade;
  if (!upgrade) return;
  while (auto record = upgrade->progress_receiver.try_recv()) upgrade->progress = std::move(*record);
  const auto& progress = upgrade->progress;
  const bool ended = progress.finished || progress.error.has_value();
  upgrade->displayed_percent = eased_percent(upgrade->displayed_percent, target_percent(progress), ended);
}

DatabaseSwitchUpgradeRuntime upgrade_runtime(backend::DbSwitchUpgradeStarted started, Instant now) {
  DatabaseSwitchUpgradeRuntime runtime;
  runtime.progress.current_version = started.plan.current_version;
  runtime.progress.target_version = started.plan.target_version;
  runtime.progress.database_path = started.plan.database_path;
  runtime.progress.estimated_minutes = started.plan.estimated_minutes;
  runtime.progress.phase = "preparing";
  runtime.progress.message = "正在准备数据库升级，请不要关闭程序。";
  runtime.progress.processed = 0;
  runtime.progress.total = 100;
  runtime.plan = std::move(started.plan);
  runtime.progress_receiver = std::move(started.progress);
  runtime.started_at = now;
  return runtime;
}

// What every end of a switch does: the receiver, names and flags of the running switch go.
void end_switch(QuillmarApp& app) {
  app.switching.db_switch_upgrade.reset();
  app.jobs.db_switch_rx.reset();
  app.library.switch_target_database_name.clear();
  app.library.post_switch_maintenance_due = false;
  app.library.post_switch_background_work_due = false;
  app.switching.pending_tab_database_action.reset();
}

void reinstall_saved_session(QuillmarApp& app) {
  if (auto saved = std::exchange(app.switching.switch_saved_session, std::nullopt)) {
    install_library_session(app, std::move(*saved), false);
  }
}

// Which library is really open, read back; false when it cannot be read.
bool read_back_open_library(QuillmarApp& app) {
  if (!app.backend) return false;
  auto databases = app.backend->core().db->list_databases();
  if (!databases) return false;
  app.library.databases = std::move(*databases);
  for (const auto& entry : app.library.databases) {
    if (entry.is_current) app.library.current_database_name = entry.name;
  }
  app.switching.current_database_unknown = false;
  return true;
}

void on_switch_thread_lost(QuillmarApp& app) {
  app.switching.db_switch_upgrade.reset();
  const std::string previous = std::exchange(app.library.switch_previous_database_name, std::string());
  Result<void> back = app.backend ? app.backend->library().database_switch(previous) : Result<void>{};
  app.library.current_database_name = previous;
  end_switch(app);
  reinstall_saved_session(app);
  refresh_sidebar_data(app);
  app.library.database_change_pending = false;
  if (back) {
    app.search_notice = failure(i18n::translate("数据库切换后台任务意外中断，已恢复旧库。"));
    return;
  }
  app.search_notice = failure(i18n::tf("数据库切换后台任务意外中断，恢复旧库失败：{}", {i18n::translate_filled(back.error())}));
  // Neither library may be open now: what is, is read back before the window acts on it.
  app.switching.current_database_unknown = true;
  (void)read_back_open_library(app);
}

void on_switch_failed(QuillmarApp& app, const std::string& error) {
  app.library.current_database_name = std::exchange(app.library.switch_previous_database_name, std::string());
  end_switch(app);
  app.search_notice = failure(i18n::tf("切换库失败: {}", {i18n::translate_filled(error)}));
  reinstall_saved_session(app);
  refresh_sidebar_data(app);
  app.library.database_change_pending = false;
}

// The saved session's tab `id`, or none.
session_state::LibrarySessionTab* tab_with_id(session_state::LibrarySessionState& session, const std::string& id) {
  for (auto& tab : session.tabs) {
    if (tab.id == id) return &tab;
  }
  return nullptr;
}

void on_switch_finished(QuillmarApp& app, backend::DatabaseUiSnapshot snapshot, Instant now) {
  auto action = std::exchange(app.switching.pending_tab_database_action, std::nullopt);
  auto saved = std::exchange(app.switching.switch_saved_session, std::nullopt);
  apply_database_ui_snapshot_inner(app, std::move(snapshot), false, now);
  const auto history = app.player.playback_history;
  end_switch(app);
  app.library.switch_previous_database_name.clear();
  app.library.database_change_pending = false;
  app.library.post_switch_maintenance_due = true;
  app.library.post_switch_background_work_due = true;
  // The library now open may have something to tell: an unfinished import, its cache.
  collect_library_notices(app);
  const std::string switched = success(i18n::tf("已切换到库「{}」", {app.library.current_database_name}));
  if (!action) {
    app.search_notice = switched;
    return;
  }
  const auto* apply = std::get_if<ApplySavedTabAction>(&*action);
  const std::string& target_id = apply ? apply->target_tab_id : std::get<ActivateTabAction>(*action).tab_id;
  auto* tab = saved ? tab_with_id(*saved, target_id) : nullptr;
  if (tab == nullptr) {
    app.search_notice = failure(i18n::translate("动作不存在，请重新选择"));
    return;
  }
  if (apply) {
    tab->view_state = apply->saved_tab.view_state;
    tab->name = apply->saved_tab.name;
    tab->color = apply->saved_tab.color;
    tab->selected_paths.clear();
    tab->primary_path.reset();
    tab->anchor_path.reset();
    tab->scroll_offset = 0.0f;
  }
  saved->active_tab_id = target_id;
  saved->playback_history = history;
  install_library_session(app, std::move(*saved), true);
  app.search_notice = apply ? i18n::translate("已应用保存的标签。") : switched;
}

// One message; whether it ended the switch.
bool on_switch_message(QuillmarApp& app, backend::DbSwitchMsg& message, Instant now) {
  if (auto* failed = std::get_if<backend::DbSwitchError>(&message)) {
    on_switch_failed(app, failed->message);
    return true;
  }
  if (auto* started = std::get_if<backend::DbSwitchUpgradeStarted>(&message)) {
    app.switching.db_switch_upgrade = upgrade_runtime(std::move(*started), now);
    return false;
  }
  if (auto* ready = std::get_if<backend::DbSwitchSessionSnapshot>(&message)) {
    app.switching.db_switch_upgrade.reset();
    apply_database_ui_snapshot_inner(app, std::move(ready->snapshot), true, now);
    return false;
  }
  on_switch_finished(app, std::move(std::get<backend::DbSwitchUiSnapshot>(message).snapshot), now);
  return true;
}

void poll_switch_messages(QuillmarApp& app, FrameContext& frame) {
  while (app.jobs.db_switch_rx) {
    auto message = app.jobs.db_switch_rx->try_recv();
    if (!message) {
      if (message.error() == RecvError::Disconnected) on_switch_thread_lost(app);
      return;
    }
    if (on_switch_message(app, *message, frame.now)) return;
  }
}

void poll_directory_counts(QuillmarApp& app) {
  if (!app.jobs.search_directories_rx) return;
  auto message = app.jobs.search_directories_rx->try_recv();
  if (!message) return;
  app.jobs.search_directories_rx.reset();
  if (message->list_generation != app.list.query_serial) return;
  if (!message->result) {
    dlc::write_stderr("搜索目录统计失败 query_len={} error={}", utf8::char_count(message->text),
                      message->result.error());
    say_search_notice(app, format_directory_counts_unavailable(message->text, message->texts));
    return;
  }
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  std::uint64_t total = 0;
  for (const auto& dir : *message->result) {
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(dir.asset_count, 0));
    counts.emplace_back(dir.path, count);
    total += count;
  }
  app.list.search_directory_results = std::move(counts);
  app.list.search_directories_changed = true;
  say_search_notice(app, format_search_notice(message->text, message->texts, total));
}

}  // namespace

void poll_database_switch(QuillmarApp& app, FrameContext& frame) {
  if (app.switching.current_database_unknown && !read_back_open_library(app)) {
    frame.repaint.request_repaint_after(kUnknownLibraryRetry);
  }
  poll_upgrade_progress(app);
  poll_switch_messages(app, frame);
}

void poll_list_pages(QuillmarApp& app, FrameContext& frame) {
  // Without a window no frame goes to a screen: the folder search starts with the next poll.
  if (frame.window == nullptr) start_search_directories_after_frame(app);
  poll_directory_counts(app);
  poll_page_channel(app);
}

}  // namespace quillmar::app
