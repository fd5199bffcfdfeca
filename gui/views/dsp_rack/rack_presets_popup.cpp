// The rack panel's presets popup: pick a stored rack preset and load it, or name the
// current rack and save it as a new preset. The name field has the keyboard when it opens;
// Escape closes it.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/dsp_rack/rack_panel_view.h"
#include "gui/views/dsp_rack/rack_widgets.h"
#include "gui/widgets/inline_editing.h"

namespace quillmar::views::dsp_rack {
namespace {

constexpr float kContentWidth = 216.0f;

std::string chosen_preset_name(const RackPanelData& data) {
  const auto it = std::ranges::find_if(data.presets, [&](const db::DspRackPresetDto& p) {
    return p.id == data.selected_preset_id;
  });
  return it == data.presets.end() ? i18n::translate("未选择") : it->name;
}

void draw_preset_list(const RackPanelData& data, RackPanelOutput& out) {
  ImGui::SetNextItemWidth(kContentWidth);
  const std::string shown = chosen_preset_name(data);
  if (!ImGui::BeginCombo("##dsp-rack-sidebar-preset-list", shown.c_str())) return;
  for (const db::DspRackPresetDto& preset : data.presets) {
    ImGui::PushID(preset.id.c_str());
    if (ImGui::Selectable(preset.name.c_str(), preset.id == data.selected_preset_id)) out.choose_preset = preset.id;
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

}  // namespace

void draw_rack_presets_popup(const RackPanelView& view, RackPanelOutput& out) {
  const RackPanelData& data = view.data;
  // Escape closes the preset list when it is open, else the popup (the name field's edit
  // with it).
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.Size > g.BeginPopupStack.Size) {
      ImGui::ClosePopupToLevel(g.BeginPopupStack.Size, true);
    } else {
      ImGui::CloseCurrentPopup();
      return;
    }
  }
  const bool appearing = ImGui::IsWindowAppearing();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
  sized_label(i18n::translate("效果器机架预设"), rack_text_size(), view.palette[RackColour::Muted], kContentWidth,
              std::max(16.0f, rack_text_size() + 2.0f));
  draw_preset_list(data, out);

  RackButton load = plain_button(view.palette);
  load.enabled = !view.rendering && !data.selected_preset_id.empty();
  load.width = kContentWidth;
  load.label = i18n::translate("载入");
  if (rack_button("##load", load)) {
    out.action = rack_action::LoadPreset{data.selected_preset_id};
    ImGui::CloseCurrentPopup();
  }
  ImGui::Separator();
  std::string name = data.preset_name;
  ImGui::SetNextItemWidth(kContentWidth);
  if (appearing) {
    // The name for a new preset has the keyboard from the start, the last one typed all
    // selected, so typing names the preset to save.
    widgets::forget_text_edit_state(ImGui::GetID("##preset-name"));
    ImGui::SetKeyboardFocusHere();
  }
  if (ImGui::InputTextWithHint("##preset-name", i18n::translate("预设名称").c_str(), &name)) out.preset_name = name;

  RackButton save = plain_button(view.palette);
  save.enabled = !view.rendering && data.state.has_value();
  save.width = kContentWidth;
  save.label = i18n::translate("保存当前链");
  if (rack_button("##save", save)) {
    out.action = rack_action::SavePreset{};
    ImGui::CloseCurrentPopup();
  }
  ImGui::PopStyleVar();
}

}  // namespace quillmar::views::dsp_rack
