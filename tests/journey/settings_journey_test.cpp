// The settings window reached the way a user reaches it: the toolbar's gear button clicked
// with the pointer, the window shown over the panels, closed again with its × button.
#include <gtest/gtest.h>

#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

const Target kSettingsButton = Target::icon("gear-fill").in_window("toolbar");

TEST(SettingsJourney, TheToolbarsGearOpensTheSettingsAndTheirCrossClosesThem) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "settings"});
  journey.start();
  journey.wait_for(kSettingsButton);
  journey.screenshot("1-main-window");

  journey.click(kSettingsButton);
  const FrameDump& open = journey.wait_for_text("Restore defaults");
  EXPECT_NE(open.text("General"), nullptr) << open.all_text();
  journey.screenshot("2-settings-open");

  journey.click("×");
  journey.wait_for_text_gone("Restore defaults");
  journey.wait_for(kSettingsButton);
  journey.screenshot("3-settings-closed");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
