#include "core/runtime/process_utils.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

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

}  // namespace
}  // namespace quillmar::process_utils
