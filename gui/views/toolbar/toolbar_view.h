#pragma once
// The toolbar: a strip along the window's top that moves the window by its upper half,
// the product name as a gradient logo whose letters are small buttons (the side panes, the
// focused row, the list layout), the search box with its chips and popups, and the
// navigation buttons to the other windows and menus. It draws from the state it is given
// and answers with `requests::ToolbarRequest`s.
#include "gui/models/requests.h"
#include "gui/models/toolbar_state.h"
#include "gui/widgets/window_drag_strip.h"

namespace quillmar::views::toolbar {

// `window` is the native window the drag strip moves (none: no strip).
void draw_toolbar(const quillmar::toolbar::ToolbarState& state, requests::RequestQueue& queue,
                  widgets::WindowControls* window);

}  // namespace quillmar::views::toolbar
