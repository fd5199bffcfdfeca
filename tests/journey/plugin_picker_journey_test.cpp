// The plug-in picker and the VST page as a user meets them: the toolbar's "Plug-ins" opens
// the picker, its scan button scans the test bundles placed in ~/.vst3 (the helper beside
// the program), a row's description shows on hover, the vendor grouping; then the
// settings window's VST page while its scan runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/journey/support/rack_scene.h"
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

// Where a plug-in row of the picker lies over `behind` (a control of the window under it):
// the middle of the part they share; none when no row does.
std::optional<ImVec2> row_over(const FrameDump& f, const Rect& behind) {
  for (const DrawnItem& item : f.items) {
    if (item.window.find("vst-picker") == std::string::npos) continue;
    const bool row = std::any_of(f.texts.begin(), f.texts.end(), [&](const DrawnText& t) {
      return t.text.starts_with("QM ") && t.window.find("vst-picker") != std::string::npos &&
             item.rect.contains(t.bounds.centre());
    });
    const Rect shared{{std::max(item.rect.min.x, behind.min.x) + 2, std::max(item.rect.min.y, behind.min.y) + 2},
                      {std::min(item.rect.max.x, behind.max.x) - 2, std::min(item.rect.max.y, behind.max.y) - 2}};
    if (row && shared.min.x < shared.max.x && shared.min.y < shared.max.y) return shared.centre();
  }
  return std::nullopt;
}

// A real double click (xdotool's clicks, a frame drawn between them) on a plug-in of the
// picker opened from the rack's empty row, where the row lies over the rack's Bypass All:
// the first click adds it and closes the picker; the second acts on nothing the picker
// covered, so the rack keeps its switches and the new slot comes in live beside the one before.
TEST(PluginPickerJourney, ADoubleClickThatAddsAPlugInLeavesTheRackBehindAsItWas) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "plugin-picker-double-click",
                   .prepare = [](const fs::path& home) {
                     store_rack_preset(home, "Gain", {{"qm_gain.vst3"}});
                     for (const char* bundle : {"qm_multi.vst3", "qm_latency.vst3", "qm_instrument.vst3"}) {
                       catalogue_test_bundle(home, bundle);
                     }
                   },
                   .env = {{"QUILLMAR_DEBUG_DSP_RACK", ""}}});
  journey.start();
  load_rack_preset(journey, "Gain", "1/1");
  const FrameDump& rack = journey.wait_for(Target("Bypass All").in_window("details"));
  const Rect bypass_all = Target("Bypass All").in_window("details").item_on(rack)->rect;
  journey.click(Target("NO PLUGIN").in_window("details"));
  journey.wait_for(Target("Vendor").in_window("vst-picker"));
  // One group of them all: its rows reach down over the rack's switches.
  journey.click(Target("Vendor").in_window("vst-picker"));
  const FrameDump& open = journey.wait_until("a plug-in row over Bypass All",
                                             [&](const FrameDump& f) { return row_over(f, bypass_all).has_value(); });
  journey.screenshot("1-picker-over-the-rack");
  journey.xdotool_click(*row_over(open, bypass_all), 2);
  journey.nudge();
  const FrameDump& added = journey.wait_until("the picker closed and the second slot",
                                              [](const FrameDump& f) { return !picker_shown(f) && f.text_containing("/2") != nullptr; });
  journey.screenshot("2-added");
  EXPECT_NE(added.text("2/2"), nullptr) << "both slots live: " << added.all_text();
  EXPECT_NE(Target("Bypass All").in_window("details").point_on(added), std::nullopt)
      << "the rack was bypassed: " << added.all_text();
  EXPECT_EQ(Target("Restore").in_window("details").point_on(added), std::nullopt);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The picker's search field with xdotool's timing: Ctrl+A selects its text every time, so
// the next word typed replaces it.
TEST(PluginPickerJourney, CtrlAAsXdotoolSendsItSelectsThePickersSearchEveryTime) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "plugin-picker-ctrl-a",
                   .prepare = [](const fs::path& home) { catalogue_test_bundle(home, "qm_gain.vst3"); }});
  journey.start();
  journey.click(Target::icon("audio-cable").in_window("toolbar"));
  journey.wait_until("the picker's field holding the keyboard",
                     [](const FrameDump& f) { return picker_shown(f) && f.active != 0; });
  const auto field_reads = [](const FrameDump& f, const std::string& text) {
    const std::vector<std::string> texts = texts_of_window(f, "vst-picker");
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  journey.type("gain");
  journey.wait_until("the field reading gain", [&](const FrameDump& f) { return field_reads(f, "gain"); });
  std::string last = "gain";
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    const std::string word = std::string("qm") + static_cast<char>('a' + attempt);
    journey.xdotool_key("a", kCtrl);
    journey.type(word);
    const FrameDump& typed = journey.wait_until("the typed word in the field", [&](const FrameDump& f) {
      return field_reads(f, word) || field_reads(f, last + word);
    });
    ASSERT_TRUE(field_reads(typed, word)) << "Ctrl+A did not select the field's text: "
                                          << ::testing::PrintToString(texts_of_window(typed, "vst-picker"));
    last = word;
  }
  journey.screenshot("1-replaced");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
