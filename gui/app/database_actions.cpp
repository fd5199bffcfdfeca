/*
 * Starts library jobs on the backend and folds their answers back into the window's state. A
 * database action travels as a variant whose index, the ordinal, picks the progress text, decides
 * what is saved beforehand and steers how the outcome is applied. Its receiver sits in the jobs
 * area until the answer reaches apply_database_action_result; a sync has a receiver of its own
 * that poll_database_sync reads. Where an answer brings another library's snapshot, the old view
 * is reset before the snapshot goes in. Confirmations, prompts and the recovery dialog only gather
 * what a later request needs.
 */
#include "gui/app/database_actions.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>
#include <algorithm>
#include <chrono>
#include <utility>

#include "core/annotations/ui_tree_state.h"
#include "core/base/text.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/lifecycle/sync_config.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/database_snapshot.h"
#include "gui/app/player_transport.h"
#include "gui/app/startup_notices.h"
#include "gui/app/session_flush.h"
#include "gui/app/settings_database_page.h"
#include "gui/app/tab_database_switch.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

namespace da = backend::database_action;
namespace dlc = diagnostic_log_commands;

constexpr std::string_view kLastBackupDirectoryKey = "database-last-backup-directory";

// The ordinals of the actions whose handling differs.
enum ActionOrdinal : std::size_t {
  // These values are positions in the DatabaseActionRequest variant, and request.index() is
  // compared with them directly. Inserting or moving an alternative there shifts them without a
  // compile error, so both have to change together.
  kActionCreate = 0,
  kActionRename = 1,
  kActionDelete = 2,
  kActionRefresh = 3,
  kActionListBackups = 7,
  kActionListDeleted = 8,
  kActionRestoreBackup = 9,
  kActionRestoreDeleted = 10,
  kActionRestoreDeletedSwitch = 11,
  kActionImportCsv = 18,
};

// Indexed by the same ordinal, so the order must follow the variant: entry 18 is the CSV import,
// as kActionImportCsv says. The array takes its size from the variant: one text too many does not
// compile, while a missing one leaves an empty text at the end.
constexpr std::array<std::string_view, std::variant_size_v<backend::DatabaseActionRequest>> kProgressTexts{
    "正在创建数据库…",
    "正在重命名数据库…",
    "正在删除数据库…",
    "正在刷新数据库…",
    "正在打开数据库位置…",
    "正在备份数据库…",
    "正在打开备份文件夹…",
    "正在读取数据库备份…",
    "正在读取已删除数据库…",
    "正在恢复数据库备份…",
    "正在恢复已删除数据库…",
    "正在恢复并切换数据库…",
    "正在检查数据库健康状态…",
    "正在压缩数据库…",
    "正在重建搜索索引…",
    "正在自动修复数据库…",
    "正在恢复最近 24 小时的监听误删素材…",
    "正在导出状态 CSV…",
    "正在导入状态 CSV…",
    "正在从数据库删除素材…",
    "正在将原文件移入系统废纸篓…",
    "正在将元数据写入文件…",
};

// The actions after which another library, or a reshaped one, is open.
bool replaces_open_library(std::size_t ordinal) {
  // Restoring a deleted library without switching is left out, as is deleting one: the library
  // that is open stays open.
  return ordinal == kActionCreate || ordinal == kActionRename || ordinal == kActionRestoreBackup || ordinal == kActionRestoreDeletedSwitch;
}

// The actions after which another library is open (a rename keeps the same one's sounds).
bool opens_another_library(std::size_t ordinal) {
  return ordinal == kActionCreate || ordinal == kActionRestoreBackup || ordinal == kActionRestoreDeletedSwitch;
}

// The notice line's marks of an outcome.
std::string marked_failure(std::string_view text) { return i18n::tf("✕ {}", {text}); }
std::string marked_success(std::string_view text) { return i18n::tf("✓ {}", {text}); }

db::SyncDirection core_direction(backend::SyncDirection direction) {
  return direction == backend::SyncDirection::push ? db::SyncDirection::push : db::SyncDirection::pull;
}

// Folds A to Z only and compares other bytes exactly, so "Main" equals "MAIN" while "Ä" and "ä"
// stay different. The length check also keeps b[i] in range.
bool same_name_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool name_taken(std::string_view name, const std::vector<db::DatabaseInfoDto>& databases) {
  for (const auto& entry : databases) {
    if (same_name_ignoring_ascii_case(entry.name, name)) return true;
  }
  return false;
}

dialogs::DatabaseEntry recovery_entry_of(const db::DatabaseInfoDto& info) {
  return {info.name, info.path, info.size_bytes, info.modified_at_ms};
}

std::uint64_t seconds_since_epoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number; it becomes 0 instead.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// A sound the deletion took out of the library (it reported no error of it) leaves the
// player: Play would play what the library no longer has.
void let_go_of_deleted_sound(QuillmarApp& app, const backend::AssetDeleteOutcome& deletion) {
  // The paths noted when the deletion started are used up here, so a later outcome cannot be
  // matched against them.
  std::vector<std::string> taken = std::move(app.library.paths_being_deleted);
  app.library.paths_being_deleted.clear();
  if (deletion.records_affected == 0) return;
  const auto& t = app.player.transport;
  // A sound still being loaded counts before the loaded one, since it is the one about to take the
  // player.
  const std::optional<std::string>& sound = t.pending_load_path ? t.pending_load_path : t.loaded_path;
  if (!sound || std::ranges::find(taken, *sound) == taken.end()) return;
  // An error about a sound is recognised by its path followed by ": ". With the separator, an
  // error for "/a/b.wav2" is not taken for one about "/a/b.wav".
  const std::string failed_prefix = *sound + ": ";
  const bool kept = std::ranges::any_of(deletion.errors, [&](const std::string& e) { return e.starts_with(failed_prefix); });
  if (!kept) empty_player(app);
}

// The deletion's own text, already marked; the list reloads twice when rows went.
std::string deletion_text(QuillmarApp& app, const backend::AssetDeleteOutcome& deletion, bool moved_to_trash) {
  // Called even when no row went, because it also empties the list of paths being deleted.
  let_go_of_deleted_sound(app, deletion);
  if (deletion.records_affected > 0) {
    app.list.selected_paths.clear();
    app.list.selection_order.clear();
    app.library.pending_refresh_passes = 2;
    // The sidebar's counts went down with the rows.
    if (app.backend) app.backend->sidebar().spawn_sidebar_snapshot_refresh();
  }
  const std::string deleted = std::to_string(deletion.records_affected);
  // Errors decide the wording even if some rows went: 3 deleted with 2 errors reads as a failure
  // that gives both counts and quotes the first error only.
  if (!deletion.errors.empty()) {
    return marked_failure(i18n::tf("删除完成：{} 个记录已删除，{} 个失败。{}",
                            {deleted, std::to_string(deletion.errors.size()), i18n::translate_filled(deletion.errors.front())}));
  }
  if (moved_to_trash) {
    return marked_success(i18n::tf("已删除 {} 个数据库记录，其中 {} 个原文件已移入系统废纸篓。",
                            {deleted, std::to_string(deletion.files_trashed)}));
  }
  return marked_success(i18n::tf("已从数据库删除 {} 个素材。", {deleted}));
}

// The backup folder is kept as a JSON string: the store takes JSON texts only.
void remember_backup_directory(QuillmarApp& app, const std::string& directory) {
  // Kept in memory first, so the folder serves this session even without a backend or when the
  // write below fails.
  app.library.last_backup_directory = directory;
  if (!app.backend) return;
  // dump() adds the quotes and escapes: the folder /a/b is stored as "/a/b", quotes included.
  // stored_backup_directory undoes this.
  const std::string json = nlohmann::json(directory).dump();
  if (auto written = db::set_ui_tree_state(*app.backend->core().db, kLastBackupDirectoryKey, json); !written) {
    dlc::write_stderr(fmt::format("[Quillmar][gui] 备份文件夹未能保存：{}", written.error()));
  }
}

void take_recovery_entries(QuillmarApp& app, std::size_t ordinal, std::vector<db::DatabaseInfoDto> entries) {
  auto& dialog = app.modals.recovery_dialog;
  // A list for the other mode (the user switched meanwhile) is dropped.
  if (!dialog || dialog->deleted_mode != (ordinal == kActionListDeleted)) return;
  dialog->busy = false;
  dialog->error.reset();
  dialog->entries.clear();
  for (const auto& info : entries) dialog->entries.push_back(recovery_entry_of(info));
  // The first entry is preselected by its path. An empty list leaves no selection, which
  // activate_database_recovery_selection answers with a request to choose one.
  dialog->selected = dialog->entries.empty() ? std::nullopt : std::optional<std::string>(dialog->entries.front().path);
}

}  // namespace

std::string_view database_action_progress_text(std::size_t ordinal) {
  return ordinal < kProgressTexts.size() ? kProgressTexts[ordinal] : std::string_view();
}

void start_database_action(QuillmarApp& app, backend::DatabaseActionRequest request) {
  // A write into the files or another library: a send refused before it speaks of the past.
  end_transfer_refusal(app);
  // Refused before anything is saved, cleared or flagged, so the running job's state is left as it
  // is.
  if (database_job_running(app)) {
    app.search_notice = i18n::translate(DATABASE_BUSY_TEXT);
    return;
  }
  // Taken now because the request is moved into the backend below, while the progress text still
  // needs the ordinal afterwards.
  const std::size_t ordinal = request.index();
  if (replaces_open_library(ordinal)) {
    // The session has to be written while the old library is still open. If that fails the action
    // is not started and the old library stays; without a backend the failure is passed over, and
    // the check further down reports the missing backend.
    if (auto saved = save_session_before_library_change(app); !saved && app.backend) {
      app.search_notice = unsaved_ui_state_refusal(saved.error());
      return;
    }
    if (app.backend) app.backend->sidebar().clear_sidebar_snapshot();
    // Stays up until the outcome is applied. Each way out has to lower it: the missing backend
    // below, a failed result, and a finished replacement.
    app.library.database_change_pending = true;
  } else if (ordinal == kActionDelete || ordinal == kActionImportCsv) {
    // An import's snapshot discards the UI keys still waiting to be written, so they are flushed
    // before the request goes out. The open library is not replaced by these two actions, and no
    // refusal hangs on the flush.
    flush_now(app);
  }
  if (!app.backend) {
    app.library.database_change_pending = false;
    app.search_notice = i18n::translate(DATABASE_BACKEND_UNAVAILABLE);
    return;
  }
  // Cleared for every action, then filled only by the two that delete sounds, so that
  // let_go_of_deleted_sound sees this request's paths. They are copied here because the request is
  // moved away next.
  app.library.paths_being_deleted.clear();
  if (const auto* removal = std::get_if<da::DeleteAssetsFromDatabase>(&request)) app.library.paths_being_deleted = removal->paths;
  if (const auto* removal = std::get_if<da::DeleteOriginalAssets>(&request)) app.library.paths_being_deleted = removal->paths;
  // The previous receiver is dropped before the new job is spawned, so no answer left in it can be
  // taken for this one.
  app.jobs.tab_database_action_rx.reset();
  app.jobs.tab_database_action_rx =
      app.backend->library().spawn_database_action(std::move(request), app.backend->core().repaint);
  app.search_notice = i18n::translate(database_action_progress_text(ordinal));
}

std::string stored_backup_directory(std::string_view stored) {
  // Parsing without exceptions yields a discarded value for text that is not JSON. The quoted text
  // "/a/b" gives /a/b, a bare /a/b comes back unchanged, and so does 123, which is valid JSON but
  // no string.
  const auto value = nlohmann::json::parse(stored, nullptr, false);
  if (value.is_string()) return value.get<std::string>();
  return std::string(stored);
}

void apply_database_action_result(QuillmarApp& app, backend::DatabaseActionResult result) {
  if (!result) {
    // Lowered whatever the action was, as the result does not say which one failed.
    app.library.database_change_pending = false;
    // The core's refusal, in the interface language (the outcome's own message already is).
    const std::string refusal = i18n::translate_filled(result.error());
    // An open recovery dialog stays open with its entries and shows the refusal, so the user can
    // try again from there.
    if (auto& dialog = app.modals.recovery_dialog) {
      dialog->busy = false;
      dialog->error = refusal;
    }
    app.search_notice = marked_failure(i18n::tf("数据库操作失败：{}", {refusal}));
    return;
  }
  backend::DatabaseActionOutcome outcome = std::move(*result);
  const std::size_t ordinal = outcome.action;
  // A deletion's text is built here from its counts and already carries its mark; the end of the
  // function relies on this to avoid marking it twice.
  const bool from_deletion = outcome.delete_outcome.has_value();
  std::string text = from_deletion ? deletion_text(app, *outcome.delete_outcome, outcome.moved_to_trash)
                                   : outcome.message;
  if (outcome.failure_report_path) text += " " + i18n::tf("失败报告：{}", {*outcome.failure_report_path});
  if (outcome.failure_report_error) text += " " + i18n::tf("失败报告生成失败：{}", {*outcome.failure_report_error});
  if (outcome.backup_directory) remember_backup_directory(app, *outcome.backup_directory);
  if (outcome.database_entries) take_recovery_entries(app, ordinal, std::move(*outcome.database_entries));
  if (outcome.databases) {
    app.library.databases = std::move(*outcome.databases);
    for (const auto& entry : app.library.databases) {
      if (entry.is_current) app.library.current_database_name = entry.name;
    }
  }
  if (outcome.ui_snapshot) {
    // Resetting comes before the snapshot is installed, because it clears the directories, tags
    // and projects that the snapshot fills in. A rename or a CSV import resets the view but leaves
    // the player alone; a refresh does neither and installs over what is there.
    if (replaces_open_library(ordinal) || ordinal == kActionImportCsv) reset_database_view(app);
    if (opens_another_library(ordinal)) empty_player(app);
    apply_database_ui_snapshot_inner(app, std::move(*outcome.ui_snapshot), true, app.ui_state.clock->now());
  }
  if (replaces_open_library(ordinal)) {
    // Lowered only once the new library's state is in place.
    app.library.database_change_pending = false;
    // Another library is open: what it has to tell (an unfinished import, its cache).
    if (outcome.ui_snapshot) collect_library_notices(app);
  }
  // Any outcome of a restore closes the dialog, one marked as failed included; only an error
  // result, handled at the top, keeps it open.
  if (ordinal == kActionRestoreBackup || ordinal == kActionRestoreDeleted || ordinal == kActionRestoreDeletedSwitch) {
    app.modals.recovery_dialog.reset();
  }
  // The action may have opened another library or changed this one: whether its search
  // index is ready is read again on the next frame, not after the usual wait.
  if (ordinal != kActionRefresh) {
    app.list_pictures.index_checked_at.reset();
    app.index_checked_at.reset();
  }
  // A list read for the recovery dialog is its answer there: the notice line lets go of
  // the reading's progress and says nothing that would outlive the dialog.
  if ((ordinal == kActionListBackups || ordinal == kActionListDeleted) && !outcome.failed) {
    // Compared rather than simply cleared, so a different message that arrived in the meantime
    // stays. A failed listing does not come here and is reported below like any other action.
    if (app.search_notice == i18n::translate(database_action_progress_text(ordinal))) app.search_notice.reset();
    return;
  }
  // A cancelled action is neither success nor failure, so its text goes out without a mark.
  if (from_deletion || outcome.cancelled) {
    app.search_notice = std::move(text);
  } else {
    app.search_notice = outcome.failed ? marked_failure(text) : marked_success(text);
  }
}

void apply_folder_deletion_result(QuillmarApp& app, Result<std::uint64_t> result) {
  // Ends the "deleting" state first, so that a failure does not leave it standing.
  app.modals.deleting_directory.reset();
  if (!result) {
    app.search_notice = marked_failure(i18n::translate_filled(result.error()));
    return;
  }
  // The list is reloaded and the selection dropped even for a count of 0, unlike deletion_text;
  // only the sidebar's refresh depends on rows having gone.
  app.list.selected_paths.clear();
  app.list.selection_order.clear();
  app.library.pending_refresh_passes = 2;
  if (*result > 0 && app.backend) app.backend->sidebar().spawn_sidebar_snapshot_refresh();
  app.search_notice = marked_success(i18n::tf("已从数据库删除文件夹中的 {} 个素材。", {std::to_string(*result)}));
}

void poll_database_sync(QuillmarApp& app) {
  auto& sync = app.db_sync;
  if (!sync.sync_rx) return;
  auto answer = sync.sync_rx->try_recv();
  if (!answer) {
    // Any error but a disconnection means that no answer is there yet, so the receiver is kept for
    // the next poll.
    if (answer.error() != RecvError::Disconnected) return;
    // Without dropping the receiver, every later poll would meet the same disconnection and write
    // the message again.
    sync.sync_rx.reset();
    sync.status_text = marked_failure(i18n::translate("同步后台任务意外中断。"));
    return;
  }
  sync.sync_rx.reset();
  // A sync that brings no snapshot leaves the view alone and changes only the status text. With
  // one, the reset again has to come first.
  if (answer->snapshot) {
    reset_database_view(app);
    apply_database_ui_snapshot_inner(app, std::move(*answer->snapshot), true, app.ui_state.clock->now());
    collect_library_notices(app);
  }
  // The direction was stored when the sync started, as the answer does not carry it here.
  sync.status_text = note_database_sync_outcome(app, sync.sync_direction, std::move(answer->message), answer->conflict);
}

void confirm_delete_database(QuillmarApp& app, std::string name) {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("删除数据库");
  dialog.message =
      i18n::tf("确定删除数据库「{}」吗？数据库文件会移到“已删除数据库”，当前数据库不会受影响。", {name});
  dialog.confirm_label = i18n::translate("删除");
  dialog.destructive = true;
  // The name is moved only after the message above has used it.
  dialog.action = dialogs::confirmation_action::DeleteDatabase{std::move(name)};
  app.modals.confirmation = std::move(dialog);
}

// Only puts up the question; the import itself hangs on the ImportStateCsv action the dialog
// carries.
void confirm_import_database_csv(QuillmarApp& app) {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("数据库操作确认");
  dialog.message = i18n::translate("导入会用最新导出的安全 CSV 更新界面状态和项目数据，并自动备份当前数据库。是否继续？");
  dialog.confirm_label = i18n::translate("继续导入");
  dialog.action = dialogs::confirmation_action::ImportStateCsv{};
  app.modals.confirmation = std::move(dialog);
}

void prompt_create_database(QuillmarApp& app) {
  app.text_prompt = TextPrompt{TextPromptKind::CreateDatabase, 0, i18n::translate("新建数据库"), "New Library"};
}

void prompt_rename_database(QuillmarApp& app) {
  const std::string& current = app.library.current_database_name;
  // Trimming serves the test alone: a name of nothing but spaces counts as missing, while a real
  // one is offered in the prompt exactly as it stands.
  if (text::trim_unicode_white_space(current).empty()) {
    app.search_notice = i18n::translate("没有可重命名的当前数据库。");
    return;
  }
  app.text_prompt = TextPrompt{TextPromptKind::RenameDatabase, 0, i18n::translate("重命名当前数据库"), current};
}

void open_database_recovery_dialog(QuillmarApp& app, bool deleted_mode) {
  // Checked before the dialog exists: start_database_action would refuse the listing, and a busy
  // dialog would be left with no list on its way.
  if (database_job_running(app)) {
    app.search_notice = i18n::translate(DATABASE_BUSY_TEXT);
    return;
  }
  backend::DatabaseActionRequest request = da::ListDeleted{};
  if (!deleted_mode) {
    // Backups are listed from the remembered folder, so without one there is nothing to read and
    // no dialog opens. Deleted libraries need no folder.
    const std::string folder(text::trim_unicode_white_space(app.library.last_backup_directory));
    if (folder.empty()) {
      app.search_notice = i18n::translate("请先备份当前数据库并选择备份文件夹。");
      return;
    }
    request = da::ListBackups{folder};
  }
  dialogs::DatabaseRecoveryDialog dialog;
  dialog.deleted_mode = deleted_mode;
  dialog.busy = true;
  // Must be in place before the action starts, because take_recovery_entries drops a list that
  // finds no dialog.
  app.modals.recovery_dialog = std::move(dialog);
  start_database_action(app, std::move(request));
  // No list is coming (no backend): the dialog says why instead of waiting for ever.
  if (!app.jobs.tab_database_action_rx && app.modals.recovery_dialog) {
    app.modals.recovery_dialog->busy = false;
    // The notice start_database_action has just written gives the reason, so the dialog repeats
    // it.
    app.modals.recovery_dialog->error = app.search_notice;
  }
}

void activate_database_recovery_selection(QuillmarApp& app, bool switch_after) {
  const auto& dialog = app.modals.recovery_dialog;
  // Points into the dialog's own entries, so the dialog must not be reset or refilled while this
  // function still uses it.
  const dialogs::DatabaseEntry* entry = nullptr;
  if (dialog && dialog->selected) {
    for (const auto& candidate : dialog->entries) {
      if (candidate.path == *dialog->selected) {
        entry = &candidate;
        break;
      }
    }
  }
  // Covers a closed dialog, no selection, and a selected path that is no longer among the entries.
  if (entry == nullptr) {
    app.search_notice = i18n::translate("请先选择要恢复的数据库。");
    return;
  }
  // A deleted library goes back under its own name, so a confirmation is enough. A backup needs a
  // new name and goes through the prompt below, where switch_after plays no part.
  if (dialog->deleted_mode) {
    dialogs::ConfirmationDialog confirmation;
    confirmation.title = i18n::translate("恢复已删除数据库");
    confirmation.message = switch_after ? i18n::tf("恢复数据库「{}」并切换到该数据库。是否继续？", {entry->name})
                                        : i18n::tf("恢复数据库「{}」。当前数据库不会切换。", {entry->name});
    confirmation.confirm_label = i18n::translate(switch_after ? "恢复并切换" : "恢复");
    confirmation.action = dialogs::confirmation_action::RestoreFromRecovery{entry->name, switch_after};
    app.modals.confirmation = std::move(confirmation);
    return;
  }
  TextPrompt prompt{TextPromptKind::RestoreBackup, 0, i18n::translate("恢复为新数据库"),
                    suggest_backup_restore_name(entry->name, app.library.databases, seconds_since_epoch())};
  // The prompt's text is only the new library's name; the backup to restore from travels as the
  // target.
  prompt.target = entry->path;
  app.text_prompt = std::move(prompt);
}

std::string suggest_backup_restore_name(std::string_view entry_name, const std::vector<db::DatabaseInfoDto>& databases,
                                        std::uint64_t now_seconds) {
  std::string base = "restored-backup";
  constexpr std::string_view kMarker = "-backup-";
  // The last marker counts, and only digits may follow it: "Main-backup-1712" gives
  // "restored-backup-1712", while "Main-backup-old" and "Main-backup-12-34" keep the plain
  // "restored-backup".
  if (const auto at = entry_name.rfind(kMarker); at != std::string_view::npos) {
    const std::string_view rest = entry_name.substr(at + kMarker.size());
    const bool digits = !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) base = "restored-backup-" + std::string(rest);
  }
  if (!name_taken(base, databases)) return base;
  // Counting starts at 2 because the bare name stands for the first: with "restored-backup" and
  // "Restored-Backup-2" taken, the offer is "restored-backup-3".
  for (int i = 2; i <= 999; ++i) {
    std::string candidate = base + "-" + std::to_string(i);
    if (!name_taken(candidate, databases)) return candidate;
  }
  return base + "-" + std::to_string(now_seconds);
}

void start_database_sync_with_conflict_check(QuillmarApp& app, backend::SyncDirection direction) {
  if (!app.backend) {
    app.db_sync.status_text = marked_failure(i18n::translate(DATABASE_BACKEND_UNAVAILABLE));
    return;
  }
  auto conflict = db::sync_name_conflict(*app.backend->core().db, core_direction(direction));
  // Two layers are unpacked: an error means the check itself failed, and an empty value inside a
  // good result means no name clash.
  if (!conflict) {
    app.db_sync.status_text = marked_failure(conflict.error());
    return;
  }
  if (!*conflict) {
    start_database_sync(app, direction, std::nullopt);
    return;
  }
  // Nothing is started on a clash. The direction is kept with the question, so that
  // resolve_database_sync_keep_both can go on the same way.
  app.db_sync.pending_conflict = dialogs::SyncNameConflict{std::move(**conflict), direction};
}

void resolve_database_sync_keep_both(QuillmarApp& app) {
  auto& sync = app.db_sync;
  if (!sync.pending_conflict) return;
  // Copied out, because the pending conflict is reset on each path below, by start_database_sync
  // on the successful one.
  const backend::SyncDirection direction = sync.pending_conflict->direction;
  if (!app.backend) {
    sync.status_text = marked_failure(i18n::translate(DATABASE_BACKEND_UNAVAILABLE));
    sync.pending_conflict.reset();
    return;
  }
  auto name = db::sync_keep_both_name(*app.backend->core().db, core_direction(direction));
  if (!name) {
    sync.status_text = marked_failure(name.error());
    sync.pending_conflict.reset();
    return;
  }
  // The lookup worked but found no free name. The question is closed, and the user has to start
  // the sync again.
  if (!*name) {
    sync.status_text = i18n::translate("无法生成不重名的数据库名称，请稍后重试。");
    sync.pending_conflict.reset();
    return;
  }
  start_database_sync(app, direction, std::move(**name));
}

void start_database_sync(QuillmarApp& app, backend::SyncDirection direction, std::optional<std::string> target_name) {
  auto& sync = app.db_sync;
  if (!app.backend) {
    sync.status_text = i18n::translate(DATABASE_BACKEND_UNAVAILABLE);
    return;
  }
  // An empty target name means no clash was found; a filled one is the keep-both name. Either way
  // the backend is told not to replace an existing library.
  auto rx = app.backend->library().spawn_db_sync_with_target_name(direction, backend::ReplaceExisting::no,
                                                                  std::move(target_name));
  sync.pending_conflict.reset();
  app.db_page.force_sync_direction.reset();
  sync.sync_rx.reset();
  // The old receiver is already gone at this point, so poll_database_sync reads this job's answer
  // only, together with the direction stored next.
  sync.sync_rx = std::move(rx);
  sync.sync_direction = direction;
  sync.status_text = i18n::translate("正在同步…");
}

}  // namespace quillmar::app
