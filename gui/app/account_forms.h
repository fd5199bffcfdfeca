#pragma once
// The account menu's entries and the forms they open: "登录…" opens the sign-in form
// (pre-filled with the last e-mail and the stored remember-me and auto sign-in choices),
// whose links lead to registration and recovery; "退出登录" signs out. Each form starts its
// request through the backend and shows the answer: a success closes the sign-in form and
// the menu names the account; a refusal stays in the form with the account code's text.
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

void open_sign_in_form(QuillmarApp& app);
void start_sign_out(QuillmarApp& app);
// One answer of the form's view, carried out (starting its request where it asks for one).
void carry_out_account_form_answer(QuillmarApp& app, const account_form::Answer& answer);
// Takes the answers of the form's request and of a sign-out that have arrived.
void take_account_request_answers(QuillmarApp& app, FrameContext& frame);
// Draws the open form, carries out its answers, and takes the answers of its requests and
// of a sign-out; once per frame, after the context menu.
void draw_account_form_step(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
