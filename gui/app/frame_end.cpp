/*
 * Asks for a later frame while sound, jobs or timed lines need one, and writes the frame's timing
 * to stderr. Both steps run last in draw_layout_and_windows, after the views' requests are carried
 * out, so a job started by this frame's click already counts. The application state is only read
 * here, and no request is remembered between frames. The theme editor's full-window previews
 * return earlier and reach neither step.
 */
#include "gui/app/frame_end.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/base/clock.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/app_state.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
namespace dlc = diagnostic_log_commands;

constexpr auto kPlaybackRepaint = 50ms;
// A level bar this low is under half a pixel of the meter: it has finished falling.
constexpr float kMeterAtRest = 1e-3f;
constexpr auto kDatabaseJobRepaint = 80ms;
constexpr double kSlowFrameMs = 8.0;
constexpr auto kFolderWatchSyncRepaint = 250ms;
constexpr auto kFolderWatchFinishedShown = std::chrono::seconds(12);
constexpr auto kImportClockRepaint = 1000ms;
constexpr auto kPluginActivityRepaint = 100ms;

// A job counts as pending for as long as its receiver is held, so whoever takes the answer must
// also reset the receiver or the 80 ms repaints go on.
bool database_job_pending(const QuillmarApp& app) {
  return app.jobs.db_switch_rx.has_value() || app.jobs.tab_database_action_rx.has_value() ||
         app.jobs.db_action_rx.has_value();
}

std::string selection_text(const std::optional<std::size_t>& index) {
  return index ? fmt::format("Some({})", *index) : std::string("None");
}

// A running folder-watch sync: 250 ms for its status line; a finished batch's line goes
// 12 s after its end. A running import: once a second for its clock. Plug-in activity:
// 100 ms.
void request_event_repaints(const QuillmarApp& app, FrameContext& frame) {
  const FolderWatchArea& fw = app.folder_watch;
  if (fw.syncing) frame.repaint.request_repaint_after(kFolderWatchSyncRepaint);
  if (!fw.syncing && fw.last_sync_finished_at && fw.sync_summary) {
    const auto left = kFolderWatchFinishedShown - (frame.now - *fw.last_sync_finished_at);
    if (left >= std::chrono::steady_clock::duration::zero()) {
      // The cast drops the fraction, so 1 ms is added to land past the end: 400.7 ms left asks for
      // 401 ms, and 0.5 ms left asks for 1 ms rather than 0.
      frame.repaint.request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(left) + 1ms);
    }
  }
  if (app.import.active && !app.import.terminal_handled) frame.repaint.request_repaint_after(kImportClockRepaint);
  if (app.plugin_editor.plugin_activity) frame.repaint.request_repaint_after(kPluginActivityRepaint);
}

}  // namespace

bool playback_asks_for_frames(const PlayerTransportState& t) {
  if (t.loaded_path && t.is_playing) return true;
  // One bar above 0.001 is enough, even with no sound loaded; an empty meter asks for nothing.
  return std::any_of(t.meter_levels.begin(), t.meter_levels.end(), [](float level) { return level > kMeterAtRest; });
}

void request_frame_end_repaints(const QuillmarApp& app, FrameContext& frame) {
  if (playback_asks_for_frames(app.player.transport)) frame.repaint.request_repaint_after(kPlaybackRepaint);
  if (database_job_pending(app)) frame.repaint.request_repaint_after(kDatabaseJobRepaint);
  request_event_repaints(app, frame);
}

void log_frame_time(const QuillmarApp& app, const FrameContext& frame) {
  if (!frame.perf_started_at) return;
  const double elapsed = clock::fractional_ms(std::chrono::steady_clock::now() - *frame.perf_started_at);
  // Compares row indexes, not sounds. A changed selection is logged however fast the frame was,
  // and takes the place of the slow-frame line.
  if (app.list.selected_index != frame.selected_at_start) {
    dlc::write_stderr(fmt::format("[PERF] === 选中变化帧 total = {:.2f}ms (sel {} -> {}) ===", elapsed,
                                  selection_text(frame.selected_at_start), selection_text(app.list.selected_index)));
  } else if (elapsed > kSlowFrameMs) {
    dlc::write_stderr(fmt::format("[PERF] frame = {:.2f}ms", elapsed));
  }
}

}  // namespace quillmar::app
