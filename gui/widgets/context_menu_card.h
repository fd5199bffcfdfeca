#pragma once
// The context menu's card: its entries drawn from the built list at the pointer, kept on
// screen, on frosted glass (gui/widgets/glass_surface.h), with hover submenus (file and
// folder menus) and sticky, scrolling ones (tab and database menus), colour swatches and
// section titles. It reports the choice; the caller carries it out and closes the menu.
// The card is one full-screen foreground area: a click anywhere outside the card and its
// open submenu closes the menu; while the glass backdrop is being captured the area shows
// nothing and a click closes the menu too.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/models/context_menu.h"

namespace quillmar::widgets {

struct MenuMetrics {
  float min_width = 152.0f;
  float max_width = 320.0f;
  float item_height = 24.0f;  // an entry's row
  float screen_margin = 8.0f;
  std::size_t swatch_columns = 3;
  float inner_margin = 2.5f;  // the card's inset on every side
  float section_height = 18.0f;
  float separator_height = 5.0f;
  float swatch_row_height = 22.0f;
  float user_header_height = 62.0f;
  float text_line_height = 26.0f;
  float submenu_row_height = 24.0f;
  float item_font_size = 12.0f;
  float section_font_size = 10.5f;
  float small_font_size = 11.5f;
  float swatch_width = 32.0f;
  float swatch_height = 14.0f;
  float corner_radius = 12.0f;
};
MenuMetrics menu_metrics(context_menu::MenuKind kind);
// The regular preset adjusted to a sidebar tree's row style: its font size, row height (a
// row height that is not a number is ignored) and corner radius.
MenuMetrics menu_metrics_for_row_style(float font_size, float row_height, float corner_radius);

struct CardRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const CardRect&) const = default;
};
// The card of size (w, h) opened at the pointer, moved left or up so that it keeps the
// margin to the screen's edges (the top-left corner wins when the card is larger).
CardRect place_menu_card(float pointer_x, float pointer_y, float w, float h, float screen_w, float screen_h,
                         float margin);
// A sticky submenu's card beside its row (`screen` is the screen rectangle): overlapping
// the row by 2 points on its right, or on its left when the right has no room; at most
// `max_h` high and kept 8 points inside the screen.
CardRect submenu_card_rect(const CardRect& row, const CardRect& screen, float w, float h, float max_h);
// A popover under a toolbar button whose bottom-right corner is (ax, ay): right-aligned
// with the button, 8 points below it, kept 8 points inside the screen.
CardRect toolbar_popover_rect(const CardRect& screen, float ax, float ay, float w, float h);

// The card's width for the entries (between the metrics' minimum and 320 points); the
// account lines count for the account header. Needs a toolkit frame (text is measured).
float menu_width(const std::vector<context_menu::Item>& items, const MenuMetrics& metrics,
                 std::string_view nickname = {}, std::string_view account = {});
// An entry's row height; `colour_count` swatches for a colour row.
float item_height(const context_menu::Item& item, std::size_t colour_count, const MenuMetrics& metrics);
// Whether a submenu of the kind stays open while the pointer travels to it (and scrolls).
bool sticky_submenus(context_menu::MenuKind kind);

struct MenuCardInput {
  const std::vector<context_menu::Item>* items = nullptr;
  std::function<std::vector<context_menu::SubmenuEntry>(std::string_view)> submenu{};
  const std::vector<std::string>* palette = nullptr;  // the mark colours of a colour row
  context_menu::MenuKind kind = context_menu::MenuKind::File;
  float x = 0, y = 0;
  std::string header_text{};  // the account header's name
  // The frame that opened the menu: its click is not a click outside.
  bool opened_this_frame = false;
  std::string account_text{};  // the account header's second line
  // Waits for the glass backdrop before showing the card (off: the plain card at once).
  bool glass = true;
  // A submenu shown open whatever the pointer does (a prepared window state).
  std::string pinned_submenu{};
  // The layout numbers (none: the kind's preset).
  std::optional<MenuMetrics> metrics{};
};

struct MenuCardOutcome {
  std::optional<context_menu::Act> chosen{};
  bool close = false;  // Escape or a click outside the card and its submenu
  bool waiting = false;      // the backdrop is being captured: nothing was shown
  bool wants_frame = false;  // the caller should ask for the next frame at once
};

// Draws the card (or, while the backdrop is captured, only the click catcher). When the
// menu closes or a choice is made, the backdrop is forgotten, so the next menu captures
// afresh.
MenuCardOutcome draw_context_menu_card(const MenuCardInput& input);

// The rows of an open submenu at the cursor, top to bottom: the entry clicked, if any.
std::optional<context_menu::Act> draw_submenu_entries(const std::vector<context_menu::SubmenuEntry>& entries,
                                                      float row_height, float font_size);

}  // namespace quillmar::widgets
