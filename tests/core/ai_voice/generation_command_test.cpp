#include "core/ai_voice/generation_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/ai_voice/ai_voice_command_messages.h"
#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/engine_manager.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testing::event_field;
using testing::event_keys;
using namespace std::chrono_literals;

// The throttle of the generation events is process-wide; every test reads a clock an hour
// later than the one before, so each starts with fresh windows.
std::chrono::steady_clock::duration next_test_offset() {
  static std::atomic<int> hours{0};
  return std::chrono::hours(++hours * 2);
}

// The generation command on VoxCPM "design" mode (no reference needed) against the fake
// worker staged into a test pack.
class GenerationCommandTest : public ::testing::Test {
 protected:
  GenerationCommandTest() {
    app_ = app_runtime::AppHandle::builder().manage(manager_).build();
    home_.env().unset("QUILLMAR_AI_VOICE_DISABLE_PERSISTENT_WORKER");
    home_.env().unset("QUILLMAR_FAKE_WORKER_MODE");
    ai_voice_testing::make_engine_pack(engine_dir(), "voxcpm");
    seams_.limits.idle_after = 3600s;
    seams_.limits.now = [this] { return std::chrono::steady_clock::now() + offset_.load(); };
  }
  ~GenerationCommandTest() override { manager_->terminate(); }

  fs::path engine_dir() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  static AiVoiceGenerateRequest design(const std::string& text) {
    AiVoiceGenerateRequest request;
    request.text = text;
    request.mode = "design";
    return request;
  }
  Result<AiVoiceGenerateResult> generate(AiVoiceGenerateRequest request) {
    return ai_voice_generate(app_, std::move(request), seams_);
  }
  // The perf lines of the frame written while `run` runs.
  std::vector<std::string> frame_lines(const std::function<void()>& run) {
    ::testing::internal::CaptureStderr();
    run();
    std::vector<std::string> found;
    const std::regex frame(R"(\[Quillmar\]\[ai-voice\]\[perf\] generate\.(request|blocking_return) .*)");
    for (const std::string& line : testing::split_lines(::testing::internal::GetCapturedStderr())) {
      if (std::regex_match(line, frame)) found.push_back(line);
    }
    return found;
  }

  testing::ScopedHome home_;
  ai_voice_testing::ScopedFakeWorkerScripts scripts_;
  std::shared_ptr<AiVoiceEngineManager> manager_ = std::make_shared<AiVoiceEngineManager>();
  app_runtime::AppHandle app_;
  std::atomic<std::chrono::steady_clock::duration> offset_{next_test_offset()};
  GenerationSeams seams_;
};

TEST_F(GenerationCommandTest, ASuccessRecordsItsEventsAndPerfLines) {
  Result<AiVoiceGenerateResult> result = err(std::string("not run"));
  AiVoiceGenerateRequest request = design("你好世界呀");  // five characters, fifteen bytes
  request.prompt_path = "  ";
  const auto lines = frame_lines([&] { result = generate(request); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::exists(result->output_path));
  EXPECT_EQ(result->message, "VoxCPM 语音生成完成。");
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_EQ(lines[0], "[Quillmar][ai-voice][perf] generate.request model=voxcpm text_chars=5 prompt_present=false mode=design");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(.* generate\.blocking_return elapsed_ms=\d+ total_ms=\d+)")))
      << lines[1];

  const auto starts = testing::app_events("ai_voice.generate.start");
  ASSERT_THAT(starts, SizeIs(1));
  EXPECT_EQ(starts[0], (testing::AppEventFields{{"model", "voxcpm"}, {"text_chars", "5"}, {"prompt_present", "false"}}));
  const auto finishes = testing::app_events("ai_voice.generate.finish");
  ASSERT_THAT(finishes, SizeIs(1));
  EXPECT_THAT(event_keys(finishes[0]), ElementsAre("model", "duration_ms", "status", "output_present"));
  EXPECT_EQ(event_field(finishes[0], "status"), "success");
  EXPECT_EQ(event_field(finishes[0], "output_present"), "true");
  EXPECT_TRUE(std::regex_match(event_field(finishes[0], "duration_ms"), std::regex(R"(\d+)")));
}

TEST_F(GenerationCommandTest, AFailureIsAnsweredUnchangedAndRecordedAsFailed) {
  AiVoiceGenerateRequest request;
  request.model_id = "QWEN3TTS";  // no id of its own: VoxCPM
  request.text = "   ";
  request.prompt_path = " /some/voice.wav ";
  Result<AiVoiceGenerateResult> result = err(std::string("not run"));
  const auto lines = frame_lines([&] { result = generate(request); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), messages::NO_TEXT);
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_EQ(lines[0], "[Quillmar][ai-voice][perf] generate.request model=voxcpm text_chars=3 prompt_present=true mode=-");
  const auto finishes = testing::app_events("ai_voice.generate.finish");
  ASSERT_THAT(finishes, SizeIs(1));
  EXPECT_THAT(event_keys(finishes[0]), ElementsAre("model", "duration_ms", "status"));
  EXPECT_EQ(event_field(finishes[0], "status"), "failed");
}

TEST_F(GenerationCommandTest, TheEventsAreThrottledPerKey) {
  for (const char* model : {"voxcpm", " qwen3tts "}) {
    AiVoiceGenerateRequest request = design("");
    request.model_id = model;
    EXPECT_FALSE(generate(request));
  }
  EXPECT_THAT(testing::app_events("ai_voice.generate.start"), SizeIs(1));
  offset_ = offset_.load() + 6s;
  EXPECT_FALSE(generate(design("")));
  const auto starts = testing::app_events("ai_voice.generate.start");
  ASSERT_THAT(starts, SizeIs(2));
  EXPECT_EQ(event_field(starts[0], "model"), "voxcpm");
  EXPECT_EQ(event_field(starts[1], "suppressed_count"), "1");
  EXPECT_THAT(testing::app_events("ai_voice.generate.finish"), SizeIs(2));
}

TEST_F(GenerationCommandTest, AnEarlierCancelDoesNotStopANewGeneration) {
  manager_->cancel_generation("voxcpm");
  auto result = generate(design("你好"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(manager_->is_generation_cancelled("voxcpm"));
}

TEST_F(GenerationCommandTest, ACancelDuringTheGenerationAnswersCancelledAndLeavesNoMark) {
  auto pending = std::async(std::launch::async, [&] { return generate(design("slow:1500")); });
  for (int i = 0; i < 3000 && !manager_->is_generation_busy("voxcpm"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(manager_->is_generation_busy("voxcpm"));
  manager_->cancel_generation("voxcpm");
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), messages::CANCELLED);
  EXPECT_FALSE(manager_->is_generation_cancelled("voxcpm"));
  auto next = generate(design("再来一次"));
  EXPECT_TRUE(next) << next.error();
}

TEST_F(GenerationCommandTest, AGenerationWaitsForAModelCommandInProgress) {
  auto held = manager_->lock_model_commands();
  auto pending = std::async(std::launch::async, [&] { return generate(design("你好")); });
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(manager_->is_model_running("voxcpm")) << "no worker started while the command runs";
  held.unlock();
  auto result = pending.get();
  EXPECT_TRUE(result) << result.error();
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
