// Saved library tabs on the application state: saving a tab's view under its title,
// applying a saved tab in place, renaming and deleting by id.
#include "gui/app/saved_tabs.h"

#include <gtest/gtest.h>

#include "gui/app/library_tabs.h"
#include "gui/app/session_flush.h"

namespace quillmar::app {
namespace {

// Calls save, apply, rename and delete directly on an application state with no backend, then
// reads the outcome from the tab, list and notice fields. The tests start from two open tabs, t0
// active and t1 behind it, each with a search of its own. That lets a check tell a change to the
// list on screen from a change to a tab's stored view.
std::unique_ptr<QuillmarApp> two_tab_app() {
  auto app = std::make_unique<QuillmarApp>();
  session_state::LibrarySessionState session;
  for (const char* id : {"t0", "t1"}) {
    session_state::LibrarySessionTab tab;
    tab.id = id;
    tab.name = std::string("Tab ") + id;
    tab.color = "#111111";
    tab.view_state.search = std::string("search ") + id;
    session.tabs.push_back(std::move(tab));
  }
  session.active_tab_id = "t0";
  install_library_session(*app, std::move(session), false);
  app->library.current_database_name = "Here";
  return app;
}

TEST(SavedTabs, SavingTwiceUnderOneTitleKeepsOneSavedTabWithTheNewerView) {
  auto app = two_tab_app();
  save_library_tab(*app, 0);
  ASSERT_EQ(app->tabs.saved_library_tabs.size(), 1u);
  const std::string id = app->tabs.saved_library_tabs[0].id;
  EXPECT_EQ(app->search_notice, "标签已保存。");
  EXPECT_TRUE(app->ui_state.dirty_ui_keys.contains(std::string(SAVED_LIBRARY_TABS_KEY)));
  // Only the list's live field changes here, so the second save finds "newer" only if it gathers
  // the active tab's view afresh.
  app->list.search_text = "newer";
  save_library_tab(*app, 0);
  ASSERT_EQ(app->tabs.saved_library_tabs.size(), 1u);
  EXPECT_EQ(app->tabs.saved_library_tabs[0].id, id);
  EXPECT_EQ(app->tabs.saved_library_tabs[0].view_state.search, "newer") << "the live view of the active tab";
  // The title is what matches an earlier save: under a new title the same tab adds a second entry.
  rename_library_tab(*app, 0, "Renamed");
  save_library_tab(*app, 0);
  EXPECT_EQ(app->tabs.saved_library_tabs.size(), 2u);
  // Index 9 is past the two open tabs, and such a save adds nothing.
  save_library_tab(*app, 9);
  EXPECT_EQ(app->tabs.saved_library_tabs.size(), 2u);
}

TEST(SavedTabs, ApplyingToAnInactiveTabChangesThatTabButNotTheList) {
  auto app = two_tab_app();
  SavedLibraryTab saved;
  saved.id = "s1";
  saved.name = "Storms";
  saved.color = "#ABCDEF";
  saved.view_state.search = "storm";
  saved.view_state.database_name = "  ";
  app->tabs.saved_library_tabs = {saved};
  // The open tab's index comes first, then the saved tab's: this puts saved tab 0 on the inactive
  // tab 1.
  apply_saved_library_tab_to(*app, 1, 0);
  EXPECT_EQ(app->tabs.tab_titles[1], "Storms");
  EXPECT_EQ(app->tabs.tab_colors[1], "#ABCDEF");
  EXPECT_EQ(app->tabs.tab_view_states[1].search, "storm");
  EXPECT_EQ(app->list.search_text, "search t0") << "the list on screen stays";
  EXPECT_EQ(app->search_notice, "已应用保存的标签。");
  apply_saved_library_tab_to(*app, 0, 0);
  EXPECT_EQ(app->list.search_text, "storm") << "the active tab shows it at once";
}

TEST(SavedTabs, RenamingAndDeletingByIdLeaveTheOpenTabsAlone) {
  auto app = two_tab_app();
  app->tabs.saved_library_tabs = {SavedLibraryTab{{}, "s1", "One", "#111111"}};
  // A blank name and an unknown id are both ignored without a notice; a real rename trims the
  // name.
  rename_saved_library_tab(*app, "s1", "   ");
  rename_saved_library_tab(*app, "nobody", "Two");
  EXPECT_EQ(app->search_notice, std::nullopt);
  rename_saved_library_tab(*app, "s1", " Two ");
  EXPECT_EQ(app->tabs.saved_library_tabs[0].name, "Two");
  EXPECT_EQ(app->search_notice, "已重命名保存的标签。");
  const auto titles = app->tabs.tab_titles;
  delete_saved_library_tab(*app, "s1");
  EXPECT_TRUE(app->tabs.saved_library_tabs.empty());
  EXPECT_EQ(app->search_notice, "已删除保存的标签。");
  EXPECT_EQ(app->tabs.tab_titles, titles);
}

}  // namespace
}  // namespace quillmar::app
