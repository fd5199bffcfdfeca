// The projects page: the projects with their imports, and the merge footer.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/models/sidebar_requests.h"
#include "gui/views/sidebar/sidebar_pages.h"
#include "gui/views/sidebar/tree_row.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::sidebar {
namespace {

using style::ComponentClass;

// Draws the project tree in a scrolling child and a fixed footer below it, which either starts a
// merge or confirms and cancels one. Rows are cached in pages.project_rows and rebuilt only when
// project_rows_dirty is set. Clicks are collected while drawing and applied at the end: ticks
// change the page state directly, while everything else goes out through the request queue. Merge
// mode is only read here; the buttons ask for it to change.
constexpr float kFooterSpace = 44;
constexpr float kRowsTop = 4;  // a little air under the panel's top edge

// Halves all four channels, alpha included, rounding halves up: 255 gives 128, 1 gives 1 and 0
// stays 0. Used to fade the confirm button while too few projects are ticked.
theme::Color32 half_strength(theme::Color32 c) {
  auto half = [](std::uint8_t v) { return static_cast<std::uint8_t>(static_cast<int>(v * 0.5 + 0.5)); };
  return {half(c.r), half(c.g), half(c.b), half(c.a)};
}

// The colours and text size of one footer button. Without a border value no outline is drawn.
struct ButtonLook {
  theme::Color32 fill;
  std::optional<theme::Color32> border;
  theme::Color32 text;
  float text_size;
};

// A flat footer button; whether it was clicked.
bool footer_button(const char* id, const char* label, const ImRect& r, const ButtonLook& look) {
  ImGui::SetCursorScreenPos(r.Min);
  // ImGui does not accept a zero-sized invisible button, hence the minimum size. This item only
  // takes the clicks; the visible button is painted over the same rectangle below.
  const bool pressed = ImGui::InvisibleButton(id, widgets::at_least_one_pixel(r.GetSize()));
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(r.Min, r.Max, widgets::to_imgui(look.fill), 8);
  if (look.border) draw.AddRect(r.Min, r.Max, widgets::to_imgui(*look.border), 8, 0, 1.0f);
  const fonts::ScaledFont f = widgets::font_for(style::FontWeight::Regular, look.text_size);
  // Falls back to ImGui's current font when no font is supplied, so measuring and drawing below
  // always have one.
  ImFont* font = f.font != nullptr ? f.font : ImGui::GetFont();
  const std::string text = i18n::translate(label);
  // Measures the translated text, not the key, so the label is centred in every language.
  const ImVec2 size = font->CalcTextSizeA(look.text_size, FLT_MAX, 0, text.c_str());
  draw.AddText(font, look.text_size, ImVec2(r.GetCenter().x - size.x * 0.5f, r.GetCenter().y - size.y * 0.5f),
               widgets::to_imgui(look.text), text.c_str());
  return pressed;
}

// Removes the id if it is present and appends it otherwise. The remaining ids keep the order in
// which they were ticked.
void toggle_tick(std::vector<std::string>& ticked, const std::string& id) {
  const auto found = std::find(ticked.begin(), ticked.end(), id);
  if (found != ticked.end()) {
    ticked.erase(found);
  } else {
    ticked.push_back(id);
  }
}

}  // namespace

void draw_projects_page(const SidebarInput& input, sidebar_tree::SidebarPages& pages, const ImRect& content,
                        requests::RequestQueue& queue) {
  // Returns before the footer, so no merge button appears without projects. A pending row rebuild
  // stays pending until there are projects again.
  if (input.projects.empty()) {
    sidebar_empty_state(input, content, "PRTO", "还没有项目记录", "导入项目后，这里会显示项目记录。");
    return;
  }
  // Static, so the reference below stays valid when no collapsed set is supplied.
  static const sidebar_tree::StringSet kNoSet;
  const sidebar_tree::StringSet& collapsed = input.collapsed_projects ? *input.collapsed_projects : kNoSet;
  // The cached rows depend on the projects, the collapsed set, the merge mode and the ticks.
  // Whatever changes one of them must set this flag, or the old rows stay on screen.
  if (pages.project_rows_dirty) {
    const sidebar_tree::StringSet ticked(pages.project_merge_selection.begin(), pages.project_merge_selection.end());
    pages.project_rows = sidebar_tree::build_project_rows(input.projects, collapsed, pages.project_merge_mode, ticked);
    pages.project_rows_dirty = false;
  }
  const style::ResolvedStyle text_style = input.style.resolve(ComponentClass::ProjectTreeBodyText);
  const theme::Color32 surface = row_surface(input);

  // Holds at most one action of each kind per frame, to be applied after the loop. Should two rows
  // report the same kind, the later row wins.
  std::optional<requests::SidebarRequest> toggle, open, select, menu;
  std::optional<std::string> tick;
  // Keeps 44 pixels free for the footer and at least one pixel for the rows. Content from 100 to
  // 500 gives rows from 104 to 456; content from 100 to 120 gives 104 to 105.
  const ImRect rows_area(ImVec2(content.Min.x, content.Min.y + kRowsTop),
                         ImVec2(content.Max.x, std::max(content.Max.y - kFooterSpace, content.Min.y + kRowsTop + 1)));
  ImGui::SetCursorScreenPos(rows_area.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginChild("project-rows", widgets::at_least_one_pixel(rows_area.GetSize()), false, ImGuiWindowFlags_NoBackground);
  for (const sidebar_tree::ProjectRow& row : pages.project_rows) {
    const bool is_project = row.hit.kind == sidebar_tree::ProjHit::Kind::Project;
    // Only project rows can show as selected; an import row does not, even when its project is the
    // active one.
    const bool selected = is_project && input.active_project_id && *input.active_project_id == row.hit.project_id;
    const TreeRowResult r =
        tree_row_scope(row.node, "project", collapsed.contains(row.node.key), selected, input.color_marks, text_style,
                       surface);
    switch (r.action) {
      case TreeRowAction::Toggle: toggle = requests::ToggleTreeNode{"project", row.node.key}; break;
      case TreeRowAction::CheckToggled: tick = row.hit.project_id; break;
      // Project rows respond to Activate and import rows to ActivateItem; the other pairings are
      // ignored.
      case TreeRowAction::Activate:
        if (is_project) open = requests::OpenProject{row.hit.project_id, row.hit.name};
        break;
      case TreeRowAction::ActivateItem:
        if (!is_project) select = requests::SelectProjectImport{row.hit.row_path};
        break;
      default: break;
    }
    // Checked apart from the switch, since a secondary click is reported separately from the
    // action. For an import the key is still the id of its project, and the path and source
    // identify the import itself.
    if (r.secondary_click) {
      requests::OpenSidebarMenu m;
      m.kind = is_project ? "project" : "project_import";
      m.key = row.hit.project_id;
      if (!is_project) {
        m.asset_path = row.hit.imported;
        m.source = row.hit.source;
      }
      m.x = r.secondary_click->x;
      m.y = r.secondary_click->y;
      menu = std::move(m);
    }
  }
  // Needed whatever BeginChild returned. The zero spacing is popped only afterwards, so it covers
  // all the rows.
  ImGui::EndChild();
  ImGui::PopStyleVar();

  // The footer.
  const float top = content.Max.y - 40;
  const float R = content.Max.x;
  const float L = content.Min.x;
  // A default theme that must live as long as the reference t, which points to it when the input
  // has no theme.
  const theme::Theme fallback{};
  const theme::Theme& t = input.theme != nullptr ? *input.theme : fallback;
  bool start = false, cancel = false, confirm = false;
  if (!pages.project_merge_mode) {
    const bool enough = input.projects.size() >= 2;
    const ImRect r(ImVec2(R - 88, top), ImVec2(R, top + 30));
    const bool hovered = ImGui::IsMouseHoveringRect(r.Min, r.Max);
    ButtonLook look{enough ? (hovered ? t.settings_button_hover : t.button_fill_color) : t.surface_elevated,
                    t.border_default, enough ? t.button_text_color : t.text_secondary, 13};
    // The button is called first so that it is drawn even when disabled; its click counts only
    // with at least two projects. Swapping the operands would make it vanish.
    start = footer_button("proj-merge-start", "开始合并", r, look) && enough;
  } else {
    const std::string count = i18n::tf("已选 {} 个", {std::to_string(pages.project_merge_selection.size())});
    const fonts::ScaledFont f = widgets::font_for(style::FontWeight::Regular, 12.5f);
    ImFont* font = f.font != nullptr ? f.font : ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(12.5f, FLT_MAX, 0, count.c_str());
    ImGui::GetWindowDrawList()->AddText(font, 12.5f, ImVec2(L, top + 15 - size.y * 0.5f),
                                        widgets::to_imgui(t.button_text_color), count.c_str());
    // Counts the ticks as they stood before this frame's click, which is applied further down. The
    // count text and the confirm button therefore follow one frame later.
    const bool enough = pages.project_merge_selection.size() >= 2;
    ButtonLook confirm_look{enough ? t.accent : half_strength(t.accent), std::nullopt, {255, 255, 255, 255}, 12.5f};
    // Confirm and cancel are each 76 pixels wide with a gap of 6 between them.
    confirm = footer_button("proj-merge-confirm", "确认合并", ImRect(ImVec2(R - 158, top), ImVec2(R - 82, top + 30)),
                            confirm_look) &&
              enough;
    ButtonLook cancel_look{t.button_fill_color, t.border_default, t.button_text_color, 12.5f};
    cancel = footer_button("proj-merge-cancel", "取消", ImRect(ImVec2(R - 76, top), ImVec2(R, top + 30)), cancel_look);
  }

  // Applied in this order: expander (unless a project opened or a file was chosen), tick,
  // open, select, menu, then the footer.
  if (toggle && !open && !select) push(queue, std::move(*toggle));
  if (tick) {
    toggle_tick(pages.project_merge_selection, *tick);
    // The tick state is built into the cached rows, so they must be rebuilt on the next draw.
    pages.project_rows_dirty = true;
  }
  if (open) push(queue, std::move(*open));
  if (select) push(queue, std::move(*select));
  if (menu) push(queue, std::move(*menu));
  if (start) push(queue, requests::StartProjectMerge{});
  if (cancel) push(queue, requests::CancelProjectMerge{});
  if (confirm) push(queue, requests::ConfirmProjectMerge{});
}

}  // namespace quillmar::views::sidebar
