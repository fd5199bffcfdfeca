/*
 * Draws three modal cards in immediate mode: a call per frame reads a record through const
 * pointers, draws it and pushes what the user did onto the answer queue, so the record changes
 * only when the receiver of the answers acts on them. Each draw function returns early without a
 * record or theme, handles Escape before anything is drawn, lets Enter and the buttons set local
 * flags inside the draw_modal_frame callback, and turns those flags into at most one closing
 * answer afterwards. The text prompt also carries state across frames in the ImGui window's
 * storage: the field and button rectangles and a hash of the title. Its helpers must therefore run
 * inside the card's callback, where that window is current.
 */
#include "gui/views/dialogs/confirmation_dialog.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::dialogs {
namespace {

namespace qd = quillmar::dialogs;

constexpr float kDialogTitleSize = 16.0f;
constexpr float kDialogBodySize = 13.5f;
constexpr float kConfirmationInnerMargin = 18.0f;

// Each id goes both to dialog_appearing and to the frame's overlay_id, so the two must stay the
// same constant.
constexpr const char* kNoticeId = "auth-notice-overlay";
constexpr const char* kConfirmationId = "database-confirmation-overlay";
constexpr const char* kPromptId = "text-prompt-overlay";

// Where the prompt's field and buttons were last frame, kept in the card's storage.
void store_prompt_rect(const char* key, ImVec2 min, ImVec2 max) {
  // The storage belongs to the current window, and the pushed key keeps the "field" and "buttons"
  // coordinates apart. Reading them back needs the same window and the same ID stack.
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  ImGui::PushID(key);
  storage.SetFloat(ImGui::GetID("x0"), min.x);
  storage.SetFloat(ImGui::GetID("y0"), min.y);
  storage.SetFloat(ImGui::GetID("x1"), max.x);
  storage.SetFloat(ImGui::GetID("y1"), max.y);
  ImGui::PopID();
}
ImRect stored_prompt_rect(const char* key) {
  const ImGuiStorage& storage = *ImGui::GetStateStorage();
  ImGui::PushID(key);
  // A rectangle not stored yet reads as all zeros, and an ImRect of no size contains no point.
  const ImRect rect(storage.GetFloat(ImGui::GetID("x0")), storage.GetFloat(ImGui::GetID("y0")),
                    storage.GetFloat(ImGui::GetID("x1")), storage.GetFloat(ImGui::GetID("y1")));
  ImGui::PopID();
  return rect;
}
// A press on the card away from the field and the buttons: the field is to keep the
// keyboard, so the toolkit must not see the press as a click outside the field.
bool press_on_bare_card() {
  // Runs before the field and the buttons are submitted this frame, so it has to compare the mouse
  // with the rectangles of the frame before.
  if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left) || !ImGui::IsWindowHovered()) return false;
  const ImVec2 at = ImGui::GetIO().MousePos;
  return !stored_prompt_rect("field").Contains(at) && !stored_prompt_rect("buttons").Contains(at);
}

// Whether this frame's prompt is another than the last frame's: it shows for the first time,
// or its title changed while the card stayed up.
bool another_prompt(bool appearing, const std::string& title) {
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("shown-title");
  const int hash = static_cast<int>(ImHashStr(title.c_str()));
  // The old hash must be compared before the new one is stored. A change from "Rename" to "New
  // folder" is caught here; reopening with the same title leaves the hash equal and is caught by
  // `appearing`.
  const bool changed = storage.GetInt(key, 0) != hash;
  storage.SetInt(key, hash);
  return appearing || changed;
}

}  // namespace

void draw_notice(const NoticeView& view, DialogAnswers& answers) {
  if (view.notice == nullptr || view.ctx.theme == nullptr) return;
  const qd::NoticeDialog notice = *view.notice;
  // Leaving before the card is drawn means an Enter or a button press in the same frame cannot add
  // a second answer.
  if (escape_pressed()) {
    answers.push(qd::Dismiss{});
    return;
  }
  const DialogColours colours = dialog_colours(*view.ctx.theme);
  const DialogButtonStyles styles = dialog_button_styles(view.ctx, colours);
  const bool appearing = dialog_appearing(kNoticeId);
  bool close = enter_confirms(appearing);
  const float width = notice_card_width(content_rect().GetWidth());
  // The height is fixed, not measured from the message as the confirmation's is. With outside
  // clicks turned off, the result of draw_modal_frame has nothing to report and is ignored.
  ModalFrame frame{.overlay_id = kNoticeId, .card = centred_card(ImVec2(width, 214.0f)), .clickable_outside = false};
  draw_modal_frame(colours, frame, [&](float) {
    dialog_text(notice.title, kDialogTitleSize, colours.title, true);
    gap(12.0f);
    dialog_text(notice.message, kDialogBodySize, colours.title);
    gap(22.0f);
    RightToLeftRow row(32.0f);
    if (row.button("notice-ok", notice.button_label, styles.primary, ImVec2(104, 32))) close = true;
  });
  // Enter and the button share one flag, so both in one frame still give a single Dismiss.
  if (close) answers.push(qd::Dismiss{});
}

void draw_confirmation(const ConfirmationView& view, DialogAnswers& answers) {
  if (view.confirmation == nullptr || view.ctx.theme == nullptr) return;
  const qd::ConfirmationDialog& dialog = *view.confirmation;
  // The Escape of the frame it appears in is the key that asked the question (a window's
  // Escape over unwritten edits), not its answer.
  if (escape_pressed() && !dialog_appearing(kConfirmationId)) {
    answers.push(qd::Dismiss{});
    return;
  }
  const DialogColours colours = dialog_colours(*view.ctx.theme);
  const DialogButtonStyles styles = dialog_button_styles(view.ctx, colours);
  const style::ResolvedStyle& confirm_look = dialog.destructive ? styles.danger : styles.primary;
  const ImRect content = content_rect();
  const float width = notice_card_width(content.GetWidth());
  // The width the message wraps at, which has to match the card's inside for the measured height
  // to hold: a card 420 wide gives 420 - 2 * 18 = 384. The floor of 1 keeps the width positive.
  const float inner = std::max(width - 2.0f * kConfirmationInnerMargin, 1.0f);
  // Measured in a window of the context: the fonts need one.
  float title_height = 0.0f;
  float message_height = 0.0f;
  {
    // The measuring window is placed far off screen and takes no input, focus or navigation, so it
    // cannot disturb the card. End must follow Begin whatever Begin returns.
    ImGui::SetNextWindowPos(ImVec2(-10000, -10000));
    ImGui::Begin("##confirmation-measure", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    title_height = dialog_text_height(dialog.title, kDialogTitleSize, -1.0f, true);
    message_height = dialog_text_height(dialog.message, kDialogBodySize, inner);
    ImGui::End();
  }
  // The frame needs its card rectangle before any content is drawn, which is why both texts are
  // measured first. The layout also decides whether the message has to scroll within the content
  // height.
  const ConfirmationLayout layout = confirmation_layout(title_height, message_height, content.GetHeight());
  const bool appearing = dialog_appearing(kConfirmationId);
  bool confirm = enter_confirms(appearing);
  bool cancel = false;
  ModalFrame frame{.overlay_id = kConfirmationId, .card = centred_card(ImVec2(width, layout.card_height))};
  const std::string cancel_label = dialog.cancel_label ? *dialog.cancel_label : i18n::translate("取消");
  const bool clicked_outside = draw_modal_frame(colours, frame, [&](float inner_width) {
    dialog_text(dialog.title, kDialogTitleSize, colours.title, true);
    gap(12.0f);
    if (layout.scrolls) {
      // Only the message scrolls; the title and the buttons stay outside the child and remain
      // visible.
      ImGui::BeginChild("confirmation-message", ImVec2(inner_width, layout.message_height), false);
      // A wrap position belongs to one window, so the child needs its own. The available width
      // already leaves out a scrollbar, and the floor of 64 keeps a narrow child from wrapping to
      // slivers.
      ImGui::PushTextWrapPos(std::max(ImGui::GetContentRegionAvail().x, 64.0f));
      dialog_text(dialog.message, kDialogBodySize, colours.title);
      ImGui::PopTextWrapPos();
      ImGui::EndChild();
    } else {
      dialog_text(dialog.message, kDialogBodySize, colours.title);
    }
    gap(22.0f);
    RightToLeftRow row(32.0f);
    if (row.button("confirm", dialog.confirm_label, confirm_look, ImVec2(104, 32))) confirm = true;
    if (row.button("cancel", cancel_label, styles.secondary, ImVec2(88, 32))) cancel = true;
  });
  // Joins the cancel flag before the choice below, so a click outside together with Enter ends in
  // Dismiss.
  if (clicked_outside) cancel = true;
  if (cancel) {
    answers.push(qd::Dismiss{});
  } else if (confirm) {
    answers.push(qd::Confirm{});
  }
}

void draw_text_prompt(const TextPromptView& view, DialogAnswers& answers) {
  // The error pointer is not required here; it is tested where it is drawn.
  if (view.title == nullptr || view.text == nullptr || view.ctx.theme == nullptr) return;
  const DialogColours colours = dialog_colours(*view.ctx.theme);
  const DialogButtonStyles styles = dialog_button_styles(view.ctx, colours);
  // The field is not submitted in this frame, so InputText never gets to apply its own Escape
  // handling, which reverts the text.
  if (escape_pressed()) {
    answers.push(qd::Dismiss{});
    return;
  }
  const bool appearing = dialog_appearing(kPromptId);
  bool confirm = enter_confirms(appearing);
  bool cancel = false;
  const float width = text_prompt_card_width(content_rect().GetWidth());
  ModalFrame frame{.overlay_id = kPromptId, .card = centred_card(ImVec2(width, 178.0f))};
  const bool clicked_outside = draw_modal_frame(colours, frame, [&](float inner_width) {
    dialog_text(*view.title, kDialogTitleSize, colours.title, true);
    gap(12.0f);
    {
      widgets::FontScope font(style::FontWeight::Regular, 14.0f);
      // Must be computed in the window and ID stack in which InputText runs, or it would name
      // another widget. An active InputText edits its own copy and ignores the buffer passed in,
      // so without forgetting that state a new prompt would go on showing the old one's text.
      const ImGuiID field_id = ImGui::GetID("##prompt-field");
      // Every prompt shares this field: a new one starts from its own text, all of it selected.
      if (another_prompt(appearing, *view.title)) widgets::forget_text_edit_state(field_id);
      const bool field_active = ImGui::GetActiveID() == field_id;
      // The field keeps the keyboard, but never takes it from a button being pressed.
      if (!field_active && ImGui::GetActiveID() == 0) ImGui::SetKeyboardFocusHere();
      // The pushes and the item width below submit no item, so a focus request made above still
      // lands on the field.
      ImGui::PushStyleColor(ImGuiCol_FrameBg, widgets::to_imgui(colours.field_fill));
      ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, widgets::to_imgui(colours.field_fill));
      ImGui::PushStyleColor(ImGuiCol_FrameBgActive, widgets::to_imgui(colours.field_fill));
      ImGui::PushStyleColor(ImGuiCol_Border, widgets::to_imgui(field_active ? colours.accent : colours.card_border));
      ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colours.title));
      ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 7.0f));
      ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
      std::vector<char> buffer(view.text->begin(), view.text->end());
      // InputText writes in place and needs spare room and a terminator: 10 bytes of text get a
      // buffer of 1024, 1000 bytes get 1256. The zero fill supplies the terminator.
      buffer.resize(std::max<std::size_t>(buffer.size() + 256, 1024), '\0');
      ImGui::SetNextItemWidth(inner_width);
      const bool hide_press = field_active && press_on_bare_card();
      // An active InputText gives up the keyboard when it sees a click outside itself. The click
      // is hidden for that one call and put back right after it, so the rest of the frame still
      // sees the press.
      if (hide_press) ImGui::GetIO().MouseClicked[ImGuiMouseButton_Left] = false;
      if (ImGui::InputText("##prompt-field", buffer.data(), buffer.size())) {
        answers.push(qd::EditText{std::string(buffer.data())});
      }
      if (hide_press) ImGui::GetIO().MouseClicked[ImGuiMouseButton_Left] = true;
      // Reads the last submitted item, so nothing may be drawn between InputText and this line.
      store_prompt_rect("field", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      ImGui::PopStyleVar(3);
      ImGui::PopStyleColor(5);
    }
    // Two things can be absent, the pointer and the text inside the optional, hence the double
    // dereference below.
    if (view.error != nullptr && view.error->has_value()) {
      gap(6.0f);
      dialog_text(**view.error, 12.0f, DIALOG_ERROR_TEXT);
      gap(6.0f);
    } else {
      gap(10.0f);
    }
    RightToLeftRow row(32.0f);
    if (row.button("ok", i18n::translate("确定"), styles.primary, ImVec2(88, 32))) confirm = true;
    // Taken before the cancel button becomes the last item. The row runs right to left, so the
    // span from cancel's minimum to this maximum covers both buttons and the space between them.
    const ImVec2 ok_max = ImGui::GetItemRectMax();
    if (row.button("cancel", i18n::translate("取消"), styles.secondary, ImVec2(88, 32))) cancel = true;
    store_prompt_rect("buttons", ImGui::GetItemRectMin(), ok_max);
  });
  if (clicked_outside) cancel = true;
  // An EditText from this frame is already on the queue, so the edited text comes before the
  // Confirm that accepts it.
  if (cancel) {
    answers.push(qd::Dismiss{});
  } else if (confirm) {
    answers.push(qd::Confirm{});
  }
}

}  // namespace quillmar::views::dialogs
