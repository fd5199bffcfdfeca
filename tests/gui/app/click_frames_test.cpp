#include "gui/app/click_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::app {
namespace {

// One batch of button events ("d" down, "u" up, left button) and the frames the window loop
// draws from it: the left button as each frame hands it to the toolkit, and whether that
// frame is shown.
struct DrawnFrame {
  bool down = false;
  bool shown = true;
  bool operator==(const DrawnFrame&) const = default;
};

std::vector<DrawnFrame> frames_of(const std::string& events, bool held_after) {
  ClickFrames clicks;
  std::vector<DrawnFrame> frames;
  std::size_t next = 0;
  // As the loop takes events: a release ends the batch, and the rest waits for a frame.
  while (next < events.size() || frames.empty()) {
    while (next < events.size() && !clicks.batch_ended()) {
      if (events[next++] == 'd') clicks.pressed(0);
      else clicks.released(0);
    }
    clicks.next_batch();
    do {
      const auto buttons = clicks.frame_buttons({held_after, false, false});
      frames.push_back({buttons[0], clicks.frame_shown()});
    } while (clicks.take_release_frame());
  }
  return frames;
}

TEST(ClickFramesTest, AClickInOneBatchHasADownFrameNeverShownAndItsUpFrameAtOnce) {
  struct Case {
    const char* name;
    std::string events;
    bool held_after;
    std::vector<DrawnFrame> frames;
  };
  const std::vector<Case> cases = {
      {"a press alone is shown", "d", true, {{true, true}}},
      {"a release alone", "u", false, {{false, true}}},
      {"a click in one batch", "du", false, {{true, false}, {false, true}}},
      {"a double click in one batch keeps both clicks",
       "dudu",
       false,
       {{true, false}, {false, true}, {true, false}, {false, true}}},
      {"a press after a click in one batch stays down", "dud", true, {{true, false}, {false, true}, {true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frames_of(c.events, c.held_after), c.frames);
  }
}

// Frames drawn one after another, each seeing a press still in the window system's queue
// ("p") or none ("."): which are shown. A frame gives way to a press it did not see, but
// only after a shown frame, so presses that keep coming never keep the window from showing.
std::vector<bool> shown_with_presses_waiting(const std::string& waiting) {
  ClickFrames clicks;
  std::vector<bool> shown;
  for (const char press : waiting) {
    (void)clicks.frame_buttons({false, false, false});
    if (press == 'p' && clicks.may_give_way()) clicks.gave_way();
    shown.push_back(clicks.frame_shown());
  }
  return shown;
}

TEST(ClickFramesTest, AFrameGivesWayToAPressItDidNotSeeOnlyAfterAShownFrame) {
  EXPECT_EQ(shown_with_presses_waiting("..p."), (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(shown_with_presses_waiting("pppp"), (std::vector<bool>{false, true, false, true}));

  // A click's "down" frame is never shown: its "up" frame does not give way.
  ClickFrames clicks;
  clicks.pressed(0);
  clicks.released(0);
  (void)clicks.frame_buttons({false, false, false});
  EXPECT_FALSE(clicks.may_give_way());
  ASSERT_TRUE(clicks.take_release_frame());
  (void)clicks.frame_buttons({false, false, false});
  EXPECT_TRUE(clicks.frame_shown());
  EXPECT_FALSE(clicks.may_give_way());
  // The frame after that "up" frame may.
  (void)clicks.frame_buttons({false, false, false});
  EXPECT_TRUE(clicks.may_give_way());
}

TEST(ClickFramesTest, TheWindowSystemsUpCoversAReleaseTheWindowNeverHeardOf) {
  ClickFrames clicks;
  clicks.pressed(0);
  EXPECT_TRUE(clicks.frame_buttons({true, false, false})[0]);
  EXPECT_FALSE(clicks.frame_buttons({false, false, false})[0]);
  EXPECT_TRUE(clicks.frame_shown());
}

}  // namespace
}  // namespace quillmar::app
