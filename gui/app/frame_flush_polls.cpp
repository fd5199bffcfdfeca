// Phase 14: the subtitle task, the library session read or written on a worker, the
// debounced UI-state and theme-overrides flush, AI ticks and downloads, the output-device
// list, transfer outcomes and the pending import.
#include <utility>

#include "gui/app/ai_ticks.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_steps.h"
#include "gui/app/import_flow.h"
#include "gui/app/session_flush.h"
#include "gui/app/session_io.h"
#include "gui/app/settings_setters.h"
#include "gui/app/subtitle_driver.h"
#include "gui/app/theme_commands.h"
#include "gui/app/transfer_outcomes.h"

namespace quillmar::app {

namespace {

// Written once no page is on its way and no refresh waits, so a write never competes with
// the list; held back meanwhile, with a frame asked for soon.
void flush_ui_state(QuillmarApp& app, FrameContext& frame) {
  poll_session_io(app);
  if (!app.list.page_loading && !app.list.refresh_pending) {
    flush_tree_state_inner(app, {.force = false, .prefer_nonblocking = true, .exit = false});
  } else if (app.ui_state.ui_dirty_since) {
    frame.repaint.request_repaint_after(UI_STATE_HELD_BACK_REPAINT);
  }
  // A debounce still running asks for the frame that ends it (without a library the keys
  // only wait).
  if (auto since = app.ui_state.ui_dirty_since; since && app.backend) {
    const auto left = UI_STATE_DEBOUNCE - (app.ui_state.clock->now() - *since);
    frame.repaint.request_repaint_after(
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(1)));
  }
}

// The import waiting for the frame goes to the import road.
void hand_over_pending_import(QuillmarApp& app, FrameContext& frame) {
  if (auto paths = std::exchange(app.polls.pending_import, std::nullopt)) do_import(app, std::move(*paths), frame.now);
}

}  // namespace

void poll_flush_and_transfers(QuillmarApp& app, FrameContext& frame) {
  flush_theme_overrides_when_due(app, frame);
  flush_ui_state(app, frame);
  poll_subtitle_task(app, frame);
  refresh_lyric_segments(app);
  run_ai_ticks(app, frame);
  poll_output_devices(app);
  // What a transfer to an editing application answered.
  poll_daw_import_outcome(app, frame);
  hand_over_pending_import(app, frame);
}

}  // namespace quillmar::app
