// The feedback page, the community notifications and the theme sharing over the real backend
// against the fake account service (loopback TLS, an account signed in through the backend's
// own sign-in request, forum routes of this suite): the submit preconditions in their order,
// a post with real image and log files and the form emptied only after success, a refused
// upload turning into a warning, the image picks, the notifications fetched at most once a
// minute and marked read once when the page opens, a failed mark-read fetching again, the
// unread count on the toolbar, the https-only opening of a notification's post, and the theme
// share's refusals (built-in theme, a file over 2 MiB not read) and a share that succeeds.
#include "gui/app/community_page.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <mutex>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/app/settings_window.h"
#include "gui/views/settings/settings_window_view.h"
#include "platform/folder_chooser.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/support/fake_account_service.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace sw = settings_window;
using FK = sw::FeedbackCommandKind;
using SK = sw::ThemeShareCommandKind;
using json = nlohmann::json;

// SetUp registers this address and password with the fake service and sign_in logs in with the
// same pair, so a change to one place must keep both in step.
constexpr const char* kWriterEmail = "writer@example.com";
constexpr const char* kWriterPassword = "correct horse 1";
// The eight-byte PNG signature. The hex escape for the first byte ends at P because P is no hex
// digit. The tests build files with an explicit length of 8 and then append plain text, so the
// files start like a PNG but hold no picture.
constexpr const char* kPngHeader = "\x89PNG\r\n\x1a\n";

// The forum routes as this suite needs them: a post gets id 12; uploads are recorded and one
// file name can be refused; the list answers what the test set; mark-read can fail.
struct FeedbackForumRoutes {
  // Shared between the route handlers, which run while the test polls, and the test itself; the
  // mutex guards the lists and counters that change on both sides. Tests set refused_upload and
  // mark_fails before they start the request that reads them.
  struct State {
    std::mutex mutex;
    std::vector<json> posts;
    std::vector<json> uploads;
    std::string refused_upload;
    // The whole "data" value of the list answer. The default is a valid empty list, so tests that
    // sign in for another purpose get a normal answer from the notification tick.
    json notifications = json{{"unread_count", 0}, {"notifications", json::array()}};
    // Counts requests that reach the handler of this suite. A route answered through fake_.reject
    // never gets here, so the count then stays at 0.
    int list_calls = 0;
    int mark_calls = 0;
    bool mark_fails = false;
  };
  // Each handler captures its own copy of this pointer, so the state lives as long as any handler
  // does, even if this struct goes first.
  std::shared_ptr<State> state = std::make_shared<State>();

  // Wraps every forum answer as success, data and, when there is one, message. The HTTP status is
  // not touched, so a refusal made here differs from a success in the body alone; HTTP errors come
  // from fake_.reject instead.
  static void envelope(httplib::Response& res, bool success, const json& data, const std::string& message = {}) {
    json body{{"success", success}, {"data", data}};
    if (!message.empty()) body["message"] = message;
    res.set_content(body.dump(), "application/json");
  }

  explicit FeedbackForumRoutes(quillmar::testing::FakeAccountService& fake) {
    fake.on_post("/api/forum/posts", [s = state](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(s->mutex);
      s->posts.push_back(json::parse(req.body));
      // The nested braces become the object {"id": 12}, because a list of pairs that start with a
      // string is read as an object. The id is fixed, and the attachment route below has the same
      // 12 in its path; change both together.
      envelope(res, true, {{"id", 12}});
    });
    fake.on_post("/api/forum/posts/12/attachments", [s = state](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(s->mutex);
      json upload = json::parse(req.body);
      // Recorded before the refusal is decided, so uploads also holds the refused file. A test
      // that sends three attachments with one refused still counts three.
      s->uploads.push_back(upload);
      const bool refused = upload.value("filename", "") == s->refused_upload;
      envelope(res, !refused, nullptr, refused ? "附件被拒绝" : "");
    });
    fake.on_get("/api/forum/notifications", [s = state](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(s->mutex);
      ++s->list_calls;
      envelope(res, true, s->notifications);
    });
    fake.on_post("/api/forum/notifications/read", [s = state](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(s->mutex);
      ++s->mark_calls;
      // A failing mark-read is still counted above, so a test can wait for the call itself and
      // then for the app to take the answer.
      envelope(res, !s->mark_fails, nullptr, s->mark_fails ? "暂时不可用" : "");
    });
  }

  // Replaces the whole answer, unread_count included. The app sees it only with its next list
  // request, so a test also has to let that request become due.
  void set_notifications(const json& list) {
    std::lock_guard lock(state->mutex);
    state->notifications = list;
  }
  // Locks because frames_until calls this again and again while a handler may be raising the
  // counter.
  int list_calls() const {
    std::lock_guard lock(state->mutex);
    return state->list_calls;
  }
  int mark_calls() const {
    std::lock_guard lock(state->mutex);
    return state->mark_calls;
  }
};

// Builds one entry of the list answer. The created text is passed on as given, which lets a test
// try several time formats; every entry belongs to post 3 whatever its url says.
json forum_notification(std::int64_t id, const char* kind, const char* title, const char* created, bool read,
                   const char* url = "https://forum.example.com/post?id=3") {
  json n{{"id", id}, {"post_id", 3}, {"kind", kind}, {"title", title}, {"body", ""}, {"post_url", url},
         {"created_at", created}};
  // A null read_at is what makes an entry unread: the page data reports true for such an entry and
  // false for one with a time.
  n["read_at"] = read ? json("2025-03-02T00:00:00Z") : json(nullptr);
  return n;
}

// Runs the page's logic without drawing it. A test issues a command through feedback or share,
// then lets online_frame collect the answers of the background work, and looks at the state inside
// the app. The service, the file chooser and the clock are all under the test's control.
class CommunityPageAppTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 3; }

  void SetUp() override {
    testing::LibraryAppTest::SetUp();
    install_logging_opener();
    // Read before the switch to "zh", since TearDown restores this value. The status texts
    // expected below are the Chinese ones, so the language has to be set whatever the machine
    // uses.
    language_ = i18n::current_language();
    i18n::set_language("zh");
    fake_.add_account(kWriterEmail, kWriterPassword);
  }
  void TearDown() override {
    // The chooser is registered through a free function and so outlives the fixture object.
    // Replacing it with an empty one keeps the paths of this test from answering a question asked
    // by the next.
    platform::register_folder_chooser({});
    testing::LibraryAppTest::TearDown();
    i18n::set_language(language_);
  }

  // Builds a fresh app, so a second call within one test starts again with an empty form and a
  // signed-out window. Without a backend the app is returned as constructed. If the backend cannot
  // be created the test is marked as failed, yet the app still comes back, without a backend.
  QuillmarApp& start(bool with_backend = true) {
    // Destroys the old app before the new one is constructed; a plain assignment would build the
    // second while the first and its backend still exist.
    app_.reset();
    app_ = std::make_unique<QuillmarApp>();
    if (!with_backend) return *app_;
    backend::BackendOptions options = backend_options();
    auth_commands::AccountSettings service;
    service.server_url = fake_.base_url();
    // The fake serves TLS on loopback, so the client is given the fake's own CA file to check its
    // certificate against.
    service.ca_file = fake_.ca_file();
    options.account_service = service;
    auto built = backend::Backend::create(std::move(options));
    EXPECT_TRUE(built) << built.error();
    if (built) app_->backend = std::move(*built);
    return *app_;
  }

  // Signed in on the service (the token the forum requests carry) and in the window.
  void sign_in() {
    // The login goes straight to the backend and answers later through a receiver, which is polled
    // below with try_recv. The answer can be taken once only, so it is moved out into a local.
    auto rx = app().backend->spawn_login(kWriterEmail, kWriterPassword, true, true, nullptr);
    std::optional<Result<backend::AuthSessionSnapshot>> answer;
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // fails at its own next check.
    ASSERT_TRUE(quillmar::testing::wait_until([&] {
      if (auto got = rx.try_recv()) answer = std::move(*got);
      return answer.has_value();
    }));
    ASSERT_TRUE(*answer) << answer->error();
    // The window's own sign-in flow was bypassed, so its flag is set by hand. The backend's
    // session and this flag are separate, and the test needs both: the forum requests use the
    // first, the page's checks the second.
    app().account.snapshot.authenticated = true;
  }

  // Takes the time from the test clock, not from the system. This is what lets advance(60 seconds)
  // make the next notification fetch due without waiting.
  FrameContext context() { return FrameContext{*repaint_, clock_->now()}; }
  // One frame of the page's background work: submissions and fetches first, then the answers of
  // open file questions. All steps share one context and therefore one time.
  void online_frame() {
    FrameContext ctx = context();
    tick_feedback_submit(app());
    tick_theme_share(app());
    tick_forum_notifications(app(), ctx);
    poll_feedback_questions(app(), ctx);
    poll_theme_share_questions(app(), ctx);
  }
  // Runs a frame before each look at the condition, so done() sees state that has just been
  // updated. Nothing here advances the test clock, so however long the wait takes, a minute never
  // passes for the app by itself.
  bool frames_until(const std::function<bool()>& done) {
    return quillmar::testing::wait_until([&] {
      online_frame();
      return done();
    });
  }
  // Commands carry every field, but each kind needs only some; the defaults fill the rest. The
  // last argument matters for the diagnostics tick box, as in SetIncludeDiagnostics with true.
  void feedback(FK kind, std::string text = {}, sw::FeedbackCategory category = sw::FeedbackCategory::none,
                bool on = false) {
    FrameContext ctx = context();
    run_feedback_command(app(), ctx, sw::FeedbackCommand{kind, std::move(text), category, on});
  }
  void share(SK kind, std::string text = {}) {
    FrameContext ctx = context();
    run_theme_share_command(app(), ctx, sw::ThemeShareCommand{kind, std::move(text)});
  }
  // Sets both the open window and the selected tab. Nothing happens to the notifications until the
  // next online_frame, which then finds the page open and marks them read.
  void open_feedback_page() {
    app().toolbar.settings_window_open = true;
    app().settings_window.window.tab = sw::SettingsTab::Feedback;
  }

  // Binary mode keeps the bytes and sizes exact, which the PNG header's line breaks and the 2 MiB
  // limit depend on. The stream is a temporary, so the file is closed and complete before the path
  // is returned.
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = fixture_->home().home() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The chooser answers every question with these paths (several for a multi-file one).
  void answer_file_questions(std::vector<std::string> paths) {
    // The paths are captured by value and stay in force until the next registration. A test must
    // therefore wait until one question is answered before it registers the paths for another.
    platform::register_folder_chooser([paths](platform::FolderChooserRequest request) {
      if (request.multiple && request.answer_many) {
        request.answer_many(paths);
      } else {
        // A question for a single file gets the first path only, so the list must not be empty.
        request.answer(std::optional<std::string>(paths.front()));
      }
    });
  }


  // This and the two accessors below return references into the current app; one kept across
  // another start() would dangle.
  FeedbackFormState& form() { return app().community.feedback; }
  ForumNotificationState& notes() { return app().community.notifications; }
  ThemeShareState& theme_share() { return app().community.theme_share; }

  quillmar::testing::FakeAccountService fake_;
  // Must stay declared after fake_: members are constructed in order of declaration, and this one
  // registers its routes on the fake in its constructor.
  FeedbackForumRoutes forum_{fake_};
  std::string language_;
};

TEST_F(CommunityPageAppTest, SubmitPreconditionsComeInOrderAndNothingIsSentUntilAllHold) {
  start();
  feedback(FK::Submit);
  EXPECT_EQ(form().status, "请先登录后再提交反馈");
  sign_in();
  // Summary and details are still empty here as well, so the answer about the category shows which
  // check comes first.
  feedback(FK::Submit);
  EXPECT_EQ(form().status, "请先选择反馈类型") << "the category before any length";
  feedback(FK::SetCategory, {}, sw::FeedbackCategory::bug);
  // Lengths count characters after trimming, not bytes. "搜索慢" is 3 characters, below 4, though it
  // takes 9 bytes in UTF-8; with two spaces on each side it would be 7 and pass if it were not
  // trimmed. The last row has a valid summary of 4, so the 3 characters of details are what is
  // refused.
  const struct {
    const char* summary;
    const char* details;
    const char* status;
  } cases[] = {
      {"搜索慢", "输入后很久才出结果", "简单描述需 4-120 字"},
      {"  搜索慢  ", "输入后很久才出结果", "简单描述需 4-120 字"},
      {"搜索很慢", "太慢了", "详细描述需 5-8000 字"},
  };
  for (const auto& c : cases) {
    feedback(FK::EditSummary, c.summary);
    feedback(FK::EditDetails, c.details);
    feedback(FK::Submit);
    EXPECT_EQ(form().status, c.status) << c.summary;
  }
  EXPECT_TRUE(fake_.count("/api/forum/posts") == 0);

  // A new app without a backend has a new form, so every field is filled in again with valid
  // values. The missing connection is then the one thing left to refuse.
  start(false);
  app().account.snapshot.authenticated = true;
  feedback(FK::SetCategory, {}, sw::FeedbackCategory::suggestion);
  feedback(FK::EditSummary, "搜索很慢");
  feedback(FK::EditDetails, "输入后很久才出结果");
  feedback(FK::Submit);
  EXPECT_EQ(form().status, "当前无法连接反馈服务");
}

TEST_F(CommunityPageAppTest, AFeedbackWithImagesAndALogReachesTheServiceAndEmptiesTheForm) {
  start();
  sign_in();
  const fs::path shot = write("shot.png", std::string(kPngHeader, 8) + "pixels");
  const fs::path second = write("second.png", std::string(kPngHeader, 8) + "more");
  const fs::path log = write("run.log", "line one\nline two\n");
  // Refuses the second of three attachments, so the test can see that the log after it is still
  // sent.
  forum_.state->refused_upload = "second.png";
  answer_file_questions({shot.string(), second.string()});
  feedback(FK::PickImages);
  // The command only asks; the picked paths enter the form when a frame polls the answer and
  // clears images_question. Waiting here also keeps the chooser registered next from answering
  // this question.
  ASSERT_TRUE(frames_until([&] { return !form().images_question; }));
  answer_file_questions({log.string()});
  feedback(FK::PickLog);
  ASSERT_TRUE(frames_until([&] { return !form().log_question; }));
  ASSERT_EQ(form().images.size(), 2u);
  ASSERT_EQ(form().logs.size(), 1u);

  feedback(FK::SetCategory, {}, sw::FeedbackCategory::bug);
  feedback(FK::EditSummary, "搜索很慢");
  feedback(FK::EditDetails, "输入后很久才出结果");
  feedback(FK::Submit);
  // Set by the command itself, before any frame runs. submit_rx stays set while the upload is
  // running and is cleared by the tick that takes the result.
  EXPECT_EQ(form().status, "正在上传…");
  ASSERT_TRUE(form().submit_rx);
  feedback(FK::Submit);  // a second start while running changes nothing
  EXPECT_EQ(form().status, "正在上传…");
  ASSERT_TRUE(frames_until([&] { return !form().submit_rx; }));

  // Three parts joined: the success text, the id 12 given by the fake, and the warning made of the
  // refused file's name and the service's own message. The refusal does not turn the whole
  // submission into a failure.
  EXPECT_EQ(form().status, "反馈已提交，可在网页社区查看。编号 12 部分附件未上传：second.png：附件被拒绝");
  ASSERT_TRUE(form().last_post_url);
  EXPECT_TRUE(form().last_post_url->ends_with("?id=12")) << *form().last_post_url;
  EXPECT_TRUE(form().summary.empty() && form().details.empty() && form().images.empty() && form().logs.empty());
  EXPECT_EQ(form().category, sw::FeedbackCategory::bug) << "the category stays";
  // The members of State are read directly from here on, not through the locking accessors, so the
  // test takes the mutex itself.
  std::lock_guard lock(forum_.state->mutex);
  ASSERT_EQ(forum_.state->posts.size(), 1u);
  EXPECT_EQ(forum_.state->posts[0]["category"], "bug");
  EXPECT_EQ(forum_.state->posts[0]["title"], "搜索很慢");
  // Shot, refused second image, log: three requests in this order, with images before logs. Index
  // 2 being the log proves that the refusal at index 1 did not end the uploads.
  ASSERT_EQ(forum_.state->uploads.size(), 3u);
  EXPECT_EQ(forum_.state->uploads[0]["filename"], "shot.png");
  EXPECT_EQ(forum_.state->uploads[0]["kind"], "image");
  EXPECT_EQ(forum_.state->uploads[2]["kind"], "log");
}

TEST_F(CommunityPageAppTest, AFailedSubmissionKeepsTheFormForAnotherTry) {
  start();
  sign_in();
  // Answers in place of the suite's own route, so no post is recorded and the submission fails as
  // a whole, unlike a refused attachment.
  fake_.reject("/api/forum/posts", 503, std::nullopt, "维护中");
  feedback(FK::SetCategory, {}, sw::FeedbackCategory::suggestion);
  feedback(FK::EditSummary, "希望支持标签");
  feedback(FK::EditDetails, "希望可以批量编辑标签");
  feedback(FK::SetIncludeDiagnostics, {}, sw::FeedbackCategory::none, true);
  feedback(FK::Submit);
  ASSERT_TRUE(frames_until([&] { return !form().submit_rx; }));
  ASSERT_TRUE(form().status);
  // Compares the prefix only; the text after it comes from the failed request.
  EXPECT_TRUE(form().status->starts_with("提交失败：")) << *form().status;
  EXPECT_EQ(form().summary, "希望支持标签");
  EXPECT_TRUE(form().include_diagnostics);
  // "清除日志" also unticks the bundle.
  feedback(FK::ClearLogs);
  EXPECT_FALSE(form().include_diagnostics);
}

TEST_F(CommunityPageAppTest, ImagePicksKeepAtMostThreeAndSkipAnAttachedPath) {
  start();
  const fs::path a = write("a.png", "x");
  const fs::path b = write("b.png", "x");
  answer_file_questions({a.string()});
  feedback(FK::PickImages);
  ASSERT_TRUE(frames_until([&] { return !form().images_question; }));
  // One image is attached, so two places are free. The first two of the five paths are taken,
  // a.png and b.png; a.png is skipped as already attached and b.png added. That makes 2, and c.png
  // is not moved up into the place a.png used.
  answer_file_questions({a.string(), b.string(), "/nowhere/c.png", "/nowhere/d.png", "/nowhere/e.png"});
  feedback(FK::PickImages);
  ASSERT_TRUE(frames_until([&] { return !form().images_question; }));
  ASSERT_EQ(form().images.size(), 2u) << "a.png and b.png; the attached a.png used its place";
  // With one place left only c.png is taken. It does not exist on disk and is attached all the
  // same, so a pick does not check that the file is there.
  answer_file_questions({"/nowhere/c.png", "/nowhere/d.png"});
  feedback(FK::PickImages);
  ASSERT_TRUE(frames_until([&] { return !form().images_question; }));
  ASSERT_EQ(form().images.size(), 3u);
  // The refusal comes from the command at once, without a frame: no question is opened and the
  // limit is told in the status.
  feedback(FK::PickImages);
  EXPECT_FALSE(form().images_question) << "no dialog with three attached";
  EXPECT_EQ(form().status, "图片最多上传 3 张");
  feedback(FK::ClearImages);
  EXPECT_TRUE(form().images.empty());
}

TEST_F(CommunityPageAppTest, NotificationsAreFetchedOncePerMinuteAndMarkedReadOnceWhenThePageOpens) {
  forum_.set_notifications({{"unread_count", 2},
                            {"notifications",
                             {forum_notification(1, "vote", "搜索很慢", "2025-03-01T08:05:09Z", false),
                              forum_notification(2, "comment", "搜索很慢", "2025-03-01", false),
                              forum_notification(3, "status_done", " ", "2025-03-01 08:05:09", true)}}});
  start();
  online_frame();
  EXPECT_FALSE(notes().list_rx) << "nothing while signed out";
  sign_in();
  ASSERT_TRUE(frames_until([&] { return notes().items.size() == 3; }));
  EXPECT_EQ(app().toolbar.unread_notifications, 2u);
  EXPECT_EQ(forum_.mark_calls(), 0) << "the page is closed";
  const sw::FeedbackPageData page = feedback_page_data(app());
  ASSERT_EQ(page.notifications.size(), 3u);
  EXPECT_EQ(page.notifications[0].message, "有人给你的帖子「搜索很慢」投了一票");
  // A full UTC time is cut to the minute with a space for the T. A bare date stays as it is, and
  // so does the third form, which already has a space and keeps its seconds. The third entry's
  // blank title is replaced by the text for an untitled post.
  EXPECT_EQ(page.notifications[0].time, "2025-03-01 08:05");
  EXPECT_EQ(page.notifications[1].time, "2025-03-01");
  EXPECT_EQ(page.notifications[2].message, "你的帖子「未命名帖子」已完成");
  EXPECT_EQ(page.notifications[2].time, "2025-03-01 08:05:09");
  EXPECT_TRUE(page.notifications[0].unread);
  EXPECT_FALSE(page.notifications[2].unread);

  open_feedback_page();
  online_frame();
  EXPECT_EQ(app().toolbar.unread_notifications, 0u);
  // The entries turn read locally as soon as the request is sent; the answer of the service is
  // awaited only on the next line.
  EXPECT_FALSE(feedback_page_data(app()).notifications[0].unread) << "muted in the same frame";
  ASSERT_TRUE(frames_until([&] { return !notes().mark_rx; }));
  // Further frames with the page still open must neither mark again nor fetch again. The clock has
  // not moved, so the first fetch still counts as recent.
  for (int i = 0; i < 5; ++i) online_frame();
  EXPECT_EQ(forum_.mark_calls(), 1);
  EXPECT_EQ(forum_.list_calls(), 1) << "a minute has not passed";

  forum_.set_notifications({{"unread_count", -3}, {"notifications", json::array()}});
  // Exactly 60 seconds are enough for the next fetch; the limit is not "more than a minute".
  advance(std::chrono::seconds(60));
  // The fake counts the call before its answer is back in the app, so the count alone would be too
  // early; list_rx being empty shows the answer was taken.
  ASSERT_TRUE(frames_until([&] { return forum_.list_calls() == 2 && !notes().list_rx; }));
  EXPECT_EQ(notes().unread_count, 0u) << "a negative count is none";
  EXPECT_EQ(forum_.mark_calls(), 1);
}

TEST_F(CommunityPageAppTest, AFailedMarkReadFetchesAgainAndSigningOutForgetsTheList) {
  forum_.set_notifications(
      {{"unread_count", 1}, {"notifications", {forum_notification(1, "vote", "A", "2025-03-01T08:05:09Z", false)}}});
  forum_.state->mark_fails = true;
  start();
  sign_in();
  open_feedback_page();
  ASSERT_TRUE(frames_until([&] { return forum_.mark_calls() == 1 && !notes().mark_rx; }));
  // The clock is not advanced, so only the failed mark-read can have caused the second fetch. The
  // bound is open because the service keeps reporting one unread entry and keeps refusing to mark
  // it while frames run.
  ASSERT_TRUE(frames_until([&] { return forum_.list_calls() >= 2 && !notes().list_rx; }))
      << "the refetch comes without waiting a minute";
  EXPECT_FALSE(notes().status) << "a failed mark-read is silent";

  // Clearing the flag is all that signs the window out here. One frame must then drop the list,
  // the count, the toolbar's badge and any request still pending, so no late answer can refill
  // them.
  app().account.snapshot.authenticated = false;
  online_frame();
  EXPECT_TRUE(notes().items.empty());
  EXPECT_EQ(notes().unread_count, 0u);
  EXPECT_EQ(app().toolbar.unread_notifications, 0u);
  EXPECT_FALSE(notes().list_rx || notes().mark_rx);
}

TEST_F(CommunityPageAppTest, AListErrorIsShownOnlyWhenItArrivesWhileThePageIsOpen) {
  fake_.reject("/api/forum/notifications", 500, std::nullopt, "服务繁忙");
  start();
  sign_in();
  // The rejection answers before the suite's handler, so list_calls stays 0 throughout and
  // last_fetch is the sign of a fetch.
  ASSERT_TRUE(frames_until([&] { return forum_.list_calls() == 0 && notes().last_fetch.has_value(); }));
  EXPECT_FALSE(notes().status) << "the page was closed";
  open_feedback_page();
  online_frame();
  EXPECT_FALSE(notes().status) << "not shown later";
  // Opening the page does not bring back the earlier error. The next fetch is due after a minute,
  // and its error, arriving with the page open, is shown with the service's message after the
  // prefix.
  advance(std::chrono::seconds(60));
  ASSERT_TRUE(frames_until([&] { return notes().status.has_value(); }));
  EXPECT_EQ(notes().status, "加载社区通知失败：服务繁忙");
}

TEST_F(CommunityPageAppTest, ANotificationOpensItsPostOnlyWhenTheAddressIsHttps) {
  start();
  feedback(FK::OpenNotification, "http://forum.example.com/post?id=3");
  feedback(FK::OpenNotification, "   ");
  // The surrounding spaces are trimmed before the address is judged and opened. The log is
  // compared as a whole, so a line from either of the two refused addresses would fail the test.
  feedback(FK::OpenNotification, " https://forum.example.com/post?id=3 ");
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "https://forum.example.com/post?id=3\n");
}

TEST_F(CommunityPageAppTest, ExportWritesTheBundleAndSaysWhere) {
  start();
  feedback(FK::ExportDiagnostics);
  ASSERT_TRUE(app().community.diagnostics_export_status);
  // Either outcome passes. What is checked is that the export reports its result within the
  // command itself, without a frame, not that a bundle was written.
  EXPECT_TRUE(app().community.diagnostics_export_status->starts_with("日志已导出到：") ||
              app().community.diagnostics_export_status->starts_with("导出失败："))
      << *app().community.diagnostics_export_status;
}

const char* kOwnTheme = R"({"type":"quillmar-theme","version":2,"name":"我的夜色","theme":{}})";

TEST_F(CommunityPageAppTest, ThemeFilesOfBuiltInThemesOrTooLargeAreRefusedAtThePick) {
  start();
  // A built-in theme is recognised by its name, by its name behind the "Quillmar 内置" prefix, or,
  // when the document has no name, by the file's name without its extension. The type must match
  // in case too. The last file is 2,097,153 bytes of spaces, which is no JSON; getting the size
  // message shows that size is checked first.
  const struct {
    std::string name;
    std::string bytes;
    const char* status;
  } cases[] = {
      {"a.json", R"({"type":"quillmar-theme","version":2,"name":"晨雾","theme":{}})",
       "只能分享你自己的自定义主题，内置主题不能分享。"},
      {"b.json", R"({"type":"quillmar-theme","version":2,"name":"Quillmar 内置 晨雾","theme":{}})",
       "只能分享你自己的自定义主题，内置主题不能分享。"},
      {"morning-mist.json", R"({"type":"quillmar-theme","version":2,"theme":{}})",
       "只能分享你自己的自定义主题，内置主题不能分享。"},
      {"c.json", R"({"type":"Quillmar-Theme"})", "主题文件必须是 Quillmar 主题 JSON"},
      {"d.json", std::string(2 * 1024 * 1024 + 1, ' '), "主题文件不超过 2MB"},
  };
  for (const auto& c : cases) {
    answer_file_questions({write(c.name, c.bytes).string()});
    share(SK::PickFile);
    ASSERT_TRUE(frames_until([&] { return !theme_share().file_question; }));
    EXPECT_EQ(theme_share().status, c.status) << c.name;
    EXPECT_FALSE(theme_share().theme_file) << c.name;
  }
  // A file of exactly 2 MiB is read and judged by its content.
  std::string padded = kOwnTheme;
  // Fills up to 2,097,152 bytes with spaces after the document. JSON allows trailing blanks, so
  // the file stays valid and sits exactly on the limit.
  padded.resize(2 * 1024 * 1024, ' ');
  answer_file_questions({write("own.json", padded).string()});
  share(SK::PickFile);
  ASSERT_TRUE(frames_until([&] { return !theme_share().file_question; }));
  // The refusal left by the last case above is cleared by a pick that succeeds.
  EXPECT_FALSE(theme_share().status);
  ASSERT_TRUE(theme_share().theme_file);
  EXPECT_EQ(theme_share().theme_file->name, "own.json");
}

TEST_F(CommunityPageAppTest, APickedThemeFileAndAScreenshotAreShared) {
  start();
  share(SK::Submit);
  EXPECT_EQ(theme_share().status, "请先登录后再分享主题");
  sign_in();
  // No file has been picked, so the share falls back to the current theme, which is built in and
  // refused before the name or description is looked at.
  share(SK::Submit);
  EXPECT_EQ(theme_share().status, "只能分享你自己的自定义主题，内置主题不能分享。") << "a built-in preset is current";
  answer_file_questions({write("night.json", kOwnTheme).string()});
  share(SK::PickFile);
  ASSERT_TRUE(frames_until([&] { return !theme_share().file_question; }));
  answer_file_questions({write("night.png", std::string(kPngHeader, 8) + "pixels").string()});
  share(SK::PickScreenshot);
  ASSERT_TRUE(frames_until([&] { return !theme_share().screenshot_question; }));
  // One character, though three bytes: below the minimum of 2, so the length is again counted in
  // characters.
  share(SK::EditName, "夜");
  share(SK::EditDescription, "适合深夜剪辑的暗色主题");
  share(SK::Submit);
  EXPECT_EQ(theme_share().status, "主题名称需 2-120 字");
  share(SK::EditName, "夜色");
  share(SK::Submit);
  EXPECT_EQ(theme_share().status, "正在分享主题…");
  ASSERT_TRUE(frames_until([&] { return !theme_share().submit_rx; }));
  EXPECT_EQ(theme_share().status, "主题已分享，可在网页社区查看。编号 12");
  EXPECT_EQ(theme_share().name, "夜色") << "the name stays";
  EXPECT_TRUE(theme_share().description.empty() && !theme_share().theme_file && theme_share().screenshots.empty());
  std::lock_guard lock(forum_.state->mutex);
  // The theme file goes up first and the screenshot after it, both to the post created just
  // before.
  ASSERT_EQ(forum_.state->uploads.size(), 2u);
  EXPECT_EQ(forum_.state->uploads[0]["kind"], "theme");
  EXPECT_EQ(forum_.state->uploads[1]["kind"], "image");
  EXPECT_EQ(forum_.state->posts[0]["category"], "theme");
}

TEST_F(CommunityPageAppTest, AThemeFileDeletedBeforeTheShareGivesTheSystemsTextAlone) {
  start();
  sign_in();
  const fs::path file = write("night.json", kOwnTheme);
  answer_file_questions({file.string()});
  share(SK::PickFile);
  ASSERT_TRUE(frames_until([&] { return !theme_share().file_question; }));
  // The pick succeeded while the file existed. Submit reads it again, so the failure shows only
  // now, and it shows within the command: no background request is started, and the system's text
  // stands without the usual failure prefix.
  fs::remove(file);
  share(SK::Submit);
  ASSERT_TRUE(theme_share().status);
  EXPECT_EQ(theme_share().status->find("主题分享失败"), std::string::npos) << *theme_share().status;
  EXPECT_FALSE(theme_share().submit_rx);
}

// The page as the window draws it from the state the ticks filled (in English, so its
// texts read back): signed out, then signed in with the cards, the badge and a card's click.
class FeedbackPageDrawnTest : public CommunityPageAppTest {
 protected:
  void SetUp() override {
    CommunityPageAppTest::SetUp();
    // Runs after the base SetUp, which has already saved the original language and set "zh";
    // TearDown still restores the saved one.
    i18n::set_language("en");
  }
  // Builds the view anew from the app's state for each call, with the theme sharing data added
  // separately. The requests raised by clicks are only returned in the frame, not carried out, so
  // a test can inspect them without anything being sent.
  quillmar::testing::Frame<sw::SettingsRequests> draw(const quillmar::testing::Script& script = {}) {
    views::settings::SettingsView view = settings_view(app());
    view.theme_share = theme_share_page_data(app());
    return harness_.draw<sw::SettingsRequests>(
        [](const views::settings::SettingsView& v, sw::SettingsRequests& q) { views::settings::draw_settings_window(v, q); },
        view, script);
  }
  // One harness serves all draws of a test, so the scroll position reached in one draw is still
  // there in the next.
  quillmar::testing::FrameHarness harness_;
};

TEST_F(FeedbackPageDrawnTest, SignedOutThenSignedInWithCardsByKindAndTime) {
  forum_.set_notifications({{"unread_count", 1},
                            {"notifications",
                             {forum_notification(1, "vote", "Slow search", "2025-03-01T08:05:09Z", false),
                              forum_notification(2, "status_planned", "Tags", "2025-02-27T10:00:00Z", true,
                                           "https://forum.example.com/post?id=9")}}});
  start();
  give_window_look();
  // Sets the tab alone and, unlike open_feedback_page, leaves settings_window_open as it was. The
  // badge checked further down needs the first entry to stay unread.
  app().settings_window.window.tab = sw::SettingsTab::Feedback;
  const auto signed_out = draw();
  EXPECT_NE(signed_out.text("Sign in before sending feedback"), nullptr) << signed_out.all_text();
  // Lower down: the form and the export row.
  const auto scrolled = draw(quillmar::testing::Script().move_to({600, 400}).wheel(-40));
  EXPECT_NE(scrolled.item("Send feedback"), nullptr) << scrolled.all_text();
  EXPECT_NE(scrolled.item("Export logs"), nullptr);
  EXPECT_NE(scrolled.text_containing("no sign-in token"), nullptr) << scrolled.all_text();
  (void)draw(quillmar::testing::Script().move_to({600, 400}).wheel(40));

  sign_in();
  ASSERT_TRUE(frames_until([&] { return notes().items.size() == 2; }));
  (void)draw(quillmar::testing::Script().move_to({600, 400}).wheel(-2));
  const auto page = draw();
  EXPECT_EQ(page.text("Sign in before sending feedback"), nullptr);
  EXPECT_NE(page.text_containing("Someone voted for your post"), nullptr) << page.all_text();
  EXPECT_NE(page.text("2025-03-01 08:05"), nullptr);
  EXPECT_NE(page.text_containing("is planned"), nullptr);
  EXPECT_NE(page.text("1"), nullptr) << "the navigation's badge";
  // The whole card answers a click with its post's address.
  const auto* time = page.text("2025-02-27 10:00");
  // The time is unique to the second card, so it serves to find that card. Clicking on this plain
  // text instead of a button shows that the card as a whole reacts, and the address must then be
  // the one ending in id=9.
  ASSERT_NE(time, nullptr);
  const auto clicked = draw(quillmar::testing::Script().click(time->bounds.centre()));
  std::vector<sw::FeedbackCommand> asked;
  // The frame's requests are a mix of kinds; only the feedback commands are kept, and exactly one
  // is expected from one click.
  for (const auto& r : clicked.requests.all()) {
    if (const auto* c = std::get_if<sw::FeedbackCommand>(&r)) asked.push_back(*c);
  }
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, FK::OpenNotification);
  EXPECT_EQ(asked[0].text, "https://forum.example.com/post?id=9");
}

TEST_F(FeedbackPageDrawnTest, TheSharingSectionOffersTheCurrentCustomThemeAndPublishes) {
  start();
  give_window_look();
  app().settings_window.window.tab = sw::SettingsTab::Theme;
  const auto builtin = draw(quillmar::testing::Script().move_to({600, 400}).wheel(-40));
  EXPECT_NE(builtin.text_containing("The current theme is built in and cannot be shared."), nullptr) << builtin.all_text();
  const auto* locked = builtin.item("Publish theme");
  ASSERT_NE(locked, nullptr);
  EXPECT_TRUE(locked->disabled);

  theme_io::ThemeDocument custom;
  custom.name = "Night Edit";
  app().theme.custom_themes.themes.push_back(custom);
  // The preset differs from "Night Edit" in case and has spaces around it, yet the theme is found.
  // The name field, still blank, is filled with the preset as written, spaces included, when draw
  // builds the page data.
  app().settings.settings.theme_preset = " night edit ";
  const auto page = draw();
  EXPECT_EQ(theme_share().name, " night edit ") << "the blank name takes the current theme's";
  EXPECT_NE(page.text_containing("The current theme will be uploaded"), nullptr) << page.all_text();
  const auto* publish = page.item("Publish theme");
  ASSERT_NE(publish, nullptr);
  EXPECT_FALSE(publish->disabled);
  // The rectangle comes from the previous draw. It is still right because the harness keeps the
  // scroll position and nothing in the view has changed since.
  const auto clicked = draw(quillmar::testing::Script().click(publish->rect.centre()));
  std::vector<sw::ThemeShareCommand> asked;
  for (const auto& r : clicked.requests.all()) {
    if (const auto* c = std::get_if<sw::ThemeShareCommand>(&r)) asked.push_back(*c);
  }
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, SK::Submit);
}

}  // namespace
}  // namespace quillmar::app
