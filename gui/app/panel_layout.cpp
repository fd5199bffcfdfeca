/*
 * Splits the window size into the frames of the five panels; it draws nothing and keeps no state.
 * The order of the steps matters: the player's height sets the bottom of the middle band, the
 * inspector's width then limits the sidebar, and the list gets the rest. Widths are worked out for
 * hidden panels too, so a remembered width is not lost while its panel is hidden.
 */
#include "gui/app/panel_layout.h"

#include <algorithm>

namespace quillmar::app {
namespace {

constexpr Margins kPlayerOuter{5, 5, 5, 5};
constexpr Margins kSidebarOuter{5, 2, 5, 0};
constexpr Margins kInspectorOuter{2, 5, 5, 0};
// Room the side panels always leave to the results list, however wide they are dragged.
constexpr float kListMinWidth = 120.0f;
// Room the player leaves between the toolbar and itself in a short window.
constexpr float kMiddleMinHeight = 60.0f;

}  // namespace

WidthRange inspector_width_range(bool rack_shown) {
  return rack_shown ? WidthRange{390.0f, 520.0f, 420.0f} : WidthRange{170.0f, 420.0f, 262.0f};
}

PanelLayout lay_out_panels(const PanelLayoutInput& in) {
  PanelLayout out;
  const float width = in.screen.x;
  const float height = in.screen.y;
  out.toolbar = ImRect(0, 0, width, TOOLBAR_HEIGHT);

  const float player_room = std::max(PLAYER_MIN_HEIGHT, height - TOOLBAR_HEIGHT - kMiddleMinHeight);
  const float wanted = in.player_height > 0.0f ? in.player_height : PLAYER_DEFAULT_HEIGHT;
  // At a height of 400 the room is 400 - 110 - 60 = 230, so the default of 260 becomes 230.
  out.player_height = std::clamp(std::min(wanted, player_room), PLAYER_MIN_HEIGHT, PLAYER_MAX_HEIGHT);
  const float player_top = height - out.player_height;
  out.player = shrink(ImRect(0, player_top, width, height), kPlayerOuter);

  const WidthRange inspector = inspector_width_range(in.rack_shown);
  out.inspector_width = std::clamp(in.inspector_width.value_or(inspector.initial), inspector.min, inspector.max);
  const float inspector_taken = in.details_visible ? out.inspector_width : 0.0f;
  // A width of 1000 with a 420 inspector allows 1000 - 420 - 120 = 460. The max keeps the upper
  // bound from falling below the lower one, which std::clamp requires.
  const float sidebar_max = std::max(SIDEBAR_MIN_WIDTH, width - inspector_taken - kListMinWidth);
  out.sidebar_width = std::clamp(in.sidebar_width.value_or(SIDEBAR_DEFAULT_WIDTH), SIDEBAR_MIN_WIDTH, sidebar_max);
  const float sidebar_taken = in.sidebar_visible ? out.sidebar_width : 0.0f;

  const float middle_top = TOOLBAR_HEIGHT;
  const float middle_bottom = player_top;
  if (in.sidebar_visible) out.sidebar = shrink(ImRect(0, middle_top, sidebar_taken, middle_bottom), kSidebarOuter);
  if (in.details_visible) {
    out.inspector = shrink(ImRect(width - inspector_taken, middle_top, width, middle_bottom), kInspectorOuter);
  }
  // Beside a visible side panel the margin is 3, which with that panel's own 2 makes the same gap
  // of 5.
  const Margins list_outer{in.sidebar_visible ? 3.0f : 5.0f, in.details_visible ? 3.0f : 5.0f, 5.0f, 0.0f};
  out.list = shrink(ImRect(sidebar_taken, middle_top, width - inspector_taken, middle_bottom), list_outer);
  return out;
}

}  // namespace quillmar::app
