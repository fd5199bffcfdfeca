// The shipped dictionaries as a user meets them (no fixture dictionary): the search box's
// translate toggle adds only the words that translate what was typed, and the rows found
// all hold them; the metadata translation window, on UCS-style names and with a model that
// gives nothing usable, proposes the dictionary's readable Chinese.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/core/translate/translate_test_pack.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::journey {
namespace {

// The file names of the list's rows. A row's label holds its texts joined by spaces, and a
// name mixing Chinese and Latin letters is drawn in two runs, so the spaces are dropped
// (the names here have none).
std::vector<std::string> list_texts(const FrameDump& frame) {
  std::vector<std::string> names;
  for (const DrawnItem& item : frame.items) {
    const std::size_t end = item.label.find(".wav");
    if (item.window != "list" || end == std::string::npos) continue;
    std::string name = item.label.substr(0, end + 4);
    std::erase(name, ' ');
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<ToneFile> named_sounds(std::initializer_list<const char*> names) {
  std::vector<ToneFile> sounds;
  double frequency = 300.0;
  for (const char* name : names) sounds.push_back({.path = fs::path("Set") / name, .frequency = frequency += 40.0});
  return sounds;
}

TEST(TranslationVocabularyJourney, TheTranslateToggleSearchesOnlyWaterWordsForWater) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  // No translation pack: the search uses the word dictionary the program carries.
  Journey journey({.name = "vocabulary-search", .library_assets = 0,
                   .sounds = named_sounds({"Water_Drip_Cave.wav", "水流_小溪.wav", "Rain_Heavy_Roof.wav",
                                           "Helicopter_Pass.wav", "杂项_Clutter.wav", "娱乐_Crowd.wav",
                                           "精灵生物_Fairy.wav", "Aqua_Bubble.wav"}),
                   .import_sounds = true});
  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_texts(f).size() == 8; }, 20s);
  journey.click(Target::icon("translate").in_window("toolbar"));
  journey.click(Target("Search").in_window("toolbar"));
  journey.type_and_key("water", "Return");
  // The window bakes the Chinese characters it meets first, then draws them.
  const FrameDump& found = journey.wait_until("the translated search's count", [](const FrameDump& f) {
    return f.missing_glyphs.empty() && notice_line(f).find("sounds found") != std::string::npos;
  }, 20s);
  // The summary names the one word added, 水, and nothing else.
  EXPECT_NE(notice_line(found).find("Search “water” (also: 水): 2 sounds found"), std::string::npos)
      << notice_line(found);
  std::vector<std::string> rows = list_texts(found);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"Water_Drip_Cave.wav", "水流_小溪.wav"})) << found.all_text();
  journey.screenshot("1-water");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A pack with its worker, the dictionaries as they ship beside it, and a model folder
// whose stand-in gives back what it is given (so nothing it says is used).
void install_pack_with_shipped_dictionaries(const fs::path& home) {
  const fs::path translate =
      translate_testing::make_translate_pack(home / ".local/share/quillmar/AIEngine/translate");
  const fs::path generated = fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "resources/ai";
  fs::copy_file(generated / "ucs_translation_dictionary.json", translate / "app/ucs_translation_dictionary.json");
  for (const char* name : {"sound_effect_supplemental_dictionary.json", "ucs_vendor_abbreviations.json"}) {
    fs::copy_file(translate_testing::resources_ai() / name, translate / "app" / name);
  }
  write_file(home / "ct2_table.json", "{}");
}

TEST(TranslationVocabularyJourney, TheTranslationWindowProposesReadableChineseForUcsNames) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  JourneyOptions options{.name = "vocabulary-translation", .library_assets = 0,
                         .sounds = named_sounds({"Door_Large_Metal.wav", "Water_Splash_Small.wav",
                                                 "Glass_Break_Small.wav"}),
                         .import_sounds = true};
  options.prepare = install_pack_with_shipped_dictionaries;
  options.env = {{"STUB_CT2_TABLE", (Journey::home_of(options.name) / "ct2_table.json").string()}};
  Journey journey(options);
  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_texts(f).size() == 3; }, 20s);
  journey.click(list_row_target(journey.frame(), "Door_Large_Metal.wav"));
  journey.click(list_row_target(journey.frame(), "Water_Splash_Small.wav"), 1, kShift);
  journey.click(Target::icon("translation-metadata").in_window("toolbar"));
  journey.wait_until("the translation window",
                     [](const FrameDump& f) { return shows_window(f, "AI Metadata Translation"); }, 10s);
  journey.wait_for_text("3 selected");
  journey.click(Target("Start translation").in_window("AI Metadata Translation"));
  const FrameDump& done = journey.wait_until("the batch's end", [](const FrameDump& f) {
    return f.text_containing("Translation finished: 3 succeeded, 0 failed") != nullptr;
  }, 60s);
  const FrameDump& shown = journey.wait_until("the proposals", [](const FrameDump& f) {
    return f.missing_glyphs.empty() && f.text_containing("门_大_金属") != nullptr && f.text_containing("水_溅水_小") != nullptr &&
           f.text_containing("玻璃_破碎_小") != nullptr;
  }, 10s);
  // Large is not a big bell, Small not a small mythical creature.
  for (const char* wrong : {"大钟", "神话生物"}) EXPECT_EQ(shown.text_containing(wrong), nullptr) << wrong;
  (void)done;
  journey.screenshot("1-proposals");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
