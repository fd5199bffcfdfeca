/*
 * Draws a modal notice made of a title, text lines, an optional error, an optional list of choices
 * and a row of buttons, and reports what was pressed by index. The contents are first measured in
 * an off-screen window, because the card's size must be known before it is drawn; where the
 * content area is too low for them, the middle part scrolls. Measuring and drawing share the same
 * sizes and gaps, so a change to one has to be made in the other. While the view is waiting,
 * Escape, Enter and the buttons give no answer.
 */
#include "gui/views/dialogs/action_notice.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>

#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::dialogs {
namespace {

namespace qd = quillmar::dialogs;

constexpr const char* kActionNoticeId = "action-notice-overlay";
constexpr float kNoticeMargin = 18.0f;
constexpr float kNoticeTitleSize = 16.0f;
constexpr float kNoticeSentenceSize = 13.5f;
constexpr float kNoticeSmallSize = 12.0f;
constexpr float kNoticeErrorSize = 12.5f;
constexpr float kNoticeAfterTitle = 12.0f;
constexpr float kNoticeBetweenLines = 6.0f;
constexpr float kNoticeBeforePath = 2.0f;
constexpr float kNoticeBeforeChoices = 12.0f;
constexpr float kNoticeChoiceRow = 50.0f;
constexpr float kNoticeChoicePadding = 8.0f;
// The list's height stops at this many rows; further choices are reached by scrolling inside it.
constexpr std::size_t kNoticeChoicesShown = 4;
constexpr float kNoticeBeforeButtons = 20.0f;
constexpr float kNoticeButtonHeight = 32.0f;

float notice_line_size(qd::NoticeLineKind kind) {
  return kind == qd::NoticeLineKind::sentence ? kNoticeSentenceSize : kNoticeSmallSize;
}
// A path sits closer to the line above it, 2 pixels instead of 6, so that the two read as a pair.
float notice_gap_before(qd::NoticeLineKind kind) { return kind == qd::NoticeLineKind::path ? kNoticeBeforePath : kNoticeBetweenLines; }

// The heights of the parts, measured in a window of the context (the fonts need one).
struct ActionNoticeMeasures {
  float title = 0;
  float body = 0;  // the lines, the error and the choices' list
  // The height of the list alone, needed again when it is drawn. It is already part of body and
  // must not be added twice.
  float choices = 0;
};

// The inner width is the width at which the texts wrap. The window lies far off the screen and
// takes no input or focus, so it serves only to give the text functions a current window and font.
ActionNoticeMeasures measure_action_notice(const qd::ActionNotice& notice, float inner) {
  ActionNoticeMeasures m;
  ImGui::SetNextWindowPos(ImVec2(-10000, -10000));
  ImGui::Begin("##action-notice-measure", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  m.title = dialog_text_height(notice.title, kNoticeTitleSize, inner, true);
  for (std::size_t i = 0; i < notice.lines.size(); ++i) {
    const qd::NoticeLine& line = notice.lines[i];
    if (i > 0) m.body += notice_gap_before(line.kind);
    m.body += dialog_text_height(line.text, notice_line_size(line.kind), inner);
  }
  if (notice.error) m.body += kNoticeBetweenLines + 2.0f + dialog_text_height(*notice.error, kNoticeErrorSize, inner);
  ImGui::End();
  // Rows have a fixed height, so no font is needed here. Six choices count as four: 4 × 50 + 16 =
  // 216, and body grows by 12 + 216 = 228.
  if (!notice.choices.empty()) {
    m.choices = static_cast<float>(std::min(notice.choices.size(), kNoticeChoicesShown)) * kNoticeChoiceRow + 2.0f * kNoticeChoicePadding;
    m.body += kNoticeBeforeChoices + m.choices;
  }
  return m;
}

void draw_notice_lines(const qd::ActionNotice& notice, const DialogColours& colours) {
  for (std::size_t i = 0; i < notice.lines.size(); ++i) {
    const qd::NoticeLine& line = notice.lines[i];
    if (i > 0) gap(notice_gap_before(line.kind));
    // Only a detail line is dimmed; a path has the small size too but keeps the title's colour.
    const Color32 colour = line.kind == qd::NoticeLineKind::detail ? colours.secondary_text : colours.title;
    dialog_text(line.text, notice_line_size(line.kind), colour);
  }
  if (notice.error) {
    gap(kNoticeBetweenLines + 2.0f);
    dialog_text(*notice.error, kNoticeErrorSize, DIALOG_ERROR_TEXT);
  }
}

// The list of choices: each its label and line on the left, its button on the right.
void draw_notice_choices(const qd::ActionNotice& notice, const DialogColours& colours, const DialogButtonStyles& styles,
                  float inner_width, float height, bool enabled, qd::DialogAnswers& answers) {
  // ImGui ignores window padding in a child without a border unless the AlwaysUseWindowPadding
  // flag is given. The vertical padding is the one counted twice in measure_action_notice.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, kNoticeChoicePadding));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, widgets::to_imgui(colours.field_fill));
  ImGui::BeginChild("action-notice-choices", ImVec2(inner_width, height), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding);
  const float row_width = ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < notice.choices.size(); ++i) {
    const qd::NoticeChoice& choice = notice.choices[i];
    // Each row's button has the id "choice", so the index is what tells them apart.
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const ImVec2 button_size = fitted_button_size(choice.button_label, styles.secondary, ImVec2(72, 28));
    // A row of 400 with a button of 90 leaves 298 for the text. Label and detail are clipped at
    // this width, so a long one does not run under the button.
    const float text_width = std::max(row_width - button_size.x - 12.0f, 40.0f);
    ImGui::PushClipRect(row, ImVec2(row.x + text_width, row.y + kNoticeChoiceRow), true);
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 6.0f));
    dialog_text(choice.label, 14.0f, colours.title);
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 26.0f));
    dialog_text(choice.detail, 11.5f, colours.secondary_text);
    ImGui::PopClipRect();
    ImGui::SetCursorScreenPos(ImVec2(row.x + row_width - button_size.x, row.y + (kNoticeChoiceRow - button_size.y) * 0.5f));
    if (dialog_button("choice", choice.button_label, styles.secondary, button_size, enabled)) {
      answers.push(qd::PickNoticeChoice{i});
    }
    // Moves to the foot of the row whatever the texts and the button took up. The empty Dummy
    // makes ImGui count that position in the content height.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + kNoticeChoiceRow));
    ImGui::Dummy(ImVec2(1.0f, 0.0f));
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

// The target of the Enter key. A notice without a primary button gives nothing, and Enter then has
// no effect.
std::optional<std::size_t> first_primary_button(const qd::ActionNotice& notice) {
  for (std::size_t i = 0; i < notice.buttons.size(); ++i) {
    if (notice.buttons[i].primary) return i;
  }
  return std::nullopt;
}

}  // namespace

// A content width of 1000 gives 620, 600 gives 552, and 300 gives 360, which is wider than the
// content itself.
float action_notice_card_width(float content_width) { return std::clamp(content_width - 48.0f, 360.0f, 620.0f); }

void draw_action_notice(const ActionNoticeView& view, qd::DialogAnswers& answers) {
  if (view.notice == nullptr || view.ctx.theme == nullptr) return;
  const qd::ActionNotice& notice = *view.notice;
  const bool enabled = !view.waiting;
  // Escape works only when the notice names a button for it and that index exists. It is answered
  // as a press of that button, and the notice is not drawn in that frame.
  if (enabled && notice.escape_button && *notice.escape_button < notice.buttons.size() && escape_pressed()) {
    answers.push(qd::PressNoticeButton{*notice.escape_button});
    return;
  }
  const DialogColours colours = dialog_colours(*view.ctx.theme);
  const DialogButtonStyles styles = dialog_button_styles(view.ctx, colours);
  const ImRect content = content_rect();
  const float width = action_notice_card_width(content.GetWidth());
  const float inner = std::max(width - 2.0f * kNoticeMargin, 1.0f);
  const ActionNoticeMeasures m = measure_action_notice(notice, inner);
  const float chrome = 2.0f * kNoticeMargin + m.title + kNoticeAfterTitle + kNoticeBeforeButtons + kNoticeButtonHeight;
  // The chrome is everything but the body. With a content height of 600 and a chrome of 120 the
  // card may be 560 high; a body of 700 then gets 440 and scrolls. In a very low window the body
  // still keeps up to 64 pixels.
  const float most = std::max(content.GetHeight() - 40.0f, chrome + 64.0f);
  const float card_height = std::min(chrome + m.body, most);
  const float body_height = card_height - chrome;
  // The half pixel absorbs rounding from adding and subtracting the chrome, so a body that fits
  // does not get a scrollbar.
  const bool scrolls = m.body > body_height + 0.5f;

  const bool appearing = dialog_appearing(kActionNoticeId);
  std::optional<std::size_t> pressed;
  // A button clicked in the same frame replaces this choice further down, so one press at most is
  // reported.
  if (enabled && enter_confirms(appearing)) pressed = first_primary_button(notice);
  ModalFrame frame{.overlay_id = kActionNoticeId,
                   .card = centred_card(ImVec2(width, card_height)),
                   .clickable_outside = false};
  draw_modal_frame(colours, frame, [&](float inner_width) {
    dialog_text(notice.title, kNoticeTitleSize, colours.title, true);
    gap(kNoticeAfterTitle);
    auto body = [&](float body_width) {
      draw_notice_lines(notice, colours);
      if (!notice.choices.empty()) {
        gap(kNoticeBeforeChoices);
        draw_notice_choices(notice, colours, styles, body_width, m.choices, enabled, answers);
      }
    };
    if (scrolls) {
      ImGui::BeginChild("action-notice-body", ImVec2(inner_width, body_height), false);
      // The scrollbar may take some of the width, so the texts wrap at what is left instead of at
      // inner_width.
      const float body_width = std::max(ImGui::GetContentRegionAvail().x, 64.0f);
      ImGui::PushTextWrapPos(body_width);
      body(body_width);
      ImGui::PopTextWrapPos();
      ImGui::EndChild();
    } else {
      body(inner_width);
    }
    gap(kNoticeBeforeButtons);
    RightToLeftRow row(kNoticeButtonHeight);
    for (std::size_t i = 0; i < notice.buttons.size(); ++i) {
      const qd::NoticeButton& button = notice.buttons[i];
      // The buttons share the id "notice-button"; the index keeps them apart.
      ImGui::PushID(static_cast<int>(i));
      const style::ResolvedStyle& look = button.primary ? styles.primary : styles.secondary;
      if (row.button("notice-button", button.label, look, ImVec2(96, kNoticeButtonHeight), enabled)) pressed = i;
      ImGui::PopID();
    }
  });
  // Sent after the frame is complete. A picked choice has by then already been pushed by
  // draw_notice_choices.
  if (pressed) answers.push(qd::PressNoticeButton{*pressed});
}

}  // namespace quillmar::views::dialogs
