/*
 * Draws the file and folder chooser as one modal card: places on the left, the entries of the
 * current folder beside them, then a path field, option checkboxes and the accept and cancel
 * buttons. It touches no file system and leaves the dialog state unchanged; navigation, selection,
 * typing and toggles are pushed as answers, and the card shows their effect once the state has
 * been updated. Escape ends the call before drawing. Otherwise the parts are drawn in order and
 * push their answers, the keyboard is handled after them, and Cancel or Accept comes last, so a
 * receiver working in order sees the other changes first.
 */
#include "gui/views/dialogs/file_dialog.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/dialogs/recovery_dialog.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::dialogs {
namespace {

namespace qd = quillmar::dialogs;
namespace fa = quillmar::dialogs::file_dialog_answer;

constexpr const char* kFileDialogOverlayId = "file-dialog-overlay";
constexpr float kPlacesWidth = 150.0f;
// Adds up to 118, the height kept free below the two lists when their height is worked out in
// draw_file_dialog.
constexpr float kFooterHeight = 32.0f + 10.0f + 34.0f + 10.0f + 32.0f;

// Looks the selection up by name, since the state stores a name and not an index. Empty means
// either that nothing is selected or that the selected name is not among the current entries; the
// arrow keys treat both alike.
std::optional<std::size_t> selected_entry_index(const qd::FileDialogState& dialog) {
  if (!dialog.selected) return std::nullopt;
  for (std::size_t i = 0; i < dialog.entries.size(); ++i) {
    if (dialog.entries[i].name == *dialog.selected) return i;
  }
  return std::nullopt;
}

void file_places_column(const qd::FileDialogState& dialog, const DialogColours& colours, float height,
                   qd::FileDialogAnswers& answers) {
  // Child colour, padding and rounding are read when the child begins, so they are pushed first
  // and popped after EndChild. A borderless child ignores its padding without
  // AlwaysUseWindowPadding.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, widgets::to_imgui(colours.field_fill));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
  ImGui::BeginChild("places", ImVec2(kPlacesWidth, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  dialog_text(i18n::translate("位置"), 12.0f, colours.secondary_text);
  gap(4.0f);
  {
    widgets::FontScope font(style::FontWeight::Regular, 13.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colours.title));
    for (std::size_t i = 0; i < dialog.places.size(); ++i) {
      const qd::FilePlace& place = dialog.places[i];
      // The index in the ID stack keeps two places with the same label apart.
      ImGui::PushID(static_cast<int>(i));
      const std::string label = place.label + "##place";
      // A place is highlighted on an exact match of path strings; a path inside that place does
      // not light it up.
      if (ImGui::Selectable(label.c_str(), place.path == dialog.directory)) answers.push(fa::Navigate{place.path});
      // The path goes through "%s" because a percent sign in it would otherwise be read as a
      // format.
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", place.path.c_str());
      ImGui::PopID();
    }
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

void file_entries_list(const qd::FileDialogState& dialog, const DialogColours& colours, ImVec2 size,
                  qd::FileDialogAnswers& answers) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, widgets::to_imgui(colours.field_fill));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
  ImGui::BeginChild("entries", size, false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  // An error takes the place of the empty-folder text, but it does not stop the loop below:
  // entries still in the state are listed under it.
  if (dialog.error) {
    dialog_text(*dialog.error, 12.5f, DIALOG_ERROR_TEXT);
  } else if (dialog.entries.empty()) {
    dialog_text(i18n::translate("此文件夹是空的。"), 12.5f, colours.secondary_text);
  }
  {
    widgets::FontScope font(style::FontWeight::Regular, 13.0f);
    // Sizes start 80 before the right edge and never left of 120: with 500 available the column is
    // at 420, with 150 it is at 120 and not 70.
    const float size_column = ImGui::GetContentRegionAvail().x - 80.0f;
    for (std::size_t i = 0; i < dialog.entries.size(); ++i) {
      const qd::FileEntry& entry = dialog.entries[i];
      ImGui::PushID(static_cast<int>(i));
      const bool chosen = std::find(dialog.chosen.begin(), dialog.chosen.end(), entry.name) != dialog.chosen.end();
      // The single selection and the set chosen with Ctrl are separate in the state but look the
      // same in the list.
      const bool selected = (dialog.selected && *dialog.selected == entry.name) || chosen;
      ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colours.title));
      // The slash is only part of the label; the answers carry the bare entry name.
      const std::string label = (entry.is_directory ? entry.name + "/" : entry.name) + "##entry";
      // Selectable reports double-clicks only with this flag. The double-click is tested first, as
      // it would otherwise be taken for another plain selection.
      if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
          answers.push(fa::Open{entry.name});
        } else if (dialog.multiple && entry.is_directory == dialog.choose_folder && ImGui::GetIO().KeyCtrl) {
          // Ctrl adds or removes only entries of the kind asked for: folders when choosing
          // folders, files when choosing files. Ctrl on a folder in a file chooser falls through
          // to a plain Select.
          answers.push(fa::ToggleChosen{entry.name});
        } else {
          answers.push(fa::Select{entry.name});
        }
      }
      // Scrolls to the selection only when the list first appears; doing it every frame would pull
      // the list back while the user scrolls.
      if (selected && ImGui::IsWindowAppearing()) ImGui::SetScrollHereY();
      ImGui::PopStyleColor();
      if (!entry.is_directory) {
        ImGui::SameLine(std::max(size_column, 120.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colours.secondary_text));
        ImGui::TextUnformatted(format_database_size(entry.size_bytes).c_str());
        ImGui::PopStyleColor();
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

// Edits a copy of the state's path text and pushes the whole new text on a change. Focus is
// requested only on the opening frame, so a later click in the list can take the keyboard and
// leave the arrow keys to file_dialog_keys.
void file_path_field(const qd::FileDialogState& dialog, const DialogColours& colours, float width, bool appearing,
                qd::FileDialogAnswers& answers) {
  widgets::FontScope font(style::FontWeight::Regular, 14.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, widgets::to_imgui(colours.field_fill));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, widgets::to_imgui(colours.field_fill));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, widgets::to_imgui(colours.field_fill));
  ImGui::PushStyleColor(ImGuiCol_Border, widgets::to_imgui(colours.card_border));
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colours.title));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 7.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  std::vector<char> buffer(dialog.path_field.begin(), dialog.path_field.end());
  // Leaves at least 1024 zero bytes for typing and the terminator: a 10-byte path gets 4096, a
  // 5000-byte path gets 6024.
  buffer.resize(std::max<std::size_t>(buffer.size() + 1024, 4096), '\0');
  ImGui::SetNextItemWidth(width);
  // The field has the keyboard from the start: what is typed is a name, never a shortcut.
  if (appearing) {
    // Drops edit state kept under this ID from an earlier opening, so the field starts from
    // path_field. This and the focus request must come before the field, because focus goes to the
    // next item.
    widgets::forget_text_edit_state(ImGui::GetID("##path-field"));
    ImGui::SetKeyboardFocusHere();
  }
  const std::string hint = i18n::translate(dialog.choose_folder ? "文件夹名称或完整路径" : "文件名称或完整路径");
  if (ImGui::InputTextWithHint("##path-field", hint.c_str(), buffer.data(), buffer.size())) {
    answers.push(fa::EditPath{std::string(buffer.data())});
  }
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(5);
}

// Shows the flag held in the state and pushes `toggle` when clicked. The local `value` exists
// because Checkbox needs something to write to and is then dropped, so the answer means "flip",
// not a new value. The part after "##" is not displayed but counts towards the widget's ID.
template <typename Toggle>
void file_option_checkbox(const char* id, const std::string& label, bool checked, const DialogColours& colours,
                     qd::FileDialogAnswers& answers, Toggle toggle) {
  widgets::FontScope font(style::FontWeight::Regular, 13.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colours.title));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, widgets::to_imgui(colours.field_fill));
  ImGui::PushStyleColor(ImGuiCol_CheckMark, widgets::to_imgui(colours.accent));
  bool value = checked;
  const std::string text = label + "##" + id;
  if (ImGui::Checkbox(text.c_str(), &value)) answers.push(toggle);
  ImGui::PopStyleColor(3);
}

// Arrow keys move the selection; Backspace outside the path field opens the parent.
void file_dialog_keys(const qd::FileDialogState& dialog, bool typing, qd::FileDialogAnswers& answers) {
  if (typing) return;
  // Handled before the empty-list return, so the parent can still be reached from an empty folder.
  // Key repeat is on, so holding the key keeps sending Parent.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), true)) answers.push(fa::Parent{});
  if (dialog.entries.empty()) return;
  const auto at = selected_entry_index(dialog);
  // The return above keeps this subtraction from wrapping around on an empty list.
  const std::size_t last = dialog.entries.size() - 1;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true)) {
    // With five entries, Down goes from 2 to 3 and stays at 4 at the end; with no selection it
    // takes entry 0.
    answers.push(fa::Select{dialog.entries[at ? std::min(*at + 1, last) : 0].name});
  } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true)) {
    // The test for a positive index comes before the subtraction because the index is unsigned; at
    // 0 or without a selection, Up gives entry 0.
    answers.push(fa::Select{dialog.entries[at && *at > 0 ? *at - 1 : 0].name});
  }
}

}  // namespace

// Leaves 40 on each side within fixed limits: content of 800 by 600 gives 720 by 520, and 1280 by
// 720 gives 900 by 640. Below 600 by 460 the minimum of 520 by 380 applies and the margins shrink.
ImVec2 file_dialog_card_size(ImVec2 content) {
  return {std::clamp(content.x - 80.0f, 520.0f, 900.0f), std::clamp(content.y - 80.0f, 380.0f, 640.0f)};
}

void draw_file_dialog(const FileDialogView& view, qd::FileDialogAnswers& answers) {
  if (view.dialog == nullptr || view.ctx.theme == nullptr) return;
  const qd::FileDialogState& dialog = *view.dialog;
  if (escape_pressed()) {
    answers.push(fa::Cancel{});
    return;
  }
  const DialogColours colours = dialog_colours(*view.ctx.theme);
  const DialogButtonStyles styles = dialog_button_styles(view.ctx, colours);
  const ImRect content = content_rect();
  const ImVec2 size = file_dialog_card_size(content.GetSize());
  const ImVec2 c = content.GetCenter();
  const bool appearing = dialog_appearing(kFileDialogOverlayId);
  bool accept = enter_confirms(appearing);
  bool cancel = false;
  // Read before the path field is drawn, so it reflects text input as of the previous frame. The
  // keys at the end use this value, which keeps a Backspace meant for the field from also opening
  // the parent.
  const bool typing = ImGui::GetIO().WantTextInput;
  // A click outside neither closes nor answers, so the result of draw_modal_frame is not used.
  ModalFrame frame{.overlay_id = kFileDialogOverlayId,
                   .card = ImRect(ImVec2(c.x - size.x * 0.5f, c.y - size.y * 0.5f),
                                  ImVec2(c.x + size.x * 0.5f, c.y + size.y * 0.5f)),
                   .corner_radius = 10.0f,
                   .clickable_outside = false};
  draw_modal_frame(colours, frame, [&](float inner_width) {
    const std::string title = dialog.prompt.empty()
                                  ? i18n::translate(dialog.choose_folder ? "选择文件夹" : "选择文件")
                                  : i18n::translate(dialog.prompt);  // callers may pass the source text
    dialog_text(title, 16.0f, colours.title, true);
    gap(10.0f);
    // The way up, then the folder shown.
    const float row_y = ImGui::GetCursorPosY();
    if (dialog_button("parent", i18n::translate("上一级"), styles.secondary, ImVec2(72, 28))) {
      answers.push(fa::Parent{});
    }
    ImGui::SameLine(0.0f, 10.0f);
    // Lowers the smaller text to sit level with the middle of the 28-high button.
    ImGui::SetCursorPosY(row_y + 6.0f);
    dialog_text(dialog.directory, 13.0f, colours.secondary_text);
    // Continues below whichever reaches lower, the button or the folder text, so a path running
    // over several lines does not overlap the lists.
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), row_y + 28.0f));
    gap(8.0f);
    // What remains of the card after the fixed rows: 640 - 106 - 118 = 416 for the tallest card
    // and 156 for the shortest. A change to the heights or gaps of the rows has to be carried into
    // these numbers.
    const float list_height = std::max(size.y - 36.0f - 16.0f - 10.0f - 36.0f - 8.0f - kFooterHeight, 120.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 3.0f));
    file_places_column(dialog, colours, list_height, answers);
    ImGui::SameLine(0.0f, 10.0f);
    // Subtracts the places column and the same gap of 10 given to SameLine, so both lists together
    // fill the inner width.
    file_entries_list(dialog, colours, ImVec2(inner_width - kPlacesWidth - 10.0f, list_height), answers);
    ImGui::PopStyleVar();
    gap(10.0f);
    file_path_field(dialog, colours, inner_width, appearing, answers);
    gap(10.0f);
    file_option_checkbox("hidden", i18n::translate("显示隐藏文件"), dialog.show_hidden, colours, answers,
                    fa::ToggleHidden{});
    if (dialog.multiple) {
      ImGui::SameLine(0.0f, 18.0f);
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3.0f);
      dialog_text(i18n::translate(dialog.choose_folder ? "按住 Ctrl 点击可选择多个文件夹。" : "按住 Ctrl 点击可选择多个文件。"), 12.5f,
                  colours.secondary_text);
    }
    // The filter is offered only when choosing files and when there are extensions to filter by.
    if (!dialog.choose_folder && !dialog.extensions.empty()) {
      ImGui::SameLine(0.0f, 18.0f);
      // Callers may pass the source text, as with the prompt.
      const std::string filter = i18n::translate(dialog.filter_name.empty() ? std::string_view("支持的文件")
                                                                             : std::string_view(dialog.filter_name));
      file_option_checkbox("filter", i18n::tf("只显示{}", {filter}), dialog.filter_on, colours, answers,
                      fa::ToggleFilter{});
    }
    gap(10.0f);
    RightToLeftRow row(32.0f);
    // Choosing a folder takes precedence over `save`, which matters only for files.
    const char* accept_label = dialog.choose_folder ? "选择文件夹" : (dialog.save ? "保存" : "打开");
    const std::string accept_text =
        dialog.multiple && dialog.chosen.size() > 1
            ? i18n::tf(dialog.choose_folder ? "选择 {} 个文件夹" : "打开 {} 个文件", {std::to_string(dialog.chosen.size())})
            : i18n::translate(accept_label);
    // Fits the button to its translated text: 60 wide stays at the minimum of 104, 120 wide gives
    // 152.
    const float accept_width = std::max(104.0f, ImGui::CalcTextSize(accept_text.c_str()).x + 32.0f);
    if (row.button("accept", accept_text, styles.primary, ImVec2(accept_width, 32))) accept = true;
    if (row.button("cancel", i18n::translate("取消"), styles.secondary, ImVec2(88, 32))) cancel = true;
  });
  // Runs after the card, so an arrow key's Select is queued ahead of an Accept from the same
  // frame.
  file_dialog_keys(dialog, typing, answers);
  // Cancel wins over Accept when both were set in one frame.
  if (cancel) {
    answers.push(fa::Cancel{});
  } else if (accept) {
    answers.push(fa::Accept{});
  }
}

}  // namespace quillmar::views::dialogs
