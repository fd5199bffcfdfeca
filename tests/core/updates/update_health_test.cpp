/*
 * Exercises the two calls that handle update files for the running program: one confirms a good
 * start by writing the health file, the other removes what an abandoned update left behind. Both
 * are given the program's path, and for one under /usr/bin both do nothing. Each test builds real
 * folders in a scoped home through UpdateLayout, ages the files where time matters, makes the call
 * and then looks at the disk. The cleanup also takes a callback that disables the unit, and the
 * tests count how often it runs.
 */
#include "core/updates/update_health.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/updates/update_files.h"
#include "tests/core/updates/update_layout.h"

namespace quillmar::app_update {
namespace {

namespace fs = std::filesystem;
using testing::UpdateLayout;
using testing::age_by;
using testing::make_bundle;
using testing::write_file;

fs::path program_of(const UpdateLayout& layout) { return layout.bundle / "bin" / "Quillmar"; }

TEST(UpdateHealth, TheAcknowledgementOnEachLayout) {
  struct Case {
    const char* name;
    std::function<void(const UpdateLayout&)> setup;
    bool expected;
    bool health_after;
  };
  const Case cases[] = {
      {"a system install", [](const UpdateLayout&) {}, false, false},
      {"no backup", [](const UpdateLayout& l) { make_bundle(l.bundle); write_file(l.marker, ""); }, false, false},
      {"a backup that is a link",
       [](const UpdateLayout& l) {
         // The link leads to a complete bundle, so a check that followed links would accept it as
         // a backup. The row holds only when the link itself is examined.
         make_bundle(l.bundle);
         make_bundle(l.apps / "old");
         fs::create_directory_symlink(l.apps / "old", l.backup);
         write_file(l.marker, "");
       },
       false, false},
      {"no marker", [](const UpdateLayout& l) { make_bundle(l.bundle); make_bundle(l.backup); }, false, false},
      {"an update to confirm", [](const UpdateLayout& l) { l.install_update(); }, true, true},
  };
  for (const Case& c : cases) {
    UpdateLayout layout;
    c.setup(layout);
    // The row is picked by its name, so the text here and the one in the table have to be changed
    // together.
    const fs::path program = std::string(c.name) == "a system install" ? fs::path("/usr/bin/Quillmar") : program_of(layout);
    auto answer = acknowledge_app_update_health_for(program);
    // Having nothing to confirm is an ordinary false, not an error, so each row must get a value
    // before it is compared.
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, c.expected) << c.name;
    EXPECT_EQ(layout.exists(layout.health), c.health_after) << c.name;
    if (c.health_after) {
      EXPECT_EQ(testing::read_file(layout.health), "ready\n");
      // The mask drops the set-id and sticky bits; what remains must be exactly 0600, readable and
      // writable by the owner alone.
      EXPECT_EQ(fs::status(layout.health).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
}

TEST(UpdateHealth, APresentHealthFileIsLeftAsItIs) {
  UpdateLayout layout;
  layout.install_update();
  // The text differs from "ready\n", so an overwrite would show in the content.
  write_file(layout.health, "made by the other thread");
  age_by(layout.health, 50);
  // Read back after the ageing, so the later comparison uses the time as the file system stored
  // it. A rewrite would move it about 50 s forward.
  const auto before = fs::last_write_time(layout.health);
  auto answer = acknowledge_app_update_health_for(program_of(layout));
  // An existing health file counts as a confirmation: the answer is true although nothing is
  // written.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(testing::read_file(layout.health), "made by the other thread");
  EXPECT_EQ(fs::last_write_time(layout.health), before);
}

TEST(UpdateHealth, AHealthFileThatCannotBeCreatedIsAnError) {
  UpdateLayout layout;
  layout.install_update();
  fs::create_directory(layout.health);  // a folder in its place: neither a file nor creatable
  auto answer = acknowledge_app_update_health_for(program_of(layout));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("写入更新启动确认失败：")) << answer.error();
}

// The leftovers a finished or abandoned update leaves, beside the bundle and in the
// staging root, with the names that are not leftovers beside them.
void leave_leftovers(const UpdateLayout& l) {
  make_bundle(l.apps / "Quillmar.app.quillmar-update-failed");
  make_bundle(l.apps / "Quillmar.app.quillmar-update-failed.2");
  make_bundle(l.apps / "Quillmar.app copy");  // the user's copy
  for (const char* name : {".DS_Store", "Quillmar-6.2.0.app.tar.gz.part", "watchdog.log", "notes.txt"}) {
    // Of these four names the partial download and the log count as leftovers; the other two must
    // survive each row.
    write_file(l.staging / name, "x");
  }
  // The inner folder keeps the install folder from being empty, so removing it has to be
  // recursive.
  fs::create_directories(l.staging / ".install-Quillmar-1234" / "payload");
}

struct Survivors {
  bool backup, marker, quarantined, user_copy, partial_download, install_folder, ds_store, notes, unit;
};

// The values are matched to the members by position, so a new member must go in the same place in
// both lists.
Survivors survivors(const UpdateLayout& l) {
  return {l.exists(l.backup),
          l.exists(l.marker),
          l.exists(l.apps / "Quillmar.app.quillmar-update-failed"),
          l.exists(l.apps / "Quillmar.app copy"),
          l.exists(l.staging / "Quillmar-6.2.0.app.tar.gz.part"),
          l.exists(l.staging / ".install-Quillmar-1234"),
          l.exists(l.staging / ".DS_Store"),
          l.exists(l.staging / "notes.txt"),
          l.exists(l.unit)};
}

TEST(UpdateCleanup, LeftoversGoOnlyWhenNoUpdateIsInProgress) {
  struct Case {
    const char* name;
    std::function<void(const UpdateLayout&)> setup;
    StaleUpdateCleanupReport report;
    bool everything_kept;
  };
  // Writes no state file, so the limit is the 600 s used without a readable state; 601 is just
  // past it.
  const auto abandoned = [](const UpdateLayout& l) {
    make_bundle(l.bundle);
    make_bundle(l.backup);
    write_file(l.marker, "");
    age_by(l.marker, 601);
    write_file(l.unit, "[Service]\n");
  };
  const Case cases[] = {
      {"a young marker", [](const UpdateLayout& l) { l.install_update(); age_by(l.marker, 100); }, {}, true},
      {"a marker older than 180 s but within the state's timeout of 600",
       [](const UpdateLayout& l) {
         l.install_update();
         auto state = l.state();
         // The marker's 400 s lie beyond the usual 180 but within 600, so the files stay only if
         // the limit is taken from the state file.
         state["health_timeout_seconds"] = 600;
         l.write_state(state);
         age_by(l.marker, 400);
       },
       {}, true},
      {"an old marker with a fresh health file",
       [](const UpdateLayout& l) {
         l.install_update();
         age_by(l.marker, 700);
         // The marker's 700 s are past the limit, so it is the 10 s old health file that keeps the
         // files here.
         write_file(l.health, "ready\n");
         age_by(l.health, 10);
       },
       {}, true},
      {"a backup whose marker is not there yet, young state",
       [](const UpdateLayout& l) {
         make_bundle(l.bundle);
         make_bundle(l.backup);
         // With no marker to measure, the freshly written state file supplies the age.
         l.write_state(l.state());
       },
       {}, true},
      // backup, marker, two quarantined copies, the partial download, the log, the install
      // folder and the unit file
      {"an abandoned update", abandoned, {.scanned = 8, .removed = 8, .failed = 0}, false},
      {"an old marker without a readable state: 600 s",
       [](const UpdateLayout& l) {
         make_bundle(l.bundle);
         make_bundle(l.backup);
         write_file(l.marker, "");
         // 500 s would be too old under a 180 s limit; staying shows that a missing state means
         // 600 and not 180.
         age_by(l.marker, 500);
       },
       {}, true},
  };
  for (const Case& c : cases) {
    UpdateLayout layout;
    c.setup(layout);
    leave_leftovers(layout);
    int disables = 0;
    const auto report = cleanup_stale_update_artifacts_for(program_of(layout), [&disables] { ++disables; });
    EXPECT_EQ(report.scanned, c.report.scanned) << c.name;
    EXPECT_EQ(report.removed, c.report.removed) << c.name;
    EXPECT_EQ(report.failed, c.report.failed) << c.name;
    const Survivors left = survivors(layout);
    EXPECT_TRUE(left.user_copy && left.ds_store && left.notes) << c.name << ": names that are not leftovers stay";
    // An equality checks both directions: the files must be there in the rows that keep them and
    // gone in the row that cleans.
    EXPECT_EQ(left.backup, c.everything_kept) << c.name;
    EXPECT_EQ(left.quarantined, c.everything_kept) << c.name;
    EXPECT_EQ(left.partial_download, c.everything_kept) << c.name;
    EXPECT_EQ(left.install_folder, c.everything_kept) << c.name;
    EXPECT_EQ(disables, c.everything_kept ? 0 : 1) << c.name;
    EXPECT_TRUE(layout.exists(layout.bundle)) << c.name;
  }
}

TEST(UpdateCleanup, OutsideTheLayoutNothingIsTouched) {
  UpdateLayout layout;
  // Real leftovers are present, so the empty report below comes from the program's path and not
  // from an empty disk.
  leave_leftovers(layout);
  int disables = 0;
  const auto report = cleanup_stale_update_artifacts_for("/usr/bin/Quillmar", [&disables] { ++disables; });
  EXPECT_EQ(report, StaleUpdateCleanupReport{});
  EXPECT_EQ(disables, 0);
  EXPECT_TRUE(layout.exists(layout.staging / "watchdog.log"));
}

TEST(UpdateCleanup, TheUnitIsDisabledEvenWithoutItsFile) {
  UpdateLayout layout;
  make_bundle(layout.bundle);
  int disables = 0;
  const auto report = cleanup_stale_update_artifacts_for(program_of(layout), [&disables] { ++disables; });
  EXPECT_EQ(report, StaleUpdateCleanupReport{});
  // Disabling does not depend on finding anything: the report counts nothing, yet the callback has
  // run once.
  EXPECT_EQ(disables, 1);
}

}  // namespace
}  // namespace quillmar::app_update
