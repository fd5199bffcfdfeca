// The test programs' main: GoogleTest's, with what the code under test writes to stderr
// held back per test. The engines log a line for every step, so a failing test's own
// message drowned among thousands of lines; now a passing test's log is dropped and a
// failing one's last lines follow its failure. QUILLMAR_TEST_STDERR=1 passes stderr
// through as it comes.
//
// Each test program runs in a home of its own inside the build tree's test home, removed
// as the program ends, whether its tests passed or failed: what they leave in the home (a
// recording under Documents, a bridge's session folder, the event log) goes with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_env.h"

namespace {

constexpr std::size_t kTailLines = 80;

class HeldStderr : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { begin(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (held_ == nullptr) return;
    std::fflush(stderr);
    if (info.result()->Failed()) print_tail(info);
    end();
  }

 private:
  void begin() {
    held_ = std::tmpfile();
    if (held_ == nullptr) return;
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ < 0 || ::dup2(::fileno(held_), STDERR_FILENO) < 0) {
      if (saved_ >= 0) ::close(saved_);
      saved_ = -1;
      std::fclose(held_);
      held_ = nullptr;
    }
  }

  void end() {
    std::fflush(stderr);
    (void)::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::fclose(held_);
    held_ = nullptr;
  }

  void print_tail(const ::testing::TestInfo& info) {
    std::rewind(held_);
    std::deque<std::string> tail;
    std::size_t total = 0;
    std::string line;
    for (int c = std::fgetc(held_); c != EOF; c = std::fgetc(held_)) {
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
      tail.push_back(std::move(line));
      line.clear();
      ++total;
      if (tail.size() > kTailLines) tail.pop_front();
    }
    if (!line.empty()) {
      tail.push_back(std::move(line));
      ++total;
      if (tail.size() > kTailLines) tail.pop_front();
    }
    if (total == 0) return;
    std::printf("---- %s.%s logged %zu lines; the last %zu ----\n", info.test_suite_name(), info.name(), total,
                tail.size());
    for (const auto& kept : tail) std::printf("%s\n", kept.c_str());
    std::printf("---- end of log ----\n");
    std::fflush(stdout);
  }

  std::FILE* held_ = nullptr;
  int saved_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  // As the window does at start-up: a helper that died is a failed write, not the end of
  // the process (a plug-in host crashing mid-command would otherwise kill the test).
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  // A test program started by a test of its own (a death test's child, a process a test
  // kills) keeps the home it is given: the test that started it looks there.
  constexpr const char* kProgramHome = "QUILLMAR_TEST_PROGRAM_HOME";
  std::optional<quillmar::testing::TempDir> home;
  quillmar::testing::ScopedEnv env;
  if (std::getenv(kProgramHome) == nullptr) {
    std::filesystem::create_directories(QUILLMAR_TEST_HOME);
    home.emplace(QUILLMAR_TEST_HOME);
    for (const auto& [name, folder] :
         {std::pair{"HOME", ""}, std::pair{"XDG_DATA_HOME", ".local/share"}, std::pair{"XDG_CONFIG_HOME", ".config"},
          std::pair{"XDG_STATE_HOME", ".local/state"}, std::pair{"XDG_CACHE_HOME", ".cache"}}) {
      env.set(name, (home->path() / folder).string());
    }
    env.set(kProgramHome, home->path().string());
  }
  const char* passthrough = std::getenv("QUILLMAR_TEST_STDERR");
  if (passthrough == nullptr || std::string(passthrough) != "1") {
    ::testing::UnitTest::GetInstance()->listeners().Append(new HeldStderr);
  }
  return RUN_ALL_TESTS();
}
