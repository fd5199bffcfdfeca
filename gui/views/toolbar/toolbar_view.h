#pragma once
// The toolbar: search, scopes, library actions and the window's switches.
// Until the panel's own view is built it shows its name where the layout puts it.
#include "gui/models/requests.h"

namespace quillmar::views::toolbar {

void draw_toolbar_panel(requests::RequestQueue& queue);

}  // namespace quillmar::views::toolbar
