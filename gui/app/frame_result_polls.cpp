// Phase 14: player levels, the in-memory index status, the cover and list waveform
// caches, player waveforms, inspector reads and drag-out renders.
#include <imgui.h>

#include "gui/app/app_state.h"
#include "gui/app/drag_renders.h"
#include "gui/app/frame_steps.h"
#include "gui/app/identified_regions.h"
#include "gui/app/level_meter.h"
#include "gui/app/list_pictures.h"
#include "gui/app/player_waveform.h"
#include "gui/app/settings_artwork_scan.h"

namespace quillmar::app {

void poll_caches_and_reads(QuillmarApp& app, FrameContext& frame) {
  // The toolkit's frame time; none headless (a test steps the bars itself).
  const double frame_ms = ImGui::GetCurrentContext() ? ImGui::GetIO().DeltaTime * 1000.0 : 0.0;
  update_meter_levels(app, frame_ms);
  apply_waveform_results(app);
  apply_xray_results(app);
  // The drag-out render that finished, then the player's region rendered ahead.
  poll_drag_render_result(app);
  pre_render_drag_audio(app, frame);
  poll_identified_regions(app);
  pump_list_pictures(app);
  // The settings window's artwork scan answers even while the window is closed.
  poll_artwork_actions(app, frame.repaint);
}

}  // namespace quillmar::app
