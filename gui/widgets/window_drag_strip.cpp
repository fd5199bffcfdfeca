#include "gui/widgets/window_drag_strip.h"

#include <imgui_internal.h>

namespace quillmar::widgets {

bool window_drag_strip(const ImRect& rect, float left_inset, WindowControls& window) {
  const ImRect strip(rect.Min.x + left_inset, rect.Min.y, rect.Max.x, rect.Max.y);
  window.note_drag_region(strip);
  const ImGuiID id = ImGui::GetID("win-drag-strip");
  if (!ImGui::ItemAdd(strip, id)) return false;
  bool hovered = false;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(strip, id, &hovered, &held,
                                             ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_PressedOnDoubleClick);
  if (pressed && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    window.toggle_maximised();
    return true;
  }
  // One move per press: the window's storage remembers that this press has started one.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  if (!held) {
    storage->SetBool(id, false);
  } else if (ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !storage->GetBool(id)) {
    storage->SetBool(id, true);
    window.start_move();
  }
  return pressed;
}

}  // namespace quillmar::widgets
