// Splitting the search text into free words and filter tokens.
#include "gui/models/search_tokens.h"

#include <gtest/gtest.h>

namespace quillmar::app {
namespace {

using Strings = std::vector<std::string>;

// The scope is compared as a whole, so each row also proves that the filters it does not mention
// stay unset.
struct TokenCase {
  const char* what;
  std::string input;
  std::string text;
  bool has_filter_tokens;
  db::AssetQueryScopeDto scope;
};

// Takes the tags in the order they were typed, repeats included, because the parser is expected
// neither to sort nor to merge them.
db::AssetQueryScopeDto with_tags(Strings tags) {
  db::AssetQueryScopeDto scope;
  scope.super_tags = std::move(tags);
  return scope;
}
// A bound given as nullopt stays unset, which is how a row says that the parser must not touch
// that side.
db::AssetQueryScopeDto with_ratings(std::optional<std::int64_t> min, std::optional<std::int64_t> max) {
  db::AssetQueryScopeDto scope;
  scope.rating_min = min;
  scope.rating_max = max;
  return scope;
}
// The colour and the marked-only flag are separate fields: "mark:any" sets just the flag, and
// other text after the prefix sets just the colour.
db::AssetQueryScopeDto with_mark(std::optional<std::string> color, std::optional<bool> marked_only) {
  db::AssetQueryScopeDto scope;
  scope.mark_color = std::move(color);
  scope.marked_only = marked_only;
  return scope;
}
db::AssetQueryScopeDto favourites_only() {
  db::AssetQueryScopeDto scope;
  scope.favorite_only = true;
  return scope;
}

TEST(SearchTokensTest, Table) {
  // The flag has_filter_tokens does not mean that the scope changed. "rating:five" sets no bound
  // but still counts as a filter token, while "favorite:no" is taken out of the text and does not
  // count. Within one filter the later token wins: "rating:2 rating:>=4" first sets the lower
  // bound to 2, then replaces it with 4, and the upper bound stays unset.
  const TokenCase cases[] = {
      {"words only", "  rain  on\troof ", "rain on roof", false, {}},
      {"ideographic and other Unicode spaces separate words", "雨\u3000屋根\u2003tin\u205Fcan\u1680x", "雨 屋根 tin can x",
       false, {}},
      {"only tags", "tag:weather tag:rain", "", true, with_tags({"weather", "rain"})},
      {"tags keep order and repeats", "tag:b tag:a tag:b", "", true, with_tags({"b", "a", "b"})},
      {"a bare tag prefix appends an empty tag", "tag:", "", true, with_tags({""})},
      {"a capitalised prefix is a word", "Tag:x Mark:any Rating:3 Favorite:yes", "Tag:x Mark:any Rating:3 Favorite:yes",
       false, {}},
      {"mark any in any case marks only", "rain mark:ANY", "rain", true, with_mark(std::nullopt, true)},
      {"the later mark colour wins", "mark:#f00 mark:#0f0", "", true, with_mark("#0f0", std::nullopt)},
      {"a bare mark prefix sets an empty colour", "mark:", "", true, with_mark("", std::nullopt)},
      {"mark with more than any is a colour", "mark:anyx", "", true, with_mark("anyx", std::nullopt)},
      {"rating bounds", "rating:>=3 rating:<=4 door", "door", true, with_ratings(3, 4)},
      {"a plain rating is the lower bound", "rating:2", "", true, with_ratings(2, std::nullopt)},
      {"a later rating overwrites", "rating:2 rating:>=4", "", true, with_ratings(4, std::nullopt)},
      {"negative bounds parse", "rating:-2 rating:>=-3", "", true, with_ratings(-3, std::nullopt)},
      {"a word after the rating prefix sets nothing", "rating:five", "", true, {}},
      {"a bare comparison sets nothing", "rating:>=", "", true, {}},
      {"a lone sign sets nothing", "rating:+", "", true, {}},
      {"a doubled sign sets nothing", "rating:+-1", "", true, {}},
      {"a plus sign is allowed", "rating:+5", "", true, with_ratings(5, std::nullopt)},
      {"beyond 64 bits sets nothing", "rating:9223372036854775808", "", true, {}},
      {"the lowest 64-bit value", "rating:-9223372036854775808", "", true,
       with_ratings(std::numeric_limits<std::int64_t>::min(), std::nullopt)},
      {"favourite yes in any case", "favorite:YES", "", true, favourites_only()},
      {"favourite 1 and true", "favorite:1 favorite:True", "", true, favourites_only()},
      {"favourite no is dropped", "a favorite:no b", "a b", false, {}},
      {"favourite without a value is dropped", "favorite:", "", false, {}},
      {"mixed", "rain tag:weather mark:any", "rain", true,
       [] {
         // The helpers above set one kind of filter each, so a scope with both tags and a mark is
         // put together in place.
         auto scope = with_tags({"weather"});
         scope.marked_only = true;
         return scope;
       }()},
      {"empty", " \u3000 ", "", false, {}},
  };
  for (const auto& c : cases) {
    const auto tokens = parse_search_tokens(c.input);
    EXPECT_EQ(tokens.text, c.text) << c.what;
    EXPECT_EQ(tokens.has_filter_tokens, c.has_filter_tokens) << c.what;
    EXPECT_EQ(tokens.scope, c.scope) << c.what;
  }
}

TEST(SearchTokensTest, InvalidUtf8IsPartOfAWord) {
  // Bytes that are not valid UTF-8 must come through unchanged, and the space after them must
  // still separate words. That space also ends the hex escape in the literal: a "b" written
  // directly after \xfe would be read as one more hex digit.
  const auto tokens = parse_search_tokens("a\xff\xfe b");
  EXPECT_EQ(tokens.text, "a\xff\xfe b");
}

}  // namespace
}  // namespace quillmar::app
