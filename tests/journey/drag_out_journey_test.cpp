// A sound dragged out of the list onto another application: a press on the row, a short
// move in the window (the drag begins and takes the pointer), then the pointer carried to
// the small drop target of tests/drop_target beside the window and let go there. The
// target receives the row's file as a file URI; back in the window the button is up
// again, so the next click on a row selects it. Dragged onto the window itself, the file
// comes back to the window, which knows it for its own and discards the drop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/journey/support/drop_target.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/xvfb.h"

namespace quillmar::testing::journey {
namespace {

using namespace std::chrono_literals;

TEST(DragOutJourney, ARowDraggedOntoAnotherApplicationArrivesAsItsFileUri) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "drag-out", .library_assets = 0, .sounds = {{.path = "Door Knock.wav"}},
                   .import_sounds = true});
  const fs::path file = fs::canonical(journey.sounds_folder() / "Door Knock.wav");
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Door Knock.wav"); });

  // The drop target beside the window (the screen is wider than the window).
  auto target = JourneyDropTarget::start(journey.display_name(), "1420,200,160,160");
  ASSERT_TRUE(target) << target.error();

  const DrawnItem* row = list_row(journey.frame(), "Door Knock.wav");
  ASSERT_NE(row, nullptr) << journey.frame().all_text();
  const ImVec2 grab = row->rect.centre();
  journey.press(grab);
  journey.move(ImVec2(grab.x + 30, grab.y + 4));  // past the drag threshold: the drag begins
  journey.screenshot("dragging");
  // Carried over to the target in steps, as a hand moves, and let go on it.
  const ImVec2 origin = journey.window_origin();
  const int from_x = static_cast<int>(origin.x + grab.x) + 30;
  const int from_y = static_cast<int>(origin.y + grab.y) + 4;
  // At a hand's pace (not a wait for a state: the drag's grab keeps the window's frames from
  // showing the pointer, and the target answers only the drop).
  for (int step = 1; step <= 10; ++step) {
    journey.screen_pointer_to(from_x + (1500 - from_x) * step / 10, from_y + (280 - from_y) * step / 10);
    std::this_thread::sleep_for(20ms);
  }
  journey.screen_release();

  std::vector<std::string> said;
  const auto data = (*target)->received_data(said);
  ASSERT_TRUE(data) << ::testing::PrintToString(said) << "\n" << journey.output();
  std::string uri = "file://";
  for (const char c : file.string()) uri += c == ' ' ? std::string("%20") : std::string(1, c);
  EXPECT_EQ(*data, uri + "\r\n");
  EXPECT_NE(uri.find("Door%20Knock.wav"), std::string::npos);
  (*target)->quit();

  // Back in the window: the button is up, and a click on the row selects it.
  journey.click(list_row_target(journey.frame(), "Door Knock.wav"));
  journey.wait_for_text_gone("Select a sound to see its details", 10s);
  journey.screenshot("after");

  // Dragged again and let go over the window's own list: the files come back to the window,
  // which knows them for its own drag and imports nothing.
  const DrawnItem* again = list_row(journey.frame(), "Door Knock.wav");
  ASSERT_NE(again, nullptr);
  const ImVec2 second = again->rect.centre();
  journey.press(second);
  journey.move(ImVec2(second.x + 30, second.y + 4));
  for (int step = 1; step <= 5; ++step) {  // at a hand's pace, as above
    journey.screen_pointer_to(static_cast<int>(origin.x + second.x) + 30 + 20 * step,
                              static_cast<int>(origin.y + second.y) + 4 + 40 * step);
    std::this_thread::sleep_for(20ms);
  }
  journey.screen_release();
  // The window says so once its frame has seen the drop and the drag has told its end
  // (the window's own drop may come first).
  journey.poll_until("the window's line for the discarded drag",
                     [&] { return journey.output().find("discarded=true") != std::string::npos; }, 15s);
  journey.nudge();
  journey.screenshot("dropped-back");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  // The window's line for each drag's end: the first went to the target, the second came
  // back and was discarded.
  EXPECT_NE(exit.output.find("[Quillmar][drag] ended files=1 outcome=dropped data_sent=true own_window=false discarded=false"),
            std::string::npos) << exit.output;
  EXPECT_NE(exit.output.find("[Quillmar][drag] ended files=1 outcome=dropped data_sent=true own_window=true discarded=true"),
            std::string::npos) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
