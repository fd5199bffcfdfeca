#pragma once
// The toolbar between the state and its view: the state it draws from (the chips built
// here, the scope label in the current language), carrying out what it asked for, the
// advanced filter panel's actions, and the frame's duty of running a debounced search.
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/toolbar_requests.h"

namespace quillmar::app {

toolbar::ToolbarState toolbar_state_of(const QuillmarApp& app);
// The search chip, the scope chip and one chip per part of the applied advanced filter.
std::vector<toolbar::Chip> toolbar_chips(const QuillmarApp& app);

void carry_out_toolbar_request(QuillmarApp& app, FrameContext& frame, requests::ToolbarRequest request);
void run_advanced_filter_action(QuillmarApp& app, requests::AdvancedFilterAction action, const std::string& id);
// The text prompt's confirmation of a preset's new name.
void confirm_filter_preset_rename(QuillmarApp& app, const std::string& id, const std::string& name);

// What the toolbar does each frame before it is drawn (a test build's popup preset); the
// search whose debounce has passed runs with the library polls (frame_steps.h).
void run_toolbar_frame_duties(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
