// The pure rules of the list road: page sizes, the query kind, the token scope merged into
// the tab's scope, translated terms, the folder search's validity and the notices.
#include "gui/models/list_road.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gui/models/supertag_config.h"

namespace quillmar::app {
namespace {

using ::testing::ElementsAre;

TEST(ListQueryRules, FirstPageLimits) {
  // Limits are held between 100 and 2000: 10 is raised, 5000 is cut, and values between them pass
  // unchanged.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> clamps = {{10, 100}, {100, 100}, {1500, 1500}, {5000, 2000}};
  for (const auto& [asked, limit] : clamps) EXPECT_EQ(clamp_first_page_limit(asked), limit) << asked;
  const float inf = std::numeric_limits<float>::infinity();
  // The results fit 100 plus one row for each started 20 units of offset, held to 2000: 1000 gives
  // 150, 1 gives 101, and 50000 would give 2600. Zero, negative, infinite and NaN offsets fall
  // back to 100. The largest float must reach the cap without an overflowing conversion. The
  // smallest positive one must still count as started, although dividing it by 20 in float would
  // round to zero.
  const std::vector<std::pair<float, std::uint64_t>> scrolls = {
      {2000.0f, 200}, {1.0f, 101}, {0.0f, 100}, {-5.0f, 100}, {inf, 100}, {std::nanf(""), 100},
      {50000.0f, 2000}, {1000.0f, 150}, {100000.0f, 2000}, {std::numeric_limits<float>::max(), 2000},
      {std::numeric_limits<float>::denorm_min(), 101}};
  for (const auto& [offset, limit] : scrolls) EXPECT_EQ(first_page_limit_for_scroll(offset), limit) << offset;
}

TEST(ListQueryRules, TheKindFollowsTheFilterAndTheText) {
  db::AssetFilterDto filter;
  filter.library = "Lib";
  const auto ucs = build_list_query("", filter, {}, std::nullopt);
  EXPECT_EQ(list_query_kind(ucs), "ucs");
  EXPECT_FALSE(has_text_search(ucs)) << "a quick filter with no text is no text search";
  EXPECT_EQ(list_query_kind(build_list_query("", std::nullopt, {}, std::nullopt)), "assets");
  const auto search = build_list_query("rain", std::nullopt, {}, list_sort("Filename", false));
  EXPECT_EQ(list_query_kind(search), "search");
  EXPECT_TRUE(has_text_search(search));
  // `std::get` throws if the query is of another kind, so this also confirms the type behind the
  // name "search".
  const auto& sorted = std::get<backend::ListQuerySearch>(search);
  ASSERT_TRUE(sorted.sort);
  EXPECT_EQ(sorted.sort->direction, "desc");
  // U+3000 is the full-width space of Chinese and Japanese input; a text of nothing but such
  // blanks counts as empty.
  EXPECT_FALSE(has_text_search(build_list_query("\u3000 ", filter, {}, std::nullopt)));
}

// The tags of both scopes are joined, with the scope's first. For the other fields a value set in
// the tokens wins, so the rating goes from 1 to 3, and an unset one leaves the scope's value, as
// with the colour and the directories.
TEST(ListQueryRules, TokensReplaceTheScopesFiltersAndAddTheirTags) {
  db::AssetQueryScopeDto scope;
  scope.directory_paths = std::vector<std::string>{"/a"};
  scope.super_tags = std::vector<std::string>{"Old"};
  scope.rating_min = 1;
  scope.mark_color = "#111111";
  db::AssetQueryScopeDto tokens;
  tokens.super_tags = std::vector<std::string>{"New"};
  tokens.rating_min = 3;
  tokens.favorite_only = true;
  const auto merged = merge_token_scope(scope, tokens);
  EXPECT_THAT(*merged.super_tags, ElementsAre("Old", "New"));
  EXPECT_EQ(merged.rating_min, 3);
  EXPECT_EQ(merged.mark_color, "#111111");
  EXPECT_EQ(merged.favorite_only, true);
  EXPECT_EQ(merged.directory_paths, scope.directory_paths);
  // Without a scope in the tab, the tokens alone form the result.
  EXPECT_THAT(*merge_token_scope(std::nullopt, tokens).super_tags, ElementsAre("New"));
}

TEST(ListQueryRules, TranslatedTermsWidenTheSearch) {
  struct Case {
    std::vector<std::string> translated;
    std::string query;
    std::vector<std::string> terms;
  };
  // Terms are trimmed, then blanks, repeats and the query itself are dropped. Of the five in the
  // second case, "rain" and "shower" remain and are joined to the query with " | ". In the third
  // case nothing is left, so the query stays as typed.
  const std::vector<Case> cases = {
      {{}, "雨", {}},
      {{" rain ", "rain", "", "雨", "shower"}, "雨 | rain | shower", {"rain", "shower"}},
      {{" 雨 "}, "雨", {}},
  };
  for (const auto& c : cases) {
    const auto expanded = expand_search_terms("雨", c.translated);
    EXPECT_EQ(expanded.query_text, c.query);
    EXPECT_EQ(expanded.expansion_terms, c.terms);
  }
}

TEST(ListQueryRules, TheLastFolderSearchHoldsOnlyForTheSameSearchWithNothingElsePending) {
  PendingSearchDirectories last;
  last.query_text = "rain";
  last.display_text = "rain";
  last.request_serial = 4;
  PendingSearchDirectories next = last;
  // The serial differs for each request, so it must not take part in the comparison; otherwise no
  // earlier search would ever match.
  next.request_serial = 9;
  EXPECT_TRUE(folder_search_stays_valid(last, false, true, next));
  EXPECT_FALSE(folder_search_stays_valid(std::nullopt, false, true, next));
  EXPECT_FALSE(folder_search_stays_valid(last, true, true, next)) << "another search asked or running";
  EXPECT_FALSE(folder_search_stays_valid(last, false, false, next)) << "no results held";
  auto other_scope = next;
  other_scope.scope.favorite_only = true;
  EXPECT_FALSE(folder_search_stays_valid(last, false, true, other_scope));
  auto empty = next;
  empty.query_text.clear();
  // Both texts are empty and therefore equal, which shows that an empty search is refused on its
  // own account and not because of a difference.
  auto last_empty = last;
  last_empty.query_text.clear();
  EXPECT_FALSE(folder_search_stays_valid(last_empty, false, true, empty));
}

TEST(ListQueryRules, NoticesQuoteAtMostSixTerms) {
  const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  const std::vector<std::string> two = {"a", "b"};
  EXPECT_EQ(format_search_searching("雨", {}), "搜索“雨”：正在搜索匹配素材");
  // The seventh term is replaced by "..." in this notice, while the notice about missing counts
  // further down simply stops after the sixth.
  EXPECT_EQ(format_search_searching("雨", seven), "搜索“雨”（扩展词：a | b | c | d | e | f | ...）：正在搜索匹配素材");
  EXPECT_EQ(format_search_notice("雨", two, 12), "搜索“雨”（扩展词：a | b）：找到 12 个素材");
  EXPECT_EQ(format_search_notice_shown("雨", {}, 100), "搜索“雨”：已显示 100 个素材，正在统计总数");
  EXPECT_EQ(format_search_notice_failed("雨", {}, "timeout"), "搜索“雨”：timeout");
  EXPECT_EQ(format_directory_counts_unavailable("雨", seven),
            "搜索“雨 (a | b | c | d | e | f)”：结果已显示，匹配数量暂不可用");
  EXPECT_EQ(format_directory_counts_unavailable("雨", {}), "搜索“雨”：结果已显示，匹配数量暂不可用");
}

// The same key flips the direction at each call. The stored direction matters only for that key:
// Duration starts ascending although the Filename sort was descending.
TEST(ListQueryRules, SortToggles) {
  auto first = toggled_sort(std::nullopt, false, "Filename");
  EXPECT_EQ(first.key, "Filename");
  EXPECT_TRUE(first.ascending);
  auto second = toggled_sort(first.key, first.ascending, "Filename");
  EXPECT_FALSE(second.ascending);
  EXPECT_TRUE(toggled_sort(second.key, second.ascending, "Filename").ascending);
  EXPECT_TRUE(toggled_sort(second.key, false, "Duration").ascending) << "a new key starts ascending";
}

TEST(ListQueryRules, PaletteColoursComeFromTheReadableEntries) {
  const std::vector<std::string> palette = {"nope", "#00D2A9", "#abc"};
  // The choice is random, so one draw could hit the readable entry by luck; fifty make it very
  // unlikely that a wrongly accepted entry goes unnoticed.
  for (int i = 0; i < 50; ++i) {
    const auto colour = random_palette_color(palette);
    EXPECT_EQ(colour, "#00D2A9") << "a three-digit colour is not a palette colour";
  }
  // With no readable entry there is nothing to draw from, and a fixed colour is returned instead
  // of an empty string.
  EXPECT_EQ(random_palette_color(std::vector<std::string>{"x"}), "#FF7E79");
}

}  // namespace
}  // namespace quillmar::app
