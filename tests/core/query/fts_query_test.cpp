/*
 * Checks how search text becomes FTS5 expressions and LIKE patterns, and how assets with lyrics
 * are found. The first tests compare exact strings and mostly pass in a small word-form table, so
 * their results do not hang on the dictionary the build carries. The database fixtures then open
 * an in-memory SQLite database and run the built expressions there, so a string that looks right
 * but does not parse or match fails too. Each fixture test gets its own connection, so rows added
 * by one test are not seen by another.
 */
#include "core/query/fts_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/db/backfills.h"
#include "core/db/connection.h"
#include "core/db/schema.h"

namespace quillmar::db {
namespace {

using inflection_map::WordFormMap;

// A word-form table in the carried format, small enough to read in the test.
const WordFormMap& test_forms() {
  // Parsed once, on the first call, and kept for the whole run, so the returned reference stays
  // valid. The table is one-way on purpose of the cases below: "kick" lists "kicks", but "kicks"
  // has no line of its own and so does not expand.
  static const WordFormMap forms = inflection_map::parse(
      "door\tdoored dooring doors\n"
      "slam\tslammed slamming slams\n"
      "drums\tdrum drummed drumming\n"
      "kick\tkicked kicking kicks\n");
  return forms;
}

// The expected ranking expression: one element per ranked column, joined with OR.
std::string each_column(const std::string& body) {
  std::string out;
  for (const auto column : FTS_RANKED_COLUMNS) {
    if (!out.empty()) out += " OR ";
    // The parentheses make the column filter cover the whole body. Without them {filename}: "door"
    // "slam" would tie only "door" to the column and let "slam" match anywhere.
    out += "{" + std::string(column) + "}: (" + body + ")";
  }
  return out;
}

// Unlike tests/support/printable.h this keeps every printable ASCII byte: the cases are
// about quotes, bars and other query punctuation, and their test names show them as typed.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Plain char may be signed, so a byte such as 0xC3 would be negative and index outside kHex.
    // As unsigned it splits into 12 and 3 and prints as \xc3.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

// The columns are written out by hand here. each_column reads them from FTS_RANKED_COLUMNS, so a
// reordering there would change the expected strings of the table-driven cases as well; this test
// pins the names and their order.
TEST(FtsQueryFormat, DoorSlamSpelledOut) {
  const auto parts = build_fts_query_parts_with("door slam", false, test_forms());
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->match_expression, R"("door" AND "slam")");
  EXPECT_EQ(*parts->column_phrase_expression,
            R"({filename}: ("door slam") OR {path}: ("door slam") OR {audio_filetype}: ("door slam") OR )"
            R"({library}: ("door slam") OR {category}: ("door slam") OR {subcategory}: ("door slam") OR )"
            R"({description}: ("door slam") OR {keywords}: ("door slam") OR {super_tag}: ("door slam") OR )"
            R"({mark_color}: ("door slam") OR {fx_name}: ("door slam") OR {filename_tr}: ("door slam") OR )"
            R"({description_tr}: ("door slam") OR {keywords_tr}: ("door slam") OR {fx_name_tr}: ("door slam"))");
  EXPECT_TRUE(parts->near_expression->starts_with(R"({filename}: (NEAR("door" "slam", 5)) OR {path}: (NEAR()"));
  EXPECT_TRUE(parts->column_terms_expression->starts_with(R"({filename}: ("door" "slam") OR {path}: ()"));
  EXPECT_EQ(*parts->terms_expression, R"("door" "slam")");
  EXPECT_TRUE(parts->has_multi_token_group);
  // The ranking ladder's names read the same parts.
  EXPECT_EQ(parts->all_terms_in_column(), parts->column_phrase_expression);
  EXPECT_EQ(parts->terms_near_in_column(), parts->near_expression);
  EXPECT_EQ(parts->exact_terms_in_column(), parts->column_terms_expression);
  EXPECT_EQ(parts->exact_terms(), parts->terms_expression);
  EXPECT_TRUE(parts->multi_term());
}

// One search text and every part it yields; ranking parts given by their body.
struct GroupCase {
  std::string text;
  bool plural;
  std::string match;
  std::vector<std::string> phrases;  // one phrase body per group that has a phrase
  std::vector<std::string> lists;    // one quoted-token list per multi-token group
};

// GoogleTest finds this overload through the namespace of GroupCase and uses it to show the
// parameter. It must stay in the same namespace as the struct to be found.
void PrintTo(const GroupCase& c, std::ostream* out) {
  *out << printable(c.text) << (c.plural ? " (plural)" : "");
}

class FtsWorkedExamples : public ::testing::TestWithParam<GroupCase> {};

// Each case lists only the bodies. The test wraps them per column with each_column, then joins the
// groups with join_fts_or_groups, so one short row covers five long expressions.
TEST_P(FtsWorkedExamples, BuildsExactExpressions) {
  const auto& c = GetParam();
  const auto parts = build_fts_query_parts_with(c.text, c.plural, test_forms());
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->match_expression, c.match);

  std::vector<std::string> phrase_items;
  for (const auto& phrase : c.phrases) phrase_items.push_back(each_column("\"" + phrase + "\""));
  // The optional itself is compared with the string, so a missing part fails the check instead of
  // being dereferenced.
  EXPECT_EQ(parts->column_phrase_expression, join_fts_or_groups(phrase_items));

  // NEAR and token lists need at least two terms in a group. "爆炸声" is one term even though its
  // phrase holds three tokens, so it has a phrase but no list, and all three optionals must be
  // empty.
  if (c.lists.empty()) {
    EXPECT_FALSE(parts->near_expression);
    EXPECT_FALSE(parts->column_terms_expression);
    EXPECT_FALSE(parts->terms_expression);
    EXPECT_FALSE(parts->has_multi_token_group);
  } else {
    std::vector<std::string> near, column_terms;
    for (const auto& list : c.lists) {
      near.push_back(each_column("NEAR(" + list + ", 5)"));
      column_terms.push_back(each_column(list));
    }
    EXPECT_EQ(parts->near_expression, join_fts_or_groups(near));
    EXPECT_EQ(parts->column_terms_expression, join_fts_or_groups(column_terms));
    EXPECT_EQ(parts->terms_expression, join_fts_or_groups(c.lists));
    EXPECT_TRUE(parts->has_multi_token_group);
  }
}

// Whitespace splits a group into terms and '|' splits the text into groups. At most eight terms
// and six groups are kept, and pieces without an indexable character use up no place: "a|
// |!!|b|c|d|e|f|g" still reaches "f". A term found in the word-form table is written in lower case
// with its forms after it, while the phrase keeps the typed case, as "Drums" shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtsWorkedExamples,
    ::testing::Values(
        GroupCase{"door slam", false, R"("door" AND "slam")", {"door slam"}, {R"("door" "slam")"}},
        GroupCase{"door slam", true,
                  R"(("door" OR "doored" OR "dooring" OR "doors") AND ("slam" OR "slammed" OR "slamming" OR "slams"))",
                  {"door slam"},
                  {R"("door" "slam")"}},
        GroupCase{"Drums", true, R"(("drums" OR "drum" OR "drummed" OR "drumming"))", {"Drums"}, {}},
        GroupCase{"Hi", true, R"("Hi")", {"Hi"}, {}},
        GroupCase{"爆炸声", false, R"("爆 炸 声")", {"爆 炸 声"}, {}},
        GroupCase{"爆炸声", true, R"("爆 炸 声")", {"爆 炸 声"}, {}},
        GroupCase{"音效abc", true, R"("音 效 abc")", {"音 效 abc"}, {}},
        // Other characters separate words inside a term, as the index's tokenizer does.
        GroupCase{"rock'n'roll 5.1", false, R"("rock n roll" AND "5 1")", {"rock n roll 5 1"},
                  {R"("rock n roll" "5 1")"}},
        GroupCase{"(door)! slams", false, R"("door" AND "slams")", {"door slams"}, {R"("door" "slams")"}},
        GroupCase{"back\\slash", true, R"("back slash")", {"back slash"}, {}},
        GroupCase{"kick | snare roll", false, R"(("kick") OR ("snare" AND "roll"))", {"kick", "snare roll"},
                  {R"("snare" "roll")"}},
        GroupCase{"a b c d e f g h i j", false, R"("a" AND "b" AND "c" AND "d" AND "e" AND "f" AND "g" AND "h")",
                  {"a b c d e f g h"}, {R"("a" "b" "c" "d" "e" "f" "g" "h")"}},
        // Edge cases: capping, skipping and where expansion stops.
        GroupCase{"door|", false, R"("door")", {"door"}, {}},
        GroupCase{"a !!! b ... c d e f g h i", false,
                  R"("a" AND "b" AND "c" AND "d" AND "e" AND "f" AND "g" AND "h")", {"a b c d e f g h"},
                  {R"("a" "b" "c" "d" "e" "f" "g" "h")"}},
        GroupCase{"a|b|c|d|e|f|g", false, R"(("a") OR ("b") OR ("c") OR ("d") OR ("e") OR ("f"))",
                  {"a", "b", "c", "d", "e", "f"}, {}},
        GroupCase{"a| |!!|b|c|d|e|f|g", false, R"(("a") OR ("b") OR ("c") OR ("d") OR ("e") OR ("f"))",
                  {"a", "b", "c", "d", "e", "f"}, {}},
        GroupCase{"kick2 kïck 鼓kick", true, R"("kick2" AND "kïck" AND "鼓 kick")", {"kick2 kïck 鼓 kick"},
                  {R"("kick2" "kïck" "鼓 kick")"}},
        GroupCase{"KICK", true, R"(("kick" OR "kicked" OR "kicking" OR "kicks"))", {"KICK"}, {}},
        GroupCase{"kicks", true, R"("kicks")", {"kicks"}, {}},  // not in the table
        GroupCase{"sci-fi whoosh_01", false, R"("sci-fi" AND "whoosh_01")", {"sci-fi whoosh_01"},
                  {R"("sci-fi" "whoosh_01")"}},
        // U+3000 and U+00A0 separate words like a space.
        GroupCase{"door\u3000slam\u00a0hit", false, R"("door" AND "slam" AND "hit")", {"door slam hit"},
                  {R"("door" "slam" "hit")"}}));

// Callers get an empty optional, not an empty expression, when no term is left. Bytes that are not
// valid UTF-8, such as FF FE, count as nothing to search for.
TEST(FtsQuery, TextWithoutTermsGivesNothing) {
  for (const std::string_view text : {"", "   ", "!!! ...", "|||", " | | ", "\"'()*^:", "\xFF\xFE"}) {
    EXPECT_FALSE(build_fts_query_parts_with(text, true)) << printable(text);
    EXPECT_FALSE(build_fts_query(text)) << printable(text);
  }
}

TEST(FtsQuery, LoneSeparatorCharactersAreNotTerms) {
  // '_' and '-' alone hold nothing the tokenizer indexes; as terms they would be empty
  // phrases that match no row and empty the whole AND.
  EXPECT_FALSE(build_fts_query("_"));
  EXPECT_FALSE(build_fts_query("- _ -_-"));
  EXPECT_EQ(build_fts_query("kick - snare"), R"("kick" AND "snare")");
}

// "DRUMS" is lowered to "drums" for the lookup and put first. The table then offers "drums",
// "drum" and "drum" again; the first and last are already present, so two alternatives remain.
TEST(FtsQuery, AlternativesAreNotRepeated) {
  const auto forms = inflection_map::parse("drums\tdrums drum drum\n");
  EXPECT_EQ(build_fts_query_parts_with("DRUMS", true, forms)->match_expression, R"(("drums" OR "drum"))");
}

TEST(FtsQuery, PluralOffNeverExpands) {
  EXPECT_EQ(build_fts_query_parts_with("Drums", false, test_forms())->match_expression, R"("Drums")");
  EXPECT_EQ(build_fts_query("Drums"), R"("Drums")");
}

// A single item stays bare, which is why one-group searches have no outer parentheses. From two
// items on each is wrapped, so the operators inside an item cannot mix with the joining OR.
TEST(FtsQuery, JoinOrGroups) {
  EXPECT_EQ(join_fts_or_groups({}), "");
  EXPECT_EQ(join_fts_or_groups({"a"}), "a");
  EXPECT_EQ(join_fts_or_groups({"a", "b OR c"}), "(a) OR (b OR c)");
}

// The split at '|' happens before a group is built. Given a bar directly, the group builder treats
// it like other punctuation, so the two words become one phrase instead of two alternatives.
TEST(FtsQuery, GroupTakesBarsAsSeparators) {
  EXPECT_EQ(build_fts_group("kick|snare", false)->match_expression, R"("kick snare")");
}

TEST(FtsQuery, CapsBoundTheExpression) {
  std::string text;
  // Ten groups of twelve words exceed both caps, so the input holds 120 words and 48 of them may
  // survive.
  for (int group = 0; group < 10; ++group) {
    if (group > 0) text += " | ";
    for (int word = 0; word < 12; ++word) text += "w" + std::to_string(group) + "x" + std::to_string(word) + " ";
  }
  const auto parts = build_fts_query_parts_with(text, false);
  ASSERT_TRUE(parts);
  auto count = [](const std::string& haystack, std::string_view needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
  };
  // Each kept word brings two quotes: 2 * 6 groups * 8 words = 96. Counting from zero, the last
  // word kept is w5x7; w5x8 falls to the word cap and everything from w6x0 on to the group cap.
  EXPECT_EQ(count(parts->match_expression, "\""), 2u * 6 * 8);
  EXPECT_EQ(count(parts->match_expression, "w5x7"), 1u);
  EXPECT_EQ(count(parts->match_expression, "w5x8"), 0u);
  EXPECT_EQ(count(parts->match_expression, "w6x"), 0u);
  // One NEAR per group and ranked column, 6 * 15 = 90. The second needle ends in two brackets, the
  // one closing NEAR and the one closing the column body, so it shows that the distance was not
  // cut off by the caps.
  EXPECT_EQ(count(*parts->near_expression, "NEAR("), 6u * 15);
  EXPECT_EQ(count(*parts->near_expression, ", 5))"), 6u * 15);
}

// A line needs a word, a tab and at least one form. The second "drum" line replaces the first as a
// whole instead of adding to it, and "box" shows that the last line counts without a closing
// newline.
TEST(WordFormTable, ParseSkipsMalformedLinesAndKeepsTheLastRepeat) {
  const auto map = inflection_map::parse(
      "drum\tdrums\n"
      "no tab here\n"
      "\tlonely\n"
      "empty\t\n"
      "\n"
      "drum\tdrummed drumming drums\n"
      "box\tboxes");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("drum"), (std::vector<std::string>{"drummed", "drumming", "drums"}));
  EXPECT_EQ(map.at("box"), (std::vector<std::string>{"boxes"}));
}

TEST(WordFormTable, SwitchStartsOn) { EXPECT_TRUE(SEARCH_PLURAL_EXPANSION_ENABLED.load()); }

// The table the build generated from the dictionary; without one the build carries an
// empty table and these checks have nothing to look at.
class CarriedWordForms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the bodies may rely on a filled
    // table.
    if (inflection_map::MAP.get().empty()) GTEST_SKIP() << "built without a word-form dictionary";
  }
};

TEST_F(CarriedWordForms, HoldsPluralsAndVerbForms) {
  const auto* drum = inflection_map::MAP.find("drum");
  ASSERT_NE(drum, nullptr);
  EXPECT_EQ(*drum, (std::vector<std::string>{"drummed", "drumming", "drums"}));
  // The lookup is exact about case. Lowering the typed word is the work of the query builder, not
  // of the table.
  EXPECT_EQ(inflection_map::MAP.find("Drum"), nullptr);
  EXPECT_EQ(inflection_map::MAP.find("qzxv"), nullptr);
}

TEST_F(CarriedWordForms, IsLowerCaseSymmetricAndShort) {
  const auto& map = inflection_map::MAP.get();
  auto lower_ascii = [](const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  for (const auto& [word, forms] : map) {
    ASSERT_TRUE(lower_ascii(word)) << word;
    ASSERT_FALSE(forms.empty()) << word;
    // Each form becomes one more alternative in an OR, so this limit keeps an expanded term to ten
    // alternatives at most, the word itself included.
    ASSERT_LE(forms.size(), 9u) << word;
    for (const auto& form : forms) {
      ASSERT_TRUE(lower_ascii(form)) << word << " -> " << form;
      // Every form must have a line that names the word again. That way a search for "drums"
      // reaches "drum" just as a search for "drum" reaches "drums"; a one-way entry would make
      // results depend on which form was typed.
      const auto back = map.find(form);
      ASSERT_NE(back, map.end()) << form << " has no line";
      ASSERT_NE(std::find(back->second.begin(), back->second.end(), word), back->second.end())
          << form << " does not list " << word;
    }
  }
}

// No table is passed here, so the forms come from the carried one. They follow the searched word
// in the order the table lists them.
TEST_F(CarriedWordForms, ExpansionFollowsTheSwitchValue) {
  EXPECT_EQ(build_fts_query_parts_with("Drums", true)->match_expression,
            R"(("drums" OR "drum" OR "drummed" OR "drumming"))");
  EXPECT_EQ(build_fts_query_parts_with("Drums", false)->match_expression, R"("Drums")");
  EXPECT_EQ(build_fts_query_parts_with("Hi", true)->match_expression, R"("Hi")");
}

// LIKE patterns

struct LikeCase {
  std::string text;
  std::optional<std::string> pattern;
};

void PrintTo(const LikeCase& c, std::ostream* out) { *out << printable(c.text); }

class LikeFallback : public ::testing::TestWithParam<LikeCase> {};

TEST_P(LikeFallback, Pattern) { EXPECT_EQ(build_like_fallback_pattern(GetParam().text), GetParam().pattern); }

// The fallback needs three letters or digits, not three characters: "a-b" and "5.1!" hold only two
// and give no pattern, while "7.1.2" holds three. Characters are counted, not bytes, so "爆炸声" just
// qualifies. Outer whitespace is trimmed, inner spaces stay, and wildcards in the text are escaped
// before the outer '%' signs are added.
INSTANTIATE_TEST_SUITE_P(Cases, LikeFallback,
                         ::testing::Values(LikeCase{"ab", std::nullopt}, LikeCase{"  a-b  ", std::nullopt},
                                           LikeCase{"", std::nullopt}, LikeCase{" \u3000 ", std::nullopt},
                                           LikeCase{"!!!%%%___", std::nullopt}, LikeCase{"abc", "%abc%"},
                                           LikeCase{"  a b c\t", "%a b c%"}, LikeCase{"a_b%c", R"(%a\_b\%c%)"},
                                           LikeCase{R"(a\b_c)", R"(%a\\b\_c%)"}, LikeCase{"爆炸声", "%爆炸声%"},
                                           LikeCase{"5.1!", std::nullopt}, LikeCase{"7.1.2", "%7.1.2%"}));

// Were the backslash escaped after the wildcards, the ones just added would be doubled: "%" would
// turn into "\%" and then "\\%", which is a literal backslash followed by a live wildcard.
TEST(EscapeLike, BackslashFirst) {
  EXPECT_EQ(escape_like(R"(\%_)"), R"(\\\%\_)");
  EXPECT_EQ(escape_like("plain"), "plain");
}

// Expressions against a real library database

class FtsDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each ":memory:" connection has a database of its own, so the rows below are the only ones a
    // test starts with.
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
    auto applied = apply_current_schema(conn_);
    ASSERT_TRUE(applied) << applied.error();
    // Only the assets table is written here. The tests find these rows through the full-text
    // index, so the applied schema has to carry inserts over to it.
    add("a1", 1, "/lib/door slam.wav", "heavy wooden door");
    add("a2", 2, "/lib/drums/kick.wav", "drummed kick");
    add("a3", 3, "/lib/爆炸声.wav", "sci-fi explosion");
    add("a4", 4, "/lib/doors.wav", "many doors slammed");
  }

  void add(std::string_view id, int64_t local_id, std::string_view path, std::string_view description) {
    // ?3 is bound once and used for both path and filename, so filename holds the whole path and a
    // word in it matches in two columns. Counts are still per asset.
    auto stmt = conn_.prepare(
        "INSERT INTO assets (id, local_id, path, filename, description, parse_status, imported_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?3, ?4, 'ok', '2024-01-01', '2024-01-01')");
    ASSERT_TRUE(stmt) << stmt.error();
    ASSERT_TRUE(stmt->bind_all(id, local_id, path, description));
    auto run = stmt->run();
    ASSERT_TRUE(run) << run.error();
  }

  // The function returns a value, so it cannot use ASSERT macros. A failed query is reported and
  // gives -1, which no expected count can equal.
  int64_t count(const std::string& expression) {
    auto n = count_fts_matches(conn_, expression, "test");
    EXPECT_TRUE(n) << printable(expression) << ": " << n.error();
    return n.value_or(-1);
  }

  // Every expression the parts hold must be valid FTS5.
  void expect_valid(const std::string& text) {
    for (const bool plural : {false, true}) {
      const auto parts = build_fts_query_parts_with(text, plural, test_forms());
      if (!parts) continue;
      // A phrase comes with every search that has a term, so it is read without a check. The other
      // three exist only when some group has several terms and are tested first below.
      for (const auto* expression : {&parts->match_expression, &*parts->column_phrase_expression}) {
        auto n = count_fts_matches(conn_, *expression, "hostile");
        ASSERT_TRUE(n) << printable(text) << " -> " << printable(*expression) << ": " << n.error();
      }
      for (const auto& optional : {parts->near_expression, parts->column_terms_expression, parts->terms_expression}) {
        if (!optional) continue;
        auto n = count_fts_matches(conn_, *optional, "hostile");
        ASSERT_TRUE(n) << printable(text) << " -> " << printable(*optional) << ": " << n.error();
      }
      // Only the match expression is held to this check. The ranking expressions also carry column
      // names, braces and, in one case, NEAR with its distance, all outside quotes.
      expect_quoted_only(text, parts->match_expression);
    }
  }

  // Outside its double quotes an expression holds only our own syntax; inside them only
  // letters, digits, '_', '-' and spaces.
  static void expect_quoted_only(const std::string& text, const std::string& expression) {
    bool inside = false;
    std::string outside;
    for (size_t i = 0; i < expression.size(); ++i) {
      const char c = expression[i];
      // The star counts as ours only directly after a closing quote. Anywhere else outside quotes
      // it falls through to the final loop and fails, and inside quotes it fails the character
      // check.
      if (c == '*' && !inside && i > 0 && expression[i - 1] == '"') {
        continue;  // our mark of a number as a prefix, right after its closing quote
      }
      if (c == '"') {
        inside = !inside;
        outside += ' ';
      } else if (inside) {
        // Bytes from 0x80 up belong to non-ASCII text and pass unexamined. The unsigned cast also
        // keeps the argument of isalnum in the range it accepts.
        const auto byte = static_cast<unsigned char>(c);
        const bool allowed = byte >= 0x80 || std::isalnum(byte) || c == '_' || c == '-' || c == ' ';
        ASSERT_TRUE(allowed) << printable(text) << " -> " << printable(expression);
      } else {
        outside += c;
      }
    }
    // Still being inside at the end means an odd number of quotes, so a phrase was left open.
    ASSERT_FALSE(inside) << printable(expression);
    for (const char c : outside) {
      // The letters are just those of AND and OR. A typed operator that escaped its quotes shows
      // up by another letter, such as the T of NOT or the E of NEAR.
      ASSERT_TRUE(c == ' ' || c == '(' || c == ')' || c == 'A' || c == 'N' || c == 'D' || c == 'O' || c == 'R')
          << printable(text) << " -> " << printable(expression);
    }
  }

  Connection conn_;
};

// Unexpanded, "door slam" finds only a1, because a4 holds "doors" and "slammed"; with word forms
// it finds both. "爆炸" finds a3 as a phrase of two single-character tokens inside the longer name.
TEST_F(FtsDatabase, CountsMatches) {
  EXPECT_EQ(count(*build_fts_query("door slam")), 1);
  EXPECT_EQ(count(build_fts_query_parts_with("door slam", true, test_forms())->match_expression), 2);
  EXPECT_EQ(count(*build_fts_query("爆炸")), 1);
  EXPECT_EQ(count(*build_fts_query("drums | explosion")), 2);
  EXPECT_EQ(count(*build_fts_query_parts_with("door", false)->column_phrase_expression), 1);
}

// Names holding characters the index splits words at are found by the same text.
TEST_F(FtsDatabase, PunctuationInTheSearchSeparatesWordsAsInTheIndex) {
  add("p1", 11, "/lib/back\\slash.wav", "");
  add("p2", 12, "/lib/dq\"uote.wav", "");
  add("p3", 13, "/lib/pct%20.wav", "");
  add("p4", 14, "/lib/back up slash.wav", "");  // the same words, not next to each other
  // A search term split by punctuation becomes a phrase, so its pieces must stand side by side.
  // "back\slash" therefore finds p1 but not p4, where "up" stands between the words.
  for (const auto& [text, hits] : std::vector<std::pair<std::string, int64_t>>{
           {"back\\slash", 1}, {"dq\"uote", 1}, {"pct%20", 1}, {"pct%20.wav", 1}, {"\"dq\"", 1}}) {
    const auto expression = build_fts_query(text);
    ASSERT_TRUE(expression) << printable(text);
    EXPECT_EQ(count(*expression), hits) << printable(text) << " -> " << printable(*expression);
  }
}

// A number finds the words that begin with it, as the names hold it (440Hz, sine_440Hz),
// in every part the search matches or ranks with; a number it only begins does not.
TEST_F(FtsDatabase, NumbersFindTheWordsTheyBegin) {
  add("n1", 21, "/lib/Sine 440Hz.wav", "tone");
  add("n2", 22, "/lib/sine_440Hz_-6dB.wav", "tone");
  add("n3", 23, "/lib/Sine 880Hz.wav", "tone 440 cycles");
  add("n4", 24, "/lib/Beep 1440Hz.wav", "tone");
  // "sine 440" gives 3: n1 and n2 hold both words in the name, and n3 has "Sine" in its name and
  // "440" in its description. "44" also begins 440Hz and 440, but not 1440Hz, since a prefix must
  // match from the start of a word.
  for (const auto& [text, hits] : std::vector<std::pair<std::string, int64_t>>{
           {"440", 3}, {"sine 440", 3}, {"440 sine", 3}, {"440hz", 2}, {"880", 1}, {"1440", 1}, {"44", 3}}) {
    for (const bool plural : {false, true}) {
      const auto parts = build_fts_query_parts_with(text, plural, test_forms());
      ASSERT_TRUE(parts) << text;
      EXPECT_EQ(count(parts->match_expression), hits) << text << " -> " << parts->match_expression;
    }
  }
  // The phrase of the words in order finds the name that holds them so, prefix and all.
  EXPECT_EQ(count(*build_fts_query_parts_with("sine 440", false)->column_phrase_expression), 2);
  // A phrase keeps word order within one column. Only n3 has "tone 440", in its description, and
  // no row has "440" directly followed by "tone".
  EXPECT_EQ(count(*build_fts_query_parts_with("440 tone", false)->column_phrase_expression), 0);
  EXPECT_EQ(count(*build_fts_query_parts_with("tone 440", false)->column_phrase_expression), 1);
  EXPECT_EQ(count(*build_fts_query_parts_with("tone 440", false)->near_expression), 1);
  // This list has no column filter, so its words may lie in different columns. That is why it
  // finds n3 as well, where the column phrase for the same text finds two rows.
  EXPECT_EQ(count(*build_fts_query_parts_with("sine 440", false)->terms_expression), 3);
  // A term made only of digits, at least two of them, gets a star after its closing quote. "5.1"
  // splits into two words and stays an exact phrase, and a single digit stays exact because as a
  // prefix it would match far too many words.
  EXPECT_EQ(build_fts_query_parts_with("sine 440", false)->match_expression, R"("sine" AND "440"*)");
  EXPECT_EQ(build_fts_query_parts_with("5.1", false)->match_expression, R"("5 1")");
  EXPECT_EQ(build_fts_query_parts_with("take 1", false)->match_expression, R"("take" AND "1")");  // a lone digit
  EXPECT_EQ(build_fts_query_parts_with("take 01", false)->match_expression, R"("take" AND "01"*)");
}

// An open quote is an FTS5 syntax error. The label given by the caller goes into the message, so
// it tells which count failed.
TEST_F(FtsDatabase, CountErrorNamesTheLabel) {
  auto n = count_fts_matches(conn_, "\"unterminated", "search hits");
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().starts_with("failed to count search hits: ")) << n.error();
}

TEST_F(FtsDatabase, HostileTextStaysQuoted) {
  // The texts try to bring in FTS5 operators, column filters, SQL, broken UTF-8 and great length.
  // Some literals are split in two, as in "\xFE" "door", because a hex escape would otherwise take
  // the 'd' as one more digit.
  const std::vector<std::string> hostile = {
      R"(" OR 1=1 --)",
      R"('; DROP TABLE assets; --)",
      "door\" OR \"slam",
      "NEAR(door slam, 1)",
      "NEAR door",
      "door*",
      "^door",
      "filename:door",
      "{filename path}: door",
      "- door",
      "NOT door",
      "door AND",
      "OR",
      "((((door",
      "door))))",
      ")(",
      "\"\"\"",
      "a:b:c",
      "+door",
      "door | | \"slam",
      "\xFF\xFE" "door\xC3",
      "\xE2\x80\xAE" "door",
      std::string(200000, 'x'),
      std::string(5000, '('),
  };
  for (const auto& text : hostile) expect_valid(text);

  // Far more groups than the cap allows, to show that the expression stays small enough for SQLite
  // to parse however long the text is.
  std::string many_words;
  for (int i = 0; i < 50000; ++i) many_words += "word" + std::to_string(i) + " | ";
  expect_valid(many_words);
}

TEST_F(FtsDatabase, RandomTextAlwaysGivesValidExpressions) {
  const std::vector<std::string> alphabet = {
      "a", "Z", "9", "_", "-", "\"", "'", "(", ")", "*", "^", ":", "{", "}", "|", "+", ",", ".", " ", "\t",
      "\u3000", "NEAR", "AND", "OR", "NOT", "爆", "ｱ", "é", "\xFF", "\\", "%", "door", "filename", "5"};
  // A fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    expect_valid(text);
    // A failed ASSERT in expect_valid leaves only that helper. Without this check the loop would
    // go on and bury the first bad text under later ones.
    if (HasFatalFailure()) return;
  }
}

// Assets with lyrics

class LyricsIds : public ::testing::Test {
 protected:
  // Replaces conn_ with a new, empty database, so a test may call it more than once to try several
  // schemas.
  void open(std::string_view schema) {
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
    auto done = conn_.exec(schema);
    ASSERT_TRUE(done) << done.error();
  }
  void exec(std::string_view sql) {
    auto done = conn_.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }
  Connection conn_;
};

// Here the values refer to an asset by its local_id and to a key by number. The key name matches
// in any case. 'a' drops out because its lyrics are only spaces, 'd' because its key is another
// one, and 'c' stays although it is marked deleted.
TEST_F(LyricsIds, FromTheMetadataDictionary) {
  open("SELECT 1");
  ASSERT_TRUE(apply_current_schema(conn_));
  exec(
      "INSERT INTO assets (id, local_id, path, filename, parse_status, imported_at, updated_at, deleted_at) VALUES "
      "('b', 2, '/b', 'b', 'ok', 't', 't', NULL), ('a', 1, '/a', 'a', 'ok', 't', 't', NULL), "
      "('c', 3, '/c', 'c', 'ok', 't', 't', 't'), ('d', 4, '/d', 'd', 'ok', 't', 't', NULL);"
      "INSERT INTO metadata_keys (id, name) VALUES (1, 'LYRICS'), (2, 'Comment');"
      "INSERT INTO asset_metadata_values (asset_id, key_id, value) VALUES "
      "(2, 1, 'la la'), (1, 1, '  '), (3, 1, 'deleted but listed'), (4, 2, 'not lyrics');");
  auto ids = lyrics_search_asset_ids(conn_);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (std::vector<std::string>{"b", "c"}));
}

// The older layout keeps the key name in each row and refers to assets by their text id. Again the
// case of the key does not matter and an empty value does not count, so only 'y' is listed.
TEST_F(LyricsIds, FromTheLegacyTable) {
  open(base_schema_sql());
  exec(
      "INSERT INTO assets (id, local_id, path, filename, parse_status, imported_at, updated_at) VALUES "
      "('x', 1, '/x', 'x', 'ok', 't', 't'), ('y', 2, '/y', 'y', 'ok', 't', 't');"
      "INSERT INTO asset_metadata_fields (asset_id, key, value) VALUES "
      "('y', 'lyrics', 'words'), ('x', 'Lyrics', ''), ('y', 'Notes', 'n');");
  auto ids = lyrics_search_asset_ids(conn_);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (std::vector<std::string>{"y"}));
}

TEST_F(LyricsIds, EmptyWithoutSearchTextOrMetadata) {
  // A database without search_text is not asked about its metadata tables at all.
  open("CREATE TABLE assets (id TEXT, local_id INTEGER);"
       "CREATE TABLE asset_metadata_fields (asset_id TEXT);");
  auto ids = lyrics_search_asset_ids(conn_);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_TRUE(ids->empty());

  // Now search_text exists, but there is a key table without a value table and no legacy table. An
  // incomplete layout counts as no lyrics, not as an error.
  open("CREATE TABLE assets (id TEXT, local_id INTEGER, search_text TEXT);"
       "CREATE TABLE metadata_keys (id INTEGER, name TEXT);");
  ids = lyrics_search_asset_ids(conn_);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_TRUE(ids->empty());
}

// The field table is the same as in the test above, but this time assets has search_text, so the
// statement is really prepared and its failure reaches the caller with the query named.
TEST_F(LyricsIds, BrokenTableReportsTheQuery) {
  // A legacy table without the columns the statement names fails to prepare.
  open("CREATE TABLE assets (id TEXT, local_id INTEGER, search_text TEXT);"
       "CREATE TABLE asset_metadata_fields (asset_id TEXT);");
  auto ids = lyrics_search_asset_ids(conn_);
  ASSERT_FALSE(ids);
  EXPECT_TRUE(ids.error().starts_with("failed to prepare lyrics search backfill query: ")) << ids.error();
}

}  // namespace
}  // namespace quillmar::db
