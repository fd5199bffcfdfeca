#pragma once
// Opening another library for a tab (activating a tab bound to it, applying a saved tab of
// it): the old session is kept and written first, the switch runs on the backend's
// worker, and the frame finishes it (frame_database_switch.cpp).
#include <optional>
#include <string>

#include "gui/app/app_state.h"

namespace quillmar::app {

// A library switch, a database action or a folder deletion is running.
bool database_job_running(const QuillmarApp& app);
// The session stored into the open library before its file changes: the active tab
// saved and every dirty key written now.
void save_session_before_library_change(QuillmarApp& app);
// Refused with the busy notice while another library job runs, and while the open
// library is not known (a lost switch whose switch back failed).
void spawn_db_switch_with_tab_action(QuillmarApp& app, std::string target,
                                     std::optional<PendingLibraryTabDatabaseAction> action);

}  // namespace quillmar::app
