// A tile's super-tag pills while a drag holds their tile: a pill whose slot moves to another
// line glides there, across and down, instead of jumping.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/views/results/results_parts.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::results {
namespace {

using quillmar::testing::NoRequests;

class TilePillsTest : public ::testing::Test {
 protected:
  TilePillsTest() {
    auto registry = std::make_shared<style::SharedRegistry>(
        style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist")));
    state.style = style::StyleCtx{registry, nullptr, style::Page::Main, false};
    pill_style = state.style.resolve(style::ComponentClass::SuperTagPillText);
  }

  // One frame of the tile's pills with the drag as given; the painted rectangle of `tag`.
  asset_list::PillRect draw(const asset_list::SuperTagPillDrag& drag, const std::string& tag) {
    asset_list::PillRect painted{};
    harness.draw<NoRequests>(
        [&](const int&, NoRequests&) {
          PanelFrame out;
          out.pill_drag = drag;
          const PillPlacement at{.asset_path = "/lib/a.wav", .kind = 1, .left = 10, .right = 10 + kRegionWidth,
                                 .top = 100, .bottom = 200, .centre_y = 150};
          for (const auto& hit : draw_pills(state, pill_style, tags, at, out)) {
            if (hit.tag == tag) painted = hit.rect;
          }
        },
        0);
    return painted;
  }

  static asset_list::SuperTagPillDrag settling(std::string key, std::optional<std::string> target) {
    asset_list::SuperTagPillDrag d;
    d.owner = "/lib/a.wav";
    d.kind = 1;
    d.drag.key = std::move(key);
    d.drag.target = std::move(target);
    d.drag.settling = true;
    d.drag.current_x = 10;
    return d;
  }

  // Two equal pills fit on a line, the third wraps.
  static constexpr float kRegionWidth = 70;
  ResultsViewState state;
  style::ResolvedStyle pill_style;
  std::vector<std::string> tags{"aaaa", "bbbb", "cccc"};
  testing::FrameHarness harness;
};

TEST_F(TilePillsTest, APillMovingToAnotherLineGlidesDownAndAcross) {
  // "cccc" held before "aaaa": the lines are [cccc aaaa] [bbbb].
  const asset_list::PillRect before = draw(settling("cccc", "aaaa"), "bbbb");
  ASSERT_GT(before.min_y, 100.0f) << "bbbb starts on the second line";
  // "cccc" put back at the end: bbbb's slot is now on the first line, second place.
  const asset_list::PillRect gliding = draw(settling("cccc", std::nullopt), "bbbb");
  EXPECT_LT(gliding.min_y, before.min_y);
  EXPECT_GT(gliding.min_y, 100.0f) << "on its way up, not there yet";
  EXPECT_GT(gliding.min_x, before.min_x);
  EXPECT_FLOAT_EQ(gliding.max_y - gliding.min_y, before.max_y - before.min_y) << "the size is the slot's";
  asset_list::PillRect settled = gliding;
  for (int i = 0; i < 30; ++i) settled = draw(settling("cccc", std::nullopt), "bbbb");
  EXPECT_FLOAT_EQ(settled.min_y, 100.0f);
}

}  // namespace
}  // namespace quillmar::views::results
