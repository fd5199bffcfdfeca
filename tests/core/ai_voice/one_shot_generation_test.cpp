/*
 * Runs single generations in real child processes driven by fake worker scripts, and checks
 * results, error texts, logs and the ways a run can be stopped. request() builds a pack and a
 * command whose text selects the script's behaviour, such as "stall" or "exit1". run_stalled()
 * starts the generation on another thread, waits until the output file shows that the process is
 * working, records its command line and environment, and then stops it. The app handle and the
 * tests share one manager, which is how a cancel or a stop made by a test reaches the running
 * generation.
 */
#include "core/ai_voice/one_shot_generation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/engine_manager.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ai_voice_testing::child_processes_running;
using ai_voice_testing::proc_entries;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::read_file;
using namespace std::chrono_literals;

class OneShotGenerationTest : public ::testing::Test {
 protected:
  // manager_ already exists here, because default member initialisers run before the constructor
  // body; the handle shares ownership of it.
  OneShotGenerationTest() { app_ = app_runtime::AppHandle::builder().manage(manager_).build(); }

  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  fs::path out() const { return home_.home() / "out.wav"; }

  // Fills the status by hand with just the three paths set below, so no status lookup or platform
  // check comes in between. That lets voxcpm_mps be requested on any machine.
  OneShotGeneration request(const std::string& model, const std::string& text) {
    // voxcpm_mps has no pack of its own and runs from voxcpm's.
    const std::string engine_name = model == "voxcpm_mps" ? "voxcpm" : model;
    const fs::path pack = ai_voice_testing::make_engine_pack(engine(), engine_name);
    OneShotGeneration r;
    r.model_id = model;
    r.status.engine_dir = pack.string();
    r.status.runtime_python = (pack / "runtime/python/bin/python3").string();
    r.status.model_dir = (pack / "models/checkpoints").string();
    r.command = {{"command", "generate"}, {"id", "one"}, {"text", text}, {"output_path", out().string()}};
    r.output_path = out();
    return r;
  }

  // The started process while it stalls, then the result once `stop` (by default the
  // model's cancel) has been made.
  struct Stalled {
    std::vector<std::string> cmdline;
    std::vector<std::string> environ;
    Result<AiVoiceGenerateResult> result;
    bool ended_by_stop = true;  // the generation ended without a cancel after the stop
  };
  // `script` is the worker's file name, used to find the child process. The result is collected
  // before returning, so the references captured by the thread stay valid.
  Stalled run_stalled(const OneShotGeneration& r, const std::string& script,
                      const std::function<void()>& stop = nullptr) {
    auto pending = std::async(std::launch::async, [&] { return run_one_shot_ai_voice_generate(app_, r); });
    (void)quillmar::testing::wait_until([&] { return fs::exists(out()); });
    // Result needs a value or an error from the start; this empty error is overwritten once the
    // generation has ended.
    Stalled stalled{{}, {}, err(std::string())};
    auto pids = child_processes_running(script);
    // Read before the stop, since the process's entries vanish with it. If there is not exactly
    // one match, both lists stay empty.
    if (pids.size() == 1) {
      stalled.cmdline = proc_entries(pids.front(), "cmdline");
      stalled.environ = proc_entries(pids.front(), "environ");
    }
    if (stop) {
      stop();
      // A stop that misses the process must fail the test, not hang it: the cancel ends it.
      stalled.ended_by_stop = pending.wait_for(20s) == std::future_status::ready;
      // After 20 seconds without an end, the flag turns false and the cancel lets the get() below
      // return.
      if (!stalled.ended_by_stop) manager_->cancel_generation(r.model_id);
    } else {
      manager_->cancel_generation(r.model_id);
    }
    stalled.result = pending.get();
    return stalled;
  }

  testing::ScopedHome home_;
  ai_voice_testing::ScopedFakeWorkerScripts scripts_;
  std::shared_ptr<AiVoiceEngineManager> manager_ = std::make_shared<AiVoiceEngineManager>();
  app_runtime::AppHandle app_;
};

TEST_F(OneShotGenerationTest, GenerateThenShutdownThenTheFile) {
  const auto r = request("qwen3tts", "你好");
  auto result = run_one_shot_ai_voice_generate(app_, r);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output_path, out().string());
  EXPECT_EQ(result->message, "Qwen3-TTS 语音生成完成。");
  // The worker's standard output goes to this log, so replies to both commands can be checked
  // after the process has ended.
  const std::string log = read_file(engine() / "qwen3tts/logs/quillmar_generate.stdout.log");
  EXPECT_THAT(log, HasSubstr("\"generated\""));
  EXPECT_THAT(log, HasSubstr("\"shutdown\""));
}

// A failing exit code is reported as such, and the missing-file message appears only after a clean
// exit. The text "crash" ends with code 3 and "exit1" with code 1.
TEST_F(OneShotGenerationTest, TheExitStatusIsJudgedBeforeTheOutputFile) {
  const struct {
    const char* model;
    const char* text;
    std::string message;
  } cases[] = {
      {"qwen3tts", "exit1", "Qwen3-TTS 生成进程异常退出：exit status: 1。请查看日志：{log}"},
      {"qwen3tts", "no_file", "Qwen3-TTS 未产生输出文件。请查看日志：{log}"},
      {"voxcpm", "crash", "VoxCPM 生成进程异常退出：exit status: 3。请查看日志：{log}"},
      {"indextts2", "no_file", "IndexTTS2 未产生输出文件。请查看日志：{log}"},
  };
  for (const auto& c : cases) {
    // An output left by an earlier case would be taken for this one's, so it is removed first.
    fs::remove(out());
    const auto r = request(c.model, c.text);
    // voxcpm puts its model name into the log's file name, while the other two models here use the
    // plain one.
    const std::string log_name = std::string(c.model) == "voxcpm" ? "quillmar_voxcpm_generate.stderr.log"
                                                                  : "quillmar_generate.stderr.log";
    std::string expected = c.message;
    // The log path depends on the pack, so it is filled in after request(); 5 is the length of
    // "{log}".
    expected.replace(expected.find("{log}"), 5, (fs::path(r.status.engine_dir) / "logs" / log_name).string());
    auto result = run_one_shot_ai_voice_generate(app_, r);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), expected);
  }
}

TEST_F(OneShotGenerationTest, CancelBeforeTheStartStartsNothing) {
  const auto r = request("qwen3tts", "你好");
  // The cancel arrives while nothing is running and is remembered, so the next run for this model
  // is refused.
  manager_->cancel_generation("qwen3tts");
  auto result = run_one_shot_ai_voice_generate(app_, r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), messages::CANCELLED);
  // No logs folder means the run ended before it prepared or launched a process.
  EXPECT_FALSE(fs::exists(engine() / "qwen3tts/logs"));
}

TEST_F(OneShotGenerationTest, CancelDuringTheWaitKillsTheProcessAndDeletesTheOutput) {
  const auto r = request("qwen3tts", "stall");
  auto stalled = run_stalled(r, ".quillmar_qwen3tts_worker.py");
  ASSERT_FALSE(stalled.result);
  EXPECT_EQ(stalled.result.error(), messages::CANCELLED);
  // run_stalled() waits for this file before it cancels, so its absence shows that the partial
  // output was deleted.
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_TRUE(child_processes_running(".quillmar_qwen3tts_worker.py").empty());
  // These two variables belong to the VoxCPM launches and must not leak into another model's
  // process.
  EXPECT_THAT(stalled.environ, Not(Contains(StartsWith("QUILLMAR_AI_CPU_PROFILE="))));
  EXPECT_THAT(stalled.environ, Not(Contains(StartsWith("QUILLMAR_VOXCPM_RUNTIME_MODE="))));
}

TEST_F(OneShotGenerationTest, StoppingEveryWorkerEndsTheRunningProcess) {
  const auto r = request("voxcpm", "stall");
  auto stalled = run_stalled(r, ".quillmar_voxcpm_worker.py", [&] { manager_->terminate(); });
  // Proves that the process was seen running; otherwise the checks below could pass without a
  // process to stop.
  ASSERT_FALSE(stalled.cmdline.empty());
  // False would mean that terminate() missed the process and the fallback cancel ended it.
  EXPECT_TRUE(stalled.ended_by_stop);
  ASSERT_FALSE(stalled.result);
  EXPECT_EQ(stalled.result.error(), messages::CANCELLED);
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_TRUE(child_processes_running(".quillmar_voxcpm_worker.py").empty());
  // The stop is over once it has acted: the next generation runs.
  fs::remove(out());
  auto next = run_one_shot_ai_voice_generate(app_, request("voxcpm", "你好"));
  EXPECT_TRUE(next) << next.error();
}

// Both modes start the same script and differ in arguments, environment and log name. Only mps
// passes --device as well, while the high_performance CPU profile is set for both.
TEST_F(OneShotGenerationTest, TheVoxCpmCommandLinesAndEnvironments) {
  const struct {
    const char* model;
    std::vector<std::string> tail;
    std::vector<std::string> env;
    const char* stderr_log;
  } cases[] = {
      {"voxcpm_mps",
       {"--runtime-mode", "mps", "--device", "mps"},
       {"QUILLMAR_VOXCPM_RUNTIME_MODE=mps", "QUILLMAR_AI_CPU_PROFILE=high_performance"},
       "quillmar_voxcpm_mps_generate.stderr.log"},
      {"voxcpm",
       {"--runtime-mode", "cpu"},
       {"QUILLMAR_VOXCPM_RUNTIME_MODE=cpu", "QUILLMAR_AI_CPU_PROFILE=high_performance"},
       "quillmar_voxcpm_generate.stderr.log"},
  };
  for (const auto& c : cases) {
    // The manager is shared by the cases and each one ends in a cancel, so both ids are finished
    // first to keep an earlier cancel from touching the next run.
    manager_->finish_generation("voxcpm");
    manager_->finish_generation("voxcpm_mps");
    fs::remove(out());
    const auto r = request(c.model, "stall");
    auto stalled = run_stalled(r, ".quillmar_voxcpm_worker.py");
    const fs::path pack = r.status.engine_dir;
    // The request names the pack's own interpreter, yet the process list shows the system one,
    // because the pack's python3 in these tests is a wrapper that hands over to it.
    std::vector<std::string> expected{"/usr/bin/python3", (pack / ".quillmar_voxcpm_worker.py").string(), "--model-dir",
                                      r.status.model_dir.value()};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(stalled.cmdline, expected) << c.model;
    for (const std::string& entry : c.env) EXPECT_THAT(stalled.environ, Contains(entry)) << c.model;
    EXPECT_THAT(stalled.environ, Contains("QUILLMAR_TEST_WRAPPER_PYTHONHOME=" + (pack / "runtime/python").string()));
    EXPECT_TRUE(fs::exists(pack / "logs" / c.stderr_log)) << c.model;
  }
}

// The first flag picks the number that is reported: false gives the second field as an exit code,
// true gives the third as a signal, so 9 reads as SIGKILL.
TEST(ExitStatusTextTest, CodesAndSignals) {
  EXPECT_EQ(exit_status_text({false, 1, 0, false}), "exit status: 1");
  EXPECT_EQ(exit_status_text({true, 0, 9, false}), "signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
