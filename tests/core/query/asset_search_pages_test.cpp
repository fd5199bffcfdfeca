/*
 * Runs text searches over a generated asset library and over small hand-made ones, and checks
 * rows, order, paging, diagnostics and log lines. Most tests go through the fixture's search(),
 * which sends the current generation, and compare the ids with those picked by a predicate over
 * the fixture's assets. Time-out and cancel tests pass in their own clock, which the running
 * search reads, so they decide without sleeping when a deadline passes or a newer request arrives.
 * Ranking tests use tiny libraries built so that one difference decides the order.
 */
#include "core/base/text.h"
#include "core/query/asset_search_pages.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/catalogue/asset_batch.h"
#include "core/query/asset_list_pages.h"
#include "core/query/asset_query.h"
#include "core/db/connection.h"
#include "core/query/fts_query.h"
#include "core/base/natural_sort.h"
#include "tests/support/library_test.h"
#include "tests/support/query_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

// Compares bytes, so case counts here although the search ignores it: predicates have to use the
// spelling stored in the fixture, such as "Gunshot" for the query "gunshot".
bool search_text_has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;
using testing::QueryFixture;
using testing::QueryFixtureAsset;
using Clock = std::chrono::steady_clock;

const std::string kSearchCancelled = "已取消旧查询，正在加载“search_assets”。";

// Keeps the order of the rows, so callers can compare either the sequence or just the set.
std::vector<std::string> ids_of(const AssetQueryResultDto& result) {
  std::vector<std::string> ids;
  for (const auto& row : result.rows) ids.push_back(row.id);
  return ids;
}


// Changes A to Z and nothing else, which leaves the bytes of multi-byte UTF-8 characters such as 雨
// intact.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The indexed texts of a fixture asset, one after the other.
std::string haystack(const QueryFixtureAsset& a) {
  // The blanks keep the end of one field from running into the start of the next and forming a
  // word that neither holds. Absent optional fields add nothing but their blank.
  std::string text = a.path + " " + a.description + " " + a.keywords + " " + a.library.value_or("") + " " +
                     a.category.value_or("") + " " + a.subcategory.value_or("");
  for (const auto& tag : a.tags) text += " " + tag;
  return text;
}

// A clock that stands still for the deadline's start and then jumps an hour ahead.
detail::SteadyNow search_jumping_clock() {
  // The counter lives in shared memory because the function object may be copied; copies then go
  // on with one count. The first call returns the start and later calls return an hour more, which
  // is past the 15-second default and the 2.5 seconds used below.
  auto calls = std::make_shared<int>(0);
  const auto start = Clock::now();
  return [calls, start] { return (*calls)++ == 0 ? start : start + std::chrono::hours(1); };
}

// Writes files through the catalogue batch write; each entry is a path and its fields.
void add_files_with_fields(const AppDb& db, const std::vector<std::pair<std::string, std::vector<MetadataField>>>& files) {
  std::vector<ParsedAssetOwned> parsed;
  for (const auto& [path, fields] : files) {
    ParsedAssetOwned file;
    file.path = path;
    file.fields = fields;
    parsed.push_back(std::move(file));
  }
  // The result holds one entry per file, and each is checked. A failed ASSERT leaves just this
  // helper, so a caller that must stop as well has to check for fatal failures itself.
  const auto written = upsert_parsed_assets_batch_with_optional_locators(db, std::span(parsed), {});
  for (const auto& result : written.results) ASSERT_TRUE(result) << result.error();
}

class AssetSearchPages : public ::testing::Test {
 protected:
  void SetUp() override { SetUpFixture(300); }

  void SetUpFixture(int assets) {
    auto created = QueryFixture::create({.asset_count = assets});
    ASSERT_TRUE(created) << created.error();
    // The fixture has to be in place before the loop below, because env() reaches the environment
    // through it.
    fixture_ = std::move(*created);
    // Clears settings that the surrounding process may carry, since they could change the backend
    // or the time-outs. A test that needs one sets it afterwards.
    for (const char* name : {"QUILLMAR_ASSET_QUERY_BACKEND", "QUILLMAR_ASSET_QUERY_TIMEOUT_MS",
                             "QUILLMAR_ASSET_FTS_QUERY_TIMEOUT_MS", "QUILLMAR_ASSET_INDEX_WARMING_SQL_TIMEOUT_MS",
                             "QUILLMAR_ASSET_MEMORY_INDEX_METADATA"}) {
      env().unset(name);
    }
  }

  testing::ScopedEnv& env() { return fixture_->home().env(); }
  const AppDb& db() const { return *fixture_->db(); }

  // The default limit of 2000 is above both fixture sizes, 300 and 1000, so a search without its
  // own page gets its hits in one go. The generation is read at the moment of the call, so the
  // request starts as the newest one. Tests of outdated requests call search_assets_at_generation
  // directly.
  Result<AssetQueryResultDto> search(std::string_view text, AssetFilterDto filter = {},
                                     AdvancedAssetFilterDto advanced = {}, AssetQueryPageDto page = {.limit = 2000},
                                     AssetQueryScopeDto scope = {},
                                     const detail::SteadyNow& now = Clock::now) {
    return search_assets_at_generation(db(), text, std::move(filter), std::move(advanced), std::move(page),
                                       std::move(scope), asset_query_generation(), now);
  }

  std::vector<std::string> expected(const std::function<bool(const QueryFixtureAsset&)>& keep) const {
    return fixture_->expected_ids(keep);
  }

  std::unique_ptr<QueryFixture> fixture_;
};

class AssetSearchPagesLong : public AssetSearchPages {
 protected:
  // Enough rows that a statement passes several progress checks.
  void SetUp() override { SetUpFixture(1000); }
};

// Also stands for the query "gunshot pistol", which works because the fixture's gunshot
// descriptions match both words.
bool is_gunshot(const QueryFixtureAsset& a) { return search_text_has(a.description, "Gunshot"); }

TEST_F(AssetSearchPages, EachStrategyAnswersItsRequests) {
  const AssetQuerySortDto by_name{.key = "Filename", .direction = "asc"};
  const std::string ambience = fixture_->root() + "/Ambience";
  struct Case {
    std::string name;
    std::string text;
    AssetFilterDto filter;
    AssetQueryScopeDto scope;
    std::optional<AssetQuerySortDto> sort;
    std::string backend;
    std::string rank_mode;
    std::string fallback_reason;
    std::function<bool(const QueryFixtureAsset&)> keep;
  };
  // The strategy follows from the request: one bare word, several words, a filter or scope beside
  // the text, a sort, or no text at all. A scope flag such as favorite_only counts as a filter
  // although it carries no value to bind.
  const std::vector<Case> cases = {
      {"one word", "gunshot", {}, {}, {}, "sql_fts_native", "native_bm25", "text_search", is_gunshot},
      {"two words", "gunshot pistol", {}, {}, {}, "sql_fts_exact", "narrow_exact", "text_search", is_gunshot},
      {"two words and a library filter", "gunshot pistol", {.library = "BOOM Library"}, {}, {}, "sql_fts_filtered",
       "full_tiered", "text_search", [](const auto& a) { return is_gunshot(a) && a.library == "BOOM Library"; }},
      {"one word and a condition without a value", "gunshot", {}, {.favorite_only = true}, {}, "sql_fts_filtered",
       "full_tiered", "text_search", [](const auto& a) { return is_gunshot(a) && a.favorite; }},
      {"a sort by name", "gunshot", {}, {}, by_name, "sql_fts_sorted", "column_sorted", "text_search", is_gunshot},
      {"no text and a rating range", "", {}, {.rating_min = 2, .rating_max = 3}, {}, "sql", "non_default",
       "index_unavailable", [](const auto& a) { return a.rating >= 2 && a.rating <= 3; }},
      {"no text and a folder", "", {}, {.directory_paths = std::vector<std::string>{ambience}}, {}, "sql",
       "non_default", "index_unavailable", [&](const auto& a) { return a.folder.starts_with(ambience + "/"); }},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto found = search(c.text, c.filter, {}, {.limit = 2000, .sort = c.sort}, c.scope);
    // The capture ends before the first assertion, so a failed ASSERT cannot leave stderr
    // redirected for the tests that follow.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    ASSERT_TRUE(found->diagnostics) << c.name;
    EXPECT_EQ(found->diagnostics->backend, c.backend) << c.name;
    EXPECT_EQ(found->diagnostics->fallback_reason, c.fallback_reason) << c.name;
    EXPECT_EQ(found->diagnostics->used_fts, !c.text.empty()) << c.name;
    EXPECT_EQ(found->diagnostics->index_version, std::nullopt) << c.name;
    // These searches do not count their hits: the total stays absent, which the log states as
    // total_skipped=true. A missing total therefore does not mean zero.
    EXPECT_EQ(found->total, std::nullopt) << c.name;
    EXPECT_FALSE(found->has_more) << c.name;
    EXPECT_EQ(found->next_cursor, std::nullopt) << c.name;
    const auto want = expected(c.keep);
    // Guards against a predicate that fits no asset, which would let an empty result pass.
    ASSERT_FALSE(want.empty()) << c.name;
    EXPECT_THAT(ids_of(*found), UnorderedElementsAreArray(want)) << c.name;
    // query_len counts bytes, so "gunshot pistol" gives 14. The time at the end varies, so the
    // comparison stops before its value.
    EXPECT_THAT(log, HasSubstr(fmt::format("search_assets query_len={} rows={} total_skipped=true has_more=false "
                                           "fts={} rank_mode={} elapsed_ms=",
                                           c.text.size(), want.size(), !c.text.empty(), c.rank_mode)))
        << c.name;
  }
}

TEST_F(AssetSearchPages, SortedSearchFollowsTheSortAndLogsIt) {
  ::testing::internal::CaptureStderr();
  auto by_name = search("gunshot", {}, {}, {.limit = 2000, .sort = AssetQuerySortDto{.key = "Filename", .direction = "desc"}});
  auto by_mood = search("gunshot", {}, {},
                        {.limit = 2000, .sort = AssetQuerySortDto{.key = "Mood", .direction = "asc", .kv = "Mood"}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(by_name) << by_name.error();
  ASSERT_TRUE(by_mood) << by_mood.error();

  std::vector<const QueryFixtureAsset*> hits;
  for (const auto& a : fixture_->assets()) {
    if (is_gunshot(a)) hits.push_back(&a);
  }
  auto ids = [](const std::vector<const QueryFixtureAsset*>& assets) {
    std::vector<std::string> out;
    for (const auto* a : assets) out.push_back(a->id);
    return out;
  };
  // The descending direction applies to the file name alone; equal names still follow the path
  // upwards. Without that second key, the order of equal names would be open and the comparison of
  // sequences could fail by chance.
  std::sort(hits.begin(), hits.end(), [](const auto* a, const auto* b) {
    if (auto c = natural_sort::natural_nocase_cmp(a->filename, b->filename); c != 0) return c > 0;
    return natural_sort::natural_nocase_cmp(a->path, b->path) < 0;
  });
  EXPECT_EQ(ids_of(*by_name), ids(hits));

  std::sort(hits.begin(), hits.end(), [](const auto* a, const auto* b) {
    if (a->mood != b->mood) {
      // The moods differ at this point, so at most one of them is absent. Returning !a->mood puts
      // the absent one first, as NULL sorts in SQLite's ascending order.
      if (!a->mood || !b->mood) return !a->mood;
      // Moods that differ in case alone compare as equal here and fall through to the file name
      // and then the path.
      if (auto c = sqlite_nocase_cmp(*a->mood, *b->mood); c != 0) return c < 0;
    }
    if (auto c = sqlite_nocase_cmp(a->filename, b->filename); c != 0) return c < 0;
    return sqlite_nocase_cmp(a->path, b->path) < 0;
  });
  EXPECT_EQ(ids_of(*by_mood), ids(hits));
  EXPECT_EQ(by_mood->diagnostics->backend, "sql_fts_sorted");
  // The kv part of the log tells whether the sort names a metadata field: false for the plain
  // Filename key, true for Mood, which was passed with kv set.
  EXPECT_THAT(log, HasSubstr("search_assets sort_key=Filename direction=desc kv=false elapsed_ms="));
  EXPECT_THAT(log, HasSubstr("search_assets sort_key=Mood direction=asc kv=true elapsed_ms="));
}

TEST_F(AssetSearchPages, RowsCarryTheirMetadataFieldsWhenAskedFor) {
  auto found = search("gunshot", {}, {}, {.limit = 2000, .include_metadata_fields = true});
  ASSERT_TRUE(found) << found.error();
  ASSERT_FALSE(found->rows.empty());
  for (const auto& row : found->rows) {
    const auto* asset = fixture_->find(row.path);
    ASSERT_NE(asset, nullptr) << row.path;
    const auto mood = std::find_if(row.metadata_fields.begin(), row.metadata_fields.end(),
                                   [](const AssetMetadataFieldDto& field) { return field.key == "Mood"; });
    // An asset without a mood must have no Mood entry at all, not one with an empty value.
    if (asset->mood) {
      ASSERT_NE(mood, row.metadata_fields.end()) << row.path;
      EXPECT_EQ(mood->value, *asset->mood);
    } else {
      EXPECT_EQ(mood, row.metadata_fields.end()) << row.path;
    }
  }
}

TEST_F(AssetSearchPages, PunctuationOnlyTextGivesTheGuardedEmptyPage) {
  // After trimming, each of these texts is two bytes of punctuation with no word to search for.
  // The answer has to be an empty page, since a LIKE pattern made from them could match far too
  // much.
  for (const std::string text : {"!!", " %_ ", "**", "\\\\"}) {
    ::testing::internal::CaptureStderr();
    auto found = search(text);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(found) << text << ": " << found.error();
    EXPECT_TRUE(found->rows.empty()) << text;
    // Here the total is a known 0, unlike the absent total of a search that ran.
    EXPECT_EQ(found->total, 0u) << text;
    EXPECT_FALSE(found->has_more);
    EXPECT_EQ(found->next_cursor, std::nullopt);
    ASSERT_TRUE(found->diagnostics);
    EXPECT_EQ(found->diagnostics->backend, "empty");
    EXPECT_EQ(found->diagnostics->fallback_reason, "unsafe_like_fallback");
    EXPECT_EQ(found->diagnostics->used_fts, false);
    // The logged length is that of the trimmed text: " %_ " counts as 2, not 4.
    const std::string trimmed(text::trim_unicode_white_space(text));
    EXPECT_THAT(log, HasSubstr("[Quillmar][db] search_assets skipped unsafe LIKE fallback query_len=" +
                               std::to_string(trimmed.size()) + " elapsed_ms="))
        << text;
  }
}

TEST_F(AssetSearchPages, LikeFallbackMatchesPercentAndUnderscoreLiterally) {
  // Decoys for unescaped wildcards: with % as a wildcard, "100%" would also find "1000 take" and
  // "100 percent", and with _ as one, "Wet_Mix" would find "WetXMix".
  add_files_with_fields(db(), {{"/extra/1000 take.wav", {}}, {"/extra/WetXMix.wav", {}}, {"/extra/100 percent.wav", {}}});
  auto run = [&](std::string_view text) {
    std::vector<std::string> paths;
    auto pattern = build_like_fallback_pattern(text);
    EXPECT_TRUE(pattern) << text;
    if (!pattern) return paths;
    auto done = db().with_connection([&](const Connection& conn) -> Result<void> {
      // The condition is appended right after the last test, so it has to bring its own joining
      // word. The 1 is the parameter number that the pattern is bound to below.
      auto stmt = conn.prepare("SELECT path FROM assets WHERE parse_status != 'placeholder' AND deleted_at IS NULL" +
                               asset_like_fallback_condition("", 1));
      if (!stmt) return err(stmt.error());
      if (auto bound = stmt->bind(1, *pattern); !bound) return bound;
      while (true) {
        auto row = stmt->step();
        if (!row) return err(row.error());
        if (!*row) return ok();
        paths.push_back(stmt->column_text(0));
      }
    });
    EXPECT_TRUE(done) << done.error();
    return paths;
  };
  std::vector<std::string> wet;
  for (const auto& a : fixture_->assets()) {
    if (search_text_has(a.description, "100% Wet_Mix")) wet.push_back(a.path);
  }
  ASSERT_FALSE(wet.empty());
  EXPECT_THAT(run("100%"), UnorderedElementsAreArray(wet));
  EXPECT_THAT(run("Wet_Mix"), UnorderedElementsAreArray(wet));
  // Shows that the added files can be reached by this statement, so their absence from the two
  // results above comes from the escaping.
  EXPECT_THAT(run("XMix"), ElementsAre("/extra/WetXMix.wav"));
}

TEST_F(AssetSearchPages, HostileTextStaysTextAndNeverBreaksTheStatement) {
  // Quotes, operators, column filters, unbalanced brackets and SQL fragments, all of which have a
  // meaning in FTS5 or SQL if they reach the statement unquoted.
  const std::vector<std::string> texts = {
      "\"", "\"door", "O'Brien", "NEAR(door wind, 2)", "door NEAR wind", "door*", "*", "^door", "filename:door",
      "{filename path}: door", "- door", "'); DROP TABLE assets; --", "1 OR 1=1", "a AND b OR NOT c", "((door",
      "door))", "100%", "wet_mix", "\\", "| | |", "door | ", "雨声 OR *",
  };
  const auto all = fixture_->assets().size();
  for (const auto& text : texts) {
    // Sorted and unsorted searches, with and without a library filter, take different strategies
    // and so different statements; each of them has to accept the text.
    for (const bool sorted : {false, true}) {
      AssetQueryPageDto page{.limit = 2000};
      if (sorted) page.sort = AssetQuerySortDto{.key = "Rating", .direction = "desc"};
      auto found = search(text, {.library = "BOOM Library"}, {}, page);
      ASSERT_TRUE(found) << text << ": " << found.error();
      auto plain = search(text, {}, {}, page);
      ASSERT_TRUE(plain) << text << ": " << plain.error();
      // A text that loses all its words in clean-up must not turn into a request for everything,
      // so the hits have to stay below the whole library.
      EXPECT_LT(plain->rows.size(), all) << text;
    }
  }
  // Operator words are plain words.
  auto near = search("NEAR");
  ASSERT_TRUE(near) << near.error();
  EXPECT_THAT(ids_of(*near), UnorderedElementsAreArray(expected([](const auto& a) { return search_text_has(a.description, "NEAR"); })));
  auto quoted = search("\"Quote\"");
  ASSERT_TRUE(quoted) << quoted.error();
  // Compares counts alone: the quotes around the word are dropped, and the fixture has as many
  // assets with it as with NEAR.
  EXPECT_EQ(ids_of(*quoted).size(), ids_of(*near).size());

  // Counts the live rows afterwards, so a fragment such as DROP TABLE that had been executed would
  // show here.
  auto rows = db().with_connection([](const Connection& conn) {
    return conn.query_i64("SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder'");
  });
  ASSERT_TRUE(rows && rows->has_value());
  EXPECT_EQ(**rows, static_cast<int64_t>(all));
}

TEST_F(AssetSearchPages, ChineseAndMixedTextIsSearchedBySegments) {
  struct Case {
    std::string text;
    std::string backend;
    std::function<bool(const QueryFixtureAsset&)> keep;
  };
  // The pieces between blanks decide the strategy. "雨声" is one piece and ranks natively, while "鸟叫
  // 森林" is two and takes the exact strategy. Pieces may match in different fields, as "中文音效库" does
  // in the library name and "gunshot" in the description.
  const std::vector<Case> cases = {
      {"雨声", "sql_fts_native", [](const auto& a) { return search_text_has(haystack(a), "雨声"); }},
      {"鸟叫 森林", "sql_fts_exact",
       [](const auto& a) { return search_text_has(haystack(a), "鸟叫") && search_text_has(haystack(a), "森林"); }},
      {"Rain 雨", "sql_fts_exact",
       [](const auto& a) { return search_text_has(haystack(a), "雨") && search_text_has(lower_ascii(haystack(a)), "rain"); }},
      // One piece mixing scripts is one phrase of its segments.
      {"thunder雷", "sql_fts_native", [](const auto& a) { return search_text_has(haystack(a), "Thunder 雷"); }},
      {"中文音效库 gunshot", "sql_fts_exact",
       [](const auto& a) { return a.library == "中文音效库" && is_gunshot(a); }},
  };
  for (const auto& c : cases) {
    auto found = search(c.text);
    ASSERT_TRUE(found) << c.text << ": " << found.error();
    const auto want = expected(c.keep);
    ASSERT_FALSE(want.empty()) << c.text;
    EXPECT_THAT(ids_of(*found), UnorderedElementsAreArray(want)) << c.text;
    EXPECT_EQ(found->diagnostics->backend, c.backend) << c.text;
  }
}

TEST_F(AssetSearchPages, PluralExpansionFollowsItsSwitch) {
  // Without the word-form table "bird" could not reach "Birds", so there is nothing to test in
  // such a build.
  if (!inflection_map::MAP.find("bird")) GTEST_SKIP() << "this build carries no word-form table";
  const auto birds = expected([](const auto& a) { return search_text_has(a.description, "Birds"); });
  ASSERT_FALSE(birds.empty());

  auto expanded = search("bird");
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_THAT(ids_of(*expanded), UnorderedElementsAreArray(birds));

  // The switch is global, so it is turned back on before any assertion can leave the test;
  // otherwise later tests would run without expansion.
  SEARCH_PLURAL_EXPANSION_ENABLED = false;
  auto exact = search("bird");
  SEARCH_PLURAL_EXPANSION_ENABLED = true;
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_TRUE(exact->rows.empty());
}

TEST_F(AssetSearchPages, BlankTextIsAListRequest) {
  const AssetQueryPageDto page{.limit = 30};
  auto listed = list_assets_at_generation(db(), page, {}, {}, asset_query_generation());
  ASSERT_TRUE(listed) << listed.error();
  // The page of 30 must leave a remainder, or the comparison of cursors below would compare two
  // absent values.
  ASSERT_TRUE(listed->next_cursor);

  // The second text includes the ideographic space U+3000, so blank means Unicode white space, not
  // just ASCII.
  for (const std::string text : {"", " \t\u3000"}) {
    // Filters that hold only blanks restrict nothing.
    auto found = search(text, {.library = " ", .category = "", .subcategory = " "}, {.exclude_keywords = " , ;"},
                        page, {.directory_paths = std::vector<std::string>{" "}, .super_tags = std::vector<std::string>{""}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->rows, listed->rows);
    EXPECT_EQ(found->next_cursor, listed->next_cursor);
    EXPECT_EQ(found->has_more, listed->has_more);
    ASSERT_TRUE(found->diagnostics);
    EXPECT_EQ(found->diagnostics->backend, listed->diagnostics->backend);
    EXPECT_EQ(found->diagnostics->fallback_reason, listed->diagnostics->fallback_reason);
  }
}

TEST_F(AssetSearchPages, BlankTextWithConditionsWithoutValuesNeverListsEverything) {
  struct Case {
    std::string name;
    AssetQueryScopeDto scope;
    std::function<bool(const QueryFixtureAsset&)> keep;
  };
  // An empty history list differs from an absent one: absent means no restriction, while present
  // but empty matches no asset.
  const std::vector<Case> cases = {
      {"favourites", {.favorite_only = true}, [](const auto& a) { return a.favorite; }},
      {"marked", {.marked_only = true}, [](const auto& a) { return a.mark_color.has_value(); }},
      {"empty history", {.history_paths = std::vector<std::string>{}}, [](const auto&) { return false; }},
  };
  for (const auto& c : cases) {
    auto found = search("  ", {}, {}, {.limit = 2000}, c.scope);
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    EXPECT_EQ(ids_of(*found), expected(c.keep)) << c.name;
    EXPECT_EQ(found->diagnostics->backend, "sql") << c.name;
  }
}

TEST_F(AssetSearchPages, KeysetPagesOfABlankFilteredSearchSkipAndRepeatNothing) {
  // A minimum rating of 0 excludes nothing, but it makes the request a filtered search instead of
  // a plain list, so the walk should meet the whole library.
  const AssetQueryScopeDto scope{.rating_min = 0};
  std::vector<std::string> walked;
  std::optional<AssetQueryCursorDto> cursor;
  // The bound ends the test if has_more never turns false. The 300 assets need 12 pages of 25, far
  // below 100.
  for (int guard = 0; guard < 100; ++guard) {
    auto page = search("", {}, {}, {.limit = 25, .cursor = cursor}, scope);
    ASSERT_TRUE(page) << page.error();
    ASSERT_LE(page->rows.size(), 25u);
    for (const auto& id : ids_of(*page)) walked.push_back(id);
    // A cursor comes exactly when more rows follow. With 300 rows the twelfth page is full and
    // still has to report the end, so a full page alone does not mean that more is left.
    EXPECT_EQ(page->has_more, page->next_cursor.has_value());
    if (!page->has_more) break;
    cursor = page->next_cursor;
  }
  EXPECT_EQ(walked, fixture_->expected_ids());
}

TEST_F(AssetSearchPages, OffsetPagesOfEveryFullTextStrategyJoinUpToTheWholeList) {
  struct Case {
    std::string name;
    std::string text;
    AssetFilterDto filter;
    std::optional<AssetQuerySortDto> sort;
  };
  const std::vector<Case> cases = {
      {"native", "recorded", {}, {}},
      {"exact", "recorded take", {}, {}},
      {"filtered", "recorded", {.library = "Pro Sound Effects"}, {}},
      {"sorted", "recorded", {}, AssetQuerySortDto{.key = "Rating", .direction = "desc"}},
  };
  for (const auto& c : cases) {
    auto whole = search(c.text, c.filter, {}, {.limit = 2000, .sort = c.sort});
    ASSERT_TRUE(whole) << c.name << ": " << whole.error();
    // More than 60 hits guarantee at least two pages of 40, so a page border is crossed in each
    // case.
    ASSERT_GT(whole->rows.size(), 60u) << c.name;
    std::vector<std::string> paged;
    for (int64_t offset = 0;; offset += 40) {
      auto page = search(c.text, c.filter, {}, {.limit = 40, .offset = offset, .sort = c.sort});
      ASSERT_TRUE(page) << c.name << ": " << page.error();
      for (const auto& id : ids_of(*page)) paged.push_back(id);
      // Full-text pages move on by offset and hand out no cursor, unlike the blank searches above.
      EXPECT_EQ(page->next_cursor, std::nullopt) << c.name;
      if (!page->has_more) break;
    }
    // Compares sequences, so tied hits need a fixed order between requests. That matters most for
    // the rating sort, where few distinct values are shared by many assets.
    EXPECT_EQ(paged, ids_of(*whole)) << c.name;
  }
}

TEST_F(AssetSearchPages, PageSizesAreNormalised) {
  // An absent limit becomes 500, values below 1 become 1 and values above 2000 become 2000. The
  // text "recorded" matches the whole fixture, so the row count shows the limit in use, and the
  // offset of -10 behaves like 0.
  const std::vector<std::pair<std::optional<int64_t>, size_t>> cases = {
      {std::nullopt, 500}, {0, 1}, {-3, 1}, {5000, 2000}, {7, 7}};
  for (const auto& [limit, rows] : cases) {
    auto found = search("recorded", {}, {}, {.limit = limit, .offset = -10});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->rows.size(), std::min(rows, fixture_->assets().size()));
    EXPECT_EQ(found->has_more, rows < fixture_->assets().size());
  }
}

TEST(AssetSearchWindow, CandidateCapGrowsWithThePageDepth) {
  struct Case {
    int64_t fetch_size;
    int64_t offset;
    AssetSearchWindow window;
  };
  // The first number is fetch size plus offset and the last adds the candidate extra: 51 + 153 =
  // 204, and 204 + 512 = 716. The extra stays at 512 up to 204, which is 4 times 51, is 1024 from
  // 205 to at least 816, which is 16 times 51, and is 2048 at 1051. The final case would overflow,
  // so its sums stop at INT64_MAX.
  const std::vector<Case> cases = {
      {51, 0, {51, 512, 563}},
      {51, 153, {204, 512, 716}},
      {51, 154, {205, 1024, 1229}},
      {51, 765, {816, 1024, 1840}},
      {51, 1000, {1051, 2048, 3099}},
      {1, 0, {1, 512, 513}},
      {INT64_MAX, 5, {INT64_MAX, 512, INT64_MAX}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_search_window(c.fetch_size, c.offset), c.window) << c.fetch_size << " " << c.offset;
  }
}

class AssetSearchRanking : public testing::LibraryTest {
 protected:
  void SetUp() override {
    // The base set-up opens the library; if it fails there is no database to fill, so the rest
    // must not run.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    // Rows without the searched words, so every word is rare enough to count.
    std::vector<std::pair<std::string, std::vector<MetadataField>>> fillers;
    // BM25 gives a word next to no weight once about half the rows hold it. With eight fillers and
    // four hits the ratio is (12 - 4 + 0.5) to (4 + 0.5), above 1, so its logarithm is positive
    // and scores can differ.
    for (int i = 0; i < 8; ++i) {
      fillers.push_back({"/w/x/filler " + std::to_string(i) + ".wav",
                         {{"Description", "hhh iii jjj"}, {"Library", "kkk lll mmm"}}});
    }
    add_files_with_fields(db(), fillers);
  }
  std::vector<std::string> paths(std::string_view text, AssetQueryScopeDto scope = {}) {
    auto found = search_assets_at_generation(db(), text, {}, {}, {.limit = 100}, std::move(scope),
                                             asset_query_generation());
    // A failed search is reported here and gives an empty list, so the caller's comparison fails
    // too instead of reading a missing result.
    EXPECT_TRUE(found) << found.error();
    std::vector<std::string> out;
    if (found) {
      for (const auto& row : found->rows) out.push_back(row.path);
    }
    return out;
  }
};

TEST_F(AssetSearchRanking, ColumnWeightsRankFileNameAboveTextAboveLibraryAbovePath) {
  // Columns of equal length everywhere, so only the column weights tell the hits apart;
  // the paths alone would order them the other way round.
  add_files_with_fields(db(), {
                      {"/w/0/qwertyterm/aaa.wav", {{"Description", "ccc ddd eee"}, {"Library", "eee fff ggg"}}},
                      {"/w/a/aaa bbb.wav", {{"Description", "ccc ddd eee"}, {"Library", "qwertyterm fff ggg"}}},
                      {"/w/b/aaa bbb.wav", {{"Description", "qwertyterm ccc ddd"}, {"Library", "eee fff ggg"}}},
                      {"/w/f/qwertyterm aaa.wav", {{"Description", "bbb ccc ddd"}, {"Library", "eee fff ggg"}}},
                  });
  // Gives every row the same import time, so that it cannot decide the order in place of the
  // column weights.
  exec("UPDATE assets SET imported_at = '2024-01-01 00:00:00'");
  const std::vector<std::string> order = {"/w/f/qwertyterm aaa.wav", "/w/b/aaa bbb.wav", "/w/a/aaa bbb.wav",
                                          "/w/0/qwertyterm/aaa.wav"};
  // One word with FTS5's own ranking, and with a filter through the scored strategy.
  EXPECT_EQ(paths("qwertyterm"), order);
  // Every file lies below /w, so the folder restricts nothing and just moves the request to the
  // other strategy; both have to rank alike.
  EXPECT_EQ(paths("qwertyterm", {.directory_paths = std::vector<std::string>{"/w"}}), order);
}

TEST_F(AssetSearchRanking, TermsTogetherInOneColumnOutrankScatteredTerms) {
  add_files_with_fields(db(), {
                      {"/r/alpha alpha alpha x.wav", {{"Description", "beta beta beta"}}},
                      {"/r/zz alpha beta.wav", {}},
                      {"/r/alpha gap gap gap gap gap gap gap beta.wav", {}},
                  });
  // The last file repeats each word three times but keeps them in separate columns, so word counts
  // alone could favour it. Both words in the file name win, and the pair side by side beats the
  // pair with seven words between.
  EXPECT_EQ(paths("alpha beta"), (std::vector<std::string>{"/r/zz alpha beta.wav",
                                                           "/r/alpha gap gap gap gap gap gap gap beta.wav",
                                                           "/r/alpha alpha alpha x.wav"}));
}

TEST_F(AssetSearchPagesLong, FullTextTimeOutComesFromItsSetting) {
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::string> seconds;  // nothing: no time-out
  };
  // The setting is in milliseconds, so +2500 gives 2.5 seconds. A negative number or a word falls
  // back to 15 seconds, and 0, even with blanks around it, turns the limit off.
  const std::vector<Case> cases = {
      {std::nullopt, "15"}, {"+2500", "2.5"}, {"-1", "15"}, {"soon", "15"}, {" 0 ", std::nullopt}};
  for (const auto& c : cases) {
    if (c.setting) {
      env().set("QUILLMAR_ASSET_FTS_QUERY_TIMEOUT_MS", *c.setting);
    } else {
      env().unset("QUILLMAR_ASSET_FTS_QUERY_TIMEOUT_MS");
    }
    // The excluded word leaves enough hits to fill the page of 20, as the case without a time-out
    // shows, while adding work to the statement. The clock then reports an hour gone at the next
    // reading.
    auto found = search("recorded take", {}, {.exclude_keywords = "zzzz-not-there"}, {.limit = 20}, {},
                        search_jumping_clock());
    if (c.seconds) {
      ASSERT_FALSE(found) << c.setting.value_or("unset");
      EXPECT_EQ(found.error(), "数据库查询超过 " + *c.seconds + " 秒，已停止。请缩小搜索范围或减少筛选条件。");
    } else {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->rows.size(), 20u);
    }
  }
}

TEST_F(AssetSearchPagesLong, WarmingIndexTurnsATimedOutBlankSearchIntoAWarmingPage) {
  env().set("QUILLMAR_ASSET_QUERY_BACKEND", "auto");
  ::testing::internal::CaptureStderr();
  // Sorting every row takes the statement past a progress check.
  auto found = search("", {}, {}, {.limit = 50, .sort = AssetQuerySortDto{.key = "Description", .direction = "asc"}},
                      {.rating_min = 0}, search_jumping_clock());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found) << found.error();
  // The empty page stands for "not ready yet", not for "no hits": the backend name index_warming
  // is what tells the two apart.
  EXPECT_TRUE(found->rows.empty());
  EXPECT_FALSE(found->has_more);
  ASSERT_TRUE(found->diagnostics);
  EXPECT_EQ(found->diagnostics->backend, "index_warming");
  EXPECT_EQ(found->diagnostics->fallback_reason, "index_unavailable");
  EXPECT_THAT(log, HasSubstr("[Quillmar][db] search_assets index_warming fallback_timeout rows=0 elapsed_ms="));

  // A search with text is no warming request: its time-out is an error.
  auto text = search("recorded take", {}, {.exclude_keywords = "zzzz-not-there"}, {.limit = 50}, {.rating_min = 0},
                     search_jumping_clock());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "数据库查询超过 15 秒，已停止。请缩小搜索范围或减少筛选条件。");
}

TEST_F(AssetSearchPagesLong, ANewerRequestStopsARunningSearch) {
  // Taken before the other thread starts, so its advance is certain to make this number outdated.
  const uint64_t generation = asset_query_generation();
  // The statement's first progress check wakes another thread, which issues a newer
  // request; the statement waits for it and is stopped at its next check.
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool bumped = false;
  std::thread newer([&] {
    // Waits with a condition, so it does not matter whether the search signals before or after
    // this thread gets here. Waiting releases the mutex, which lets the clock set the flag.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running; });
    advance_asset_query_generation();
    bumped = true;
    changed.notify_all();
  });
  int readings = 0;
  const auto start = Clock::now();
  auto clock = [&] {
    // Reading 0 sets the deadline's start and reading 1 is the first progress check. The search is
    // held there until the generation has moved, so it is certain to be running when the newer
    // request arrives.
    if (readings++ == 1) {
      std::unique_lock lock(mutex);
      running = true;
      changed.notify_all();
      changed.wait(lock, [&] { return bumped; });
    }
    // Time never moves for this search, so the time-out cannot fire and the stop has to come from
    // the generation.
    return start;
  };
  auto found = search_assets_at_generation(db(), "recorded take", {.library = "BOOM Library"},
                                           {.exclude_keywords = "zzzz-not-there"}, {.limit = 20}, {}, generation,
                                           clock);
  {
    // If the search ends before its second reading, nobody has woken the other thread. Setting the
    // flag here lets it finish; otherwise join would wait for ever.
    std::lock_guard lock(mutex);
    running = true;
    changed.notify_all();
  }
  newer.join();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), kSearchCancelled);
}

TEST_F(AssetSearchPages, OutdatedGenerationFailsBeforeOpeningAConnection) {
  // Without its file no read connection can be opened: only the generation check can answer.
  std::filesystem::rename(fixture_->db_path(), fixture_->db_path().string() + ".moved");
  // The old number is read first and then overtaken, which makes the request stale before it
  // starts.
  const uint64_t stale = asset_query_generation();
  advance_asset_query_generation();

  auto cancelled = search_assets_at_generation(db(), "gunshot", {}, {}, {}, {}, stale);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), kSearchCancelled);

  // The counterpart with a current generation gets past that check and fails on the missing file,
  // which proves that the file was really out of reach in the first call.
  auto current = search("gunshot");
  ASSERT_FALSE(current);
  EXPECT_THAT(current.error(), ::testing::StartsWith("failed to open read connection for search_assets"));
}

TEST(AssetSearchInMemory, InMemoryLibraryIsSearchedOnTheWriteConnection) {
  // Declared before the library, so it is destroyed after it and the home outlives the open
  // database.
  testing::ScopedHome home;
  auto opened = AppDb::open_at(":memory:");
  ASSERT_TRUE(opened) << opened.error();
  const AppDb& db = **opened;
  // An in-memory SQLite database belongs to the connection that created it; a separately opened
  // read connection would see an empty one. Finding these files shows that the search used the
  // connection that wrote them.
  add_files_with_fields(db, {{"/m/door one.wav", {}}, {"/m/door two.wav", {}}, {"/m/wind.wav", {}}});

  auto found = search_assets_at_generation(db, "door", {}, {}, {}, {}, asset_query_generation());
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> paths;
  for (const auto& row : found->rows) paths.push_back(row.path);
  EXPECT_THAT(paths, UnorderedElementsAreArray({"/m/door one.wav", "/m/door two.wav"}));

  // The blank filtered search takes the other path through the same connection. One row out of
  // three leaves a remainder, so a cursor has to come back.
  auto listed = search_assets_at_generation(db, "", {}, {}, {.limit = 1}, {.rating_min = 0}, asset_query_generation());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->rows.size(), 1u);
  EXPECT_TRUE(listed->next_cursor);
}

}  // namespace
}  // namespace quillmar::db
