/*
 * Checks how listings are read page by page: where the next page starts, when reading stops, and
 * what a failure does to the rows already collected. Most tests put a fake engine behind the page
 * function; it records each request and answers from a numbered row range or from a scripted
 * override. The tests then compare the recorded limits, offsets, cursors and scopes with the
 * expected ones. The last group runs the same operations on a real library of 40 assets, including
 * the variant that reads on a worker and answers through a channel.
 */
#include "gui/backend/backend_listings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/app_db.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/request.h"
#include "tests/support/query_fixture.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using quillmar::testing::QueryFixture;

// An engine over `total` rows ("r0", "r1", ...) that records every page it was asked for.
// With cursors, a page after a cursor continues behind the cursor's id.
class FakeListingEngine {
 public:
  // With the defaults the engine is an empty library. An override that returns no value leaves
  // that call to the normal answer, so a script can change just the second page.
  struct Options {
    std::size_t total = 0;
    bool offers_cursor = true;
    // Overrides the answer of the n-th call (1-based) when it returns a value.
    std::function<std::optional<Result<db::AssetQueryResultDto>>(int call)> override_answer{};
  };
  explicit FakeListingEngine(Options options) : options_(std::move(options)) {}

  // The returned function refers to this engine, so the engine has to outlive it. Each request is
  // recorded before it is answered; the number of recorded pages is therefore also the 1-based
  // call number, and failed calls are counted too.
  ListPage lister() {
    return [this](db::AssetQueryPageDto page, db::AdvancedAssetFilterDto advanced, db::AssetQueryScopeDto scope) {
      pages.push_back(page);
      // No listing passes extra filters, so a filter other than the default one fails here,
      // whichever test is running.
      EXPECT_EQ(advanced, db::AdvancedAssetFilterDto{});
      scopes.push_back(std::move(scope));
      if (options_.override_answer) {
        if (auto answer = options_.override_answer(static_cast<int>(pages.size()))) return *answer;
      }
      return answer(page);
    };
  }

  std::vector<db::AssetQueryPageDto> pages;
  std::vector<db::AssetQueryScopeDto> scopes;

 private:
  Result<db::AssetQueryResultDto> answer(const db::AssetQueryPageDto& page) const {
    std::size_t start = static_cast<std::size_t>(page.offset.value_or(0));
    // A cursor wins over an offset. The id "r499" is cut to 499 and reading goes on at row 500,
    // just behind the last row delivered.
    if (page.cursor) start = static_cast<std::size_t>(std::stoul(page.cursor->id.substr(1))) + 1;
    const std::size_t limit = static_cast<std::size_t>(page.limit.value_or(500));
    db::AssetQueryResultDto result;
    for (std::size_t i = start; i < std::min(options_.total, start + limit); ++i) {
      result.rows.push_back(db::AssetRowDto{.id = "r" + std::to_string(i)});
    }
    // With 1234 rows, the page at 500 ends at 1000 and more follow; the page at 1000 would end at
    // 1500, so it is the last.
    result.has_more = start + limit < options_.total;
    // When more rows follow and the limit is above zero, the page has at least one row, so back()
    // is valid.
    if (result.has_more && options_.offers_cursor) result.next_cursor = db::AssetQueryCursorDto{.id = result.rows.back().id};
    return result;
  }

  Options options_;
};

std::vector<std::string> expected_ids(std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back("r" + std::to_string(i));
  return ids;
}

// A scope that differs from the default, so that a page sent without it is noticed.
db::AssetQueryScopeDto tag_scope() {
  db::AssetQueryScopeDto scope;
  scope.super_tags = std::vector<std::string>{"Door"};
  return scope;
}

// Pages of 500 follow the engine's cursor when it offers one and the row count when not.
TEST(ListAllAssetsTest, ReadsAScopeToItsEndPageByPage) {
  struct Case {
    const char* label;
    std::size_t total;
    bool offers_cursor;
    std::size_t expected_pages;
  };
  const Case cases[] = {
      {"1,234 rows after cursors", 1234, true, 3},
      {"1,234 rows by offsets", 1234, false, 3},
      {"exactly one full page", 500, true, 1},
      {"empty scope", 0, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeListingEngine engine({.total = c.total, .offers_cursor = c.offers_cursor});
    auto rows = list_all_assets_query_meta(engine.lister(), tag_scope(), MetadataFields::include);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(quillmar::testing::row_ids(*rows), expected_ids(c.total));
    // 1234 rows take pages of 500, 500 and 234. Exactly 500 rows need no second, empty page,
    // because the first one already says that nothing follows. An empty scope still costs one
    // query.
    ASSERT_EQ(engine.pages.size(), c.expected_pages);
    for (std::size_t i = 0; i < engine.pages.size(); ++i) {
      const auto& page = engine.pages[i];
      EXPECT_EQ(page.limit, 500);
      EXPECT_FALSE(page.sort);
      EXPECT_TRUE(page.include_metadata_fields);
      EXPECT_EQ(engine.scopes[i], tag_scope());
      // The first page is the same in both modes, with offset 0 and no cursor. Later pages carry
      // either a cursor or an offset of 500 times the page index, never both.
      const bool by_cursor = c.offers_cursor && i > 0;
      EXPECT_EQ(page.cursor.has_value(), by_cursor) << i;
      EXPECT_EQ(page.offset, by_cursor ? std::nullopt : std::optional<std::int64_t>(500 * i)) << i;
    }
  }
}

TEST(ListAllAssetsTest, FailuresDiscardWhatWasRead) {
  struct Case {
    const char* label;
    FakeListingEngine::Options options;
    std::string error;
    std::size_t expected_pages;
  };
  // The first call gets a normal page of 500 rows. The second claims that more follow but brings
  // no row, so the position would not move and the loop could repeat the same request.
  auto empty_page_with_more = [](int call) -> std::optional<Result<db::AssetQueryResultDto>> {
    if (call != 2) return std::nullopt;
    db::AssetQueryResultDto page;
    page.has_more = true;
    return page;
  };
  // The cancellation arrives after 500 rows have been read, which shows that an error is not
  // turned into a short but successful list.
  auto error_on_second = [](int call) -> std::optional<Result<db::AssetQueryResultDto>> {
    if (call != 2) return std::nullopt;
    return err(db::asset_query_cancelled_text("list_assets"));
  };
  // Always one row and more to come: only the page guard stops it.
  auto endless = [](int call) -> std::optional<Result<db::AssetQueryResultDto>> {
    db::AssetQueryResultDto page;
    page.rows.push_back(db::AssetRowDto{.id = "r" + std::to_string(call)});
    page.has_more = true;
    return page;
  };
  const Case cases[] = {
      {"empty page that says more follow", {.total = 1234, .override_answer = empty_page_with_more},
       std::string(messages::LISTING_EMPTY_PAGE_WITH_MORE), 2},
      {"engine error", {.total = 1234, .override_answer = error_on_second},
       db::asset_query_cancelled_text("list_assets"), 2},
      {"more than 5000 pages", {.override_answer = endless}, std::string(messages::LISTING_PAGE_LIMIT_REACHED), 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeListingEngine engine(c.options);
    auto rows = list_all_assets_query_meta(engine.lister(), {}, MetadataFields::omit);
    // The caller gets the error alone. The page count shows that reading stopped at the failure:
    // two pages for the scripted ones, and 5000 for the endless listing, whose next page is not
    // requested.
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), c.error);
    EXPECT_EQ(engine.pages.size(), c.expected_pages);
  }
}

// Without a cursor the offset is the count of rows collected, also after short pages.
TEST(ListAllAssetsTest, ShortPagesWithoutCursorContinueAtTheRowCount) {
  // Pages of 2, 2 and 1 rows, though 500 are asked for each time. The next offsets must be 2 and
  // 4; stepping by the limit would give 500 and skip rows.
  auto short_pages = [](int call) -> std::optional<Result<db::AssetQueryResultDto>> {
    db::AssetQueryResultDto page;
    page.rows.resize(call == 3 ? 1 : 2);
    page.has_more = call < 3;
    return page;
  };
  FakeListingEngine engine({.override_answer = short_pages});
  auto rows = list_all_assets_query_meta(engine.lister(), {}, MetadataFields::omit);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 5u);
  ASSERT_EQ(engine.pages.size(), 3u);
  EXPECT_EQ(engine.pages[1].offset, 2);
  EXPECT_EQ(engine.pages[2].offset, 4);
}

TEST(ListAssetsForPathsTest, OnePagePerListOfPaths) {
  struct Case {
    const char* label;
    std::size_t paths;
    std::vector<std::int64_t> page_limits;
  };
  // 4500 paths are split into 2000, 2000 and 500, and each page's limit equals the number of paths
  // in it, so one page can hold all its matches.
  const Case cases[] = {
      {"no paths: no query", 0, {}},
      {"three paths: one page of three", 3, {3}},
      {"beyond the engine's largest page: one page per 2000 paths", 4500, {2000, 2000, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.paths; ++i) paths.push_back("/s/" + std::to_string(i) + ".wav");
    // The fake ignores the scope and fills each page to its limit. With 10000 rows it also says
    // that more follow, and still no second page may be asked for the same paths.
    FakeListingEngine engine({.total = 10000});
    auto rows = list_assets_for_paths(engine.lister(), paths, MetadataFields::include);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(engine.pages.size(), c.page_limits.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < engine.pages.size(); ++i) {
      EXPECT_EQ(engine.pages[i].limit, c.page_limits[i]);
      EXPECT_FALSE(engine.pages[i].offset);
      EXPECT_FALSE(engine.pages[i].cursor);
      EXPECT_TRUE(engine.pages[i].include_metadata_fields);
      // Each page must name its own stretch of the paths, in the given order and without gap or
      // overlap; at marks where the stretch begins.
      db::AssetQueryScopeDto expected;
      expected.history_paths = std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(at),
                                                        paths.begin() + static_cast<std::ptrdiff_t>(at) + c.page_limits[i]);
      EXPECT_EQ(engine.scopes[i], expected);
      at += static_cast<std::size_t>(c.page_limits[i]);
    }
    EXPECT_EQ(rows->size(), c.paths);
  }
}

TEST(ListAssetsWithMetadataTest, OnePageOfTheWholeLibrary) {
  // 2600 rows are more than one page holds. The read ends after 2000 and does not follow the
  // cursor offered for the rest.
  FakeListingEngine engine({.total = 2600});
  auto rows = list_assets_with_metadata(engine.lister(), MetadataFields::omit);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 2000u);
  ASSERT_EQ(engine.pages.size(), 1u);
  EXPECT_EQ(engine.pages[0].limit, 2000);
  EXPECT_EQ(engine.scopes[0], db::AssetQueryScopeDto{});

  // The engine fails from its first call, and its message must reach the caller unchanged.
  FakeListingEngine failing({.override_answer = [](int) -> std::optional<Result<db::AssetQueryResultDto>> {
    return err(std::string("disk I/O error"));
  }});
  auto failed = list_assets_with_metadata(failing.lister(), MetadataFields::omit);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk I/O error");
}

// The same operations on a real library: engine order, known paths, the worker variant.
class ListingLibraryTest : public ::testing::Test {
 protected:
  // Each test gets a fresh library. If it cannot be made, the fatal assertion in SetUp keeps the
  // test body from running with an empty pointer.
  void SetUp() override {
    auto created = QueryFixture::create({.asset_count = 40});
    ASSERT_TRUE(created) << created.error();
    fixture_ = std::move(*created);
  }
  std::unique_ptr<QueryFixture> fixture_;
};

TEST_F(ListingLibraryTest, ReadsTheLibraryInEngineOrder) {
  const auto& db = *fixture_->db();
  auto all = list_all_assets_query_meta(list_page_of(db), {}, MetadataFields::omit);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(quillmar::testing::row_ids(*all), fixture_->expected_ids());

  // The worker variant takes the database handle itself and not a reference to the database, as
  // the read goes on after this call has returned.
  auto rx = spawn_list_all_assets_query_meta(fixture_->db(), {}, MetadataFields::omit);
  auto background = rx.recv();
  // Two layers are checked: the outer one is empty if the channel closed without an answer, the
  // inner one is the result of the read.
  ASSERT_TRUE(background && *background);
  EXPECT_EQ(quillmar::testing::row_ids(**background), fixture_->expected_ids());

  // The paths are given out of library order, and the last one is unknown. It yields no row and no
  // error.
  const std::vector<std::string> paths{fixture_->assets()[3].path, fixture_->assets()[1].path, "/not/in/library.wav"};
  auto some = list_assets_for_paths(list_page_of(db), paths, MetadataFields::omit);
  ASSERT_TRUE(some) << some.error();
  std::vector<std::string> found;
  for (const auto& row : *some) found.push_back(row.path);
  // Both lists are sorted because this check is about which rows are found, not about their order.
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected{paths[0], paths[1]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);

  auto batch = list_assets_with_metadata(list_page_of(db), MetadataFields::include);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(quillmar::testing::row_ids(*batch), fixture_->expected_ids());
}

// The read is not stopped by a receiver that went away; it ends and drops its result.
TEST_F(ListingLibraryTest, BackgroundReadOutlivesItsReceiver) {
  { auto dropped = spawn_list_all_assets_query_meta(fixture_->db(), {}, MetadataFields::include); }
  // Waiting for the workers to end keeps the fixture's library in place until the read is over,
  // since teardown comes after this line.
  EXPECT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == 0; }));
}

}  // namespace
}  // namespace quillmar::backend
