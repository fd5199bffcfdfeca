#include "core/ai_voice/worker_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ai_voice_testing::next_event;
using ai_voice_testing::spawn_fake_worker;
using ::testing::HasSubstr;
using testing::read_file;
using testing::split_lines;
using testing::TempDir;

// A fake worker wrapped as the manager would hold it, with an application handle whose
// events the test reads.
class FakeWorkerTest : public ::testing::Test {
 protected:
  FakeWorkerTest() {
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    core_events_ = std::move(receiver);
    app_ = app_runtime::AppHandle::builder().event_sink(std::move(sender)).build();
  }

  AiVoiceWorkerProcess start(const std::string& mode) {
    auto worker = build_worker_process(spawn_fake_worker(mode), log_, app_);
    if (!worker) throw std::runtime_error(worker.error());
    return std::move(*worker);
  }

  std::vector<app_runtime::CoreEvent> drain_core_events() {
    std::vector<app_runtime::CoreEvent> events;
    while (auto event = core_events_.try_recv()) events.push_back(std::move(*event));
    return events;
  }

  TempDir dir_;
  fs::path log_ = dir_.path() / "quillmar_worker.stdout.log";
  Receiver<app_runtime::CoreEvent> core_events_;
  app_runtime::AppHandle app_;
};

TEST_F(FakeWorkerTest, EventsProgressAndPerfLinesOfAGeneration) {
  AiVoiceWorkerProcess worker = start("ready");
  ASSERT_TRUE(next_event(worker, "ready"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(write_worker_line(
      worker, R"({"command":"generate","id":"quillmar-voxcpm-1","text":"你好","output_path":"/o.wav"})"));
  auto generated = next_event(worker, "generated");
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(generated);
  EXPECT_EQ(generated->request_id, "quillmar-voxcpm-1");
  EXPECT_EQ(generated->output_path, "/o.wav");
  EXPECT_THAT(stderr_text,
              HasSubstr("[Quillmar][ai-voice][perf] fake.generate.done elapsed_ms=12.5 text_chars=2 output=/o.wav\n"));

  std::vector<std::pair<std::string, std::string>> progress;
  for (const auto& event : drain_core_events()) {
    ASSERT_EQ(event.name, "quillmar-ai-voice-progress");
    progress.emplace_back(event.payload["phase"], event.payload["desc"]);
  }
  EXPECT_EQ(progress,
            (std::vector<std::pair<std::string, std::string>>{{"ready", ""}, {"generate", "半途"}, {"done", ""}}));
  terminate_worker(worker);
}

TEST_F(FakeWorkerTest, EveryLineIsCopiedIntoTheLogWhichIsEmptiedAtStart) {
  testing::write_file(log_, "a line of the previous worker\n");
  AiVoiceWorkerProcess worker = start("ready");
  ASSERT_TRUE(next_event(worker, "ready"));
  ASSERT_TRUE(write_worker_line(worker, R"({"command":"generate","id":"n","text":"noise"})"));
  ASSERT_TRUE(next_event(worker, "generated")) << "a 20,000-byte line and a line of text do not stop the reader";
  terminate_worker(worker);
  const auto lines = split_lines(read_file(log_));
  ASSERT_GE(lines.size(), 7u);
  EXPECT_THAT(lines[0], HasSubstr(R"("event": "ready")"));
  EXPECT_EQ(lines[1], "hello");
  EXPECT_EQ(lines[2], std::string(20000, 'x')) << "the \r of \r\n is not part of the line";
  EXPECT_THAT(lines.back(), HasSubstr(R"("event": "shutdown")"));
  EXPECT_THAT(read_file(log_), ::testing::Not(HasSubstr("previous worker")));
}

TEST_F(FakeWorkerTest, AWorkerThatCrashedIsNoLongerRunning) {
  AiVoiceWorkerProcess worker = start("ready");
  ASSERT_TRUE(next_event(worker, "ready"));
  ASSERT_TRUE(worker_is_running(worker));
  ASSERT_TRUE(write_worker_line(worker, R"({"command":"generate","id":"c","text":"crash"})"));
  EXPECT_FALSE(next_event(worker, "generated")) << "the channel reports the end";
  worker.child.await_end(std::chrono::seconds(30));
  EXPECT_FALSE(worker_is_running(worker));
  EXPECT_FALSE(worker.reader->joinable()) << "the reader was joined";
}

TEST_F(FakeWorkerTest, AWriteToAWorkerThatHasGoneFailsWithoutASignal) {
  AiVoiceWorkerProcess worker = start("exit_now");
  const pid_t pid = worker.child.pid();
  worker.child.await_end(std::chrono::seconds(30));
  EXPECT_FALSE(worker_is_running(worker));
  auto wrote = write_worker_line(worker, R"({"command":"generate","id":"late","text":"x"})");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), "Broken pipe");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE is left pending";
  terminate_worker(worker);  // the shutdown write fails silently; nothing is killed
  EXPECT_FALSE(ai_voice_testing::process_exists(pid));
}

TEST_F(FakeWorkerTest, TerminationLeavesNoChild) {
  struct Case {
    const char* mode;
    const char* how;
  };
  for (const Case& c : {Case{"ready", "answers the shutdown line"}, Case{"silent", "ends at the end of its input"},
                        Case{"hang", "killed after the grace period"}}) {
    SCOPED_TRACE(c.how);
    AiVoiceWorkerProcess worker = start(c.mode);
    const pid_t pid = worker.child.pid();
    if (std::string(c.mode) != "silent") {
      ASSERT_TRUE(next_event(worker, "ready"));
    }
    terminate_worker(worker);
    EXPECT_FALSE(ai_voice_testing::process_exists(pid));
    EXPECT_FALSE(worker.reader->joinable());
    EXPECT_FALSE(worker_is_running(worker));
  }
}

TEST_F(FakeWorkerTest, ADroppedRecordTerminatesItsWorker) {
  pid_t pid = 0;
  {
    AiVoiceWorkerProcess worker = start("hang");
    pid = worker.child.pid();
    ASSERT_TRUE(next_event(worker, "ready"));
  }
  EXPECT_FALSE(ai_voice_testing::process_exists(pid));
}

TEST_F(FakeWorkerTest, AStartErrorEndsTheEventStream) {
  AiVoiceWorkerProcess worker = start("error");
  auto error = next_event(worker, "error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "语音服务异常退出");
  EXPECT_FALSE(error->request_id);
  EXPECT_FALSE(next_event(worker, "ready"));
  terminate_worker(worker);
}

TEST_F(FakeWorkerTest, AChildWithoutPipesIsRefused) {
  process_utils::Command command("/usr/bin/python3");
  command.arg("-c").arg("pass");
  auto no_input = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Pipe);
  ASSERT_TRUE(no_input);
  auto refused = build_worker_process(std::move(*no_input), log_, app_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "无法打开 AI 服务输入通道");
  auto no_output = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Null);
  ASSERT_TRUE(no_output);
  auto refused_output = build_worker_process(std::move(*no_output), log_, app_);
  ASSERT_FALSE(refused_output);
  EXPECT_EQ(refused_output.error(), "无法打开 AI 服务输出通道");
}

TEST_F(FakeWorkerTest, TheOneShotReaderLogsAndReportsWithoutEvents) {
  process_utils::Command command("/usr/bin/python3");
  command.arg("-B").arg(ai_voice_testing::fake_worker_script().string()).arg("ready");
  auto child =
      process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe, process_utils::Stdio::Null);
  ASSERT_TRUE(child);
  UniqueFd output(child->take_stdout());
  std::thread reader = spawn_one_shot_output_reader(log_, std::move(output), app_);
  UniqueFd input(child->take_stdin());
  const std::string commands = "{\"command\":\"generate\",\"id\":\"o\",\"text\":\"x\"}\n{\"command\":\"shutdown\"}\n";
  ASSERT_EQ(::write(input.get(), commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
  input.reset();
  EXPECT_EQ(child->wait().value_or(-1), 0);
  reader.join();
  const auto lines = split_lines(read_file(log_));
  ASSERT_EQ(lines.size(), 5u);  // ready, progress, perf, generated, shutdown
  std::vector<std::string> phases;
  for (const auto& event : drain_core_events()) phases.push_back(event.payload["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"ready", "generate", "done", "shutdown"}));
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
