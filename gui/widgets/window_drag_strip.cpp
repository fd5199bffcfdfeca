#include "gui/widgets/window_drag_strip.h"

#include <algorithm>

namespace quillmar::widgets {

namespace {

bool inside_any(const std::vector<ImRect>& rects, ImVec2 point) {
  return std::any_of(rects.begin(), rects.end(), [point](const ImRect& r) { return r.Contains(point); });
}

// The windows that take the pointer and lie above the root window `host` (ImGui keeps its
// windows back to front once a frame has ended), where they overlap `strip`.
std::vector<ImRect> covering_windows(const ImGuiContext& context, ImGuiID host, const ImRect& strip) {
  std::vector<ImRect> covers;
  bool above = false;
  for (ImGuiWindow* window : context.Windows) {
    if (window->ID == host) {
      above = true;
      continue;
    }
    if (!above || !window->Active || window->Hidden || window->IsFallbackWindow) continue;
    if ((window->Flags & ImGuiWindowFlags_NoMouseInputs) != 0) continue;
    if (window->RootWindow != nullptr && window->RootWindow->ID == host) continue;
    const ImRect rect = window->Rect();
    if (rect.Overlaps(strip)) covers.push_back(rect);
  }
  return covers;
}

}  // namespace

void DragRegions::note(const DragStripArea& area) {
  const int frame = ImGui::GetFrameCount();
  if (frame != drawing_frame_) {
    drawing_.clear();
    drawing_frame_ = frame;
  }
  drawing_.push_back(area);
}

void DragRegions::publish(const ImGuiContext& context) {
  regions_.clear();
  if (drawing_frame_ != context.FrameCount) return;
  for (const DragStripArea& area : drawing_) {
    Region region{area.strip, area.controls};
    const std::vector<ImRect> covers = covering_windows(context, area.host, area.strip);
    region.holes.insert(region.holes.end(), covers.begin(), covers.end());
    regions_.push_back(std::move(region));
  }
}

bool DragRegions::draggable(ImVec2 point) const {
  return std::any_of(regions_.begin(), regions_.end(), [point](const Region& region) {
    return region.strip.Contains(point) && !inside_any(region.holes, point);
  });
}

bool window_drag_strip(const ImRect& rect, float left_inset, std::span<const ImRect> controls, WindowControls& window) {
  const ImRect strip(rect.Min.x + left_inset, rect.Min.y, rect.Max.x, rect.Max.y);
  ImGuiWindow* host = ImGui::GetCurrentWindow();
  DragStripArea area{strip, std::vector<ImRect>(controls.begin(), controls.end()),
                     host->RootWindow != nullptr ? host->RootWindow->ID : host->ID};
  window.note_drag_region(area);
  const ImGuiID id = ImGui::GetID("win-drag-strip");
  if (!ImGui::ItemAdd(strip, id)) return false;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // A press over a control belongs to the control, also where the control is no ImGui item
  // of this window (the search box's margins, a child window's content).
  if (ImGui::GetActiveID() != id && inside_any(area.controls, ImGui::GetIO().MousePos)) {
    storage->SetBool(id, false);
    return false;
  }
  bool hovered = false;
  bool held = false;
  const bool pressed = ImGui::ButtonBehavior(strip, id, &hovered, &held,
                                             ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_PressedOnDoubleClick);
  if (pressed && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    window.toggle_maximised();
    return true;
  }
  // One move per press: the window's storage remembers that this press has started one.
  if (!held) {
    storage->SetBool(id, false);
  } else if (ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !storage->GetBool(id)) {
    storage->SetBool(id, true);
    window.start_move();
  }
  return pressed;
}

}  // namespace quillmar::widgets
