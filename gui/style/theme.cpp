/*
 * Turns theme JSON into a filled Theme by reading each colour from the most specific source that
 * has it, down to a built-in default. Preset names go through builtin_preset_name and
 * preset_source to an embedded document. A user's document is merged over its base preset first,
 * and both routes end in load_value. One table of colour tokens drives loading, recolouring and
 * the list shown to outside callers, so these cover the same fields. Unusable input gives defaults
 * rather than an error. Each thread also holds its own theme, filled on first request or by
 * replacement.
 */
#include "gui/style/theme.h"

#include <array>
#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "gui/style/theme_io.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::theme {
namespace {

using nlohmann::json;

// The first row is the fallback for unknown names in preset_source. An id is also the file name of
// its resource ("themes/<id>.json"), and display names must stay unique because preset_source
// finds the row again by display name.
constexpr BuiltinPreset kPresets[] = {
    {"morning-mist", "晨雾", {"专业灰", "professional-gray"}},
    {"deep-ink", "石墨蓝", {}},
    {"lime-blue", "石灰蓝", {}},
    {"berry-candy", "莓果软糖", {}},
    {"vibrant-orange", "活力橙", {}},
    {"nuendo-mono", "极简灰白", {}},
    {"quiet-studio", "静谧蓝灰", {}},
    {"forest-green", "森林幽绿", {}},
    // The legacy id and its display name from before the preset was renamed.
    {"red-white-blue", "红白蓝三色", {"tricolor", "三色旗"}},
};

// Names the object a token's key is looked up in: "theme" for Theme, "designer_tokens" for Token.
enum class Source { Theme, Token };

// One colour token: an optional element style (selector, property) read first, then a key
// of "theme" or of "designer_tokens", then the default.
struct ColorToken {
  ColorTokenField field;
  // Null when the token has no element style; property is then null too and must not be read.
  const char* selector;
  const char* property;
  Source source;
  const char* key;
  const char* fallback;
};

// One word gives both the field's name and its member pointer, so the two cannot drift apart. The
// source argument is pasted after Source::, so Theme there means the enumerator, not the struct.
#define T(member, selector, property, source, key, fallback) \
  ColorToken{{#member, &Theme::member}, selector, property, Source::source, key, fallback}
// Two rows may share a key: import_button_fill and accent both read theme "accent", but the button
// looks at its element style first. Row order is the order color_token_fields reports.
const ColorToken kColorTokens[] = {
    T(import_button_fill, "#protools-import-button", "background", Theme, "accent", "#5ec8ad"),
    T(advanced_details_bg, "#metadata-detail-view", "background", Theme, "advancedDetailsBg", "#1b272b"),
    T(toolbar_search_bg, "div.toolbar-search", "background", Theme, "toolbarSearchBg", "#426666"),
    T(sidebar_nav_bg, "nav.sidebar-tabs", "background", Theme, "sidebarNavBg", "#426666"),
    T(list_header_bg, "div.asset-header-cell", "background", Theme, "listHeaderBg", "#c2ccd0"),
    T(list_header_text_color, "div.asset-header-cell", "color", Theme, "listHeaderTextColor", "#424c50"),
    T(list_played_bg, "#asset-rows", "--asset-row-played-color", Theme, "listPlayedBg", "#f5c842"),
    T(waveform_color, "#waveform-canvas", "--waveform-color", Theme, "waveformColor", "#c9c9c9"),
    T(waveform_timecode_bg, "#waveform-canvas", "--waveform-ruler-bg", Theme, "waveformTimecodeBg", "#475950"),
    T(surface_root, nullptr, nullptr, Token, "surface_root", "#0d0f14"),
    T(advanced_toolbar_bg, nullptr, nullptr, Theme, "advancedToolbarBg", "#1c272b"),
    T(advanced_sidebar_bg, nullptr, nullptr, Theme, "advancedSidebarBg", "#172226"),
    T(advanced_list_bg, nullptr, nullptr, Theme, "advancedListBg", "#111a1d"),
    T(advanced_player_bg, nullptr, nullptr, Theme, "advancedPlayerBg", "#0d1517"),
    T(accent, nullptr, nullptr, Theme, "accent", "#5ec8ad"),
    T(accent_blue_seed, nullptr, nullptr, Token, "accent_blue_seed", "#7396ff"),
    T(accent_teal_seed, nullptr, nullptr, Token, "accent_teal_seed", "#79f2d5"),
    T(text_primary, nullptr, nullptr, Token, "text_primary", "#e6e7ea"),
    T(text_secondary, nullptr, nullptr, Token, "text_secondary", "#9a9ca6"),
    T(text_muted, nullptr, nullptr, Token, "text_muted", "#6a6c76"),
    T(list_line_color, nullptr, nullptr, Theme, "listLineColor", "#2f474d"),
    T(list_selected_bg, nullptr, nullptr, Theme, "listSelectedBg", "#2e4e7e"),
    T(advanced_list_text, nullptr, nullptr, Theme, "advancedListText", "#e6f2ef"),
    T(sidebar_list_text_color, nullptr, nullptr, Theme, "sidebarListTextColor", "#c4d7d1"),
    T(toolbar_logo_text_color, nullptr, nullptr, Theme, "toolbarLogoTextColor", "#d4f2e7"),
    T(brand_gold, nullptr, nullptr, Token, "brand_gold", "#d1b171"),
    T(brand_gold_light, nullptr, nullptr, Token, "brand_gold_light", "#f2e5b7"),
    T(brand_gold_mid, nullptr, nullptr, Token, "brand_gold_mid", "#aa834e"),
    T(brand_gold_deep, nullptr, nullptr, Token, "brand_gold_deep", "#715236"),
    T(border_default, nullptr, nullptr, Token, "border_default", "#2a2f3b"),
    T(surface_elevated, nullptr, nullptr, Token, "surface_elevated", "#1e222c"),
    T(surface_elevated_strong, nullptr, nullptr, Token, "surface_elevated_strong", "#262b37"),
    T(border_subtle, nullptr, nullptr, Token, "border_subtle", "#20242e"),
    T(border_strong, nullptr, nullptr, Token, "border_strong", "#3a4150"),
    T(workspace_border, nullptr, nullptr, Token, "workspace_border", "#3a4150"),
    T(button_fill_color, nullptr, nullptr, Theme, "buttonFillColor", "#426666"),
    T(button_border_color, nullptr, nullptr, Theme, "buttonBorderColor", "#3f5b61"),
    T(button_text_color, nullptr, nullptr, Theme, "buttonTextColor", "#e4f0ed"),
    T(settings_button_hover, nullptr, nullptr, Token, "settings_button_hover", "#5e6ad2"),
    T(settings_button_hover_text, nullptr, nullptr, Token, "settings_button_hover_text", "#f1f2f5"),
    T(dropdown_bg_color, nullptr, nullptr, Theme, "dropdownBgColor", "#172226"),
    T(dropdown_text_color, nullptr, nullptr, Theme, "dropdownTextColor", "#e4f0ed"),
    T(dropdown_border_color, nullptr, nullptr, Theme, "dropdownBorderColor", "#66869a"),
    T(text_box_bg, nullptr, nullptr, Theme, "textBoxBg", "#152125"),
    T(list_tab_bar_bg, nullptr, nullptr, Theme, "listTabBarBg", "#111a1d"),
    T(list_tab_fill_color, nullptr, nullptr, Theme, "listTabFillColor", "#1d2b30"),
    T(toolbar_icon_default, nullptr, nullptr, Token, "toolbar_icon_default", "#c4cdd5"),
    T(toolbar_icon_hover, nullptr, nullptr, Token, "toolbar_icon_hover", "#f1f5f9"),
    T(toolbar_icon_active, nullptr, nullptr, Token, "toolbar_icon_active", "#7dd3fc"),
    T(toolbar_button_text_color, nullptr, nullptr, Theme, "toolbarButtonTextColor", "#c2ccd0"),
    T(filter_strip_bg, nullptr, nullptr, Theme, "filterStripBg", "#212d32"),
    T(details_title_text_color, nullptr, nullptr, Theme, "detailsTitleTextColor", "#a78e44"),
    T(details_body_text_color, nullptr, nullptr, Theme, "detailsBodyTextColor", "#d8e8e3"),
    T(details_field_bg, nullptr, nullptr, Theme, "detailsFieldBg", "#152125"),
    T(details_field_border_color, nullptr, nullptr, Theme, "detailsFieldBorderColor", "#3b565c"),
    T(waveform_bg, nullptr, nullptr, Theme, "waveformBg", "#161a1e"),
    T(waveform_playhead_color, nullptr, nullptr, Theme, "waveformPlayheadColor", "#5ec8ad"),
    T(waveform_timecode_text_color, nullptr, nullptr, Theme, "waveformTimecodeTextColor", "#b8d200"),
    T(transport_bar_bg, nullptr, nullptr, Theme, "transportBarBg", "#172226"),
};
#undef T
// token_fields copies exactly this many rows, so a shorter table would be read past its end. Only
// the count is checked: a new Color32 member of Theme also needs its own row to be loaded and
// recoloured.
static_assert(std::size(kColorTokens) == kThemeColorTokenCount);

// Built once, on the first call, and kept for the life of the program, so the span handed out by
// color_token_fields stays valid.
const std::array<ColorTokenField, kThemeColorTokenCount>& token_fields() {
  static const auto fields = [] {
    std::array<ColorTokenField, kThemeColorTokenCount> out{};
    for (std::size_t i = 0; i < kThemeColorTokenCount; ++i) out[i] = kColorTokens[i].field;
    return out;
  }();
  return fields;
}

struct SizeToken {
  float Theme::*member;
  const char* key;
  float fallback;
};
// Each fallback repeats the member's initial value in the Theme struct; change both together.
constexpr SizeToken kSizeTokens[] = {
    {&Theme::list_row_font_size, "listRowFontSize", 13},  {&Theme::list_row_height, "listRowHeight", 32},
    {&Theme::sidebar_list_font_size, "sidebarListFontSize", 11},
    {&Theme::details_body_font_size, "detailsBodyFontSize", 12},
    {&Theme::list_header_font_size, "listHeaderFontSize", 11},
};

// One lasting null, so that member can return a reference even when there is nothing to refer to.
const json& null_value() {
  static const json null;
  return null;
}

// A missing key or a parent that is not an object gives null instead of throwing, which lets calls
// be nested without checks between them. The result refers into the object passed in, so that
// object must outlive it.
const json& member(const json& object, std::string_view key) {
  if (!object.is_object()) return null_value();
  const auto it = object.find(key);
  return it == object.end() ? null_value() : *it;
}

// Absent, not a string and not a colour all look the same to the caller, which then moves on to
// its next source.
std::optional<Color32> color_at(const json& object, std::string_view key) {
  const json& v = member(object, key);
  if (!v.is_string()) return std::nullopt;
  return parse_color(v.get_ref<const std::string&>());
}

std::optional<Color32> element_color(const json& value, const char* selector, const char* property) {
  // Must come before the call below: a string_view cannot be made from a null pointer.
  if (!selector) return std::nullopt;
  if (auto text = designer_element_default_value(value, selector, property)) return parse_color(*text);
  return std::nullopt;
}

// A font size text: trimmed, one trailing "px" removed, read as a float.
std::optional<float> font_size_text(std::string_view text) {
  // For example " 13px " becomes "13px", then "13", and gives 13. "13 px" leaves "13 " with an
  // unread space and is rejected, as is a bare "px".
  text = text::trim_unicode_white_space(text);
  if (text.size() > 1 && text.ends_with("px")) text.remove_suffix(2);
  // std::from_chars does not accept a leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  float v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Malformed text does not throw but gives the library's discarded value, which is not null and not
// an object. The lookups and merges here then find nothing in it, and load_value falls back to its
// defaults.
json parse_or_null(std::string_view text) { return json::parse(text, nullptr, /*allow_exceptions=*/false); }

// Colour rule of the retint: whether c is `from` (translucent colours through their alpha).
bool matches(Color32 c, Color32 from_unmultiplied) {
  const Color32 u = unmultiply(c);
  if (u.r == from_unmultiplied.r && u.g == from_unmultiplied.g && u.b == from_unmultiplied.b) return true;
  if (c.a == 0 || c.a == 255) return false;
  // Premultiplied 8-bit channels lose precision at low alpha, so dividing back can miss the source
  // colour: 200 at alpha 10 is 7.8, and if stored as 8 it comes back as 204. Premultiplying the
  // candidate with the same alpha and comparing the stored forms avoids that.
  return premultiply({from_unmultiplied.r, from_unmultiplied.g, from_unmultiplied.b, c.a}) == c;
}

// The colour keeps its own alpha; only the red, green and blue of the target are used. A fully
// transparent colour stays transparent.
Color32 retinted(Color32 c, Color32 to_unmultiplied) {
  if (c.a == 0) return TRANSPARENT;
  return premultiply({to_unmultiplied.r, to_unmultiplied.g, to_unmultiplied.b, c.a});
}

// Empty in each thread until thread_preset_cache_init or replace_thread_theme runs there.
thread_local std::optional<Theme> thread_theme;

}  // namespace

std::span<const BuiltinPreset> builtin_presets() { return kPresets; }
std::span<const ColorTokenField> color_token_fields() { return token_fields(); }

// Whichever spelling matches, the result is the display name, so "tricolor" gives "红白蓝三色". Apart
// from surrounding white space the match is exact, including case. The view points at static table
// text.
std::optional<std::string_view> builtin_preset_name(std::string_view text) {
  const auto trimmed = text::trim_unicode_white_space(text);
  for (const auto& preset : kPresets) {
    if (trimmed == preset.id || trimmed == preset.display_name) return preset.display_name;
    for (auto alias : preset.aliases) {
      // Rows without aliases hold empty views; without this check blank input would match the
      // first such row, deep-ink.
      if (!alias.empty() && trimmed == alias) return preset.display_name;
    }
  }
  return std::nullopt;
}

// Resolves the text to a display name, then to its row: "professional-gray" gives "晨雾", hence
// "morning-mist" and "themes/morning-mist.json". The text is an empty view when the resource is
// not found.
std::pair<std::string_view, std::string_view> preset_source(std::string_view text) {
  const auto display = builtin_preset_name(text);
  const BuiltinPreset* row = &kPresets[0];
  for (const auto& preset : kPresets) {
    if (display && preset.display_name == *display) row = &preset;
  }
  const std::string name = "themes/" + std::string(row->id) + ".json";
  return {row->id, resources::find(name).value_or(std::string_view{})};
}

// Merges one level deep: a member of the overlay replaces the base member of that name whole, and
// the others stay. A missing field is created as an empty object even if the overlay adds nothing;
// an existing field that is not an object is left as it is.
void merge_object_field(json& base, std::string_view key, const json& overlay) {
  if (!base.is_object()) return;
  const std::string k(key);
  if (!base.contains(k)) base[k] = json::object();
  json& entry = base[k];
  if (!entry.is_object() || !overlay.is_object()) return;
  for (const auto& [name, value] : overlay.items()) entry[name] = value;
}

// Where both sides hold an object the two are merged; otherwise the source value replaces the
// target's, so a null overwrites rather than deletes. The target must be an object, since indexing
// a number, string or array by name throws.
void merge_objects_recursive(json& target, const json& source) {
  for (const auto& [name, value] : source.items()) {
    auto it = target.find(name);
    if (it != target.end() && it->is_object() && value.is_object()) {
      merge_objects_recursive(*it, value);
    } else {
      target[name] = value;
    }
  }
}

// Selectors are compared as plain text, not interpreted. When several rules share a selector, the
// lowest id whose default state holds the property as a string wins; a matching rule without it
// does not end the search.
std::optional<std::string> designer_element_default_value(const json& value, std::string_view selector,
                                                          std::string_view property) {
  const json& rules = member(value, "designer_element_styles");
  if (!rules.is_object()) return std::nullopt;
  for (const auto& [id, rule] : rules.items()) {  // ascending order of the ids
    const json& s = member(rule, "selector");
    if (!s.is_string() || s.get_ref<const std::string&>() != selector) continue;
    const json& v = member(member(member(rule, "states"), "default"), property);
    if (v.is_string()) return v.get<std::string>();
  }
  return std::nullopt;
}

// Accepts any JSON value, and whatever is missing or of the wrong type takes its default. The
// preset id is kept as a view, so it must point at lasting text, as the ids from preset_source do.
Theme Theme::load_value(const json& value, std::string_view preset_id, std::string_view fallback_name) {
  Theme t;
  const json& theme = member(value, "theme");
  const json& tokens = member(value, "designer_tokens");
  std::optional<bool> light;
  // Stays unset without a string mode, and brightness decides further down. Any string other than
  // exactly "light" means dark.
  if (const json& mode = member(value, "mode"); mode.is_string()) light = mode.get_ref<const std::string&>() == "light";

  if (const json& g = member(theme, "themeGradient"); g.is_object()) {
    const auto from = color_at(g, "from");
    const auto to = color_at(g, "to");
    if (from && to) {
      const json& angle = member(g, "angle");
      // Needs both ends, otherwise there is no gradient. The ends are stored with straight alpha,
      // unlike the colour tokens, which are premultiplied.
      t.theme_gradient = style::Gradient{unmultiply(*from), unmultiply(*to),
                                         angle.is_number() ? angle.get<float>() : 135.0f};
    }
  }

  const json& chrome = member(value, "chrome");
  // The three groups flatten into one map by bare name, so order matters: a "thumb" in "scrollbar"
  // replaces the one in "shared". An entry that is not a colour leaves the earlier one in place.
  // apply_with_accent looks up "thumb" and "thumbHover" here.
  for (const char* group : {"shared", "scrollbar", "range"}) {
    const json& entries = member(chrome, group);
    if (!entries.is_object()) continue;
    for (const auto& [name, text] : entries.items()) {
      if (!text.is_string()) continue;
      if (auto c = parse_color(text.get_ref<const std::string&>())) t.chrome[name] = *c;
    }
  }

  for (const auto& token : kColorTokens) {
    std::optional<Color32> c = element_color(value, token.selector, token.property);
    if (!c) c = color_at(token.source == Source::Theme ? theme : tokens, token.key);
    // For list_header_bg the order is the background of "div.asset-header-cell", then theme
    // "listHeaderBg", then "#c2ccd0". The fallback is parsed and dereferenced even when a colour
    // was found, so each fallback in the table must be a valid colour.
    t.*(token.field.member) = c.value_or(*parse_color(token.fallback));
  }
  for (const char* selector : {"span.transport-control-icon", "span.transport-time-icon",
                               "span.transport-large-action-icon"}) {
    // Assigns and tests in one step: the first selector with a colour ends the loop, and if none
    // has one the field stays empty.
    if ((t.transport_icon_color = element_color(value, selector, "color"))) break;
  }
  t.volume_label_color = element_color(value, "#volume-label", "color");
  t.speed_label_color = element_color(value, "#speed-label", "color");
  t.database_select_color = element_color(value, "#database-select", "color");
  if (auto size = designer_element_default_value(value, "#current-file-path", "font-size")) {
    t.current_file_path_font_size = font_size_text(*size);
  }
  for (const auto& size : kSizeTokens) {
    const json& v = member(theme, size.key);
    // Only JSON numbers count here; a text such as "13px" gives the fallback, unlike the element
    // font size above.
    t.*(size.member) = v.is_number() ? v.get<float>() : size.fallback;
  }

  if (!light) {
    const Color32 root = color_at(tokens, "surface_root").value_or(Color32{0x0d, 0x0f, 0x14, 255});
    // Weighted brightness on a 0 to 255 scale, light above 128. The default root (13, 15, 20)
    // gives 3.9 + 8.8 + 2.3, about 15, so it is dark.
    light = 0.299 * root.r + 0.587 * root.g + 0.114 * root.b > 128.0;
  }
  t.is_light = *light;
  const json& name = member(value, "name");
  t.name = name.is_string() ? name.get<std::string>() : std::string(fallback_name);
  t.preset_id = preset_id;
  return t;
}

Theme Theme::load_preset(std::string_view text) {
  const std::string_view display = builtin_preset_name(text).value_or("晨雾");
  const auto [id, document] = preset_source(display);
  return load_value(parse_or_null(document), id, display);
}

// The base preset is parsed first and the user's values are laid over it, so the user's win and
// the gaps keep the preset's. An unknown base name resolves to the first preset.
Theme Theme::load_document(const theme_io::ThemeDocument& doc) {
  const std::string_view base = doc.visuals ? std::string_view(doc.visuals->base_preset) : "morning-mist";
  const auto [id, text] = preset_source(base);
  json parsed = parse_or_null(text);
  merge_object_field(parsed, "theme", doc.theme);
  merge_object_field(parsed, "designer_tokens", json(doc.designer_tokens));
  // A rule with an id the preset already has replaces that rule whole, all states included. Under
  // a new id it competes by id order in designer_element_default_value, so a lower id with the
  // same selector and property still wins.
  merge_object_field(parsed, "designer_element_styles", doc.designer_element_styles);
  if (parsed.is_object()) {
    if (!parsed.contains("chrome")) parsed["chrome"] = json::object();
    // Chrome is nested by group, so it needs the deep merge: a one-level merge would drop every
    // other colour of a group in which the user changed one.
    if (json& chrome = parsed["chrome"]; chrome.is_object()) merge_objects_recursive(chrome, doc.chrome);
    if (doc.mode) parsed["mode"] = *doc.mode;
    if (doc.name) parsed["name"] = *doc.name;
  }
  // The last argument counts only if the merged value has no string name; the base preset's own
  // name therefore comes before "自定义主题".
  return load_value(parsed, id, doc.name ? std::string_view(*doc.name) : std::string_view("自定义主题"));
}

Theme Theme::load() {
  const char* env = std::getenv("QUILLMAR_THEME");
  // A value that is not valid UTF-8 is ignored; a valid but unknown name ends at the same default
  // inside load_preset.
  if (env && utf8::is_valid(env)) return load_preset(env);
  return load_preset("晨雾");
}

// Both colours are taken by value, so passing this theme's own accent works although accent is
// itself rewritten during the loop.
void Theme::retint_matching_rgb(Color32 from, Color32 to) {
  const Color32 uf = unmultiply(from);
  const Color32 ut = unmultiply(to);
  // Alpha plays no part in this test. Going on would only premultiply translucent matches again to
  // no purpose.
  if (uf.r == ut.r && uf.g == ut.g && uf.b == ut.b) return;
  auto recolour = [&](Color32& c) {
    if (matches(c, uf)) c = retinted(c, ut);
  };
  for (const auto& token : kColorTokens) recolour(this->*(token.field.member));
  for (auto* optional : {&transport_icon_color, &volume_label_color, &speed_label_color, &database_select_color}) {
    if (*optional) recolour(**optional);
  }
  for (auto& [name, colour] : chrome) recolour(colour);
  if (theme_gradient) {
    for (Color32* end : {&theme_gradient->from, &theme_gradient->to}) {
      if (end->r == from.r && end->g == from.g && end->b == from.b) {
        end->r = to.r;
        end->g = to.g;
        end->b = to.b;
      }
    }
  }
}

// The argument counts only while this thread has no theme; later calls ignore it. The reference is
// to thread-local storage, so it must not outlive the thread, and after replace_thread_theme it
// shows the new theme.
const Theme& thread_preset_cache_init(std::optional<Theme> initial) {
  if (!thread_theme) thread_theme = initial ? std::move(*initial) : Theme::load_preset("晨雾");
  return *thread_theme;
}

// Affects the calling thread only. If it runs before the first thread_preset_cache_init, that
// call's initial theme is ignored.
void replace_thread_theme(Theme theme) { thread_theme = std::move(theme); }

}  // namespace quillmar::theme
