#pragma once
// The frame every modal dialog of the main window shares: a backdrop over the window's
// content that swallows every click, a centred card in the theme's dialog colours, the
// button looks, the text sizes, and the keyboard rules. Later dialogs of a frame lie above
// earlier ones.
//
// Keys: Escape counts on every press, auto-repeats included (a held Escape closes the next
// dialog too). Enter confirms only on a fresh press (never an auto-repeat) and never on
// the frame in which the dialog first shows, so the Enter that opened a dialog, or one
// held down, cannot accept it: a dangerous step needs a click or a new Enter press.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/style/style_ctx.h"
#include "gui/style/style_def.h"
#include "gui/style/theme.h"

namespace quillmar::views::dialogs {

using theme::Color32;

// What a dialog draws with: the theme in force and the style context of the settings page
// (the dialog buttons are settings buttons).
struct DialogContext {
  const theme::Theme* theme = nullptr;
  style::StyleCtx style{};
};

// The dialog colours of the theme: its chrome colour by name, else the fallback token.
struct DialogColours {
  Color32 card_fill;
  Color32 card_border;
  Color32 title;
  Color32 secondary_fill;
  Color32 field_fill;
  Color32 secondary_text;
  Color32 accent;
};
DialogColours dialog_colours(const theme::Theme& theme);

// The settings button at rest (or in the state the theme editor previews) with the fill,
// text and stroke given, no gradient, corner radius 8, font size 14.
style::ResolvedStyle dialog_button_style(const style::StyleCtx& ctx, Color32 fill, Color32 text, Color32 stroke,
                                         float stroke_width);
// White text on a fill whose red + green + blue is below 561, else #1A1A1A.
Color32 primary_text_colour(Color32 fill);

struct DialogButtonStyles {
  style::ResolvedStyle primary;
  style::ResolvedStyle secondary;
  style::ResolvedStyle danger;
};
DialogButtonStyles dialog_button_styles(const DialogContext& ctx, const DialogColours& colours);

// Card widths and heights for a content rectangle.
float notice_card_width(float content_width);       // content − 48 within 280..460
float text_prompt_card_width(float content_width);  // content − 48 within 260..420
float conflict_card_width(float content_width);     // content − 48 within 300..520
ImVec2 recovery_card_size(ImVec2 content);          // (− 40 within 320..760, − 40 within 360..540)

// The confirmation card's measures: its height, the message's visible height and whether
// the message scrolls, from the title's and message's heights and the content height.
struct ConfirmationLayout {
  float card_height = 0;
  float message_height = 0;
  bool scrolls = false;
};
ConfirmationLayout confirmation_layout(float title_height, float message_height, float content_height);

// Where dialogs lie: the main viewport's work area.
ImRect content_rect();
// A card of `size` centred on the content.
ImRect centred_card(ImVec2 size);
// Error lines under lists and fields.
inline constexpr Color32 DIALOG_ERROR_TEXT{0xD8, 0x68, 0x70, 255};

struct ModalFrame {
  const char* overlay_id = "";
  ImRect card{};  // the card's rectangle: its region for the click-outside rule
  float corner_radius = 14.0f;
  float inner_margin = 18.0f;
  bool clickable_outside = true;
};

// Draws the backdrop and the card (its fill painted as tall as the content) with `body`
// inside at the inner width; true when a click landed outside the card.
bool draw_modal_frame(const DialogColours& colours, const ModalFrame& frame, const std::function<void(float)>& body);

// Whether the dialog drawn under `overlay_id` shows for the first time on this frame;
// call once per frame before drawing it.
bool dialog_appearing(const char* overlay_id);
bool escape_pressed();
// A fresh Enter press on a dialog that showed on an earlier frame.
bool enter_confirms(bool appearing);

// The lines of `text` in the current font at `wrap_width` (none when not positive): breaks
// after spaces and between CJK characters, which Dear ImGui's own wrapping does not do.
std::vector<std::string> wrap_text_lines(std::string_view text, float wrap_width);
// Texts at a size in points, wrapped at the current wrap position.
void dialog_text(std::string_view text, float size, Color32 colour, bool bold = false);
// The height `text` takes at the size, wrapped at `wrap_width` (no wrap when negative).
float dialog_text_height(std::string_view text, float size, float wrap_width, bool bold = false);
void gap(float points);

// The button's size: as given, wider only where a translated label would not fit.
ImVec2 fitted_button_size(std::string_view label, const style::ResolvedStyle& look, ImVec2 size);
// A fixed-size dialog button in the style; true on its click. Disabled buttons wear the
// toolkit's disabled look and never click.
bool dialog_button(const char* id, std::string_view label, const style::ResolvedStyle& look, ImVec2 size,
                   bool enabled = true);

// A row laid out from the right edge of the available width towards the left: each call
// places the next button left of the one before.
class RightToLeftRow {
 public:
  explicit RightToLeftRow(float height, float spacing = 8.0f);
  bool button(const char* id, std::string_view label, const style::ResolvedStyle& look, ImVec2 size,
              bool enabled = true);
  ~RightToLeftRow();
  RightToLeftRow(const RightToLeftRow&) = delete;
  RightToLeftRow& operator=(const RightToLeftRow&) = delete;

 private:
  ImVec2 origin_;
  float right_;
  float height_;
  float spacing_;
};

}  // namespace quillmar::views::dialogs
