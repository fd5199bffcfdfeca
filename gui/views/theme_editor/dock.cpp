// The dock: the mode's title, the page selector, the accent swatch and the action buttons.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "gui/i18n/i18n.h"
#include "gui/views/theme_editor/editor_parts.h"
#include "gui/views/theme_editor/theme_editor_view.h"
#include "gui/widgets/chrome_controls.h"
#include "gui/widgets/control_parts.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::theme_editor {
namespace chrome = ::quillmar::theme_editor;
namespace {

using style::Page;
using widgets::Response;

// ColorPicker is left out and so cannot be picked here, while Startup is listed but drawn disabled
// with its reason. The popup shows the pages in this order, and selector_pages hands out the same
// array.
constexpr std::array<Page, 7> kSelectorPages{Page::Main,   Page::Startup, Page::Settings, Page::AiVoice,
                                             Page::Import, Page::Editor,  Page::Translate};
constexpr theme::Color32 kDockStroke{40, 60, 91, 92};
constexpr theme::Color32 kTitleBlue{0x68, 0x9E, 0xF0, 0xFF};
constexpr float kButtonWidth = 58.0f;
constexpr float kButtonHeight = 30.0f;
constexpr float kSpacing = 6.0f;

// Places the next item of the row so that an item `height` high is centred in the row.
void centre_next(float row_top, float row_height, float height) {
  // Only y is set; x stays where the previous item or same_line left it. An item 20 high in a row
  // 36 high starts 8 below row_top.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_top + (row_height - height) * 0.5f));
}

// ImGui::SameLine also returns the cursor to the previous item's y, so an item of another height
// needs centre_next after this call. An extra_gap of 10 leaves 16 points between the items.
void same_line(float extra_gap = 0.0f) { ImGui::SameLine(0.0f, kSpacing + extra_gap); }

// Why a page cannot be chosen: its screen is not in this build, so nothing of it is drawn
// to pick. Empty for the pages whose views draw.
std::string_view page_unavailable_reason(Page page) {
  return page == Page::Startup ? "启动页尚未就绪" : std::string_view{};
}

void page_selector(const ThemeEditorView& view, requests::TeQueue& queue, float row_top, float row_height) {
  const Page current = view.editor->page;
  // Filled inside the popup and acted on after the combo is finished; picking the current page
  // again sends nothing.
  std::optional<Page> chosen;
  widgets::FontScope font(style::FontWeight::Regular, 11);
  // The frame height follows the current font, so it is read after the scope above has set size
  // 11.
  centre_next(row_top, row_height, ImGui::GetFrameHeight());
  chrome::chrome_combo("te-page-dd")
      .selected_text(i18n::translate(page_label(current)))
      .width(96)
      .show([&] {
        widgets::FontScope entries(style::FontWeight::Regular, 12);
        for (Page page : kSelectorPages) {
          const std::string label = i18n::translate(page_label(page));
          const std::string_view reason = page_unavailable_reason(page);
          const ImGuiSelectableFlags flags = reason.empty() ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled;
          if (ImGui::Selectable(label.c_str(), page == current, flags) && reason.empty()) chosen = page;
          // ImGui reports no hover for a disabled item unless AllowWhenDisabled is passed, and the
          // reason belongs to disabled items alone.
          if (!reason.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            // Going through "%s" keeps a percent sign in a translation from being read as a
            // format.
            ImGui::SetTooltip("%s", i18n::translate(reason).c_str());
          }
        }
      });
  if (chosen && *chosen != current) queue.push(requests::TeChoosePage{*chosen});
}

void accent_swatch(requests::TeQueue& queue, theme::Color32 accent, float row_top, float row_height) {
  centre_next(row_top, row_height, 20);
  const Response r = widgets::allocate_exact(ImVec2(28, 20), "te-accent", widgets::Sense::Click);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(r.min, r.max, widgets::to_imgui(accent), 5.0f);
  draw.AddRect(r.min, r.max, widgets::to_imgui(r.hovered ? kBlue : kIdleStroke), 5.0f, 0, 1.0f);
  // Two hex digits each for red, green and blue, with alpha left out: 104, 158, 240 reads #689EF0.
  widgets::tooltip(r, fmt::format("{} #{:02X}{:02X}{:02X}", i18n::translate("强调色"), accent.r, accent.g, accent.b));
  if (r.clicked) {
    // The edit starts from the colour the swatch shows. The accent itself is not changed here; a
    // request is queued.
    color_manager::ColorEditTarget target;
    target.property = color_manager::ColorProperty::Accent;
    target.color = accent;
    queue.push(requests::TeStartColorEdit{std::move(target)});
  }
}

struct ActionClicks {
  bool operate = false, undo = false, redo = false, restore = false, done = false;
};

// Draws the buttons ending at `right`; their clicks, and where the row begins.
ActionClicks action_buttons(const ThemeEditorView& view, bool has_user_overrides, float right, float row_top,
                            float row_height, float& left) {
  const style::ThemeEditorState& e = *view.editor;
  // `clicked` points into the local `clicks` below, so a Button must not outlive this call. `kind`
  // carries the look and also whether the button is enabled.
  struct Button {
    std::string label;
    std::uint8_t kind;
    bool* clicked;
    std::string tooltip;
  };
  ActionClicks clicks;
  auto kind_when = [](bool enabled) { return enabled ? chrome::kChromeNormal : chrome::kChromeDisabled; };
  // Left to right on screen; the row reads right to left from "Done".
  const std::array<Button, 5> buttons{{
      {i18n::translate(e.operate_mode ? "返回选择" : "操作界面"),
       e.operate_mode ? chrome::kChromeOn : chrome::kChromeNormal, &clicks.operate, {}},
      {i18n::translate("撤销"), kind_when(!e.undo_stack.empty()), &clicks.undo, i18n::translate("撤销")},
      {i18n::translate("重做"), kind_when(!e.redo_stack.empty()), &clicks.redo, {}},
      {i18n::translate(e.reset_all_armed ? "确认恢复" : "恢复全部"), kind_when(has_user_overrides), &clicks.restore, {}},
      {i18n::translate("完成"), chrome::kChromePrimary, &clicks.done, {}},
  }};
  // 58 points hold the labels of the Chinese interface; longer translations widen theirs.
  std::array<float, 5> widths{};
  // Five buttons have four gaps, 24 points; with every button at the minimum of 58 the row is 314
  // wide.
  float width = (buttons.size() - 1) * kSpacing;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // A label 50 wide gives a button of 66, and one 30 wide stays at 58.
    widths[i] = std::max(kButtonWidth, text_width(buttons[i].label, 12) + 16.0f);
    width += widths[i];
  }
  // All widths must be known before the first button is placed, because the row is anchored at its
  // right end. The caller uses `left` to keep its hint clear of the buttons.
  float x = right - width;
  left = x;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const Button& b = buttons[i];
    ImGui::SetCursorScreenPos(ImVec2(x, row_top + (row_height - kButtonHeight) * 0.5f));
    const bool enabled = b.kind != chrome::kChromeDisabled;
    const Response r =
        chrome::chrome_button(chrome::chrome_button_style(b.kind), b.label, ImVec2(widths[i], kButtonHeight), enabled);
    if (!b.tooltip.empty()) widgets::tooltip(r, b.tooltip);
    *b.clicked = r.clicked && enabled;
    x += widths[i] + kSpacing;
  }
  return clicks;
}

}  // namespace

// Returns the Chinese source text, which the selector passes through i18n::translate. ColorPicker
// shares the label of Main, and the return after the switch answers for a value outside the
// enumerators.
std::string_view page_label(Page page) {
  switch (page) {
    case Page::Startup:
      return "启动页";
    case Page::Settings:
      return "设置界面";
    case Page::AiVoice:
      return "AI语音";
    case Page::Import:
      return "导入窗口";
    case Page::Editor:
      return "编辑器";
    case Page::Translate:
      return "翻译";
    case Page::Main:
    case Page::ColorPicker:
      return "主界面";
  }
  return "主界面";
}

std::span<const Page> selector_pages() { return kSelectorPages; }

// Draws from the view and reports clicks as requests; the editor state is not changed here, so a
// click shows its effect once the queue has been handled.
void draw_dock(const ThemeEditorView& view, requests::TeQueue& queue) {
  const style::HitRect& w = view.content;
  ImGui::SetNextWindowPos(ImVec2(w.min_x, w.min_y));
  ImGui::SetNextWindowSize(ImVec2(w.max_x - w.min_x, kDockHeight));
  // Begin reads the window's colours, padding, border and rounding, so they are pushed before it.
  // The two colours are popped right after it so that the widgets inside keep their own; the item
  // spacing has to last for the whole row.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, widgets::to_imgui(kPanelFill));
  ImGui::PushStyleColor(ImGuiCol_Border, widgets::to_imgui(kDockStroke));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kSpacing, 4));
  ImGui::Begin("te-dock", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor(2);

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float row_top = origin.y;
  // Takes off the padding of 8 above and 8 below; `right` takes off the side padding of 10 in the
  // same way.
  const float row_height = kDockHeight - 16.0f;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowSize().x - 10.0f;

  theme::Color32 accent{};
  bool accent_overridden = false;
  bool has_user_overrides = false;
  {
    // The values are copied out so that the lock is held for this block only and not while the row
    // is drawn.
    const auto registry = view.registry->lock();
    accent = registry->effective_accent;
    accent_overridden = registry->accent_override.has_value();
    has_user_overrides = registry->has_user_overrides();
  }

  // The first item has no neighbour to follow, so its x is set here, and centre_next keeps it.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 72, row_top));
  centre_next(row_top, row_height, 15);
  text_line(i18n::translate("高级主题模式"), 15, kTitleBlue, style::FontWeight::Bold);
  same_line(10);
  centre_next(row_top, row_height, 11);
  text_line(i18n::translate("正在编辑："), 11, kTextMuted);
  same_line();
  page_selector(view, queue, row_top, row_height);
  same_line(12);
  centre_next(row_top, row_height, 11);
  text_line(i18n::translate("强调色"), 11, kTextMuted);
  same_line();
  accent_swatch(queue, accent, row_top, row_height);
  if (accent_overridden) {
    same_line();
    centre_next(row_top, row_height, ImGui::GetFrameHeight());
    const std::string label = i18n::translate("默认");
    // The tooltip reads the response of the last item, so no other item may come between the
    // button and it.
    const bool clicked = ImGui::Button(label.c_str());
    widgets::tooltip(widgets::last_item_response(), i18n::translate("恢复主题内置强调色"));
    if (clicked) queue.push(requests::TeRemoveAccent{});
  }
  same_line();
  // Read before action_buttons moves the cursor; it marks the end of the left group, which is
  // wider when the reset button is shown.
  const float hint_left = ImGui::GetCursorScreenPos().x;

  float buttons_left = right;
  const ActionClicks clicks = action_buttons(view, has_user_overrides, right, row_top, row_height, buttons_left);

  if (!view.editor->selected_class) {
    const std::string hint = i18n::translate(view.editor->operate_mode
                                                 ? "现在可以操作界面；打开目标后点击“返回选择”"
                                                 : "点击主界面中的按钮、文字、面板、图标或画布开始编辑");
    const float hint_right = buttons_left - 8.0f;
    // Right-aligned to the buttons, but never starting before hint_left. With hint_left 500 and
    // hint_right 800, a hint 200 wide starts at 600, and one 400 wide starts at 500 and loses its
    // last 100 to the clip. With no room left, nothing is drawn.
    const float x = std::max(hint_left, hint_right - text_width(hint, 11));
    if (hint_right > x) {
      ImGui::PushClipRect(ImVec2(x, row_top), ImVec2(hint_right, row_top + row_height), true);
      ImGui::SetCursorScreenPos(ImVec2(x, row_top + (row_height - 11) * 0.5f));
      text_line(hint, 11, kTextMuted);
      ImGui::PopClipRect();
    }
  }
  ImGui::End();
  // Matches the four style variables pushed before Begin; a push added there must be counted here.
  ImGui::PopStyleVar(4);

  // Every click of the frame, after the row, in this order.
  if (clicks.operate) queue.push(requests::TeToggleOperate{});
  if (clicks.undo) queue.push(requests::TeUndo{});
  if (clicks.redo) queue.push(requests::TeRedo{});
  // Restoring takes two clicks: the first asks to arm, the button then reads as a confirmation,
  // and a click while armed asks for the restore.
  if (clicks.restore) {
    if (view.editor->reset_all_armed) {
      queue.push(requests::TeRestoreAll{});
    } else {
      queue.push(requests::TeArmRestoreAll{});
    }
  }
  if (clicks.done) queue.push(requests::TeFinish{});
}

}  // namespace quillmar::views::theme_editor
