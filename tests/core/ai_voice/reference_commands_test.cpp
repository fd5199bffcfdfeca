#include "core/ai_voice/reference_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/ai_voice/ai_voice_command_messages.h"
#include "core/ai_voice/ai_voice_messages.h"
#include "core/audio/decode.h"
#include "core/runtime/path_utils.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/core/ai_voice/wav_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testing::read_file;
using testing::write_file;

std::vector<std::string> names_of(const std::vector<AiVoiceAudioFileDto>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.name);
  return names;
}

// The bits per sample of a canonical WAV header.
int wav_bits(const fs::path& file) {
  const std::string bytes = read_file(file);
  if (bytes.size() < 36 || bytes.compare(0, 4, "RIFF") != 0) return 0;
  return static_cast<unsigned char>(bytes[34]) | (static_cast<unsigned char>(bytes[35]) << 8);
}

class ReferenceCommandsTest : public ::testing::Test {
 protected:
  static fs::path documents(const char* name) { return *path_utils::quillmar_documents_subdir(name); }
  fs::path source(const std::string& name, double seconds = 1.0) const {
    const bool is_wav = fs::path(name).extension() == ".wav";
    // Another format is made from a WAV of its own, so "voice.wav" and "voice.mp3" both exist.
    const fs::path wav = home_.home() / "in" / (is_wav ? name : name + ".source.wav");
    const auto frames = static_cast<std::uint64_t>(seconds * 16000);
    ai_voice_testing::write_pcm16_wav(wav, 16000, frames, [](std::uint64_t i) { return ai_voice_testing::tone(i, 16000); });
    if (is_wav) return wav;
    const fs::path other = home_.home() / "in" / name;
    EXPECT_TRUE(ai_voice_testing::ffmpeg_convert(wav, other)) << name;
    fs::remove(wav);
    return other;
  }

  testing::ScopedHome home_;
};

TEST_F(ReferenceCommandsTest, AnImportCopiesOrConvertsAndListsBothFolders) {
  const fs::path wav = source("a.wav");
  const fs::path flac = source("b.flac");
  const fs::path mp3 = source("c.mp3");
  write_file(documents("AIVoiceOutput") / "said.wav", "RIFF");
  auto imported = ai_voice_import_reference_audio(
      {" " + wav.string() + " ", flac.string(), (home_.home() / "in").string(), (home_.home() / "gone.wav").string(),
       mp3.string()});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_THAT(names_of(imported->imported), ElementsAre("a.wav", "b.wav", "c.wav"));
  const fs::path folder = fs::canonical(documents("AI REF"));
  EXPECT_EQ(read_file(folder / "a.wav"), read_file(wav)) << "a WAV is copied as it is";
  EXPECT_EQ(wav_bits(folder / "b.wav"), 24);
  EXPECT_EQ(wav_bits(folder / "c.wav"), 24);
  EXPECT_THAT(imported->references, SizeIs(3));
  EXPECT_THAT(names_of(imported->generated), ElementsAre("said.wav"));
  const nlohmann::json json = *imported;
  EXPECT_EQ(json.at("imported").at(0).size(), 4u);
  for (const char* key : {"path", "name", "size", "modifiedMs"}) EXPECT_TRUE(json["references"][0].contains(key)) << key;
}

TEST_F(ReferenceCommandsTest, ARecordingOverThirtySecondsIsRefusedAndLeavesNothing) {
  const fs::path longer = source("long.wav", 31.0);
  auto imported = ai_voice_import_reference_audio({longer.string()});
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "参考音频不能超过 30 秒。");
  EXPECT_TRUE(fs::is_empty(documents("AI REF")));
}

TEST_F(ReferenceCommandsTest, ListingsKeepSupportedFilesNewestFirst) {
  const fs::path folder = documents("AI REF");
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    int age_seconds;
  } files[] = {{"b.wav", 100}, {"a.wav", 100}, {"NEW.Flac", 0}, {"notes.txt", 0}, {"mid.MP3", 50}};
  for (const auto& f : files) {
    write_file(folder / f.name, "x");
    fs::last_write_time(folder / f.name, now - std::chrono::seconds(f.age_seconds));
  }
  fs::create_directories(folder / "folder.wav");
  auto library = list_audio_library();
  ASSERT_TRUE(library) << library.error();
  EXPECT_THAT(names_of(library->references), ElementsAre("NEW.Flac", "mid.MP3", "a.wav", "b.wav"));
  EXPECT_THAT(library->generated, IsEmpty());
}

TEST_F(ReferenceCommandsTest, ConcurrentImportsWriteDistinctFiles) {
  const std::vector<std::string> inputs = {source("voice.wav").string(), source("voice.mp3").string()};
  std::vector<std::future<Result<AiVoiceReferenceImportResult>>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::async(std::launch::async, [&] { return ai_voice_import_reference_audio(inputs); }));
  }
  std::set<std::string> written;
  for (auto& run : runs) {
    auto result = run.get();
    ASSERT_TRUE(result) << result.error();
    for (const auto& file : result->imported) written.insert(file.path);
  }
  EXPECT_THAT(written, SizeIs(8));
  for (const std::string& file : written) EXPECT_TRUE(audio_convert::probe_audio_header(file)) << file;
}

// Transcriptions in a VoxCPM test pack whose interpreter runs the stub recogniser.
class TranscriptionTest : public ReferenceCommandsTest {
 protected:
  TranscriptionTest() {
    pack_ = ai_voice_testing::make_engine_pack(engine_dir(), "voxcpm");
    for (const char* name : {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                             "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"}) {
      write_file(model_dir() / name, "x");
    }
    home_.env().set("STUB_CALLS", calls().string());
    home_.env().unset("STUB_ASR_TEXT");
  }
  fs::path engine_dir() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  fs::path model_dir() const { return pack_ / "models/sensevoice-small"; }
  fs::path calls() const { return home_.home() / "calls.jsonl"; }
  std::vector<nlohmann::json> recogniser_calls() const {
    std::vector<nlohmann::json> found;
    for (const std::string& line : testing::split_lines(read_file(calls()))) {
      auto call = nlohmann::json::parse(line);
      if (call.at("call") == "funasr.AutoModel") found.push_back(call);
    }
    return found;
  }

  fs::path pack_;
};

TEST_F(TranscriptionTest, TheRecognisedTextIsTrimmedOrItsAbsenceAnError) {
  const fs::path voice = source("voice.wav");
  const struct {
    const char* recognised;
    std::string answer;
    bool fails;
  } cases[] = {{"<|zh|><|NEUTRAL|>  你好世界  ", "你好世界", false},
               {"plain words", "plain words", false},
               {"<none>", "VoxCPM 未识别出参考音频文本。", true}};
  for (const auto& c : cases) {
    home_.env().set("STUB_ASR_TEXT", c.recognised);
    auto result = ai_voice_transcribe_reference_audio(" " + voice.string(), std::nullopt);
    if (c.fails) {
      ASSERT_FALSE(result) << c.recognised;
      EXPECT_EQ(result.error(), c.answer);
      continue;
    }
    ASSERT_TRUE(result) << c.recognised << ": " << result.error()
                        << read_file(pack_ / "logs/quillmar_voxcpm_asr.stderr.log");
    EXPECT_EQ(result->text, c.answer);
  }
  const auto used = recogniser_calls();
  ASSERT_THAT(used, SizeIs(3));
  EXPECT_EQ(used[0].at("model"), model_dir().string());
  EXPECT_EQ(used[0].at("device"), "cpu");
}

TEST_F(TranscriptionTest, IndexTts2UsesTheVoxCpmPythonAndItsOwnLog) {
  auto result = ai_voice_transcribe_reference_audio(source("voice.wav").string(), " indextts2 ");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, "你好世界");
  EXPECT_TRUE(fs::exists(pack_ / "logs/quillmar_indextts2_asr.stderr.log"));
}

TEST_F(TranscriptionTest, RefusalsBeforeAnyProcess) {
  const fs::path voice = source("voice.wav");
  auto missing = ai_voice_transcribe_reference_audio((home_.home() / "gone.wav").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), messages::TRANSCRIBE_SOURCE_MISSING);
  fs::remove_all(model_dir());
  auto no_model = ai_voice_transcribe_reference_audio(voice.string(), std::nullopt);
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error(), messages::SENSEVOICE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(calls())) << "no recogniser was started";
}

TEST_F(TranscriptionTest, AFailingRecogniserNamesItsLog) {
  write_file(pack_ / "runtime/python/bin/python3", "#!/bin/sh\necho broken >&2\nexit 3\n");
  fs::permissions(pack_ / "runtime/python/bin/python3", fs::perms::owner_all);
  auto result = ai_voice_transcribe_reference_audio(source("voice.wav").string(), std::nullopt);
  ASSERT_FALSE(result);
  const fs::path log = pack_ / "logs/quillmar_voxcpm_asr.stderr.log";
  EXPECT_EQ(result.error(), "VoxCPM 语音识别失败：exit status: 3。请查看日志：" + log.string());
  EXPECT_EQ(read_file(log), "broken\n");
}

TEST_F(TranscriptionTest, TheLastLineShapedLikeAnObjectIsTheAnswer) {
  // An interpreter that prints what the case asks, whatever it is given.
  write_file(pack_ / "runtime/python/bin/python3", "#!/bin/sh\nprintf '%b' \"$STUB_OUTPUT\"\n");
  fs::permissions(pack_ / "runtime/python/bin/python3", fs::perms::owner_all);
  const fs::path voice = source("voice.wav");
  const struct {
    const char* output;
    std::string answer;
    bool fails;
  } cases[] = {
      {R"(loading {model\n{"text": "first"}\n  {"text": " 最后 "}  \r\ndone\n)", "最后", false},
      {R"({"text": "fine"}\n{not json}\n)", "解析 VoxCPM 语音识别结果失败：", true},
      {R"({"text": 5}\n)", "VoxCPM 未识别出参考音频文本。", true},
      {R"(only log lines\n)", "VoxCPM 语音识别未返回可用结果。", true},
  };
  for (const auto& c : cases) {
    home_.env().set("STUB_OUTPUT", c.output);
    auto result = ai_voice_transcribe_reference_audio(voice.string(), std::nullopt);
    if (c.fails) {
      ASSERT_FALSE(result) << c.output;
      EXPECT_THAT(result.error(), ::testing::StartsWith(c.answer)) << c.output;
      continue;
    }
    ASSERT_TRUE(result) << c.output << ": " << result.error();
    EXPECT_EQ(result->text, c.answer);
  }
}

TEST_F(TranscriptionTest, TheSubtitleBatchPassesTheRunnersOutcomeThrough) {
  auto [sender, receiver] = unbounded_channel<AiSubtitleBatchProgress>();
  std::atomic<bool> cancel{true};
  auto outcome = ai_voice_transcribe_audio_batch_with_timestamps(app_runtime::AppHandle(), std::move(sender),
                                                                 {source("voice.wav").string()}, "voxcpm", cancel);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_FALSE(fs::exists(calls())) << "no recogniser was started";
  while (receiver.try_recv()) {
  }
  EXPECT_EQ(receiver.recv_timeout(std::chrono::milliseconds(0)).error(), RecvError::Disconnected)
      << "the progress channel closes with the batch";

  auto [sender2, receiver2] = unbounded_channel<AiSubtitleBatchProgress>();
  cancel = false;
  auto missing = ai_voice_transcribe_audio_batch_with_timestamps(
      app_runtime::AppHandle(), std::move(sender2), {(home_.home() / "gone.wav").string()}, std::nullopt, cancel);
  ASSERT_TRUE(missing) << missing.error();
  ASSERT_THAT(missing->results, SizeIs(1));
  EXPECT_EQ(missing->results[0].error, "音频文件不存在。");
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
