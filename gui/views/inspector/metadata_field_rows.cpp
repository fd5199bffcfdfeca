#include "gui/views/inspector/metadata_field_rows.h"

#include <imgui.h>

#include <cstring>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/themed_controls.h"

namespace quillmar::views::inspector {
namespace {

using style::ComponentClass;

constexpr float kRowGap = 5.0f;

// The single-line editor of an edit begun in the inspector.
void draw_editor(const MetadataFieldRows& input, const asset_list::InlineEdit& edit, MetadataFieldRowsOutput& out) {
  ImGui::PushID("detail-editor");
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  if (edit.focus_pending) ImGui::SetKeyboardFocusHere();
  std::string text = edit.buffer;
  text.reserve(text.size() + 64);
  // A field focused from code selects all its text; the editor starts with the cursor
  // at the end instead, so typing adds to the value.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID fresh_key = ImGui::GetID("fresh");
  if (edit.focus_pending) storage->SetInt(fresh_key, 2);
  struct Hook {
    std::string* text;
    int* fresh;
  };
  Hook hook{&text, storage->GetIntRef(fresh_key, 0)};
  auto resize = [](ImGuiInputTextCallbackData* data) {
    auto* h = static_cast<Hook*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
      h->text->resize(static_cast<std::size_t>(data->BufTextLen));
      data->Buf = h->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && *h->fresh > 0) {
      --*h->fresh;
      data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    }
    return 0;
  };
  const bool changed = ImGui::InputText("##value", text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways,
                                        resize, &hook);
  const bool active = ImGui::IsItemActive();
  const bool lost = ImGui::IsItemDeactivated();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImGui::PopID();
  text.resize(std::strlen(text.c_str()));
  if (changed && text != edit.buffer) out.edit_buffer = text;
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
  // Escape beats a focus lost in the same frame.
  if ((active || lost) && escape) {
    out.cancel = true;
  } else if (((active || lost) && enter) || lost) {
    out.commit = requests::CommitInlineEdit{edit.asset_path, edit.field_key, text};
  }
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
