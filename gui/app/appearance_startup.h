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
#include "gui/i18n/i18n.h"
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

// The settings that follow the user rather than the library, stored in user_settings.json
// in the configuration folder: the interface language (the theme and the text size are in
// theme_settings.json). When the file names a language it replaces the library's;
// otherwise the file is written from the settings (the library's copy, or the default).
inline constexpr std::string_view USER_SETTINGS_FILE = "user_settings.json";
void lay_user_settings_file_over(sidebar_tree::AppSettingsKv& settings,
                                 const std::optional<std::filesystem::path>& config_dir);
// The interface language the start will settle on, known before the library is open (so
// the fonts can be baked for it meanwhile): the file's, else the desktop's, else the
// default. A library that stores another one and no file (a first start after an old
// build) is the exception; the fonts then follow the language once it is in force.
std::string expected_interface_language(const std::optional<std::filesystem::path>& config_dir,
                                        const i18n::EnvLookup& env);
// Stores the interface language in user_settings.json (members of a later build are kept);
// a failure writes its diagnostic line and is returned.
Result<void> save_user_settings_file(const sidebar_tree::AppSettingsKv& settings,
                                     const std::optional<std::filesystem::path>& config_dir);

// custom_themes.json in `config_dir`; empty when there is none or it does not read (the
// latter with a diagnostic line).
theme_io::CustomThemeCatalog load_custom_theme_catalog(const std::optional<std::filesystem::path>& config_dir);

// The nine appearance values in their stored forms (names of built-in presets as display
// names, the automatic presets as ids, the text size at most 2, the rest normalised).
theme::GlobalThemeSettings stored_appearance(const theme::GlobalThemeSettings& values);

// What the settings writer does before each write of "app-settings": theme_settings.json
// from the settings' appearance values. A failure writes its diagnostic line and is
// returned, so the writer keeps the key marked.
Result<void> save_appearance_file(const theme::GlobalThemeSettings& values,
                                  const std::optional<std::filesystem::path>& config_dir);

// Applies the theme with the registry's accent (under the registry's lock).
void apply_look(const ToolkitHooks& toolkit, const ThemeArea& theme);
// Moves every text style of the toolkit by the difference between the setting's offset
// and the one last applied, and remembers the new one.
void apply_font_size(const ToolkitHooks& toolkit, std::uint64_t font_size);

}  // namespace quillmar::app
