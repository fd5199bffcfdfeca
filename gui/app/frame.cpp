#include "gui/app/frame.h"

#include "gui/app/app_state.h"
#include "gui/app/frame_steps.h"
#include "gui/app/player_waveform.h"

namespace quillmar::app {
namespace {

void phase_results_of_import(QuillmarApp& app, FrameContext& frame) {
  poll_import_progress(app, frame);
  poll_daw_integration(app, frame);
}

void phase_library_and_pages(QuillmarApp& app, FrameContext& frame) {
  poll_database_switch(app, frame);
  poll_database_actions(app, frame);
  poll_list_pages(app, frame);
}

void phase_caches_and_flush(QuillmarApp& app, FrameContext& frame) {
  poll_caches_and_reads(app, frame);
  poll_flush_and_transfers(app, frame);
}

constexpr std::array<FramePhase, 17> kPhases{{
    {"frame set-up", keep_toolkit_and_poll_colour_panel},
    {"start-up theme", apply_startup_theme},
    {"theme clock", run_theme_clock},
    {"backend update drain", drain_backend_updates},
    {"refresh on focus", refresh_on_focus},
    {"online ticks", run_online_ticks},
    {"accessibility prompt", show_accessibility_prompt_once},
    {"window handle and drops", keep_window_handle_and_drag_out_drops},
    {"frame time start", start_frame_time},
    {"preview load results", apply_preview_load_results},
    {"background results", poll_background_results},
    {"import and integration", phase_results_of_import},
    {"library switch, actions and pages", phase_library_and_pages},
    {"caches, reads and flush", phase_caches_and_flush},
    {"automation hooks", run_automation_hooks},
    {"keyboard dispatch", dispatch_keyboard},
    {"layout, windows and overlays", draw_layout_and_windows},
}};

void take_player_pictures(QuillmarApp& app, FrameContext& /*frame*/) {
  apply_waveform_results(app);
  apply_xray_results(app);
}

// While the window draws nothing: what keeps coming without the window asking. The core's
// events come for as long as a sound plays and the pictures in progress send a snapshot
// every few blocks, so both are taken; a sound loaded just before still starts. Every other
// job answers once, and its answer waits on its channel for the next frame.
constexpr std::array<FramePhase, 3> kHiddenSteps{{
    {"backend update drain", drain_backend_updates},
    {"preview load results", apply_preview_load_results},
    {"player pictures", take_player_pictures},
}};

}  // namespace

const std::array<FramePhase, 17>& frame_phases() { return kPhases; }

void run_hidden_steps(QuillmarApp& app, FrameContext& frame) {
  for (const FramePhase& step : kHiddenSteps) {
    if (frame.phase_trace) frame.phase_trace->push_back(step.name);
    step.run(app, frame);
  }
}

void run_frame(QuillmarApp& app, FrameContext& frame) {
  for (const FramePhase& phase : kPhases) {
    if (frame.phase_trace) frame.phase_trace->push_back(phase.name);
    phase.run(app, frame);
  }
  frame.list_page_pending = app.jobs.page_rx.has_value();
}

}  // namespace quillmar::app
