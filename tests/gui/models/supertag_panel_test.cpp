// The SuperTag panel's pure rules: where a dropped pill goes (rows of 27 points counted
// from the topmost pill, then by x), the two-dimensional settle glide, the "+" glyph's
// measures, and the panel colours taken from the theme with their fallbacks.
#include "gui/models/supertag_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::supertag {
namespace {

TEST(SuperTagPanelRules, DropTargetByRowThenX) {
  // Two rows: a, b, c on the first (x 0, 50, 100), d on the second.
  const std::vector<std::string> names{"a", "b", "c", "d"};
  const std::vector<PillRect> rects{{0, 0, 40, 20}, {50, 0, 90, 20}, {100, 0, 140, 20}, {0, 27, 40, 47}};
  struct Case {
    std::optional<std::size_t> dragged;
    PillPoint pointer;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<Case>{
           {0, {75, 10}, "c"},                 // a between b and c
           {0, {5, 10}, "b"},                  // a left of b's centre: before b
           {0, {200, 10}, "d"},                // a past the first row: before d on the next
           {0, {200, 35}, std::nullopt},       // a past d: the end
           {3, {60, 5}, "b"},                  // d onto the first row, left of b's centre
           {3, {10, -100}, "a"},               // above the topmost row: row −4, before a
           {1, {0, std::nanf("")}, "a"},       // no y: row 0, a lies right of x 0
           {1, {0, 1e30f}, std::nullopt},      // far below: saturates, nothing after
           {std::nullopt, {45, 10}, "b"},      // nothing dragged: every pill counts
       }) {
    EXPECT_EQ(panel_drop_target(names, rects, c.dragged, c.pointer), c.want)
        << "dragged " << c.dragged.value_or(99) << " at " << c.pointer.x << "," << c.pointer.y;
  }
  EXPECT_EQ(panel_drop_target({"a"}, {{0, 0, 40, 20}}, 0, {10, 10}), std::nullopt) << "no other pill";
}

TEST(SuperTagPanelRules, SettleGlidesOnBothAxes) {
  asset_list::SuperTagPillDrag d;
  d.drag.current_x = 100;
  d.current_y = 54;
  d.drag.settle_x = 0;
  d.settle_y = 0;
  EXPECT_FALSE(settle_panel_drag(d, 1.0f / 60.0f));
  EXPECT_LT(d.drag.current_x, 100);
  EXPECT_GT(d.drag.current_x, 0);
  EXPECT_NEAR(d.current_y / 54.0f, d.drag.current_x / 100.0f, 1e-4) << "both axes by the same fraction";
  // A long frame counts as 0.1 s.
  asset_list::SuperTagPillDrag slow = d, capped = d;
  (void)settle_panel_drag(slow, 0.1f);
  (void)settle_panel_drag(capped, 5.0f);
  EXPECT_FLOAT_EQ(slow.drag.current_x, capped.drag.current_x);
  int frames = 0;
  while (!settle_panel_drag(d, 1.0f / 60.0f) && frames < 200) ++frames;
  EXPECT_LT(frames, 60) << "settles within a second";
  EXPECT_LT(std::fabs(d.current_y), 0.5f);
  // Done only when both axes are close.
  asset_list::SuperTagPillDrag one_axis;
  one_axis.drag.current_x = one_axis.drag.settle_x = 10;
  one_axis.current_y = 40;
  EXPECT_FALSE(settle_panel_drag(one_axis, 0.0f));
}

TEST(SuperTagPanelRules, PlusGlyphAndPaths) {
  struct Case {
    float w, h, font, arm, stroke;
  };
  for (const auto& c : std::vector<Case>{{20, 20, 16, 4.48f, 1.92f},
                                         {22, 22, 30, 6.6f, 2.4f},
                                         {4, 4, 2, 2.5f, 1.5f}}) {
    const PlusGlyph g = plus_glyph(c.w, c.h, c.font);
    EXPECT_NEAR(g.arm, c.arm, 1e-4) << c.w << " " << c.font;
    EXPECT_NEAR(g.stroke, c.stroke, 1e-4) << c.w << " " << c.font;
  }
  EXPECT_EQ(panel_tag_path("音乐", "流行"), "音乐/流行");
  asset_list::SuperTagPillDrag d;
  d.owner = "Sfx";
  EXPECT_FALSE(drag_in_category(d, "Sfx")) << "a row's drag";
  d.kind = PANEL_DRAG_KIND;
  EXPECT_TRUE(drag_in_category(d, "Sfx"));
  EXPECT_FALSE(drag_in_category(d, "Amb"));
  EXPECT_FALSE(drag_in_category(std::nullopt, "Sfx"));
}

TEST(SuperTagPanelRules, PanelColoursFromTheTheme) {
  theme::Theme t = theme::Theme::load_preset("morning-mist");
  t.chrome.erase("supertagTitle");
  t.chrome.erase("supertagSectionLabel");
  t.accent_blue_seed = {10, 20, 30, 255};
  t.text_primary = {1, 2, 3, 255};
  t.text_secondary = {4, 5, 6, 255};
  EXPECT_EQ(panel_colors(t), (PanelColors{{10, 20, 30, 255}, {1, 2, 3, 255}, {4, 5, 6, 255}}));
  t.chrome["supertagTitle"] = {7, 8, 9, 255};
  t.chrome["supertagSectionLabel"] = {11, 12, 13, 255};
  EXPECT_EQ(panel_colors(t), (PanelColors{{10, 20, 30, 255}, {7, 8, 9, 255}, {11, 12, 13, 255}}));
  EXPECT_EQ(PanelColors{}.accent, (sidebar_tree::Rgba8{0x14, 0x7D, 0x74, 255})) << "before any theme";
}

}  // namespace
}  // namespace quillmar::supertag
