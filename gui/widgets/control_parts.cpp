/*
 * Places fixed-size items at the ImGui cursor and turns their state into a Response that the
 * callers paint from. The text overload hashes its id and hands over to the id overload, where
 * layout, clipping and click handling happen in that order. Nothing is drawn here.
 */
#include "gui/widgets/control_parts.h"

#include <imgui_internal.h>

namespace quillmar::widgets {

Response allocate_exact(ImVec2 size, std::string_view id_text, Sense sense) {
  const ImGuiID id =
      sense == Sense::Click ? ImGui::GetCurrentWindow()->GetID(id_text.data(), id_text.data() + id_text.size()) : 0;
  return allocate_exact(size, id, sense);
}

Response allocate_exact(ImVec2 size, ImGuiID id, Sense sense) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size);
  Response r;
  r.min = bb.Min;
  r.max = bb.Max;
  r.enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  // A clipped item returns here with only its rectangle and enabled flag set, though ItemSize has
  // already advanced the cursor, so scrolling does not shift the layout.
  if (!ImGui::ItemAdd(bb, sense == Sense::Click ? id : 0)) return r;
  if (sense == Sense::Click) {
    bool hovered = false;
    bool held = false;
    r.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  }
  const Response last = last_item_response();
  r.enabled = last.enabled;
  r.hovered = last.hovered;
  r.focused = sense == Sense::Click && last.focused;
  return r;
}

void record(const style::StyleCtx& ctx, const Response& response, style::ComponentClass component) {
  ctx.record(style::HitRect{response.min.x, response.min.y, response.max.x, response.max.y}, component);
}

// A 100 by 28 rectangle at factor 1.05 grows to 105 by 29.4, 2.5 wider on each side.
void scale_about_centre(ImVec2& min, ImVec2& max, float factor) {
  const ImVec2 centre{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
  const ImVec2 half{(max.x - min.x) * 0.5f * factor, (max.y - min.y) * 0.5f * factor};
  min = {centre.x - half.x, centre.y - half.y};
  max = {centre.x + half.x, centre.y + half.y};
}

}  // namespace quillmar::widgets
