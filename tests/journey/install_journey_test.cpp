// The install as a user gets it: this build tree installed into a prefix of its own
// (`cmake --install`), the three programs and the desktop files where they belong, and
// the installed window started from there, finding its helper in the install tree: its
// plug-in picker scans the test bundles and lists them, and its UCS page lists the
// categories; and a window without its helper.
//
// QUILLMAR_JOURNEY_INSTALLED_PREFIX names a prefix installed beforehand (the fresh-clone
// check installs the run command's build there) to take in place of this build's install.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/runtime/process_utils.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

namespace fs = std::filesystem;

void place_bundles_to_scan(const fs::path& home) {
  place_test_bundles(home, {"qm_gain", "qm_latency", "qm_instrument"});
}

bool installed_picker_shown(const FrameDump& f) { return shows_window(f, "vst-picker"); }

TEST(InstallJourney, TheInstalledWindowFindsItsHelperAndListsTheScannedPlugins) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const char* given = std::getenv("QUILLMAR_JOURNEY_INSTALLED_PREFIX");
  const bool own_install = given == nullptr || *given == '\0';
  const fs::path prefix = own_install ? fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "journey-install-prefix" : fs::path(given);
  if (own_install) {
    fs::remove_all(prefix);
    auto installed = process_utils::run_command(process_utils::Command(QUILLMAR_CMAKE_COMMAND)
                                                    .args({"--install", QUILLMAR_JOURNEY_BUILD_DIR, "--prefix", prefix.string()}));
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_EQ(installed->exit_code, 0) << installed->stdout_text << installed->stderr_text;
  }
  for (const char* file : {"bin/Quillmar", "libexec/quillmar/quillmar-plugin-host", "libexec/quillmar/quillmar-ai-voice-service",
                           "share/applications/Quillmar.desktop", "share/icons/hicolor/scalable/apps/quillmar.svg",
                           "share/metainfo/io.github.quillmar.Quillmar.metainfo.xml"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }

  Journey journey({.name = "installed", .prepare = place_bundles_to_scan, .program = prefix / "bin" / "Quillmar"});
  journey.start();
  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(Target::icon("audio-cable").in_window("toolbar"));
  journey.wait_until("the plug-in picker", installed_picker_shown, 5s);
  journey.click(Target("Scan").in_window("vst-picker"));
  // The home's three bundles and nothing of the machine's own plug-in folders.
  journey.wait_until("the scan's result", [](const FrameDump& f) {
    return f.text_containing("Scan finished: 3 plug-ins found") != nullptr;
  }, 60s);
  // The picker opens on its first vendor: the test bundles' vendor is opened.
  journey.click(Target("Vendor").in_window("vst-picker"));
  journey.wait_for(Target("Quillmar Tests").in_window("vst-picker"));
  journey.click(Target("Quillmar Tests").in_window("vst-picker"));
  for (const char* plugin : {"QM Gain", "QM Latency", "QM Instrument"}) journey.wait_for(Target(plugin).in_window("vst-picker"));
  journey.screenshot("1-picker-lists-the-scanned-plugins");
  EXPECT_EQ(journey.frame().text_containing("was not found"), nullptr);
  journey.key("Escape");
  journey.wait_until("the picker closed", [](const FrameDump& f) { return !installed_picker_shown(f); }, 5s);

  // The category table is built into the program: the UCS page lists it.
  journey.click(Target("UCS").in_window("sidebar"));
  for (const char* category : {"AIR", "BLOW", "AIRCRAFT", "HELICOPTER", "ALARMS"}) journey.wait_for(Target(category).in_window("sidebar"));
  journey.screenshot("2-ucs-page-lists-the-categories");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  if (own_install) fs::remove_all(prefix);
}

// The program copied alone into a folder of its own: the rack, the plug-in picker and the
// VST page say that the helper is missing and where the window looked for it.
TEST(InstallJourney, AWindowWithoutItsHelperSaysWhereItLookedOnTheRackThePickerAndTheVstPage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const fs::path lone = fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "journey-lone-program" / "bin";
  fs::remove_all(lone.parent_path());
  fs::create_directories(lone);
  fs::copy_file(fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "gui" / "Quillmar", lone / "Quillmar");
  const std::string beside = (lone / "quillmar-plugin-host").string();
  const std::string installed = (lone.parent_path() / "libexec" / "quillmar" / "quillmar-plugin-host").string();

  Journey journey({.name = "helper-missing", .library_assets = 20, .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}},
                   .program = lone / "Quillmar"});
  journey.start();
  journey.wait_for_text("Effects Rack");
  const FrameDump& rack = journey.wait_until("the rack's notice", [](const FrameDump& f) {
    return texts_of_window(f, "details").size() > 0 && f.text_containing("quillmar-plugin-host was not found") != nullptr;
  }, 5s);
  std::string said;
  for (const auto& t : texts_of_window(rack, "details")) said += t;
  EXPECT_NE(said.find(beside), std::string::npos) << said;
  EXPECT_NE(said.find(installed), std::string::npos) << said;
  journey.screenshot("1-rack");

  journey.click(Target::icon("audio-cable").in_window("toolbar"));
  journey.wait_until("the picker's notice", [](const FrameDump& f) {
    return installed_picker_shown(f) && f.text_containing("quillmar-plugin-host was not found") != nullptr &&
           texts_of_window(f, "vst-picker").size() > 0;
  }, 5s);
  std::string in_picker;
  for (const auto& t : texts_of_window(journey.frame(), "vst-picker")) in_picker += t;
  EXPECT_NE(in_picker.find("quillmar-plugin-host was not found"), std::string::npos) << in_picker;
  journey.screenshot("2-picker");
  journey.key("Escape");
  journey.wait_until("the picker closed", [](const FrameDump& f) { return !installed_picker_shown(f); }, 5s);

  journey.click(Target::icon("gear-fill").in_window("toolbar"));
  journey.wait_for_text("Restore defaults");
  journey.click(Target("VST"));
  journey.wait_for(Target("Scan VST3 plug-ins"));
  journey.wait_until("the VST page's notice", [](const FrameDump& f) {
    return f.text_containing("quillmar-plugin-host was not found") != nullptr && f.text("Scan VST3 plug-ins") != nullptr;
  }, 5s);
  journey.screenshot("3-vst-page");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  fs::remove_all(lone.parent_path());
}

}  // namespace
}  // namespace quillmar::testing::journey
