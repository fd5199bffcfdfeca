/*
 * Computes the default look of the widgets from a theme and builds the style registry around it.
 * from_theme calls derive, which empties three tables and refills them: base styles, control-state
 * styles and one override per component class. Colours come from theme fields or, by name, from
 * the theme's chrome map with a theme field as fallback, and hover, pressed and disabled shades
 * are worked out from them by scale, lift and blend. Text over a computed fill often comes from
 * on_color, so a changed fill brings its text colour along. The preset layers are filled in last.
 */
#include "gui/style/class_defaults.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "gui/style/preset_overrides.h"
#include "gui/style/style_registry.h"
#include "gui/style/style_resolve.h"
#include "gui/style/theme.h"

namespace quillmar::style {
namespace class_defaults {
namespace {

using theme::Theme;
using CC = ComponentClass;
using registry::on_color;

// Rounds first and clamps before the cast, because converting a float outside 0 to 255 to a byte
// is undefined: 260.3 becomes 255 and 47.6 becomes 48.
std::uint8_t channel(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f)); }

// The result is opaque whatever alpha came in, so shading a see-through colour makes it solid.
template <typename F>
Color32 per_channel(Color32 c, F f) {
  return Color32{channel(f(static_cast<float>(c.r))), channel(f(static_cast<float>(c.g))),
                 channel(f(static_cast<float>(c.b))), 255};
}

// How well the readable foreground reads on the colour.
float own_contrast(Color32 c) { return registry::contrast_ratio(on_color(c), c); }

// The darker candidate when it reads at least as well as the lighter one.
Color32 pick_pressed(Color32 darker, Color32 lighter) {
  return own_contrast(darker) >= own_contrast(lighter) ? darker : lighter;
}

// The frosted-glass colours of the context menus, as toolkit colours.
struct GlassColours {
  Color32 fill, border, soft_fill, tint, rim;
};

// Takes plain channel values and premultiplies them by alpha as the last step; mixing or
// lightening has to be done before this.
Color32 glass(std::array<float, 3> rgb, std::uint8_t alpha) {
  return theme::premultiply(Color32{channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), alpha});
}
// Moves each channel the fraction k of the way to white: 100 with k 0.06 gives 100 + 155 × 0.06 =
// 109.3. The result stays in floats so that rounding happens once, in glass().
std::array<float, 3> lighten(Color32 c, float k) {
  auto f = [k](std::uint8_t v) { return static_cast<float>(v) + (255.0f - static_cast<float>(v)) * k; };
  return {f(c.r), f(c.g), f(c.b)};
}
// k is the share of b: 0 gives a and 1 gives b.
std::array<float, 3> mix(Color32 a, Color32 b, float k) {
  auto f = [k](std::uint8_t x, std::uint8_t y) {
    return static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * k;
  };
  return {f(a.r, b.r), f(a.g, b.g), f(a.b, b.b)};
}

// Themes may name the card and edge colours in chrome; otherwise the elevated surface and the
// default border serve. Light themes get the higher alpha for all five colours, so their glass is
// less see-through.
GlassColours glass_colours(const Theme& t) {
  auto named = [&t](const char* name, Color32 fallback) {
    const auto it = t.chrome.find(name);
    return it == t.chrome.end() ? fallback : it->second;
  };
  const Color32 card = named("inputDialogCardBg", t.surface_elevated);
  const Color32 edge = named("contextMenuBorder", t.border_default);
  const Color32 base = t.is_light ? scale(t.surface_elevated, 0.95f) : lift(t.surface_elevated, 0.92f, 20.4f);
  const bool light = t.is_light;
  // Filled by position as fill, border, soft_fill, tint, rim. The soft fill moves towards the text
  // colour on a light theme and towards white on a dark one, so it stands apart from the card in
  // both.
  return GlassColours{
      glass(lighten(card, light ? 0.16f : 0.06f), light ? 205 : 190),
      glass(lighten(edge, light ? 0.48f : 0.22f), light ? 205 : 155),
      light ? glass(mix(card, t.text_primary, 0.035f), 178) : glass(lighten(card, 0.10f), 142),
      glass(mix(base, t.accent, light ? 0.06f : 0.10f), light ? 170 : 145),
      glass(mix(t.border_default, t.accent, 0.16f), light ? 165 : 145),
  };
}

void derive_base_defaults(const Theme& t, StyleRegistry& r) {
  // Writes a fresh style, replacing an earlier one for the same class, and hands back the stored
  // entry so the caller can add radius or state colours. The references kept below are finished
  // with before the next insertion.
  auto base = [&r](BaseClass b, Color32 fill, Color32 text) -> ResolvedStyle& {
    ResolvedStyle s;
    s.fill = fill;
    s.text_color = text;
    return r.base_defaults.insert_or_assign(b, s);
  };
  base(BaseClass::Panel, t.surface_root, t.text_primary);
  base(BaseClass::Text, theme::TRANSPARENT, t.text_primary);
  ResolvedStyle& button = base(BaseClass::Button, t.sidebar_nav_bg, t.text_primary);
  button.corner_radius = 6;
  // Hover and selection share the accent, so they also share the text colour computed for it.
  button.hover_fill = button.selected_fill = t.accent;
  button.hover_text = button.selected_text = on_color(t.accent);
  base(BaseClass::Input, t.advanced_list_bg, t.text_primary).corner_radius = 6;
  base(BaseClass::Icon, theme::TRANSPARENT, t.text_secondary);
  base(BaseClass::Slider, t.advanced_list_bg, t.accent);
  ResolvedStyle& row = base(BaseClass::ListRow, theme::TRANSPARENT, t.advanced_list_text);
  row.selected_fill = t.list_selected_bg;
  row.selected_text = on_color(t.list_selected_bg);
  base(BaseClass::Splitter, t.border_default, t.border_default);
  // A fixed dark grey that does not follow the theme, unlike the other fills here.
  base(BaseClass::ImageBox, Color32{0x1c, 0x1c, 0x1c, 255}, t.text_muted);
}

// The name is matched exactly, including case. A theme that lacks the token gets the fallback, so
// a misspelt name gives no error, just the fallback colour.
Color32 token(const Theme& t, const char* name, Color32 fallback) {
  const auto it = t.chrome.find(name);
  return it == t.chrome.end() ? fallback : it->second;
}

// Fills two entries keyed by a bool: false is built from the settings-button colours, true from
// the dropdown colours. Within each, a fill is computed before the text that has to read on it.
void derive_control_defaults(const Theme& t, StyleRegistry& r) {
  {
    ResolvedStyle s;
    const Color32 h = t.settings_button_hover;
    // The theme's own hover text is kept while its contrast on the hover fill is at least 4.5;
    // below that, the colour on_color picks for that fill replaces it.
    const Color32 hover_text =
        registry::contrast_ratio(t.settings_button_hover_text, h) >= 4.5f ? t.settings_button_hover_text : on_color(h);
    s.hover_fill = s.hover_stroke = h;
    s.hover_text = hover_text;
    // Pressed is a further step from hover, either darker or lighter, whichever its readable text
    // suits better. A hover channel of 200 offers 184 (200 × 0.92) or 204 (184 + 20.4).
    const Color32 pressed = pick_pressed(scale(h, 0.92f), lift(h, 0.92f, 20.4f));
    s.pressed_fill = s.pressed_stroke = pressed;
    s.pressed_text = on_color(pressed);
    s.selected_fill = s.selected_stroke = t.accent;
    s.selected_text = on_color(t.accent);
    s.selected_stroke_width = 1;
    s.focus_fill = h;
    s.focus_text = hover_text;
    s.focus_stroke = t.accent;
    // 44 percent of the button colour over the root surface: 100 over 20 gives 44 + 11.2, stored
    // as 55. The disabled text and stroke are then derived against this blended fill, not the
    // original one.
    const Color32 disabled = blend(token(t, "settingsButtonBg", t.button_fill_color), 0.44f, t.surface_root);
    s.disabled_fill = disabled;
    s.disabled_text = registry::disabled_text(token(t, "settingsLabel", t.button_text_color), disabled);
    s.disabled_stroke = registry::disabled_text(t.border_default, disabled);
    r.control_defaults.insert_or_assign(false, s);
  }
  {
    ResolvedStyle s;
    const Color32 f = t.dropdown_bg_color;
    const Color32 v = hover_shade(t, f);
    s.hover_fill = v;
    s.hover_text = on_color(v);
    s.hover_stroke = t.settings_button_hover;
    // Starts from the hover shade and not from the resting fill, so pressing is visible after
    // hovering. The step is smaller than the button's: 0.95, with 12.75 added for the lighter
    // choice.
    const Color32 pressed = pick_pressed(scale(v, 0.95f), lift(v, 0.95f, 12.75f));
    s.pressed_fill = pressed;
    s.pressed_text = on_color(pressed);
    s.pressed_stroke = t.accent;
    s.selected_fill = s.selected_stroke = t.accent;
    s.selected_text = on_color(t.accent);
    s.selected_stroke_width = 1;
    // Focus leaves the dropdown's resting fill and text as they are and shows through the accent
    // stroke, while the button above takes its hover fill.
    s.focus_fill = f;
    s.focus_text = t.dropdown_text_color;
    s.focus_stroke = t.accent;
    const Color32 disabled = blend(f, 0.44f, t.surface_root);
    s.disabled_fill = disabled;
    s.disabled_text = registry::disabled_text(t.dropdown_text_color, disabled);
    s.disabled_stroke = registry::disabled_text(t.dropdown_border_color, disabled);
    r.control_defaults.insert_or_assign(true, s);
  }
}

using FW = FontWeight;
constexpr Color32 kTransparent = theme::TRANSPARENT;

// One override per component class, computed from the theme: the tokens the rows share,
// the few shapes most rows take, and the rows window by window.
class ClassDefaultRows {
 public:
  // Keeps references to both arguments, so neither may go away before derive() has run.
  ClassDefaultRows(const Theme& theme, StyleRegistry& registry);
  // The order of the calls is free: no class is written by two of these methods, and none reads a
  // row that another has written.
  void derive() {
    toolbar_rows();
    sidebar_rows();
    results_rows();
    player_rows();
    startup_rows();
    ai_voice_rows();
    import_rows();
    workflow_rows();
    settings_rows();
  }

 private:
  // Fetches the entry or creates an empty one, and does not reset an existing one. Fields that a
  // row leaves alone keep what they held, which is why derive() clears the table first.
  StyleOverride& row(CC c) { return r.class_defaults[c]; }
  Color32 tok(const char* name, Color32 fallback) const { return token(t, name, fallback); }
  Color32 hover(Color32 c) const { return hover_shade(t, c); }
  // Most rows are one of a few shapes: a text, a framed surface, an accent button, a field.
  StyleOverride& text(CC c, Color32 color, float size, std::optional<FW> weight = std::nullopt);
  // The last two numbers are stroke width, then corner radius; swapping them compiles without
  // complaint.
  StyleOverride& framed(CC c, Color32 fill, Color32 stroke, float width, float radius);
  StyleOverride& accent_button(CC c, float radius, float size, std::optional<FW> weight);
  StyleOverride& field(CC c, Color32 fill, Color32 text_color, Color32 stroke, float width, float size);
  // Accent-selected controls of the settings window.
  StyleOverride& settings_control(CC c, Color32 fill, Color32 text_color, Color32 hover_fill);
  // Segment-like tabs: the list surface, the accent when selected.
  void segment(CC c, Color32 text_color, float radius, float size);

  void toolbar_rows();  // the toolbar and the empty state
  void sidebar_rows();
  void results_rows();  // the results list and the details
  void player_rows();
  void startup_rows();
  void ai_voice_rows();
  void import_rows();
  void workflow_rows();
  void settings_rows();

  // Must stay ahead of the colours: members are initialised in declaration order, and tok() reads
  // t while those below are being set.
  const Theme& t;
  StyleRegistry& r;
  const Color32 on_accent;
  const Color32 frame;
  const Color32 title;
  const Color32 label;
  const Color32 card_border;
  const Color32 surface_list;
  const Color32 shell_top;
  const Color32 settings_button;
  // Not the same as t.border_subtle: this one prefers the chrome token borderSubtle and falls back
  // to the field. The rows use both, so check which is meant.
  const Color32 border_subtle;
  const Color32 nav_bg;
  const Color32 card_top;
  const Color32 card_bottom;
  const Color32 supertag_label;
  const Color32 on_search;
  const Color32 on_player;
};

// Looks up the colours that several rows share once, before any row is written. The parameter
// named theme does not hide the namespace in theme::unmultiply, because a name before :: is looked
// up among namespaces and types. workspace_border is the one shared colour passed through
// unmultiply.
ClassDefaultRows::ClassDefaultRows(const Theme& theme, StyleRegistry& registry)
    : t(theme),
      r(registry),
      on_accent(on_color(t.accent)),
      frame(theme::unmultiply(t.workspace_border)),
      title(tok("settingsTitle", t.text_primary)),
      label(tok("settingsLabel", t.text_secondary)),
      card_border(tok("settingsCardBorder", t.border_default)),
      surface_list(tok("surfaceList", t.advanced_list_bg)),
      shell_top(tok("shellBgTop", t.advanced_toolbar_bg)),
      settings_button(tok("settingsButtonBg", t.button_fill_color)),
      border_subtle(tok("borderSubtle", t.border_subtle)),
      nav_bg(tok("settingsNavBg", t.advanced_sidebar_bg)),
      card_top(tok("settingsCardTop", t.surface_elevated)),
      card_bottom(tok("settingsCardBottom", t.surface_elevated_strong)),
      supertag_label(tok("supertagSectionLabel", t.text_secondary)),
      on_search(on_color(t.toolbar_search_bg)),
      on_player(on_color(t.advanced_player_bg)) {}

// Sets the weight even when none is given, which clears an earlier one, so it has to come before
// any separate change of font_weight.
StyleOverride& ClassDefaultRows::text(CC c, Color32 color, float size, std::optional<FW> weight) {
  StyleOverride& o = row(c);
  o.text_color = color;
  o.font_size = size;
  o.font_weight = weight;
  return o;
}

StyleOverride& ClassDefaultRows::framed(CC c, Color32 fill, Color32 stroke, float width, float radius) {
  StyleOverride& o = row(c);
  o.fill = fill;
  o.stroke_color = stroke;
  o.stroke_width = width;
  o.corner_radius = radius;
  return o;
}

// Uses on_accent, computed from the same accent as the fill, so the two must change together.
StyleOverride& ClassDefaultRows::accent_button(CC c, float radius, float size, std::optional<FW> weight) {
  StyleOverride& o = row(c);
  o.fill = t.accent;
  o.text_color = on_accent;
  o.corner_radius = radius;
  o.font_size = size;
  o.font_weight = weight;
  return o;
}

// The corner radius is fixed at 6 and the hover fill is derived from the given fill. Callers pass
// stroke width and then font size.
StyleOverride& ClassDefaultRows::field(CC c, Color32 fill, Color32 text_color, Color32 stroke, float width,
                                       float size) {
  StyleOverride& o = framed(c, fill, stroke, width, 6);
  o.text_color = text_color;
  o.hover_fill = hover(fill);
  o.selected_text = t.accent;
  o.font_size = size;
  return o;
}

// Leaves font size, corner radius and padding unset, so callers add the ones they need.
StyleOverride& ClassDefaultRows::settings_control(CC c, Color32 fill, Color32 text_color, Color32 hover_fill) {
  StyleOverride& o = row(c);
  o.fill = fill;
  o.text_color = text_color;
  o.stroke_color = t.border_default;
  o.hover_fill = hover_fill;
  o.selected_fill = t.accent;
  o.selected_text = on_accent;
  o.stroke_width = 1;
  return o;
}

// The selected tab is raised to the elevated surface and carries the accent in its text, not in
// its fill.
void ClassDefaultRows::segment(CC c, Color32 text_color, float radius, float size) {
  StyleOverride& o = text(c, text_color, size, FW::Bold);
  o.fill = surface_list;
  o.selected_fill = t.surface_elevated;
  o.selected_text = t.accent;
  o.corner_radius = radius;
}

void ClassDefaultRows::toolbar_rows() {
  {
    StyleOverride& o = row(CC::ToolbarBackground);
    // The gradient is empty when the theme has none, so the flat fill is set beside it.
    o.fill_gradient = t.theme_gradient;
    o.fill = t.advanced_toolbar_bg;
  }
  framed(CC::SidebarBackground, t.advanced_sidebar_bg, frame, 2, 10);
  framed(CC::ListBackground, t.advanced_list_bg, frame, 2, 10);
  framed(CC::DetailsBackground, t.advanced_details_bg, frame, 2, 10);
  framed(CC::PlayerBackground, t.advanced_player_bg, frame, 2, 10);
  accent_button(CC::EmptyStateBadge, 9, 11, FW::Bold).stroke_width = 0;
  text(CC::EmptyStateTitle, t.text_primary, 15, FW::Bold);
  text(CC::EmptyStateBody, t.text_secondary, 14);
  text(CC::EmptyStateHint, t.text_muted, 12);
  text(CC::ToolbarLogo, t.toolbar_logo_text_color, 30, FW::Bold);
  // Both rows take the same soft shadow. The radii are written as float literals because the
  // tuples in the list must have one type; a plain 8 would make the first one differ and stop the
  // loop from compiling.
  for (auto [c, fill, radius] : {std::tuple{CC::ToolbarSearchInput, t.toolbar_search_bg, 8.0f},
                                 std::tuple{CC::ToolbarActionBar, t.filter_strip_bg, 10.0f}}) {
    StyleOverride& o = row(c);
    o.fill = fill;
    o.corner_radius = radius;
    o.shadow_color = Color32{0, 0, 0, 40};
    o.shadow_blur = 6;
    o.shadow_offset = Vec2{0, 2};
  }
  // on_search is computed for the search box's own fill, so text and placeholder follow that fill
  // even where it contrasts with the rest of the toolbar.
  text(CC::ToolbarSearchText, on_search, 13, FW::Light);
  text(CC::ToolbarSearchPlaceholderText, on_search, 13, FW::Light);
  {
    StyleOverride& o = row(CC::ToolbarSearchHistoryButton);
    o.fill = kTransparent;
    o.text_color = o.hover_text = on_search;
    o.hover_fill = hover(t.toolbar_search_bg);
    // Selection fills this button with the accent, so its text switches to on_accent. The search
    // icon below stays transparent when selected and takes the accent as its text colour instead.
    o.selected_fill = t.accent;
    o.selected_text = on_accent;
    o.stroke_width = 0;
    o.corner_radius = 5;
    o.font_size = 16;
  }
  {
    StyleOverride& o = row(CC::ToolbarSearchIcon);
    o.fill = o.selected_fill = kTransparent;
    o.text_color = on_search;
    o.hover_fill = hover(t.toolbar_search_bg);
    o.selected_text = t.accent;
    o.corner_radius = 5;
    o.font_size = 16;
  }
  {
    StyleOverride& o = row(CC::ToolbarActionButton);
    o.fill = o.selected_fill = kTransparent;
    o.text_color = t.toolbar_icon_default;
    // Read as a premultiplied colour, like those glass() makes, this is white at alpha 90, since
    // 255 × 90 / 255 is 90. It lightens whatever lies beneath it.
    o.hover_fill = Color32{90, 90, 90, 90};
    o.hover_text = t.toolbar_icon_hover;
    o.selected_text = t.toolbar_icon_active;
    o.corner_radius = 6;
    o.font_size = 22;
  }
}

void ClassDefaultRows::sidebar_rows() {
  {
    StyleOverride& o = row(CC::SidebarNavBar);
    if (t.theme_gradient) {
      // Turns a copy by 45 degrees, so the theme's gradient, which the toolbar background uses as
      // it is, stays unchanged: 90 becomes 135 here.
      Gradient g = *t.theme_gradient;
      g.angle += 45;
      o.fill_gradient = g;
    }
    o.fill = t.sidebar_nav_bg;
  }
  {
    StyleOverride& o = row(CC::SidebarNavTab);
    o.fill = o.selected_fill = kTransparent;
    o.hover_fill = hover(t.sidebar_nav_bg);
    o.corner_radius = 4;
  }
  {
    StyleOverride& o = text(CC::SidebarNavText, t.sidebar_list_text_color, 12, FW::Regular);
    o.hover_text = o.selected_text = t.sidebar_list_text_color;
    o.stroke_color = t.accent;
  }
  {
    StyleOverride& o = text(CC::TreeBodyText, t.advanced_list_text, t.sidebar_list_font_size, FW::Light);
    o.row_height = 25;
    o.stroke_color = t.text_muted;
    o.hover_fill = hover(t.advanced_sidebar_bg);
    o.selected_fill = t.list_selected_bg;
    // Computed from the selection colour and not from the normal text, so a theme can change
    // list_selected_bg without making selected rows unreadable. The results list does the same.
    o.selected_text = on_color(t.list_selected_bg);
    o.tag_color = t.accent;
  }
  {
    // The menu's last three glass colours are its row colours: hover, selected, selected text.
    const GlassColours g = glass_colours(t);
    StyleOverride& o = framed(CC::DirectoryContextMenu, g.fill, g.border, 1, 12);
    o.hover_fill = g.soft_fill;
    o.selected_fill = g.tint;
    o.selected_text = g.rim;
    // The text colours are ordinary theme colours; just the five values from glass_colours carry
    // the glass alpha.
    o.text_color = tok("textPrimary", t.text_primary);
    o.tag_color = tok("contextMenuDisabledText", t.text_muted);
    o.font_size = 12;
    o.row_height = 24;
  }
}

void ClassDefaultRows::results_rows() {
  row(CC::ListTabBar).fill = t.list_tab_bar_bg;
  row(CC::ListTab).fill = t.list_tab_fill_color;
  text(CC::ListTabText, t.text_secondary, 13, FW::Regular);
  row(CC::ListHeaderBg).fill = t.list_header_bg;
  text(CC::ListHeaderText, t.list_header_text_color, t.list_header_font_size, FW::Regular);
  row(CC::ListHeaderDivider).stroke_color = t.list_header_text_color;
  {
    StyleOverride& o = text(CC::ListRowText, t.advanced_list_text, t.list_row_font_size);
    // Row height and font size both come from the theme and are not checked against each other
    // here.
    o.row_height = t.list_row_height;
    o.stroke_color = t.list_line_color;
    o.hover_fill = hover(t.advanced_list_bg);
    o.selected_fill = t.list_selected_bg;
    o.selected_text = on_color(t.list_selected_bg);
    o.played_text = t.list_played_bg;
  }
  {
    StyleOverride& o = row(CC::ListTagBox);
    // Falls back to the theme field border_subtle, not to the member that prefers the chrome
    // token.
    o.tag_color = tok("assetTagBg", t.border_subtle);
    o.selected_tag_color = t.accent;
  }
  {
    StyleOverride& o = row(CC::ListWaveform);
    o.text_color = t.waveform_color;
    o.stroke_color = t.accent;
    o.stroke_width = 1;
  }
  text(CC::DetailsTitle, t.text_secondary, 13);
  text(CC::DetailsFieldLabel, t.text_muted, 11);
  text(CC::DetailsFieldValue, t.details_body_text_color, t.details_body_font_size);
  {
    StyleOverride& o = row(CC::DetailsArtworkBox);
    // The shadow is switched off with explicit zeros and a transparent colour, which is not the
    // same as leaving the fields unset.
    o.fill = o.shadow_color = kTransparent;
    o.corner_radius = 12;
    o.shadow_blur = 0;
    o.shadow_offset = Vec2{0, 0};
  }
  text(CC::SuperTagTitle, tok("supertagTitle", t.text_primary), 20, FW::Bold);
  // Fixed white, independent of the theme.
  text(CC::SuperTagPillText, Color32{255, 255, 255, 255}, 12, FW::Regular);
  {
    StyleOverride& o = text(CC::SuperTagAddButton, supertag_label, 16, FW::Regular);
    o.fill = kTransparent;
    o.stroke_width = 0;
    o.corner_radius = 5;
  }
  {
    // A fallback in three steps: supertagButtonBg, then settingsButtonBg, then button_fill_color,
    // because settings_button has already been through tok().
    StyleOverride& o = framed(CC::SuperTagModeButton, tok("supertagButtonBg", settings_button), t.border_default, 1, 8);
    o.text_color = supertag_label;
    o.font_size = 13;
    o.font_weight = FW::Light;
  }
}

void ClassDefaultRows::player_rows() {
  // The ruler, the meter's scale, the channel row and the path read at the list header's size.
  const float least_size = t.list_header_font_size;
  {
    StyleOverride& o = row(CC::PlayerWaveformBox);
    o.fill = t.waveform_bg;
    o.text_color = t.waveform_color;
    o.stroke_color = t.waveform_playhead_color;
    o.stroke_width = 1.5f;
    o.selected_fill = t.accent;
  }
  row(CC::PlayerTimecode).text_color = t.accent;
  {
    // The resting fill is the hover shade of the transport bar, so the button stands out from the
    // bar before the pointer reaches it.
    StyleOverride& o = framed(CC::PlayerButton, hover(t.transport_bar_bg), t.accent, 1, 8);
    o.text_color = o.hover_text = o.selected_text = t.accent;
    o.selected_fill = hover(t.advanced_player_bg);
    o.font_size = 18;
  }
  row(CC::PlayerTransportBg).fill = t.transport_bar_bg;
  text(CC::PlayerRuler, t.waveform_timecode_text_color, least_size).fill = t.waveform_timecode_bg;
  {
    StyleOverride& o = text(CC::PlayerMeter, t.waveform_timecode_text_color, least_size);
    o.fill = t.waveform_timecode_bg;
    // Darkened to 65 percent of the player background: a channel of 40 becomes 26.
    o.tag_color = scale(t.advanced_player_bg, 0.65f);
  }
  // The list header's size is a floor that can raise the text above 11 but not lower it: a header
  // at 9 gives 11, a header at 13 gives 13.
  text(CC::PlayerChannelBtn, on_player, std::max(11.0f, least_size)).fill = hover(t.advanced_player_bg);
  // A light theme uses the player background unchanged. A dark one lightens it: a channel of 40
  // gives 35.2 + 30.6, stored as 66.
  text(CC::PlayerChannelMode, on_player, least_size).fill =
      t.is_light ? t.advanced_player_bg : lift(t.advanced_player_bg, 0.88f, 30.6f);
  text(CC::PlayerTransportIcon, t.transport_icon_color.value_or(on_player), 18);
  {
    StyleOverride& o = row(CC::PlayerSlider);
    o.text_color = t.accent;
    o.stroke_color = t.border_default;
  }
  text(CC::PlayerTransportText, on_player, 11);
  // Present even when the theme has no label colours: the entry then sets nothing.
  row(CC::PlayerVolumeText).text_color = t.volume_label_color;
  row(CC::PlayerSpeedText).text_color = t.speed_label_color;
  {
    StyleOverride& o = text(CC::PlayerDawBtn, on_color(t.import_button_fill), 12);
    o.fill = t.import_button_fill;
    // Keeps the text colour chosen for the resting fill, although the fill below shifts a little
    // on hover.
    o.hover_text = o.text_color;
    o.hover_fill = hover(t.import_button_fill);
    o.stroke_width = 0;
    o.corner_radius = 6;
  }
  // The stroke colour is set but its width is 0. The theme's database colour is optional, and the
  // dropdown text stands in for it.
  field(CC::PlayerDbBtn, t.dropdown_bg_color, t.database_select_color.value_or(t.dropdown_text_color),
        t.dropdown_border_color, 0, 12);
  // The theme's path size counts when it is at least the header's size: 10 with a header at 12
  // gives 12, and no path size gives 12 as well.
  text(CC::PlayerPathText, t.text_muted, std::max(t.current_file_path_font_size.value_or(least_size), least_size));
}

void ClassDefaultRows::startup_rows() {
  row(CC::StartupBackdrop).fill = t.surface_root;
  // The gradient starts from the same colour as the flat fill and ends at card_bottom.
  framed(CC::StartupCard, t.surface_elevated, t.border_default, 1, 16).fill_gradient =
      Gradient{t.surface_elevated, card_bottom, 90};
  {
    StyleOverride& o = row(CC::StartupPanel);
    o.fill = surface_list;
    o.stroke_color = t.border_default;
    o.corner_radius = 14;
  }
  text(CC::StartupHeading, t.text_primary, 30, FW::Bold);
  text(CC::StartupBodyText, t.text_secondary, 15);
  field(CC::StartupInput, t.text_box_bg, t.text_primary, t.border_default, 1, 13);
  accent_button(CC::StartupButton, 8, 15, FW::Bold);
  // Shares its shape with the voice window's segments through segment(), so a change there reaches
  // both windows.
  segment(CC::StartupTab, t.text_secondary, 8, 15);
}

void ClassDefaultRows::ai_voice_rows() {
  row(CC::AiVoiceWindowBg).fill = shell_top;
  text(CC::AiVoiceBrandTitle, title, 30, FW::Bold);
  field(CC::AiVoiceModelDropdown, t.dropdown_bg_color, t.dropdown_text_color, card_border, 1, 12);
  // Takes the settings label colour where the startup tab takes t.text_secondary; the two agree
  // when the theme has no settingsLabel token.
  segment(CC::AiVoiceSegment, label, 7, 11);
  {
    StyleOverride& o = framed(CC::AiVoiceSettingsBtn, settings_button, card_border, 1, 8);
    o.text_color = label;
    o.font_size = 12;
  }
  framed(CC::AiVoiceItemCard, surface_list, card_border, 1, 8);
  text(CC::AiVoiceStageBadge, t.accent, 9, FW::Bold).corner_radius = 7;
  text(CC::AiVoicePaneTitle, title, 12, FW::Bold);
  {
    StyleOverride& o = row(CC::AiVoiceRefZone);
    o.fill = tok("dropZoneBg", t.surface_elevated);
    o.corner_radius = 8;
  }
  text(CC::AiVoiceTextInput, t.text_primary, 11.5f).corner_radius = 4;
  framed(CC::AiVoiceOutputBox, t.surface_elevated, card_border, 1, 8);
  accent_button(CC::AiVoiceGenerateBtn, 6, 11, FW::Bold);
  {
    StyleOverride& o = row(CC::AiVoiceProgressBar);
    o.fill = t.accent;
    // Uses the theme field directly, so a borderSubtle token in chrome does not reach the progress
    // bar.
    o.stroke_color = t.border_subtle;
  }
  {
    StyleOverride& o = framed(CC::AiVoiceActionBtn, card_top, card_border, 1, 8);
    o.text_color = label;
    o.font_size = 18;
  }
  text(CC::AiVoiceBodyText, t.text_muted, 11);
}

void ClassDefaultRows::import_rows() {
  // As on the startup card, the flat fill is the gradient's first colour, but here both ends come
  // from the settings card tokens.
  framed(CC::ImportCard, card_top, card_border, 1, 18).fill_gradient = Gradient{card_top, card_bottom, 90};
  // This token is spelt with underscores, unlike most chrome names here; the lookup is exact, so
  // the spelling matters.
  text(CC::ImportEyebrow, t.accent, 11, FW::Regular).selected_fill = tok("accent_violet_seed", t.accent);
  text(CC::ImportTitle, title, 30, FW::Bold);
  {
    StyleOverride& o = text(CC::ImportCloseBtn, label, 13);
    o.fill = settings_button;
    o.corner_radius = 8;
  }
  framed(CC::ImportPanel, t.advanced_details_bg, t.border_default, 1, 8);
  text(CC::ImportBodyText, label, 15);
}

void ClassDefaultRows::workflow_rows() {
  {
    StyleOverride& o = row(CC::WorkflowWindowBg);
    // Runs from the shell colour to the list surface. The header row below takes the shell colour
    // too, so it matches the start of the gradient.
    o.fill_gradient = Gradient{shell_top, surface_list, 90};
    o.fill = surface_list;
  }
  row(CC::WorkflowHeaderBg).fill = shell_top;
  text(CC::WorkflowBrandTitle, title, 26, FW::Bold);
  text(CC::WorkflowEyebrow, t.accent, 9, FW::Regular);
  text(CC::WorkflowScopeChip, label, 12);
  framed(CC::WorkflowActionCard, surface_list, card_border, 1, 8).selected_fill =
      tok("canvas_supertag_background", t.list_selected_bg);
  field(CC::WorkflowFieldInput, t.text_box_bg, t.text_primary, t.border_default, 1, 12);
  framed(CC::WorkflowDetailPanel, t.advanced_details_bg, card_border, 1, 10);
  framed(CC::WorkflowPreviewPanel, t.surface_elevated, card_border, 1, 10);
  text(CC::WorkflowPreviewRow, label, 11);
  {
    StyleOverride& o = framed(CC::WorkflowLogPanel, tok("surfaceElevated", t.surface_elevated), card_border, 1, 6);
    o.text_color = label;
    o.font_size = 11;
  }
  // No weight is passed, so font_weight stays unset, unlike the other accent buttons, which ask
  // for bold.
  accent_button(CC::WorkflowPrimaryBtn, 8, 11, std::nullopt);
  text(CC::WorkflowBodyText, t.text_muted, 12);
}

void ClassDefaultRows::settings_rows() {
  row(CC::SettingsHeaderBg).fill = shell_top;
  row(CC::SettingsNavBg).fill = nav_bg;
  row(CC::SettingsContentBg).fill = surface_list;
  text(CC::SettingsTitle, title, 18, FW::Bold);
  {
    StyleOverride& o = text(CC::SettingsNavItem, label, 14, FW::Regular);
    o.fill = kTransparent;
    o.hover_fill = border_subtle;
    // 16 percent accent over the navigation background: 200 over 30 gives 32 + 25.2, stored as 57.
    // The fill stays close to nav_bg, so the selected text is the title colour and not on_accent.
    o.selected_fill = blend(t.accent, 0.16f, nav_bg);
    o.selected_text = title;
    o.corner_radius = 8;
  }
  text(CC::SettingsSectionTitle, title, 15, FW::Bold);
  text(CC::SettingsBodyText, label, 13, FW::Regular);
  text(CC::SettingsMutedText, tok("settingsMuted", t.text_muted), 12, FW::Regular);
  {
    // The shared settings shape brings colours and a stroke of 1; the size, weight and spacing
    // below are the button's own.
    StyleOverride& o = settings_control(CC::SettingsButton, settings_button, label, border_subtle);
    o.padding = Vec2{7, 3};
    o.corner_radius = 8;
    o.font_size = 12;
    o.font_weight = FW::Light;
  }
  {
    StyleOverride& o = settings_control(CC::SettingsField, tok("inputDialogFieldBg", t.text_box_bg), title, border_subtle);
    o.hover_text = title;
    o.box_size = Vec2{320, 32};
    o.corner_radius = 6;
    o.font_size = 13;
  }
  {
    // Transparent at rest, and without a corner radius of its own.
    StyleOverride& o = settings_control(CC::SettingsToggle, kTransparent, label, border_subtle);
    o.font_size = 13;
    o.font_weight = FW::Regular;
  }
}

// The temporary lives until the end of this statement, long enough for derive() to write the rows
// through its references.
void derive_class_defaults(const Theme& t, StyleRegistry& r) { ClassDefaultRows(t, r).derive(); }

}  // namespace

// A factor below 1 darkens: 200 × 0.95 is 190. Black stays black, which is why dark themes use
// lift for hover instead.
Color32 scale(Color32 c, float k) {
  return per_channel(c, [k](float v) { return v * k; });
}
// With k 0.92 and d 20.4 this is a step of 8 percent towards white, because 255 × 0.08 is 20.4: 30
// becomes 27.6 + 20.4 = 48, and white stays 255.
Color32 lift(Color32 c, float k, float d) {
  return per_channel(c, [k, d](float v) { return v * k + d; });
}
// w is the share of a. The alphas of both colours are ignored and the result is opaque.
Color32 blend(Color32 a, float w, Color32 b) {
  auto f = [w](std::uint8_t x, std::uint8_t y) {
    return channel(static_cast<float>(x) * w + static_cast<float>(y) * (1.0f - w));
  };
  return Color32{f(a.r, b.r), f(a.g, b.g), f(a.b, b.b), 255};
}
// Light themes darken and dark ones lighten, so hover is visible at both ends: white becomes 242
// on a light theme, black becomes 20 on a dark one.
Color32 hover_shade(const Theme& theme, Color32 c) {
  return theme.is_light ? scale(c, 0.95f) : lift(c, 0.92f, 20.4f);
}

// Clearing comes first because the class rows write into existing entries field by field; without
// it, a field set earlier could survive in a row that no longer sets it.
void derive(const Theme& theme, StyleRegistry& registry) {
  registry.base_defaults.clear();
  registry.control_defaults.clear();
  registry.class_defaults.clear();
  derive_base_defaults(theme, registry);
  derive_control_defaults(theme, registry);
  derive_class_defaults(theme, registry);
}

}  // namespace class_defaults

StyleRegistry StyleRegistry::from_theme(const theme::Theme& theme) {
  StyleRegistry r;
  class_defaults::derive(theme, r);
  // The registry keeps a clone, so it does not depend on how long the caller's theme lives.
  r.theme = theme.clone();
  r.preset_id = theme.preset_id;
  r.effective_accent = theme.accent;
  // Runs last, when the derived defaults, the theme, the preset id and the accent are already in
  // the registry it is given.
  preset_overrides::fill_builtin_preset_layers(r, theme.preset_id);
  return r;
}

}  // namespace quillmar::style
