// Choosing Pro Tools in the real window: it is offered in the target popup (no longer
// greyed), and a sound sent to it with "S" goes through the route plan, whose answer the
// player's line shows (no Pro Tools runs on this desktop, so the Apple Events route ends
// at its not-running check).
#include <gtest/gtest.h>

#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

bool player_shows(const FrameDump& f, std::string_view text) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with("player") && t.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ProToolsTransferJourney, ProToolsIsOfferedAndASendEndsWithTheNotRunningText) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "protools-transfer", .library_assets = 0, .sounds = {{.path = "Set/Delta.wav"}},
                   .import_sounds = true});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Delta.wav"); });

  journey.click(popup_arrow(journey.frame()));
  journey.wait_for(Target("Pro Tools").in_window("daw-menu"));
  journey.screenshot("1-popup-offers-pro-tools");
  journey.click(Target("Pro Tools").in_window("daw-menu"));
  journey.wait_for(Target("Pro Tools export settings").in_window("daw-menu"));
  journey.click(ImVec2(680, 450));  // outside: the popup closes
  journey.wait_until("the popup closed", [](const FrameDump& f) { return !shows_window(f, "daw-menu"); });

  journey.click(list_row_target(journey.frame(), "Delta.wav"));
  journey.key("s");
  // "{route} import failed: {why}" in English, filled as the route plan fills it.
  std::string failed = english("{} 导入失败：{}");
  failed.replace(failed.find("{}"), 2, english("Pro Tools 自动化"));
  failed.replace(failed.find("{}"), 2, english("导入失败"));
  journey.wait_until("the route plan's answer", [&](const FrameDump& f) { return player_shows(f, failed); });
  journey.screenshot("2-pro-tools-not-running");
  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
