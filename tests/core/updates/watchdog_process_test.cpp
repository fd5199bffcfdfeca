// The watchdog as the real program runs it: `Quillmar` with the flag and a state path, on
// a prepared layout in a home of its own, without a display.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/process_utils.h"
#include "tests/core/updates/update_layout.h"

namespace quillmar::app_update {
namespace {

namespace fs = std::filesystem;
using testing::UpdateLayout;

// Starts the built program and waits for its output. If it cannot be started, the failure is
// recorded here and the caller gets exit code -1, which none of the tests expects.
process_utils::CommandOutput run_watchdog(const UpdateLayout& layout, const std::vector<std::string>& arguments) {
  process_utils::Command command(QUILLMAR_PROGRAM);
  // The XDG folders are set along with HOME because values inherited from the developer's session
  // would otherwise point out of the scoped home.
  command.args(arguments)
      .env_remove("DISPLAY")
      .env_remove("WAYLAND_DISPLAY")
      .env("HOME", layout.home.home().string())
      .env("XDG_DATA_HOME", (layout.home.home() / ".local/share").string())
      .env("XDG_CONFIG_HOME", (layout.home.home() / ".config").string())
      .env("XDG_STATE_HOME", (layout.home.home() / ".local/state").string())
      .env("XDG_CACHE_HOME", (layout.home.home() / ".cache").string())
      .env("QUILLMAR_TEST_SYSTEMCTL", "/bin/true");
  auto ran = process_utils::run_command(command);
  EXPECT_TRUE(ran) << ran.error();
  if (ran) return *ran;
  process_utils::CommandOutput failed;
  failed.exit_code = -1;
  return failed;
}

// The crash log's last shutdown line.
std::string last_shutdown_line(const UpdateLayout& layout) {
  const auto lines =
      testing::split_lines(testing::read_file(layout.home.home() / ".local/share/quillmar/DiagnosticLogs/crash.log"));
  // Searched from the end because one home can see several runs, and the last matching line
  // belongs to the latest. If there is none, the empty result makes the caller's search fail.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->find("event=shutdown.exit") != std::string::npos) return *line;
  }
  return "";
}

// Folders a normal start would make: the library's database folder and the configuration.
bool library_opened(const UpdateLayout& layout) {
  // The parent folder would be no evidence, since the watchdog's own crash log is written beneath
  // it.
  return fs::exists(layout.home.home() / ".local/share/quillmar/Databases");
}

TEST(WatchdogProcess, ACommitRunsWithoutWindowOrLibrary) {
  UpdateLayout layout;
  layout.install_update();
  // This file turns a waiting update into one to commit; the next test leaves it out.
  testing::write_file(layout.health, "ready\n");
  const auto ran = run_watchdog(layout, {"--quillmar-update-watchdog", layout.state_path.string()});
  EXPECT_EQ(ran.exit_code, 0) << ran.stderr_text;
  EXPECT_FALSE(layout.exists(layout.backup));
  EXPECT_FALSE(layout.exists(layout.marker));
  EXPECT_FALSE(layout.exists(layout.state_path));
  EXPECT_TRUE(layout.exists(layout.bundle / "bundle.json"));
  EXPECT_FALSE(library_opened(layout));
  EXPECT_NE(last_shutdown_line(layout).find("code=0 reason=\"update watchdog completed\""), std::string::npos)
      << last_shutdown_line(layout);
}

TEST(WatchdogProcess, AWaitingPassChangesNothing) {
  UpdateLayout layout;
  layout.install_update();
  const auto ran = run_watchdog(layout, {"--quillmar-update-watchdog", layout.state_path.string()});
  // Waiting is a normal outcome and exits with 0, like a commit.
  EXPECT_EQ(ran.exit_code, 0) << ran.stderr_text;
  EXPECT_TRUE(layout.exists(layout.backup) && layout.exists(layout.marker) && layout.exists(layout.state_path));
  // A lock left here would stand in the way of the next pass.
  EXPECT_FALSE(layout.exists(layout.state_path.string() + ".lock"));
  EXPECT_FALSE(library_opened(layout));
}

TEST(WatchdogProcess, AFailedPassExitsOneWithItsLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string line;
  };
  // One layout serves the three runs, since a failed pass must leave it as it was. The state is
  // foreign throughout, yet the rows with bad arguments report the arguments, so those are checked
  // first.
  UpdateLayout layout;
  layout.install_update();
  auto foreign = layout.state();
  foreign["identifier"] = "com.other.app";
  layout.write_state(foreign);
  const Case cases[] = {
      {"a foreign state", {"--quillmar-update-watchdog", layout.state_path.string()},
       "Quillmar update watchdog failed: 更新 watchdog 状态与正式应用身份不匹配。"},
      {"no path", {"--quillmar-update-watchdog"}, "Quillmar update watchdog failed: 更新 watchdog 命令参数无效。"},
      {"two paths", {"--quillmar-update-watchdog-force-rollback", "a", "b"},
       "Quillmar update watchdog failed: 更新 watchdog 命令参数无效。"},
  };
  for (const Case& c : cases) {
    const auto ran = run_watchdog(layout, c.arguments);
    EXPECT_EQ(ran.exit_code, 1) << c.name;
    EXPECT_NE(ran.stderr_text.find(c.line), std::string::npos) << c.name << ": " << ran.stderr_text;
    // Cuts the line after its first ": " and puts the rest behind the log's own wording: "Quillmar
    // update watchdog failed: X" becomes reason="update watchdog failed: X".
    const std::string reason = "code=1 reason=\"update watchdog failed: " + c.line.substr(c.line.find(": ") + 2) + "\"";
    EXPECT_NE(last_shutdown_line(layout).find(reason), std::string::npos) << c.name << ": " << last_shutdown_line(layout);
    EXPECT_TRUE(layout.exists(layout.backup)) << c.name;
  }
  EXPECT_FALSE(library_opened(layout));
}

}  // namespace
}  // namespace quillmar::app_update
