// The plug-in picker and the VST page as a user meets them: the toolbar's "Plug-ins" opens
// the picker, its scan button scans the test bundles placed in ~/.vst3 (the helper beside
// the program), a row's description shows on hover, the vendor grouping; then the
// settings window's VST page while its scan runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/journey/support/test_plugin_catalogue.h"

namespace quillmar::testing::journey {
namespace {

namespace fs = std::filesystem;

void place_picker_bundles(const fs::path& home) {
  place_test_bundles(home, {"qm_gain", "qm_multi", "qm_instrument", "qm_latency"});
}

bool picker_shown(const FrameDump& f) { return shows_window(f, "vst-picker"); }

TEST(PluginPickerJourney, ScanBrowseByCategoryAndVendorThenTheVstPage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "plugin-picker", .prepare = place_picker_bundles});
  journey.start();
  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(Target::icon("audio-cable").in_window("toolbar"));
  journey.wait_until("the plug-in picker", picker_shown, 5s);
  journey.wait_for(Target("Scan").in_window("vst-picker"));
  journey.click(Target("Scan").in_window("vst-picker"));
  // The scan's progress, when the frame catches it before the scan ends (else its result).
  journey.wait_until("the scan's progress or result", [](const FrameDump& f) {
    return f.text_containing("plug-ins scanned") != nullptr || f.text_containing("Scan finished") != nullptr;
  }, 60s);
  journey.screenshot("1-scanning");
  journey.wait_until("the scan's result", [](const FrameDump& f) { return f.text_containing("Scan finished") != nullptr; }, 60s);
  // The instrument's group, then its row's description on hover.
  journey.click(Target("Instrument").in_window("vst-picker"));
  journey.wait_for(Target("QM Instrument").in_window("vst-picker"));
  journey.move(Target("QM Instrument").in_window("vst-picker"));
  journey.wait_until("the row's description", [](const FrameDump& f) {
    return tooltip_text(f).find("QM Instrument is a Quillmar Tests") != std::string::npos;
  }, 5s);
  journey.screenshot("2-by-category-tooltip");
  journey.click(Target("Vendor").in_window("vst-picker"));
  journey.wait_for(Target("Quillmar Tests").in_window("vst-picker"));
  journey.screenshot("3-by-vendor");
  journey.key("Escape");
  journey.wait_until("the picker put away", [](const FrameDump& f) { return !picker_shown(f); }, 5s);

  // The VST page: its scan button waits while the scan runs.
  journey.click(Target::icon("gear-fill").in_window("toolbar"));
  journey.wait_for_text("Restore defaults");
  journey.click(Target("VST"));
  journey.wait_for(Target("Scan VST3 plug-ins"));
  journey.click(Target("Scan VST3 plug-ins"));
  journey.wait_until("the page's scan progress or result", [](const FrameDump& f) {
    return f.text_containing("Scanning") != nullptr || f.text_containing("Scan finished") != nullptr;
  }, 60s);
  journey.screenshot("4-vst-page-scanning");
  journey.wait_until("the page's scan result", [](const FrameDump& f) { return f.text_containing("Scan finished") != nullptr; }, 60s);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A program without its helper, over a catalogue an earlier scan left: the picker lists
// that catalogue, and its Scan says the scan could not run and why, never that one finished.
TEST(PluginPickerJourney, WithoutItsHelperTheScanSaysItCouldNotRun) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const std::string name = "plugin-picker-no-helper";
  const fs::path alone = fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / ("journey-" + name + "-program") / "bin";
  fs::remove_all(alone.parent_path());
  fs::create_directories(alone);
  fs::copy_file(fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "gui" / "Quillmar", alone / "Quillmar");
  {
    Journey journey({.name = name,
                     .prepare = [](const fs::path& home) { catalogue_test_bundle(home, "qm_gain.vst3"); },
                     .program = alone / "Quillmar"});
    journey.start();
    journey.click(Target::icon("audio-cable").in_window("toolbar"));
    journey.wait_for(Target("QM Gain").in_window("vst-picker"));
    journey.click(Target("Scan").in_window("vst-picker"));
    const std::string head = english("找不到插件宿主程序 quillmar-plugin-host，无法扫描或载入 VST3 插件（已查找：{}）");
    const std::string cannot = head.substr(0, head.find("{}"));
    const FrameDump& said = journey.wait_until("the scan's answer", [&](const FrameDump& f) {
      return f.text_containing("Scan finished") != nullptr || f.text_containing("Scanning VST3") != nullptr ||
             f.text_containing(cannot.substr(0, 30)) != nullptr;
    });
    journey.screenshot("1-scan-without-helper");
    EXPECT_EQ(said.text_containing("Scan finished"), nullptr) << said.all_text();
    EXPECT_EQ(said.text_containing("Scanning VST3"), nullptr) << said.all_text();
    EXPECT_NE(said.text_containing(cannot.substr(0, 30)), nullptr) << said.all_text();
    const Exit exit = journey.quit();
    EXPECT_EQ(exit.exit_code, 0) << exit.output;
  }
  fs::remove_all(alone.parent_path());
}

}  // namespace
}  // namespace quillmar::testing::journey
