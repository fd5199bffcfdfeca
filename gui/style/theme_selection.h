#pragma once
// Naming and resolving the theme the user selected: the name stored for a selection, the
// stored key of an automatic light or dark preset, a selection resolved to a theme (a
// custom theme by name, else a built-in preset), and the two appearance files of the
// configuration folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "gui/style/style_store.h"
#include "gui/style/theme.h"
#include "gui/style/theme_io.h"
#include "gui/style/theme_settings.h"

namespace quillmar::theme {

// The built-in preset's display name for an id, name or alias; otherwise the text trimmed,
// "晨雾" when that is empty (a custom theme's name).
std::string theme_selection_storage_name(std::string_view text);

// The preset id stored for the automatic light (`light`) or dark preset: the trimmed text
// matched against the presets of that kind by id or display name; the kind's fallback
// ("morning-mist", "nuendo-mono") otherwise.
std::string auto_theme_preset_storage_key(std::string_view text, bool light);

struct ResolvedThemeSelection {
  std::string name;  // what the settings store for the selection
  Theme theme;
  // A custom theme's style overrides (empty when it has none); none for a built-in preset.
  std::optional<style::OverrideSnapshot> overrides;
};

// The first custom theme whose name equals the trimmed text (ASCII letters without case),
// else the built-in preset the text names, else "晨雾".
ResolvedThemeSelection resolve_theme_selection(const theme_io::CustomThemeCatalog& catalog, std::string_view text);

// theme_settings.json and custom_themes.json in the program's configuration folder; none
// when the platform names no configuration folder.
std::optional<std::filesystem::path> global_theme_settings_path();
std::optional<std::filesystem::path> custom_theme_catalog_path();
inline constexpr std::string_view GLOBAL_THEME_SETTINGS_FILE = "theme_settings.json";
inline constexpr std::string_view CUSTOM_THEME_CATALOG_FILE = "custom_themes.json";

// Writes the record to `path`, creating its folder; the system's error text on failure.
Result<void> save_global_theme_settings_value(const std::filesystem::path& path, const GlobalThemeSettings& settings);

}  // namespace quillmar::theme
