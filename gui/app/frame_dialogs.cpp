#include "gui/app/frame_dialogs.h"

#include <imgui.h>

#include <chrono>
#include <utility>

#include "gui/app/app_state.h"
#include "gui/app/confirmations.h"
#include "gui/app/database_actions.h"
#include "gui/app/tab_database_switch.h"
#include "gui/app/upgrade_overlay.h"
#include "gui/views/dialogs/confirmation_dialog.h"
#include "gui/views/dialogs/file_dialog.h"
#include "gui/views/dialogs/progress_overlays.h"
#include "gui/views/dialogs/question_dialogs.h"
#include "gui/views/dialogs/recovery_dialog.h"

namespace quillmar::app {
namespace {

namespace vd = views::dialogs;
using namespace std::chrono_literals;

constexpr auto kUpgradeRepaint = 100ms;

vd::DialogContext dialog_context(const QuillmarApp& app) {
  vd::DialogContext ctx;
  ctx.theme = &app.theme.theme;
  ctx.style = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Settings, false};
  return ctx;
}

}  // namespace

void draw_plugin_editor_opening_step(QuillmarApp& app, FrameContext& /*frame*/) {
  const auto& opening = app.plugin_editor.vst_editor_opening;
  if (!opening) return;
  (void)vd::draw_plugin_editor_opening(vd::PluginEditorOpeningView{dialog_context(app), &opening->plugin_name});
}

void draw_recovery_dialog_step(QuillmarApp& app, FrameContext& /*frame*/) {
  if (!app.modals.recovery_dialog) return;
  vd::RecoveryDialogView view{dialog_context(app), &*app.modals.recovery_dialog,
                              app.text_prompt.has_value() || app.modals.confirmation.has_value(),
                              database_job_running(app)};
  dialogs::DialogAnswers answers;
  vd::draw_recovery_dialog(view, answers);
  for (dialogs::DialogAnswer& answer : answers.take_all()) {
    if (!app.modals.recovery_dialog) return;
    if (std::holds_alternative<dialogs::Dismiss>(answer)) {
      app.modals.recovery_dialog.reset();
    } else if (auto* select = std::get_if<dialogs::SelectEntry>(&answer)) {
      app.modals.recovery_dialog->selected = std::move(select->path);
    } else if (auto* restore = std::get_if<dialogs::RestoreSelection>(&answer)) {
      activate_database_recovery_selection(app, restore->switch_after);
    }
  }
}

void draw_text_prompt_step(QuillmarApp& app, FrameContext& /*frame*/) {
  if (!app.text_prompt) return;
  vd::TextPromptView view{dialog_context(app), &app.text_prompt->title, &app.text_prompt->text,
                          &app.text_prompt->error};
  dialogs::DialogAnswers answers;
  vd::draw_text_prompt(view, answers);
  for (dialogs::DialogAnswer& answer : answers.take_all()) {
    if (!app.text_prompt) return;
    if (auto* edit = std::get_if<dialogs::EditText>(&answer)) {
      app.text_prompt->text = std::move(edit->text);
      app.text_prompt->error.reset();
    } else if (std::holds_alternative<dialogs::Dismiss>(answer)) {
      app.text_prompt.reset();
    } else if (std::holds_alternative<dialogs::Confirm>(answer)) {
      confirm_text_prompt(app);
    }
  }
}

void draw_deletion_progress_or_confirmation_step(QuillmarApp& app, FrameContext& /*frame*/) {
  if (app.jobs.db_action_rx) {
    vd::draw_folder_deletion_progress(
        vd::FolderDeletionView{dialog_context(app), true, app.modals.deleting_directory.value_or(std::string())});
    return;
  }
  if (!app.modals.confirmation) return;
  dialogs::DialogAnswers answers;
  vd::draw_confirmation(vd::ConfirmationView{dialog_context(app), &*app.modals.confirmation}, answers);
  if (answers.has<dialogs::Dismiss>()) {
    app.modals.confirmation.reset();
  } else if (answers.has<dialogs::Confirm>()) {
    confirm_pending_action(app);
  }
}

void draw_notice_step(QuillmarApp& app, FrameContext& /*frame*/) {
  if (!app.modals.notice) return;
  dialogs::DialogAnswers answers;
  vd::draw_notice(vd::NoticeView{dialog_context(app), &*app.modals.notice}, answers);
  if (answers.has<dialogs::Dismiss>()) app.modals.notice.reset();
}

void draw_switch_upgrade_step(QuillmarApp& app, FrameContext& frame) {
  const auto& upgrade = app.switching.db_switch_upgrade;
  if (!upgrade) return;
  frame.repaint.request_repaint_after(kUpgradeRepaint);
  // A minimised window has nothing to cover; the overlay shows again with the window.
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  if (screen.x < 1.0f || screen.y < 1.0f) return;
  UpgradeOverlayInput input;
  input.plan = &upgrade->plan;
  input.progress = &upgrade->progress;
  input.started_at = upgrade->started_at;
  input.now = frame.now;
  input.percent = upgrade->displayed_percent;
  show_database_upgrade_overlay(input);
}

void draw_sync_conflict_step(QuillmarApp& app, FrameContext& /*frame*/) {
  auto& pending = app.db_sync.pending_conflict;
  if (!pending) return;
  dialogs::DialogAnswers answers;
  vd::draw_sync_name_conflict(vd::SyncConflictView{dialog_context(app), &*pending}, answers);
  if (answers.has<dialogs::KeepBoth>()) {
    resolve_database_sync_keep_both(app);
  } else if (answers.has<dialogs::Dismiss>()) {
    pending.reset();
  } else if (answers.has<dialogs::Replace>() && pending) {
    start_database_sync(app, pending->direction, std::nullopt);
  }
}

bool library_modal_up(const QuillmarApp& app) {
  return app.text_prompt.has_value() || app.modals.confirmation.has_value() || app.modals.notice.has_value() ||
         app.modals.recovery_dialog.has_value() || app.jobs.db_action_rx.has_value() ||
         app.switching.db_switch_upgrade.has_value() || !app.notices.queue.empty();
}

void draw_folder_watch_prompt_step(QuillmarApp& app, std::uint64_t pending, FolderWatchPromptActions actions) {
  dialogs::DialogAnswers answers;
  vd::draw_folder_watch_prompt(vd::FolderWatchPromptView{dialog_context(app), &pending}, answers);
  if (answers.has<dialogs::Dismiss>()) {
    if (actions.ignore) actions.ignore(app);
  } else if (answers.has<dialogs::SyncNow>()) {
    if (actions.sync_now) actions.sync_now(app);
  }
}

void draw_file_dialog_step(QuillmarApp& app, FrameContext& frame) {
  if (!app.file_dialog || !app.file_dialog->open_next()) return;
  dialogs::FileDialogAnswers answers;
  vd::draw_file_dialog(vd::FileDialogView{dialog_context(app), &*app.file_dialog->state()}, answers);
  for (const dialogs::FileDialogAnswer& answer : answers.take_all()) {
    if (!app.file_dialog->state()) break;
    app.file_dialog->apply(answer);
  }
  // An answered question is taken by its asker on the next frame, and the next question
  // waiting shows then.
  if (!app.file_dialog->state()) frame.repaint.request_repaint();
}

}  // namespace quillmar::app
