// The search-history menu's rows, its clear row and its empty state.
#include "gui/i18n/i18n.h"
#include "gui/views/toolbar/toolbar_parts.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::toolbar {

namespace {

namespace rq = requests;
namespace tb = quillmar::toolbar;

constexpr float kMenuRowHeight = 32;
constexpr float kMenuTextSize = 13;
// Exactly nine rows of 32; a longer list scrolls.
constexpr float kListMaxHeight = 288;

// A 308 × 32 row; whether it was clicked.
bool menu_row(const char* id, std::string_view text, ImU32 text_colour, ImU32 hover, bool clickable,
              std::string_view tooltip_text) {
  // Taken before the item is submitted, since that moves the cursor; the hover fill and the text
  // are both placed from it.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + tb::kHistoryMenuWidth, min.y + kMenuRowHeight);
  bool clicked = false;
  // A row that is not clickable takes up the same space but gets no hover fill and no tooltip, and
  // it returns false.
  if (clickable) {
    clicked = ImGui::InvisibleButton(id, ImVec2(tb::kHistoryMenuWidth, kMenuRowHeight));
    // Drawn ahead of the text, which would otherwise be covered by the fill.
    if (ImGui::IsItemHovered()) ImGui::GetWindowDrawList()->AddRectFilled(min, max, hover, 5);
    if (!tooltip_text.empty()) widgets::tooltip(widgets::last_item_response(), tooltip_text);
  } else {
    ImGui::Dummy(ImVec2(tb::kHistoryMenuWidth, kMenuRowHeight));
  }
  // Has to be in force before the text is cut, so that it is measured in the same font and size it
  // is drawn with.
  const widgets::FontScope font(style::FontWeight::Regular, kMenuTextSize);
  const std::string shown = widgets::truncate_to_width(ImGui::GetFont(), ImGui::GetFontSize(), text, tb::kHistoryMenuWidth - 20);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                                      ImVec2(min.x + 10, min.y + (kMenuRowHeight - ImGui::GetFontSize()) / 2), text_colour,
                                      shown.c_str());
  return clicked;
}

}  // namespace

// Rows only note what was clicked; at most one request is pushed, after the menu is drawn.
void draw_search_history_menu(const ToolbarState& state, rq::RequestQueue& queue) {
  const auto& colours = state.colours;
  // The card colour is unmultiplied first, so the result holds straight bytes and goes through
  // straight instead of to_imgui.
  const ImU32 hover = straight(tb::popup_hover_colour(theme::unmultiply(colours.card_background), colours.light));
  const ImU32 primary = widgets::to_imgui(colours.text_primary);
  // Without spacing the rows touch and their heights add up to the list height below. Both ways
  // out of the function pop it.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  if (state.search_history.empty()) {
    menu_row("empty", i18n::translate("搜索历史为空"), widgets::to_imgui(colours.text_secondary), hover, false, "");
    ImGui::PopStyleVar();
    return;
  }
  std::optional<std::string> chosen;
  // 5 entries give 160 without scrolling; 12 would need 384 and are held at 288.
  const float list_height = std::min(kListMaxHeight, kMenuRowHeight * static_cast<float>(state.search_history.size()));
  ImGui::BeginChild("search-history-rows", ImVec2(tb::kHistoryMenuWidth, list_height), false, ImGuiWindowFlags_NoBackground);
  for (std::size_t i = 0; i < state.search_history.size(); ++i) {
    // Each row is called "entry", so the index keeps the IDs apart, even for entries with equal
    // text.
    ImGui::PushID(static_cast<int>(i));
    const std::string& entry = state.search_history[i];
    if (menu_row("entry", entry, primary, hover, true, entry)) chosen = entry;
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(tb::kHistoryMenuWidth, 4));
  // Painting the line does not move the cursor; the gaps of 4 above and 5 below come from the two
  // Dummy items.
  const ImVec2 line = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(line, ImVec2(line.x + tb::kHistoryMenuWidth, line.y),
                                      widgets::to_imgui(colours.border), 1);
  ImGui::Dummy(ImVec2(tb::kHistoryMenuWidth, 5));
  // Submitted after the list's child window has ended, so it stays in view while the entries
  // scroll.
  const bool clear = menu_row("clear", i18n::translate("清空搜索历史"), primary, hover, true, "");
  ImGui::PopStyleVar();
  if (chosen) {
    push_toolbar(queue, rq::ApplySearchHistoryEntry{*chosen});
  } else if (clear) {
    push_toolbar(queue, rq::ClearSearchHistory{});
  }
}

}  // namespace quillmar::views::toolbar
