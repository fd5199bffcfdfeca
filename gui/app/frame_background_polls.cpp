// Phases 11 and 12: background conversions, device migration, the theme font catalogue,
// plug-in targets, fast-effects status, the plug-in rack, recordings and renders; and the
// DAW integration check and install.
#include "gui/app/background_job_polls.h"
#include "gui/app/channel_previews.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/dsp_rack_panel.h"
#include "gui/app/frame_steps.h"
#include "gui/app/output_recording.h"
#include "gui/app/player_test_presets.h"
#include "gui/app/plugin_picker_actions.h"
#include "gui/app/settings_setters.h"
#include "gui/app/transport_actions.h"

namespace quillmar::app {

void poll_background_results(QuillmarApp& app, FrameContext& frame) {
  apply_player_test_presets(app);
  // The player's channel previews and the recordings still saving.
  poll_downmix_result(app);
  poll_ms_decode_result(app);
  poll_device_switch(app, frame);
  // The font catalogue, the plug-in editors' target and the rack panel.
  poll_system_fonts(app);
  sync_vst_target(app);
  start_pending_vst_editor_open(app);
  poll_rack_panel(app, frame);
  poll_multichannel_result(app);
  poll_recording_saves(app);
  poll_render_result(app);
}

void poll_daw_integration(QuillmarApp& app, FrameContext& frame) {
  poll_daw_integration_check(app, frame);
  poll_daw_integration_install(app, frame);
  poll_daw_transfer_folder(app);
}

}  // namespace quillmar::app
