// The community client against the fake account service over loopback TLS, with real
// files: feedback and theme shares with their attachments, refused uploads as warnings,
// the notification list and marking it read, the signed-out refusal, and where the base
// address may come from.
#include <gtest/gtest.h>

#include <regex>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/forum/forum_commands.h"
#include "tests/core/account/account_fixture.h"
#include "tests/support/fake_forum_routes.h"

namespace quillmar::forum_commands {
namespace {

using quillmar::testing::FakeForumRoutes;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// The eight signature bytes are real and the rest is plain text. These files are accepted for
// upload, so the picture check looks at leading bytes and does not decode the image.
const std::string kPngFile = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body";
// The last hex escape ends because j is no hex digit. A body text starting with a letter from a to
// f would be read as part of the escape.
const std::string kJpegFile = "\xFF\xD8\xFF\xE0jpeg-body";

class ForumRequests : public quillmar::testing::AccountTest {
 protected:
  // Submissions take file paths, so the content has to lie on disk; the folder lives as long as
  // the fixture.
  std::string file(const std::string& name, const std::string& content) {
    write_file(files.path() / name, content);
    return (files.path() / name).string();
  }
  // The title carries blanks on both sides so that trimming shows in the stored post. Attachments
  // are left for the test to add.
  ForumSubmitRequest feedback() {
    ForumSubmitRequest request;
    request.title = "  播放卡顿  ";
    request.body = "点击播放后声音断断续续";
    request.category = ForumCategory::suggestion;
    return request;
  }
  // The fake records account requests as well. Filtering by prefix lets a test sign in first and
  // still assert that no forum request went out.
  std::vector<std::string> forum_paths() const {
    std::vector<std::string> out;
    for (const auto& path : fake.paths()) {
      if (path.starts_with("/api/forum/")) out.push_back(path);
    }
    return out;
  }

  // Registers on the fake held by the base fixture, which is constructed before this member and
  // destroyed after it.
  FakeForumRoutes forum{fake};
  TempDir files;
};

TEST_F(ForumRequests, FeedbackWithImagesLogsAndBundleReachesTheService) {
  const std::string token = sign_in();
  auto request = feedback();
  // Attachments are expected in the order images, logs, bundle, so indexes 0 and 1 are these
  // pictures, 2 is the log and 3 the bundle: four uploads in all.
  request.images = {{file("one.png", kPngFile)}, {file("两.jpg", kJpegFile)}};
  request.logs = {{file("app.log", "line one\nline two\n")}};
  request.include_diagnostic_bundle = true;

  auto result = submit_feedback(settings, request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->post_id, 12);
  EXPECT_EQ(result->uploaded, 4u);
  EXPECT_TRUE(result->warnings.empty());
  EXPECT_TRUE(result->post_url.ends_with("?id=12")) << result->post_url;

  auto posts = forum.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].title, "播放卡顿");
  EXPECT_EQ(posts[0].category, "suggestion");
  // The user's text stays first; a separator and a line naming the client are appended to it.
  EXPECT_TRUE(posts[0].body.starts_with("点击播放后声音断断续续\n\n---\n客户端：Quillmar ")) << posts[0].body;
  // The footer ends with the platform, so this expectation holds on 64-bit x86 Linux and nowhere
  // else.
  EXPECT_TRUE(posts[0].body.ends_with("(linux/x86_64)")) << posts[0].body;
  ASSERT_EQ(posts[0].attachments.size(), 4u);
  const auto& a = posts[0].attachments;
  EXPECT_EQ(a[0].filename, "one.png");
  EXPECT_EQ(a[0].mime, "image/png");
  EXPECT_EQ(a[0].content, kPngFile);
  // The non-ASCII stem is dropped from the name that is sent, which leaves the bare extension. The
  // content is still read through the original path.
  EXPECT_EQ(a[1].filename, ".jpg");
  EXPECT_EQ(a[1].mime, "image/jpeg");
  EXPECT_EQ(a[1].content, kJpegFile);
  EXPECT_EQ(a[2].kind, "log");
  EXPECT_EQ(a[2].content, "line one\nline two\n");
  // The bundle goes out with the same kind as a log file, so its position is what tells the two
  // apart here.
  EXPECT_EQ(a[3].kind, "log");
  for (const auto& attachment : a) EXPECT_TRUE(attachment.base64_valid) << attachment.filename;

  // The bundle stands in user texts by keyed hashes and never holds the session.
  EXPECT_FALSE(a[3].content.empty());
  EXPECT_EQ(a[3].content.find(kEmail), std::string::npos);
  EXPECT_EQ(a[3].content.find(token), std::string::npos);
  for (const auto& issued : fake.issued_tokens()) EXPECT_EQ(a[3].content.find(issued), std::string::npos);
  // Broader than the search for kEmail: a run of text shaped like an e-mail address fails the
  // test, whoever it belongs to.
  EXPECT_FALSE(std::regex_search(a[3].content, std::regex(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})")));

  for (const auto& seen : fake.requests()) {
    if (!seen.path.starts_with("/api/forum/")) continue;
    // at() throws when a header is absent, so a missing header fails the test just as a wrong
    // value does.
    EXPECT_EQ(seen.headers.at("authorization"), "Bearer " + token);
    EXPECT_EQ(seen.headers.at("user-agent"), "Quillmar/0.1");
    EXPECT_EQ(seen.headers.at("content-type"), "application/json");
  }
}

TEST_F(ForumRequests, ARefusedUploadBecomesAWarningAndTheOthersGoOn) {
  sign_in();
  forum.refuse_upload("b.png", 413, "TOO_LARGE", "附件太大");
  auto request = feedback();
  // The refused file sits between two good ones, which shows both that the earlier upload is kept
  // and that the later one is still tried.
  request.images = {{file("a.png", kPngFile)}, {file("b.png", kPngFile)}, {file("c.png", kPngFile)}};

  auto result = submit_feedback(settings, request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->uploaded, 2u);
  EXPECT_EQ(result->post_id, 12);
  // A warning is the file name, a full-width colon, then the service's code and message.
  EXPECT_EQ(result->warnings, std::vector<std::string>{"b.png：TOO_LARGE: 附件太大"});
  ASSERT_EQ(forum.posts().at(0).attachments.size(), 2u);
  // The refused file leaves no gap: c.png moves up to index 1.
  EXPECT_EQ(forum.posts()[0].attachments[1].filename, "c.png");
}

TEST_F(ForumRequests, NothingIsSentWhenALocalCheckFails) {
  sign_in();
  auto request = feedback();
  // The bad file comes second on purpose of the check: if files were validated one by one while
  // uploading, a.png would already have been sent.
  request.images = {{file("a.png", kPngFile)}, {file("fake.png", "text, not a picture")}};
  auto result = submit_feedback(settings, request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "图片仅支持 PNG / JPEG / GIF / WebP");
  EXPECT_TRUE(forum_paths().empty());
}

TEST_F(ForumRequests, ThePostRefusedEndsTheSubmission) {
  sign_in();
  // The message is blank, so the client puts its own text with the HTTP status in its place and
  // keeps the service's code in front.
  fake.reject(kPostsPath.data(), 429, "RATE_LIMITED", " ");
  auto result = submit_feedback(settings, feedback());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "RATE_LIMITED: 提交失败：HTTP 429");

  fake.clear(kPostsPath.data());
  // A 200 answer that claims success still counts as a failure when the post id is 0.
  fake.malform(kPostsPath.data(), 200, R"({"success":true,"data":{"id":0}})");
  EXPECT_EQ(submit_feedback(settings, feedback()).error(), "服务器未返回反馈编号");
}

TEST_F(ForumRequests, SignedOutSubmissionsSendNothing) {
  auto request = feedback();
  // The picture is valid, so the refusal below can only come from the missing session, not from a
  // local file check.
  request.images = {{file("a.png", kPngFile)}};
  EXPECT_EQ(submit_feedback(settings, request).error(), "请先登录 Quillmar 后再提交反馈");
  EXPECT_EQ(list_forum_notifications(settings).error(), "请先登录 Quillmar 后再提交反馈");
  EXPECT_EQ(mark_forum_notifications_read(settings).error(), "请先登录 Quillmar 后再提交反馈");
  EXPECT_TRUE(forum_paths().empty());
}

TEST_F(ForumRequests, ThemeShareSendsTheDocumentThenTheScreenshot) {
  sign_in();
  const std::string theme = R"({"type":"quillmar-theme","name":"Dusk"})";
  // The file name holds a parent step and a space. It must arrive as Dusk_Theme.json, with the
  // folder part gone and the space turned into an underscore.
  ThemeShareRequest request{"暮色", "一套深色的主题配色", "../Dusk Theme.json", theme, {{file("shot.png", kPngFile)}}};
  auto result = submit_theme_share(settings, request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->uploaded, 2u);
  const auto posts = forum.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].category, "theme");
  ASSERT_EQ(posts[0].attachments.size(), 2u);
  EXPECT_EQ(posts[0].attachments[0].filename, "Dusk_Theme.json");
  EXPECT_EQ(posts[0].attachments[0].kind, "theme");
  EXPECT_EQ(posts[0].attachments[0].mime, "application/json");
  EXPECT_EQ(posts[0].attachments[0].content, theme);
  EXPECT_EQ(posts[0].attachments[1].kind, "image");

  // The id has to be a JSON number: the string "7" is refused, with wording that speaks of a theme
  // instead of feedback.
  fake.malform(kPostsPath.data(), 200, R"({"success":true,"data":{"id":"7"}})");
  EXPECT_EQ(submit_theme_share(settings, request).error(), "服务器未返回主题编号");
}

TEST_F(ForumRequests, NotificationsListedAndMarkedRead) {
  sign_in();
  // The second entry has a read time as its last argument and the first has none, hence an unread
  // count of 1.
  forum.set_notifications({FakeForumRoutes::notification(1, "reply", "有人回复了你的反馈", "2025-03-01T08:05:00Z"),
                           FakeForumRoutes::notification(2, "status", "反馈已处理", "2025-02-28T10:00:00Z",
                                                         "2025-02-28T11:00:00Z")});
  auto list = list_forum_notifications(settings);
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->unread_count, 1);
  ASSERT_EQ(list->notifications.size(), 2u);
  EXPECT_EQ(list->notifications[0].title, "有人回复了你的反馈");
  EXPECT_EQ(list->notifications[0].read_at, std::nullopt);
  // Notification 1 belongs to post 101, so a link built from the notification's own id would be
  // caught.
  EXPECT_EQ(list->notifications[0].post_url, forum_post_url(101));
  EXPECT_EQ(list->notifications[1].read_at, "2025-02-28T11:00:00Z");

  ASSERT_TRUE(mark_forum_notifications_read(settings).has_value());
  EXPECT_EQ(forum.mark_read_count(), 1);
  auto after = list_forum_notifications(settings);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(after->unread_count, 0);
  const auto sent = fake.requests();
  EXPECT_EQ(sent.back().method, "GET");
  for (const auto& seen : sent) {
    if (seen.path == kNotificationsReadPath) {
      // This check would pass silently if the path never occurred; the mark_read_count assertion
      // above rules that out.
      EXPECT_EQ(seen.body, "{}");
    }
  }
}

TEST_F(ForumRequests, AnExpiredTokenIsTheServicesAnswer) {
  sign_in();
  // The service's own code and message are handed on, not replaced by the client's signed-out
  // text.
  fake.reject(kNotificationsPath.data(), 401, "INVALID_TOKEN", "expired");
  EXPECT_EQ(list_forum_notifications(settings).error(), "INVALID_TOKEN: expired");
}

TEST_F(ForumRequests, NoServiceListeningIsAConnectionError) {
  sign_in();
  ForumService nowhere = settings;
  // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
  // fails.
  nowhere.server_url = "https://127.0.0.1:1";
  EXPECT_TRUE(list_forum_notifications(nowhere).error().starts_with("无法连接社区服务器："));
  // Marking as read names the feedback server in its connection error, while listing names the
  // community server.
  EXPECT_TRUE(mark_forum_notifications_read(nowhere).error().starts_with("无法连接反馈服务器："));
}

TEST_F(ForumRequests, TheEnvironmentMayRedirectOnlyToHttpsInTestBuilds) {
  sign_in();
  forum.set_notifications({});
  ForumService configured = settings;
  // The configured address leads nowhere, so a listing that succeeds must have used the
  // environment's address.
  configured.server_url = "https://127.0.0.1:1";
#ifdef QUILLMAR_TEST_HOOKS
  // Surrounding blanks and trailing slashes are stripped before use, which gives back exactly the
  // fake's base address.
  home.env().set("QUILLMAR_FORUM_SERVER_URL", "  " + fake.base_url() + "///  ");
  EXPECT_EQ(forum_server_url(configured), fake.base_url());
  ASSERT_TRUE(list_forum_notifications(configured).has_value());
  EXPECT_EQ(forum.list_count(), 1);

  // Same host and port, but plain http. The list count staying at 1 shows that this request never
  // reached the listing route.
  home.env().set("QUILLMAR_FORUM_SERVER_URL", "http://127.0.0.1:" + std::to_string(fake.port()));
  auto refused = list_forum_notifications(configured);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("无法连接社区服务器：")) << refused.error();
  EXPECT_EQ(forum.list_count(), 1);
#else
  // Without the test hooks the variable has no effect, even though its value is a valid https
  // address.
  home.env().set("QUILLMAR_FORUM_SERVER_URL", fake.base_url());
  EXPECT_EQ(forum_server_url(configured), "https://127.0.0.1:1");
#endif
}

}  // namespace
}  // namespace quillmar::forum_commands
