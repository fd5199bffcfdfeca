#pragma once
// The in-app file and folder dialog as the view sees it: the question asked, the folder
// shown with its entries (already filtered and sorted), the places beside it, the path
// field and the selection; and the answers the view gives back. The application shell
// lists folders and answers the question (gui/app/file_dialog.h).
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillmar::dialogs {

struct FileEntry {
  std::string name{};
  bool is_directory = false;
  std::uint64_t size_bytes = 0;
  bool operator==(const FileEntry&) const = default;
};

// A place in the side list: the home folder, the desktop folders, mounted volumes, "/".
struct FilePlace {
  std::string label{};
  std::string path{};
  bool operator==(const FilePlace&) const = default;
};

struct FileDialogState {
  std::string prompt{};
  bool choose_folder = false;  // a folder is asked for, else a file
  bool save = false;           // a file to write: it need not exist
  std::string filter_name{};
  std::vector<std::string> extensions{};  // lower case, without the dot; empty: every file
  bool filter_on = true;                  // off: every file is listed
  bool show_hidden = false;

  std::string directory{};  // the folder shown
  std::vector<FileEntry> entries{};
  std::optional<std::string> error{};  // why the folder or the typed path cannot be used
  std::vector<FilePlace> places{};
  std::string path_field{};             // the name (or a whole path) typed or picked
  std::optional<std::string> selected{};  // the selected entry's name
  // A question for several folders (or files, in a file question): Ctrl+click adds one to
  // `chosen` or takes it out; a plain click chooses that one alone.
  bool multiple = false;
  std::vector<std::string> chosen{};  // names in the folder shown, in listing order
  bool operator==(const FileDialogState&) const = default;
};

namespace file_dialog_answer {
// Shows another folder (a place, a path segment, the parent).
struct Navigate {
  std::string path{};
  bool operator==(const Navigate&) const = default;
};
struct Parent {
  bool operator==(const Parent&) const = default;
};
// One click on an entry.
struct Select {
  std::string name{};
  bool operator==(const Select&) const = default;
};
// A Ctrl+click on a folder of a question for several: adds it to the chosen or takes it out.
struct ToggleChosen {
  std::string name{};
  bool operator==(const ToggleChosen&) const = default;
};
// A double click on an entry: a folder opens, a file is chosen.
struct Open {
  std::string name{};
  bool operator==(const Open&) const = default;
};
struct EditPath {
  std::string text{};
  bool operator==(const EditPath&) const = default;
};
struct ToggleHidden {
  bool operator==(const ToggleHidden&) const = default;
};
struct ToggleFilter {
  bool operator==(const ToggleFilter&) const = default;
};
// The choose button or Enter: the path field (or the selection) is taken.
struct Accept {
  bool operator==(const Accept&) const = default;
};
// Cancel, Escape.
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
}  // namespace file_dialog_answer

using FileDialogAnswer =
    std::variant<file_dialog_answer::Navigate, file_dialog_answer::Parent, file_dialog_answer::Select,
                 file_dialog_answer::ToggleChosen, file_dialog_answer::Open, file_dialog_answer::EditPath,
                 file_dialog_answer::ToggleHidden, file_dialog_answer::ToggleFilter, file_dialog_answer::Accept,
                 file_dialog_answer::Cancel>;

class FileDialogAnswers {
 public:
  // Built in place: one answer kind at a time, never a variant copied around.
  template <typename T>
  void push(T&& answer) {
    answers_.emplace_back(std::in_place_type<std::decay_t<T>>, std::forward<T>(answer));
  }
  std::vector<FileDialogAnswer> take_all() { return std::exchange(answers_, {}); }
  const std::vector<FileDialogAnswer>& all() const { return answers_; }
  bool empty() const { return answers_.empty(); }
  template <typename T>
  const T* find() const {
    for (const auto& answer : answers_) {
      if (const T* found = std::get_if<T>(&answer)) return found;
    }
    return nullptr;
  }

 private:
  std::vector<FileDialogAnswer> answers_{};
};

}  // namespace quillmar::dialogs
