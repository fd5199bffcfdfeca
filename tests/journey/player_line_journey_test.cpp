// The player's line answers a click about the sound in the player; once another sound is
// chosen, a refusal about the one before ("There are no effects or edits to render") goes.
#include <gtest/gtest.h>

#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

// Whether a text of the player reads so; whether one names `part`.
bool player_says(const FrameDump& f, const std::string& text) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with("player") && t.text == text) return true;
  }
  return false;
}

bool player_names(const FrameDump& f, const std::string& part) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with("player") && t.text.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(PlayerLineJourney, ARefusalAboutTheSoundGoesWhenAnotherIsChosen) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "player-line", .library_assets = 0,
                   .sounds = {{.path = "Weather/Wind Low.wav", .channels = 1, .seconds = 1, .frequency = 300},
                              {.path = "Weather/Rain Soft.wav", .channels = 1, .seconds = 1, .frequency = 900}},
                   .import_sounds = true});
  journey.start();
  journey.click(list_row_target(
      journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Wind Low.wav"); }), "Wind Low.wav"));
  journey.wait_until("its waveform", [](const FrameDump& f) { return waveform_bars(f) >= 50; });
  // Nothing set that a render would change: the render button says so.
  journey.click(Target::icon("sound-mix").in_window("player"));
  const std::string refusal = english("当前没有需要渲染的效果或编辑");
  journey.wait_until("the refusal", [&](const FrameDump& f) { return player_says(f, refusal); });
  journey.screenshot("1-nothing-to-render");

  journey.click(list_row_target(journey.frame(), "Rain Soft.wav"));
  journey.wait_until("the other sound with the refusal gone", [&](const FrameDump& f) {
    return player_names(f, "Rain Soft.wav") && !player_says(f, refusal);
  });
  journey.screenshot("2-another-sound");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
