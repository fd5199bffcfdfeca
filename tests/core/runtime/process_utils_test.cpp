#include "core/runtime/process_utils.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/support/wait.h"

extern char** environ;

namespace quillmar::process_utils {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::ScopedEnv;
using quillmar::testing::TempDir;

// The child's environment as /usr/bin/env -0 prints it (NUL-separated, so values with
// line feeds stay whole).
std::vector<std::string> env_of_child(const Command& command) {
  auto output = run_command(command);
  EXPECT_TRUE(output) << (output ? "" : output.error());
  if (!output) return {};
  EXPECT_EQ(output->exit_code, 0) << output->stderr_text;
  std::vector<std::string> entries;
  std::string_view text = output->stdout_text;
  while (!text.empty()) {
    const auto end = text.find('\0');
    entries.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

std::map<std::string, std::string> as_map(const std::vector<std::string>& entries) {
  std::map<std::string, std::string> out;
  for (const auto& entry : entries) {
    const auto eq = entry.find('=');
    out[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  return out;
}

std::vector<std::string> parent_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

Command env_command() {
  Command command("/usr/bin/env");
  command.arg("-0");
  return command;
}

TEST(ProcessUtilsHygiene, StrippedVariablesNeverReachTheChild) {
  ScopedEnv env;
  for (std::string_view name : SENSITIVE_HELPER_ENV_VARS) env.set(std::string(name), "secret-" + std::string(name));
  // Loader variables with values the loader would act on if they got through.
  env.set("LD_PRELOAD", "/nonexistent/libinject.so");
  env.set("QUILLMAR_TEST_KEPT", "kept value");

  const auto child = as_map(env_of_child(env_command()));
  ASSERT_FALSE(child.empty());
  for (std::string_view name : SENSITIVE_HELPER_ENV_VARS) EXPECT_FALSE(child.contains(std::string(name))) << name;
  EXPECT_EQ(child.at("PATH"), std::getenv("PATH"));
  EXPECT_EQ(child.at("HOME"), std::getenv("HOME"));
  EXPECT_EQ(child.at("QUILLMAR_TEST_KEPT"), "kept value");
  // The program's own environment is untouched.
  EXPECT_STREQ(std::getenv("QUILLMAR_AI_VOICE_SERVICE_TOKEN"), "secret-QUILLMAR_AI_VOICE_SERVICE_TOKEN");
}

TEST(ProcessUtilsHygiene, ExplicitStripWorksOnAnyCommandAndLastChangeWins) {
  ScopedEnv env;
  env.set("DYLD_INSERT_LIBRARIES", "/x.dylib");
  Command command = env_command();
  // Set before the strip: dropped. Set after: passed on, as the caller asked.
  command.env("LD_LIBRARY_PATH", "/before");
  command.env("QUILLMAR_UPDATER_PUBLIC_KEY", "before");
  strip_sensitive_helper_env(command);
  command.env("PYTHONPATH", "/opt/worker");
  command.env("LD_LIBRARY_PATH", "/after");

  const auto child = as_map(env_of_child(command));
  EXPECT_FALSE(child.contains("DYLD_INSERT_LIBRARIES"));
  EXPECT_FALSE(child.contains("QUILLMAR_UPDATER_PUBLIC_KEY"));
  EXPECT_EQ(child.at("PYTHONPATH"), "/opt/worker");
  EXPECT_EQ(child.at("LD_LIBRARY_PATH"), "/after");
}

TEST(ProcessUtilsHygiene, WithNothingToStripChildSeesParentPlusCallerSettings) {
  ScopedEnv env;
  for (std::string_view name : SENSITIVE_HELPER_ENV_VARS) env.unset(std::string(name));
  env.set("QUILLMAR_TEST_MULTILINE", "a\nb");
  Command command = env_command();
  command.env("QUILLMAR_TEST_ADDED", "1");

  std::vector<std::string> expected = parent_environment();
  expected.push_back("QUILLMAR_TEST_ADDED=1");
  EXPECT_EQ(child_environment(command), expected);
  EXPECT_EQ(env_of_child(command), expected);
}

TEST(ProcessUtilsHygiene, EnvRemoveDropsAnInheritedVariable) {
  ScopedEnv env;
  env.set("QUILLMAR_TEST_GONE", "x");
  Command command = env_command();
  command.env_remove("QUILLMAR_TEST_GONE");
  EXPECT_FALSE(as_map(child_environment(command)).contains("QUILLMAR_TEST_GONE"));
}

TEST(ProcessUtilsSpawn, ArgumentsPassVerbatimWithoutAShell) {
  Command command("/usr/bin/printf");
  command.args({"%s|", "a b", "$HOME", "; rm -rf x", "'q'"});
  auto output = run_command(command);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "a b|$HOME|; rm -rf x|'q'|");
}

TEST(ProcessUtilsSpawn, ExitCodesAndStartFailures) {
  auto failed = run_command(Command("/usr/bin/false"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 1);

  auto via_path = run_command(Command("true"));
  ASSERT_TRUE(via_path) << via_path.error();
  EXPECT_EQ(via_path->exit_code, 0);

  auto missing = run_command(Command("/nonexistent/quillmar-helper"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("failed to start /nonexistent/quillmar-helper: ")) << missing.error();
}

TEST(ProcessUtilsSpawn, AnOpenFileRunsEvenWhenItsPathNowNamesAnother) {
  TempDir dir;
  const fs::path path = dir.path() / "helper";
  testing::write_file(path, "#!/bin/sh\nprintf checked\n");
  fs::permissions(path, fs::perms(0755));
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Swapped after the check: the started program is still the one that was opened.
  fs::rename(path, dir.path() / "moved");
  testing::write_file(path, "#!/bin/sh\nprintf swapped\n");
  fs::permissions(path, fs::perms(0755));
  Command command(path);
  command.executable_fd(fd);
  auto output = run_command(command);
  ::close(fd);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "checked");
}

TEST(ProcessUtilsSpawn, ANonBlockingWaitKillAndTheWayAChildEnded) {
  auto sleeper = spawn(Command("/bin/sleep").arg("30"));
  ASSERT_TRUE(sleeper);
  auto running = sleeper->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(sleeper->kill());
  auto killed = sleeper->wait_status();
  ASSERT_TRUE(killed);
  EXPECT_EQ(*killed, (ExitStatus{true, 0, SIGKILL, false}));

  auto exiting = spawn(Command("/bin/sh").arg("-c").arg("exit 7"));
  ASSERT_TRUE(exiting);
  exiting->await_end(std::chrono::seconds(10));
  auto ended = exiting->try_wait();
  ASSERT_TRUE(ended && ended->has_value());
  EXPECT_EQ(**ended, (ExitStatus{false, 7, 0, false}));
  EXPECT_FALSE(exiting->try_wait());  // already reaped
}

TEST(ProcessUtilsSpawn, WorkingFolderAndStandardError) {
  TempDir dir;
  Command pwd("/bin/pwd");
  pwd.current_dir(dir.path());
  auto output = run_command(pwd);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_text, fs::canonical(dir.path()).string() + "\n");

  auto listing = run_command(Command("/bin/ls").arg("/nonexistent-quillmar"));
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->exit_code, 0);
  EXPECT_TRUE(listing->stdout_text.empty());
  EXPECT_NE(listing->stderr_text.find("nonexistent-quillmar"), std::string::npos);
}

// A watched child is heard once it has ended: its exit and the end of its standard error,
// however much it wrote there (more than a pipe holds) and though a program it left running
// still holds the stream open.
TEST(ProcessUtilsSpawn, AWatchedChildSaysHowItEndedAndTheEndOfItsErrors) {
  struct Case {
    const char* name;
    const char* script;
    ExitStatus status;
    std::string tail;
  };
  const Case cases[] = {
      {"quiet success", "exit 0", {.code = 0}, ""},
      {"a failure with a cause", "echo 'no handler' >&2; exit 3", {.code = 3}, "no handler\n"},
      {"a flood, then the cause, leaving a program behind",
       "head -c 200000 /dev/zero | tr '\\0' x >&2; echo ' last words' >&2; sleep 30 & exit 4", {.code = 4},
       std::string(WATCHED_STDERR_TAIL - 12, 'x') + " last words\n"},
      {"a signal", "kill -TERM $$", {.signaled = true, .signal = SIGTERM}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Heard {
      std::mutex lock;
      std::optional<std::pair<ExitStatus, std::string>> ended;
    };
    auto heard = std::make_shared<Heard>();
    ASSERT_TRUE(spawn_detached_watched(Command("/bin/sh").arg("-c").arg(c.script),
                                       [heard](const ExitStatus& status, std::string said) {
                                         std::lock_guard guard(heard->lock);
                                         heard->ended.emplace(status, std::move(said));
                                       }));
    ASSERT_TRUE(quillmar::testing::wait_until([&] {
      std::lock_guard guard(heard->lock);
      return heard->ended.has_value();
    }));
    std::lock_guard guard(heard->lock);
    EXPECT_EQ(heard->ended->first.signaled, c.status.signaled);
    if (c.status.signaled) {
      EXPECT_EQ(heard->ended->first.signal, c.status.signal);
    } else {
      EXPECT_EQ(heard->ended->first.code, c.status.code);
    }
    EXPECT_EQ(heard->ended->second, c.tail);
  }
}

TEST(ProcessUtilsSpawn, PipesCarryInputAndOutput) {
  auto child = spawn(Command("/usr/bin/cat"), Stdio::Pipe, Stdio::Pipe, Stdio::Null);
  ASSERT_TRUE(child) << child.error();
  const std::string line = "{\"type\":\"ping\"}\n";
  ASSERT_EQ(::write(child->stdin_fd(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  child->close_stdin();
  std::string echoed;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(child->stdout_fd(), buffer, sizeof buffer)) > 0) echoed.append(buffer, got);
  EXPECT_EQ(echoed, line);
  auto code = child->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}


// A descriptor of this program that a library opened without close-on-exec (a file, both
// ends of a pipe) never reaches a child: its shell lists 0, 1 and 2 only.
TEST(ProcessUtilsDescriptors, AChildSeesOnlyItsStandardStreams) {
  TempDir dir;
  const int file = ::open((dir.path() / "open file").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(file, 0);
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  auto listing = run_command(Command("/bin/sh").arg("-c").arg("ls /proc/$$/fd"));
  ::close(file);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->stdout_text, "0\n1\n2\n");
}

// Whether the process (a grandchild: not ours to wait for) ends within the patience.
bool ends(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd entry{fd, POLLIN, 0};
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(quillmar::testing::kPatience);
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(patience.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready == 1;
}

// What a child started in the background dies with it: when the child is killed (a time
// limit's kill), when it ends by itself and is reaped, and at the program's exit (the
// sweep of every group still alive, SIGTERM before SIGKILL).
TEST(ProcessUtilsGroups, WhatAChildStartedDiesWithIt) {
  enum class End { Killed, Reaped, AtExit };
  for (const End end : {End::Killed, End::Reaped, End::AtExit}) {
    SCOPED_TRACE(end == End::Killed ? "killed" : end == End::Reaped ? "reaped" : "at exit");
    // The shell prints its background sleep's number, then waits for it (or, for the reap,
    // ends at once and leaves it).
    const std::string script = end == End::Reaped ? "sleep 1000 & echo $!" : "sleep 1000 & echo $!; wait";
    auto child = spawn(Command("/bin/sh").arg("-c").arg(script), Stdio::Null, Stdio::Pipe);
    ASSERT_TRUE(child) << child.error();
    std::string line;
    char c = 0;
    while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_FALSE(line.empty());
    const pid_t background = static_cast<pid_t>(std::stol(line));
    switch (end) {
      case End::Killed:
        ASSERT_TRUE(child->kill());
        break;
      case End::Reaped:
        break;
      case End::AtExit:
        end_child_groups(std::chrono::milliseconds(100));
        break;
    }
    auto status = child->wait_status();
    ASSERT_TRUE(status) << status.error();
    if (end == End::AtExit) {
      EXPECT_EQ(*status, (ExitStatus{true, 0, SIGTERM, false}));
    }
    const bool ended = ends(background);
    EXPECT_TRUE(ended) << "the background sleep outlived its shell";
    if (!ended) ::kill(background, SIGKILL);
  }
}

// An opener's program (a file manager it started) is the user's: it outlives the shell
// that started it, and this program.
TEST(ProcessUtilsGroups, AProgramStartedForTheUserIsLeftAlone) {
  auto child = spawn(Command("/bin/sh").arg("-c").arg("sleep 1000 & echo $!").outlives_window(), Stdio::Null,
                     Stdio::Pipe);
  ASSERT_TRUE(child) << child.error();
  std::string line;
  char c = 0;
  while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  ASSERT_FALSE(line.empty());
  const pid_t background = static_cast<pid_t>(std::stol(line));
  ASSERT_TRUE(child->wait());
  end_child_groups(std::chrono::milliseconds(100));
  EXPECT_EQ(::kill(background, 0), 0) << "the user's program was ended";
  ::kill(background, SIGKILL);
}

}  // namespace
}  // namespace quillmar::process_utils
