/*
 * Checks the parts that asset queries share: deciding whether filters restrict anything, clamping
 * pages, wording messages and running a statement that can be stopped. The runner compares the
 * generation stamp it is given with a counter shared by the whole process, so advancing that
 * counter cancels older queries. Because tests share the counter too, they read its current value
 * instead of assuming one. A stale stamp, a passed deadline and an SQL failure each end in a
 * different error text, which is how the tests tell them apart.
 */
#include "core/query/asset_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/db/app_db.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using testing::ScopedEnv;
using testing::ScopedHome;

// ---------------------------------------------------------------------------------------
// Predicates

struct ScopeCase {
  const char* name;
  AssetQueryScopeDto scope;
  bool active;
};

TEST(AssetQueryScope, ActiveValues) {
  // All three count as blank, so entries are judged by what remains without surrounding
  // whitespace.
  const std::vector<std::string> blanks = {"", "  ", "\t"};
  // A list is active once one entry is not blank, as {" ", "/a"} shows. The history list is the
  // exception: being present is enough, even when empty. Ratings also count by presence, so 0 and
  // -4 are active, whereas a flag has to be true.
  const std::vector<ScopeCase> cases = {
      {"empty", {}, false},
      {"blank lists only",
       {.directory_paths = blanks, .group_directory_paths = blanks, .project_ids = blanks, .super_tags = blanks},
       false},
      {"blank texts", {.mark_color = " ", .artwork_hash = ""}, false},
      {"false flags", {.marked_only = false, .favorite_only = false}, false},
      {"folder", {.directory_paths = std::vector<std::string>{" ", "/a"}}, true},
      {"group folder", {.group_directory_paths = std::vector<std::string>{"/a"}}, true},
      {"project", {.project_ids = std::vector<std::string>{"/p"}}, true},
      {"empty history", {.history_paths = std::vector<std::string>{}}, true},
      {"tag", {.super_tags = std::vector<std::string>{"x"}}, true},
      {"colour", {.mark_color = "#ff0000"}, true},
      {"marked", {.marked_only = true}, true},
      {"rating min", {.rating_min = 0}, true},
      {"rating max", {.rating_max = -4}, true},
      {"favourites", {.favorite_only = true}, true},
      {"artwork", {.artwork_hash = "abc"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_query_scope_has_active_values(c.scope), c.active) << c.name;
  }
}

TEST(AssetQueryScope, ProjectsAloneAreTellable) {
  const AssetQueryScopeDto projects{.project_ids = std::vector<std::string>{"", "/p"}};
  EXPECT_TRUE(asset_query_scope_has_project_ids(projects));
  EXPECT_FALSE(asset_query_scope_has_active_values_besides_projects(projects));
  // Adding one flag to the same projects flips the second predicate, so it is the flag and not the
  // project list that it reports.
  AssetQueryScopeDto mixed = projects;
  mixed.favorite_only = true;
  EXPECT_TRUE(asset_query_scope_has_active_values_besides_projects(mixed));
  EXPECT_FALSE(asset_query_scope_has_project_ids({.project_ids = std::vector<std::string>{" "}}));
}

TEST(AssetQueryScope, EqualityIsFieldByField) {
  AssetQueryScopeDto a{.directory_paths = std::vector<std::string>{"/a"}};
  AssetQueryScopeDto b = a;
  EXPECT_EQ(a, b);
  // One field that `a` leaves unset is enough to make the two differ.
  b.rating_min = 1;
  EXPECT_NE(a, b);
}

struct AdvancedCase {
  const char* name;
  AdvancedAssetFilterDto filter;
  bool active;
};

TEST(AdvancedAssetFilter, ActiveValues) {
  // Numbers count by presence and are not checked for range, so -1, -5 and NaN are all active.
  // Excluded keywords are split first, at full-width punctuation and line breaks too: ", rain ,"
  // leaves one word and is active, while separators alone leave none.
  const std::vector<AdvancedCase> cases = {
      {"empty", {}, false},
      {"blank file type", {.filetype = "  "}, false},
      {"separators only", {.exclude_keywords = " ,;\n，；"}, false},
      {"file type", {.filetype = "wav"}, true},
      {"negative channels still active", {.channels = -1}, true},
      {"sample rate min", {.sample_rate_min = -5}, true},
      {"sample rate max", {.sample_rate_max = 48000}, true},
      {"duration min NaN", {.duration_min = std::numeric_limits<double>::quiet_NaN()}, true},
      {"duration max", {.duration_max = 1.5}, true},
      {"exclude word", {.exclude_keywords = ", rain ,"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(advanced_filter_has_active_values(c.filter), c.active) << c.name;
  }
}

TEST(AdvancedAssetFilter, NaNNeverEquals) {
  // NaN compares unequal to itself, and the filter passes that on. Code that compares filters to
  // detect a change would therefore see one even between identical copies.
  const AdvancedAssetFilterDto nan{.duration_min = std::numeric_limits<double>::quiet_NaN()};
  EXPECT_NE(nan, nan);
  EXPECT_EQ(AdvancedAssetFilterDto{.duration_max = 2.0}, AdvancedAssetFilterDto{.duration_max = 2.0});
}

// ---------------------------------------------------------------------------------------
// Page normalisation

TEST(AssetQueryPage, Normalisation) {
  struct Case {
    std::optional<int64_t> limit, offset;
    int64_t want_limit, want_offset;
  };
  // A missing limit becomes 500 and any other is clamped to 1 to 2000, so 0 and -7 give 1 and 5000
  // gives 2000. A missing or negative offset becomes 0.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 500, 0}, {0, -3, 1, 0}, {-7, 4, 1, 4},
      {5000, 0, 2000, 0},                   {2000, 9, 2000, 9}, {1, std::nullopt, 1, 0},
  };
  for (const auto& c : cases) {
    const auto page = normalize_asset_query_page({.limit = c.limit, .offset = c.offset});
    EXPECT_EQ(page.limit, c.want_limit);
    EXPECT_EQ(page.offset, c.want_offset);
  }
  const AssetQuerySortDto sort{.key = "Rating", .direction = "desc"};
  // The cursor's three parts are trimmed, while the sort passes through as written, capital letter
  // included.
  const auto kept = normalize_asset_query_page(
      {.cursor = AssetQueryCursorDto{" 2024 ", " a.wav", "/x/a.wav "}, .sort = sort, .include_metadata_fields = true});
  EXPECT_EQ(kept.cursor, (AssetQueryCursorDto{"2024", "a.wav", "/x/a.wav"}));
  EXPECT_EQ(kept.sort, sort);
  EXPECT_TRUE(kept.include_metadata_fields);
  // One blank part drops the whole cursor, because the remaining two would not describe a complete
  // position.
  const auto dropped = normalize_asset_query_page({.cursor = AssetQueryCursorDto{"2024", " ", "/x/a.wav"}});
  EXPECT_FALSE(dropped.cursor);
}

// ---------------------------------------------------------------------------------------
// Generation and messages

TEST(AssetQueryGeneration, AdvanceMovesEveryStamp) {
  const uint64_t stamped = asset_query_generation();
  EXPECT_TRUE(asset_query_generation_is_current(stamped));
  EXPECT_TRUE(check_asset_query_generation(stamped, "list_assets"));
  const uint64_t next = advance_asset_query_generation();
  // The exact step of one holds only while no other thread advances the counter, so a test that
  // starts such a thread has to join it before it ends.
  EXPECT_EQ(next, stamped + 1);
  EXPECT_EQ(asset_query_generation(), next);
  EXPECT_FALSE(asset_query_generation_is_current(stamped));
  EXPECT_EQ(check_asset_query_generation(stamped, "list_assets").error(), "已取消旧查询，正在加载“list_assets”。");
  // Only inequality matters: a stamp from the future is just as stale.
  EXPECT_FALSE(check_asset_query_generation(next + 5, "x"));
}

TEST(AssetQueryMessages, TimeoutSecondsAreDecimal) {
  // Milliseconds become seconds without trailing zeros: 8000 reads "8", 2500 reads "2.5" and 15001
  // keeps all three decimals as "15.001".
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {8000, "8"}, {4000, "4"}, {2500, "2.5"}, {1250, "1.25"}, {15001, "15.001"}, {500, "0.5"}};
  for (const auto& [ms, seconds] : cases) {
    EXPECT_EQ(asset_query_timeout_text(ms),
              "数据库查询超过 " + seconds + " 秒，已停止。请缩小搜索范围或减少筛选条件。");
  }
}

// ---------------------------------------------------------------------------------------
// assets_version

TEST(AssetsVersion, ReadsMetaAndReportsMissingRow) {
  // Declared before the database, so it is destroyed after it and the directory outlives the open
  // file.
  ScopedHome home;
  auto db = AppDb::open_at(home.home() / "v.db");
  ASSERT_TRUE(db) << db.error();
  // A newly created database must already hold the row, since nothing has written it yet.
  auto before = assets_version(**db);
  ASSERT_TRUE(before) << before.error();
  ASSERT_TRUE((*db)->with_connection([](const Connection& c) {
    // The value is stored as text and has to come back as the number 41.
    return c.exec("UPDATE meta SET value = '41' WHERE key = 'assets_version'");
  }));
  EXPECT_EQ(assets_version(**db), 41);
  ASSERT_TRUE((*db)->with_connection(
      [](const Connection& c) { return c.exec("DELETE FROM meta WHERE key = 'assets_version'"); }));
  // A missing row is reported as an error and not read as version 0.
  EXPECT_EQ(assets_version(**db).error(), "missing meta key assets_version");
}

// ---------------------------------------------------------------------------------------
// Statement runner

Connection memory_connection() {
  // Every ":memory:" connection opens a private database, so tables and functions added in one
  // test are not seen in another.
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
  // function that returns a connection.
  EXPECT_TRUE(conn) << conn.error();
  return std::move(*conn);
}

// A statement that runs until it is interrupted; `signal(x)` is called for every step
// of the recursion. It yields no row, so no row has to map.
constexpr std::string_view kEndlessSql =
    "WITH RECURSIVE spin(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM spin WHERE x < 4000000000000)\n"
    "SELECT 1 WHERE (SELECT COUNT(*) FROM spin WHERE signal(x)) < 0";

// Returns 1 so that the WHERE clause keeps every number and the recursion goes on.
void signal_function(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }

// A clock that stands still for the deadline's start and then jumps far ahead.
detail::SteadyNow query_jumping_clock() {
  // The count sits behind a shared pointer so that copies of the clock advance together and the
  // jump comes at the second call overall, not once per copy.
  auto calls = std::make_shared<int>(0);
  const auto start = Clock::now();
  // The first call fixes the deadline at, say, start plus 2.5 seconds. The next one already reads
  // an hour later, so the deadline has passed without the test having to wait.
  return [calls, start] { return (*calls)++ == 0 ? start : start + std::chrono::hours(1); };
}

TEST(QueryAssetsWithOptionalTimeout, StaleGenerationNeverTouchesTheConnection) {
  // Reading the stamp first and advancing afterwards guarantees that it is out of date.
  const uint64_t stale = asset_query_generation();
  advance_asset_query_generation();
  Connection closed;  // no database at all: any use would fail differently
  auto rows = query_assets_with_optional_timeout(closed, "SELECT nothing", {}, "list_assets", false, 0, stale);
  EXPECT_EQ(rows.error(), "已取消旧查询，正在加载“list_assets”。");
}

TEST(QueryAssetsWithOptionalTimeout, GenerationMovedFromAnotherThreadStopsTheStatement) {
  Connection conn = memory_connection();
  // Holds the other thread back until the statement is really running. If the counter moved
  // earlier, the stamp could be stale before the start and the test would never reach the
  // interruption.
  std::promise<void> reached;
  auto started = reached.get_future();
  // The signal fires once; afterwards it only counts.
  struct Once {
    std::promise<void>* promise;
    // The function runs for every row, but setting a promise twice throws, and that exception
    // would have to pass through SQLite's C code.
    bool fired = false;
  } once{&reached};
  // SQLite keeps only the address of `once`. The null destructor means it does not touch the
  // object when the connection closes, which happens after `once` has gone out of scope.
  ASSERT_EQ(sqlite3_create_function_v2(
                conn.get(), "signal", 1, SQLITE_UTF8, &once,
                [](sqlite3_context* ctx, int, sqlite3_value**) {
                  auto* o = static_cast<Once*>(sqlite3_user_data(ctx));
                  if (!o->fired) {
                    o->fired = true;
                    o->promise->set_value();
                  }
                  sqlite3_result_int(ctx, 1);
                },
                nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Taken before the thread starts, so its single advance is certain to make this stamp stale.
  const uint64_t generation = asset_query_generation();
  std::thread bumper([&] {
    started.wait();
    advance_asset_query_generation();
  });
  // The timeout of 3600000 ms is a full hour, which rules out the deadline as the reason for
  // stopping.
  auto rows = query_assets_with_optional_timeout(conn, kEndlessSql, {}, "list_assets", false, 3600000,
                                                 generation);
  // Destroying a thread that is still joinable ends the program, and this one also uses local
  // variables by reference.
  bumper.join();
  EXPECT_EQ(rows.error(), "已取消旧查询，正在加载“list_assets”。");
  // The handler is gone and the connection still works.
  EXPECT_TRUE(conn.exec("SELECT 1"));
}

TEST(QueryAssetsWithOptionalTimeout, DeadlineGivesTheTimeoutText) {
  Connection conn = memory_connection();
  ASSERT_EQ(sqlite3_create_function_v2(conn.get(), "signal", 1, SQLITE_UTF8, nullptr, signal_function, nullptr,
                                       nullptr, nullptr),
            SQLITE_OK);
  // The stamp is current, so only the deadline can stop this statement.
  auto rows = query_assets_with_optional_timeout(conn, kEndlessSql, {}, "search_assets", false, 2500,
                                                 asset_query_generation(), query_jumping_clock());
  EXPECT_EQ(rows.error(), "数据库查询超过 2.5 秒，已停止。请缩小搜索范围或减少筛选条件。");
}

TEST(QueryAssetsWithOptionalTimeout, AbsentTimeoutReadsTheSetting) {
  ScopedEnv env;
  // The spaces and the plus sign must be accepted: the setting is read as 1500 ms, which the
  // message shows as 1.5 seconds.
  env.set("QUILLMAR_ASSET_QUERY_TIMEOUT_MS", " +1500 ");
  Connection conn = memory_connection();
  ASSERT_EQ(sqlite3_create_function_v2(conn.get(), "signal", 1, SQLITE_UTF8, nullptr, signal_function, nullptr,
                                       nullptr, nullptr),
            SQLITE_OK);
  // nullopt is what makes the runner fall back on the environment setting; the other tests pass a
  // number.
  auto rows = query_assets_with_optional_timeout(conn, kEndlessSql, {}, "list_assets", false, std::nullopt,
                                                 asset_query_generation(), query_jumping_clock());
  EXPECT_EQ(rows.error(), "数据库查询超过 1.5 秒，已停止。请缩小搜索范围或减少筛选条件。");
}

TEST(QueryAssetsWithOptionalTimeout, StatementErrorsNameTheLabel) {
  Connection conn = memory_connection();
  const auto gen = asset_query_generation();
  // The wording tells which stage failed. Broken SQL fails on preparing, two values for a single
  // placeholder count as a query failure, and a row that cannot be mapped is a read failure.
  EXPECT_THAT(query_assets_with_optional_timeout(conn, "SELEC oops", {}, "list_assets", false, 0, gen).error(),
              HasSubstr("failed to prepare list_assets: "));
  EXPECT_THAT(query_assets_with_optional_timeout(conn, "SELECT ?1", {"a", "b"}, "list_assets", false, 0, gen).error(),
              HasSubstr("failed to query list_assets: "));
  // A row that does not have the asset columns cannot be mapped.
  EXPECT_THAT(query_assets_with_optional_timeout(conn, "SELECT 1", {}, "list_assets", false, 1000, gen).error(),
              HasSubstr("failed to read list_assets: "));
  // No rows is a plain empty answer.
  auto none = query_assets_with_optional_timeout(conn, "SELECT 1 WHERE 0", {}, "list_assets", false, 1000, gen);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST(NumberedPlaceholders, CommaSeparatedWithoutSpaces) {
  EXPECT_EQ(numbered_placeholders(0), "");
  EXPECT_EQ(numbered_placeholders(1), "?1");
  // Numbering starts at 1, as SQLite's own parameter numbers do, so the list can be bound in
  // order.
  EXPECT_EQ(numbered_placeholders(3), "?1,?2,?3");
}

TEST(CountSql, CountsAndReportsFailures) {
  Connection conn = memory_connection();
  EXPECT_EQ(count_sql(conn, "SELECT 42"), 42);
  EXPECT_THAT(count_sql(conn, "SELECT COUNT(*) FROM missing_table").error(),
              HasSubstr("failed to count database health metric: "));
  // A statement without a row is a failure here and is not taken as a count of zero.
  EXPECT_THAT(count_sql(conn, "SELECT 1 WHERE 0").error(), HasSubstr("failed to count database health metric: "));
}

}  // namespace
}  // namespace quillmar::db
