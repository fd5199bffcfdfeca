#include "core/ai_voice/subtitle_batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/ai_voice/ai_voice_messages.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/core/ai_voice/wav_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using namespace std::chrono_literals;

constexpr const char* kLabel = "VoxCPM SenseVoice + VAD";

// The stub's line for a "completed" event of `path`.
std::string completed_line(const std::string& path, const json& segments) {
  return json{{"event", "completed"}, {"path", path}, {"segments", segments}, {"error", nullptr}}.dump();
}

// Batches with the real script in a VoxCPM test pack whose interpreter puts the stub
// recogniser beside the real NumPy and soundfile.
class SubtitleBatchTest : public ::testing::Test {
 protected:
  SubtitleBatchTest() {
    const fs::path pack = ai_voice_testing::make_engine_pack(engine_dir(), "voxcpm");
    ai_voice_testing::write_wrapper_interpreter(pack / "runtime/python/bin/python3",
                                                ai_voice_testing::subtitle_stub_modules());
    for (const char* name : {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                             "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"}) {
      testing::write_file(pack / "models/sensevoice-small" / name, "x");
    }
    home_.env().set("STUB_CALLS", calls().string());
    home_.env().unset("STUB_ASR_TABLE");
    auto [sender, receiver] = unbounded_channel<AiSubtitleBatchProgress>();
    sender_ = std::move(sender);
    progress_ = std::move(receiver);
  }

  fs::path engine_dir() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  fs::path logs() const { return engine_dir() / "voxcpm/logs"; }
  fs::path error_log() const { return logs() / "quillmar_voxcpm_subtitle_batch.stderr.log"; }
  fs::path calls() const { return home_.home() / "calls.jsonl"; }
  // A WAV with a second of tone after a quarter second of silence.
  std::string speech(const std::string& name) const {
    const fs::path path = home_.home() / "audio" / name;
    ai_voice_testing::write_pcm16_wav(path, 16000, 20000, [](std::uint64_t i) {
      return i < 4000 ? 0.0 : ai_voice_testing::tone(i, 16000);
    });
    return path.string();
  }
  void table(const json& entries) { home_.env().set("STUB_ASR_TABLE", entries.dump()); }

  Result<AiSubtitleBatchOutcome> run(const std::vector<std::string>& paths, const SubtitleBatchLimits& limits = {}) {
    return run_sensevoice_subtitle_batch(paths, "voxcpm", app_, cancel_, sender_, limits);
  }
  std::vector<AiSubtitleBatchProgress> progress_messages() {
    std::vector<AiSubtitleBatchProgress> all;
    while (auto message = progress_.try_recv()) all.push_back(std::move(*message));
    return all;
  }
  std::vector<std::string> request_files() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(logs(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".subtitle-batch.")) found.push_back(name);
    }
    return found;
  }
  std::string bad_exit(int code) const {
    return std::string(kLabel) + " 批量字幕转写失败：exit status: " + std::to_string(code) +
           "。请查看日志：" + error_log().string();
  }

  testing::ScopedHome home_;
  app_runtime::AppHandle app_;
  std::atomic<bool> cancel_{false};
  Sender<AiSubtitleBatchProgress> sender_;
  Receiver<AiSubtitleBatchProgress> progress_;
};

TEST_F(SubtitleBatchTest, FilesAreCheckedDeduplicatedAndReportedInOrder) {
  const std::string a = speech("a.wav");
  testing::write_file(home_.home() / "audio/notes.txt", "x");
  const std::string missing = (home_.home() / "audio/gone.wav").string();
  auto outcome = run({" " + a, a + " ", "", missing, (home_.home() / "audio/notes.txt").string(), missing});
  ASSERT_TRUE(outcome) << outcome.error() << read_file(error_log());
  EXPECT_EQ(outcome->total, 3u);
  EXPECT_FALSE(outcome->error);
  ASSERT_EQ(outcome->results.size(), 3u);
  EXPECT_EQ(outcome->results[0].error, "音频文件不存在。");
  EXPECT_EQ(outcome->results[1].error, "不支持该音频文件格式。");
  EXPECT_EQ(outcome->results[2].path, a);
  EXPECT_FALSE(outcome->results[2].error);
  ASSERT_EQ(outcome->results[2].segments.size(), 1u);
  EXPECT_EQ(outcome->results[2].segments[0].text, "第1段");
  using P = AiSubtitleBatchProgress;
  EXPECT_THAT(progress_messages(), ElementsAre(P{std::nullopt, 2, 3, 0, 2, false}, P{a, 2, 3, 0, 2, false},
                                               P{a, 3, 3, 1, 2, false}, P{std::nullopt, 3, 3, 1, 2, false}));
  EXPECT_THAT(request_files(), IsEmpty());
  const json model_call = json::parse(testing::split_lines(read_file(calls())).front());
  EXPECT_EQ(model_call.at("model"), (engine_dir() / "voxcpm/models/sensevoice-small").string());
  EXPECT_EQ(model_call.at("device"), "cpu");
  EXPECT_EQ(model_call.at("env").at("HF_HUB_OFFLINE"), "1");
  EXPECT_EQ(model_call.at("env").at("TRANSFORMERS_OFFLINE"), "1");
  EXPECT_EQ(model_call.at("env").at("TRANSFORMERS_VERBOSITY"), "error");
}

TEST_F(SubtitleBatchTest, OnlyMissingFilesStartNoProcess) {
  auto outcome = run({"~/nothing.wav", "/no/such.flac"});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->error);
  ASSERT_EQ(outcome->results.size(), 2u);
  EXPECT_EQ(outcome->results[0].path, "~/nothing.wav");
  for (const auto& result : outcome->results) EXPECT_EQ(result.error, "音频文件不存在。");
  EXPECT_FALSE(fs::exists(error_log())) << "no process was started";
  EXPECT_FALSE(fs::exists(calls()));
}

TEST_F(SubtitleBatchTest, NoPathsAndNoRecognitionModelFailBeforeAnyProcess) {
  auto none = run({" ", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "请先选择要生成字幕的音频文件。");
  fs::remove_all(engine_dir() / "voxcpm/models/sensevoice-small");
  auto no_model = run({speech("a.wav")});
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error(), messages::SENSEVOICE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(error_log()));
}

TEST_F(SubtitleBatchTest, OtherPathsAndRepeatsAreIgnoredAndSegmentsCleaned) {
  const std::string a = speech("a.wav");
  const json own = json::array({json{{"start_ms", 900}, {"end_ms", 1000}, {"text", " 后 "}},
                                json{{"start_ms", 500}, {"end_ms", 500}, {"text", "零长"}},
                                json{{"start_ms", 100}, {"end_ms", 400}, {"text", "前"}},
                                json{{"start_ms", 100}, {"end_ms", 200}, {"text", "更短"}},
                                json{{"start_ms", 50}, {"end_ms", 60}, {"text", "  "}}});
  table({{"1",
          {{"print",
            {completed_line("/not/requested.wav", json::array({json{{"start_ms", 0}, {"end_ms", 5}, {"text", "x"}}})),
             R"({"event":"completed","path":")" + a + R"(","segments":[{"start_ms":-1,"end_ms":5,"text":"bad"}]})",
             R"({"event":"completed","path":")" + a + R"(","segments":[{"start_ms":1.5,"end_ms":5,"text":"bad"}]})",
             "not json " + completed_line(a, json::array()), completed_line(a, own)}}}}});
  auto outcome = run({a});
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->results.size(), 1u);
  EXPECT_EQ(outcome->results[0].segments,
            (std::vector<SubtitleSegment>{{100, 200, "更短"}, {100, 400, "前"}, {900, 1000, "后"}}))
      << "the first valid completed line counts; the script's own one repeats it";
}

TEST_F(SubtitleBatchTest, UnreportedFilesAfterTheProcessEnds) {
  const std::vector<std::string> files = {speech("a.wav"), speech("b.wav"), speech("c.wav")};
  const struct {
    int exit;
    std::string message;
  } cases[] = {{0, std::string(kLabel) + " 字幕转写未返回结果。"}, {1, bad_exit(1)}};
  for (const auto& c : cases) {
    table({{"2", {{"exit", c.exit}}}});
    auto outcome = run(files);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->error, c.exit == 0 ? std::nullopt : std::optional<std::string>(c.message));
    ASSERT_EQ(outcome->results.size(), 3u);
    EXPECT_FALSE(outcome->results[0].error);
    EXPECT_EQ(outcome->results[1].error, c.message);
    EXPECT_EQ(outcome->results[2].path, files[2]);
    EXPECT_EQ(outcome->results[2].error, c.message);
    EXPECT_THAT(request_files(), IsEmpty());
  }
}

TEST_F(SubtitleBatchTest, AScriptThatCannotStartFailsEveryFileNamingTheLog) {
  home_.env().set("STUB_ASR_LOAD_FAIL", "1");
  auto outcome = run({speech("a.wav")});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->results.at(0).error, bad_exit(1));
  EXPECT_THAT(read_file(error_log()), ::testing::HasSubstr("stub model failed to load"));
}

TEST_F(SubtitleBatchTest, LinesAboutOtherPathsDoNotHoldOffTheStallLimit) {
  const std::string a = speech("a.wav");
  table({{"1",
          {{"print", {completed_line("/elsewhere.wav", json::array())}}, {"sleep", 0.2}, {"repeat", 600}}}});
  SubtitleBatchLimits limits;
  limits.stall_limit = 1s;
  auto outcome = run({a}, limits);
  ASSERT_TRUE(outcome) << outcome.error();
  const std::string stalled = std::string(kLabel) + " 单个文件转写超过 15 分钟，请查看日志：" + error_log().string();
  EXPECT_EQ(outcome->error, stalled);
  ASSERT_EQ(outcome->results.size(), 1u);
  EXPECT_EQ(outcome->results[0].error, stalled);
  EXPECT_THAT(ai_voice_testing::child_processes_running("subtitle_batch"), IsEmpty());
  EXPECT_THAT(request_files(), IsEmpty());
}

TEST_F(SubtitleBatchTest, AStopKeepsOnlyTheFinishedFiles) {
  const std::vector<std::string> files = {speech("a.wav"), speech("b.wav"), speech("c.wav")};
  table({{"2", {{"sleep", 600}}}});
  auto pending = std::async(std::launch::async, [&] { return run(files); });
  std::vector<AiSubtitleBatchProgress> seen;
  while (seen.empty() || seen.back().current_file != files[1]) {
    auto message = progress_.recv_timeout(60s);
    ASSERT_TRUE(message) << "the second file never started";
    seen.push_back(*message);
  }
  cancel_ = true;
  auto outcome = pending.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_FALSE(outcome->error);
  ASSERT_EQ(outcome->results.size(), 1u);
  EXPECT_EQ(outcome->results[0].path, files[0]);
  const auto rest = progress_messages();
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(rest.back().cancelled);
  EXPECT_EQ(rest.back().completed, 1u);
  EXPECT_THAT(request_files(), IsEmpty());
}

TEST_F(SubtitleBatchTest, ACancelBeforeTheStartReturnsAtOnce) {
  cancel_ = true;
  auto outcome = run({speech("a.wav"), speech("a.wav")});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(outcome->total, 1u);
  EXPECT_THAT(outcome->results, IsEmpty());
  EXPECT_THAT(progress_messages(), ElementsAre(AiSubtitleBatchProgress{std::nullopt, 0, 1, 0, 0, true}));
}

TEST(SubtitleBatchEvents, LinesAreParsedStrictly) {
  const struct {
    const char* line;
    bool parsed;
  } cases[] = {
      {R"({"event":"started","path":"a"})", true},
      {R"({"event":"completed","path":"a","segments":[{"start_ms":0,"end_ms":10,"text":"x"}],"error":null})", true},
      {R"({"event":"completed","path":"a","segments":[{"start_ms":-1,"end_ms":10,"text":"x"}]})", false},
      {R"({"event":"completed","path":"a","segments":[{"start_ms":0.5,"end_ms":10,"text":"x"}]})", false},
      {R"({"event":"completed","path":"a","segments":[{"start_ms":0,"end_ms":10}]})", false},
      {R"({"event":"completed","path":"a","segments":{}})", false},
      {R"({"event":"completed","path":"a","error":5})", false},
      {R"({"event":"completed"})", false},
      {R"({"path":"a"})", false},
      {R"(["event"])", false},
      {"{not json}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_subtitle_batch_event(c.line).has_value(), c.parsed) << c.line;
}

TEST(SubtitleBatchEvents, AFileResultFromItsEvent) {
  const struct {
    std::optional<std::string> error;
    std::vector<SubtitleSegment> segments;
    std::optional<std::string> expected;
  } cases[] = {
      {"  ", {}, "L 未识别出可用字幕。"},
      {std::nullopt, {{500, 500, "x"}}, "L 未识别出可用字幕。"},
      {" 读不了 ", {{0, 10, "x"}}, "读不了"},
      {std::nullopt, {{0, 10, "x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = subtitle_batch_file_result_from_event({"completed", "p", c.segments, c.error}, "L");
    EXPECT_EQ(result.error, c.expected);
    EXPECT_EQ(result.path, "p");
  }
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
