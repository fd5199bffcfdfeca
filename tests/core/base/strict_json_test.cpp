/*
 * Checks a JSON reader whose error texts, including line and column, are part of its contract.
 * Parsing builds a tree of nodes; record_fields then matches a node against a list of keys, and
 * the typed getters read fields by their index in that list. Each stage returns a value or an
 * error message, and the tests compare these messages word for word. When several fields are bad,
 * first_record_error picks the one to report by its place in the text.
 */
#include "core/base/strict_json.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quillmar::strict_json {
namespace {

TEST(StrictJsonTest, NamesTheFirstProblemOfATextThatIsNotJsonWithItsLineAndColumn) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and name the byte where the problem shows; at the end of input they give
  // the bytes read on that line, hence 0 for empty text. In "[1,]" that is the closing bracket,
  // column 4. A lone low surrogate is reported at its last hex digit, column 7, but a high one
  // only at the next character that fails to continue the pair. The nesting case is refused at its
  // 129th opening bracket.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(StrictJsonTest, ReadsValuesKeepingRepeatedMembersAndLargeIntegers) {
  // The fourth number is the largest unsigned 64-bit value and stays exact; the fifth is one more
  // and becomes a float.
  const auto parsed = parse(" {\"a\": [1, -2, 2.5, 18446744073709551615, 18446744073709551616], \"a\": \"\\u00e9\\ud83d\\ude00\", "
                            "\"b\": null, \"c\": true} ");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Both members named "a" are kept in text order, so a later step can still notice the
  // repetition.
  ASSERT_EQ(parsed->members.size(), 4u);
  const Node& list = parsed->members[0].value;
  ASSERT_EQ(list.items.size(), 5u);
  EXPECT_EQ(list.items[0].kind, Node::Kind::Unsigned);
  EXPECT_EQ(list.items[1].signed_value, -2);
  EXPECT_EQ(list.items[2].float_value, 2.5);
  EXPECT_EQ(list.items[3].unsigned_value, 18446744073709551615u);
  EXPECT_EQ(list.items[4].kind, Node::Kind::Float);
  EXPECT_EQ(parsed->members[1].key, "a");
  EXPECT_EQ(parsed->members[1].value.text, "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(parsed->members[2].value.kind, Node::Kind::Null);
  EXPECT_TRUE(parsed->members[3].value.boolean);
}

// The order matters twice: a key's index here is what the getters take, and it is the field's
// position when the record is written as an array.
constexpr std::array<std::string_view, 3> kKeys = {"name", "count", "flag"};

// Runs the whole chain for one record and stops at the first stage that fails, returning its
// message. Success is flattened to "name/count/flag" so that a table can hold results and errors
// in the same column.
Result<std::string> read_record(std::string_view text) {
  auto node = parse(text);
  if (!node) return err(node.error());
  auto fields = record_fields(*node, kKeys, "Sample");
  if (!fields) return err(fields.error());
  auto name = required_string(*fields, 0, "name");
  if (!name) return err(name.error());
  // Two layers: the outer result tells whether the field was readable, the inner optional whether
  // it had a value. Hence the double dereference when the text is built below.
  auto count = optional_u32(*fields, 1);
  if (!count) return err(count.error());
  auto flag = optional_bool(*fields, 2);
  if (!flag) return err(flag.error());
  return *name + "/" + (*count ? std::to_string(**count) : "-") + "/" + (*flag ? (**flag ? "t" : "f") : "-");
}

TEST(StrictJsonTest, ReadsARecordByKeyOrByPositionAndNamesWhatDoesNotFit) {
  struct Case {
    std::string text;
    std::string result;  // or the error
  };
  // Unknown keys are ignored even when repeated, and null counts as absent for an optional field
  // but is an error for the required name. An array must have exactly three elements. A value of
  // the wrong type is reported at its last character: null in {"name": null} ends at column 13. A
  // missing field is reported at the closing brace, column 12 for {"count": 1}.
  const Case cases[] = {
      {R"({"name": "x", "other": 1, "other": 2})", "x/-/-"},
      {R"({"name": "x", "count": null, "flag": false})", "x/-/f"},
      {R"(["x", 4294967295, true])", "x/4294967295/t"},
      {R"({"count": 1})", "missing field `name` at line 1 column 12"},
      {R"({"name": "x", "name": "y"})", "duplicate field `name` at line 1 column 20"},
      {R"({"name": null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"name": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"name": "x", "count": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"({"name": "x", "count": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 25"},
      {R"({"name": "x", "count": 1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 26"},
      {R"({"name": "x", "flag": "yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 27"},
      {R"(["x", 1])", "invalid length 2, expected struct Sample with 3 elements at line 1 column 8"},
      {R"(["x", 1, true, 4])", "invalid length 4, expected fewer elements in array at line 1 column 17"},
      {R"(7)", "invalid type: integer `7`, expected struct Sample at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const auto read = read_record(c.text);
    EXPECT_EQ(read.has_value() ? *read : read.error(), c.result) << c.text;
  }
}

TEST(StrictJsonTest, OfSeveralFailingFieldsTheFirstInTheTextIsNamedBeforeAnyMissingOne) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The first two texts hold the same kinds of mistake in opposite order, and the reported field
  // changes with them although the key order does not. Both also lack the name, which is reported
  // only when no present field fails, as in the third text.
  const Case cases[] = {
      {R"({"flag": 1, "count": "x"})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"count": "x", "flag": 1})", "invalid type: string \"x\", expected u32 at line 1 column 13"},
      {R"({"flag": true})", "missing field `name` at line 1 column 14"},
  };
  for (const Case& c : cases) {
    const auto node = parse(c.text);
    ASSERT_TRUE(node.has_value());
    const auto fields = record_fields(*node, kKeys, "Sample");
    ASSERT_TRUE(fields.has_value());
    // Slot i belongs to kKeys[i], and an empty string means that the field was read. Unlike
    // read_record, this loop calls every getter before choosing an error.
    std::array<std::string, 3> errors;
    if (auto name = required_string(*fields, 0, "name"); !name) errors[0] = name.error();
    if (auto count = optional_u32(*fields, 1); !count) errors[1] = count.error();
    if (auto flag = optional_bool(*fields, 2); !flag) errors[2] = flag.error();
    // If no error is found, the empty fallback differs from every expected text and the case
    // fails.
    EXPECT_EQ(first_record_error(*fields, errors).value_or(""), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quillmar::strict_json
