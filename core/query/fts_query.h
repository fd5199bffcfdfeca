#pragma once
// The search text a user typed, turned into what the asset search binds as parameters:
// the FTS5 MATCH expression over `assets_fts`, the ranking expressions that score its
// hits, the LIKE pattern for text without a full-text term, and the match count that
// picks the search plan. Also the word-form table behind plural expansion and its
// process-wide switch.
//
// User text only ever reaches SQL as a bound value: every term is reduced to letters,
// digits, '_' and '-' (any other character becomes a separator, as in the index) and
// written inside double quotes, so an expression is always valid FTS5 and never carries
// operators, column filters or quotes of the user's. A term of two or more digits alone
// is a prefix ("440"*), so a number finds the words that begin with it (440Hz, 24bit).
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/query/search_boost.h"
#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {

// The full-text parts of one search text. A ranking expression is absent when no group
// contributed one; `column_phrase_expression` is present whenever there is a match.
struct FtsQueryParts {
  // Selects the hits: every term of a group, groups joined with OR.
  std::string match_expression;
  // Each group's tokens as one phrase inside one ranked column.
  std::optional<std::string> column_phrase_expression;
  // Each group's tokens within five tokens of each other inside one ranked column.
  std::optional<std::string> near_expression;
  // Each group's tokens together inside one ranked column.
  std::optional<std::string> column_terms_expression;
  // Each group's tokens anywhere in the row.
  std::optional<std::string> terms_expression;
  // Some group has two or more tokens.
  bool has_multi_token_group = false;
  // For every group, the number of each token's own phrase in `match_expression`
  // (phrases counted from 0 in the order they appear), and the expression's phrase count:
  // what a ranking boost reads from a hit's positions instead of matching again.
  std::vector<std::vector<int>> word_phrases;
  int phrase_count = 0;

  // The same parts under the names of the search's ranking ladder.
  const std::optional<std::string>& all_terms_in_column() const { return column_phrase_expression; }
  const std::optional<std::string>& terms_near_in_column() const { return near_expression; }
  const std::optional<std::string>& exact_terms_in_column() const { return column_terms_expression; }
  const std::optional<std::string>& exact_terms() const { return terms_expression; }
  bool multi_term() const { return has_multi_token_group; }

  friend bool operator==(const FtsQueryParts&, const FtsQueryParts&) = default;
};

// The columns of `assets_fts` the column-restricted expressions name: all of them but
// `search_text`, in index order.
inline constexpr std::array<std::string_view, 15> FTS_RANKED_COLUMNS = {
    "filename", "path",       "audio_filetype", "library",     "category",       "subcategory", "description", "keywords",
    "super_tag", "mark_color", "fx_name",       "filename_tr", "description_tr", "keywords_tr", "fx_name_tr"};

// The layout of the scoring call (core/query/search_boost.h) that answers the parts'
// ranking expression of `shape` from a hit's positions: the phrase expression for every
// group, the other three for groups of two or more tokens. Absent exactly when that
// expression is.
std::optional<std::string> search_boost_layout_of(const FtsQueryParts& parts, SearchBoostShape shape);

// Caps that bound the size of an expression.
inline constexpr size_t FTS_MAX_GROUPS = 6;
inline constexpr size_t FTS_MAX_GROUP_TOKENS = 8;
// The distance of the NEAR ranking expression.
inline constexpr int FTS_NEAR_DISTANCE = 5;

// Whether search words are expanded with their other word forms; set from the GUI's
// settings, read once per query. Initially on.
inline std::atomic<bool> SEARCH_PLURAL_EXPANSION_ENABLED{true};

namespace inflection_map {

// Lower-case English word -> its other word forms, in the table's order.
using WordFormMap = std::unordered_map<std::string, std::vector<std::string>>;

// Reads table text: lines split at LF, each a word, one TAB and forms split at single
// spaces. Lines without a TAB, an empty word or empty forms are skipped; a repeated word
// replaces the earlier line.
WordFormMap parse(std::string_view text);

// The table the program carries ("search/word_forms.tsv"), built on first use and kept
// for the life of the process. Empty when the build had no dictionary to make it from.
class LazyWordFormMap {
 public:
  const WordFormMap& get() const;
  // The forms of `word` (exact, lower-case), or nullptr.
  const std::vector<std::string>* find(std::string_view word) const;
};
inline constexpr LazyWordFormMap MAP{};

}  // namespace inflection_map

// Letters and digits of any script: the Alphabetic property or a numeric category.
bool is_alphanumeric(char32_t code_point);

// The match expression of `build_fts_query_parts_with` with plural expansion off; for
// the full-text health check.
std::optional<std::string> build_fts_query(std::string_view text);

// All parts for a search text; '|' separates up to six OR groups. Nothing when the text
// yields no term. `plural` expands eligible words with the carried word-form table.
std::optional<FtsQueryParts> build_fts_query_parts_with(std::string_view text, bool plural);
// The same with a given word-form table.
std::optional<FtsQueryParts> build_fts_query_parts_with(std::string_view text, bool plural,
                                                        const inflection_map::WordFormMap& forms);

// The parts of one group (no '|' handling): at most eight tokens joined with AND.
std::optional<FtsQueryParts> build_fts_group(std::string_view text, bool plural);
std::optional<FtsQueryParts> build_fts_group(std::string_view text, bool plural,
                                             const inflection_map::WordFormMap& forms);

// One item unchanged; two or more each in parentheses, joined with " OR "; "" for none.
std::string join_fts_or_groups(const std::vector<std::string>& items);

// Escapes '\', '%' and '_' for a LIKE pattern with ESCAPE '\'.
std::string escape_like(std::string_view text);

// "%text%" of the trimmed, escaped text; nothing when it is blank or has fewer than three
// letters or digits (such a LIKE scan is refused as unsafe).
std::optional<std::string> build_like_fallback_pattern(std::string_view text);

// The number of `assets_fts` rows the expression matches; errors read
// "failed to count {label}: {database error}".
Result<int64_t> count_fts_matches(const Connection& conn, std::string_view expression, std::string_view label);

}  // namespace quillmar::db
