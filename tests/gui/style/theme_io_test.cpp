// Theme documents: validation messages in their order, limits, export and files.
#include "gui/style/theme_io.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace quillmar::theme_io {
namespace {

using nlohmann::json;

// The smallest document the parser accepts. The cases below change one thing in it, so the message
// they get belongs to that change.
json minimal() { return json{{"type", "quillmar-theme"}, {"version", 2}, {"theme", json::object()}}; }

// Sets one top-level member. An existing member is replaced whole, not merged, which is how the
// cases swap in a wrong type or version.
json with(const char* key, json value) {
  json doc = minimal();
  doc[key] = std::move(value);
  return doc;
}

// Builds n entries that share one value, for the count limits. Starting at 100000 keeps the
// numbers six digits wide, so the byte order of the keys is also their numeric order.
json many(std::size_t n, const std::string& prefix, json value) {
  json out = json::object();
  for (std::size_t i = 0; i < n; ++i) out[prefix + std::to_string(100000 + i)] = value;
  return out;
}

// Folds the result into one string where empty means accepted. An error that carried no message
// would look the same, so each refusal must have a text.
std::string message_of(const json& doc) {
  const auto read = parse_theme_value(doc);
  return read ? "" : read.error().message;
}

TEST(ThemeIoTest, ValidationMessages) {
  // Used both as a theme key and as a declaration name inside a rule's state: the two places
  // refuse it with different messages.
  const std::string long_key(129, 'k');
  // 16 * 1024 + 1 characters. The export test further down shows strings of 16,000 being accepted.
  const std::string big(16'385, 'x');
  json no_type = minimal();
  no_type.erase("type");
  json no_version = minimal();
  no_version.erase("version");
  no_version["mode"] = 7;  // version 1: the version 2 keys are not looked at
  json no_theme = minimal();
  no_theme.erase("theme");
  // The limit counts the groups together: 1000 + 24 = 1024 entries still pass, though neither
  // group comes near the limit alone.
  json chrome_1024 = {{"shared", many(1000, "s", "#fff")}, {"range", many(24, "r", "#fff")}};
  // One entry more, 24 + 1001 = 1025. The values in "shared" are numbers, which are wrong as well,
  // so getting the count message shows that the entries are counted before their values are looked
  // at.
  json chrome_1025 = {{"range", many(24, "r", "#fff")}, {"shared", many(1001, "s", 3)}};
  // A rule with a selector and no states. Cases add or replace one key in a copy of it.
  const json rule = {{"selector", "#a"}, {"states", json::object()}};
  // The fixed id "r1" is what the expected messages quote in their path.
  auto rules = [](json r) { return json{{"r1", std::move(r)}}; };
  auto rule_with = [&](const char* key, json value) {
    json r = rule;
    r[key] = std::move(value);
    return r;
  };
  // An empty message means the document must be accepted. A message ending in a space is only a
  // prefix, used where the rest of the text comes from the reader of the nested overrides.
  struct Case {
    json doc;
    std::string message;
  } cases[] = {
      {minimal(), ""},
      {json::array(), "theme root must be an object"},
      {no_type, "type must equal quillmar-theme"},
      {with("type", "Quillmar-theme"), "type must equal quillmar-theme"},
      {with("type", " quillmar-theme"), "type must equal quillmar-theme"},
      {no_version, ""},
      {with("version", 2.0), ""},
      {with("version", -1), "version must be an integer"},
      {with("version", 1.5), "version must be an integer"},
      {with("version", "2"), "version must be an integer"},
      {with("version", 3), "unsupported version: 3"},
      {no_theme, "theme must be an object"},
      {with("theme", json::array()), "theme must be an object"},
      {with("theme", many(513, "t", 1)), "theme contains too many entries"},
      {with("theme", {{long_key, 1}}), "theme contains an invalid key"},
      {with("theme", {{"a", big}}), "theme value contains an oversized string"},
      {with("theme", {{"a", nullptr}}), "theme.a must be a string, number, or boolean"},
      {with("theme", {{"a", {{"from", "x"}}}}), "theme.a must be a string, number, or boolean"},
      {with("theme", {{"themeGradient", {{"to", "x"}}}}), "theme.themeGradient.from must be a string"},
      {with("theme", {{"themeGradient", {{"from", "x"}, {"to", 1}}}}), "theme.themeGradient.to must be a string"},
      {with("theme", {{"themeGradient", {{"from", big}, {"to", "x"}}}}),
       "theme.themeGradient.from contains an oversized string"},
      {with("theme", {{"themeGradient", {{"from", "x"}, {"to", "y"}}}}), "theme.themeGradient.angle must be a number"},
      {with("theme", {{"themeGradient", {{"from", "x"}, {"to", "y"}, {"angle", 1}, {"extra", 1}}}}), ""},
      {with("name", 5), "name must be a string"},
      {with("mode", 5), "mode must be a string"},
      {with("mode", "Light"), "unsupported theme mode: Light"},
      {with("chrome", "x"), "chrome must be an object"},
      {with("chrome", {{"other", json::object()}}), "chrome.other is unsupported"},
      {with("chrome", {{"shared", 1}}), "chrome.shared must be an object"},
      {with("chrome", {{"shared", {{"a", 1}}}}), "chrome.shared.a must be a string"},
      {with("chrome", {{"shared", {{"a", "   "}}}}), "chrome.shared.a must not be empty"},
      {with("chrome", {{"shared", {{"a", big}}}}), "chrome color contains an oversized string"},
      {with("chrome", chrome_1024), ""},
      {with("chrome", chrome_1025), "chrome contains too many entries"},
      {with("custom_gradients", 1), "custom_gradients must be an object"},
      {with("custom_gradients", {{"", "x"}}), "custom_gradients contains an invalid key"},
      {with("designer_tokens", {{"a", 1}}), "designer_tokens.a must be a string"},
      {with("designer_tokens", {{"a", big}}), "designer_tokens contains an oversized string"},
      {with("designer_tokens", many(1025, "d", "x")), "designer_tokens contains too many entries"},
      {with("designer_element_styles", 1), "designer_element_styles must be an object"},
      {with("designer_element_styles", many(401, "r", rule)), "designer_element_styles contains too many rules"},
      {with("designer_element_styles", rules(1)), "designer_element_styles.r1 must be an object"},
      {with("designer_element_styles", rules({{"states", 1}, {"other", 1}})),
       "designer_element_styles.r1.other is unsupported"},
      {with("designer_element_styles", rules(rule_with("label", 1))), "designer_element_styles.r1.label must be a string"},
      {with("designer_element_styles", rules(rule_with("scope", big))), "scope contains an oversized string"},
      {with("designer_element_styles", rules(rule_with("selector", " "))),
       "designer_element_styles.r1.selector is required"},
      {with("designer_element_styles", rules(rule_with("states", 1))),
       "designer_element_styles.r1.states must be an object"},
      {with("designer_element_styles", rules(rule_with("states", {{"active", json::object()}}))),
       "designer_element_styles.r1.states.active is unsupported"},
      {with("designer_element_styles", rules(rule_with("states", {{"hover", 1}}))),
       "designer_element_styles.r1.states.hover must be an object"},
      {with("designer_element_styles", rules(rule_with("states", {{"hover", many(257, "p", "x")}}))),
       "designer_element_styles.r1.states.hover has too many declarations"},
      {with("designer_element_styles", rules(rule_with("states", {{"hover", {{"color", 1}}}}))),
       "designer_element_styles.r1.states.hover.color must be a string"},
      {with("designer_element_styles", rules(rule_with("states", {{"hover", {{long_key, "x"}}}}))),
       "style declaration contains an invalid key"},
      {with("visuals", 1), "visuals must be an object"},
      {with("visuals", {{"overrides", json::object()}}), "visuals.base_preset must be a string"},
      {with("visuals", {{"base_preset", "Deep-Ink"}}), "unsupported visuals base preset: Deep-Ink"},
      {with("visuals", {{"base_preset", "deep-ink"}}), "visuals.overrides is required"},
      {with("visuals", {{"base_preset", "deep-ink"}, {"overrides", 1}}), "visuals.overrides is invalid: "},
      {with("visuals", {{"base_preset", "deep-ink"}, {"overrides", json::object()}, {"extra", 1}}), ""},
  };
  for (const auto& c : cases) {
    const auto message = message_of(c.doc);
    if (c.message.empty() || c.message.back() == ' ') {
      // Each text starts with the empty string, so the prefix test alone would let any error
      // through for an accepted document. Comparing the two empty() results closes that gap.
      EXPECT_TRUE(message.starts_with(c.message) && (c.message.empty() == message.empty())) << message;
    } else {
      // The dump is cut to 200 characters because some cases hold hundreds of entries or a string
      // of 16 KiB.
      EXPECT_EQ(message, c.message) << c.doc.dump().substr(0, 200);
    }
  }
  // The first failing check in order answers: "type" before "theme", keys in byte order.
  EXPECT_EQ(message_of(json{{"type", "x"}}), "type must equal quillmar-theme");
  // The entries are given as b, a, but the JSON object keeps its keys sorted, so "a" is checked
  // and reported first.
  EXPECT_EQ(message_of(with("theme", {{"b", nullptr}, {"a", json::array()}})), "theme.a must be a string, number, or boolean");
  // All keys of a rule are checked before its selector.
  EXPECT_EQ(message_of(with("designer_element_styles", rules({{"bogus", 1}}))),
            "designer_element_styles.r1.bogus is unsupported");
}

// A document without a version is read as version 1. Its mode and chrome are passed over even when
// malformed, while its name is still used, and exporting lifts it to version 2.
TEST(ThemeIoTest, VersionOneAndNames) {
  json v1 = minimal();
  v1.erase("version");
  v1["mode"] = "light";
  // In version 2 this text would be refused with "chrome must be an object". Here it is dropped,
  // and the export below writes an empty object in its place.
  v1["chrome"] = "not even an object";
  // Trimming comes before the cut: the two leading spaces go first, then the 40 letters are
  // shortened to 32. In the other order only 30 letters would remain.
  v1["name"] = "  " + std::string(40, 'n') + " ";
  const auto doc = parse_theme_value(v1).value();
  EXPECT_EQ(doc.version, 1);
  EXPECT_FALSE(doc.mode);
  EXPECT_EQ(doc.name, std::string(32, 'n'));
  const auto exported = export_theme_value(doc).value();
  EXPECT_EQ(exported["version"], 2);
  EXPECT_EQ(exported["chrome"], json::object());
  EXPECT_FALSE(exported.contains("mode"));
  // A name of nothing but white space counts as no name at all, not as an empty one.
  EXPECT_FALSE(parse_theme_value(with("name", " \t ")).value().name);
}

// Follows one document through reading, exporting, pretty printing and reading again, then breaks
// the read value in ways the parser would have refused.
TEST(ThemeIoTest, ExportAndPrettyText) {
  json doc = minimal();
  doc["name"] = "Mine";
  doc["mode"] = "dark";
  doc["theme"] = {{"accent", "#fff"}, {"listRowHeight", 34.5}, {"n", 3}};
  doc["visuals"] = {{"base_preset", "deep-ink"}, {"overrides", {{"accent_override", {1, 2, 3, 4}}}}};
  // An unknown top-level key is no error, but it isn't stored either, so it must be gone from the
  // exported text.
  doc["unknown"] = 1;
  auto read = parse_theme_value(doc).value();
  const auto text = serialize_pretty_bounded(export_theme_value(read).value()).value();
  // Two-space indentation, keys in byte order, and the sections the input left out written as
  // empty objects.
  EXPECT_EQ(text.substr(0, 40), "{\n  \"chrome\": {},\n  \"custom_gradients\": ");
  // Numbers keep their form: 34.5 stays a fraction and 3 doesn't turn into 3.0.
  EXPECT_NE(text.find("\"listRowHeight\": 34.5,\n    \"n\": 3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // Equality with the value first read shows that the export loses nothing the parser keeps.
  EXPECT_EQ(parse_theme_json(text).value(), read);

  // A refused preset must leave the earlier payload whole, which the next line checks.
  EXPECT_EQ(read.set_visuals_payload("Deep-Ink", {}).error().message, "unsupported visuals base preset: Deep-Ink");
  EXPECT_EQ(read.visuals->base_preset, "deep-ink");
  // Writing the field directly goes round the setter's check, so the export has to check the
  // preset name again.
  read.visuals->base_preset = "DEEP-INK";
  EXPECT_EQ(export_theme_value(read).error().message, "unsupported visuals base preset: DEEP-INK");
  // The bad preset is still in place, yet the error names the mode: the export checks the mode
  // before the visuals.
  read.mode = "Dark";
  EXPECT_EQ(export_theme_value(read).error().message, "unsupported theme mode: Dark");

  json huge = minimal();
  huge["theme"] = {{"a", std::string(16'000, 'x')}};
  // Each string and the number of entries are within their own limits, but 140 * 16,000 =
  // 2,240,000 bytes is more than 2 MiB = 2,097,152. Only the check on the finished text can catch
  // this.
  huge["designer_tokens"] = many(140, "d", std::string(16'000, 'y'));
  EXPECT_EQ(serialize_pretty_bounded(export_theme_value(parse_theme_value(huge).value()).value()).error(),
            invalid("file exceeds the 2 MiB limit"));
  // Text after the closing brace makes the input invalid JSON, which has its own error kind, apart
  // from a document that breaks a theme rule.
  EXPECT_EQ(parse_theme_json("{} x").error().kind, ThemeIoError::Kind::Json);
  EXPECT_EQ(invalid("m").display(), "theme file is invalid: m");
}

TEST(ThemeIoTest, FileSizeLimitIsExact) {
  testing::TempDir dir;
  const std::string body = minimal().dump();
  const auto at_limit = dir.path() / "at.json";
  const auto over = dir.path() / "over.json";
  // JSON allows trailing spaces, so the padding changes the size and nothing else. This file has
  // exactly kMaxFileBytes bytes and the next one has one more.
  testing::write_file(at_limit, body + std::string(kMaxFileBytes - body.size(), ' '));
  testing::write_file(over, body + std::string(kMaxFileBytes - body.size() + 1, ' '));
  EXPECT_TRUE(read_theme_file(at_limit));
  EXPECT_EQ(read_theme_file(over).error(), invalid("file exceeds the 2 MiB limit"));
  EXPECT_EQ(read_theme_file(dir.path() / "missing.json").error().kind, ThemeIoError::Kind::Io);
  // The byte 0xff can't occur in UTF-8. The file reader reports that as an Io error, before the
  // text gets as far as the JSON parser.
  testing::write_file(over, "{\"type\": \"\xff\"}");
  EXPECT_EQ(read_theme_file(over).error().kind, ThemeIoError::Kind::Io);
  // Text that never was a file obeys the same limit. Spaces alone would be a Json error, so this
  // message also shows that the size is checked before parsing.
  EXPECT_EQ(parse_theme_json(std::string(kMaxFileBytes + 1, ' ')).error(), invalid("file exceeds the 2 MiB limit"));

  const auto doc = parse_theme_value(with("name", "Saved")).value();
  const auto target = dir.path() / "out.json";
  ASSERT_TRUE(write_theme_file(target, doc));
  EXPECT_EQ(read_theme_file(target).value(), doc);
}

}  // namespace
}  // namespace quillmar::theme_io
