#pragma once
// The sidebar: the folder tree, groups, categories and favourites.
// Until the panel's own view is built it shows its name where the layout puts it.
#include "gui/models/requests.h"

namespace quillmar::views::sidebar {

void draw_sidebar_panel(requests::RequestQueue& queue);

}  // namespace quillmar::views::sidebar
