// The shortcuts page: the refusal or duplicate banners, the status line, the grid of the 29
// listed actions with their key boxes (two columns from 700 points), and the reset button.
// The capture itself runs in the shell before the window draws (the page reads no keys).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/models/shortcut_page.h"
#include "gui/shortcuts/shortcuts.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::settings {

namespace {

namespace sr = settings_window::settings_request;
using shortcuts::ShortcutAction;

constexpr Color32 kConflictRed{0xC2, 0x3B, 0x3B, 255};
constexpr float kShortcutRowHeight = 40;
constexpr float kShortcutColumnGap = 20;

// Mixes 72% of `a` with 28% of `b`: 200 and 100 give 144 + 28 = 172. The clamp comes before the
// cast because converting an out-of-range float to an integer is undefined.
std::uint8_t stripe_channel(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>(std::clamp(std::round(0.72f * a + 0.28f * b), 0.0f, 255.0f));
}

void shortcut_cell(const SettingsKit& kit, const SettingsView& view, const std::vector<shortcuts::ShortcutConflict>& dups,
                   std::size_t index, ImVec2 at, float width, SettingsRequests& requests) {
  const ShortcutAction action = settings_window::shown_shortcut_actions()[index];
  const settings_window::ShortcutPageState& page = view.window->shortcut_page;
  // Built once, on the first call, and kept for the program's life, so the reference below stays
  // valid whichever table it is bound to.
  static const shortcuts::ShortcutSettings defaults = shortcuts::ShortcutSettings::defaults();
  const shortcuts::ShortcutSettings& table = view.shortcuts ? *view.shortcuts : defaults;
  // A cell 340 wide leaves 324 inside its margins of 8. The key box takes 42% of that, about 136,
  // and the label would get about 180 but stops at 176. In a narrow cell the label gives way
  // first, as the box keeps at least 112.
  const float inner = std::max(width - 16, 1.0f);
  const float key_width = std::clamp(0.42f * inner, 112.0f, 148.0f);
  const float label_width = std::clamp(inner - key_width - 8, 1.0f, 176.0f);
  ImGui::PushID("shortcut-cell");
  // The button in each cell uses the same id "shortcut"; the pushed index is what tells the cells
  // apart.
  ImGui::PushID(static_cast<int>(index));
  // An offset of 5 centres the 30-high label and box in the 40-high row.
  ImGui::SetCursorScreenPos(ImVec2(at.x + 8, at.y + 5));
  fixed_label(kit, ComponentClass::SettingsBodyText, i18n::translate(shortcuts::action_label(action)), ImVec2(label_width, 30));
  ImGui::SameLine(0, 8);
  const ResolvedStyle look =
      shortcut_key_box_style(kit, page.capture == action, settings_window::key_box_in_conflict(page, dups, action));
  const std::string text = settings_window::key_box_text(page, table, action);
  if (styled_button_sized(kit, "shortcut", text, look, ImVec2(key_width, 30)).clicked) {
    requests.push(sr::ClickShortcutBox{action});
  }
  ImGui::PopID();
  ImGui::PopID();
}

void shortcut_grid(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  static const shortcuts::ShortcutSettings defaults = shortcuts::ShortcutSettings::defaults();
  // Worked out once per call and passed to the cells, which would otherwise each search the whole
  // table again.
  const std::vector<shortcuts::ShortcutConflict> dups = (view.shortcuts ? *view.shortcuts : defaults).conflicts();
  const float row_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const std::size_t columns = row_width >= 700 ? 2 : 1;
  // One gap fewer than columns: a row 700 wide gives two cells of (700 - 20) / 2 = 340, and a
  // single column takes the full width.
  const float cell_width = std::max((row_width - kShortcutColumnGap * static_cast<float>(columns - 1)) /
                                        static_cast<float>(columns),
                                    1.0f);
  const std::size_t count = settings_window::kShownShortcutCount;
  const ImU32 stripe = widgets::to_imgui(shortcut_stripe_colour(kit));
  // Without vertical spacing the rows meet, so each advances the layout by exactly
  // kShortcutRowHeight.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  // Actions fill the grid row by row, left to right. With 29 of them in two columns there are 15
  // rows, and the second test in the inner loop leaves the last row with one cell.
  for (std::size_t grid_row = 0; grid_row * columns < count; ++grid_row) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (grid_row % 2 == 0) {
      ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + row_width, at.y + kShortcutRowHeight), stripe, 4);
    }
    for (std::size_t k = 0; k < columns && grid_row * columns + k < count; ++k) {
      const ImVec2 cell{at.x + static_cast<float>(k) * (cell_width + kShortcutColumnGap), at.y};
      shortcut_cell(kit, view, dups, grid_row * columns + k, cell, cell_width, requests);
    }
    // The cells placed themselves by screen position and left the cursor somewhere inside the row.
    // Going back and reserving the full row gives the next row its start and the scroll area its
    // height.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(row_width, kShortcutRowHeight));
  }
  ImGui::PopStyleVar();
}

}  // namespace

Color32 shortcut_stripe_colour(const SettingsKit& kit) {
  const Color32 a = kit.style(ComponentClass::SettingsContentBg).fill;
  const Color32 b = kit.style(ComponentClass::SettingsButton).fill;
  return {stripe_channel(a.r, b.r), stripe_channel(a.g, b.g), stripe_channel(a.b, b.b), 255};
}

// The conflict colours are applied after the capture colours and overwrite them, so a box that is
// both shows red. The hover values are set with the normal ones; otherwise the state would vanish
// under the mouse.
ResolvedStyle shortcut_key_box_style(const SettingsKit& kit, bool capturing, bool in_conflict) {
  ResolvedStyle s = kit.style(ComponentClass::SettingsButton);
  // Dropped so that the plain fills chosen below are what shows.
  s.fill_gradient.reset();
  if (capturing) {
    s.fill = s.hover_fill = s.pressed_fill;
    s.text_color = s.hover_text = s.pressed_text;
    s.stroke_color = s.hover_stroke = s.pressed_stroke;
  }
  if (in_conflict) {
    // Premultiplied because the alpha of 40 makes this a translucent tint, while the text and the
    // stroke use the opaque red.
    s.fill = s.hover_fill = theme::premultiply({kConflictRed.r, kConflictRed.g, kConflictRed.b, 40});
    s.text_color = s.hover_text = kConflictRed;
    s.stroke_color = s.hover_stroke = kConflictRed;
    s.stroke_width = s.hover_stroke_width = 1.5f;
  }
  return s;
}

// Both texts are measured before anything is drawn, since the box must lie under them and takes
// its height from the taller one plus 8 above and below. The message stays on the heading's line
// and does not wrap.
void shortcut_conflict_banner(const SettingsKit& kit, std::string_view message) {
  const float size = std::max(13 + kit.font_offset, 1.0f);
  const fonts::ScaledFont bold = widgets::font_for(style::FontWeight::Bold, size);
  const fonts::ScaledFont regular = widgets::font_for(style::FontWeight::Regular, size);
  ImFont* bold_face = bold.font ? bold.font : ImGui::GetFont();
  ImFont* regular_face = regular.font ? regular.font : ImGui::GetFont();
  const float bold_px = bold.font ? bold.size : size;
  const float regular_px = regular.font ? regular.size : size;
  const std::string word = i18n::translate("快捷键冲突");
  const ImVec2 word_size = bold_face->CalcTextSizeA(bold_px, FLT_MAX, 0, word.c_str());
  const ImVec2 text_size =
      regular_face->CalcTextSizeA(regular_px, FLT_MAX, 0, message.data(), message.data() + message.size());
  const float width = std::max(ImGui::GetContentRegionAvail().x - 24, 1.0f);
  const float height = std::max(word_size.y, text_size.y) + 16;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max{min.x + width, min.y + height};
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(min, max, widgets::to_imgui(theme::premultiply({kConflictRed.r, kConflictRed.g, kConflictRed.b, 24})),
                     6);
  draw.AddRect(min, max, widgets::to_imgui(kConflictRed), 6, 0, 1);
  const ImU32 red = widgets::to_imgui(kConflictRed);
  // Cuts both texts 12 before the right edge, so a long message ends inside the box instead of
  // running over its border.
  const ImVec4 clip{min.x, min.y, max.x - 12, max.y};
  draw.AddText(bold_face, bold_px, ImVec2(min.x + 12, min.y + 8), red, word.c_str(), nullptr, 0, &clip);
  draw.AddText(regular_face, regular_px, ImVec2(min.x + 12 + word_size.x + 8, min.y + 8), red, message.data(),
               message.data() + message.size(), 0, &clip);
  // Draw list calls don't move the layout cursor; this reserves the banner's area, and the next
  // line adds a gap of 8 so that several banners stay apart.
  ImGui::Dummy(ImVec2(width, height));
  ImGui::Dummy(ImVec2(0, 8));
}

void draw_shortcuts_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  heading(kit, i18n::translate("快捷键设置"), i18n::translate("点击右侧键位框后按下新组合即可修改；冲突时会给出提示。"));
  static const shortcuts::ShortcutSettings defaults = shortcuts::ShortcutSettings::defaults();
  const settings_window::ShortcutPageState& page = view.window->shortcut_page;
  // One banner per message, so an empty list leaves no gap above the grid.
  for (const std::string& message :
       settings_window::shortcut_banner_messages(page, view.shortcuts ? *view.shortcuts : defaults)) {
    shortcut_conflict_banner(kit, message);
  }
  if (page.status) muted_label(kit, *page.status);
  shortcut_grid(kit, view, requests);
  ImGui::Dummy(ImVec2(0, 12));
  const Response reset = button(kit, "shortcut-reset", i18n::translate("恢复默认"), false);
  hover_text(reset, i18n::translate("恢复系统预设快捷键绑定。"));
  if (reset.clicked) requests.push(sr::ResetShortcuts{});
}

}  // namespace quillmar::views::settings
