/*
 * Turns what the user does in the account form into backend requests and brings their answers back
 * into the form, one step per frame. A submit or send-code stores a receiver in app.account and
 * marks the form busy; later frames poll it without blocking, then clear the mark and show a
 * message, change the page or close the form. Sign-in, recovery and reset answer with a session
 * snapshot, registration and the e-mail code with a bare success or error, hence two receivers.
 * Arrived answers are taken before drawing, so the same frame already shows their result.
 */
#include "gui/app/account_forms.h"

#include <utility>

#include "gui/app/account_session.h"
#include "gui/backend/backend.h"
#include "gui/views/dialogs/account_form_dialog.h"

namespace quillmar::app {
namespace {

namespace af = account_form;
namespace vd = views::dialogs;

vd::DialogContext form_context(const QuillmarApp& app) {
  vd::DialogContext ctx;
  ctx.theme = &app.theme.theme;
  ctx.style = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::Settings, false};
  return ctx;
}

std::string& field_slot(af::FormState& form, af::Field field) {
  switch (field) {
    case af::Field::Email: return form.email;
    case af::Field::Password: return form.password;
    case af::Field::Nickname: return form.nickname;
    case af::Field::EmailCode: return form.email_code;
    case af::Field::NewPassword: return form.new_password;
  }
  // Reached only by a value outside the enumerators; a reference has to name something, so it
  // names the e-mail.
  return form.email;
}

void say(af::FormState& form, std::string text, bool error) {
  form.message = std::move(text);
  form.message_is_error = error;
}

// Secrets leave the form as soon as they are handed to a request or the page changes.
void forget_secrets(af::FormState& form) {
  form.password.clear();
  form.email_code.clear();
  form.new_password.clear();
}

// The caller makes sure that a backend exists and that the form is not busy; neither is checked
// here. Taking the secrets with std::exchange leaves their fields empty, so after a refusal they
// have to be typed again while the e-mail stays.
void submit(QuillmarApp& app, af::FormState& form) {
  auto& a = app.account;
  const backend::Repaint repaint = app.backend->core().repaint;
  switch (form.page) {
    case af::Page::SignIn:
      a.form_snapshot_rx =
          app.backend->spawn_login(form.email, std::exchange(form.password, {}), form.remember_me, form.auto_login, repaint);
      break;
    case af::Page::Register:
      a.form_done_rx = app.backend->spawn_register(form.email, form.nickname, std::exchange(form.password, {}),
                                                   std::exchange(form.email_code, {}));
      a.form_done_is_code = false;
      break;
    case af::Page::Recover: a.form_snapshot_rx = app.backend->spawn_password_recover(form.email, repaint); break;
    case af::Page::Reset:
      a.form_snapshot_rx = app.backend->spawn_reset_password(form.email, std::exchange(form.email_code, {}),
                                                             std::exchange(form.new_password, {}), repaint);
      break;
  }
  // Kept apart from form.page because ShowPage is not held back by busy: the user may be on
  // another page when the answer comes.
  a.form_request_page = form.page;
  form.busy = true;
  form.message.reset();
}

void carry_out(QuillmarApp& app, const af::Answer& answer) {
  if (!app.account.form || !app.backend) return;
  auto& form = *app.account.form;
  if (const auto* edit = std::get_if<af::answer::Edit>(&answer)) {
    field_slot(form, edit->field) = edit->text;
  } else if (const auto* remember = std::get_if<af::answer::SetRememberMe>(&answer)) {
    form.remember_me = remember->on;
    if (!remember->on) form.auto_login = false;  // signing in by itself needs a kept session
  } else if (const auto* automatic = std::get_if<af::answer::SetAutoLogin>(&answer)) {
    form.auto_login = automatic->on;
    // With the branch above this keeps auto sign-in from being on without remember-me. From both
    // off, ticking auto sign-in turns both on; unticking remember-me then turns both off.
    if (automatic->on) form.remember_me = true;
  } else if (std::holds_alternative<af::answer::Submit>(answer)) {
    // A second press while a request runs is ignored, as a new receiver would replace the first
    // and lose its answer.
    if (!form.busy) submit(app, form);
  } else if (std::holds_alternative<af::answer::SendCode>(answer)) {
    if (form.busy) return;
    app.account.form_done_rx = app.backend->spawn_send_code(form.email);
    app.account.form_done_is_code = true;
    form.busy = true;
    form.message.reset();
  } else if (const auto* page = std::get_if<af::answer::ShowPage>(&answer)) {
    // E-mail, nickname and the busy mark survive a page change, so an address typed for sign-in is
    // already there for recovery.
    forget_secrets(form);
    form.page = page->page;
    form.message.reset();
  } else if (std::holds_alternative<af::answer::Close>(answer)) {
    // A request still on its way finishes in the core; its answer is dropped with the form.
    app.account.form.reset();
    // The reference `form` points into the optional just reset and must not be used from here on.
    // Dropping both receivers keeps a late answer out of a form opened afterwards.
    app.account.form_snapshot_rx.reset();
    app.account.form_done_rx.reset();
  }
}

// Needs form_snapshot_rx to be set. The answer has two layers: `got` says whether the channel
// delivered, `*got` whether the request succeeded. An empty channel is polled again next frame;
// another receive error ends the wait with a message.
void take_snapshot_answer(QuillmarApp& app, FrameContext& frame) {
  auto& a = app.account;
  auto got = a.form_snapshot_rx->try_recv();
  if (!got && got.error() == RecvError::Empty) return;
  a.form_snapshot_rx.reset();
  if (!a.form) return;
  af::FormState& form = *a.form;
  form.busy = false;
  if (!got) {
    say(form, "账户请求没有回答", true);
    return;
  }
  if (!*got) {
    say(form, got->error(), true);
    return;
  }
  const backend::AuthSessionSnapshot& snapshot = **got;
  // What the answer means is the asking page's, whichever page shows now.
  switch (a.form_request_page) {
    case af::Page::SignIn:
      take_signed_in_snapshot(app, frame, snapshot);
      a.form.reset();
      return;
    case af::Page::Recover:
      // The code is on its way: the reset page asks for it.
      form.page = af::Page::Reset;
      say(form, snapshot.message.value_or("验证码已发送"), false);
      return;
    case af::Page::Reset:
      // Submit has already emptied the code and new password; this clears what was edited while
      // the request ran, since Edit works on a busy form too.
      forget_secrets(form);
      form.page = af::Page::SignIn;
      say(form, snapshot.message.value_or("密码已重置，请重新登录"), false);
      return;
    case af::Page::Register: return;  // registration answers on the other channel
  }
}

void take_done_answer(QuillmarApp& app) {
  auto& a = app.account;
  auto got = a.form_done_rx->try_recv();
  if (!got && got.error() == RecvError::Empty) return;
  a.form_done_rx.reset();
  if (!a.form) return;
  af::FormState& form = *a.form;
  form.busy = false;
  if (!got) return say(form, "账户请求没有回答", true);
  if (!*got) return say(form, got->error(), true);
  // A sent code leaves the page and the typed fields alone, so the user can go on to fill in the
  // rest.
  if (a.form_done_is_code) return say(form, "验证码已发送", false);
  // Registered: the new account signs in from the sign-in form.
  forget_secrets(form);
  form.page = af::Page::SignIn;
  say(form, "注册成功，请登录", false);
}

void take_logout_answer(QuillmarApp& app) {
  auto& a = app.account;
  auto got = a.logout_rx->try_recv();
  if (!got && got.error() == RecvError::Empty) return;
  a.logout_rx.reset();
  // A refused or lost sign-out leaves the snapshot as it was, so the account still shows as signed
  // in.
  if (got && *got) apply_account_snapshot(app, **got);
}

}  // namespace

void open_sign_in_form(QuillmarApp& app) {
  if (!app.backend) return;
  const auto& s = app.account.snapshot;
  af::FormState form;
  form.email = s.last_email.value_or(std::string{});
  form.remember_me = s.remember_me;
  form.auto_login = s.auto_login;
  app.account.form = std::move(form);
}

void start_sign_out(QuillmarApp& app) {
  if (!app.backend || app.account.logout_rx) return;
  app.account.logout_rx = app.backend->spawn_logout();
}

void carry_out_account_form_answer(QuillmarApp& app, const af::Answer& answer) { carry_out(app, answer); }

void take_account_request_answers(QuillmarApp& app, FrameContext& frame) {
  auto& a = app.account;
  // The sign-out is taken first: if a sign-in's answer arrives in the same frame, its snapshot is
  // applied last and stands.
  if (a.logout_rx) take_logout_answer(app);
  if (a.form_snapshot_rx) take_snapshot_answer(app, frame);
  if (a.form_done_rx) take_done_answer(app);
}

void draw_account_form_step(QuillmarApp& app, FrameContext& frame) {
  auto& a = app.account;
  take_account_request_answers(app, frame);
  if (!a.form || !app.backend) return;
  af::Answers answers;
  vd::draw_account_form(vd::AccountFormView{form_context(app), &*a.form}, answers);
  // Carried out after drawing, so the form cannot vanish under the view. Once Close has run,
  // carry_out drops the remaining answers.
  for (const af::Answer& answer : answers.take_all()) carry_out(app, answer);
}

}  // namespace quillmar::app
