#pragma once
// The inspector's rows (colour, slider, weight, logo colour mode, checkboxes, reset) and
// the companion text row; `draw_member` is declared in theme_editor_view.h.
#include <optional>
#include <string_view>

#include "gui/models/theme_editor_requests.h"
#include "gui/style/style_def.h"
#include "gui/style/theme_color.h"

namespace quillmar::views::theme_editor {

// A label and a swatch of the colour; true on a click of the swatch.
bool color_row(std::string_view label, std::string_view identity, theme::Color32 colour);
// The weight dropdown; the chosen weight when it differs from `weight`.
std::optional<style::FontWeight> weight_row(style::FontWeight weight);
// The logo's colour mode ("金色" or "自定义颜色"); changes `layered` when switched.
bool logo_color_mode_row(style::StyleOverride& layered, theme::Color32 gold);
// "重置" at the right end of a row; true on a click.
bool property_reset_button();
// The text colour of another class, with its reset.
void companion_text_row(const ThemeEditorView& view, requests::TeQueue& queue, style::Page page,
                        style::ComponentClass component, style::InteractionState state, std::string_view label);

}  // namespace quillmar::views::theme_editor
