// Every notice the window shows has an owner and an end: a refusal on the notice line gives
// way to the import that follows; an import of files without artwork asks nothing about
// artwork, one with a cover asks and its "Load Now" says what it loaded; the search summary
// is said again in the language the user switches to; and a plug-in window's preview leaves
// the player's line once its sound has played.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/journey/support/test_plugin_catalogue.h"

namespace quillmar::testing::journey {
namespace {

const std::vector<ToneFile> kNoticeSounds = {
    {.path = "Plain/Wind Low.wav", .channels = 1, .seconds = 1, .frequency = 300},
    {.path = "Plain/Rain Soft.wav", .channels = 1, .seconds = 1, .frequency = 900},
    {.path = "Covered/Bell High.wav", .channels = 1, .seconds = 1, .frequency = 1200},
};

const std::string kArtworkQuestion = english("封面还没导入");

void put_cover(const fs::path& home) {
  std::ofstream(home / "Sounds" / "Covered" / "cover.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0" "cover";
}

TEST(NoticesJourney, ARefusalGivesWayToTheImportAndLoadNowSaysWhatItLoaded) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  bool asked_about_artwork = false;
  Journey journey({.name = "notices", .library_assets = 0, .sounds = kNoticeSounds, .prepare = put_cover,
                   .on_frame = [&](const FrameDump& f) { asked_about_artwork = asked_about_artwork || f.text(kArtworkQuestion); }});
  journey.start();
  journey.wait_for_text(english("素材列表为空"));

  // The second target's shortcut: not there yet, and the notice line says so.
  journey.key("S", kShift);
  const std::string refusal = english("导入到 Tesmor 尚未就绪");
  journey.wait_until("the refusal", [&](const FrameDump& f) { return notice_line(f).find(refusal) != std::string::npos; });
  journey.screenshot("1-refused");

  // An import of files without artwork: the line tells the import, no artwork question.
  journey.drop({journey.sounds_folder() / "Plain"}, ImVec2(680, 400));
  const FrameDump& imported = journey.wait_until("the import's outcome on the notice line", [](const FrameDump& f) {
    return list_shows(f, "Wind Low.wav") && notice_line(f).find("✓ ") != std::string::npos;
  }, 60s);
  EXPECT_EQ(notice_line(imported).find(refusal), std::string::npos) << notice_line(imported);
  journey.wait_until("the card closed by itself", [](const FrameDump& f) { return !shows_window(f, "import-overlay"); },
                     30s);
  EXPECT_FALSE(asked_about_artwork) << "none of the files carries artwork";
  journey.screenshot("2-imported-nothing-asked");

  // A folder with a cover: the question comes, and "Load Now" says what it loaded.
  journey.drop({journey.sounds_folder() / "Covered"}, ImVec2(680, 400));
  journey.wait_for_text(kArtworkQuestion, 60s);
  journey.click(Target(english("立即导入")).in_window("database-confirmation-overlay"));
  journey.wait_until("the artwork's outcome on the notice line", [](const FrameDump& f) {
    return notice_line(f).find("✓ Loaded 1 cover") != std::string::npos;
  }, 30s);
  journey.screenshot("3-load-now-told");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The search summary on the notice line stays with its tab; then the language switched on the
// settings' general page: the line says the same in the language chosen, not in the one left,
// and one sound is "1 sound" again once English is chosen back.
TEST(NoticesJourney, TheSearchSummaryIsSaidAgainInTheLanguageChosen) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "notices-language", .library_assets = 0, .sounds = kNoticeSounds, .import_sounds = true});
  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Wind Low.wav"); });
  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(Target::id(Target("Search").in_window("toolbar").item_on(journey.frame())->id).aim(0.5f, 0.9f));
  journey.type_and_key("wind", "Return");
  journey.wait_until("the summary in English", [](const FrameDump& f) {
    return notice_line(f).find("Search “wind”: 1 sound") != std::string::npos;
  });
  journey.screenshot("1-english");

  // The summary speaks of its tab's list: a new tab's unfiltered list shows none, and the
  // tab it was said over brings it back.
  journey.click(Target("+").in_window("list"));
  journey.wait_until("a new tab without the summary", [](const FrameDump& f) {
    return Target(english("标签 {}").replace(english("标签 {}").find("{}"), 2, "2")).in_window("list").point_on(f) &&
           notice_line(f).find("Search “wind”") == std::string::npos;
  });
  journey.screenshot("2-new-tab");
  journey.click(Target(english("全部素材")).in_window("list"));
  journey.wait_until("the summary back over its tab", [](const FrameDump& f) {
    return notice_line(f).find("Search “wind”: 1 sound") != std::string::npos;
  });
  journey.screenshot("3-its-tab-again");

  journey.click(kSettingsButton);
  journey.wait_for_text("Restore defaults");
  journey.click(Target("English").in_window("Settings"));  // the language's drop-down
  journey.click(Target("日本語"));
  // The line is drawn in runs of one script each and may be cut to its room: its head and
  // the values with the words between them are looked for ("検索「" … "wind」：1").
  const std::string japanese = in_language("日本語", "搜索“{}”：找到 {} 个素材|one");
  const std::size_t first = japanese.find("{}"), second = japanese.find("{}", first + 2);
  const std::string head = japanese.substr(0, first);
  const std::string values = "wind" + japanese.substr(first + 2, second - first - 2) + "1";
  journey.wait_until("the summary said in Japanese", [&](const FrameDump& f) {
    const std::string line = notice_line(f);
    return line.find("Search") == std::string::npos && line.find(head) != std::string::npos &&
           line.find(values) != std::string::npos;
  });
  journey.screenshot("4-japanese");
  // Back to English: one sound is "1 sound" again, though Japanese says both alike.
  // The language's drop-down, now reading Japanese: clicked where its text is drawn.
  const FrameDump& japanese_settings = journey.wait_until("the drop-down reading Japanese", [](const FrameDump& f) {
    return f.text_containing("日本語") != nullptr;
  });
  journey.click(japanese_settings.text_containing("日本語")->bounds.centre());
  journey.click(Target("English").in_window("##Popup"));
  journey.wait_until("the summary said in English again", [](const FrameDump& f) {
    return notice_line(f).find("Search “wind”: 1 sound found") != std::string::npos;
  });
  journey.key("Escape");
  journey.screenshot("5-english-again");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A plug-in window's preview of the chosen sound: the player's line says it previews while
// the sound plays through the plug-in, and no longer once the sound has played to its end.
TEST(NoticesJourney, APreviewLeavesThePlayersLineOnceItsSoundHasPlayed) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "notices-preview", .library_assets = 0, .sounds = kNoticeSounds, .import_sounds = true,
                   .prepare = [](const fs::path& home) { catalogue_test_bundle(home, "qm_gain.vst3"); }});
  journey.start();
  journey.click(list_row_target(journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Wind Low.wav"); }),
                                "Wind Low.wav"));
  journey.click(Target::icon("audio-cable").in_window("toolbar"));
  journey.wait_for(Target("QM Gain").in_window("vst-picker"));
  journey.click(Target("QM Gain").in_window("vst-picker"));
  std::optional<std::pair<ImVec2, ImVec2>> editor;
  journey.wait_until(
      "the plug-in window", [&](const FrameDump&) { return (editor = journey.other_window("AudioSuite")).has_value(); },
      30s);
  // Its Preview button sits at the left end of the bar along the window's lower edge.
  const auto [origin, size] = *editor;
  journey.screen_pointer_to(static_cast<int>(origin.x) + 34, static_cast<int>(origin.y + size.y) - 16);
  journey.screen_press();
  journey.screen_release();
  const auto previewing = [](const FrameDump& f) {
    for (const DrawnText& t : f.texts) {
      if (t.window.starts_with("player") && t.text.find("Previewing: QM Gain") != std::string::npos) return true;
    }
    return false;
  };
  journey.wait_until("the preview said on the player's line", previewing, 20s);
  journey.screenshot("1-previewing", true);
  // The sound lasts a second: once it has played, the line no longer says it previews.
  journey.wait_until("the preview's notice gone", [&](const FrameDump& f) { return !previewing(f); }, 20s);
  journey.screenshot("2-preview-over", true);
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
