// The theme page: the theme and the automatic day/night presets, list layout, grid colours
// and hover autoplay, the text size and the interface font, the theme actions with the
// outcome line, and the save-as and delete dialogs drawn over the settings window.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "gui/i18n/i18n.h"
#include "gui/style/theme_selection.h"
#include "gui/views/settings/artwork_crop_dialog.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
namespace sr = settings_window::settings_request;
using Kv = sidebar_tree::AppSettingsKv;

// Draws the theme settings and their dialogs anew on each call from a const SettingsView, and
// turns what the user does into requests pushed onto SettingsRequests. No setting is changed here:
// a widget edits a local copy or returns a picked index, and the view shows the new value once the
// request has been handled. draw_theme_page stacks the rows from top to bottom, while
// draw_theme_dialogs is a separate entry point that reads the open flags in view.window. Text in
// the tables and calls is the untranslated key, looked up through i18n::translate at drawing time.
struct ThemeActionEntry {
  const char* label;
  const char* tooltip;
  sw::ThemeAction action;
};
// The order here is the order on screen, and the index becomes part of the widget id, from
// "theme-action-0" to "theme-action-3". The array size must follow the entries: a larger size
// would leave entries with null labels. Delete is drawn separately in theme_actions_row because it
// can be disabled and has two tooltips.
constexpr std::array<ThemeActionEntry, 4> kThemeActions{{
    {"进入高级模式", "关闭设置窗口并进入主界面的可视化主题编辑模式。", sw::ThemeAction::EnterEditor},
    {"导入主题", "从 JSON 文件导入主题，保存到主题下拉框并立即应用。", sw::ThemeAction::Import},
    {"导出主题", "将当前主题导出为 JSON 文件。", sw::ThemeAction::Export},
    {"另存为主题", "将当前主题另存为一个新的本地自定义主题，并显示在主题下拉框中。", sw::ThemeAction::SaveAs},
}};

// A dropdown of theme names, shown translated (a custom theme's own name has no entry and
// reads as itself); the picked name, untranslated.
std::optional<std::string> theme_name_dropdown(const SettingsKit& kit, const char* id, const std::string& current,
                                               const std::vector<std::string>& names, const char* tooltip) {
  // The labels run parallel to names, index for index, so a picked label leads back to the
  // untranslated name. Sorting or filtering one list alone would return the wrong theme.
  std::vector<std::string> labels;
  labels.reserve(names.size());
  for (const std::string& n : names) labels.push_back(i18n::translate(n));
  const auto picked =
      dropdown_with_tooltip(kit, id, i18n::translate(current), labels, tooltip).picked;
  // No pick and an index past the end both count as no choice, so the caller pushes nothing.
  if (!picked || *picked >= names.size()) return std::nullopt;
  return names[*picked];
}

void theme_preset_row(const SettingsKit& kit, const char* label_text, const char* id, const std::string& current,
                      const std::vector<std::string>& names, const char* tooltip, sw::SettingsChoice which,
                      SettingsRequests& requests) {
  row(kit, i18n::translate(label_text), [&] {
    if (auto name = theme_name_dropdown(kit, id, current, names, tooltip)) requests.push(sr::SetChoice{which, *name});
  });
}

// A row for a setting with a fixed set of stored values. The dropdown receives the raw values and
// the kind, and the request carries the raw value, for example "grid", never the translated label.
void theme_choice_row(const SettingsKit& kit, const char* label_text, OptionKind kind, const char* id,
                      const std::string& current, const std::vector<std::string>& values, const char* tooltip,
                      sw::SettingsChoice which, SettingsRequests& requests) {
  row(kit, i18n::translate(label_text), [&] {
    const auto picked = translated_dropdown_with_tooltip(kit, kind, id, current, values, tooltip);
    if (picked && *picked < values.size()) requests.push(sr::SetChoice{which, values[*picked]});
  });
}

void theme_switch(const SettingsKit& kit, bool current, const char* label_text, const char* tooltip,
                  sw::SettingsSwitch which, SettingsRequests& requests) {
  // The checkbox works on a copy, so comparing it with current detects a change. Frames without a
  // change push nothing.
  bool value = current;
  const Response r = checkbox(kit, value, i18n::translate(label_text));
  hover_text(r, i18n::translate(tooltip));
  if (value != current) requests.push(sr::SetSwitch{which, value});
}

void theme_selection_rows(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const Kv& s = *view.settings;
  // Built-in presets come first and the user's own themes after them, in one list, so a single
  // index covers both groups.
  std::vector<std::string> themes = sw::theme_preset_names();
  themes.insert(themes.end(), view.theme_page.custom_theme_names.begin(), view.theme_page.custom_theme_names.end());
  row(kit, i18n::translate("界面主题"), [&] {
    if (auto name = theme_name_dropdown(kit, "theme-preset", s.theme_preset, themes,
                                        "选择预设主题，作为当前主题配置的基础视觉风格。")) {
      // A theme pick has its own request type, unlike the day and night presets below, which go
      // out as SetChoice.
      requests.push(sr::PickTheme{*name});
    }
  });
  theme_switch(kit, s.auto_theme_enabled, "自动切换主题（白天浅色 / 夜间深色）",
               "开启后，白天（07:00-19:00）自动使用浅色主题，夜间自动使用深色主题。", sw::SettingsSwitch::AutoTheme,
               requests);
  // The day and night presets are offered only while automatic switching is on. The test reads the
  // stored setting, not the checkbox just drawn, so the two rows follow once the switch request
  // has been handled.
  if (!s.auto_theme_enabled) return;
  // The stored preset goes through a display-name lookup before it is shown as current. The last
  // argument is true for the light preset and false for the dark one, and must match the list of
  // names passed next to it.
  theme_preset_row(kit, "浅色主题", "auto-theme-light-preset",
                   theme::auto_theme_preset_display_name(s.auto_theme_light_preset, true),
                   sw::light_theme_preset_names(), "白天（07:00-19:00）使用的浅色主题。",
                   sw::SettingsChoice::AutoLightPreset, requests);
  theme_preset_row(kit, "深色主题", "auto-theme-dark-preset",
                   theme::auto_theme_preset_display_name(s.auto_theme_dark_preset, false),
                   sw::dark_theme_preset_names(), "夜间（19:00-07:00）使用的深色主题。",
                   sw::SettingsChoice::AutoDarkPreset, requests);
}

void theme_layout_rows(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const Kv& s = *view.settings;
  theme_choice_row(kit, "列表布局", OptionKind::ListLayout, "list-layout", s.list_layout, {"list", "grid"},
                   "选择素材区域使用紧凑列表或波形平铺布局。", sw::SettingsChoice::ListLayout, requests);
  // The colour mode and hover autoplay belong to the grid layout, so with any other stored layout
  // the page leaves both rows out.
  if (s.list_layout != "grid") return;
  theme_choice_row(kit, "平铺波形颜色", OptionKind::GridWaveformColour, "grid-waveform-color-mode",
                   s.grid_waveform_color_mode, {"random", "fixed"}, "选择平铺布局中的随机颜色，或跟随波形窗口的固定颜色。",
                   sw::SettingsChoice::GridColourMode, requests);
  row(kit, "", [&] {
    theme_switch(kit, s.grid_hover_autoplay, "鼠标悬停自动播放",
                 "鼠标停在平铺卡片的波形上时自动从开头播放，移开后自动停止。关闭后仍可点击波形播放。",
                 sw::SettingsSwitch::GridHoverAutoplay, requests);
  });
}

void theme_font_row(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const std::vector<std::string>& fonts = view.theme_page.font_options;
  row(kit, i18n::translate("主题字体"), [&] {
    std::vector<std::string> labels;
    labels.reserve(fonts.size());
    // Display names are for the list only. They stay parallel to fonts, and the request sends the
    // stored entry fonts[i].
    for (const std::string& f : fonts) labels.push_back(sw::theme_font_display_name(f));
    const auto picked = dropdown_with_tooltip(kit, "theme-font", sw::theme_font_display_name(view.settings->theme_font),
                                              labels, std::nullopt)
                            .picked;
    if (picked && *picked < fonts.size()) requests.push(sr::SetChoice{sw::SettingsChoice::ThemeFont, fonts[*picked]});
  });
}

void theme_actions_row(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  // Decides whether Delete is enabled, which tooltip it shows and whether its click counts, so the
  // three always agree.
  const bool custom = sw::is_custom_theme(view.theme_page.custom_theme_names, view.settings->theme_preset);
  button_row([&] {
    for (std::size_t i = 0; i < kThemeActions.size(); ++i) {
      const Response r =
          button(kit, "theme-action-" + std::to_string(i), i18n::translate(kThemeActions[i].label), false);
      hover_text(r, i18n::translate(kThemeActions[i].tooltip));
      if (r.clicked) requests.push(sr::RunThemeAction{kThemeActions[i].action});
      // Runs after the last table entry too, which puts the delete button on the same line.
      ImGui::SameLine();
    }
    ImGui::BeginDisabled(!custom);
    const Response del = button(kit, "theme-delete", i18n::translate("删除主题"), false);
    ImGui::EndDisabled();
    // ImGui reports no hover for a disabled item unless this flag is given, and the disabled state
    // is just when the explanation is needed. The call refers to the last item drawn, so nothing
    // may be drawn between the button and this line.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      // The text goes through "%s" so that a percent sign in a translation is not read as a
      // format.
      ImGui::SetTooltip("%s", i18n::translate(custom ? "从本机删除当前自定义主题。内置主题无法删除。"
                                                     : "只能删除本地自定义主题，请先在下拉框中选中要删除的自定义主题。")
                                  .c_str());
    }
    if (del.clicked && custom) requests.push(sr::RunThemeAction{sw::ThemeAction::Delete});
  });
  if (view.theme_page.notice) {
    ImGui::Dummy(ImVec2(0, 8));
    muted_label(kit, *view.theme_page.notice);
  }
}

// The backdrop over the settings window and the fixed-size dialog window above it.
bool theme_dialog_begin(const SettingsKit& kit, const char* backdrop_id, const std::string& title, ImVec2 size) {
  // Centres the dialog in the main viewport's work area, not on the settings window. With a work
  // area of 1280 by 720 at the origin, the centre is (640, 360) and a 420 by 150 dialog spans 430
  // to 850 across and 285 to 435 down.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 centre{viewport->WorkPos.x + viewport->WorkSize.x * 0.5f, viewport->WorkPos.y + viewport->WorkSize.y * 0.5f};
  // ImGui hashes a name from "###" onwards, so this finds the settings window whatever title
  // stands before the marker. If that window does not exist yet, the backdrop is skipped and the
  // dialog is still drawn.
  if (ImGuiWindow* settings = ImGui::FindWindowByName("###quillmar-settings-window")) {
    dim_backdrop(backdrop_id, settings->Pos, settings->Size, false);
  }
  ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size);
  // Requested each time the dialog is drawn, which keeps it in front of the settings window even
  // after a click elsewhere.
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, widgets::to_imgui(kit.palette[0]));
  ImGui::PushStyleColor(ImGuiCol_Border, widgets::to_imgui(kit.palette[8]));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18, 18));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  const bool shown = ImGui::Begin(title.c_str(), nullptr,
                                  ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
  // Begin has already read these colours and sizes for the dialog window, so they are popped at
  // once and do not leak into its contents. The counts must match the three variables and two
  // colours pushed above.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  // This is Begin's result and may be false. The caller must call ImGui::End in both cases.
  return shown;
}

void theme_save_as_dialog(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  // The part after "###" is the window's identity, so a change of language alters the visible
  // title but not the window.
  const std::string title = i18n::translate("另存为主题") + "###theme-save-as-dialog";
  const ImGuiWindow* shown_before = ImGui::FindWindowByName(title.c_str());
  // True on the first frame of each opening: either the window has never existed, or it was not
  // active in the previous frame. The lookup has to happen before Begin creates the window.
  const bool appearing = shown_before == nullptr || !shown_before->WasActive;
  // Escape is ignored on the opening frame, so a key press from that same frame cannot close the
  // dialog at once. Returning here is balanced, because Begin has not been called yet.
  if (!appearing && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    requests.push(sr::CloseThemeDialog{});
    return;
  }
  if (theme_dialog_begin(kit, "##theme-save-as-backdrop", title, ImVec2(420, 150))) {
    label(kit, i18n::translate("主题名称"));
    std::string name = view.window->theme_save_as_name;
    ImGui::SetNextItemWidth(-1);
    // The name field has the keyboard from the start, its proposed name all selected.
    if (appearing) {
      // The field has the same id at every opening, so editing state kept from an earlier one is
      // dropped before the field takes the focus.
      widgets::forget_text_edit_state(ImGui::GetID("##theme-save-as-name"));
      // Applies to the next widget, so it must stay directly before the text field.
      ImGui::SetKeyboardFocusHere();
    }
    const Response field = text_field(kit, "theme-save-as-name", name);
    // Pushed ahead of any confirm from the same frame. ConfirmThemeDialog carries no name, so the
    // edited text has to travel first.
    if (name != view.window->theme_save_as_name) requests.push(sr::EditThemeSaveAsName{name});
    // Enter ends the editing of the field, and so does clicking elsewhere; the key test tells the
    // two apart. Both queries must come before the next item is drawn, since IsItemDeactivated
    // looks at the last one.
    const bool entered = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
    (void)field;
    ImGui::Dummy(ImVec2(0, 12));
    if (button(kit, "theme-save-as-cancel", i18n::translate("取消"), false).clicked) {
      requests.push(sr::CloseThemeDialog{});
    }
    ImGui::SameLine();
    if (button(kit, "theme-save-as-confirm", i18n::translate("保存"), true).clicked || entered) {
      requests.push(sr::ConfirmThemeDialog{});
    }
  }
  // Needed even when Begin returned false, as ImGui requires each Begin to be matched.
  ImGui::End();
}

// Asks before a custom theme is deleted, naming the one held in theme_delete_name rather than the
// current preset. Escape is handled before Begin, so that early return needs no End. Confirm and
// cancel push the same requests as the save-as dialog, with nothing in them to say which dialog
// was open.
void theme_delete_dialog(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    requests.push(sr::CloseThemeDialog{});
    return;
  }
  const std::string title = i18n::translate("确认删除主题") + "###theme-delete-dialog";
  if (theme_dialog_begin(kit, "##theme-delete-backdrop", title, ImVec2(420, 168))) {
    // A wrap position of 0 wraps at the window's right edge, so a long theme name continues on the
    // next line inside the fixed width.
    ImGui::PushTextWrapPos(0);
    label(kit, i18n::tf("确定删除自定义主题「{}」？此操作无法撤销。", {view.window->theme_delete_name}));
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 16));
    if (button(kit, "theme-delete-cancel", i18n::translate("取消"), false).clicked) requests.push(sr::CloseThemeDialog{});
    ImGui::SameLine();
    if (button(kit, "theme-delete-confirm", i18n::translate("删除"), true).clicked) {
      requests.push(sr::ConfirmThemeDialog{});
    }
  }
  ImGui::End();
}

}  // namespace

// Draws one equally wide button per label and returns the index clicked in this frame, if any.
// Clicking the step that is already current returns it as well. The group makes the whole strip a
// single item for the surrounding layout.
std::optional<std::size_t> font_size_selector(const SettingsKit& kit, std::size_t current,
                                              std::span<const std::string> labels) {
  // An empty list would make the width calculation below divide by zero.
  if (labels.empty()) return std::nullopt;
  const float width = std::min(ImGui::GetContentRegionAvail().x, 164.0f);
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float n = static_cast<float>(labels.size());
  // Shares out what is left after the gaps. With 164 pixels, three labels and a gap of 8, each
  // button gets (164 - 16) / 3, about 49.3 pixels. The floor of 1 keeps a very narrow page from
  // giving a zero or negative width.
  const float each = std::max((width - (n - 1) * gap) / n, 1.0f);
  std::optional<std::size_t> clicked;
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(0, 3));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, gap);
    if (selectable_button_sized(kit, "font-size-" + std::to_string(i), labels[i], i == current, ImVec2(each, 26))
            .clicked) {
      clicked = i;
    }
  }
  ImGui::Dummy(ImVec2(0, 3));
  ImGui::EndGroup();
  return clicked;
}

void draw_theme_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  // Sets the vertical spacing for the whole page, the share section included, and keeps the
  // horizontal one. It is popped at the end, so a return added in between would unbalance the
  // style stack.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
  heading(kit, i18n::translate("主题设置"), std::nullopt);
  theme_selection_rows(kit, view, requests);
  section(kit, i18n::translate("外观与排版"), i18n::translate("覆盖预设的字体大小与排版，个别改动只作用于当前主题。"));
  theme_layout_rows(kit, view, requests);
  row(kit, i18n::translate("文字大小"), [&] {
    const std::vector<std::string> sizes{i18n::translate("小"), i18n::translate("中"), i18n::translate("大")};
    // Limits the highlighted step to the three labels: a stored size of 5 shows as index 2, the
    // largest. Only the display is clamped; the stored value changes when a step is clicked.
    if (auto step = font_size_selector(kit, static_cast<std::size_t>(std::min<std::uint64_t>(view.settings->font_size, 2)),
                                       sizes)) {
      requests.push(sr::SetFontSize{*step});
    }
  });
  theme_font_row(kit, view, requests);
  row(kit, i18n::translate("默认图片"), [&] { draw_default_artwork_row(kit, view.theme_page.default_artwork, requests); });
  // Scrolls to the current cursor position, so it has to follow the artwork row directly. The 0.5
  // places that spot in the middle of the visible area.
  if (view.theme_page.scroll_to_default_artwork) ImGui::SetScrollHereY(0.5f);
  ImGui::Dummy(ImVec2(0, 8));
  theme_actions_row(kit, view, requests);
  draw_theme_share_section(kit, view, requests);
  ImGui::PopStyleVar();
}

void draw_theme_dialogs(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  // At most one dialog is drawn per call, and save-as wins if both flags are set.
  if (view.window->theme_save_as_open) {
    theme_save_as_dialog(kit, view, requests);
  } else if (view.window->theme_delete_open) {
    theme_delete_dialog(kit, view, requests);
  }
}

}  // namespace quillmar::views::settings
