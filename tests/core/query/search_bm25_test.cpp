// The bm25 scores computed from gathered hits must be FTS5's bm25() to the last bit, for
// every hit of a one-word expression, however the hits are split into rowid ranges.
#include "core/query/search_bm25.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/query/asset_search_pages.h"
#include "core/query/fts_query.h"
#include "tests/support/random_search_rows.h"

namespace quillmar::db {
namespace {

using inflection_map::WordFormMap;

// Each line holds a base word, a tab and its other forms. The map is parsed on first use and then
// shared by reference.
const WordFormMap& bm25_forms() {
  static const WordFormMap map = inflection_map::parse(
      "door\tdoors\n"
      "rain\trained raining rains\n");
  return map;
}

// Words appear beside their inflected forms, and a hyphenated word beside its parts, so that
// expressions with several phrases find overlapping rows.
constexpr std::array<std::string_view, 12> kBm25Vocabulary = {"door", "doors", "rain",  "rains",   "raining", "wind",
                                                         "雷声", "雷",    "foo-bar", "foo",   "bar",     "x"};

class SearchBm25 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = test::open_random_search_library(
        {kBm25Vocabulary, 11, 2500, 0, {"filename", "description", "keywords", "search_text", "fx_name", "description_tr"},
         [](const test::RandomWords& words, std::mt19937& random) {
           // "common" is in about three rows of four: its weight is bm25()'s floor.
           std::string search_text = (random() % 4 != 0 ? "common " : "") + words(12);
           // The six values follow the order of the column names above; a change to one list needs
           // the same change in the other.
           return std::vector<std::string>{words(4), words(9), words(5), std::move(search_text), words(3), words(6)};
         }});
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
    // SQL functions belong to a connection, so this has to come before gather() prepares a
    // statement on it.
    ASSERT_TRUE(register_bm25_hits_function(conn_));
  }

  // bm25() of every hit, by rowid.
  std::map<int64_t, double> fts5_scores(const std::string& match, std::string_view weights) {
    // Ordered by rowid, so callers can take the lowest and highest hit from its two ends.
    std::map<int64_t, double> out;
    auto stmt = conn_.prepare(fmt::format(
        "SELECT rowid, bm25(assets_fts{}{}) FROM assets_fts WHERE assets_fts MATCH ?1", weights.empty() ? "" : ", ",
        weights));
    EXPECT_TRUE(stmt) << stmt.error();
    // ASSERT cannot be used in a function that returns a value, hence the explicit return. The
    // caller rejects an empty map, so a failure here does not pass as a query without hits.
    if (!stmt) return out;
    EXPECT_TRUE(stmt->bind(1, match));
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << row.error();
      if (!row || !*row) break;
      out[stmt->column_i64(0)] = stmt->column_double(1);
    }
    return out;
  }

  // quillmar_bm25_hits over the hits with rowids in [first, last]; `sizes` is the SQL of
  // its sizes argument.
  Result<Bm25Hits> gather(const std::string& match, std::string_view weights, int64_t first, int64_t last,
                          std::string_view sizes) {
    Bm25Hits hits;
    // The LEFT JOIN keeps a hit whose size row is absent. The weights are SQL text, and their
    // comma is added only when there are any.
    auto stmt = conn_.prepare(fmt::format(
        "SELECT quillmar_bm25_hits(assets_fts, ?4, {}{}{}) "
        "FROM assets_fts LEFT JOIN assets_fts_docsize ON assets_fts_docsize.id = assets_fts.rowid "
        "WHERE assets_fts MATCH ?1 AND assets_fts.rowid BETWEEN ?2 AND ?3",
        sizes, weights.empty() ? "" : ", ", weights));
    if (!stmt) return err(stmt.error());
    if (auto bound = stmt->bind_all(match, first, last); !bound) return err(bound.error());
    // The statement gets a plain pointer to the local hits, with no destructor, so ownership stays
    // here. The type name must be the one the function asks for, or SQLite hands it a null
    // pointer.
    if (sqlite3_bind_pointer(stmt->get(), 4, &hits, BM25_HITS_POINTER, nullptr) != SQLITE_OK) return err("bind");
    // The rows themselves are ignored: the function adds to the hits as a side effect, so every
    // row has to be stepped through.
    while (true) {
      auto row = stmt->step();
      if (!row) return err(row.error());
      if (!*row) break;
    }
    stmt->reset();
    return hits;
  }

  Connection conn_;
};

TEST_F(SearchBm25, ScoresFromRangesAreThoseOfBm25) {
  const std::vector<std::string> texts = {"door", "doors", "rain",          "雷声",           "foo-bar",
                                          "x",    "common", "door | 雷声", "rain | common | x", "wind | doors"};
  // An empty list leaves all columns at bm25()'s default weight of 1.0, and a list of three leaves
  // the remaining columns at that default.
  const std::vector<std::string_view> weights = {ASSET_SEARCH_BM25_WEIGHTS, "", "2.5, 0.1, 7", "0, 0, 0, 0, 0, 1"};
  // A fixed seed repeats the same cuts in each run, so a failing range can be found again.
  std::mt19937 random(5);
  size_t compared = 0;
  for (const bool plural : {true, false}) {
    for (const auto& text : texts) {
      const auto parts = build_fts_query_parts_with(text, plural, plural ? bm25_forms() : WordFormMap{});
      ASSERT_TRUE(parts) << text;
      ASSERT_FALSE(parts->multi_term()) << text;
      for (const auto weight : weights) {
        const auto expected = fts5_scores(parts->match_expression, weight);
        ASSERT_FALSE(expected.empty()) << parts->match_expression;
        // Whole, and cut at random rowids into up to five ranges; the row sizes read from
        // the stored sizes, or (none, or not a list of sizes) looked up by FTS5.
        for (const auto& [cuts, sizes] : std::vector<std::pair<int, std::string_view>>{
                 {0, "assets_fts_docsize.sz"}, {1, "assets_fts_docsize.sz"}, {4, "assets_fts_docsize.sz"},
                 {2, "NULL"}, {1, "x'0102'"}, {1, "substr(assets_fts_docsize.sz, 2)"}}) {
          const int64_t first = expected.begin()->first;
          const int64_t last = expected.rbegin()->first;
          // Ranges exclude their lower bound, so the list starts one below the first hit. With
          // hits from 3 to 90 and a cut at 40, the bounds 2, 40, 90 give 3 to 40 and 41 to 90.
          std::vector<int64_t> bounds = {first - 1};
          for (int i = 0; i < cuts; ++i) {
            bounds.push_back(std::uniform_int_distribution<int64_t>(first, last)(random));
          }
          bounds.push_back(last);
          std::sort(bounds.begin(), bounds.end());
          std::vector<Bm25Hits> ranges;
          std::vector<int64_t> phrase_rows(static_cast<size_t>(parts->phrase_count), 0);
          for (size_t i = 0; i + 1 < bounds.size(); ++i) {
            auto hits = gather(parts->match_expression, weight, bounds[i] + 1, bounds[i + 1], sizes);
            ASSERT_TRUE(hits) << hits.error();
            // Two equal cuts, or a cut at the last hit, give an empty range, which has no figures
            // to contribute.
            if (hits->size() == 0) continue;
            ASSERT_EQ(hits->phrases, parts->phrase_count) << parts->match_expression;
            // A phrase's weight depends on its row count over the whole table, so the counts of
            // all ranges are added up before any score is computed.
            for (size_t p = 0; p < phrase_rows.size(); ++p) phrase_rows[p] += hits->phrase_rows[p];
            ranges.push_back(std::move(*hits));
          }
          ASSERT_FALSE(ranges.empty());
          // Table rows and tokens describe the whole table and not the range, so the first range
          // can supply them.
          const auto figures = bm25_figures(ranges.front().table_rows, ranges.front().table_tokens, phrase_rows);
          size_t seen = 0;
          for (const auto& range : ranges) {
            for (size_t hit = 0; hit < range.size(); ++hit) {
              const auto found = expected.find(range.rowids[hit]);
              ASSERT_NE(found, expected.end()) << range.rowids[hit];
              const double score = bm25_score(figures, range.frequencies_of(hit), range.row_tokens[hit]);
              // Comparing bit patterns is stricter than comparing doubles, which treats 0.0 and
              // -0.0 as equal. Zero weights make that difference matter.
              EXPECT_EQ(std::bit_cast<uint64_t>(score), std::bit_cast<uint64_t>(found->second))
                  << parts->match_expression << " weights '" << weight << "' sizes " << sizes << " row "
                  << range.rowids[hit] << ": "
                  << fmt::format("{} against {}", score, found->second);
              ++seen;
            }
          }
          // The lookup above proves that each gathered hit is expected; the count proves that the
          // cuts lost none and repeated none.
          EXPECT_EQ(seen, expected.size()) << parts->match_expression;
          compared += seen;
        }
      }
    }
  }
  // Guards against loops that pass because they compared next to nothing.
  EXPECT_GT(compared, 100'000u);
}

TEST_F(SearchBm25, APhraseInMostRowsWeighsTheFloor) {
  // bm25() gives a phrase in more than half the rows the smallest positive weight.
  const auto figures = bm25_figures(100, 1000, std::vector<int64_t>{10, 50, 90});
  ASSERT_EQ(figures.idf.size(), 3u);
  EXPECT_GT(figures.idf[0], 1.0);
  EXPECT_EQ(figures.idf[1], 1e-6);
  EXPECT_EQ(figures.idf[2], 1e-6);
  EXPECT_EQ(figures.average_tokens, 10.0);
}

TEST_F(SearchBm25, CallsWithoutASinkAreErrors) {
  // The sink is left out, NULL, or ordinary text in place of a bound pointer. The last call has a
  // full argument list, so the sink alone can be the cause of its error.
  for (const std::string sql :
       {"SELECT quillmar_bm25_hits(assets_fts) FROM assets_fts WHERE assets_fts MATCH 'door'",
        "SELECT quillmar_bm25_hits(assets_fts, NULL) FROM assets_fts WHERE assets_fts MATCH 'door'",
        "SELECT quillmar_bm25_hits(assets_fts, 'x', NULL, 1.0) FROM assets_fts WHERE assets_fts MATCH 'door'"}) {
    auto stmt = conn_.prepare(sql);
    ASSERT_TRUE(stmt) << stmt.error();
    // Preparing succeeds, because the arguments are checked when the function runs; the error
    // appears at the first matching row, so 'door' has to occur in the library.
    auto row = stmt->step();
    EXPECT_FALSE(row) << sql;
  }
}

}  // namespace
}  // namespace quillmar::db
