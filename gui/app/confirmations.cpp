#include "gui/app/confirmations.h"

#include <fmt/format.h>

#include <utility>

#include "core/base/text.h"
#include "core/db/files.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/ai_model_check.h"
#include "gui/app/ai_settings_pages.h"
#include "gui/app/context_menu_actions.h"
#include "gui/app/database_actions.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/player_markers.h"
#include "gui/app/saved_tabs.h"
#include "gui/app/sidebar_actions.h"
#include "gui/app/settings_artwork_scan.h"
#include "gui/app/settings_database_page.h"
#include "gui/app/settings_setters.h"
#include "gui/app/settings_window.h"
#include "gui/app/tab_database_switch.h"
#include "gui/app/toolbar_requests.h"
#include "gui/app/workflow_window.h"
#include "gui/app/supertag_config_actions.h"
#include "gui/backend/backend_passthrough.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

namespace ca = dialogs::confirmation_action;
namespace da = backend::database_action;
namespace dlc = diagnostic_log_commands;

bool url_starts_with(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A restore started from the recovery dialog makes it wait for the answer; a restore
// refused because another job runs leaves it as it was.
void start_restore(QuillmarApp& app, backend::DatabaseActionRequest request) {
  const bool will_start = !database_job_running(app) && app.backend;
  if (will_start && app.modals.recovery_dialog) {
    app.modals.recovery_dialog->busy = true;
    app.modals.recovery_dialog->error.reset();
  }
  start_database_action(app, std::move(request));
}

void delete_asset_directory(QuillmarApp& app, std::string path) {
  // Refused while another deletion runs: said, and dropped.
  if (app.jobs.db_action_rx) {
    app.search_notice = i18n::translate(DATABASE_BUSY_TEXT);
    return;
  }
  if (!app.backend) {
    app.search_notice = i18n::tf("✕ {}", {i18n::translate(DATABASE_BACKEND_UNAVAILABLE)});
    return;
  }
  app.jobs.db_action_rx = app.backend->library().spawn_delete_asset_directory(path);
  app.modals.deleting_directory = std::move(path);
  app.search_notice = i18n::translate("正在删除文件夹数据…");
}

struct ConfirmationEffect {
  QuillmarApp& app;
  void operator()(ca::DeleteDatabase& a) const { start_database_action(app, da::Delete{std::move(a.name)}); }
  void operator()(ca::ImportStateCsv&) const { start_database_action(app, da::ImportCsv{}); }
  void operator()(ca::RestoreBackupAsNewDatabase& a) const {
    start_restore(app, da::RestoreBackup{std::move(a.backup_path), std::move(a.name)});
  }
  void operator()(ca::RestoreFromRecovery& a) const {
    if (a.switch_after) {
      start_restore(app, da::RestoreDeletedSwitch{std::move(a.name)});
    } else {
      start_restore(app, da::RestoreDeleted{std::move(a.name)});
    }
  }
  void operator()(ca::RestoreWatchDeletedAssets&) const { start_database_action(app, da::RestoreRecentWatcherDeletes{}); }
  void operator()(ca::DeleteAssets& a) const {
    if (a.move_to_trash) {
      start_database_action(app, da::DeleteOriginalAssets{std::move(a.paths)});
    } else {
      start_database_action(app, da::DeleteAssetsFromDatabase{std::move(a.paths)});
    }
  }
  void operator()(ca::DeleteAssetDirectory& a) const { delete_asset_directory(app, std::move(a.path)); }
  void operator()(ca::DeleteSavedLibraryTab& a) const { delete_saved_library_tab(app, a.id); }
  void operator()(ca::DeleteProject& a) const { delete_project_now(app, a.project_id); }
  void operator()(ca::MergeProjects& a) const { merge_ticked_projects(app, a.plan); }
  void operator()(ca::ResetAppSettings&) const { reset_app_settings(app); }
  void operator()(ca::ResetShortcutSettings&) const { reset_shortcut_settings(app); }
  void operator()(ca::ExtractMissingArtwork&) const { start_missing_artwork_extraction(app); }
  void operator()(ca::ExtractAllArtwork&) const { start_all_artwork_extraction(app); }
  void operator()(ca::ClearWaveformCache&) const { clear_all_waveform_cache(app); }
  void operator()(ca::OpenAiModelSettings& a) const { open_ai_model_settings(app, a.translation); }
  void operator()(ca::InstallDawIntegration& a) const { start_daw_integration_install(app, a.id); }
  void operator()(ca::DeleteAiVoiceModel& a) const { delete_ai_voice_model_now(app, a.model_id); }
  void operator()(ca::DeleteTranslationModel&) const { delete_translation_model_now(app); }
  void operator()(ca::ClearAiData&) const { clear_ai_data_now(app); }
  void operator()(ca::MoveAiModelFolder& a) const { move_ai_model_folder_now(app, a.model_id); }
  void operator()(ca::DiscardWorkflowEdits&) const { discard_workflow_edits(app); }
  void operator()(ca::OpenUrl& a) const {
    if (!app.backend) return;
    if (!is_web_address(a.url)) {
      dlc::write_stderr("[Quillmar][gui] 已拒绝打开非网页地址");
      return;
    }
    if (auto opened = backend::open_url_external(a.url); !opened) {
      dlc::write_stderr(fmt::format("[Quillmar][gui] 打开链接失败：{}", opened.error()));
    }
  }
};

// A filter emptied shows the whole tree again; a folder's shown name emptied gives the
// folder its own name back. Every other prompt needs a text.
bool takes_empty_text(TextPromptKind kind) {
  switch (kind) {
    case TextPromptKind::SetDirectorySearch:
    case TextPromptKind::SetUcsSearch:
    case TextPromptKind::SetGroupSearch:
    case TextPromptKind::SetFavoriteSearch:
    case TextPromptKind::RenameFolderDisplay: return true;
    default: return false;
  }
}

}  // namespace

bool is_web_address(std::string_view url) {
  const std::string_view text = text::trim_unicode_white_space(url);
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (url_starts_with(text, scheme) && text.size() > scheme.size()) return true;
  }
  return false;
}

void confirm_pending_action(QuillmarApp& app) {
  auto confirmation = std::exchange(app.modals.confirmation, std::nullopt);
  if (!confirmation) return;
  std::visit(ConfirmationEffect{app}, confirmation->action);
}

void confirm_text_prompt(QuillmarApp& app) {
  auto prompt = std::exchange(app.text_prompt, std::nullopt);
  if (!prompt) return;
  const std::string text(text::trim_unicode_white_space(prompt->text));
  if (text.empty() && !takes_empty_text(prompt->kind)) return;
  const bool names_library = prompt->kind == TextPromptKind::CreateDatabase ||
                             prompt->kind == TextPromptKind::RenameDatabase ||
                             prompt->kind == TextPromptKind::RestoreBackup;
  if (names_library) {
    // The library would refuse the name: the prompt stays with the text and the reason.
    if (auto name = db::sanitize_database_name(text); !name) {
      prompt->error = i18n::translate_filled(name.error());
      app.text_prompt = std::move(prompt);
      return;
    }
  }
  switch (prompt->kind) {
    case TextPromptKind::RenameMarker:
      rename_marker(app, prompt->marker_id, text);
      return;
    case TextPromptKind::RenameFilterPreset:
      confirm_filter_preset_rename(app, prompt->preset_id, text);
      return;
    case TextPromptKind::CreateDatabase:
      start_database_action(app, da::Create{text});
      return;
    case TextPromptKind::RenameDatabase:
      start_database_action(app, da::Rename{text});
      return;
    case TextPromptKind::RestoreBackup: {
      dialogs::ConfirmationDialog dialog;
      dialog.title = i18n::translate("恢复数据库备份");
      dialog.message =
          i18n::tf("将备份恢复为新数据库「{}」并切换。源备份和当前数据库都不会被覆盖。是否继续？", {text});
      dialog.confirm_label = i18n::translate("恢复并切换");
      dialog.action = ca::RestoreBackupAsNewDatabase{prompt->target, text};
      app.modals.confirmation = std::move(dialog);
      return;
    }
    case TextPromptKind::AddSuperTag:
      add_supertag(app, prompt->target, text);
      return;
    case TextPromptKind::NewSuperTagCategory:
      add_supertag_category(app, text);
      return;
    case TextPromptKind::RenameSuperTagCategory:
      rename_supertag_category(app, prompt->target, text);
      return;
    case TextPromptKind::RenameSuperTagTag:
      rename_supertag_tag(app, prompt->target, text);
      return;
    case TextPromptKind::AddGroup:
    case TextPromptKind::RenameGroup:
    case TextPromptKind::AddFavorite:
    case TextPromptKind::RenameFavorite:
    case TextPromptKind::RenameFolderDisplay:
    case TextPromptKind::RenameLibraryTab:
    case TextPromptKind::RenameSavedLibraryTab:
    case TextPromptKind::RenameProject:
    case TextPromptKind::SetDirectorySearch:
    case TextPromptKind::SetUcsSearch:
    case TextPromptKind::SetGroupSearch:
    case TextPromptKind::SetFavoriteSearch:
      confirm_context_menu_prompt(app, *prompt, text);
      return;
  }
}

}  // namespace quillmar::app
