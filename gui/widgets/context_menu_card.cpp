/*
 * Lays out, paints and hit-tests a context menu and its submenus in one immediate pass, and
 * returns the chosen action. draw_context_menu_card() starts the glass popup; once the backdrop is
 * ready, draw_card_body() measures the items, places the card, draws its rows and gathers the
 * submenu rows as anchors. draw_submenus() runs after that, so its cards lie on top and their
 * choice wins. Apart from ImGui's own state, the label of the open sticky submenu is what this
 * code remembers between frames. The caller carries out the action.
 */
#include "gui/widgets/context_menu_card.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/i18n/i18n.h"
#include "gui/models/sidebar_state.h"
#include "gui/widgets/glass_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/item_size.h"

namespace quillmar::widgets {
namespace {

namespace cm = context_menu;

constexpr std::string_view kBoldFamily = "misans-bold";
constexpr const char* kOverlayName = "##ctxmenu-overlay";

// A colour text that does not parse is shown as mid grey, so the cell stays visible and can still
// be clicked.
ImU32 menu_swatch_colour(std::string_view text) {
  const auto c = sidebar_tree::parse_hex(text);
  if (!c) return IM_COL32(0xA0, 0xA0, 0xA0, 255);
  return IM_COL32(c->r, c->g, c->b, 255);
}

// Measures with the font that menu_text() paints with, so widths worked out for the card hold for
// the painted text.
float text_width(std::string_view family, float size, std::string_view text) {
  if (text.empty()) return 0.0f;
  const MenuFont f = menu_font(family, size);
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// One line anchored at its left (or right) edge and vertically centred on cy.
float menu_text(ImDrawList& draw, std::string_view family, float size, float x, float cy, ImU32 colour,
                std::string_view text, bool right_aligned = false) {
  if (text.empty()) return 0.0f;
  const MenuFont f = menu_font(family, size);
  const ImVec2 extent = f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  const float left = right_aligned ? x - extent.x : x;
  draw.AddText(f.font, f.size, ImVec2(std::round(left), std::round(cy - extent.y * 0.5f)), colour, text.data(),
               text.data() + text.size());
  return extent.x;
}

constexpr std::string_view kCheckPrefix = "✓  ";

// A text that starts with "✓  ": the check mark is drawn as a stroke of the text size
// before the rest (a chosen system font need not hold the mark).
float menu_checked_text(ImDrawList& draw, std::string_view family, float size, float x, float cy, ImU32 colour,
                        std::string_view text) {
  if (!text.starts_with(kCheckPrefix)) return menu_text(draw, family, size, x, cy, colour, text);
  // At size 15 the mark takes 12 points and its stroke is 1.8 thick; the floor of 1.2 keeps it
  // visible at small sizes.
  const float s = size * 0.8f;
  const ImVec2 pts[3] = {{x + s * 0.08f, cy}, {x + s * 0.38f, cy + s * 0.32f}, {x + s * 0.92f, cy - s * 0.36f}};
  draw.AddPolyline(pts, 3, colour, 0, std::max(1.2f, size * 0.12f));
  // The width of two spaces stands in for those of the prefix. The remaining text starts after
  // mark and gap, and the returned width covers all of it.
  const float gap = s + text_width(family, size, "  ");
  return gap + menu_text(draw, family, size, x + gap, cy, colour, text.substr(kCheckPrefix.size()));
}

// Both edges count as inside, so a point on the border between two rows belongs to both; callers
// that need one row take the first match.
bool contains(const CardRect& r, ImVec2 p) { return p.x >= r.x && p.y >= r.y && p.x <= r.x + r.w && p.y <= r.y + r.h; }
ImVec2 rmin(const CardRect& r) { return {r.x, r.y}; }
ImVec2 rmax(const CardRect& r) { return {r.x + r.w, r.y + r.h}; }

// A row that senses hover and clicks; true on a click with the primary button.
bool menu_button(ImGuiID id, ImVec2 min, ImVec2 max, bool& hovered) {
  const ImRect bb(min, max);
  ImGui::ItemAdd(bb, id);
  bool held = false;
  return ImGui::ButtonBehavior(bb, id, &hovered, &held);
}

// Builds a row's identity from its role, the menu kind and a text. Callers pass the untranslated
// label or an index, so a change of language does not alter it. Two rows of one menu with the same
// role and text would share an identity.
ImGuiID menu_id(const char* salt, cm::MenuKind kind, std::string_view discriminator) {
  ImGui::PushID(salt);
  ImGui::PushID(static_cast<int>(kind));
  // An empty discriminator (the clear-colour row) still hashes a real, empty text.
  const std::string text(discriminator);
  const ImGuiID id = ImGui::GetID(text.c_str(), text.c_str() + text.size());
  ImGui::PopID();
  ImGui::PopID();
  return id;
}

// Bundles references for the row painters. It owns nothing, so it must not outlive the input,
// metrics and style it was made from.
struct RowContext {
  const MenuCardInput& in;
  const MenuMetrics& m;
  const MenuStyle& style;
  ImDrawList& draw;
};

// Draws `count` colour cells and returns the index of the clicked one. `palette` picks the fixed
// colour table and its own action kind; otherwise the colours come from the caller's palette,
// which must then hold at least `count` entries.
std::optional<cm::Act> swatch_grid(const RowContext& c, ImVec2 min, ImVec2 max, std::size_t count, bool palette) {
  std::optional<cm::Act> chosen;
  const std::size_t cols = std::max<std::size_t>(c.m.swatch_columns, 1);
  const float cell_w = (max.x - min.x) / static_cast<float>(cols);
  const float cell_h = c.m.swatch_row_height;
  for (std::size_t i = 0; i < count; ++i) {
    // In a row 210 wide with 6 columns a cell is 35 wide, and index 8 falls in column 2 of row 1.
    const float x0 = min.x + static_cast<float>(i % cols) * cell_w;
    const float y0 = min.y + static_cast<float>(i / cols) * cell_h;
    const ImVec2 hit_min(x0 + 3, y0 + 1), hit_max(x0 + cell_w - 3, y0 + cell_h - 1);
    bool hovered = false;
    const std::string disc = std::to_string(i);
    const ImGuiID id = menu_id(palette ? "stpal" : "sw", c.in.kind, disc);
    if (menu_button(id, hit_min, hit_max, hovered))
      chosen = cm::Act{palette ? cm::ActKind::PaletteColor : cm::ActKind::Color, {}, i, {}};
    if (hovered) paint_hover_highlight(c.draw, ImVec2(hit_min.x, y0 + 2), ImVec2(hit_max.x, y0 + cell_h - 2), 6);
    const std::string_view colour = palette ? cm::kPaletteColours[i] : std::string_view((*c.in.palette)[i]);
    const ImVec2 centre(x0 + cell_w * 0.5f, y0 + cell_h * 0.5f);
    c.draw.AddRectFilled(ImVec2(centre.x - c.m.swatch_width * 0.5f, centre.y - c.m.swatch_height * 0.5f),
                         ImVec2(centre.x + c.m.swatch_width * 0.5f, centre.y + c.m.swatch_height * 0.5f),
                         menu_swatch_colour(colour), 4.0f);
  }
  return chosen;
}

// One entry in its row: what it paints by its kind, and what a click on it chooses.
std::optional<cm::Act> draw_item(const RowContext& c, const cm::Item& item, ImVec2 min, ImVec2 max) {
  // The rows of the user menu start closer to the edge than those of the other kinds.
  const float inset = c.in.kind == cm::MenuKind::User ? 5.0f : 12.0f;
  const float cy = (min.y + max.y) * 0.5f;
  const ImVec2 hl_min(min.x + 4, min.y), hl_max(max.x - 4, max.y);
  const std::string_view shown = cm::shown_text(item);
  const std::string text = shown.empty() ? std::string{} : i18n::translate(shown);
  const float fs = c.m.item_font_size;
  const std::string_view family = c.style.font_family;
  bool hovered = false;
  switch (item.kind) {
    case cm::ItemKind::Action:
    case cm::ItemKind::ActiveAction: {
      // The identity and the returned entry both use the source label, while the translated text
      // is only painted.
      const bool clicked = menu_button(menu_id("menu-action", c.in.kind, item.label), hl_min, hl_max, hovered);
      const bool lit = hovered || item.kind == cm::ItemKind::ActiveAction;
      if (lit) paint_hover_highlight(c.draw, hl_min, hl_max, 6);
      menu_text(c.draw, family, fs, min.x + inset, cy, lit ? c.style.hover_text : c.style.text, text);
      if (clicked) return cm::Act{cm::ActKind::Entry, item.label, 0, {}};
      return std::nullopt;
    }
    case cm::ItemKind::Disabled:
      menu_text(c.draw, family, fs, min.x + inset, cy, c.style.disabled_text, text);
      // A disabled row is no ImGui button and cannot be chosen; a plain rectangle test is enough
      // to show its reason.
      if (!item.reason.empty() && ImGui::IsMouseHoveringRect(hl_min, hl_max, false))
        ImGui::SetTooltip("%s", i18n::translate(item.reason).c_str());
      return std::nullopt;
    case cm::ItemKind::Submenu: {
      const ImGuiID id = menu_id("menu-submenu", c.in.kind, item.label);
      // Registered for hover only: clicking a submenu row chooses nothing, and draw_submenus()
      // opens the card from the pointer's position.
      ImGui::ItemAdd(ImRect(hl_min, hl_max), id);
      hovered = ImGui::ItemHoverable(ImRect(hl_min, hl_max), id);
      if (hovered) paint_hover_highlight(c.draw, hl_min, hl_max, 6);
      const ImU32 colour = hovered ? c.style.hover_text : c.style.text;
      menu_text(c.draw, family, fs, min.x + inset, cy, colour, text);
      paint_menu_arrow(c.draw, max.x - inset, cy, fs, colour, false, true);
      return std::nullopt;
    }
    case cm::ItemKind::Separator:
      c.draw.AddLine(ImVec2(min.x + inset, std::round(cy) + 0.5f), ImVec2(max.x - inset, std::round(cy) + 0.5f),
                     c.style.separator, 1.0f);
      return std::nullopt;
    case cm::ItemKind::Section:
      menu_text(c.draw, kBoldFamily, c.m.section_font_size, min.x + inset, cy + 2, c.style.heading, text);
      return std::nullopt;
    case cm::ItemKind::ColorRow:
      // Without a palette the count is 0, so the grid never reads through the null pointer.
      return swatch_grid(c, min, max, c.in.palette ? c.in.palette->size() : 0, false);
    case cm::ItemKind::PaletteRow: return swatch_grid(c, min, max, std::size(cm::kPaletteColours), true);
    case cm::ItemKind::ClearColor: {
      const bool clicked = menu_button(menu_id("menu-clear-color", c.in.kind, {}), hl_min, hl_max, hovered);
      if (hovered) paint_hover_highlight(c.draw, hl_min, hl_max, 6);
      menu_text(c.draw, family, c.m.small_font_size, min.x + inset, cy,
                hovered ? c.style.hover_text : c.style.disabled_text, i18n::translate("清除颜色"));
      if (clicked) return cm::Act{cm::ActKind::ClearColor, {}, 0, {}};
      return std::nullopt;
    }
    case cm::ItemKind::Text:
      menu_checked_text(c.draw, kBoldFamily, fs, min.x + inset, cy, c.style.text, std::string(kCheckPrefix) + item.label);
      return std::nullopt;
    case cm::ItemKind::UserHeader:
      // The two lines hang from the row's top at fixed offsets and not from its centre, so the
      // header row must be tall enough for both.
      menu_text(c.draw, kBoldFamily, 15.0f, min.x + inset, min.y + 17, IM_COL32(0x09, 0x9D, 0x84, 255), c.in.header_text);
      menu_text(c.draw, {}, 11.5f, min.x + inset, min.y + 37, c.style.secondary_text, c.in.account_text);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Only the user menu changes the sizes; the other kinds take the defaults of MenuMetrics.
MenuMetrics menu_metrics(cm::MenuKind kind) {
  MenuMetrics m;
  if (kind == cm::MenuKind::User) {
    m.min_width = 211.0f;
    m.item_height = 36.0f;
    m.inner_margin = 4.0f;
    m.separator_height = 7.0f;
    m.submenu_row_height = 36.0f;
    m.corner_radius = 8.0f;
  }
  return m;
}

// Derives a menu's sizes from a list's row style, so that the menu follows the font chosen there.
// With font size 13 the items get 13 + 8 = 21, the section text 11.5 and the section row its floor
// of 18, as 17.5 is too low. The swatch row takes its floor of 22, since 12.5 + 6 is only 18.5.
MenuMetrics menu_metrics_for_row_style(float font_size, float row_height, float corner_radius) {
  // max() that also turns a value that is not a number into the floor.
  auto at_least = [](float v, float floor) { return v > floor ? v : floor; };
  MenuMetrics m = menu_metrics(cm::MenuKind::File);
  m.item_font_size = at_least(font_size, 8.0f);
  m.section_font_size = at_least(font_size - 1.5f, 8.0f);
  m.small_font_size = at_least(font_size - 0.5f, 8.0f);
  m.item_height = at_least(m.item_font_size + 8.0f, 18.0f);
  // The given height can only raise the rows: at font size 13 a height of 20 leaves 21, and 30
  // gives 30. A value that is not a number is ignored.
  if (!std::isnan(row_height)) m.item_height = std::max(m.item_height, row_height);
  m.submenu_row_height = m.item_height;
  m.section_height = at_least(m.section_font_size + 6.0f, 18.0f);
  m.swatch_row_height = at_least(m.small_font_size + 6.0f, 22.0f);
  m.corner_radius = at_least(corner_radius, 0.0f);
  return m;
}

// Keeps the card's top left corner at the pointer where it fits, for a screen that starts at 0, 0.
// On a screen 800 wide with margin 8, a card of 200 opened at 700 moves to 592. The left and top
// limits come last, so a card larger than the screen still shows its beginning.
CardRect place_menu_card(float px, float py, float w, float h, float sw, float sh, float margin) {
  CardRect r{px, py, w, h};
  if (r.x + w > sw - margin) r.x = sw - margin - w;
  if (r.y + h > sh - margin) r.y = sh - margin - h;
  r.x = std::max(r.x, margin);
  r.y = std::max(r.y, margin);
  return r;
}

// Places a submenu to the right of its row, or to the left when the right side lacks room. On a
// screen 800 wide, a row from 500 to 700 puts a card of 240 at 698; that would end at 938, so it
// goes to 500 - 240 + 2 = 262.
CardRect submenu_card_rect(const CardRect& row, const CardRect& screen, float width, float height, float max_h) {
  float w = std::max(width, 0.0f);
  float h = std::min(std::max(height, 0.0f), std::max(max_h, 0.0f));
  w = std::min(w, std::max(screen.w - 16.0f, 0.0f));
  h = std::min(h, std::max(screen.h - 16.0f, 0.0f));
  // The card overlaps its row by 2 points, so the pointer can cross from one to the other without
  // leaving both, which would close the submenu.
  float x = row.x + row.w - 2.0f;
  if (x + w > screen.x + screen.w - 8.0f) x = row.x - w + 2.0f;
  // std::clamp needs its upper bound to be no less than the lower one; the inner max keeps that
  // true on a screen too small for the margins.
  x = std::clamp(x, screen.x + 8.0f, std::max(screen.x + 8.0f, screen.x + screen.w - 8.0f - w));
  const float y = std::clamp(row.y, screen.y + 8.0f, std::max(screen.y + 8.0f, screen.y + screen.h - 8.0f - h));
  return {x, y, w, h};
}

// Hangs a card below an anchor with its right edge on it. On a screen 800 wide, an anchor at 780,
// 40 and a width of 211 give x = 569 and y = 48. The result is then held 8 points inside the
// screen.
CardRect toolbar_popover_rect(const CardRect& screen, float ax, float ay, float width, float height) {
  const float w = std::min(std::max(width, 0.0f), std::max(screen.w - 16.0f, 0.0f));
  const float h = std::min(std::max(height, 0.0f), std::max(screen.h - 16.0f, 0.0f));
  const float x = std::clamp(ax - std::max(width, 0.0f), screen.x + 8.0f, std::max(screen.x + 8.0f, screen.x + screen.w - 8.0f - w));
  const float y = std::clamp(ay + 8.0f, screen.y + 8.0f, std::max(screen.y + 8.0f, screen.y + screen.h - 8.0f - h));
  return {x, y, w, h};
}

// In these menus one submenu at a time is open, scrolls when it is long and is remembered between
// frames. The other kinds use plain cards without scrolling.
bool sticky_submenus(cm::MenuKind kind) { return kind == cm::MenuKind::LibraryTab || kind == cm::MenuKind::Database; }

// The widest row sets the card's width, measured on translated text because that is what gets
// painted. The additions leave room for insets and extras: a label of 150 asks for 186 as an
// action and 202 as a submenu with its arrow. The minimum is the starting value, and the maximum
// is applied last, so it wins.
float menu_width(const std::vector<cm::Item>& items, const MenuMetrics& m, std::string_view nickname,
                 std::string_view account) {
  const std::string_view family = current_menu_style().font_family;
  const float fs = m.item_font_size;
  auto w = [&](std::string_view source) { return text_width(family, fs, i18n::translate(source)); };
  float widest = m.min_width;
  for (const cm::Item& item : items) {
    float want = 0.0f;
    switch (item.kind) {
      case cm::ItemKind::Action:
      case cm::ItemKind::ActiveAction:
      case cm::ItemKind::Disabled: want = w(cm::shown_text(item)) + 36; break;
      case cm::ItemKind::Submenu: want = w(cm::shown_text(item)) + 52; break;
      case cm::ItemKind::Separator: break;
      case cm::ItemKind::Section: want = w(cm::shown_text(item)) + 40; break;
      case cm::ItemKind::ColorRow:
      case cm::ItemKind::PaletteRow: want = w("选择此颜色") + 72; break;
      case cm::ItemKind::ClearColor: want = w("清除颜色") + 36; break;
      case cm::ItemKind::Text: want = text_width(family, fs, "✓  " + item.label) + 56; break;
      case cm::ItemKind::UserHeader:
        want = std::max(text_width(family, fs, nickname), text_width(family, fs, account)) + 60;
        break;
    }
    widest = std::max(widest, want);
  }
  return std::min(widest, m.max_width);
}

// Used both for the card's total height and for stepping from row to row, so the two always agree.
float item_height(const cm::Item& item, std::size_t colour_count, const MenuMetrics& m) {
  const auto rows = [&](std::size_t n) {
    const std::size_t cols = std::max<std::size_t>(m.swatch_columns, 1);
    // Rounds up: with 6 columns, 7 colours take (7 + 5) / 6 = 2 rows, and no colours take 0, which
    // leaves a colour row without height.
    return static_cast<float>((n + cols - 1) / cols);
  };
  switch (item.kind) {
    case cm::ItemKind::Separator: return m.separator_height;
    case cm::ItemKind::Section: return m.section_height;
    case cm::ItemKind::ColorRow: return rows(colour_count) * m.swatch_row_height;
    case cm::ItemKind::PaletteRow: return rows(std::size(cm::kPaletteColours)) * m.swatch_row_height;
    case cm::ItemKind::Text: return m.text_line_height;
    case cm::ItemKind::UserHeader: return m.user_header_height;
    default: return m.item_height;
  }
}

// Lays the entries out at ImGui's cursor in the current window, so the window's own scrolling
// applies. Rows are identified by index, so the caller must push an identity of its own around the
// call to keep lists apart.
std::optional<cm::Act> draw_submenu_entries(const std::vector<cm::SubmenuEntry>& entries, float row_height,
                                            float font_size) {
  std::optional<cm::Act> chosen;
  const MenuStyle& style = current_menu_style();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImRect bb(pos, ImVec2(pos.x + width, pos.y + row_height));
    // Moves the cursor on by one row. ImGui adds its item spacing here, so the rows lie without
    // gaps only when the caller has set that to 0.
    ImGui::ItemSize(bb);
    const ImGuiID id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(i));
    bool hovered = false;
    if (menu_button(id, bb.Min, bb.Max, hovered)) chosen = entries[i].act;
    if (hovered) paint_hover_highlight(draw, ImVec2(bb.Min.x + 6, bb.Min.y + 2), ImVec2(bb.Max.x - 6, bb.Max.y - 2), 6);
    const MenuFont f = menu_font(style.font_family, font_size);
    // Leaves 12 points free on both sides; the floor keeps the budget positive in a very narrow
    // area.
    const std::string label = truncate_to_width(f.font, f.size, entries[i].label, std::max(width - 24.0f, 1.0f));
    menu_checked_text(draw, style.font_family, font_size, bb.Min.x + 12, (bb.Min.y + bb.Max.y) * 0.5f,
                      hovered ? style.hover_text : style.text, label);
  }
  return chosen;
}

namespace {

// A submenu row as it was drawn this frame: its untranslated label, which looks up the entries,
// and its rectangle on screen.
struct SubmenuAnchor {
  std::string label;
  CardRect row;
};

// Holds the open sticky submenu's label per window and menu kind. The map belongs to the thread
// and its entries are not removed; an empty label means none is open.
std::unordered_map<ImGuiID, std::string>& remembered_submenus() {
  thread_local std::unordered_map<ImGuiID, std::string> remembered;
  return remembered;
}

// The placement signature of the backdrop: a menu of another kind or opened elsewhere
// captures afresh.
std::uint64_t menu_card_signature(cm::MenuKind kind, float x, float y) {
  std::uint32_t bx = 0, by = 0;
  std::memcpy(&bx, &x, sizeof bx);
  std::memcpy(&by, &y, sizeof by);
  // The kind is mixed in after the multiplication, so two kinds opened at the same point always
  // differ.
  return (static_cast<std::uint64_t>(bx) << 32 | by) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(kind);
}

// The label of the sticky submenu to show: the anchor row under the pointer, else the
// remembered one while it is still an anchor of this menu.
std::optional<std::string> active_sticky_label(const std::vector<SubmenuAnchor>& anchors, bool has_pointer,
                                               ImVec2 pointer, const std::string& remembered) {
  // Without a valid pointer nothing is active, which lets a sticky submenu close when the mouse
  // leaves the window.
  if (!has_pointer || anchors.empty()) return std::nullopt;
  // The row under the pointer goes first, so moving to another submenu row switches at once. The
  // remembered label applies only when no row is hit, as when the pointer is inside the open card.
  for (const SubmenuAnchor& a : anchors)
    if (contains(a.row, pointer)) return a.label;
  for (const SubmenuAnchor& a : anchors)
    if (!remembered.empty() && a.label == remembered) return a.label;
  return std::nullopt;
}

// Hover-only submenu rows, drawn straight into the card.
std::optional<cm::Act> hover_submenu_rows(const RowContext& c, const std::vector<cm::SubmenuEntry>& entries,
                                          const CardRect& card, const std::string& label) {
  std::optional<cm::Act> chosen;
  const float rh = c.m.submenu_row_height;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ImVec2 min(card.x + 6, card.y + c.m.inner_margin + static_cast<float>(i) * rh);
    // The 200 is the card width that draw_submenus() gives to submenus of this sort; the two must
    // change together.
    const ImVec2 max(card.x + 200 - 6, min.y + rh);
    ImGui::PushID("submenu-opt");
    // The label is part of the identity because rows are numbered from 0 in every submenu.
    ImGui::PushID(label.c_str());
    const ImGuiID id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(i));
    ImGui::PopID();
    ImGui::PopID();
    bool hovered = false;
    if (menu_button(id, min, max, hovered)) chosen = entries[i].act;
    if (hovered) paint_hover_highlight(c.draw, ImVec2(min.x, min.y + 2), ImVec2(max.x, max.y - 2), 6);
    menu_text(c.draw, c.style.font_family, c.m.item_font_size, card.x + 12, (min.y + max.y) * 0.5f,
              hovered ? c.style.hover_text : c.style.text, entries[i].label);
  }
  return chosen;
}

// A sticky submenu's rows in a scroll area of the card's height.
std::optional<cm::Act> sticky_submenu_rows(const RowContext& c, const std::vector<cm::SubmenuEntry>& entries,
                                           const CardRect& card, const std::string& label) {
  const float inset = std::round(c.m.inner_margin);
  ImGui::SetCursorScreenPos(ImVec2(card.x + inset, card.y + inset));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  // The label in the name gives each submenu a scroll area, and so a scroll position, of its own.
  const std::string scroll_id = "database-submenu-scroll" + label;
  std::optional<cm::Act> chosen;
  const ImVec2 size(card.w - 2 * inset, std::max(card.h - 2 * c.m.inner_margin, 0.0f));
  // BeginChild() reads a size of 0 as the remaining space, so the size is kept from reaching it.
  const bool shown = ImGui::BeginChild(scroll_id.c_str(), at_least_one_pixel(size), false, ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();  // the scroll area's padding, taken as it began: tooltips inside keep their own
  if (shown) {
    ImGui::PushID(("database-submenu-entries" + label).c_str());
    chosen = draw_submenu_entries(entries, c.m.submenu_row_height, c.m.item_font_size);
    ImGui::PopID();
  }
  // EndChild() is due even when BeginChild() returned false. One of the three variables was popped
  // above, so two remain.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  return chosen;
}

struct SubmenuPass {
  std::optional<cm::Act> chosen;
  std::vector<CardRect> open_cards;
};

// Decides from the pointer which submenus are open this frame and draws them. The rectangles of
// the open cards go back to the caller, which must not take a click on them for one outside the
// menu.
SubmenuPass draw_submenus(const RowContext& c, const std::vector<SubmenuAnchor>& anchors, const CardRect& screen) {
  SubmenuPass pass;
  const bool sticky = sticky_submenus(c.in.kind);
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  const bool has_pointer = ImGui::IsMousePosValid(&pointer);
  const ImGuiID memory_id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(c.in.kind) + 0x5000);
  // operator[] adds an empty label on first use. The reference stays valid while the rows are
  // drawn, as an unordered_map never moves its elements.
  std::string& remembered = remembered_submenus()[memory_id];
  const std::optional<std::string> active = sticky ? active_sticky_label(anchors, has_pointer, pointer, remembered) : std::nullopt;
  std::string open_sticky;
  for (const SubmenuAnchor& anchor : anchors) {
    const auto entries = c.in.submenu ? c.in.submenu(anchor.label) : std::vector<cm::SubmenuEntry>{};
    // A submenu without entries opens no card, whether its row is hovered or pinned.
    if (entries.empty()) continue;
    const float height = static_cast<float>(entries.size()) * c.m.submenu_row_height + 2 * c.m.inner_margin;
    CardRect card;
    if (sticky) {
      // The height is capped at 240: 12 entries of 24 with margins of 4 ask for 296, and the rest
      // is reached by scrolling.
      card = submenu_card_rect(anchor.row, screen, 240, height, 240);
    } else {
      float x = anchor.row.x + anchor.row.w - 2;
      if (x + 200 > screen.x + screen.w - 8) x = anchor.row.x - 200 + 2;
      card = {x, anchor.row.y, 200, height};
    }
    const bool pinned = !c.in.pinned_submenu.empty() && c.in.pinned_submenu == anchor.label;
    const bool over = has_pointer && (contains(anchor.row, pointer) || contains(card, pointer));
    // A pinned submenu shows wherever the pointer is. A sticky one needs the pointer on its row or
    // card and must also be the active one, because the cards of neighbouring rows overlap and a
    // point can lie in several.
    if (!pinned && (!over || (sticky && active != anchor.label))) continue;
    if (sticky) open_sticky = anchor.label;
    pass.open_cards.push_back(card);
    paint_glass_card(c.draw, rmin(card), rmax(card), c.m.corner_radius);
    auto chosen = sticky ? sticky_submenu_rows(c, entries, card, anchor.label)
                         : hover_submenu_rows(c, entries, card, anchor.label);
    if (chosen) pass.chosen = std::move(chosen);
  }
  // Written after the loop, so leaving both row and card clears the memory, and the submenu does
  // not reopen until its row is hovered again.
  if (sticky) remembered = open_sticky;
  return pass;
}

struct CardPass {
  std::optional<cm::Act> chosen;
  CardRect card;
  std::vector<CardRect> open_cards;
};

// Measures first and paints second: the glass must lie under the rows, and its size is known only
// once all heights are added up.
CardPass draw_card_body(const MenuCardInput& in, const MenuMetrics& m, const CardRect& screen) {
  CardPass pass;
  const MenuStyle& style = current_menu_style();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const std::size_t colours = in.palette ? in.palette->size() : 0;
  const float w = menu_width(*in.items, m, in.header_text, in.account_text);
  float h = 2 * m.inner_margin;
  for (const cm::Item& item : *in.items) h += item_height(item, colours, m);
  // The user menu hangs from its button by the right edge; other menus open with their corner at
  // the pointer.
  pass.card = in.kind == cm::MenuKind::User ? toolbar_popover_rect(screen, in.x, in.y, w, h)
                                            : place_menu_card(in.x, in.y, w, h, screen.w, screen.h, m.screen_margin);
  paint_glass_card(draw, rmin(pass.card), rmax(pass.card), m.corner_radius);
  const RowContext c{in, m, style, draw};
  const float inset = std::round(m.inner_margin);
  float y = pass.card.y + inset;
  std::vector<SubmenuAnchor> anchors;
  for (const cm::Item& item : *in.items) {
    const float rh = item_height(item, colours, m);
    const CardRect row{pass.card.x + inset, y, w - 2 * m.inner_margin, rh};
    // Anchors are only gathered here. Drawing a submenu inside this loop would let later rows
    // paint over it.
    if (item.kind == cm::ItemKind::Submenu) anchors.push_back({item.label, row});
    if (auto act = draw_item(c, item, rmin(row), rmax(row))) pass.chosen = std::move(act);
    y += rh;
  }
  SubmenuPass sub = draw_submenus(c, anchors, screen);
  // A submenu can cover rows of the card, so its choice replaces one made by a row in the same
  // frame.
  if (sub.chosen) pass.chosen = std::move(sub.chosen);
  pass.open_cards = std::move(sub.open_cards);
  return pass;
}

}  // namespace

MenuCardOutcome draw_context_menu_card(const MenuCardInput& in) {
  MenuCardOutcome out;
  if (!in.items) return out;
  const GlassPopupStart start =
      start_glass_popup(in.glass, menu_card_signature(in.kind, in.x, in.y), in.opened_this_frame, out.wants_frame);
  if (start.escaped) {
    out.close = true;
    return out;
  }
  const ImGuiIO& io = ImGui::GetIO();
  const CardRect screen{0, 0, io.DisplaySize.x, io.DisplaySize.y};
  const bool ready = start.ready;
  const bool clicked = start.clicked;
  if (begin_popup_overlay(kOverlayName)) {
    if (!ready) {
      out.waiting = true;
      // There is no card to click on while the backdrop is awaited, so any click dismisses the
      // menu.
      out.close = clicked;
    } else {
      // Sizes given by the caller replace those of the menu kind as a whole.
      const MenuMetrics metrics = in.metrics ? *in.metrics : menu_metrics(in.kind);
      CardPass pass = draw_card_body(in, metrics, screen);
      out.chosen = std::move(pass.chosen);
      bool inside = contains(pass.card, io.MousePos);
      for (const CardRect& r : pass.open_cards) inside = inside || contains(r, io.MousePos);
      // A click on a separator, a disabled row or an open submenu's margin counts as inside and
      // leaves the menu open. When an entry was chosen, `close` stays false and `chosen` alone
      // tells the caller.
      if (!out.chosen && clicked && !inside) out.close = true;
    }
  }
  end_popup_overlay();
  // A choice ends the menu as much as closing does, so both release the captured backdrop.
  if (out.chosen || out.close) clear_glass_backdrop(kContextMenuBackdrop);
  return out;
}

}  // namespace quillmar::widgets
