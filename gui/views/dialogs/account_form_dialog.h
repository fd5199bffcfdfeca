#pragma once
// The account forms opened from the account menu: sign-in (e-mail, password, remember me,
// auto sign-in, the links to registration and recovery), registration with its e-mail
// code, the recovery code request and the password reset. Each draws from the form's record
// and answers on the queue; the last outcome is shown above the buttons, a refusal in the
// error colour.
#include "gui/models/account_form.h"
#include "gui/views/dialogs/modal_dialog.h"

namespace quillmar::views::dialogs {

struct AccountFormView {
  DialogContext ctx{};
  const account_form::FormState* form = nullptr;  // none: no form is open
};
// Escape, "取消" or a click outside close; Enter or the main button submit (unless busy).
void draw_account_form(const AccountFormView& view, account_form::Answers& answers);

}  // namespace quillmar::views::dialogs
