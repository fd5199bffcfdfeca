// The theme model: the nine built-in presets and their stated values, preset names,
// reading a theme value, laying a document over its base preset, and the retint.
#include "gui/style/theme.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/style/theme_io.h"
#include "tests/support/test_env.h"

namespace quillmar::theme {
namespace {

using nlohmann::json;

// value() throws on a text that does not parse, so a mistyped colour ends the test instead of
// being compared as some default.
Color32 hex(std::string_view text) { return parse_color(text).value(); }

TEST(ThemeTest, PresetsHoldTheirStatedValues) {
  struct Row {
    std::string_view id, display, mode, accent, surface_root, toolbar, list, details, text, selected, import_fill;
  } rows[] = {
      {"morning-mist", "晨雾", "light", "#147d74", "#d7dcdf", "#e2e7e9", "#eeeeee", "#eef1f2", "#202c32", "#b9ddd7", "#77c6c1"},
      {"deep-ink", "石墨蓝", "dark", "#72d6c0", "#121b24", "#1f2a34", "#18232d", "#1b2c34", "#e8f1f0", "#285c66", "#72d6c0"},
      {"lime-blue", "石灰蓝", "dark", "#996600", "#0e1b22", "#273238", "#162229", "#162229", "#eeefef",
       "rgba(255, 255, 255, 0.1)", "#996600"},
      {"berry-candy", "莓果软糖", "light", "#b91f58", "#d9bdc9", "#f2dce5", "#fff9fc", "#f1dce5", "#302228", "#7f2347", "#b91f58"},
      {"vibrant-orange", "活力橙", "light", "#e85d04", "#f3e6de", "#fff7f1", "#fffcfa", "#fff3ea", "#342116", "#f6b98e", "#bf4700"},
      {"nuendo-mono", "极简灰白", "dark", "#b9bcbf", "#202326", "#25282b", "#222528", "#1f2326", "#e7e9ea", "#444a4e", "#b9bcbf"},
      {"quiet-studio", "静谧蓝灰", "dark", "#79b9c9", "#0f171f", "#20323d", "#121b24", "#1f303b", "#edf4f6", "#315d70", "#79b9c9"},
      {"forest-green", "森林幽绿", "dark", "#8bd6a1", "#09130d", "#183726", "#0d1d14", "#153322", "#eef8f0", "#347b52", "#8bd6a1"},
      {"red-white-blue", "红白蓝三色", "light", "#c41e3a", "#c9d3e0", "#e8edf3", "#f4f6f8", "#e8eef5", "#1a2433", "#2a4f8c", "#c41e3a"},
  };
  ASSERT_EQ(builtin_presets().size(), std::size(rows));
  // The groups end up in one map by name, so a name in two groups counts once: 66 + 3 + 2 - 1 =
  // 70.
  const std::size_t chrome_names = 66 + 3 + 2 - 1;  // "track" is in two groups
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    // The row is checked in two stages: first the document's own text and group sizes, then the
    // Theme built from it, so a failure shows whether the data or the loading changed.
    const auto [id, text] = preset_source(row.id);
    EXPECT_EQ(id, row.id);
    EXPECT_LE(text.size(), 25'595u);
    // Each document is a valid theme document of version 2 with the stated name and mode.
    const auto doc = theme_io::parse_theme_json(text).value();
    EXPECT_EQ(doc.version, 2);
    EXPECT_EQ(doc.name, "Quillmar 内置 " + std::string(row.display));
    EXPECT_EQ(doc.mode, std::string(row.mode));
    EXPECT_EQ(doc.chrome["shared"].size(), 66u);
    EXPECT_EQ(doc.chrome["scrollbar"].size(), 3u);
    EXPECT_EQ(doc.chrome["range"].size(), 2u);

    // Loads by display name and then expects the id, so each row also checks the step from name to
    // id.
    const Theme t = Theme::load_preset(row.display);
    EXPECT_EQ(t.preset_id, row.id);
    EXPECT_EQ(t.is_light, row.mode == "light");
    EXPECT_EQ(t.accent, hex(row.accent));
    EXPECT_EQ(t.surface_root, hex(row.surface_root));
    EXPECT_EQ(t.advanced_toolbar_bg, hex(row.toolbar));
    EXPECT_EQ(t.advanced_list_bg, hex(row.list));
    EXPECT_EQ(t.advanced_details_bg, hex(row.details));
    EXPECT_EQ(t.text_primary, hex(row.text));
    EXPECT_EQ(t.list_selected_bg, hex(row.selected));
    EXPECT_EQ(t.import_button_fill, hex(row.import_fill));
    // morning-mist has 66 shared entries like the others but gives 69 names, not 70: its
    // inputDialogShadow does not reach the map, as checked after the loop.
    EXPECT_EQ(t.chrome.size(), chrome_names - (row.id == "morning-mist" ? 1 : 0));
    // Every key of the token table is set: no token falls back to its default by accident.
    for (const auto& [key, value] : doc.theme.items()) EXPECT_TRUE(!value.is_string() || key == "themeGradient" || parse_color(value.get<std::string>())) << key;
    EXPECT_EQ(doc.theme.size(), 42u + (row.id == "forest-green" || row.id == "quiet-studio" ? 1 : 0));
    EXPECT_EQ(doc.designer_tokens.size(), 21u);
  }
  // The alpha 0.1 * 255 = 25.5 is cut to 25, and the colour channels are stored multiplied by
  // alpha, so white becomes 25 in every channel.
  EXPECT_EQ(Theme::load_preset("lime-blue").list_selected_bg, (Color32{25, 25, 25, 25}));
  EXPECT_FALSE(Theme::load_preset("morning-mist").chrome.contains("inputDialogShadow"));
  EXPECT_FALSE(Theme::load_preset("quiet-studio").theme_gradient);
  const auto forest = Theme::load_preset("forest-green").theme_gradient.value();
  EXPECT_EQ(forest, (style::Gradient{{27, 59, 41, 255}, {11, 28, 19, 255}, 135}));
  const Theme mono = Theme::load_preset("nuendo-mono");
  EXPECT_EQ(mono.name, "Quillmar 内置 极简灰白");
  EXPECT_FALSE(mono.is_light);
}

// Surrounding white space is ignored, but case counts: "Forest-Green" is no preset. Ids, display
// names and some other names all lead to the display name.
TEST(ThemeTest, PresetNames) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> display;
  } cases[] = {
      {" \n forest-green \n", "森林幽绿"}, {"Forest-Green", std::nullopt}, {"My theme", std::nullopt},
      {"professional-gray", "晨雾"},     {"专业灰", "晨雾"},            {"tricolor", "红白蓝三色"},
      {"三色旗", "红白蓝三色"},          {"晨雾", "晨雾"},              {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(builtin_preset_name(c.text), c.display) << c.text;
  // The lookup above answers std::nullopt for an unknown name, while these two fall back to
  // morning-mist, so a caller that must notice an unknown name has to ask builtin_preset_name.
  EXPECT_EQ(preset_source("nothing").first, "morning-mist");
  EXPECT_EQ(Theme::load_preset("nothing").preset_id, "morning-mist");
}

TEST(ThemeTest, ThemeValueReading) {
  // Chrome: the "scrollbar" group's entry wins over "shared"; unparsable texts are absent.
  const json value = {
      {"theme", {{"listRowHeight", "34"}, {"listRowFontSize", 14.5}, {"accent", "rgb(0 0 0 / 44%)"}}},
      {"chrome", {{"shared", {{"thumb", "#111"}, {"bad", "rgb(0 0 0 / 44%)"}}}, {"scrollbar", {{"thumb", "#222"}}}}},
      {"designer_element_styles",
       {{"b", {{"selector", "#volume-label"}, {"states", {{"default", {{"color", "#00f"}}}}}}},
        {"a", {{"selector", "#volume-label"}, {"states", {{"default", {{"color", "#f00"}}}}}}},
        {"c", {{"selector", "#current-file-path"}, {"states", {{"default", {{"font-size", " 10px "}}}}}}}}},
      {"mode", "Light"}};
  const Theme t = Theme::load_value(value, "deep-ink", "Fallback");
  EXPECT_EQ(t.chrome.at("thumb"), hex("#222"));
  EXPECT_FALSE(t.chrome.contains("bad"));
  // The height, given as the text "34", comes out as 32, while the font size, given as the number
  // 14.5, is kept.
  EXPECT_EQ(t.list_row_height, 32.0f);
  EXPECT_EQ(t.list_row_font_size, 14.5f);
  // The accent's text does not parse, and the result is not deep-ink's own #72d6c0: the preset id
  // handed to load_value does not bring in that preset's colours. Laying values over a preset is
  // the work of load_document.
  EXPECT_EQ(t.accent, hex("#5ec8ad"));
  // The entries are written b before a, but a json object keeps its keys sorted, so a's #f00 is
  // met first.
  EXPECT_EQ(t.volume_label_color, hex("#f00"));  // the entry whose id sorts first answers
  // Spaces around " 10px " are dropped. A space between number and unit, as in "10 px" below,
  // leaves the size unset.
  EXPECT_EQ(t.current_file_path_font_size, 10.0f);
  EXPECT_FALSE(t.is_light);  // "Light" is not "light"
  EXPECT_EQ(t.name, "Fallback");

  struct ModeCase {
    json value;
    bool light;
  } modes[] = {
      {{{"designer_tokens", {{"surface_root", "#ffffff"}}}}, true},
      {{{"designer_tokens", {{"surface_root", "#808080"}}}}, false},  // luminance exactly 128
      {json(nullptr), false},
      {{{"mode", "light"}, {"designer_tokens", {{"surface_root", "#000"}}}}, true},
  };
  // A stated "light" wins even over a black surface_root. With no mode the surface decides, and
  // its luminance must be above 128: #ffffff gives light, #808080 is exactly 128 and gives dark. A
  // null value has neither and is dark.
  for (const auto& m : modes) EXPECT_EQ(Theme::load_value(m.value, "deep-ink", "x").is_light, m.light) << m.value;
  const json spaced = {{"designer_element_styles",
                        {{"c", {{"selector", "#current-file-path"}, {"states", {{"default", {{"font-size", "10 px"}}}}}}}}}};
  EXPECT_FALSE(Theme::load_value(spaced, "deep-ink", "x").current_file_path_font_size);
}

// merge_object_field adds a missing field but leaves an existing null alone.
// merge_objects_recursive goes down only where both sides hold objects, so g keeps x = 1 and takes
// y = 3, while h, a number in the target, is replaced whole by the object.
TEST(ThemeTest, MergeRules) {
  json base = {{"theme", nullptr}};
  merge_object_field(base, "theme", {{"a", 1}});
  EXPECT_EQ(base["theme"], nullptr);
  base = json::object();
  merge_object_field(base, "theme", {{"a", 1}});
  EXPECT_EQ(base["theme"], (json{{"a", 1}}));
  json target = {{"g", {{"x", 1}, {"y", 2}}}, {"h", 1}};
  merge_objects_recursive(target, {{"g", {{"y", 3}}}, {"h", {{"z", 1}}}});
  EXPECT_EQ(target, (json{{"g", {{"x", 1}, {"y", 3}}}, {"h", {{"z", 1}}}}));
}

TEST(ThemeTest, DocumentsLayOverTheirBasePreset) {
  // This document names no base preset, so it is laid over morning-mist and takes that preset's
  // name as well.
  auto doc = theme_io::parse_theme_value({{"type", "quillmar-theme"}, {"theme", {{"accent", "#ff0000"}}}}).value();
  const Theme over_mist = Theme::load_document(doc);
  const Theme mist = Theme::load_preset("morning-mist");
  EXPECT_EQ(over_mist.accent, hex("#ff0000"));
  // The new accent does not reach the import button here, because morning-mist states a fill of
  // its own. Over deep-ink below, the same accent does become the fill.
  EXPECT_EQ(over_mist.import_button_fill, hex("#77c6c1"));
  EXPECT_EQ(over_mist.surface_root, mist.surface_root);
  EXPECT_EQ(over_mist.name, "Quillmar 内置 晨雾");
  // Changes only the base: the accent #ff0000 set above stays in the document and is laid over
  // deep-ink next.
  ASSERT_TRUE(doc.set_visuals_payload("deep-ink", {}));
  doc.name = "Mine";
  doc.mode = "light";
  // Holds one scrollbar entry. The merge goes entry by entry, so thumb is replaced while
  // thumbHover still comes from deep-ink.
  doc.chrome = {{"scrollbar", {{"thumb", "#010203"}}}};
  const Theme over_ink = Theme::load_document(doc);
  EXPECT_EQ(over_ink.preset_id, "deep-ink");
  EXPECT_EQ(over_ink.import_button_fill, hex("#ff0000"));  // deep-ink has no import button style
  EXPECT_EQ(over_ink.name, "Mine");
  EXPECT_TRUE(over_ink.is_light);
  EXPECT_EQ(over_ink.chrome.at("thumb"), hex("#010203"));
  EXPECT_EQ(over_ink.chrome.at("thumbHover"), Theme::load_preset("deep-ink").chrome.at("thumbHover"));
}

// Each case has its own block, so its ScopedEnv ends before the next one begins. An unknown name
// and an unset variable both lead to morning-mist.
TEST(ThemeTest, StartupThemeFromTheEnvironment) {
  {
    testing::ScopedEnv env;
    env.set("QUILLMAR_THEME", "forest-green");
    EXPECT_EQ(Theme::load().preset_id, "forest-green");
  }
  {
    testing::ScopedEnv env;
    env.set("QUILLMAR_THEME", "no such preset");
    EXPECT_EQ(Theme::load().preset_id, "morning-mist");
  }
  {
    testing::ScopedEnv env;
    env.unset("QUILLMAR_THEME");
    EXPECT_EQ(Theme::load().preset_id, "morning-mist");
  }
  // This call has to come before replace_thread_theme. The same call afterwards returns the
  // replacement, so it does not build the theme anew once the thread has one.
  EXPECT_EQ(thread_preset_cache_init().preset_id, "morning-mist");
  replace_thread_theme(Theme::load_preset("deep-ink"));
  EXPECT_EQ(thread_preset_cache_init().preset_id, "deep-ink");
}

TEST(ThemeTest, Retint) {
  // A null value gives a theme of defaults, and the colours the test looks at are then set by
  // hand.
  Theme t = Theme::load_value(json(nullptr), "morning-mist", "x");
  const Color32 from = hex("#147d74");
  const Color32 red{255, 0, 0, 255};
  t.accent = from;
  // Stored multiplied by its alpha of 56 (0.22 * 255 = 56.1), so its bytes are about (4, 27, 25,
  // 56) and unlike those of from. It must match all the same, and red then comes back scaled to
  // that alpha as (56, 0, 0, 56).
  t.list_selected_bg = hex("rgba(20, 125, 116, 0.22)");
  ASSERT_EQ(t.list_selected_bg.a, 56);
  // One step off in blue, 117 against 116: for an opaque colour a near match is no match, so this
  // one must stay.
  t.text_primary = {20, 125, 117, 255};
  // With alpha 0 there is no RGB left to compare, so a transparent colour stays as it is.
  t.text_muted = TRANSPARENT;
  t.chrome["thumb"] = from;
  t.volume_label_color = from;
  // Gradient ends are not multiplied by alpha, unlike list_selected_bg: the half-transparent end
  // becomes (255, 0, 0, 128), not (128, 0, 0, 128).
  t.theme_gradient = style::Gradient{{20, 125, 116, 255}, {20, 125, 116, 128}, 0};
  Theme same = t;
  same.retint_matching_rgb(from, Color32{20, 125, 116, 255});
  EXPECT_EQ(same.accent, from);  // same RGB: nothing changes
  t.retint_matching_rgb(from, red);
  EXPECT_EQ(t.accent, red);
  EXPECT_EQ(t.list_selected_bg, (Color32{56, 0, 0, 56}));
  EXPECT_EQ(t.text_primary, (Color32{20, 125, 117, 255}));
  EXPECT_EQ(t.text_muted, TRANSPARENT);
  EXPECT_EQ(t.chrome.at("thumb"), red);
  EXPECT_EQ(t.volume_label_color, red);
  EXPECT_EQ(t.theme_gradient->from, red);
  EXPECT_EQ(t.theme_gradient->to, (Color32{255, 0, 0, 128}));
}

}  // namespace
}  // namespace quillmar::theme
