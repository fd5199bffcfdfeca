// The waveform's pointer: the identified regions' bars, the IN and OUT points and the
// markers with their handles, and the box's own "wave-seek" (click to seek, drag to select
// or to drag the sound out, Alt+Shift+wheel for the vertical zoom, the menu, the cursor).
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/views/player/player_paint.h"
#include "gui/views/player/player_panel_parts.h"
#include "gui/widgets/repaint_wish.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::player::panel {
namespace {

namespace rq = requests;

constexpr Color32 kInColour{86, 196, 151, 255};
constexpr Color32 kOutColour{226, 130, 83, 255};
// Picked by the marker's place in the list modulo five, so the sixth marker has the first one's
// colour again, and removing a marker recolours those after it.
constexpr Color32 kMarkerColours[5] = {
    {222, 96, 111, 255}, {235, 178, 70, 255}, {105, 178, 226, 255}, {156, 116, 214, 255}, {96, 190, 151, 255}};
// Compared with strict greater-than on each axis by itself: a press that drifts by 2 across and 2
// down is still a click.
constexpr float kDragStart = 2.0f;

// What the running press on "wave-seek" turned into; kept in the window's storage between
// frames (it is the toolkit's state of the item, not the application's).
enum SeekGesture : int {
  // Also the value read when the storage holds nothing yet, and the state of a press that landed
  // on an overlay or a handle: the item is active then, but nothing comes of it.
  kGestureNone = 0,
  kGesturePress = 1,
  kGestureSelect = 2,
  kGestureDragOut = 3,
  kGesturePressHeld = 4,  // pressed with Alt or Shift: a drag selects
};

// Takes the same window, duration, direction and box as the time_to_x calls below, so a dragged
// handle lands under the pointer.
double pointer_time(const PanelFrame& f, float x) {
  return app::time_under_pointer(x, f.window, f.s.duration, f.s.reverse, f.layout.box.x0, f.layout.box.width());
}

// Measured on the lanes, not on the whole box: with the ruler ending at 20 and lanes 90 high, the
// zone starts at 80 and runs down to the box's bottom edge.
bool lower_third(const PanelFrame& f, ImVec2 p) {
  const app::PanelRect& box = f.layout.box;
  const float two_thirds = f.layout.ruler.y1 + f.layout.lanes.height() * 2.0f / 3.0f;
  return p.x >= box.x0 && p.x <= box.x1 && p.y >= two_thirds && p.y <= box.y1;
}

// Asks about the last submitted item, so it has to be called right after the handle's
// InvisibleButton.
bool handle_engaged() {
  return ImGui::IsItemHovered() || ImGui::IsItemActive() || ImGui::IsItemClicked(ImGuiMouseButton_Right);
}

// Lays an invisible button over each visible region at the box's bottom edge; nothing is painted
// here. The result tells whether the pointer is over one of them, and a click is sent after the
// loop as the region's index in the list.
bool region_bars(const PanelFrame& f, rq::RequestQueue& queue) {
  if (!f.s.show_regions || f.s.regions == nullptr || f.s.regions->empty() || f.s.duration <= 0.0) return false;
  const app::PanelRect& box = f.layout.box;
  std::optional<std::size_t> clicked;
  bool engaged = false;
  for (std::size_t i = 0; i < f.s.regions->size(); ++i) {
    const auto [start, end] = (*f.s.regions)[i];
    // The window is compared in displayed time. Reversed, a region from 10 to 20 in a sound of 100
    // shows at 80 to 90. time_to_x below takes the unreversed times, as it is given the direction
    // itself.
    const double lo = f.s.reverse ? f.s.duration - end : start;
    const double hi = f.s.reverse ? f.s.duration - start : end;
    if (hi < f.window.start || lo > f.window.end) continue;
    float x0 = app::time_to_x(start, f.window, f.s.duration, f.s.reverse, box.x0, box.width());
    float x1 = app::time_to_x(end, f.window, f.s.duration, f.s.reverse, box.x0, box.width());
    // In reverse the region's start lies to the right of its end, and the button needs a positive
    // width.
    if (x0 > x1) std::swap(x0, x1);
    ImGui::PushID(static_cast<int>(i));
    ImGui::SetCursorScreenPos(v2(x0, box.y1 - 7.0f));
    // A width of at least 2 keeps a very short region clickable when zoomed out.
    if (ImGui::InvisibleButton("wave-ident-bar", v2(std::max(x1 - x0, 2.0f), 7.0f))) clicked = i;
    if (ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      engaged = true;
    }
    ImGui::PopID();
  }
  if (clicked) push(queue, rq::ChooseIdentifiedRegion{*clicked});
  return engaged;
}

bool edit_points(const PanelFrame& f, ImDrawList& draw, rq::RequestQueue& queue) {
  bool engaged = false;
  const app::PanelRect& box = f.layout.box;
  const Font font = font_of(style::FontWeight::Regular, 10.0f);
  // IN first, then OUT; the flag also serves as the ID and tells MoveEditPoint which point is
  // meant.
  for (const bool out : {false, true}) {
    const std::optional<double> point = out ? f.s.out_point : f.s.in_point;
    if (!point || !app::time_in_view(*point, f.window, f.s.duration, f.s.reverse)) continue;
    const Color32 colour = out ? kOutColour : kInColour;
    const float x = app::time_to_x(*point, f.window, f.s.duration, f.s.reverse, box.x0, box.width());
    draw.AddLine(v2(x, f.layout.ruler.y1), v2(x, box.y1), col(scale_rgb(colour, 0.85f)), 1.0f);
    text(draw, font, v2(x + 4.0f, f.layout.ruler.y1 + 1.0f), col(colour), out ? "OUT" : "IN");
    ImGui::PushID(out ? 1 : 0);
    ImGui::SetCursorScreenPos(v2(x - 8.0f, f.layout.ruler.y1));
    // The grip is 16 wide around the line and reaches 18 below the ruler, or less if the box ends
    // sooner. InvisibleButton asserts on a zero size, hence the minimum of one pixel.
    ImGui::InvisibleButton("wave-edit-point", widgets::at_least_one_pixel(v2(
                                                  16.0f, std::min(f.layout.ruler.y1 + 18.0f, box.y1) - f.layout.ruler.y1)));
    if (handle_engaged()) engaged = true;
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // With a threshold of zero this holds from the first frame of the press, so a request goes out
    // on each frame while the point is held.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
      push(queue, rq::MoveEditPoint{out, pointer_time(f, ImGui::GetIO().MousePos.x)});
    }
    ImGui::PopID();
  }
  return engaged;
}

// Needs a non-null marker list, which draw_waveform_handles checks before it calls this.
bool marker_handles(const PanelFrame& f, ImDrawList& draw, rq::RequestQueue& queue) {
  bool engaged = false;
  const app::PanelRect& box = f.layout.box;
  const Font font = font_of(style::FontWeight::Regular, 10.0f);
  // The diamond's centre sits 8 above the bottom but at least 6 below the ruler: a box ending at
  // 100 gives 92, while one ending at 30 under a ruler ending at 20 gives 26.
  const float yc = std::max(box.y1 - 8.0f, f.layout.ruler.y1 + 6.0f);
  const auto& markers = *f.s.markers;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const app::WaveformMarker& m = markers[i];
    if (!app::time_in_view(m.position, f.window, f.s.duration, f.s.reverse)) continue;
    const Color32 colour = kMarkerColours[i % 5];
    const float x = app::time_to_x(m.position, f.window, f.s.duration, f.s.reverse, box.x0, box.width());
    draw.AddQuadFilled(v2(x, yc - 6), v2(x + 6, yc), v2(x, yc + 6), v2(x - 6, yc), col(colour));
    const ImVec2 ts = text_size(font, m.label);
    text(draw, font, v2(x + 8.0f, yc - ts.y / 2.0f), col(colour), m.label);
    // The ID comes from the marker and not from its index, so a held marker keeps its drag even if
    // its place in the list changes. The mask keeps the low 31 bits, which fit a non-negative int.
    ImGui::PushID(static_cast<int>(m.id & 0x7fffffff));
    const float top = std::max(f.layout.ruler.y1, yc - 8.0f);
    ImGui::SetCursorScreenPos(v2(x - 8.0f, top));
    // Reaches from 8 left of the marker to 24 right of it, so the start of the label can be
    // grabbed too.
    const bool clicked = ImGui::InvisibleButton("wave-marker", widgets::at_least_one_pixel(v2(32.0f, std::min(box.y1, yc + 8.0f) - top)),
                                                ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    if (handle_engaged()) engaged = true;
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f);
    // The button reacts to both mouse buttons, so activation alone would select on a right press
    // as well.
    if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) push(queue, rq::SelectMarker{m.id});
    // A jump needs a left release whose farthest distance from the press stayed below 2 (4
    // squared). Without this test the end of a drag would jump as well, even one brought back to
    // its start.
    if (clicked && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && ImGui::GetIO().MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] < 4.0f) {
      push(queue, rq::JumpToEditPoint{m.position});
    }
    if (dragging) {
      // The inner max keeps the upper bound from falling below the lower one, which std::clamp
      // does not allow.
      const double t = std::clamp(pointer_time(f, ImGui::GetIO().MousePos.x), 0.0, std::max(f.s.duration, 0.0));
      if (std::fabs(t - m.position) > 2.220446e-16) push(queue, rq::MoveMarker{m.id, t});
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
      const ImVec2 p = ImGui::GetIO().MousePos;
      push(queue, rq::OpenWaveformMenu{p.x, p.y, m.id});
    }
    ImGui::PopID();
  }
  return engaged;
}

void vertical_wheel_zoom(const PanelFrame& f, rq::RequestQueue& queue) {
  const ImGuiIO& io = ImGui::GetIO();
  if (f.s.waveform == nullptr || !io.KeyAlt || !io.KeyShift || io.KeyCtrl || io.KeySuper) return;
  // Some platforms report a wheel turned with Shift held as horizontal movement, so that axis
  // stands in when the vertical one is still.
  const float delta = std::fabs(io.MouseWheel) > app::F32_EPSILON ? io.MouseWheel : io.MouseWheelH;
  if (delta == 0.0f) return;
  push(queue, rq::SetVerticalZoom{app::vertical_zoom_after_wheel(f.s.vertical_zoom, delta)});
  widgets::request_repaint();
}

// The press on "wave-seek" as it moves: a selection drag or a drag-out once it leaves its
// start by more than 2 points, a click when it comes up without having moved.
void seek_gesture(const PanelFrame& f, bool overlay, bool engaged, ImGuiID id, rq::RequestQueue& queue) {
  // Storage belongs to the current window, so this must run in the window that submitted the
  // button, directly after it: all the item queries below refer to that button.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiIO& io = ImGui::GetIO();
  int gesture = storage->GetInt(id, kGestureNone);
  const bool blocked = overlay || engaged;
  if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    gesture = blocked ? kGestureNone : (io.KeyAlt || io.KeyShift ? kGesturePressHeld : kGesturePress);
  }
  const ImVec2 origin = io.MouseClickedPos[ImGuiMouseButton_Left];
  if (ImGui::IsItemActive() && (gesture == kGesturePress || gesture == kGesturePressHeld)) {
    const bool moved = std::fabs(io.MousePos.x - origin.x) > kDragStart || std::fabs(io.MousePos.y - origin.y) > kDragStart;
    if (moved) {
      // Alt or Shift counts both at the press and at the moment the pointer leaves its start;
      // either way the drag selects.
      const bool modifiers = gesture == kGesturePressHeld || io.KeyAlt || io.KeyShift;
      // The place of the press decides, not where the pointer has got to by now.
      if (lower_third(f, origin) && f.s.drag_out_allowed && !modifiers) {
        gesture = kGestureDragOut;
        push(queue, rq::StartWaveformDragOut{});
      } else {
        gesture = kGestureSelect;
        push(queue, rq::BeginSelectionDrag{origin.x});
      }
    }
  }
  // Not an else branch: the frame that begins the selection can already send its first range. A
  // purely vertical drag begins a selection but sends no range until it has also moved sideways.
  if (ImGui::IsItemActive() && gesture == kGestureSelect && !overlay && f.s.duration > 0.0 &&
      std::fabs(io.MousePos.x - origin.x) > kDragStart) {
    const double a = pointer_time(f, origin.x), b = pointer_time(f, io.MousePos.x);
    // Dragging leftwards, or in reversed display, yields the later time first, so the two are put
    // in order.
    push(queue, rq::SetDragSelection{std::min(a, b), std::max(a, b)});
  }
  // The gesture is read before it is reset. A begun selection is ended even over an overlay,
  // whereas a seek needs a press that did not move and a pointer still on the item.
  if (ImGui::IsItemDeactivated()) {
    if (gesture == kGestureSelect) push(queue, rq::EndSelectionDrag{});
    const bool pressed = gesture == kGesturePress || gesture == kGesturePressHeld;
    if (pressed && !blocked && f.s.duration > 0.0 && ImGui::IsItemHovered()) {
      push(queue, rq::SeekWaveform{pointer_time(f, io.MousePos.x)});
    }
    gesture = kGestureNone;
  }
  storage->SetInt(id, gesture);
  if (gesture == kGestureDragOut) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
}

void wave_cursor(const PanelFrame& f, bool hovered, ImVec2 p) {
  const app::PanelRect& box = f.layout.box;
  // These strips match the ones in over_overlay and have to change together with them. Over them
  // and the badge the cursor is left alone.
  const bool on_zoom = (p.x >= box.x0 - 12 && p.x <= box.x0 + 12) ||
                       (p.x >= box.x0 + 20 && p.x <= box.x0 + 108 && p.y >= box.y1 - 12 && p.y <= box.y1 + 12);
  const auto badge = badge_rect(f);
  if (hovered && (on_zoom || (badge && badge->contains(p.x, p.y)))) return;
  // Does not ask for hover, so the cursor stays when a selection drag leaves the box.
  if (f.s.region_drag_anchor_x) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);  // the toolkit's nearest to a crosshair
  } else if (hovered && f.s.drag_out_allowed && lower_third(f, p)) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
}

}  // namespace

void push(rq::RequestQueue& queue, rq::PlayerRequest request) { queue.push(std::move(request)); }

// Covers the controls that lie on the waveform; run_wave_seek starts no press and opens no menu
// where this is true.
bool over_overlay(const PanelFrame& f, ImVec2 p) {
  const app::PanelRect& box = f.layout.box;
  if (const auto badge = badge_rect(f); badge && badge->contains(p.x, p.y)) return true;
  if (p.x >= box.x0 - 12 && p.x <= box.x0 + 12 && p.y >= box.y0 && p.y <= box.y1) return true;
  if (p.x >= box.x0 + 20 && p.x <= box.x0 + 108 && p.y >= box.y1 - 12 && p.y <= box.y1 + 12) return true;
  const bool regions = f.s.show_regions && f.s.regions != nullptr && !f.s.regions->empty();
  // The same 7 units that region_bars gives its buttons.
  if (regions && p.y >= box.y1 - 7 && p.y <= box.y1 && p.x >= box.x0 && p.x <= box.x1) return true;
  // At most 260 wide, measured from the right; a box 200 wide is covered along its full width.
  if (f.s.selection && p.x >= std::max(box.x0, box.x1 - 260) && p.x <= box.x1 && p.y >= f.layout.ruler.y1 &&
      p.y <= f.layout.ruler.y1 + 24) {
    return true;
  }
  return false;
}

OverlayOutcome draw_waveform_handles(const PanelFrame& f, ImDrawList& draw, rq::RequestQueue& queue) {
  OverlayOutcome out;
  const app::PanelRect& box = f.layout.box;
  if (box.width() <= 0.0f) return out;
  draw.PushClipRect(min_of(box), max_of(box), true);
  out.engaged = region_bars(f, queue);
  // Without a marker list the IN and OUT points are left out as well.
  if (f.s.markers != nullptr && f.s.duration > 0.0) {
    // The call stands before the "or": the other way round, an engaged region bar would skip
    // drawing the points.
    out.engaged = edit_points(f, draw, queue) || out.engaged;
    out.engaged = marker_handles(f, draw, queue) || out.engaged;
  }
  draw.PopClipRect();
  return out;
}

// Runs after draw_waveform_handles, whose outcome it takes: the toolkit gives hover to the item
// submitted first, so handles win over this box-wide button.
void run_wave_seek(const PanelFrame& f, const OverlayOutcome& overlays, rq::RequestQueue& queue) {
  const app::PanelRect& box = f.layout.box;
  if (box.width() <= 0.0f || box.height() <= 0.0f) return;
  ImGui::SetCursorScreenPos(min_of(box));
  ImGui::InvisibleButton("wave-seek", widgets::at_least_one_pixel(v2(box.width(), box.height())),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const ImGuiID id = ImGui::GetID("wave-seek-gesture");
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 p = ImGui::GetIO().MousePos;
  // The toolkit marks an unknown pointer position with a special value, which must not be tested
  // against the overlays.
  const bool pointer_known = ImGui::IsMousePosValid(&p);
  const bool overlay = pointer_known && over_overlay(f, p);
  if (hovered) vertical_wheel_zoom(f, queue);
  seek_gesture(f, overlay, overlays.engaged, id, queue);
  if (ImGui::IsItemClicked(ImGuiMouseButton_Right) && !overlay && !overlays.engaged) {
    // No marker id here; the menu opened from a handle carries one.
    push(queue, rq::OpenWaveformMenu{p.x, p.y, std::nullopt});
  }
  wave_cursor(f, hovered && pointer_known, p);
}

}  // namespace quillmar::views::player::panel
