#pragma once
// The look at start-up: the appearance file laid over the library's settings (or written
// from them when it cannot be read), the user's custom themes, the theme the selection
// names with its style registry, and the text size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/app_state.h"
#include "gui/app/startup.h"
#include "gui/models/app_settings.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/style/theme_io.h"

namespace quillmar::app {

// The program's folder in the user configuration folder; none when the platform names none.
std::optional<std::filesystem::path> default_config_dir();

// The nine appearance values in the forms theme_settings.json stores.
theme::GlobalThemeSettings stored_appearance(const theme::GlobalThemeSettings& values);

// When theme_settings.json in `config_dir` reads, its nine appearance values replace the
// settings' (the file wins and is not rewritten); otherwise the file is written from the
// settings (a failure is only a diagnostic line) and the settings keep their values.
void lay_appearance_file_over(sidebar_tree::AppSettingsKv& settings, const std::optional<std::filesystem::path>& config_dir);

// custom_themes.json in `config_dir`; empty when there is none or it does not read (the
// latter with a diagnostic line).
theme_io::CustomThemeCatalog load_custom_theme_catalog(const std::optional<std::filesystem::path>& config_dir);

struct Look {
  std::string stored_name;  // what the settings store for the selection
  theme::Theme theme;
  style::SharedStyleRegistry registry;
};
// The theme a selection names and its registry, with the user's style overrides (a custom
// theme's own, else this preset's entry of the overrides file).
Look build_look(const theme_io::CustomThemeCatalog& catalog, std::string_view selection, std::uint64_t font_size);

// The points a font-size setting adds: -1, 0 or +1 for 0, 1 and 2.
float font_size_offset(std::uint64_t font_size);

// Applies the theme with the registry's accent (under the registry's lock).
void apply_look(const ToolkitHooks& toolkit, const ThemeArea& theme);
// Moves every text style of the toolkit by the difference between the setting's offset
// and the one last applied, and remembers the new one.
void apply_font_size(const ToolkitHooks& toolkit, std::uint64_t font_size);

}  // namespace quillmar::app
