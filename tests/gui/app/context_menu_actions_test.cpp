// The context menus carried out on a window without a library: the event each choice
// writes, the tree colour marks, the favourites and group edits, the database menu's
// refusals, and the card itself drawn headless (choosing, Escape, a click outside).
#include "gui/app/context_menu_actions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gui/app/confirmations.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/i18n/i18n.h"
#include "gui/models/favourites_groups.h"
#include "gui/widgets/context_menu_card.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::app {
namespace {

namespace cm = context_menu;
using cm::Act;
using cm::ActKind;
using cm::MenuKind;

// A fixed menu entry is identified by its Chinese label, not by a translated text. The index and
// the id stay empty here; colour and database acts use the index, and bookmarking into a group
// uses the id.
Act entry(std::string_view label) { return {ActKind::Entry, std::string(label), 0, {}}; }

// An edit that has to be saved leaves its key in this set. Nothing in this suite removes a key, so
// a check that a key is absent belongs before the first edit that sets it.
bool dirty(const QuillmarApp& app, std::string_view key) { return app.ui_state.dirty_ui_keys.contains(std::string(key)); }

sidebar_tree::FavNode fav(std::string name, std::vector<sidebar_tree::FavNode> folders = {},
                          std::vector<std::string> assets = {}) {
  sidebar_tree::FavNode n;
  // The copy must come before the move in the next line, which leaves the parameter without a
  // usable value. Id and name are equal here, so a path such as "A/B" reads the same whichever of
  // the two it is built from.
  n.id = name;
  n.name = std::move(name);
  n.folders = std::move(folders);
  n.asset_paths = std::move(assets);
  return n;
}

TEST(ContextMenuActions, EveryChoiceWritesItsEventAlsoWhenItDoesNothing) {
  QuillmarApp app;
  app.tabs.tab_ids = {"a", "b"};
  // Without a tab as its target the choice returns false and both tabs stay. The event is expected
  // all the same.
  EXPECT_FALSE(perform_context_menu_action(app, MenuKind::LibraryTab, cm::target::None{}, entry("关闭全部标签")));
  EXPECT_EQ(app.tabs.tab_ids.size(), 2u);
  // The palette has no colour 99, so nothing is marked, but the event names the index that was
  // asked for.
  perform_context_menu_action(app, MenuKind::Directory, cm::target::Directory{"/x"}, {ActKind::Color, {}, 99, {}});
  const auto events = diagnostic_log_commands::recent_app_events();
  // The state checks above have already run by now; only the look at the log is skipped when no
  // events can be read back.
  if (events.empty()) GTEST_SKIP() << "no support folder for the event log here";
  // All three parts must be in the same line, so events of two different choices cannot add up to
  // a match.
  auto logged = [&](std::string_view a, std::string_view b) {
    return std::any_of(events.begin(), events.end(), [&](const std::string& line) {
      return line.find("ui.context_menu.action") != std::string::npos && line.find(a) != std::string::npos &&
             line.find(b) != std::string::npos;
    });
  };
  EXPECT_TRUE(logged("library_tab", "关闭全部标签"));
  EXPECT_TRUE(logged("directory", "color:99"));
}

TEST(ContextMenuActions, TreeColourMarksKeepOnlyValidPaletteColours) {
  QuillmarApp app;
  // Index 0 is valid, index 1 exists but is no colour, and index 2 is past the end. The last two
  // are tried first, while the marks and the saved keys are still untouched.
  app.supertag.color_palette = {"#00A497", "not a colour"};
  const cm::target::Directory folder{"/lib/rain"};
  const std::string key = tree_color_mark_key("library", "/lib/rain");
  // The key is the tree's name, one separating character and the path: 7 + 1 + 9 = 17 characters.
  ASSERT_EQ(key.size(), std::string("library").size() + 1 + folder.path.size());

  perform_context_menu_action(app, MenuKind::Directory, folder, {ActKind::Color, {}, 1, {}});
  perform_context_menu_action(app, MenuKind::Directory, folder, {ActKind::Color, {}, 2, {}});
  EXPECT_TRUE(app.sidebar.tree_color_marks.empty());
  EXPECT_FALSE(dirty(app, "tree-color-marks"));

  perform_context_menu_action(app, MenuKind::Directory, folder, {ActKind::Color, {}, 0, {}});
  // The hex digits become the bytes 0, 164 and 151; the palette has no alpha, so the mark is given
  // full opacity, 255.
  EXPECT_EQ(app.sidebar.tree_color_marks.at(key), (sidebar_tree::Rgba8{0x00, 0xA4, 0x97, 255}));
  perform_context_menu_action(app, MenuKind::Group, cm::target::Group{"Doors"}, {ActKind::ClearColor, {}, 0, {}});
  EXPECT_TRUE(dirty(app, "tree-color-marks"));  // nothing to clear is still a write
  perform_context_menu_action(app, MenuKind::Directory, folder, {ActKind::ClearColor, {}, 0, {}});
  EXPECT_TRUE(app.sidebar.tree_color_marks.empty());
  // A colour on a menu opened on the tree's empty area has no node to mark.
  perform_context_menu_action(app, MenuKind::Directory, cm::target::None{}, {ActKind::Color, {}, 0, {}});
  EXPECT_TRUE(app.sidebar.tree_color_marks.empty());
}

TEST(ContextMenuActions, RemovingAFavouritesFolderDropsItsCollapsedDescendantsOnly) {
  QuillmarApp app;
  app.sidebar.favorite_tree = {fav("A", {fav("B")}), fav("AB")};
  // "AB" begins with the letter A but is no descendant of "A". It has to survive, so the removal
  // must compare whole path parts ("A" itself or "A/…") and not a bare prefix.
  app.sidebar.collapsed_favorite_folder_paths = {"A", "A/B", "AB"};
  app.tabs.sidebar_tab = session_state::SidebarTabKey::favorites;
  // The selected folder lies inside the one being removed, and the favourites tab is showing, so
  // the selection would point at nothing and is cleared.
  app.sidebar.selected_tree_key = "A/B";
  perform_context_menu_action(app, MenuKind::Favorite, cm::target::Favorite{"A"}, entry("移除"));
  EXPECT_EQ(app.sidebar.collapsed_favorite_folder_paths, (sidebar_tree::StringSet{"AB"}));
  EXPECT_TRUE(app.sidebar.selected_tree_key.empty());
  EXPECT_TRUE(dirty(app, "favorite-tree"));
  ASSERT_EQ(app.sidebar.favorite_tree.size(), 1u);
  EXPECT_EQ(app.sidebar.favorite_tree[0].name, "AB");
}

TEST(ContextMenuActions, CollapseAllCollectsParentsAndRespectsTheFilter) {
  std::vector<std::string> ids;
  // A folder counts as collapsible when it holds folders or sounds. A holds B and C, B holds one
  // sound, C and D are empty; that leaves "A" and "A/B", the parent first.
  collect_collapsible_favorites({fav("A", {fav("B", {}, {"/x.wav"}), fav("C")}), fav("D")}, {}, ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "A/B"}));

  QuillmarApp app;
  sidebar_tree::GroupNode child{"Doors/Wood", "Wood", std::nullopt, {}};
  app.sidebar.group_tree = {{"Doors", "Doors", std::nullopt, {child}}};
  // While a filter is set, folding goes into a set of its own. The normal folds stay as they were
  // and no key is marked for saving, so the user's layout returns once the filter is gone.
  app.sidebar.pages.group_search_text = "x";
  perform_context_menu_action(app, MenuKind::Group, cm::target::None{}, entry("折叠所有"));
  EXPECT_TRUE(app.sidebar.collapsed_group_paths.empty());
  EXPECT_FALSE(dirty(app, "ui-chrome-state"));
  EXPECT_EQ(app.sidebar.pages.group_search_collapsed, (sidebar_tree::StringSet{"Doors"}));
  app.sidebar.pages.group_search_text.clear();
  perform_context_menu_action(app, MenuKind::Group, cm::target::None{}, entry("折叠所有"));
  // Only "Doors" is folded; "Doors/Wood" has no children and is left out. With the filter cleared
  // the same choice now changes the lasting set and marks the chrome state for saving.
  EXPECT_EQ(app.sidebar.collapsed_group_paths, (sidebar_tree::StringSet{"Doors"}));
  EXPECT_TRUE(dirty(app, "ui-chrome-state"));
}

TEST(ContextMenuActions, BookmarkGoesIntoTheGroupNamedById) {
  QuillmarApp app;
  // Ids differ from names here, unlike in the other tests, so a lookup by name would not find
  // "g2".
  app.sidebar.group_tree = {{"g1", "Doors", std::nullopt, {}}, {"g2", "Wind", std::nullopt, {}}};
  sidebar_tree::DirNode rain{"rain", "/lib/rain", {}, 1};
  app.sidebar.dir_nodes = {{"lib", "/lib", {rain}, 1}};
  perform_context_menu_action(app, MenuKind::Directory, cm::target::Directory{"/lib/rain"},
                              {ActKind::BookmarkToGroup, {}, 0, "g2"});
  EXPECT_TRUE(app.sidebar.group_tree[0].children.empty());
  EXPECT_FALSE(app.sidebar.group_tree[1].children.empty());
  EXPECT_TRUE(dirty(app, "group-tree"));
  // An id no group has bookmarks nothing.
  const auto before = app.sidebar.group_tree;
  perform_context_menu_action(app, MenuKind::Directory, cm::target::Directory{"/lib/rain"},
                              {ActKind::BookmarkToGroup, {}, 0, "gone"});
  EXPECT_EQ(app.sidebar.group_tree, before);
}

TEST(ContextMenuActions, SidebarPromptsOpenWithTheirTextAndEditTheTreesOnConfirm) {
  QuillmarApp app;
  app.sidebar.group_tree = {{"Doors", "Doors", std::nullopt, {}}};
  app.sidebar.favorite_tree = {fav("A", {fav("B")})};

  perform_context_menu_action(app, MenuKind::Group, cm::target::Group{"Doors"}, entry("新建子文件夹"));
  ASSERT_TRUE(app.text_prompt.has_value());
  EXPECT_EQ(app.text_prompt->kind, TextPromptKind::AddGroup);
  EXPECT_EQ(app.text_prompt->target, "Doors");
  // The typed text is trimmed on confirming: "  Wood " becomes "Wood". The prompt's target, the
  // parent's path, decides where the new group goes.
  app.text_prompt->text = "  Wood ";
  confirm_text_prompt(app);
  ASSERT_EQ(app.sidebar.group_tree[0].children.size(), 1u);
  EXPECT_EQ(app.sidebar.group_tree[0].children[0].name, "Wood");
  EXPECT_TRUE(dirty(app, "group-tree"));

  // The same entry without a group under the pointer makes a top-level group: the title changes
  // and the target is empty. This prompt is not confirmed; the next choice simply replaces it.
  perform_context_menu_action(app, MenuKind::Group, cm::target::None{}, entry("新建子文件夹"));
  EXPECT_EQ(app.text_prompt->title, i18n::translate("新建分组"));
  EXPECT_TRUE(app.text_prompt->target.empty());

  // The target is the full path but the prompt offers the last name alone, "B". On confirming, the
  // nested folder is renamed in place.
  perform_context_menu_action(app, MenuKind::Favorite, cm::target::Favorite{"A/B"}, entry("重命名"));
  ASSERT_TRUE(app.text_prompt.has_value());
  EXPECT_EQ(app.text_prompt->kind, TextPromptKind::RenameFavorite);
  EXPECT_EQ(app.text_prompt->text, "B");
  app.text_prompt->text = "Heavy";
  confirm_text_prompt(app);
  EXPECT_EQ(app.sidebar.favorite_tree[0].folders[0].name, "Heavy");

  // A display name already given to the folder fills the prompt. The folder below has none, so the
  // last part of its path, "wind", is offered instead.
  app.sidebar.directory_display_names["/lib/rain"] = "Rain (field)";
  perform_context_menu_action(app, MenuKind::Directory, cm::target::Directory{"/lib/rain"}, entry("重命名文件夹"));
  EXPECT_EQ(app.text_prompt->text, "Rain (field)");
  perform_context_menu_action(app, MenuKind::Directory, cm::target::Directory{"/lib/wind"}, entry("重命名文件夹"));
  EXPECT_EQ(app.text_prompt->text, "wind");
  app.text_prompt->text = "Wind";
  confirm_text_prompt(app);
  // The new name is stored under the folder's full path, so two folders of the same name can be
  // shown differently.
  EXPECT_EQ(app.sidebar.directory_display_names.at("/lib/wind"), "Wind");
  EXPECT_TRUE(dirty(app, "directory-display-names"));

  app.sidebar.pages.group_search_text = "door";
  perform_context_menu_action(app, MenuKind::Group, cm::target::None{}, entry("搜索群组"));
  EXPECT_EQ(app.text_prompt->kind, TextPromptKind::SetGroupSearch);
  EXPECT_EQ(app.text_prompt->text, "door");
  app.text_prompt->text = "wood";
  confirm_text_prompt(app);
  EXPECT_EQ(app.sidebar.pages.group_search_text, "wood");

  // A tab's rename prompt holds its position and its title.
  app.tabs.tab_ids = {"a", "b"};
  app.tabs.tab_titles = {"全部素材", "Rain"};
  // The prompt's target is text, so the tab's position 1 is held as "1". The title offered is the
  // one at the same position in tab_titles, which must run parallel to tab_ids.
  perform_context_menu_action(app, MenuKind::LibraryTab, cm::target::LibraryTab{1}, entry("重命名标签"));
  ASSERT_TRUE(app.text_prompt.has_value());
  EXPECT_EQ(app.text_prompt->kind, TextPromptKind::RenameLibraryTab);
  EXPECT_EQ(app.text_prompt->target, "1");
  EXPECT_EQ(app.text_prompt->text, "Rain");
}

// With no favourites folder yet, a sound's "加入收藏夹" makes the first: its prompt, and the
// folder it confirms holds the selected sounds (the right-clicked one without a selection).
TEST(ContextMenuActions, TheFirstFavouritesFolderComesFromTheSoundsMenuHoldingTheSounds) {
  struct Case {
    std::vector<std::string> selected;
    std::vector<std::string> held;
  };
  for (const Case& c : {Case{{"/lib/a.wav", "/lib/b.wav"}, {"/lib/a.wav", "/lib/b.wav"}}, Case{{}, {"/lib/c.wav"}}}) {
    QuillmarApp app;
    app.list.selected_paths = {c.selected.begin(), c.selected.end()};
    // selected_paths only tells what is selected; this list holds the order, and the folder's
    // contents are compared in order below. Both are filled so that they agree.
    app.list.selection_order = c.selected;
    // With no favourites folder to list, the submenu holds a single entry. Its own act is passed
    // on unchanged, so the test follows what a click would do instead of spelling out the act.
    const auto entries = cm::submenu_entries(MenuKind::File, "加入收藏夹", context_menu_facts(app, {}));
    ASSERT_EQ(entries.size(), 1u);
    // The right-clicked sound is c.wav in both cases. A selection takes precedence and c.wav is
    // then not added, even though it was the one clicked; without a selection it is the only sound
    // held.
    perform_context_menu_action(app, MenuKind::File, cm::target::Asset{"/lib/c.wav"}, entries[0].act);
    ASSERT_TRUE(app.text_prompt.has_value());
    EXPECT_EQ(app.text_prompt->kind, TextPromptKind::AddFavorite);
    EXPECT_EQ(app.text_prompt->title, i18n::translate("新建收藏夹"));
    app.text_prompt->text = " Keepers ";
    confirm_text_prompt(app);
    ASSERT_EQ(app.sidebar.favorite_tree.size(), 1u);
    EXPECT_EQ(app.sidebar.favorite_tree[0].name, "Keepers");
    EXPECT_EQ(app.sidebar.favorite_tree[0].asset_paths, c.held);
    EXPECT_TRUE(dirty(app, "favorite-tree"));
    EXPECT_TRUE(app.sidebar.pages.fav_rows_dirty);
  }
  // A folder made from the favourites page holds nothing.
  QuillmarApp app;
  // A sound is selected, yet the folder made from the favourites menu must not pick it up. Only
  // the sounds menu hands its sounds to the prompt.
  app.list.selected_paths = {"/lib/a.wav"};
  perform_context_menu_action(app, MenuKind::Favorite, cm::target::None{}, entry("新建收藏夹"));
  app.text_prompt->text = "Empty";
  confirm_text_prompt(app);
  ASSERT_EQ(app.sidebar.favorite_tree.size(), 1u);
  EXPECT_TRUE(app.sidebar.favorite_tree[0].asset_paths.empty());
}

// A tree's new filter text, confirmed in its prompt, shows every match opened: what was
// folded under the previous filter does not hide the new matches.
TEST(ContextMenuActions, ANewFilterTextFromItsPromptOpensTheMatchesAgain) {
  QuillmarApp app;
  auto& pages = app.sidebar.pages;
  pages.dir_search_collapsed = {"/lib/rain"};
  pages.group_search_collapsed = {"Ambience"};
  pages.fav_search_collapsed = {"Best"};
  const std::vector<std::pair<TextPromptKind, std::string_view>> prompts = {
      {TextPromptKind::SetDirectorySearch, "wind"},
      {TextPromptKind::SetGroupSearch, "door"},
      {TextPromptKind::SetFavoriteSearch, "steps"},
  };
  for (const auto& [kind, text] : prompts) {
    // The prompt is built directly, without a menu. Confirming each kind must change its own
    // tree's text, empty that tree's folds and ask for its rows to be rebuilt.
    app.text_prompt = TextPrompt{kind, 0, "", std::string(text)};
    confirm_text_prompt(app);
  }
  EXPECT_EQ(pages.dir_search_text, "wind");
  EXPECT_EQ(pages.group_search_text, "door");
  EXPECT_EQ(pages.fav_search_text, "steps");
  EXPECT_TRUE(pages.dir_search_collapsed.empty());
  EXPECT_TRUE(pages.group_search_collapsed.empty());
  EXPECT_TRUE(pages.fav_search_collapsed.empty());
  EXPECT_TRUE(pages.dir_rows_dirty && pages.group_rows_dirty && pages.fav_rows_dirty);
}

TEST(ContextMenuActions, DeletingAProjectAsksFirst) {
  QuillmarApp app;
  // The project is not deleted by the choice. It only leaves a pending confirmation whose action
  // says what a yes would do.
  perform_context_menu_action(app, MenuKind::Project, cm::target::Project{"p1"}, entry("删除项目"));
  ASSERT_TRUE(app.modals.confirmation.has_value());
  EXPECT_TRUE(std::holds_alternative<dialogs::confirmation_action::DeleteProject>(app.modals.confirmation->action));
}

TEST(ContextMenuActions, DeletingASavedTabAsksFirstNamingIt) {
  QuillmarApp app;
  app.tabs.tab_ids = {"a"};
  SavedLibraryTab rain;
  rain.id = "saved-1";
  rain.name = "Rain";
  rain.color = "#7A81FF";
  app.tabs.saved_library_tabs = {rain};
  // Two positions are involved: the target is the open tab that was clicked, while the index in
  // the act counts in saved_library_tabs. Both are 0 here.
  perform_context_menu_action(app, MenuKind::LibraryTab, cm::target::LibraryTab{0}, {ActKind::DeleteSavedTab, {}, 0, {}});
  ASSERT_TRUE(app.modals.confirmation.has_value());
  const auto& dialog = *app.modals.confirmation;
  EXPECT_EQ(dialog.title, i18n::translate("删除保存的标签"));
  EXPECT_EQ(dialog.message, i18n::tf("确定删除保存的标签「{}」吗？此操作不会删除素材或当前标签页。", {"Rain"}));
  EXPECT_EQ(dialog.confirm_label, i18n::translate("删除"));
  EXPECT_TRUE(dialog.destructive);
  // The action holds the saved tab's id, not its position, so the yes still means the same tab if
  // the list changes in the meantime.
  EXPECT_EQ(dialog.action, dialogs::ConfirmationAction(dialogs::confirmation_action::DeleteSavedLibraryTab{"saved-1"}));
  EXPECT_EQ(app.tabs.saved_library_tabs.size(), 1u) << "nothing is deleted before the yes";
  EXPECT_FALSE(dirty(app, "saved-library-tags"));
  confirm_pending_action(app);
  EXPECT_TRUE(app.tabs.saved_library_tabs.empty());
  EXPECT_TRUE(dirty(app, "saved-library-tags"));
  EXPECT_EQ(app.tabs.tab_ids.size(), 1u) << "the open tabs stay";
  // A saved tab past the list asks nothing.
  perform_context_menu_action(app, MenuKind::LibraryTab, cm::target::LibraryTab{0}, {ActKind::DeleteSavedTab, {}, 0, {}});
  // The list is empty after the deletion above, so the same index 0 is now past its end.
  EXPECT_FALSE(app.modals.confirmation.has_value());
}

TEST(ContextMenuActions, DatabaseMenuRefusalsSayWhy) {
  QuillmarApp app;
  // A name made of spaces counts as no current database, so no rename prompt opens and the reason
  // goes to the notice line.
  app.library.current_database_name = "   ";
  perform_context_menu_action(app, MenuKind::Database, cm::target::None{}, entry("重命名数据库…"));
  EXPECT_EQ(app.search_notice, i18n::translate("没有可重命名的当前数据库。"));
  EXPECT_FALSE(app.text_prompt.has_value());

  perform_context_menu_action(app, MenuKind::Database, cm::target::None{}, entry("元数据写入文件"));
  EXPECT_EQ(app.search_notice, i18n::translate("请先选择要写入元数据的素材。"));

  app.library.current_database_name = "Main";
  db::DatabaseInfoDto main_db;
  main_db.name = "Main";
  app.library.databases = {main_db};
  // Index 0 is the database already in use. Choosing it just says so, and nothing is switched.
  perform_context_menu_action(app, MenuKind::Database, cm::target::None{}, {ActKind::DatabaseSelect, {}, 0, {}});
  EXPECT_EQ(app.search_notice, i18n::tf("当前已使用数据库「{}」。", {"Main"}));
  // Deleting the current database is refused in a dialog of its own instead of being offered for
  // confirmation.
  perform_context_menu_action(app, MenuKind::Database, cm::target::None{}, {ActKind::DatabaseDelete, {}, 0, {}});
  ASSERT_TRUE(app.modals.notice.has_value());
  EXPECT_EQ(app.modals.notice->title, i18n::translate("无法删除数据库"));
  EXPECT_FALSE(app.modals.confirmation.has_value());
  // An index past the list does nothing.
  app.modals.notice.reset();
  perform_context_menu_action(app, MenuKind::Database, cm::target::None{}, {ActKind::DatabaseDelete, {}, 5, {}});
  EXPECT_FALSE(app.modals.notice.has_value());
}

TEST(ContextMenuActions, ViewsRequestsBecomeTheOpenMenu) {
  QuillmarApp app;
  // A favourites request that also has a sound's path is about the sound inside the folder, so its
  // target is FavoriteAsset and not the folder.
  app.sidebar.pending_menu = requests::OpenSidebarMenu{"favorite", "A", "/x.wav", {}, 10, 20};
  adopt_context_menu_requests(app);
  ASSERT_TRUE(app.context_menu.has_value());
  EXPECT_EQ(app.context_menu->kind, MenuKind::Favorite);
  EXPECT_EQ(app.context_menu->target, cm::MenuTarget(cm::target::FavoriteAsset{"A", "/x.wav"}));
  // The request is used up when it is adopted; if it stayed, the next frame would open the same
  // menu again.
  EXPECT_FALSE(app.sidebar.pending_menu.has_value());
  // A second request replaces the open menu.
  app.results.context_menu = ListMenuRequest{.kind = 3, .origin = 3, .x = 5, .y = 6, .index = 0, .path = "/y.wav"};
  adopt_context_menu_requests(app);
  EXPECT_EQ(app.context_menu->kind, MenuKind::File);
  EXPECT_EQ(app.context_menu->target, cm::MenuTarget(cm::target::Asset{"/y.wav"}));
  EXPECT_FALSE(app.results.context_menu.has_value());
}

TEST(ContextMenuCard, PlacementKeepsTheMarginAtTheEdges) {
  EXPECT_EQ(widgets::place_menu_card(100, 100, 150, 200, 1400, 860, 8), (widgets::CardRect{100, 100, 150, 200}));
  // Near the far corner the card moves back inside: 1400 - 150 - 8 = 1242 and 860 - 200 - 8 = 652.
  EXPECT_EQ(widgets::place_menu_card(1390, 850, 150, 200, 1400, 860, 8), (widgets::CardRect{1242, 652, 150, 200}));
  EXPECT_EQ(widgets::place_menu_card(0, 0, 150, 200, 1400, 860, 8), (widgets::CardRect{8, 8, 150, 200}));
  // A card taller than the window cannot keep both margins. Fitting the lower edge would give 860
  // - 2000 - 8 = -1148, so the upper margin wins and the top of the menu stays visible.
  EXPECT_EQ(widgets::place_menu_card(50, 50, 150, 2000, 1400, 860, 8).y, 8);
}

// Runs the real menu step inside a headless frame. A request put into the sidebar becomes the open
// menu during draw, and clicks or keys in the script act on the card in the same way.
class ContextMenuFrameTest : public ::testing::Test {
 protected:
  void open_folder_menu() {
    app_.sidebar.pending_menu = requests::OpenSidebarMenu{"directory", "/lib/rain", {}, {}, 200, 150};
  }
  quillmar::testing::Drawing draw(const quillmar::testing::Script& script = {}) {
    // The step takes its state from app_ and changes it directly, so the view and the requests of
    // the harness are unused and stand in as plain ints.
    return harness_.draw<int>([&](const int&, int&) { draw_context_menu_step(app_); }, 0, script);
  }
  QuillmarApp app_{};
  quillmar::testing::FrameHarness harness_{};
};

TEST_F(ContextMenuFrameTest, ChoosingAnEntryCarriesItOutAndCloses) {
  app_.supertag.color_palette = {"#00A497"};
  open_folder_menu();
  auto drawn = draw();
  ASSERT_TRUE(app_.context_menu.has_value());
  // The folder menu ends with "清除颜色" (the harness font draws no Chinese, so the entry
  // is found by its place: the last item of the card).
  ASSERT_FALSE(drawn.items.empty());
  const auto* clear = &drawn.items.back();
  // The menu was asked for at x 200, so an item further left would not belong to the card.
  EXPECT_GE(clear->rect.min.x, 200.0f);
  // Set only now, after the first draw, so that the click has a mark to clear; an empty set
  // afterwards then shows that the entry was carried out and not merely closed.
  app_.sidebar.tree_color_marks[tree_color_mark_key("library", "/lib/rain")] = {1, 2, 3, 255};
  draw(quillmar::testing::Script().click(clear->rect.centre()));
  EXPECT_FALSE(app_.context_menu.has_value());
  EXPECT_TRUE(app_.sidebar.tree_color_marks.empty());
}

TEST_F(ContextMenuFrameTest, EscapeAndAClickOutsideClose) {
  open_folder_menu();
  draw();
  ASSERT_TRUE(app_.context_menu.has_value());
  draw(quillmar::testing::Script().key(ImGuiKey_Escape));
  EXPECT_FALSE(app_.context_menu.has_value());

  open_folder_menu();
  draw();
  draw(quillmar::testing::Script().move_to({10, 10}));
  EXPECT_TRUE(app_.context_menu.has_value());  // moving the pointer keeps it
  // The card opened at 200, 150, so the point 10, 10 lies outside it, above and to the left.
  draw(quillmar::testing::Script().click({10, 10}));
  EXPECT_FALSE(app_.context_menu.has_value());
}

}  // namespace
}  // namespace quillmar::app
