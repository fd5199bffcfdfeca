#pragma once
// The answer of a transfer to an editing application: the notice line, the failure report
// the user can copy, the retry request made of the files still to transfer, preview
// playback stopped once files arrived, and the main window sent behind the editing
// application for the targets that show their own window. The transfer jobs themselves
// belong to the transfer subsystem; this is the frame's side of their answer.
#include <string>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

inline constexpr std::chrono::milliseconds DAW_TRANSFER_REPAINT{120};

// The files of `request` still to transfer after `outcome`: the failed ones and, after a
// cancel, the ones never reached; each path once, in the request's order.
std::vector<std::string> daw_import_items_left(const DawImportRequest& request, const DawImportOutcome& outcome);
void poll_daw_import_outcome(QuillmarApp& app, FrameContext& frame);
// The window behind the others; a desktop that cannot is said once on standard error.
void send_main_window_back(QuillmarApp& app);

}  // namespace quillmar::app
