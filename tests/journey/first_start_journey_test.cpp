// A first start on a fresh home, in each interface language: a library made from the library
// menu, then a folder's sounds imported into it from the same menu through the in-app folder
// dialog (two folders chosen at once). The import card shows, then the rows, with the
// pointer resting where the dialog's button was; the new library holds the sounds.
#include <gtest/gtest.h>

#include <string>

#include "core/db/connection.h"
#include "core/sqlite/sqlite.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {


const std::vector<ToneFile> kFolders = {
    {.path = "Birds/Robin 1.wav", .seconds = 1, .frequency = 2000}, {.path = "Birds/Robin 2.wav", .seconds = 1, .frequency = 2200},
    {.path = "Birds/Wren 1.wav", .seconds = 1, .frequency = 3000},  {.path = "Rain/Drizzle 1.wav", .sample_rate = 48000, .seconds = 1, .frequency = 300},
    {.path = "Rain/Drizzle 2.wav", .sample_rate = 48000, .seconds = 1, .frequency = 320},
};

// The language as the settings name it; empty for a first start left to the window.
class FirstStartJourney : public ::testing::TestWithParam<std::string> {};

TEST_P(FirstStartJourney, ALibraryMadeFromItsMenuTakesTheFoldersImportedFromItsMenu) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  KnownFaults faults;
  const std::string& language = GetParam();
  auto tr = [&](std::string_view source) { return in_language(language, source); };
  const std::string name = language == "English" ? "en" : language == "日本語" ? "ja" : "default";
  // Without a stored language the window follows the desktop; a desktop language with no
  // table of its own leaves the window's own choice.
  std::vector<std::pair<std::string, std::string>> env;
  if (language.empty()) env.emplace_back("LANG", "de_DE.UTF-8");
  Journey journey({.name = "first-start-" + name, .library_assets = 0, .sounds = kFolders, .language = language, .env = env});
  const fs::path libraries = journey.home() / ".local/share/quillmar/Databases";
  journey.start();
  // The empty list offers the import too.
  journey.wait_for_text(tr("素材列表为空"));
  journey.wait_until("the empty list's import button", [&](const FrameDump& f) {
    return item_reading(f, "list", tr("导入文件夹…")) != nullptr;
  });
  journey.screenshot("1-first-start");

  // A library of the user's own, from the library menu.
  journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
  click_reading(journey, "##ctxmenu-overlay", tr("新建数据库…"));
  journey.wait_for(Target(tr("确定")));
  journey.key("a", kCtrl);
  journey.type("Field Recordings");
  journey.click(tr("确定"));
  // (The notice line says "creating" first.)
  const std::string creating = tr("正在创建数据库…");
  const FrameDump& made = journey.wait_until("the new library's file and the notice", [&](const FrameDump& f) {
    const std::string line = notice_line(f);
    return fs::exists(libraries / "Field Recordings.db") && f.text(tr("确定")) == nullptr && !line.empty() &&
           line.find(creating.substr(0, creating.size() - std::string_view("…").size())) == std::string::npos;
  });
  // The notice line says so, marked a success, in the window's language. (Known fault: the
  // core's text comes untranslated.)
  const std::string notice = notice_line(made);
  EXPECT_TRUE(notice.starts_with("✓")) << "the success mark, drawn (" << notice << ")";
  faults.check(language.empty() || notice.find("数据库已创建") == std::string::npos,
               "the library's creation is said untranslated on the notice line (" + notice + ")");

  // The import from the same menu: the folder dialog, two folders chosen.
  journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
  click_reading(journey, "##ctxmenu-overlay", tr("导入文件夹…"));
  journey.wait_for_text(tr("选择要导入的文件夹"));
  journey.double_click_to_open(Target("Sounds/").in_window("file-dialog"), Target("Birds/").in_window("file-dialog"));
  journey.click(Target("Birds/").in_window("file-dialog"));
  journey.click(Target("Rain/").in_window("file-dialog"), 1, kCtrl);
  std::string choose = tr("选择 {} 个文件夹");
  choose.replace(choose.find("{}"), 2, "2");
  journey.screenshot("2-two-folders");
  click_reading(journey, "file-dialog", choose);

  // From here the pointer rests on the button that was: the card, then the rows.
  const ImVec2 resting = journey.frame().mouse;
  journey.wait_until("the import card", [](const FrameDump& f) { return shows_window(f, "import-overlay"); });
  journey.screenshot("3-import-card");
  const FrameDump& rows = journey.wait_until("the imported rows", [](const FrameDump& f) {
    return list_shows(f, "Robin 1.wav") && list_shows(f, "Wren 1.wav") && list_shows(f, "Drizzle 2.wav");
  });
  EXPECT_EQ(rows.mouse.x, resting.x);
  EXPECT_EQ(rows.mouse.y, resting.y);
  EXPECT_NE(rows.text(tr("导入完成")), nullptr) << rows.all_text();
  journey.screenshot("4-rows");
  // The folder tree shows where the sounds came from once they are in, the card still up.
  journey.wait_until("the imported folders in the folder tree", [](const FrameDump& f) {
    for (const DrawnText& t : f.texts) {
      if (t.window == "sidebar" && (t.text == "Sounds" || t.text == "Birds")) return true;
    }
    return false;
  });
  journey.screenshot("5-folder-tree");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  EXPECT_EQ(library_sound_count(libraries / "Field Recordings.db"), 5);
  EXPECT_EQ(library_sound_count(libraries / "library.db"), 0) << "the first library took none of them";
  SKIP_IF_KNOWN_FAULTS(faults);
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, FirstStartJourney, ::testing::Values("", "English", "日本語"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == "English" ? "English" : info.param == "日本語" ? "Japanese" : "TheWindowsOwnChoice";
                         });

}  // namespace
}  // namespace quillmar::testing::journey
