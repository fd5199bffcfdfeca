// The account and community requests of the backend against the fake account service:
// one message per request (the snapshot, nothing, the core's error unchanged, or the
// request's own construction text), a frame only after a delivered answer, a dropped
// receiver that still lets the core finish, the stored-session read, the snapshot's
// leniency (never a token), and the file questions' titles and filters.
#include "gui/backend/backend_account.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/account/auth_commands.h"
#include "gui/backend/backend.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/fake_forum_routes.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using quillmar::testing::FakeForumRoutes;
// Upper bound on one wait for an answer. A request that sends nothing fails as "no answer" after
// this time instead of blocking the run for good.
constexpr auto kPatience = std::chrono::seconds(20);
constexpr const char* kEmail = "user@example.com";
constexpr const char* kPassword = "Correct-Horse-9";

// Takes one message and leaves the channel open, so expect_no_second_message can look at the same
// receiver afterwards. On a timeout the failure is recorded and an error value is returned, so a
// caller that reads .error() next still has a text to read. T therefore has to be a result type
// that can be built from err("...").
template <typename T>
T answer_of(Rx<T>& rx) {
  auto got = rx.recv_timeout(kPatience);
  EXPECT_TRUE(got.has_value()) << "no answer";
  if (!got) return T(err("no answer"));
  return std::move(*got);
}

// Nothing more arrives once the worker has gone: exactly one message.
template <typename T>
void expect_no_second_message(Rx<T>& rx) {
  // The wait comes first because a worker that is still running may hold the sending end: the
  // channel would then be empty but not yet closed, and the check for Disconnected would fail. The
  // ASSERTs leave this helper, not the test that called it.
  ASSERT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
  auto more = rx.try_recv();
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error(), RecvError::Disconnected);
}

// A field of the wrong type falls back to its default and does not spoil the fields beside it.
TEST(AuthSessionSnapshot, ReadsEachFieldLeniently) {
  struct Case {
    const char* json;
    AuthSessionSnapshot expected;
  };
  // The fourth flag says whether an expiry exists. A null access expiry with a refresh expiry of 5
  // gives true, and so does -5, since the sign plays no part. The fraction 1.5, the quoted number
  // and 18446744073709551615, which is above the signed 64-bit range, give false. The e-mail keeps
  // its spaces, while the nickname is trimmed, and a blank "nickname" falls through to "nickName",
  // so " Kai " becomes "Kai". An array or null gives the default snapshot.
  const std::vector<Case> cases = {
      {R"({"authenticated":true,"rememberMe":true,"autoLogin":true,"tokenExpiresAt":1700000000,
           "lastEmail":" A@b.c ","user":{"nickname":"  Mo  "},"message":"hi"})",
       {true, true, true, true, " A@b.c ", "Mo", "hi"}},
      {R"({"authenticated":"yes","rememberMe":1,"tokenExpiresAt":null,"refreshTokenExpiresAt":5})",
       {false, false, false, true, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"tokenExpiresAt":null,"refreshTokenExpiresAt":null})", {}},
      {R"({"tokenExpiresAt":1.5})", {}},
      {R"({"tokenExpiresAt":"1700000000"})", {}},
      {R"({"tokenExpiresAt":18446744073709551615})", {}},
      {R"({"tokenExpiresAt":-5})", {false, false, false, true, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"user":{"nickname":"   ","nickName":" Kai "}})",
       {false, false, false, false, std::nullopt, "Kai", std::nullopt}},
      {R"({"user":"Mo","lastEmail":7,"message":null})", {}},
      {"[1,2]", {}},
      {"null", {}},
  };
  // The rows must be valid JSON, because parse throws on malformed text before the function under
  // test is reached. The leniency tested here concerns the shape of the answer, not its syntax.
  for (const auto& c : cases) EXPECT_EQ(auth_session_snapshot(nlohmann::json::parse(c.json)), c.expected) << c.json;
}

// Gives each test its own fake service with one known account, and a backend that talks to it.
class AccountRequests : public testing::BackendTest {
 protected:
  // The sign-in, the device registrations and the code cooldowns are kept outside the backend
  // object, so an earlier test in the same process could leave them behind. A leftover cooldown,
  // for example, could affect a test that asks for a code.
  AccountRequests() {
    auth_commands::reset_auth_memory_for_testing();
    auth_commands::forget_device_registrations_for_testing();
    auth_commands::forget_email_code_cooldowns_for_testing();
    fake_.add_account(kEmail, kPassword);
  }
  ~AccountRequests() override { auth_commands::reset_auth_memory_for_testing(); }

  // The service settings must be in the options before build(). They need the fake's URL, which
  // exists by then because fake_ is a member and is constructed before SetUp runs.
  void SetUp() override {
    auto options = default_options();
    options.account_service = service();
    build(std::move(options));
  }

  // Kept apart from SetUp because a test may also call the core directly with the same settings
  // and compare its answer with the backend's.
  auth_commands::AccountSettings service() const {
    auth_commands::AccountSettings settings;
    settings.server_url = fake_.base_url();
    settings.ca_file = fake_.ca_file();
    return settings;
  }

  // Blocks until the sign-in is answered, so whatever follows starts signed in. A function that
  // returns a value cannot use ASSERT, so a failed sign-in is recorded here and the default
  // snapshot goes back to the caller.
  AuthSessionSnapshot sign_in(bool remember = true, bool automatic = true) {
    auto rx = backend().spawn_login(kEmail, kPassword, remember, automatic, repaint_);
    auto got = answer_of(rx);
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or(AuthSessionSnapshot{});
  }

  // Must stay above forum_, which is constructed from it: members are built in the order they are
  // declared and destroyed in reverse.
  quillmar::testing::FakeAccountService fake_;
  FakeForumRoutes forum_{fake_};
};

TEST_F(AccountRequests, SignInDeliversOneSnapshotWithoutATokenThenAFrame) {
  // Read before the request starts, so that the frame asked for after the answer shows up as
  // exactly one more.
  const auto before = repaint_->immediate.load();
  auto rx = backend().spawn_login(kEmail, kPassword, true, true, repaint_);
  auto got = answer_of(rx);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->authenticated);
  EXPECT_TRUE(got->remember_me);
  EXPECT_TRUE(got->auto_login);
  EXPECT_TRUE(got->has_token_expiry);
  EXPECT_EQ(got->nickname, "tester");
  EXPECT_EQ(got->last_email, kEmail);
  // Also needed for the count below: once the worker has gone, its request for a frame has been
  // made.
  expect_no_second_message(rx);
  EXPECT_EQ(repaint_->immediate.load(), before + 1);
  // Compares every token the fake handed out with the three text fields. An absent field counts as
  // empty text.
  for (const auto& token : fake_.issued_tokens()) {
    for (const auto& text : {got->last_email, got->nickname, got->message}) {
      EXPECT_NE(text.value_or(""), token);
    }
  }
}

// Sends the same wrong password twice, once straight to the core and once through the backend, and
// compares the two errors. The test thus holds for whatever wording the core uses.
TEST_F(AccountRequests, TheCoresErrorArrivesUnchanged) {
  auth_commands::LoginRequest wrong;
  wrong.email = kEmail;
  wrong.password = auth_commands::SecretText("wrong-password-1A");
  const auto direct = auth_commands::auth_login(service(), wrong);
  ASSERT_FALSE(direct.has_value());

  auto rx = backend().spawn_login(kEmail, "wrong-password-1A", false, false, repaint_);
  auto got = answer_of(rx);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), direct.error());
  expect_no_second_message(rx);
}

TEST_F(AccountRequests, TextsThatCannotBePackedGiveTheRequestsOwnConstructionText) {
  // The byte 0xFF cannot occur in UTF-8, so this text cannot be written as JSON. The escape ends
  // at the "@" because that is no hexadecimal digit.
  const std::string broken = "\xff@example.com";
  auto login = backend().spawn_login(broken, kPassword, false, false, repaint_);
  EXPECT_TRUE(answer_of(login).error().starts_with("请求构造失败: ")) << "login";
  auto code = backend().spawn_send_code(broken);
  EXPECT_TRUE(answer_of(code).error().starts_with("请求构造失败: "));
  auto registration = backend().spawn_register(broken, "n", kPassword, "123");
  EXPECT_TRUE(answer_of(registration).error().starts_with("请求构造失败: "));
  auto recover = backend().spawn_password_recover(broken, repaint_);
  // Recovery and reset have prefixes of their own, with a full-width colon and no space, unlike
  // the three requests above.
  EXPECT_TRUE(answer_of(recover).error().starts_with("恢复请求构造失败："));
  auto reset = backend().spawn_reset_password(broken, "123", kPassword, repaint_);
  EXPECT_TRUE(answer_of(reset).error().starts_with("重置密码请求构造失败："));
  // No path was requested, so all five failed before anything was sent.
  EXPECT_TRUE(fake_.paths().empty());
}

TEST_F(AccountRequests, ADroppedReceiverStillLetsTheSignInFinish) {
  // Held before the request starts. Otherwise the answer could arrive while the receiver still
  // exists, and the test would not show what it is meant to show.
  fake_.hold("/api/login");
  const auto before = repaint_->immediate.load();
  { auto dropped = backend().spawn_login(kEmail, kPassword, true, false, repaint_); }
  // Once the request is held, the receiver is already gone and the sign-in is still unfinished;
  // releasing it now makes the answer meet a closed channel.
  ASSERT_TRUE(fake_.wait_until_held("/api/login"));
  fake_.release("/api/login");
  ASSERT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
  EXPECT_EQ(repaint_->immediate.load(), before);
  // The core stored the sign-in although nobody was left to be told.
  EXPECT_TRUE(auth_commands::current_software_access_token().has_value());
}

TEST_F(AccountRequests, RegistrationAndTheCodeDeliverNothingOnSuccess) {
  const std::string email = "new@example.com";
  auto code = backend().spawn_send_code(email);
  auto sent = answer_of(code);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  const auto requests = fake_.requests();
  ASSERT_FALSE(requests.empty());
  // The latest request must be the one for the code. Its purpose matters because the fake files
  // its codes by address and purpose, and the lookup below asks for "register".
  EXPECT_EQ(nlohmann::json::parse(requests.back().body).value("purpose", ""), "register");

  // Takes the code the fake issued a moment ago, so the code request has to be answered before
  // this line.
  auto registration = backend().spawn_register(email, "Newbie", "Another-Horse-7", *fake_.code_for(email, "register"));
  auto registered = answer_of(registration);
  ASSERT_TRUE(registered.has_value()) << registered.error();
  expect_no_second_message(registration);
  EXPECT_TRUE(fake_.has_account(email));
}

TEST_F(AccountRequests, RecoveryAndResetAnswerSnapshots) {
  auto recover = backend().spawn_password_recover(kEmail, repaint_);
  auto recovered = answer_of(recover);
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  EXPECT_FALSE(recovered->authenticated);

  // The code exists only after the recovery request above, and is filed under "recover", not under
  // "reset".
  auto reset = backend().spawn_reset_password(kEmail, *fake_.code_for(kEmail, "recover"), "Brand-New-Horse-8", repaint_);
  auto done = answer_of(reset);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(fake_.password_of(kEmail), "Brand-New-Horse-8");
}

// Signs in with both preferences on, so a check without a preference must leave both on. The
// second check then turns the automatic sign-in off, and the snapshot must show that change alone.
TEST_F(AccountRequests, TheSessionCheckPassesAPreferenceOnlyWhenGiven) {
  sign_in(true, true);
  auto unchanged = backend().spawn_auth_check_inner(std::nullopt, repaint_);
  auto first = answer_of(unchanged);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->authenticated);
  EXPECT_TRUE(first->remember_me);
  EXPECT_TRUE(first->auto_login);

  auto changed = backend().spawn_auth_check_inner(AuthPreference{true, false}, repaint_);
  auto second = answer_of(changed);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(second->remember_me);
  EXPECT_FALSE(second->auto_login);
}

TEST_F(AccountRequests, SignOutDeliversASignedOutSnapshot) {
  sign_in();
  auto rx = backend().spawn_logout();
  auto got = answer_of(rx);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_FALSE(got->authenticated);
  // The snapshot alone would not prove it: the core must have dropped its access token too.
  EXPECT_FALSE(auth_commands::current_software_access_token().has_value());
}

TEST_F(AccountRequests, TheStoredSessionCountsOnlyAfterTheOnlineCheck) {
  auto signed_out = backend().auth_get_state();
  EXPECT_FALSE(signed_out.authenticated);
  EXPECT_EQ(signed_out.message, std::nullopt);

  sign_in();
  // Clears only what is held in memory. The next read then has to come from the store, as after a
  // restart of the application.
  auth_commands::reset_auth_memory_for_testing();
  auto stored = backend().auth_get_state();
  EXPECT_FALSE(stored.authenticated);
  // A stored session alone does not count as signed in. The message asks for the online check,
  // while the preference and the expiry are still reported from the store.
  EXPECT_EQ(stored.message, "请联网验证授权状态");
  EXPECT_TRUE(stored.remember_me);
  EXPECT_TRUE(stored.has_token_expiry);
}

TEST_F(AccountRequests, AnUnreadableStoreGivesTheDefaultSnapshot) {
  const auto store = auth_commands::auth_store_path();
  ASSERT_TRUE(store.has_value());
  std::filesystem::create_directories(*store);  // a folder where the file should be
  // Without this the state could be answered from memory and the unreadable path might not be
  // touched.
  auth_commands::reset_auth_memory_for_testing();
  EXPECT_EQ(backend().auth_get_state(), AuthSessionSnapshot{});
}

// The eight-byte PNG signature followed by filler: enough to be recognised as a PNG by its start,
// though there is no picture in it to decode.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "png";

TEST_F(AccountRequests, CommunityRequestsSignedOutGetTheSignInText) {
  // The attachment really exists, so the error can only come from the missing sign-in and not from
  // a missing file.
  quillmar::testing::write_file(home_.home() / "a.png", kPngBytes);
  ForumSubmitRequest request{"播放卡顿", "点击播放后声音断断续续", {{(home_.home() / "a.png").string()}}, {}, false,
                             forum_commands::ForumCategory::bug};
  auto rx = backend().spawn_submit_feedback(request, repaint_);
  EXPECT_EQ(answer_of(rx).error(), "请先登录 Quillmar 后再提交反馈");
  auto list = backend().spawn_list_forum_notifications(repaint_);
  EXPECT_EQ(answer_of(list).error(), "请先登录 Quillmar 后再提交反馈");
  EXPECT_TRUE(forum_.posts().empty());
}

TEST_F(AccountRequests, CommunityRequestsSignedIn) {
  sign_in();
  // Set before the list is requested; this one notification is the unread one counted below.
  forum_.set_notifications({FakeForumRoutes::notification(1, "reply", "有人回复", "2025-03-01T08:05:00Z")});
  quillmar::testing::write_file(home_.home() / "a.png", kPngBytes);
  ForumSubmitRequest request{"播放卡顿", "点击播放后声音断断续续", {{(home_.home() / "a.png").string()}}, {}, false,
                             forum_commands::ForumCategory::bug};
  auto feedback = backend().spawn_submit_feedback(request, repaint_);
  auto posted = answer_of(feedback);
  ASSERT_TRUE(posted.has_value()) << posted.error();
  EXPECT_EQ(posted->uploaded, 1u);

  const std::string theme = R"({"type":"quillmar-theme"})";
  auto share = backend().spawn_submit_theme_share(
      ThemeShareRequest{"暮色", "一套深色的配色", "dusk.json", theme, {{(home_.home() / "a.png").string()}}}, repaint_);
  auto shared = answer_of(share);
  ASSERT_TRUE(shared.has_value()) << shared.error();
  // The fake numbers its posts from 12. The feedback above took 12, so the theme share gets 13.
  EXPECT_EQ(shared->post_id, 13);

  auto list = backend().spawn_list_forum_notifications(repaint_);
  auto listed = answer_of(list);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->unread_count, 1);
  auto mark = backend().spawn_mark_forum_notifications_read(repaint_);
  EXPECT_TRUE(answer_of(mark).has_value());
  EXPECT_EQ(forum_.mark_read_count(), 1);
  expect_no_second_message(mark);
}

TEST_F(AccountRequests, ADroppedSubmissionStillUploadsWithoutAFrame) {
  sign_in();
  quillmar::testing::write_file(home_.home() / "a.png", kPngBytes);
  // The first post on a fresh fake has the number 12, so the path of its uploads is known before
  // the post is made.
  const std::string uploads = FakeForumRoutes::attachments_path(12);
  // Holds the upload rather than the post, so the receiver is dropped while the submission is
  // between its two steps.
  fake_.hold(uploads);
  // The backend's own start-up work asks for frames too; only the submission's may not.
  ASSERT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
  const auto before = repaint_->immediate.load();
  {
    ForumSubmitRequest request{"播放卡顿", "点击播放后声音断断续续", {{(home_.home() / "a.png").string()}}, {}, false,
                               forum_commands::ForumCategory::bug};
    auto dropped = backend().spawn_submit_feedback(request, repaint_);
  }
  ASSERT_TRUE(fake_.wait_until_held(uploads));
  fake_.release(uploads);
  ASSERT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
  EXPECT_EQ(repaint_->immediate.load(), before);
  ASSERT_EQ(forum_.posts().size(), 1u);
  // The upload went through after the receiver had gone, so the post is not left without its
  // picture.
  EXPECT_EQ(forum_.posts()[0].attachments.size(), 1u);
}

// Puts a recorder in place of the system's file dialog: it keeps every question asked and answers
// it at once.
class FilePickers : public AccountRequests {
 protected:
  void SetUp() override {
    AccountRequests::SetUp();
    language_ = i18n::current_language();
    // The callback holds a pointer to this fixture, so it must be unregistered before the fixture
    // is destroyed; TearDown does that first.
    platform::register_folder_chooser([this](platform::FolderChooserRequest request) {
      std::lock_guard lock(mutex_);
      asked_.push_back(request);
      // A question for several files gets two fixed paths. Any other gets an empty choice, which
      // stands for a cancelled dialog. The answer is given before the callback returns, so the
      // tests can poll once without waiting.
      if (request.multiple && request.answer_many) {
        request.answer_many(std::vector<std::string>{"/p/a.png", "/p/b.png"});
      } else {
        request.answer(std::optional<std::string>());
      }
    });
  }
  void TearDown() override {
    platform::register_folder_chooser({});
    i18n::set_language(language_);
    AccountRequests::TearDown();
  }
  // Returns a copy made under the lock. At least one question must have been asked, since back()
  // on an empty vector is undefined.
  platform::FolderChooserRequest last() {
    std::lock_guard lock(mutex_);
    return asked_.back();
  }
  std::mutex mutex_;
  std::vector<platform::FolderChooserRequest> asked_;
  std::string language_;
};

TEST_F(FilePickers, EachOffersItsOneFilterAndTranslatedTitle) {
  // With English chosen, the prompts below come out translated, while the filter names stay in
  // Chinese.
  i18n::set_language("en");
  auto theme = backend().pick_theme_share_file();
  EXPECT_EQ(platform::poll_file_answer(theme), platform::FolderChoice(std::nullopt)) << "cancelled: nothing";
  EXPECT_EQ(last().prompt, "Choose a theme file");
  EXPECT_EQ(last().filter_name, "Quillmar 主题 JSON");
  EXPECT_EQ(last().file_extensions, std::vector<std::string>{"json"});

  auto shot = backend().pick_theme_share_screenshot();
  (void)platform::poll_file_answer(shot);
  EXPECT_EQ(last().prompt, "Choose a theme screenshot");
  EXPECT_EQ(last().filter_name, "图片");
  EXPECT_EQ(last().file_extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif"}));

  auto log = backend().pick_feedback_log();
  (void)platform::poll_file_answer(log);
  // The log question carries no prompt of its own.
  EXPECT_EQ(last().prompt, "");
  EXPECT_EQ(last().filter_name, "日志");
  EXPECT_EQ(last().file_extensions, (std::vector<std::string>{"txt", "log", "zip"}));

  auto images = backend().pick_feedback_images();
  auto chosen = platform::poll_files_answer(images);
  ASSERT_TRUE(chosen.has_value());
  // Two layers are opened here: the outer says that an answer has arrived, the inner that it is a
  // success and not an error.
  EXPECT_EQ(**chosen, (std::vector<std::string>{"/p/a.png", "/p/b.png"}));
  EXPECT_TRUE(last().multiple);
  EXPECT_EQ(last().filter_name, "图片");
}

TEST_F(FilePickers, WithoutADialogTheQuestionFails) {
  // Removes the recorder that SetUp registered, leaving no dialog to ask.
  platform::register_folder_chooser({});
  auto theme = backend().pick_theme_share_file();
  auto answer = platform::poll_file_answer(theme);
  ASSERT_TRUE(answer.has_value());
  // The failure arrives as an answer holding an error, which keeps it apart from a cancelled
  // dialog, whose answer is a success with nothing chosen.
  ASSERT_FALSE(answer->has_value());
  EXPECT_TRUE(answer->error().starts_with("打开文件选择器失败："));
}

}  // namespace
}  // namespace quillmar::backend
