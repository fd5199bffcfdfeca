#pragma once
// The results list: the active tab's sounds as rows under a column header, or as a grid of
// waveform tiles, or an empty or importing state. Drawn below the library tab strip
// (views/tabs); it reads the frame's `ResultsViewState` and pushes `ResultsRequest`s for
// everything it wants changed (scrolling, paging, selection, drags, menus, inline edits).
#include "gui/models/requests.h"
#include "gui/models/results_view_state.h"

namespace quillmar::views::results {

void draw_results_panel(const asset_list::ResultsViewState& state, requests::RequestQueue& queue);

}  // namespace quillmar::views::results
