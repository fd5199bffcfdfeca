/*
 * Lists each field as a label over its value and fills an output record with what the user did to
 * the values. A value is a plain label with an invisible button laid over it to catch the double
 * click, or the text editor when the current edit belongs to that very row. Which row that is gets
 * worked out anew each frame from the edit passed in, so the caller must store the edit and apply
 * the reported changes for the editor to open, keep its text and close.
 */
#include "gui/views/inspector/metadata_field_rows.h"

#include <imgui.h>

#include <algorithm>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/models/list_columns.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::inspector {
namespace {

using style::ComponentClass;

constexpr float kRowGap = 5.0f;

// The single-line editor of an edit begun in the inspector.
void draw_editor(const MetadataFieldRows& input, const asset_list::InlineEdit& edit, MetadataFieldRowsOutput& out) {
  // Reported in the same frame the flag is given to the editor, so the owner of the edit can clear
  // it.
  if (edit.focus_pending) out.edit_focused = true;
  ImGui::PushID("detail-editor");
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  const widgets::InlineTextEditorResult editor = widgets::inline_text_editor("##value", edit.buffer, edit.focus_pending);
  ImGui::PopID();
  if (editor.changed) out.edit_buffer = *editor.changed;
  // Cancel wins when the editor reports both in one frame.
  if (editor.cancel) {
    out.cancel = true;
  } else if (editor.commit) {
    // Takes the editor's own text, because edit.buffer is what the caller passed in before this
    // frame's typing.
    out.commit = requests::CommitInlineEdit{edit.asset_path, edit.field_key, editor.text};
  }
  const ImVec2 min = editor.min, max = editor.max;
  input.style.record({min.x, min.y, max.x, max.y}, ComponentClass::DetailsFieldValue);
}

}  // namespace

void draw_metadata_field_rows(const MetadataFieldRows& input, MetadataFieldRowsOutput& out) {
  if (input.rows.empty()) {
    widgets::themed_empty_state_badge(input.style, ComponentClass::EmptyStateBadge, "INFO");
    ImGui::Dummy(ImVec2(0, 8.0f));
    widgets::themed_label(input.style, ComponentClass::EmptyStateTitle, i18n::translate("选择一个素材查看详情"));
    ImGui::Dummy(ImVec2(0, 7.0f));
    ImGui::PushTextWrapPos(0.0f);
    widgets::themed_label(input.style, ComponentClass::EmptyStateBody,
                          i18n::translate("文件路径、格式、时长和标签信息会显示在这里。"));
    ImGui::PopTextWrapPos();
    return;
  }
  ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x);
  for (std::size_t n = 0; n < input.rows.size(); ++n) {
    const auto& [key, value] = input.rows[n];
    // Skipped before anything is submitted, so the row leaves no gap.
    if (text::eq_ignore_ascii_case(key, "supertag")) continue;
    widgets::themed_label(input.style, ComponentClass::DetailsFieldLabel, list_engine::shown_column_name(key));
    // Empty for a field that cannot be edited; this one value rules out both the editor and the
    // double click.
    const std::optional<std::string_view> k =
        input.editable ? asset_list::editable_field_key(key) : std::optional<std::string_view>{};
    const auto& edit = input.current_edit;
    // Field, path and origin must all match, so an edit begun in the list or for another sound
    // leaves this row a label.
    const bool editing = edit && !edit->in_list && k && *k == edit->field_key && input.selected_path &&
                         *input.selected_path == edit->asset_path;
    if (editing) {
      draw_editor(input, *edit, out);
    } else {
      // An empty value still takes a line, so it can be double-clicked to fill it in.
      const widgets::Response shown =
          widgets::themed_label(input.style, ComponentClass::DetailsFieldValue, value.empty() ? std::string_view(" ") : value);
      if (input.selected_path && k) {
        ImGui::PushID("detail-edit");
        ImGui::PushID(static_cast<int>(n));
        ImGui::PushID(k->data(), k->data() + k->size());
        // Goes back over the label just drawn; the button spans the full width, so a double click
        // to the right of a short value counts too.
        ImGui::SetCursorScreenPos(shown.min);
        ImGui::InvisibleButton("value", widgets::at_least_one_pixel(ImVec2(ImGui::GetContentRegionAvail().x,
                                                                            shown.max.y - shown.min.y)));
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
