#include "core/base/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::csv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<Record>;

struct StreamCase {
  std::string name;
  std::string input;
  Rows rows;
  bool unterminated = false;
};

// Tricky inputs of the streaming reader (quotes open only at a field's start).
const std::vector<StreamCase>& stream_cases() {
  static const std::vector<StreamCase> cases = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"no final line feed", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"crlf reads as lf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"cr inside an unquoted field is dropped", "a\rb\n", {{"ab"}}},
      {"quoted comma, quote, lf and cr", "\"x,y\",\"say \"\"hi\"\"\",\"l1\nl2\",\"c\rr\"\n",
       {{"x,y", "say \"hi\"", "l1\nl2", "c\rr"}}},
      {"quote inside an unquoted field is text", "ab\"c,d\n", {{"ab\"c", "d"}}},
      {"text after a closing quote joins the field", "\"a\"b,c\n", {{"ab", "c"}}},
      {"empty quoted field then comma", "\"\",x\n", {{"", "x"}}},
      {"trailing comma gives an empty last cell", "a,\n", {{"a", ""}}},
      {"empty line is one empty cell", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"leading and trailing spaces kept", "  a , b  \n", {{"  a ", " b  "}}},
      {"space before a quote keeps the quote as text", " \"a,b\"\n", {{" \"a", "b\""}}},
      {"byte-order mark stays in the first cell", "\xEF\xBB\xBFkey,json\n", {{"\xEF\xBB\xBFkey", "json"}}},
      {"utf-8 passes through", "名前,\"値,2\"\n", {{"名前", "値,2"}}},
      {"closing quote as the very last byte", "a,\"b\"", {{"a", "b"}}},
      {"zero bytes give no row", "", {}},
      {"unterminated quoted field", "a,\"open\nstill", {}, true},
  };
  return cases;
}

Rows stream(std::string_view input, std::size_t piece, bool& unterminated) {
  Rows rows;
  const RowSink sink = [&rows](std::uint64_t index, Record& row) -> Result<void> {
    EXPECT_EQ(index, rows.size());
    rows.push_back(row);
    return {};
  };
  CsvStreamParser parser;
  for (std::size_t i = 0; i < input.size(); i += piece) EXPECT_TRUE(parser.feed(input.substr(i, piece), sink));
  auto done = parser.finish(sink);
  unterminated = !done;
  if (!done) {
    EXPECT_EQ(done.error(), "unterminated quoted field");
  }
  return rows;
}

TEST(CsvStreamParserTest, TrickyInputsReadTheSameInAnyPieces) {
  for (const auto& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    // Whole, and one byte at a time: a quote at the end of a piece waits for the next.
    for (const std::size_t piece : {c.input.size() + 1, std::size_t{1}, std::size_t{3}}) {
      bool unterminated = false;
      const Rows rows = stream(c.input, piece, unterminated);
      EXPECT_EQ(unterminated, c.unterminated);
      if (!c.unterminated) {
        EXPECT_EQ(rows, c.rows);
      }
    }
  }
}

TEST(CsvStreamParserTest, SinkErrorStopsTheParse) {
  int calls = 0;
  const RowSink sink = [&calls](std::uint64_t, Record&) -> Result<void> {
    ++calls;
    return err("stop here");
  };
  CsvStreamParser parser;
  auto fed = parser.feed("a\nb\nc\n", sink);
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error(), "stop here");
  EXPECT_EQ(calls, 1);
}

TEST(CsvParseTest, WholeTextOpensQuotesAnywhereAndNeverFails) {
  EXPECT_EQ(parse("a,b\r\n\"x,\"\"y\"\"\",z\r\n"), (Rows{{"a", "b"}, {"x,\"y\"", "z"}}));
  // A quote inside a cell opens a section here (the data tables rely on it).
  EXPECT_EQ(parse("ab\"c,d\"e\n"), (Rows{{"abc,de"}}));
  EXPECT_EQ(parse("a,\"open"), (Rows{{"a", "open"}}));
  EXPECT_TRUE(parse("").empty());
}

class CsvReadFileTest : public ::testing::Test {
 protected:
  // Reads `content` from a file; rows, or the error.
  Result<Rows> read(const std::string& content, std::string_view name = "t.csv") {
    const auto path = dir_.path() / name;
    testing::write_file(path, content);
    return read_path(path);
  }
  static Result<Rows> read_path(const std::filesystem::path& path) {
    Rows rows;
    auto done = read_file(path, [&rows](std::uint64_t, Record& row) -> Result<void> {
      rows.push_back(row);
      return {};
    });
    if (!done) return err(done.error());
    return rows;
  }
  testing::TempDir dir_;
};

TEST_F(CsvReadFileTest, StreamsLongFieldsAcrossReadBuffers) {
  // A quoted field with line feeds longer than the read buffer, then a plain row.
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "line \"" + std::to_string(i) + "\",\n";
  std::string quoted;
  for (const char c : big) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  auto rows = read("h1,h2\n\"" + quoted + "\",tail\r\nx,y");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1], (Record{big, "tail"}));
  EXPECT_EQ((*rows)[2], (Record{"x", "y"}));
}

TEST_F(CsvReadFileTest, FailuresNameTheFile) {
  const std::string path = (dir_.path() / "t.csv").string();
  auto invalid = read("a,b\n\xff\xfe,c\n");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "failed to read csv file " + path + ": stream did not contain valid UTF-8");

  auto open_quote = read("a,\"b\nc\n");
  ASSERT_FALSE(open_quote);
  EXPECT_EQ(open_quote.error(), "failed to parse csv file " + path + ": unterminated quoted field");

  auto missing = read_path(dir_.path() / "none.csv");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("failed to read csv file " + (dir_.path() / "none.csv").string() + ": "));

  testing::write_file(dir_.path() / "t.csv", "a,b\n");
  auto sink_error = read_file(dir_.path() / "t.csv", [](std::uint64_t, Record&) -> Result<void> { return err("CSV 缺少列：key"); });
  ASSERT_FALSE(sink_error);
  EXPECT_EQ(sink_error.error(), "failed to parse csv file " + path + ": CSV 缺少列：key");
}

// Fields and rows above the limits are refused by their row and column (counted from 1,
// as a spreadsheet shows them), quoted or not, on one line or across several; what fits
// exactly is read.
TEST_F(CsvReadFileTest, FieldsAndRowsAboveTheLimitsAreRefusedWhereTheyAre) {
  const Limits limits{.field_bytes = 10, .row_bytes = 16, .row_fields = 20};
  const std::string path = (dir_.path() / "t.csv").string();
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {"fits exactly", "a,b\n0123456789,012345\n", ""},
      {"a plain field", "a,b\nx,0123456789A\n", "第 2 行第 2 列超过 10 字节的上限"},
      {"a quoted field across lines", "a,b\n\"01234\n56789\",x\n", "第 2 行第 1 列超过 10 字节的上限"},
      {"a quoted field of doubled quotes", "a\nb\nc\n\"" + std::string(22, '"') + "\"\n", "第 4 行第 1 列超过 10 字节的上限"},
      {"a row of small fields", "a\n0123,4567,89AB,CDEF,G\n", "第 2 行超过 16 字节的上限"},
      {"as many empty fields as allowed", "a\n" + std::string(19, ',') + "\n", ""},
      {"one empty field too many", "a\nb\n" + std::string(20, ',') + "\n", "第 3 行超过 20 个字段的上限"},
      {"one field too many on a last line without its line feed", "a\n" + std::string(19, ',') + "1,2",
       "第 2 行超过 20 个字段的上限"},
      {"quoted empty fields", "a\n\"\"" + [] {
         std::string fields;
         for (int i = 0; i < 20; ++i) fields += ",\"\"";
         return fields;
       }() + "\n", "第 2 行超过 20 个字段的上限"},
      {"a line longer than the read buffers", "a\n" + [] {
         std::string fields;
         for (int i = 0; i < 50000; ++i) fields += "x,";
         return fields;
       }(), "第 2 行超过 16 字节的上限"},
      {"a line of carriage returns", "a\n" + std::string(100000, '\r') + "b\n", ""},
  };
  for (const Case& c : cases) {
    testing::write_file(dir_.path() / "t.csv", c.content);
    const auto done = read_file(dir_.path() / "t.csv", [](std::uint64_t, Record&) -> Result<void> { return {}; }, limits);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.name << ": " << done.error();
    } else {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error(), "failed to parse csv file " + path + ": " + c.error) << c.name;
    }
  }
}

TEST_F(CsvReadFileTest, EmptyFileAndHeaderWithoutLineFeed) {
  auto empty = read("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto header = read("key,json");
  ASSERT_TRUE(header);
  EXPECT_THAT(*header, ElementsAre(Record{"key", "json"}));
}

// Cells a spreadsheet would run as formulas, written by both guards; the reversible one
// also marks a leading apostrophe, so dropping one apostrophe after reading gives every
// cell back.
TEST(CsvFormulaGuardTest, GuardsFormulaCellsAndTheReversibleGuardRoundTrips) {
  struct Case {
    std::string text;
    std::string one_way;
    std::string reversible;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a=b", "a=b", "a=b"},
      {" =1", " =1", " =1"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"",
       "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"=1+1", "'=1+1", "'=1+1"},
      {"-1", "'-1", "'-1"},
      {"+x", "'+x", "'+x"},
      {"@a", "'@a", "'@a"},
      {"\tcmd", "'\tcmd", "'\tcmd"},
      {"\rcmd", "\"'\rcmd\"", "\"'\rcmd\""},
      {"=a,b", "\"'=a,b\"", "\"'=a,b\""},
      {"'", "'", "''"},
      {"'=", "'=", "''="},
      {"''x", "''x", "'''x"},
      {"it's", "it's", "it's"},
      {"雨声", "雨声", "雨声"},
  };
  std::string line;
  for (const Case& c : cases) {
    EXPECT_EQ(escape_guarded(c.text, FormulaGuard::one_way), c.one_way) << c.text;
    EXPECT_EQ(escape_guarded(c.text, FormulaGuard::reversible), c.reversible) << c.text;
    EXPECT_EQ(starts_like_formula(c.text), c.one_way != escape(c.text)) << c.text;
    if (&c != &cases.front()) line += ',';
    append_escaped_guarded(line, c.text, FormulaGuard::reversible);
  }
  // One row of every case, read back.
  auto rows = parse(line + "\n");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(starts_like_formula(rows[0][i])) << cases[i].text;
    unguard(rows[0][i]);
    EXPECT_EQ(rows[0][i], cases[i].text);
  }
}

}  // namespace
}  // namespace quillmar::csv
