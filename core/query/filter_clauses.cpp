/*
 * Turns the parts of an asset query into SQL text that starts with " AND ", appended to a
 * statement whose WHERE clause already holds a condition. Every user value goes into `params` and
 * appears in the SQL only as ?N, N being its 1-based position there. The append functions can
 * therefore be chained in any order on one pair of `sql` and `params`, as long as nothing already
 * in the vector is moved or removed. Blank or unusable values are mostly treated as absent, and
 * the boolean results tell whether a condition was added.
 */
#include "core/query/filter_clauses.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/query/fts_query.h"
#include "core/db/schema_inspection.h"
#include "core/runtime/watch_paths.h"
#include "core/base/fatal_error.h"
#include "core/db/ucs.h"

namespace quillmar::db {

namespace {

// Indentation of the multi-line fragments; it has no effect on the SQL.
constexpr std::string_view INNER = "\n            ";
constexpr std::string_view INNER_AND = "\n              ";
constexpr std::string_view CLOSE = "\n        )";

// The text columns an excluded keyword is looked for in (`mark_color` is not).
constexpr std::array<std::string_view, 15> EXCLUDE_KEYWORD_COLUMNS = {
    "filename",
    "path",
    "IFNULL(audio_filetype, '')",
    "IFNULL(library, '')",
    "IFNULL(category, '')",
    "IFNULL(subcategory, '')",
    "IFNULL(description, '')",
    "IFNULL(keywords, '')",
    "IFNULL(super_tag, '')",
    "IFNULL(search_text, '')",
    "IFNULL(fx_name, '')",
    "IFNULL(filename_tr, '')",
    "IFNULL(description_tr, '')",
    "IFNULL(keywords_tr, '')",
    "IFNULL(fx_name_tr, '')",
};

// Appends the value and returns its 1-based position.
size_t push_param(std::vector<std::string>& params, std::string value) {
  params.push_back(std::move(value));
  return params.size();
}

// The trimmed value, or nothing when it is absent or blank.
std::optional<std::string_view> non_blank(const std::optional<std::string>& value) {
  // The result is a view into the caller's string, so it must be copied before that string goes
  // away; the callers copy it when they bind it.
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Whole milliseconds as decimal text without fraction or exponent; -0 reads as 0.
std::string milliseconds_text(double milliseconds) {
  // Negative zero compares equal to 0.0, so this assignment replaces it; otherwise the format
  // would give "-0".
  if (milliseconds == 0.0) milliseconds = 0.0;
  return fmt::format("{:.0f}", milliseconds);
}

// NaN and infinities are rejected along with negative values, since they have no usable
// millisecond text.
bool usable_duration(const std::optional<double>& seconds) {
  return seconds && std::isfinite(*seconds) && *seconds >= 0.0;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

bool append_exact_filter(std::string& sql, std::vector<std::string>& params, std::string_view column,
                         const std::optional<std::string>& value) {
  // A column name cannot be bound as a parameter and is spliced into the SQL, hence the check.
  // Failing it is a programming error, not a user error, so it is fatal even when the value is
  // blank.
  if (!is_sql_identifier(column)) fatal_error(fmt::format("exact filter on a column that is not a name: {}", column));
  const auto trimmed = non_blank(value);
  if (!trimmed) return false;
  const size_t n = push_param(params, std::string(*trimmed));
  sql += fmt::format(" AND {} COLLATE NOCASE = ?{}", column, n);
  return true;
}

// With a category, the lookup supplies the category and subcategory pairs to accept, and a row has
// to match one whole pair. Without a category there is nothing to look up, and the subcategory is
// compared on its own.
bool append_taxonomy_filter(std::string& sql, std::vector<std::string>& params,
                            const std::optional<std::string>& category, const std::optional<std::string>& subcategory,
                            const CategoryAliasLookup& aliases) {
  const auto trimmed_category = non_blank(category);
  if (!trimmed_category) return append_exact_filter(sql, params, "subcategory", subcategory);

  std::optional<std::string> trimmed_subcategory;
  if (const auto sub = non_blank(subcategory)) trimmed_subcategory = std::string(*sub);
  const auto pairs = aliases(*trimmed_category, trimmed_subcategory);
  if (pairs.empty()) {
    bool appended = append_exact_filter(sql, params, "category", category);
    // The call stands before `|| appended` so that it always runs; the other way round, an
    // appended category would short-circuit it and the subcategory condition would be lost.
    appended = append_exact_filter(sql, params, "subcategory", subcategory) || appended;
    return appended;
  }

  std::vector<std::string> elements;
  elements.reserve(pairs.size());
  // Two pairs after three earlier parameters become (?4 and ?5) OR (?6 and ?7).
  for (const auto& [pair_category, pair_subcategory] : pairs) {
    const size_t c = push_param(params, pair_category);
    const size_t s = push_param(params, pair_subcategory);
    elements.push_back(
        fmt::format("(category COLLATE NOCASE = ?{} AND subcategory COLLATE NOCASE = ?{})", c, s));
  }
  // The outer parentheses are needed because AND binds tighter than OR; without them a row
  // matching a later pair would bypass the conditions before it.
  sql += " AND (" + join(elements, " OR ") + ")";
  return true;
}

bool append_taxonomy_filter(std::string& sql, std::vector<std::string>& params,
                            const std::optional<std::string>& category,
                            const std::optional<std::string>& subcategory) {
  return append_taxonomy_filter(
      sql, params, category, subcategory,
      [](std::string_view wanted, const std::optional<std::string>& sub) {
        return ucs::category_filter_aliases(wanted, sub);
      });
}

bool append_advanced_filter(std::string& sql, std::vector<std::string>& params, const AdvancedAssetFilterDto& filter) {
  const size_t before = sql.size();
  if (const auto filetype = non_blank(filter.filetype)) {
    sql += fmt::format(" AND audio_filetype COLLATE NOCASE = ?{}", push_param(params, std::string(*filetype)));
  }
  // A negative bound counts as absent, while 0 is a real value and is bound.
  auto integer_bound = [&](const std::optional<int64_t>& value, std::string_view condition) {
    if (!value || *value < 0) return;
    sql += fmt::format(" AND {} ?{}", condition, push_param(params, std::to_string(*value)));
  };
  integer_bound(filter.sample_rate_min, "sample_rate >=");
  integer_bound(filter.sample_rate_max, "sample_rate <=");
  integer_bound(filter.channels, "channels =");
  // Rounded inwards, so both bounds stay inside the range asked for.
  if (usable_duration(filter.duration_min)) {
    // A bound of 1.2345 s is 1234.5 ms: as a minimum it becomes 1235, as a maximum 1234. Using it
    // for both therefore matches no row.
    const std::string ms = milliseconds_text(std::ceil(*filter.duration_min * 1000.0));
    sql += fmt::format(" AND duration_ms >= ?{}", push_param(params, ms));
  }
  if (usable_duration(filter.duration_max)) {
    const std::string ms = milliseconds_text(std::floor(*filter.duration_max * 1000.0));
    sql += fmt::format(" AND duration_ms <= ?{}", push_param(params, ms));
  }
  for (const auto& keyword : parse_exclude_keywords(filter.exclude_keywords.value_or(""))) {
    // One parameter serves all the column comparisons of a keyword. The pattern's escape character
    // has to stay the one named in the ESCAPE clause below.
    const size_t n = push_param(params, "%" + escape_like(keyword) + "%");
    // Each keyword gets its own NOT group, so a hit on any one of them excludes the row. The
    // IFNULL wrappers matter here: a NULL column would make the OR, and with it the NOT, NULL, and
    // the row would vanish without containing the keyword.
    sql += " AND NOT (";
    for (size_t i = 0; i < EXCLUDE_KEYWORD_COLUMNS.size(); ++i) {
      if (i > 0) sql += " OR ";
      sql += fmt::format("{} LIKE ?{} ESCAPE '\\'", EXCLUDE_KEYWORD_COLUMNS[i], n);
    }
    sql += ")";
  }
  return sql.size() != before;
}

// Splits at the separators and keeps the pieces in order of first appearance. "Wind, wind;rain"
// gives "Wind" and "rain": duplicates are found by ASCII case folding, and the first spelling is
// kept.
std::vector<std::string> parse_exclude_keywords(std::string_view text) {
  static constexpr std::array<std::string_view, 5> SEPARATORS = {"\n", ",", ";", "\xEF\xBC\x9B", "\xEF\xBC\x8C"};
  std::vector<std::string> keywords;
  std::vector<std::string> seen;
  auto take = [&](std::string_view piece) {
    const std::string_view trimmed = text::trim_unicode_white_space(piece);
    // The length is counted in characters, not bytes, and a piece that is too long is dropped
    // whole rather than cut.
    if (trimmed.empty() || utf8::char_count(trimmed) > MAX_EXCLUDE_KEYWORD_CHARS) return;
    std::string folded = text::ascii_lowercase(trimmed);
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) return;
    seen.push_back(std::move(folded));
    keywords.emplace_back(trimmed);
  };
  size_t start = 0;
  size_t i = 0;
  // The limit counts kept keywords, so blank, overlong and duplicate pieces do not use it up.
  // Stepping by single bytes is fine in UTF-8, where a multi-byte separator cannot match in the
  // middle of another character.
  while (i < text.size() && keywords.size() < MAX_EXCLUDE_KEYWORDS) {
    const auto separator = std::find_if(SEPARATORS.begin(), SEPARATORS.end(),
                                        [&](std::string_view s) { return text.substr(i).starts_with(s); });
    if (separator == SEPARATORS.end()) {
      ++i;
      continue;
    }
    take(text.substr(start, i - start));
    i += separator->size();
    start = i;
  }
  // The last piece has no separator after it and is taken here. The check is needed because a loop
  // stopped by the limit leaves the whole unsplit rest behind `start`.
  if (keywords.size() < MAX_EXCLUDE_KEYWORDS) take(text.substr(start));
  return keywords;
}

// Blank entries take no parameter: "a", " ", "b" after two earlier parameters give ?3 and ?4. An
// absent list and one without usable entries both return nothing, so callers that treat them
// differently test the optional first.
std::vector<std::string> append_non_empty_placeholders(std::vector<std::string>& params,
                                                       const std::optional<std::vector<std::string>>& values) {
  std::vector<std::string> placeholders;
  if (!values) return placeholders;
  for (const auto& value : *values) {
    const std::string_view trimmed = text::trim_unicode_white_space(value);
    if (trimmed.empty()) continue;
    placeholders.push_back(fmt::format("?{}", push_param(params, std::string(trimmed))));
  }
  return placeholders;
}

bool append_directory_filter(std::string& sql, std::vector<std::string>& params,
                             const std::optional<std::vector<std::string>>& directories) {
  if (!directories) return false;
  std::vector<std::string> elements;
  for (const auto& directory : *directories) {
    const std::string normalized = normalize_watch_path(directory);
    if (normalized.empty()) continue;  // a bare root restricts nothing
    // The range lets an index on `path` narrow the rows, but it also admits siblings. For the
    // normalized directory "/snd/fx", "/snd/fx2/a.wav" lies inside it because '2' sorts after '/'.
    // The substr test then requires a separator at character 8, which drops the sibling and
    // accepts either kind of slash.
    const size_t lower = push_param(params, normalized + "/");
    // U+10FFFF sorts after every character a stored path can hold.
    const size_t upper = push_param(params, normalized + "\xF4\x8F\xBF\xBF");
    // SQLite's substr counts characters of text from 1, so the position comes from the character
    // count; a byte count would point too far in a path with non-ASCII names.
    const size_t separator = push_param(params, std::to_string(utf8::char_count(normalized) + 1));
    elements.push_back(fmt::format("(path >= ?{} AND path < ?{}{}AND substr(path, ?{}, 1) IN ('/', '\\'))", lower,
                                   upper, INNER, separator));
  }
  if (elements.empty()) return false;
  sql += " AND (" + join(elements, " OR ") + ")";
  return true;
}

// Conditions are joined with AND. The subqueries refer to `assets.artwork_id` and
// `assets.local_id`, so the enclosing statement has to expose the table under the name `assets`.
bool append_scope_filter(std::string& sql, std::vector<std::string>& params, const AssetQueryScopeDto& scope) {
  const size_t before = sql.size();
  if (const auto color = non_blank(scope.mark_color)) {
    // Marks written in either case are one colour.
    sql += fmt::format(" AND mark_color = ?{} COLLATE NOCASE", push_param(params, std::string(*color)));
  }
  if (scope.marked_only.value_or(false)) sql += " AND mark_color IS NOT NULL AND mark_color != ''";
  // Values above 5 are lowered to 5, so a minimum of 9 asks for ratings of at least 5. A bound of
  // 0 is still appended, and a row with a NULL rating fails it.
  if (scope.rating_min && *scope.rating_min >= 0) {
    sql += fmt::format(" AND rating >= ?{}", push_param(params, std::to_string(std::min<int64_t>(*scope.rating_min, 5))));
  }
  if (scope.rating_max && *scope.rating_max >= 0) {
    sql += fmt::format(" AND rating <= ?{}", push_param(params, std::to_string(std::min<int64_t>(*scope.rating_max, 5))));
  }
  if (scope.favorite_only.value_or(false)) sql += " AND is_favorite != 0";
  if (const auto hash = non_blank(scope.artwork_hash)) {
    const size_t n = push_param(params, std::string(*hash));
    sql += fmt::format(" AND EXISTS ({0}SELECT 1 FROM artwork_cache{0}WHERE artwork_cache.id = assets.artwork_id{1}"
                       "AND artwork_cache.hash = ?{2}{3}",
                       INNER, INNER_AND, n, CLOSE);
  }
  if (scope.tagged_only.value_or(false)) {
    sql += fmt::format(" AND EXISTS ({0}SELECT 1 FROM asset_tags{0}WHERE asset_tags.asset_id = assets.local_id{1}",
                       INNER, CLOSE);
  }
  append_directory_filter(sql, params, scope.directory_paths);
  // The two lists are separate conditions: a row must lie under some directory of each list that
  // yields one.
  append_directory_filter(sql, params, scope.group_directory_paths);
  if (scope.project_ids) {
    const auto placeholders = append_non_empty_placeholders(params, scope.project_ids);
    // No usable id: projects do not restrict the query.
    if (!placeholders.empty()) {
      // An asset belongs to a project through either id column or through a path equal to the
      // import's source or imported path, so an import row with NULL ids can still find its asset.
      // The numbered placeholders are repeated in all four branches while each id is bound once.
      sql += fmt::format(
          " AND assets.local_id IN ({0}"
          "SELECT source_asset_id FROM project_imports{0}"
          "WHERE project_id IN ({1}) AND source_asset_id IS NOT NULL{0}"
          "UNION{0}"
          "SELECT imported_asset_id FROM project_imports{0}"
          "WHERE project_id IN ({1}) AND imported_asset_id IS NOT NULL{0}"
          "UNION{0}"
          "SELECT a.local_id FROM project_imports pi{0}"
          "JOIN assets a ON a.path = pi.source{0}"
          "WHERE pi.project_id IN ({1}){0}"
          "UNION{0}"
          "SELECT a.local_id FROM project_imports pi{0}"
          "JOIN assets a ON a.path = pi.imported{0}"
          "WHERE pi.project_id IN ({1}){2}",
          INNER, join(placeholders, ", "), CLOSE);
    }
  }
  if (scope.history_paths) {
    const auto placeholders = append_non_empty_placeholders(params, scope.history_paths);
    // A history without a usable path holds nothing, so neither does the page.
    if (placeholders.empty()) {
      sql += " AND 0";
    } else {
      sql += " AND path IN (" + join(placeholders, ", ") + ")";
    }
  }
  if (scope.super_tags) {
    // One EXISTS per tag means the asset must carry all of them: "rain" and "night" together need
    // two tag rows. A single IN list would accept either one.
    for (const auto& tag : *scope.super_tags) {
      const std::string_view trimmed = text::trim_unicode_white_space(tag);
      if (trimmed.empty()) continue;
      const size_t n = push_param(params, std::string(trimmed));
      sql += fmt::format(" AND EXISTS ({0}SELECT 1 FROM asset_tags{0}WHERE asset_tags.asset_id = assets.local_id{1}"
                         "AND asset_tags.tag = ?{2}{3}",
                         INNER, INNER_AND, n, CLOSE);
    }
  }
  // The " AND 0" of an empty history counts as a condition too, so the result is true for it.
  return sql.size() != before;
}

// Uses the same blank test as the append functions, so a value of only white space does not make
// the filter active.
bool asset_filter_has_active_values(const AssetFilterDto& filter) {
  return non_blank(filter.library) || non_blank(filter.category) || non_blank(filter.subcategory);
}

}  // namespace quillmar::db
