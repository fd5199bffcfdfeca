// Sending a sound to DaVinci Resolve from the real window on a machine with python3: picking
// Resolve asks to install its integration, the install writes the companion into Resolve's
// Linux script folder on the system's Python 3 (nothing downloaded), the check then says
// installed (picked again, Resolve asks nothing), and the sound goes across onto A1 through
// the exchange folder to the real companion under /usr/bin/python3 with the fake scripting
// module; the notice shows "✓". Without the companion, a send's hint names the script only
// once it is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/daw_bridges/nle_commands.h"
#include "core/daw_bridges/nle_install.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/resolve_companion_host.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::journey {
namespace {

TEST(ResolveTransferJourney, InstallThenOneSoundLandsOnA1) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  // Resolve's scripting module as this machine's Resolve would hold it (the fake one).
  const std::string modules = (fs::path(QUILLMAR_JOURNEY_SOURCE_DIR) / "tests/support/resolve_fake").native();
  const std::string install_title = english("需要安装 DAW 集成");
  bool installed = false;
  int asked_after_install = 0;
  Journey journey({.name = "resolve-transfer", .library_assets = 0, .sounds = {{.path = "Set/Alpha.wav"}},
                   .import_sounds = true, .env = {{"RESOLVE_SCRIPT_API", modules}},
                   .on_frame = [&](const FrameDump& f) {
                     if (installed && shows_text(f, install_title)) ++asked_after_install;
                   }});
  const fs::path script = journey.home() / ".local/share/DaVinciResolve/Fusion/Scripts/Utility/Quillmar_ResolveSpot.py";
  ResolveCompanionHost resolve(journey.home(), ResolveCompanionHost::edit_state(1), modules);
  ASSERT_TRUE(resolve.running());

  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Alpha.wav"); });
  journey.click(popup_arrow(journey.frame()));
  journey.wait_for(Target("Resolve").in_window("daw-menu"));
  journey.screenshot("1-resolve-offered");
  journey.click(Target("Resolve").in_window("daw-menu"));
  journey.wait_for_text(install_title);
  journey.screenshot("2-install-asked");
  journey.click(Target(english("安装集成")).in_window("database-confirmation-overlay"));
  // The line is cut to the strip's width: its head says the integration is in place.
  const std::string done = english(
      "Resolve 集成已安装。请重启 Resolve，然后运行 Workspace > Scripts > Utility > Quillmar_ResolveSpot。（Python："
      "{}；Resolve 脚本模块：{}）");
  const std::string done_head = done.substr(0, done.find('.') + 1);
  journey.wait_until("the install's answer", [&](const FrameDump& f) { return shows_text(f, done_head); });
  installed = true;
  journey.screenshot("3-installed");
  EXPECT_EQ(read_file(script), std::string(nle_commands::resolve_companion_script_text()));
  EXPECT_FALSE(fs::exists(journey.home() / ".local/share/quillmar/ResolveRuntime/3.11.9")) << "nothing downloaded";
  {
    // The same check the window runs, in the window's home with its module folder.
    ScopedEnv env;
    env.set("HOME", journey.home().native());
    env.set("RESOLVE_SCRIPT_API", modules);
    EXPECT_EQ(nle_commands::nle_integration_installed("resolve"), true);
  }

  // Picked again, Resolve asks nothing: the check says installed.
  if (!shows_window(journey.frame(), "daw-menu")) {
    journey.click(popup_arrow(journey.frame()));
    journey.wait_for(Target("Resolve").in_window("daw-menu"));
  }
  journey.click(Target("Resolve").in_window("daw-menu"));
  journey.click(ImVec2(680, 450));  // outside: the popup closes
  journey.wait_until("the popup closed", [](const FrameDump& f) { return !shows_window(f, "daw-menu"); });

  journey.click(list_row_target(journey.frame(), "Alpha.wav"));
  journey.key("s");
  journey.wait_until("the transfer's answer", [&](const FrameDump& f) { return shows_text(f, "✓") && !shows_text(f, done_head); },
                     std::chrono::seconds(60));
  journey.screenshot("4-sent");
  const auto appended = resolve.calls("AppendToTimeline");
  ASSERT_EQ(appended.size(), 1u);
  EXPECT_EQ(appended[0][0][0]["trackIndex"], 1);
  EXPECT_EQ(asked_after_install, 0) << "the install prompt came back";

  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The hint after a send Resolve did not answer names the Resolve script only once it is in
// place: before the install it sends the user to "Install integration" first.
TEST(ResolveTransferJourney, TheHintNamesTheScriptOnlyOnceItIsInstalled) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const std::string modules = (fs::path(QUILLMAR_JOURNEY_SOURCE_DIR) / "tests/support/resolve_fake").native();
  Journey journey({.name = "resolve-hint", .library_assets = 0, .sounds = {{.path = "Set/Alpha.wav"}},
                   .import_sounds = true, .env = {{"RESOLVE_SCRIPT_API", modules}}});
  const fs::path script = journey.home() / ".local/share/DaVinciResolve/Fusion/Scripts/Utility/Quillmar_ResolveSpot.py";
  // No companion runs: each send is refused with the hint.
  const std::string not_installed = english(
      "Resolve 集成尚未安装。请先在目标菜单中点“安装集成”，再在 Resolve 中运行 Workspace > Scripts > Utility > "
      "Quillmar_ResolveSpot。");
  const std::string not_connected =
      english("Resolve companion 未连接。请在 Resolve 中运行 Workspace > Scripts > Utility > Quillmar_ResolveSpot。");
  // The line may be cut to its strip's width: its first sentence tells the two apart.
  const auto head = [](const std::string& text) { return text.substr(0, text.find('.') + 1); };
  const auto says = [](const FrameDump& f, const std::string& part) {
    for (const DrawnText& t : f.texts) {
      if (t.text.find(part) != std::string::npos) return true;
    }
    return false;
  };

  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Alpha.wav"); });
  journey.click(popup_arrow(journey.frame()));
  journey.wait_for(Target("Resolve").in_window("daw-menu"));
  journey.click(Target("Resolve").in_window("daw-menu"));
  // The install is offered; not now.
  journey.wait_for_text(english("需要安装 DAW 集成"));
  journey.screenshot("1-install-offered");
  journey.click(Target(english("取消")).in_window("database-confirmation-overlay"));
  journey.wait_until("the prompt closed", [&](const FrameDump& f) { return !shows_text(f, english("需要安装 DAW 集成")); });
  if (shows_window(journey.frame(), "daw-menu")) {
    journey.click(ImVec2(680, 450));  // outside: the popup closes
    journey.wait_until("the popup closed", [](const FrameDump& f) { return !shows_window(f, "daw-menu"); });
  }
  ASSERT_FALSE(fs::exists(script));

  journey.click(list_row_target(journey.frame(), "Alpha.wav"));
  journey.key("s");
  journey.wait_until("the send refused before the install", [&](const FrameDump& f) {
    return says(f, head(not_installed)) && !says(f, head(not_connected));
  }, std::chrono::seconds(60));
  journey.screenshot("2-install-first");

  // Installed from the target menu: the next refusal names the script to run.
  journey.click(popup_arrow(journey.frame()));
  journey.wait_for(Target(english("安装集成")).in_window("daw-menu"));
  journey.click(Target(english("安装集成")).in_window("daw-menu"));
  const std::string done = english(
      "Resolve 集成已安装。请重启 Resolve，然后运行 Workspace > Scripts > Utility > Quillmar_ResolveSpot。（Python："
      "{}；Resolve 脚本模块：{}）");
  journey.wait_until("the install's answer", [&](const FrameDump& f) { return says(f, head(done)); },
                     std::chrono::seconds(60));
  journey.screenshot("3-installed");
  EXPECT_EQ(read_file(script), std::string(nle_commands::resolve_companion_script_text()));
  if (shows_window(journey.frame(), "daw-menu")) {
    journey.click(ImVec2(680, 450));
    journey.wait_until("the popup closed", [](const FrameDump& f) { return !shows_window(f, "daw-menu"); });
  }

  journey.click(list_row_target(journey.frame(), "Alpha.wav"));
  journey.key("s");
  journey.wait_until("the send refused after the install", [&](const FrameDump& f) {
    return says(f, head(not_connected)) && !says(f, head(not_installed));
  }, std::chrono::seconds(60));
  journey.screenshot("4-run-the-script");

  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
