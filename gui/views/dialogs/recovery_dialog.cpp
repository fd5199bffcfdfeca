/*
 * Draws the dialog that lists restorable databases and answers with a selection, a restore or a
 * dismissal. The list and its selection belong to the caller's dialog model: a click only pushes
 * the entry's path, and the highlight follows once the model has taken it over. Another job or
 * another open modal blocks every answer, while the model's own loading state only switches off
 * the restore buttons. The date formatter used by the list is also open to other callers.
 */
#include "gui/views/dialogs/recovery_dialog.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

#include "gui/i18n/i18n.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::dialogs {
namespace {

namespace qd = quillmar::dialogs;

constexpr const char* kRecoveryOverlayId = "database-recovery-overlay";
// The last millisecond a calendar date can hold.
constexpr std::uint64_t kLatestDateMs = 185480451503999999ULL;

// A turning arc beside the loading line.
void recovery_spinner(float radius, Color32 colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre(at.x + radius, at.y + radius);
  // The start angle grows by 6 radians a second, about one turn in 1.05 s. The arc spans 4.5 of
  // the circle's 6.28 radians, so a gap stays visible and shows the turning.
  const float start = static_cast<float>(ImGui::GetTime() * 6.0);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The radius is cut by 1.5 because the stroke is 2 wide: its outer edge lies at radius - 0.5,
  // within the square reserved below.
  draw->PathArcTo(centre, radius - 1.5f, start, start + 4.5f, 16);
  draw->PathStroke(widgets::to_imgui(colour), 0, 2.0f);
  ImGui::Dummy(ImVec2(radius * 2.0f, radius * 2.0f));
}

// Entries already held stay listed under the loading line while the model is busy; the empty
// notice waits until loading is over, so it isn't shown too early.
void draw_recovery_list(const qd::DatabaseRecoveryDialog& dialog, const DialogColours& colours, bool may_select,
               qd::DialogAnswers& answers) {
  if (dialog.busy) {
    recovery_spinner(8.0f, colours.secondary_text);
    ImGui::SameLine(0.0f, 8.0f);
    dialog_text(i18n::translate("正在读取数据库文件…"), 13.0f, colours.secondary_text);
    gap(8.0f);
  }
  if (dialog.entries.empty() && !dialog.busy) {
    dialog_text(i18n::translate("没有可恢复的数据库。"), 13.0f, colours.secondary_text);
  }
  for (std::size_t i = 0; i < dialog.entries.size(); ++i) {
    const qd::DatabaseEntry& entry = dialog.entries[i];
    // The index keeps rows apart for ImGui when two entries share a name; the selection itself is
    // compared by path.
    ImGui::PushID(static_cast<int>(i));
    const bool selected = dialog.selected && *dialog.selected == entry.path;
    {
      widgets::FontScope font(style::FontWeight::Regular, 14.0f);
      ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colours.title));
      ImGui::PushStyleColor(ImGuiCol_Header, widgets::to_imgui(theme::premultiply(
                                                 {colours.accent.r, colours.accent.g, colours.accent.b, 90})));
      // The part after ## isn't shown but counts in the ID, so an entry with an empty name still
      // has one of its own.
      const std::string label = entry.name + "##entry";
      // The row is drawn the same way when selecting is not allowed; only the click is dropped.
      if (ImGui::Selectable(label.c_str(), selected) && may_select) answers.push(qd::SelectEntry{entry.path});
      ImGui::PopStyleColor(2);
    }
    const std::string detail = format_database_modified_at(entry.modified_at_ms) + "  \u00b7  " +
                               format_database_size(entry.size_bytes);
    dialog_text(detail, 12.0f, colours.secondary_text);
    dialog_text(entry.path, 11.5f, colours.secondary_text);
    gap(8.0f);
    ImGui::PopID();
  }
}

}  // namespace

std::string format_database_modified_at(std::optional<std::uint64_t> modified_at_ms) {
  // The limit is checked on the raw milliseconds, before the cast to time_t and the calendar
  // conversion.
  if (!modified_at_ms || *modified_at_ms > kLatestDateMs) return i18n::translate("未知时间");
  // Whole division drops the milliseconds: 1700000000999 becomes 1700000000.
  const std::time_t seconds = static_cast<std::time_t>(*modified_at_ms / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return i18n::translate("未知时间");
  std::array<char, 64> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M", &local);
  if (n == 0) return i18n::translate("未知时间");
  return std::string(text.data(), n);
}

void draw_recovery_dialog(const RecoveryDialogView& view, qd::DialogAnswers& answers) {
  if (view.dialog == nullptr || view.ctx.theme == nullptr) return;
  const qd::DatabaseRecoveryDialog& dialog = *view.dialog;
  const bool blocked = view.busy || view.other_modal_open;
  // An Escape pressed while blocked is not even looked at here. When it does dismiss, the function
  // returns before drawing the dialog.
  if (!blocked && escape_pressed()) {
    answers.push(qd::Dismiss{});
    return;
  }
  const DialogColours colours = dialog_colours(*view.ctx.theme);
  const DialogButtonStyles styles = dialog_button_styles(view.ctx, colours);
  const ImRect content = content_rect();
  const ImVec2 size = recovery_card_size(content.GetSize());
  const ImVec2 c = content.GetCenter();
  ModalFrame frame{.overlay_id = kRecoveryOverlayId,
                   .card = ImRect(ImVec2(c.x - size.x * 0.5f, c.y - size.y * 0.5f),
                                  ImVec2(c.x + size.x * 0.5f, c.y + size.y * 0.5f)),
                   .corner_radius = 8.0f,
                   .clickable_outside = !blocked};
  const bool actions_enabled = !blocked && !dialog.busy && dialog.selected.has_value();
  bool close = false;
  std::optional<bool> action;
  const bool clicked_outside = draw_modal_frame(colours, frame, [&](float inner_width) {
    dialog_text(i18n::translate(dialog.deleted_mode ? "已删除数据库" : "数据库备份"), 16.0f, colours.title, true);
    gap(6.0f);
    dialog_text(i18n::translate(dialog.deleted_mode ? "选择数据库后恢复，或恢复并立即切换。"
                                                    : "选择备份并恢复为不会覆盖现有文件的新数据库。"),
                12.5f, colours.secondary_text);
    gap(12.0f);
    // The rest of the card's height, 160, goes to the title, hint, error and buttons. A card 600
    // high gives a list of 440; one of 300 would give 140 and is raised to 200.
    const float list_height = std::max(size.y - 160.0f, 200.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 2.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 8.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, widgets::to_imgui(colours.field_fill));
    ImGui::BeginChild("database-recovery-list", ImVec2(inner_width, list_height), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PushTextWrapPos(0.0f);
    draw_recovery_list(dialog, colours, !blocked, answers);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::PopStyleColor();
    // Takes back the three style variables pushed above; the count must change with them, or the
    // buttons below inherit the list's spacing.
    ImGui::PopStyleVar(3);
    if (dialog.error) {
      gap(6.0f);
      dialog_text(*dialog.error, 12.0f, DIALOG_ERROR_TEXT);
    }
    gap(10.0f);
    RightToLeftRow row(32.0f);
    if (dialog.deleted_mode) {
      if (row.button("restore-switch", i18n::translate("恢复并切换"), styles.primary, ImVec2(116, 32),
                     actions_enabled)) {
        action = true;
      }
      if (row.button("restore", i18n::translate("恢复"), styles.secondary, ImVec2(88, 32), actions_enabled)) {
        action = false;
      }
    } else if (row.button("restore-new", i18n::translate("恢复为新数据库"), styles.primary, ImVec2(148, 32),
                          actions_enabled)) {
      // Restoring a backup sends the same true as the restore-and-switch button; false comes only
      // from the plain restore of a deleted database.
      action = true;
    }
    if (row.button("close", i18n::translate("关闭"), styles.secondary, ImVec2(88, 32), !blocked)) close = true;
  });
  if (clicked_outside) close = true;
  // Closing wins over a restore from the same frame. A selection was already pushed while the list
  // was drawn, so it may precede either answer in the queue.
  if (close) {
    answers.push(qd::Dismiss{});
  } else if (action) {
    answers.push(qd::RestoreSelection{*action});
  }
}

}  // namespace quillmar::views::dialogs
