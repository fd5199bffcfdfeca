/*
 * Runs shell scripts in place of the plug-in helper and checks the whole path of a run: finding a
 * helper beside the program, refusing one that is a link or writable by everyone, starting it,
 * draining its output and turning its end into an answer or an error text. Scripts live in a
 * temporary folder owned by the fixture. The last tests cover waiting on a child with a limit and
 * the check of a VST3 bundle, which an environment variable turns on.
 */
#include "core/dsp_rack/plugin_host_runner.h"

#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::dsp_rack_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Small stand-ins for the helper: a shell script per case.
class RunnerTest : public ::testing::Test {
 protected:
  // The mode is set after writing because the script must be executable to be started; tests pass
  // another mode to get a helper that should be refused.
  fs::path script(const std::string& name, const std::string& body, fs::perms perms = fs::perms(0755)) {
    const fs::path path = dir_.path() / name;
    testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, perms);
    return path;
  }
  // The running number gives each call its own script file, so one test can run several bodies.
  Result<std::string> run(const std::string& body, std::chrono::nanoseconds limit = PLUGIN_HOST_TIME_LIMIT) {
    return run_plugin_host(script("helper-" + std::to_string(++count_), body), {"scan", "/x.vst3"}, limit);
  }

  testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(RunnerTest, ALinkOrAWorldWritableCandidateIsPassedOverForTheNext) {
  const fs::path bin = dir_.path() / "bin";
  const fs::path libexec = dir_.path() / "libexec" / "quillmar";
  fs::create_directories(bin);
  fs::create_directories(libexec);
  const fs::path program = bin / "Quillmar";
  testing::write_file(program, "");
  const fs::path real = script("libexec/quillmar/quillmar-plugin-host", "exit 0");
  const fs::path beside = bin / "quillmar-plugin-host";
  const fs::path installed = libexec / "quillmar-plugin-host";
  // The places tried, in order, without "..": what a window without its helper names.
  EXPECT_EQ(plugin_host_candidates_beside(program), (std::vector<fs::path>{beside, installed}));
  // A bare program name has no folder to look beside, so there are no candidates.
  EXPECT_TRUE(plugin_host_candidates_beside("Quillmar").empty());

  // The link leads to the very helper that is accepted at its own path, so being a link is the
  // only reason it is passed over.
  fs::create_symlink(real, beside);
  EXPECT_EQ(plugin_host_path_beside(program), installed);
  fs::remove(beside);

  script("bin/quillmar-plugin-host", "exit 0", fs::perms(0777));
  ::chmod(beside.c_str(), 0777);  // past the umask
  EXPECT_EQ(plugin_host_path_beside(program), installed);
  // Same file, narrower mode: it is chosen again, so the write permission for everyone was what
  // ruled it out.
  fs::permissions(beside, fs::perms(0755));
  EXPECT_EQ(plugin_host_path_beside(program), beside);

  fs::remove(beside);
  // A directory of the right name is not a helper, and the installed one is gone too, so nothing
  // is left to choose.
  fs::create_directory(beside);
  fs::remove(real);
  EXPECT_EQ(plugin_host_path_beside(program), std::nullopt);
}

TEST_F(RunnerTest, AnUntrustedHelperIsNeverStarted) {
  // The script creates this file when it runs. Its absence at the end proves that neither attempt
  // got as far as starting it, which an error alone would not show.
  const fs::path marker = dir_.path() / "ran";
  const fs::path real = script("real", "touch '" + marker.string() + "'");
  const fs::path link = dir_.path() / "link";
  fs::create_symlink(real, link);
  auto linked = run_plugin_host(link, {"scan"});
  ASSERT_FALSE(linked);
  EXPECT_THAT(linked.error(), StartsWith("failed to start plugin host sidecar: "));
  ::chmod(real.c_str(), 0777);
  EXPECT_FALSE(run_plugin_host(real, {"scan"}));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RunnerTest, OutcomesBecomeTheirTexts) {
  struct Case {
    std::string name;
    std::string body;
    std::string answer;  // the whole stdout of a success, or the whole error
    bool ok;
  };
  // Success returns stdout untouched, line feed included. On failure both outputs are trimmed and
  // the non-empty ones joined with " / ", so "out\n" and "err\n" with exit 3 become "3: out /
  // err".
  const std::vector<Case> cases = {
      {"success keeps the line feed", R"(printf '{"ok":true}\n')", "{\"ok\":true}\n", true},
      {"exit 1 with JSON", R"(printf '  {"ok":false,"error":"bad"}\n'; exit 1)",
       R"(plugin host exited with exit status: 1: {"ok":false,"error":"bad"})", false},
      {"both outputs", "echo out; echo err >&2; exit 3", "plugin host exited with exit status: 3: out / err", false},
      {"only stderr", "echo err >&2; exit 2", "plugin host exited with exit status: 2: err", false},
      {"nothing at all", "exit 1", "plugin host exited with exit status: 1: ", false},
      {"arguments reach the helper", R"(printf '%s|' "$@")", "scan|/x.vst3|", true},
  };
  for (const auto& c : cases) {
    auto answer = run(c.body);
    ASSERT_EQ(answer.has_value(), c.ok) << c.name << ": " << (answer ? *answer : answer.error());
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer) << c.name;
  }
}

TEST_F(RunnerTest, ASignalIsNamed) {
  // $$ is the shell's own process id, so the helper itself dies by the signal and does not merely
  // report a child's exit status.
  auto answer = run("echo dying >&2; kill -SEGV $$");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("plugin host exited with signal: 11 (SIGSEGV)"));
  EXPECT_THAT(answer.error(), EndsWith(": dying"));
}

TEST_F(RunnerTest, AHangIsKilledAfterTheLimitWithOnlyItsStandardError) {
  // exec turns the shell into the sleep, so the process being killed is the one that hangs and no
  // child stays behind with the pipes.
  auto answer = run("echo printed; echo 'still loading' >&2; exec sleep 30", std::chrono::milliseconds(300));
  ASSERT_FALSE(answer);
  // The limit of 300 ms is shown in seconds, and "printed" from stdout is left out.
  EXPECT_EQ(answer.error(), "plugin host timed out after 0.3s: still loading");
}

TEST_F(RunnerTest, AProcessLeftBehindHoldingThePipesDoesNotHoldTheRun) {
  // The background sleep inherits both pipes and keeps them open after the shell has exited. A
  // runner waiting for end of file, not for the exit, would be held for those five seconds.
  auto answer = run("(sleep 5) & printf answer");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "answer");
}

TEST_F(RunnerTest, OutputThatIsNotUtf8IsRefused) {
  // Octal 377 is the byte 0xFF, which never occurs in UTF-8. "ok" fills indexes 0 and 1, so the
  // bad byte is at index 2.
  auto answer = run(R"(printf 'ok\377')");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("plugin host stdout is not UTF-8: "));
  EXPECT_THAT(answer.error(), HasSubstr("index 2"));
}

TEST_F(RunnerTest, BothPipesAreDrainedWhileTheHelperRuns) {
  // Each stream alone fills its pipe many times over; a runner that read one stream after
  // the other, or only after the exit, would stall here.
  auto answer = run(
      "head -c 1048576 /dev/zero | tr '\\0' a >&2 & head -c 1048576 /dev/zero | tr '\\0' b; wait; "
      "head -c 1048576 /dev/zero | tr '\\0' c >&2");
  ASSERT_TRUE(answer) << answer.error().substr(0, 200);
  // Exactly the stdout bound, which is still accepted; only more than that is an error.
  EXPECT_EQ(answer->size(), 1048576u);
  EXPECT_EQ(answer->find_first_not_of('b'), std::string::npos);
}

TEST_F(RunnerTest, EachOutputIsKeptOnlyUpToItsBound) {
  // 8 MiB on each stream: drained to the end (the helper ends by itself), kept only in part.
  auto flood = run("head -c 8388608 /dev/zero | tr '\\0' b");
  ASSERT_FALSE(flood);
  // Too much stdout fails the run even though the script exits with 0, since a cut answer would be
  // incomplete.
  EXPECT_EQ(flood.error(), "plugin host stdout exceeds 1048576 bytes");

  auto failed = run("head -c 8388608 /dev/zero | tr '\\0' e >&2; exit 1");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("plugin host exited with exit status: 1: eee"));
  // Excess stderr is simply cut: the message is the prefix plus exactly the stderr limit.
  EXPECT_EQ(failed.error().size(), std::string("plugin host exited with exit status: 1: ").size() + PLUGIN_HOST_STDERR_LIMIT);
}

TEST_F(RunnerTest, TheHelperGetsACleanedEnvironment) {
  testing::ScopedEnv env;
  env.set("QUILLMAR_PLUGIN_HOST_PATH", "/elsewhere");
  env.set("LD_PRELOAD", "/tmp/inject.so");
  env.set("QUILLMAR_KEEP_ME", "kept");
  auto answer = run(R"(printf '%s,%s,%s' "$QUILLMAR_PLUGIN_HOST_PATH" "$LD_PRELOAD" "$QUILLMAR_KEEP_ME")");
  ASSERT_TRUE(answer) << answer.error();
  // The shell expands an unset variable to nothing, so the two empty fields are the removed
  // variables, while an unrelated one passes through.
  EXPECT_EQ(*answer, ",,kept");
}

TEST_F(RunnerTest, WaitingWithALimitKillsOnlyWhatOutlivesIt) {
  auto ended = process_utils::spawn(process_utils::Command("/bin/true"));
  ASSERT_TRUE(ended);
  ::usleep(100000);
  wait_with_timeout_or_kill(*ended, std::chrono::seconds(5));
  // The child had ended before the wait began, and the wait collected it, so there is no status
  // left to fetch.
  EXPECT_FALSE(ended->try_wait());  // already reaped

  auto hanging = process_utils::spawn(process_utils::Command("/bin/sleep").arg("30"));
  ASSERT_TRUE(hanging);
  // The id is copied before the wait, because the child is gone afterwards.
  const pid_t pid = hanging->pid();
  wait_with_timeout_or_kill(*hanging, std::chrono::milliseconds(100));
  // Signal 0 delivers nothing and only asks whether the process exists. A killed but unreaped
  // child would still exist, so failure here proves both steps.
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
}

TEST_F(RunnerTest, TheBundleCheckIsOnOnlyForOneAndChecksEveryPart) {
  const fs::path bundle = dir_.path() / "Gain.vst3";
  const fs::path so = bundle / "Contents" / "x86_64-linux" / "Gain.so";
  testing::write_file(so, "ELF");
  fs::permissions(so, fs::perms(0644));
  testing::ScopedEnv env;
  ::chmod(so.c_str(), 0666);
  // The library is writable by everyone at this point, so a check that ran would refuse it.
  // Passing, even for a bundle that does not exist, shows that these values leave the check off.
  for (const char* off : {"true", "yes", "2", "", "0"}) {
    env.set(std::string(REQUIRE_SIGNATURE_ENV), off);
    EXPECT_TRUE(verify_vst3_signature(bundle)) << off;
    EXPECT_TRUE(verify_vst3_signature(dir_.path() / "missing.vst3")) << off;
  }
  // Surrounding spaces are ignored, so this counts as "1" and turns the check on.
  env.set(std::string(REQUIRE_SIGNATURE_ENV), " 1 ");
  auto refused = verify_vst3_signature(bundle);
  ASSERT_FALSE(refused);
  // The message names the bundle and then the part inside it that failed, with the reason.
  EXPECT_EQ(refused.error(), "插件代码签名校验失败(可能被篡改),拒绝加载:" + bundle.string() + "(" + so.string() +
                                 ": writable by every user)");
  fs::permissions(so, fs::perms(0644));
  EXPECT_TRUE(verify_vst3_signature(bundle));
  fs::create_symlink(bundle, dir_.path() / "Linked.vst3");
  // The bundle itself has just passed, so the refusal is for the link.
  EXPECT_FALSE(verify_vst3_signature(dir_.path() / "Linked.vst3"));
  EXPECT_THAT(verify_vst3_signature(dir_.path() / "missing.vst3").error(), HasSubstr("cannot be read"));
}

}  // namespace
}  // namespace quillmar::dsp_rack_commands
