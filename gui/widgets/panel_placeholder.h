#pragma once
// What a panel shows before its own view is built: its name, centred in the space the
// layout gave it, in the muted text colour.
#include <string_view>

namespace quillmar::widgets {

void panel_placeholder(std::string_view title);

}  // namespace quillmar::widgets
