// The context menus' entry lists per kind and state, their submenus, and the texts the
// database menu and the action event are built from.
#include "gui/models/context_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::context_menu {
namespace {

// Returns a pointer into the caller's vector, so the vector must outlive it: calling this on a
// temporary list would leave the pointer dangling. Labels are compared exactly, with the Chinese
// text that identifies an entry, and the first match wins.
const Item* find(const std::vector<Item>& items, std::string_view label) {
  for (const Item& item : items)
    if (item.label == label) return &item;
  return nullptr;
}

// A missing label is recorded as a failure and then answered as Separator, so the test goes on
// without following a null pointer. No caller expects Separator, so the comparison around the call
// fails as well and shows which line asked.
ItemKind kind_of(const std::vector<Item>& items, std::string_view label) {
  const Item* item = find(items, label);
  EXPECT_NE(item, nullptr) << label;
  return item ? item->kind : ItemKind::Separator;
}

// Keeps the menu order but drops entries with an empty label, such as separators. A list compared
// through this therefore says nothing about where the separators stand.
std::vector<std::string> labels(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& item : items)
    if (!item.label.empty()) out.push_back(item.label);
  return out;
}

// Two sets of facts are built: a single open tab with nothing saved, then two tabs with one pinned
// and one saved. The same entries are looked up in both, so a change of kind comes from the facts
// and the tab index alone.
TEST(ContextMenuEntries, LibraryTabStatesFollowTabsAndSavedTabs) {
  MenuFacts one;
  one.open_tabs = 1;
  auto items = build_entries(MenuKind::LibraryTab, target::LibraryTab{0}, one);
  // With one tab open there is nothing to close, not even through the entry that closes all tabs.
  // Choosing a tab stays a plain action here and becomes a submenu once there is a saved tab to
  // list.
  for (const char* label : {"关闭标签", "关闭其他标签", "关闭全部标签"}) EXPECT_EQ(kind_of(items, label), ItemKind::Disabled);
  EXPECT_EQ(kind_of(items, "选择标签"), ItemKind::Action);
  EXPECT_EQ(kind_of(items, "重命名保存的标签"), ItemKind::Disabled);
  EXPECT_EQ(kind_of(items, "删除保存的标签"), ItemKind::Disabled);

  MenuFacts two;
  two.open_tabs = 2;
  // Two tabs are open, so a disabled close entry in this state shows the pin at work, while
  // closing the other tabs stays allowed. The search text is three blanks and must count as no
  // search, which keeps the rename to the search words disabled.
  two.tab_pinned = true;
  two.tab_search = "   ";
  two.tab_scope_label = "目录 · Foley";
  two.saved_tab_names = {"Rain"};
  items = build_entries(MenuKind::LibraryTab, target::LibraryTab{1}, two);
  EXPECT_EQ(kind_of(items, "关闭标签"), ItemKind::Disabled);
  EXPECT_EQ(kind_of(items, "关闭其他标签"), ItemKind::Action);
  EXPECT_EQ(kind_of(items, "重命名为搜索关键词"), ItemKind::Disabled);
  EXPECT_EQ(kind_of(items, "重命名为筛选条件"), ItemKind::ActiveAction);
  EXPECT_EQ(kind_of(items, "选择标签"), ItemKind::Submenu);
  EXPECT_EQ(kind_of(items, "删除保存的标签"), ItemKind::Submenu);
  // The submenu is found by its parent entry's label and filled from the same facts. Its act
  // carries position 0 in saved_tab_names and not the name "Rain", so the facts used to carry out
  // the act must list the saved tabs in the same order.
  const auto saved = submenu_entries(MenuKind::LibraryTab, "删除保存的标签", two);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], (SubmenuEntry{"Rain", {ActKind::DeleteSavedTab, {}, 0, {}}}));
}

// Each case names labels that must be in the menu and labels that must not. A case sets only the
// facts it is about, so the first one, with default facts, shows what is left out when no optional
// state applies.
TEST(ContextMenuEntries, FileMenuOffersWhatTheStateAllows) {
  struct Case {
    const char* name;
    MenuFacts facts;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  MenuFacts grid;
  grid.grid_layout = true;
  MenuFacts merged;
  merged.selected_count = 2;
  MenuFacts ai;
  ai.ai_voice_supported = true;
  ai.subtitle_failure_report = true;
  // Copied from the state before it, so the failure report is still available. Its absence in the
  // "subtitles running" case thus shows that a running batch hides the report and not that there
  // was none.
  MenuFacts ai_running = ai;
  ai_running.subtitle_batch_running = true;
  MenuFacts daw_running;
  daw_running.daw_job_running = true;
  // Failed items are set together with the running job on purpose: while the job runs the menu
  // offers only the cancel entry, and the retry and report entries wait until it has ended.
  daw_running.daw_failed_items = true;
  MenuFacts daw_failed;
  daw_failed.daw_failed_items = true;
  const std::vector<Case> cases{
      {"list layout", {}, {"平铺布局"}, {"列表布局", "合并为多声道", "生成字幕", "复制字幕失败报告", "停止字幕批处理", "取消导入", "重试失败项"}},
      {"grid layout", grid, {"列表布局"}, {"平铺布局"}},
      {"two selected", merged, {"合并为多声道"}, {}},
      {"subtitles", ai, {"生成字幕", "复制字幕失败报告"}, {"停止字幕批处理"}},
      {"subtitles running", ai_running, {"停止字幕批处理"}, {"生成字幕", "复制字幕失败报告"}},
      {"transfer running", daw_running, {"取消导入"}, {"重试失败项", "复制失败报告"}},
      {"transfer failed", daw_failed, {"重试失败项", "复制失败报告"}, {"取消导入"}},
  };
  for (const Case& c : cases) {
    const auto items = build_entries(MenuKind::File, target::Asset{"/a/b.wav"}, c.facts);
    for (const auto& label : c.present) EXPECT_NE(find(items, label), nullptr) << c.name << ": " << label;
    for (const auto& label : c.absent) EXPECT_EQ(find(items, label), nullptr) << c.name << ": " << label;
    // The entry that clears the colour closes the file menu in each of these states. An entry
    // appended after it would fail here for all the cases.
    EXPECT_EQ(items.back().kind, ItemKind::ClearColor) << c.name;
  }
  const auto items = build_entries(MenuKind::File, target::None{}, {});
  EXPECT_EQ(labels(items).front(), "打开文件位置");
  // Entries of subsystems this build lacks are disabled and say why.
  EXPECT_EQ(*find(items, "导入到 DAW"), (Item{ItemKind::Disabled, "导入到 DAW", std::string(kDawTransferNotReady)}));
  EXPECT_EQ(kind_of(items, "查找相似素材"), ItemKind::Disabled);
  // These four flags are the ones that stand between the default file menu and one without
  // disabled entries. An entry that depends on a further flag needs that flag added here.
  MenuFacts ready;
  ready.similarity_ready = ready.daw_transfer_ready = ready.filename_translation_ready = ready.artwork_pick_ready = true;
  for (const Item& item : build_entries(MenuKind::File, target::None{}, ready)) EXPECT_NE(item.kind, ItemKind::Disabled);
  EXPECT_EQ(kind_of(items, "加入收藏夹"), ItemKind::Submenu);
}

// Whole label lists are compared, so adding, removing or moving an entry in one of these menus
// means changing the list here too. The favourites menu has three forms, chosen by its target: a
// folder, a sound inside a folder, or the empty area, where only the entries that need no folder
// remain.
TEST(ContextMenuEntries, SidebarKindsAndFavouriteTargets) {
  EXPECT_EQ(labels(build_entries(MenuKind::Directory, target::None{}, {})),
            (std::vector<std::string>{"搜索目录", "折叠所有", "重命名文件夹", "打开文件夹位置", "上移", "下移", "收藏到",
                                      "从数据库删除文件夹", "颜色标记"}));
  EXPECT_EQ(labels(build_entries(MenuKind::Favorite, target::Favorite{"A"}, {})),
            (std::vector<std::string>{"搜索收藏夹", "折叠所有", "新建收藏夹", "新建子收藏夹", "重命名", "移除"}));
  EXPECT_EQ(labels(build_entries(MenuKind::Favorite, target::FavoriteAsset{"A", "/x.wav"}, {})),
            (std::vector<std::string>{"移出收藏夹"}));
  EXPECT_EQ(labels(build_entries(MenuKind::Favorite, target::None{}, {})),
            (std::vector<std::string>{"搜索收藏夹", "折叠所有", "新建收藏夹"}));
  EXPECT_EQ(labels(build_entries(MenuKind::Project, target::Project{"p1"}, {})),
            (std::vector<std::string>{"折叠所有", "重命名项目", "删除项目", "颜色标记"}));
  // Until an account can sign in, the account menu says why it has nothing to offer.
  EXPECT_EQ(build_entries(MenuKind::User, target::None{}, {}),
            (std::vector<Item>{{ItemKind::UserHeader, {}}, {ItemKind::Disabled, "账户信息", std::string(kAccountNotReady)}}));
  // Once it can, the menu offers the sign-in form, or the sign-out while signed in.
  MenuFacts ready;
  // The two flags are set one after the other on the same facts. With account_ready alone the menu
  // offers to sign in; adding signed_in replaces that entry with the sign-out and leaves the
  // header and the separator as they were.
  ready.account_ready = true;
  EXPECT_EQ(build_entries(MenuKind::User, target::None{}, ready),
            (std::vector<Item>{{ItemKind::UserHeader, {}}, {ItemKind::Separator, {}}, {ItemKind::Action, "登录…"}}));
  ready.signed_in = true;
  EXPECT_EQ(build_entries(MenuKind::User, target::None{}, ready),
            (std::vector<Item>{{ItemKind::UserHeader, {}}, {ItemKind::Separator, {}}, {ItemKind::Action, "退出登录"}}));
  // The header kind gives an empty list, so code that shows a menu must cope with having no
  // entries, and back() or front() must not be called on this list.
  EXPECT_TRUE(build_entries(MenuKind::Header, target::None{}, {}).empty());
}

// The favourites submenu lists the folders; without any it offers to make the first,
// labelled in the interface language and carried out by its Chinese key.
TEST(ContextMenuEntries, TheFavouritesSubmenuListsFoldersOrOffersANewOne) {
  quillmar::testing::EnglishInterface english;
  MenuFacts folders;
  folders.favorite_folders = {{"Foley", "Foley"}, {"Foley/Steps", "Foley/Steps"}};
  const auto listed = submenu_entries(MenuKind::File, "加入收藏夹", folders);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].label, "Foley/Steps");
  // The number is the folder's position in favorite_folders: "Foley/Steps" is second, hence 1. The
  // folder's path does not appear in the action text.
  EXPECT_EQ(action_text(listed[1].act), "add_to_favorite:1");
  EXPECT_EQ(submenu_entries(MenuKind::File, "加入收藏夹", {}),
            (std::vector<SubmenuEntry>{{"New Favourites Folder", {ActKind::Entry, "新建收藏夹", 0, {}}}}));
}

// Unlike saved tabs and favourite folders, groups are addressed by id. The ids are chosen so that
// they differ from the positions: "Wind" is at position 1 but has the id "g-2", so an act built
// from the position would give a wrong text.
TEST(ContextMenuEntries, BookmarkSubmenuNamesGroupsById) {
  MenuFacts f;
  f.top_groups = {{"g-7", "Doors"}, {"g-2", "Wind"}};
  const auto entries = submenu_entries(MenuKind::Directory, "收藏到", f);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].label, "Wind");
  EXPECT_EQ(entries[1].act.kind, ActKind::BookmarkToGroup);
  EXPECT_EQ(entries[1].act.id, "g-2");
  EXPECT_EQ(action_text(entries[1].act), "bookmark_to_group:g-2");
}

TEST(ContextMenuEntries, DatabaseMenuBusyAndEmptyStates) {
  MenuFacts busy;
  busy.database_busy = true;
  busy.databases = {{"Main", true, 10, 2048}};
  // While the library is busy nothing in its menu can be started. The check is a list of allowed
  // kinds, so an entry of another kind, a separator included, fails it as well.
  for (const Item& item : build_entries(MenuKind::Database, target::None{}, busy)) {
    EXPECT_TRUE(item.kind == ItemKind::Disabled || item.kind == ItemKind::Section || item.kind == ItemKind::Text)
        << item.label;
  }
  // No databases are listed. Choosing and deleting have nothing to offer and are disabled, while
  // the refresh needs no list and stays available.
  MenuFacts empty;
  auto items = build_entries(MenuKind::Database, target::None{}, empty);
  EXPECT_EQ(kind_of(items, "选择数据库…"), ItemKind::Disabled);
  EXPECT_EQ(kind_of(items, "删除数据库…"), ItemKind::Disabled);
  EXPECT_EQ(kind_of(items, "刷新数据库"), ItemKind::Action);

  MenuFacts listed;
  listed.databases = {{"Main", true, 10, 2048}, {"Other", false, 3, 0}};
  const auto select = submenu_entries(MenuKind::Database, "选择数据库…", listed);
  ASSERT_EQ(select.size(), 2u);
  // The database flagged true gets a tick and two spaces before its name in the submenu for
  // choosing. The submenu for deleting shows the bare name, so the label cannot serve as the
  // database's name; the act uses the position instead, 1 for "Other".
  EXPECT_EQ(select[0].label, "✓  Main");
  EXPECT_EQ(select[1].label, "Other");
  EXPECT_EQ(action_text(select[1].act), "database_select:1");
  EXPECT_EQ(submenu_entries(MenuKind::Database, "删除数据库…", listed)[0].label, "Main");
}

// The import without a drag: "导入文件夹…" heads the library section, waits (disabled, with
// its reason) while an import runs or the library is busy, and reads in every language.
TEST(ContextMenuEntries, TheDatabaseMenuImportsFolders) {
  // Gives a visible text for a missing label, so that an absent entry is not mistaken for one
  // whose reason is empty. It returns a copy, which stays valid after items is assigned again.
  const auto reason_of = [](const std::vector<Item>& items, std::string_view label) {
    for (const Item& item : items) {
      if (item.label == label) return item.reason;
    }
    return std::string("(missing)");
  };
  MenuFacts facts;
  auto items = build_entries(MenuKind::Database, target::None{}, facts);
  EXPECT_EQ(kind_of(items, "导入文件夹…"), ItemKind::Action);
  const auto section = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.label == "数据库"; });
  ASSERT_NE(section, items.end());
  // Checked before the next entry is read: if the section were the last item, section + 1 would be
  // the end iterator and must not be dereferenced.
  ASSERT_NE(section + 1, items.end());
  EXPECT_EQ((section + 1)->label, "导入文件夹…") << "first in the library section";
  facts.import_running = true;
  items = build_entries(MenuKind::Database, target::None{}, facts);
  EXPECT_EQ(kind_of(items, "导入文件夹…"), ItemKind::Disabled);
  EXPECT_EQ(reason_of(items, "导入文件夹…"), kImportRunning);
  // The import flag is taken back before the library is marked busy, so each reason is tested with
  // only its own cause present. Which reason wins when both hold is not settled here.
  facts.import_running = false;
  facts.database_busy = true;
  items = build_entries(MenuKind::Database, target::None{}, facts);
  EXPECT_EQ(reason_of(items, "导入文件夹…"), kDatabaseBusy);
  for (const char* language : {"en", "ja"}) {
    i18n::set_language(language);
    for (std::string_view text : {std::string_view("导入文件夹…"), kImportRunning, kDatabaseBusy}) {
      // A text that comes back from translate unchanged counts as untranslated.
      EXPECT_NE(i18n::translate(text), text) << language << ": " << text;
    }
  }
  // The chosen language outlasts the test, and others in this file compare Chinese text such as "7
  // 条". The checks made while it is changed are EXPECTs, which do not leave the function, so this
  // line is reached even after a failure.
  i18n::set_language("zh");
}

// Units step by 1024: 1023 is still bytes, 1536 / 1024 gives 1.5 KB, and 12'582'912 / 1'048'576
// gives 12 MB without a decimal. TB is the largest unit, so 2 to the power 50 becomes 1024 TB and
// not a further unit.
TEST(ContextMenuEntries, DatabaseSizeAndInformationLine) {
  EXPECT_EQ(format_database_size(1023), "1023 B");
  EXPECT_EQ(format_database_size(1536), "1.5 KB");
  EXPECT_EQ(format_database_size(12'582'912), "12 MB");
  EXPECT_EQ(format_database_size(0), "0 B");
  EXPECT_EQ(format_database_size(1ull << 50), "1024 TB");

  MenuFacts none;
  // Without listed databases the line uses a default name, the number of listed rows and a size of
  // zero.
  none.listed_rows = 7;
  EXPECT_EQ(database_info_line(none), "New Library — 7 条, 0 B");
  MenuFacts named;
  named.current_database_name = "Field";
  // The entry is found by the current name, as neither is flagged as active. Both have the same
  // size, so it is the count, 42 and not -1, that shows the second one was taken.
  named.databases = {{"  ", false, -1, 1536}, {"Field", false, 42, 1536}};
  EXPECT_EQ(database_info_line(named), "Field — 42 条, 1.5 KB");
}

// Entries without a label are skipped, as separators have no text to look at. An entry added to
// this menu must be disabled while the field is empty, unless it is the paste entry.
TEST(ContextMenuEntries, SearchMenuWithEmptyFieldOnlyPastes) {
  const auto items = build_entries(MenuKind::Search, target::None{}, {});
  for (const Item& item : items) {
    if (!item.label.empty()) {
      EXPECT_EQ(item.kind, item.label == "粘贴" ? ItemKind::Action : ItemKind::Disabled);
    }
  }
}

using quillmar::testing::has_cjk;

// Every entry of every menu, in each state that changes what a menu lists, is drawn in the
// interface language: the text it is drawn with and the reason it is disabled have their
// English and Japanese entries, and the library menu's filled line reads in English.
TEST(ContextMenuEntries, EveryEntryOfEveryMenuIsDrawnInEnglishAndJapanese) {
  // The four states differ in what they make the menus list: nothing set, the optional entries
  // offered, the jobs running, and the library busy. A new fact that adds an entry or a reason
  // belongs in one of them, or its texts go unchecked.
  MenuFacts plain;
  MenuFacts full;
  full.open_tabs = 3;
  full.tab_search = "rain";
  full.tab_scope_label = "目录 · Foley";
  full.saved_tab_names = {"Rain"};
  full.selected_count = 2;
  full.ai_voice_supported = true;
  full.subtitle_failure_report = true;
  full.daw_failed_items = true;
  full.search_text = "door";
  full.databases = {{"library", true, 130, 1'468'006}, {"Archive", false, 3, 0}};
  MenuFacts running = full;
  running.grid_layout = true;
  running.subtitle_batch_running = true;
  running.daw_job_running = true;
  running.import_running = true;
  MenuFacts busy = full;
  busy.database_busy = true;
  struct Menu {
    MenuKind kind;
    MenuTarget target;
  };
  // The favourites kind has three rows because its entries depend on the target. The header row is
  // needed although its menu is empty, because the count at the end is of kinds visited and not of
  // entries found.
  const Menu menus[] = {
      {MenuKind::LibraryTab, target::LibraryTab{1}},
      {MenuKind::Header, target::None{}},
      {MenuKind::Directory, target::Directory{"/Library/Rain"}},
      {MenuKind::File, target::Asset{"/Library/Rain/a.wav"}},
      {MenuKind::AssetSuperTag, target::AssetSuperTag{"/Library/Rain/a.wav", "Weather/Rain"}},
      {MenuKind::Project, target::Project{"p1"}},
      {MenuKind::ProjectImport, target::ProjectImport{"p1", "/a.wav", "/p/a.wav"}},
      {MenuKind::Ucs, target::Ucs{"AMBIENCE"}},
      {MenuKind::Group, target::Group{"g1"}},
      {MenuKind::Favorite, target::Favorite{"f1"}},
      {MenuKind::Favorite, target::FavoriteAsset{"f1", "/a.wav"}},
      {MenuKind::Favorite, target::None{}},
      {MenuKind::User, target::None{}},
      {MenuKind::Database, target::None{}},
      {MenuKind::SuperTag, target::SuperTag{"Weather/Rain"}},
      {MenuKind::SuperTagCategory, target::SuperTagCategory{"Weather"}},
      {MenuKind::SuperTagColor, target::MarkColor{"#00A497"}},
      {MenuKind::Search, target::None{}},
  };
  // Has one place for each menu kind, marked as its rows are visited. A kind added to the
  // enumeration without a row in menus leaves its place false and fails the final count.
  std::vector<bool> seen(kMenuKindCount, false);
  for (const char* language : {"en", "ja"}) {
    i18n::set_language(language);
    for (const Menu& menu : menus) {
      seen[static_cast<std::size_t>(menu.kind)] = true;
      for (const MenuFacts* facts : {&plain, &full, &running, &busy}) {
        for (const Item& item : build_entries(menu.kind, menu.target, *facts)) {
          const std::string where = std::string(language) + ", " + std::string(kind_name(menu.kind)) + ": ";
          // Collects the texts of one entry that must have a translation. The clear-colour entry
          // is given its text by hand, since it is drawn with a text that its item need not carry.
          std::vector<std::string_view> sources;
          if (item.kind == ItemKind::ClearColor) sources.push_back("清除颜色");
          if (item.kind != ItemKind::Text && !shown_text(item).empty()) sources.push_back(shown_text(item));
          if (!item.reason.empty()) sources.push_back(item.reason);
          for (std::string_view source : sources) EXPECT_NE(i18n::translate(source), source) << where << source;
          // Text items are lines already filled with names and numbers, so they cannot be looked
          // up as a translation source. They are searched for Chinese characters instead, and only
          // in English, because correct Japanese text contains such characters too.
          if (item.kind == ItemKind::Text && std::string_view(language) == "en") {
            EXPECT_FALSE(has_cjk(item.label)) << where << item.label;
          }
        }
      }
    }
  }
  i18n::set_language("en");
  // No current name is set in these facts, yet the line describes the first database, the one
  // flagged true. Its 1'468'006 bytes divided by 1'048'576 give the 1.4 MB shown.
  EXPECT_EQ(database_info_line(full), "library — 130 sounds, 1.4 MB");
  i18n::set_language("zh");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<std::ptrdiff_t>(kMenuKindCount));
}

// A label two menus share keeps identifying its entry; where it means something else the
// entry is drawn with its own text.
TEST(ContextMenuEntries, TheTabsRenameEntryIsNotTheSuperTagsOne) {
  MenuFacts facts;
  facts.open_tabs = 2;
  const auto tab = build_entries(MenuKind::LibraryTab, target::LibraryTab{0}, facts);
  const auto tag = build_entries(MenuKind::SuperTag, target::SuperTag{"Weather/Rain"}, facts);
  // Both lookups are asserted while the language is still Chinese: they guard the dereferences
  // below, and an ASSERT that fails after the language is changed would leave the function before
  // it is set back.
  ASSERT_NE(find(tab, "重命名标签"), nullptr);
  ASSERT_NE(find(tag, "重命名标签"), nullptr);
  i18n::set_language("en");
  EXPECT_EQ(i18n::translate(shown_text(*find(tab, "重命名标签"))), "Rename Tab");
  EXPECT_EQ(i18n::translate(shown_text(*find(tag, "重命名标签"))), "Rename tag");
  i18n::set_language("zh");
}

TEST(ContextMenuVocabulary, KindNamesActionTextsAndPaths) {
  EXPECT_EQ(kind_name(MenuKind::LibraryTab), "library_tab");
  EXPECT_EQ(kind_name(MenuKind::File), "file");
  EXPECT_EQ(kind_name(MenuKind::SuperTagCategory), "super_tag_category");
  EXPECT_EQ(kind_name(MenuKind::Search), "search");
  // An entry act is written as its own text, while the other kinds use a fixed word. A position
  // follows the word where the act carries one, as in "color:3", and is left out for clear_color
  // although the field is there.
  EXPECT_EQ(action_text({ActKind::Entry, "同文件夹", 0, {}}), "同文件夹");
  EXPECT_EQ(action_text({ActKind::Color, {}, 3, {}}), "color:3");
  EXPECT_EQ(action_text({ActKind::ClearColor, {}, 0, {}}), "clear_color");
  EXPECT_EQ(action_text({ActKind::ApplySavedTab, {}, 12, {}}), "apply_saved_tab:12");
  EXPECT_EQ(same_folder_directory("/lib/rain/a.wav"), "/lib/rain");
  EXPECT_EQ(same_folder_directory("a.wav"), "");
  // A file directly under the root gives an empty text and not "/", the same answer as for a path
  // without a directory, so callers cannot tell the two apart.
  EXPECT_EQ(same_folder_directory("/a.wav"), "");
  EXPECT_EQ(artwork_assignment_paths({}, "/x.wav"), (std::vector<std::string>{"/x.wav"}));
  // A selection that is not empty is used alone, even when the second path is not part of it; that
  // path counts only when nothing is selected.
  EXPECT_EQ(artwork_assignment_paths({"/a", "/b"}, "/x.wav"), (std::vector<std::string>{"/a", "/b"}));
}

}  // namespace
}  // namespace quillmar::context_menu
