// Subtitles for two chosen sounds from the list menu, in the real window: the transport
// bar follows the batch, the summary says both were written, and the player shows the
// recognised line over the waveform. The AI engine folder holds a VoxCPM pack whose
// interpreter runs the subtitle script over the tests' stub recogniser (each file takes a
// moment, so the running batch can be seen).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kFirst = "Line One.wav";
constexpr std::string_view kSecond = "Line Two.wav";

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// AIEngine/voxcpm: manifest, model files, a packaged SenseVoiceSmall and an interpreter
// that puts the stub recogniser first on the module path.
void write_voxcpm_pack(const fs::path& home) {
  const fs::path pack = home / ".local/share/quillmar/AIEngine/voxcpm";
  write_text(pack / "manifest.json", "{}");
  for (const char* name : {"config.json", "model.safetensors", "audiovae.pth", "tokenizer.json"}) {
    write_text(pack / "models/checkpoints" / name, "x");
  }
  for (const char* name : {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                           "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"}) {
    write_text(pack / "models/sensevoice-small" / name, "x");
  }
  const fs::path stubs = fs::path(QUILLMAR_JOURNEY_SOURCE_DIR) / "tests/core/ai_voice/python/subtitle_stubs";
  const fs::path python = pack / "runtime/python/bin/python3";
  write_text(python, "#!/bin/sh\nunset PYTHONHOME\nexport PYTHONPATH=\"" + stubs.string() +
                         "\"\nexport PYTHONDONTWRITEBYTECODE=1\nexec /usr/bin/python3 \"$@\"\n");
  fs::permissions(python, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
}

bool player_says(const FrameDump& f, std::string_view text) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with("player") && t.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(SubtitleJourney, TwoChosenSoundsGetTimedLyricsThatThePlayerShows) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "subtitles",
                   .library_assets = 0,
                   .sounds = {{.path = "Dialogue/Line One.wav", .channels = 1, .seconds = 3.0},
                              {.path = "Dialogue/Line Two.wav", .channels = 1, .seconds = 3.0, .frequency = 600}},
                   .import_sounds = true,
                   .prepare = write_voxcpm_pack,
                   .env = {{"STUB_ASR_TABLE", R"({"1": {"sleep": 2}, "2": {"sleep": 2}})"}}});
  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, kFirst) && list_shows(f, kSecond); });
  journey.click(list_row_target(journey.frame(), kFirst));
  journey.click(list_row_target(journey.frame(), kSecond), 1, kShift);
  journey.click(list_row_target(journey.frame(), kFirst), 3);
  journey.click(Target(english("生成字幕")).in_window("##ctxmenu-overlay"));

  // The progress line's fixed start, in English.
  const std::string running = english("字幕批处理 {}/{} · 成功 {} · 失败 {}").substr(0, std::string("Subtitles").size());
  journey.wait_until("the batch in the transport bar", [&](const FrameDump& f) {
    return player_says(f, running) && (player_says(f, std::string(kFirst)) || player_says(f, std::string(kSecond)));
  }, 60s);
  journey.screenshot("1-transport-bar-during-batch");

  const std::string done = english("字幕批处理完成：成功 {}").substr(0, std::string("Subtitle batch finished").size());
  const FrameDump& finished = journey.wait_until("the summary", [&](const FrameDump& f) { return player_says(f, done); }, 90s);
  EXPECT_TRUE(player_says(finished, "✓")) << "both were written";

  // The first sound in the player: its recognised line over the waveform.
  journey.click(list_row_target(journey.frame(), kFirst));
  // The stub answers "第N段" for its N-th file; a font fallback may draw it in pieces.
  journey.wait_until("the lyric line", [](const FrameDump& f) { return player_says(f, "段"); }, 30s);
  journey.screenshot("2-player-lyrics");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
