#pragma once
// The modal dialogs of the main window as records the application state holds (one slot
// each, none when closed) and the answers their views give back. A dialog view draws from
// its record and pushes answers onto a `DialogAnswers` queue; the application shell takes
// them after the view drew and acts on them (it alone writes the state).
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
}  // namespace confirmation_action

using ConfirmationAction =
    std::variant<confirmation_action::DeleteDatabase, confirmation_action::ImportStateCsv,
                 confirmation_action::RestoreBackupAsNewDatabase, confirmation_action::RestoreFromRecovery,
                 confirmation_action::RestoreWatchDeletedAssets, confirmation_action::DeleteAssets,
                 confirmation_action::DeleteAssetDirectory, confirmation_action::DeleteSavedLibraryTab,
                 confirmation_action::OpenUrl, confirmation_action::DeleteProject, confirmation_action::MergeProjects,
                 confirmation_action::ResetAppSettings, confirmation_action::ResetShortcutSettings,
                 confirmation_action::ExtractMissingArtwork, confirmation_action::ExtractAllArtwork,
                 confirmation_action::ClearWaveformCache>;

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

using DialogAnswer = std::variant<Dismiss, Confirm, EditText, SelectEntry, RestoreSelection, KeepBoth, Replace, SyncNow>;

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
