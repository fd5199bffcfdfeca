/*
 * Asks two questions on the modal frame and turns what the user does into at most one answer per
 * frame, pushed to the caller's queue. Nothing is kept between frames: each function draws the
 * prompt anew from its view, gathers clicks in local variables inside the frame's callback, and
 * pushes the answer after the frame is done. A missing question or theme means that nothing is
 * drawn or answered.
 */
#include "gui/views/dialogs/question_dialogs.h"

#include <imgui.h>

#include <string>

#include "gui/i18n/i18n.h"

namespace quillmar::views::dialogs {
namespace {

namespace qd = quillmar::dialogs;

// A row laid out from the left, its buttons centred on its height.
class LeftToRightRow {
 public:
  // Takes the cursor's position at construction as the row's top left, so the row must be created
  // exactly where it should appear, after the gap above it.
  LeftToRightRow(float height, float spacing)
      : origin_(ImGui::GetCursorScreenPos()), x_(origin_.x), height_(height), spacing_(spacing) {}
  bool button(const char* id, std::string_view label, const style::ResolvedStyle& look, ImVec2 size) {
    // The size is fitted to the label first, since both the vertical centring and the next
    // button's x depend on the final size. If 116 wide stays 116, the next button starts 116 + 8 =
    // 124 further right.
    size = fitted_button_size(label, look, size);
    ImGui::SetCursorScreenPos(ImVec2(x_, origin_.y + (height_ - size.y) * 0.5f));
    const bool clicked = dialog_button(id, label, look, size);
    x_ += size.x + spacing_;
    return clicked;
  }
  // The buttons were placed at absolute positions, so the cursor goes back to the start and one
  // item of the row's height is laid out. Whatever follows then starts below the row, however many
  // buttons it held.
  ~LeftToRightRow() {
    ImGui::SetCursorScreenPos(origin_);
    ImGui::Dummy(ImVec2(1.0f, height_));
  }
  // A copy would run the destructor a second time and lay out the row's height twice.
  LeftToRightRow(const LeftToRightRow&) = delete;
  LeftToRightRow& operator=(const LeftToRightRow&) = delete;

 private:
  ImVec2 origin_;
  float x_;
  float height_;
  float spacing_;
};

}  // namespace

void draw_folder_watch_prompt(const FolderWatchPromptView& view, qd::DialogAnswers& answers) {
  if (view.pending_changes == nullptr || view.ctx.theme == nullptr) return;
  const DialogColours colours = dialog_colours(*view.ctx.theme);
  const DialogButtonStyles styles = dialog_button_styles(view.ctx, colours);
  const std::string title = i18n::translate("检测到文件夹变化");
  const std::string message = i18n::tf(
      "监听目录中检测到 {} 项外部变化。立即同步只会处理这些变化；选择忽略后，变化会保留在设置 → 数据库中。",
      {std::to_string(*view.pending_changes)});
  // Escape is read before drawing and only sets the flag, so it joins the button and the outside
  // click in one decision below.
  bool ignore = escape_pressed();
  bool sync = false;
  const float width = notice_card_width(content_rect().GetWidth());
  ModalFrame frame{.overlay_id = "folder-watch-confirmation-overlay", .card = centred_card(ImVec2(width, 224.0f))};
  if (draw_modal_frame(colours, frame, [&](float) {
        dialog_text(title, 16.0f, colours.title, true);
        gap(12.0f);
        dialog_text(message, 13.5f, colours.title);
        gap(22.0f);
        RightToLeftRow row(32.0f);
        if (row.button("sync-now", i18n::translate("立即同步"), styles.primary, ImVec2(104, 32))) sync = true;
        if (row.button("ignore", i18n::translate("忽略"), styles.secondary, ImVec2(88, 32))) ignore = true;
      })) {
    // The frame returns true for a click outside the card, which counts as ignoring.
    ignore = true;
  }
  if (ignore) {
    answers.push(qd::Dismiss{});
  } else if (sync) {
    answers.push(qd::SyncNow{});
  }
}

void draw_sync_name_conflict(const SyncConflictView& view, qd::DialogAnswers& answers) {
  if (view.conflict == nullptr || view.ctx.theme == nullptr) return;
  const qd::SyncNameConflict conflict = *view.conflict;
  if (escape_pressed()) {
    answers.push(qd::Dismiss{});
    return;
  }
  const DialogColours colours = dialog_colours(*view.ctx.theme);
  const DialogButtonStyles styles = dialog_button_styles(view.ctx, colours);
  const std::string message =
      conflict.data_drive()
          ? i18n::tf("资料盘中已经存在名为\u201c{}.db\u201d的数据库文件。你要怎么处理这次同步？", {conflict.name})
          : i18n::tf("电脑中已经存在名为\u201c{}.db\u201d的数据库文件。你要怎么处理这次同步？", {conflict.name});
  // Empty until something is chosen: 1 keeps both, 2 stops, 3 replaces. While it stays empty, the
  // function pushes nothing and the question remains.
  std::optional<int> answer;
  const float width = conflict_card_width(content_rect().GetWidth());
  ModalFrame frame{.overlay_id = "database-sync-name-conflict-overlay",
                   .card = centred_card(ImVec2(width, 252.0f)),
                   .inner_margin = 20.0f};
  if (draw_modal_frame(colours, frame, [&](float) {
        dialog_text(i18n::translate("发现同名数据库"), 17.0f, colours.title, true);
        gap(12.0f);
        dialog_text(message, 13.5f, colours.title);
        gap(24.0f);
        LeftToRightRow row(34.0f, 8.0f);
        if (row.button("keep-both", i18n::translate("保留两者"), styles.secondary, ImVec2(116, 34))) answer = 1;
        if (row.button("stop", i18n::translate("停止"), styles.secondary, ImVec2(88, 34))) answer = 2;
        if (row.button("replace", i18n::translate("替换"), styles.danger, ImVec2(88, 34))) answer = 3;
      })) {
    // Runs after the buttons, so a click outside overrides any choice made in the same frame.
    answer = 2;
  }
  if (!answer) return;
  if (*answer == 1) answers.push(qd::KeepBoth{});
  if (*answer == 2) answers.push(qd::Dismiss{});
  if (*answer == 3) answers.push(qd::Replace{});
}

}  // namespace quillmar::views::dialogs
