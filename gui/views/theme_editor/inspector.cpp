// The inspector: the picked element's name and match count, the selector of the other
// visible parts of its object, its basic appearance, its interaction effects and the
// button that removes all of its overrides.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/theme_editor/editor_parts.h"
#include "gui/views/theme_editor/member_rows.h"
#include "gui/views/theme_editor/theme_editor_view.h"
#include "gui/widgets/chrome_controls.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::theme_editor {
namespace chrome = ::quillmar::theme_editor;
namespace {

using style::ComponentClass;
using style::InteractionState;
using widgets::Response;

constexpr theme::Color32 kInspectorStroke{31, 47, 71, 71};
constexpr theme::Color32 kRestoreFill{0x1B, 0x1E, 0x24, 0xB3};

// Without a hit recorder the list is empty, so callers need no null check of their own.
std::vector<style::HitEntry> hits_of(const ThemeEditorView& view) {
  return view.hits ? view.hits->entries() : std::vector<style::HitEntry>{};
}

// The preview the registry holds, and the one the inspector wants now.
std::optional<InteractionState> current_preview(const ThemeEditorView& view, ComponentClass component) {
  // The lock lives until return because t refers into the registry.
  const auto registry = view.registry->lock();
  const style::PreviewTarget& t = registry->preview_target;
  if (!t.state) return std::nullopt;
  // Default here means a preview is running on another page or class. want_preview never asks for
  // Default by that name (it uses nullopt), so this value differs from any wanted one and forces a
  // request.
  if (t.page != view.editor->page || t.component != component) return InteractionState::Default;  // elsewhere
  return t.state;
}

// Queues a preview change only when the registry differs from what is wanted, so a settled
// inspector adds nothing per frame. Default maps to nullopt, which is how the registry stores "no
// preview".
void want_preview(const ThemeEditorView& view, requests::TeQueue& queue, ComponentClass component,
                  InteractionState state) {
  std::optional<InteractionState> wanted;
  if (state != InteractionState::Default) wanted = state;
  const std::optional<InteractionState> now = current_preview(view, component);
  if (now != wanted) queue.push(requests::TeSetPreview{wanted});
}

// Ends any state preview and goes back to editing the default state.
void end_state_preview(const ThemeEditorView& view, requests::TeQueue& queue, ComponentClass component) {
  // The edit state and the preview are separate: one selects what the inspector edits, the other
  // what the page shows. Both have to go back, and each is requested only if it is not there yet.
  if (view.editor->edit_state != InteractionState::Default) {
    queue.push(requests::TeSetEditState{InteractionState::Default});
  }
  want_preview(view, queue, component, InteractionState::Default);
}

// True when the close button was pressed.
bool header(ComponentClass component, requests::TeQueue& queue) {
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = ImGui::GetFrameHeight();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // Places the title and the button by hand on one line, each centred in the frame height by its
  // own size (15 and 24), then moves the cursor below the taller of frame and button.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (height - 15) * 0.5f));
  text_line(i18n::translate(class_label(component)), 15, kTextBright, style::FontWeight::Bold);
  ImGui::SetCursorScreenPos(ImVec2(top.x + width - 24, top.y + (height - 24) * 0.5f));
  style::ResolvedStyle close = chrome::chrome_button_style(chrome::kChromeNormal);
  close.text_color = kTextMuted;
  close.corner_radius = 5;
  close.font_size = 14;
  const bool clicked = chrome::chrome_button(close, "x", ImVec2(24, 24)).clicked;
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + std::max(height, 24.0f) + ImGui::GetStyle().ItemSpacing.y));
  if (clicked) queue.push(requests::TeClearPick{});
  return clicked;
}

void match_count(const style::PickChainItem& selected) {
  std::string text;
  // A missing pick and a single match share the singular text. Otherwise the zero-based occurrence
  // is shown from one: occurrence 2 of 5 reads as 5 matches, currently the 3rd.
  if (!selected.component || selected.occurrence_count < 2) {
    text = i18n::translate("当前匹配 1 个元素");
  } else {
    text = i18n::tf("影响 {} 个匹配元素（当前第 {} 个）",
                    {std::to_string(selected.occurrence_count), std::to_string(selected.occurrence + 1)});
  }
  text_line(text, 11, kTextMuted);
  gap(10);
}

// Offers the parts of the picked class's object that were recorded as hits, so the user can reach
// a part that is hard to click. With fewer than two such parts there is nothing to choose and no
// row is drawn.
void member_selector(const ThemeEditorView& view, requests::TeQueue& queue, ComponentClass picked) {
  const SemanticObject* object = semantic_object_of(picked);
  if (object == nullptr) return;
  const std::vector<style::HitEntry> hits = hits_of(view);
  auto visible = [&](ComponentClass c) {
    return std::any_of(hits.begin(), hits.end(), [&](const style::HitEntry& h) { return h.component == c; });
  };
  std::vector<ComponentClass> members;
  for (ComponentClass c : object->members) {
    if (visible(c)) members.push_back(c);
  }
  if (members.size() < 2) return;
  text_line(i18n::translate("修改对象"), 11, kTextMuted);
  std::optional<ComponentClass> chosen;
  {
    widgets::FontScope font(style::FontWeight::Regular, 12);
    chrome::chrome_combo("te-semantic-object")
        .selected_text(i18n::translate(class_label(picked)))
        .width(ImGui::GetContentRegionAvail().x)
        .show([&] {
          for (ComponentClass c : members) {
            // The class number keeps entries apart even if two classes translate to the same
            // label, since ImGui derives the entry's ID from its text.
            ImGui::PushID(static_cast<int>(c));
            const std::string label = i18n::translate(class_label(c));
            if (ImGui::Selectable(label.c_str(), c == picked)) chosen = c;
            ImGui::PopID();
          }
        });
  }
  // Builds the same kind of item a click would give, pointing at the first recorded hit of the
  // chosen class. With three hits of that class the match line then reads 3 matches, currently the
  // 1st.
  if (chosen && *chosen != picked) {
    std::vector<style::HitEntry> of_class;
    for (const style::HitEntry& h : hits) {
      if (h.component == *chosen) of_class.push_back(h);
    }
    if (!of_class.empty()) {
      style::PickChainItem item{.rect = of_class.front().rect, .occurrence = 0,
                                .occurrence_count = of_class.size(), .component = *chosen};
      queue.push(requests::TePick{{item}});
    }
  }
  gap(8);
}

void separator_gap(float before, float after) {
  if (before > 0) gap(before);
  ImGui::Separator();
  gap(after);
}

// Draws the state tabs, keeps the page preview in step with the tab and shows the rows of that
// state. states must not be empty: front() and the division by n depend on it, and draw_inspector
// checks before calling.
void interaction_body(const ThemeEditorView& view, requests::TeQueue& queue, ComponentClass picked,
                      std::span<const InteractionState> states) {
  InteractionState edit = view.editor->edit_state;
  // The edit state can be left over from a class that offers other states. The local copy is
  // corrected at once, so this frame already draws a valid tab while the request waits in the
  // queue.
  if (std::find(states.begin(), states.end(), edit) == states.end()) {
    edit = states.front();
    queue.push(requests::TeSetEditState{edit});
  }
  const float n = static_cast<float>(states.size());
  // The n tabs share the width left after n - 1 gaps of 8: 300 points and 3 tabs give (300 - 16) /
  // 3, about 94.7 each. The minimum of 1 keeps a very narrow panel from producing a negative size.
  const float tab_width = std::max((ImGui::GetContentRegionAvail().x - 8 * (n - 1)) / n, 1.0f);
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, 8);
    const std::uint8_t kind = states[i] == edit ? chrome::kChromeOn : chrome::kChromeNormal;
    const std::string label = i18n::translate(state_label(states[i]));
    ImGui::PushID(static_cast<int>(i));
    if (chrome::chrome_button(chrome::chrome_button_style(kind), label, ImVec2(tab_width, 30)).clicked &&
        states[i] != edit) {
      queue.push(requests::TeSetEditState{states[i]});
    }
    ImGui::PopID();
  }
  gap(6);
  // Uses the state this frame is drawn with; a tab clicked just above is only queued, so preview
  // and rows follow once that request has been applied.
  want_preview(view, queue, picked, edit);
  const style::Page page = view.editor->page;
  draw_member(view, queue, page, picked, edit, interaction_list(picked, edit));
  // The selected tab's text colour belongs to a class of its own, so it gets a separate row here.
  // It is hidden while the selected effect is switched off, as draw_member hides its own rows.
  if (edit == InteractionState::Selected && picked == ComponentClass::SidebarNavTab) {
    bool enabled = true;
    {
      // The override pointer is used only under the lock, and the block ends before
      // companion_text_row, which locks the registry itself.
      const auto registry = view.registry->lock();
      if (const style::StyleOverride* o =
              registry->interaction_override(page, ComponentClass::SidebarNavTab, InteractionState::Selected)) {
        enabled = o->interaction_enabled.value_or(true);
      }
    }
    if (enabled) {
      companion_text_row(view, queue, page, ComponentClass::SidebarNavText, InteractionState::Selected,
                         "选中文字颜色");
      gap(4);
    }
  }
}

}  // namespace

void draw_inspector(const ThemeEditorView& view, requests::TeQueue& queue) {
  const style::ThemeEditorState& e = *view.editor;
  if (!e.selected_class) return;
  const ComponentClass picked = *e.selected_class;
  const style::Page page = e.page;
  ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x);
  // After a close click the rest of the panel is skipped for this frame. The item width still has
  // to be popped on this path, or ImGui's stack stays unbalanced.
  if (header(picked, queue)) {
    ImGui::PopItemWidth();
    return;
  }
  match_count(e.selected);
  member_selector(view, queue, picked);
  separator_gap(0, 6);
  text_line(i18n::translate("基础外观"), 12, kTextBright, style::FontWeight::Bold);
  gap(4);
  draw_member(view, queue, page, picked, InteractionState::Default, base_list(picked));
  // The tab and its text are two classes but one thing to the user. These rows commit to
  // SidebarNavText, not to the picked class.
  if (picked == ComponentClass::SidebarNavTab) {
    draw_member(view, queue, page, ComponentClass::SidebarNavText, InteractionState::Default,
                {EditableProp::Text, EditableProp::FontSize, EditableProp::FontWeight});
  }
  if (picked == ComponentClass::ToolbarSearchText) {
    companion_text_row(view, queue, page, ComponentClass::ToolbarSearchPlaceholderText, InteractionState::Default,
                       "默认文字颜色");
    gap(4);
  }

  const std::span<const InteractionState> states = interaction_states(picked);
  if (!states.empty()) {
    separator_gap(8, 4);
    bool open = false;
    {
      widgets::FontScope font(style::FontWeight::Bold, 12);
      ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(kTextBright));
      // ImGui takes the ID from the part after ###, so the section stays open when the translated
      // title changes, and the class name gives each class its own open or closed state.
      const std::string id = i18n::translate("交互效果") + "###te-interaction-effects-" +
                             std::string(style::name_of(picked));
      open = ImGui::CollapsingHeader(id.c_str());
      ImGui::PopStyleColor();
    }
    if (open) {
      interaction_body(view, queue, picked, states);
    } else {
      // Folding the section, or picking a class without states, ends the preview; otherwise the
      // page would go on showing a state no visible control belongs to.
      end_state_preview(view, queue, picked);
    }
  } else {
    end_state_preview(view, queue, picked);
  }

  gap(12);
  bool has_overrides = false;
  {
    const auto registry = view.registry->lock();
    has_overrides = registry->has_page_class_overrides(page, picked);
  }
  style::ResolvedStyle restore = chrome::chrome_button_style(chrome::kChromeNormal);
  restore.fill = kRestoreFill;
  restore.text_color = kTextMuted;
  const std::string label = i18n::translate("恢复此对象");
  if (chrome::chrome_button(restore, label, ImVec2(ImGui::GetContentRegionAvail().x, 30), has_overrides)
          .clicked &&
      has_overrides) {
    queue.push(requests::TeClearPageClass{page, picked});
  }
  ImGui::PopItemWidth();
}

void draw_inspector_window(const ThemeEditorView& view, requests::TeQueue& queue) {
  if (!view.editor->selected_class) return;
  const style::HitRect& w = view.content;
  const ImVec2 at{w.max_x - kInspectorWidth, w.min_y + kDockHeight};
  // The height is kept at 1 or more because ImGui reads a zero size as a request to auto-fit that
  // axis.
  const ImVec2 size{kInspectorWidth, std::max(w.max_y - at.y, 1.0f)};
  ImGui::SetNextWindowPos(at);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, widgets::to_imgui(kPanelFill));
  ImGui::PushStyleColor(ImGuiCol_Border, widgets::to_imgui(kInspectorStroke));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 14));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("te-inspector-area", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  // Begin has already used these values for the outer window. Popping them here keeps the border
  // colour and padding from reaching the widgets inside.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  ImGui::BeginChild("te-inspector-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  draw_inspector(view, queue);
  // EndChild and End are called whatever BeginChild and Begin returned, as ImGui requires.
  ImGui::EndChild();
  ImGui::End();
}

}  // namespace quillmar::views::theme_editor
