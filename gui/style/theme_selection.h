#pragma once
// Naming and resolving the theme the user selected: the name stored for a selection, the
// stored key of an automatic light or dark preset, a selection resolved to a theme (a
// custom theme by name, else a built-in preset), and the two appearance files of the
// configuration folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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

// The display name of the automatic light (`light`) or dark preset the trimmed text names
// by id or display name (letter case counts); the kind's fallback ("晨雾", "极简灰白").
std::string auto_theme_preset_display_name(std::string_view text, bool light);

// Whether the local time of day (seconds since midnight) is day: 07:00:00 to 18:59:59.
bool is_day_time(std::int64_t seconds_since_midnight);
// The display name of the automatic preset for that time of day.
std::string auto_theme_choice(const GlobalThemeSettings& appearance, std::int64_t seconds_since_midnight);

// The names a custom theme may not take: the built-in presets' names, ids and aliases.
std::span<const std::string> reserved_theme_names();

// The file name an exported theme is proposed under: the trimmed name with `"*/:<>?\|`
// made underscores ("Quillmar 主题" when blank) and ".json".
std::string theme_export_file_name(std::string_view selection_name);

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

// Writes the catalogue to custom_themes.json, creating its folder; the path written, or
// "无法解析配置目录", the system's error text or the theme file error's text.
Result<std::filesystem::path> write_custom_theme_catalog(const theme_io::CustomThemeCatalog& catalog);

}  // namespace quillmar::theme
