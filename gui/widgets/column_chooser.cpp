/*
 * Draws the column menu as a glass card at fixed offsets and reports what was pressed, without
 * changing the columns itself. Each frame draw_column_chooser() starts the popup, works out
 * whether the further section is open, places the card for that height and lets
 * draw_chooser_content() paint the buttons and grids. The section's state lives in the overlay
 * window's ImGui storage, so it outlasts the call. Grid cells are drawn directly, with text
 * measured in the same font that paints it.
 */
#include "gui/widgets/column_chooser.h"

#include <algorithm>
#include <cstring>

#include <imgui_internal.h>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/glass_surface.h"
#include "gui/widgets/text_fitting.h"

namespace quillmar::widgets {
namespace {

constexpr float kKeyFont = 12.5f;
constexpr float kLabelFont = 10.0f;

// Uses the same font lookup as chooser_text(), so a measured width is the width later painted;
// empty text needs no font and measures 0.
float chooser_text_width(float size, std::string_view text) {
  if (text.empty()) return 0.0f;
  const MenuFont f = menu_font({}, size);
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// `left_centre` is the middle of the text's left edge, or the middle of the whole text when
// `centred` is set. The corner is rounded to whole pixels to keep the glyphs sharp.
void chooser_text(ImDrawList& draw, float size, ImVec2 left_centre, ImU32 colour, std::string_view text,
                  bool centred = false) {
  if (text.empty()) return;
  const MenuFont f = menu_font({}, size);
  const ImVec2 extent = f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  const float x = centred ? left_centre.x - extent.x * 0.5f : left_centre.x;
  draw.AddText(f.font, f.size, ImVec2(std::round(x), std::round(left_centre.y - extent.y * 0.5f)), colour,
               text.data(), text.data() + text.size());
}

// Registers the rectangle with ImGui without moving the layout cursor, as the card places
// everything by coordinates. `hovered` is an output, and the result is true in the frame of the
// press.
bool chooser_button_behaviour(ImGuiID id, ImVec2 min, ImVec2 max, bool& hovered) {
  const ImRect bb(min, max);
  ImGui::ItemAdd(bb, id);
  bool held = false;
  return ImGui::ButtonBehavior(bb, id, &hovered, &held);
}

bool column_visible(const std::vector<list_engine::AssetColumn>& columns, std::string_view key) {
  return std::any_of(columns.begin(), columns.end(), [&](const auto& c) { return c.key == key && c.visible; });
}

// A 14-point box: filled with the accent and checked, or a soft box with a thin outline.
void check_box(ImDrawList& draw, ImVec2 centre, bool checked, const MenuStyle& style) {
  const ImVec2 min(centre.x - 7, centre.y - 7), max(centre.x + 7, centre.y + 7);
  if (checked) {
    draw.AddRectFilled(min, max, style.heading, 3.0f);
    const ImVec2 pts[3] = {{centre.x - 3.2f, centre.y}, {centre.x - 0.8f, centre.y + 2.6f}, {centre.x + 3.6f, centre.y - 3.0f}};
    draw.AddPolyline(pts, 3, IM_COL32_WHITE, 0, 1.5f);
  } else {
    draw.AddRectFilled(min, max, style.box_fill, 3.0f);
    draw.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), style.border, 3.0f, 0, 1.0f);
  }
}

bool chooser_button(ImDrawList& draw, ImGuiID id, ImVec2 min, ImVec2 max, std::string_view source) {
  const MenuStyle& style = current_menu_style();
  bool hovered = false;
  // The hit test comes before any painting because the hover state picks the fill and the text
  // colour.
  const bool pressed = chooser_button_behaviour(id, min, max, hovered);
  if (hovered) paint_hover_highlight(draw, min, max, 7);
  else draw.AddRectFilled(min, max, style.button_fill, 7.0f);
  draw.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), style.button_border, 7.0f, 0, 1.0f);
  chooser_text(draw, 13.0f, ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f),
               hovered ? style.hover_text : style.text, i18n::translate(source), true);
  return pressed;
}

// Packs the bits of both coordinates into 64 bits and mixes them. The multiplier is odd, so
// different bit patterns never give the same result: a card opened even a fraction of a point away
// has a new signature.
std::uint64_t chooser_signature(float x, float y) {
  std::uint32_t bx = 0, by = 0;
  std::memcpy(&bx, &x, sizeof bx);
  std::memcpy(&by, &y, sizeof by);
  return ((static_cast<std::uint64_t>(bx) << 32 | by) * 0x9E3779B97F4A7C15ull) ^ 1u;
}

}  // namespace

namespace {
// The gloss beside a column's name: its Chinese label in a Chinese window, whose names are
// the keys; none in another language, whose name is already the column's own word there.
std::optional<std::string> shown_subtitle(std::string_view key) {
  const auto label = list_engine::column_label(key);
  if (!label || i18n::current_language() != "zh") return std::nullopt;
  return std::string(*label);
}
}  // namespace

// Matches the offsets in draw_chooser_content(). 54 main keys in rows of 4 take 14 rows of 26,
// from 54 to 418; the section row ends at 454, and 12 of margin make 466. 46 further keys add 12
// rows, or 312, giving 778. Change these together with the layout or the key lists.
float column_chooser_height(bool further_open) { return further_open ? 778.0f : 466.0f; }

CardRect place_column_chooser(float px, float py, float h, const CardRect& screen) {
  float x = px, y = py;
  const float right = screen.x + screen.w, bottom = screen.y + screen.h;
  // On a screen 1000 wide a card opened at 400 would end at 1128, so it moves to 1000 - 8 - 728 =
  // 264. On one 700 wide that would be -36, and the left margin of 8 wins.
  if (x + kColumnChooserWidth > right - 8) x = std::max(screen.x + 8, right - 8 - kColumnChooserWidth);
  if (y + h > bottom - 8) y = std::max(screen.y + 8, bottom - 8 - h);
  return {x, y, kColumnChooserWidth, h};
}

GridCellText fit_grid_cell(std::string_view key, std::optional<std::string_view> label, float cell_w) {
  // The 30 points are the check box and its gap, the same offset at which the grid starts its
  // text. A cell of 176 leaves 146; a label 40 wide leaves the key 146 - 4 - 40 = 102. The key
  // keeps at least 24 however long the label is.
  const float budget = std::max(cell_w - 30.0f, 0.0f);
  const float wl = label ? chooser_text_width(kLabelFont, *label) : 0.0f;
  const float key_budget = label ? std::max(budget - 4.0f - wl, 24.0f) : budget;
  const MenuFont f = menu_font({}, kKeyFont);
  GridCellText out;
  out.key = truncate_to_width(f.font, f.size, key, key_budget);
  const float wk = chooser_text_width(kKeyFont, out.key);
  const float used = label ? wk + 4.0f + wl : wk;
  // The label is not shortened, so a long one can pass the budget even when the key fits; that
  // also asks for the tooltip. The half point absorbs rounding in the measured widths.
  out.needs_tooltip = out.key != key || used > budget + 0.5f;
  return out;
}

std::optional<std::string> paint_header_column_grid(const std::vector<list_engine::AssetColumn>& columns,
                                                    std::span<const std::string_view> keys, std::size_t per_row,
                                                    ImVec2 origin, float cw, float ch, const char* salt) {
  std::optional<std::string> clicked;
  if (keys.empty()) return clicked;
  const std::size_t cols = std::max<std::size_t>(per_row, 1);
  const MenuStyle& style = current_menu_style();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  ImGui::PushID(salt);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Cells fill row by row: with 4 per row, index 5 lands in column 1 of row 1.
    const float x0 = origin.x + static_cast<float>(i % cols) * cw;
    const float y0 = origin.y + static_cast<float>(i / cols) * ch;
    const float cy = y0 + ch * 0.5f;
    // The hit area is inset, so neighbouring cells never share a point and one click cannot hit
    // two of them.
    const ImVec2 hit_min(x0 + 2, y0 + 1), hit_max(x0 + cw - 2, y0 + ch - 1);
    bool hovered = false;
    if (chooser_button_behaviour(ImGui::GetCurrentWindow()->GetID(static_cast<int>(i)), hit_min, hit_max, hovered))
      clicked = std::string(keys[i]);
    if (hovered) paint_hover_highlight(draw, hit_min, hit_max, 6);
    check_box(draw, ImVec2(x0 + 15, cy), column_visible(columns, keys[i]), style);
    const auto subtitle = shown_subtitle(keys[i]);
    // A view into `subtitle`, which must therefore live as long as the label is used in this pass.
    const auto label = subtitle ? std::optional<std::string_view>(*subtitle) : std::nullopt;
    const std::string name = list_engine::shown_column_name(keys[i]);
    const GridCellText fitted = fit_grid_cell(name, label, cw);
    const float wk = chooser_text_width(kKeyFont, fitted.key);
    chooser_text(draw, kKeyFont, ImVec2(x0 + 30, cy), hovered ? style.hover_text : style.text, fitted.key);
    if (label) chooser_text(draw, kLabelFont, ImVec2(x0 + 30 + wk + 4, cy), hovered ? style.hover_text : style.disabled_text, *label);
    if (hovered && fitted.needs_tooltip) {
      const std::string tip = subtitle ? name + " " + *subtitle : name;
      ImGui::SetTooltip("%s", tip.c_str());
    }
  }
  ImGui::PopID();
  return clicked;
}

namespace {

struct ChooserParts {
  bool show_all = false, restore = false;
  std::optional<std::string> key{};
};

// The card's content at (x, y); flips the stored section state when its row is clicked.
ChooserParts draw_chooser_content(const std::vector<list_engine::AssetColumn>& columns, float x, float y,
                                  bool further_open, ImGuiStorage& storage, ImGuiID open_id) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const MenuStyle& style = current_menu_style();
  ChooserParts parts;
  ImGui::PushID("hdrbtn");
  // Two buttons of 347 with a gap of 10 span 12 to 716, the same width as four grid cells of 176.
  parts.show_all = chooser_button(draw, window->GetID(0), ImVec2(x + 12, y + 12), ImVec2(x + 359, y + 42), "显示全部元数据");
  parts.restore = chooser_button(draw, window->GetID(1), ImVec2(x + 369, y + 12), ImVec2(x + 716, y + 42), "恢复默认列表");
  ImGui::PopID();
  const auto main_keys = list_engine::main_column_keys();
  parts.key = paint_header_column_grid(columns, main_keys, 4, ImVec2(x + 12, y + 54), 176, 26, "hdrcol");
  const ImVec2 row_min(x + 12, y + 426), row_max(x + 716, y + 454);
  bool hovered = false;
  if (chooser_button_behaviour(window->GetID("header-extra-row"), row_min, row_max, hovered))
    storage.SetInt(open_id, further_open ? 0 : 1);
  if (hovered) paint_hover_highlight(draw, row_min, row_max, 6);
  const float cy = (row_min.y + row_max.y) * 0.5f;
  const ImU32 colour = hovered ? style.hover_text : style.text;
  paint_menu_arrow(draw, x + 22, cy, 11.0f, colour, further_open);
  chooser_text(draw, 12.5f, ImVec2(x + 40, cy), colour, i18n::translate("更多元数据"));
  if (further_open) {
    const auto further_keys = list_engine::further_column_keys();
    if (auto key = paint_header_column_grid(columns, further_keys, 4, ImVec2(x + 12, y + 454), 176, 26, "hdrextra"))
      parts.key = std::move(key);
  }
  return parts;
}

bool any_further_visible(const std::vector<list_engine::AssetColumn>& columns) {
  const auto keys = list_engine::further_column_keys();
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return column_visible(columns, k); });
}

}  // namespace

ColumnChooserOutcome draw_column_chooser(const ColumnChooserInput& in) {
  ColumnChooserOutcome out;
  if (!in.columns) return out;
  const GlassPopupStart start =
      start_glass_popup(in.glass, chooser_signature(in.x, in.y), in.opened_this_frame, out.wants_frame);
  if (start.escaped) {
    out.close = true;
    return out;
  }
  const ImGuiIO& io = ImGui::GetIO();
  const CardRect screen{0, 0, io.DisplaySize.x, io.DisplaySize.y};
  const bool ready = start.ready;
  const bool clicked = start.clicked;
  if (begin_popup_overlay("##ctxmenu-header-overlay")) {
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID open_id = ImGui::GetID("header-extra-metadata-open");
    // -1 means the row was never clicked. Until then the section follows the columns and is open
    // while any further column is visible; after a click the stored 0 or 1 decides.
    const int stored = storage.GetInt(open_id, -1);
    out.further_open = stored < 0 ? any_further_visible(*in.columns) : stored != 0;
    if (!ready) {
      out.waiting = true;
      // No card has been placed yet, so a click anywhere closes the menu.
      out.close = clicked;
    } else {
      const CardRect card = place_column_chooser(in.x, in.y, column_chooser_height(out.further_open), screen);
      paint_glass_card(*ImGui::GetWindowDrawList(), ImVec2(card.x, card.y), ImVec2(card.x + card.w, card.y + card.h), 12);
      const ChooserParts parts = draw_chooser_content(*in.columns, card.x, card.y, out.further_open, storage, open_id);
      out.show_all = parts.show_all;
      // At most one action is reported per frame: show all comes before restore, and both come
      // before a toggled cell.
      out.restore_default = !parts.show_all && parts.restore;
      if (!out.show_all && !out.restore_default) out.toggled = parts.key;
      const ImVec2 p = io.MousePos;
      const bool inside = p.x >= card.x && p.y >= card.y && p.x <= card.x + card.w && p.y <= card.y + card.h;
      out.close = clicked && !inside;
    }
  }
  end_popup_overlay();
  // The backdrop slot is shared with the context menu card, so it is released once this menu
  // closes.
  if (out.close) clear_glass_backdrop(kContextMenuBackdrop);
  return out;
}

}  // namespace quillmar::widgets
