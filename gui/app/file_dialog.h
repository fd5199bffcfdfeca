#pragma once
// The in-app file and folder dialog behind platform/folder_chooser: the window registers a
// host at start-up, so that a question asked on any thread (a backup folder on a database
// worker, a theme file posted from the GUI thread) is queued here and shown as the dialog
// (views/dialogs/file_dialog) on the next frame. One question shows at a time, in the
// order asked; its answer goes back through the question's own answer call, which wakes a
// waiting worker or fills a posted question's receiver for a later frame. The GUI thread
// never waits on it.
//
// The host lists folders on the GUI thread when the user opens them (one directory read
// per step). A folder that cannot be read is shown empty with the reason, never a crash.
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "gui/backend/repaint.h"
#include "gui/models/file_dialog_state.h"
#include "platform/folder_chooser.h"

namespace quillmar::app {

struct FileDialogOptions {
  // The places of the side list; by default the home folder, the user folders that exist,
  // the mounted volumes and the file system's root.
  std::function<std::vector<dialogs::FilePlace>()> places;
  // Where the first question starts; by default the home folder.
  std::optional<std::filesystem::path> start_directory;
};

class FileDialogHost {
 public:
  explicit FileDialogHost(FileDialogOptions options = {});
  ~FileDialogHost();
  FileDialogHost(const FileDialogHost&) = delete;
  FileDialogHost& operator=(const FileDialogHost&) = delete;

  // Queues a question; any thread.
  void post(platform::FolderChooserRequest request);
  // Drops every question, the one showing too: each fails as a chooser that closed
  // without an answer (at exit, so no worker keeps waiting).
  void drop_all();
  std::size_t waiting() const;

  // GUI thread: shows the next question when none shows; whether one shows now.
  bool open_next();
  // The dialog showing, or none.
  const std::optional<dialogs::FileDialogState>& state() const { return state_; }
  // GUI thread: one answer of the view.
  void apply(const dialogs::FileDialogAnswer& answer);

 private:
  void show(const std::filesystem::path& directory);
  void accept();
  void finish(platform::FolderChoice choice);
  void finish_many(std::vector<std::string> folders);
  std::vector<dialogs::FilePlace> places() const;

  FileDialogOptions options_;
  mutable std::mutex inbox_mutex_;
  std::deque<platform::FolderChooserRequest> inbox_;
  std::optional<platform::FolderChooserRequest> current_;
  std::optional<dialogs::FileDialogState> state_;
  std::optional<std::filesystem::path> last_directory_;
};

// The entries of `directory` as the dialog lists them: folders first, then (unless only
// folders are asked for) the files the filter lets through, each group by name ignoring
// case; hidden ones (a leading ".") only when asked. The error is the text the dialog shows.
struct DirectoryListing {
  std::vector<dialogs::FileEntry> entries;
  std::optional<std::string> error;
};
DirectoryListing list_directory_for_dialog(const std::filesystem::path& directory, bool folders_only,
                                           const std::vector<std::string>& extensions, bool show_hidden);

// Why a folder cannot be listed, in words a user can act on.
std::string directory_error_text(const std::filesystem::path& directory, std::error_code error);

// Registers `host` as the window's chooser: questions are queued in it and `repaint` asks
// for the frame that shows them. A question asked after the host is gone fails at once.
void register_file_dialog(const std::shared_ptr<FileDialogHost>& host, backend::Repaint repaint);
void unregister_file_dialog();

}  // namespace quillmar::app
