#pragma once
// The action notices waiting to be shown (the first is on screen), the question one of
// them asked, and what start-up left for them: the library that could not be opened when
// no library is open, the libraries already told that their waveform cache cannot be
// opened, and the library the window is to start again on.
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/channel.h"
#include "core/db/files.h"
#include "gui/backend/backend_passthrough.h"
#include "gui/models/dialog_state.h"
#include "platform/folder_chooser.h"

namespace quillmar::app {

// What the window could find out about a library that did not open.
enum class LibraryUnavailableCause {
  unknown,
  folder_missing,    // its folder is not there (and could not be made)
  folder_read_only,  // nothing can be written into its folder
  newer_schema,      // a newer program wrote it; it stays as it is
};

// No library is open: which one could not be, why, and the libraries beside it.
struct LibraryUnavailable {
  std::string library{};  // the file start-up tried; empty when not even its place is known
  std::string reason{};   // the error, as the opening gave it
  LibraryUnavailableCause cause = LibraryUnavailableCause::unknown;
  std::string folder{};  // the folder of that file; empty when unknown
  std::vector<db::DatabaseInfoDto> others{};  // the folder's other libraries, by name
  // What "retry" opens: the file tried when it was named, else the library start-up opens.
  std::optional<std::string> retry_path{};
};

// The window starts again on this library after the frame; none: on the one start-up
// opens (QUILLMAR_DB_PATH or the current library of the library folder).
struct LibraryReopen {
  std::optional<std::filesystem::path> library{};
  bool operator==(const LibraryReopen&) const = default;
};

struct ActionNoticeArea {
  std::deque<dialogs::ActionNotice> queue{};
  // The folder "在其他位置新建数据库…" asked for, until it is answered.
  std::optional<Receiver<platform::FolderChoice>> folder_question{};
  // The libraries (file paths) whose unopenable waveform cache was told.
  std::set<std::string> waveform_cache_told{};
  std::optional<LibraryUnavailable> library_unavailable{};
  std::optional<LibraryReopen> reopen{};
  // Where the openers the window starts (a reveal in the file manager) say that they failed
  // after they started; the notice line says it (action_notices.h `opener_watch`).
  std::optional<Sender<backend::OpenerFailure>> opener_failures_tx{};
  std::optional<Receiver<backend::OpenerFailure>> opener_failures_rx{};
};

}  // namespace quillmar::app
