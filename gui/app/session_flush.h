#pragma once
// What the window remembers between runs, written into the open library's UI key-value
// store: keys are marked dirty as the state changes and written together 300 ms after the
// last mark (or at once when forced, or in one transaction at exit). Also both ends of the
// library session: installing a loaded session into the tabs and the list, and gathering
// the session to store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/app_state.h"
#include "gui/models/session_state.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db

namespace quillmar::app {

inline constexpr std::chrono::milliseconds UI_STATE_DEBOUNCE{300};
inline constexpr std::chrono::milliseconds UI_STATE_HELD_BACK_REPAINT{200};

// Inserts the key and restarts the debounce.
void mark_ui_key_dirty(QuillmarApp& app, std::string_view key);
// Whether the session may be stored now: the user remembers it and no session is being
// read, installed or replaced.
bool session_saving_allowed(const QuillmarApp& app);
// Stores the live list view into the active tab (unless a restore still waits) and marks
// "library-session-state", when session_saving_allowed.
void mark_session_dirty(QuillmarApp& app);

// Makes `session` the open tabs and applies its active tab to the list (a first page
// starts, its selection and scroll restored when that page arrives). `write_back`: store
// the session again once that restore is done.
void install_library_session(QuillmarApp& app, session_state::LibrarySessionState session, bool write_back);
// The same with the session spread over the tab lists already (session_state::prepare_session).
void install_prepared_library_session(QuillmarApp& app, session_state::PreparedSession prepared, bool write_back);
// The session as it would be stored now.
session_state::LibrarySessionState current_library_session_state(const QuillmarApp& app);
// Applies the pending restore when the rows on screen belong to its query; drops it when
// a newer query replaced that one.
void apply_pending_session_restore(QuillmarApp& app);

struct FlushMode {
  bool force = false;
  bool prefer_nonblocking = false;
  bool exit = false;
  // The session written here and now, after any write on its way (before the open library
  // is replaced); otherwise a large session goes to a worker (session_io.h).
  bool session_in_place = false;
};
// Writes the dirty keys (see the header comment); a key that fails stays dirty and is
// tried again 300 ms later. The first failure's text, none when everything taken was
// written (or nothing was due).
std::optional<std::string> flush_tree_state_inner(QuillmarApp& app, FlushMode mode);
// Flushing now, as the tab operations and the library-replacing jobs do.
inline std::optional<std::string> flush_now(QuillmarApp& app) { return flush_tree_state_inner(app, {.force = true}); }

// The JSON text stored under `key` from the current state; none for a key this window
// does not write (or whose value cannot be written).
std::optional<std::string> ui_key_text(const QuillmarApp& app, std::string_view key);

// The file beside a library that holds UI keys whose exit write failed.
std::filesystem::path ui_state_recovery_path(const std::filesystem::path& library);
// Writes the keys of a recovery file left by an earlier run into `db` and removes the
// file when all were written; the number written.
std::size_t replay_ui_state_recovery(const db::AppDb& db);

// Loads the stored session and saved tabs of the open library and installs them (at
// start-up and when another library's UI state arrives): the texts as read, none when
// the key has no value. A large session is read on a worker and installed by a later
// frame (session_io.h).
void install_stored_library_session(QuillmarApp& app, std::optional<std::string> session_text,
                                    std::optional<std::string> legacy_tabs_text,
                                    std::optional<std::string> legacy_history_text);
void install_saved_library_tabs(QuillmarApp& app, const std::optional<std::string>& text);

}  // namespace quillmar::app
