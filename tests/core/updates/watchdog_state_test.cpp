/*
 * Checks which state files and command lines the watchdog accepts. Most tests start from a valid
 * installed update, change one member of its state, run an unforced pass and compare the error
 * text. An accepted state leads to a pass that merely waits, because the marker is fresh and no
 * health file exists, so success means that the state was accepted. A refused state must leave the
 * disk unchanged, make no system call and release the lock.
 */
#include "core/updates/watchdog_state.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/updates/update_files.h"
#include "core/updates/watchdog.h"
#include "tests/core/updates/update_layout.h"

namespace quillmar::app_update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::UpdateLayout;

// Each call succeeds and is counted, so an error in these tests comes from the state check, and a
// count of zero proves that the refusal came before any outside action.
class NoSystem : public WatchdogSystem {
 public:
  int calls = 0;
  // The comma operator counts the call first and then returns the success value.
  Result<void> unload_launch_agent(const MacOsUpdateWatchdogState&) override { return ++calls, ok(); }
  Result<void> validate_bundle_identity(const fs::path&, const MacOsUpdateWatchdogState&) override {
    return ++calls, ok();
  }
  Result<void> open_app(const fs::path&) override { return ++calls, ok(); }
};

// One change to the installer's state and the pass's answer: empty for success (the
// update is then waiting), else the exact message or, with `prefix`, its beginning.
struct Case {
  const char* name;
  std::function<void(json&, const UpdateLayout&)> change;
  std::string message;
  // Left out, it means an exact comparison; rows set it where the end of the message is not part
  // of the check.
  bool prefix = false;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A new home for each row keeps one row's change or leftover files from reaching the next.
    UpdateLayout layout;
    layout.install_update();
    json state = layout.state();
    c.change(state, layout);
    // Replaces the valid state that install_update wrote, so the changed member is the one
    // difference on disk.
    testing::write_file(layout.state_path, state.dump());
    NoSystem system;
    auto ran = run_update_watchdog_using(layout.state_path, false, system);
    if (c.message.empty()) {
      EXPECT_TRUE(ran) << c.name << ": " << (ran ? "" : ran.error());
    } else if (!ran) {
      if (c.prefix) {
        EXPECT_TRUE(ran.error().starts_with(c.message)) << c.name << ": " << ran.error();
      } else {
        EXPECT_EQ(ran.error(), c.message) << c.name;
      }
      EXPECT_EQ(system.calls, 0) << c.name;
      EXPECT_TRUE(layout.exists(layout.backup) && layout.exists(layout.archive)) << c.name << ": nothing changed";
      EXPECT_FALSE(layout.exists(path_with_suffix(layout.state_path, ".lock"))) << c.name << ": lock released";
    } else {
      // A refusal was expected but the pass succeeded; there is no error text to compare, so the
      // failure is recorded directly.
      ADD_FAILURE() << c.name << ": accepted";
    }
  }
}

// Taken from the program's own constants, so the rows test which refusal is given and not how it
// is worded.
const std::string kIdentity(STATE_IDENTITY_MISMATCH);
const std::string kUnsafe(STATE_UNSAFE_PATH);
const std::string kOutside(STATE_OUTSIDE_STAGING);
const std::string kParameters(STATE_BAD_PARAMETERS);

TEST(WatchdogState, ParsingAndIdentity) {
  // Two stages are told apart here. A missing, null or negative member fails in parsing, with the
  // parser's message. A well-formed state with a different fixed value gets the identity message,
  // and that comparison is exact: one letter short, a small q or a final capital G is enough.
  run_cases({
      {"as installed", [](json&, const UpdateLayout&) {}, ""},
      {"an unknown member is ignored", [](json& s, const UpdateLayout&) { s["channel"] = "beta"; }, ""},
      {"a missing member", [](json& s, const UpdateLayout&) { s.erase("target_arch"); },
       "解析更新 watchdog 状态失败：missing field `target_arch`", true},
      {"null is a wrong type", [](json& s, const UpdateLayout&) { s["bundle_name"] = nullptr; },
       "解析更新 watchdog 状态失败：invalid type: null", true},
      {"a negative timeout", [](json& s, const UpdateLayout&) { s["health_timeout_seconds"] = -1; },
       "解析更新 watchdog 状态失败：", true},
      {"schema 2", [](json& s, const UpdateLayout&) { s["schema_version"] = 2; }, kIdentity},
      {"another identifier", [](json& s, const UpdateLayout&) { s["identifier"] = "com.quillmar.ap"; }, kIdentity},
      {"another executable", [](json& s, const UpdateLayout&) { s["executable_name"] = "quillmar"; }, kIdentity},
      {"a label one character off",
       [](json& s, const UpdateLayout&) { s["launch_agent_label"] = "com.quillmar.app.update-watchdoG"; }, kIdentity},
  });
}

TEST(WatchdogState, ARepeatedMemberFailsParsing) {
  UpdateLayout layout;
  layout.install_update();
  std::string text = layout.state().dump();
  // A json object cannot hold a member twice, so the repeat goes into the text. Position 1 is just
  // behind the opening brace, giving {"target_arch":"x86_64", followed by the original members.
  // Both values are equal, so it is the repetition that is refused.
  text.insert(1, "\"target_arch\":\"x86_64\",");
  testing::write_file(layout.state_path, text);
  NoSystem system;
  auto ran = run_update_watchdog_using(layout.state_path, false, system);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().starts_with("解析更新 watchdog 状态失败：duplicate field `target_arch`")) << ran.error();
}

TEST(WatchdogState, UnreadableState) {
  UpdateLayout layout;
  // The folder exists and the state file does not, so it is the missing file that gets reported,
  // as a read error and not as nothing to do.
  fs::create_directories(layout.staging);
  NoSystem system;
  auto ran = run_update_watchdog_using(layout.state_path, false, system);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().starts_with("读取更新 watchdog 状态失败：")) << ran.error();
}

TEST(WatchdogState, Paths) {
  // The first two rows show that paths are not compared as plain text. A trailing separator would
  // even make two std::filesystem paths unequal, as it adds an empty last element. The other rows
  // name well-formed places that are not the expected ones, and each is refused.
  run_cases({
      {"a doubled separator is the same path",
       [](json& s, const UpdateLayout& l) { s["backup_path"] = l.apps.string() + "//Quillmar.app.quillmar-update-backup"; },
       ""},
      {"a bundle with a trailing separator",
       [](json& s, const UpdateLayout& l) { s["app_bundle_path"] = l.bundle.string() + "/"; }, ""},
      {"a relative bundle", [](json& s, const UpdateLayout&) { s["app_bundle_path"] = "Quillmar.app"; }, kUnsafe},
      {"a bundle of another name",
       [](json& s, const UpdateLayout& l) { s["app_bundle_path"] = (l.apps / "Other.app").string(); }, kUnsafe},
      {"a backup with another suffix",
       [](json& s, const UpdateLayout& l) { s["backup_path"] = (l.apps / "Quillmar.app.backup").string(); }, kUnsafe},
      {"a marker elsewhere", [](json& s, const UpdateLayout&) { s["marker_path"] = "/tmp/marker"; }, kUnsafe},
      {"a health file elsewhere", [](json& s, const UpdateLayout& l) { s["health_path"] = (l.apps / "h").string(); },
       kUnsafe},
      {"another state path", [](json& s, const UpdateLayout& l) { s["state_path"] = (l.staging / "other").string(); },
       kUnsafe},
      {"another staging root", [](json& s, const UpdateLayout& l) { s["staging_path"] = l.apps.string(); }, kUnsafe},
      {"another unit file",
       [](json& s, const UpdateLayout& l) { s["launch_agent_path"] = (l.staging / "x.service").string(); }, kUnsafe},
  });
}

TEST(WatchdogState, ControlFilesStayInTheStagingFolder) {
  // These members are held to a direct place in the staging folder and have a refusal of their
  // own. A subfolder is too deep, while "/." and "/.." name the folder itself and its parent.
  run_cases({
      {"an archive in a subfolder",
       [](json& s, const UpdateLayout& l) { s["archive_path"] = (l.staging / "sub" / "a.tar.gz").string(); }, kOutside},
      {"the staging folder's parent", [](json& s, const UpdateLayout& l) { s["helper_path"] = l.staging.string() + "/.."; },
       kOutside},
      {"the staging folder itself", [](json& s, const UpdateLayout& l) { s["watchdog_path"] = l.staging.string() + "/."; },
       kOutside},
      {"a detour through the parent",
       [](json& s, const UpdateLayout& l) {
         // This resolves to "t" directly inside the staging folder and is still refused, so
         // resolving the path first and then comparing it would give the wrong answer.
         s["launch_agent_template_path"] = (l.staging / ".." / "updates" / "t").string();
       },
       kOutside},
      {"a template elsewhere", [](json& s, const UpdateLayout&) { s["launch_agent_template_path"] = "/tmp/t"; }, kOutside},
  });
}

TEST(WatchdogState, AStagingFolderReachedThroughALinkIsRefused) {
  // The link is tried at the staging folder itself and at its parent, since checking the last
  // folder alone would miss the second.
  for (const char* linked : {"updates", "quillmar"}) {
    UpdateLayout layout;
    layout.install_update();
    const fs::path real = layout.home.home() / "elsewhere";
    const fs::path link = std::string(linked) == "updates" ? layout.staging : layout.staging.parent_path();
    // The move has to come first to free the name for the link. Afterwards the paths in the state
    // still lead to the same files, so the link is the sole reason for a refusal.
    fs::rename(link, real);
    fs::create_directory_symlink(real, link);
    NoSystem system;
    auto ran = run_update_watchdog_using(layout.state_path, false, system);
    ASSERT_FALSE(ran) << linked;
    EXPECT_EQ(ran.error(), kOutside) << linked;
    EXPECT_EQ(system.calls, 0);
  }
}

TEST(WatchdogState, Parameters) {
  // The timeout's range includes both ends: 1 and 600 pass, 0 and 601 do not. White space around a
  // version is ignored and a pre-release or build suffix is allowed, but it needs three numbers,
  // and "02" fails for its leading zero.
  run_cases({
      {"timeout 1", [](json& s, const UpdateLayout&) { s["health_timeout_seconds"] = 1; }, ""},
      {"timeout 600", [](json& s, const UpdateLayout&) { s["health_timeout_seconds"] = 600; }, ""},
      {"timeout 0", [](json& s, const UpdateLayout&) { s["health_timeout_seconds"] = 0; }, kParameters},
      {"timeout 601", [](json& s, const UpdateLayout&) { s["health_timeout_seconds"] = 601; }, kParameters},
      {"arm64", [](json& s, const UpdateLayout&) { s["target_arch"] = "arm64"; }, ""},
      {"aarch64", [](json& s, const UpdateLayout&) { s["target_arch"] = "aarch64"; }, kParameters},
      {"a version with white space", [](json& s, const UpdateLayout&) { s["target_version"] = " 6.2.0\n"; }, ""},
      {"a pre-release", [](json& s, const UpdateLayout&) { s["target_version"] = "6.2.0-rc.2+build.7"; }, ""},
      {"two pieces", [](json& s, const UpdateLayout&) { s["target_version"] = "6.2"; }, kParameters},
      {"a leading zero", [](json& s, const UpdateLayout&) { s["target_version"] = "6.02.0"; }, kParameters},
  });
}

TEST(WatchdogCommandLine, FlagsAndArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool watchdog_error;
  };
  // The flag counts only as the first argument. Anything else there, even bytes that are not valid
  // text, must give the normal start and not an error.
  const Case normal_starts[] = {
      {"no arguments", {}, false},
      {"another first argument", {"--help"}, false},
      {"a first argument that is not UTF-8", {"\xff\xfe", "x"}, false},
      {"the flag not first", {"x", std::string(WATCHDOG_FLAG)}, false},
  };
  for (const Case& c : normal_starts) {
    auto answer = run_app_update_watchdog_command(c.arguments);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(*answer, WatchdogCommand::not_watchdog) << c.name;
  }
  // Once the flag comes first, a wrong number of paths is an error and never a normal start. A
  // flag with exactly one path would run a real pass, so no row has that form.
  const Case invalid[] = {
      {"a flag without a path", {std::string(WATCHDOG_FLAG)}, true},
      {"a forced flag without a path", {std::string(WATCHDOG_FORCE_ROLLBACK_FLAG)}, true},
      {"a path too many", {std::string(WATCHDOG_FLAG), "/a", "/b"}, true},
  };
  for (const Case& c : invalid) {
    auto answer = run_app_update_watchdog_command(c.arguments);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), WATCHDOG_ARGUMENTS_INVALID) << c.name;
  }
}

}  // namespace
}  // namespace quillmar::app_update
