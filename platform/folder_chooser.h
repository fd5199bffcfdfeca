#pragma once
// The folder chooser of the database commands (backup folder, sync folder). The GUI
// registers its in-app dialog here; a worker thread that needs a folder hands the GUI a
// request and blocks until the answer comes back on a channel. Without a registered
// dialog (headless runs, tests, the time before the GUI is up) asking fails at once.
//
// The dialog is called on the asking worker thread and must not block: it queues the
// request for the GUI thread, which answers it later. Never ask from the GUI thread
// itself: it would wait for an answer only it can give.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/channel.h"
#include "core/base/result.h"

namespace quillmar::platform {

// The dialog's answer: the chosen folder, nothing when the user cancelled, or an error
// text of the dialog.
using FolderChoice = Result<std::optional<std::string>>;

// One question to the dialog. `answer` may be called from any thread, once; later calls
// are ignored. A request dropped without an answer fails the question. Without
// extensions a folder is asked for; with them a file whose extension (ASCII case
// ignored) is one of them, the choice offered under `filter_name`. With `save` the file
// is one to write (it need not exist), `proposed_name` filling the name field.
struct FolderChooserRequest {
  std::string prompt;
  std::function<void(FolderChoice)> answer;
  std::string filter_name;
  std::vector<std::string> file_extensions;  // lower case, without the dot
  bool save = false;
  std::string proposed_name;
  // A question that takes several folders (or files, with extensions) at once: a dialog
  // that can choose several answers through `answer_many` (nothing chosen: cancelled); one
  // that cannot answers `answer` with one.
  bool multiple = false;
  std::function<void(Result<std::vector<std::string>>)> answer_many;
};

using FolderChooserDialog = std::function<void(FolderChooserRequest request)>;

// Registers the GUI's dialog (replacing one registered earlier); an empty function
// unregisters it. Questions already waiting keep their old dialog.
void register_folder_chooser(FolderChooserDialog dialog);

inline constexpr std::string_view FOLDER_CHOOSER_FAILED = "打开目录选择器失败：{}";
// The failure's fixed head, for telling our own failures from the dialog's.
inline constexpr std::string_view FOLDER_CHOOSER_FAILED_PREFIX =
    FOLDER_CHOOSER_FAILED.substr(0, FOLDER_CHOOSER_FAILED.size() - 2);

// Asks the registered dialog with `prompt` and waits for its answer, which comes back
// as the dialog gave it (the database commands trim it). No dialog registered:
// "打开目录选择器失败：{}" filled with the reason; a request dropped unanswered: the same text
// with its reason.
FolderChoice ask_folder_chooser(std::string_view prompt);

inline constexpr std::string_view FILE_CHOOSER_FAILED = "打开文件选择器失败：{}";
inline constexpr std::string_view FILE_CHOOSER_FAILED_PREFIX = FILE_CHOOSER_FAILED.substr(0, FILE_CHOOSER_FAILED.size() - 2);

// The same question for one file of the given extensions, through the same dialog; its
// failures start with "打开文件选择器失败：".
FolderChoice ask_file_chooser(std::string_view prompt, std::string_view filter_name,
                              std::vector<std::string> extensions);

// A file question that does not wait, for the GUI thread (which must never block on its
// own dialog): the answer arrives on the returned receiver. The request's `answer` is
// replaced. Failures start with "打开文件选择器失败："; without a registered dialog the
// failure is already waiting.
Receiver<FolderChoice> post_file_question(FolderChooserRequest request);
// The same for a folder, for the GUI thread; failures start with "打开目录选择器失败：".
Receiver<FolderChoice> post_folder_question(std::string_view prompt);
// The answer of a posted question once it is there: none while the dialog is open; a
// question dropped unanswered gives the failure it would have given a waiting caller.
std::optional<FolderChoice> poll_file_answer(Receiver<FolderChoice>& answer);

// The chosen folders, in the order the dialog lists them; empty when the user cancelled.
using FolderChoices = Result<std::vector<std::string>>;
// A question for one or more folders, for the GUI thread; failures start with
// "打开目录选择器失败：".
Receiver<FolderChoices> post_folders_question(std::string_view prompt);
// Its answer once there, as `poll_file_answer`.
std::optional<FolderChoices> poll_folders_answer(Receiver<FolderChoices>& answer);
// A question for one or more files of the request's extensions, for the GUI thread;
// failures start with "打开文件选择器失败：". Its answer once there, as `poll_file_answer`.
Receiver<FolderChoices> post_files_question(FolderChooserRequest request);
std::optional<FolderChoices> poll_files_answer(Receiver<FolderChoices>& answer);

}  // namespace quillmar::platform
