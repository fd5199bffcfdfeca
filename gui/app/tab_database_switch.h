#pragma once
// Opening another library for a tab (activating a tab bound to it, applying a saved tab of
// it): the old session is kept and written first, the switch runs on the backend's
// worker, and the frame finishes it (frame_database_switch.cpp).
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "gui/app/app_state.h"

namespace quillmar::app {

// A library switch, a database action or a folder deletion is running.
bool database_job_running(const QuillmarApp& app);
// The session stored into the open library before its file changes: the active tab
// saved and every dirty key written now. An error when a key could not be written: the
// keys stay marked, and the caller must not replace the library.
Result<void> save_session_before_library_change(QuillmarApp& app);
// The notice line's text when the library is kept because its UI state was not saved.
std::string unsaved_ui_state_refusal(std::string_view error);
// Refused with the busy notice while another library job runs, and while the open
// library is not known (a lost switch whose switch back failed); refused, with the open
// library kept, when its UI state cannot be saved first.
void spawn_db_switch_with_tab_action(QuillmarApp& app, std::string target,
                                     std::optional<PendingLibraryTabDatabaseAction> action);

}  // namespace quillmar::app
