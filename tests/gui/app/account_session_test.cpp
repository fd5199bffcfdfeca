// The shell's account session over the real backend and the fake account service: the
// first frame reads the stored session, the background check starts only while
// remember-me, auto-login and a token expiry hold, and runs again 60 s (on the test's
// clock) after each answer; the account menu's header lines; the account forms' requests
// and what each answer leaves in the form and the session.
#include "gui/app/account_session.h"

#include <gtest/gtest.h>

#include "gui/app/account_forms.h"

#include "core/account/auth_commands.h"
#include "gui/app/frame_steps.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/support/fake_account_service.h"

namespace quillmar::app {
namespace {

constexpr const char* kEmail = "user@example.com";
constexpr const char* kPassword = "Correct-Horse-9";
// The fake service counts requests by path, so the count at this one is the number of background
// checks sent.
constexpr const char* kCheckPath = "/api/me";

// Runs the app's online steps frame by frame against the fake service. Time for the repetition
// comes from the test's clock and moves only through advance(), while the requests themselves take
// real time and are waited for.
class AccountSessionTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 3; }

  // The sign-in memory and the device registrations are held outside the fixture, so they are
  // cleared before each test; otherwise a session from an earlier test in the same process could
  // show up here.
  void SetUp() override {
    testing::LibraryAppTest::SetUp();
    auth_commands::reset_auth_memory_for_testing();
    auth_commands::forget_device_registrations_for_testing();
    fake_.add_account(kEmail, kPassword);
  }
  void TearDown() override {
    testing::LibraryAppTest::TearDown();
    auth_commands::reset_auth_memory_for_testing();
  }

  // Used both for the earlier sign-in and for the app's own backend, so the two talk to the same
  // fake service and its accounts.
  auth_commands::AccountSettings service() const {
    auth_commands::AccountSettings settings;
    settings.server_url = fake_.base_url();
    settings.ca_file = fake_.ca_file();
    return settings;
  }

  // Signs in as an earlier run did, then forgets the run's memory.
  void signed_in_earlier(bool remember, bool automatic) {
    auth_commands::LoginRequest request;
    request.email = kEmail;
    request.password = auth_commands::SecretText(kPassword);
    request.remember_me = remember;
    request.auto_login = automatic;
    auto state = auth_commands::auth_login(service(), request);
    ASSERT_TRUE(state.has_value()) << state.error();
    // Only the memory goes; what the sign-in stored stays. The next backend therefore has to find
    // the session in the store, as it would in a new process.
    auth_commands::reset_auth_memory_for_testing();
    auth_commands::forget_device_registrations_for_testing();
  }

  // Replaces the app with a new one over the same home. If the backend cannot be made, the failure
  // is recorded and the app is returned with no backend.
  QuillmarApp& start_run() {
    // Assigning the new app directly would build it while the old one still lived. The reset ends
    // the old one, with its backend, first.
    app_.reset();
    app_ = std::make_unique<QuillmarApp>();
    backend::BackendOptions options = backend_options();
    options.account_service = service();
    auto built = backend::Backend::create(std::move(options));
    EXPECT_TRUE(built) << built.error();
    if (built) app_->backend = std::move(*built);
    // Set before the first frame, so the time of the next check is reckoned on the clock that
    // advance() moves.
    app_->account.clock = clock_;
    return *app_;
  }

  void online_frame() {
    FrameContext context{*repaint_, clock_->now()};
    run_online_ticks(*app_, context);
  }
  // Each try runs a frame first and then looks for a pending check, so a check that falls due is
  // started and awaited in one call. With none due it returns true at once, which is why callers
  // assert check_rx beforehand or count the requests afterwards.
  bool frames_until_answered() {
    return quillmar::testing::wait_until([&] {
      online_frame();
      return !app().account.check_rx.has_value();
    });
  }

  quillmar::testing::FakeAccountService fake_;
};

TEST_F(AccountSessionTest, SignedOutTheFirstFrameReadsTheStoreAndChecksNothing) {
  start_run();
  online_frame();
  EXPECT_TRUE(app().account.state_read);
  EXPECT_FALSE(account_signed_in(app()));
  EXPECT_FALSE(app().account.check_rx);
  // Five minutes is well past the 60 s repetition, so a check scheduled by mistake would have been
  // sent by the next frame.
  advance(std::chrono::minutes(5));
  online_frame();
  EXPECT_EQ(fake_.count(kCheckPath), 0);
  EXPECT_EQ(account_display_name(app()), std::nullopt);
}

TEST_F(AccountSessionTest, AKeptSessionIsCheckedAtOnceThenSixtySecondsAfterEachAnswer) {
  signed_in_earlier(true, true);
  start_run();
  online_frame();
  EXPECT_EQ(app().account.snapshot.message, "请联网验证授权状态");
  EXPECT_FALSE(account_signed_in(app())) << "a stored token counts only after the check";
  ASSERT_TRUE(app().account.check_rx) << "the check starts on the first frame";
  ASSERT_TRUE(frames_until_answered());
  EXPECT_TRUE(account_signed_in(app()));
  EXPECT_EQ(fake_.count(kCheckPath), 1);
  EXPECT_EQ(account_display_name(app()), "tester");
  EXPECT_EQ(account_email(app()), kEmail);

  // The clock stood still while the answer was awaited, so the 60 s run from the present time: at
  // 59 s nothing starts, and one second more starts the second check.
  advance(std::chrono::seconds(59));
  online_frame();
  EXPECT_FALSE(app().account.check_rx);
  advance(std::chrono::seconds(1));
  online_frame();
  ASSERT_TRUE(app().account.check_rx);
  ASSERT_TRUE(frames_until_answered());
  EXPECT_EQ(fake_.count(kCheckPath), 2);

  // The service refusing: whatever the check answers, the repetition follows its snapshot.
  fake_.reject(kCheckPath, 503, "BUSY", "稍后再试");
  // No frame has started this check yet; the first frame inside the wait does, and the later ones
  // take its answer. The refused request is counted too, which makes three.
  advance(std::chrono::seconds(60));
  ASSERT_TRUE(frames_until_answered());
  EXPECT_EQ(fake_.count(kCheckPath), 3);
  const auto& after = app().account.snapshot;
  // The expected value is worked out from the snapshot the refusal left, so the test holds whether
  // or not a 503 ends the stored session. What it fixes is the rule: a next check is scheduled
  // exactly when checking is enabled.
  EXPECT_EQ(app().account.check_enabled, after.remember_me && after.auto_login && after.has_token_expiry);
  EXPECT_EQ(app().account.next_check_at.has_value(), app().account.check_enabled);
}

// The session is remembered but auto-login is off, so one of the three conditions is missing.
// Neither the first frame nor the passing of three minutes may send a request.
TEST_F(AccountSessionTest, WithoutAutoLoginTheSessionIsNeverChecked) {
  signed_in_earlier(true, false);
  start_run();
  online_frame();
  EXPECT_FALSE(app().account.check_enabled);
  EXPECT_FALSE(app().account.check_rx);
  advance(std::chrono::minutes(3));
  online_frame();
  online_frame();
  EXPECT_EQ(fake_.count(kCheckPath), 0);
}

TEST_F(AccountSessionTest, AnAnswerThatTurnsAutoLoginOffStopsTheRepetition) {
  signed_in_earlier(true, true);
  start_run();
  online_frame();
  ASSERT_TRUE(frames_until_answered());
  // Stands in for an answer with auto-login off: the current snapshot is copied, changed in that
  // one field and applied by hand. The check due after 60 s must then not run, so two minutes
  // later the count is still 1.
  backend::AuthSessionSnapshot off = app().account.snapshot;
  off.auto_login = false;
  apply_account_snapshot(app(), off);
  advance(std::chrono::minutes(2));
  online_frame();
  EXPECT_FALSE(app().account.check_rx);
  EXPECT_EQ(fake_.count(kCheckPath), 1);
}

TEST_F(AccountSessionTest, TheHeaderFallsBackToTheEmailsLocalPart) {
  start_run();
  backend::AuthSessionSnapshot snapshot;
  snapshot.authenticated = true;
  snapshot.nickname = "   ";
  snapshot.last_email = "  mo.li@example.com ";
  apply_account_snapshot(app(), snapshot);
  EXPECT_EQ(account_display_name(app()), "mo.li");
  EXPECT_EQ(account_email(app()), "mo.li@example.com");
  // Without an "@" there is no local part to show, so the name is absent instead of being the
  // whole text.
  snapshot.last_email = "no-at-sign";
  apply_account_snapshot(app(), snapshot);
  EXPECT_EQ(account_display_name(app()), std::nullopt);
  // The last e-mail is still in the snapshot, but the header shows it only while signed in.
  snapshot.authenticated = false;
  apply_account_snapshot(app(), snapshot);
  EXPECT_EQ(account_email(app()), std::nullopt);
}


namespace af = account_form;

// Drives the forms without drawing them: each act() hands over an answer as the drawn form would,
// and answered() then runs frames until the request it started is done.
class AccountFormsTest : public AccountSessionTest {
 protected:
  void act(const af::Answer& answer) { carry_out_account_form_answer(app(), answer); }
  void edit(af::Field field, std::string text) { act(af::answer::Edit{field, std::move(text)}); }
  // Frames until the form's request has answered; the form as it is then.
  const af::FormState& answered() {
    // A request waits on one of these three receivers, and all must be empty. The condition also
    // holds when nothing was sent, so a submit refused on the spot does not block here.
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      FrameContext context{*repaint_, clock_->now()};
      take_account_request_answers(app(), context);
      return !app().account.form_snapshot_rx && !app().account.form_done_rx && !app().account.logout_rx;
    }));
    // A successful sign-in removes the form, yet a reference has to be returned; this empty form
    // is used then. Otherwise the reference is to the live form, so later edits show through it
    // and it must not be used once the form has closed.
    static const af::FormState closed{};
    return app().account.form ? *app().account.form : closed;
  }
};

TEST_F(AccountFormsTest, SignInRefusedThenAcceptedThenSignOut) {
  start_run();
  online_frame();
  open_sign_in_form(app());
  ASSERT_TRUE(app().account.form);
  edit(af::Field::Email, kEmail);
  edit(af::Field::Password, "wrong-one");
  // Auto sign-in needs a kept session, so setting it turns remember-me on as well, without a
  // separate answer.
  act(af::answer::SetAutoLogin{true});
  EXPECT_TRUE(app().account.form->remember_me) << "auto sign-in keeps the session";
  act(af::answer::Submit{});
  EXPECT_TRUE(app().account.form->busy);
  EXPECT_TRUE(app().account.form->password.empty()) << "the password left the form with the request";
  act(af::answer::Submit{});  // busy: not sent again
  const af::FormState& refused = answered();
  // Two submits were made but the second came while the form was busy, so the service saw a single
  // request.
  EXPECT_EQ(fake_.count("/api/login"), 1);
  EXPECT_TRUE(refused.message_is_error);
  EXPECT_EQ(refused.message, "INVALID_CREDENTIALS: 邮箱或密码错误");
  EXPECT_FALSE(account_signed_in(app()));

  // The password has to be entered again because the first submit emptied the field; the e-mail
  // was left in place.
  edit(af::Field::Password, kPassword);
  act(af::answer::Submit{});
  answered();
  EXPECT_FALSE(app().account.form) << "a sign-in closes the form";
  EXPECT_TRUE(account_signed_in(app()));
  EXPECT_EQ(account_email(app()), kEmail);
  EXPECT_TRUE(app().account.check_enabled);
  ASSERT_TRUE(app().account.next_check_at) << "the kept session is checked again later";

  start_sign_out(app());
  answered();
  EXPECT_EQ(fake_.count("/api/logout"), 1);
  EXPECT_FALSE(account_signed_in(app()));
  open_sign_in_form(app());
  EXPECT_EQ(app().account.form->email, kEmail) << "the next form has the last e-mail";
  EXPECT_TRUE(app().account.form->auto_login);
}

TEST_F(AccountFormsTest, TheDefaultAddressEndsInTheNetworkFailure) {
  // Built by hand because start_run() would point the backend at the fake service.
  app_ = std::make_unique<QuillmarApp>();
  backend::BackendOptions options = backend_options();
  options.account_service.reset();  // the built-in address
  auto built = backend::Backend::create(std::move(options));
  ASSERT_TRUE(built) << built.error();
  app_->backend = std::move(*built);
  open_sign_in_form(app());
  edit(af::Field::Email, kEmail);
  edit(af::Field::Password, kPassword);
  act(af::answer::Submit{});
  const af::FormState& form = answered();
  ASSERT_TRUE(form.message);
  // Only the opening words are compared; the cause after the colon is left open and printed if the
  // check fails.
  EXPECT_TRUE(form.message->starts_with("无法连接授权服务器：")) << *form.message;
  EXPECT_TRUE(form.message_is_error);
}

TEST_F(AccountFormsTest, RegistrationAndRecoveryLeadBackToSignIn) {
  start_run();
  open_sign_in_form(app());
  act(af::answer::ShowPage{af::Page::Register});
  const std::string newcomer = "new.user@example.com";
  edit(af::Field::Email, newcomer);
  act(af::answer::SendCode{});
  EXPECT_EQ(answered().message, "验证码已发送");
  const auto code = fake_.code_for(newcomer, "register");
  ASSERT_TRUE(code);
  edit(af::Field::Nickname, "Newcomer");
  // Five characters, under the minimum of ten, so the registration is refused and the form stays
  // on its page. "Long-enough-9" has thirteen and passes.
  edit(af::Field::Password, "short");
  edit(af::Field::EmailCode, *code);
  act(af::answer::Submit{});
  EXPECT_EQ(answered().message, "密码至少需要 10 位");
  EXPECT_TRUE(app().account.form->message_is_error);
  EXPECT_EQ(app().account.form->page, af::Page::Register);
  edit(af::Field::Password, "Long-enough-9");
  // The same code is entered again and accepted, so the refused attempt did not use it up.
  edit(af::Field::EmailCode, *code);
  act(af::answer::Submit{});
  const af::FormState& registered = answered();
  EXPECT_EQ(registered.page, af::Page::SignIn);
  EXPECT_EQ(registered.message, "注册成功，请登录");
  EXPECT_FALSE(registered.message_is_error);
  EXPECT_TRUE(fake_.has_account(newcomer));

  act(af::answer::ShowPage{af::Page::Recover});
  edit(af::Field::Email, newcomer);
  // Submit acts according to the page: on Recover it asks for a code and moves on to Reset, and on
  // Reset it sends the code with the new password and returns to sign-in.
  act(af::answer::Submit{});
  const af::FormState& sent = answered();
  EXPECT_EQ(sent.page, af::Page::Reset) << "the code is asked for next";
  EXPECT_EQ(sent.message, "验证码已发送");
  const auto recovery = fake_.code_for(newcomer, "recover");
  ASSERT_TRUE(recovery);
  edit(af::Field::EmailCode, *recovery);
  edit(af::Field::NewPassword, "Another-long-7");
  act(af::answer::Submit{});
  const af::FormState& reset = answered();
  EXPECT_EQ(reset.page, af::Page::SignIn);
  EXPECT_EQ(reset.message, "密码已重置，请重新登录");
  // Asked of the service itself, since the form's message alone would not show that the password
  // had changed.
  EXPECT_EQ(fake_.password_of(newcomer), "Another-long-7");
  act(af::answer::Close{});
  EXPECT_FALSE(app().account.form);
}

}  // namespace
}  // namespace quillmar::app
