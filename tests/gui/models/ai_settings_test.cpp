// The AI settings pages' rules: a card's buttons per state, the download bar's texts and
// easing, where messages go, and the translation page's language pair and batch size.
#include "gui/models/ai_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"

namespace quillmar::ai_settings {
namespace {

// What one button must look like. The position in the list matters too, so the order of these
// entries is part of each expectation.
struct Expected {
  const char* label;
  bool primary;
  bool enabled;
};

void expect_buttons(const CardState& state, const std::vector<Expected>& expected, const char* name) {
  const std::vector<ModelCardButton> buttons = model_card_buttons(state);
  // The size must match before the loop indexes both lists. A failed assertion leaves just this
  // helper, so the caller goes on with the next state.
  ASSERT_EQ(buttons.size(), expected.size()) << name;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(buttons[i].label, expected[i].label) << name << " #" << i;
    EXPECT_EQ(buttons[i].primary, expected[i].primary) << name << " #" << i;
    EXPECT_EQ(buttons[i].enabled, expected[i].enabled) << name << " #" << i;
  }
}

// There are two layouts: six buttons normally, and two (pause or resume, and cancel) while this
// card downloads. Flags not named in a row keep their defaults.
TEST(AiSettingsTest, TheCardButtonsFollowTheState) {
  struct Case {
    const char* name;
    CardState state;
    std::vector<Expected> buttons;
  };
  // Deleting depends on installed and not on ready, so an incomplete installation can still be
  // removed. Moving the model needs ready. Blocked disables all six buttons, yet it does not touch
  // pause and cancel on the card that is downloading.
  const std::vector<Case> cases{
      {"not installed", {},
       {{"下载模型", true, true}, {"浏览器下载", false, true}, {"自定义安装", false, true},
        {"自定义模型位置", false, false}, {"刷新", false, true}, {"删除模型", false, false}}},
      {"installed, not ready", {.installed = true},
       {{"下载模型", true, true}, {"浏览器下载", false, true}, {"自定义安装", false, true},
        {"自定义模型位置", false, false}, {"刷新", false, true}, {"删除模型", false, true}}},
      {"ready", {.ready = true, .installed = true},
       {{"已安装", true, false}, {"浏览器下载", false, false}, {"自定义安装", false, true},
        {"自定义模型位置", false, true}, {"刷新", false, true}, {"删除模型", false, true}}},
      {"blocked by another job", {.ready = true, .installed = true, .blocked = true},
       {{"已安装", true, false}, {"浏览器下载", false, false}, {"自定义安装", false, false},
        {"自定义模型位置", false, false}, {"刷新", false, false}, {"删除模型", false, false}}},
      {"downloading here", {.downloading_here = true, .blocked = true}, {{"暂停", true, true}, {"取消", false, true}}},
      {"downloading here, paused", {.downloading_here = true, .paused = true, .blocked = true},
       {{"继续", true, true}, {"取消", false, true}}},
  };
  for (const Case& c : cases) expect_buttons(c.state, c.buttons, c.name);
}

TEST(AiSettingsTest, SizesSpeedsAndTimeLeft) {
  struct SizeCase {
    std::uint64_t bytes;
    const char* text;
  };
  // Units step by 1024, bytes are shown whole and larger units with one decimal. GB is the last
  // unit, so 3 * 1024 GB is written as 3072.0 GB. The ull suffix keeps the products in 64 bits, as
  // 5 GB would overflow a 32-bit int.
  for (const SizeCase c : {SizeCase{0, "0 B"}, SizeCase{1023, "1023 B"}, SizeCase{1024, "1.0 KB"},
                           SizeCase{1536, "1.5 KB"}, SizeCase{1024ull * 1024, "1.0 MB"},
                           SizeCase{5ull * 1024 * 1024 * 1024, "5.0 GB"},
                           SizeCase{3ull * 1024 * 1024 * 1024 * 1024, "3072.0 GB"}}) {
    EXPECT_EQ(format_size(c.bytes), c.text);
  }
  // Speed uses the size text with "/s" added, so both change unit at the same value.
  EXPECT_EQ(format_model_download_speed(1023), "1023 B/s");
  EXPECT_EQ(format_model_download_speed(1536), "1.5 KB/s");
  struct EtaCase {
    std::optional<std::uint64_t> seconds;
    const char* text;
  };
  // No estimate and zero seconds are different answers. Hours appear from 3600 seconds on and are
  // not turned into days: 90061 is 25 * 3600 + 60 + 1, hence 25:01:01.
  for (const EtaCase& c : {EtaCase{std::nullopt, "剩余时间暂无估算"}, EtaCase{0, "剩余约 00:00"},
                           EtaCase{59, "剩余约 00:59"}, EtaCase{3599, "剩余约 59:59"}, EtaCase{3600, "剩余约 01:00:00"},
                           EtaCase{90061, "剩余约 25:01:01"}}) {
    EXPECT_EQ(format_model_download_eta(c.seconds), c.text);
  }
}

// One view is changed step by step, and each step keeps the values set before it, so the checks
// also show which field takes precedence.
TEST(AiSettingsTest, TheLineUnderTheBar) {
  DownloadProgressView p{.feature = "voxcpm", .phase = "download", .downloaded = 512, .total = 2048,
                         .bytes_per_second = 1536, .remaining_seconds = 59};
  // The share is 512 / 2048, or 25.0%.
  EXPECT_EQ(progress_line(p), "下载中  512 B / 2.0 KB (25.0%)  1.5 KB/s  剩余约 00:59");
  // A total of 0 means the size is unknown, so both the total and the percentage are left out.
  p.total = 0;
  p.remaining_seconds.reset();
  EXPECT_EQ(progress_line(p), "下载中  512 B  1.5 KB/s  剩余时间暂无估算");
  // Byte counts and speed are still set here, but they are shown in the download phase and not
  // while verifying.
  p.phase = "verify";
  EXPECT_EQ(progress_line(p), "SHA256 校验中");
  // An unknown phase falls back to the general preparing text, not to its raw name.
  p.phase = "something new";
  EXPECT_EQ(progress_line(p), "正在准备下载模型");
  // A message with visible text replaces the phase text and is trimmed first.
  p.message = "  正在下载 SenseVoiceSmall  ";
  EXPECT_EQ(progress_line(p), "正在下载 SenseVoiceSmall");
  // A message of blanks counts as no message, so the phase decides again.
  p.message = "   ";
  p.phase = "extract_runtime";
  EXPECT_EQ(progress_line(p), "安装平台 Runtime");
  // More bytes than announced are capped at a full bar, and a zero total gives 0.0 without a
  // division.
  EXPECT_EQ(target_fraction(3, 2), 1.0);
  EXPECT_EQ(target_fraction(3, 0), 0.0);
}

TEST(AiSettingsTest, TheBarEasesTowardsTheTargetWhileDownloading) {
  // One 16 ms frame from 0 towards 0.5.
  const EasedFraction first = ease_download_fraction(0.0, 0.5, "download", 0.016);
  // The step closes 1 - exp(-8 * dt) of the gap. For 0.016 s that is about 12%, so the bar moves
  // from 0 to about 0.06. The tolerance covers floating-point rounding.
  EXPECT_NEAR(first.shown, 0.5 * (1 - std::exp(-8 * 0.016)), 1e-12);
  EXPECT_TRUE(first.repaint);
  // A long frame counts as 0.1 s; a negative one as none.
  EXPECT_NEAR(ease_download_fraction(0.0, 1.0, "download", 5).shown, 1 - std::exp(-0.8), 1e-12);
  // With no time passed the value must be exactly the old one, so no tolerance is used.
  EXPECT_EQ(ease_download_fraction(0.2, 1.0, "download", -1).shown, 0.2);
  // Never past the target; a lower target and another phase jump; a first frame jumps.
  EXPECT_EQ(ease_download_fraction(0.8, 0.3, "download", 0.016).shown, 0.3);
  EXPECT_EQ(ease_download_fraction(0.1, 0.6, "verify", 0.016).shown, 0.6);
  // After a jump the bar is already at its target, and asking for another repaint would be
  // pointless.
  EXPECT_FALSE(ease_download_fraction(0.1, 0.6, "verify", 0.016).repaint);
  // An empty previous value marks the first frame, so a bar opened in the middle of a download
  // starts at 0.6 and does not climb from 0.
  EXPECT_EQ(ease_download_fraction(std::nullopt, 0.6, "download", 0.016).shown, 0.6);
  // The repaints stop once the gap is below 0.0005.
  double shown = 0;
  int frames = 0;
  // Each result feeds the next frame, as the window would do it. Every step keeps about 88% of the
  // gap, so some 60 frames bring it under the threshold. The cap of 10000 turns an easing that
  // never settles into a failure instead of a hang.
  for (EasedFraction e{0, true}; e.repaint && frames < 10000; ++frames) {
    e = ease_download_fraction(shown, 1.0, "download", 0.016);
    shown = e.shown;
  }
  EXPECT_LT(frames, 10000);
  EXPECT_LE(1.0 - shown, kEasingGap);
}

TEST(AiSettingsTest, FeaturesAndWhereMessagesGo) {
  // Known features come back unchanged, so the target name doubles as the feature name.
  for (const char* f : {"voxcpm", "voxcpm_mps", "qwen3tts", "indextts2", "sensevoice", "qwen3-asr", "translate"}) {
    EXPECT_EQ(model_download_feature_for_target(f), std::optional<std::string>(f));
  }
  EXPECT_EQ(model_download_feature_for_target("clap"), std::nullopt);
  // Names are compared exactly; a trailing space is not trimmed away.
  EXPECT_EQ(model_download_feature_for_target("voxcpm "), std::nullopt);
  EXPECT_EQ(target_for_origin("translation"), MessageTarget::translation_page);
  EXPECT_EQ(target_for_origin("voice"), MessageTarget::voice_page);
  // A message without an origin goes to the voice page, the same place as one from "voice".
  EXPECT_EQ(target_for_origin(std::nullopt), MessageTarget::voice_page);
  EXPECT_EQ(target_for_feature("translate"), MessageTarget::translation_page);
  EXPECT_EQ(target_for_feature("sensevoice"), MessageTarget::voice_page);
  struct KeyCase {
    const char* key;
    MessageTarget target;
    const char* message;
  };
  // For a "migrate:" key the part after the prefix picks the place and the prefix alone picks the
  // text. So migrate:clap goes to the status message, migrate:voxcpm to the voice page, and both
  // say the same thing.
  for (const KeyCase c : {KeyCase{"translate", MessageTarget::translation_page, "AI 翻译模型已删除。"},
                          KeyCase{"migrate:translate", MessageTarget::translation_page, "模型已迁移到自定义位置。"},
                          KeyCase{"migrate:clap", MessageTarget::status_message, "模型已迁移到自定义位置。"},
                          KeyCase{"migrate:voxcpm", MessageTarget::voice_page, "模型已迁移到自定义位置。"},
                          KeyCase{"all", MessageTarget::voice_page, "本机 AI 数据已清除。"},
                          KeyCase{"indextts2", MessageTarget::voice_page, "AI 语音模型已删除。"}}) {
    EXPECT_EQ(target_for_maintenance_key(c.key), c.target) << c.key;
    EXPECT_EQ(maintenance_success_message(c.key), c.message) << c.key;
  }
  // The path must contain AIEngine, voxcpm and model as consecutive parts, with either slash. The
  // two refused paths lack the first part or the last one.
  EXPECT_TRUE(is_managed_voxcpm_path("/home/u/.local/share/quillmar/AIEngine/voxcpm/model"));
  EXPECT_TRUE(is_managed_voxcpm_path("C:\\x\\AIEngine\\voxcpm\\model"));
  EXPECT_FALSE(is_managed_voxcpm_path("/models/voxcpm/model"));
  EXPECT_FALSE(is_managed_voxcpm_path("/x/AIEngine/voxcpm"));
  EXPECT_EQ(voice_engine_delete_name("sensevoice"), "SenseVoiceSmall");
  // An unknown engine id falls back to VoxCPM, so the name is not left blank.
  EXPECT_EQ(voice_engine_delete_name("other"), "VoxCPM");
  EXPECT_EQ(voice_page_engines(false).size(), 2u);
  EXPECT_EQ(voice_page_engines(true)[1].id, "indextts2");
}

TEST(AiSettingsTest, TheBatchSizeIsAWholeNumberFromOneTo200) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // 4294967297 is 2^32 + 1 and would become a valid 1 if cut to 32 bits, so the range has to be
  // checked before narrowing. Outer blanks, a plus sign and leading zeros are accepted; a blank
  // between digits or a sign without digits is not.
  for (const Case c : {Case{"0", std::nullopt}, Case{"201", std::nullopt}, Case{"-5", std::nullopt},
                       Case{"1.5", std::nullopt}, Case{"", std::nullopt}, Case{"  ", std::nullopt},
                       Case{"+", std::nullopt}, Case{"4294967297", std::nullopt}, Case{"1 0", std::nullopt},
                       Case{" 200 ", 200u}, Case{"+7", 7u}, Case{"1", 1u}, Case{"007", 7u}}) {
    // The quotes keep blank inputs visible in a failure message.
    EXPECT_EQ(parse_batch_size(c.text), c.value) << "'" << c.text << "'";
  }
}

// Codes go in and display names come out. When both sides are the same, the target changes: en/en
// becomes English to 中文. An unsupported source such as ja, or an empty pair, also ends as English
// to 中文.
TEST(AiSettingsTest, TheLanguagePairNeverShowsOneLanguageTwice) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(normalize_translation_display_pair("zh", "en"), Pair("中文", "English"));
  EXPECT_EQ(normalize_translation_display_pair("en", "en"), Pair("English", "中文"));
  EXPECT_EQ(normalize_translation_display_pair("ja", "zh"), Pair("English", "中文"));
  EXPECT_EQ(normalize_translation_display_pair("", ""), Pair("English", "中文"));
  EXPECT_EQ(other_language("中文"), "English");
  EXPECT_EQ(other_language("English"), "中文");
  EXPECT_EQ(lang_display_to_code("中文"), "zh");
  // The two conversions treat unknown input differently: an unknown name becomes "en", while an
  // unknown code is shown as it is. They are therefore inverse just for the supported languages.
  EXPECT_EQ(lang_display_to_code("Deutsch"), "en");
  EXPECT_EQ(lang_code_to_display("fr"), "fr");
  EXPECT_EQ(cpu_performance_label("high_performance"), "高性能");
  // Any unrecognised level reads as the balanced one.
  EXPECT_EQ(cpu_performance_label("anything"), "均衡");
}

// The first true flag decides, in the order running, ready, installed. The reason text is added
// after a dot when none of them holds.
TEST(AiSettingsTest, TheStatusLine) {
  EXPECT_EQ(engine_status_line(true, true, true, ""), "运行中");
  EXPECT_EQ(engine_status_line(false, true, true, ""), "已就绪");
  EXPECT_EQ(engine_status_line(false, false, true, ""), "未启动");
  EXPECT_EQ(engine_status_line(false, false, false, "缺少 Python 运行时"), "未安装 · 缺少 Python 运行时");
  EXPECT_EQ(sensevoice_status_line(false), "未安装");
}

}  // namespace
}  // namespace quillmar::ai_settings
