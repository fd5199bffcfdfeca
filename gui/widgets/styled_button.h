#pragma once
// A button whose whole look comes from a resolved style instead of the toolkit's default
// visuals: exactly the given size, the label in its own colour and font weight, the style's
// drop shadow and gradient fill painted under it. The segments of mode selectors and the
// add buttons of empty lists use it.
#include <imgui.h>

#include <string_view>

#include "gui/style/style_def.h"
#include "gui/widgets/styled_surface.h"

namespace quillmar::widgets {

struct StyledButtonLabel {
  std::string_view text;
  Color32 colour;  // toolkit colour
  style::FontWeight weight = style::FontWeight::Regular;
};

// Shadow (the hover look's while enabled and hovered, when the style has one) and gradient
// (only while enabled, unhovered and unfocused) lie under the button; a flat button draws
// no strokes. The style applies to this button only. `clicked` of the response tells a
// press; the id is the label's, so a caller drawing two alike pushes an id.
Response styled_fixed_size_button(const ResolvedStyle& s, ImVec2 size, const StyledButtonLabel& label,
                                  bool flat = false);

}  // namespace quillmar::widgets
