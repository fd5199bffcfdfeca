// Edits of the saved-tab list: saving under a name, renaming and removing by id, and ids.
#include "gui/models/saved_tab_edits.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quillmar::app {
namespace {

// Only the search text differs from a default view, so comparing that one field later tells which
// save a tab's view came from.
LibraryTabViewState view_searching(std::string text) {
  LibraryTabViewState view;
  view.search = std::move(text);
  return view;
}

TEST(SavedTabEdits, SavingUnderAKnownNameKeepsItsIdAndTakesTheNewViewAndColour) {
  std::vector<SavedLibraryTab> tabs;
  save_view_under_name(tabs, "Rain", "#111111", view_searching("rain"));
  // Copied, because later saves may change the tab or move the vector's storage.
  const std::string id = tabs.front().id;
  save_view_under_name(tabs, "Rain", "#222222", view_searching("storm"));
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].id, id);
  EXPECT_EQ(tabs[0].color, "#222222");
  EXPECT_EQ(tabs[0].view_state.search, "storm");
  save_view_under_name(tabs, "Storm", "#333333", view_searching("storm"));
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_NE(tabs[1].id, id);
}

TEST(SavedTabEdits, RenamingByIdTable) {
  struct Case {
    const char* id;
    const char* name;
    bool changed;
    const char* result;
  };
  // The name is trimmed before it is used. A blank name, the name the tab already has and an
  // unknown id all change nothing and return false. In the last row, "a" may take the name "Beta"
  // though another tab already has it.
  const Case cases[] = {
      {"b", "  Night ", true, "Night"}, {"b", "   ", false, "Beta"},  {"b", "Beta", false, "Beta"},
      {"zz", "Night", false, "Beta"},   {"a", "Beta", true, "Beta"},
  };
  for (const auto& c : cases) {
    std::vector<SavedLibraryTab> tabs = {{{}, "a", "Alpha", "#111111"}, {{}, "b", "Beta", "#222222"}};
    EXPECT_EQ(rename_saved_library_tab_by_id(tabs, c.id, c.name), c.changed) << c.id << "/" << c.name;
    // Building a std::string makes this compare characters rather than pointers.
    EXPECT_EQ(tabs[1].name, c.id == std::string("b") ? c.result : "Beta");
  }
  std::vector<SavedLibraryTab> none;
  EXPECT_FALSE(rename_saved_library_tab_by_id(none, "a", "x"));
}

TEST(SavedTabEdits, RemovingTakesEveryTabOfTheId) {
  // Two tabs share the id "a". One call has to take both, so the second call finds nothing and
  // returns false.
  std::vector<SavedLibraryTab> tabs = {{{}, "a", "A", ""}, {{}, "b", "B", ""}, {{}, "a", "A2", ""}};
  EXPECT_TRUE(remove_saved_library_tab_by_id(tabs, "a"));
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].id, "b");
  EXPECT_FALSE(remove_saved_library_tab_by_id(tabs, "a"));
}

TEST(SavedTabEdits, IdsAreUniqueAndWellFormed) {
  const std::regex form("tabs-[0-9a-f]{32}-[0-9a-f]{16}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = next_saved_library_tab_id();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    // insert reports false for a value the set already holds, so a repeated id fails here and is
    // printed.
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace
}  // namespace quillmar::app
