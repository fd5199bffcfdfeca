#include "gui/views/inspector/metadata_field_rows.h"

#include <imgui.h>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/themed_controls.h"

namespace quillmar::views::inspector {
namespace {

using style::ComponentClass;

constexpr float kRowGap = 5.0f;

// The single-line editor of an edit begun in the inspector.
void draw_editor(const MetadataFieldRows& input, const asset_list::InlineEdit& edit, MetadataFieldRowsOutput& out) {
  ImGui::PushID("detail-editor");
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  const widgets::InlineTextEditorResult editor = widgets::inline_text_editor("##value", edit.buffer, edit.focus_pending);
  ImGui::PopID();
  if (editor.changed) out.edit_buffer = *editor.changed;
  if (editor.cancel) {
    out.cancel = true;
  } else if (editor.commit) {
    out.commit = requests::CommitInlineEdit{edit.asset_path, edit.field_key, editor.text};
  }
  const ImVec2 min = editor.min, max = editor.max;
  input.style.record({min.x, min.y, max.x, max.y}, ComponentClass::DetailsFieldValue);
}

}  // namespace

void draw_metadata_field_rows(const MetadataFieldRows& input, MetadataFieldRowsOutput& out) {
  if (input.rows.empty()) {
    ImGui::BeginChild("detail-fields-empty", ImVec2(0, 60), false, ImGuiWindowFlags_NoBackground);
    widgets::themed_label(input.style, ComponentClass::DetailsFieldValue, i18n::translate("未选择素材"));
    ImGui::EndChild();
    return;
  }
  ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x);
  for (std::size_t n = 0; n < input.rows.size(); ++n) {
    const auto& [key, value] = input.rows[n];
    if (value.empty()) continue;
    if (text::eq_ignore_ascii_case(key, "supertag")) continue;
    widgets::themed_label(input.style, ComponentClass::DetailsFieldLabel, key);
    const std::optional<std::string_view> k = asset_list::editable_field_key(key);
    const auto& edit = input.current_edit;
    const bool editing = edit && !edit->in_list && k && *k == edit->field_key && input.selected_path &&
                         *input.selected_path == edit->asset_path;
    if (editing) {
      draw_editor(input, *edit, out);
    } else {
      const widgets::Response shown = widgets::themed_label(input.style, ComponentClass::DetailsFieldValue, value);
      if (input.selected_path && k) {
        ImGui::PushID("detail-edit");
        ImGui::PushID(static_cast<int>(n));
        ImGui::PushID(k->data(), k->data() + k->size());
        ImGui::SetCursorScreenPos(shown.min);
        ImGui::InvisibleButton("value", ImVec2(std::max(shown.max.x - shown.min.x, 1.0f), std::max(shown.max.y - shown.min.y, 1.0f)));
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
          out.edit_request = requests::BeginInspectorEdit{*input.selected_path, std::string(*k), value};
        }
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
      }
    }
    ImGui::Dummy(ImVec2(0, kRowGap));
  }
  ImGui::PopItemWidth();
}

}  // namespace quillmar::views::inspector
