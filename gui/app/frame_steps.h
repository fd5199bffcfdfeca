#pragma once
// The steps of a frame's phases (frame.h), grouped by the file that holds them. Every step
// runs on every frame; a step with nothing to do returns at once. Steps still empty are
// filled by the work that builds their part of the window.
#include "core/query/asset_order.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

struct QuillmarApp;
struct ListArea;

// frame_prologue.cpp: toolkit set-up, theme clock, focus, first-frame prompts, playback sync.
void keep_toolkit_and_poll_colour_panel(QuillmarApp& app, FrameContext& frame);
void apply_startup_theme(QuillmarApp& app, FrameContext& frame);
void run_theme_clock(QuillmarApp& app, FrameContext& frame);
void refresh_on_focus(QuillmarApp& app, FrameContext& frame);
void show_accessibility_prompt_once(QuillmarApp& app, FrameContext& frame);
void keep_window_handle_and_drag_out_drops(QuillmarApp& app, FrameContext& frame);
void start_frame_time(QuillmarApp& app, FrameContext& frame);
void apply_preview_load_results(QuillmarApp& app, FrameContext& frame);

// frame_drain.cpp: the core's events and the backend's queues.
void drain_backend_updates(QuillmarApp& app, FrameContext& frame);

// frame_online.cpp: the settings window's online ticks.
void run_online_ticks(QuillmarApp& app, FrameContext& frame);

// frame_background_polls.cpp: conversions, devices, plug-in targets, renders, DAW integration.
void poll_background_results(QuillmarApp& app, FrameContext& frame);
void poll_daw_integration(QuillmarApp& app, FrameContext& frame);

// frame_import.cpp: import progress and what follows an import.
void poll_import_progress(QuillmarApp& app, FrameContext& frame);

// frame_database_switch.cpp: switch upgrade and switch messages; directory counts, pages, notice.
void poll_database_switch(QuillmarApp& app, FrameContext& frame);
void poll_list_pages(QuillmarApp& app, FrameContext& frame);

// frame_database_actions.cpp: outcomes of database actions and folder deletions.
void poll_database_actions(QuillmarApp& app, FrameContext& frame);

// frame_result_polls.cpp: levels, index status, covers, waveforms, inspector reads, drag renders.
void poll_caches_and_reads(QuillmarApp& app, FrameContext& frame);

// frame_flush_polls.cpp: subtitles, the UI-state flush, AI ticks, devices, transfers, pending import.
void poll_flush_and_transfers(QuillmarApp& app, FrameContext& frame);

// frame_hooks.cpp: automation hooks, dropped files, refresh passes, the selected row's waveform.
void run_automation_hooks(QuillmarApp& app, FrameContext& frame);

// frame_keyboard.cpp: keyboard shortcuts.
void dispatch_keyboard(QuillmarApp& app, FrameContext& frame);

// frame_layout.cpp: the panels, windows and overlays, and the frame's end.
void draw_layout_and_windows(QuillmarApp& app, FrameContext& frame);
// The following page of the list: 250 rows after the last page's cursor where the
// engine pages by key, after the rows loaded so far where it pages by position.
db::AssetQueryPageDto next_page_request(const ListArea& list);

}  // namespace quillmar::app
