// The ranking boosts scored from a hit's positions must say exactly what matching their
// own expressions says, for every hit of the main expression.
#include "core/query/search_boost.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/query/fts_query.h"
#include "tests/support/random_search_rows.h"

namespace quillmar::db {
namespace {

using inflection_map::WordFormMap;

// Each line of the table is a base word, a tab, then its other forms split by spaces. The static
// is parsed on the first call and then shared, so the reference handed out stays valid for the
// whole test run.
const WordFormMap& forms() {
  static const WordFormMap map = inflection_map::parse(
      "door\tdoors\n"
      "rain\trained raining rains\n"
      "roof\troofs\n"
      "heavy\theavies\n");
  return map;
}

// Words close enough together that every shape is met by chance often, and missed often.
constexpr std::array<std::string_view, 14> kVocabulary = {"heavy", "heavies", "rain",  "rains", "roof",
                                                         "roofs", "door",    "doors", "x",     "y",
                                                         "foo-bar", "雷声",   "foo",   "bar"};

class SearchBoost : public ::testing::Test {
 protected:
  // The lambda gives one text per column in the order of the column names, so `words(9)` fills
  // `description`; adding a column means adding an entry to both lists. The function is registered
  // on `conn_` after the move, because SQLite keeps functions per connection and a statement
  // naming an unknown one does not prepare.
  void SetUp() override {
    auto opened = test::open_random_search_library(
        {kVocabulary, 7, 3000, 5, {"filename", "description", "keywords", "search_text", "fx_name"},
         [](const test::RandomWords& words, std::mt19937&) {
           return std::vector<std::string>{words(4), words(9), words(5), words(4), words(3)};
         }});
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
    ASSERT_TRUE(register_search_boost_function(conn_));
  }

  // Steps the statement to its end and gathers column 0 in a set, so two queries compare equal
  // whatever order their rows come in. Parameters are bound as text from ?1 upward. Failures are
  // recorded with EXPECT because ASSERT cannot be used in a function that returns a value; the
  // rows read so far are then returned.
  std::set<int64_t> rowids(const std::string& sql, const std::vector<std::string>& params) {
    std::set<int64_t> out;
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error();
    if (!stmt) return out;
    for (size_t i = 0; i < params.size(); ++i) EXPECT_TRUE(stmt->bind(static_cast<int>(i + 1), params[i]));
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << row.error();
      // An error must be ruled out before the result is read: `!row` is a failed step, `!*row` is
      // the normal end of the rows.
      if (!row || !*row) break;
      out.insert(stmt->column_i64(0));
    }
    return out;
  }

  Connection conn_;
};

struct Shape {
  SearchBoostShape shape;
  // A pointer to the accessor of the parts, so that the table can pair each shape with the
  // expression it must agree with.
  const std::optional<std::string>& (FtsQueryParts::*expression)() const;
};

// For every text, the rows that the boost function picks among the main expression's hits are
// compared with the rows that the shape's own expression matches. The second way goes through FTS5
// alone and so serves as the reference for the first.
TEST_F(SearchBoost, EveryShapeAgreesWithMatchingItsExpression) {
  const std::array<Shape, 4> shapes = {{
      {SearchBoostShape::ColumnPhrase, &FtsQueryParts::all_terms_in_column},
      {SearchBoostShape::NearInColumn, &FtsQueryParts::terms_near_in_column},
      {SearchBoostShape::AllInColumn, &FtsQueryParts::exact_terms_in_column},
      {SearchBoostShape::AllAnywhere, &FtsQueryParts::exact_terms},
  }};
  const std::vector<std::string> texts = {
      "heavy rain roof", "rain heavy",     "rain rain",        "heavy",           "Heavy RAIN",
      "雷声 rain",       "foo-bar rain",   "x y",              "door | heavy rain", "roof door x | y | rain roof",
      "foo bar",         "rain 雷声 heavy", "heavies rains x", "door doors",      "y x heavy rain roof door foo bar"};
  size_t hits_seen = 0;
  size_t boosted_seen = 0;
  // The second pass hands over an empty form map along with `plural` false, so the shapes are also
  // checked when words are not widened to their listed forms.
  for (const bool plural : {true, false}) {
    for (const auto& text : texts) {
      const auto parts = build_fts_query_parts_with(text, plural, plural ? forms() : WordFormMap{});
      ASSERT_TRUE(parts) << text;
      const auto hits = rowids("SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?1", {parts->match_expression});
      hits_seen += hits.size();
      for (const auto& [shape, expression] : shapes) {
        const auto& expected_expression = ((*parts).*expression)();
        const auto layout = search_boost_layout_of(*parts, shape);
        // A layout must exist exactly when the expression does. Without this check, a shape that
        // lost its layout would be passed over by the `continue` below and never compared.
        ASSERT_EQ(layout.has_value(), expected_expression.has_value()) << text << " shape " << static_cast<int>(shape);
        if (!layout) continue;
        std::set<int64_t> expected;
        for (const int64_t rowid : rowids("SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?1",
                                          {*expected_expression})) {
          // The function is evaluated just on hits of the main expression, so rows that only the
          // shape's expression matches are left out of the expected set.
          if (hits.contains(rowid)) expected.insert(rowid);
        }
        // The third argument is the value given back for a boosted hit, here 7, and other hits
        // give something else, so `= 7` keeps the boosted rows. The shape number is bound as text,
        // such as "2", like all parameters of `rowids`.
        const auto boosted = rowids(
            "SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?1 "
            "AND quillmar_search_boost(assets_fts, ?2, 7, ?3) = 7",
            {parts->match_expression, std::to_string(static_cast<int>(shape)), *layout});
        EXPECT_EQ(boosted, expected) << "text '" << text << "' plural " << plural << " shape "
                                     << static_cast<int>(shape) << " layout " << *layout;
        boosted_seen += boosted.size();
      }
    }
  }
  // Two empty sets are equal, so the comparisons above would pass on a library without matches.
  // These floors make sure that enough rows were really compared.
  EXPECT_GT(hits_seen, 1000u) << "the library must give the shapes something to tell apart";
  EXPECT_GT(boosted_seen, 500u);
}

// A search scores all four boosts in one statement, where FTS5 gives the calls one shared
// state: each must still read its own layout (they differ when a group has one word).
TEST_F(SearchBoost, TheFourBoostsOfOneStatementEachKeepTheirOwnLayout) {
  const std::vector<std::string> texts = {"door | heavy rain", "roof door x | y | rain roof", "heavy rain roof",
                                          "rain | 雷声 heavy"};
  size_t differing_layouts = 0;
  for (const auto& text : texts) {
    const auto parts = build_fts_query_parts_with(text, true, forms());
    ASSERT_TRUE(parts) << text;
    std::string columns;
    std::vector<std::set<int64_t>> alone;
    std::vector<std::string> params = {parts->match_expression};
    // Shapes without a layout are skipped, so result columns follow the kept layouts and not the
    // shape numbers. The expression is ?1 and each layout is pushed before its number is taken: if
    // shapes 0, 2 and 3 have layouts, they use ?2, ?3 and ?4 and come out in columns 1, 2 and 3.
    for (const int shape : {0, 1, 2, 3}) {
      const auto layout = search_boost_layout_of(*parts, static_cast<SearchBoostShape>(shape));
      if (!layout) continue;
      differing_layouts += *layout != *search_boost_layout_of(*parts, SearchBoostShape::ColumnPhrase);
      params.push_back(*layout);
      columns += fmt::format(", quillmar_search_boost(assets_fts, {}, 1, ?{})", shape, params.size());
      alone.push_back(rowids("SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?1 "
                             "AND quillmar_search_boost(assets_fts, ?2, 7, ?3) = 7",
                             {parts->match_expression, std::to_string(shape), *layout}));
    }
    auto stmt = conn_.prepare("SELECT rowid" + columns + " FROM assets_fts WHERE assets_fts MATCH ?1");
    ASSERT_TRUE(stmt) << stmt.error();
    for (size_t i = 0; i < params.size(); ++i) ASSERT_TRUE(stmt->bind(static_cast<int>(i + 1), params[i]));
    std::vector<std::set<int64_t>> together(alone.size());
    while (true) {
      auto row = stmt->step();
      ASSERT_TRUE(row) << row.error();
      if (!*row) break;
      for (size_t c = 0; c < together.size(); ++c) {
        // Column 0 is the rowid, so boost `c` sits in column `c + 1`. It is compared with 1
        // because that is the boost value passed in this statement, unlike the 7 used in the
        // separate ones.
        if (stmt->column_i64(static_cast<int>(c + 1)) == 1) together[c].insert(stmt->column_i64(0));
      }
    }
    for (size_t c = 0; c < alone.size(); ++c) EXPECT_EQ(together[c], alone[c]) << "text '" << text << "' column " << c;
  }
  // If all layouts were equal, a boost reading its neighbour's layout would give the same rows and
  // the mix-up would stay unseen.
  EXPECT_GT(differing_layouts, 0u) << "some text must give its boosts different layouts";
}

// The shape and layout are bound, not written into the SQL, so the statement prepares and the
// error has to come from the first step.
TEST_F(SearchBoost, BadCallsAreErrorsNotCrashes) {
  for (const auto& [shape, layout] : std::vector<std::pair<std::string, std::string>>{
           {"9", "1:5:0"}, {"0", "1:5:"}, {"0", "x"}, {"0", "1:5:0,"}, {"0", "1:5:-1"}, {"0", ""}}) {
    auto stmt = conn_.prepare(
        "SELECT quillmar_search_boost(assets_fts, ?1, 1, ?2) FROM assets_fts WHERE assets_fts MATCH 'rain'");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, shape));
    ASSERT_TRUE(stmt->bind(2, layout));
    auto row = stmt->step();
    // This layout is well formed but its last list is empty. It is told apart from the malformed
    // ones by returning a row with 0 instead of failing, so it needs its own branch.
    if (layout == "1:5:") {
      ASSERT_TRUE(row) << "no groups: never boosted";
      EXPECT_EQ(stmt->column_i64(0), 0);
    } else {
      EXPECT_FALSE(row) << "shape " << shape << " layout '" << layout << "'";
    }
  }
  // A phrase number the expression does not have boosts nothing.
  auto stmt = conn_.prepare(
      "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH 'rain' AND quillmar_search_boost(assets_fts, 3, 1, "
      "'1:5:0,40') = 1");
  // The query 'rain' is a single phrase, numbered 0, so the 40 in the layout points past the end.
  // It must count as not matched, and neither be an error nor be ignored.
  ASSERT_TRUE(stmt);
  auto row = stmt->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(stmt->column_i64(0), 0);
}

}  // namespace
}  // namespace quillmar::db
