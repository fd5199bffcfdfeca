#pragma once
// The context menu's card: its entries drawn from the built list at the pointer, kept on
// screen, with hover submenus, colour swatches and section titles. It reports the choice;
// the caller carries it out and closes the menu.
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
  float item_height = 24.0f;
  float screen_margin = 8.0f;
};
MenuMetrics menu_metrics(context_menu::MenuKind kind);

struct CardRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const CardRect&) const = default;
};
// The card of size (w, h) opened at the pointer, moved left or up so that it keeps the
// margin to the screen's edges (the top-left corner wins when the card is larger).
CardRect place_menu_card(float pointer_x, float pointer_y, float w, float h, float screen_w, float screen_h,
                         float margin);

struct MenuCardInput {
  const std::vector<context_menu::Item>* items = nullptr;
  std::function<std::vector<context_menu::SubmenuEntry>(std::string_view)> submenu{};
  const std::vector<std::string>* palette = nullptr;  // the mark colours of a colour row
  context_menu::MenuKind kind = context_menu::MenuKind::File;
  float x = 0, y = 0;
  std::string header_text{};  // the account header's name
  // The frame that opened the menu: its click is not a click outside.
  bool opened_this_frame = false;
};

struct MenuCardOutcome {
  std::optional<context_menu::Act> chosen{};
  bool close = false;  // Escape or a click outside the card and its submenu
};

MenuCardOutcome draw_context_menu_card(const MenuCardInput& input);

}  // namespace quillmar::widgets
