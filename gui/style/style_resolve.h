#pragma once
// Readable colours: the contrast ratio of two colours, the dark or light foreground that
// reads on a background, and a disabled text colour that still reads. Resolution of a
// complete style from the registry's layers is `StyleRegistry::resolve_for_state`.
#include "gui/style/theme_color.h"

namespace quillmar::style::registry {

using theme::Color32;

// The contrast ratio of the two colours' red, green and blue (alpha ignored), 1 to 21.
float contrast_ratio(Color32 a, Color32 b);
// #17191c, or #f7f9fa when that one contrasts more with the background.
Color32 on_color(Color32 background);
// Text blended 54/46 toward the background, moved toward the on-colour just far enough to
// keep a contrast of 3 with the background. Opaque.
Color32 disabled_text(Color32 text, Color32 background);

}  // namespace quillmar::style::registry
