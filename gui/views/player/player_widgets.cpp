/*
 * The zoom handle and the channel button each lay an invisible ImGui button over their area first,
 * then paint over it with the state that button reports, so both need a current window. The path
 * label leaves drawing and click sensing to the text helper and adds the hand cursor. Button and
 * label record their rectangle with the style context under their component class; the handle
 * takes its colours from the caller and records nothing. Changed values go back through references
 * or the returned result.
 */
#include "gui/views/player/player_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "gui/views/player/player_paint.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::player {

ZoomHandleResult wave_zoom_handle_slider(const char* id, const app::PanelRect& track, bool vertical, float& value,
                                         float min, float max, theme::Color32 handle, theme::Color32 active_handle) {
  ZoomHandleResult out;
  ImGui::SetCursorScreenPos(ImVec2(track.x0, track.y0));
  ImGui::InvisibleButton(id, widgets::at_least_one_pixel(ImVec2(track.width(), track.height())));
  out.response = widgets::last_item_response();
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  if (hovered) ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeNS : ImGuiMouseCursor_ResizeEW);
  const ImVec2 p = ImGui::GetIO().MousePos;
  if ((active || ImGui::IsItemClicked()) && ImGui::IsMousePosValid(&p)) {
    const float next = app::zoom_handle_value(vertical, track, p.x, p.y, min, max);
    // A pointer held still maps to the same value, so `changed` stays false and the caller hears
    // of real moves only.
    if (next != value) {
      value = next;
      out.changed = true;
    }
  }
  // Worked out after the update above, so the square is drawn at the new value in the same frame.
  const float along = app::zoom_handle_position(vertical, track, value, min, max);
  const float x = vertical ? (track.x0 + track.x1) * 0.5f : along;
  const float y = vertical ? along : (track.y0 + track.y1) * 0.5f;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x - 3, y - 3), ImVec2(x + 3, y + 3),
                                            widgets::to_imgui(hovered || active ? active_handle : handle), 1.0f);
  return out;
}

style::ResolvedStyle channel_button_look(const style::ResolvedStyle& s, bool selected) {
  if (!selected) return s;
  style::ResolvedStyle look = s;
  // The gradient goes so that the flat selected fill is the only fill the look carries.
  look.fill_gradient.reset();
  look.fill = look.hover_fill = s.selected_fill;
  look.text_color = look.hover_text = s.selected_text;
  look.stroke_color = look.hover_stroke = s.selected_stroke;
  look.stroke_width = look.hover_stroke_width = s.selected_stroke_width;
  look.scale = s.selected_scale;
  look.hover_scale = 1.0f;
  // Without a selected shadow, the shadow copied from `s` stays as it is; only the hover shadow is
  // switched off in both cases.
  if (s.selected_shadow_enabled) {
    look.shadow_color = s.selected_shadow_color;
    look.shadow_blur = s.selected_shadow_blur;
    look.shadow_offset = s.selected_shadow_offset;
  }
  look.hover_shadow_enabled = false;
  return look;
}

widgets::Response player_channel_button(const style::StyleCtx& ctx, bool selected, std::uint32_t index) {
  const style::ResolvedStyle look = channel_button_look(ctx.resolve(style::ComponentClass::PlayerChannelBtn), selected);
  const std::string label = std::to_string(index + 1);
  ImGui::PushID(static_cast<int>(index));
  // The extra level keeps this ID apart from other items pushed under the same index in the
  // window.
  ImGui::PushID("chan");
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton(label.c_str(), ImVec2(20, 20));
  widgets::Response r = widgets::last_item_response();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const theme::Color32 text = widgets::paint_response_surface(draw, at, ImVec2(at.x + 20, at.y + 20), look, r, selected);
  const panel::Font font = panel::font_of(look.font_weight, look.font_size);
  const ImVec2 ts = panel::text_size(font, label);
  // Centres the label in the 20-point square: a text 8 wide starts (20 - 8) / 2 = 6 from the left.
  panel::text(draw, font, ImVec2(at.x + (20 - ts.x) / 2, at.y + (20 - ts.y) / 2), widgets::to_imgui(text), label);
  ImGui::PopID();
  ImGui::PopID();
  ctx.record({r.min.x, r.min.y, r.max.x, r.max.y}, style::ComponentClass::PlayerChannelBtn);
  return r;
}

void player_path_label(const style::StyleCtx& ctx, std::string_view text, float row_height, bool clickable,
                       bool& clicked) {
  const float width = ImGui::GetContentRegionAvail().x;
  // With no room nothing is drawn or recorded, and `clicked` keeps the caller's value.
  if (width <= 1.0f) return;
  const style::ResolvedStyle s = ctx.resolve(style::ComponentClass::PlayerPathText);
  const panel::Font font = panel::font_of(s.font_weight, s.font_size);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool hit = widgets::adaptive_right_aligned_text(text, font.font, widgets::to_imgui(s.text_color),
                                                        ImVec2(width, std::max(row_height - 4.0f, 1.0f)));
  // Built from the position taken before the label, with the same size the helper was given. The
  // hand cursor and the recorded rectangle thus cover the whole row width, however short the text
  // is.
  const ImVec2 end(at.x + width, at.y + std::max(row_height - 4.0f, 1.0f));
  const bool hovered = ImGui::IsMouseHoveringRect(at, end);
  if (clickable && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clickable && hit) clicked = true;
  ctx.record({at.x, at.y, end.x, end.y}, style::ComponentClass::PlayerPathText);
}

}  // namespace quillmar::views::player
