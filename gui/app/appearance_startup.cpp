#include "gui/app/appearance_startup.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <utility>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/style/theme_selection.h"
#include "gui/style/theme_settings.h"
#include "platform/folders.h"

namespace quillmar::app {

namespace {

namespace fs = std::filesystem;

// The smallest change of the text size that counts.
constexpr float kFontOffsetEpsilon = 1.1920929e-7f;

constexpr std::uint64_t kMaxFontSize = 2;

std::optional<theme::GlobalThemeSettings> read_appearance_file(const fs::path& path) {
  auto text = theme_io::read_bounded_text_file(path);
  if (!text) return std::nullopt;
  auto parsed = theme::global_theme_settings_from_text(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

theme::GlobalThemeSettings stored_appearance(const theme::GlobalThemeSettings& values) {
  theme::GlobalThemeSettings stored;
  stored.theme_preset = theme::theme_selection_storage_name(values.theme_preset);
  stored.auto_theme_enabled = values.auto_theme_enabled;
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
      static_cast<theme::GlobalThemeSettings&>(settings) = stored_appearance(*file);
      return;
    }
  }
  const auto stored = stored_appearance(settings);
  Result<void> saved = path ? theme::save_global_theme_settings_value(*path, stored)
                            : Result<void>(std::unexpected(std::string("无法解析配置目录")));
  if (!saved) diagnostic_log_commands::write_stderr("[Quillmar][theme] migrate global settings failed: {}", saved.error());
}

theme_io::CustomThemeCatalog load_custom_theme_catalog(const std::optional<fs::path>& config_dir) {
  if (!config_dir) return {};
  const auto path = *config_dir / theme::CUSTOM_THEME_CATALOG_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  auto read = theme_io::read_catalog_file(path);
  if (!read) {
    diagnostic_log_commands::write_stderr("[Quillmar][theme] load custom theme catalog failed: {}", read.error().display());
    return {};
  }
  return std::move(read->catalog);
}

float font_size_offset(std::uint64_t font_size) {
  if (font_size == 0) return -1.0f;
  if (font_size == 2) return 1.0f;
  return 0.0f;
}

Look build_look(const theme_io::CustomThemeCatalog& catalog, std::string_view selection, std::uint64_t font_size) {
  auto resolved = theme::resolve_theme_selection(catalog, selection);
  auto registry = style::StyleRegistry::from_theme(resolved.theme);
  if (resolved.overrides) {
    registry.restore_user_snapshot(std::move(*resolved.overrides));
  } else {
    registry.load();
  }
  registry.font_size_offset = font_size_offset(std::min(font_size, kMaxFontSize));
  return Look{.stored_name = std::move(resolved.name),
              .theme = std::move(resolved.theme),
              .registry = std::make_shared<style::SharedRegistry>(std::move(registry))};
}

void apply_look(const ToolkitHooks& toolkit, const ThemeArea& theme) {
  if (!toolkit.apply_theme || !theme.style_registry) return;
  const auto registry = theme.style_registry->lock();
  toolkit.apply_theme(theme.theme, registry->effective_accent);
}

void apply_font_size(const ToolkitHooks& toolkit, std::uint64_t font_size) {
  const float wanted = font_size_offset(font_size);
  const float applied = toolkit.applied_font_size_offset ? toolkit.applied_font_size_offset().value_or(0.0f) : 0.0f;
  if (std::fabs(wanted - applied) > kFontOffsetEpsilon && toolkit.enlarge_text_styles) {
    toolkit.enlarge_text_styles(wanted - applied);
  }
  if (toolkit.store_font_size_offset) toolkit.store_font_size_offset(wanted);
}

}  // namespace quillmar::app
