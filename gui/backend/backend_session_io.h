#pragma once
// The library session document at the sizes where its text, its parse and its store write
// would hold the window (64 tabs of 10,000 selected and 10,000 collapsed paths make some
// 60 MB): each runs on a worker of its own. The window hands over a capture of its tabs
// (shared, not copied) and later installs the session prepared here.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"
#include "gui/models/session_state.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db

namespace quillmar::backend {

struct SessionWriteDone {
  std::filesystem::path library{};  // the library the text was written into
  Result<void> written{};
};

// Gathers `capture` into the session document and stores it under "library-session-state"
// in the library file `library` (the library open when the write started: a library opened
// meanwhile never receives it).
Rx<SessionWriteDone> spawn_session_write(std::shared_ptr<db::AppDb> db, std::filesystem::path library,
                                         session_state::SessionCapture capture, Repaint repaint);

struct SessionReadRequest {
  // The stored texts, none for a key without a value.
  std::optional<std::string> session_text{};
  std::optional<std::string> legacy_tabs_text{};
  std::optional<std::string> legacy_history_text{};
  // False: the default session, whatever is stored.
  bool remember = true;
  std::string default_name{};
  std::string default_color{};
  // The folders the tabs of a session made up here (none stored) start collapsed.
  std::vector<std::string> collapsed_when_made{};
};

struct SessionReadDone {
  session_state::PreparedSession prepared{};
  bool write_back = false;
};

// The session as `load_session_for_install` makes it, on a worker.
Rx<SessionReadDone> spawn_session_read(std::shared_ptr<db::AppDb> db, SessionReadRequest request, Repaint repaint);

// Loads the session of the request (a text that does not read whole is kept aside in `db`
// first, when there is one) and prepares it for installing.
SessionReadDone load_session_for_install(const db::AppDb* db, SessionReadRequest request);

}  // namespace quillmar::backend
