/*
 * Draws the rack's buttons, arrows, monitor icon and labels straight into the window's draw list,
 * with the toolkit supplying only the hit areas and layout. Text goes through `font_at`, which
 * settles a font and the size to draw it at, so measuring and painting agree. Buttons and
 * fixed-width labels break their text with `label_lines`, which lets a control work out its height
 * before it is drawn. Colours pass through `faded`, so anything painted between `BeginDisabled`
 * and `EndDisabled` dims with the style's alpha. Nothing is kept between frames here: callers pass
 * in the state and act on the returned clicks.
 */
#include "gui/views/dsp_rack/rack_widgets.h"

#include <imgui_internal.h>

#include <array>
#include <cfloat>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::dsp_rack {
namespace {

using theme::Color32;

constexpr Color32 kSwitchedOnText{255, 255, 255, 255};
// The room a button leaves on either side of its label.
constexpr float kLabelInset = 3.0f;

// A font together with the size to draw it at. The two travel as a pair because the size that
// comes back from the font lookup may differ from the one asked for.
struct SizedFont {
  ImFont* font;
  float size;
};

// Without a loaded font for the size, the window's current font is used and scaled to exactly the
// size asked for.
SizedFont font_at(float size) {
  const auto scaled = widgets::font_for(style::FontWeight::Regular, size);
  if (scaled.font != nullptr) return {scaled.font, scaled.size};
  return {ImGui::GetFont(), size};
}

// The colour under the style's alpha, so a disabled control fades like the toolkit's own.
ImU32 faded(Color32 colour) { return ImGui::GetColorU32(widgets::to_imgui(colour)); }

// Speaks about the last submitted item, so it must be called before another item is added. The
// hover test has to allow disabled items, or the text explaining a disabled control would never
// show.
void show_tooltip(bool enabled, const std::string& tooltip, const std::string& disabled_tooltip) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  const std::string& text = enabled ? tooltip : disabled_tooltip;
  if (!text.empty()) ImGui::SetTooltip("%s", text.c_str());
}

float line_height(float size) { return font_at(size).size; }

// The label's lines at `size`: one where it fits `width`, else wrapped between words (a word
// wider than the line, as a run of Japanese is, between its characters). Never drawn smaller:
// a label that does not fit takes more lines instead.
std::vector<std::string_view> label_lines(std::string_view text, float size, float width) {
  // The lines are views into `text`, so they are valid only as long as the caller's characters
  // are. An empty text gives no lines at all, not one empty line.
  std::vector<std::string_view> lines;
  const SizedFont f = font_at(size);
  // The wrap call takes a scale rather than a size: a font made at 26 and drawn at 13 is measured
  // at 0.5.
  const float scale = f.font->FontSize > 0.0f ? f.size / f.font->FontSize : 1.0f;
  const char* s = text.data();
  const char* const end = text.data() + text.size();
  while (s < end) {
    const char* cut = f.font->CalcWordWrapPositionA(scale, s, end, std::max(width, 1.0f));
    // Each pass must move past `s`, or the loop would not end. The continuation bytes (10xxxxxx)
    // are taken along so that a UTF-8 character is never split between two lines.
    if (cut <= s) {
      // Not even one character fits: the line takes one whole character all the same.
      cut = s + 1;
      while (cut < end && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) ++cut;
    }
    // Blanks at a break belong to neither line: those before the cut are trimmed here, those after
    // it are skipped below. Otherwise they would count in the width and push a centred line off
    // its middle.
    const char* last = cut;
    while (last > s && last[-1] == ' ') --last;
    lines.emplace_back(s, static_cast<std::size_t>(last - s));
    s = cut;
    while (s < end && *s == ' ') ++s;
  }
  return lines;
}

void paint_centred(ImDrawList& draw, ImRect box, float size, Color32 colour, std::string_view text) {
  // The inset is the same one `rack_button_height` takes off, so the number of lines painted is
  // the number the button was made tall enough for.
  const std::vector<std::string_view> lines = label_lines(text, size, box.GetWidth() - 2.0f * kLabelInset);
  const SizedFont f = font_at(size);
  const float height = line_height(size) * static_cast<float>(lines.size());
  // Rounded down to a whole pixel so the glyphs stay sharp: one line of 13 in a box of 26 starts 6
  // below the top, not 6.5. A block taller than the box starts above it and is clipped evenly at
  // both ends.
  float y = std::floor(box.Min.y + (box.GetHeight() - height) * 0.5f);
  draw.PushClipRect(box.Min, box.Max, true);
  for (const std::string_view line : lines) {
    const float wide = text_size(line, size).x;
    const ImVec2 at(std::floor(box.Min.x + (box.GetWidth() - wide) * 0.5f), y);
    draw.AddText(f.font, f.size, at, faded(colour), line.data(), line.data() + line.size());
    y += line_height(size);
  }
  draw.PopClipRect();
}

}  // namespace

// Measures without wrapping (a wrap width of 0 means none). The end pointer is passed because a
// view need not be null-terminated.
ImVec2 text_size(std::string_view text, float size) {
  const SizedFont f = font_at(size);
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void paint_text(ImDrawList& draw, ImVec2 at, float size, Color32 colour, std::string_view text) {
  const SizedFont f = font_at(size);
  draw.AddText(f.font, f.size, at, faded(colour), text.data(), text.data() + text.size());
}

RackButton plain_button(const RackPalette& palette, bool switched_on) {
  RackButton b;
  b.text = switched_on ? kSwitchedOnText : palette[RackColour::Text];
  b.fill = switched_on ? palette[RackColour::Accent] : palette[RackColour::Button];
  b.border = palette[RackColour::Border];
  return b;
}

float rack_button_height(std::string_view label, float width) {
  const float size = rack_text_size();
  // An empty label has no lines but is counted as one, so the height is still that of a text line.
  const auto lines = static_cast<float>(std::max<std::size_t>(label_lines(label, size, width - 2.0f * kLabelInset).size(), 1));
  // Two lines of height 13 need 26 + 8 = 34; a single one needs 21 and so stays at the minimum of
  // 26.
  return std::max(kRackButtonHeight, std::ceil(lines * line_height(size)) + 8.0f);
}

bool rack_button(const char* id, const RackButton& button) {
  if (!button.enabled) ImGui::BeginDisabled();
  const ImVec2 size(button.width, rack_button_height(button.label, button.width));
  const bool clicked = ImGui::InvisibleButton(id, widgets::at_least_one_pixel(size));
  const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(r.Min, r.Max, faded(button.fill), 2.0f);
  draw.AddRect(r.Min, r.Max, faded(button.border), 2.0f, 0, 1.0f);
  paint_centred(draw, r, rack_text_size(), button.text, button.label);
  // Ends only after the painting, since the disabled block is what lowers the alpha `faded` reads.
  if (!button.enabled) ImGui::EndDisabled();
  show_tooltip(button.enabled, button.tooltip, button.disabled_tooltip);
  return clicked && button.enabled;
}

// Two 18 by 13 arrows stacked to the 26 of a rack button. Their ids are the same on every call, so
// a caller drawing several rows must push an id of its own for each.
MoveClicks draw_move_controls(bool may_move_up, bool may_move_down, bool rendering, const RackPalette& palette) {
  MoveClicks clicks;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const auto arrow = [&](const char* id, const char* glyph, float y, bool enabled, const char* tip) {
    // Placed from the position saved at the start, so the style's item spacing does not open a gap
    // between the arrows.
    ImGui::SetCursorScreenPos(ImVec2(at.x, y));
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(18.0f, 13.0f));
    paint_centred(*ImGui::GetWindowDrawList(), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), 8.0f,
                  palette[RackColour::Muted], glyph);
    if (!enabled) ImGui::EndDisabled();
    show_tooltip(enabled, i18n::translate(tip), std::string());
    return clicked && enabled;
  };
  // The group makes both arrows one item for the layout, so a following `SameLine` continues
  // beside the pair.
  ImGui::BeginGroup();
  clicks.up = arrow("##up", "▲", at.y, !rendering && may_move_up, "上移 Slot");
  clicks.down = arrow("##down", "▼", at.y + 13.0f, !rendering && may_move_down, "下移 Slot");
  ImGui::EndGroup();
  return clicks;
}

bool monitor_button(bool slot_enabled, bool interactive, const RackPalette& palette, std::string_view tooltip) {
  const ImVec2 size(24.0f, kRackButtonHeight);
  bool clicked = false;
  bool hovered = false;
  if (interactive) {
    clicked = ImGui::InvisibleButton("##monitor", widgets::at_least_one_pixel(size));
    hovered = ImGui::IsItemHovered();
  } else {
    // A dummy of the same size keeps the row aligned while taking no clicks; it can still be
    // hovered for its tooltip.
    ImGui::Dummy(size);
    hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  }
  const ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (interactive && hovered) draw.AddRectFilled(r.Min, r.Max, faded(palette[RackColour::RowHover]), 2.0f);
  const ImU32 ink = faded(slot_enabled ? palette[RackColour::MonitorActive] : palette[RackColour::Muted]);
  const ImVec2 c(r.GetCenter().x, r.GetCenter().y + 1.0f);
  // Nine points over the half circle from pi to 2 pi. As y grows downwards, this is the upper
  // half: k = 0 is the left end, k = 4 the top at `c.y - 6`, k = 8 the right end.
  std::array<ImVec2, 9> band{};
  for (std::size_t k = 0; k < band.size(); ++k) {
    const float a = std::numbers::pi_v<float> + static_cast<float>(k) * std::numbers::pi_v<float> / 8.0f;
    band[k] = ImVec2(c.x + 6.0f * std::cos(a), c.y + 6.0f * std::sin(a));
  }
  draw.AddPolyline(band.data(), static_cast<int>(band.size()), ink, 0, 1.5f);
  // The ear pieces: from each end of the band 5 down, then 2.5 inwards.
  for (const float side : {-1.0f, 1.0f}) {
    draw.AddLine(ImVec2(c.x + side * 6.0f, c.y), ImVec2(c.x + side * 6.0f, c.y + 5.0f), ink, 1.5f);
    draw.AddLine(ImVec2(c.x + side * 6.0f, c.y + 5.0f), ImVec2(c.x + side * 3.5f, c.y + 5.0f), ink, 1.5f);
  }
  if (hovered && !tooltip.empty()) ImGui::SetTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
  return clicked;
}

void sized_label(std::string_view text, float size, Color32 colour, float width, float height) {
  const std::vector<std::string_view> lines = label_lines(text, size, width);
  const float lines_height = line_height(size) * static_cast<float>(lines.size());
  // `height` is only a minimum: two lines of 13 under a minimum of 16 give 28.
  height = std::max(height, std::ceil(lines_height) + 2.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Reserves the space without adding an item, so hover queries afterwards still refer to the item
  // before. It moves the cursor, which is why `at` is read first.
  ImGui::ItemSize(ImVec2(width, height));
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.PushClipRect(at, ImVec2(at.x + width, at.y + height), true);
  float y = std::floor(at.y + (height - lines_height) * 0.5f);
  for (const std::string_view line : lines) {
    paint_text(draw, ImVec2(at.x, y), size, colour, line);
    y += line_height(size);
  }
  draw.PopClipRect();
}

float wrapped_height(std::string_view text, float size, float width) {
  // Must measure as `wrapped_label` draws, so a caller can reserve the room beforehand. The width
  // is kept at 1 or more because 0 would switch wrapping off.
  const SizedFont f = font_at(size);
  return f.font->CalcTextSizeA(f.size, FLT_MAX, std::max(width, 1.0f), text.data(), text.data() + text.size()).y;
}

void wrapped_label(std::string_view text, float size, Color32 colour) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const SizedFont f = font_at(size);
  const ImVec2 extent = f.font->CalcTextSizeA(f.size, FLT_MAX, width, text.data(), text.data() + text.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(f.font, f.size, at, faded(colour), text.data(), text.data() + text.size(), width);
  ImGui::ItemSize(ImVec2(width, extent.y));
}

float rack_text_size() { return std::max(ImGui::GetFontSize(), 9.0f); }

float fitted_width(std::string_view label, float least) {
  // The 10 covers the button's two insets of 3 and leaves 4 spare, so a label given this width
  // stays on one line: 50.2 becomes 51 + 10 = 61, with 55 inside the insets.
  return std::max(least, std::ceil(text_size(label, rack_text_size()).x) + 10.0f);
}

void column_label(std::string_view text, Color32 colour, float width) {
  const float size = rack_text_size();
  sized_label(text, size, colour, width, std::max(16.0f, std::ceil(size) + 2.0f));
}

}  // namespace quillmar::views::dsp_rack
