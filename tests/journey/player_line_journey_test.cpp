// The player's line answers a click about the sound in the player and ends with its moment:
// a refusal about the sound before ("There are no effects or edits to render") goes once
// another sound is chosen or once a speed gives the render its work; a send's refusal
// ("Reaper is not running") goes once the sound, the list, the target or the files move on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/reaper_stand_in.h"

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

// Two short tones of their own pitch, each a sound of the library.
std::vector<ToneFile> two_weather_sounds() {
  return {{.path = "Weather/Wind Low.wav", .channels = 1, .seconds = 1, .frequency = 300},
          {.path = "Weather/Rain Soft.wav", .channels = 1, .seconds = 1, .frequency = 900}};
}

// The first of them chosen in the list, once the list shows it.
void choose_wind_low(Journey& journey) {
  journey.click(list_row_target(
      journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Wind Low.wav"); }), "Wind Low.wav"));
}

TEST(PlayerLineJourney, ARefusalAboutTheSoundGoesWhenAnotherIsChosen) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "player-line", .library_assets = 0,
                   .sounds = two_weather_sounds(),
                   .import_sounds = true});
  journey.start();
  choose_wind_low(journey);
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

  // Refused again; then a faster speed: the render has its work, the refusal no longer holds.
  journey.click(Target::icon("sound-mix").in_window("player"));
  journey.wait_until("the refusal again", [&](const FrameDump& f) { return player_says(f, refusal); });
  journey.click(std::move(speed_slider(journey.frame())).aim(0.8f, 0.5f));
  journey.wait_until("a faster speed with the refusal gone", [&](const FrameDump& f) {
    return player_speed(f) != "1.00x" && !player_says(f, refusal);
  });
  journey.screenshot("3-speed-set");
  journey.click(Target::icon("sound-mix").in_window("player"));
  const std::string rendered = english("渲染完成：{}").substr(0, 10);
  journey.wait_until("the render's outcome", [&](const FrameDump& f) { return player_names(f, rendered); }, 30s);
  journey.screenshot("4-rendered");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// No Reaper runs: each send is refused, and each refusal goes with the moment it spoke of.
TEST(PlayerLineJourney, ASendsRefusalGoesWithTheSoundTheSearchTheWriteAndTheTarget) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  ReaperProcessTurn no_reaper_meanwhile;
  Journey journey({.name = "player-line-send", .library_assets = 0,
                   .sounds = two_weather_sounds(),
                   .import_sounds = true});
  journey.start();
  choose_wind_low(journey);
  const std::string refused = english("Reaper 未运行。请先打开 Reaper 和目标工程。");
  const auto send_refused = [&](std::string_view step) {
    journey.key("s");
    journey.wait_until("the send refused", [&](const FrameDump& f) { return player_names(f, refused); }, 30s);
    journey.screenshot(step);
  };
  const auto refusal_gone = [&](std::string_view what, std::string_view step,
                                const std::function<bool(const FrameDump&)>& also = {}) {
    journey.wait_until(std::string(what) + " with the refusal gone", [&](const FrameDump& f) {
      return !player_names(f, refused) && (!also || also(f));
    });
    journey.screenshot(step);
  };

  send_refused("1-refused");
  journey.click(list_row_target(journey.frame(), "Rain Soft.wav"));
  refusal_gone("another sound", "2-another-sound", [](const FrameDump& f) { return player_names(f, "Rain Soft.wav"); });

  send_refused("3-refused-again");
  journey.click(Target::id(Target("Search").in_window("toolbar").item_on(journey.frame())->id).aim(0.5f, 0.9f));
  journey.type_and_key("rain", "Return");
  refusal_gone("a new search", "4-searched", [](const FrameDump& f) {
    return notice_line(f).find("Search “rain”") != std::string::npos;
  });

  // The metadata written into the files (Ctrl+S) is another moment too.
  journey.key("Escape");
  journey.click(list_row_target(journey.frame(), "Rain Soft.wav"));
  send_refused("5-refused-before-the-write");
  journey.key("s", kCtrl);
  refusal_gone("the metadata written", "6-written");

  // Another target chosen in the send button's popup.
  send_refused("7-refused-before-the-target");
  journey.click(popup_arrow(journey.frame()));
  journey.wait_for(Target("Resolve").in_window("daw-menu"));
  journey.click(Target("Resolve").in_window("daw-menu"));
  refusal_gone("another target", "8-another-target");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
