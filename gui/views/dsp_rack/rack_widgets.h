#pragma once
// The rack panel's own controls: the rack button (26 high, a fill, a 1-unit border, corner
// radius 2, its label at the window's body size, wrapped when it does not fit), the order
// arrows, the monitor button with its headphone icon, and texts at a given size. Shared by
// the panel and its presets popup.
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "gui/models/dsp_rack_panel.h"

namespace quillmar::views::dsp_rack {

inline constexpr float kRackButtonHeight = 26.0f;

struct RackButton {
  bool enabled = true;
  float width = 40.0f;
  std::string label;
  theme::Color32 text{};
  theme::Color32 fill{};
  theme::Color32 border{};
  std::string tooltip{};           // shown over the enabled button
  std::string disabled_tooltip{};  // shown over the disabled one, when not empty
};
// The plain rack button's colours (text 7 on fill 5), or white on the accent when switched on.
RackButton plain_button(const RackPalette& palette, bool switched_on = false);
// At the cursor; whether it was clicked. A label wider than the button is wrapped onto more
// lines, and the button grows taller for them (rack_button_height), never smaller text.
bool rack_button(const char* id, const RackButton& button);
// How high a button of that width is for its label: 26, or more for a label of more lines.
float rack_button_height(std::string_view label, float width);

// Whether "▲" and "▼" were clicked.
struct MoveClicks {
  bool up = false;
  bool down = false;
};
MoveClicks draw_move_controls(bool may_move_up, bool may_move_down, bool rendering, const RackPalette& palette);
// 24 × 26; clicked only when interactive.
bool monitor_button(bool slot_enabled, bool interactive, const RackPalette& palette, std::string_view tooltip);

// The size the panel's words are drawn at: the window's body size (the font size its text
// size setting gives), never below 9. The panel's first sizes (9 and below) came out a few
// pixels high on a common screen.
float rack_text_size();
// A control's width for its label at that size: the given width, or wider when the label
// (a translation, say) needs more.
float fitted_width(std::string_view label, float least);

// A label `width` wide and at least `height` high, its text at `size` vertically centred;
// a text wider than `width` wraps onto more lines and the label grows to hold them.
void sized_label(std::string_view text, float size, theme::Color32 colour, float width, float height);
// A text at `size` wrapped to the available width, as high as its lines.
void wrapped_label(std::string_view text, float size, theme::Color32 colour);
// How high such a text is wrapped to `width`.
float wrapped_height(std::string_view text, float size, float width);
// The column title of the slot list: at the panel's text size, a line high.
void column_label(std::string_view text, theme::Color32 colour, float width);
ImVec2 text_size(std::string_view text, float size);
void paint_text(ImDrawList& draw, ImVec2 at, float size, theme::Color32 colour, std::string_view text);

}  // namespace quillmar::views::dsp_rack
