#pragma once
// The modal dialogs of the main window as records the application state holds (one slot
// each, none when closed; the action notices wait in a queue) and the answers their views give back. A dialog view draws from
// its record and pushes answers onto a `DialogAnswers` queue; the application shell takes
// them after the view drew and acts on them (it alone writes the state).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "gui/models/call_options.h"
#include "gui/models/project_merge_plan.h"

namespace quillmar::dialogs {

// One button that closes the dialog.
struct NoticeDialog {
  std::string title{};
  std::string message{};
  std::string button_label{};
  bool operator==(const NoticeDialog&) const = default;
};

// ---- Action notices ----
// What a button of an action notice does; the shell carries it out (action_notices.h).
namespace notice_action {
// Closes the notice.
struct Close {
  bool operator==(const Close&) const = default;
};
// Closes it and opens the library menu, where the libraries are listed and switched.
struct OpenLibraryList {
  bool operator==(const OpenLibraryList&) const = default;
};
// Shows a file (or opens a folder) in the desktop's file manager.
struct RevealPath {
  std::string path{};
  bool select_file = true;
  bool operator==(const RevealPath&) const = default;
};
// Imports the folders of a run that did not finish again (and closes the run's record).
struct ReimportFolders {
  std::string run_id{};
  std::vector<std::string> folders{};
  bool operator==(const ReimportFolders&) const = default;
};
// Closes the record of a run that did not finish, without importing.
struct DismissImportRun {
  std::string run_id{};
  bool operator==(const DismissImportRun&) const = default;
};
// Starts the window again on a library file; none: the library start-up opens.
struct OpenLibrary {
  std::optional<std::string> path{};
  bool operator==(const OpenLibrary&) const = default;
};
// Asks for a folder and starts the window again on a new library there.
struct CreateLibraryElsewhere {
  bool operator==(const CreateLibraryElsewhere&) const = default;
};
}  // namespace notice_action

using NoticeAction = std::variant<notice_action::Close, notice_action::OpenLibraryList, notice_action::RevealPath,
                                  notice_action::ReimportFolders, notice_action::DismissImportRun,
                                  notice_action::OpenLibrary, notice_action::CreateLibraryElsewhere>;

// A line of an action notice: a sentence, a file's path (drawn smaller, in full), or the
// technical detail under the sentences (drawn smaller and dimmer).
enum class NoticeLineKind { sentence, path, detail };
struct NoticeLine {
  std::string text{};
  NoticeLineKind kind = NoticeLineKind::sentence;
  bool operator==(const NoticeLine&) const = default;
};

struct NoticeButton {
  std::string label{};
  NoticeAction action{};
  bool primary = false;  // the accent look; Enter presses the first primary button
  bool operator==(const NoticeButton&) const = default;
};

// An entry of the list an action notice offers (the libraries of a folder): what it is,
// a line under it and the button that acts on it.
struct NoticeChoice {
  std::string label{};
  std::string detail{};
  std::string button_label{};
  NoticeAction action{};
  bool operator==(const NoticeChoice&) const = default;
};

// A notice that says what happened and offers what to do about it: a title, its lines,
// an optional list of choices and its buttons (the first is drawn rightmost). The texts
// are stored translated.
struct ActionNotice {
  std::string title{};
  std::vector<NoticeLine> lines{};
  std::vector<NoticeChoice> choices{};
  std::vector<NoticeButton> buttons{};
  // The button Escape presses; none: Escape does nothing.
  std::optional<std::size_t> escape_button{};
  // Set: nothing is imported while the notice is up; a drop is refused with this text.
  std::optional<std::string> import_refusal{};
  // What went wrong with the last button, or why a drop was refused, under the lines.
  std::optional<std::string> error{};
  bool operator==(const ActionNotice&) const = default;
};

// What accepting a confirmation does.
namespace confirmation_action {
struct DeleteDatabase {
  std::string name{};
  bool operator==(const DeleteDatabase&) const = default;
};
struct ImportStateCsv {
  bool operator==(const ImportStateCsv&) const = default;
};
struct RestoreBackupAsNewDatabase {
  std::string backup_path{};
  std::string name{};
  bool operator==(const RestoreBackupAsNewDatabase&) const = default;
};
struct RestoreFromRecovery {
  std::string name{};
  bool switch_after = false;
  bool operator==(const RestoreFromRecovery&) const = default;
};
struct RestoreWatchDeletedAssets {
  bool operator==(const RestoreWatchDeletedAssets&) const = default;
};
struct DeleteAssets {
  std::vector<std::string> paths{};
  bool move_to_trash = false;
  bool operator==(const DeleteAssets&) const = default;
};
struct DeleteAssetDirectory {
  std::string path{};
  bool operator==(const DeleteAssetDirectory&) const = default;
};
struct DeleteSavedLibraryTab {
  std::string id{};
  bool operator==(const DeleteSavedLibraryTab&) const = default;
};
struct OpenUrl {
  std::string url{};
  bool operator==(const OpenUrl&) const = default;
};
struct DeleteProject {
  std::string project_id{};
  bool operator==(const DeleteProject&) const = default;
};
struct MergeProjects {
  sidebar_tree::MergePlan plan{};
  bool operator==(const MergeProjects&) const = default;
};
// Every setting of the settings window back to its default.
struct ResetAppSettings {
  bool operator==(const ResetAppSettings&) const = default;
};
// Every keyboard shortcut back to its default binding.
struct ResetShortcutSettings {
  bool operator==(const ResetShortcutSettings&) const = default;
};
// The covers of the sounds without one loaded, and every sound's cover read again.
struct ExtractMissingArtwork {
  bool operator==(const ExtractMissingArtwork&) const = default;
};
struct ExtractAllArtwork {
  bool operator==(const ExtractAllArtwork&) const = default;
};
// Every stored waveform of the open library removed.
struct ClearWaveformCache {
  bool operator==(const ClearWaveformCache&) const = default;
};
// The settings page where the missing AI model is downloaded.
struct OpenAiModelSettings {
  bool translation = true;  // else the AI voice model
  bool operator==(const OpenAiModelSettings&) const = default;
};
// The AI settings pages' maintenance: a voice model's pack deleted, the translation model
// deleted, all local AI data cleared, a model's folder moved (the folder asked for next).
struct DeleteAiVoiceModel {
  std::string model_id{};
  bool operator==(const DeleteAiVoiceModel&) const = default;
};
struct DeleteTranslationModel {
  bool operator==(const DeleteTranslationModel&) const = default;
};
struct ClearAiData {
  bool operator==(const ClearAiData&) const = default;
};
struct MoveAiModelFolder {
  std::string model_id{};
  bool operator==(const MoveAiModelFolder&) const = default;
};
// The batch editor's unwritten parameter edits dropped, and the editor closed.
struct DiscardWorkflowEdits {
  bool operator==(const DiscardWorkflowEdits&) const = default;
};
// The integration of an editing application installed.
struct InstallDawIntegration {
  std::string id{};
  bool operator==(const InstallDawIntegration&) const = default;
};
}  // namespace confirmation_action

using ConfirmationAction =
    std::variant<confirmation_action::DeleteDatabase, confirmation_action::ImportStateCsv,
                 confirmation_action::RestoreBackupAsNewDatabase, confirmation_action::RestoreFromRecovery,
                 confirmation_action::RestoreWatchDeletedAssets, confirmation_action::DeleteAssets,
                 confirmation_action::DeleteAssetDirectory, confirmation_action::DeleteSavedLibraryTab,
                 confirmation_action::OpenUrl, confirmation_action::DeleteProject, confirmation_action::MergeProjects,
                 confirmation_action::ResetAppSettings, confirmation_action::ResetShortcutSettings,
                 confirmation_action::ExtractMissingArtwork, confirmation_action::ExtractAllArtwork,
                 confirmation_action::ClearWaveformCache, confirmation_action::InstallDawIntegration,
                 confirmation_action::OpenAiModelSettings, confirmation_action::DeleteAiVoiceModel,
                 confirmation_action::DeleteTranslationModel, confirmation_action::ClearAiData,
                 confirmation_action::MoveAiModelFolder, confirmation_action::DiscardWorkflowEdits>;

// A yes-or-no question; the texts are stored translated.
struct ConfirmationDialog {
  std::string title{};
  std::string message{};
  std::string confirm_label{};
  std::optional<std::string> cancel_label{};  // none: "取消"
  std::optional<std::string> detail{};
  ConfirmationAction action{};
  bool destructive = false;  // the confirm button wears the danger look
  bool operator==(const ConfirmationDialog&) const = default;
};

// One library file the recovery dialog offers.
struct DatabaseEntry {
  std::string name{};
  std::string path{};
  std::uint64_t size_bytes = 0;
  std::optional<std::uint64_t> modified_at_ms{};  // since the Unix epoch
  bool operator==(const DatabaseEntry&) const = default;
};

// The list from which a backup or a deleted library is restored.
struct DatabaseRecoveryDialog {
  std::vector<DatabaseEntry> entries{};
  std::optional<std::string> selected{};  // the chosen entry's path
  std::optional<std::string> error{};
  bool deleted_mode = false;  // deleted libraries; else backups
  bool busy = false;          // a listing or a restore for the dialog runs
  bool operator==(const DatabaseRecoveryDialog&) const = default;
};

// A sync whose library name is taken at the side it writes to.
struct SyncNameConflict {
  std::string name{};  // without ".db"
  backend::SyncDirection direction = backend::SyncDirection::push;
  // The side written to: the data drive (the sync folder) for a push, the computer for a pull.
  bool data_drive() const { return direction == backend::SyncDirection::push; }
  bool operator==(const SyncNameConflict&) const = default;
};

// ---- Answers ----
// The dialog closes without acting (cancel, Escape, a click outside, "关闭", "忽略", "停止").
struct Dismiss {
  bool operator==(const Dismiss&) const = default;
};
// The confirm button or Enter.
struct Confirm {
  bool operator==(const Confirm&) const = default;
};
// The text prompt's field now holds `text`.
struct EditText {
  std::string text{};
  bool operator==(const EditText&) const = default;
};
// The recovery dialog's entry with this path was clicked.
struct SelectEntry {
  std::string path{};
  bool operator==(const SelectEntry&) const = default;
};
// A recovery dialog's restore button: with or without switching to the restored library.
struct RestoreSelection {
  bool switch_after = false;
  bool operator==(const RestoreSelection&) const = default;
};
// The sync conflict's "保留两者" and "替换".
struct KeepBoth {
  bool operator==(const KeepBoth&) const = default;
};
struct Replace {
  bool operator==(const Replace&) const = default;
};
// The folder-watch prompt's "立即同步".
struct SyncNow {
  bool operator==(const SyncNow&) const = default;
};

// An action notice's button or choice, by its index.
struct PressNoticeButton {
  std::size_t index = 0;
  bool operator==(const PressNoticeButton&) const = default;
};
struct PickNoticeChoice {
  std::size_t index = 0;
  bool operator==(const PickNoticeChoice&) const = default;
};

using DialogAnswer = std::variant<Dismiss, Confirm, EditText, SelectEntry, RestoreSelection, KeepBoth, Replace, SyncNow,
                                  PressNoticeButton, PickNoticeChoice>;

// The answers of one dialog in one frame, in the order given.
class DialogAnswers {
 public:
  // Built in place: one answer kind at a time, never a variant copied around.
  template <typename T>
  void push(T&& answer) {
    answers_.emplace_back(std::in_place_type<std::decay_t<T>>, std::forward<T>(answer));
  }
  std::vector<DialogAnswer> take_all() { return std::exchange(answers_, {}); }
  const std::vector<DialogAnswer>& all() const { return answers_; }
  bool empty() const { return answers_.empty(); }
  template <typename T>
  bool has() const {
    for (const auto& answer : answers_) {
      if (std::holds_alternative<T>(answer)) return true;
    }
    return false;
  }

 private:
  std::vector<DialogAnswer> answers_{};
};

}  // namespace quillmar::dialogs
