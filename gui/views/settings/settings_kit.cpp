/*
 * Supplies the look and the basic widgets that the settings pages are built from. build_kit
 * gathers the palette, the resolved styles and the hover switches into a SettingsKit; without a
 * style registry the style slots are left unset and styles are made from the palette on demand. A
 * widget then takes its style from the kit, draws through the shared widget layer and records its
 * rectangle under a component class. Interactive widgets keep their resting look under the pointer
 * and get a translucent overlay on top instead. The palette is addressed by slot number
 * throughout, so the order of its entries is shared by all this code.
 */
#include "gui/views/settings/settings_kit.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/i18n/i18n.h"
#include "gui/models/audio_routing.h"
#include "gui/style/style_resolve.h"
#include "gui/widgets/control_parts.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::views::settings {

namespace {

using style::FontWeight;
using style::InteractionState;
using style::Page;

// Splits 0xRRGGBB into bytes, where each cast keeps the low eight bits: 0x147D74 becomes 20, 125,
// 116, opaque.
constexpr Color32 kit_hex(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb), 255};
}

std::uint8_t kit_channel(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

// Every colour channel × k + add, rounded and clamped, opaque.
Color32 kit_affine(Color32 c, float k, float add) {
  return {kit_channel(c.r * k + add), kit_channel(c.g * k + add), kit_channel(c.b * k + add), 255};
}

// The theme's chrome table overrides; the fallback serves themes that don't set the token.
Color32 kit_token(const theme::Theme& theme, const char* token, Color32 fallback) {
  const auto found = theme.chrome.find(token);
  return found == theme.chrome.end() ? fallback : found->second;
}

// The inverse of settings_class_index. It relies on the settings classes being consecutive in the
// enum, starting at SettingsHeaderBg.
constexpr ComponentClass kit_class_at(std::size_t index) {
  return static_cast<ComponentClass>(static_cast<std::size_t>(ComponentClass::SettingsHeaderBg) + index);
}

// The cache's adjustments: navigation items without fill, fields without a focus look of
// their own, and the interactive classes without a hover look (the overlay shows hover).
void kit_adjust_cached(ComponentClass c, ResolvedStyle& s) {
  if (c == ComponentClass::SettingsNavItem) {
    s.fill = theme::TRANSPARENT;
    s.fill_gradient.reset();
  }
  if (c == ComponentClass::SettingsField) {
    s.focus_fill = s.fill;
    s.focus_text = s.text_color;
    s.focus_stroke = s.stroke_color;
  }
  if (c == ComponentClass::SettingsNavItem || c == ComponentClass::SettingsButton || c == ComponentClass::SettingsField ||
      c == ComponentClass::SettingsToggle) {
    // Has to come after the navigation item's fill was cleared, so that its hover fill is copied
    // as transparent too.
    s.hover_fill = s.fill;
    s.hover_text = s.text_color;
    s.hover_stroke = s.stroke_color;
    s.hover_stroke_width = s.stroke_width;
    s.hover_shadow_enabled = false;
    s.hover_scale = 1;
  }
}

// The classes that show hover unless told otherwise; build_kit switches hover off for the rest,
// and hover_on falls back to this list.
bool kit_interactive(ComponentClass c) {
  return c == ComponentClass::SettingsNavItem || c == ComponentClass::SettingsButton ||
         c == ComponentClass::SettingsField || c == ComponentClass::SettingsToggle;
}

// The starting point for fallback_style, which overrides what a class needs. The fixed colours
// stay in place where a class sets nothing of its own.
ResolvedStyle kit_base_style(const SettingsPalette& p) {
  ResolvedStyle s;
  s.fill_gradient.reset();
  s.fill = theme::TRANSPARENT;
  s.text_color = kit_hex(0xC8C8C8);
  s.stroke_color = p[11];
  s.stroke_width = 1;
  s.corner_radius = 6;
  s.font_size = 14;
  s.padding = {10, 6};
  s.box_size = {320, 32};
  s.hover_fill = p[9];
  s.hover_text = kit_hex(0xFFFFFF);
  s.hover_stroke = kit_hex(0x3C3C3C);
  s.hover_stroke_width = 0;
  s.selected_fill = p[3];
  s.selected_text = kit_hex(0xFFFFFF);
  s.played_text = kit_hex(0xF5C842);
  s.selected_stroke = kit_hex(0x3C3C3C);
  s.selected_stroke_width = 0;
  s.tag_color = kit_hex(0xE0E7EA);
  s.selected_tag_color = theme::TRANSPARENT;
  s.pressed_fill = kit_hex(0x2A2A2A);
  s.pressed_text = kit_hex(0xFFFFFF);
  s.pressed_stroke = kit_hex(0x505050);
  s.focus_fill = kit_hex(0x323232);
  s.focus_text = kit_hex(0xFFFFFF);
  s.focus_stroke = kit_hex(0x6EA8FE);
  s.disabled_fill = kit_hex(0x202020);
  s.disabled_text = kit_hex(0x787878);
  s.disabled_stroke = kit_hex(0x323232);
  s.font_weight = FontWeight::Regular;
  return s;
}

// Sets the whole hover look at once, without shadow or scaling, so hovering a fallback style does
// not change its size.
void kit_hover(ResolvedStyle& s, Color32 fill, Color32 text, Color32 stroke) {
  s.hover_fill = fill;
  s.hover_text = text;
  s.hover_stroke = stroke;
  s.hover_stroke_width = 1;
  s.hover_shadow_enabled = false;
  s.hover_scale = 1;
}

// The last step of an interactive widget. It runs after the widget is drawn, because the overlay
// has to lie on top of it.
Response kit_finish(const SettingsKit& kit, const Response& r, ComponentClass component, float radius) {
  paint_settings_hover_overlay(kit, r, component, radius);
  kit.record(r, component);
  return r;
}

// A wrap width of 0 comes only from callers that give none; the overloads of label and muted_label
// that take a width clamp it to at least 1.
Response kit_text(const SettingsKit& kit, ComponentClass component, std::string_view text, float wrap_width = 0) {
  const ResolvedStyle s = kit.style(component);
  const Response r =
      widgets::styled_label(s, widgets::LabelText{text, s.text_color, s.font_size, s.font_weight, wrap_width});
  kit.record(r, component);
  return r;
}

// The common body of the button functions. The caller's id scopes the ImGui button, so equal
// captions under different ids stay separate buttons.
Response kit_button_body(const SettingsKit& kit, std::string_view id, std::string_view text, const ResolvedStyle& s,
                         ImVec2 size) {
  ImGui::PushID(id.data(), id.data() + id.size());
  // ImGui shows only the part before "##", and the suffix keeps the id valid for an empty caption.
  const std::string caption = std::string(text) + "##settings-button";
  Response r = widgets::styled_scope(s, [&] {
    const bool pressed = ImGui::Button(caption.c_str(), size);
    Response out = widgets::last_item_response();
    // The click is taken from the return value of ImGui::Button and stored in the response read
    // back for the item.
    out.clicked = pressed;
    return out;
  });
  ImGui::PopID();
  return kit_finish(kit, r, ComponentClass::SettingsButton, s.corner_radius);
}

// The selected visuals worn at rest and under the pointer.
ResolvedStyle kit_selected_visuals(ResolvedStyle s) {
  // Works on its own copy, so the style it was given keeps its resting look.
  s.fill = s.selected_fill;
  s.text_color = s.selected_text;
  s.stroke_color = s.selected_stroke;
  s.stroke_width = s.selected_stroke_width;
  s.hover_fill = s.selected_fill;
  s.hover_text = s.selected_text;
  s.hover_stroke = s.selected_stroke;
  s.hover_stroke_width = s.selected_stroke_width;
  // Without a selected shadow the resting shadow values are left as they are.
  if (s.selected_shadow_enabled) {
    s.shadow_color = s.selected_shadow_color;
    s.shadow_blur = s.selected_shadow_blur;
    s.shadow_offset = s.selected_shadow_offset;
  }
  return s;
}

}  // namespace

// Gives the class's position in the kit's arrays, or kSettingsClassCount for a class outside the
// settings range. SettingsHeaderBg gives 0. Callers that may get a foreign class must compare with
// the count before indexing.
std::size_t settings_class_index(ComponentClass component) {
  const auto first = static_cast<std::size_t>(ComponentClass::SettingsHeaderBg);
  const auto at = static_cast<std::size_t>(component);
  return at >= first && at < first + kSettingsClassCount ? at - first : kSettingsClassCount;
}

// A light palette that needs no theme, in the same slot order as palette_from_theme.
SettingsPalette initial_palette() {
  return {kit_hex(0xEEEEEE), kit_hex(0xE2E7E9), kit_hex(0xDCE3E6), kit_hex(0x147D74), kit_hex(0x1F2C32), kit_hex(0x405159),
          kit_hex(0x60717A), kit_hex(0xE7ECEE), kit_hex(0xCCD6DB), kit_hex(0xE1E7EA), kit_hex(0xFBFCFC), kit_hex(0xC5CFD5)};
}

// Slot 3 is the accent, 4 to 6 are title, label and muted text, 7 is the button fill, 8 and 9 are
// borders and 10 is the field background. Pages index these numbers directly, so moving an entry
// recolours them. Slot 11 ignores the chrome table: it equals slot 8 unless the theme sets
// "borderDefault" to another colour.
SettingsPalette palette_from_theme(const theme::Theme& t, Color32 accent) {
  return {kit_token(t, "surfaceList", t.advanced_list_bg),
          kit_token(t, "shellBgTop", t.advanced_toolbar_bg),
          kit_token(t, "settingsNavBg", t.sidebar_nav_bg),
          accent,
          kit_token(t, "settingsTitle", t.text_primary),
          kit_token(t, "settingsLabel", t.text_secondary),
          kit_token(t, "settingsMuted", t.text_muted),
          kit_token(t, "settingsButtonBg", t.button_fill_color),
          kit_token(t, "borderDefault", t.border_default),
          kit_token(t, "borderSubtle", t.border_subtle),
          kit_token(t, "inputDialogFieldBg", t.text_box_bg),
          t.border_default};
}

// Setting 0 makes text one step smaller and 2 one step larger; any other value, 1 included, leaves
// it. The fallback title size of 18 thus becomes 17, 19 or 18.
float font_size_offset(std::uint64_t font_size) {
  if (font_size == 0) return -1;
  if (font_size == 2) return 1;
  return 0;
}

// Returns a copy of the cached style, or builds a fallback when the slot is empty or the class is
// not a settings class. The bounds check must come first, as the index may be one past the end.
ResolvedStyle SettingsKit::style(ComponentClass component) const {
  const std::size_t at = settings_class_index(component);
  if (at < kSettingsClassCount && styles[at]) return *styles[at];
  return fallback_style(*this, component);
}

bool SettingsKit::hover_on(ComponentClass component) const {
  const std::size_t at = settings_class_index(component);
  if (at < kSettingsClassCount && hover_enabled[at]) return *hover_enabled[at];
  return kit_interactive(component);
}

void SettingsKit::record(const Response& response, ComponentClass component) const {
  widgets::record(ctx, response, component);
}

// The kit keeps a pointer to the theme, so the theme must outlive it.
SettingsKit build_kit(const theme::Theme& theme, const style::StyleCtx& ctx, std::uint64_t font_size) {
  SettingsKit kit;
  kit.theme = &theme;
  kit.ctx = ctx;
  kit.font_offset = font_size_offset(font_size);
  // Without a registry only the palette is set, from the theme's accent. The style slots stay
  // empty, which sends style() to fallback_style.
  if (!ctx.registry) {
    kit.palette = palette_from_theme(theme, theme.accent);
    return kit;
  }
  // Held until the function returns, so the accent, styles and overrides are all read under one
  // lock.
  const auto guard = ctx.registry->lock();
  // The registry's effective accent is used here instead of the theme's own.
  kit.palette = palette_from_theme(theme, guard->effective_accent);
  for (std::size_t i = 0; i < kSettingsClassCount; ++i) {
    const ComponentClass c = kit_class_at(i);
    // Resolves each class in the state the registry names as previewed for it.
    ResolvedStyle s = guard->resolve_for_state(Page::Settings, c, guard->previewed_state(Page::Settings, c));
    kit_adjust_cached(c, s);
    kit.styles[i] = s;
    if (!kit_interactive(c)) {
      kit.hover_enabled[i] = false;
      continue;
    }
    const style::StyleOverride* over = guard->interaction_override(Page::Settings, c, InteractionState::Hover);
    // Hover stays on unless an override exists and explicitly sets the switch.
    kit.hover_enabled[i] = over != nullptr && over->interaction_enabled ? *over->interaction_enabled : true;
  }
  return kit;
}

// Starts from the base style and changes only what the class needs. The kit's font offset is
// applied here, whereas style() returns a cached style as it was stored.
ResolvedStyle fallback_style(const SettingsKit& kit, ComponentClass component) {
  const SettingsPalette& p = kit.palette;
  // Never below 1, whatever the offset: with an offset of -1, size 12 gives 11.
  const auto size = [&](float n) { return std::max(kit.font_offset + n, 1.0f); };
  ResolvedStyle s = kit_base_style(p);
  switch (component) {
    case ComponentClass::SettingsHeaderBg: s.fill = p[1]; break;
    case ComponentClass::SettingsNavBg: s.fill = p[2]; break;
    case ComponentClass::SettingsContentBg: s.fill = p[0]; break;
    case ComponentClass::SettingsTitle:
      s.text_color = p[4];
      s.font_size = size(18);
      s.font_weight = FontWeight::Bold;
      break;
    case ComponentClass::SettingsNavItem:
      s.text_color = p[5];
      // Mixes 84% of the navigation background with 16% of the accent. With the initial palette,
      // 220, 227, 230 and 20, 125, 116 give 188, 211, 212.
      s.selected_fill = {kit_channel(p[2].r * 0.84f + p[3].r * 0.16f), kit_channel(p[2].g * 0.84f + p[3].g * 0.16f),
                         kit_channel(p[2].b * 0.84f + p[3].b * 0.16f), 255};
      s.selected_text = p[4];
      s.selected_stroke = p[3];
      s.selected_stroke_width = 1;
      s.corner_radius = 8;
      s.font_size = size(14);
      kit_hover(s, theme::TRANSPARENT, p[5], p[11]);
      break;
    case ComponentClass::SettingsSectionTitle:
      s.text_color = p[4];
      s.font_size = size(15);
      s.font_weight = FontWeight::Bold;
      break;
    case ComponentClass::SettingsBodyText:
      s.text_color = p[5];
      s.font_size = size(13);
      break;
    case ComponentClass::SettingsMutedText:
      s.text_color = p[6];
      s.font_size = size(12);
      break;
    case ComponentClass::SettingsButton:
      s.fill = p[7];
      s.text_color = p[5];
      s.font_size = size(12);
      s.font_weight = FontWeight::Light;
      s.padding = {7, 3};
      s.corner_radius = 8;
      kit_hover(s, p[7], p[5], p[11]);
      break;
    case ComponentClass::SettingsField:
      s.fill = p[10];
      s.text_color = p[4];
      // The focus look repeats the resting fill and text, so a focused field does not change
      // colour.
      s.focus_fill = p[10];
      s.focus_text = p[4];
      s.focus_stroke = p[11];
      s.font_size = size(13);
      kit_hover(s, p[10], p[4], p[11]);
      break;
    case ComponentClass::SettingsToggle:
      s.text_color = p[5];
      s.font_size = size(13);
      kit_hover(s, theme::TRANSPARENT, p[5], p[11]);
      break;
    // A class without a case keeps the base style.
    default: break;
  }
  return s;
}

// Brightness from 0 to 1, weighted on the stored bytes without gamma correction; alpha is ignored.
// The initial accent 20, 125, 116 gives about 0.40, so it counts as dark at the 0.5 limit used
// below.
float luminance(Color32 c) { return (0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b) / 255.0f; }

bool colours_close(Color32 a, Color32 b) {
  const int dr = int{a.r} - int{b.r};
  const int dg = int{a.g} - int{b.g};
  const int db = int{a.b} - int{b.b};
  // Compares squared distances, so the limit lies just under 40. Colours 23 apart in each channel
  // give 1587 and are close; 24 apart gives 1728 and they are not.
  return dr * dr + dg * dg + db * db <= 1599;
}

// Moves away from the given colour in brightness: a dark one goes 34% towards white, so grey 40
// becomes 113, and a light one is darkened, so grey 240 becomes 182.
Color32 control_contrast_outline(Color32 c) {
  return luminance(c) < 0.5f ? kit_affine(c, 0.66f, 86.7f) : kit_affine(c, 0.76f, 0);
}

// A dark background is lightened for the field. A light one is lifted strongly towards white,
// unless that hardly shows, and then it is darkened instead. Grey 140 becomes 223, far enough away
// to keep; grey 238 would become 250, which is too close, so it becomes 214.
Color32 field_background_for(Color32 background) {
  if (luminance(background) < 0.5f) return kit_affine(background, 0.82f, 45.9f);
  const Color32 lifted = kit_affine(background, 0.28f, 183.6f);
  return colours_close(lifted, background) ? kit_affine(background, 0.9f, 0) : lifted;
}

ResolvedStyle contrast_settings_control_style(const SettingsKit& kit, ResolvedStyle s) {
  const std::size_t content = settings_class_index(ComponentClass::SettingsContentBg);
  // Measures against the content background actually in use: the cached style's fill if there is
  // one, otherwise palette slot 0.
  const Color32 background = kit.styles[content] ? kit.styles[content]->fill : kit.palette[0];
  Color32 outline = s.stroke_color;
  // An outline that is too transparent or too near the background is replaced by one derived from
  // that background.
  if (outline.a < 220 || colours_close(outline, background)) outline = control_contrast_outline(background);
  s.stroke_color = outline;
  s.stroke_width = std::max(s.stroke_width, 1.0f);
  // Hover repeats the rest look, outline included, because the overlay alone shows hover.
  s.hover_fill = s.fill;
  s.hover_text = s.text_color;
  s.hover_stroke = outline;
  s.hover_stroke_width = s.stroke_width;
  s.hover_shadow_enabled = false;
  s.hover_scale = 1;
  return s;
}

// The order matters: the fill is settled first, then the outline is judged against that fill and
// the background, and the text last against the fill. Each later step reads the result of the
// earlier one.
ResolvedStyle contrast_feedback_style(ResolvedStyle s, Color32 background) {
  if (s.fill.a < 16 || colours_close(s.fill, background)) s.fill = field_background_for(background);
  if (s.stroke_color.a < 16 || colours_close(s.stroke_color, s.fill) || colours_close(s.stroke_color, background)) {
    s.stroke_color = control_contrast_outline(s.fill);
  }
  s.stroke_width = std::max(s.stroke_width, 1.0f);
  const bool fill_dark = luminance(s.fill) < 0.5f;
  const bool text_dark = luminance(s.text_color) < 0.5f;
  // Text on the same side of the 0.5 limit as the fill would be hard to read, so it is replaced by
  // the contrast colour for that fill; nearly transparent text is replaced as well.
  if (s.text_color.a < 16 || fill_dark == text_dark) s.text_color = style::registry::on_color(s.fill);
  s.focus_fill = s.hover_fill = s.fill;
  s.focus_text = s.hover_text = s.text_color;
  s.focus_stroke = s.hover_stroke = s.stroke_color;
  s.hover_stroke_width = s.stroke_width;
  s.hover_shadow_enabled = false;
  s.hover_scale = 1;
  return s;
}

ResolvedStyle button_style(const SettingsKit& kit, bool primary) {
  ResolvedStyle s = kit.style(ComponentClass::SettingsButton);
  if (!primary) return s;
  s = kit_selected_visuals(s);
  // The gradient belongs to the resting look, so it is dropped to leave the flat selected fill of
  // a primary button.
  s.fill_gradient.reset();
  return s;
}

Color32 settings_hover_overlay_color(const SettingsKit& kit) {
  // Based on accent slot 3, converted back from premultiplied alpha first.
  return widgets::settings_hover_overlay_color(theme::unmultiply(kit.palette[3]));
}

void paint_settings_hover_overlay(const SettingsKit& kit, const Response& response, ComponentClass component,
                                  float corner_radius) {
  // Paints only if hover is on for the class and the item is both hovered and enabled, so disabled
  // controls show no reaction.
  if (!kit.hover_on(component) || !response.hovered || !response.enabled) return;
  const float radius = static_cast<float>(widgets::rounded_radius(corner_radius));
  ImGui::GetWindowDrawList()->AddRectFilled(response.min, response.max,
                                            widgets::to_imgui(settings_hover_overlay_color(kit)), radius);
}

Response label(const SettingsKit& kit, std::string_view text) {
  return kit_text(kit, ComponentClass::SettingsBodyText, text);
}

Response muted_label(const SettingsKit& kit, std::string_view text) {
  return kit_text(kit, ComponentClass::SettingsMutedText, text);
}

Response label(const SettingsKit& kit, std::string_view text, float wrap_width) {
  // The lower bound keeps a width of zero or less from being passed on as 0, the default used for
  // labels without a width.
  return kit_text(kit, ComponentClass::SettingsBodyText, text, std::max(wrap_width, 1.0f));
}

Response muted_label(const SettingsKit& kit, std::string_view text, float wrap_width) {
  return kit_text(kit, ComponentClass::SettingsMutedText, text, std::max(wrap_width, 1.0f));
}

// Takes up exactly the given size however long the text is, which lets title_row place two labels
// on one line. The text starts at the left, is centred vertically and is clipped to the box.
void fixed_label(const SettingsKit& kit, ComponentClass component, std::string_view text, ImVec2 size) {
  const ResolvedStyle s = kit.style(component);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  const ImVec2 max{min.x + size.x, min.y + size.y};
  const fonts::ScaledFont font = widgets::font_for(s.font_weight, s.font_size);
  // If font_for has no font to give, the current ImGui font is used at its own size, so face and
  // size always belong together.
  ImFont* face = font.font ? font.font : ImGui::GetFont();
  const float px = font.font ? font.size : ImGui::GetFontSize();
  const ImVec2 extent = face->CalcTextSizeA(px, FLT_MAX, 0, text.data(), text.data() + text.size());
  const ImVec4 clip{min.x, min.y, max.x, max.y};
  // Text 14 high in a box 26 high starts 6 down.
  ImGui::GetWindowDrawList()->AddText(face, px, ImVec2(min.x, min.y + (size.y - extent.y) * 0.5f),
                                      widgets::to_imgui(s.text_color), text.data(), text.data() + text.size(), 0,
                                      &clip);
  kit.record(Response{min, max}, component);
}

void heading(const SettingsKit& kit, std::string_view title, std::optional<std::string_view> subtitle) {
  kit_text(kit, ComponentClass::SettingsTitle, title);
  if (subtitle) muted_label(kit, *subtitle);
  ImGui::Dummy(ImVec2(0, 12));
}

void section(const SettingsKit& kit, std::string_view title, std::optional<std::string_view> description) {
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 4));
  kit_text(kit, ComponentClass::SettingsSectionTitle, title);
  if (description) muted_label(kit, *description);
  ImGui::Dummy(ImVec2(0, 6));
}

// At most 170, at least 1: 500 available gives 170, 90 gives 90 and 0 gives 1.
float row_label_width(float available) { return std::max(std::min(available, 170.0f), 1.0f); }

// Draws the label first, then goes back to the cell's corner and reserves a box of fixed size, so
// controls line up at the same x in rows of equal available width. The control callback runs
// inside this call.
void row(const SettingsKit& kit, std::string_view label_text, const std::function<void()>& control) {
  const float width = row_label_width(ImGui::GetContentRegionAvail().x);
  const ImVec2 cell = ImGui::GetCursorScreenPos();
  const ResolvedStyle s = kit.style(ComponentClass::SettingsBodyText);
  // Scales the current line height to the label's font size, as that font is not active yet. A 14
  // high line at size 14 gives 13 for a label of size 13, which then starts 9.5 down in the row of
  // 32.
  const float line = ImGui::GetTextLineHeight() * (s.font_size / std::max(ImGui::GetFontSize(), 1.0f));
  ImGui::SetCursorScreenPos(ImVec2(cell.x, cell.y + std::max((32.0f - line) * 0.5f, 0.0f)));
  ImGui::PushTextWrapPos(cell.x + width);
  label(kit, label_text);
  ImGui::PopTextWrapPos();
  ImGui::SetCursorScreenPos(cell);
  // This box, not the text, is the item that SameLine continues from.
  ImGui::Dummy(ImVec2(width, 32));
  ImGui::SameLine(0, 8);
  // Grouped so that a control made of several widgets counts as one item in the layout.
  ImGui::BeginGroup();
  // Widgets that use ImGui's item width fill the remaining space, up to 520.
  ImGui::PushItemWidth(std::min(520.0f, std::max(ImGui::GetContentRegionAvail().x, 1.0f)));
  control();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

// Groups whatever the callback draws into one item; putting the buttons side by side is left to
// the callback.
void button_row(const std::function<void()>& content) {
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
}

Response button(const SettingsKit& kit, std::string_view id, std::string_view text, bool primary) {
  // A size of 0 on both axes lets ImGui fit the button to its caption.
  return kit_button_body(kit, id, text, button_style(kit, primary), ImVec2(0, 0));
}

Response sized_button(const SettingsKit& kit, std::string_view id, std::string_view text, bool primary, ImVec2 size) {
  return kit_button_body(kit, id, text, button_style(kit, primary), size);
}

Response styled_button_sized(const SettingsKit& kit, std::string_view id, std::string_view text,
                             const ResolvedStyle& look, ImVec2 size) {
  return kit_button_body(kit, id, text, look, size);
}

// The selected state borrows the same visuals that button_style gives a primary button.
Response selectable_button_sized(const SettingsKit& kit, std::string_view id, std::string_view text, bool selected,
                                 ImVec2 size) {
  ResolvedStyle s = kit.style(ComponentClass::SettingsButton);
  if (selected) s = kit_selected_visuals(s);
  return kit_button_body(kit, id, text, s, size);
}

// A button reduced to its text: fill, outline and shadow go, and the accent is the text colour at
// rest and under the pointer. It is measured with the same font it is drawn with, so the clickable
// area matches the text.
Response settings_link(const SettingsKit& kit, std::string_view text) {
  ResolvedStyle s = kit.style(ComponentClass::SettingsButton);
  s.fill = theme::TRANSPARENT;
  s.fill_gradient.reset();
  s.text_color = s.hover_text = kit.palette[3];
  s.stroke_width = s.hover_stroke_width = 0;
  s.hover_fill = theme::TRANSPARENT;
  s.hover_shadow_enabled = false;
  s.hover_scale = 1;
  const fonts::ScaledFont font = widgets::font_for(s.font_weight, s.font_size);
  const ImVec2 size = font.font ? font.font->CalcTextSizeA(font.size, FLT_MAX, 0, text.data(), text.data() + text.size())
                                : ImGui::CalcTextSize(text.data(), text.data() + text.size());
  // The id comes from the text, so two links with the same text need different ids pushed around
  // them.
  const std::string id = "settings-link:" + std::string(text);
  Response r = widgets::allocate_exact(size, id, widgets::Sense::Click);
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Paints the surface for the item's state and returns the colour to use for the text.
  const Color32 colour = widgets::paint_response_surface(draw, r.min, r.max, s, r, false);
  const float scale = r.hovered ? s.hover_scale : 1.0f;
  if (font.font) {
    draw.AddText(font.font, font.size * scale, r.min, widgets::to_imgui(colour), text.data(), text.data() + text.size());
  } else {
    draw.AddText(r.min, widgets::to_imgui(colour), text.data(), text.data() + text.size());
  }
  return kit_finish(kit, r, ComponentClass::SettingsButton, s.corner_radius);
}

// The toggle's style first gets an outline that stands out from the content background. The value
// is edited in place through the reference.
Response checkbox(const SettingsKit& kit, bool& value, std::string_view text) {
  const ResolvedStyle s = contrast_settings_control_style(kit, kit.style(ComponentClass::SettingsToggle));
  const Response r = widgets::styled_checkbox(s, value, text);
  return kit_finish(kit, r, ComponentClass::SettingsToggle, s.corner_radius);
}

float dropdown_width(const SettingsKit& kit) {
  return std::max(kit.style(ComponentClass::SettingsField).box_size.x, 84.0f);
}

widgets::DropdownResult dropdown_with_tooltip(const SettingsKit& kit, std::string_view id,
                                              std::string_view current_label, std::span<const std::string> options,
                                              std::optional<std::string_view> tooltip) {
  // The current entry is the first option equal to the label. If none matches, the label is still
  // shown but no option is marked as selected.
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == current_label) {
      current = i;
      break;
    }
  }
  widgets::DropdownArgs args;
  args.label = current_label;
  // The style's width, reduced to the space left but never under 84: a style width of 320 gives
  // 250 where 250 is free, and 84 where only 50 is.
  args.width = std::min(dropdown_width(kit), std::max(ImGui::GetContentRegionAvail().x, 84.0f));
  args.options = options;
  args.selected = current;
  args.style = kit.style(ComponentClass::SettingsField);
  args.hover_overlay = settings_hover_overlay_color(kit);
  widgets::DropdownResult result = widgets::database_dropdown_impl(id, args);
  kit.record(result.response, ComponentClass::SettingsField);
  if (tooltip) hover_text(result.response, i18n::translate(*tooltip));
  return result;
}

// Edits through a fixed buffer, since ImGui::InputText writes into a char array. In the returned
// response, clicked means that the text changed in this frame.
Response text_field(const SettingsKit& kit, std::string_view id, std::string& text) {
  const ResolvedStyle s = kit.style(ComponentClass::SettingsField);
  std::array<char, 1024> buffer{};
  // Copies at most 1023 bytes into a zeroed buffer, so a terminator always remains.
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
  const std::string key = "##" + std::string(id);
  Response r = widgets::styled_scope(s, [&] {
    const bool changed = ImGui::InputText(key.c_str(), buffer.data(), buffer.size());
    Response out = widgets::last_item_response();
    out.clicked = changed;
    return out;
  });
  // The caller's string is written only on a change; otherwise it stays exactly as it was.
  if (r.clicked) text = buffer.data();
  return kit_finish(kit, r, ComponentClass::SettingsField, s.corner_radius);
}

Response readonly_field_sized(const SettingsKit& kit, std::string_view text, ImVec2 size) {
  const ResolvedStyle s = kit.style(ComponentClass::SettingsField);
  // Keeps a zero size from reaching the item allocation.
  const ImVec2 box = widgets::at_least_one_pixel(size);
  Response r = widgets::allocate_exact(box, "settings-readonly:" + std::string(text), widgets::Sense::Hover);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  widgets::paint_shadow(draw, r.min, r.max, widgets::normal_shadow(s), s.corner_radius);
  widgets::paint_style_fill(draw, r.min, r.max, s);
  if (s.stroke_width > 0) {
    draw.AddRect(r.min, r.max, widgets::to_imgui(s.stroke_color), static_cast<float>(widgets::rounded_radius(s.corner_radius)),
                 0, s.stroke_width);
  }
  const fonts::ScaledFont font = widgets::font_for(s.font_weight, s.font_size);
  const float line = font.font ? font.size : ImGui::GetFontSize();
  const ImVec2 at{r.min.x + s.padding.x, r.min.y + (box.y - line) * 0.5f};
  // The clip ends half a padding before the right edge, so long text is cut inside the outline.
  const ImVec4 clip{r.min.x, r.min.y, r.max.x - s.padding.x * 0.5f, r.max.y};
  draw.AddText(font.font ? font.font : ImGui::GetFont(), line, at, widgets::to_imgui(s.text_color), text.data(),
               text.data() + text.size(), 0, &clip);
  kit.record(r, ComponentClass::SettingsField);
  return r;
}

// As with text_field, clicked in the response means that the value changed. The limits must
// satisfy low <= high, as std::clamp requires.
Response settings_slider(const SettingsKit& kit, std::string_view id, float& value, float low, float high,
                         const char* format) {
  const ResolvedStyle s = contrast_settings_control_style(kit, kit.style(ComponentClass::SettingsField));
  const std::string key = "##" + std::string(id);
  Response r = widgets::styled_scope(s, [&] {
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, widgets::to_imgui(s.selected_fill));
    ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, widgets::to_imgui(s.selected_fill));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, widgets::to_imgui(s.stroke_color));
    // AlwaysClamp also holds values typed in after a Ctrl+click within the limits.
    const bool changed = ImGui::SliderFloat(key.c_str(), &value, low, high, format, ImGuiSliderFlags_AlwaysClamp);
    // Takes off the border colour alone; the two grab colours follow after the style variable.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    Response out = widgets::last_item_response();
    out.clicked = changed;
    return out;
  });
  // Runs on each call, so a value that arrives out of range is corrected even when the slider was
  // not touched, and clicked stays false in that case.
  value = std::clamp(value, low, high);
  return kit_finish(kit, r, ComponentClass::SettingsField, s.corner_radius);
}

// Gives the label in the source language; the caller translates it. Apart from plain text and
// output configurations, an unknown value gets the last label of its kind, so any amplitude mode
// other than "absolute" reads as "归一化".
std::string option_label(OptionKind kind, std::string_view value) {
  switch (kind) {
    case OptionKind::GridWaveformColour: return value == "fixed" ? "固定颜色" : "随机颜色";
    case OptionKind::AmplitudeMode: return value == "absolute" ? "绝对" : "归一化";
    case OptionKind::ImportBehavior:
      if (value == "keep-selection") return "保持当前选择";
      if (value == "show-all") return "显示全部素材";
      return "选中第一个成功导入素材";
    case OptionKind::ListLayout: return value == "grid" ? "平铺" : "列表";
    case OptionKind::Stretch: return value == "varispeed" ? "变速变调" : "保音高拉伸";
    case OptionKind::OutputConfiguration: return audio_routing::configuration_label(value);
    case OptionKind::PlainText: return std::string(value);
  }
  return std::string(value);
}

// Shows translated labels but matches the current choice by its raw value, so two values with the
// same label stay distinct. The returned index refers to values, not to a text.
std::optional<std::size_t> translated_dropdown_with_tooltip(const SettingsKit& kit, OptionKind kind,
                                                            std::string_view id, std::string_view current,
                                                            std::span<const std::string> values,
                                                            std::string_view tooltip) {
  const auto shown = [&](std::string_view v) {
    // Plain text, such as a name, is shown as it is and never sent through translation.
    return kind == OptionKind::PlainText ? std::string(v) : i18n::translate(option_label(kind, v));
  };
  std::vector<std::string> labels;
  labels.reserve(values.size());
  std::optional<std::size_t> position;
  for (std::size_t i = 0; i < values.size(); ++i) {
    labels.push_back(shown(values[i]));
    // Keeps the first match; a current value missing from the list leaves nothing selected, though
    // its label is still shown.
    if (!position && values[i] == current) position = i;
  }
  const std::string current_label = shown(current);
  widgets::DropdownArgs args;
  args.label = current_label;
  args.width = std::min(dropdown_width(kit), std::max(ImGui::GetContentRegionAvail().x, 84.0f));
  args.options = labels;
  args.selected = position;
  args.style = kit.style(ComponentClass::SettingsField);
  args.hover_overlay = settings_hover_overlay_color(kit);
  const widgets::DropdownResult result = widgets::database_dropdown_impl(id, args);
  kit.record(result.response, ComponentClass::SettingsField);
  hover_text(result.response, i18n::translate(tooltip));
  return result.picked;
}

void hover_text(const Response& response, std::string_view text) {
  // An empty text means no tooltip at all, so callers can pass optional texts without checking
  // them.
  if (text.empty()) return;
  widgets::tooltip(response, text);
}

// A borderless window filled with translucent black. As it accepts input, clicks inside its
// rectangle land on it and not on the window below. It does not take the focus when it appears.
void dim_backdrop(const char* id, ImVec2 pos, ImVec2 size, bool to_front) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 120));
  // Without border and rounding, the fill reaches right into the corners of the rectangle.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  if (to_front) widgets::bring_current_window_to_display_front();
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

int push_settings_dialog_colours(const SettingsKit& kit) {
  ImGui::PushStyleColor(ImGuiCol_WindowBg, widgets::to_imgui(kit.palette[0]));
  ImGui::PushStyleColor(ImGuiCol_Border, widgets::to_imgui(kit.palette[8]));
  ImGui::PushStyleColor(ImGuiCol_TitleBg, widgets::to_imgui(kit.palette[1]));
  ImGui::PushStyleColor(ImGuiCol_TitleBgActive, widgets::to_imgui(kit.palette[1]));
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(kit.palette[4]));
  ImGui::PushStyleColor(ImGuiCol_ResizeGrip, widgets::to_imgui(kit.palette[9]));
  ImGui::PushStyleColor(ImGuiCol_ResizeGripHovered, widgets::to_imgui(kit.palette[3]));
  ImGui::PushStyleColor(ImGuiCol_ResizeGripActive, widgets::to_imgui(kit.palette[3]));
  // The number of colours pushed above, meant for the caller's PopStyleColor; it must change
  // together with the list.
  return 8;
}

}  // namespace quillmar::views::settings
