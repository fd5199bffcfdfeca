#pragma once
// An invisible strip along the top of a window by which the user moves the window, and a
// double click on which maximises it or gives it back its size. The strip lies under the
// controls drawn over it: only its empty stretches move the window.
#include <imgui.h>
#include <imgui_internal.h>

#include <span>
#include <vector>

namespace quillmar::widgets {

// One frame's strip: its rectangle, the controls drawn over it (a press on one is the
// control's) and the root window it lies in (the windows above that one cover it).
struct DragStripArea {
  ImRect strip{};
  std::vector<ImRect> controls{};
  ImGuiID host = 0;
};

// What the strip asks of the window it sits in.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  // Maximised becomes the opposite of the window's current state.
  virtual void toggle_maximised() = 0;
  // A move by the window system follows the pointer until the button is released.
  virtual void start_move() = 0;
  // The strip of this frame, for windows whose system asks before a press reaches the
  // frame which points of the window move it.
  virtual void note_drag_region(const DragStripArea& /*area*/) {}
};

// The points of a window that move it, as its last drawn frame left them: inside a strip,
// on none of the controls drawn over it and under no window that takes the pointer above
// the strip's own (a popup, a dialog, another in-app window; tooltips take no pointer).
class DragRegions {
 public:
  // A strip drawn in the current frame of the current ImGui context.
  void note(const DragStripArea& area);
  // After the frame ended (ImGui::Render): the strips noted in it become the regions; a
  // frame that drew no strip leaves none.
  void publish(const ImGuiContext& context);
  bool draggable(ImVec2 point) const;

 private:
  struct Region {
    ImRect strip;
    std::vector<ImRect> holes;
  };
  int drawing_frame_ = -1;
  std::vector<DragStripArea> drawing_;
  std::vector<Region> regions_;
};

// The strip is `rect` with its left edge moved right by `left_inset` (room for buttons on
// the left); `controls` are the rectangles of what was drawn over it. Drawn after those
// controls, so ImGui gives the pointer to them first. A double click toggles maximisation
// and starts no move in the same frame; a drag that starts on an empty stretch starts a
// window move. Nothing is painted.
bool window_drag_strip(const ImRect& rect, float left_inset, std::span<const ImRect> controls, WindowControls& window);

}  // namespace quillmar::widgets
