/*
 * Moves a window to the front of ImGui's display order together with the popups opened from it,
 * and decides whether Escape is meant for the window being drawn. Popup ownership is found by
 * climbing ParentWindow links. Nothing is stored here: the answers come from the current ImGui
 * context at the time of the call.
 */
#include "gui/widgets/window_raise.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace quillmar::widgets {
namespace {

// Whether the popup was begun inside the window or inside one of its children or popups.
bool opened_from(const ImGuiWindow& popup, const ImGuiWindow& window) {
  for (const ImGuiWindow* parent = popup.ParentWindow; parent != nullptr; parent = parent->ParentWindow) {
    if (parent == &window) return true;
  }
  return false;
}

}  // namespace

void bring_to_display_front(ImGuiWindow* window) {
  if (window == nullptr) return;
  ImGui::BringWindowToDisplayFront(window);
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const ImGuiPopupData& popup : g.OpenPopupStack) {
    // A stack entry has no window until its popup has been begun.
    if (popup.Window != nullptr && popup.Window != window && opened_from(*popup.Window, *window)) {
      ImGui::BringWindowToDisplayFront(popup.Window);
    }
  }
}

void bring_current_window_to_display_front() { bring_to_display_front(ImGui::GetCurrentWindow()); }

bool has_open_popup(const ImGuiWindow* window) {
  if (window == nullptr) return false;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const ImGuiPopupData& popup : g.OpenPopupStack) {
    if (popup.Window != nullptr && popup.Window != window && opened_from(*popup.Window, *window)) return true;
  }
  return false;
}

bool escape_closes_current_window() {
  if (!ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return false;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiWindow* window = ImGui::GetCurrentWindow()->RootWindow;
  if (g.ActiveId != 0 || has_open_popup(window)) return false;
  // The list runs back to front, so the first window from the end that passes both filters
  // decides. WasActive counts a window shown last frame but not yet begun in this one.
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    const ImGuiWindow* shown = g.Windows[i];
    if (!(shown->Active || shown->WasActive) || shown->Hidden) continue;
    if ((shown->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0) continue;
    return shown->RootWindow == window;
  }
  return false;
}

}  // namespace quillmar::widgets
