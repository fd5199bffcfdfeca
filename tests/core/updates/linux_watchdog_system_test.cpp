/*
 * Checks the bundle identity rules, the start of the app and the disabling of the watchdog's
 * systemd unit against the real file system and real processes. The fixture installs this build
 * once into a shared folder, and cases that damage a bundle work on a copy made of hard links, so
 * they must replace a file before changing it. The remaining tests build small bundles or scripts
 * in temporary folders. Work that goes on in a detached process is observed through files it
 * leaves behind, which the tests wait for.
 */
#include "core/updates/linux_watchdog_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/process_utils.h"
#include "core/updates/update_files.h"
#include "tests/core/updates/update_layout.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::app_update {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The layout the install component writes, made once for the suite from this build.
class InstalledBundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // root_ has to be set before the command is put together, because installed() reads it for the
    // prefix.
    root_ = new TempDir();
    process_utils::Command install(QUILLMAR_CMAKE_COMMAND);
    install.args({"--install", QUILLMAR_BUILD_DIR, "--component", "self_updating", "--strip", "--prefix",
                  installed().string()});
    auto ran = process_utils::run_command(install);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(ran->exit_code, 0) << ran->stderr_text;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  // Dereferences root_, so it is valid only between the suite's set-up and tear-down.
  static fs::path installed() { return root_->path() / "installed" / "Quillmar.app"; }

  // A copy of the installed bundle to change: the files are links to the installed ones,
  // so a case that changes a file replaces it first.
  fs::path copy() {
    const fs::path bundle = scratch_.path() / "Quillmar.app";
    // Hard links save copying the binaries but need both folders on one file system. Directories
    // are made anew, so setting the bundle folder to 0755 gives a known starting mode and does not
    // touch the installed folder.
    fs::copy(installed(), bundle, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    ::chmod(bundle.c_str(), 0755);
    return bundle;
  }

  MacOsUpdateWatchdogState state;
  TempDir scratch_;

 private:
  static TempDir* root_;

 public:
  // These are the values the identity check compares with the bundle's manifest, so the unchanged
  // bundle passes and each case below differs in one respect.
  InstalledBundle() {
    state.identifier = "com.quillmar.app";
    state.executable_name = "Quillmar";
  }
};
TempDir* InstalledBundle::root_ = nullptr;

TEST_F(InstalledBundle, TheInstallWritesTheSelfUpdatingLayout) {
  for (const char* entry : {"bin/Quillmar", "bin/quillmar-plugin-host", "lib", "share/applications/Quillmar.desktop",
                            "bundle.json"}) {
    EXPECT_TRUE(fs::exists(installed() / entry)) << entry;
  }
  // The untouched installation has to pass first; otherwise the refusals below could come from a
  // fault shared by all copies.
  RealWatchdogSystem system;
  auto valid = system.validate_bundle_identity(installed(), state);
  EXPECT_TRUE(valid) << valid.error();
  auto found = current_app_bundle(installed() / "bin" / "Quillmar");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->bundle, installed());
  EXPECT_EQ(found->executable, "Quillmar");
}

TEST_F(InstalledBundle, IdentityLinkAndPermissionRefusals) {
  struct Case {
    const char* name;
    // Takes the path of a fresh copy and damages it in place.
    std::function<void(const fs::path&)> change;
    std::string message;
  };
  const auto replace_program = [](const fs::path& bundle) {
    // Removing the name first breaks the hard link. Writing or changing the mode directly would
    // act on the shared inode and alter the installed program for all later cases.
    fs::remove(bundle / "bin" / "Quillmar");
    write_file(bundle / "bin" / "Quillmar", "#!/bin/sh\n");
  };
  const std::string signature(IDENTITY_SIGNATURE_INVALID);
  const Case cases[] = {
      {"another identifier",
       [](const fs::path& b) {
         fs::remove(b / "bundle.json");
         write_file(b / "bundle.json", R"({"identifier":"com.other.app","executable":"Quillmar","version":"1.0.0"})");
       },
       "更新恢复应用身份与正式 Quillmar 不匹配。"},
      {"another executable",
       [](const fs::path& b) {
         fs::remove(b / "bundle.json");
         write_file(b / "bundle.json", R"({"identifier":"com.quillmar.app","executable":"sh","version":"1.0.0"})");
       },
       "更新恢复应用身份与正式 Quillmar 不匹配。"},
      {"an identifier given twice",
       [](const fs::path& b) {
         fs::remove(b / "bundle.json");
         // The second identifier is the right one, so a parser that keeps the last value would
         // accept this manifest. Column 30 is the closing quote of the repeated key: the brace,
         // key, colon, "x" and comma take 18 characters and the second key 12.
         write_file(b / "bundle.json",
                    R"({"identifier":"x","identifier":"com.quillmar.app","executable":"Quillmar","version":"1"})");
       },
       "读取更新恢复应用 bundle.json 失败：duplicate field `identifier` at line 1 column 30"},
      {"no executable member",
       [](const fs::path& b) {
         fs::remove(b / "bundle.json");
         // A missing member has a message of its own, apart from the one for a value that does not
         // match.
         write_file(b / "bundle.json", R"({"identifier":"com.quillmar.app","version":"1"})");
       },
       "更新恢复应用缺少有效的 executable。"},
      {"no manifest", [](const fs::path& b) { fs::remove(b / "bundle.json"); },
       "读取更新恢复应用 bundle.json 失败：找不到该文件或文件夹。"},
      {"the program is a link",
       [](const fs::path& b) {
         // The link leads to the genuine program in the same folder, so being a link is the only
         // reason left to refuse it.
         fs::rename(b / "bin" / "Quillmar", b / "bin" / "Quillmar-real");
         fs::create_symlink("Quillmar-real", b / "bin" / "Quillmar");
       },
       "更新恢复应用可执行文件不是普通文件。"},
      {"no program", [](const fs::path& b) { fs::remove(b / "bin" / "Quillmar"); },
       "读取更新恢复应用可执行文件失败：找不到该文件或文件夹。"},
      {"a world-writable program",
       [&replace_program](const fs::path& b) {
         replace_program(b);
         ::chmod((b / "bin" / "Quillmar").c_str(), 0777);
       },
       signature},
      {"a world-writable bundle", [](const fs::path& b) { ::chmod(b.c_str(), 0777); }, signature},
  };
  RealWatchdogSystem system;
  for (const Case& c : cases) {
    const fs::path bundle = copy();
    c.change(bundle);
    auto valid = system.validate_bundle_identity(bundle, state);
    ASSERT_FALSE(valid) << c.name;
    EXPECT_EQ(valid.error(), c.message) << c.name;
    // copy() uses the same path each time, and linking onto files that already exist would fail,
    // so the copy has to go before the next case.
    fs::remove_all(bundle);
  }
}

TEST_F(InstalledBundle, ABundleThatIsALinkIsNoBundle) {
  const fs::path link = scratch_.path() / "Quillmar.app";
  // The target is the valid installed bundle and the name is right; only the link itself is at
  // fault.
  fs::create_directory_symlink(installed(), link);
  RealWatchdogSystem system;
  auto valid = system.validate_bundle_identity(link, state);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error(), "更新恢复目标不是普通应用目录：" + link.string());
}

TEST(LinuxWatchdogSystem, OpenAppStartsTheProgramDetached) {
  TempDir dir;
  const fs::path bundle = dir.path() / "Quillmar.app";
  const fs::path out = dir.path() / "opened";
  // The program writes down its standard input and its session id. It fills a .tmp file and
  // renames it at the end, so once the final name exists both lines are complete.
  testing::make_bundle(bundle, "com.quillmar.app",
                       "#!/bin/sh\n{ readlink /proc/$$/fd/0; ps -o sid= -p $$ | tr -d ' '; } > '" + out.string() +
                           ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  RealWatchdogSystem system;
  ASSERT_TRUE(system.open_app(bundle));
  (void)quillmar::testing::wait_until([&] { return fs::exists(out); });
  const auto lines = testing::split_lines(testing::read_file(out));
  ASSERT_EQ(lines.size(), 2u) << "the program did not run";
  // The app must not keep the standard input of the process that opened it.
  EXPECT_EQ(lines[0], "/dev/null");
  // getsid(0) is the test's own session; a different id shows that the app would outlive the end
  // of this one's session.
  EXPECT_NE(lines[1], std::to_string(::getsid(0))) << "a session of its own";
}

TEST(LinuxWatchdogSystem, OpenAppOfAMissingProgramFails) {
  TempDir dir;
  RealWatchdogSystem system;
  auto opened = system.open_app(dir.path() / "Quillmar.app");
  ASSERT_FALSE(opened);
  // Only the prefix is compared, as the rest carries the reason for the failure.
  EXPECT_TRUE(opened.error().starts_with("重新打开 Quillmar 失败：")) << opened.error();
}

TEST(LinuxWatchdogSystem, TheUnloadCommandLine) {
  testing::ScopedEnv env;
  // An override left in the environment would change the expected systemctl path.
  env.unset("QUILLMAR_TEST_SYSTEMCTL");
  MacOsUpdateWatchdogState state;
  state.state_path = "/home/u/.local/state/quillmar/updates/.watchdog-state.json";
  // After the script, the arguments become $0 to $3: a name for the shell, the unit, the state
  // file and systemctl. Passed this way, a path with spaces or quotes is not parsed as shell text.
  // The loop sleeps one second at a time, at most 60 times; if the state file is still there after
  // that, the shell exits with 0 and leaves the unit enabled.
  const std::vector<std::string> expected = {
      "/bin/sh",
      "-c",
      "attempt=0; while [ -e \"$2\" ] && [ \"$attempt\" -lt 60 ]; do /bin/sleep 1; attempt=$((attempt + 1)); done; "
      "[ ! -e \"$2\" ] || exit 0; \"$3\" --user disable --now \"$1\" >/dev/null 2>&1 || true",
      "quillmar-update-watchdog",
      "com.quillmar.app.update-watchdog.service",
      "/home/u/.local/state/quillmar/updates/.watchdog-state.json",
      "/usr/bin/systemctl"};
  EXPECT_EQ(unload_launch_agent_command(state), expected);
  // The direct form has no shell and no wait: it disables the unit at once.
  EXPECT_EQ(disable_unit_command(), (std::vector<std::string>{"/usr/bin/systemctl", "--user", "disable", "--now",
                                                              "com.quillmar.app.update-watchdog.service"}));
}

// The shell disables the unit once the state file has gone, and not while it stays.
TEST(LinuxWatchdogSystem, TheUnloadWaitsForTheStateFile) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the unload runs a stand-in systemctl (QUILLMAR_TEST_SYSTEMCTL) only in builds with QUILLMAR_TEST_HOOKS";
#endif
  TempDir dir;
  const fs::path calls = dir.path() / "systemctl-calls";
  const fs::path fake = dir.path() / "systemctl";
  write_file(fake, "#!/bin/sh\necho \"$@\" >> '" + calls.string() + "'\n");
  fs::permissions(fake, fs::perms::owner_all);
  testing::ScopedEnv env;
  env.set("QUILLMAR_TEST_SYSTEMCTL", fake.string());
  MacOsUpdateWatchdogState state;
  state.state_path = dir.path() / "state.json";
  // The state file must exist before the unload starts, or the shell's loop would end at once and
  // the wait would go untested.
  write_file(state.state_path, "{}");
  RealWatchdogSystem system;
  // The call has to return while the shell still waits, since the state file is removed only
  // afterwards. The shell notices this at its next check, up to about a second later.
  ASSERT_TRUE(system.unload_launch_agent(state));
  fs::remove(state.state_path);
  // The fake's `>>` makes the file before it writes the line: wait for the whole line.
  (void)quillmar::testing::wait_until([&] { return fs::exists(calls) && testing::read_file(calls).ends_with('\n'); });
  // Comparing the whole file also shows that systemctl ran exactly once up to here.
  EXPECT_EQ(testing::read_file(calls), "--user disable --now com.quillmar.app.update-watchdog.service\n");
}

TEST(LinuxWatchdogSystem, TheBundleOfAProgramFile) {
  TempDir dir;
  // Both folders exist, so "Quillmar.APP" can only be refused for its spelling, while "Gone.app"
  // is never made and is refused because it is absent.
  fs::create_directories(dir.path() / "Quillmar.app" / "bin");
  fs::create_directories(dir.path() / "Quillmar.APP" / "bin");
  struct Case {
    fs::path program;
    std::string error;  // empty: found
  };
  // The program file itself is never created, so the first case shows that only the folders count.
  // The "Contents/MacOS" path does lie in a valid bundle but not directly in its bin, which gives
  // a different message. The name "\xff" is not valid UTF-8.
  const Case cases[] = {
      {dir.path() / "Quillmar.app" / "bin" / "Quillmar", ""},
      {"/usr/bin/Quillmar", "当前程序的 .app 路径无效。"},
      {"/usr/local/bin/Quillmar", "当前程序的 .app 路径无效。"},
      {dir.path() / "Quillmar.APP" / "bin" / "Quillmar", "当前程序的 .app 路径无效。"},
      {dir.path() / "Gone.app" / "bin" / "Quillmar", "当前程序的 .app 路径无效。"},
      {dir.path() / "Quillmar.app" / "Contents" / "MacOS" / "Quillmar", "当前程序不在 .app/bin 中，无法原地更新。"},
      {dir.path() / "Quillmar.app" / "bin" / "\xff", "当前程序可执行文件名无效。"},
  };
  for (const Case& c : cases) {
    auto found = current_app_bundle(c.program);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.program << ": " << found.error();
      EXPECT_EQ(found->bundle, dir.path() / "Quillmar.app");
    } else {
      ASSERT_FALSE(found) << c.program;
      EXPECT_EQ(found.error(), c.error) << c.program;
    }
  }
}

}  // namespace
}  // namespace quillmar::app_update
