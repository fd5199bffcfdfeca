// The editor's command lines, event lines, edit records and window arithmetic, without a
// window: what the main program writes must be read exactly so, and what the window shows
// follows from these numbers.
#include "plugin-host/editor_protocol.h"
#include "plugin-host/editor_texts.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quillmar::editor {
namespace {

// One row: a line and what parse_command must make of it. With known false the line must give no
// command at all, and the fields after it are not compared.
struct CommandCase {
  std::string line;
  bool known;
  CommandKind kind;
  bool active;
  float value;
  std::string word;
};

// Verbs are matched byte for byte: no trimming, no case folding, and a trailing carriage return
// makes the line unknown. RENDER and METER need two tabs, and the last field keeps any further
// tab. RENDER holds its number to 0..1 (2 becomes 1.0), while METER keeps it (7 stays 7). A number
// that cannot be read counts as 0. PREVIEW is active for "1" alone, METER for "playing" and
// "paused".
TEST(EditorCommands, AreMatchedByExactBytes) {
  const std::vector<CommandCase> cases = {
      {"CLOSE", true, CommandKind::Close, false, 0, ""},
      {"CLOSE\r", false, {}, false, 0, ""},
      {" CLOSE", false, {}, false, 0, ""},
      {"close", false, {}, false, 0, ""},
      {"RAISE", true, CommandKind::Raise, false, 0, ""},
      {"RAISE\t1", false, {}, false, 0, ""},
      {"CLOSE now", false, {}, false, 0, ""},
      {"PREVIEW\t1", true, CommandKind::Preview, true, 0, ""},
      {"PREVIEW\t0", true, CommandKind::Preview, false, 0, ""},
      {"PREVIEW\t", true, CommandKind::Preview, false, 0, ""},
      {"PREVIEW\ttrue", true, CommandKind::Preview, false, 0, ""},
      {"PREVIEW 1", false, {}, false, 0, ""},
      {"RENDER\t0.25", false, {}, false, 0, ""},
      {"RENDER\t0.25\trunning", true, CommandKind::Render, false, 0.25f, "running"},
      {"RENDER\t2\tsomething", true, CommandKind::Render, false, 1.0f, "something"},
      {"RENDER\t-1\tfinished", true, CommandKind::Render, false, 0.0f, "finished"},
      {"RENDER\tabc\terror", true, CommandKind::Render, false, 0.0f, "error"},
      {"RENDER\t0.5\tstatus\twith tab", true, CommandKind::Render, false, 0.5f, "status\twith tab"},
      {"METER\t0.5", false, {}, false, 0, ""},
      {"METER\t0.5\tplaying", true, CommandKind::Meter, true, 0.5f, "playing"},
      {"METER\t7\tpaused", true, CommandKind::Meter, true, 7.0f, "paused"},
      {"METER\t-2\tstopped", true, CommandKind::Meter, false, -2.0f, "stopped"},
      {"METER\tx\tPLAYING", true, CommandKind::Meter, false, 0.0f, "PLAYING"},
      {"meter\t0.5\tplaying", false, {}, false, 0, ""},
      {"", false, {}, false, 0, ""},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.line);
    const auto command = parse_command(c.line);
    ASSERT_EQ(command.has_value(), c.known);
    // An unknown line has nothing more to compare, and the empty optional must not be
    // dereferenced.
    if (!command) continue;
    EXPECT_EQ(command->kind, c.kind);
    EXPECT_EQ(command->active, c.active);
    EXPECT_FLOAT_EQ(command->value, c.value);
    EXPECT_EQ(command->word, c.word);
  }
}

// An empty optional means that the whole line is ignored. A payload that decodes to bytes that are
// not UTF-8 still gives a command, with the fallback text, while an empty payload gives empty text
// and not the fallback.
TEST(EditorCommands, TargetDecodesTheNameOrIsIgnored) {
  const struct {
    std::string line;
    std::optional<std::string> shown;
  } cases[] = {
      {"TARGET\tYm9vbS53YXY=", "boom.wav"},
      {"TARGET\t5pyq6YCJ5oup6Z+z6aKR", "未选择音频"},
      {"TARGET\t/w==", "未选择音频"},  // one byte 0xff: not UTF-8
      {"TARGET\t", ""},
      {"TARGET\tYm9v*bS53", std::nullopt},  // '*' is outside the alphabet
      {"TARGET Ym9vbS53YXY=", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto command = parse_command(c.line);
    // Stops the test on a mismatch, so that *c.shown below is read only when it holds a value.
    ASSERT_EQ(command.has_value(), c.shown.has_value());
    if (command) {
      EXPECT_EQ(command->text, *c.shown);
    }
  }
}

TEST(EditorEvents, EscapeAndOrderTheKeys) {
  // Bytes 0x01 and 0x1f are dropped, while tab, newline, carriage return, quote and backslash get
  // their escapes. The literal is split after \x1f because c, a and f are hex digits and would be
  // read as part of that escape.
  EXPECT_EQ(json_escape("a\tb\nc\rd\"e\\f\x01g\x1f" "caf\xc3\xa9"), "a\\tb\\nc\\rd\\\"e\\\\fgcaf\xc3\xa9");
  EXPECT_EQ(action_line("preview", "AAAA", ""),
            "{\"event\":\"preview\",\"stateBase64\":\"AAAA\",\"parameterEditsBase64\":\"\"}\n");
}

// A record is 12 bytes, a 4-byte id and then an 8-byte double, so the value of record 1 starts at
// byte 16. It is copied out because that offset need not be aligned for a double. There is no
// bounds check: the caller tests the size first.
double value_at(const std::vector<std::uint8_t>& bytes, std::size_t record) {
  double value;
  std::memcpy(&value, bytes.data() + record * 12 + 4, sizeof value);
  return value;
}

TEST(EditorEdits, KeepTheFirstPositionAndTheLastValue) {
  std::vector<ParameterEdit> edits = {{7, 0.1}, {7, 0.2}};  // restored: a repeated id stays twice
  record_edit(edits, 3, 0.5);
  record_edit(edits, 7, 1.5);
  record_edit(edits, 3, -0.25);
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(edits[0].id, 7u);
  EXPECT_EQ(edits[0].value, 1.5);  // stored as given
  EXPECT_EQ(edits[1].value, 0.2);
  EXPECT_EQ(edits[2].id, 3u);
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(base64_decode(edits_base64(edits), bytes, error));
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(value_at(bytes, 0), 1.0);  // held to 0..1 when written
  EXPECT_EQ(value_at(bytes, 1), 0.2);
  // Record 2 starts at byte 24 (2 * 12), and the low byte of its id comes first.
  EXPECT_EQ(bytes[24], 3);
  EXPECT_EQ(value_at(bytes, 2), 0.0);
  EXPECT_EQ(edits_base64({}), "");
}

// Both slash kinds separate components. A path that ends in a separator has an empty last
// component, which text_or_fallback replaces just as it does bytes that are not UTF-8.
TEST(EditorTexts, TargetNameIsTheLastComponent) {
  EXPECT_EQ(last_path_component("/a/b/c.wav"), "c.wav");
  EXPECT_EQ(last_path_component("C:\\x\\y.wav"), "y.wav");
  EXPECT_EQ(last_path_component("plain.wav"), "plain.wav");
  EXPECT_EQ(text_or_fallback(last_path_component("/a/b/"), "未选择音频"), "未选择音频");
  EXPECT_EQ(text_or_fallback("", "VST3"), "VST3");
  EXPECT_EQ(text_or_fallback("caf\xe9", "VST3"), "VST3");
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xe6\x9c"));      // cut short
  EXPECT_TRUE(is_valid_utf8("目标音频：x"));
}

// In all three rows the title is 14 narrower than the split point and the Render button starts 81
// before the right edge. The 240 row shows the lower limits: split 260, target label 120, progress
// box 80.
TEST(EditorLayout, FollowsTheContentWidth) {
  const struct {
    double width, u, title_width, target_x, target_width, render_x, progress_width;
  } cases[] = {{400, 260, 246, 260, 132, 319, 90}, {1000, 520, 506, 520, 472, 919, 690}, {240, 260, 246, 260, 120, 159, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const Layout l = layout_for(c.width, 300, false);
    EXPECT_EQ(split_point(c.width), c.u);
    EXPECT_EQ(l.title_label.width, c.title_width);
    EXPECT_EQ(l.target_label.x, c.target_x);
    EXPECT_EQ(l.target_label.width, c.target_width);
    EXPECT_EQ(l.render_button.x, c.render_x);
    EXPECT_EQ(l.progress_box.width, c.progress_width);
  }
  // 222 is the title strip's 30, the area's 160 and the control bar's 32. top_down gives each y
  // counted from the top edge.
  const Layout suite = layout_for(240, 222, false);
  EXPECT_EQ(top_down(suite.title_strip, 222), (Rect{0, 0, 240, 30}));
  EXPECT_EQ(top_down(suite.plugin_area, 222), (Rect{0, 30, 240, 160}));
  EXPECT_EQ(top_down(suite.control_bar, 222), (Rect{0, 190, 240, 32}));
  // With the flag set there is neither strip nor bar, and the area takes the whole content.
  EXPECT_EQ(layout_for(240, 160, true).plugin_area, (Rect{0, 0, 240, 160}));
  // 100 less the 62 of strip and bar leaves 38, which is raised to the area's minimum of 60.
  EXPECT_EQ(layout_for(240, 100, false).plugin_area.height, 60);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(tick_x(i, 104), 13 * i);
}

// Two different minimums apply: 240x160 for the size the area opens with, 80x60 for a user's
// resize. kBarHeight is strip and bar together, so a content height of 20 becomes 60 + 62 = 122,
// or 60 when there is no bar.
TEST(EditorLayout, SizesOfTheAreaAndOfAUserResize) {
  EXPECT_EQ(plugin_area_for(100, 50), (Size{240, 160}));
  EXPECT_EQ(plugin_area_for(640, 420), (Size{640, 420}));
  EXPECT_EQ(area_asked_by_user_resize({300, 100}, kBarHeight), (Size{300, 60}));
  EXPECT_EQ(content_after_user_resize({50, 20}, kBarHeight), (Size{80, 122}));
  EXPECT_EQ(content_after_user_resize({50, 20}, 0), (Size{80, 60}));
}

// The fill is linear over the top 48 dB: 0.01 is -40 dB, so (48 - 40) / 48 of 104 is 104 / 6.
// Levels above 1 keep a full bar, but their text goes on rising, to 12.0 for level 4.
TEST(EditorMeter, LevelsToFillColourAndText) {
  const struct {
    float level;
    double width;
    Rgb colour;
    std::string text;
  } cases[] = {
      {0.5f, 90.955, kMeterGreen, "-6.0"},  {0.6f, 0, kMeterYellow, "-4.4"},
      {0.9f, 0, kMeterRed, "-0.9"},       {0.01f, 104.0 / 6, kMeterGreen, "-40.0"},
      {0.000001f, 0, kMeterGreen, "-∞"},  {0.0f, 0, kMeterGreen, "-∞"},
      {1.0f, 104, kMeterRed, "0.0"},      {4.0f, 104, kMeterRed, "12.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const MeterLook look = meter_look(c.level, 104);
    // A width of 0 in the 0.6 and 0.9 rows means that the fill is not checked there. In the "-∞"
    // rows it is the expected width.
    if (c.width > 0 || c.text == "-∞") {
      EXPECT_NEAR(look.fill_width, c.width, 0.01);
    }
    EXPECT_EQ(look.fill, c.colour);
    EXPECT_EQ(look.text, c.text);
  }
}

// An unknown word such as "whatever" counts as still rendering, so the button stays disabled. The
// fill's width follows the value and not the status: "finished" with 0 gives an empty fill.
TEST(EditorProgress, StatusDecidesTheButtonAndTheFill) {
  const ProgressLook running = progress_look(1.0f, "whatever", 90);
  EXPECT_EQ(running.fill_width, 90);
  EXPECT_FALSE(running.fill_hidden);
  EXPECT_FALSE(running.render_enabled);
  EXPECT_TRUE(running.rendering);
  const ProgressLook finished = progress_look(0.0f, "finished", 90);
  EXPECT_EQ(finished.fill_width, 0);
  EXPECT_TRUE(finished.render_enabled);
  EXPECT_FALSE(finished.rendering);
  const ProgressLook failed = progress_look(0.5f, "error", 90);
  EXPECT_TRUE(failed.fill_hidden);
  EXPECT_TRUE(failed.render_enabled);
}

// No language and an unsupported one ("fr") both give the Chinese texts.
TEST(EditorTexts, TheBarSpeaksTheInterfaceLanguage) {
  const struct {
    const char* language;
    std::string preview, render, rendering, prefix, none;
  } cases[] = {
      {nullptr, "预览", "渲染", "渲染中…", "目标音频：", "未选择音频"},
      {"fr", "预览", "渲染", "渲染中…", "目标音频：", "未选择音频"},
      {"en", "Preview", "Render", "Rendering…", "Target audio: ", "No audio selected"},
      {"ja", "プレビュー", "レンダリング", "レンダリング中…", "対象オーディオ：", "オーディオ未選択"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language ? c.language : "(none)");
    const BarTexts texts = bar_texts_for(c.language);
    EXPECT_EQ(texts.preview, c.preview);
    EXPECT_EQ(texts.render, c.render);
    EXPECT_EQ(texts.rendering, c.rendering);
    EXPECT_EQ(texts.target_prefix, c.prefix);
    EXPECT_EQ(texts.no_target, c.none);
  }
}

// Leading digits are enough, so "77abc" gives 77. Ids of 1 and below are refused like text without
// a number, and the empty result stands for watching the process's own parent.
TEST(EditorParentWatch, NamedIdOrOwnParent) {
  EXPECT_EQ(parent_pid_from("1234"), 1234);
  EXPECT_EQ(parent_pid_from("77abc"), 77);
  EXPECT_EQ(parent_pid_from("1"), std::nullopt);
  EXPECT_EQ(parent_pid_from("abc"), std::nullopt);
  EXPECT_EQ(parent_pid_from(""), std::nullopt);
  EXPECT_EQ(parent_pid_from(nullptr), std::nullopt);
  EXPECT_EQ(parent_pid_from("-5"), std::nullopt);
}

}  // namespace
}  // namespace quillmar::editor
