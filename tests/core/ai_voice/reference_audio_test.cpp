/*
 * Checks how a picked audio file becomes a WAV in the reference folder: copied, converted or used
 * where it is, with a limit of 30 seconds. Each test has its own temporary folder, with the
 * reference folder in "AI REF" and sources from elsewhere in "picked". Sources are short generated
 * WAV files, turned into other formats with ffmpeg where a test needs them. Results are judged by
 * file name, by content and by what remains in the folder after a failure. The last test covers
 * the listing of that folder.
 */
#include "core/ai_voice/reference_audio.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/ai_voice/ai_voice_command_messages.h"
#include "tests/core/ai_voice/wav_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ai_voice_testing::ffmpeg_convert;
using ai_voice_testing::write_pcm16_wav;
using testing::read_file;

class ReferenceAudioTest : public ::testing::Test {
 protected:
  // The reference folder has to exist beforehand, since preparing a file does not create it.
  ReferenceAudioTest() { fs::create_directories(folder()); }
  fs::path folder() const { return dir_.path() / "AI REF"; }
  fs::path outside(const std::string& name) const { return dir_.path() / "picked" / name; }
  // A second of tone at 8 kHz, as WAV.
  static void short_wav(const fs::path& path, std::uint64_t frames = 8000) {
    write_pcm16_wav(path, 8000, frames, [](std::uint64_t i) { return ai_voice_testing::tone(i, 8000); });
  }
  std::set<std::string> reference_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
    return names;
  }
  // A RIFF file carries its form type in bytes 8 to 11. Content shorter than 8 bytes makes substr
  // throw, which fails the test too.
  static bool is_riff_wave(const fs::path& path) { return read_file(path).substr(8, 4) == "WAVE"; }

  testing::TempDir dir_;
};

// The two checks are separate: .wav passes both, .wave only the reference check, and .m4a only the
// audio check. Case is ignored, and "dir.mp3/x" shows that a folder's extension does not count.
TEST_F(ReferenceAudioTest, ExtensionTests) {
  const struct {
    const char* path;
    bool audio;
    bool reference_wav;
  } cases[] = {
      {"a.AIFF", true, false}, {"a.Flac", true, false}, {"a.wav", true, true},   {"a.WAVE", false, true},
      {"a.opus", false, false}, {"noext", false, false}, {"a.m4a", true, false}, {"dir.mp3/x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_supported_audio_file(c.path), c.audio) << c.path;
    EXPECT_EQ(is_reference_wav_file(c.path), c.reference_wav) << c.path;
  }
}

TEST_F(ReferenceAudioTest, WavIsCopiedUnderFreeNamesOthersAreConverted) {
  short_wav(outside("clip.WAV"));
  const std::string original = read_file(outside("clip.WAV"));
  // The extension is written in lower case, and a taken name gets the next free number, starting
  // at _2.
  for (const char* expected : {"clip.wav", "clip_2.wav", "clip_3.wav"}) {
    auto prepared = prepare_reference_audio_file(outside("clip.WAV"), folder());
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->filename(), expected);
    EXPECT_EQ(read_file(*prepared), original) << "a WAV is copied byte for byte";
  }
  short_wav(dir_.path() / "tone.wav");
  ASSERT_TRUE(ffmpeg_convert(dir_.path() / "tone.wav", outside("song.mp3")));
  ASSERT_TRUE(ffmpeg_convert(dir_.path() / "tone.wav", outside("take.flac")));
  // The link's own name ends in .wav but it leads to an MP3. It is resolved first, so it is
  // converted and named after its target; song.wav is taken by then, which gives song_2.wav.
  fs::create_symlink(outside("song.mp3"), outside("linked.wav"));
  const struct {
    const char* source;
    const char* target;
  } converted[] = {{"song.mp3", "song.wav"}, {"take.flac", "take.wav"}, {"linked.wav", "song_2.wav"}};
  for (const auto& c : converted) {
    auto prepared = prepare_reference_audio_file(outside(c.source), folder());
    ASSERT_TRUE(prepared) << c.source << ": " << prepared.error();
    EXPECT_EQ(prepared->filename(), c.target) << c.source;
    EXPECT_TRUE(is_riff_wave(*prepared)) << c.source << " is converted, a .wav link to an MP3 included";
  }
}

TEST_F(ReferenceAudioTest, FilesInsideTheFolderAreUsedOrConvertedInPlace) {
  short_wav(folder() / "mine.wave");
  auto used = prepare_reference_audio_file(folder() / "mine.wave", folder());
  ASSERT_TRUE(used) << used.error();
  // A WAV already inside is returned by its canonical path, with no copy and no change of its
  // .wave extension.
  EXPECT_EQ(*used, fs::canonical(folder() / "mine.wave"));

  short_wav(dir_.path() / "tone.wav");
  ASSERT_TRUE(ffmpeg_convert(dir_.path() / "tone.wav", folder() / "beside.mp3"));
  // Five bytes that are no WAV: if the old file were reused, the check below would fail. The name
  // also stays beside.wav, without a number.
  testing::write_file(folder() / "beside.wav", "stale");
  auto again = prepare_reference_audio_file(folder() / "beside.mp3", folder());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->filename(), "beside.wav");
  EXPECT_TRUE(is_riff_wave(*again)) << "the WAV beside it is converted again";

  ASSERT_TRUE(ffmpeg_convert(dir_.path() / "tone.wav", folder() / "alone.ogg"));
  // A longer name that merely starts with alone.wav must not count as the WAV beside the source.
  testing::write_file(folder() / "alone.wav.txt", "");
  auto fresh = prepare_reference_audio_file(folder() / "alone.ogg", folder());
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->filename(), "alone.wav");
}

TEST_F(ReferenceAudioTest, ThirtySecondsAreTheLimit) {
  // 240000 frames at 8000 per second are exactly 30 seconds, which is allowed. One more frame
  // gives 30.000125 seconds and is refused, so the length is not rounded to whole seconds.
  write_pcm16_wav(outside("exact.wav"), 8000, 30 * 8000);
  auto exact = prepare_reference_audio_file(outside("exact.wav"), folder());
  ASSERT_TRUE(exact) << exact.error();

  write_pcm16_wav(outside("long.wav"), 8000, 30 * 8000 + 1);
  auto refused = prepare_reference_audio_file(outside("long.wav"), folder());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "参考音频不能超过 30 秒。");
  EXPECT_FALSE(fs::exists(folder() / "long.wav")) << "the file this call made is deleted";

  // The same length as the refused file, but placed in the folder beforehand: the call fails as
  // well, yet it may delete only what it created.
  write_pcm16_wav(folder() / "kept.wav", 8000, 30 * 8000 + 1);
  auto inside = prepare_reference_audio_file(folder() / "kept.wav", folder());
  ASSERT_FALSE(inside);
  EXPECT_TRUE(fs::exists(folder() / "kept.wav")) << "a file already inside is never deleted";
}

// The broken MP3 fails while being converted, and the empty WAV only when its length is read,
// after the copy. Both points have to clean up the target.
TEST_F(ReferenceAudioTest, FailuresLeaveNothingBehind) {
  const struct {
    const char* name;
    std::string content;
    std::string message_start;
  } cases[] = {
      {"broken.mp3", "not audio at all", "参考音频无法转换为 WAV："},
      {"empty.wav", std::string(), "无法读取参考音频时长"},
  };
  for (const auto& c : cases) {
    testing::write_file(outside(c.name), c.content);
    auto result = prepare_reference_audio_file(outside(c.name), folder());
    ASSERT_FALSE(result) << c.name;
    EXPECT_THAT(result.error(), ::testing::StartsWith(c.message_start)) << c.name;
  }
  EXPECT_TRUE(reference_names().empty());
  auto missing = prepare_reference_audio_file(outside("gone.wav"), folder());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::StartsWith("无法读取参考音频："));
  short_wav(outside("ok.wav"));
  // An absent reference folder is an error here, while the listing treats it as empty.
  auto no_folder = prepare_reference_audio_file(outside("ok.wav"), dir_.path() / "absent");
  ASSERT_FALSE(no_folder);
  EXPECT_THAT(no_folder.error(), ::testing::StartsWith("读取 AI 参考音频目录失败："));
}

TEST_F(ReferenceAudioTest, ABlankStemBecomesReferenceAudio) {
  short_wav(outside("   .wav"));
  auto prepared = prepare_reference_audio_file(outside("   .wav"), folder());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->filename(), "reference_audio.wav");
  // The stem of "...mp3" is two dots, which also falls back to the default name; the number is
  // needed because the call above took the plain one.
  EXPECT_EQ(unique_reference_audio_path(outside("...mp3"), folder()).filename(), "reference_audio_2.wav");
}

// Choosing a free name and claiming it must not be separable, or both threads could pick the same
// one. The sources last five seconds, which makes the two calls more likely to overlap.
TEST_F(ReferenceAudioTest, ParallelPreparationsOfOneStemMakeTwoFiles) {
  short_wav(outside("a/same.wav"), 8000 * 5);
  short_wav(outside("b/same.wav"), 8000 * 5);
  for (int round = 0; round < 5; ++round) {
    auto first = std::async(std::launch::async, [&] { return prepare_reference_audio_file(outside("a/same.wav"), folder()); });
    auto second =
        std::async(std::launch::async, [&] { return prepare_reference_audio_file(outside("b/same.wav"), folder()); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
  }
  // Five rounds of two files: fewer would mean that one was overwritten, more that a temporary
  // file was left behind.
  EXPECT_EQ(reference_names().size(), 10u);
}

TEST_F(ReferenceAudioTest, TheListingKeepsAudioFilesAndLinksNewestFirst) {
  short_wav(folder() / "old.wav");
  short_wav(folder() / "new.mp3");
  short_wav(dir_.path() / "elsewhere.flac");
  fs::create_symlink(dir_.path() / "elsewhere.flac", folder() / "link.flac");
  // A folder with an audio name, a text file and a .wave file must all be left out of the listing.
  fs::create_directories(folder() / "folder.wav");
  testing::write_file(folder() / "notes.txt", "x");
  testing::write_file(folder() / "x.wave", "x");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(folder() / "old.wav", now - std::chrono::hours(2));
  fs::last_write_time(folder() / "new.mp3", now);
  // The time is set on the link's target, and the link is sorted by it. It equals that of new.mp3,
  // so link.flac comes first by name.
  fs::last_write_time(dir_.path() / "elsewhere.flac", now);
  std::vector<std::string> names;
  for (const auto& file : list_audio_files(folder())) names.push_back(file.name);
  EXPECT_THAT(names, ::testing::ElementsAre("link.flac", "new.mp3", "old.wav"));
  EXPECT_TRUE(list_audio_files(dir_.path() / "absent").empty());
  const nlohmann::json dto = *audio_file_dto(folder() / "old.wav");
  EXPECT_EQ(dto.at("name"), "old.wav");
  EXPECT_TRUE(dto.contains("modifiedMs"));
  EXPECT_EQ(dto.at("size"), fs::file_size(folder() / "old.wav"));
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
