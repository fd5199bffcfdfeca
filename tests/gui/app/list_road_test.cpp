// The list road on a generated library with the real backend: a search text to its first
// page and the following pages, stale answers dropped, the selection kept across a
// refresh, a refresh asked during a load run once after it, and a deep list re-read in
// engine pages.
#include "gui/app/list_reload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/app/list_pages.h"
#include "gui/app/selection.h"
#include "gui/models/list_road.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/app/message_lines_support.h"

namespace quillmar::app {
namespace {

using testing::LibraryAppTest;

// Reduces rows to their paths so that two states of the list can be compared whole: order, gaps
// and duplicates all show in one equality check.
std::vector<std::string> paths_of(const std::vector<db::AssetRowDto>& rows) {
  std::vector<std::string> paths;
  for (const auto& row : rows) paths.push_back(row.path);
  return paths;
}

// The app is not made in the set-up: each test calls make_app() itself, which lets DeepListTest
// add its rows to the database first. request_following_page() builds on the query and rows that
// load() left in the list, so load() comes first.
class ListRoadTest : public LibraryAppTest {
 protected:
  // The whole library in the default order.
  std::vector<std::string> library_paths() const {
    // The expected ids give the order and the assets give the paths; an id that no asset carries
    // adds nothing.
    std::vector<std::string> paths;
    for (const auto& id : fixture_->expected_ids()) {
      for (const auto& asset : fixture_->assets()) {
        if (asset.id == id) paths.push_back(asset.path);
      }
    }
    return paths;
  }

  // Runs one search to its end: the text goes in first, because ask_for_list() is not handed it,
  // and the returned notice is stored before the frames that take the page in. An ASSERT failing
  // here leaves only this helper, so the calling test still goes on.
  void load(std::string search, std::uint64_t limit = 100) {
    app().list.search_text = std::move(search);
    app().search_notice = ask_for_list(app(), limit, true);
    ASSERT_TRUE(frames_until_loaded());
  }

  void request_following_page() {
    auto& list = app().list;
    // This request goes straight to the backend, so the loading flag is set by hand. Passing the
    // list's present serial makes the answer count as current; one with an older serial would have
    // its rows dropped.
    list.page_loading = true;
    app().jobs.page_rx = app().backend->query().spawn_query_page(list.query, next_page_request(list), {},
                                                                 list.query_serial, backend::PageKind::more);
    ASSERT_TRUE(frames_until_loaded());
  }
};

TEST_F(ListRoadTest, AListingShowsItsFirstPageAndTheFollowingPagesAppendInOrder) {
  make_app();
  load("");
  const auto expected = library_paths();
  ASSERT_EQ(app().list.rows.size(), 100u);
  EXPECT_TRUE(app().list.has_more_pages);
  EXPECT_EQ(app().search_notice, "") << "a listing has no notice";
  request_following_page();
  request_following_page();
  // Comparing all the paths, not just the count, shows that the 100 rows of the first page and the
  // two pages after it meet without a gap or a repeated row.
  EXPECT_EQ(paths_of(app().list.rows), expected);
  EXPECT_EQ(app().list.rows_loaded, expected.size());
  EXPECT_FALSE(app().list.has_more_pages);
}

TEST_F(ListRoadTest, ASearchNoticeGoesFromSearchingToFoundToTheFolderCounts) {
  make_app();
  app().list.search_text = "door";
  const auto first = ask_for_list(app(), 100, true);
  EXPECT_EQ(first, "搜索“door”：正在搜索匹配素材");
  app().search_notice = first;
  ASSERT_TRUE(frames_until_loaded());
  const auto& rows = app().list.rows;
  ASSERT_FALSE(rows.empty());
  quillmar::app::testing::expect_notice_line(app(), "搜索“door”：找到 " + std::to_string(rows.size()) + " 个素材");
  // The folder counts are an answer of their own that comes after the page, so having the rows
  // loaded is not enough to read them.
  ASSERT_TRUE(frames_until([&] { return app().list.search_directory_results.has_value(); }));
  std::uint64_t total = 0;
  for (const auto& [path, count] : *app().list.search_directory_results) total += count;
  // The counts cover the search and the rows only what is loaded, so this equality relies on the
  // matches for "door" fitting in the first page of 100.
  EXPECT_EQ(total, rows.size());
  EXPECT_TRUE(app().list.search_directories_changed);
}

// A refresh of the same search (after an import, an artwork load) says its summary again
// only over its own words: a newer notice of another owner stays on the line.
TEST_F(ListRoadTest, ARefreshOfTheSameSearchLeavesAnotherOwnersNewerNoticeOnTheLine) {
  make_app();
  load("door");
  // Copied by value, as the notice line is overwritten below.
  const std::string summary = *app().search_notice;
  ASSERT_TRUE(summary.starts_with("搜索“door”：")) << summary;
  // Lets the first search finish its folder counts before the line is given to another owner, so
  // that only the refresh can touch the line afterwards.
  ASSERT_TRUE(frames_until([&] { return app().list.search_directory_results.has_value(); }));
  app().search_notice = "✓ 已加载 2 张封面";
  reload_current(app());
  ASSERT_TRUE(frames_until_loaded());
  // Waits on the receiver, not on the results: those may still hold the first search's counts and
  // would end the wait too early.
  ASSERT_TRUE(frames_until([&] { return !app().jobs.search_directories_rx; }));
  EXPECT_EQ(app().search_notice, "✓ 已加载 2 张封面") << "the artwork load's outcome is not overwritten";
  EXPECT_EQ(app().road.last_search_notice, summary) << "the search's words are kept aside";

  // Over its own words the refresh speaks again; a search asked for anew always does.
  app().road.last_search_notice = "搜索“door”：找到 0 个素材";
  // Line and remembered words are made equal, which is how the refresh knows the line as its own.
  // The count of 0 differs from the true summary, so a refresh that stayed silent would be
  // noticed.
  app().search_notice = app().road.last_search_notice;
  reload_current(app());
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(app().search_notice, summary);
  app().search_notice = "✓ 完成：成功 3，失败 0";
  load("door");
  EXPECT_EQ(app().search_notice, summary) << "a new search owns the line";
}

// A first page's folder search waits until the frame that drew the page is on the screen
// (in the window, after its swap), so it never runs beside that frame's drawing.
TEST_F(ListRoadTest, AFirstPagesFolderSearchStartsOnceItsFrameIsShown) {
  make_app();
  app().list.search_text = "door";
  (void)reload_list_with_initial_limit_and_row_preservation(app(), 100, true);
  // Takes only the page, in waits of up to 100 ms, so that the checks below see the moment between
  // the page's arrival and the step that follows its frame.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    take_page_within(app(), std::chrono::milliseconds(100));
    return !app().jobs.page_rx;
  }));
  ASSERT_FALSE(app().list.rows.empty());
  EXPECT_FALSE(app().jobs.search_directories_rx) << "the folder search started beside the page's frame";
  start_search_directories_after_frame(app());
  EXPECT_TRUE(app().jobs.search_directories_rx);
  ASSERT_TRUE(frames_until([&] { return app().list.search_directory_results.has_value(); }));
}

TEST_F(ListRoadTest, TagTokensAloneGiveAListingOfTheTaggedRows) {
  make_app();
  load("tag:Loud");
  // The tag token leaves no free text to search for, so the query is a plain listing, and a
  // listing's notice is an empty string.
  EXPECT_TRUE(std::holds_alternative<backend::ListQueryAssets>(app().list.query));
  EXPECT_EQ(app().search_notice, "");
  ASSERT_FALSE(app().list.rows.empty());
  for (const auto& row : app().list.rows) {
    // The tags are read from the generated library, so the check does not depend on what the row
    // itself says.
    const auto* asset = fixture_->find(row.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_THAT(asset->tags, ::testing::Contains("Loud"));
  }
}

TEST_F(ListRoadTest, AnAnswerOfAnOlderSerialChangesNoRowsButEndsTheLoad) {
  make_app();
  load("");
  const auto before = paths_of(app().list.rows);
  app().list.search_text = "door";
  (void)reload_list_with_initial_limit_and_row_preservation(app(), 100, true);
  // Only the serial moves and no second request is sent, so the answer still under way is the one
  // that arrives, now out of date.
  ++app().list.query_serial;  // a newer request took its place
  ASSERT_TRUE(frames_until([&] { return !app().jobs.page_rx; }));
  EXPECT_EQ(paths_of(app().list.rows), before);
  // The flag must fall even though the rows were dropped: while it is set, a refresh is only noted
  // as pending, and it would wait for a load that has already ended.
  EXPECT_FALSE(app().list.page_loading);
  EXPECT_FALSE(app().list.reset_scroll_on_first_page);
}

TEST_F(ListRoadTest, TheSelectionAndFocusSurviveARefresh) {
  make_app();
  load("");
  auto& list = app().list;
  const std::string a = list.rows[3].path;
  const std::string b = list.rows[7].path;
  list.selected_paths = {a, b};
  // The reverse of the row order (b is row 7, a is row 3), so an order rebuilt from the rows would
  // fail the check below.
  list.selection_order = {b, a};
  list.selected_index = 7;
  list.anchor_path = b;
  list.scroll_offset = 140.0f;
  refresh_data(app());
  EXPECT_EQ(list.rows.size(), 100u) << "the rows stay on screen while the refresh runs";
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_THAT(list.selected_paths, ::testing::UnorderedElementsAre(a, b));
  EXPECT_THAT(list.selection_order, ::testing::ElementsAre(b, a));
  ASSERT_TRUE(list.selected_index);
  // The index is checked through the path it leads to, as the focus belongs to the sound and not
  // to a row number.
  EXPECT_EQ(list.rows[*list.selected_index].path, b);
  EXPECT_EQ(list.scroll_offset, 140.0f);
}

TEST_F(ListRoadTest, ARefreshAskedWhileAPageLoadsRunsOnceAfterIt) {
  make_app();
  load("");
  app().list.search_text = "rain";
  (void)reload_list_with_initial_limit_and_row_preservation(app(), 100, true);
  // Read after the search has started, so the +1 at the end counts the postponed refresh alone.
  const auto serial = app().list.query_serial;
  refresh_data(app());
  EXPECT_TRUE(app().list.refresh_pending);
  EXPECT_EQ(app().list.query_serial, serial) << "nothing more starts until the page is in";
  // Both conditions are needed: the pending flag can fall when the postponed refresh starts, while
  // its page is still loading.
  ASSERT_TRUE(frames_until([&] { return !app().list.refresh_pending && !app().list.page_loading; }));
  EXPECT_EQ(app().list.query_serial, serial + 1);
}

TEST_F(ListRoadTest, ASortToggleReloadsAscendingThenDescending) {
  make_app();
  load("");
  toggle_sort(app(), "Filename");
  ASSERT_TRUE(frames_until_loaded());
  const auto ascending = paths_of(app().list.rows);
  toggle_sort(app(), "Filename");
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_FALSE(app().list.sort_ascending);
  EXPECT_NE(paths_of(app().list.rows), ascending);
  const auto* first = fixture_->find(app().list.rows.front().path);
  // The top row of the ascending list has its smallest filename. The first descending filename
  // must not sort before it; equal names are allowed.
  const auto* last_ascending = fixture_->find(ascending.front());
  ASSERT_TRUE(first && last_ascending);
  EXPECT_GE(first->filename, last_ascending->filename);
}

// More rows than one engine page: the refresh reads them back in pages of at most 2,000
// and swaps them in whole, the selection and the scroll position held.
class DeepListTest : public ListRoadTest {
 protected:
  void SetUp() override {
    ListRoadTest::SetUp();
    // A fatal failure in the base set-up returns only from that function, so without this check
    // the insert would run on a fixture that may not be ready.
    if (HasFatalFailure()) return;
    // Adds 2,400 rows straight to the database. The number is padded to five digits, so i = 7
    // gives /deep/00007.wav and text order equals number order.
    auto added = fixture_->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2400) "
        "INSERT INTO assets (id, local_id, path, filename, parse_status, imported_at, updated_at) "
        "SELECT 'deep-' || i, 'deep-' || i, '/deep/' || printf('%05d', i) || '.wav', printf('%05d', i) || '.wav', "
        "'ok', '2001-01-01', '2001-01-01' FROM n");
    ASSERT_TRUE(added) << added.error();
  }
};

TEST_F(DeepListTest, ARefreshAfterDeepScrollingReadsEveryLoadedRowBackInEnginePages) {
  make_app();
  load("", 2000);
  request_following_page();
  request_following_page();
  auto& list = app().list;
  // 2,000 rows from the first page and 500 from the two that follow.
  ASSERT_EQ(list.rows.size(), 2500u);
  const auto before = paths_of(list.rows);
  // Row 2400 lies beyond the first 2,000, so the selection can be found again only after the
  // second read.
  const std::string deep = list.rows[2400].path;
  list.selected_paths = {deep};
  list.selection_order = {deep};
  list.selected_index = 2400;
  list.scroll_offset = 48000.0f;
  refresh_data(app());
  ASSERT_TRUE(app().road.refill.has_value()) << "2,500 rows are more than one engine page";
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(paths_of(list.rows), before);
  EXPECT_EQ(list.rows_loaded, 2500u);
  ASSERT_TRUE(list.selected_index);
  EXPECT_EQ(list.rows[*list.selected_index].path, deep);
  EXPECT_EQ(list.scroll_offset, 48000.0f);
  EXPECT_FALSE(app().road.refill.has_value());
}

TEST_F(ListRoadTest, WithoutABackendNothingStartsAndNoNoticeIsGiven) {
  QuillmarApp bare;
  bare.list.search_text = "door";
  // No value at all, unlike the empty string a listing gives: nothing was asked for.
  EXPECT_EQ(reload_list_with_initial_limit_and_row_preservation(bare, 100, true), std::nullopt);
  EXPECT_EQ(bare.list.query_serial, 0u);
  reload_current(bare);
  refresh_data(bare);
  EXPECT_FALSE(bare.list.page_loading);
  EXPECT_FALSE(bare.jobs.page_rx.has_value());
}

}  // namespace
}  // namespace quillmar::app

namespace quillmar::app {
namespace {

std::vector<db::AssetRowDto> three_rows() {
  return {db::AssetRowDto{.path = "/a.wav"}, db::AssetRowDto{.path = "/b.wav"}, db::AssetRowDto{.path = "/c.wav"}};
}

TEST(ListRoadKeys, ArrowNavigationSelectsTheNextRowAlone) {
  QuillmarApp app;
  app.list.rows = three_rows();
  // Two rows are selected but the focus is on row 0. The step of 1 counts from the focus and
  // replaces the whole selection, so /c.wav drops out as well.
  app.list.selected_paths = {"/a.wav", "/c.wav"};
  app.list.selected_index = 0;
  nav_select(app, 1);
  EXPECT_EQ(app.list.selected_index, 1u);
  EXPECT_THAT(app.list.selected_paths, ::testing::UnorderedElementsAre("/b.wav"));
  EXPECT_THAT(app.list.selection_order, ::testing::ElementsAre("/b.wav"));
  EXPECT_EQ(app.list.anchor_path, "/b.wav");
  EXPECT_TRUE(app.list.scroll_to_selection);
  // Without a backend the loader only records the file asked for.
  EXPECT_EQ(app.player.transport.requested_path, "/b.wav");
  QuillmarApp empty;
  nav_select(empty, 1);
  EXPECT_EQ(empty.list.selected_index, std::nullopt);
}

TEST(ListRoadKeys, TheLayoutSwitchStoresOnlyAChange) {
  QuillmarApp app;
  app.list.scroll_offset = 300.0f;
  // "list" is already the layout of a new app, so nothing is marked for storing and the scroll
  // position stays.
  set_list_layout(app, "list");
  EXPECT_TRUE(app.ui_state.dirty_ui_keys.empty());
  EXPECT_EQ(app.list.scroll_offset, 300.0f);
  // The label shown to the user is accepted too and is stored as "grid". A real change also takes
  // the scroll position back to the top.
  set_list_layout(app, "平铺");
  EXPECT_EQ(app.settings.settings.list_layout, "grid");
  EXPECT_EQ(app.list.scroll_offset, 0.0f);
  EXPECT_THAT(app.ui_state.dirty_ui_keys, ::testing::ElementsAre("app-settings"));
}

TEST(ListRoadKeys, ASortToggleOverASimilarityListSortsTheRowsInPlace) {
  QuillmarApp app;
  app.list.rows = three_rows();
  // Having scores is what marks the rows as a similarity list; one entry is enough, and the other
  // two rows have none.
  app.road.similarity_scores = {{"/a.wav", 0.5f}};
  toggle_sort(app, "FilePath");
  toggle_sort(app, "FilePath");
  // The first toggle sorts by path ascending and the second turns it round, so a, b, c becomes c,
  // b, a.
  EXPECT_EQ(app.list.rows.front().path, "/c.wav");
  EXPECT_EQ(app.list.query_serial, 0u) << "no query";
}

}  // namespace
}  // namespace quillmar::app
