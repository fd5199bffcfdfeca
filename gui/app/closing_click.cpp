#include "gui/app/closing_click.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace quillmar::app {
namespace {

// The press is held by an item of no window: while the toolkit's active item is another,
// no control is hovered, pressed or released over, and no window is focused by the click.
ImGuiID guard_id() { return ImHashStr("##closing-click"); }

}  // namespace

void note_closing_click(ClosingClick& guard) {
  guard.armed = true;
  guard.holding = false;
}

void hold_back_closing_click(ClosingClick& guard) {
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = g.IO;
  const ImGuiID id = guard_id();
  if (guard.holding) {
    // Held through the frame of its release, let go on the next.
    if (g.ActiveId == id && (io.MouseDown[ImGuiMouseButton_Left] || io.MouseReleased[ImGuiMouseButton_Left])) {
      ImGui::KeepAliveID(id);
      return;
    }
    if (g.ActiveId == id) ImGui::ClearActiveID();
    guard.holding = false;
  }
  if (!guard.armed || !io.MouseClicked[ImGuiMouseButton_Left]) return;
  guard.armed = false;
  // The toolkit counts a press within its double-click time and distance as the second.
  if (io.MouseClickedCount[ImGuiMouseButton_Left] < 2) return;
  guard.holding = true;
  ImGui::SetActiveID(id, g.CurrentWindow);
  ImGui::KeepAliveID(id);
}

}  // namespace quillmar::app
