/*
 * Moves the application settings between the typed record, its JSON text and the database.
 * for_each_field is the one table of keys that both the writer and the reader walk, so the two
 * cannot disagree on a name. Loading reads the stored text field by field, leaves the default in
 * place for a field it cannot read, and normalises the result; storing normalises again before
 * writing. When something was unreadable, load_app_settings hands back the original text, and the
 * caller passes it on to store_app_settings.
 */
#include "gui/models/app_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/annotations/ui_tree_state.h"
#include "core/base/json_kind.h"
#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/path_utils.h"
#include "gui/models/stored_json.h"

namespace quillmar::sidebar_tree {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string_view trimmed(std::string_view text) { return text::trim_unicode_white_space(text); }

// The text is trimmed but compared exactly, so " grid " matches "grid" while "Grid" does not. The
// words themselves have to be listed without surrounding blanks.
bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  const std::string_view t = trimmed(text);
  return std::find(words.begin(), words.end(), t) != words.end();
}

// A native path need not be valid UTF-8 on POSIX systems, while these texts end up in the settings
// JSON.
std::string path_text(const std::filesystem::path& path) { return utf8::to_valid(path.native()); }

// Every field with its key and camelCase alias (none where the two coincide or the field
// has no alias), in declaration order, which is the stored key order.
template <typename S, typename F>
void for_each_field(S& s, F&& f) {
  // S is deduced as const when writing and as mutable when reading, so one table serves both. A
  // new setting needs a line here and, for a new type, a read_value overload; without the line it
  // is neither stored nor loaded. Moving a line changes the order of the stored keys.
  f("theme_preset", "themePreset", s.theme_preset);
  f("auto_theme_enabled", "autoThemeEnabled", s.auto_theme_enabled);
  f("auto_theme_light_preset", "autoThemeLightPreset", s.auto_theme_light_preset);
  f("auto_theme_dark_preset", "autoThemeDarkPreset", s.auto_theme_dark_preset);
  f("font_size", "fontSize", s.font_size);
  f("theme_font", "themeFont", s.theme_font);
  f("list_layout", "listLayout", s.list_layout);
  f("grid_waveform_color_mode", "gridWaveformColorMode", s.grid_waveform_color_mode);
  f("grid_hover_autoplay", "gridHoverAutoplay", s.grid_hover_autoplay);
  f("audio_output_device_id", "audioOutputDeviceId", s.audio_output_device_id);
  f("playback_stretch_algorithm", "playbackStretchAlgorithm", s.playback_stretch_algorithm);
  f("default_volume", "defaultVolume", s.default_volume);
  f("volume_memory", "volumeMemory", s.volume_memory);
  f("autoplay", nullptr, s.autoplay);
  f("auto_match_multichannel", nullptr, s.auto_match_multichannel);
  f("daw_drag_directory", "dawDragDirectory", s.daw_drag_directory);
  f("rec_directory", "recDirectory", s.rec_directory);
  f("render_directory", "renderDirectory", s.render_directory);
  f("audio_routing", nullptr, s.audio_routing);
  f("language", nullptr, s.language);
  f("toolbar_tooltips_enabled", "toolbarTooltipsEnabled", s.toolbar_tooltips_enabled);
  f("refresh_on_focus", "refreshOnFocus", s.refresh_on_focus);
  f("search_plural_expansion", "searchPluralExpansion", s.search_plural_expansion);
  f("remember_session_state", "rememberSessionState", s.remember_session_state);
  f("reset_playback_controls_on_file_change", "resetPlaybackControlsOnFileChange",
    s.reset_playback_controls_on_file_change);
  f("show_waveform_filename", "showWaveformFilename", s.show_waveform_filename);
  f("show_player_radar", "showPlayerRadar", s.show_player_radar);
  f("view_identified_regions", "viewIdentifiedRegions", s.view_identified_regions);
  f("always_auto_identify", "alwaysAutoIdentify", s.always_auto_identify);
  f("ident_audio_level_db", "identAudioLevelDb", s.ident_audio_level_db);
  f("ident_silence_level_db", "identSilenceLevelDb", s.ident_silence_level_db);
  f("ident_audio_duration", "identAudioDuration", s.ident_audio_duration);
  f("ident_silence_duration", "identSilenceDuration", s.ident_silence_duration);
  f("waveform_amplitude_mode", "waveformAmplitudeMode", s.waveform_amplitude_mode);
  f("waveform_display_mode", "waveformDisplayMode", s.waveform_display_mode);
  f("import_behavior", "importBehavior", s.import_behavior);
  f("vst_plugin_directory", "vstPluginDirectory", s.vst_plugin_directory);
  f("auto_download_updates", "autoDownloadUpdates", s.auto_download_updates);
  f("ai_voice_cpu_performance", "aiVoiceCpuPerformance", s.ai_voice_cpu_performance);
}

Result<void> read_value(const json& v, std::string& out) { return ui_state::read_string(v, out); }
// No conversion from other kinds: 1 or "true" is refused, and the caller then keeps the field's
// default.
Result<void> read_value(const json& v, bool& out) {
  if (!v.is_boolean()) return err(fmt::format("invalid type: {}, expected a boolean", text::json_kind(v)));
  out = v.get<bool>();
  return ok();
}
// The JSON parser marks an integer without a minus sign as unsigned, so 14 is accepted while -1
// and 14.0 are refused.
Result<void> read_value(const json& v, std::uint64_t& out) {
  if (!v.is_number_unsigned()) return err(fmt::format("invalid type: {}, expected u64", text::json_kind(v)));
  out = v.get<std::uint64_t>();
  return ok();
}
// Accepts integers as well as fractions, so a level stored as -40 reads the same as -40.0.
Result<void> read_value(const json& v, float& out) {
  if (!v.is_number()) return err(fmt::format("invalid type: {}, expected f32", text::json_kind(v)));
  const double value = v.get<double>();
  constexpr double largest = std::numeric_limits<float>::max();
  // Beyond the float range the nearest float is an infinity (the conversion itself would
  // be undefined); normalisation replaces it where it matters.
  out = std::fabs(value) > largest ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value))
                                   : static_cast<float>(value);
  return ok();
}
// The routing is read as a whole: an error leaves `out` untouched and goes up with its own
// message.
Result<void> read_value(const json& v, audio_routing::AudioRoutingSettings& out) {
  auto routing = audio_routing::audio_routing_from_json(v);
  if (!routing) return std::unexpected(routing.error());
  out = std::move(*routing);
  return ok();
}

template <typename T>
ordered_json write_value(const T& value) {
  return ordered_json(value);
}
template <>
ordered_json write_value(const float& value) {
  // Widened directly, 0.1f would be written as 0.10000000149011612; the conversion keeps the
  // stored number short.
  return ordered_json(numbers::float_as_shortest_double(value));
}
template <>
ordered_json write_value(const audio_routing::AudioRoutingSettings& value) {
  return audio_routing::to_json(value);
}

std::string choose(bool condition, std::string_view yes, std::string_view no) {
  return std::string(condition ? yes : no);
}

// The fallback is passed as a function and called only for a blank folder, so no default path is
// worked out when one is set. A folder that is kept loses its surrounding blanks.
std::string folder_or_default(std::string_view folder, std::string (*fallback)()) {
  const std::string_view t = trimmed(folder);
  return t.empty() ? fallback() : std::string(t);
}

}  // namespace

std::string default_daw_drag_directory() { return path_text(path_utils::default_daw_drag_directory()); }
std::string default_rec_directory() { return path_text(path_utils::default_rec_directory()); }
std::string default_render_directory() { return path_text(path_utils::default_render_directory()); }

// These are the record's member initialisers, not yet normalised; load_app_settings normalises
// them before handing them out.
AppSettingsKv AppSettingsKv::defaults() { return AppSettingsKv{}; }

// Starts from a copy, so fields not assigned below pass through unchanged. Each step reads this
// record and writes the copy, so the steps do not depend on each other's results. An unknown word
// becomes the fallback instead of an error: a stretch algorithm of "变速变调" gives "varispeed", and
// any other unlisted text gives "pitch-preserving".
AppSettingsKv AppSettingsKv::normalized() const {
  AppSettingsKv out = *this;
  out.audio_routing = audio_routing.normalized();
  out.list_layout = normalize_list_layout(list_layout);
  out.grid_waveform_color_mode = normalize_grid_waveform_color_mode(grid_waveform_color_mode);
  out.playback_stretch_algorithm =
      choose(is_one_of(playback_stretch_algorithm, {"varispeed", "变速变调"}), "varispeed", "pitch-preserving");
  out.waveform_amplitude_mode = choose(is_one_of(waveform_amplitude_mode, {"absolute"}), "absolute", "normalized");
  out.waveform_display_mode = normalize_waveform_display_mode(waveform_display_mode);
  out.daw_drag_directory = folder_or_default(daw_drag_directory, default_daw_drag_directory);
  out.rec_directory = folder_or_default(rec_directory, default_rec_directory);
  out.render_directory = folder_or_default(render_directory, default_render_directory);
  out.ai_voice_cpu_performance =
      choose(is_one_of(ai_voice_cpu_performance, {"high_performance"}), "high_performance", "balanced");
  // The four detection values are sanitised together as one settings object and then copied back
  // one by one; a value left out of the copying would stay unsanitised.
  const auto ident = identify_region_settings().sanitized();
  out.ident_audio_level_db = ident.audio_level_db;
  out.ident_silence_level_db = ident.silence_level_db;
  out.ident_audio_duration = ident.audio_duration;
  out.ident_silence_duration = ident.silence_duration;
  return out;
}

identify_regions::IdentifyRegionSettings AppSettingsKv::identify_region_settings() const {
  // The values are matched by position, so their order has to follow the order of the members in
  // IdentifyRegionSettings.
  return {ident_audio_level_db, ident_silence_level_db, ident_audio_duration, ident_silence_duration};
}

std::string app_settings_json(const AppSettingsKv& settings) {
  ordered_json out = ordered_json::object();
  // The ordered object keeps insertion order, so the keys come out in table order. The alias is
  // ignored here: only the main key is written, and text that used an alias moves to the main key
  // at the next store.
  for_each_field(settings, [&out](const char* key, const char*, const auto& field) { out[key] = write_value(field); });
  // Compact output with non-ASCII text left unescaped. The replace handler matters: with the
  // default one, a string holding invalid UTF-8 would make dump throw, while here the bad bytes
  // become U+FFFD.
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Does not fail as a whole: it returns settings together with a list of problems. Text that does
// not parse, or is not an object, gives plain defaults and one problem; otherwise each field
// succeeds or fails by itself. Keys outside the table are ignored without a problem. The result is
// not normalised.
AppSettingsRead read_app_settings(std::string_view text) {
  AppSettingsRead read{AppSettingsKv::defaults(), {}};
  auto parsed = ui_state::parse_marking_duplicates(text);
  if (!parsed) {
    read.problems.push_back(parsed.error());
    return read;
  }
  if (!parsed->is_object()) {
    read.problems.push_back(fmt::format("invalid type: {}, expected the settings object", text::json_kind(*parsed)));
    return read;
  }
  const json& object = *parsed;
  // An ordinary parsed object holds one value per key, so repeats have to come from the marks left
  // by the parser call above.
  const auto repeated = ui_state::duplicate_members(object);
  for_each_field(read.settings, [&](const char* key, const char* alias, auto& field) {
    const json* found = nullptr;
    bool twice = false;
    // Looks up both spellings. A key repeated under one name and a key given under both names
    // count alike: with "font_size" and "fontSize" both present neither value is taken, the
    // default stays and the problem names font_size.
    for (const char* name : {key, alias}) {
      if (name == nullptr) continue;
      if (std::find(repeated.begin(), repeated.end(), name) != repeated.end()) twice = true;
      const auto it = object.find(name);
      if (it == object.end()) continue;
      if (found != nullptr) twice = true;
      found = &*it;
    }
    if (twice) {
      read.problems.push_back(fmt::format("duplicate field `{}`", key));
      // Leaves the lambda only; the remaining fields are still read.
      return;
    }
    if (found == nullptr) return;
    // Read into a copy, so a value refused halfway cannot leave the field partly changed.
    auto value = field;
    if (auto r = read_value(*found, value); !r) {
      read.problems.push_back(fmt::format("{}: {}", key, r.error()));
      return;
    }
    field = std::move(value);
    // Set only after the value was read, so a missing, repeated or wrongly typed language does not
    // count as stored, and the caller can tell a chosen language from the default.
    if (std::string_view(key) == "language") read.language_stored = true;
  });
  return read;
}

LoadedAppSettings load_app_settings(const db::AppDb& db) {
  auto stored = ui_state::read_stored_text(db, APP_SETTINGS_KEY);
  if (!stored) return {AppSettingsKv::defaults().normalized(), std::nullopt};
  AppSettingsRead read = read_app_settings(*stored);
  LoadedAppSettings loaded{read.settings.normalized(), std::nullopt, read.language_stored};
  // One problem is enough to keep the whole original text, since the next store writes defaults
  // over the fields that could not be read. The text is moved out here because nothing reads it
  // afterwards.
  if (!read.problems.empty()) {
    ui_state::log_unreadable(APP_SETTINGS_KEY, read.problems);
    loaded.unreadable_text = std::move(*stored);
  }
  return loaded;
}

// Normalises a copy for writing and leaves the caller's record as it is. unreadable_text is passed
// by reference, so the caller should hand over the value kept from loading and hold on to that
// same variable between stores.
Result<void> store_app_settings(const db::AppDb& db, const AppSettingsKv& settings,
                                std::optional<std::string>& unreadable_text) {
  return ui_state::write_keeping_copy(db, APP_SETTINGS_KEY, app_settings_json(settings.normalized()),
                                      unreadable_text);
}

// Accepts the Chinese word as well as the stored ones, and "list" covers everything else, empty
// text included. Its results map to themselves, so normalising twice changes nothing.
std::string normalize_list_layout(std::string_view text) {
  return choose(is_one_of(text, {"grid", "tiles", "平铺"}), "grid", "list");
}

std::string normalize_grid_waveform_color_mode(std::string_view text) {
  return choose(is_one_of(text, {"fixed", "固定颜色"}), "fixed", "random");
}

std::string normalize_waveform_display_mode(std::string_view text) {
  // Four spellings lead to "xray"; "laser" is not kept as a value of its own.
  return choose(is_one_of(text, {"xray", "laser", "光谱波形", "镭射波形"}), "xray", "original");
}

// Goes through the normaliser, so it can be asked with raw text: "镭射波形" counts as xray before the
// settings were normalised.
bool player_waveform_uses_xray(std::string_view text) { return normalize_waveform_display_mode(text) == "xray"; }

std::string normalize_theme_font_name(std::string_view name) {
  // An exact match without trimming, unlike the normalisers above; other names come back
  // unchanged. AppSettingsKv::normalized does not call this, so theme_font keeps its text there.
  if (name == "思源黑体（内置）") return "MiSans（内置）";
  return std::string(name);
}

}  // namespace quillmar::sidebar_tree
