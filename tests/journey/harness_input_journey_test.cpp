// The harness's own input on a loaded machine: what the window takes from it must not depend
// on how fast the harness reads the window's frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

// A harness slow to read each frame, as one sharing its cores with other builds is: the
// double click still opens the folder at the first go.
TEST(HarnessInputJourney, ADoubleClickOpensAFolderHoweverSlowlyTheFramesAreRead) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  std::atomic<bool> slow_reader{false};
  Journey journey({.name = "harness-double-click",
                   .library_assets = 0,
                   .sounds = {{.path = "Birds/Robin.wav", .seconds = 0.5}},
                   .env = {{"QUILLMAR_TEST_DIALOG", "file-dialog"}},
                   // Not a wait: the stand-in for a loaded machine, each frame read late.
                   .on_frame = [&](const FrameDump&) {
                     if (slow_reader) std::this_thread::sleep_for(std::chrono::milliseconds(250));
                   }});
  journey.start();
  const Target folder = Target("Birds/").in_window("file-dialog");
  journey.wait_for(folder);
  slow_reader = true;
  journey.double_click(folder);
  slow_reader = false;
  journey.wait_for(Target("Robin.wav").in_window("file-dialog"), std::chrono::seconds(10));
  journey.screenshot("folder-opened");
  EXPECT_EQ(journey.quit().exit_code, 0);
}

}  // namespace
}  // namespace quillmar::testing::journey
