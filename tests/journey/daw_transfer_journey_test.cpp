// Sending sounds to an editing application from the real window: "S" and the list's menu
// both reach the transfer and the user reads its answer on the player's line (no Reaper
// runs, so the answer says so); a sample rate chosen in the target popup is there again at
// the next start.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/reaper_stand_in.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kSound = "Beta.wav";

bool player_says(const FrameDump& f, std::string_view text) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with("player") && t.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// The label colours of the "48k" and "96k" chips: a chosen rate reads unlike the others.
std::pair<ImU32, ImU32> rate_chip_fills(const FrameDump& f) {
  std::optional<ImU32> k48, k96;
  for (const DrawnText& t : f.texts) {
    if (t.window != "daw-menu") continue;
    if (t.text == "48k") k48 = t.colour;
    if (t.text == "96k") k96 = t.colour;
  }
  if (!k48 || !k96) throw JourneyError("no rate chips in the popup");
  return {*k48, *k96};
}

void open_the_popup(Journey& journey) {
  journey.click(popup_arrow(journey.frame()));
  journey.wait_for(Target("48k").in_window("daw-menu"));
}

TEST(DawTransferJourney, SAndTheListMenuReachTheTransferAndATargetSettingSurvivesARestart) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  ReaperProcessTurn no_reaper_meanwhile;
  Journey journey({.name = "daw-transfer", .library_assets = 0,
                   .sounds = {{.path = "Set/Alpha.wav"}, {.path = "Set/Beta.wav", .frequency = 600}},
                   .import_sounds = true});
  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Alpha.wav") && list_shows(f, kSound); });

  // "S" with nothing chosen and nothing in the player: the transfer asks for a sound.
  journey.key("s");
  const std::string choose_first = english("请先选择或播放一个音频文件");
  journey.wait_until("the transfer's request for a sound", [&](const FrameDump& f) { return player_says(f, choose_first); });
  journey.screenshot("1-s-without-a-sound");

  // The list menu's entry on a chosen sound: Reaper is not running, and the answer says so.
  journey.click(list_row_target(journey.frame(), kSound));
  journey.click(list_row_target(journey.frame(), kSound), 3);
  journey.click(Target(english("导入到 DAW")).in_window("##ctxmenu-overlay"));
  const std::string refused = english("Reaper 未运行。请先打开 Reaper 和目标工程。");
  const FrameDump& answered =
      journey.wait_until("the target's answer", [&](const FrameDump& f) { return player_says(f, refused); });
  EXPECT_FALSE(player_says(answered, choose_first));
  journey.screenshot("2-menu-refused");

  // 48 kHz for the target, chosen in its popup.
  open_the_popup(journey);
  const auto [rest, other] = rate_chip_fills(journey.frame());
  EXPECT_EQ(rest, other) << "no rate chosen yet";
  journey.click(Target("48k").in_window("daw-menu"));
  journey.wait_until("48k chosen", [](const FrameDump& f) {
    const auto [k48, k96] = rate_chip_fills(f);
    return k48 != k96;
  });
  const ImU32 chosen = rate_chip_fills(journey.frame()).first;
  journey.screenshot("3-48k-chosen");
  journey.click(ImVec2(680, 450));  // outside: the popup closes
  journey.wait_until("the popup closed", [](const FrameDump& f) { return !shows_window(f, "daw-menu"); });
  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  const auto stored = journey.remembered("daw-export-settings");
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find(R"("reaper":{"sampleRate":48000)"), std::string::npos) << *stored;

  journey.start();
  journey.wait_until("the rows again", [](const FrameDump& f) { return list_shows(f, kSound); });
  open_the_popup(journey);
  const auto [k48, k96] = rate_chip_fills(journey.frame());
  EXPECT_EQ(k48, chosen) << "48k is still the target's rate";
  EXPECT_NE(k48, k96);
  journey.screenshot("4-started-again");
  exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
