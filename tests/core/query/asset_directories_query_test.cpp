/*
 * Exercises the folder list, the folder search, the scope estimate and the stored snapshots
 * against temporary libraries. Tests of search results mostly build a generated fixture, work out
 * the expected folder counts in C++ with a predicate over its assets, and compare them with what
 * the database answers. A search runs under a generation number that belongs to no single
 * database, so tests of outdated requests read the number first and advance it afterwards. The
 * time-out and cancellation tests pass in their own clock, which the running statement reads at
 * its checks, so the outcome does not depend on real time.
 */
#include "core/query/asset_directories_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/catalogue/asset_batch.h"
#include "core/query/asset_query.h"
#include "core/query/asset_search_pages.h"
#include "core/query/fts_query.h"
#include "core/db/connection.h"
#include "tests/support/query_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

bool folder_text_has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::QueryFixture;
using testing::QueryFixtureAsset;

// Records a failed creation and returns null instead of stopping, because ASSERT macros need a
// function returning void. A caller has to ASSERT_TRUE the pointer before it uses it.
std::unique_ptr<QueryFixture> make_fixture(int assets = 300) {
  auto fixture = QueryFixture::create({.asset_count = assets});
  EXPECT_TRUE(fixture) << fixture.error();
  return fixture ? std::move(*fixture) : nullptr;
}

// Folder -> count of the fixture assets `keep` selects, in byte order.
std::vector<AssetDirectoryDto> expected_folders(const QueryFixture& fixture,
                                                const std::function<bool(const QueryFixtureAsset&)>& keep) {
  // The map's key order is plain byte order, so "/B" comes out before "/a". A folder without a
  // kept asset gets no entry, so the result holds no zero counts.
  std::map<std::string, int64_t> counts;
  for (const auto& a : fixture.assets()) {
    if (keep(a)) ++counts[a.folder];
  }
  std::vector<AssetDirectoryDto> out;
  for (const auto& [path, count] : counts) out.push_back({.path = path, .asset_count = count});
  return out;
}


// Reads the generation at the moment of the call, so the request is current unless another thread
// advances it. Tests that need an outdated request or their own clock call the underlying function
// directly.
Result<std::vector<AssetDirectoryDto>> search(const AppDb& db, std::string_view text, AssetFilterDto filter = {},
                                              AdvancedAssetFilterDto advanced = {}, AssetQueryScopeDto scope = {}) {
  return search_asset_directories_at_generation(db, text, std::move(filter), std::move(advanced), std::move(scope),
                                                asset_query_generation());
}

// Writes files through the catalogue batch write, so folder counts are kept as in use.
void add_files(const AppDb& db, const std::vector<std::string>& paths) {
  std::vector<ParsedAssetOwned> parsed;
  for (const auto& path : paths) {
    ParsedAssetOwned file;
    file.path = path;
    file.fields = {{"Description", "extra file"}};
    parsed.push_back(std::move(file));
  }
  const auto written = upsert_parsed_assets_batch_with_optional_locators(db, std::span(parsed), {});
  // A failed ASSERT returns from this helper alone: the test is marked as failed but goes on with
  // whatever was written.
  for (const auto& result : written.results) ASSERT_TRUE(result) << result.error();
}

TEST(DbAssetDirectoriesQueryTest, ListShowsStoredCountsAboveZeroIgnoringCase) {
  testing::ScopedHome home;
  auto db = AppDb::open_at(home.home() / "lib.db");
  ASSERT_TRUE(db) << db.error();
  // The ASSERT inside returns from the lambda, not from the test, so statements after a failed one
  // still run.
  auto exec = [&](const std::string& sql) {
    auto done = (*db)->with_connection([&](const Connection& conn) { return conn.exec(sql); });
    ASSERT_TRUE(done) << done.error();
  };
  // Starts from an empty table so that the totals in the log line come from the four rows below
  // alone: 3 directories and 3 + 2 + 1 = 6 assets.
  exec("DELETE FROM asset_directories");
  // The rows go in out of order and with one upper-case name. By bytes "/B" would precede "/a", so
  // the expected order /a, /B, /c proves that case is ignored, and "/zero" has to drop out.
  exec("INSERT INTO asset_directories (path, asset_count, updated_at) VALUES "
       "('/c', 1, 'now'), ('/B', 2, 'now'), ('/a', 3, 'now'), ('/zero', 0, 'now')");

  ::testing::internal::CaptureStderr();
  auto listed = list_asset_directories(**db);
  // Ends the capture before any ASSERT can leave the test, since GoogleTest allows a single stderr
  // capture at a time and an open one would swallow the failure output.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_THAT(*listed, ElementsAre(AssetDirectoryDto{"/a", 3}, AssetDirectoryDto{"/B", 2}, AssetDirectoryDto{"/c", 1}));
  EXPECT_THAT(log, HasSubstr("[Quillmar][db] list_asset_directories directories=3 assets=6 elapsed_ms="));

  // The protocol list takes the same folders in the same order while stored counts exist; it just
  // leaves the counts out.
  auto protocol = list_asset_protocol_directories(**db);
  ASSERT_TRUE(protocol) << protocol.error();
  EXPECT_THAT(*protocol, ElementsAre("/a", "/B", "/c"));
}

TEST(DbAssetDirectoriesQueryTest, ProtocolDirectoriesFallBackToVisibleAssetFoldersInByteOrder) {
  testing::ScopedHome home;
  auto opened = AppDb::open_at(home.home() / "lib.db");
  ASSERT_TRUE(opened) << opened.error();
  const AppDb& db = **opened;
  auto exec = [&](const std::string& sql) {
    auto done = db.with_connection([&](const Connection& conn) { return conn.exec(sql); });
    ASSERT_TRUE(done) << done.error();
  };
  exec("DELETE FROM assets");
  int n = 0;
  for (const std::string path : {"/a/x.wav", "/B/y.wav", "/a/z.wav", "/top.wav", "bare.wav", "/gone/d.wav",
                                 "/held/p.wav"}) {
    // Counting from 1 gives each row its own id and local_id: the first is 'id1' with 1.
    ++n;
    // Two rows are made invisible in different ways: /held/p.wav is a placeholder and /gone/d.wav
    // has a deletion time. Neither folder may show up in the results below.
    exec("INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, deleted_at) "
         "VALUES ('id" + std::to_string(n) + "', " + std::to_string(n) + ", '" + path + "', 'f', 'now', 'now', " +
         (path == "/held/p.wav" ? "'placeholder'" : "'ok'") + ", " + (path == "/gone/d.wav" ? "'now'" : "NULL") + ")");
  }
  // Runs after the inserts, so the table is empty whatever they did to it, and the list has to be
  // derived from the assets themselves.
  exec("DELETE FROM asset_directories");

  auto protocol = list_asset_protocol_directories(db);
  ASSERT_TRUE(protocol) << protocol.error();
  // "/B" leads because upper-case letters have lower byte values than lower-case ones. /a appears
  // once for its two files, and the folder-less /top.wav and bare.wav add no entry here.
  EXPECT_THAT(*protocol, ElementsAre("/B", "/a"));

  // A search counts folder-less paths under the empty folder, in byte order as well.
  auto found = search_asset_directories_at_generation(db, "", {}, {}, {.rating_min = 0}, asset_query_generation());
  ASSERT_TRUE(found) << found.error();
  // The rating_min of 0 lets all these rows through but still counts as a condition. With no
  // condition the search would hand back the stored list, which is empty at this point. The 2
  // under "" are /top.wav and bare.wav.
  EXPECT_THAT(*found, ElementsAre(AssetDirectoryDto{"", 2}, AssetDirectoryDto{"/B", 1}, AssetDirectoryDto{"/a", 2}));
}

TEST(DbAssetDirectoriesQueryTest, SearchCountsMatchingAssetsPerFolder) {
  auto fixture = make_fixture();
  ASSERT_TRUE(fixture);
  const AppDb& db = *fixture->db();
  const std::string weapons = fixture->root() + "/Weapons";
  const std::string ambience = fixture->root() + "/Ambience";

  struct Case {
    std::string name;
    std::string text;
    AssetFilterDto filter;
    AdvancedAssetFilterDto advanced;
    AssetQueryScopeDto scope;
    // States the case's rule over the fixture's own records, so the expected counts do not depend
    // on the SQL being tested.
    std::function<bool(const QueryFixtureAsset&)> keep;
  };
  // The predicates compare case-sensitively and so use the fixture's spelling, while the inputs
  // differ in case or carry blanks on purpose: " boom library " must find "BOOM Library". The
  // folder cases pass one path without and one with a trailing slash, and both must select just
  // what lies below that folder.
  const std::vector<Case> cases = {
      {"one word", "gunshot", {}, {}, {}, [](const auto& a) { return folder_text_has(a.description, "Gunshot"); }},
      {"CJK word", "  雨声 ", {}, {}, {},
       [](const auto& a) { return folder_text_has(a.path, "雨声") || folder_text_has(a.description, "雨声"); }},
      {"library filter without text", "", {.library = " boom library "}, {}, {},
       [](const auto& a) { return a.library == "BOOM Library"; }},
      {"advanced filter", "", {}, {.filetype = "wav", .channels = 1}, {},
       [](const auto& a) { return a.filetype == "WAV" && a.channels == 1; }},
      {"text and filter", "rain", {.library = "中文音效库"}, {}, {},
       [](const auto& a) {
         // The text search also covers the category, so an asset filed under "RAIN" counts even
         // when its description lacks the word.
         return a.library == "中文音效库" && (folder_text_has(a.description, "Rain") || a.category == "RAIN");
       }},
      {"full text with excluded word", "recorded", {}, {.exclude_keywords = "gunshot"}, {},
       [](const auto& a) { return !folder_text_has(a.description, "Gunshot"); }},
      {"folder scope below the scope only", "", {}, {}, {.directory_paths = std::vector<std::string>{ambience}},
       [&](const auto& a) { return a.folder.starts_with(ambience + "/"); }},
      {"folder scope excludes a sibling that extends its name", "", {}, {},
       {.group_directory_paths = std::vector<std::string>{weapons + "/"}},
       [&](const auto& a) { return a.folder.starts_with(weapons + "/"); }},
      {"favourites only keeps its condition", "", {}, {}, {.favorite_only = true},
       [](const auto& a) { return a.favorite; }},
      {"marked only keeps its condition", "", {}, {}, {.marked_only = true},
       [](const auto& a) { return a.mark_color.has_value(); }},
      {"empty history holds nothing", "", {}, {}, {.history_paths = std::vector<std::string>{" "}},
       [](const auto&) { return false; }},
  };
  for (const auto& c : cases) {
    auto found = search(db, c.text, c.filter, c.advanced, c.scope);
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    const auto expected = expected_folders(*fixture, c.keep);
    // Compares the lists element by element, so the byte order of the folders is checked along
    // with the counts.
    EXPECT_EQ(*found, expected) << c.name;
    // Two empty lists would compare equal, so every other case must expect at least one folder.
    // Otherwise a predicate that matches nothing would pass unnoticed.
    if (c.name != "empty history holds nothing") {
      EXPECT_FALSE(expected.empty()) << c.name;
    }
  }
}

// The folders' counts add up to the rows the search itself returns, for texts whose word
// forms (doors for door), numbers and groups the search widens.
TEST(DbAssetDirectoriesQueryTest, SearchCountsTheRowsTheSearchReturns) {
  auto fixture = make_fixture(120);
  ASSERT_TRUE(fixture);
  const AppDb& db = *fixture->db();
  // Plural expansion is a switch outside this test's database, so its earlier value is kept here
  // and put back after the loop.
  const bool plural = SEARCH_PLURAL_EXPANSION_ENABLED.exchange(true);
  for (const std::string text : {"doors", "gunshots", "door creak", "take 1", "birds | 雨声", "Doors Creaking"}) {
    // The limit of 2000 lies far above the 120 assets, so the page is not cut short and its row
    // count is the full number of matches.
    auto rows = search_assets_at_generation(db, text, {}, {}, {.limit = 2000}, {}, asset_query_generation());
    ASSERT_TRUE(rows) << text << ": " << rows.error();
    auto folders = search(db, text);
    ASSERT_TRUE(folders) << text << ": " << folders.error();
    int64_t counted = 0;
    for (const auto& folder : *folders) counted += folder.asset_count;
    // Rules out a hollow success in which both sides count 0.
    EXPECT_GT(rows->rows.size(), 0u) << text;
    EXPECT_EQ(counted, static_cast<int64_t>(rows->rows.size())) << text;
  }
  SEARCH_PLURAL_EXPANSION_ENABLED.store(plural);
}

TEST(DbAssetDirectoriesQueryTest, SearchWithoutAnyConditionReturnsTheStoredList) {
  auto fixture = make_fixture(60);
  ASSERT_TRUE(fixture);
  auto stored = list_asset_directories(*fixture->db());
  ASSERT_TRUE(stored) << stored.error();
  // Makes sure that the stored list covers the fixture's folders before it serves as the expected
  // value below.
  ASSERT_EQ(stored->size(), fixture->folders().size());

  for (const std::string text : {"", "  \t"}) {
    // Each argument is present but comes to nothing: a blank library, an exclusion made of
    // separators alone and a blank folder path. None may count as a condition, or the answer would
    // be counted from the assets instead of taken from the stored list.
    auto found = search(*fixture->db(), text, {.library = " "}, {.exclude_keywords = ",;"},
                        {.directory_paths = std::vector<std::string>{"  "}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, *stored);
  }
}

TEST(DbAssetDirectoriesQueryTest, PunctuationOnlyTextGivesAnEmptyListAndALogLine) {
  auto fixture = make_fixture(20);
  ASSERT_TRUE(fixture);
  // These texts are not blank, yet hold no letter or digit to search for. Unlike blank text they
  // must not give the full list. The logged length is that of the raw text, for example 2 for "!!"
  // and 1 for "*".
  for (const std::string text : {"!!", "%_", "*"}) {
    ::testing::internal::CaptureStderr();
    auto found = search(*fixture->db(), text);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(found) << text << ": " << found.error();
    EXPECT_TRUE(found->empty()) << text;
    EXPECT_THAT(log, HasSubstr("[Quillmar][db] search_asset_directories skipped unsafe LIKE fallback query_len=" +
                               std::to_string(text.size()) + " elapsed_ms="));
  }
}

TEST(DbAssetDirectoriesQueryTest, HostileTextNeverBreaksTheStatement) {
  auto fixture = make_fixture(60);
  ASSERT_TRUE(fixture);
  for (const std::string text :
       {"\"quote", "O'Brien", "NEAR(door wind, 2)", "door*", "^door", "filename:door", "{path}: door",
        "'); DROP TABLE assets; --", "a OR b AND NOT c", "((door", "100% wet_mix", "\\\\"}) {
    auto found = search(*fixture->db(), text);
    ASSERT_TRUE(found) << text << ": " << found.error();
    int64_t assets = 0;
    for (const auto& d : *found) assets += d.asset_count;
    // A total below the number of assets shows that the text did not turn into a condition that
    // accepts every row. A text that damaged the tables would also make a later round fail.
    EXPECT_LT(assets, static_cast<int64_t>(fixture->assets().size())) << text;
  }
  // NEAR is an operator of SQLite's full-text syntax. In quotes it has to be looked up as an
  // ordinary word, so the result equals the folders whose descriptions contain it.
  auto quote = search(*fixture->db(), "\"NEAR\"");
  ASSERT_TRUE(quote) << quote.error();
  EXPECT_EQ(*quote, expected_folders(*fixture, [](const auto& a) { return folder_text_has(a.description, "NEAR"); }));
}

TEST(DbAssetDirectoriesQueryTest, FolderNamesWithLikeWildcardsMatchThemselvesOnly) {
  auto fixture = make_fixture(10);
  ASSERT_TRUE(fixture);
  const AppDb& db = *fixture->db();
  // The folders come in pairs that differ where one has a wildcard. Read as a LIKE pattern, "a_b"
  // would also match "axb" and find 3 files in two folders instead of 1 in one.
  add_files(db, {"/lib/100%/a.wav", "/lib/1000/b.wav", "/lib/a_b/c.wav", "/lib/axb/d.wav", "/lib/axb/e.wav"});

  for (const auto& [folder, count] : std::vector<std::pair<std::string, int64_t>>{
           {"/lib/100%", 1}, {"/lib/a_b", 1}, {"/lib/axb", 2}}) {
    auto found = search(db, "", {}, {}, {.directory_paths = std::vector<std::string>{folder}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_THAT(*found, ElementsAre(AssetDirectoryDto{folder, count})) << folder;

    // The estimate adds up stored folder counts rather than assets, so this also checks that the
    // batch write kept those counts in step with the search.
    auto estimated = db.with_connection(
        [&](const Connection& conn) { return directory_scope_asset_count(conn, {folder}); });
    ASSERT_TRUE(estimated) << estimated.error();
    EXPECT_EQ(*estimated, count) << folder;
  }
}

TEST(DbAssetDirectoriesQueryTest, ScopeEstimateCountsTheFolderAndEverythingBelowIt) {
  testing::ScopedHome home;
  auto db = AppDb::open_at(home.home() / "lib.db");
  ASSERT_TRUE(db) << db.error();
  auto estimate = [&](const std::vector<std::string>& folders) {
    return (*db)->with_connection([&](const Connection& conn) { return directory_scope_asset_count(conn, folders); });
  };
  // Counts in powers of ten make each sum show which rows went into it: 111 is /a/b, /a/b/c and
  // /a/b\c, so both slash and backslash separate folders. A wrongly included sibling /a/bc would
  // add 1000.
  auto done = (*db)->with_connection([](const Connection& conn) {
    return conn.exec(
        "DELETE FROM asset_directories;"
        "INSERT INTO asset_directories (path, asset_count, updated_at) VALUES "
        "('/a/b', 1, 'now'), ('/a/b/c', 10, 'now'), ('/a/b\\c', 100, 'now'), ('/a/bc', 1000, 'now'), "
        "('/a/b/empty', 0, 'now'), ('/z', 9223372036854775807, 'now')");
  });
  ASSERT_TRUE(done) << done.error();

  // No folders give 0, and several folders are summed. The last case adds 111 to a count that is
  // already INT64_MAX: the sum has to stop at that maximum instead of overflowing.
  const std::vector<std::pair<std::vector<std::string>, int64_t>> cases = {
      {{}, 0},
      {{"/a/b"}, 111},
      {{"/a/bc"}, 1000},
      {{"/a/b", "/a/bc"}, 1111},
      {{"/nowhere"}, 0},
      {{"/z", "/a/b"}, INT64_MAX},
  };
  for (const auto& [folders, expected] : cases) {
    auto counted = estimate(folders);
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(*counted, expected) << ::testing::PrintToString(folders);
  }
}

TEST(DbAssetDirectoriesQueryTest, SnapshotsAreStoredOncePerKey) {
  testing::ScopedHome home;
  auto opened = AppDb::open_at(home.home() / "lib.db");
  ASSERT_TRUE(opened) << opened.error();
  const AppDb& db = **opened;

  // An unknown key is a success that holds an empty optional, so a caller tests two levels:
  // whether the read worked and whether there was a snapshot.
  auto missing = read_directory_tree_snapshot(db, DIRECTORY_TREE_SNAPSHOT_KEY);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(write_directory_tree_snapshot(db, DIRECTORY_TREE_SNAPSHOT_KEY, "[]", 3));
  ASSERT_TRUE(write_directory_tree_snapshot(db, ASSET_TAGS_SNAPSHOT_KEY, "{\"tags\":[]}", 3));
  // Uses the key of the first write again, with a new payload and version. It has to replace that
  // row and leave the tags snapshot untouched.
  ASSERT_TRUE(write_directory_tree_snapshot(db, DIRECTORY_TREE_SNAPSHOT_KEY, R"([{"path":"/a","asset_count":1}])", 7));

  auto tree = read_directory_tree_snapshot(db, DIRECTORY_TREE_SNAPSHOT_KEY);
  ASSERT_TRUE(tree && tree->has_value());
  EXPECT_EQ((*tree)->scope_hash, DIRECTORY_TREE_SNAPSHOT_KEY);
  EXPECT_EQ((*tree)->payload_json, R"([{"path":"/a","asset_count":1}])");
  EXPECT_EQ((*tree)->assets_version, 7);
  EXPECT_GT((*tree)->generated_at, 1700000000);

  auto tags = read_directory_tree_snapshot(db, ASSET_TAGS_SNAPSHOT_KEY);
  ASSERT_TRUE(tags && tags->has_value());
  EXPECT_EQ((*tags)->payload_json, "{\"tags\":[]}");

  auto rows = db.with_connection(
      [](const Connection& conn) { return conn.query_i64("SELECT COUNT(*) FROM directory_tree_snapshot"); });
  ASSERT_TRUE(rows && rows->has_value());
  // Three writes under two keys leave two rows; a third row would mean that the repeated key was
  // appended.
  EXPECT_EQ(**rows, 2);
}

TEST(DbAssetDirectoriesQueryTest, SnapshotFailuresNameTheirAction) {
  testing::ScopedHome home;
  auto opened = AppDb::open_at(home.home() / "lib.db");
  ASSERT_TRUE(opened) << opened.error();
  const AppDb& db = **opened;
  // With the table gone the connection still opens, so both calls fail in their own statement and
  // the error prefix has to tell reading from writing.
  ASSERT_TRUE(db.with_connection([](const Connection& conn) { return conn.exec("DROP TABLE directory_tree_snapshot"); }));

  auto read = read_directory_tree_snapshot(db, "k");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), ::testing::StartsWith("failed to read directory tree snapshot: "));
  auto written = write_directory_tree_snapshot(db, "k", "[]", 1);
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), ::testing::StartsWith("failed to write directory tree snapshot: "));
}

TEST(DbAssetDirectoriesQueryTest, OutdatedGenerationFailsBeforeOpeningAConnection) {
  auto fixture = make_fixture(10);
  ASSERT_TRUE(fixture);
  // Without its file no read connection can be opened: only the generation check can answer.
  std::filesystem::rename(fixture->db_path(), fixture->db_path().string() + ".moved");
  // The number is read before the advance, which makes it outdated by the time of the search.
  const uint64_t stale = asset_query_generation();
  advance_asset_query_generation();

  auto cancelled = search_asset_directories_at_generation(*fixture->db(), "gunshot", {}, {}, {}, stale);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "已取消旧查询，正在加载“search_asset_directories”。");

  // The counterpart with a current number gets past the generation check and fails on the moved
  // file. This proves that the first call stopped earlier.
  auto current = search_asset_directories_at_generation(*fixture->db(), "gunshot", {}, {}, {},
                                                         asset_query_generation());
  ASSERT_FALSE(current);
  EXPECT_THAT(current.error(), ::testing::StartsWith("failed to open read connection for search_asset_directories"));
}

// A long statement: every row is tested against fifteen LIKE patterns.
const AdvancedAssetFilterDto kSlowFilter{.exclude_keywords = "zzzz-not-there"};

TEST(DbAssetDirectoriesQueryTest, SearchStopsAtItsTimeOut) {
  auto fixture = make_fixture(1000);
  ASSERT_TRUE(fixture);
  // With the variable unset the default limit applies, which is the 8 seconds named in the
  // expected message.
  fixture->home().env().unset("QUILLMAR_ASSET_QUERY_TIMEOUT_MS");
  // The first reading starts the deadline; every later one lies an hour past it.
  int readings = 0;
  const auto start = std::chrono::steady_clock::now();
  // The first call returns the start and later calls add an hour, so the first check inside the
  // statement already finds the 8 seconds exceeded.
  auto clock = [&] { return readings++ == 0 ? start : start + std::chrono::hours(1); };

  auto found = search_asset_directories_at_generation(*fixture->db(), "", {}, kSlowFilter, {},
                                                      asset_query_generation(), clock);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "数据库查询超过 8 秒，已停止。请缩小搜索范围或减少筛选条件。");

  // The same search without a time-out runs to its end.
  fixture->home().env().set("QUILLMAR_ASSET_QUERY_TIMEOUT_MS", " 0 ");
  // Restarts the clock's sequence, so this run meets the same one-hour jump and finishes because
  // the limit is off, not because time stood still. The blanks around the 0 must not matter.
  readings = 0;
  auto unlimited = search_asset_directories_at_generation(*fixture->db(), "", {}, kSlowFilter, {},
                                                          asset_query_generation(), clock);
  ASSERT_TRUE(unlimited) << unlimited.error();
  // The excluded word occurs in no asset, so the filter costs time but removes nothing and all
  // folders come back.
  EXPECT_EQ(*unlimited, expected_folders(*fixture, [](const auto&) { return true; }));
}

TEST(DbAssetDirectoriesQueryTest, SearchGivesUpWhenANewerRequestArrivesMidStatement) {
  auto fixture = make_fixture(1000);
  ASSERT_TRUE(fixture);
  const uint64_t generation = asset_query_generation();

  // The statement's first progress check wakes another thread, which issues a newer
  // request; the statement waits for it and is stopped at its next check.
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool bumped = false;
  std::thread newer([&] {
    std::unique_lock lock(mutex);
    // Waiting on the flag rather than on the bare notification covers the case where the statement
    // signals before this thread starts to wait.
    changed.wait(lock, [&] { return running; });
    advance_asset_query_generation();
    bumped = true;
    changed.notify_all();
  });
  int readings = 0;
  const auto start = std::chrono::steady_clock::now();
  auto clock = [&] {
    // Reading 0 sets the deadline, so reading 1 is the first one made by the running statement.
    // Later readings must not wait again.
    if (readings++ == 1) {
      std::unique_lock lock(mutex);
      running = true;
      changed.notify_all();
      // The wait releases the mutex, which lets the other thread take it, advance the generation
      // and set the flag before the statement resumes.
      changed.wait(lock, [&] { return bumped; });
    }
    // Time stands still, so the time-out cannot be what stops the statement.
    return start;
  };

  auto found = search_asset_directories_at_generation(*fixture->db(), "recorded", {}, kSlowFilter, {}, generation,
                                                      clock);
  {
    // Release the other thread even when the statement never reached a check.
    std::lock_guard lock(mutex);
    running = true;
    changed.notify_all();
  }
  // The join has to come before the first ASSERT: leaving the test with a joinable std::thread
  // would terminate the whole program.
  newer.join();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "已取消旧查询，正在加载“search_asset_directories”。");
}

TEST(DbAssetDirectoriesQueryTest, InMemoryLibraryIsSearchedOnTheWriteConnection) {
  testing::ScopedHome home;
  // An in-memory SQLite database belongs to the connection that opened it. A separate read
  // connection would see an empty library, so the search has to use the one that wrote the rows.
  auto opened = AppDb::open_at(":memory:");
  ASSERT_TRUE(opened) << opened.error();
  const AppDb& db = **opened;
  add_files(db, {"/m/one/a.wav", "/m/one/b.wav", "/m/two/c.wav"});

  auto found = search(db, "extra");
  ASSERT_TRUE(found) << found.error();
  EXPECT_THAT(*found, ElementsAre(AssetDirectoryDto{"/m/one", 2}, AssetDirectoryDto{"/m/two", 1}));
  auto listed = list_asset_directories(db);
  ASSERT_TRUE(listed) << listed.error();
  // The word "extra" is in the description of all three files, so the search counts must equal the
  // stored ones.
  EXPECT_EQ(*listed, *found);
}

}  // namespace
}  // namespace quillmar::db
