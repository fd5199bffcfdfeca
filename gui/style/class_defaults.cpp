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

std::uint8_t channel(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f)); }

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

Color32 glass(std::array<float, 3> rgb, std::uint8_t alpha) {
  return theme::premultiply(Color32{channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), alpha});
}
std::array<float, 3> lighten(Color32 c, float k) {
  auto f = [k](std::uint8_t v) { return static_cast<float>(v) + (255.0f - static_cast<float>(v)) * k; };
  return {f(c.r), f(c.g), f(c.b)};
}
std::array<float, 3> mix(Color32 a, Color32 b, float k) {
  auto f = [k](std::uint8_t x, std::uint8_t y) {
    return static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * k;
  };
  return {f(a.r, b.r), f(a.g, b.g), f(a.b, b.b)};
}

GlassColours glass_colours(const Theme& t) {
  auto named = [&t](const char* name, Color32 fallback) {
    const auto it = t.chrome.find(name);
    return it == t.chrome.end() ? fallback : it->second;
  };
  const Color32 card = named("inputDialogCardBg", t.surface_elevated);
  const Color32 edge = named("contextMenuBorder", t.border_default);
  const Color32 base = t.is_light ? scale(t.surface_elevated, 0.95f) : lift(t.surface_elevated, 0.92f, 20.4f);
  const bool light = t.is_light;
  return GlassColours{
      glass(lighten(card, light ? 0.16f : 0.06f), light ? 205 : 190),
      glass(lighten(edge, light ? 0.48f : 0.22f), light ? 205 : 155),
      light ? glass(mix(card, t.text_primary, 0.035f), 178) : glass(lighten(card, 0.10f), 142),
      glass(mix(base, t.accent, light ? 0.06f : 0.10f), light ? 170 : 145),
      glass(mix(t.border_default, t.accent, 0.16f), light ? 165 : 145),
  };
}

void derive_base_defaults(const Theme& t, StyleRegistry& r) {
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
  button.hover_fill = button.selected_fill = t.accent;
  button.hover_text = button.selected_text = on_color(t.accent);
  base(BaseClass::Input, t.advanced_list_bg, t.text_primary).corner_radius = 6;
  base(BaseClass::Icon, theme::TRANSPARENT, t.text_secondary);
  base(BaseClass::Slider, t.advanced_list_bg, t.accent);
  ResolvedStyle& row = base(BaseClass::ListRow, theme::TRANSPARENT, t.advanced_list_text);
  row.selected_fill = t.list_selected_bg;
  row.selected_text = on_color(t.list_selected_bg);
  base(BaseClass::Splitter, t.border_default, t.border_default);
  base(BaseClass::ImageBox, Color32{0x1c, 0x1c, 0x1c, 255}, t.text_muted);
}

Color32 token(const Theme& t, const char* name, Color32 fallback) {
  const auto it = t.chrome.find(name);
  return it == t.chrome.end() ? fallback : it->second;
}

void derive_control_defaults(const Theme& t, StyleRegistry& r) {
  {
    ResolvedStyle s;
    const Color32 h = t.settings_button_hover;
    const Color32 hover_text =
        registry::contrast_ratio(t.settings_button_hover_text, h) >= 4.5f ? t.settings_button_hover_text : on_color(h);
    s.hover_fill = s.hover_stroke = h;
    s.hover_text = hover_text;
    const Color32 pressed = pick_pressed(scale(h, 0.92f), lift(h, 0.92f, 20.4f));
    s.pressed_fill = s.pressed_stroke = pressed;
    s.pressed_text = on_color(pressed);
    s.selected_fill = s.selected_stroke = t.accent;
    s.selected_text = on_color(t.accent);
    s.selected_stroke_width = 1;
    s.focus_fill = h;
    s.focus_text = hover_text;
    s.focus_stroke = t.accent;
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
    const Color32 pressed = pick_pressed(scale(v, 0.95f), lift(v, 0.95f, 12.75f));
    s.pressed_fill = pressed;
    s.pressed_text = on_color(pressed);
    s.pressed_stroke = t.accent;
    s.selected_fill = s.selected_stroke = t.accent;
    s.selected_text = on_color(t.accent);
    s.selected_stroke_width = 1;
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

constexpr Color32 kWhite{255, 255, 255, 255};
constexpr Color32 kSearchShadow{0, 0, 0, 40};

void derive_class_defaults(const Theme& t, StyleRegistry& r) {
  using FW = FontWeight;
  auto tok = [&t](const char* name, Color32 fallback) { return token(t, name, fallback); };
  auto hover = [&t](Color32 c) { return hover_shade(t, c); };
  auto row = [&r](CC c) -> StyleOverride& { return r.class_defaults[c]; };
  // The four main panels: the theme's background inside a 2-point workspace frame.
  const Color32 frame = theme::unmultiply(t.workspace_border);
  auto main_panel = [&](CC c, Color32 fill) {
    StyleOverride& o = row(c);
    o.fill = fill;
    o.stroke_color = frame;
    o.stroke_width = 2;
    o.corner_radius = 10;
  };
  const Color32 title = tok("settingsTitle", t.text_primary);
  const Color32 label = tok("settingsLabel", t.text_secondary);
  const Color32 card_border = tok("settingsCardBorder", t.border_default);
  const Color32 surface_list = tok("surfaceList", t.advanced_list_bg);
  const Color32 shell_top = tok("shellBgTop", t.advanced_toolbar_bg);
  const Color32 settings_button = tok("settingsButtonBg", t.button_fill_color);
  const Color32 border_subtle = tok("borderSubtle", t.border_subtle);
  const Color32 nav_bg = tok("settingsNavBg", t.advanced_sidebar_bg);
  const Color32 card_top = tok("settingsCardTop", t.surface_elevated);
  const Color32 card_bottom = tok("settingsCardBottom", t.surface_elevated_strong);
  const Color32 supertag_label = tok("supertagSectionLabel", t.text_secondary);

  {  // 0
    StyleOverride& o = row(CC::ToolbarBackground);
    o.fill_gradient = t.theme_gradient;
    o.fill = t.advanced_toolbar_bg;
  }
  main_panel(CC::SidebarBackground, t.advanced_sidebar_bg);
  main_panel(CC::ListBackground, t.advanced_list_bg);
  main_panel(CC::DetailsBackground, t.advanced_details_bg);
  main_panel(CC::PlayerBackground, t.advanced_player_bg);
  {  // 5
    StyleOverride& o = row(CC::EmptyStateBadge);
    o.fill = t.accent;
    o.text_color = on_color(t.accent);
    o.stroke_width = 0;
    o.corner_radius = 9;
    o.font_size = 11;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::EmptyStateTitle);
    o.text_color = t.text_primary;
    o.font_size = 15;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::EmptyStateBody);
    o.text_color = t.text_secondary;
    o.font_size = 14;
  }
  {
    StyleOverride& o = row(CC::EmptyStateHint);
    o.text_color = t.text_muted;
    o.font_size = 12;
  }
  {
    StyleOverride& o = row(CC::ToolbarLogo);
    o.text_color = t.toolbar_logo_text_color;
    o.font_size = 30;
    o.font_weight = FW::Bold;
  }
  {  // 10
    StyleOverride& o = row(CC::ToolbarSearchInput);
    o.fill = t.toolbar_search_bg;
    o.corner_radius = 8;
    o.shadow_color = kSearchShadow;
    o.shadow_blur = 6;
    o.shadow_offset = Vec2{0, 2};
  }
  const Color32 on_search = on_color(t.toolbar_search_bg);
  for (CC c : {CC::ToolbarSearchText, CC::ToolbarSearchPlaceholderText}) {
    StyleOverride& o = row(c);
    o.text_color = on_search;
    o.font_size = 13;
    o.font_weight = FW::Light;
  }
  {
    StyleOverride& o = row(CC::ToolbarSearchHistoryButton);
    o.fill = theme::TRANSPARENT;
    o.text_color = o.hover_text = on_search;
    o.hover_fill = hover(t.toolbar_search_bg);
    o.selected_fill = t.accent;
    o.selected_text = on_color(t.accent);
    o.stroke_width = 0;
    o.corner_radius = 5;
    o.font_size = 16;
  }
  {
    StyleOverride& o = row(CC::ToolbarSearchIcon);
    o.fill = theme::TRANSPARENT;
    o.text_color = on_search;
    o.hover_fill = hover(t.toolbar_search_bg);
    o.selected_fill = theme::TRANSPARENT;
    o.selected_text = t.accent;
    o.corner_radius = 5;
    o.font_size = 16;
  }
  {  // 15
    StyleOverride& o = row(CC::ToolbarActionBar);
    o.fill = t.filter_strip_bg;
    o.corner_radius = 10;
    o.shadow_color = kSearchShadow;
    o.shadow_blur = 6;
    o.shadow_offset = Vec2{0, 2};
  }
  {
    StyleOverride& o = row(CC::ToolbarActionButton);
    o.fill = theme::TRANSPARENT;
    o.text_color = t.toolbar_icon_default;
    o.hover_fill = Color32{90, 90, 90, 90};
    o.hover_text = t.toolbar_icon_hover;
    o.selected_fill = theme::TRANSPARENT;
    o.selected_text = t.toolbar_icon_active;
    o.corner_radius = 6;
    o.font_size = 22;
  }
  {
    StyleOverride& o = row(CC::SidebarNavBar);
    if (t.theme_gradient) {
      Gradient g = *t.theme_gradient;
      g.angle += 45;
      o.fill_gradient = g;
    }
    o.fill = t.sidebar_nav_bg;
  }
  {
    StyleOverride& o = row(CC::SidebarNavTab);
    o.fill = theme::TRANSPARENT;
    o.hover_fill = hover(t.sidebar_nav_bg);
    o.selected_fill = theme::TRANSPARENT;
    o.corner_radius = 4;
  }
  {
    StyleOverride& o = row(CC::SidebarNavText);
    o.text_color = o.hover_text = o.selected_text = t.sidebar_list_text_color;
    o.stroke_color = t.accent;
    o.font_size = 12;
    o.font_weight = FW::Regular;
  }
  {  // 20
    StyleOverride& o = row(CC::TreeBodyText);
    o.font_size = t.sidebar_list_font_size;
    o.row_height = 25;
    o.text_color = t.advanced_list_text;
    o.stroke_color = t.text_muted;
    o.hover_fill = hover(t.advanced_sidebar_bg);
    o.selected_fill = t.list_selected_bg;
    o.selected_text = on_color(t.list_selected_bg);
    o.tag_color = t.accent;
    o.font_weight = FW::Light;
  }
  {  // 25
    // The menu's last three glass colours are its row colours: hover, selected, selected text.
    const GlassColours g = glass_colours(t);
    StyleOverride& o = row(CC::DirectoryContextMenu);
    o.fill = g.fill;
    o.stroke_color = g.border;
    o.hover_fill = g.soft_fill;
    o.selected_fill = g.tint;
    o.selected_text = g.rim;
    o.text_color = tok("textPrimary", t.text_primary);
    o.tag_color = tok("contextMenuDisabledText", t.text_muted);
    o.stroke_width = 1;
    o.corner_radius = 12;
    o.font_size = 12;
    o.row_height = 24;
  }
  row(CC::ListTabBar).fill = t.list_tab_bar_bg;  // 30
  row(CC::ListTab).fill = t.list_tab_fill_color;
  {
    StyleOverride& o = row(CC::ListTabText);
    o.text_color = t.text_secondary;
    o.font_size = 13;
    o.font_weight = FW::Regular;
  }
  row(CC::ListHeaderBg).fill = t.list_header_bg;
  {
    StyleOverride& o = row(CC::ListHeaderText);
    o.text_color = t.list_header_text_color;
    o.font_size = t.list_header_font_size;
    o.font_weight = FW::Regular;
  }
  row(CC::ListHeaderDivider).stroke_color = t.list_header_text_color;  // 35
  {
    StyleOverride& o = row(CC::ListRowText);
    o.font_size = t.list_row_font_size;
    o.row_height = t.list_row_height;
    o.text_color = t.advanced_list_text;
    o.stroke_color = t.list_line_color;
    o.hover_fill = hover(t.advanced_list_bg);
    o.selected_fill = t.list_selected_bg;
    o.selected_text = on_color(t.list_selected_bg);
    o.played_text = t.list_played_bg;
  }
  {
    StyleOverride& o = row(CC::ListTagBox);
    o.tag_color = tok("assetTagBg", t.border_subtle);
    o.selected_tag_color = t.accent;
  }
  {
    StyleOverride& o = row(CC::ListWaveform);
    o.text_color = t.waveform_color;
    o.stroke_color = t.accent;
    o.stroke_width = 1;
  }
  {
    StyleOverride& o = row(CC::DetailsTitle);
    o.text_color = t.text_secondary;
    o.font_size = 13;
  }
  {  // 40
    StyleOverride& o = row(CC::DetailsFieldLabel);
    o.text_color = t.text_muted;
    o.font_size = 11;
  }
  {
    StyleOverride& o = row(CC::DetailsFieldValue);
    o.text_color = t.details_body_text_color;
    o.font_size = t.details_body_font_size;
  }
  {
    StyleOverride& o = row(CC::DetailsArtworkBox);
    o.fill = theme::TRANSPARENT;
    o.corner_radius = 12;
    o.shadow_color = theme::TRANSPARENT;
    o.shadow_blur = 0;
    o.shadow_offset = Vec2{0, 0};
  }
  {
    StyleOverride& o = row(CC::SuperTagTitle);
    o.text_color = tok("supertagTitle", t.text_primary);
    o.font_size = 20;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::SuperTagPillText);
    o.text_color = kWhite;
    o.font_size = 12;
    o.font_weight = FW::Regular;
  }
  {  // 45
    StyleOverride& o = row(CC::SuperTagAddButton);
    o.fill = theme::TRANSPARENT;
    o.text_color = supertag_label;
    o.stroke_width = 0;
    o.corner_radius = 5;
    o.font_size = 16;
    o.font_weight = FW::Regular;
  }
  {
    StyleOverride& o = row(CC::SuperTagModeButton);
    o.fill = tok("supertagButtonBg", settings_button);
    o.text_color = supertag_label;
    o.stroke_color = t.border_default;
    o.stroke_width = 1;
    o.corner_radius = 8;
    o.font_size = 13;
    o.font_weight = FW::Light;
  }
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
    StyleOverride& o = row(CC::PlayerButton);
    o.fill = hover(t.transport_bar_bg);
    o.text_color = o.stroke_color = o.hover_text = o.selected_text = t.accent;
    o.selected_fill = hover(t.advanced_player_bg);
    o.stroke_width = 1;
    o.corner_radius = 8;
    o.font_size = 18;
  }
  row(CC::PlayerTransportBg).fill = t.transport_bar_bg;  // 50
  {
    StyleOverride& o = row(CC::PlayerRuler);
    o.fill = t.waveform_timecode_bg;
    o.text_color = t.waveform_timecode_text_color;
    o.font_size = 9;
  }
  {
    StyleOverride& o = row(CC::PlayerMeter);
    o.fill = t.waveform_timecode_bg;
    o.text_color = t.waveform_timecode_text_color;
    o.tag_color = scale(t.advanced_player_bg, 0.65f);
    o.font_size = 9;
  }
  const Color32 on_player = on_color(t.advanced_player_bg);
  {
    StyleOverride& o = row(CC::PlayerChannelBtn);
    o.fill = hover(t.advanced_player_bg);
    o.text_color = on_player;
    o.font_size = 11;
  }
  {
    StyleOverride& o = row(CC::PlayerChannelMode);
    o.fill = t.is_light ? t.advanced_player_bg : lift(t.advanced_player_bg, 0.88f, 30.6f);
    o.text_color = on_player;
    o.font_size = 10;
  }
  {  // 55
    StyleOverride& o = row(CC::PlayerTransportIcon);
    o.text_color = t.transport_icon_color.value_or(on_player);
    o.font_size = 18;
  }
  {
    StyleOverride& o = row(CC::PlayerSlider);
    o.text_color = t.accent;
    o.stroke_color = t.border_default;
  }
  {
    StyleOverride& o = row(CC::PlayerTransportText);
    o.text_color = on_player;
    o.font_size = 11;
  }
  // Present even when the theme has no label colours: the entry then sets nothing.
  row(CC::PlayerVolumeText).text_color = t.volume_label_color;
  row(CC::PlayerSpeedText).text_color = t.speed_label_color;
  {  // 62
    StyleOverride& o = row(CC::PlayerDawBtn);
    o.fill = t.import_button_fill;
    o.text_color = o.hover_text = on_color(t.import_button_fill);
    o.hover_fill = hover(t.import_button_fill);
    o.stroke_width = 0;
    o.corner_radius = 6;
    o.font_size = 12;
  }
  {
    StyleOverride& o = row(CC::PlayerDbBtn);
    o.fill = t.dropdown_bg_color;
    o.text_color = t.database_select_color.value_or(t.dropdown_text_color);
    o.stroke_color = t.dropdown_border_color;
    o.hover_fill = hover(t.dropdown_bg_color);
    o.selected_text = t.accent;
    o.stroke_width = 0;
    o.corner_radius = 6;
    o.font_size = 12;
  }
  {
    StyleOverride& o = row(CC::PlayerPathText);
    o.text_color = t.text_muted;
    o.font_size = t.current_file_path_font_size.value_or(10.0f);
  }
  row(CC::StartupBackdrop).fill = t.surface_root;  // 65
  {
    StyleOverride& o = row(CC::StartupCard);
    o.fill_gradient = Gradient{t.surface_elevated, card_bottom, 90};
    o.fill = t.surface_elevated;
    o.stroke_color = t.border_default;
    o.stroke_width = 1;
    o.corner_radius = 16;
  }
  {
    StyleOverride& o = row(CC::StartupPanel);
    o.fill = surface_list;
    o.stroke_color = t.border_default;
    o.corner_radius = 14;
  }
  {
    StyleOverride& o = row(CC::StartupHeading);
    o.text_color = t.text_primary;
    o.font_size = 30;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::StartupBodyText);
    o.text_color = t.text_secondary;
    o.font_size = 15;
  }
  {  // 70
    StyleOverride& o = row(CC::StartupInput);
    o.fill = t.text_box_bg;
    o.text_color = t.text_primary;
    o.stroke_color = t.border_default;
    o.hover_fill = hover(t.text_box_bg);
    o.selected_text = t.accent;
    o.stroke_width = 1;
    o.corner_radius = 6;
    o.font_size = 13;
  }
  {
    StyleOverride& o = row(CC::StartupButton);
    o.fill = t.accent;
    o.text_color = on_color(t.accent);
    o.corner_radius = 8;
    o.font_size = 15;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::StartupTab);
    o.fill = surface_list;
    o.text_color = t.text_secondary;
    o.selected_fill = t.surface_elevated;
    o.selected_text = t.accent;
    o.corner_radius = 8;
    o.font_size = 15;
    o.font_weight = FW::Bold;
  }
  row(CC::AiVoiceWindowBg).fill = shell_top;
  {  // 75
    StyleOverride& o = row(CC::AiVoiceBrandTitle);
    o.text_color = title;
    o.font_size = 30;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::AiVoiceModelDropdown);
    o.fill = t.dropdown_bg_color;
    o.text_color = t.dropdown_text_color;
    o.stroke_color = card_border;
    o.hover_fill = hover(t.dropdown_bg_color);
    o.selected_text = t.accent;
    o.stroke_width = 1;
    o.corner_radius = 6;
    o.font_size = 12;
  }
  {
    StyleOverride& o = row(CC::AiVoiceSegment);
    o.fill = surface_list;
    o.text_color = label;
    o.selected_fill = t.surface_elevated;
    o.selected_text = t.accent;
    o.corner_radius = 7;
    o.font_size = 11;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::AiVoiceSettingsBtn);
    o.fill = settings_button;
    o.text_color = label;
    o.stroke_color = card_border;
    o.stroke_width = 1;
    o.corner_radius = 8;
    o.font_size = 12;
  }
  {
    StyleOverride& o = row(CC::AiVoiceItemCard);
    o.fill = surface_list;
    o.stroke_color = card_border;
    o.stroke_width = 1;
    o.corner_radius = 8;
  }
  {  // 80
    StyleOverride& o = row(CC::AiVoiceStageBadge);
    o.text_color = t.accent;
    o.corner_radius = 7;
    o.font_size = 9;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::AiVoicePaneTitle);
    o.text_color = title;
    o.font_size = 12;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::AiVoiceRefZone);
    o.fill = tok("dropZoneBg", t.surface_elevated);
    o.corner_radius = 8;
  }
  {
    StyleOverride& o = row(CC::AiVoiceTextInput);
    o.text_color = t.text_primary;
    o.corner_radius = 4;
    o.font_size = 11.5f;
  }
  {
    StyleOverride& o = row(CC::AiVoiceOutputBox);
    o.fill = t.surface_elevated;
    o.stroke_color = card_border;
    o.stroke_width = 1;
    o.corner_radius = 8;
  }
  {  // 85
    StyleOverride& o = row(CC::AiVoiceGenerateBtn);
    o.fill = t.accent;
    o.text_color = on_color(t.accent);
    o.corner_radius = 6;
    o.font_size = 11;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::AiVoiceProgressBar);
    o.fill = t.accent;
    o.stroke_color = t.border_subtle;
  }
  {
    StyleOverride& o = row(CC::AiVoiceActionBtn);
    o.fill = card_top;
    o.text_color = label;
    o.stroke_color = card_border;
    o.stroke_width = 1;
    o.corner_radius = 8;
    o.font_size = 18;
  }
  {
    StyleOverride& o = row(CC::AiVoiceBodyText);
    o.text_color = t.text_muted;
    o.font_size = 11;
  }
  {
    StyleOverride& o = row(CC::ImportCard);
    o.fill_gradient = Gradient{card_top, card_bottom, 90};
    o.fill = card_top;
    o.stroke_color = card_border;
    o.stroke_width = 1;
    o.corner_radius = 18;
  }
  {  // 90
    StyleOverride& o = row(CC::ImportEyebrow);
    o.text_color = t.accent;
    o.selected_fill = tok("accent_violet_seed", t.accent);
    o.font_size = 11;
    o.font_weight = FW::Regular;
  }
  {
    StyleOverride& o = row(CC::ImportTitle);
    o.text_color = title;
    o.font_size = 30;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::ImportCloseBtn);
    o.fill = settings_button;
    o.text_color = label;
    o.corner_radius = 8;
    o.font_size = 13;
  }
  {
    StyleOverride& o = row(CC::ImportPanel);
    o.fill = t.advanced_details_bg;
    o.stroke_color = t.border_default;
    o.stroke_width = 1;
    o.corner_radius = 8;
  }
  {
    StyleOverride& o = row(CC::ImportBodyText);
    o.text_color = label;
    o.font_size = 15;
  }
  {  // 95
    StyleOverride& o = row(CC::WorkflowWindowBg);
    o.fill_gradient = Gradient{shell_top, surface_list, 90};
    o.fill = surface_list;
  }
  row(CC::WorkflowHeaderBg).fill = shell_top;
  {
    StyleOverride& o = row(CC::WorkflowBrandTitle);
    o.text_color = title;
    o.font_size = 26;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::WorkflowEyebrow);
    o.text_color = t.accent;
    o.font_size = 9;
    o.font_weight = FW::Regular;
  }
  {
    StyleOverride& o = row(CC::WorkflowScopeChip);
    o.text_color = label;
    o.font_size = 12;
  }
  {  // 100
    StyleOverride& o = row(CC::WorkflowActionCard);
    o.fill = surface_list;
    o.stroke_color = card_border;
    o.selected_fill = tok("canvas_supertag_background", t.list_selected_bg);
    o.stroke_width = 1;
    o.corner_radius = 8;
  }
  {
    StyleOverride& o = row(CC::WorkflowFieldInput);
    o.fill = t.text_box_bg;
    o.text_color = t.text_primary;
    o.stroke_color = t.border_default;
    o.hover_fill = hover(t.text_box_bg);
    o.selected_text = t.accent;
    o.stroke_width = 1;
    o.corner_radius = 6;
    o.font_size = 12;
  }
  {
    StyleOverride& o = row(CC::WorkflowDetailPanel);
    o.fill = t.advanced_details_bg;
    o.stroke_color = card_border;
    o.stroke_width = 1;
    o.corner_radius = 10;
  }
  {
    StyleOverride& o = row(CC::WorkflowPreviewPanel);
    o.fill = t.surface_elevated;
    o.stroke_color = card_border;
    o.stroke_width = 1;
    o.corner_radius = 10;
  }
  {
    StyleOverride& o = row(CC::WorkflowPreviewRow);
    o.text_color = label;
    o.font_size = 11;
  }
  {  // 105
    StyleOverride& o = row(CC::WorkflowLogPanel);
    o.fill = tok("surfaceElevated", t.surface_elevated);
    o.text_color = label;
    o.stroke_color = card_border;
    o.stroke_width = 1;
    o.corner_radius = 6;
    o.font_size = 11;
  }
  {
    StyleOverride& o = row(CC::WorkflowPrimaryBtn);
    o.fill = t.accent;
    o.text_color = on_color(t.accent);
    o.corner_radius = 8;
    o.font_size = 11;
  }
  {
    StyleOverride& o = row(CC::WorkflowBodyText);
    o.text_color = t.text_muted;
    o.font_size = 12;
  }
  row(CC::SettingsHeaderBg).fill = shell_top;
  row(CC::SettingsNavBg).fill = nav_bg;
  row(CC::SettingsContentBg).fill = surface_list;  // 110
  {
    StyleOverride& o = row(CC::SettingsTitle);
    o.text_color = title;
    o.font_size = 18;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::SettingsNavItem);
    o.fill = theme::TRANSPARENT;
    o.text_color = label;
    o.hover_fill = border_subtle;
    o.selected_fill = blend(t.accent, 0.16f, nav_bg);
    o.selected_text = title;
    o.corner_radius = 8;
    o.font_size = 14;
    o.font_weight = FW::Regular;
  }
  {
    StyleOverride& o = row(CC::SettingsSectionTitle);
    o.text_color = title;
    o.font_size = 15;
    o.font_weight = FW::Bold;
  }
  {
    StyleOverride& o = row(CC::SettingsBodyText);
    o.text_color = label;
    o.font_size = 13;
    o.font_weight = FW::Regular;
  }
  {
    StyleOverride& o = row(CC::SettingsMutedText);
    o.text_color = tok("settingsMuted", t.text_muted);
    o.font_size = 12;
    o.font_weight = FW::Regular;
  }
  {  // 116
    StyleOverride& o = row(CC::SettingsButton);
    o.fill = settings_button;
    o.text_color = label;
    o.stroke_color = t.border_default;
    o.hover_fill = border_subtle;
    o.selected_fill = t.accent;
    o.selected_text = on_color(t.accent);
    o.padding = Vec2{7, 3};
    o.stroke_width = 1;
    o.corner_radius = 8;
    o.font_size = 12;
    o.font_weight = FW::Light;
  }
  {
    StyleOverride& o = row(CC::SettingsField);
    o.fill = tok("inputDialogFieldBg", t.text_box_bg);
    o.text_color = o.hover_text = title;
    o.stroke_color = t.border_default;
    o.hover_fill = border_subtle;
    o.selected_fill = t.accent;
    o.selected_text = on_color(t.accent);
    o.box_size = Vec2{320, 32};
    o.stroke_width = 1;
    o.corner_radius = 6;
    o.font_size = 13;
  }
  {
    StyleOverride& o = row(CC::SettingsToggle);
    o.fill = theme::TRANSPARENT;
    o.text_color = label;
    o.stroke_color = t.border_default;
    o.hover_fill = border_subtle;
    o.selected_fill = t.accent;
    o.selected_text = on_color(t.accent);
    o.stroke_width = 1;
    o.font_size = 13;
    o.font_weight = FW::Regular;
  }
}

}  // namespace

Color32 scale(Color32 c, float k) {
  return per_channel(c, [k](float v) { return v * k; });
}
Color32 lift(Color32 c, float k, float d) {
  return per_channel(c, [k, d](float v) { return v * k + d; });
}
Color32 blend(Color32 a, float w, Color32 b) {
  auto f = [w](std::uint8_t x, std::uint8_t y) {
    return channel(static_cast<float>(x) * w + static_cast<float>(y) * (1.0f - w));
  };
  return Color32{f(a.r, b.r), f(a.g, b.g), f(a.b, b.b), 255};
}
Color32 hover_shade(const Theme& theme, Color32 c) {
  return theme.is_light ? scale(c, 0.95f) : lift(c, 0.92f, 20.4f);
}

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
  r.theme = theme.clone();
  r.preset_id = theme.preset_id;
  r.effective_accent = theme.accent;
  preset_overrides::fill_builtin_preset_layers(r, theme.preset_id);
  return r;
}

}  // namespace quillmar::style
