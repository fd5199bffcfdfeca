/*
 * Paints coloured text straight onto the window's draw list and explains disabled controls in a
 * tooltip. Both work from ImGui's current state, one from the cursor and the other from the last
 * item, so the place of the call matters.
 */
#include "gui/views/settings/folder_watch_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::settings {

void coloured_text(const SettingsKit& kit, std::string_view text, Color32 colour, float points, float wrap_width) {
  // A large negative offset cannot bring the size below 1. If no font is found, the current one is
  // used at its own size and `points` has no effect.
  const fonts::ScaledFont font = widgets::font_for(style::FontWeight::Regular, std::max(points + kit.font_offset, 1.0f));
  ImFont* face = font.font ? font.font : ImGui::GetFont();
  const float px = font.font ? font.size : ImGui::GetFontSize();
  const ImVec2 extent = face->CalcTextSizeA(px, FLT_MAX, wrap_width, text.data(), text.data() + text.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(face, px, at, widgets::to_imgui(colour), text.data(), text.data() + text.size(),
                                      wrap_width);
  // Painting on the draw list does not move the cursor, so the measured size is claimed here;
  // without it the next item would cover the text.
  ImGui::Dummy(widgets::at_least_one_pixel(extent));
}

void disabled_reason(std::string_view text) {
  // ImGui reports a disabled item as not hovered unless this flag is given. An empty text shows no
  // tooltip.
  if (text.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

}  // namespace quillmar::views::settings
