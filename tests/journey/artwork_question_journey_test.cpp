// After an import the user started whose files carry artwork, the window asks whether to
// load the new sounds' artwork now, over the import card. Its buttons answer a click of the
// pointer: "Later" after an import from the library menu, "Load Now" after a folder dropped
// on the window, which starts the artwork's loading (the database page's artwork rows then
// tell its outcome).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

const std::vector<ToneFile> kSounds = {
    {.path = "Birds/Robin.wav", .seconds = 1, .frequency = 2000},
    {.path = "Birds/Wren.wav", .seconds = 1, .frequency = 3000},
    {.path = "Rain/Drizzle.wav", .seconds = 1, .frequency = 300},
};

const std::string kQuestion = english("封面还没导入");

// Each folder holds a cover image: the question comes only for files that carry artwork.
void put_covers(const fs::path& home) {
  for (const char* folder : {"Birds", "Rain"}) {
    std::ofstream(home / "Sounds" / folder / "cover.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0" "cover";
  }
}

// Waits for the question over the card and clicks one of its buttons; the question goes.
void answer_the_question(Journey& journey, const std::string& button, std::string_view step) {
  const FrameDump& asked = journey.wait_for_text(kQuestion, 60s);
  EXPECT_TRUE(shows_window(asked, "import-overlay")) << "the card stays behind the question";
  journey.screenshot(step);
  journey.click(Target(button).in_window("database-confirmation-overlay"));
  journey.wait_for_text_gone(kQuestion, 10s);
}

// The database page's artwork rows, and whether they tell of a load that ran (or runs).
bool tells_of_artwork_loading(const FrameDump& f) {
  for (const char* part : {"Loading covers", "Scan finished", "Loaded "}) {
    if (f.text_containing(part) != nullptr) return true;
  }
  return false;
}

// The database page shows its artwork section whole: its heading and the next section's.
bool artwork_rows_in_view(const FrameDump& f) {
  static const std::string artwork = english("封面"), next = english("同步到资料盘");
  // (The list's column of that name is no heading.)
  auto shows = [&](const std::string& heading) {
    return std::any_of(f.texts.begin(), f.texts.end(), [&](const DrawnText& t) {
      return t.text == heading && t.window.starts_with(english("设置 - Quillmar"));
    });
  };
  return shows(artwork) && shows(next);
}

TEST(ArtworkQuestionJourney, LaterAfterTheMenusImportAndLoadNowAfterADropAnswerAClick) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "artwork-question", .library_assets = 0, .sounds = kSounds, .prepare = put_covers});
  journey.start();
  journey.wait_for_text(english("素材列表为空"));

  // The library menu's import: the folder dialog, one folder chosen.
  journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
  click_reading(journey, "##ctxmenu-overlay", english("导入文件夹…"));
  journey.wait_for_text(english("选择要导入的文件夹"));
  journey.double_click_to_open(Target("Sounds/").in_window("file-dialog"), Target("Birds/").in_window("file-dialog"));
  journey.click(Target("Birds/").in_window("file-dialog"));
  click_reading(journey, "file-dialog", english("选择文件夹"));
  answer_the_question(journey, english("稍后"), "1-asked-after-the-menu");
  journey.wait_until("the imported rows", [](const FrameDump& f) {
    return list_shows(f, "Robin.wav") && list_shows(f, "Wren.wav");
  });
  journey.screenshot("2-later");
  // The card closes by itself once nothing is asked.
  journey.wait_until("the card closed", [](const FrameDump& f) { return !shows_window(f, "import-overlay"); }, 30s);

  // A folder dropped on the list: the same question; "Load Now" loads the artwork.
  journey.drop({journey.sounds_folder() / "Rain"}, ImVec2(680, 400));
  answer_the_question(journey, english("立即导入"), "3-asked-after-the-drop");
  journey.wait_until("the dropped sound's row", [](const FrameDump& f) { return list_shows(f, "Drizzle.wav"); });
  // This time the user closes the card (it would close by itself as the first one did).
  journey.click(Target("×").in_window("import-overlay"));
  journey.wait_until("the card closed", [](const FrameDump& f) { return !shows_window(f, "import-overlay"); }, 10s);
  journey.click(kSettingsButton);
  journey.click(Target(english("数据库")).in_window(english("设置 - Quillmar")));
  const std::string subtitle = english("管理数据库使用的数据库记录与文件夹监听同步。");
  const DrawnText* page = journey.wait_for_text(subtitle).text(subtitle);
  ASSERT_NE(page, nullptr);
  // The artwork rows are further down the page: scrolled into view, a wheel click at a time
  // (each frame that takes one shows the page moved), until the artwork's heading and the
  // next section's both show, so the rows between them do.
  journey.move(page->bounds.centre());
  for (int turn = 0; turn < 40 && !artwork_rows_in_view(journey.frame()); ++turn) journey.wheel(-1);
  journey.wait_until("the artwork rows in view", artwork_rows_in_view, 1s);
  journey.wait_until("the artwork rows tell of the load", tells_of_artwork_loading, 30s);
  journey.screenshot("4-load-now-told");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  EXPECT_EQ(library_sound_count(journey.library().empty() ? journey.home() / ".local/share/quillmar/Databases/library.db"
                                                          : journey.library()),
            3);
}

}  // namespace
}  // namespace quillmar::testing::journey
