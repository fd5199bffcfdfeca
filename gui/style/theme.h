#pragma once
// The theme model: the flat set of colours, sizes and flags the main window takes its look
// from, built in one pass from a theme value (a built-in preset document, or a user's
// theme document laid over its base preset); the nine built-in presets and their names;
// recolouring a theme from one accent to another; and applying a theme to Dear ImGui.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "gui/style/style_def.h"
#include "gui/style/theme_color.h"

struct ImGuiContext;

namespace quillmar::theme_io {
struct ThemeDocument;
}

namespace quillmar::theme {

// The presets in table order: id, display name and the other names that select them.
struct BuiltinPreset {
  std::string_view id;
  std::string_view display_name;
  std::string_view aliases[2];
};
std::span<const BuiltinPreset> builtin_presets();

struct Theme {
  std::string name;
  bool is_light = false;
  std::string_view preset_id;  // one of the nine ids (static text)
  std::optional<style::Gradient> theme_gradient;
  std::unordered_map<std::string, Color32> chrome;
  std::optional<Color32> transport_icon_color;
  std::optional<Color32> volume_label_color;
  std::optional<Color32> speed_label_color;
  std::optional<Color32> database_select_color;
  std::optional<float> current_file_path_font_size;

  Color32 import_button_fill, advanced_details_bg, toolbar_search_bg, sidebar_nav_bg, list_header_bg,
      list_header_text_color, list_played_bg, waveform_color, waveform_timecode_bg, surface_root,
      advanced_toolbar_bg, advanced_sidebar_bg, advanced_list_bg, advanced_player_bg, accent, accent_blue_seed,
      accent_teal_seed, text_primary, text_secondary, text_muted, list_line_color, list_selected_bg,
      advanced_list_text, sidebar_list_text_color, toolbar_logo_text_color, brand_gold, brand_gold_light,
      brand_gold_mid, brand_gold_deep, border_default, surface_elevated, surface_elevated_strong, border_subtle,
      border_strong, workspace_border, button_fill_color, button_border_color, button_text_color,
      settings_button_hover, settings_button_hover_text, dropdown_bg_color, dropdown_text_color,
      dropdown_border_color, text_box_bg, list_tab_bar_bg, list_tab_fill_color, toolbar_icon_default,
      toolbar_icon_hover, toolbar_icon_active, toolbar_button_text_color, filter_strip_bg, details_title_text_color,
      details_body_text_color, details_field_bg, details_field_border_color, waveform_bg, waveform_playhead_color,
      waveform_timecode_text_color, transport_bar_bg;
  float list_row_font_size = 13;
  float list_row_height = 32;
  float sidebar_list_font_size = 11;
  float details_body_font_size = 12;
  float list_header_font_size = 11;

  static Theme load_value(const nlohmann::json& value, std::string_view preset_id, std::string_view fallback_name);
  static Theme load_preset(std::string_view text);
  static Theme load_document(const theme_io::ThemeDocument& document);
  // The start-up theme: the preset QUILLMAR_THEME names, else "晨雾".
  static Theme load();
  Theme clone() const { return *this; }

  // Recolours every colour equal to `from` (translucent ones through their alpha) to `to`.
  void retint_matching_rgb(Color32 from, Color32 to);
  // Makes Dear ImGui's own parts follow this theme and the accent (the current context
  // when none is given).
  void apply_with_accent(ImGuiContext* context, Color32 accent_color) const;
};

inline constexpr std::size_t kThemeColorTokenCount = 59;
// The colour tokens in reading order, by field name, for tests and the theme editor.
struct ColorTokenField {
  std::string_view field;
  Color32 Theme::*member;
};
std::span<const ColorTokenField> color_token_fields();

std::optional<std::string_view> builtin_preset_name(std::string_view text);
// (preset id, document text) of the preset the text names; "morning-mist" otherwise.
std::pair<std::string_view, std::string_view> preset_source(std::string_view text);
void merge_object_field(nlohmann::json& base, std::string_view key, const nlohmann::json& overlay);
void merge_objects_recursive(nlohmann::json& target, const nlohmann::json& source);
std::optional<std::string> designer_element_default_value(const nlohmann::json& value, std::string_view selector,
                                                          std::string_view property);

// The calling thread's own copy of a theme, for code that reads theme colours without the
// application state (the settings pages). Created on first use from `initial`, else the
// default preset; replaced whole, never edited in place.
const Theme& thread_preset_cache_init(std::optional<Theme> initial = std::nullopt);
void replace_thread_theme(Theme theme);

}  // namespace quillmar::theme
