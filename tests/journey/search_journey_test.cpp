// A search typed into the toolbar's field key by key: the list's rows change to the sounds
// that match and the notice line counts them, with the pointer still, and the library
// remembers the search for the tab after the window closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

// The file names the list shows (every list row shows its sound's name and extension).
int rows_naming(const FrameDump& frame, std::string_view part) {
  return static_cast<int>(std::count_if(frame.texts.begin(), frame.texts.end(), [&](const DrawnText& t) {
    return t.text.find(part) != std::string::npos;
  }));
}

TEST(SearchJourney, TypingIntoTheSearchFieldNarrowsTheList) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "search"});
  journey.start();
  // Before the search the list shows sounds of several kinds.
  journey.wait_until("the list's rows", [](const FrameDump& f) {
    return rows_naming(f, "Door Creak") > 0 && rows_naming(f, "Forest Birds") > 0;
  });
  journey.screenshot("1-before");
  // The wheel over the rows scrolls the list: its first row leaves the view.
  const std::string first_row = "100% Wet_Mix 108.wav";
  journey.wait_for_text(first_row);
  journey.wheel(Target("City Traffic Night 117.flac").in_window("list"), -3);
  journey.wait_for_text_gone(first_row);
  journey.screenshot("2-scrolled");

  // The field shows "Search" while empty; with text it is found by its id.
  journey.wait_for(Target("Search").in_window("toolbar"));
  const Target field = Target::id(Target("Search").in_window("toolbar").item_on(journey.frame())->id).aim(0.5f, 0.9f);
  journey.click(field);
  journey.type("door");
  auto only_doors = [](const FrameDump& f) {
    return rows_naming(f, "Door Creak") > 0 && rows_naming(f, "Forest Birds") == 0;
  };
  // The answer wakes the window: its rows show with the pointer still.
  const FrameDump& found = journey.wait_until("only door sounds in the list", only_doors);
  EXPECT_EQ(rows_naming(found, "Sword Clash"), 0) << found.all_text();
  // The notice line under the field counts what was found, also with the pointer still.
  const FrameDump& counted = journey.wait_until("the search's count on the notice line", [](const FrameDump& f) {
    const std::string line = notice_line(f);
    return line.find("Search “door”: ") != std::string::npos && line.find(" sounds found") != std::string::npos;
  });
  EXPECT_EQ(notice_line(counted).find("Search “door”: 0 "), std::string::npos) << notice_line(counted);
  journey.screenshot("3-door");

  // Over it, another search with Enter: the forest sounds come first and the notice names it.
  journey.click(field);
  journey.key("a", kCtrl);
  journey.type("forest");
  journey.key("Return");
  (void)journey.wait_until("the forest search's rows and notice", [](const FrameDump& f) {
    return rows_naming(f, "Forest Birds") > 0 && notice_line(f).find("Search “forest”: ") != std::string::npos;
  });
  journey.screenshot("4-forest-entered");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  // The tab's search is kept in the library for the next start.
  const auto session = journey.remembered("library-session-state");
  ASSERT_TRUE(session.has_value());
  EXPECT_NE(session->find(R"("search":"forest")"), std::string::npos) << *session;
}

// The number of sounds the notice line says the search found, if it says so.
std::optional<int> notice_count(const FrameDump& f, std::string_view text) {
  const std::string line = notice_line(f);
  if (line.find("Search “" + std::string(text) + "”") == std::string::npos) return std::nullopt;
  std::smatch found;
  if (!std::regex_search(line, found, std::regex(R"((\d+) sounds? found)"))) return std::nullopt;
  return std::stoi(found[1]);
}

// The list's rows (each row's label holds its file name).
int list_rows(const FrameDump& f) {
  return static_cast<int>(std::count_if(f.items.begin(), f.items.end(), [](const DrawnItem& item) {
    return item.window == "list" && item.label.find(".wav") != std::string::npos;
  }));
}

// Whether the sidebar's folder tree names the folder.
bool sidebar_shows(const FrameDump& f, std::string_view folder) {
  return std::any_of(f.texts.begin(), f.texts.end(),
                     [&](const DrawnText& t) { return t.window == "sidebar" && t.text == folder; });
}

// Searches of every kind typed over each other, each answered with its rows and a notice
// that counts exactly those rows: word forms (doors finds every door), a number the names
// hold inside a word (440 in 440Hz), a phrase. The notice's count arrives with the
// folders the search found, so each step waits for the sidebar to show only those.
TEST(SearchJourney, TheNoticeCountsTheRowsOfEverySearch) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const std::vector<std::string> doors{"Door Slam", "Door Creak", "Doors Closing", "Heavy Door Slam"};
  const std::vector<std::string> tones{"Sine 440Hz", "Sine 440Hz Quiet", "Sine 880Hz"};
  const std::vector<std::string> others{"Forest Birds", "Glass Break", "Click Train"};
  JourneyOptions options{.name = "search-counts", .library_assets = 0, .import_sounds = true};
  // No folder name holds a searched word: the path is searched too.
  for (const auto& [folder, names] : {std::pair{"Entrances", &doors}, {"Tones", &tones}, {"Others", &others}}) {
    for (const std::string& name : *names) {
      options.sounds.push_back({.path = fs::path(folder) / (name + ".wav"), .seconds = 0.3});
    }
  }
  Journey journey(options);
  journey.start();
  journey.wait_until("every sound listed", [&](const FrameDump& f) { return list_rows(f) == 10; });
  journey.screenshot("counts-1-library");
  journey.wait_for(Target("Search").in_window("toolbar"));
  const Target field = Target::id(Target("Search").in_window("toolbar").item_on(journey.frame())->id).aim(0.5f, 0.9f);

  struct Query {
    std::string text;
    std::vector<std::string> rows;
    std::vector<std::string> folders;  // the folders of its rows; the others leave the sidebar
  };
  const std::vector<Query> queries{
      {"doors", doors, {"Entrances"}},
      {"440", {"Sine 440Hz", "Sine 440Hz Quiet"}, {"Tones"}},
      {"door slam", {"Door Slam", "Heavy Door Slam"}, {"Entrances"}},
      {"sine 440", {"Sine 440Hz", "Sine 440Hz Quiet"}, {"Tones"}},
      {"birds | glass", {"Forest Birds", "Glass Break"}, {"Others"}},
  };
  int step = 2;
  for (const Query& q : queries) {
    SCOPED_TRACE(q.text);
    journey.click(field);
    journey.key("a", kCtrl);
    journey.type(q.text);
    journey.key("Return");
    const FrameDump& f = journey.wait_until("the search's folders and its notice", [&](const FrameDump& frame) {
      for (const char* folder : {"Entrances", "Tones", "Others"}) {
        const bool wanted = std::find(q.folders.begin(), q.folders.end(), folder) != q.folders.end();
        if (sidebar_shows(frame, folder) != wanted) return false;
      }
      return notice_count(frame, q.text).has_value();
    });
    journey.screenshot("counts-" + std::to_string(step++) + "-" + q.text);
    EXPECT_EQ(notice_count(f, q.text), list_rows(f)) << notice_line(f) << "\n" << f.all_text();
    EXPECT_EQ(list_rows(f), static_cast<int>(q.rows.size())) << f.all_text();
    for (const std::string& name : q.rows) EXPECT_TRUE(list_shows(f, name)) << name << "\n" << f.all_text();
  }
  EXPECT_EQ(journey.quit().exit_code, 0);
}

}  // namespace
}  // namespace quillmar::testing::journey
