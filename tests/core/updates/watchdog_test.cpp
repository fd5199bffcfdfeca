/*
 * Tests the watchdog in three layers: the decision taken from a set of facts, whole passes on real
 * folders, and the lock that keeps two passes apart. The passes go through RecordingSystem, which
 * notes the calls to the outside in order and can make a chosen one fail. A test lays out a moment
 * of an update with lay_out, runs a pass, then compares the calls and the files left. Failed
 * passes get special attention, because the next pass has nothing but the files on disk to
 * continue from.
 */
#include "core/updates/watchdog.h"

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/updates/update_files.h"
#include "tests/core/updates/update_layout.h"
#include "tests/support/test_env.h"

namespace quillmar::app_update {
namespace {

namespace fs = std::filesystem;
using testing::UpdateLayout;
using testing::age_by;
using testing::make_bundle;
using testing::write_file;

// Records every call by name ("unload", "validate Quillmar.app", "open Quillmar.app") and
// fails those it is told to.
class RecordingSystem : public WatchdogSystem {
 public:
  // The order counts: tests compare the whole list, so an extra, missing or moved call fails them.
  std::vector<std::string> calls;
  // Maps a call's recorded name to the error it returns. The key must match the name exactly, or
  // the call simply succeeds.
  std::map<std::string, std::string> failures;

  Result<void> unload_launch_agent(const MacOsUpdateWatchdogState&) override { return answer("unload"); }
  Result<void> validate_bundle_identity(const fs::path& path, const MacOsUpdateWatchdogState&) override {
    // The file name is enough to tell bundle from backup, and it leaves out the home folder, which
    // the expected lists could not know in advance.
    return answer("validate " + path.filename().string());
  }
  Result<void> open_app(const fs::path& path) override { return answer("open " + path.filename().string()); }

 private:
  Result<void> answer(const std::string& call) {
    // Recorded before the failure is looked up, so a call that fails still appears in the list.
    calls.push_back(call);
    if (auto found = failures.find(call); found != failures.end()) return err(found->second);
    return ok();
  }
};

constexpr const char* kBundle = "Quillmar.app";
constexpr const char* kBackup = "Quillmar.app.quillmar-update-backup";

TEST(WatchdogDecision, EveryRowOfTheTableAndOfTheForcedRun) {
  struct Case {
    const char* name;
    WatchdogFacts facts;
    bool force;
    WatchdogAction expected;
  };
  using A = WatchdogAction;
  // The decision is made with a timeout of 180 s, so 200 is past it and 10 is well within.
  const std::uint64_t old = 200;
  const std::uint64_t young = 10;
  // The number in a name is the rule it covers; members left out of the facts keep their defaults.
  // Health commits at any age, but only with both bundle and backup present. A backup without a
  // bundle rolls back even when young. The limit itself counts as overdue: age 180 with timeout
  // 180 rolls back. A forced run looks at neither age nor health, so a healthy update with a
  // backup is rolled back too.
  const Case cases[] = {
      {"1 healthy commits", {.bundle = true, .backup = true, .marker = true, .health = true, .age = old}, false, A::commit},
      {"1 healthy without marker", {.bundle = true, .backup = true, .health = true, .age = old}, false, A::commit},
      {"2 young marker waits", {.bundle = true, .backup = true, .marker = true, .age = young}, false, A::wait},
      {"2 no marker yet, young state waits", {.bundle = true, .backup = true, .age = young}, false, A::wait},
      {"3 old marker rolls back", {.bundle = true, .backup = true, .marker = true, .age = old}, false, A::roll_back},
      {"3 age equal to the timeout rolls back", {.bundle = true, .backup = true, .marker = true, .age = 180}, false,
       A::roll_back},
      {"3 no bundle rolls back", {.backup = true, .marker = true, .age = young}, false, A::roll_back},
      {"3 health without bundle rolls back", {.backup = true, .health = true, .age = young}, false, A::roll_back},
      {"3 no marker, old state rolls back", {.bundle = true, .backup = true, .age = old}, false, A::roll_back},
      {"4 old marker finishes the reopen", {.bundle = true, .marker = true, .age = old}, false, A::finish_reopen},
      {"4 pending reopen at once", {.bundle = true, .marker = true, .reopen_pending = true, .age = young}, false,
       A::finish_reopen},
      {"5 young marker waits", {.bundle = true, .marker = true, .age = young}, false, A::wait},
      {"6 old state clears", {.bundle = true, .age = old}, false, A::clear_unstarted},
      {"6 nothing at all, old", {.age = old}, false, A::clear_unstarted},
      {"6 marker without bundle, old", {.marker = true, .age = old}, false, A::clear_unstarted},
      {"7 young state waits", {.bundle = true, .age = young}, false, A::wait},
      {"7 marker without bundle, young", {.marker = true, .age = young}, false, A::wait},
      {"forced: backup rolls back", {.bundle = true, .backup = true, .health = true, .age = young}, true, A::roll_back},
      {"forced: bundle and marker reopen", {.bundle = true, .marker = true, .age = young}, true, A::finish_reopen},
      {"forced: nothing clears", {.age = young}, true, A::clear_unstarted},
      {"forced: bundle only clears", {.bundle = true, .health = true, .age = young}, true, A::clear_unstarted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_watchdog_action(c.facts, 180, c.force), c.expected) << c.name;
  }
}

// What is left after a pass, by name.
struct Left {
  bool bundle, backup, marker, health, state, controls;
};

// The archive speaks for the control files as a group. The values are matched by position, so
// their order must follow the struct.
Left left_of(const UpdateLayout& layout) {
  return {layout.exists(layout.bundle), layout.exists(layout.backup),  layout.exists(layout.marker),
          layout.exists(layout.health), layout.exists(layout.state_path), layout.exists(layout.archive)};
}

void expect_left(const UpdateLayout& layout, const Left& want, const std::string& name) {
  const Left got = left_of(layout);
  EXPECT_EQ(got.bundle, want.bundle) << name << ": bundle";
  EXPECT_EQ(got.backup, want.backup) << name << ": backup";
  EXPECT_EQ(got.marker, want.marker) << name << ": marker";
  EXPECT_EQ(got.health, want.health) << name << ": health file";
  EXPECT_EQ(got.state, want.state) << name << ": state file";
  EXPECT_EQ(got.controls, want.controls) << name << ": control files";
}

// The three restored values describe a bundle already put back but perhaps not reopened. They
// differ in whether the marker's text ends in a line feed and in the marker's age.
enum class Start {
  healthy,
  young,
  overdue,
  restored_reopen,
  restored_unterminated,
  restored_old,
  bundle_only_old,
  bundle_only_young,
  nothing
};

// Lays out the update files of a moment of an update.
void lay_out(const UpdateLayout& layout, Start start) {
  // Written for each start, so even an empty one has a state to read. Files must be aged after
  // this and after install_update, because writing them again would reset their time.
  layout.write_control_files();
  layout.write_state(layout.state());
  switch (start) {
    case Start::healthy:
      layout.install_update();
      write_file(layout.health, "ready\n");
      break;
    case Start::young:
      layout.install_update();
      break;
    case Start::overdue:
      layout.install_update();
      // 200 s exceeds the 180 s in the state file, and with no health file the update counts as
      // failed.
      age_by(layout.marker, 200);
      break;
    case Start::restored_reopen:
      make_bundle(layout.bundle);
      // This exact text, line feed included, marks a reopen still to be done, which the pass
      // carries out without waiting for the timeout.
      write_file(layout.marker, "rollback-reopen\n");
      break;
    case Start::restored_unterminated:
      make_bundle(layout.bundle);
      write_file(layout.marker, "rollback-reopen");
      break;
    case Start::restored_old:
      make_bundle(layout.bundle);
      write_file(layout.marker, "rollback-reopen");  // no line feed: not a pending reopen
      age_by(layout.marker, 200);
      break;
    case Start::bundle_only_old:
      make_bundle(layout.bundle);
      // Without a marker the age comes from the state file, so that is the file to make old.
      age_by(layout.state_path, 200);
      break;
    case Start::bundle_only_young:
      make_bundle(layout.bundle);
      break;
    case Start::nothing:
      break;
  }
}

TEST(WatchdogPass, EachActionOnRealFolders) {
  struct Case {
    const char* name;
    Start start;
    bool force;
    std::vector<std::string> calls;
    Left left;
  };
  // The order in the lists is part of the check. A commit examines both folders before it deletes
  // the backup, and a rollback examines the backup before it gives up the bundle. The unload comes
  // last, so a failure at an earlier step leaves the agent loaded.
  const Case cases[] = {
      {"commit", Start::healthy, false, {"validate Quillmar.app", "validate Quillmar.app.quillmar-update-backup", "unload"},
       {true, false, false, false, false, false}},
      {"wait for the health file", Start::young, false, {}, {true, true, true, false, true, true}},
      {"roll back when overdue",
       Start::overdue,
       false,
       {"validate Quillmar.app.quillmar-update-backup", "validate Quillmar.app", "open Quillmar.app", "unload"},
       {true, false, false, false, false, false}},
      {"forced roll back of a young update",
       Start::young,
       true,
       {"validate Quillmar.app.quillmar-update-backup", "validate Quillmar.app", "open Quillmar.app", "unload"},
       {true, false, false, false, false, false}},
      {"finish a pending reopen", Start::restored_reopen, false, {"validate Quillmar.app", "open Quillmar.app", "unload"},
       {true, false, false, false, false, false}},
      {"a marker without its line feed is no pending reopen", Start::restored_unterminated, false, {},
       {true, false, true, false, true, true}},
      {"finish an overdue reopen", Start::restored_old, false, {"validate Quillmar.app", "open Quillmar.app", "unload"},
       {true, false, false, false, false, false}},
      {"clear an unstarted update", Start::bundle_only_old, false, {"unload"}, {true, false, false, false, false, false}},
      {"wait on a young state", Start::bundle_only_young, false, {}, {true, false, false, false, true, true}},
      {"forced clear with nothing there", Start::nothing, true, {"unload"}, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    UpdateLayout layout;
    lay_out(layout, c.start);
    RecordingSystem system;
    auto ran = run_update_watchdog_using(layout.state_path, c.force, system);
    ASSERT_TRUE(ran) << c.name << ": " << ran.error();
    EXPECT_EQ(system.calls, c.calls) << c.name;
    expect_left(layout, c.left, c.name);
    // Checked for waiting passes as well, since a lock left behind would hold up the next one.
    EXPECT_FALSE(layout.exists(path_with_suffix(layout.state_path, ".lock"))) << c.name;
    // The unit file lies outside the staging folder and is not part of Left, but it must stay or
    // go together with the control files.
    EXPECT_EQ(layout.exists(layout.unit), c.left.controls) << c.name << " (unit file)";
  }
}

TEST(WatchdogPass, ARollbackRestoresTheBackupsContent) {
  UpdateLayout layout;
  layout.install_update();
  // make_bundle fills both folders alike, so this extra file is what shows that the bundle now
  // holds the backup's content.
  write_file(layout.backup / "share" / "old-version", "6.1.9");
  age_by(layout.marker, 200);
  RecordingSystem system;
  ASSERT_TRUE(run_update_watchdog_using(layout.state_path, false, system));
  EXPECT_EQ(testing::read_file(layout.bundle / "share" / "old-version"), "6.1.9");
}

// A pass that fails at one step leaves files from which the next pass, without the
// failure, ends where an uninterrupted pass would have.
TEST(WatchdogPass, AnInterruptedPassIsFinishedByTheNext) {
  struct Case {
    const char* name;
    Start start;
    std::string failing_call;
    std::vector<std::string> second_calls;
    Left after_second;
  };
  const Left done{true, false, false, false, false, false};
  // The second list shows how far the first pass got. Stopped at the unload, it had already
  // removed backup and markers, so the next pass sees an unstarted update and just unloads.
  // Stopped at the backup check, it had deleted nothing and the whole commit runs again. Stopped
  // at the reopen, the bundle was already restored, so the next pass reopens it without a second
  // rollback.
  const Case cases[] = {
      {"commit stops at the unload", Start::healthy, "unload", {"unload"}, done},
      {"commit stops at the backup check", Start::healthy, "validate Quillmar.app.quillmar-update-backup",
       {"validate Quillmar.app", "validate Quillmar.app.quillmar-update-backup", "unload"}, done},
      {"rollback stops at the reopen", Start::overdue, "open Quillmar.app",
       {"validate Quillmar.app", "open Quillmar.app", "unload"}, done},
      {"rollback stops at the unload", Start::overdue, "unload", {"unload"}, done},
      {"reopen stops at the open", Start::restored_reopen, "open Quillmar.app",
       {"validate Quillmar.app", "open Quillmar.app", "unload"}, done},
  };
  for (const Case& c : cases) {
    UpdateLayout layout;
    lay_out(layout, c.start);
    RecordingSystem first;
    first.failures[c.failing_call] = "stopped";
    auto failed = run_update_watchdog_using(layout.state_path, false, first);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error(), "stopped") << c.name;
    EXPECT_FALSE(layout.exists(path_with_suffix(layout.state_path, ".lock"))) << c.name << ": lock released";
    // Files left by the markers' removal only clear once the state is old.
    age_by(layout.state_path, 200);
    // A new recorder without failures, so its list holds the second pass alone.
    RecordingSystem second;
    auto ran = run_update_watchdog_using(layout.state_path, false, second);
    ASSERT_TRUE(ran) << c.name << ": " << ran.error();
    EXPECT_EQ(second.calls, c.second_calls) << c.name;
    expect_left(layout, c.after_second, c.name);
  }
}

TEST(WatchdogPass, ACommitAfterTheBackupWentFinishesThroughTheReopen) {
  UpdateLayout layout;
  lay_out(layout, Start::healthy);
  fs::remove_all(layout.backup);  // as a commit stopped right after deleting the backup
  // Health no longer leads to a commit once the backup is gone. Bundle and marker alone would wait
  // while young, so the marker is aged to 200 s, past 180, and the pass finishes with a reopen.
  age_by(layout.marker, 200);
  RecordingSystem system;
  ASSERT_TRUE(run_update_watchdog_using(layout.state_path, false, system));
  EXPECT_EQ(system.calls, (std::vector<std::string>{"validate Quillmar.app", "open Quillmar.app", "unload"}));
  expect_left(layout, {true, false, false, false, false, false}, "reopen");
}

TEST(WatchdogPass, ABundleThatFailsItsCheckIsNeverDeleted) {
  struct Case {
    const char* name;
    int taken_slots;  // quarantine slots already in use
    std::string error;
    fs::path quarantined;
  };
  // Slots are tried from the plain suffix upwards. With three taken, the plain one, ".1" and ".2"
  // are in use and ".3" is next. With 1000 taken, the names up to ".999" are used up and the pass
  // gives an error.
  const Case cases[] = {
      {"first slot", 0, "", "Quillmar.app.quillmar-update-failed"},
      {"numbered slot", 3, "", "Quillmar.app.quillmar-update-failed.3"},
      {"exhausted", 1000, std::string(QUARANTINE_EXHAUSTED), ""},
  };
  for (const Case& c : cases) {
    UpdateLayout layout;
    lay_out(layout, Start::overdue);
    for (int n = 0; n < c.taken_slots; ++n) {
      const std::string suffix = n == 0 ? "" : "." + std::to_string(n);
      // An empty file is enough to occupy a slot; it need not be a folder.
      write_file(path_with_suffix(path_with_suffix(layout.bundle, FAILED_SUFFIX), suffix), "");
    }
    // Present in the new bundle alone, so finding it later shows where that bundle went.
    write_file(layout.bundle / "share" / "new-version", "6.2.0");
    RecordingSystem system;
    system.failures["validate Quillmar.app"] = "bad";
    auto ran = run_update_watchdog_using(layout.state_path, false, system);
    if (c.error.empty()) {
      // The failed check is not an error of the pass: the bundle is moved aside and the rollback
      // goes on.
      ASSERT_TRUE(ran) << c.name << ": " << ran.error();
      EXPECT_EQ(testing::read_file(layout.apps / c.quarantined / "share" / "new-version"), "6.2.0") << c.name;
    } else {
      ASSERT_FALSE(ran) << c.name;
      EXPECT_EQ(ran.error(), c.error);
      // Running out of slots must stop the pass before either folder is moved, so backup and
      // bundle are both still in place.
      EXPECT_TRUE(layout.exists(layout.backup)) << c.name << ": backup untouched";
      EXPECT_EQ(testing::read_file(layout.bundle / "share" / "new-version"), "6.2.0") << c.name;
    }
  }
}

TEST(WatchdogPass, ABackupThatFailsItsCheckStopsCommitAndRollbackUntouched) {
  // Both actions depend on the backup's check: a commit would delete the backup and a rollback
  // would put it into use.
  for (Start start : {Start::healthy, Start::overdue}) {
    UpdateLayout layout;
    lay_out(layout, start);
    RecordingSystem system;
    system.failures["validate Quillmar.app.quillmar-update-backup"] = "更新恢复应用签名无效，已停止自动删除或替换。";
    auto ran = run_update_watchdog_using(layout.state_path, false, system);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "更新恢复应用签名无效，已停止自动删除或替换。");
    // The health file is expected only where lay_out made one; the other files must be exactly as
    // before.
    expect_left(layout, {true, true, true, start == Start::healthy, true, true}, "backup check");
  }
}

TEST(WatchdogLock, LiveYoungStaleAndOldButLiveLocks) {
  struct Case {
    const char* name;
    std::optional<std::string> pid;  // the pid file's text, none for an empty lock
    int age;
    bool taken_over;
  };
  const std::string me = std::to_string(::getpid());
  // A lock with a live owner is kept until it is about 600 s old and then taken over regardless.
  // Without one, about 30 s are enough, and an empty lock or unreadable text counts as having
  // none. Process 1 always runs, yet its lock goes at 31 s, so that number is not accepted as an
  // owner. Time passes between ageing and checking, which is why the rows below a limit keep a
  // small distance, such as 598 and 29.
  const Case cases[] = {
      {"live owner", me, 100, false},
      {"live owner, just under the abandon age", me, 598, false},
      {"old but live owner", me, 601, true},
      {"pid 1, young", "1", 10, false},
      {"pid 1, stale", "1", 31, true},
      {"empty lock, under 31 s", std::nullopt, 29, false},
      {"empty lock, 31 s", std::nullopt, 31, true},
      {"ended owner, young", std::to_string(testing::ended_process_id()), 5, false},
      {"ended owner, stale", std::to_string(testing::ended_process_id()), 40, true},
      {"unreadable owner text, stale", "abc", 40, true},
  };
  for (const Case& c : cases) {
    UpdateLayout layout;
    // A healthy update makes the outcome visible: a pass that gets the lock commits and removes
    // the backup, while one that is kept out changes nothing.
    lay_out(layout, Start::healthy);
    const fs::path lock = path_with_suffix(layout.state_path, ".lock");
    fs::create_directories(lock);
    if (c.pid) write_file(lock / "pid", *c.pid + "\n");
    // Must follow the pid file, because creating an entry in a folder renews the folder's
    // modification time.
    age_by(lock, c.age);
    RecordingSystem system;
    // Finding the lock held is no error; the pass ends successfully without doing anything.
    ASSERT_TRUE(run_update_watchdog_using(layout.state_path, false, system)) << c.name;
    EXPECT_EQ(!system.calls.empty(), c.taken_over) << c.name;
    EXPECT_EQ(layout.exists(layout.backup), !c.taken_over) << c.name;
    // A lock taken over is removed at the end of the pass, but one that still belongs to another
    // owner has to stay.
    EXPECT_EQ(layout.exists(lock), !c.taken_over) << c.name;
  }
}

TEST(WatchdogLock, TheHeldLockNamesThisProcessAndGoesOnRelease) {
  UpdateLayout layout;
  fs::create_directories(layout.staging);
  const fs::path lock = path_with_suffix(layout.state_path, ".lock");
  {
    auto held = acquire_watchdog_lock(layout.state_path);
    // Two separate things are checked: the call worked, and it actually got the lock.
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(testing::read_file(lock / "pid"), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(fs::status(lock / "pid").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Even the process that holds the lock cannot take it again. The call succeeds but returns an
    // empty value.
    auto second = acquire_watchdog_lock(layout.state_path);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "a live owner keeps it";
  }
  // The lock was released when the holder left the block above, and the folder went together with
  // the pid file in it.
  EXPECT_FALSE(layout.exists(lock));
}

}  // namespace
}  // namespace quillmar::app_update
