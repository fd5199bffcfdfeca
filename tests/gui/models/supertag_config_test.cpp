// The super-tag vocabulary: colour readers, operations, stored form, and reading with the
// palette repair and the update of older built-in colours.
#include "gui/models/supertag_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gui/i18n/i18n.h"

namespace quillmar::supertag_config {
namespace {

using Strings = std::vector<std::string>;

// Builds a config with a single category whose tags are all "#000000" and whose color_palette
// stays empty, so a test sees nothing but the names it passes in. A colour other than black in a
// later check must therefore come from the operation under test.
SuperTagConfig one_category(std::string name, std::vector<std::string> tag_names) {
  SuperTagConfig config;
  SuperTagCategory category{std::move(name), {}};
  for (auto& tag : tag_names) category.tags.push_back({std::move(tag), "#000000"});
  config.categories.push_back(std::move(category));
  return config;
}

// Gives the names in stored order, since the order is what the reorder test compares. The category
// index is not checked, so the config must hold at least category + 1 categories.
Strings tag_names(const SuperTagConfig& config, std::size_t category = 0) {
  Strings out;
  for (const auto& tag : config.categories[category].tags) out.push_back(tag.name);
  return out;
}

TEST(SuperTagConfigTest, NormalizeHex) {
  // Blanks around the colour are trimmed, the ideographic space U+3000 included, and a short form
  // doubles each digit: "#a1f" becomes "#AA11FF". The number sign is required and only three or
  // six digits count. "# 00A49" has six characters after the sign and still fails, because an
  // inner blank is no hex digit.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  #0a0 ", "#00AA00"}, {"#00a497", "#00A497"}, {"#a1f", "#AA11FF"}, {"\u3000#abc\n", "#AABBCC"},
      {"00A497", std::nullopt}, {"#00A4", std::nullopt}, {"#00A497FF", std::nullopt}, {"#GG0000", std::nullopt},
      {"#", std::nullopt}, {"", std::nullopt}, {"# 00A49", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_hex(input), expected) << input;
}

TEST(SuperTagConfigTest, HueFromHex) {
  // A colour without saturation has no real hue, yet grey and white give 0.0, the same as red, and
  // not nullopt. Only text that is no colour, such as the five digits of "#12345", gives nullopt.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"#FF0000", 0.0}, {"#00FF00", 120.0}, {"#0000FF", 240.0}, {"#FF00FF", 300.0},
      {"#808080", 0.0}, {"#fff", 0.0},      {"#12345", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    const auto hue = hue_from_hex(input);
    // Stops the test on a mismatch, because the next step reads both optionals and expected would
    // be empty if only hue had a value.
    ASSERT_EQ(hue.has_value(), expected.has_value()) << input;
    if (hue) {
      EXPECT_NEAR(*hue, *expected, 1e-9) << input;
    }
  }
}

TEST(SuperTagConfigTest, DefaultConfigAndStoredForm) {
  const auto config = SuperTagConfig::default_config();
  // An ASSERT, since the lines below index categories 0 and 4 directly.
  ASSERT_EQ(config.categories.size(), 5u);
  EXPECT_EQ(config.categories[0].tags.size(), 17u);
  EXPECT_EQ(config.categories[0].tags[6].color, "#00A497");  // the seventh tag starts the cycle again
  // The last category holds a single tag, and that tag takes the first colour of the cycle just as
  // the first tag of category 0 does.
  EXPECT_EQ(config.categories[4].tags, (std::vector<SuperTag>{{"叫卖", "#00A497"}}));
  const std::string text = config.to_json();
  EXPECT_TRUE(text.starts_with(
      R"({"categories":[{"name":"音乐","tags":[{"name":"流行","color":"#00A497"},{"name":"电子","color":"#CE5242"},)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("color_palette":["#FF7E79","#00D2A9","#7A81FF","#7B23AA","#00A779","#D6A800"]})"));
  // An empty config still writes both members as empty arrays, never as null or left out.
  EXPECT_EQ(SuperTagConfig{}.to_json(), R"({"categories":[],"color_palette":[]})");
  // Reading the config's own output must change nothing. If the default palette or the default tag
  // colours fell under one of the repairs, migrated would be true here and each load would report
  // a change again.
  const auto read = SuperTagConfig::from_json_migrating(text);
  EXPECT_EQ(read.config, config);
  EXPECT_FALSE(read.migrated);
  EXPECT_FALSE(read.unreadable_stored);
}

// The built-in vocabulary is stored in Chinese and shown in the interface language: every
// name that is not already a word of the other languages (whoosh, roomtone, R&B) has its
// English and Japanese text.
TEST(SuperTagConfigTest, TheBuiltInVocabularyReadsInEveryInterfaceLanguage) {
  const SuperTagConfig config = SuperTagConfig::default_config();
  // The cast matters where char is signed: the bytes of a Chinese name in UTF-8 are 0x80 or above,
  // would compare as negative numbers, and the name would pass for ASCII and be skipped.
  auto ascii = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // Chinese is not in the list because it is the stored form: a name is its own text there, as the
  // last check of this test shows.
  for (std::string_view language : {"en", "ja"}) {
    const i18n::TranslationMap table = i18n::effective_map(i18n::I18nState{}, language);
    for (const auto& category : config.categories) {
      // Category names are checked without the ASCII exception that the tags get below, so a new
      // category needs an entry in both tables whatever its script.
      EXPECT_TRUE(table.contains(category.name)) << language << ": the category " << category.name;
      for (const auto& tag : category.tags) {
        if (ascii(tag.name)) continue;
        EXPECT_TRUE(table.contains(tag.name)) << language << ": " << category.name << "/" << tag.name;
      }
    }
  }
  // translate takes no language argument, so set_language changes state that outlives the call.
  // The checks between here and the switch back to "zh" are EXPECTs, which let the test run on, so
  // a failure does not leave English set for the tests that follow.
  i18n::set_language("en");
  EXPECT_EQ(i18n::translate("拟音"), "Foley");
  EXPECT_EQ(i18n::translate("效果"), "Effects");
  i18n::set_language("zh");
  EXPECT_EQ(i18n::translate("拟音"), "拟音");
}

TEST(SuperTagConfigTest, ColorMap) {
  // Each tag is entered twice, under its bare name and under "category/tag". The bare key suits
  // callers that know only the tag, the longer one tells apart equal names in different
  // categories.
  const auto map = SuperTagConfig::default_config().color_map();
  EXPECT_EQ(map.at("电子"), (sidebar_tree::Rgba8{0xCE, 0x52, 0x42, 255}));
  EXPECT_EQ(map.at("音乐/电子"), (sidebar_tree::Rgba8{0xCE, 0x52, 0x42, 255}));
  EXPECT_EQ(map.at("音乐/流行"), (sidebar_tree::Rgba8{0x00, 0xA4, 0x97, 255}));
  SuperTagConfig shared = one_category("A", {"x"});
  // Sets up two cases at once: "x" exists in both categories with different colours, and "short"
  // has a three-digit colour.
  shared.categories.push_back({"B", {{"x", "#010203"}, {"short", "#abc"}}});
  const auto shared_map = shared.color_map();
  EXPECT_EQ(shared_map.at("x"), (sidebar_tree::Rgba8{1, 2, 3, 255}));  // the later category wins the bare name
  // The clash over the bare "x" does not touch the qualified key, which keeps the black of its own
  // category.
  EXPECT_EQ(shared_map.at("A/x"), (sidebar_tree::Rgba8{0, 0, 0, 255}));
  // The map does not expand short colours. A tag stored as "#abc" gets neither key, so a caller
  // must expect a tag that has no entry and look it up with contains or find rather than at.
  EXPECT_FALSE(shared_map.contains("short"));
  EXPECT_FALSE(shared_map.contains("B/short"));
}

TEST(SuperTagConfigTest, CategoryAndTagOperations) {
  auto config = SuperTagConfig::default_config();
  // Names are trimmed before they are compared, so " 流行 " counts as the existing tag. An unknown
  // category and a blank name are refused in the same way, with false and no exception.
  EXPECT_FALSE(config.add_tag("音乐", " 流行 "));
  EXPECT_FALSE(config.add_tag("没有", "x"));
  EXPECT_FALSE(config.add_tag("音乐", "  "));
  EXPECT_FALSE(config.rename_category("音乐", "效果"));
  // The new name equals the old one after trimming. That is reported as false, since false covers
  // "nothing changed" as well as "not allowed".
  EXPECT_FALSE(config.rename_category("音乐", " 音乐 "));
  EXPECT_FALSE(config.rename_category("没有", "新"));
  EXPECT_TRUE(config.rename_category("音乐", " 音乐2 "));
  EXPECT_EQ(config.categories[0].name, "音乐2");
  EXPECT_FALSE(config.add_category("效果"));
  EXPECT_TRUE(config.add_category(" 新 "));
  // A new category goes to the end, under its trimmed name and without tags.
  EXPECT_EQ(config.categories.back(), (SuperTagCategory{"新", {}}));

  auto seven = one_category("C", {"a", "b", "c", "d", "e", "f", "g"});
  EXPECT_TRUE(seven.add_tag("C", "h"));
  // The new colour follows from the position and not from the colours in use, which are all black
  // here. The eighth tag has index 7, and 7 mod 6 is 1, the second colour of the cycle.
  EXPECT_EQ(seven.categories[0].tags.back(), (SuperTag{"h", "#CE5242"}));
  EXPECT_FALSE(seven.rename_tag("C", "a", "b"));
  EXPECT_FALSE(seven.rename_tag("C", "a", " a "));
  EXPECT_FALSE(seven.rename_tag("C", "zz", "y"));
  EXPECT_TRUE(seven.rename_tag("C", "a", " z "));
  // Renaming keeps the tag in its place: "z" stands at index 0, where "a" was.
  EXPECT_EQ(seven.categories[0].tags[0].name, "z");
}

TEST(SuperTagConfigTest, ReorderTag) {
  // target names the tag to insert before, and no target means the end. For "c" before "a", taking
  // "c" out leaves a, b and inserting it at "a" gives c, a, b. "a" before "b" is already so and
  // returns false. An unknown target counts as the end, while an unknown dragged tag changes
  // nothing.
  struct Case {
    const char* tag;
    std::optional<std::string_view> target;
    bool changed;
    Strings order;
  } cases[] = {
      {"a", std::nullopt, true, {"b", "c", "a"}},
      {"a", "b", false, {"a", "b", "c"}},
      {"c", "a", true, {"c", "a", "b"}},
      {"a", "missing", true, {"b", "c", "a"}},
      {"a", "a", false, {"a", "b", "c"}},
      {"missing", std::nullopt, false, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    // reorder_tag changes the config in place, so every case starts from a fresh a, b, c.
    auto config = one_category("C", {"a", "b", "c"});
    EXPECT_EQ(config.reorder_tag("C", c.tag, c.target), c.changed) << c.tag;
    EXPECT_EQ(tag_names(config), c.order) << c.tag;
  }
}

TEST(SuperTagConfigTest, ColourOperations) {
  auto config = SuperTagConfig::default_config();
  // The palette already holds its six colours, but a colour that is in it is found after
  // normalizing and returned in its stored form, without a second entry.
  EXPECT_EQ(config.add_palette_color("#ff7e79"), "#FF7E79");
  EXPECT_EQ(config.color_palette.size(), 6u);
  // A new colour finds no room in the full palette and gives nullopt, the same answer as for the
  // unreadable text below.
  EXPECT_EQ(config.add_palette_color("#123456"), std::nullopt);
  EXPECT_EQ(config.add_palette_color("123456"), std::nullopt);
  // Frees one place, so that the next call can show a new colour being trimmed, upper-cased and
  // appended.
  config.color_palette.pop_back();
  EXPECT_EQ(config.add_palette_color(" #abcdef "), "#ABCDEF");
  EXPECT_EQ(config.color_palette.back(), "#ABCDEF");
  // The palette has six entries again, so index 6 is the first one out of range and is refused
  // rather than appended.
  EXPECT_FALSE(config.set_palette_color_at(6, "#000000"));
  // Equal to the stored "#FF7E79" once normalized, hence no change and false. set_tag_color below
  // follows the same rule with "#00a497".
  EXPECT_FALSE(config.set_palette_color_at(0, "#ff7e79"));
  EXPECT_FALSE(config.set_palette_color_at(0, "red"));
  EXPECT_TRUE(config.set_palette_color_at(0, "#000"));
  EXPECT_EQ(config.color_palette[0], "#000000");
  EXPECT_FALSE(config.set_tag_color("音乐", "流行", "#00a497"));
  EXPECT_FALSE(config.set_tag_color("音乐", "没有", "#000000"));
  EXPECT_FALSE(config.set_tag_color("音乐", "流行", "nope"));
  EXPECT_TRUE(config.set_tag_color("音乐", "流行", "#fff"));
  EXPECT_EQ(config.categories[0].tags[0].color, "#FFFFFF");
}

// With is_default the whole config must equal the built-in one and the palette column is left
// empty. migrated is checked in both kinds of case.
struct ReadCase {
  const char* what;
  std::string text;
  bool is_default;
  Strings palette;  // checked when not the default
  bool migrated;
};

// The one category keeps the reader from putting the built-in categories in place of an empty
// list, so the palette alone decides the result. The colours are inserted without escaping and
// must hold no quote or backslash.
std::string with_palette(const Strings& palette) {
  std::string text = R"({"categories":[{"name":"A","tags":[]}],"color_palette":[)";
  for (std::size_t i = 0; i < palette.size(); ++i) text += (i ? ",\"" : "\"") + palette[i] + "\"";
  return text + "]}";
}

TEST(SuperTagConfigTest, ReadingAndPaletteRepair) {
  const Strings defaults(DEFAULT_COLOR_PALETTE.begin(), DEFAULT_COLOR_PALETTE.end());
  // Text that can't be read gives the defaults with migrated false; the flag is kept for repairs
  // of readable text. Close colours are judged by hue: "#FF2B00" lies about 10 degrees from red
  // (43 / 255 × 60) and goes. The eight far-apart colours are about 45 degrees from each other, so
  // there only the limit of six cuts the list.
  const ReadCase cases[] = {
      {"empty text", "", true, {}, false},
      {"null", "null", true, {}, false},
      {"an empty object", "{}", true, {}, false},
      {"no categories", R"({"categories":[]})", true, {}, false},
      {"trailing garbage", with_palette({"#FF0000"}) + "x", true, {}, false},
      {"a tag without a colour", R"({"categories":[{"name":"A","tags":[{"name":"t"}]}]})", true, {}, false},
      {"a repeated member", R"({"categories":[{"name":"A","tags":[]}],"categories":[]})", true, {}, false},
      {"an empty palette is filled with the defaults", R"({"categories":[{"name":"A","tags":[]}]})", false, defaults,
       true},
      {"a lower-case colour is upper-cased", with_palette({"#ff7e79"}), false, {"#FF7E79"}, true},
      {"an upper-case colour is left alone", with_palette({"#FF7E79"}), false, {"#FF7E79"}, false},
      {"an invalid colour is dropped", with_palette({"#FF0000", "bad"}), false, {"#FF0000"}, true},
      {"two close reds keep the first, no fill", with_palette({"#FF0000", "#FF2B00"}), false, {"#FF0000"}, true},
      {"red, green and blue stay", with_palette({"#FF0000", "#00FF00", "#0000FF"}), false,
       {"#FF0000", "#00FF00", "#0000FF"}, false},
      {"eight far-apart colours give the first six",
       with_palette({"#FF0000", "#FFBF00", "#80FF00", "#00FF40", "#00FFFF", "#0040FF", "#8000FF", "#FF00BF"}), false,
       {"#FF0000", "#FFBF00", "#80FF00", "#00FF40", "#00FFFF", "#0040FF"}, true},
      {"seven equal colours are filled from the defaults",
       with_palette({"#FF7E79", "#FF7E79", "#FF7E79", "#FF7E79", "#FF7E79", "#FF7E79", "#FF7E79"}), false,
       {"#FF7E79", "#00D2A9", "#7A81FF", "#7B23AA", "#00A779", "#D6A800"}, true},
      {"the former default palette", with_palette({"#ff7e79", "#00D2A9", "#D6A800", "#7A81FF", "#CE5242", "#00A779"}),
       false, defaults, true},
      {"the array form", R"([[{"name":"A","tags":[]}],["#FF0000"]])", false, {"#FF0000"}, false},
      {"the array form with a third element", R"([[{"name":"A","tags":[]}],[],1])", true, {}, false},
      {"a category in array form", R"({"categories":[["A",[["t","#FF0000"]]]],"color_palette":["#FF0000"]})", false,
       {"#FF0000"}, false},
  };
  for (const auto& c : cases) {
    const auto read = SuperTagConfig::from_json_migrating(c.text);
    EXPECT_EQ(read.migrated, c.migrated) << c.what;
    if (c.is_default) {
      EXPECT_EQ(read.config, SuperTagConfig::default_config()) << c.what;
    } else {
      EXPECT_EQ(read.config.color_palette, c.palette) << c.what;
    }
  }
}

TEST(SuperTagConfigTest, NoCategoriesGivesTheBuiltInOnesButKeepsTheUsersPalette) {
  const auto kept = SuperTagConfig::from_json_migrating(R"({"categories":[],"color_palette":["#FF0000","#00FF00"]})");
  EXPECT_EQ(kept.config.categories, SuperTagConfig::default_config().categories);
  EXPECT_EQ(kept.config.color_palette, (Strings{"#FF0000", "#00FF00"}));
  // Taking the built-in categories does not set the flag by itself. Text with neither categories
  // nor palette also leaves it false, as the "no categories" case above shows, although an empty
  // palette beside a real category sets it.
  EXPECT_FALSE(kept.migrated);
  // The kept palette is repaired like any other.
  const auto repaired = SuperTagConfig::from_json_migrating(R"([[],["#ff0000","bad"]])");
  EXPECT_EQ(repaired.config.color_palette, (Strings{"#FF0000"}));
  EXPECT_TRUE(repaired.migrated);
}

TEST(SuperTagConfigTest, SevenEqualColoursFillAvoidsTheFirstForTheSixth) {
  // Green first: the fill takes defaults not too close to the previous entry and, for the
  // sixth, not too close to the first.
  const auto read = SuperTagConfig::from_json_migrating(with_palette(Strings(7, "#00D2A9")));
  ASSERT_TRUE(read.migrated);
  const auto& palette = read.config.color_palette;
  ASSERT_FALSE(palette.empty());
  EXPECT_EQ(palette[0], "#00D2A9");
  for (std::size_t i = 1; i < palette.size(); ++i) {
    // The hues are read without a check, which relies on the repair leaving nothing but readable
    // colours in the palette.
    const double d = std::fabs(*hue_from_hex(palette[i]) - *hue_from_hex(palette[i - 1]));
    // Hue is an angle, so the shorter way round counts: 350 and 10 differ by 340 as numbers, but
    // 360 − 340 = 20 is the distance.
    EXPECT_GE(std::min(d, 360.0 - d), MIN_PALETTE_HUE_DISTANCE) << palette[i];
  }
  // The fill may end with fewer than six colours when no default fits. The rule between last and
  // first entry applies just to a full palette.
  if (palette.size() == MAX_PALETTE_COLORS) {
    const double d = std::fabs(*hue_from_hex(palette.back()) - *hue_from_hex(palette.front()));
    EXPECT_GE(std::min(d, 360.0 - d), MIN_PALETTE_HUE_DISTANCE);
  }
}

TEST(SuperTagConfigTest, FormerTagColourOrder) {
  const auto read = SuperTagConfig::from_json_migrating(
      R"({"categories":[{"name":"A","tags":[{"name":"a","color":"#00A497"},{"name":"b","color":"#5a79ba"},)"
      R"({"name":"c","color":"#954E2A"}]},{"name":"B","tags":[{"name":"x","color":"#123"},{"name":"y","color":"#00A497"}]}],)"
      R"("color_palette":["#FF0000"]})");
  // The stored palette is already in order, so the flag can come only from the tag colours.
  EXPECT_TRUE(read.migrated);
  const auto& a = read.config.categories[0].tags;
  EXPECT_EQ(a[0].color, "#00A497");
  EXPECT_EQ(a[1].color, "#CE5242");
  // The new colour of "c" is the old colour of "b". Replacing colours one after another over the
  // same tag would carry "c" on to "#CE5242", so each tag must be changed once, from its stored
  // value. The lower-case "#5a79ba" of "b" is recognised all the same.
  EXPECT_EQ(a[2].color, "#5A79BA");
  // Other colours stay exactly as stored, a short form included.
  EXPECT_EQ(read.config.categories[1].tags[0].color, "#123");
  EXPECT_EQ(read.config.categories[1].tags[1].color, "#00A497");
}

TEST(SuperTagConfigTest, UnreadableTextIsKeptAside) {
  const std::string broken = R"({"categories":[{"name":"A"}]})";
  // The category lacks its tags member, which makes the whole text unreadable. The caller gets the
  // text back unchanged, so that it can be kept before the defaults are written over it.
  EXPECT_EQ(SuperTagConfig::from_json_migrating(broken).unreadable_stored, broken);
  // Blank text means nothing was stored, and an empty category list is readable. Neither leaves
  // anything to keep aside.
  EXPECT_FALSE(SuperTagConfig::from_json_migrating("  ").unreadable_stored);
  EXPECT_FALSE(SuperTagConfig::from_json_migrating(R"({"categories":[]})").unreadable_stored);
}

}  // namespace
}  // namespace quillmar::supertag_config
