#pragma once
// The inspector column: metadata, super tags, effects and images of the selection.
// Until the panel's own view is built it shows its name where the layout puts it.
#include "gui/models/requests.h"

namespace quillmar::views::inspector {

void draw_inspector_panel(requests::RequestQueue& queue);

}  // namespace quillmar::views::inspector
