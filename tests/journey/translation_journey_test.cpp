// The AI metadata translation window as a user meets it, with the translation pack
// installed (the real worker over the stand-in model, slowed so the batch can be seen
// running): the toolbar's translation button opens it on the sound selected in the list,
// the batch runs and its row is translated, the history drop-down offers the batch, the
// translation overwrites the file name in the library and the list shows it; then the
// search box translates a term through the pack's dictionary.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/translate/translate_test_pack.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kRow = "Sword Clash Metal 113.flac";
constexpr std::string_view kWindow = "AI Metadata Translation";
constexpr std::string_view kTranslated = "剑击金属 113";

void install_translation_pack(const fs::path& home) {
  const fs::path translate =
      translate_testing::make_translate_pack(home / ".local/share/quillmar/AIEngine/translate");
  write_file(home / "ct2_table.json", "{\"Sword Clash Metal 113\": \"" + std::string(kTranslated) + "\"}");
  write_file(translate / "audio_dict.json",
             "{\"en_to_zh\": {\"rain\": [\"雨\", \"雨声\"]}, \"zh_to_en\": {\"雨\": [\"rain\"]}}");
}

JourneyOptions translation_options(std::string name) {
  JourneyOptions options{.name = name};
  options.prepare = install_translation_pack;
  // The stand-in model takes two seconds per call, so a frame shows the batch running.
  options.env = {{"STUB_CT2_TABLE", (Journey::home_of(name) / "ct2_table.json").string()}, {"STUB_CT2_DELAY", "2"}};
  return options;
}

TEST(TranslationJourney, TheWindowTranslatesTheSelectedFileNameAndWritesIt) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  // The batch waits for the journey's go-ahead, so that a frame shows it running.
  JourneyOptions options = translation_options("translation");
  const fs::path go_ahead = Journey::home_of("translation") / "go-ahead";
  options.env = {{"STUB_CT2_TABLE", (Journey::home_of("translation") / "ct2_table.json").string()},
                 {"STUB_CT2_AWAIT", go_ahead.string()}};
  Journey journey(options);
  journey.start();
  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(list_row_target(journey.frame(), kRow));
  journey.click(Target::icon("translation-metadata").in_window("toolbar"));
  journey.wait_until("the translation window", [](const FrameDump& f) { return shows_window(f, kWindow); }, 10s);
  journey.wait_for_text("1 selected");
  journey.click(Target("Overwrite filename").in_window(std::string(kWindow)));

  journey.click(Target("Start translation").in_window(std::string(kWindow)));
  journey.wait_for_text("Translating…");
  journey.screenshot("1-translating");
  write_file(go_ahead, "");
  journey.wait_for_text("Translation finished: 1 succeeded, 0 failed", 60s);
  journey.wait_until("the row's new file name", [](const FrameDump& f) { return f.text_containing("剑击金属") != nullptr; });
  journey.screenshot("2-done");

  journey.click(Target("History").in_window(std::string(kWindow)));
  // The batch's history: its field and how many of its items were translated.
  journey.wait_until("the history list open", [](const FrameDump& f) { return f.text_containing("· 1/1") != nullptr; },
                     10s);
  journey.screenshot("3-history");
  journey.key("Escape");

  journey.click(Target("Write metadata").in_window(std::string(kWindow)));
  journey.wait_until("the list showing the translated name", [](const FrameDump& f) {
    for (const DrawnText& t : f.texts) {
      if (t.window == "list" && t.text.find("剑击金属") != std::string::npos) return true;
    }
    return false;
  }, 20s);
  journey.screenshot("4-written");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST(TranslationJourney, TheSearchBoxShowsATermWithItsTranslations) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey(translation_options("search-translation"));
  journey.start();
  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(Target::icon("translate").in_window("toolbar"));
  journey.click(Target("Search").in_window("toolbar"));
  journey.type_and_key("rain", "Return");
  journey.wait_for_text("rain | 雨 | 雨声", 20s);
  journey.screenshot("1-translated-term");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
