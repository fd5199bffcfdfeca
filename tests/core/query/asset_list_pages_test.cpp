/*
 * Runs list requests against a generated library and checks the rows, the route taken and the
 * diagnostics. Expected ids come from the fixture's own records in list order, so a comparison
 * covers both selection and order. Requests pass through a helper that supplies the current
 * generation and optional tuning, which can replace the clock and the size limits. Environment
 * variables choose the backend and the time-outs, and each test starts with them unset. Later
 * tests read the log and the query plans to see which index a statement used.
 */
#include "core/query/asset_list_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/query/asset_directories_query.h"
#include "core/query/asset_query.h"
#include "core/db/connection.h"
#include "tests/support/query_fixture.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::QueryFixture;
using testing::QueryFixtureAsset;
using Clock = std::chrono::steady_clock;

// Tests compare with the complete message, so that a time-out or a failure to open the database
// cannot pass for a cancellation.
const std::string kListCancelled = "已取消旧查询，正在加载“list_assets”。";

bool contains_text(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A clock that stands still for the deadline's start and then jumps far ahead.
detail::SteadyNow jumping_clock() {
  // The count is shared, so copies of the clock continue one sequence instead of starting again.
  auto calls = std::make_shared<int>(0);
  const auto start = Clock::now();
  // A clock serves a single deadline: once the first reading is used up it stays an hour ahead.
  // Tests therefore ask for a new one before each request.
  return [calls, start] { return (*calls)++ == 0 ? start : start + std::chrono::hours(1); };
}

class AssetListPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test gets its own library, so changes such as deleting the file do not reach other
    // tests.
    auto created = QueryFixture::create();
    ASSERT_TRUE(created) << created.error();
    fixture_ = std::move(*created);
    // Every setting starts from its default.
    for (const char* name : {"QUILLMAR_ASSET_QUERY_BACKEND", "QUILLMAR_ASSET_WARMING_FIRST_PAGE_SQL",
                             "QUILLMAR_ASSET_QUERY_TIMEOUT_MS", "QUILLMAR_ASSET_SORT_QUERY_TIMEOUT_MS",
                             "QUILLMAR_ASSET_INDEX_WARMING_SQL_TIMEOUT_MS", "QUILLMAR_ASSET_MEMORY_INDEX_METADATA"}) {
      env().unset(name);
    }
  }

  // The environment belongs to the fixture's home, so this works only once SetUp has stored the
  // fixture.
  testing::ScopedEnv& env() { return fixture_->home().env(); }
  const AppDb& db() const { return *fixture_->db(); }

  Result<AssetQueryResultDto> list(AssetQueryPageDto page, AdvancedAssetFilterDto advanced = {},
                                   AssetQueryScopeDto scope = {}, const AssetQueryTuning& tuning = {}) {
    // Reads the generation at call time, so the request counts as current when it starts; tests of
    // outdated requests call the function directly.
    return list_assets_at_generation(db(), std::move(page), std::move(advanced), std::move(scope),
                                     asset_query_generation(), tuning);
  }

  // Every row of a default-order listing, page by page through the keyset cursor.
  std::vector<std::string> walk_with_cursor(int64_t limit, const AdvancedAssetFilterDto& advanced,
                                            const AssetQueryScopeDto& scope) {
    std::vector<std::string> all;
    std::optional<AssetQueryCursorDto> cursor;
    // The bound turns a cursor that does not move forward into a failed comparison instead of an
    // endless loop.
    for (int guard = 0; guard < 1000; ++guard) {
      auto page = list({.limit = limit, .cursor = cursor}, advanced, scope);
      EXPECT_TRUE(page) << page.error();
      // The helper returns a value and so cannot use ASSERT. It records the failure, stops here
      // and returns the rows gathered so far.
      if (!page) break;
      EXPECT_LE(page->rows.size(), static_cast<size_t>(limit));
      // The cursor and has_more must agree: a cursor on the last page would cause a needless
      // request, and a missing one would end the walk early.
      EXPECT_EQ(page->next_cursor.has_value(), page->has_more);
      for (const auto& row : page->rows) all.push_back(row.id);
      if (!page->has_more) break;
      // A page may fall short of the limit only when nothing follows it.
      EXPECT_EQ(page->rows.size(), static_cast<size_t>(limit));
      // The cursor has to name the last row handed out. Taken from the extra row that is read to
      // detect more, it would make the next page skip that row.
      EXPECT_EQ(page->next_cursor->path, page->rows.back().path);
      cursor = page->next_cursor;
    }
    return all;
  }

  std::unique_ptr<QueryFixture> fixture_;
};

// ---------------------------------------------------------------------------------------
// Paging

TEST_F(AssetListPages, KeysetPagingReturnsEveryRowOnceAcrossEqualImportTimes) {
  // A limit of 1 makes every row a page boundary, so rows with the same import time are separated
  // by file name and path alone. The 500 exceeds the fixture's size and covers the case of a
  // single page.
  for (const int64_t limit : {1, 7, 12, 13, 500}) {
    const auto all = walk_with_cursor(limit, {}, {});
    EXPECT_THAT(all, ElementsAreArray(fixture_->expected_ids())) << "limit " << limit;
    // A set drops repeated ids, so equal sizes mean that no row was returned twice.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
  }
}

TEST_F(AssetListPages, KeysetPagingWithinAScope) {
  const AssetQueryScopeDto scope{.directory_paths = std::vector<std::string>{fixture_->root() + "/Weapons"}};
  // Five rows per page make the walk carry the folder condition and the cursor condition together
  // over several pages.
  const auto all = walk_with_cursor(5, {}, scope);
  EXPECT_THAT(all, ElementsAreArray(fixture_->expected_ids([&](const QueryFixtureAsset& a) {
                return a.folder.starts_with(fixture_->root() + "/Weapons/");
              })));
}

TEST_F(AssetListPages, EveryAssetOfAScopeInOneStatementIsWhatThePagesGive) {
  const std::string root = fixture_->root();
  // Covers no scope, one folder, and a list whose blank entry must be ignored rather than widen or
  // empty the result.
  for (const AssetQueryScopeDto& scope :
       {AssetQueryScopeDto{}, AssetQueryScopeDto{.directory_paths = std::vector<std::string>{root + "/Weapons"}},
        AssetQueryScopeDto{.directory_paths = std::vector<std::string>{"", root + "/雨声"}}}) {
    auto every = list_every_asset_in_scope(db(), scope, true);
    ASSERT_TRUE(every) << every.error();
    std::vector<std::string> ids;
    for (const auto& row : *every) ids.push_back(row.id);
    // Pages of 3 rows put many boundaries into the paged walk, which serves as the reference for
    // the single statement.
    EXPECT_EQ(ids, walk_with_cursor(3, {}, scope)) << "the same rows in the same order";
    // With their metadata fields, as a page with them carries.
    for (const auto& row : *every) {
      const QueryFixtureAsset* a = fixture_->find(row.path);
      ASSERT_NE(a, nullptr);
      const bool has_mood = std::any_of(row.metadata_fields.begin(), row.metadata_fields.end(),
                                        [](const AssetMetadataFieldDto& f) { return f.key == "Mood"; });
      // Checks both directions: a field the asset has must be there, and one it lacks must not be
      // invented.
      EXPECT_EQ(has_mood, a->mood.has_value()) << row.path;
    }
  }
  auto bare = list_every_asset_in_scope(db(), {}, false);
  ASSERT_TRUE(bare) << bare.error();
  // Without this the loop below would pass on an empty result.
  ASSERT_FALSE(bare->empty());
  for (const auto& row : *bare) EXPECT_TRUE(row.metadata_fields.empty()) << "not asked for";
}

TEST_F(AssetListPages, OffsetPagingOfTheDefaultOrder) {
  const auto expected = fixture_->expected_ids();
  std::vector<std::string> all;
  // The loop has no end of its own: it stops when a page reports nothing further or when an ASSERT
  // leaves the test.
  for (int64_t offset = 0;; offset += 25) {
    auto page = list({.limit = 25, .offset = offset});
    ASSERT_TRUE(page) << page.error();
    for (const auto& row : page->rows) all.push_back(row.id);
    if (!page->has_more) break;
  }
  EXPECT_THAT(all, ElementsAreArray(expected));
}

TEST_F(AssetListPages, LimitAgainstLimitPlusOne) {
  auto favourite = [](const QueryFixtureAsset& a) { return a.favorite; };
  const auto expected = fixture_->expected_ids(favourite);
  // Leaves room for the shorter page below, which asks for one row less and must still hold more
  // than one.
  ASSERT_GT(expected.size(), 2u);
  const AssetQueryScopeDto scope{.favorite_only = true};
  const auto n = static_cast<int64_t>(expected.size());

  // The limit equals the number of matches. The statement asks for one row more than the limit,
  // finds none, and so reports the end although the page is full.
  auto exact = list({.limit = n}, {}, scope);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_THAT(testing::row_ids(exact->rows), ElementsAreArray(expected));
  EXPECT_FALSE(exact->has_more);
  EXPECT_FALSE(exact->next_cursor);
  // The list does not count the matches, so the total stays unset.
  EXPECT_FALSE(exact->total);

  // With one row fewer allowed, the extra row exists. It sets has_more but must not appear among
  // the rows.
  auto short_page = list({.limit = n - 1}, {}, scope);
  ASSERT_TRUE(short_page) << short_page.error();
  EXPECT_EQ(short_page->rows.size(), expected.size() - 1);
  EXPECT_TRUE(short_page->has_more);
  ASSERT_TRUE(short_page->next_cursor);
  const auto& last = short_page->rows.back();
  // The cursor holds the three sort values and the id of the last row that was returned.
  EXPECT_EQ(*short_page->next_cursor, (AssetQueryCursorDto{last.imported_at, last.filename, last.path, last.id}));
}

TEST_F(AssetListPages, PageNormalisationThroughTheDriver) {
  // The limit of 0 is raised to 1 and the offset of -4 to 0, so exactly the first row comes back.
  auto one = list({.limit = 0, .offset = -4});
  ASSERT_TRUE(one) << one.error();
  EXPECT_THAT(testing::row_ids(one->rows), ElementsAreArray(std::vector<std::string>{fixture_->expected_ids().front()}));
  auto all = list({});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->rows.size(), fixture_->assets().size());  // fewer than the default 500
  EXPECT_FALSE(all->has_more);
  // A cursor with a blank part is no cursor: the first page comes back.
  const auto& first = one->rows.front();
  // The import time and path are valid and just the file name is blank. Used as it stands, this
  // cursor would move past the first row.
  auto blank_cursor = list({.limit = 1, .cursor = AssetQueryCursorDto{first.imported_at, " ", first.path}});
  ASSERT_TRUE(blank_cursor) << blank_cursor.error();
  EXPECT_EQ(testing::row_ids(blank_cursor->rows), testing::row_ids(one->rows));
}

// Rows in the order "ORDER BY rating DESC, filename COLLATE NOCASE, path COLLATE NOCASE".
std::vector<std::string> by_rating_desc(const std::vector<QueryFixtureAsset>& assets) {
  // Sorts pointers into the caller's vector to avoid copying the records; only their ids leave the
  // function.
  std::vector<const QueryFixtureAsset*> sorted;
  for (const auto& a : assets) sorted.push_back(&a);
  std::sort(sorted.begin(), sorted.end(), [](const QueryFixtureAsset* a, const QueryFixtureAsset* b) {
    if (a->rating != b->rating) return a->rating > b->rating;
    // Uses the comparison that matches SQLite's NOCASE, which folds ASCII letters alone. An
    // ordinary byte comparison would order names of mixed case differently from the database.
    if (const auto c = sqlite_nocase_cmp(a->filename, b->filename); c != 0) return c < 0;
    return sqlite_nocase_cmp(a->path, b->path) < 0;
  });
  std::vector<std::string> ids;
  for (const auto* a : sorted) ids.push_back(a->id);
  return ids;
}

TEST_F(AssetListPages, OtherOrdersIgnoreTheCursorAndPageByOffset) {
  const AssetQuerySortDto sort{.key = "Rating", .direction = "DESC"};
  const auto expected = by_rating_desc(fixture_->assets());
  // A cursor pointing deep into the list changes nothing.
  const auto& some = fixture_->assets()[100];
  const AssetQueryCursorDto cursor{some.imported_at, some.filename, some.path};
  std::vector<std::string> all;
  // Steps of 40 make sorted pages join inside runs of equal ratings, where file name and path must
  // keep the order stable.
  for (int64_t offset = 0;; offset += 40) {
    auto page = list({.limit = 40, .offset = offset, .cursor = cursor, .sort = sort});
    ASSERT_TRUE(page) << page.error();
    // A keyset cursor describes a position in the default order alone, so a page in another order
    // must not offer one.
    EXPECT_FALSE(page->next_cursor);
    for (const auto& row : page->rows) all.push_back(row.id);
    if (!page->has_more) break;
  }
  // Had the cursor been applied, rows on one side of it would be missing here.
  EXPECT_THAT(all, ElementsAreArray(expected));
}

TEST(AssetListStatement, Shapes) {
  const AssetQueryCursorDto cursor{"2024-03-05 12:00:00", "a.wav", "/x/a.wav"};
  // Offset and cursor are both given, and the cursor wins: the 30 is not bound, because skipping
  // rows after the cursor would lose them.
  const auto keyset = build_asset_list_statement("assets", {}, {}, {.limit = 10, .offset = 30, .cursor = cursor});
  EXPECT_TRUE(keyset.keyset);
  EXPECT_TRUE(keyset.sql.ends_with(" LIMIT ?"));
  // The limit of 10 is bound as 11 to detect a further page. The condition uses ?1 to ?3
  // repeatedly, and SQLite numbers the bare ? after the highest one so far, so four values are
  // enough.
  EXPECT_THAT(keyset.params, ElementsAreArray(std::vector<std::string>{cursor.imported_at, cursor.filename,
                                                                        cursor.path, "11"}));
  EXPECT_THAT(keyset.sql, HasSubstr("imported_at < ?1"));
  // The last tie-break needs a strict comparison: with >= the cursor's own row would be returned
  // again.
  EXPECT_THAT(keyset.sql, HasSubstr("(imported_at = ?1 AND filename COLLATE NOCASE = ?2 AND path COLLATE NOCASE > ?3)"));

  // Without a cursor the default order falls back to the offset, so both numbers are bound.
  const auto plain = build_asset_list_statement("assets", {}, {}, {.limit = 10, .offset = 30});
  EXPECT_FALSE(plain.keyset);
  EXPECT_TRUE(plain.sql.ends_with(" LIMIT ? OFFSET ?"));
  EXPECT_THAT(plain.params, ElementsAreArray(std::vector<std::string>{"11", "30"}));

  const auto sorted = build_asset_list_statement(
      "assets", {}, {},
      {.limit = 10, .offset = 30, .cursor = cursor, .sort = AssetQuerySortDto{.key = "Mood", .direction = "asc"}});
  EXPECT_FALSE(sorted.keyset);
  EXPECT_TRUE(sorted.kv_sort);
  EXPECT_TRUE(sorted.sql.starts_with("WITH ranked AS MATERIALIZED ("));
  // The limit closes the inner part, so the page is cut there before the outer half reads its
  // rows.
  EXPECT_THAT(sorted.sql, HasSubstr("LIMIT ? OFFSET ?\n)"));
  // The join appears in both halves with the same parameter; the cursor is not bound.
  EXPECT_THAT(sorted.params, ElementsAreArray(std::vector<std::string>{"Mood", "11", "30"}));
  EXPECT_THAT(sorted.sql, Not(HasSubstr("imported_at < ?")));
}

// ---------------------------------------------------------------------------------------
// Scopes and filters

struct FilterCase {
  const char* name;
  AdvancedAssetFilterDto advanced;
  AssetQueryScopeDto scope;
  // The condition restated over the fixture's records, giving an answer that is independent of the
  // SQL.
  std::function<bool(const QueryFixtureAsset&)> keep;
};

TEST_F(AssetListPages, EachScopeAndFilter) {
  const std::string root = fixture_->root();
  const auto& assets = fixture_->assets();
  const std::string history_a = assets[3].path;
  const std::string history_b = assets[200].path;
  // Blank entries in a list are ignored, but an empty history selects nothing, while a bare "/"
  // restricts nothing. A hidden asset stays out even when the history names its path. Colour and
  // file type match in any case, so "#FF0000" finds "#ff0000".
  const std::vector<FilterCase> cases = {
      {"no filter", {}, {}, [](const auto&) { return true; }},
      {"folder, not its look-alike sibling",
       {},
       {.directory_paths = std::vector<std::string>{root + "/Weapons"}},
       [&](const auto& a) { return a.folder.starts_with(root + "/Weapons/"); }},
      {"group folder with a trailing separator",
       {},
       {.group_directory_paths = std::vector<std::string>{root + "/Ambience/Forest/"}},
       [&](const auto& a) { return a.folder == root + "/Ambience/Forest"; }},
      {"CJK folder",
       {},
       {.directory_paths = std::vector<std::string>{"", root + "/雨声"}},
       [&](const auto& a) { return a.folder.starts_with(root + "/雨声/"); }},
      {"bare root restricts nothing",
       {},
       {.directory_paths = std::vector<std::string>{"/"}},
       [](const auto&) { return true; }},
      {"history paths",
       {},
       {.history_paths = std::vector<std::string>{history_a, " ", history_b, fixture_->hidden_paths()[0]}},
       [&](const auto& a) { return a.path == history_a || a.path == history_b; }},
      {"empty history holds nothing",
       {},
       {.history_paths = std::vector<std::string>{}},
       [](const auto&) { return false; }},
      {"super tag", {}, {.super_tags = std::vector<std::string>{"Outdoor"}}, [](const auto& a) {
         return std::find(a.tags.begin(), a.tags.end(), "Outdoor") != a.tags.end();
       }},
      {"CJK super tag", {}, {.super_tags = std::vector<std::string>{"收藏"}}, [](const auto& a) {
         return std::find(a.tags.begin(), a.tags.end(), "收藏") != a.tags.end();
       }},
      {"mark colour", {}, {.mark_color = "#ff0000"}, [](const auto& a) { return a.mark_color == "#ff0000"; }},
      {"mark colour in another case", {}, {.mark_color = "#FF0000"}, [](const auto& a) { return a.mark_color == "#ff0000"; }},
      {"marked only", {}, {.marked_only = true}, [](const auto& a) { return a.mark_color.has_value(); }},
      {"rating range", {}, {.rating_min = 2, .rating_max = 3}, [](const auto& a) {
         // Both ends of the range are included, so ratings 2 and 3 qualify.
         return a.rating >= 2 && a.rating <= 3;
       }},
      {"favourites only", {}, {.favorite_only = true}, [](const auto& a) { return a.favorite; }},
      {"favourites and marked", {}, {.marked_only = true, .favorite_only = true}, [](const auto& a) {
         return a.favorite && a.mark_color.has_value();
       }},
      {"unknown artwork", {}, {.artwork_hash = " abc "}, [](const auto&) { return false; }},
      {"project with another condition goes to SQL",
       {},
       {.project_ids = std::vector<std::string>{"/nowhere"}, .favorite_only = true},
       [](const auto&) { return false; }},
      {"file type, any case", {.filetype = " flac "}, {}, [](const auto& a) { return a.filetype == "FLAC"; }},
      {"sample-rate range", {.sample_rate_min = 48000, .sample_rate_max = 48000}, {}, [](const auto& a) {
         // Equal bounds still select a value, which shows that minimum and maximum are both
         // inclusive.
         return a.sample_rate == 48000;
       }},
      {"channels", {.channels = 6}, {}, [](const auto& a) { return a.channels == 6; }},
      {"negative channels apply nothing", {.channels = -1}, {}, [](const auto&) { return true; }},
      {"duration range", {.duration_min = 10.0, .duration_max = 20.0}, {}, [](const auto& a) {
         // The filter is in seconds and the asset's duration in milliseconds: 10.0 to 20.0 means
         // 10000 to 20000.
         return a.duration_ms >= 10000 && a.duration_ms <= 20000;
       }},
      {"exclude words", {.exclude_keywords = "gunshot; 雨声"}, {}, [](const auto& a) {
         // The semicolon separates two words, and either one is enough to exclude an asset. The
         // path counts as well as the description, since a folder name may hold the word.
         return !contains_text(a.description, "Gunshot") && !contains_text(a.description, "雨声") &&
                !contains_text(a.path, "雨声");
       }},
      {"filter and scope together", {.filetype = "wav"}, {.favorite_only = true}, [](const auto& a) {
         return a.filetype == "WAV" && a.favorite;
       }},
  };
  for (const auto& c : cases) {
    auto page = list({.limit = 2000}, c.advanced, c.scope);
    ASSERT_TRUE(page) << c.name << ": " << page.error();
    // The ids are compared in order, so a filter that changes the default order fails as well.
    EXPECT_THAT(testing::row_ids(page->rows), ElementsAreArray(fixture_->expected_ids(c.keep))) << c.name;
    ASSERT_TRUE(page->diagnostics) << c.name;
    // Holds for the project case too: its second condition keeps the request away from the project
    // pages.
    EXPECT_EQ(page->diagnostics->backend, "sql") << c.name;
  }
}

TEST_F(AssetListPages, RowsCarryTheListColumns) {
  auto page = list({.limit = 2000});
  ASSERT_TRUE(page) << page.error();
  for (const auto& row : page->rows) {
    const QueryFixtureAsset* a = fixture_->find(row.path);
    ASSERT_NE(a, nullptr) << row.path;
    EXPECT_EQ(row.filename, a->filename);
    EXPECT_EQ(row.imported_at, a->imported_at);
    EXPECT_EQ(row.library, a->library);
    EXPECT_EQ(row.category, a->category);
    // Both sides are optional, so an unmarked asset has to arrive without a colour, not with an
    // empty one.
    EXPECT_EQ(row.mark_color, a->mark_color);
    EXPECT_EQ(row.is_favorite, a->favorite);
    EXPECT_EQ(row.rating, a->rating);
    EXPECT_EQ(row.play_count, a->play_count);
    // A time of last play has to be present exactly when the asset has been played.
    EXPECT_EQ(row.last_played_at.has_value(), a->play_count > 0);
    EXPECT_FALSE(row.artwork_data);
    // Metadata is left out unless the request asks for it, as the next test does.
    EXPECT_TRUE(row.metadata_fields.empty());
  }
}

TEST_F(AssetListPages, MetadataFieldsWhenAskedFor) {
  auto page = list({.limit = 20, .include_metadata_fields = true});
  ASSERT_TRUE(page) << page.error();
  ASSERT_FALSE(page->rows.empty());
  EXPECT_EQ(page->diagnostics->fallback_reason, "include_metadata_fields");
  for (const auto& row : page->rows) {
    const QueryFixtureAsset* a = fixture_->find(row.path);
    ASSERT_NE(a, nullptr);
    const auto mood = std::find_if(row.metadata_fields.begin(), row.metadata_fields.end(),
                                   [](const AssetMetadataFieldDto& f) { return f.key == "Mood"; });
    // Presence is compared first, so the value check below runs only when both sides have one.
    EXPECT_EQ(mood != row.metadata_fields.end(), a->mood.has_value()) << row.path;
    if (a->mood && mood != row.metadata_fields.end()) {
      EXPECT_EQ(mood->value, *a->mood);
    }
  }
}

TEST_F(AssetListPages, HostileTextsStayValues) {
  const std::vector<std::string> hostile = {"x' OR 1=1 --", "\"; DROP TABLE assets; --", "NEAR(a b)", "*", "^x",
                                            "filename:boom", "%", "_"};
  // Puts the texts into several scope fields at once, so that each of them has to be bound as a
  // value, including those that go through a folder pattern.
  const AssetQueryScopeDto scope{.directory_paths = hostile,
                                 .history_paths = hostile,
                                 .super_tags = hostile,
                                 .mark_color = hostile[0],
                                 .artwork_hash = hostile[1]};
  auto page = list({.limit = 50, .cursor = AssetQueryCursorDto{hostile[0], hostile[1], hostile[2]}},
                   {.filetype = hostile[1], .exclude_keywords = "%; _"}, scope);
  ASSERT_TRUE(page) << page.error();
  // No stored asset carries these values, so the correct answer is an empty page; an error would
  // mean that a text had reached the SQL as syntax.
  EXPECT_THAT(page->rows, IsEmpty());
  // A sort key that is not a column is a metadata field name, bound as a value.
  auto sorted = list({.limit = 2000, .sort = AssetQuerySortDto{.key = "rating; DROP TABLE assets", .direction = "x"}});
  ASSERT_TRUE(sorted) << sorted.error();
  // No asset has a field of this name, yet all must be listed: sorting by a metadata field must
  // not drop assets that lack it.
  EXPECT_EQ(sorted->rows.size(), fixture_->assets().size());
  // A plain listing afterwards shows that the asset table still holds all its rows.
  auto again = list({.limit = 2000});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->rows.size(), fixture_->assets().size());
}

// ---------------------------------------------------------------------------------------
// Routing

TEST_F(AssetListPages, ProjectOnlyScopesGoToTheProjectPages) {
  // The blank id is ignored, which leaves one project that does not exist. What matters here is
  // the route, not the rows.
  const AssetQueryScopeDto projects{.project_ids = std::vector<std::string>{" ", "/proj/none"}};
  const AssetQuerySortDto sort{.key = "Rating", .direction = "asc"};
  auto routed = list({.sort = sort}, {}, projects);
  ASSERT_TRUE(routed) << routed.error();
  EXPECT_EQ(routed->diagnostics->backend, "project_sql");
  EXPECT_EQ(routed->diagnostics->fallback_reason, "sort_override");

  // A cursor is enough to turn a project request over to the general SQL list, even though the
  // scope is still projects alone.
  auto with_cursor = list({.cursor = AssetQueryCursorDto{"2024", "a", "b"}}, {}, projects);
  ASSERT_TRUE(with_cursor) << with_cursor.error();
  EXPECT_EQ(with_cursor->diagnostics->backend, "sql");
  EXPECT_EQ(with_cursor->diagnostics->fallback_reason, "project_scope");

  // A filter has the same effect, because the request is then no longer limited to projects.
  auto with_filter = list({}, {.channels = 2}, projects);
  ASSERT_TRUE(with_filter) << with_filter.error();
  EXPECT_EQ(with_filter->diagnostics->backend, "sql");
}

TEST_F(AssetListPages, SqlAnswerDiagnostics) {
  auto page = list({.limit = 3});
  ASSERT_TRUE(page) << page.error();
  ASSERT_TRUE(page->diagnostics);
  EXPECT_EQ(page->diagnostics->backend, "sql");
  EXPECT_EQ(page->diagnostics->fallback_reason, "index_unavailable");
  // The value is optional, so this demands that it is set and false, not merely absent.
  EXPECT_EQ(page->diagnostics->used_fts, false);
  EXPECT_FALSE(page->diagnostics->index_version);
  auto sorted = list({.limit = 3, .sort = AssetQuerySortDto{.key = "Artist", .direction = "asc"}});
  ASSERT_TRUE(sorted) << sorted.error();
  EXPECT_EQ(sorted->diagnostics->fallback_reason, "sort_override");
}

// ---------------------------------------------------------------------------------------
// Cancellation and time-outs

TEST_F(AssetListPages, CancelledBeforeTheStartOpensNoConnection) {
  // Without its file no read connection can open; a request that touched the database
  // would fail with the opening error instead of the cancellation.
  fs::remove(fixture_->db_path());
  const uint64_t stale = asset_query_generation();
  advance_asset_query_generation();
  // The expected message is about cancellation although the file is gone, so the generation must
  // be checked before any connection is opened.
  auto cancelled = list_assets_at_generation(db(), {}, {}, {}, stale);
  EXPECT_EQ(cancelled.error(), kListCancelled);
  // This call takes no generation and counts as current, so it gets as far as opening the database
  // and fails there under the request's own name.
  auto current = list_assets(db(), {}, {}, {});
  ASSERT_FALSE(current);
  EXPECT_THAT(current.error(), HasSubstr("list_assets"));
  EXPECT_NE(current.error(), kListCancelled);
}

TEST_F(AssetListPages, GenerationMovedDuringTheStatement) {
  // The statement's clock moves the generation once the statement is under way; the
  // progress handler then stops it.
  auto calls = std::make_shared<int>(0);
  AssetQueryTuning tuning;
  tuning.now = [calls] {
    // Reading 0 starts the deadline, so reading 1 comes from the running statement. Moving the
    // generation any earlier would test the check before the start instead.
    if ((*calls)++ == 1) advance_asset_query_generation();
    // Returns the real time, so the clock adds no jump that could cause a time-out instead of the
    // cancellation.
    return Clock::now();
  };
  // Sorting the whole library by a metadata field gives the statement enough work to reach its
  // progress checks.
  auto page = list({.limit = 2000, .sort = AssetQuerySortDto{.key = "Mood", .direction = "desc"}}, {}, {}, tuning);
  EXPECT_EQ(page.error(), kListCancelled);
  // The connection stays usable.
  EXPECT_TRUE(list({.limit = 1}));
}

TEST_F(AssetListPages, SortedPageTimeOut) {
  // The setting is in milliseconds and the message in seconds, so 2500 has to appear as 2.5.
  env().set("QUILLMAR_ASSET_SORT_QUERY_TIMEOUT_MS", "2500");
  AssetQueryTuning tuning;
  tuning.now = jumping_clock();
  const AssetQueryPageDto page{.limit = 2000, .sort = AssetQuerySortDto{.key = "Mood", .direction = "desc"}};
  EXPECT_EQ(list(page, {}, {}, tuning).error(), "数据库查询超过 2.5 秒，已停止。请缩小搜索范围或减少筛选条件。");
  env().set("QUILLMAR_ASSET_SORT_QUERY_TIMEOUT_MS", "0");
  // A fresh clock makes the same one-hour jump, so the request completes because 0 turns the limit
  // off.
  tuning.now = jumping_clock();
  auto unlimited = list(page, {}, {}, tuning);
  ASSERT_TRUE(unlimited) << unlimited.error();
  EXPECT_EQ(unlimited->rows.size(), fixture_->assets().size());
}

// ---------------------------------------------------------------------------------------
// While the in-memory index warms (this build never has one)

TEST_F(AssetListPages, WarmingFirstPageIsEmptyWhenSqlFirstPagesAreOff) {
  // The automatic backend prefers the in-memory index. As there is none, requests count as made
  // while it warms.
  env().set("QUILLMAR_ASSET_QUERY_BACKEND", "auto");
  env().set("QUILLMAR_ASSET_WARMING_FIRST_PAGE_SQL", "off");
  ::testing::internal::CaptureStderr();
  auto page = list({});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(page) << page.error();
  // The empty page is a success. A caller can tell it from an empty library by the backend in the
  // diagnostics.
  EXPECT_THAT(page->rows, IsEmpty());
  EXPECT_FALSE(page->has_more);
  EXPECT_FALSE(page->next_cursor);
  EXPECT_EQ(page->diagnostics->backend, "index_warming");
  EXPECT_EQ(page->diagnostics->fallback_reason, "index_unavailable");
  EXPECT_THAT(log, HasSubstr("[Quillmar][db] list_assets index_warming empty rows=0"));

  // Anything but a plain first page still comes from SQL.
  auto second = list({.limit = 10, .offset = 10});
  // An offset of 10 makes this something other than a first page, so it is answered with real
  // rows.
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->rows.size(), 10u);
  // One scope condition is likewise enough to leave the plain first page.
  auto filtered = list({}, {}, {.favorite_only = true});
  ASSERT_TRUE(filtered) << filtered.error();
  EXPECT_EQ(filtered->diagnostics->backend, "sql");

  // Metadata fields also wait for the index.
  auto with_fields = list({.include_metadata_fields = true});
  ASSERT_TRUE(with_fields) << with_fields.error();
  EXPECT_EQ(with_fields->diagnostics->backend, "index_warming");
  EXPECT_EQ(with_fields->diagnostics->fallback_reason, "include_metadata_fields");
}

TEST_F(AssetListPages, WarmingFirstPageBySqlWithTheSortIndex) {
  // Here the switch for SQL first pages keeps its default, so the request is answered at once
  // instead of with an empty page.
  env().set("QUILLMAR_ASSET_QUERY_BACKEND", "memory");
  ::testing::internal::CaptureStderr();
  auto page = list({.limit = 20});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->diagnostics->backend, "sql");
  EXPECT_EQ(page->diagnostics->fallback_reason, "index_unavailable");
  const auto expected = fixture_->expected_ids();
  EXPECT_THAT(testing::row_ids(page->rows), ElementsAreArray(expected.begin(), expected.begin() + 20));
  // Both lines are needed to follow the route: the first says why the index was passed over, the
  // second which SQL path took its place.
  EXPECT_THAT(log, HasSubstr("list_assets asset_memory_index fallback: asset memory index is still warming"));
  EXPECT_THAT(log, HasSubstr("[Quillmar][db] list_assets index_warming forced_index=idx_assets_visible_sort"));
}

TEST_F(AssetListPages, WarmingTimeOutGivesTheEmptyWarmingPage) {
  // A library big enough that the first page's statement meets the progress handler.
  auto big = QueryFixture::create({.asset_count = 1000});
  ASSERT_TRUE(big) << big.error();
  env().set("QUILLMAR_ASSET_QUERY_BACKEND", "auto");
  env().set("QUILLMAR_ASSET_INDEX_WARMING_SQL_TIMEOUT_MS", "2500");
  AssetQueryTuning tuning;
  tuning.now = jumping_clock();
  ::testing::internal::CaptureStderr();
  // Goes to the bigger library, while the settings come from the other fixture's environment; they
  // are process-wide and so hold for both.
  auto page = list_assets_at_generation(*(*big)->db(), {.limit = 2000}, {}, {}, asset_query_generation(), tuning);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // During warming a time-out is turned into the empty warming page, so the request must succeed.
  ASSERT_TRUE(page) << page.error();
  EXPECT_THAT(page->rows, IsEmpty());
  EXPECT_EQ(page->diagnostics->backend, "index_warming");
  EXPECT_EQ(page->diagnostics->fallback_reason, "index_unavailable");
  // Shows that the statement was really started on the sort index, and that the empty page was not
  // given straight away.
  EXPECT_THAT(log, HasSubstr("[Quillmar][db] list_assets index_warming forced_index=idx_assets_visible_sort"));
  EXPECT_THAT(log, HasSubstr("[Quillmar][db] list_assets index_warming fallback_timeout rows=0"));

  // Every page answered by SQL while warming runs under the warming time-out.
  const AssetQueryPageDto sorted{.limit = 2000, .sort = AssetQuerySortDto{.key = "Rating", .direction = "asc"}};
  // The earlier clock is used up, so its first reading would already lie an hour ahead and no time
  // would appear to pass.
  tuning.now = jumping_clock();
  auto sorted_page = list(sorted, {}, {}, tuning);
  ASSERT_TRUE(sorted_page) << sorted_page.error();
  EXPECT_EQ(sorted_page->diagnostics->backend, "index_warming");

  // Outside warming the same time-out is an error.
  env().set("QUILLMAR_ASSET_QUERY_BACKEND", "sql");
  env().set("QUILLMAR_ASSET_SORT_QUERY_TIMEOUT_MS", "2500");
  tuning.now = jumping_clock();
  EXPECT_EQ(list(sorted, {}, {}, tuning).error(), "数据库查询超过 2.5 秒，已停止。请缩小搜索范围或减少筛选条件。");
}

TEST_F(AssetListPages, MemoryModeOnALargeDatabaseIsNotWarming) {
  env().set("QUILLMAR_ASSET_QUERY_BACKEND", "memory");
  env().set("QUILLMAR_ASSET_WARMING_FIRST_PAGE_SQL", "off");
  AssetQueryTuning tuning;
  tuning.large_database_bytes = 1;  // the fixture file counts as large
  ::testing::internal::CaptureStderr();
  auto page = list({.limit = 5}, {}, {}, tuning);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(page) << page.error();
  // With SQL first pages off, a warming library would give no rows. Five rows show that a large
  // database in memory mode is not treated as warming.
  EXPECT_EQ(page->rows.size(), 5u);
  EXPECT_EQ(page->diagnostics->backend, "sql");
  // The switch is off, so the plain first page is not forced onto the sort index.
  EXPECT_THAT(log, Not(HasSubstr("forced_index")));
}

// ---------------------------------------------------------------------------------------
// Forced indexes

// The query plan of a statement, one detail per line.
std::string query_plan(const AppDb& db, const AssetListStatement& statement) {
  // Prepares the statement with an EXPLAIN QUERY PLAN prefix, so SQLite describes its plan without
  // reading the rows.
  auto plan = db.with_read_connection("plan", [&](const Connection& conn) -> Result<std::string> {
    auto stmt = conn.prepare("EXPLAIN QUERY PLAN " + statement.sql);
    if (!stmt) return err(stmt.error());
    for (size_t k = 0; k < statement.params.size(); ++k) {
      // SQLite numbers parameters from 1, so params[0] is bound at position 1.
      if (auto bound = stmt->bind(static_cast<int>(k + 1), statement.params[k]); !bound) return err(bound.error());
    }
    std::string text;
    while (true) {
      auto row = stmt->step();
      if (!row) return err(row.error());
      // A step that succeeds with false marks the end of the rows; a failed step was handled on
      // the line before.
      if (!*row) break;
      // Column 3 of the plan output holds the readable text that names the index.
      text += stmt->column_text(3) + "\n";
    }
    return text;
  });
  EXPECT_TRUE(plan) << plan.error();
  // After a failure the result is empty text. The failure is already recorded, so a caller that
  // merely checks for an absent name cannot hide it.
  return plan.value_or("");
}

TEST_F(AssetListPages, BroadFolderScopesOfLargeDatabasesUseTheSortIndex) {
  const std::string weapons = fixture_->root() + "/Weapons";
  const auto in_weapons = fixture_->expected_ids(
      [&](const QueryFixtureAsset& a) { return a.folder.starts_with(weapons + "/"); });
  const auto count = static_cast<int64_t>(in_weapons.size());
  // The estimate decides which index is used, so it is pinned to the exact count first. The cases
  // below place their thresholds right at that number.
  auto estimated = db().with_read_connection("estimate", [&](const Connection& conn) {
    return directory_scope_asset_count(conn, {weapons});
  });
  ASSERT_TRUE(estimated) << estimated.error();
  EXPECT_EQ(*estimated, count);  // Guns and Swords, not WeaponsExtra

  const AssetQueryScopeDto scope{.directory_paths = std::vector<std::string>{weapons + "/"}};
  struct Case {
    const char* name;
    uint64_t large_bytes;
    // The folder counts as broad when its estimate is greater than this value.
    int64_t threshold;
    AssetQueryScopeDto scope;
    const char* line;
    std::string_view index;
  };
  // The switch needs a large database and an estimate strictly above the threshold: count - 1
  // triggers it and count does not. The bare root has no folder to estimate, so it keeps the path
  // index even with a threshold of -1.
  const std::vector<Case> cases = {
      {"above the threshold", 1, count - 1, scope, "list_assets broad_directory_scope forced_index=idx_assets_visible_sort",
       "idx_assets_visible_sort"},
      {"at the threshold", 1, count, scope,
       "list_assets directory_scope forced_index=idx_assets_visible_path_prefix", "idx_assets_visible_path_prefix"},
      {"small database", LARGE_DATABASE_BYTES, 0, scope,
       "list_assets directory_scope forced_index=idx_assets_visible_path_prefix", "idx_assets_visible_path_prefix"},
      {"only bare roots", 1, -1, {.directory_paths = std::vector<std::string>{"/"}},
       "list_assets directory_scope forced_index=idx_assets_visible_path_prefix", "idx_assets_visible_path_prefix"},
  };
  for (const auto& c : cases) {
    AssetQueryTuning tuning;
    // A limit of 1 byte makes the small fixture file count as large.
    tuning.large_database_bytes = c.large_bytes;
    tuning.broad_directory_scope_assets = c.threshold;
    ::testing::internal::CaptureStderr();
    auto page = list({.limit = 2000}, {}, c.scope, tuning);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(page) << c.name << ": " << page.error();
    EXPECT_THAT(log, HasSubstr(c.line)) << c.name;
    // A bare root restricts nothing, so that case expects the whole library and the others the
    // Weapons folders.
    const auto want = c.scope == scope ? in_weapons : fixture_->expected_ids();
    EXPECT_THAT(testing::row_ids(page->rows), ElementsAreArray(want)) << c.name;
    const std::string from = "assets INDEXED BY " + std::string(c.index);
    // SQLite refuses to prepare a statement whose INDEXED BY index cannot serve it, so obtaining a
    // plan also shows that the forced index fits this scope.
    EXPECT_THAT(query_plan(db(), build_asset_list_statement(from, {}, c.scope, normalize_asset_query_page({}))),
                HasSubstr("USING INDEX " + std::string(c.index)))
        << c.name;
  }
}

TEST_F(AssetListPages, PlainFirstPagesInSqlModeUseTheSortIndex) {
  ::testing::internal::CaptureStderr();
  auto page = list({.limit = 5});
  // Both requests run under one capture, because the log is searched for a line from each.
  auto sorted = list({.limit = 5, .sort = AssetQuerySortDto{.key = "Rating", .direction = "asc"}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(page) << page.error();
  ASSERT_TRUE(sorted) << sorted.error();
  EXPECT_THAT(log, HasSubstr("list_assets index_warming forced_index=idx_assets_visible_sort"));
  // Rating is a column of the asset table, so no metadata join is needed and the log says
  // kv=false.
  EXPECT_THAT(log, HasSubstr("[Quillmar][db] list_assets sort_key=Rating direction=asc kv=false"));
  EXPECT_THAT(query_plan(db(), build_asset_list_statement(ASSET_LIST_FROM_SORT_INDEX, {}, {},
                                                          normalize_asset_query_page({.limit = 5}))),
              HasSubstr("USING INDEX idx_assets_visible_sort"));
}

// Libraries carry no planner statistics for assets, so these plans are the ones a
// million-row library gets. An unfiltered sorted page must walk the visible index of its
// order (a walk of idx_assets_deleted_at sorts every visible row first); a filtered page
// must not be steered onto that walk, where a rare filter value reads the whole index.
TEST_F(AssetListPages, UnfilteredSortedPagesWalkTheVisibleIndexOfTheirOrder) {
  struct Case {
    std::optional<AssetQuerySortDto> sort;
    AssetQueryScopeDto scope;
    // An empty name sets no requirement; the case then checks only that the other index stays out
    // of the plan.
    std::string_view used;
    std::string_view unused;
  };
  const auto by = [](std::string key, std::string direction) {
    return AssetQuerySortDto{.key = std::move(key), .direction = std::move(direction)};
  };
  const AssetQueryScopeDto favourites{.favorite_only = true};
  // The default order and an ascending import order share one index. The last two cases repeat
  // earlier orders with a favourites condition, where walking the order's own index is what must
  // not happen.
  const std::vector<Case> cases = {
      {std::nullopt, {}, "idx_assets_visible_sort", "idx_assets_deleted_at"},
      {by("Imported", "asc"), {}, "idx_assets_visible_sort", "idx_assets_deleted_at"},
      {by("Duration", "asc"), {}, "idx_assets_filter_duration_sort", "idx_assets_deleted_at"},
      {by("FileSize", "desc"), {}, "idx_assets_filter_file_size_sort", "idx_assets_deleted_at"},
      {by("Artist", "asc"), {}, "idx_assets_filter_artist_sort", "idx_assets_deleted_at"},
      {by("Publisher", "desc"), {}, "idx_assets_filter_publisher_sort", "idx_assets_deleted_at"},
      {by("FXName", "asc"), {}, "idx_assets_filter_fx_name_sort", "idx_assets_deleted_at"},
      {by("Duration", "asc"), favourites, "", "idx_assets_filter_duration_sort"},
      {by("Artist", "asc"), favourites, "", "idx_assets_filter_artist_sort"},
  };
  for (const auto& c : cases) {
    const std::string name = c.sort ? c.sort->key : "default";
    const auto page = normalize_asset_query_page({.limit = 500, .sort = c.sort});
    // Names the plain table without INDEXED BY, so the choice is left to SQLite's planner and
    // depends on how the conditions are written.
    const std::string plan = query_plan(db(), build_asset_list_statement("assets", {}, c.scope, page));
    if (!c.used.empty()) {
      EXPECT_THAT(plan, HasSubstr("USING INDEX " + std::string(c.used))) << name << "\n" << plan;
    }
    EXPECT_THAT(plan, Not(HasSubstr(std::string(c.unused)))) << name << "\n" << plan;
  }
  // The steered term reads the same rows as the plain one.
  auto plain = list({.limit = 2000, .sort = by("Duration", "asc")}, {}, {.rating_min = 0});
  // The other listing has a rating_min of 0, which lets all rows through but counts as a filter
  // and so avoids the steering. Both must therefore return the same ids in the same order.
  auto steered = list({.limit = 2000, .sort = by("Duration", "asc")});
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_TRUE(steered) << steered.error();
  EXPECT_EQ(testing::row_ids(steered->rows), testing::row_ids(plain->rows));
}

}  // namespace
}  // namespace quillmar::db
