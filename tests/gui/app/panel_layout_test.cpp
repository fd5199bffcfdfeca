// Where the five panels go: fixed toolbar, a player within its heights, side panels within
// their widths (the inspector's range follows the plug-in rack), the list in between.
#include <gtest/gtest.h>

#include <optional>

#include "gui/app/panel_layout.h"

namespace quillmar::testing {
namespace {

using app::lay_out_panels;
using app::PanelLayoutInput;

// Gives lay_out_panels a filled-in input and compares the returned rectangles in exact pixels. The
// base input is a 1400 by 860 screen with a 200 high player and either side panel switched on or
// off; each test then overwrites the field it studies and leaves the rest at their defaults.
// Expected positions follow from the screen size, the clamped panel sizes and the margins between
// frames.
PanelLayoutInput window(bool sidebar, bool details) {
  PanelLayoutInput in;
  in.screen = ImVec2(1400, 860);
  in.sidebar_visible = sidebar;
  in.details_visible = details;
  in.player_height = 200;
  return in;
}

TEST(PanelLayoutTest, TheListsOuterMarginsFollowTheSidePanels) {
  struct Case {
    bool sidebar, details;
    float left_gap, right_gap;
  };
  const Case cases[] = {{false, false, 5, 5}, {true, true, 3, 3}, {true, false, 3, 5}, {false, true, 5, 3}};
  for (const Case& c : cases) {
    const auto layout = lay_out_panels(window(c.sidebar, c.details));
    // A hidden side panel takes no width, so the gap is then measured from the screen's edge: 5
    // there, against 3 beside a visible panel.
    const float left_edge = c.sidebar ? layout.sidebar_width : 0.0f;
    const float right_edge = 1400 - (c.details ? layout.inspector_width : 0.0f);
    EXPECT_EQ(layout.list.Min.x - left_edge, c.left_gap) << c.sidebar << c.details;
    EXPECT_EQ(right_edge - layout.list.Max.x, c.right_gap) << c.sidebar << c.details;
    EXPECT_EQ(layout.sidebar.has_value(), c.sidebar);
    EXPECT_EQ(layout.inspector.has_value(), c.details);
  }
}

TEST(PanelLayoutTest, ThePlayerKeepsWithinItsHeights) {
  struct Case {
    float stored, height;
  };
  // Nothing remembered yet (0) opens at the default of 260.
  const Case cases[] = {{0, 260}, {50, 130}, {130, 130}, {300, 300}, {460, 460}, {600, 460}};
  // Stored heights are held to 130 through 460, so 50 becomes 130 and 600 becomes 460. Zero is the
  // exception, taken as unset before the clamp.
  for (const Case& c : cases) {
    PanelLayoutInput in = window(true, true);
    in.player_height = c.stored;
    const auto layout = lay_out_panels(in);
    EXPECT_EQ(layout.player_height, c.height) << c.stored;
    // The frame is the panel less its outer margin of 5 on every side.
    EXPECT_EQ(layout.player.GetHeight(), c.height - 10) << c.stored;
    // The bottom edge stays at 860 - 5 whatever the height, so a taller player grows upwards.
    EXPECT_EQ(layout.player.Max.y, 855);
  }
}

TEST(PanelLayoutTest, TheInspectorsWidthIsClampedIntoTheRangeOfWhatItHolds) {
  struct Case {
    std::optional<float> remembered;
    bool rack;
    float width;
  };
  // Without the rack the range is 170 to 420 and the default 262; with it, 390 to 520 and 420. A
  // remembered 262 is therefore raised to 390 once the rack is shown.
  const Case cases[] = {
      {std::nullopt, false, 262}, {std::nullopt, true, 420}, {262, true, 390},
      {500, false, 420},          {100, false, 170},         {600, true, 520},
  };
  for (const Case& c : cases) {
    PanelLayoutInput in = window(true, true);
    in.inspector_width = c.remembered;
    in.rack_shown = c.rack;
    EXPECT_EQ(lay_out_panels(in).inspector_width, c.width) << c.remembered.value_or(-1) << " rack " << c.rack;
  }
}

TEST(PanelLayoutTest, TheToolbarSpansTheTopAndTheSidebarStartsBelowIt) {
  PanelLayoutInput in = window(true, true);
  in.sidebar_width = 90;
  const auto layout = lay_out_panels(in);
  EXPECT_EQ(layout.toolbar.Min.y, 0);
  EXPECT_EQ(layout.toolbar.Max.y, 110);
  EXPECT_EQ(layout.toolbar.GetWidth(), 1400);
  EXPECT_EQ(layout.sidebar_width, 150) << "never narrower than 150";
  EXPECT_EQ(layout.sidebar->Min.y, 115);
  // With the player at 200 its frame is 190 high and starts at 855 - 190 = 665, so the sidebar and
  // the list both end at 660.
  EXPECT_EQ(layout.sidebar->Max.y, layout.player.Min.y - 5);
  EXPECT_EQ(layout.list.Max.y, layout.player.Min.y - 5);
}

TEST(PanelLayoutTest, AtTheMinimumWindowSizeEveryPanelHasRoom) {
  PanelLayoutInput in = window(true, true);
  in.screen = ImVec2(1046, 560);
  // The toolbar's 110 and this 460 already exceed the 560 high screen, so the player must give up
  // height for the list to keep more than 40.
  in.player_height = 460;
  // Wider than the whole window, so the width has to be cut down for the list to keep more than
  // 100.
  in.sidebar_width = 2000;
  const auto layout = lay_out_panels(in);
  EXPECT_GT(layout.list.GetWidth(), 100);
  EXPECT_GT(layout.list.GetHeight(), 40);
  EXPECT_GE(layout.player.GetHeight(), 120);
}

}  // namespace
}  // namespace quillmar::testing
