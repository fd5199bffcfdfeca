#pragma once
// The settings window's own widget kit. One `SettingsKit` is built at the start of every
// settings frame: the twelve palette colours from the theme and the accent, the font-size
// offset of the text-size step, the eleven settings classes resolved once (one registry
// lock for the frame, not one per widget) with their hover switches, the theme in force and
// the style context that reports painted rectangles to the theme editor. A default kit
// (before any settings frame) draws with the built-in fallback styles.
//
// The controls draw through the widget kit, show the settings hover overlay (the accent at
// alpha 24) while hovered unless the theme switches their class's hover off, and record
// (rect, class) for the theme editor's picker. They return what ImGui said of them; the page
// reacts.
#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/style/style_class.h"
#include "gui/style/style_ctx.h"
#include "gui/style/style_def.h"
#include "gui/style/theme.h"
#include "gui/widgets/dropdown.h"
#include "gui/widgets/styled_surface.h"

namespace quillmar::views::settings {

using style::ComponentClass;
using style::ResolvedStyle;
using theme::Color32;
using widgets::Response;

inline constexpr std::size_t kSettingsClassCount = 11;
// The settings classes in order, SettingsHeaderBg … SettingsToggle.
std::size_t settings_class_index(ComponentClass component);  // kSettingsClassCount outside them

// The twelve palette slots (toolkit colours): 0 list surface, 1 shell top, 2 navigation,
// 3 accent, 4 title, 5 label, 6 muted, 7 button fill, 8 default border, 9 subtle border,
// 10 field background, 11 outline.
using SettingsPalette = std::array<Color32, 12>;
SettingsPalette initial_palette();
// The theme's chrome tokens where it has them, else its base colours; slot 3 the accent and
// slot 11 the base default border always.
SettingsPalette palette_from_theme(const theme::Theme& theme, Color32 accent);
// −1 for the small text size (0), +1 for the large one (2), else 0.
float font_size_offset(std::uint64_t font_size);

struct SettingsKit {
  SettingsPalette palette = initial_palette();
  float font_offset = 0;
  std::array<std::optional<ResolvedStyle>, kSettingsClassCount> styles{};
  std::array<std::optional<bool>, kSettingsClassCount> hover_enabled{};
  const theme::Theme* theme = nullptr;
  style::StyleCtx ctx{};

  // The cached style of the class, else its fallback.
  ResolvedStyle style(ComponentClass component) const;
  // Whether the class shows the hover overlay: its switch, else on for the navigation item,
  // button, field and toggle and off for every other class.
  bool hover_on(ComponentClass component) const;
  void record(const Response& response, ComponentClass component) const;
};

// The frame's kit: palette, offset, styles and switches from the registry in one lock.
SettingsKit build_kit(const theme::Theme& theme, const style::StyleCtx& ctx, std::uint64_t font_size);
// The built-in style of a class with the kit's palette and offset.
ResolvedStyle fallback_style(const SettingsKit& kit, ComponentClass component);

// --- contrast rules ---
float luminance(Color32 colour);
// Squared RGB distance at most 1599.
bool colours_close(Color32 a, Color32 b);
// Dark: c × 0.66 + 86.7; light: c × 0.76; opaque.
Color32 control_contrast_outline(Color32 colour);
// Dark: c × 0.82 + 45.9; light: c × 0.28 + 183.6, or the background × 0.9 when that is close.
Color32 field_background_for(Color32 background);
ResolvedStyle contrast_settings_control_style(const SettingsKit& kit, ResolvedStyle s);
ResolvedStyle contrast_feedback_style(ResolvedStyle s, Color32 background);
// The button look; a primary one wears the style's selected visuals.
ResolvedStyle button_style(const SettingsKit& kit, bool primary);

// The accent at alpha 24 (toolkit colour).
Color32 settings_hover_overlay_color(const SettingsKit& kit);
void paint_settings_hover_overlay(const SettingsKit& kit, const Response& response, ComponentClass component,
                                  float corner_radius);

// --- text and layout ---
Response label(const SettingsKit& kit, std::string_view text);
Response muted_label(const SettingsKit& kit, std::string_view text);
// The same, wrapping `wrap_width` right of where they start (a column of a fixed width).
Response label(const SettingsKit& kit, std::string_view text, float wrap_width);
Response muted_label(const SettingsKit& kit, std::string_view text, float wrap_width);
// A label in a cell of a fixed size, vertically centred and clipped to it, recorded with
// its class.
void fixed_label(const SettingsKit& kit, ComponentClass component, std::string_view text, ImVec2 size);
void heading(const SettingsKit& kit, std::string_view title, std::optional<std::string_view> subtitle);
void section(const SettingsKit& kit, std::string_view title, std::optional<std::string_view> description);
// min(available width, 170).
float row_label_width(float available);
// The label cell (at most 170 × 32), 8 points, then the control in a scope at most 520 wide.
void row(const SettingsKit& kit, std::string_view label_text, const std::function<void()>& control);
void button_row(const std::function<void()>& content);

// --- controls ---
Response button(const SettingsKit& kit, std::string_view id, std::string_view text, bool primary);
Response sized_button(const SettingsKit& kit, std::string_view id, std::string_view text, bool primary, ImVec2 size);
// A button in a look of the caller's (the shortcut key box), with the kit's overlay and record.
Response styled_button_sized(const SettingsKit& kit, std::string_view id, std::string_view text,
                             const ResolvedStyle& look, ImVec2 size);
Response selectable_button_sized(const SettingsKit& kit, std::string_view id, std::string_view text, bool selected,
                                 ImVec2 size);
Response settings_link(const SettingsKit& kit, std::string_view text);
Response checkbox(const SettingsKit& kit, bool& value, std::string_view text);
// max(the field style's box width, 84).
float dropdown_width(const SettingsKit& kit);
widgets::DropdownResult dropdown_with_tooltip(const SettingsKit& kit, std::string_view id,
                                              std::string_view current_label, std::span<const std::string> options,
                                              std::optional<std::string_view> tooltip);
Response text_field(const SettingsKit& kit, std::string_view id, std::string& text);
Response readonly_field_sized(const SettingsKit& kit, std::string_view text, ImVec2 size);
// `format` is ImGui's number format with the suffix ("%.1f dB").
Response settings_slider(const SettingsKit& kit, std::string_view id, float& value, float low, float high,
                         const char* format);

// --- localised dropdowns ---
enum class OptionKind : std::uint8_t { GridWaveformColour, AmplitudeMode, ImportBehavior, ListLayout, Stretch,
                                       OutputConfiguration, PlainText };
// The Chinese label a stored value shows (before translation).
std::string option_label(OptionKind kind, std::string_view value);
std::optional<std::size_t> translated_dropdown_with_tooltip(const SettingsKit& kit, OptionKind kind,
                                                            std::string_view id, std::string_view current,
                                                            std::span<const std::string> values,
                                                            std::string_view tooltip);

// Hover text of the last drawn item while it is hovered.
void hover_text(const Response& response, std::string_view text);
// A dialog window over the settings window in its palette: the list-surface fill, the
// default border, the title bar and resize grip in the settings colours and the title text.
// Returns how many colours were pushed (pop them after `ImGui::Begin`).
int push_settings_dialog_colours(const SettingsKit& kit);
// Black at alpha 120 over `pos`/`size` as a window of its own, so it takes the clicks beneath a
// dialog; `to_front` raises it over every window drawn before it.
void dim_backdrop(const char* id, ImVec2 pos, ImVec2 size, bool to_front);

}  // namespace quillmar::views::settings
