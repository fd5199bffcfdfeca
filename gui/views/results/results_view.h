#pragma once
// The results list: the active tab's sounds.
// Until the panel's own view is built it shows its name where the layout puts it.
#include "gui/models/requests.h"

namespace quillmar::views::results {

void draw_results_panel(requests::RequestQueue& queue);

}  // namespace quillmar::views::results
