#include "core/ai_voice/generation_requests.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ai_voice/ai_voice_command_messages.h"
#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/worker_scripts.h"
#include "core/runtime/path_utils.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/core/ai_voice/wav_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::split_lines;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kNow{1700000000123};

// Replaces every "{KEY}" of `pattern` by its value.
std::string expand(std::string pattern, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string marker = "{" + key + "}";
    for (auto at = pattern.find(marker); at != std::string::npos; at = pattern.find(marker, at + value.size())) {
      pattern.replace(at, marker.size(), value);
    }
  }
  return pattern;
}

// The lines written to standard error while it lives, by stage name ("x.inspect").
class PerfLines {
 public:
  PerfLines() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~PerfLines() { stop(); }
  // The host's perf stages in order, with the first word of each detail.
  std::vector<std::string> stages() {
    stop();
    std::vector<std::string> found;
    const std::regex line(R"(^\[Quillmar\]\[ai-voice\]\[perf\] (\S+) (\w+)=)");
    for (const std::string& text : split_lines(read_file(file_))) {
      std::smatch match;
      if (std::regex_search(text, match, line) && !match[1].str().starts_with("fake.")) {
        found.push_back(match[1].str() + " " + match[2].str());
      }
    }
    return found;
  }

 private:
  void stop() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  testing::TempDir dir_;
  fs::path file_ = dir_.path() / "stderr.txt";
  int saved_ = -1;
};

// Generations against the fake worker staged into test packs; the commands it receives
// are recorded line by line.
class GenerationRequestsTest : public ::testing::Test {
 protected:
  GenerationRequestsTest() {
    app_ = app_runtime::AppHandle::builder().manage(manager_).build();
    home_.env().set("QUILLMAR_FAKE_WORKER_RECORD", record().string());
    home_.env().unset("QUILLMAR_AI_VOICE_DISABLE_PERSISTENT_WORKER");
    seams_.wall_clock = [] { return std::chrono::system_clock::time_point(kNow); };
    seams_.limits.idle_after = 3600s;
    for (const char* engine : {"voxcpm", "qwen3tts", "indextts2"}) {
      ai_voice_testing::make_engine_pack(engine_dir(), engine);
    }
    ai_voice_testing::write_pcm16_wav(source(), 16000, 16000, [](std::uint64_t i) {
      return ai_voice_testing::tone(i, 16000);
    });
  }
  ~GenerationRequestsTest() override { manager_->terminate(); }

  fs::path engine_dir() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  fs::path record() const { return home_.home() / "commands.jsonl"; }
  fs::path source() const { return home_.home() / "voice.wav"; }
  static fs::path documents(const char* name) { return *path_utils::quillmar_documents_subdir(name); }
  static std::string output(const std::string& stem) {
    return (documents("AIVoiceOutput") / (stem + "_1700000000123.wav")).string();
  }
  static std::string prepared_reference() { return (fs::canonical(documents("AI REF")) / "voice.wav").string(); }

  // The generate command the worker received last.
  std::string last_command() const {
    const auto lines = split_lines(read_file(record()));
    return lines.empty() ? std::string() : lines.back();
  }

  // A request with the reference recording outside "AI REF", which starts empty, so the
  // prepared copy is "voice.wav".
  AiVoiceGenerateRequest request(const std::string& model, const std::string& text) const {
    fs::remove_all(documents("AI REF"));
    AiVoiceGenerateRequest r;
    r.model_id = model;
    r.text = text;
    r.prompt_path = source().string();
    return r;
  }

  testing::ScopedHome home_;
  ai_voice_testing::ScopedFakeWorkerScripts scripts_;
  std::shared_ptr<AiVoiceEngineManager> manager_ = std::make_shared<AiVoiceEngineManager>();
  app_runtime::AppHandle app_;
  GenerationSeams seams_;
};

struct CommandCase {
  const char* name;
  std::function<void(AiVoiceGenerateRequest&)> change;
  std::string expected;  // the command line, or the message when `fails`
  bool fails = false;
};

void expect_commands(const std::vector<CommandCase>& cases,
                     const std::function<Result<AiVoiceGenerateResult>(AiVoiceGenerateRequest)>& run,
                     const std::function<AiVoiceGenerateRequest()>& base, const std::function<std::string()>& last,
                     const std::vector<std::pair<std::string, std::string>>& values) {
  for (const CommandCase& c : cases) {
    AiVoiceGenerateRequest r = base();
    c.change(r);
    const std::string before = last();
    auto result = run(r);
    if (c.fails) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), expand(c.expected, values)) << c.name;
      EXPECT_EQ(last(), before) << c.name << ": no command may reach the worker";
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(last(), expand(c.expected, values)) << c.name;
  }
}

TEST_F(GenerationRequestsTest, VoxCpmModesAndKeys) {
  const std::string tail = R"("output_path":"{OUT}",)";
  const std::vector<CommandCase> cases = {
      {"absent mode is ultimate: one prepared path twice, trimmed prompt text",
       [](auto& r) { r.voxcpm_prompt_text = "  参考文字 "; },
       R"({"cfg_value":2.0,"command":"generate","denoise":false,"id":"quillmar-voxcpm-1700000000123",)"
       R"("inference_timesteps":10,"mode":"ultimate","normalize":false,)" + tail +
           R"("prompt_audio":"{REF}","prompt_text":"参考文字","reference_audio":"{REF}","text":"你好世界"})"},
      {"ultimate without prompt text sends the empty string", [](auto& r) { r.mode = "ultimate"; },
       R"({"cfg_value":2.0,"command":"generate","denoise":false,"id":"quillmar-voxcpm-1700000000123",)"
       R"("inference_timesteps":10,"mode":"ultimate","normalize":false,)" + tail +
           R"("prompt_audio":"{REF}","prompt_text":"","reference_audio":"{REF}","text":"你好世界"})"},
      {"clone: no prompt audio, no prompt text, numbers as given",
       [](auto& r) {
         r.mode = " clone ";
         r.voxcpm_prompt_text = "ignored";
         r.voxcpm_cfg_value = 1.5;
         r.voxcpm_inference_timesteps = 25;
         r.voxcpm_normalize = true;
         r.voxcpm_denoise = true;
       },
       R"({"cfg_value":1.5,"command":"generate","denoise":true,"id":"quillmar-voxcpm-1700000000123",)"
       R"("inference_timesteps":25,"mode":"clone","normalize":true,)" + tail +
           R"("prompt_audio":null,"prompt_text":"","reference_audio":"{REF}","text":"你好世界"})"},
      {"design ignores a given reference, even one that does not exist",
       [](auto& r) {
         r.mode = "design";
         r.prompt_path = "/nowhere/at/all.wav";
         r.voxcpm_prompt_text = "ignored";
       },
       R"({"cfg_value":2.0,"command":"generate","denoise":false,"id":"quillmar-voxcpm-1700000000123",)"
       R"("inference_timesteps":10,"mode":"design","normalize":false,)" + tail +
           R"("prompt_audio":null,"prompt_text":"","reference_audio":null,"text":"你好世界"})"},
      {"Design with a capital runs as ultimate and needs a reference",
       [](auto& r) {
         r.mode = "Design";
         r.prompt_path = "   ";
       },
       std::string(messages::VOXCPM_NEEDS_REFERENCE), true},
      {"a blank text inspects nothing", [](auto& r) { r.text = " \n\t "; }, std::string(messages::NO_TEXT), true},
  };
  expect_commands(
      cases, [&](AiVoiceGenerateRequest r) { return ai_voice_generate_blocking(app_, std::move(r), seams_); },
      [&] { return request("voxcpm", "  你好世界\n"); }, [&] { return last_command(); },
      {{"OUT", output("你好世界")}, {"REF", prepared_reference()}});
}

TEST_F(GenerationRequestsTest, Qwen3TtsSendsSixKeysAndNeedsATranscript) {
  const std::vector<CommandCase> cases = {
      {"the six keys", [](auto& r) { r.qwen3tts_prompt_text = " 这是参考 "; },
       R"({"command":"generate","id":"quillmar-qwen3tts-1700000000123","output_path":"{OUT}",)"
       R"("prompt_text":"这是参考","reference_audio":"{REF}","text":"早上好"})"},
      {"no reference", [](auto& r) {
         r.prompt_path = "";
         r.qwen3tts_prompt_text = "x";
       },
       std::string(messages::QWEN3TTS_NEEDS_REFERENCE), true},
      {"a transcript of blanks", [](auto& r) { r.qwen3tts_prompt_text = "  \n"; },
       std::string(messages::QWEN3TTS_NEEDS_TRANSCRIPT), true},
  };
  expect_commands(
      cases, [&](AiVoiceGenerateRequest r) { return ai_voice_generate_blocking(app_, std::move(r), seams_); },
      [&] { return request(" qwen3tts ", "早上好"); }, [&] { return last_command(); },
      {{"OUT", output("早上好")}, {"REF", prepared_reference()}});
  // The transcript (the last case) was refused after the reference was prepared; it stays.
  EXPECT_TRUE(fs::is_regular_file(prepared_reference()));
}

TEST_F(GenerationRequestsTest, IndexTts2ModesAndEmotionFields) {
  const fs::path emotion = home_.home() / "emotion.wav";
  testing::write_file(emotion, "not even audio: the emotion file is never converted");
  const std::string head = R"({"command":"generate","emo_audio":)";
  const std::string mid = R"(,"id":"quillmar-indextts2-1700000000123","mode":)";
  const std::string tail = R"(,"output_path":"{OUT}","reference_audio":"{REF}","text":"晚安"})";
  const std::vector<CommandCase> cases = {
      {"defaults: nulls and weight 1.0", [](auto&) {},
       head + R"(null,"emo_text":null,"emo_vector":null,"emo_weight":1.0)" + mid + R"("ultimate")" + tail},
      {"clone, an empty vector, blank emotion text", [](auto& r) {
         r.mode = " clone";
         r.indextts2_emo_vector = std::vector<double>{};
         r.indextts2_emo_text = "   ";
       },
       head + R"(null,"emo_text":null,"emo_vector":[],"emo_weight":1.0)" + mid + R"("clone")" + tail},
      {"Clone with a capital, the emotion fields given", [&](auto& r) {
         r.mode = "Clone";
         r.indextts2_emo_audio_path = " " + emotion.string() + " ";
         r.indextts2_emo_vector = std::vector<double>{0.5, 0.0, 1.25};
         r.indextts2_emo_text = " 开心 ";
         r.indextts2_emo_weight = 0.75;
       },
       head + R"("{EMO}","emo_text":"开心","emo_vector":[0.5,0.0,1.25],"emo_weight":0.75)" + mid + R"("ultimate")" +
           tail},
      {"design after a blank runs as ultimate", [](auto& r) { r.mode = " design"; },
       head + R"(null,"emo_text":null,"emo_vector":null,"emo_weight":1.0)" + mid + R"("ultimate")" + tail},
      {"design is refused", [](auto& r) { r.mode = "design"; }, std::string(messages::INDEXTTS2_NO_DESIGN), true},
      {"a missing emotion recording", [&](auto& r) { r.indextts2_emo_audio_path = "~/gone.wav"; },
       "情感参考音频不存在：" + (home_.home() / "gone.wav").string(), true},
      {"no reference", [](auto& r) { r.prompt_path = " "; }, std::string(messages::INDEXTTS2_NEEDS_REFERENCE), true},
  };
  expect_commands(
      cases, [&](AiVoiceGenerateRequest r) { return ai_voice_generate_blocking(app_, std::move(r), seams_); },
      [&] { return request("indextts2", "晚安"); }, [&] { return last_command(); },
      {{"OUT", output("晚安")}, {"REF", prepared_reference()}, {"EMO", emotion.string()}});
}

TEST_F(GenerationRequestsTest, DesignIsRefusedBeforeAnyInspection) {
  int inspections = 0;
  seams_.inspect = [&](std::string_view) -> Result<AiVoiceEngineStatus> {
    ++inspections;
    return err(std::string("inspected"));
  };
  auto r = request("indextts2", "晚安");
  r.mode = "design";
  auto result = ai_voice_generate_blocking(app_, r, seams_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), messages::INDEXTTS2_NO_DESIGN);
  EXPECT_EQ(inspections, 0);
}

TEST_F(GenerationRequestsTest, TheDispatcherAndTheVoxCpmIdByTrimmedModelId) {
  const struct {
    std::optional<std::string> id;
    const char* inspected;
    const char* message;
  } cases[] = {
      {" voxcpm_mps ", "voxcpm_mps", "VoxCPM MPS 未就绪，缺少：模型文件"},
      {"VOXCPM_MPS", "voxcpm", "VoxCPM 未就绪，缺少：模型文件"},
      {"", "voxcpm", "VoxCPM 未就绪，缺少：模型文件"},
      {std::nullopt, "voxcpm", "VoxCPM 未就绪，缺少：模型文件"},
      {"sensevoice", "voxcpm", "VoxCPM 未就绪，缺少：模型文件"},
      {"\tqwen3tts\n", "qwen3tts", "Qwen3-TTS 未就绪，缺少：模型文件"},
      {" indextts2", "indextts2", "IndexTTS2 未就绪，缺少：模型文件"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    seams_.inspect = [&](std::string_view id) -> Result<AiVoiceEngineStatus> {
      asked.emplace_back(id);
      AiVoiceEngineStatus status;
      status.installed = true;
      status.missing = {"模型文件"};
      return status;
    };
    auto r = request("", "你好");
    r.model_id = c.id;
    auto result = ai_voice_generate_blocking(app_, r, seams_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message) << c.id.value_or("<none>");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), c.inspected) << c.id.value_or("<none>");
  }
}

TEST_F(GenerationRequestsTest, OutputNamesAndRequestIds) {
  const struct {
    const char* model;
    std::string text;
    std::chrono::milliseconds clock;
    std::string file;
    std::string id;
  } cases[] = {
      {"qwen3tts", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", kNow,
       "一二三四五六七八九十一二三四五六七八九十一二三四_1700000000123.wav", "quillmar-qwen3tts-1700000000123"},
      {"qwen3tts", " .... ", kNow, "qwen3tts_1700000000123.wav", "quillmar-qwen3tts-1700000000123"},
      {"indextts2", "a/b:c?", kNow, "a_b_c__1700000000123.wav", "quillmar-indextts2-1700000000123"},
      {"voxcpm", "...", -5000ms, "voxcpm_0.wav", "quillmar-voxcpm-0"},
  };
  for (const auto& c : cases) {
    seams_.wall_clock = [&] { return std::chrono::system_clock::time_point(c.clock); };
    auto r = request(c.model, c.text);
    r.qwen3tts_prompt_text = "x";
    auto result = ai_voice_generate_blocking(app_, r, seams_);
    ASSERT_TRUE(result) << c.text << ": " << result.error();
    EXPECT_EQ(fs::path(result->output_path).filename().string(), c.file);
    EXPECT_THAT(last_command(), ::testing::HasSubstr("\"id\":\"" + c.id + "\""));
  }
}

TEST_F(GenerationRequestsTest, AReportedPathThatDoesNotExistFails) {
  const struct {
    const char* model;
    const char* name;
  } cases[] = {{"voxcpm", "VoxCPM"}, {"qwen3tts", "Qwen3-TTS"}, {"indextts2", "IndexTTS2"}};
  for (const auto& c : cases) {
    auto r = request(c.model, "no_file");
    r.qwen3tts_prompt_text = "x";
    auto result = ai_voice_generate_blocking(app_, r, seams_);
    ASSERT_FALSE(result) << c.model;
    EXPECT_EQ(result.error(), std::string(c.name) + " 未产生输出文件：" + output("no_file"));
  }
  auto r = request("qwen3tts", "好");
  r.qwen3tts_prompt_text = "x";
  auto done = ai_voice_generate_blocking(app_, r, seams_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->message, "Qwen3-TTS 语音生成完成。");
  EXPECT_EQ(done->output_path, output("好"));
}

TEST_F(GenerationRequestsTest, AMissingWorkerScriptIsRepairedAndTheEngineInspectedAgain) {
  const struct {
    const char* model;
    const char* pack;
    std::string_view hidden;
  } cases[] = {{"qwen3tts", "qwen3tts", QWEN3TTS_HIDDEN_WORKER}, {"indextts2", "indextts2", INDEXTTS2_HIDDEN_WORKER}};
  for (const auto& c : cases) {
    const fs::path pack = engine_dir() / c.pack;
    const fs::path hidden = pack / c.hidden;
    int calls = 0;
    bool present_at_second = false;
    seams_.inspect = [&](std::string_view id) -> Result<AiVoiceEngineStatus> {
      if (++calls == 1) {
        fs::remove(hidden);
        AiVoiceEngineStatus status;
        status.installed = true;
        status.engine_dir = pack.string();
        status.missing = {"AI 服务"};
        return status;
      }
      present_at_second = fs::is_regular_file(hidden);
      return id == "qwen3tts" ? inspect_qwen3tts() : inspect_indextts2();
    };
    auto r = request(c.model, "修复");
    r.qwen3tts_prompt_text = "x";
    auto result = ai_voice_generate_blocking(app_, r, seams_);
    ASSERT_TRUE(result) << c.model << ": " << result.error();
    EXPECT_EQ(calls, 2) << c.model;
    EXPECT_TRUE(present_at_second) << c.model;
  }
}

TEST_F(GenerationRequestsTest, PerfLinesPerRoad) {
  auto r = request("voxcpm", "计时");
  {
    PerfLines perf;
    ASSERT_TRUE(ai_voice_generate_blocking(app_, r, seams_));
    EXPECT_THAT(perf.stages(), ::testing::ElementsAre("voxcpm.inspect elapsed_ms", "voxcpm.worker_done total_ms"));
  }
  home_.env().set("QUILLMAR_AI_VOICE_DISABLE_PERSISTENT_WORKER", "1");
  PerfLines perf;
  ASSERT_TRUE(ai_voice_generate_blocking(app_, request("voxcpm", "计时"), seams_));
  EXPECT_THAT(perf.stages(), ::testing::ElementsAre("voxcpm.inspect elapsed_ms"));
}

TEST_F(GenerationRequestsTest, TheOneShotRoadReceivesTheSameCommand) {
  home_.env().set("QUILLMAR_AI_VOICE_DISABLE_PERSISTENT_WORKER", "");
  auto r = request("qwen3tts", "单次");
  r.qwen3tts_prompt_text = "稿";
  auto result = ai_voice_generate_blocking(app_, r, seams_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(manager_->is_model_running("qwen3tts"));
  const auto lines = split_lines(read_file(record()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"command":"generate","id":"quillmar-qwen3tts-1700000000123","output_path":")" +
                          output("单次") + R"(","prompt_text":"稿","reference_audio":")" + prepared_reference() +
                          R"(","text":"单次"})");
  EXPECT_EQ(lines[1], R"({"command":"shutdown"})");
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
