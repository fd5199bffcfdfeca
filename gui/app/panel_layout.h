#pragma once
// Where the five panels of the main window go. The toolbar and the player span the whole
// width (top and bottom), the sidebar and the inspector column fill the height between
// them on the left and right, and the results list takes what remains. Sizes are logical
// points; each panel's rectangle here is its frame: the space it was given less its outer
// margin.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

namespace quillmar::app {

inline constexpr float TOOLBAR_HEIGHT = 110.0f;
inline constexpr float PLAYER_MIN_HEIGHT = 130.0f;
inline constexpr float PLAYER_MAX_HEIGHT = 460.0f;
// The player's height before the user has sized it: its waveform box gets 172 px, room
// for the lanes and the full 148 px radar (the minimum leaves the box 42 px).
inline constexpr float PLAYER_DEFAULT_HEIGHT = 260.0f;
inline constexpr float SIDEBAR_MIN_WIDTH = 150.0f;
inline constexpr float SIDEBAR_DEFAULT_WIDTH = 226.0f;

struct WidthRange {
  float min;
  float max;
  float initial;
};
// The inspector column's widths: wider while it holds the plug-in rack.
WidthRange inspector_width_range(bool rack_shown);

struct PanelLayoutInput {
  ImVec2 screen;
  bool sidebar_visible = true;
  bool details_visible = true;
  bool rack_shown = false;
  float player_height = 0.0f;   // remembered; clamped here; 0 or less: none yet, the default
  std::optional<float> sidebar_width;    // remembered; none: the default
  std::optional<float> inspector_width;  // remembered; none: the default of its range
};

struct PanelLayout {
  ImRect toolbar;
  ImRect player;
  std::optional<ImRect> sidebar;
  std::optional<ImRect> inspector;
  ImRect list;
  // The sizes in force, to remember.
  float player_height = 0.0f;
  float sidebar_width = 0.0f;
  float inspector_width = 0.0f;
};

PanelLayout lay_out_panels(const PanelLayoutInput& input);

// A panel's content area: its frame less its inner margins.
struct Margins {
  float left, right, top, bottom;
};
inline constexpr Margins TOOLBAR_INNER_MARGIN{14, 14, 10, 10};
inline constexpr Margins PLAYER_INNER_MARGIN{10, 10, 10, 10};
inline ImRect shrink(const ImRect& r, const Margins& m) {
  return ImRect(r.Min.x + m.left, r.Min.y + m.top, r.Max.x - m.right, r.Max.y - m.bottom);
}

}  // namespace quillmar::app
