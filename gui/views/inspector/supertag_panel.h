#pragma once
// The SuperTag side panel: the heading, the categories of tag pills (each collapsible,
// each ending in a "+" pill in edit mode), the pill drag that reorders a category with
// its settle glide, and the two mode buttons at the foot. It draws from the state it is
// given and answers with one frame's actions and the drag record it holds afterwards.
#include "gui/models/supertag_panel.h"

namespace quillmar::views::inspector {

// Fills the available area of the current window.
supertag::PanelFrame show_supertag_panel(const supertag::SuperTagPanelState& state);

}  // namespace quillmar::views::inspector
