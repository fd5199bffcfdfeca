#pragma once
// The frame's polls of the background jobs around the player and the settings that have
// no file of their own: the system font catalogue, the plug-in editors' target file, the
// plug-in rack panel (its first load, its render, its live status) and the editing
// applications' integration check and install. Each runs every frame and returns at once
// when it has nothing to do.
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

inline constexpr std::chrono::milliseconds RACK_STATUS_REPAINT{250};
// While the rack's render runs its answer is looked for this often.
inline constexpr std::chrono::milliseconds RACK_RENDER_POLL{80};
inline constexpr std::chrono::milliseconds EDITOR_QUEUED_REPAINT{100};
inline constexpr std::chrono::milliseconds DAW_INTEGRATION_REPAINT{100};

// Starts loading the font catalogue once (the settings' font choice asks for it).
// When it arrives the stored interface font is applied (theme_font.h).
void request_system_fonts(QuillmarApp& app);
void poll_system_fonts(QuillmarApp& app);
// The focused row's file goes to the plug-in editors when it changed; a failure is shown
// in the plug-in panel and tried again next frame.
void sync_vst_target(QuillmarApp& app);
// The open rack panel's data fetched once, the render's answer, the live status, and the
// queued editor opening started.
void poll_rack_panel(QuillmarApp& app, FrameContext& frame);
void poll_daw_integration_check(QuillmarApp& app, FrameContext& frame);
void poll_daw_integration_install(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
