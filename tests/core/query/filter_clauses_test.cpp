/*
 * Checks the functions that narrow an asset search, first by the text they produce and then by the
 * rows that text selects. A builder appends an " AND ..." fragment to the statement and its values
 * to a parameter list, and takes a placeholder's number from the value's position in that list.
 * Statement and list therefore have to travel together from one builder to the next. The string
 * tests start with one value in the list, so numbering begins at ?2. The database tests start from
 * an empty list and run the fragments against an in-memory library with the current schema.
 */
#include "core/query/filter_clauses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/query/fts_query.h"
#include "core/db/schema.h"

namespace quillmar::db {
namespace {

using Strings = std::vector<std::string>;

// The statement built so far by the drivers: one value already bound (the full-text
// expression), so every fragment here numbers its values from ?2.
struct Built {
  std::string sql;
  Strings params{"<match>"};
  // The builder's return value: whether it added SQL, not whether it bound a value. A
  // favourites-only scope adds a condition and no value, and still counts as appended.
  bool appended = false;
};

Built advanced(const AdvancedAssetFilterDto& filter) {
  Built b;
  b.appended = append_advanced_filter(b.sql, b.params, filter);
  return b;
}

Built scope(const AssetQueryScopeDto& s) {
  Built b;
  b.appended = append_scope_filter(b.sql, b.params, s);
  return b;
}

// Exact filter

TEST(ExactFilter, TrimmedValueWithNumberedPlaceholder) {
  // The value loses its outer blanks, here ASCII spaces and the ideographic space U+3000, before
  // it is bound. Inner spaces stay, so "Boom Library" is one value.
  Built b;
  EXPECT_TRUE(append_exact_filter(b.sql, b.params, "library", "  Boom Library\u3000"));
  EXPECT_EQ(b.sql, " AND library COLLATE NOCASE = ?2");
  EXPECT_EQ(b.params, (Strings{"<match>", "Boom Library"}));
}

// Absent and blank both mean "no restriction", not "equal to the empty string". U+00A0 counts as
// blank too, and the parameter list stays at one entry so that later placeholders keep their
// numbers.
TEST(ExactFilter, AbsentOrBlankAddsNothing) {
  Built b;
  EXPECT_FALSE(append_exact_filter(b.sql, b.params, "library", std::nullopt));
  EXPECT_FALSE(append_exact_filter(b.sql, b.params, "library", " \t\u00a0"));
  EXPECT_EQ(b.sql, "");
  EXPECT_EQ(b.params.size(), 1u);
}

// A column name can't be bound as a parameter, so it goes into the SQL text as given; anything
// that is not a plain name must end the process. EXPECT_DEATH runs the call in a child process, so
// the parent's statement is untouched.
TEST(ExactFilterDeathTest, ColumnMustBeAName) {
  Built b;
  EXPECT_DEATH(append_exact_filter(b.sql, b.params, "library; DROP TABLE assets", "x"), "not a name");
}

// One field with something other than blanks is enough, whichever of the three it is.
TEST(QuickFilter, ActiveValues) {
  EXPECT_FALSE(asset_filter_has_active_values({}));
  EXPECT_FALSE(asset_filter_has_active_values({" ", "\t", ""}));
  EXPECT_TRUE(asset_filter_has_active_values({std::nullopt, std::nullopt, "Door"}));
  EXPECT_TRUE(asset_filter_has_active_values({"Lib", std::nullopt, std::nullopt}));
}

// Taxonomy filter

struct AliasCall {
  // An owned copy: the lookup gets a string_view, which need not outlive the call that passed it.
  std::string category;
  std::optional<std::string> subcategory;
};

// The outer parentheses around the OR matter: AND binds tighter, so without them a row matching
// the second pair would escape the other conditions of the statement. The lookup is asked once,
// with trimmed values, and its pairs replace what was typed: "doors" itself is not bound, "DOORS"
// and "门" are.
TEST(TaxonomyFilter, AliasPairsBecomeOneOr) {
  std::vector<AliasCall> calls;
  const CategoryAliasLookup lookup = [&](std::string_view category, const std::optional<std::string>& sub) {
    calls.push_back({std::string(category), sub});
    return std::vector<std::pair<std::string, std::string>>{{"DOORS", "WOOD"}, {"门", "木"}};
  };
  Built b;
  EXPECT_TRUE(append_taxonomy_filter(b.sql, b.params, " doors ", " wood ", lookup));
  EXPECT_EQ(b.sql,
            " AND ((category COLLATE NOCASE = ?2 AND subcategory COLLATE NOCASE = ?3) OR "
            "(category COLLATE NOCASE = ?4 AND subcategory COLLATE NOCASE = ?5))");
  EXPECT_EQ(b.params, (Strings{"<match>", "DOORS", "WOOD", "门", "木"}));
  // ASSERT rather than EXPECT, because calls[0] is read next and must exist.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].category, "doors");
  EXPECT_EQ(calls[0].subcategory, "wood");

  // A blank subcategory is asked for as absent.
  Built c;
  append_taxonomy_filter(c.sql, c.params, "doors", "  ", lookup);
  EXPECT_EQ(calls.back().subcategory, std::nullopt);
}

// With no pairs from the lookup the trimmed input itself is compared, as two conditions that must
// both hold.
TEST(TaxonomyFilter, WithoutAliasesTwoExactFilters) {
  const CategoryAliasLookup none = [](std::string_view, const std::optional<std::string>&) {
    return std::vector<std::pair<std::string, std::string>>{};
  };
  Built b;
  EXPECT_TRUE(append_taxonomy_filter(b.sql, b.params, " Mine ", " Own ", none));
  EXPECT_EQ(b.sql, " AND category COLLATE NOCASE = ?2 AND subcategory COLLATE NOCASE = ?3");
  EXPECT_EQ(b.params, (Strings{"<match>", "Mine", "Own"}));
}

// A subcategory without a category has no alias pair to look for. The lookup would answer X/Y, so
// a call would show both in the flag and in the SQL. With both fields absent nothing is added.
TEST(TaxonomyFilter, BlankCategoryFiltersTheSubcategoryAlone) {
  bool asked = false;
  const CategoryAliasLookup lookup = [&](std::string_view, const std::optional<std::string>&) {
    asked = true;
    return std::vector<std::pair<std::string, std::string>>{{"X", "Y"}};
  };
  Built b;
  EXPECT_TRUE(append_taxonomy_filter(b.sql, b.params, " ", "Wood", lookup));
  EXPECT_EQ(b.sql, " AND subcategory COLLATE NOCASE = ?2");
  EXPECT_FALSE(asked);
  Built c;
  EXPECT_FALSE(append_taxonomy_filter(c.sql, c.params, std::nullopt, std::nullopt, lookup));
  EXPECT_EQ(c.sql, "");
}

// No lookup is passed here, so the default one is used; a category it has no alias for is compared
// as typed.
TEST(TaxonomyFilter, VocabularyUnknownCategoryFallsBack) {
  Built b;
  append_taxonomy_filter(b.sql, b.params, "Zzqx Not A Category", std::nullopt);
  EXPECT_EQ(b.sql, " AND category COLLATE NOCASE = ?2");
  EXPECT_EQ(b.params, (Strings{"<match>", "Zzqx Not A Category"}));
}

// Advanced filter

struct AdvancedClauseCase {
  // Printed by PrintTo when a case fails. The suite is instantiated without a name generator, so
  // the test names themselves end in the case's index.
  std::string name;
  AdvancedAssetFilterDto filter;
  // Empty when the filter must add nothing; the test derives the expected return value from this.
  std::string sql;
  Strings values;  // after "<match>"
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const AdvancedClauseCase& c, std::ostream* out) { *out << c.name; }

class AdvancedFilter : public ::testing::TestWithParam<AdvancedClauseCase> {};

// Compares the whole fragment, the whole parameter list and the return value, so a value bound
// without a placeholder, or the reverse, shows up.
TEST_P(AdvancedFilter, Fragment) {
  const auto& c = GetParam();
  const Built b = advanced(c.filter);
  EXPECT_EQ(b.sql, c.sql);
  Strings expected{"<match>"};
  expected.insert(expected.end(), c.values.begin(), c.values.end());
  EXPECT_EQ(b.params, expected);
  EXPECT_EQ(b.appended, !c.sql.empty());
}

// Limits are in seconds and the column in milliseconds, so 1.5 becomes "1500". A minimum rounds up
// and a maximum rounds down: 0.0004 s is 0.4 ms, which gives at least 1 and at most 0, a range no
// duration meets. The other fields keep their defaults, so the fragment holds duration conditions
// alone.
AdvancedAssetFilterDto with_duration(std::optional<double> min, std::optional<double> max) {
  AdvancedAssetFilterDto f;
  f.duration_min = min;
  f.duration_max = max;
  return f;
}

// NaN compares false with everything, so a test for negative values alone would let it through;
// the cases expect NaN, both infinities and negative limits to add nothing. Negative zero is not
// below zero: it is kept, and must be written "0" without a sign.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Zero is a usable limit and negative numbers are dropped. 1e17 s is 1e20 ms, beyond a 64-bit
// integer, and is still written as plain digits. An excluded word is bound once and its ?2
// repeated for each column; "50%_off" becomes "%50\%\_off%" so that its own wildcards match
// literally. IFNULL is needed because a NULL column could make the whole NOT (...) NULL, and the
// row would vanish although it doesn't contain the word.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdvancedFilter,
    ::testing::Values(
        AdvancedClauseCase{"empty", {}, "", {}},
        AdvancedClauseCase{"filetype", {.filetype = " WAV "}, " AND audio_filetype COLLATE NOCASE = ?2", {"WAV"}},
        AdvancedClauseCase{"blank_filetype", {.filetype = "  "}, "", {}},
        AdvancedClauseCase{"integers",
                     {.sample_rate_min = 44100, .sample_rate_max = 96000, .channels = 2},
                     " AND sample_rate >= ?2 AND sample_rate <= ?3 AND channels = ?4",
                     {"44100", "96000", "2"}},
        AdvancedClauseCase{"zero_channels", {.channels = 0}, " AND channels = ?2", {"0"}},
        AdvancedClauseCase{"negative_integers", {.sample_rate_min = -1, .sample_rate_max = -5, .channels = -2}, "", {}},
        AdvancedClauseCase{"durations", with_duration(1.5, 2.25), " AND duration_ms >= ?2 AND duration_ms <= ?3",
                     {"1500", "2250"}},
        AdvancedClauseCase{"durations_round_inwards", with_duration(0.0004, 0.0004),
                     " AND duration_ms >= ?2 AND duration_ms <= ?3", {"1", "0"}},
        AdvancedClauseCase{"negative_zero", with_duration(-0.0, -0.0), " AND duration_ms >= ?2 AND duration_ms <= ?3",
                     {"0", "0"}},
        AdvancedClauseCase{"huge_duration_has_no_exponent", with_duration(std::nullopt, 1e17), " AND duration_ms <= ?2",
                     {"100000000000000000000"}},
        AdvancedClauseCase{"unusable_durations", with_duration(kNaN, kInf), "", {}},
        AdvancedClauseCase{"negative_durations", with_duration(-1.0, -kInf), "", {}},
        AdvancedClauseCase{"exclude_keyword",
                     {.exclude_keywords = "50%_off"},
                     " AND NOT (filename LIKE ?2 ESCAPE '\\' OR path LIKE ?2 ESCAPE '\\' OR "
                     "IFNULL(audio_filetype, '') LIKE ?2 ESCAPE '\\' OR IFNULL(library, '') LIKE ?2 ESCAPE '\\' OR "
                     "IFNULL(category, '') LIKE ?2 ESCAPE '\\' OR IFNULL(subcategory, '') LIKE ?2 ESCAPE '\\' OR "
                     "IFNULL(description, '') LIKE ?2 ESCAPE '\\' OR IFNULL(keywords, '') LIKE ?2 ESCAPE '\\' OR "
                     "IFNULL(super_tag, '') LIKE ?2 ESCAPE '\\' OR IFNULL(search_text, '') LIKE ?2 ESCAPE '\\' OR "
                     "IFNULL(fx_name, '') LIKE ?2 ESCAPE '\\' OR IFNULL(filename_tr, '') LIKE ?2 ESCAPE '\\' OR "
                     "IFNULL(description_tr, '') LIKE ?2 ESCAPE '\\' OR IFNULL(keywords_tr, '') LIKE ?2 ESCAPE '\\' OR "
                     "IFNULL(fx_name_tr, '') LIKE ?2 ESCAPE '\\')",
                     {"%50\\%\\_off%"}},
        AdvancedClauseCase{"only_separators", {.exclude_keywords = " ;,\n，；"}, "", {}}));

// The field order fixes the numbering: filetype takes ?2, the sample rates ?3 and ?4, channels ?5,
// the durations ?6 and ?7. Equal limits still take a value each.
TEST(AdvancedFilter, FieldsInOrderWithOneValueEach) {
  // Designated initializers must follow the declaration order of the struct's fields; moving a
  // field in the struct breaks this list at compile time.
  AdvancedAssetFilterDto f{.filetype = "wav",
                           .sample_rate_min = 48000,
                           .sample_rate_max = 48000,
                           .channels = 1,
                           .duration_min = 1,
                           .duration_max = 2,
                           .exclude_keywords = "rain, wind"};
  const Built b = advanced(f);
  EXPECT_EQ(b.params, (Strings{"<match>", "wav", "48000", "48000", "1", "1000", "2000", "%rain%", "%wind%"}));
  EXPECT_TRUE(b.sql.starts_with(
      " AND audio_filetype COLLATE NOCASE = ?2 AND sample_rate >= ?3 AND sample_rate <= ?4 AND channels = ?5"
      " AND duration_ms >= ?6 AND duration_ms <= ?7 AND NOT (filename LIKE ?8 ESCAPE"));
  // Each excluded word has a NOT clause of its own, so the second one takes ?9 and a row is
  // dropped if it holds either word.
  EXPECT_NE(b.sql.find("AND NOT (filename LIKE ?9 ESCAPE"), std::string::npos);
}

// Excluded words

TEST(ExcludeKeywords, SplitTrimDeduplicate) {
  // Commas and semicolons separate, in ASCII and full width. Duplicates are found without regard
  // to ASCII case and the first spelling stays: "rain" and "RAIN" both give way to "Rain".
  EXPECT_EQ(parse_exclude_keywords("Rain; rain , wind\uFF0CRAIN"), (Strings{"Rain", "wind"}));
  EXPECT_EQ(parse_exclude_keywords("a\nb\uFF1Bc;;, ,d"), (Strings{"a", "b", "c", "d"}));
  EXPECT_EQ(parse_exclude_keywords(""), Strings{});
  EXPECT_EQ(parse_exclude_keywords("  two words  "), (Strings{"two words"}));
  // Only ASCII letters fold: É and é stay different words.
  EXPECT_EQ(parse_exclude_keywords("É,é"), (Strings{"É", "é"}));
}

// The limit of 64 counts characters, not bytes: the CJK word has 192 bytes and stays. A word one
// character too long is dropped whole, not cut, and doesn't stop the words after it.
TEST(ExcludeKeywords, LongPiecesDroppedAndSixteenKept) {
  const std::string max_length(64, 'x');
  const std::string too_long(65, 'y');
  std::string cjk_64;
  for (int i = 0; i < 64; ++i) cjk_64 += "雨";  // 64 characters, 192 bytes
  EXPECT_EQ(parse_exclude_keywords(too_long + "," + max_length + "," + cjk_64), (Strings{max_length, cjk_64}));

  std::string seventeen;
  Strings first_sixteen;
  // The words differ, so it is the cap and not the removal of duplicates that drops w17.
  for (int i = 1; i <= 17; ++i) {
    seventeen += "w" + std::to_string(i) + ",";
    if (i <= 16) first_sixteen.push_back("w" + std::to_string(i));
  }
  EXPECT_EQ(parse_exclude_keywords(seventeen), first_sixteen);
}

// Scope filter

struct ScopeClauseCase {
  std::string name;
  AssetQueryScopeDto scope;
  std::string sql;
  Strings values;  // after "<match>"
};

void PrintTo(const ScopeClauseCase& c, std::ostream* out) { *out << c.name; }

class ScopeFilter : public ::testing::TestWithParam<ScopeClauseCase> {};

// The same three checks as for the advanced filter, with the expected return value again taken
// from whether the case has SQL.
TEST_P(ScopeFilter, Fragment) {
  const auto& c = GetParam();
  const Built b = scope(c.scope);
  EXPECT_EQ(b.sql, c.sql);
  Strings expected{"<match>"};
  expected.insert(expected.end(), c.values.begin(), c.values.end());
  EXPECT_EQ(b.params, expected);
  EXPECT_EQ(b.appended, !c.sql.empty());
}

// Ratings above 5 are capped, so a minimum of 7 asks for 5, while negative ones are dropped. An
// absent or blank list mostly restricts nothing, but a history list that is present and has no
// usable path gives " AND 0": an empty history must find no rows, not the whole library. The
// projects clause repeats ?2 and ?3 in its four selects and binds each id once. Each super tag
// gets its own EXISTS, so an asset needs every one of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeFilter,
    ::testing::Values(
        ScopeClauseCase{"empty", {}, "", {}},
        ScopeClauseCase{"mark_color", {.mark_color = " #FF0000 "}, " AND mark_color = ?2 COLLATE NOCASE", {"#FF0000"}},
        ScopeClauseCase{"blank_mark_color", {.mark_color = " "}, "", {}},
        ScopeClauseCase{"marked_only", {.marked_only = true}, " AND mark_color IS NOT NULL AND mark_color != ''", {}},
        ScopeClauseCase{"flags_false", {.marked_only = false, .favorite_only = false}, "", {}},
        ScopeClauseCase{"favorite_only", {.favorite_only = true}, " AND is_favorite != 0", {}},
        ScopeClauseCase{"ratings_capped", {.rating_min = 7, .rating_max = 0}, " AND rating >= ?2 AND rating <= ?3",
                  {"5", "0"}},
        ScopeClauseCase{"negative_ratings", {.rating_min = -1, .rating_max = -3}, "", {}},
        ScopeClauseCase{"artwork_hash",
                  {.artwork_hash = " abc123 "},
                  " AND EXISTS (\n"
                  "            SELECT 1 FROM artwork_cache\n"
                  "            WHERE artwork_cache.id = assets.artwork_id\n"
                  "              AND artwork_cache.hash = ?2\n"
                  "        )",
                  {"abc123"}},
        ScopeClauseCase{"directory",
                  {.directory_paths = Strings{"/Lib/Drums/"}},
                  " AND ((path >= ?2 AND path < ?3\n"
                  "            AND substr(path, ?4, 1) IN ('/', '\\')))",
                  {"/Lib/Drums/", "/Lib/Drums\xF4\x8F\xBF\xBF", "11"}},
        ScopeClauseCase{"bare_roots_restrict_nothing", {.directory_paths = Strings{"/", " ", "\\\\"}}, "", {}},
        ScopeClauseCase{"projects",
                  {.project_ids = Strings{" p1 ", "", "p2"}},
                  " AND assets.local_id IN (\n"
                  "            SELECT source_asset_id FROM project_imports\n"
                  "            WHERE project_id IN (?2, ?3) AND source_asset_id IS NOT NULL\n"
                  "            UNION\n"
                  "            SELECT imported_asset_id FROM project_imports\n"
                  "            WHERE project_id IN (?2, ?3) AND imported_asset_id IS NOT NULL\n"
                  "            UNION\n"
                  "            SELECT a.local_id FROM project_imports pi\n"
                  "            JOIN assets a ON a.path = pi.source\n"
                  "            WHERE pi.project_id IN (?2, ?3)\n"
                  "            UNION\n"
                  "            SELECT a.local_id FROM project_imports pi\n"
                  "            JOIN assets a ON a.path = pi.imported\n"
                  "            WHERE pi.project_id IN (?2, ?3)\n"
                  "        )",
                  {"p1", "p2"}},
        ScopeClauseCase{"blank_projects_restrict_nothing", {.project_ids = Strings{" ", ""}}, "", {}},
        ScopeClauseCase{"history", {.history_paths = Strings{"/a.wav", " ", "/b.wav "}}, " AND path IN (?2, ?3)",
                  {"/a.wav", "/b.wav"}},
        ScopeClauseCase{"empty_history_finds_nothing", {.history_paths = Strings{}}, " AND 0", {}},
        ScopeClauseCase{"blank_history_finds_nothing", {.history_paths = Strings{"  "}}, " AND 0", {}},
        ScopeClauseCase{"super_tags",
                  {.super_tags = Strings{"Loud", " ", "Boom "}},
                  " AND EXISTS (\n"
                  "            SELECT 1 FROM asset_tags\n"
                  "            WHERE asset_tags.asset_id = assets.local_id\n"
                  "              AND asset_tags.tag = ?2\n"
                  "        ) AND EXISTS (\n"
                  "            SELECT 1 FROM asset_tags\n"
                  "            WHERE asset_tags.asset_id = assets.local_id\n"
                  "              AND asset_tags.tag = ?3\n"
                  "        )",
                  {"Loud", "Boom"}}));

// The fragments don't follow the declaration order: mark, ratings, favourite and artwork come
// before the folders. A folder takes three values (lower bound, upper bound, separator position),
// so "/d" uses ?6 to ?8, "/g" ?9 to ?11, and the project starts at ?12.
TEST(ScopeFilter, FieldsInOrder) {
  AssetQueryScopeDto s{.directory_paths = Strings{"/d"},
                       .group_directory_paths = Strings{"/g"},
                       .project_ids = Strings{"p"},
                       .history_paths = Strings{"/h"},
                       .super_tags = Strings{"t"},
                       .mark_color = "red",
                       .marked_only = true,
                       .rating_min = 1,
                       .rating_max = 4,
                       .favorite_only = true,
                       .artwork_hash = "h"};
  const Built b = scope(s);
  EXPECT_EQ(b.params, (Strings{"<match>", "red", "1", "4", "h", "/d/", "/d\xF4\x8F\xBF\xBF", "3", "/g/",
                               "/g\xF4\x8F\xBF\xBF", "3", "p", "/h", "t"}));
  const std::vector<std::string_view> order = {"mark_color = ?2", "IS NOT NULL", "rating >= ?3", "rating <= ?4",
                                               "is_favorite", "hash = ?5", "path >= ?6", "path >= ?9",
                                               "IN (?12)", "path IN (?13)", "tag = ?14"};
  // Each search starts where the previous marker was found, so a fragment that comes too early in
  // the SQL is not found and the test fails.
  size_t at = 0;
  for (const auto marker : order) {
    const size_t found = b.sql.find(marker, at);
    ASSERT_NE(found, std::string::npos) << marker;
    at = found;
  }
}

// Blank entries take no number: after "x" as ?1, "a" is ?2 and "b" is ?3, with no gap. An absent
// list returns no placeholders and leaves the values alone.
TEST(Placeholders, NonEmptyValuesOnly) {
  Strings params{"x"};
  EXPECT_EQ(append_non_empty_placeholders(params, Strings{" a ", "", "\u3000", "b"}), (Strings{"?2", "?3"}));
  EXPECT_EQ(params, (Strings{"x", "a", "b"}));
  EXPECT_EQ(append_non_empty_placeholders(params, std::nullopt), Strings{});
  EXPECT_EQ(params.size(), 3u);
}

// SQLite's substr counts characters in text, so the position must too. "/音效" has 3 characters once
// its trailing separator is gone, and the separator is the 4th; counting its 7 bytes would give 8
// and miss the files below it. The position is the last value bound.
TEST(DirectoryFilter, CountsCharactersForTheSeparatorTest) {
  Built b;
  EXPECT_TRUE(append_directory_filter(b.sql, b.params, Strings{"/音效\\"}));
  EXPECT_EQ(b.params.back(), "4");
  EXPECT_FALSE(append_directory_filter(b.sql, b.params, std::nullopt));
}

// The fragments against a real library database: valid SQL, numbered placeholders that
// bind in order, and the meaning the in-memory index has to match.

class FilterDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // An in-memory database lives as long as its connection. googletest builds a new fixture for
    // each test, so a test starts from the rows inserted below and can't see another's changes.
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
    // Must come before the inserts. The schema also brings a placeholder row, which ids() filters
    // out and the last test counts.
    auto applied = apply_current_schema(conn_);
    ASSERT_TRUE(applied) << applied.error();
    // The rows differ where a clause could go wrong. k and s lie under /Lib/Drums with either
    // separator, d is that folder's own path, and x merely shares its prefix. "50% off" stands
    // beside "500 off", and unmarked rows have NULL or an empty colour. d has no duration. Project
    // p1 reaches x through its path alone, p2 reaches s through its id alone.
    exec(
        "INSERT INTO assets (id, local_id, path, filename, library, category, subcategory, description, "
        "audio_filetype, sample_rate, channels, duration_ms, rating, is_favorite, mark_color, parse_status, "
        "imported_at, updated_at) VALUES "
        "('k', 1, '/Lib/Drums/kick.wav', 'kick.wav', 'Boom', 'DRUMS', 'KICK', 'deep kick', 'wav', 48000, 1, "
        " 1500, 5, 1, '#f00', 'ok', 't', 't'),"
        "('s', 2, '/Lib/Drums\\snare.wav', 'snare.wav', 'Boom', 'DRUMS', 'SNARE', '50% off snare', 'wav', 44100, "
        " 2, 800, 3, 0, NULL, 'ok', 't', 't'),"
        "('d', 3, '/Lib/Drums', 'Drums', 'Other', 'DRUMS', NULL, 'the folder itself', 'wav', 44100, 2, NULL, 0, "
        " 0, '', 'ok', 't', 't'),"
        "('x', 4, '/Lib/Drumsets/a.wav', 'a.wav', 'Other', 'AMBIENCE', 'ROOM', '500 off', 'flac', 96000, 6, "
        " 61000, 1, 1, '#0f0', 'ok', 't', 't'),"
        "('c', 5, '/音效/爆炸.wav', '爆炸.wav', 'Boom', 'EXPLOSIONS', 'REAL', 'boom', 'wav', 48000, 2, 3000, 4, "
        " 0, NULL, 'ok', 't', 't');"
        "INSERT INTO asset_tags (asset_id, tag) VALUES (1, 'Loud'), (1, 'Kit'), (2, 'Kit'), (5, 'Loud');"
        "INSERT INTO project_imports (project_id, source, imported, time, source_asset_id, imported_asset_id) "
        " VALUES ('p1', '/elsewhere/x.wav', '/Lib/Drumsets/a.wav', 't', NULL, NULL),"
        "        ('p2', '/n/a', '/n/b', 't', 2, NULL);"
        "INSERT INTO artwork_cache (id, hash, data) VALUES (7, 'cover', x'00');"
        "UPDATE assets SET artwork_id = 7 WHERE id = 'c';");
  }

  // A void function because ASSERT_TRUE returns without a value. It leaves this helper only, so
  // the caller goes on after a failure.
  void exec(std::string_view sql) {
    auto done = conn_.exec(sql);
    ASSERT_TRUE(done) << done.error();
  }

  // Ids of the visible assets that the statement's fragments let through.
  Strings ids(const std::string& fragments, const Strings& params) {
    // The fragments follow a complete condition, which is why they can start with " AND". The sort
    // by local_id fixes the order of the expected ids: k, s, d, x, c.
    const std::string sql = "SELECT id FROM assets WHERE parse_status != 'placeholder' AND deleted_at IS NULL" +
                            fragments + " ORDER BY local_id";
    auto stmt = conn_.prepare(sql);
    // ASSERT can't be used in a function that returns a value, so the failure is recorded here and
    // the next line leaves.
    EXPECT_TRUE(stmt) << sql << ": " << stmt.error();
    if (!stmt) return {};
    // SQLite numbers parameters from 1, so params[0] goes to ?1. The values are bound as text,
    // numbers included.
    for (size_t i = 0; i < params.size(); ++i) EXPECT_TRUE(stmt->bind(static_cast<int>(i + 1), params[i]));
    Strings out;
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << row.error();
      // The first test covers a failed step, the second the end of the rows. EXPECT_TRUE doesn't
      // leave the loop, so without the first a failed result would be dereferenced.
      if (!row || !*row) break;
      out.push_back(stmt->column_text(0));
    }
    return out;
  }

  Strings scope_ids(const AssetQueryScopeDto& s) {
    Built b;
    // Removes "<match>": this statement has no full-text expression, so the first value must be
    // ?1.
    b.params.clear();
    append_scope_filter(b.sql, b.params, s);
    return ids(b.sql, b.params);
  }

  Strings advanced_ids(const AdvancedAssetFilterDto& f) {
    Built b;
    b.params.clear();
    append_advanced_filter(b.sql, b.params, f);
    return ids(b.sql, b.params);
  }

  Connection conn_;
};

// The range takes in more than the folder: in "/Lib/Drumsets/a.wav" the 11th character "s" sorts
// after "/" and below U+10FFFF, so x passes both bounds and is rejected by the separator test
// alone. A backslash sorts after "/" too, which keeps s in range. "/Lib/Drums" is shorter than the
// lower bound and sorts before it, so d is out.
TEST_F(FilterDatabase, DirectoryMeansStrictlyBelowWithEitherSeparator) {
  EXPECT_EQ(scope_ids({.directory_paths = Strings{"/Lib/Drums/"}}), (Strings{"k", "s"}));
  EXPECT_EQ(scope_ids({.directory_paths = Strings{"/音效"}}), (Strings{"c"}));
  EXPECT_EQ(scope_ids({.directory_paths = Strings{"/Lib/Drums", "/音效/"}}), (Strings{"k", "s", "c"}));
  // Both lists apply: a path must lie under one folder of each.
  EXPECT_EQ(scope_ids({.directory_paths = Strings{"/Lib"}, .group_directory_paths = Strings{"/Lib/Drumsets"}}),
            (Strings{"x"}));
  // A bare root adds no condition, so even d is found.
  EXPECT_EQ(scope_ids({.directory_paths = Strings{"/"}}), (Strings{"k", "s", "d", "x", "c"}));
}

// d has an empty mark colour and s and c have NULL; both count as unmarked. A history entry is
// compared as an exact path, so "/Lib/Drums" finds d and none of the files below it.
TEST_F(FilterDatabase, ConditionsWithoutParametersStillRestrict) {
  EXPECT_EQ(scope_ids({.favorite_only = true}), (Strings{"k", "x"}));
  EXPECT_EQ(scope_ids({.marked_only = true}), (Strings{"k", "x"}));
  EXPECT_EQ(scope_ids({.history_paths = Strings{}}), Strings{});
  EXPECT_EQ(scope_ids({.history_paths = Strings{" ", "/Lib/Drums"}}), (Strings{"d"}));
}

TEST_F(FilterDatabase, ScopeMeaning) {
  // s has the tag Kit alone and c has Loud alone, so neither passes both conditions.
  EXPECT_EQ(scope_ids({.super_tags = Strings{"Loud", "Kit"}}), (Strings{"k"}));
  EXPECT_EQ(scope_ids({.super_tags = Strings{"loud"}}), Strings{});  // case-sensitive
  EXPECT_EQ(scope_ids({.mark_color = "#F00"}), (Strings{"k"}));      // a mark colour in either case
  EXPECT_EQ(scope_ids({.rating_min = 4}), (Strings{"k", "c"}));
  // 9 is capped to 5, so the best rated row is still found instead of none.
  EXPECT_EQ(scope_ids({.rating_min = 9}), (Strings{"k"}));
  EXPECT_EQ(scope_ids({.rating_max = 0}), (Strings{"d"}));
  EXPECT_EQ(scope_ids({.artwork_hash = "cover"}), (Strings{"c"}));
  // One asset comes from the path join and one from the stored id. The order is that of local_id,
  // not of the projects.
  EXPECT_EQ(scope_ids({.project_ids = Strings{"p1", "p2"}}), (Strings{"s", "x"}));
  EXPECT_EQ(scope_ids({.project_ids = Strings{" "}}), (Strings{"k", "s", "d", "x", "c"}));
}

TEST_F(FilterDatabase, AdvancedMeaning) {
  EXPECT_EQ(advanced_ids({.filetype = "WAV"}), (Strings{"k", "s", "d", "c"}));
  EXPECT_EQ(advanced_ids({.sample_rate_min = 48000}), (Strings{"k", "x", "c"}));
  EXPECT_EQ(advanced_ids({.channels = 2}), (Strings{"s", "d", "c"}));
  // Text numbers compare as numbers through the columns' affinity; NULL durations fail.
  EXPECT_EQ(advanced_ids({.duration_min = 1.0, .duration_max = 10.0}), (Strings{"k", "c"}));
  // The limit is inclusive: k lasts exactly 1500 ms. For d the comparison with NULL is NULL, which
  // WHERE treats as not met.
  EXPECT_EQ(advanced_ids({.duration_max = 1.5}), (Strings{"k", "s"}));
  // '%' matches literally, and LIKE folds ASCII letters.
  EXPECT_EQ(advanced_ids({.exclude_keywords = "50%"}), (Strings{"k", "d", "x", "c"}));
  // "boom" also matches the library name Boom, so s goes although neither its name nor its
  // description has the word; d and x belong to another library.
  EXPECT_EQ(advanced_ids({.exclude_keywords = "KICK\uFF0Cboom"}), (Strings{"d", "x"}));
}

// The builders share one statement and one list, and each continues the numbering where the last
// one stopped. The library leaves k, s and c, the alias pairs leave k and s, and the excluded word
// removes s.
TEST_F(FilterDatabase, WholeSearchStatementBindsInOrder) {
  // The order the search uses: match expression, library, taxonomy, advanced, scope.
  std::string sql = " AND rowid IN (SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?1)";
  Strings params{*build_fts_query("wav")};
  append_exact_filter(sql, params, "library", "boom");
  append_taxonomy_filter(sql, params, "drums", "kick",
                         [](std::string_view, const std::optional<std::string>&) {
                           // Cased unlike the stored DRUMS, KICK and SNARE: the comparison ignores
                           // ASCII case.
                           return std::vector<std::pair<std::string, std::string>>{{"Drums", "Kick"},
                                                                                   {"Drums", "Snare"}};
                         });
  // A minimum of 0 excludes nothing here but still takes a placeholder, which moves the numbers of
  // the values after it.
  append_advanced_filter(sql, params, {.sample_rate_min = 0, .exclude_keywords = "snare"});
  append_scope_filter(sql, params, {.directory_paths = Strings{"/Lib/"}, .super_tags = Strings{"Kit"}});
  EXPECT_EQ(ids(sql, params), (Strings{"k"}));
}

// The text must show up in the parameters and not in the SQL. As an excluded-words field it is
// split at its semicolons, so "DROP TABLE assets" becomes a word of its own and is bound like any
// other. No row equals the value, so the result is empty.
TEST_F(FilterDatabase, HostileValuesStayParameters) {
  const std::string hostile = "'; DROP TABLE assets; --";
  AssetQueryScopeDto s{.directory_paths = Strings{hostile},
                       .project_ids = Strings{hostile},
                       .history_paths = Strings{hostile},
                       .super_tags = Strings{hostile},
                       .mark_color = hostile,
                       .artwork_hash = hostile};
  Built b;
  append_scope_filter(b.sql, b.params, s);
  append_advanced_filter(b.sql, b.params, {.filetype = hostile, .exclude_keywords = hostile});
  append_exact_filter(b.sql, b.params, "library", hostile);
  append_taxonomy_filter(b.sql, b.params, hostile, hostile);
  EXPECT_EQ(b.sql.find("DROP"), std::string::npos);
  EXPECT_EQ(ids(b.sql, b.params), Strings{});
  auto still_there = conn_.query_i64("SELECT COUNT(*) FROM assets");
  ASSERT_TRUE(still_there);
  // Two dereferences: the first opens the result of the query, the second the value, which may be
  // absent.
  EXPECT_EQ(**still_there, 6);  // five assets and the placeholder row
}

}  // namespace
}  // namespace quillmar::db
