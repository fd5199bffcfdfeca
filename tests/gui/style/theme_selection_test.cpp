// Naming and resolving a theme selection: built-in names, aliases and custom themes.
#include "gui/style/theme_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::theme {
namespace {

TEST(ThemeSelection, StorageNameIsThePresetsDisplayNameOrTheTrimmedCustomName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"morning-mist", "晨雾"}, {" 晨雾 ", "晨雾"},       {"professional-gray", "晨雾"},
      {"nuendo-mono", "极简灰白"}, {"  My Theme ", "My Theme"}, {"   ", "晨雾"}, {"", "晨雾"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(theme_selection_storage_name(text), name) << text;
}

TEST(ThemeSelection, AutomaticPresetKeysMatchOnlyTheirKind) {
  EXPECT_EQ(auto_theme_preset_storage_key("晨雾", true), "morning-mist");
  EXPECT_EQ(auto_theme_preset_storage_key(" berry-candy ", true), "berry-candy");
  EXPECT_EQ(auto_theme_preset_storage_key("极简灰白", true), "morning-mist");  // a dark one for the light slot
  EXPECT_EQ(auto_theme_preset_storage_key("石墨蓝", false), "deep-ink");
  EXPECT_EQ(auto_theme_preset_storage_key("活力橙", false), "nuendo-mono");
  EXPECT_EQ(auto_theme_preset_storage_key("Deep-Ink", false), "nuendo-mono");
}

TEST(ThemeSelection, ACustomThemeWinsByNameWithoutCaseElseTheNamedPreset) {
  theme_io::CustomThemeCatalog catalog;
  theme_io::ThemeDocument nameless;
  catalog.themes.push_back(nameless);
  theme_io::ThemeDocument custom;
  custom.name = "Night Desk";
  catalog.themes.push_back(custom);

  const auto found = resolve_theme_selection(catalog, " night desk ");
  EXPECT_EQ(found.name, "Night Desk");
  ASSERT_TRUE(found.overrides);  // a custom theme always brings its (empty) overrides
  EXPECT_EQ(*found.overrides, style::OverrideSnapshot{});

  const auto preset = resolve_theme_selection(catalog, "vibrant-orange");
  EXPECT_EQ(preset.name, "活力橙");
  EXPECT_EQ(preset.theme.preset_id, "vibrant-orange");
  EXPECT_FALSE(preset.overrides);

  const auto unknown = resolve_theme_selection(catalog, "Nope");
  EXPECT_EQ(unknown.name, "晨雾");
}

TEST(ThemeSelection, SavingCreatesTheFolderAndWritesTheRecord) {
  quillmar::testing::TempDir dir;
  const auto path = dir.path() / "deep" / "theme_settings.json";
  GlobalThemeSettings settings;
  settings.font_size = 2;
  ASSERT_TRUE(save_global_theme_settings_value(path, settings));
  const auto read = global_theme_settings_from_text(quillmar::testing::read_file(path));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, settings);
}

}  // namespace
}  // namespace quillmar::theme
