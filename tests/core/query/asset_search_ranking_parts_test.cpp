// A one-word search with many hits ranks them in parts on several connections; its pages
// must be exactly those of the single statement, ties at the candidate cap included.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/query/asset_search_pages.h"
#include "tests/support/library_fixture.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

// Sets how many hits make a ranking part for as long as it lives.
class RankingPartHits {
 public:
  explicit RankingPartHits(size_t hits) : before_(ASSET_SEARCH_RANKING_PART_HITS.exchange(hits)) {}
  ~RankingPartHits() { ASSET_SEARCH_RANKING_PART_HITS.store(before_); }
  RankingPartHits(const RankingPartHits&) = delete;
  RankingPartHits& operator=(const RankingPartHits&) = delete;

 private:
  size_t before_;
};

// What a page shows: the ids in order, more rows, the cursor and the diagnostics that do
// not depend on time.
struct PageSummary {
  std::vector<std::string> ids;
  bool has_more = false;
  bool has_cursor = false;
  std::string backend;
  std::optional<bool> used_fts;
  std::optional<std::string> fallback_reason;
  bool operator==(const PageSummary&) const = default;
  friend void PrintTo(const PageSummary& page, std::ostream* out) {
    *out << fmt::format("{} ids [{}] has_more={} cursor={} backend={}", page.ids.size(), fmt::join(page.ids, " "),
                        page.has_more, page.has_cursor, page.backend);
  }
};

class AssetSearchRankingParts : public testing::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    // 1,800 hits of "door" in three groups of 600 equal scores (the description's
    // length tells the groups apart; case never does). Two rows of each pair share the
    // import time, the file name and the path but for case, so their order comes down to
    // the row id. 2,000 rows without the word keep its weight positive.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1799) "
        "INSERT INTO assets (id, local_id, path, filename, description, imported_at, updated_at, parse_status) "
        "SELECT printf('door-%04d', i), i + 1, "
        "printf('/lib/%s/door %04d.wav', CASE i % 2 WHEN 0 THEN 'A' ELSE 'a' END, i / 2), "
        "printf('%s %04d.wav', CASE i % 2 WHEN 0 THEN 'DOOR' ELSE 'door' END, i / 2), "
        "CASE i % 3 WHEN 0 THEN 'door' WHEN 1 THEN 'door slam 关门' ELSE 'wind gust 关门 heavy' END, "
        "printf('2024-01-0%d 00:00:00', 1 + (i / 2) % 4), '2024-01-01 00:00:00', 'ok' FROM n");
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
        "INSERT INTO assets (id, local_id, path, filename, description, imported_at, updated_at, parse_status) "
        "SELECT printf('wind-%04d', i), 2000 + i, printf('/lib/w/wind %04d.wav', i), printf('wind %04d.wav', i), "
        "'wind gust', '2024-02-01 00:00:00', '2024-02-01 00:00:00', 'ok' FROM n");
  }

  PageSummary page(std::string_view text, AssetQueryPageDto request) {
    auto found = search_assets_at_generation(db(), text, {}, {}, std::move(request), {}, asset_query_generation());
    EXPECT_TRUE(found) << found.error();
    PageSummary out;
    if (!found) return out;
    for (const auto& row : found->rows) out.ids.push_back(row.id);
    out.has_more = found->has_more;
    out.has_cursor = found->next_cursor.has_value();
    if (found->diagnostics) {
      out.backend = found->diagnostics->backend;
      out.used_fts = found->diagnostics->used_fts;
      out.fallback_reason = found->diagnostics->fallback_reason;
    }
    return out;
  }
};

TEST_F(AssetSearchRankingParts, PagesEqualThoseOfTheSingleStatement) {
  // The single statement's candidate cap (page + 1 + 512) ends inside the first group of
  // equal scores: which of them it keeps is FTS5's order of equal ranks.
  const int64_t cap = asset_search_window(11, 0).candidate_cap;
  const auto boundary = rows(fmt::format("SELECT rank FROM assets_fts WHERE assets_fts MATCH '\"door\" OR \"doors\"' "
                                         "AND rank MATCH 'bm25({})' ORDER BY rank LIMIT 2 OFFSET {}",
                                         ASSET_SEARCH_BM25_WEIGHTS, cap - 1));
  ASSERT_EQ(boundary.size(), 2u);
  ASSERT_EQ(boundary[0], boundary[1]);

  const std::vector<AssetQueryPageDto> pages = {
      {.limit = 10},                 // cap inside the first group
      {.limit = 1},                  // the smallest cap
      {.limit = 500},                // cap inside the second group
      {.limit = 10, .offset = 505},  // across the first cap, with the deeper cap
      {.limit = 20, .offset = 590},  // across two groups
      {.limit = 100, .offset = 1750},
      {.limit = 2000},
  };
  const std::vector<size_t> part_hits = {1, 250, 700, 1500};
  for (const std::string_view text : {"door", "DOORS", "关门", "slam"}) {
    for (const auto& request : pages) {
      PageSummary single;
      {
        const RankingPartHits never(std::numeric_limits<size_t>::max());
        single = page(text, request);
      }
      ASSERT_EQ(single.backend, ASSET_SEARCH_BACKEND_NATIVE) << text;
      if (!request.offset) {
        ASSERT_FALSE(single.ids.empty()) << text;
      }
      for (const size_t hits : part_hits) {
        const RankingPartHits split(hits);
        EXPECT_EQ(page(text, request), single)
            << text << " limit " << *request.limit << " offset " << request.offset.value_or(0) << " part hits "
            << hits;
      }
    }
  }
}

TEST_F(AssetSearchRankingParts, PagesEqualWhenTheHitsLieInRunsFarApart) {
  // A second run of hits far past the first, some scoring above all of them (a short
  // row): the parts' rowid ranges are mostly empty, and the last one holds the best.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39) "
      "INSERT INTO assets (rowid, id, local_id, path, filename, description, imported_at, updated_at, "
      "parse_status) "
      "SELECT 900000 + i * 1000, printf('far-%02d', i), 900000 + i, printf('/far/%02d.wav', i), "
      "CASE i % 2 WHEN 0 THEN 'door.wav' ELSE printf('door %02d.wav', i) END, "
      "CASE i % 4 WHEN 0 THEN 'doors door' ELSE 'rain' END, '2024-03-01 00:00:00', '2024-03-01 00:00:00', 'ok' "
      "FROM n");
  for (const auto& request : std::vector<AssetQueryPageDto>{{.limit = 10}, {.limit = 50, .offset = 1790}}) {
    PageSummary single;
    {
      const RankingPartHits never(std::numeric_limits<size_t>::max());
      single = page("door", request);
    }
    ASSERT_EQ(single.backend, ASSET_SEARCH_BACKEND_NATIVE);
    ASSERT_FALSE(single.ids.empty());
    if (!request.offset) {
      EXPECT_TRUE(std::any_of(single.ids.begin(), single.ids.end(), [](const std::string& id) {
        return id.starts_with("far-");
      })) << "the far run must reach the first page";
    }
    for (const size_t hits : {size_t{1}, size_t{40}, size_t{1000}}) {
      const RankingPartHits split(hits);
      EXPECT_EQ(page("door", request), single) << "part hits " << hits << " offset " << request.offset.value_or(0);
    }
  }
}

// Sets whether a search of several words counts its phrases' rows before its statement.
class PhraseRowsCountedFirst {
 public:
  explicit PhraseRowsCountedFirst(bool first) : before_(ASSET_SEARCH_PHRASE_ROWS_COUNTED_FIRST.exchange(first)) {}
  ~PhraseRowsCountedFirst() { ASSET_SEARCH_PHRASE_ROWS_COUNTED_FIRST.store(before_); }
  PhraseRowsCountedFirst(const PhraseRowsCountedFirst&) = delete;
  PhraseRowsCountedFirst& operator=(const PhraseRowsCountedFirst&) = delete;

 private:
  bool before_;
};

TEST_F(AssetSearchRankingParts, SeveralWordsGiveThePagesOfBm25CountingItself) {
  // Phrases of every size: "door" and "wind" in thousands of rows, "heavy" and "slam" in
  // hundreds, plural forms in none, and a phrase of two CJK tokens.
  const std::vector<AssetQueryPageDto> pages = {
      {.limit = 10}, {.limit = 500}, {.limit = 10, .offset = 505}, {.limit = 2000}};
  const std::vector<size_t> part_hits = {1, 250, 700, std::numeric_limits<size_t>::max()};
  for (const std::string_view text : {"door slam", "wind gust", "door heavy", "关门 door", "gust wind heavy",
                                      "door | wind gust", "doors slams"}) {
    for (const auto& request : pages) {
      PageSummary itself;
      {
        const PhraseRowsCountedFirst off(false);
        itself = page(text, request);
      }
      ASSERT_EQ(itself.backend, ASSET_SEARCH_BACKEND_EXACT) << text;
      for (const size_t hits : part_hits) {
        const RankingPartHits split(hits);
        EXPECT_EQ(page(text, request), itself)
            << text << " limit " << *request.limit << " offset " << request.offset.value_or(0) << " part hits "
            << hits;
      }
    }
  }
}

// Sets where the page of hits ranked in parts is put in order for as long as it lives.
class RankedPageOrderBySql {
 public:
  explicit RankedPageOrderBySql(bool by_sql) : before_(ASSET_SEARCH_RANKED_PAGE_ORDER_BY_SQL.exchange(by_sql)) {}
  ~RankedPageOrderBySql() { ASSET_SEARCH_RANKED_PAGE_ORDER_BY_SQL.store(before_); }
  RankedPageOrderBySql(const RankedPageOrderBySql&) = delete;
  RankedPageOrderBySql& operator=(const RankedPageOrderBySql&) = delete;

 private:
  bool before_;
};

// 2,400 more hits whose ties the key columns decide: a few import times (one of them a
// prefix of another), file names differing in ASCII case only, in non-ASCII case (which
// NOCASE keeps apart) or not at all, paths likewise; hidden rows among the best. The
// first search of a text is put in order by SQL, the second here; their pages must agree.
class AssetSearchPageOrder : public AssetSearchRankingParts {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AssetSearchRankingParts::SetUp());
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2399) "
        "INSERT INTO assets (id, local_id, path, filename, description, imported_at, updated_at, parse_status, "
        "deleted_at) "
        "SELECT printf('tie-%04d', i), 10000 + i, "
        "printf('/t/%s/%d.wav', CASE i % 3 WHEN 0 THEN 'P' WHEN 1 THEN 'p' ELSE 'É' END, i / 3), "
        "printf('%s %d.wav', CASE i % 5 WHEN 0 THEN 'Door' WHEN 1 THEN 'door' WHEN 2 THEN 'éclat door' "
        "WHEN 3 THEN 'Éclat door' ELSE 'DOOR' END, (i * 13) % 40), "
        "CASE i % 4 WHEN 0 THEN 'door' WHEN 1 THEN 'door knock' ELSE 'door knock twice' END, "
        "CASE (i / 7) % 3 WHEN 0 THEN '2024-05-01' WHEN 1 THEN '2024-05-01 00:00:00' ELSE '2024-04-30 23:59:59' "
        "END, '2024-05-01 00:00:00', CASE WHEN i % 97 = 0 THEN 'placeholder' ELSE 'ok' END, "
        "CASE WHEN i % 89 = 0 THEN '2024-06-01 00:00:00' END FROM n");
  }

  // Every page of `text`, for each part size, both ways.
  void compare(std::string_view text, std::string_view backend, std::string_view what) {
    const std::vector<AssetQueryPageDto> pages = {
        {.limit = 10}, {.limit = 1}, {.limit = 500}, {.limit = 25, .offset = 480}, {.limit = 100, .offset = 4000},
        {.limit = 5000},
    };
    for (const auto& request : pages) {
      for (const size_t hits : {size_t{1}, size_t{600}}) {
        const RankingPartHits split(hits);
        PageSummary by_sql;
        {
          const RankedPageOrderBySql sql(true);
          by_sql = page(text, request);
        }
        ASSERT_EQ(by_sql.backend, backend) << text;
        if (!request.offset) {
          ASSERT_FALSE(by_sql.ids.empty()) << text;
        }
        EXPECT_EQ(page(text, request), by_sql)
            << text << ", " << what << ", limit " << *request.limit << " offset " << request.offset.value_or(0)
            << " part hits " << hits;
      }
    }
  }

  // A NUL inside file names of tied rows, where SQLite's NOCASE stops comparing: the page
  // is then left to SQL, and stays the same.
  void put_nuls_in_names() {
    exec("UPDATE assets SET filename = 'door' || char(0) || 'b.wav' WHERE id = 'tie-0000'");
    exec("UPDATE assets SET filename = 'door' || char(0) || 'a.wav' WHERE id = 'tie-0020'");
  }
};

// Only the best hits have their keys read, as many as the visible ones need to fill the
// window; hidden ones ask for more.
TEST_F(AssetSearchPageOrder, OneWordPagesOrderedHereEqualThoseOrderedBySql) {
  for (const std::string_view text : {"door", "关门"}) compare(text, ASSET_SEARCH_BACKEND_NATIVE, "text keys");
  put_nuls_in_names();
  compare("door", ASSET_SEARCH_BACKEND_NATIVE, "a NUL in a file name");
  // Nineteen in twenty of the tied rows hidden, and every other row of the pairs.
  exec("UPDATE assets SET deleted_at = '2024-06-02 00:00:00' WHERE id LIKE 'tie-%' AND local_id % 20 != 1");
  exec("UPDATE assets SET parse_status = 'placeholder' WHERE id LIKE 'door-%' AND local_id % 2 = 0");
  for (const std::string_view text : {"door", "关门"}) compare(text, ASSET_SEARCH_BACKEND_NATIVE, "most rows hidden");
}

// The several-word ranking adds its boosts to bm25, so equal relevances span rows of
// different shapes; rows equal in every key (paths differing in case only) are left to SQL.
TEST_F(AssetSearchPageOrder, SeveralWordPagesOrderedHereEqualThoseOrderedBySql) {
  for (const std::string_view text : {"door knock", "knock door", "door knock twice", "éclat door",
                                      "door | knock twice", "doors knocks"}) {
    compare(text, ASSET_SEARCH_BACKEND_EXACT, "text keys");
  }
  // tie-0321 is tie-0001 in every key once its path is tie-0001's but for case.
  exec("UPDATE assets SET path = '/T/p/0.wav' WHERE id = 'tie-0321'");
  compare("door knock", ASSET_SEARCH_BACKEND_EXACT, "two rows equal in every key");
  put_nuls_in_names();
  compare("door knock", ASSET_SEARCH_BACKEND_EXACT, "a NUL in a file name");
  // Nineteen in twenty of them hidden: the best hits read first do not fill a page.
  exec("UPDATE assets SET deleted_at = '2024-06-02 00:00:00' WHERE id LIKE 'tie-%' AND local_id % 20 != 1");
  compare("door knock", ASSET_SEARCH_BACKEND_EXACT, "most rows hidden");
}

TEST_F(AssetSearchRankingParts, SearchesAfterASwitchReadTheNewFile) {
  ASSERT_EQ(page("door", {.limit = 5}).ids.size(), 5u);
  // Another library becomes current: the search connections of the first are not reused.
  const auto other = db_path().parent_path() / "other.db";
  {
    auto opened = AppDb::open_at(other);
    ASSERT_TRUE(opened) << opened.error();
    testing::insert_asset_row(**opened, "other-door", "/o/door.wav", {{"filename", "'door.wav'"}});
  }
  auto conn = open_configured_connection(other, "database", MmapPolicy::Off);
  ASSERT_TRUE(conn) << conn.error();
  db().replace_current_database(other, std::move(*conn), nullptr);
  const RankingPartHits split(1);
  EXPECT_EQ(page("door", {.limit = 5}).ids, std::vector<std::string>{"other-door"});
}

}  // namespace
}  // namespace quillmar::db
