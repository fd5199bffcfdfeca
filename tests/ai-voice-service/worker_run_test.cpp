// The pieces of a worker run that need no worker: event lines, exit texts, the crash
// report, and a start that fails.
#include "ai-voice-service/worker_run.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_env.h"

namespace quillmar::testing::worker_run_cases {
namespace {

using namespace ai_voice_service;

TEST(ServiceWorkerRunTest, OnlyAJsonObjectWithAnEventKeyIsAnEvent) {
  struct Case {
    std::string line;
    bool event;
  };
  const Case cases[] = {
      {R"({"event": "generated"})", true}, {R"(  {"event": 1}  )", true}, {R"({"event": null})", true},
      {R"({"message": "x"})", false},      {R"([{"event": "x"}])", false}, {"not json", false},
      {R"({"event": "x"} trailing)", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_worker_event(c.line).has_value(), c.event) << c.line;
}

TEST(ServiceWorkerRunTest, ExitStatusTexts) {
  using process_utils::ExitStatus;
  EXPECT_EQ(exit_status_text(ExitStatus{false, 1, 0, false}), "exit status: 1");
  EXPECT_EQ(exit_status_text(ExitStatus{true, 0, 9, false}), "signal: 9 (SIGKILL)");
  EXPECT_EQ(exit_status_text(ExitStatus{true, 0, 11, true}), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST(ServiceWorkerRunTest, TheCrashReportEndsWithTheLast100LinesOfTheLog) {
  TempDir dir;
  std::string log;
  for (int i = 1; i <= 250; ++i) log += "line " + std::to_string(i) + "\n";
  write_file(dir.path() / "err.log", log);
  const std::string report = crash_report("req-1", process_utils::ExitStatus{true, 0, 9, false},
                                          dir.path() / "out.log", dir.path() / "err.log");
  EXPECT_TRUE(report.starts_with("[CRASH] AI worker 崩溃（进程被信号终止）\n请求 ID: req-1\n退出状态: signal: 9 (SIGKILL)\n"
                                 "stdout 日志: " + (dir.path() / "out.log").string() + "\nstderr 日志: " +
                                 (dir.path() / "err.log").string() + "\n时间: "))
      << report;
  const std::size_t tail = report.find("\n\n[CRASH] stderr 最后 100 行:\n  line 151\n");
  ASSERT_NE(tail, std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("  line 250\n"));
  EXPECT_EQ(report.find("  line 150\n"), std::string::npos);
  // A log that cannot be read as text adds nothing.
  write_file(dir.path() / "err.log", "\xff\xfe");
  EXPECT_EQ(crash_report("r", process_utils::ExitStatus{true, 0, 9, false}, dir.path() / "out.log", dir.path() / "err.log")
                .find("stderr 最后"),
            std::string::npos);
}

TEST(ServiceWorkerRunTest, AMissingInterpreterFailsTheStart) {
  TempDir dir;
  WorkerRun run{voxcpm_python_command(dir.path() / "no-python"), nlohmann::json::object(), "r",
                dir.path() / "logs" / "out.log", dir.path() / "logs" / "err.log", std::nullopt};
  const auto ran = run_worker_jsonl(std::move(run));
  ASSERT_FALSE(ran.has_value());
  EXPECT_TRUE(ran.error().starts_with("启动 AI worker 失败：")) << ran.error();
}

}  // namespace
}  // namespace quillmar::testing::worker_run_cases
