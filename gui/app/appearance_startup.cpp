/*
 * Settles the interface language and the look from two JSON files in the configuration folder, and
 * writes those files. Both lay-over functions share one pattern: take the file's values into the
 * settings, or write the file from the settings when nothing usable was read. Appearance values
 * pass through stored_appearance in both directions, so reading and writing agree on their forms.
 * A missing configuration folder travels as an empty optional, which the saves turn into an error.
 * The last two functions hand the theme and the text size to the toolkit through hooks that may be
 * unset.
 */
#include "gui/app/appearance_startup.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/i18n/i18n.h"
#include "gui/style/theme_selection.h"
#include "gui/style/theme_session.h"
#include "gui/style/theme_settings.h"
#include "platform/folders.h"

namespace quillmar::app {

namespace {

namespace fs = std::filesystem;

// The smallest change of the text size that counts.
constexpr float kFontOffsetEpsilon = 1.1920929e-7f;

// The upper bound stored_appearance puts on the text size: 5 is stored as 2, while 0 and 1 pass
// unchanged. The type is unsigned, so no lower bound is needed.
constexpr std::uint64_t kMaxFontSize = 2;

// A file that cannot be read and a text that does not parse give the same empty result, so the
// caller writes the file anew in both cases.
std::optional<theme::GlobalThemeSettings> read_appearance_file(const fs::path& path) {
  auto text = theme_io::read_own_text_file(path);
  if (!text) return std::nullopt;
  auto parsed = theme::global_theme_settings_from_text(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

constexpr std::string_view kLanguageMember = "language";

// The file's object; none when it is missing or does not read as one.
std::optional<nlohmann::json> read_user_settings(const fs::path& path) {
  auto text = theme_io::read_own_text_file(path);
  if (!text) return std::nullopt;
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
  // is_object() is false for that too, so the next check refuses broken text as well as valid JSON
  // with another root, such as [1].
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<fs::path> user_settings_path(const std::optional<fs::path>& config_dir) {
  return config_dir ? std::optional(*config_dir / USER_SETTINGS_FILE) : std::nullopt;
}

}  // namespace

void lay_user_settings_file_over(sidebar_tree::AppSettingsKv& settings, const std::optional<fs::path>& config_dir) {
  const auto path = user_settings_path(config_dir);
  if (path) {
    if (auto file = read_user_settings(*path)) {
      const auto language = file->find(kLanguageMember);
      // The order of the tests matters: get<std::string>() throws on a value of another type, so
      // is_string() has to come first. {"language": 3} and {"language": ""} both count as naming
      // no language and lead to the write below.
      if (language != file->end() && language->is_string() && !language->get<std::string>().empty()) {
        settings.language = language->get<std::string>();
        return;
      }
    }
  }
  // Reached when there is no folder, no readable object or no usable language. The save merges
  // into whatever object the file holds, so a file that merely lacks the language keeps its other
  // members.
  if (auto saved = save_user_settings_file(settings, config_dir); !saved) {
    diagnostic_log_commands::write_stderr("[Quillmar][settings] migrate user settings failed: {}", saved.error());
  }
}

// Accepts a language from the file by the same tests as lay_user_settings_file_over, but changes
// neither file nor settings. Keep the two in step, or the language expected here will differ from
// the one later put in force.
std::string expected_interface_language(const std::optional<fs::path>& config_dir, const i18n::EnvLookup& env) {
  if (const auto path = user_settings_path(config_dir)) {
    if (auto file = read_user_settings(*path)) {
      const auto language = file->find(kLanguageMember);
      if (language != file->end() && language->is_string() && !language->get<std::string>().empty()) {
        // The file holds a display name while callers get a code, hence the conversion, which the
        // default below needs too.
        return i18n::code_for_display_name(language->get<std::string>());
      }
    }
  }
  if (auto desktop = i18n::desktop_language(env)) return std::move(*desktop);
  return i18n::code_for_display_name(sidebar_tree::AppSettingsKv::defaults().language);
}

Result<void> save_user_settings_file(const sidebar_tree::AppSettingsKv& settings,
                                     const std::optional<fs::path>& config_dir) {
  const auto path = user_settings_path(config_dir);
  if (!path) return std::unexpected(std::string("无法解析配置目录"));
  // The file is read into a plain json object, which sorts its keys, and copied into an ordered
  // one, which keeps insertion order. A file with "z" and "a" is therefore written as "a", "z",
  // then "language"; a "language" already there keeps its sorted place.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (auto file = read_user_settings(*path)) {
    for (const auto& [key, value] : file->items()) out[key] = value;
  }
  // Set after the copy so that the settings' value wins over the file's. The dump below replaces
  // invalid UTF-8 in strings, where the default handler would throw.
  out[std::string(kLanguageMember)] = settings.language;
  // The file's own write makes a missing folder owner-only.
  auto written = theme_io::write_text_file(
      *path, out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  if (!written) {
    diagnostic_log_commands::write_stderr("[Quillmar][settings] save user settings failed: {}", written.error().message);
    return std::unexpected(written.error().message);
  }
  return {};
}

// Starts from a fresh object, so a field that is not assigned here falls back to its default on
// loading and on saving alike. A new appearance value must be added to this list.
theme::GlobalThemeSettings stored_appearance(const theme::GlobalThemeSettings& values) {
  theme::GlobalThemeSettings stored;
  stored.theme_preset = theme::theme_selection_storage_name(values.theme_preset);
  stored.auto_theme_enabled = values.auto_theme_enabled;
  // The flag tells the two automatic presets apart: true for the light one, false for the dark
  // one.
  stored.auto_theme_light_preset = theme::auto_theme_preset_storage_key(values.auto_theme_light_preset, true);
  stored.auto_theme_dark_preset = theme::auto_theme_preset_storage_key(values.auto_theme_dark_preset, false);
  stored.font_size = std::min(values.font_size, kMaxFontSize);
  stored.theme_font = sidebar_tree::normalize_theme_font_name(values.theme_font);
  stored.list_layout = sidebar_tree::normalize_list_layout(values.list_layout);
  stored.grid_waveform_color_mode = sidebar_tree::normalize_grid_waveform_color_mode(values.grid_waveform_color_mode);
  stored.grid_hover_autoplay = values.grid_hover_autoplay;
  return stored;
}

std::optional<fs::path> default_config_dir() {
  auto config = platform::user_config_dir();
  if (!config) return std::nullopt;
  return *config / "quillmar";
}

void lay_appearance_file_over(sidebar_tree::AppSettingsKv& settings, const std::optional<fs::path>& config_dir) {
  const auto path = config_dir ? std::optional(*config_dir / theme::GLOBAL_THEME_SETTINGS_FILE) : std::nullopt;
  if (path) {
    if (auto file = read_appearance_file(*path)) {
      // The cast limits the assignment to the GlobalThemeSettings part, so the other members of
      // AppSettingsKv keep their values.
      static_cast<theme::GlobalThemeSettings&>(settings) = stored_appearance(*file);
      return;
    }
  }
  const auto stored = stored_appearance(settings);
  Result<void> saved = path ? theme::save_global_theme_settings_value(*path, stored)
                            : Result<void>(std::unexpected(std::string("无法解析配置目录")));
  if (!saved) diagnostic_log_commands::write_stderr("[Quillmar][theme] migrate global settings failed: {}", saved.error());
}

Result<void> save_appearance_file(const theme::GlobalThemeSettings& values, const std::optional<fs::path>& config_dir) {
  Result<void> saved = config_dir ? theme::save_global_theme_settings_value(
                                        *config_dir / theme::GLOBAL_THEME_SETTINGS_FILE, stored_appearance(values))
                                  : Result<void>(std::unexpected(std::string("无法解析配置目录")));
  if (!saved) diagnostic_log_commands::write_stderr("[Quillmar][theme] save global settings failed: {}", saved.error());
  return saved;
}

theme_io::CustomThemeCatalog load_custom_theme_catalog(const std::optional<fs::path>& config_dir) {
  if (!config_dir) return {};
  const auto path = *config_dir / theme::CUSTOM_THEME_CATALOG_FILE;
  std::error_code ec;
  // The error_code overload reports a failed check as "not there" instead of throwing, so that
  // case gives an empty catalog without a diagnostic line, just like a missing file.
  if (!fs::exists(path, ec)) return {};
  auto read = theme_io::read_catalog_file(path);
  if (!read) {
    diagnostic_log_commands::write_stderr("[Quillmar][theme] load custom theme catalog failed: {}", read.error().display());
    return {};
  }
  // The themes that did read are used; the others stay in the file (and are written back).
  for (const auto& notice : read->notices) {
    diagnostic_log_commands::write_stderr("[Quillmar][theme] custom theme catalog: {}", notice);
  }
  return std::move(read->catalog);
}

void apply_look(const ToolkitHooks& toolkit, const ThemeArea& theme) {
  if (!toolkit.apply_theme || !theme.style_registry) return;
  // The lock is held until the function returns, so the accent is read and the toolkit's hook runs
  // under it.
  const auto registry = theme.style_registry->lock();
  toolkit.apply_theme(theme.theme, registry->effective_accent);
}

void apply_font_size(const ToolkitHooks& toolkit, std::uint64_t font_size) {
  const float wanted = theme::font_size_offset(font_size);
  // No remembered offset counts as 0, meaning the text styles have not been moved yet.
  const float applied = toolkit.applied_font_size_offset ? toolkit.applied_font_size_offset().value_or(0.0f) : 0.0f;
  // The hook moves the styles by a difference, not to a target. With 1 applied and 3 wanted it
  // gets 2; a repeated call finds a difference of 0 and leaves them alone.
  if (std::fabs(wanted - applied) > kFontOffsetEpsilon && toolkit.enlarge_text_styles) {
    toolkit.enlarge_text_styles(wanted - applied);
  }
  // The next call subtracts this value. Without it, the same setting applied twice would enlarge
  // the text twice.
  if (toolkit.store_font_size_offset) toolkit.store_font_size_offset(wanted);
}

}  // namespace quillmar::app
