// The community client's local checks: validators in their order, the content sniffers,
// the upload file-name rule, the body footer, the post id rule, the two reply paths'
// envelope texts, the notification list's decoding, and reading attachments from disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/base/utf8.h"
#include "core/forum/forum_commands.h"
#include "tests/support/test_env.h"

namespace quillmar::forum_commands {
namespace {

using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// The eight-byte PNG signature and twelve bytes of filler, 20 in all. The sniffers need only the
// signature; this is not an image that could be decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-payload";

// Counts pieces, not bytes: repeat("字", 121) is 121 characters but 363 bytes in UTF-8, which tells
// a limit in characters from one in bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A request that passes every check, so that each case below fails only through what it changes.
// The title has four characters, exactly the minimum.
ForumSubmitRequest valid_feedback() {
  ForumSubmitRequest request;
  request.title = "播放卡顿";
  request.body = "点击播放后声音断断续续";
  return request;
}

TEST(ForumValidators, FeedbackChecksInOrderFirstFailureWins) {
  struct Case {
    const char* name;
    std::function<void(ForumSubmitRequest&)> change;
    std::string expected;  // empty: valid
  };
  // Lengths are counted in characters after trimming: "  abcd \n" counts as 4 and passes as a
  // title, while "  abcd  " is one short as a body. The diagnostic bundle takes one of the two log
  // places, so two logs pass without it and are refused with it.
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, ""},
      {"title of 4 after trimming", [](auto& r) { r.title = "  abcd \n"; }, ""},
      {"title of 3", [](auto& r) { r.title = "abc"; }, "简单描述需 4-120 字"},
      {"title of 121", [](auto& r) { r.title = repeat("字", 121); }, "简单描述需 4-120 字"},
      {"title wins over body", [](auto& r) { r.title = "ab"; r.body = ""; }, "简单描述需 4-120 字"},
      {"body of 8000", [](auto& r) { r.body = repeat("x", 8000); }, ""},
      {"body of 4", [](auto& r) { r.body = "  abcd  "; }, "详细描述需 5-8000 字"},
      {"body of 8001", [](auto& r) { r.body = repeat("文", 8001); }, "详细描述需 5-8000 字"},
      {"four images", [](auto& r) { r.images.assign(4, {"a.png"}); }, "图片最多上传 3 张"},
      {"two logs", [](auto& r) { r.logs.assign(2, {"a.log"}); }, ""},
      {"two logs and the bundle", [](auto& r) { r.logs.assign(2, {"a.log"}); r.include_diagnostic_bundle = true; },
       "日志最多上传 2 个"},
      {"three images, two logs and the bundle",
       [](auto& r) {
         // Three images are within the limit and the named files do not exist, so the refusal has
         // to come from counting the logs, before any file is read.
         r.images.assign(3, {"missing.png"});
         r.logs.assign(2, {"missing.log"});
         r.include_diagnostic_bundle = true;
       },
       "日志最多上传 2 个"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that changes do not add up.
    auto request = valid_feedback();
    c.change(request);
    auto checked = validate_submit_request(request);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), c.expected) << c.name;
    }
  }
}

TEST(ForumValidators, ThemeShareChecksInOrder) {
  const std::string theme = R"({"type":"quillmar-theme","name":"Dusk"})";
  struct Case {
    const char* name;
    std::function<void(ThemeShareRequest&)> change;
    std::string expected;
  };
  // The oversized theme consists of spaces and is no theme either, yet the size message is
  // expected: size is checked before content. Two characters are enough for a name, against four
  // for a feedback title.
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, ""},
      {"name of 2", [](auto& r) { r.title = "暮色"; }, ""},
      {"name of 1", [](auto& r) { r.title = " 暮 "; }, "主题名称需 2-120 字"},
      {"description of 4", [](auto& r) { r.description = "四个字符"; }, "主题介绍需 5-8000 字"},
      {"no screenshot", [](auto& r) { r.screenshots.clear(); }, "请上传 1 张主题截图"},
      {"two screenshots", [](auto& r) { r.screenshots.assign(2, {"a.png"}); }, "主题截图只能上传 1 张"},
      {"empty theme", [](auto& r) { r.theme_bytes.clear(); }, "主题文件是空的"},
      {"theme of 2 MiB + 1", [](auto& r) { r.theme_bytes.assign(2 * 1024 * 1024 + 1, ' '); }, "主题文件不超过 2MB"},
      {"not a theme", [](auto& r) { r.theme_bytes = "[1,2]"; }, "主题文件必须是 Quillmar 主题 JSON"},
  };
  for (const auto& c : cases) {
    ThemeShareRequest request{"暮色主题", "一套深色的主题配色", "dusk.json", theme, {{"shot.png"}}};
    c.change(request);
    auto checked = validate_theme_share_request(request);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), c.expected) << c.name;
    }
  }
}

TEST(ForumSniffers, ImagesByTheirSignature) {
  struct Case {
    std::string bytes;
    std::optional<std::string> mime;
  };
  // The whole signature is needed: seven of the eight PNG bytes or "GIF89" without its last letter
  // match nothing. RIFF is a container shared with other formats, so the "WEBP" after the size
  // field decides, and "WAVE" is refused. The explicit lengths keep the zero bytes, at which a
  // plain C string would end.
  const std::vector<Case> cases = {
      {kPng, "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a-frames", "image/gif"},
      {"GIF89", std::nullopt},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image_mime(c.bytes), c.mime) << c.bytes;
}

TEST(ForumSniffers, LogsByContentNotName) {
  // "archive" is added separately because a hex escape swallows every hex digit that follows: in
  // one literal, "\x04a" would be read as a single character.
  const std::string zip = std::string("PK\x03\x04", 4) + "archive";
  struct Case {
    std::string bytes;
    std::string name;
    std::optional<std::string> mime;
  };
  // Samples of 100 bytes with zero bytes at 0, 10, 20 and so on. Five of them still pass as text
  // and six do not, so the limit lies between 5% and 6%.
  std::string five_zeros(100, 'a'), six_zeros(100, 'a');
  for (int i = 0; i < 5; ++i) five_zeros[i * 10] = '\0';
  for (int i = 0; i < 6; ++i) six_zeros[i * 10] = '\0';
  // Any of the three PK signatures makes a zip, even under a .txt name. The reverse does not hold:
  // plain text called notes.ZIP is refused, although the same bytes pass as notes.log.
  const std::vector<Case> cases = {
      {zip, "notes.txt", "application/zip"},
      {std::string("PK\x05\x06", 4), "empty.zip", "application/zip"},
      {std::string("PK\x07\x08", 4), "span.bin", "application/zip"},
      {"just text", "notes.ZIP", std::nullopt},
      {"just text", "notes.log", "text/plain"},
      {five_zeros, "a.log", "text/plain"},
      {six_zeros, "a.log", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_log_mime(c.bytes, c.name), c.mime) << c.name;
}

TEST(ForumSniffers, ThemeDocumentsByTheirExactType) {
  struct Case {
    std::string bytes;
    bool theme;
  };
  // The type must match in case and sit in a top-level object. Whitespace around the document is
  // fine, but a second value after it, or a byte that is not valid UTF-8, makes it no theme.
  const std::vector<Case> cases = {
      {R"({"type":"quillmar-theme"})", true},
      {" \n {\"type\": \"quillmar-theme\", \"colors\": {}}\n", true},
      {R"({"type":"Quillmar-Theme"})", false},
      {R"([{"type":"quillmar-theme"}])", false},
      {R"({"type":"quillmar-theme"} {})", false},
      {R"({"name":"x"})", false},
      {"{\"type\":\"quillmar-theme\",\"n\":\"\xff\"}", false},
      {"", false},
  };
  // Compares only whether a type was found; the type itself is checked once below.
  for (const auto& c : cases) EXPECT_EQ(sniff_theme_mime(c.bytes).has_value(), c.theme) << c.bytes;
  EXPECT_EQ(sniff_theme_mime(R"({"type":"quillmar-theme"})"), "application/json");
}

TEST(ForumFileNames, SanitisedForUpload) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // The last path component is kept, other characters become underscores, and underscores at the
  // ends are trimmed: "_report (1).log_" turns into "_report__1_.log_" and then "report__1_.log".
  // A name with nothing usable left, or ending in "..", falls back to "attachment", while a final
  // "." is skipped, so "dir/./" gives "dir". The result is cut at 80 characters.
  const std::vector<Case> cases = {
      {"../../etc/passwd", "passwd"},
      {"  中文 1.png  ", "1.png"},
      {"...", "attachment"},
      {"", "attachment"},
      {".", "attachment"},
      {"a/..", "attachment"},
      {"/\\\\/abs/shot.png", "shot.png"},
      {"dir/./", "dir"},
      {"_report (1).log_", "report__1_.log"},
      {repeat("a", 100), repeat("a", 80)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_filename(c.name), c.expected) << c.name;
}

TEST(ForumBody, FooterNamesTheLinuxBuildWhenItFits) {
  // The outer spaces are trimmed before the footer is added, so the separator follows the last
  // character directly.
  const std::string body = compose_body("  十个中文字符在这里啊  ");
  EXPECT_TRUE(body.starts_with("十个中文字符在这里啊\n\n---\n客户端：Quillmar ")) << body;
  EXPECT_TRUE(body.ends_with("(linux/x86_64)")) << body;

  // 8000 characters is already the most a body may have, so the footer is left out and the text is
  // not shortened to make room.
  const std::string full = repeat("x", 8000);
  EXPECT_EQ(compose_body(full), full);
}

TEST(ForumPostId, OnlyAPositiveInteger) {
  struct Case {
    nlohmann::json data;
    std::optional<std::int64_t> id;
  };
  // Nothing is converted: the text "12" and the number 12.5 are refused. The largest unsigned
  // 64-bit value does not fit the signed result and must not wrap round to -1. An array is spelled
  // out because nested braces holding a key and a value build an object.
  const std::vector<Case> cases = {
      {{{"id", 12}}, 12},
      {{{"id", 0}}, std::nullopt},
      {{{"id", -4}}, std::nullopt},
      {{{"id", "12"}}, std::nullopt},
      {{{"id", 12.5}}, std::nullopt},
      {{{"id", 18446744073709551615ULL}}, std::nullopt},
      {{{"other", 1}}, std::nullopt},
      {nlohmann::json::array({12}), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(post_id_from_data(c.data), c.id) << c.data.dump();
  EXPECT_EQ(forum_post_url(12), "https://forum.quillmar.invalid/post?id=12");
  EXPECT_EQ(public_forum_themes_url(), "https://forum.quillmar.invalid/?category=theme");
}

TEST(ForumReplies, PostPathEnvelopeTexts) {
  struct Case {
    long status;
    std::string body;
    std::string expected_error;  // empty: success
  };
  // The envelope decides, not the HTTP status: a 500 with success true counts as success. On
  // failure a blank message is replaced by the status text, and the code goes in front only when
  // it is not blank, so " " adds nothing.
  const std::vector<Case> cases = {
      {200, R"({"success":true,"data":{"id":3}})", ""},
      {500, R"({"success":true})", ""},
      {429, R"({"success":false,"code":"RATE_LIMITED","message":" "})", "RATE_LIMITED: 提交失败：HTTP 429"},
      {400, R"({"success":false,"code":" ","message":"标题太短"})", "标题太短"},
      {403, R"({"success":false})", "提交失败：HTTP 403"},
  };
  for (const auto& c : cases) {
    auto data = post_reply_data(c.status, c.body);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(data.has_value()) << c.body;
    } else {
      ASSERT_FALSE(data.has_value()) << c.body;
      EXPECT_EQ(data.error(), c.expected_error);
    }
  }
  // The prefix is followed by detail about the failure, so only the beginning is compared.
  auto html = post_reply_data(200, "<html><body>502 Bad Gateway</body></html>");
  ASSERT_FALSE(html.has_value());
  EXPECT_TRUE(html.error().starts_with("反馈服务器响应格式错误：")) << html.error();
  // Valid JSON without the success field is a format error too, not a failed submission.
  auto missing = post_reply_data(200, R"({"data":{}})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("反馈服务器响应格式错误：")) << missing.error();
}

// Pastes the data in as text. Building it as a JSON object would merge duplicate keys before the
// decoder could see them.
std::string list_reply(const std::string& data) { return R"({"success":true,"data":)" + data + "}"; }

TEST(ForumReplies, NotificationListMapping) {
  // The raw string needs the delimiter x, because the )" after alert(1) would end a plain one.
  auto list = notification_list_from_reply(
      200, list_reply(R"x({"unread_count":-3,"notifications":[
        {"id":1,"post_id":7,"kind":"reply","post_url":"  ","read_at":"  "},
        {"id":2,"post_id":0,"post_url":""},
        {"id":3,"post_id":9,"post_url":"javascript:alert(1)","read_at":" 2025-03-01T08:05:00Z "},
        {"id":4,"read_at":null,"extra":true}]})x"));
  ASSERT_TRUE(list.has_value()) << list.error();
  // A negative count is raised to 0.
  EXPECT_EQ(list->unread_count, 0);
  ASSERT_EQ(list->notifications.size(), 4u);
  // A blank address is built from the post id when that is positive; the second entry has post id
  // 0, so its address stays empty.
  EXPECT_EQ(list->notifications[0].post_url, forum_post_url(7));
  EXPECT_EQ(list->notifications[0].read_at, std::nullopt);
  EXPECT_EQ(list->notifications[1].post_url, "");
  // An address that is not blank is passed on as received. forum_post_url_openable refuses this
  // same text in the last test.
  EXPECT_EQ(list->notifications[2].post_url, "javascript:alert(1)");
  EXPECT_EQ(list->notifications[2].read_at, "2025-03-01T08:05:00Z");
  // Missing fields get defaults, a null read_at means unread, and unknown keys such as "extra" are
  // ignored.
  EXPECT_EQ(list->notifications[3].kind, "");

  // A missing list is an empty one; a list of the wrong type is refused in the next test.
  auto empty = notification_list_from_reply(200, list_reply(R"({"unread_count":2})"));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->notifications.empty());
  EXPECT_EQ(empty->unread_count, 2);
}

TEST(ForumReplies, NotificationListRefusals) {
  struct Case {
    long status;
    std::string body;
    std::string prefix;
  };
  // The prefix shows which layer refused. Bad data inside a good envelope, duplicate keys
  // included, is a notification error; a body that is not JSON is a server format error; a proper
  // failure envelope gives its code and message, or the status when it has neither.
  const std::vector<Case> cases = {
      {200, list_reply(R"({"notifications":[{"id":1,"id":2}]})"), "社区通知格式错误："},
      {200, list_reply(R"({"unread_count":1,"unread_count":2})"), "社区通知格式错误："},
      {200, list_reply(R"({"notifications":[{"title":null}]})"), "社区通知格式错误："},
      {200, list_reply(R"({"notifications":[{"id":"1"}]})"), "社区通知格式错误："},
      {200, list_reply(R"({"notifications":{}})"), "社区通知格式错误："},
      {200, list_reply("null"), "社区通知格式错误："},
      {502, "<html>Bad Gateway</html>", "社区服务器响应格式错误："},
      {401, R"({"success":false})", "请求失败：HTTP 401"},
      {401, R"({"success":false,"code":"INVALID_TOKEN","message":"expired"})", "INVALID_TOKEN: expired"},
  };
  for (const auto& c : cases) {
    auto list = notification_list_from_reply(c.status, c.body);
    ASSERT_FALSE(list.has_value()) << c.body;
    EXPECT_TRUE(list.error().starts_with(c.prefix)) << c.body << " → " << list.error();
  }
}

TEST(ForumUploadBody, KeysInOrderWithStandardBase64) {
  // Chosen for its encoding: the bytes 68 69 3F FF become "aGk//w==", which shows both the "/" of
  // the standard alphabet, where the URL variant has "_", and the padding.
  PreparedAttachment attachment{"a.log", "text/plain", std::string("hi?\xff", 4), AttachmentKind::log};
  EXPECT_EQ(upload_body(attachment),
            R"({"content_base64":"aGk//w==","filename":"a.log","kind":"log","mime":"text/plain"})");
}

// GoogleTest builds a new fixture object for each test, so every test gets its own directory and
// file names may repeat between them.
class ForumAttachmentFiles : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& content) {
    write_file(dir.path() / name, content);
    return (dir.path() / name).string();
  }
  TempDir dir;
};

TEST_F(ForumAttachmentFiles, LimitsEqualToTheSizePassLargerAreRefusedUnread) {
  // The filler is shortened by the 20 bytes of kPng, so the file is exactly 4 MiB, the largest
  // size allowed.
  const std::string exact = file("exact.png", kPng + std::string(4 * 1024 * 1024 - kPng.size(), 'x'));
  auto read = read_attachment_file(exact, AttachmentKind::image);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->mime, "image/png");
  EXPECT_EQ(read->content.size(), 4u * 1024 * 1024);

  const std::string over = file("over.png", kPng + std::string(4 * 1024 * 1024 + 1 - kPng.size(), 'x'));
  // Without read permission, opening the file would give a read error. Getting the size message
  // instead shows that the size is checked first, though not when run as root, who can read it
  // anyway.
  std::filesystem::permissions(over, std::filesystem::perms::none);
  auto refused = read_attachment_file(over, AttachmentKind::image);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "附件过大，图片不超过 4MB");

  const std::string log = file("big.log", std::string(8 * 1024 * 1024 + 1, 'l'));
  EXPECT_EQ(read_attachment_file(log, AttachmentKind::log).error(), "附件过大，日志不超过 8MB");
  EXPECT_TRUE(read_attachment_file(file("full.log", std::string(8 * 1024 * 1024, 'l')), AttachmentKind::log));
}

TEST_F(ForumAttachmentFiles, RefusalsByWhatTheFileIs) {
  // A directory with an image's name has to be refused for what it is, before its extension or
  // content matters.
  std::filesystem::create_directory(dir.path() / "folder.png");
  struct Case {
    std::string path;
    AttachmentKind kind;
    std::string expected;
  };
  // The file() calls create the files while the table is being built, so all of them exist before
  // the loop starts.
  const std::vector<Case> cases = {
      {(dir.path() / "folder.png").string(), AttachmentKind::image, "请选择有效的文件"},
      {file("empty.png", ""), AttachmentKind::image, "附件是空文件"},
      {file("photo.png", "not an image"), AttachmentKind::image, "图片仅支持 PNG / JPEG / GIF / WebP"},
      {file("text.zip", "plain text"), AttachmentKind::log, "日志仅支持 txt / log / zip 文本或压缩包"},
  };
  for (const auto& c : cases) {
    auto read = read_attachment_file(c.path, c.kind);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(read.error(), c.expected) << c.path;
  }
  auto missing = read_attachment_file((dir.path() / "gone.png").string(), AttachmentKind::image);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("无法读取附件：")) << missing.error();

  // The type comes from the content and the name is left as it is, so a zip called archive.txt
  // keeps its .txt name.
  auto zip = read_attachment_file(file("archive.txt", std::string("PK\x03\x04", 4) + "zip"), AttachmentKind::log);
  ASSERT_TRUE(zip.has_value()) << zip.error();
  EXPECT_EQ(zip->mime, "application/zip");
  EXPECT_EQ(zip->file_name, "archive.txt");
}

TEST(ForumPostAddresses, OnlyHttpsIsOpened) {
  EXPECT_TRUE(forum_post_url_openable("https://forum.example/post?id=3"));
  for (const char* url : {"http://forum.example/post", "file:///etc/passwd", "javascript:alert(1)", "", "-https://x",
                          "HTTPS://upper.example"}) {
    EXPECT_FALSE(forum_post_url_openable(url)) << url;
  }
}

}  // namespace
}  // namespace quillmar::forum_commands
