/*
 * Draws the modal account form with its four pages and turns what the user does into answers on a
 * queue; the form record itself is only read. Small tables give each page its title, button label
 * and fields, and text_field draws one field and reports its edits. The card's height is worked
 * out before anything is drawn, so card_height has to be kept in step with the contents drawn in
 * draw_account_form. Which page was shown last is kept in ImGui's window storage between frames.
 * Closing and submitting are decided only after the frame is drawn, except for Escape, which ends
 * the call early.
 */
#include "gui/views/dialogs/account_form_dialog.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/widgets/inline_editing.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::dialogs {
namespace {

namespace af = quillmar::account_form;
using af::Field;
using af::Page;

constexpr const char* kFormId = "account-form-overlay";
constexpr float kTitleSize = 16.0f;
constexpr float kLabelSize = 12.5f;
constexpr float kFieldRow = 60.0f;  // label, field and the gap below

const char* page_title(Page page) {
  switch (page) {
    case Page::SignIn: return "登录";
    case Page::Register: return "注册账号";
    case Page::Recover: return "找回密码";
    case Page::Reset: return "重置密码";
  }
  return "登录";
}

const char* submit_label(Page page) {
  switch (page) {
    case Page::SignIn: return "登录";
    case Page::Register: return "注册";
    case Page::Recover: return "发送验证码";
    case Page::Reset: return "重置密码";
  }
  return "登录";
}

// The label is the text handed to the translation, the id starts with "##" so that ImGui writes no
// label beside the box, and secret masks the input.
struct FieldSpec {
  Field field;
  const char* label;
  const char* id;
  bool secret;
};

// The order is the order on screen, and the first entry receives the keyboard when the page
// appears. The number of entries also feeds card_height, at one kFieldRow each.
std::vector<FieldSpec> page_fields(Page page) {
  switch (page) {
    case Page::SignIn: return {{Field::Email, "邮箱", "##email", false}, {Field::Password, "密码", "##password", true}};
    case Page::Register:
      return {{Field::Email, "邮箱", "##email", false},
              {Field::Nickname, "昵称", "##nickname", false},
              {Field::Password, "密码", "##password", true},
              {Field::EmailCode, "验证码", "##code", false}};
    case Page::Recover: return {{Field::Email, "邮箱", "##email", false}};
    case Page::Reset:
      return {{Field::Email, "邮箱", "##email", false},
              {Field::EmailCode, "验证码", "##code", false},
              {Field::NewPassword, "新密码", "##new-password", true}};
  }
  return {};
}

// Returns a reference into the form, valid as long as the form is. Password and NewPassword are
// separate texts.
const std::string& field_text(const af::FormState& form, Field field) {
  switch (field) {
    case Field::Email: return form.email;
    case Field::Password: return form.password;
    case Field::Nickname: return form.nickname;
    case Field::EmailCode: return form.email_code;
    case Field::NewPassword: return form.new_password;
  }
  return form.email;
}

// The box is filled from the form on each call and an edit leaves as an answer, so the form's
// owner has to apply the Edit for the typed text to last.
void text_field(const DialogColours& colours, const af::FormState& form, const FieldSpec& spec, float width,
                bool take_keyboard, af::Answers& answers) {
  dialog_text(i18n::translate(spec.label), kLabelSize, colours.secondary_text);
  gap(4.0f);
  widgets::FontScope font(style::FontWeight::Regular, 14.0f);
  // The border colour must be pushed before the input is drawn, so the active state is looked up
  // by id first. This works because GetID here and InputText below see the same id stack.
  const bool active = ImGui::GetActiveID() == ImGui::GetID(spec.id);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, widgets::to_imgui(colours.field_fill));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, widgets::to_imgui(colours.field_fill));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, widgets::to_imgui(colours.field_fill));
  ImGui::PushStyleColor(ImGuiCol_Border, widgets::to_imgui(active ? colours.accent : colours.card_border));
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colours.title));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 7.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  const std::string& text = field_text(form, spec.field);
  std::vector<char> buffer(text.begin(), text.end());
  // Leaves at least 256 zero bytes after the text, which both end the string and give room for
  // typing: 10 bytes get a buffer of 512, 400 bytes one of 656.
  buffer.resize(std::max<std::size_t>(buffer.size() + 256, 512), '\0');
  ImGui::SetNextItemWidth(width);
  // The e-mail box comes first on all pages under the same id, so the edit state from the page
  // before could otherwise carry over into the new one.
  if (take_keyboard) {
    // The page's first field has the keyboard from the start, its text all selected.
    widgets::forget_text_edit_state(ImGui::GetID(spec.id));
    ImGui::SetKeyboardFocusHere();
  }
  const ImGuiInputTextFlags flags = spec.secret ? ImGuiInputTextFlags_Password : ImGuiInputTextFlags_None;
  if (ImGui::InputText(spec.id, buffer.data(), buffer.size(), flags)) {
    // Building the string from the pointer stops at the first zero byte, which leaves the padding
    // out of the answer.
    answers.push(af::answer::Edit{spec.field, std::string(buffer.data())});
  }
  // The counts must match the three style variables and five colours pushed above.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(5);
  gap(10.0f);
}

// A text button in the accent colour that takes the reader to another page.
bool link(const DialogContext& ctx, const DialogColours& colours, const char* id, const char* label) {
  style::ResolvedStyle look = dialog_button_style(ctx.style, theme::TRANSPARENT, colours.accent, theme::TRANSPARENT, 0.0f);
  // Set before the size is worked out, because fitted_button_size measures the label with this
  // look.
  look.font_size = 12.5f;
  return dialog_button(id, i18n::translate(label), look, fitted_button_size(i18n::translate(label), look, ImVec2(40, 24)));
}

// Returns true only in the frame the box is toggled. The new value stays in the local copy; the
// caller sends the inverse of the form's value.
bool checkbox(const DialogContext& ctx, const DialogColours& colours, bool value, const char* label) {
  style::ResolvedStyle look = ctx.style.registry ? ctx.style.resolve(style::ComponentClass::SettingsToggle)
                                                 : style::ResolvedStyle{};
  look.text_color = colours.title;
  look.font_size = 13.0f;
  bool checked = value;
  widgets::styled_checkbox(look, checked, i18n::translate(label));
  return checked != value;
}

// The modal frame needs its card before the contents are laid out, so the parts are added up here.
// Sign-in without a message takes 72 + 2 × 60 + 62 + 64 = 318, registration 72 + 4 × 60 + 62 + 34
// = 408. A known refusal adds 64, as it is shown as two texts.
float card_height(const af::FormState& form) {
  float h = 36.0f + 24.0f + 12.0f + kFieldRow * static_cast<float>(page_fields(form.page).size()) + 32.0f + 30.0f;
  if (form.page == Page::SignIn) h += 64.0f;
  if (form.page == Page::Register) h += 34.0f;
  if (form.message) h += 44.0f;
  if (form.message && form.message_is_error && af::known_refusal(*form.message)) h += 20.0f;
  return h;
}

// Looks at all five texts, including those the current page does not show: an e-mail typed at
// sign-in still counts on the registration page.
bool holds_typed_text(const af::FormState& form) {
  return !form.email.empty() || !form.password.empty() || !form.nickname.empty() || !form.email_code.empty() ||
         !form.new_password.empty();
}

}  // namespace

void draw_account_form(const AccountFormView& view, af::Answers& answers) {
  if (view.form == nullptr || view.ctx.theme == nullptr) return;
  const af::FormState& form = *view.form;
  // Escape closes even while the form is busy or holds typed text, and nothing is drawn in that
  // frame.
  if (escape_pressed()) {
    answers.push(af::answer::Close{});
    return;
  }
  const DialogColours colours = dialog_colours(*view.ctx.theme);
  const DialogButtonStyles styles = dialog_button_styles(view.ctx, colours);
  const bool appearing = dialog_appearing(kFormId);
  bool submit = enter_confirms(appearing) && !form.busy;
  bool close = false;
  const float width = text_prompt_card_width(content_rect().GetWidth());
  ModalFrame frame{.overlay_id = kFormId, .card = centred_card(ImVec2(width, card_height(form)))};
  const bool clicked_outside = draw_modal_frame(colours, frame, [&](float inner_width) {
    // A page shown anew (the form opening, or a link to another page) gives its first field
    // the keyboard.
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID shown_page_key = ImGui::GetID("shown-page");
    // GetInt returns 0 for a key that was never set, so the page is stored one higher; a page
    // numbered 0 would otherwise pass for already shown.
    const int page = static_cast<int>(form.page) + 1;
    const bool page_anew = appearing || storage.GetInt(shown_page_key) != page;
    // Stored in every frame, so page_anew holds for the page's first frame only. If it stayed
    // true, the first field would keep pulling the keyboard back.
    storage.SetInt(shown_page_key, page);
    bool first = true;
    dialog_text(i18n::translate(page_title(form.page)), kTitleSize, colours.title, true);
    gap(14.0f);
    for (const FieldSpec& spec : page_fields(form.page)) {
      ImGui::PushID(spec.id);
      text_field(colours, form, spec, inner_width, page_anew && first, answers);
      first = false;
      ImGui::PopID();
      // Registration asks for its code with this separate SendCode answer. On the recovery page
      // the same words stand on the main button and go out as Submit.
      if (spec.field == Field::EmailCode && form.page == Page::Register) {
        if (dialog_button("send-code", i18n::translate("发送验证码"), styles.secondary,
                          fitted_button_size(i18n::translate("发送验证码"), styles.secondary, ImVec2(120, 28)),
                          !form.busy)) {
          answers.push(af::answer::SendCode{});
        }
        gap(6.0f);
      }
    }
    if (form.page == Page::SignIn) {
      if (checkbox(view.ctx, colours, form.remember_me, "记住我")) answers.push(af::answer::SetRememberMe{!form.remember_me});
      gap(6.0f);
      if (checkbox(view.ctx, colours, form.auto_login, "自动登录")) answers.push(af::answer::SetAutoLogin{!form.auto_login});
      gap(10.0f);
    }
    if (form.busy) {
      dialog_text(i18n::translate("正在连接账户服务…"), 12.5f, colours.secondary_text);
      gap(8.0f);
    } else if (form.message) {
      // A known refusal is shown as its translated sentence with the original message in small
      // type below it. Other messages get a single text, in the accent colour when they are no
      // error. While the form is busy, the connecting text takes the message's place.
      const char* known = form.message_is_error ? af::known_refusal(*form.message) : nullptr;
      if (known != nullptr) {
        dialog_text(i18n::translate(known), 12.5f, DIALOG_ERROR_TEXT);
        gap(2.0f);
        dialog_text(*form.message, 11.5f, colours.secondary_text);
      } else {
        dialog_text(i18n::translate_filled(*form.message), 12.5f,
                    form.message_is_error ? DIALOG_ERROR_TEXT : colours.accent);
      }
      gap(8.0f);
    }
    {
      RightToLeftRow row(32.0f);
      if (row.button("submit", i18n::translate(submit_label(form.page)), styles.primary, ImVec2(96, 32), !form.busy))
        submit = true;
      // Unlike the main button, this one is not tied to busy, so a pending request can be left.
      if (row.button("cancel", i18n::translate("取消"), styles.secondary, ImVec2(88, 32))) close = true;
    }
    gap(8.0f);
    switch (form.page) {
      case Page::SignIn:
        if (link(view.ctx, colours, "to-register", "注册账号")) answers.push(af::answer::ShowPage{Page::Register});
        ImGui::SameLine(0.0f, 12.0f);
        if (link(view.ctx, colours, "to-recover", "忘记密码？")) answers.push(af::answer::ShowPage{Page::Recover});
        break;
      case Page::Recover:
        if (link(view.ctx, colours, "to-reset", "已有验证码")) answers.push(af::answer::ShowPage{Page::Reset});
        // Keeps the sign-in link from the shared case below on the same line as "已有验证码".
        ImGui::SameLine(0.0f, 12.0f);
        [[fallthrough]];
      case Page::Register:
      case Page::Reset:
        if (link(view.ctx, colours, "to-sign-in", "返回登录")) answers.push(af::answer::ShowPage{Page::SignIn});
        break;
    }
  });
  // A click beside the form closes it only while nothing is typed into it: what was typed
  // stays until the user cancels or sends it.
  if (clicked_outside && !holds_typed_text(form)) close = true;
  // Close wins when both were asked for in one frame. The frame's edits are already in the queue,
  // so a Submit comes after them.
  if (close) {
    answers.push(af::answer::Close{});
  } else if (submit) {
    answers.push(af::answer::Submit{});
  }
}

}  // namespace quillmar::views::dialogs
