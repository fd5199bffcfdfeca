// The shell's account session over the real backend and the fake account service: the
// first frame reads the stored session, the background check starts only while
// remember-me, auto-login and a token expiry hold, and runs again 60 s (on the test's
// clock) after each answer; the account menu's header lines.
#include "gui/app/account_session.h"

#include <gtest/gtest.h>

#include "core/account/auth_commands.h"
#include "gui/app/frame_steps.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/support/fake_account_service.h"

namespace quillmar::app {
namespace {

constexpr const char* kEmail = "user@example.com";
constexpr const char* kPassword = "Correct-Horse-9";
constexpr const char* kCheckPath = "/api/me";

class AccountSessionTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 3; }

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
    auth_commands::reset_auth_memory_for_testing();
    auth_commands::forget_device_registrations_for_testing();
  }

  QuillmarApp& start_run() {
    app_.reset();
    app_ = std::make_unique<QuillmarApp>();
    backend::BackendOptions options = backend_options();
    options.account_service = service();
    auto built = backend::Backend::create(std::move(options));
    EXPECT_TRUE(built) << built.error();
    if (built) app_->backend = std::move(*built);
    app_->account.clock = clock_;
    return *app_;
  }

  void online_frame() {
    FrameContext context{*repaint_, clock_->now()};
    run_online_ticks(*app_, context);
  }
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
  advance(std::chrono::seconds(60));
  ASSERT_TRUE(frames_until_answered());
  EXPECT_EQ(fake_.count(kCheckPath), 3);
  const auto& after = app().account.snapshot;
  EXPECT_EQ(app().account.check_enabled, after.remember_me && after.auto_login && after.has_token_expiry);
  EXPECT_EQ(app().account.next_check_at.has_value(), app().account.check_enabled);
}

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
  snapshot.last_email = "no-at-sign";
  apply_account_snapshot(app(), snapshot);
  EXPECT_EQ(account_display_name(app()), std::nullopt);
  snapshot.authenticated = false;
  apply_account_snapshot(app(), snapshot);
  EXPECT_EQ(account_email(app()), std::nullopt);
}

}  // namespace
}  // namespace quillmar::app
