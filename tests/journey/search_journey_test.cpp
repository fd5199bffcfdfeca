// A search typed into the toolbar's field key by key: the list's rows change to the sounds
// that match and the notice line counts them, with the pointer still, and the library
// remembers the search for the tab after the window closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

}  // namespace
}  // namespace quillmar::testing::journey
