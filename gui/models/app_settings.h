#pragma once
// The application's settings record, stored as one compact JSON text under
// "app-settings" in each library: its defaults, normalisation, stored form and a reader
// that loses only what it cannot read; and the small normalisers the views share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/waveform/identify_regions.h"
#include "gui/models/audio_routing.h"
#include "gui/style/theme_settings.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::sidebar_tree {

inline constexpr std::string_view APP_SETTINGS_KEY = "app-settings";

std::string default_daw_drag_directory();
std::string default_rec_directory();
std::string default_render_directory();

// The appearance settings lead the record in the same order and with the same defaults
// as `theme_settings.json`, which mirrors them.
// How the region detection's values read wherever they are set (Settings › General and the
// waveform's detection menu): one format per kind of value.
inline constexpr const char* kDetectionLevelFormat = "%.1f dB";
inline constexpr const char* kDetectionDurationFormat = "%.2f s";

struct AppSettingsKv : theme::GlobalThemeSettings {
  std::string audio_output_device_id;  // empty: the system default device
  std::string playback_stretch_algorithm = "pitch-preserving";
  float default_volume = 50.0f;
  bool volume_memory = true;
  bool autoplay = false;
  bool auto_match_multichannel = false;
  std::string daw_drag_directory = default_daw_drag_directory();
  std::string rec_directory = default_rec_directory();
  std::string render_directory = default_render_directory();
  audio_routing::AudioRoutingSettings audio_routing = audio_routing::AudioRoutingSettings::defaults();
  std::string language = "简体中文";
  bool toolbar_tooltips_enabled = true;
  bool refresh_on_focus = true;
  bool search_plural_expansion = true;
  bool remember_session_state = true;
  bool reset_playback_controls_on_file_change = true;
  bool show_waveform_filename = true;
  bool show_player_radar = true;
  bool view_identified_regions = true;
  bool always_auto_identify = true;
  float ident_audio_level_db = identify_regions::IdentifyRegionSettings{}.audio_level_db;
  float ident_silence_level_db = identify_regions::IdentifyRegionSettings{}.silence_level_db;
  float ident_audio_duration = identify_regions::IdentifyRegionSettings{}.audio_duration;
  float ident_silence_duration = identify_regions::IdentifyRegionSettings{}.silence_duration;
  std::string waveform_amplitude_mode = "normalized";
  std::string waveform_display_mode = "original";
  std::string import_behavior = "select-first";
  std::string vst_plugin_directory;
  bool auto_download_updates = false;
  std::string ai_voice_cpu_performance = "balanced";

  static AppSettingsKv defaults();
  // Every normalised field brought into its allowed set (the modes to their canonical
  // words, blank folders to the defaults, the identification values sanitised, the
  // routing normalised); all other fields unchanged.
  AppSettingsKv normalized() const;
  identify_regions::IdentifyRegionSettings identify_region_settings() const;
  bool operator==(const AppSettingsKv&) const = default;
};

// The stored form: one compact JSON object with every field under its snake_case key,
// in declaration order.
std::string app_settings_json(const AppSettingsKv& settings);

struct AppSettingsRead {
  AppSettingsKv settings;  // as read, not normalised
  // What could not be read, one text per field (or one for the whole text); each such
  // field holds its default.
  std::vector<std::string> problems;
  // The text held a readable language: a choice made, which the desktop's never replaces.
  bool language_stored = false;
};

// Reads a stored text field by field: a key or its camelCase alias; unknown keys are
// skipped; a field given twice (also once under each name) or with a value of the wrong
// type keeps its default and is named in `problems`. A text that is not one JSON object
// gives the defaults.
AppSettingsRead read_app_settings(std::string_view text);

struct LoadedAppSettings {
  AppSettingsKv settings;  // normalised
  // The stored text when it did not read whole: kept aside before the key is next written.
  std::optional<std::string> unreadable_text;
  bool language_stored = false;  // as in `AppSettingsRead`
};

// The library's settings: the defaults when the key is absent or its read fails; a text
// that reads only in part is logged once.
LoadedAppSettings load_app_settings(const db::AppDb& db);
// Stores the normalised record, first keeping `unreadable_text` aside (see
// `ui_state::write_keeping_copy`).
Result<void> store_app_settings(const db::AppDb& db, const AppSettingsKv& settings,
                                std::optional<std::string>& unreadable_text);

// "grid" for "grid", "tiles" or "平铺" (trimmed); "list" otherwise.
std::string normalize_list_layout(std::string_view text);
// "fixed" for "fixed" or "固定颜色" (trimmed); "random" otherwise.
std::string normalize_grid_waveform_color_mode(std::string_view text);
// "xray" for "xray", "laser", "光谱波形" or "镭射波形" (trimmed); "original" otherwise.
std::string normalize_waveform_display_mode(std::string_view text);
bool player_waveform_uses_xray(std::string_view text);
// The former built-in font's name (exactly, untrimmed) becomes the current one.
std::string normalize_theme_font_name(std::string_view name);

}  // namespace quillmar::sidebar_tree
