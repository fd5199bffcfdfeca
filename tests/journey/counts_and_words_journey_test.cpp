// The window's counts are about now and its words fit them: the library menu counts the
// sounds an import has just brought in, a search of one sound says "1 sound found", its
// deletion asks about and removes "1 sound", and a UCS category that holds no sounds says
// so instead of inviting an import; a line with two counts reads each in its own form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

const std::vector<ToneFile> kCountedSounds = {
    {.path = "Weather/Wind Low.wav", .channels = 1, .seconds = 1, .frequency = 300},
    {.path = "Weather/Rain Soft.wav", .channels = 1, .seconds = 1, .frequency = 900},
    {.path = "Street/Traffic A.wav", .channels = 1, .seconds = 1, .frequency = 220},
};

const Target kLibraryMenu = Target::icon("layers-minimalistic").in_window("toolbar");

// The library menu's line of the open library ("library — 3 sounds, 52 KB"), or empty.
std::string library_line(const FrameDump& f) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with("##ctxmenu-overlay") && t.text.find(" — ") != std::string::npos) return t.text;
  }
  return {};
}

// Opens the library menu, waits for its line to read `count`, closes the menu again.
void menu_counts(Journey& journey, const std::string& count, std::string_view step) {
  journey.click(kLibraryMenu);
  journey.wait_until("the library menu's line counting " + count, [&](const FrameDump& f) {
    return library_line(f).find(" — " + count + ", ") != std::string::npos;
  }, 15s);
  journey.screenshot(step);
  journey.key("Escape");
  journey.wait_until("the menu closed", [](const FrameDump& f) { return library_line(f).empty(); });
}

TEST(CountsAndWordsJourney, TheLibraryMenuCountsAnImportAndOneSoundFoundIsOneSound) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "counts-and-words", .library_assets = 0, .sounds = kCountedSounds});
  journey.start();
  journey.wait_for_text(english("素材列表为空"));
  menu_counts(journey, "0 sounds", "1-menu-before");

  journey.drop({journey.sounds_folder()}, ImVec2(680, 400));
  journey.wait_until("the imported rows", [](const FrameDump& f) {
    return list_shows(f, "Wind Low.wav") && list_shows(f, "Rain Soft.wav") && list_shows(f, "Traffic A.wav");
  }, 60s);
  journey.click(Target("×").in_window("import-overlay"));
  journey.wait_until("the card closed", [](const FrameDump& f) { return !shows_window(f, "import-overlay"); });
  menu_counts(journey, "3 sounds", "2-menu-after-the-import");

  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(Target::id(Target("Search").in_window("toolbar").item_on(journey.frame())->id).aim(0.5f, 0.9f));
  journey.type_and_key("wind", "Return");
  journey.wait_until("one sound found", [](const FrameDump& f) {
    return notice_line(f).find("Search “wind”: 1 sound found") != std::string::npos;
  });
  journey.screenshot("3-one-sound-found");

  // The one sound deleted from the library: the question and the outcome count one sound.
  journey.click(list_row_target(journey.frame(), "Wind Low.wav"), 3);
  journey.click(Target(english("删除数据(不删除文件)")).in_window("##ctxmenu-overlay"));
  const std::string question = in_language("English", "将从数据库直接删除 {} 个素材记录，原文件会保留。此操作不可撤销。|one");
  const FrameDump& asked = journey.wait_until("the question for one sound", [&](const FrameDump& f) {
    return texts_containing(f, "1 sound record will be deleted") > 0;
  });
  EXPECT_EQ(question.substr(0, 3), "{} ") << question;
  EXPECT_EQ(texts_containing(asked, "1 sound records"), 0) << asked.all_text();
  journey.screenshot("4-delete-one-asked");
  click_reading(journey, "", english("删除"));
  journey.wait_until("one sound removed", [](const FrameDump& f) {
    return notice_line(f).find("Removed 1 sound from the library.") != std::string::npos;
  });
  journey.screenshot("5-one-removed");

  // A UCS category none of the sounds is filed under: the list says that category holds no
  // sounds, and offers no import into a library that has some.
  journey.click(Target("UCS").in_window("sidebar"));
  journey.click(Target("AIR").in_window("sidebar"));
  std::string title = english("「{}」中没有素材");
  title.replace(title.find("{}"), 2, "UCS: AIR");
  const FrameDump& empty = journey.wait_for_text(title);
  EXPECT_EQ(empty.text_containing(english("素材列表为空")), nullptr) << empty.all_text();
  EXPECT_FALSE(Target(english("导入文件夹…")).in_window("list").item_on(empty)) << "no import offered";
  journey.screenshot("6-empty-category");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The player's line cut to its room shows whole under the pointer, in a tooltip with room
// round its line: each "_" of a long name reads as one (a tooltip without padding lost
// everything below its line, so each "_" read as a gap).
TEST(CountsAndWordsJourney, APlayerLineCutToItsRoomShowsWholeUnderThePointer) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const std::string name = "Heavy_Rain_On_Tin_01.wav";
  Journey journey({.name = "underscored-line", .library_assets = 0,
                   .sounds = {{.path = "Storm_Recordings/Rain_And_Thunder/" + name, .channels = 1, .seconds = 1}},
                   .import_sounds = true});
  journey.start();
  journey.click(list_row_target(journey.wait_until("the row", [&](const FrameDump& f) { return list_shows(f, name); }),
                                name));
  // Reversed, the render has work to do: its outcome names the rendered file.
  journey.click(Target::icon("reverse-left").in_window("player"));
  journey.click(Target::icon("sound-mix").in_window("player"));
  const std::string rendered = english("渲染完成：{}").substr(0, 10);
  const FrameDump& told = journey.wait_until("the render's outcome on the player's line", [&](const FrameDump& f) {
    for (const DrawnText& t : f.texts) {
      if (t.window.starts_with("player") && t.text.starts_with(rendered)) return true;
    }
    return false;
  }, 30s);
  const DrawnText* line = nullptr;
  for (const DrawnText& t : told.texts) {
    if (t.window.starts_with("player") && t.text.starts_with(rendered)) line = &t;
  }
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(line->text.ends_with("…")) << "the line is cut to its room: " << line->text;
  journey.move(line->bounds.centre());
  const FrameDump& hovered = journey.wait_until("the whole line in a tooltip", [](const FrameDump& f) {
    return tooltip_text(f).find("Heavy_Rain_On_Tin_01") != std::string::npos;
  });
  const auto tip_window = std::find_if(hovered.windows.begin(), hovered.windows.end(),
                                       [](const ShownWindow& w) { return w.name.starts_with("##Tooltip"); });
  ASSERT_NE(tip_window, hovered.windows.end());
  for (const DrawnText& t : hovered.texts) {
    if (!t.window.starts_with("##Tooltip")) continue;
    EXPECT_GE(tip_window->rect.max.y - t.bounds.max.y, 2.0f) << "the line's underscores lie inside the tooltip";
    EXPECT_GE(t.bounds.min.y - tip_window->rect.min.y, 2.0f);
  }
  journey.screenshot("1-whole-line-under-the-pointer");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// A line that counts two things reads each count in its own form: the watched folder's
// status on the database page with one folder and one change waiting ("1 change to sync",
// not "1 changes").
TEST(CountsAndWordsJourney, EachCountOfTheWatchStatusTakesItsOwnForm) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "counts-two-counts", .library_assets = 0,
                   .sounds = {{.path = "Desk/Desk Tone.wav", .channels = 1, .seconds = 1, .frequency = 440}},
                   .import_sounds = true, .watch_sounds = true});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Desk Tone.wav"); });

  // One change on disk, asked about and left waiting.
  write_tone_file(journey.sounds_folder() / "Desk/New Tone.wav", {.channels = 1, .seconds = 1, .frequency = 660});
  journey.wait_for_text(english("检测到文件夹变化"), 20s);
  journey.screenshot("1-one-change-found");
  journey.click(Target(english("忽略")).in_window("folder-watch-confirmation-overlay"));
  journey.wait_for_text_gone(english("检测到文件夹变化"));

  journey.click(Target::icon("gear-fill").in_window("toolbar"));
  journey.click(Target("Database").in_window("Settings"));
  const std::string status = "Status: Watching; 1 folder enabled; 1 change to sync";
  const FrameDump& page = journey.wait_until("the status counting one folder and one change", [&](const FrameDump& f) {
    return f.text_containing(status) != nullptr;
  }, 20s);
  EXPECT_EQ(page.text_containing("1 changes"), nullptr) << page.all_text();
  journey.screenshot("2-status-one-and-one");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
