// The Japanese window says its words in Japanese: the inspector of a mono sound (its fields
// and the dual-mono badge, which offers the conversion rather than claiming it),
// the plug-in picker's categories after a scan, the batch editor's cards, field and step
// numbers with an action picked before any preview, and the settings' general page (the
// detection's values in one format) and theme page (the interface font named as drawn).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kJapaneseWordsLanguage = "日本語";
constexpr std::string_view kJapaneseWordsSound = "Door Knock.wav";

std::string in_japanese(std::string_view source) { return in_language(kJapaneseWordsLanguage, source); }

// English or Chinese words that must not be drawn, each as a whole text or inside one.
struct ForeignWords {
  std::vector<std::string> whole;
  std::vector<std::string> inside;
};

const ForeignWords kForeignWords{
    // Category names, the editor's field names and card subtitles, as the window once drew them.
    .whole = {"Other", "Instrument", "Dynamics", "Actions", "Settings", "Filename", "Description", "Keywords",
              "Category", "SubCategory", "Library", "Dual Mono", "デュアルモノ"},
    .inside = {"Unknown Vendor", "TotalFrames", "Parameters changed", "-40.000", "0.200 s", "MiSans",
               "Library list refreshed", "参数已变化", "未知厂商", "其他", "处理动作", "参数设置", "总帧数"},
};

// The drawn texts that read as one of the foreign words.
std::vector<std::string> foreign_word_texts(const FrameDump& f) {
  std::vector<std::string> found;
  for (const DrawnText& t : f.texts) {
    for (const std::string& w : kForeignWords.whole) {
      if (t.text == w) found.push_back(t.window + ": " + t.text);
    }
    for (const std::string& w : kForeignWords.inside) {
      if (t.text.find(w) != std::string::npos) found.push_back(t.window + ": " + t.text);
    }
  }
  return found;
}

void expect_no_foreign_words_drawn(const FrameDump& f, std::string_view step) {
  const std::vector<std::string> found = foreign_word_texts(f);
  EXPECT_TRUE(found.empty()) << step << ":\n" << ::testing::PrintToString(found);
}

void place_japanese_picker_bundles(const fs::path& home) { place_test_bundles(home, {"qm_gain", "qm_instrument"}); }

TEST(JapaneseWordsJourney, ThePickerTheEditorTheInspectorAndTheGeneralPageSpeakJapanese) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "japanese-words",
                   .library_assets = 0,
                   .sounds = {{.path = "Foley/Door Knock.wav", .channels = 1, .seconds = 1}},
                   .import_sounds = true,
                   .prepare = place_japanese_picker_bundles,
                   .language = std::string(kJapaneseWordsLanguage)});
  journey.start();

  // The inspector of a mono sound: its fields named in Japanese, the badge offering dual mono.
  journey.click(list_row_target(
      journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, kJapaneseWordsSound); }, 60s), kJapaneseWordsSound));
  const std::string sample_rate = in_japanese("采样率");
  const std::string make_dual_mono = in_japanese("转为双单声道");
  const FrameDump& inspected = journey.wait_until("the inspector's fields and the badge", [&](const FrameDump& f) {
    return f.text(sample_rate) != nullptr && f.text_containing(make_dual_mono) != nullptr;
  }, 15s);
  expect_no_foreign_words_drawn(inspected, "the inspector");
  journey.screenshot("1-inspector");

  // The plug-in picker after a scan: the categories of the two test bundles.
  journey.click(Target::icon("audio-cable").in_window("toolbar"));
  journey.wait_until("the plug-in picker", [](const FrameDump& f) { return shows_window(f, "vst-picker"); }, 10s);
  journey.click(Target(in_japanese("扫描")).in_window("vst-picker"));
  const std::string instrument = in_japanese("Instrument");
  const FrameDump& scanned = journey.wait_until("the scanned categories", [&](const FrameDump& f) {
    return f.text(instrument) != nullptr && f.text(in_japanese("Other")) != nullptr;
  }, 60s);
  expect_no_foreign_words_drawn(scanned, "the picker");
  journey.screenshot("2-picker-categories");
  journey.key("Escape");
  journey.wait_until("the picker put away", [](const FrameDump& f) { return !shows_window(f, "vst-picker"); }, 10s);

  // The batch editor on the sound: its cards and the field, then an action picked before any
  // preview says nothing of a stale one.
  const std::string editor = in_japanese("批量元数据编辑器 - Quillmar");
  journey.click(Target::icon("editor-file").in_window("toolbar"));
  const FrameDump& opened = journey.wait_until("the editor with its cards", [&](const FrameDump& f) {
    return shows_window(f, editor) && f.text(in_japanese("处理动作")) != nullptr && f.text(in_japanese("参数设置")) != nullptr;
  }, 15s);
  expect_no_foreign_words_drawn(opened, "the editor");
  const DrawnText* badge = nullptr;
  for (const DrawnText& t : opened.texts) {
    if (t.window.starts_with(editor) && t.text == "04") badge = &t;
  }
  ASSERT_NE(badge, nullptr) << "no action badge 04";
  journey.click(badge->bounds.centre());
  const std::string stale = in_japanese("参数已变化，请重新生成预览");
  const FrameDump& picked = journey.wait_until("the fourth action's details", [&](const FrameDump& f) {
    return f.text_containing(in_japanese("按记录顺序追加或前置序号。")) != nullptr;
  }, 10s);
  EXPECT_EQ(picked.text_containing(stale), nullptr) << "no preview was made yet";
  expect_no_foreign_words_drawn(picked, "the editor with an action");
  journey.screenshot("3-editor");
  journey.key("Escape");
  journey.wait_until("the editor closed", [&](const FrameDump& f) { return !shows_window(f, editor); }, 10s);

  // Settings › General: the detection's levels and durations as the waveform's menu writes them.
  journey.click(Target::icon("gear-fill").in_window("toolbar"));
  const FrameDump& general = journey.wait_until("the general page's detection values", [](const FrameDump& f) {
    return f.text_containing("-40.0 dB") != nullptr && f.text_containing("-80.0 dB") != nullptr;
  }, 10s);
  expect_no_foreign_words_drawn(general, "Settings › General");
  journey.screenshot("4-settings-general");

  // Settings › Theme: the font list names the face the window draws.
  journey.click(Target(in_japanese("主题设置")));
  const std::string noto = in_japanese("Noto Sans（界面字体）");
  const FrameDump& theme = journey.wait_until("the theme page's font", [&](const FrameDump& f) {
    return f.text_containing(noto) != nullptr;
  }, 10s);
  expect_no_foreign_words_drawn(theme, "Settings › Theme");
  journey.screenshot("5-settings-theme");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
