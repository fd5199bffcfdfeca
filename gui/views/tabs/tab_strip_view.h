#pragma once
// The library tab strip across the top of the results list: one coloured tab per open
// tab, dragged sideways to reorder (never the default tab), clicked to activate, right
// clicked for its menu, and the "+" that opens a new tab. Takes 30 points of height.
#include "gui/models/requests.h"
#include "gui/models/results_view_state.h"

namespace quillmar::views::tabs {

inline constexpr float TAB_MIN_WIDTH = 40.0f;
inline constexpr float TAB_MAX_WIDTH = 142.0f;

// The width of a tab whose label is `label_width` wide.
float tab_width(float label_width);

void draw_tab_strip(const asset_list::ResultsViewState& state, requests::RequestQueue& queue);

}  // namespace quillmar::views::tabs
