/*
 * Turns the text of a theme choice into stored names, preset ids, display names and a loaded
 * theme, and writes the two appearance files. A manual choice is looked up among the custom
 * documents first, then the built-in presets, then falls back to a default. An automatic choice
 * takes another path: the hour picks the light or dark setting, which is matched against a fixed
 * table. The caller passes in the catalogue and settings. Both writers create the folder before
 * the file and return failures as text.
 */
#include "gui/style/theme_selection.h"

#include <array>
#include <system_error>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "platform/folders.h"

namespace quillmar::theme {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultPresetName = "晨雾";

struct AutoPreset {
  std::string_view id;
  std::string_view display_name;
  bool light;
};

// The flag takes part in the match. The fallbacks written out in the two lookups below repeat the
// "morning-mist" and "nuendo-mono" rows, so a change to either row has to be made there too.
constexpr std::array<AutoPreset, 9> kAutoPresets{{
    {"deep-ink", "石墨蓝", false},
    {"lime-blue", "石灰蓝", false},
    {"berry-candy", "莓果软糖", true},
    {"morning-mist", "晨雾", true},
    {"vibrant-orange", "活力橙", true},
    {"nuendo-mono", "极简灰白", false},
    {"quiet-studio", "静谧蓝灰", false},
    {"forest-green", "森林幽绿", false},
    {"red-white-blue", "红白蓝三色", true},
}};

std::optional<fs::path> in_config_folder(std::string_view file) {
  auto config = platform::user_config_dir();
  if (!config) return std::nullopt;
  return *config / "quillmar" / file;
}

}  // namespace

std::string theme_selection_storage_name(std::string_view text) {
  if (auto display = builtin_preset_name(text)) return std::string(*display);
  const auto trimmed = text::trim_unicode_white_space(text);
  return trimmed.empty() ? std::string(kDefaultPresetName) : std::string(trimmed);
}

std::string auto_theme_preset_storage_key(std::string_view text, bool light) {
  const auto trimmed = text::trim_unicode_white_space(text);
  for (const auto& preset : kAutoPresets) {
    // The kind must match as well as the text: "deep-ink" asked for as a light preset matches no
    // row and gives "morning-mist".
    if (preset.light == light && (trimmed == preset.id || trimmed == preset.display_name)) {
      return std::string(preset.id);
    }
  }
  return light ? "morning-mist" : "nuendo-mono";
}

std::string auto_theme_preset_display_name(std::string_view text, bool light) {
  const auto trimmed = text::trim_unicode_white_space(text);
  for (const auto& preset : kAutoPresets) {
    if (preset.light == light && (trimmed == preset.id || trimmed == preset.display_name)) {
      return std::string(preset.display_name);
    }
  }
  return light ? "晨雾" : "极简灰白";
}

bool is_day_time(std::int64_t seconds_since_midnight) {
  // Integer division drops minutes and seconds: 25,199 gives 6 (night), 25,200 gives 7 (day),
  // 68,399 gives 18 (day) and 68,400 gives 19 (night).
  const std::int64_t hour = seconds_since_midnight / 3600;
  return hour >= 7 && hour <= 18;
}

std::string auto_theme_choice(const GlobalThemeSettings& appearance, std::int64_t seconds_since_midnight) {
  const bool day = is_day_time(seconds_since_midnight);
  return auto_theme_preset_display_name(day ? appearance.auto_theme_light_preset : appearance.auto_theme_dark_preset,
                                        day);
}

std::span<const std::string> reserved_theme_names() {
  // Static because the returned span only refers to the array. The size must follow the list,
  // since too few names would leave empty strings at the end.
  static const std::array<std::string, 22> names{
      "石墨蓝",     "石灰蓝",       "莓果软糖",  "晨雾",         "活力橙",         "极简灰白",
      "deep-ink",   "lime-blue",    "berry-candy", "morning-mist", "vibrant-orange", "nuendo-mono",
      "静谧蓝灰",   "quiet-studio", "森林幽绿",  "forest-green", "红白蓝三色",     "red-white-blue",
      "三色旗",     "tricolor",     "专业灰",    "professional-gray",
  };
  return names;
}

std::string theme_export_file_name(std::string_view selection_name) {
  std::string name(text::trim_unicode_white_space(selection_name));
  for (char& c : name) {
    // Replacing single bytes leaves Chinese names whole, because ASCII values never occur inside a
    // multi-byte UTF-8 character. "a/b:c" becomes "a_b_c".
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  if (name.empty()) name = i18n::translate("Quillmar 主题");
  return name + ".json";
}

ResolvedThemeSelection resolve_theme_selection(const theme_io::CustomThemeCatalog& catalog, std::string_view text) {
  const auto trimmed = text::trim_unicode_white_space(text);
  for (const auto& document : catalog.themes) {
    if (!document.name || !text::eq_ignore_ascii_case(*document.name, trimmed)) continue;
    // Overrides are set even when the document has no visuals section. build_theme_look relies on
    // this to tell a custom theme without edits from a built-in preset.
    return ResolvedThemeSelection{
        .name = *document.name,
        .theme = Theme::load_document(document),
        .overrides = document.visuals ? document.visuals->overrides : style::OverrideSnapshot{},
    };
  }
  // The name returned is the one really loaded, so a selection whose custom theme is gone comes
  // back as "晨雾".
  const std::string name(builtin_preset_name(text).value_or(kDefaultPresetName));
  return ResolvedThemeSelection{.name = name, .theme = Theme::load_preset(name), .overrides = std::nullopt};
}

std::optional<fs::path> global_theme_settings_path() { return in_config_folder(GLOBAL_THEME_SETTINGS_FILE); }
std::optional<fs::path> custom_theme_catalog_path() { return in_config_folder(CUSTOM_THEME_CATALOG_FILE); }

Result<void> save_global_theme_settings_value(const fs::path& path, const GlobalThemeSettings& settings) {
  std::error_code ec;
  // A bare file name has no parent; creation is then skipped and the error code stays clear.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  auto written = theme_io::write_text_file(path, global_theme_settings_to_text(settings));
  if (!written) return std::unexpected(written.error().message);
  return {};
}

Result<fs::path> write_custom_theme_catalog(const theme_io::CustomThemeCatalog& catalog) {
  const auto path = custom_theme_catalog_path();
  if (!path) return std::unexpected(std::string("无法解析配置目录"));
  if (!path->has_parent_path()) return std::unexpected(std::string("无法解析自定义主题目录"));
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (auto written = theme_io::write_catalog_file(*path, catalog); !written) {
    return std::unexpected(written.error().display());
  }
  return *path;
}

}  // namespace quillmar::theme
