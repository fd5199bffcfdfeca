// Phases 1 to 3 and 5 to 10: the toolkit context (a closing click's double held back) and
// the colour panel, the start-up theme, the light/dark clock, refresh on regaining focus,
// the one-time prompt, the window handle and drag-out drops, the frame-time start and the
// preview load results.
#include <cstdlib>

#include "gui/app/app_state.h"
#include "gui/app/closing_click.h"
#include "gui/app/color_manager.h"
#include "gui/app/frame_steps.h"
#include "gui/app/list_reload.h"
#include "gui/app/native_drag.h"
#include "gui/app/player_transport.h"
#include "gui/app/theme_commands.h"

namespace quillmar::app {

void keep_toolkit_and_poll_colour_panel(QuillmarApp& app, FrameContext& /*frame*/) {
  hold_back_closing_click(app.closing_click);
  color_manager::poll_native_panel(app);
}

void apply_startup_theme(QuillmarApp& app, FrameContext& frame) { apply_startup_theme_once(app, frame, process_env); }

void run_theme_clock(QuillmarApp& app, FrameContext& frame) {
  run_auto_theme_clock(app, frame, process_env, local_seconds_now());
}

void refresh_on_focus(QuillmarApp& app, FrameContext& frame) {
  // Headless frames know no focus: nothing changes.
  if (!frame.window_focused) return;
  const bool focused = *frame.window_focused;
  const bool was_focused = app.player.window_focused;
  app.player.window_focused = focused;
  if (!app.settings.settings.refresh_on_focus || app.list.page_loading || app.list.refresh_pending) return;
  if (!focused || was_focused || !app.backend) return;
  app.list.refresh_pending = false;
  if (!similarity_holds_list(app)) reload_current(app);
  app.backend->sidebar().spawn_sidebar_snapshot_refresh();
  clear_focus_past_rows(app);
}

void show_accessibility_prompt_once(QuillmarApp& app, FrameContext& /*frame*/) {
  // The desktop grants the keyboard automation to every program here: the system always
  // answers "trusted", so the hint never shows; it is considered once all the same.
  app.player.accessibility_prompt_shown = true;
}

// The native handle is SDL's and stays with the window shell (it starts the drags). Files
// that come back onto the window from its own drag are not imported.
void keep_window_handle_and_drag_out_drops(QuillmarApp& app, FrameContext& frame) {
  if (native_drag::poll_drag_session(app.polls.native_drag, frame.dropped_files)) frame.dropped_files.clear();
}

void start_frame_time(QuillmarApp& app, FrameContext& frame) {
  // Read on every frame: the switch may be set while the program runs under a debugger.
  if (std::getenv("QUILLMAR_PERF") == nullptr) return;
  frame.perf_started_at = std::chrono::steady_clock::now();
  frame.selected_at_start = app.list.selected_index;
}

void apply_preview_load_results(QuillmarApp& app, FrameContext& /*frame*/) { poll_load_outcomes(app); }

}  // namespace quillmar::app
