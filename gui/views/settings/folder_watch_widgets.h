#pragma once
// Small painters the folder-watch rows and dialog share: a line of text in a colour and
// size of the caller's, and the hover reason of a disabled control.
#include <string_view>

#include "gui/views/settings/settings_kit.h"

namespace quillmar::views::settings {

// `points` plus the kit's font offset (never below 1), in `colour`; wraps at `wrap_width`
// when it is above 0.
void coloured_text(const SettingsKit& kit, std::string_view text, Color32 colour, float points, float wrap_width = 0);
// The last item's tooltip while the pointer is over it, even when it is disabled.
void disabled_reason(std::string_view text);

}  // namespace quillmar::views::settings
