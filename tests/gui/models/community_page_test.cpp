// The feedback page's and the theme share's pure rules: the attached file's name, images
// joining the attached ones (count, duplicates, places used by skipped paths), the words and
// the time of a notification card, and the refusal of a built-in theme by its document name,
// its exported prefix or its file name.
#include "gui/models/community_page.h"

#include <gtest/gtest.h>

#include "gui/i18n/i18n.h"

namespace quillmar::settings_window {
namespace {

class CommunityPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    language_ = i18n::current_language();
    i18n::set_language("zh");
  }
  void TearDown() override { i18n::set_language(language_); }
  std::string language_;
};

std::vector<std::string> names(const std::vector<FeedbackAttachedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

TEST_F(CommunityPageTest, AnAttachedFileNeedsAUsableLastComponent) {
  EXPECT_EQ(feedback_attached_file("/tmp/shots/a.png")->name, "a.png");
  EXPECT_FALSE(feedback_attached_file("/tmp/shots/"));
  EXPECT_FALSE(feedback_attached_file(""));
  EXPECT_FALSE(feedback_attached_file("/tmp/  "));
  // A name that is not UTF-8 keeps its path and shows a replacement character.
  const auto odd = feedback_attached_file(std::string("/tmp/bad\xff.log"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->path.native(), std::string("/tmp/bad\xff.log"));
  EXPECT_EQ(odd->name, "bad\xEF\xBF\xBD.log");
}

TEST_F(CommunityPageTest, PickedImagesFillTheFreePlacesInOrderWithoutDuplicates) {
  const std::vector<FeedbackAttachedFile> one{*feedback_attached_file("/p/a.png")};
  const struct {
    std::vector<FeedbackAttachedFile> attached;
    std::vector<std::string> picked;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {"/p/a.png", "/p/b.png"}, {"a.png", "b.png"}},
      // One attached: only the first two of five picked are looked at.
      {one, {"/p/b.png", "/p/c.png", "/p/d.png", "/p/e.png", "/p/f.png"}, {"a.png", "b.png", "c.png"}},
      // The already attached file uses its place: only one is added.
      {one, {"/p/a.png", "/p/c.png", "/p/d.png"}, {"a.png", "c.png"}},
      // A path without a name uses its place too.
      {one, {"/p/", "/p/c.png", "/p/d.png"}, {"a.png", "c.png"}},
      {{*feedback_attached_file("/p/a.png"), *feedback_attached_file("/p/b.png"), *feedback_attached_file("/p/c.png")},
       {"/p/d.png"},
       {"a.png", "b.png", "c.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(with_picked_images(c.attached, c.picked)), c.expected);
}

TEST_F(CommunityPageTest, NotificationMessagesByKind) {
  const struct {
    const char* kind;
    const char* title;
    const char* body;
    const char* expected;
  } cases[] = {
      {"vote", " 搜索很慢 ", "", "有人给你的帖子「搜索很慢」投了一票"},
      {"comment", "搜索很慢", "x", "你的帖子「搜索很慢」收到一条新回复"},
      {"status_done", "A", "", "你的帖子「A」已完成"},
      {"status_planned", "A", "", "你的帖子「A」已进入计划"},
      {"status_in_progress", "A", "", "你的帖子「A」已开始开发"},
      {"status_declined", "A", "", "你的帖子「A」未被采纳"},
      {"vote", "   ", "", "有人给你的帖子「未命名帖子」投了一票"},
      {"mention", "A", "  有人提到了你  ", "有人提到了你"},
      {"mention", "A", "  ", "你的帖子「A」有新动态"},
      // Kinds are compared exactly.
      {"Vote", "A", "", "你的帖子「A」有新动态"},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_message(c.kind, c.title, c.body), c.expected) << c.kind;
}

TEST_F(CommunityPageTest, NotificationTimesShowDateAndMinutesOnlyForIsoDateTimes) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {
      {"2025-03-01T08:05:09Z", "2025-03-01 08:05"},
      {" 2024-05-01T08:30:00Z ", "2024-05-01 08:30"},
      {"2025-03-01", "2025-03-01"},
      {"2025-03-01 08:05:09", "2025-03-01 08:05:09"},
      {"2025-03-01T08:0", "2025-03-01T08:0"},
      {"", ""},
      // A cut inside a character leaves the text as it came.
      {"2025-03-01T08:0\xE6\x97\xB6", "2025-03-01T08:0\xE6\x97\xB6"},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_time_text(c.given), c.shown) << c.given;
}

TEST_F(CommunityPageTest, BuiltInThemesAreRecognisedByNamePrefixAndFileStem) {
  const auto doc = [](const std::string& name) {
    return R"({"type":"quillmar-theme","version":2,"name":")" + name + R"(","theme":{}})";
  };
  const struct {
    std::string json;
    const char* file;
    bool builtin;
  } cases[] = {
      {doc("晨雾"), "mine.json", true},
      {doc(" 石灰蓝 "), "mine.json", true},
      {doc("Quillmar 内置 森林幽绿"), "mine.json", true},
      {doc("Quillmar 内置  晨雾 "), "mine.json", true},
      {doc("我的主题"), "mine.json", false},
      {doc("Quillmar 内置 我的主题"), "mine.json", false},
      {doc("我的主题"), "晨雾.json", true},
      {doc("我的主题"), "Quillmar 内置 晨雾.json", true},
      {"not json", "morning-mist.json", true},
      {"not json", "mine.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(theme_share_json_is_builtin(c.json, c.file), c.builtin) << c.json << " " << c.file;
}

}  // namespace
}  // namespace quillmar::settings_window
