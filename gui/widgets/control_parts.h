#pragma once
// The parts the controls share: an exact-size item that senses the pointer (or clicks),
// and the report of a painted control to the theme editor's hit list.
#include <imgui.h>

#include <string_view>

#include "gui/style/style_class.h"
#include "gui/style/style_ctx.h"
#include "gui/widgets/styled_surface.h"

namespace quillmar::widgets {

enum class Sense : std::uint8_t { Hover, Click };

// Adds an item of exactly `size` at the cursor. `Click` makes it a button (click and
// keyboard focus) under the id of `id_text`; `Hover` only senses the pointer. `clicked` is
// the button's press (on release).
Response allocate_exact(ImVec2 size, std::string_view id_text, Sense sense);
// As above under an id already made.
Response allocate_exact(ImVec2 size, ImGuiID id, Sense sense);

// Reports the response's rectangle under the class; nothing unless the context records.
void record(const style::StyleCtx& ctx, const Response& response, style::ComponentClass component);

// The rectangle scaled about its centre.
void scale_about_centre(ImVec2& min, ImVec2& max, float factor);

}  // namespace quillmar::widgets
