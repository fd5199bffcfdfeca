#include "gui/app/app_exit.h"

#include <chrono>
#include <string>

#include "core/base/clock.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/db/app_db.h"
#include "core/query/asset_query.h"
#include "gui/app/app_state.h"
#include "gui/app/color_manager.h"
#include "gui/app/library_tabs.h"
#include "gui/app/session_flush.h"
#include "gui/app/theme_commands.h"
#include "gui/backend/backend.h"

namespace quillmar::app {
namespace {

namespace dlc = diagnostic_log_commands;

// Steps filled by the parts that own what they save or stop (the list waveform cache is
// still to come).
void commit_open_colour_edit(QuillmarApp& app) { color_manager::confirm_color_edit(app); }
void cancel_list_waveforms(QuillmarApp& /*app*/) {}
void drop_pending_import_selection(QuillmarApp& app) { app.road.pending_import_selection.reset(); }
void save_library_session(QuillmarApp& app) {
  if (!session_saving_allowed(app)) return;
  save_library_tab_state_at(app, app.tabs.active_tab);
  mark_ui_key_dirty(app, session_state::SESSION_KEY);
}
void flush_theme_overrides(QuillmarApp& app) { flush_theme_overrides_at_exit(app); }
void write_dirty_ui_keys(QuillmarApp& app) { flush_tree_state_inner(app, {.force = true, .exit = true}); }

void cancel_running_queries(QuillmarApp& app) {
  if (app.backend) db::advance_asset_query_generation();
}

void forget_player_loads(QuillmarApp& app) { app.player.transport.pending_load_path.reset(); }

// A running import is stopped at close: its threads would otherwise run on into the
// process's exit and use libraries already torn down (program_entry waits for them).
void stop_running_import(QuillmarApp& app) {
  if (app.backend) app.backend->import().cancel_import();
}

// The watch's threads stop here, and its "scan running" mark is cleared, before the log is
// folded: the backend's own stop at its drop then finds the mark clear and writes nothing.
void stop_folder_watch(QuillmarApp& app) {
  if (app.backend) app.backend->folder_watch().stop();
}

// Last, after every write of the exit: the log folded into the library and truncated, so
// the next start finds no log to vouch for. Readers of this process that outlive the exit
// would otherwise keep the write connection's close from folding it in.
void fold_library_log(QuillmarApp& app) {
  if (!app.backend || !app.backend->core().db) return;
  if (auto folded = app.backend->core().db->checkpoint_wal("exit"); !folded) {
    dlc::write_stderr("[Quillmar][shutdown] library log not folded: " + folded.error());
  }
}

}  // namespace

void run_exit(QuillmarApp& app) {
  commit_open_colour_edit(app);
  cancel_list_waveforms(app);
  cancel_running_queries(app);
  forget_player_loads(app);
  stop_running_import(app);
  const auto flush_started = std::chrono::steady_clock::now();
  drop_pending_import_selection(app);
  save_library_session(app);
  flush_theme_overrides(app);
  write_dirty_ui_keys(app);
  const std::string elapsed = std::to_string(clock::elapsed_ms(flush_started));
  dlc::write_stderr("[Quillmar][shutdown] ui-state flush elapsed_ms=" + elapsed);
  dlc::record_app_event("shutdown.ui_state_flush", {{"elapsed_ms", elapsed}});
  stop_folder_watch(app);
  fold_library_log(app);
}

}  // namespace quillmar::app
