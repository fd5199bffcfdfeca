// A sound whose name is long and legal (76 CJK characters and ".wav") sent to Reaper with
// the player's edits (three channels of four, a faster speed, reversed): the render's name would be
// longer than the file system takes, so its stem is shortened (the edits' suffix kept) and the send answers "✓"; the
// next send goes through as well. The sound is at the project's rate, so the file Reaper
// gets is the render itself. A stand-in Reaper and the real companion under lua5.4.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/reaper_stand_in.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::journey {
namespace {

std::string long_stem() {
  std::string stem;
  for (int i = 0; i < 76; ++i) stem += "雨";
  return stem;
}

// The list's row whose drawn name holds `part` (a long name is drawn cut, with "…").
Target row_containing(const FrameDump& f, std::string_view part) {
  for (const DrawnItem& item : f.items) {
    if (item.window == "list" && item.label.find(part) != std::string::npos) return Target::id(item.id).in_window("list");
  }
  throw JourneyError("the list shows no row holding " + std::string(part));
}

TEST(LongNameTransferJourney, ALongNameWithThePlayersEditsIsSentAndTheNextSendWorks) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  ReaperProcessTurn turn;
  const std::string stem = long_stem();
  Journey journey({.name = "long-name-transfer", .library_assets = 0,
                   .sounds = {{.path = "Set/" + stem + ".wav", .sample_rate = 48000, .channels = 4, .seconds = 1.0},
                              {.path = "Set/Beta.wav", .frequency = 600}},
                   .import_sounds = true});
  const fs::path portable = journey.home() / "Apps" / "REAPER Portable";
  const fs::path media = journey.home() / "Projects" / "Rain" / "Media";
  fs::create_directories(media);
  ReaperStandIn reaper(portable);
  ReaperCompanionHost companion(journey.home(), CompanionHostOptions{.project_path = media.native()});

  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Beta.wav"); });
  journey.wait_until("the long name drawn", [](const FrameDump& f) { return texts_containing(f, "雨雨雨") > 0; });

  // The player's edits: channels 1 to 3 of the four, a faster speed, reversed.
  journey.click(row_containing(journey.frame(), "雨雨雨"));
  journey.wait_for(Target("4").in_window("player"));
  journey.click(Target("1").in_window("player"));
  journey.click(Target("2").in_window("player"), 1, kCtrl);
  journey.click(Target("3").in_window("player"), 1, kCtrl);
  journey.click(std::move(speed_slider(journey.frame())).aim(0.8f, 0.5f));
  journey.wait_until("a faster speed", [](const FrameDump& f) {
    return !shows_text(f, "1.00x") && texts_containing(f, "x") > 0;
  });
  journey.click(Target::icon("reverse-left").in_window("player"));
  journey.screenshot("1-edits-set");

  // The render's name would be 257 bytes: it is shortened and the send answers.
  journey.key("s");
  const std::string done = english("已导入 Reaper 时间线。");
  journey.wait_until("the first send's answer", [&](const FrameDump& f) { return shows_text(f, done) && shows_text(f, "✓"); },
                     std::chrono::seconds(60));
  journey.screenshot("2-first-sent");
  StubProject project = companion.project();
  ASSERT_EQ(project.items.size(), 1u);
  const std::string first = fs::path(project.items[0].file).filename().native();
  EXPECT_LE(first.size(), 255u) << first;
  // The stem gives way, whole characters at a time; what the edits changed stays.
  EXPECT_TRUE(first.starts_with(stem.substr(0, 3 * 70))) << first;
  EXPECT_NE(first.find("_ch1-ch2-ch3_play"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with("_rev.wav")) << first;
  EXPECT_TRUE(fs::exists(project.items[0].file)) << project.items[0].file;

  // The next send is not refused as "another job runs": it goes across too.
  journey.key("s");
  journey.poll_until("the second item", [&] { return companion.project().items.size() == 2; }, std::chrono::seconds(60));
  journey.wait_until("the second send's answer", [&](const FrameDump& f) { return shows_text(f, done) && shows_text(f, "✓"); });
  EXPECT_FALSE(shows_text(journey.frame(), english("已有 DAW 导入任务正在执行")));
  journey.screenshot("3-second-sent");
  project = companion.project();
  ASSERT_EQ(project.items.size(), 2u);
  const std::string second = fs::path(project.items[1].file).filename().native();
  EXPECT_LE(second.size(), 255u) << second;
  EXPECT_NE(second, first) << "a name of its own";

  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
