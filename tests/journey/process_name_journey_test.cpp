// The window as the system's process lists show it: ps and top name the window's process
// "Quillmar" (its main thread's name), while its worker threads keep their own names there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::journey {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A /proc name file's text without its line feed.
std::string proc_name(const fs::path& file) {
  std::string text = read_file(file);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    names.push_back(proc_name(task.path() / "comm"));
  }
  return names;
}

TEST(ProcessNameJourney, PsNamesTheWindowQuillmarAndItsWorkerThreadsKeepTheirNames) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "process-name", .library_assets = 3});
  journey.start();
  journey.wait_until("the list", [](const FrameDump& f) { return shows_window(f, "list"); });
  journey.screenshot("window");

  const pid_t pid = journey.window_process_id();
  const std::string proc = "/proc/" + std::to_string(pid);
  // What ps -e and top show in their command column.
  EXPECT_EQ(proc_name(proc + "/comm"), "Quillmar");
  EXPECT_EQ(proc_name(proc + "/task/" + std::to_string(pid) + "/comm"), "Quillmar");
  // The log writer names itself when it starts, after the process was named (the kernel
  // keeps 15 bytes of "quillmar-diagnostic-writer").
  const std::vector<std::string> threads = thread_names(pid);
  EXPECT_THAT(threads, Contains("quillmar-diagno"));
  EXPECT_THAT(threads, Not(Contains("main")));

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  // The main thread's lines in the window's log still name it "main".
  const std::string log = read_file(journey.home() / ".local/share/quillmar/DiagnosticLogs/app-events.log");
  EXPECT_THAT(log, HasSubstr("thread=\"main\""));
  EXPECT_THAT(log, Not(HasSubstr("thread=\"Quillmar\"")));
}

}  // namespace
}  // namespace quillmar::testing::journey
