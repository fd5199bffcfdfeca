// The artwork popover drawn headless: its rows, the disabled row without a hash, the size
// slider from the inspector and the ways it asks to close.
#include "gui/views/inspector/artwork_popover.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::views::inspector {
namespace {

namespace ab = artwork_browser;
using Outcome = ab::ArtworkPopoverOutcome;

// Draws the popover from a state made by make_popover and reads back the ArtworkPopoverOutcome
// values it pushes. A test first draws without input to find where the texts landed, then draws
// again from the same state with a click, key or drag aimed at them. The state is const and no
// outcome is applied to it, so the popover stays open and in place between draws. One draw may
// push several outcomes, which is why the tests look at the last one or at all of them, not at
// their count.
class ArtworkPopoverView : public ::testing::Test {
 protected:
  quillmar::testing::EnglishInterface english_;
  testing::Frame<requests::RequestQueue> draw(const ab::ArtworkPopoverState& state, const testing::Script& script = {}) {
    return harness_.draw<requests::RequestQueue>(
        [](const ab::ArtworkPopoverState& s, requests::RequestQueue& queue) {
          // The fourth colour, the grey of 120, is the one the muted rows are drawn in; the test
          // without a hash compares against the same value.
          draw_artwork_popover(s, {IM_COL32(30, 30, 30, 255), IM_COL32(90, 90, 90, 255), IM_COL32(250, 250, 250, 255),
                                   IM_COL32(120, 120, 120, 255), IM_COL32(60, 60, 60, 255)},
                               queue);
        },
        state, script);
  }
  // Unwraps two variants: the queue's request must hold an ArtworkRequest, and that in turn an
  // outcome. Order is kept, so back() is the latest outcome of the draw.
  static std::vector<Outcome> outcomes(requests::RequestQueue& queue) {
    std::vector<Outcome> out;
    for (auto& request : queue.take_all()) {
      if (auto* a = std::get_if<ab::ArtworkRequest>(&request)) {
        if (auto* o = std::get_if<Outcome>(a)) out.push_back(*o);
      }
    }
    return out;
  }
  testing::FrameHarness harness_;
};

TEST_F(ArtworkPopoverView, BrowserPopoverRowsAndTheirActions) {
  // The leading false makes it the browser's popover and the last two numbers place it at (100,
  // 100); the positions checked below are counted from there.
  ab::ArtworkPopoverState state{ab::make_popover(false, std::string("/lib/a.wav"), std::string("aa"), "Rain", 100, 100)};
  const auto frame = draw(state);
  const auto* reveal = frame.text("Show in Folder");
  const auto* find = frame.text("Find Similar");
  ASSERT_NE(reveal, nullptr);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(frame.text("Image Size"), nullptr) << "no size slider from the browser";
  // The first row's text must start above 136, which leaves no room for a slider over it; the
  // inspector's card starts the same row at 184 or lower.
  EXPECT_LT(reveal->pos.y, 100 + 8 + 28);
  // A text's position is its top left corner, so 5 points in both directions puts the click inside
  // the row.
  auto clicked = draw(state, testing::Script().click(ImVec2(find->pos.x + 5, find->pos.y + 5)));
  const auto pushed = outcomes(clicked.requests);
  // back() on an empty vector is undefined, so the test stops here when nothing was pushed.
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(pushed.back().action, Outcome::Action::Find);
}

TEST_F(ArtworkPopoverView, WithoutAHashFindIsMutedAndDoesNothing) {
  // Both rows lack what they need: the path is three blanks and the hash is absent.
  ab::ArtworkPopoverState state{ab::make_popover(false, std::string("   "), std::nullopt, "Rain", 100, 100)};
  const auto frame = draw(state);
  const auto* find = frame.text("Find Similar");
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->colour, IM_COL32(120, 120, 120, 255));
  EXPECT_EQ(frame.text("Show in Folder")->colour, IM_COL32(120, 120, 120, 255)) << "a blank path is no path";
  auto clicked = draw(state, testing::Script().click(ImVec2(find->pos.x + 5, find->pos.y + 5)));
  // Pushing nothing passes as well as pushing outcomes without an action; only an outcome that
  // carries an action fails.
  for (const auto& outcome : outcomes(clicked.requests)) EXPECT_EQ(outcome.action, Outcome::Action::None);
}

TEST_F(ArtworkPopoverView, OutsidePressOrEscapeAsksToCloseAndTheInspectorCardHasTheSlider) {
  ab::ArtworkPopoverState state{ab::make_popover(true, std::string("/lib/a.wav"), std::string("aa"), "Rain", 100, 100)};
  const auto frame = draw(state);
  EXPECT_NE(frame.text("Image Size"), nullptr);
  ASSERT_NE(frame.text("Show in Folder"), nullptr);
  // 100 + 84 = 184: the slider's part of the card pushes the rows down.
  EXPECT_GE(frame.text("Show in Folder")->pos.y, 100 + 84);
  // The card starts at (100, 100), and this point is far to the right of it and below it.
  auto outside = draw(state, testing::Script().click(ImVec2(700, 600)));
  auto pushed = outcomes(outside.requests);
  ASSERT_FALSE(pushed.empty());
  EXPECT_TRUE(pushed.back().close);
  auto escape = draw(state, testing::Script().key(ImGuiKey_Escape));
  pushed = outcomes(escape.requests);
  ASSERT_FALSE(pushed.empty());
  EXPECT_TRUE(pushed.back().close);
  // Dragging the slider to its right end sets the largest size.
  auto dragged = draw(state, testing::Script().press(ImVec2(130, 148)).move_to(ImVec2(400, 148)).release(ImVec2(400, 148)));
  // The press at y 148 falls between the card's top at 100 and the rows at 184, which is the
  // slider's band. The last outcome holds the size at the end of the drag.
  pushed = outcomes(dragged.requests);
  ASSERT_FALSE(pushed.empty());
  // The size is optional and must be present before it is dereferenced below.
  ASSERT_TRUE(pushed.back().new_artwork_size);
  EXPECT_FLOAT_EQ(*pushed.back().new_artwork_size, ab::INSPECTOR_ARTWORK_MAX);
}

}  // namespace
}  // namespace quillmar::views::inspector
