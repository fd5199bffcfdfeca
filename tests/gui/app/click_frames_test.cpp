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

TEST(ClickFramesTest, TheWindowSystemsUpCoversAReleaseTheWindowNeverHeardOf) {
  ClickFrames clicks;
  clicks.pressed(0);
  EXPECT_TRUE(clicks.frame_buttons({true, false, false})[0]);
  EXPECT_FALSE(clicks.frame_buttons({false, false, false})[0]);
  EXPECT_TRUE(clicks.frame_shown());
}

}  // namespace
}  // namespace quillmar::app
