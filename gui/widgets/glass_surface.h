#pragma once
// Frosted glass: the colours a theme gives the glass cards (`GlassStyle`) and the context
// menus (`MenuStyle`, one per GUI thread, set each frame a menu is open), the card painter
// (shadow, the blurred backdrop, tint, border and inner rim), the rounded hover fill, and
// the backdrop pipeline of a popup: asking the window for a screenshot, blurring it into a
// texture and painting the part under the card (gui/models/glass_backdrop.h).
#include <imgui.h>

#include <cstdint>
#include <string_view>

#include "gui/models/glass_backdrop.h"
#include "gui/style/theme_color.h"

namespace quillmar::theme {
struct Theme;
}
namespace quillmar::style {
struct ResolvedStyle;
}

namespace quillmar::widgets {

inline constexpr std::string_view kContextMenuBackdrop = "context-menu";

// Straight-alpha colours (ImGui's own form).
struct GlassStyle {
  ImU32 fill = 0, border = 0;
  float border_width = 1.0f;
  ImU32 highlight = 0, shadow = 0, soft_fill = 0, tint = 0, rim = 0, separator = 0;
};
GlassStyle glass_style(const theme::Theme& theme);

struct MenuStyle {
  std::string_view font_family{};  // empty: the toolkit's current font
  ImU32 hover_from = 0, hover_to = 0;
  float hover_angle = 0.0f;
  ImU32 hover_text = 0, card_fill = 0, border = 0, heading = 0, text = 0, disabled_text = 0, secondary_text = 0,
        glass_tint = 0, glass_rim = 0, separator = 0, highlight = 0, shadow = 0, box_fill = 0;
  float border_width = 1.0f;
  // A sidebar tree's row style that fills with a gradient fills the card with it (toolkit
  // colours) in place of `card_fill`.
  bool card_gradient = false;
  theme::Color32 card_gradient_from{}, card_gradient_to{};
  float card_gradient_angle = 0.0f;
  // The column chooser's buttons.
  ImU32 button_fill = 0, button_border = 0;
};
// `row`: the registry style of a sidebar tree's menu (none: the glass look). It gives the
// font, the card's fill (flat or its gradient), border and border width, the text colour, the tint (its fill), the
// separator (its stroke colour) and the disabled text; the hover fill leans toward that tint.
MenuStyle menu_style(const theme::Theme& theme, const style::ResolvedStyle* row = nullptr);
// From the toolkit's colours, for a frame with no theme at hand.
MenuStyle menu_style_from_toolkit();

void set_menu_style(const MenuStyle& style);
// The thread's menu style; the toolkit's colours until one is set.
const MenuStyle& current_menu_style();

// A font of the family at the size (the toolkit's current font when none is baked).
struct MenuFont {
  ImFont* font = nullptr;
  float size = 13.0f;
};
MenuFont menu_font(std::string_view family, float size);

void paint_hover_highlight(ImDrawList& draw, ImVec2 min, ImVec2 max, float radius);
// The menus' arrows ("▶", "▼") as filled triangles of the text size, whatever font is
// chosen: `x` is the arrow's left edge (its right edge when right-aligned).
void paint_menu_arrow(ImDrawList& draw, float x, float cy, float size, ImU32 colour, bool down, bool right_aligned = false);
// The context menu's card from the thread's menu style and the "context-menu" backdrop.
void paint_glass_card(ImDrawList& draw, ImVec2 min, ImVec2 max, float radius);
// Any other glass popup, from its own colours and backdrop.
void paint_glass_surface(ImDrawList& draw, ImVec2 min, ImVec2 max, const GlassStyle& style, std::string_view name,
                         float radius);

// Advances the popup's backdrop for this frame (the screen rectangle in points): takes a
// screenshot that answers the pending request, blurs and uploads it, and asks the window
// for a new one when needed. True when the popup may be shown; `wants_frame` is set when
// the caller should ask for another frame at once.
bool prepare_glass_backdrop(std::string_view name, std::uint64_t signature, glass::Rect screen, bool& wants_frame);
void paint_blurred_backdrop(ImDrawList& draw, ImVec2 min, ImVec2 max, std::string_view name, float radius);
// Forgets the popup's backdrop in the current viewport (a popup that closes).
void clear_glass_backdrop(std::string_view name);
// What a full-screen glass popup (the context menu, the column chooser) learns as its frame
// starts: Escape closed it (its backdrop forgotten); else whether its backdrop is ready
// (always without glass) and whether a click landed anywhere, not counting the frame that
// opened it.
struct GlassPopupStart {
  bool escaped = false;
  bool ready = false;
  bool clicked = false;
};
GlassPopupStart start_glass_popup(bool glass, std::uint64_t signature, bool opened_this_frame, bool& wants_frame);
// The borderless, unpadded full-screen window a hand-drawn popup paints into, brought to
// the front; true when it is open. `end_popup_overlay` always follows.
bool begin_popup_overlay(const char* name);
void end_popup_overlay();

// The window's half of the screenshots: after a frame in which one was asked for, reads
// the drawn back buffer (`width` × `height` physical pixels) and delivers it to the next
// frame. Needs the window's GL context current.
void read_back_requested_screenshots(int width, int height);

}  // namespace quillmar::widgets
