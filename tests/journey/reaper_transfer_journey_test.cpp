// Sending sounds to Reaper from the real window, with a stand-in Reaper (a process named
// "reaper" in a portable folder) and the real companion script under lua5.4 polling the
// window's home: Reaper is offered, its install asks first and writes the companion and
// its start block into the portable folder, the send strip's folder follows the process,
// and three chosen sounds go across with "✓" and nothing left to retry.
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

std::string filled(std::string text, std::initializer_list<std::string> values) {
  for (const auto& v : values) {
    const auto at = text.find("{}");
    if (at == std::string::npos) break;
    text.replace(at, 2, v);
  }
  return text;
}

// The popup asks again every two seconds on the frames it draws; an idle window draws none,
// so the pointer stirs while waiting, as a user's would.
void wait_stirring(Journey& journey, std::string_view what, const std::function<bool(const FrameDump&)>& condition) {
  for (int i = 0; i < 30; ++i) {
    if (journey.try_wait_until(condition, std::chrono::seconds(1))) return;
    journey.nudge();
  }
  throw JourneyError("waited 30 s for " + std::string(what));
}

TEST(ReaperTransferJourney, InstallFollowTheProcessAndSendThreeSounds) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  ReaperProcessTurn turn;
  Journey journey({.name = "reaper-transfer", .library_assets = 0,
                   .sounds = {{.path = "Set/Alpha.wav"}, {.path = "Set/Beta.wav", .frequency = 600},
                              {.path = "Set/Gamma.wav", .frequency = 900}},
                   .import_sounds = true});
  const fs::path portable = journey.home() / "Apps" / "REAPER Portable";
  const fs::path media = journey.home() / "Projects" / "Rain" / "Media";
  fs::create_directories(media);
  auto reaper = std::make_unique<ReaperStandIn>(portable);

  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Alpha.wav") && list_shows(f, "Gamma.wav"); });

  // Reaper is offered; choosing it asks whether to install its integration.
  journey.click(popup_arrow(journey.frame()));
  journey.wait_for(Target("Reaper").in_window("daw-menu"));
  journey.screenshot("1-reaper-offered");
  journey.click(Target("Reaper").in_window("daw-menu"));
  const std::string install_title = english("需要安装 DAW 集成");
  journey.wait_for_text(install_title);
  journey.screenshot("2-install-asked");
  journey.click(Target(english("安装集成")).in_window("database-confirmation-overlay"));
  // The line is cut to the strip's width: its head names the portable folder.
  const std::string installed_line = filled(
      english("Reaper 集成已安装到 {}。请重启 Reaper；也可在 Reaper 中运行一次 Quillmar_ReaperSpot.lua 后再导入。"),
      {portable.native()});
  const std::string installed = installed_line.substr(0, installed_line.find(portable.native()) + portable.native().size());
  journey.wait_until("the install's answer", [&](const FrameDump& f) { return shows_text(f, installed); });
  journey.screenshot("3-installed");
  EXPECT_EQ(read_file(portable / "Scripts" / "Quillmar" / "Quillmar_ReaperSpot.lua"), read_file(reaper_companion_source()));
  EXPECT_NE(read_file(portable / "Scripts" / "__startup.lua").find("-- BEGIN Quillmar Reaper Spot"), std::string::npos);
  // The popup's transfer folder follows the process: the project's folder while the
  // companion answers, "not connected" once Reaper is gone.
  auto companion = std::make_unique<ReaperCompanionHost>(journey.home(), CompanionHostOptions{.project_path = media.native()});
  if (!shows_window(journey.frame(), "daw-menu")) {
    journey.click(popup_arrow(journey.frame()));
    journey.wait_for(Target("Reaper").in_window("daw-menu"));
  }
  // The box cuts the path to its width: its head is the home's.
  const std::string folder_head = media.native().substr(0, 24);
  const auto shows_folder = [&](const FrameDump& f) {
    for (const auto& text : texts_of_window(f, "daw-menu")) {
      if (text.starts_with(folder_head)) return true;
    }
    return false;
  };
  wait_stirring(journey, "the project's folder", shows_folder);
  journey.screenshot("4-project-folder");
  reaper->stop();
  const std::string not_connected = filled(english("{} 未连接"), {"Reaper"});
  wait_stirring(journey, "Reaper gone", [&](const FrameDump& f) { return shows_text(f, not_connected); });
  journey.screenshot("5-reaper-gone");
  reaper = std::make_unique<ReaperStandIn>(portable);
  wait_stirring(journey, "Reaper back", shows_folder);
  journey.click(ImVec2(680, 450));  // outside: the popup closes
  journey.wait_until("the popup closed", [](const FrameDump& f) { return !shows_window(f, "daw-menu"); });

  // Three sounds, laid end to end.
  journey.click(list_row_target(journey.frame(), "Alpha.wav"));
  journey.click(list_row_target(journey.frame(), "Gamma.wav"), 1, kShift);
  journey.key("s");
  const std::string done = filled(english("{} 导入完成：成功 {}，失败 {}"), {"Reaper", "3", "0"});
  journey.wait_until("the transfer's answer", [&](const FrameDump& f) { return shows_text(f, done) && shows_text(f, "✓"); },
                     std::chrono::seconds(60));
  journey.screenshot("6-three-sent");
  const StubProject project = companion->project();
  ASSERT_EQ(project.items.size(), 3u);
  EXPECT_EQ(project.items[1].position, project.items[0].position + project.items[0].length);
  EXPECT_EQ(project.items[2].position, project.items[1].position + project.items[1].length);

  // Nothing is left to retry: the list menu offers no retry.
  journey.click(list_row_target(journey.frame(), "Beta.wav"), 3);
  journey.wait_for(Target(english("导入到 DAW")).in_window("##ctxmenu-overlay"));
  EXPECT_FALSE(shows_text(journey.frame(), english("重试失败项")));
  journey.screenshot("7-nothing-to-retry");
  journey.key("Escape");

  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
