// A damaged sound auditioned in an English and in a Japanese window: the player's message
// line says why it cannot play as a whole sentence of the window's language, the decoder's
// reason included, with no Chinese source text left in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "core/base/user_text.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

// A RIFF/WAVE header whose chunks are noise: the file keeps its name and its row, and no
// reader finds its format.
void damage(const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "RIFF" << std::string("\x40\x00\x00\x00", 4) << "WAVE" << std::string(56, '\xab');
}

// The player's line that starts with the part, its wrapped rows joined (a wrap drops the
// space it breaks at, so spaces are left out of the comparison).
std::string player_line_from(const FrameDump& frame, std::string_view part) {
  std::string line;
  for (const std::string& text : texts_of_window(frame, "player")) {
    if (line.empty() && !text.starts_with(part)) continue;
    line += text;
  }
  return line;
}

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

class DamagedSoundJourney : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedSoundJourney, APlayThatCannotStartSaysWhyInTheWindowsLanguage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  const std::string& language = GetParam();
  const std::string code = language == "English" ? "en" : "ja";
  const ToneFile tone{.path = "Damaged Door.wav", .sample_rate = 48000, .channels = 2, .seconds = 1};
  Journey journey({.name = "damaged-sound-" + code, .library_assets = 0, .sounds = {tone}, .import_sounds = true,
                   .language = language});
  journey.remember("app-settings", R"({"autoplay": true})");
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Damaged Door.wav"); });
  damage(journey.sounds_folder() / tone.path);
  journey.click(list_row_target(journey.frame(), "Damaged Door.wav"));

  // The core's reason for this file, in the window's language, after the player's head.
  const std::string expected = user_text::fill(
      in_language(language, "载入失败: {}"),
      {user_text::fill(in_language(language, "识别音频格式失败：{}"), {in_language(language, "音频数据已损坏或格式无效。")})});
  const std::string head = expected.substr(0, expected.find(':'));
  // The play's load and the waveform's both fail: the message line says why, the waveform
  // box that it did not read (and it is not decoded again and again).
  const std::string unread = in_language(language, "无法读取该文件的波形");
  const FrameDump& failed = journey.wait_until("the load failure", [&](const FrameDump& f) {
    return !player_line_from(f, head).empty() && shows_text(f, unread);
  }, 20s);
  journey.screenshot("message");
  const std::string shown = player_line_from(failed, head);
  EXPECT_TRUE(without_spaces(shown).starts_with(without_spaces(expected))) << shown << "\nwanted: " << expected;
  if (language == "English") {
    EXPECT_FALSE(has_cjk(shown)) << shown;
  }
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

INSTANTIATE_TEST_SUITE_P(Languages, DamagedSoundJourney, ::testing::Values("English", "日本語"),
                         [](const auto& info) { return std::string(info.param == "English" ? "English" : "Japanese"); });

}  // namespace
}  // namespace quillmar::testing::journey
