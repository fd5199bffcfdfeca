// The message lines' rules: the outcome a text's mark gives it, and the player's line made
// of several writers, which shows the text that changed last.
#include "gui/models/message_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmar::message_line {
namespace {

TEST(MessageLineTest, TheMarkGivesTheOutcome) {
  struct Case {
    const char* text;
    Tone tone;
  };
  for (const Case c : {Case{"✓ 已刷新数据库", Tone::success}, Case{"✕ 数据库操作失败：x", Tone::failure},
                       Case{"已有导入在进行", Tone::plain}, Case{"", Tone::plain}, Case{"✓", Tone::success},
                       Case{"\xE2\x9C", Tone::plain}, Case{"a ✓", Tone::plain}}) {
    EXPECT_EQ(tone_of(c.text), c.tone) << c.text;
  }
  const theme::Color32 muted{1, 2, 3, 255};
  EXPECT_EQ(tone_colour(Tone::plain, muted), muted);
  EXPECT_EQ(tone_colour(Tone::success, muted), kSuccessColour);
  EXPECT_EQ(tone_colour(Tone::failure, muted), kFailureColour);
}

// Three writers of one line, as the player's: the newest text wins, a text that stays
// changes nothing, a cleared newest text empties the line and an older one never comes back.
TEST(MessageLineTest, ThePlayersLineShowsTheTextThatChangedLast) {
  std::optional<std::string> status, notice, load;
  LatestMessage line;
  const auto frame = [&] { return line.update({&status, &notice, &load}); };
  EXPECT_EQ(frame(), std::nullopt);
  status = "切换输出设备失败: busy";
  EXPECT_EQ(frame(), status);
  notice = "渲染完成：/tmp/a.wav";
  EXPECT_EQ(frame(), notice) << "a newer message replaces the older";
  EXPECT_EQ(frame(), notice) << "nothing changed";
  status = "同步音频映射失败: x";
  EXPECT_EQ(frame(), status) << "rewritten: newest again";
  load = "载入失败: gone";
  status = "同步拉伸算法失败: y";
  EXPECT_EQ(frame(), load) << "two in one frame: the later writer";
  load.reset();
  EXPECT_EQ(frame(), std::nullopt) << "the newest cleared, the line is empty";
  EXPECT_EQ(frame(), std::nullopt) << "the older ones stay superseded";
  notice = "渲染完成：/tmp/a.wav";
  EXPECT_EQ(frame(), std::nullopt) << "a source keeping its text is no news";
  notice = "渲染失败：z";
  EXPECT_EQ(frame(), notice);
}

}  // namespace
}  // namespace quillmar::message_line
