// Naming and resolving a theme selection: built-in names, aliases and custom themes.
#include "gui/style/theme_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::theme {
namespace {

// An id, an alias or a display name of a preset gives the display name. Other text is kept as a
// custom name without its outer spaces, and blank text gives the default preset.
TEST(ThemeSelection, StorageNameIsThePresetsDisplayNameOrTheTrimmedCustomName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"morning-mist", "晨雾"}, {" 晨雾 ", "晨雾"},       {"professional-gray", "晨雾"},
      {"nuendo-mono", "极简灰白"}, {"  My Theme ", "My Theme"}, {"   ", "晨雾"}, {"", "晨雾"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(theme_selection_storage_name(text), name) << text;
}

// The flag asks for a light preset when true and a dark one when false. A preset of the other
// kind, or an unknown name, falls back to morning-mist for light and nuendo-mono for dark.
TEST(ThemeSelection, AutomaticPresetKeysMatchOnlyTheirKind) {
  EXPECT_EQ(auto_theme_preset_storage_key("晨雾", true), "morning-mist");
  EXPECT_EQ(auto_theme_preset_storage_key(" berry-candy ", true), "berry-candy");
  EXPECT_EQ(auto_theme_preset_storage_key("极简灰白", true), "morning-mist");  // a dark one for the light slot
  EXPECT_EQ(auto_theme_preset_storage_key("石墨蓝", false), "deep-ink");
  // The reverse of the case above: a light preset offered for the dark slot.
  EXPECT_EQ(auto_theme_preset_storage_key("活力橙", false), "nuendo-mono");
  // Ids are matched with their exact case, so this spelling of deep-ink counts as unknown.
  EXPECT_EQ(auto_theme_preset_storage_key("Deep-Ink", false), "nuendo-mono");
}

TEST(ThemeSelection, ACustomThemeWinsByNameWithoutCaseElseTheNamedPreset) {
  theme_io::CustomThemeCatalog catalog;
  // Stands first in the catalogue, so the search has to step over an entry without a name before
  // it reaches the match.
  theme_io::ThemeDocument nameless;
  catalog.themes.push_back(nameless);
  theme_io::ThemeDocument custom;
  custom.name = "Night Desk";
  catalog.themes.push_back(custom);

  // Outer spaces and case are ignored in the search, but the result carries the name as it is
  // stored.
  const auto found = resolve_theme_selection(catalog, " night desk ");
  EXPECT_EQ(found.name, "Night Desk");
  ASSERT_TRUE(found.overrides);  // a custom theme always brings its (empty) overrides
  EXPECT_EQ(*found.overrides, style::OverrideSnapshot{});

  // A built-in preset is found by its id, answers with its display name and brings no overrides.
  const auto preset = resolve_theme_selection(catalog, "vibrant-orange");
  EXPECT_EQ(preset.name, "活力橙");
  EXPECT_EQ(preset.theme.preset_id, "vibrant-orange");
  EXPECT_FALSE(preset.overrides);

  // A name known to neither the catalogue nor the presets gives the default preset, not an error.
  const auto unknown = resolve_theme_selection(catalog, "Nope");
  EXPECT_EQ(unknown.name, "晨雾");
}

TEST(ThemeSelection, SavingCreatesTheFolderAndWritesTheRecord) {
  quillmar::testing::TempDir dir;
  // The folder "deep" doesn't exist yet, so saving has to create it first.
  const auto path = dir.path() / "deep" / "theme_settings.json";
  GlobalThemeSettings settings;
  settings.font_size = 2;
  ASSERT_TRUE(save_global_theme_settings_value(path, settings));
  const auto read = global_theme_settings_from_text(quillmar::testing::read_file(path));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, settings);
  // The file ends in a newline after the closing brace, unlike the exported theme text, which ends
  // at the brace.
  EXPECT_TRUE(quillmar::testing::read_file(path).ends_with("true\n}\n"));
}

// Same matching rules as for the storage keys, but the answer is the name shown to the user. Wrong
// case, wrong kind and empty text each give the default of the kind asked for.
TEST(ThemeSelection, AutomaticPresetDisplayNamesMatchOnlyTheirKind) {
  struct Case {
    std::string text;
    bool light;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"quiet-studio", false, "静谧蓝灰"}, {" 石墨蓝 ", false, "石墨蓝"},      {"morning-mist", true, "晨雾"},
      {"berry-candy", true, "莓果软糖"},    {"Vibrant-Orange", true, "晨雾"},   {"MORNING-MIST", false, "极简灰白"},
      {"石墨蓝", true, "晨雾"},             {"晨雾", false, "极简灰白"},         {"", true, "晨雾"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auto_theme_preset_display_name(c.text, c.light), c.display) << c.text << " light=" << c.light;
  }
}

// The light preset holds from 07:00:00 up to and including 18:59:59. In seconds, 25,199 is still
// night, 25,200 is day, 68,399 is day and 68,400 is night again.
TEST(ThemeSelection, DayRunsFromSevenToOneMinuteBeforeSeven) {
  GlobalThemeSettings appearance;
  appearance.auto_theme_light_preset = "vibrant-orange";
  appearance.auto_theme_dark_preset = "deep-ink";
  // Seconds since midnight. The hour is widened first so that the whole sum is done in 64 bits.
  auto at = [](int h, int m, int s) { return std::int64_t{h} * 3600 + m * 60 + s; };
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {at(0, 0, 0), "石墨蓝"},   {at(6, 59, 59), "石墨蓝"}, {at(7, 0, 0), "活力橙"},
      {at(12, 0, 0), "活力橙"}, {at(18, 59, 59), "活力橙"}, {at(19, 0, 0), "石墨蓝"}, {at(23, 59, 59), "石墨蓝"},
  };
  for (const auto& [seconds, preset] : cases) EXPECT_EQ(auto_theme_choice(appearance, seconds), preset) << seconds;
}

TEST(ThemeSelection, ReservedNamesCoverEveryPresetNameIdAndAlias) {
  const auto reserved = reserved_theme_names();
  // The fixed count catches extra names, which the loop below can't see: it only proves that the
  // expected ones are present. A new preset or alias changes this number.
  EXPECT_EQ(reserved.size(), 22U);
  for (const auto& preset : builtin_presets()) {
    for (std::string_view name : {preset.id, preset.display_name, preset.aliases[0], preset.aliases[1]}) {
      // A preset with fewer than two aliases leaves the slot empty, and an empty name isn't a
      // reserved one.
      if (name.empty()) continue;
      EXPECT_NE(std::find(reserved.begin(), reserved.end(), name), reserved.end()) << name;
    }
  }
}

// Nine characters are each replaced by one underscore, so the length stays the same. Outer spaces
// are trimmed, and a blank name gets a default file name.
TEST(ThemeSelection, ExportFileNamesReplaceTheCharactersFileSystemsRefuse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Night Desk", "Night Desk.json"},
      {" a/b\\c:d*e?f\"g<h>i|j ", "a_b_c_d_e_f_g_h_i_j.json"},
      {"夜间 / 主题", "夜间 _ 主题.json"},
      {"   ", "Quillmar 主题.json"},
      {"", "Quillmar 主题.json"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(theme_export_file_name(name), file) << name;
}

TEST(ThemeSelection, TheCatalogueIsWrittenIntoTheConfigurationFolder) {
  quillmar::testing::ScopedHome home;
  theme_io::CustomThemeCatalog catalog;
  theme_io::ThemeDocument document;
  document.name = "Mine";
  catalog.themes.push_back(document);
  const auto written = write_custom_theme_catalog(catalog);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, *custom_theme_catalog_path());
  const auto read = theme_io::read_catalog_file(*written);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->catalog.themes.size(), 1U);
  EXPECT_EQ(read->catalog.themes[0].name, "Mine");

  // Both variables have to go: with HOME alone the folder would still resolve to .config below it.
  home.env().unset("XDG_CONFIG_HOME");
  home.env().unset("HOME");
  const auto nowhere = write_custom_theme_catalog(catalog);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "无法解析配置目录");
}

}  // namespace
}  // namespace quillmar::theme
