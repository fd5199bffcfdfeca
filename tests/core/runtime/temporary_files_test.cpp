/*
 * Runs the stale-file clean-up on real folders under a throwaway directory and checks both the
 * returned counts and what is left on disk. Most tests fill a system temp folder and a Temp
 * folder, stamp the entries with ages relative to a fixed moment, and run the clean-up once. A run
 * first moves folders of the old layout from system temp into Temp, then removes stale entries
 * there, and `scanned` adds up both phases. The last tests cover the entry point that takes its
 * folders from the environment, and the log line.
 */
#include "core/runtime/temporary_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/runtime/path_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::temporary_files {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// A fixed moment: ages are set exactly against it, so no test depends on the real clock.
const system_clock::time_point kNow{seconds(1'700'000'000)};

// Gives access and modification time the same value, split into whole seconds and the nanosecond
// rest that utimensat expects. The cast truncates towards zero, so the rest is non-negative for
// moments from 1970 on, which holds for kNow and the ages used here. A failing ASSERT leaves this
// helper, not the test that called it.
void set_mtime(const fs::path& p, system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  const auto whole = std::chrono::duration_cast<seconds>(since_epoch);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = whole.count();
  times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - whole).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The stamp has to come after the write, because writing sets the time from the real clock. A
// negative age gives a time after kNow: seconds(-3600) is one hour ahead.
void write_aged(const fs::path& p, seconds age) {
  write_file(p, "x");
  set_mtime(p, kNow - age);
}

// A fresh pair of system temp and Temp folders for one test. `root` must stay the first member,
// since the two paths are initialised from it.
struct Places {
  TempDir root;
  fs::path system_temp = root.path() / "sys";
  fs::path temp = root.path() / "docs" / "Quillmar" / "Temp";
  Places() {
    fs::create_directories(system_temp);
    fs::create_directories(temp);
  }
  TempCleanupReport run() const { return cleanup_stale_quillmar_temp_files_in(system_temp, temp, kNow); }
};

// The limit is one day and it is inclusive: 86'400 s goes, 86'399 s stays. A file dated in the
// future has a negative age and stays too.
TEST(TempCleanup, AgeRuleInEveryManagedFolder) {
  Places places;
  for (std::string_view name : MANAGED_TEMP_DIRS) {
    const fs::path folder = places.temp / name;
    write_aged(folder / "day-old.wav", seconds(86'400));
    write_aged(folder / "week-old.wav", seconds(7 * 86'400));
    write_aged(folder / "almost.wav", seconds(86'399));
    write_aged(folder / "future.wav", seconds(-3600));
  }
  const auto report = places.run();
  // With four files per folder, 36 scanned stands for nine managed folders, and 18 removed for the
  // two old files in each of them.
  EXPECT_EQ(report, (TempCleanupReport{.scanned = 36, .removed = 18, .failed = 0, .migrated = 0}));
  for (std::string_view name : MANAGED_TEMP_DIRS) {
    const fs::path folder = places.temp / name;
    EXPECT_FALSE(fs::exists(folder / "day-old.wav")) << name;
    EXPECT_FALSE(fs::exists(folder / "week-old.wav")) << name;
    EXPECT_TRUE(fs::exists(folder / "almost.wav")) << name;
    EXPECT_TRUE(fs::exists(folder / "future.wav")) << name;
    EXPECT_TRUE(fs::is_directory(folder)) << name;  // the managed folders themselves stay
  }
}

TEST(TempCleanup, SubfoldersAndUnmanagedFilesAreLeftAlone) {
  Places places;
  const fs::path nested = places.temp / "quillmar_daw_import" / "session";
  write_aged(nested / "old.wav", seconds(30 * 86'400));
  // Writing old.wav changed the time of the folder around it, so the folder is aged last. Both it
  // and its content are now well past the limit, and still neither may go.
  set_mtime(nested, kNow - seconds(30 * 86'400));
  write_aged(places.temp / "loose.wav", seconds(30 * 86'400));
  write_aged(places.temp / "other_tool" / "old.wav", seconds(30 * 86'400));

  // The empty report shows that these entries are not even counted as scanned.
  EXPECT_EQ(places.run(), TempCleanupReport{});
  EXPECT_TRUE(fs::exists(nested / "old.wav"));
  EXPECT_TRUE(fs::exists(places.temp / "loose.wav"));
  EXPECT_TRUE(fs::exists(places.temp / "other_tool" / "old.wav"));
}

TEST(TempCleanup, LinksAgeWithTheirTargetAndOnlyTheLinkGoes) {
  Places places;
  const fs::path target = places.root.path() / "kept-target.wav";
  write_aged(target, seconds(2 * 86'400));
  const fs::path folder = places.temp / "quillmar_daw_drag";
  fs::create_directories(folder);
  // The link itself carries the real time of its creation, which lies after kNow. Judged by its
  // own time it would never be old enough, so its removal proves that the target's time decides.
  fs::create_symlink(target, folder / "old-link.wav");
  fs::create_symlink(places.root.path() / "missing.wav", folder / "broken-link.wav");

  // The broken link has no target to take an age from: it is scanned, kept, and not counted as a
  // failure.
  EXPECT_EQ(places.run(), (TempCleanupReport{.scanned = 2, .removed = 1}));
  EXPECT_FALSE(fs::is_symlink(folder / "old-link.wav"));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(folder / "broken-link.wav"));
}

TEST(TempCleanup, SubtitleJobFolders) {
  Places places;
  // A job folder is judged by its own time, not by that of its content: cue.srt keeps its real,
  // recent time, yet the old job is removed with everything in it. The stamp comes last because
  // creating "work" changes the folder's time.
  auto make_job = [&](const std::string& name, seconds age) {
    write_file(places.temp / name / "work" / "cue.srt", "1");
    set_mtime(places.temp / name, kNow - age);
  };
  make_job("quillmar-subtitle-old", seconds(86'400));
  make_job("quillmar-subtitle-new", seconds(86'399));
  make_job("quillmar-subtitle-", seconds(5 * 86'400));  // nothing after the prefix
  write_aged(places.temp / "quillmar-subtitle-file", seconds(5 * 86'400));
  write_aged(places.temp / "quillmar-subtitle" / "old.srt", seconds(5 * 86'400));
  set_mtime(places.temp / "quillmar-subtitle", kNow - seconds(5 * 86'400));

  // Scanned are the two properly named job folders and old.srt, which lies in the managed folder
  // "quillmar-subtitle". Removed are the old job and old.srt. The bare prefix and the plain file
  // with a job-like name are not counted, however old they are.
  EXPECT_EQ(places.run(), (TempCleanupReport{.scanned = 3, .removed = 2}));
  EXPECT_FALSE(fs::exists(places.temp / "quillmar-subtitle-old"));
  EXPECT_TRUE(fs::exists(places.temp / "quillmar-subtitle-new" / "work" / "cue.srt"));
  EXPECT_TRUE(fs::exists(places.temp / "quillmar-subtitle-"));
  EXPECT_TRUE(fs::exists(places.temp / "quillmar-subtitle-file"));
  EXPECT_TRUE(fs::is_directory(places.temp / "quillmar-subtitle"));
  EXPECT_FALSE(fs::exists(places.temp / "quillmar-subtitle" / "old.srt"));
}

// A job name needs the exact lower-case prefix with its hyphens and something after it. A rest
// that is not valid UTF-8, such as the lone byte \xff, is refused.
TEST(TempCleanup, SubtitleJobNames) {
  const std::pair<std::string, bool> cases[] = {
      {"quillmar-subtitle-1", true},  {"quillmar-subtitle-", false}, {"quillmar-subtitle", false},
      {"quillmar-subtitle-\xff", false}, {"Quillmar-subtitle-1", false}, {"quillmar_subtitle-1", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_subtitle_job_dir_name(name), expected) << name;
}

TEST(TempCleanup, MigratesOldLayoutAndCountsPartialMoves) {
  Places places;
  // Moved whole: Temp has no folder of that name yet.
  write_aged(places.system_temp / "quillmar_mono_downmix" / "mix.wav", seconds(0));
  // Partly moved: the duplicate stays behind, so the folder counts as failed.
  write_aged(places.system_temp / "quillmar_daw_drag" / "a.wav", seconds(0));
  write_aged(places.system_temp / "quillmar_daw_drag" / "dup.wav", seconds(0));
  write_file(places.temp / "quillmar_daw_drag" / "dup.wav", "newer");
  set_mtime(places.temp / "quillmar_daw_drag" / "dup.wav", kNow);
  // A subtitle job folder of the old layout, and a folder that is not one.
  write_aged(places.system_temp / "quillmar-subtitle-job1" / "cue.srt", seconds(0));
  set_mtime(places.system_temp / "quillmar-subtitle-job1", kNow);
  fs::create_directories(places.system_temp / "unrelated");

  const auto report = places.run();
  // Migration: 3 candidates (2 moved, 1 partial); clean-up: mix.wav, a.wav, dup.wav and the job folder.
  EXPECT_EQ(report, (TempCleanupReport{.scanned = 7, .removed = 0, .failed = 1, .migrated = 2}));
  EXPECT_EQ(read_file(places.temp / "quillmar_mono_downmix" / "mix.wav"), "x");
  EXPECT_FALSE(fs::exists(places.system_temp / "quillmar_mono_downmix"));
  EXPECT_EQ(read_file(places.temp / "quillmar_daw_drag" / "a.wav"), "x");
  EXPECT_EQ(read_file(places.temp / "quillmar_daw_drag" / "dup.wav"), "newer");
  // The older duplicate is neither overwritten nor lost: it stays where it was, beside the newer
  // one in Temp.
  EXPECT_EQ(read_file(places.system_temp / "quillmar_daw_drag" / "dup.wav"), "x");
  EXPECT_TRUE(fs::exists(places.temp / "quillmar-subtitle-job1" / "cue.srt"));
  EXPECT_TRUE(fs::exists(places.system_temp / "unrelated"));
}

// Scanned is 2 because the folder counts once as a migration candidate and old.wav once in the
// clean-up. For the file to go in this run, the move must come first and must keep its
// modification time.
TEST(TempCleanup, MigratedStaleFilesAreCleanedInTheSameRun) {
  Places places;
  write_aged(places.system_temp / "quillmar_pt_import" / "old.wav", seconds(2 * 86'400));
  EXPECT_EQ(places.run(), (TempCleanupReport{.scanned = 2, .removed = 1, .migrated = 1}));
  EXPECT_TRUE(fs::is_directory(places.temp / "quillmar_pt_import"));
  EXPECT_FALSE(fs::exists(places.temp / "quillmar_pt_import" / "old.wav"));
}

TEST(TempCleanup, SystemTempThatIsTempItselfIsNotMigrated) {
  Places places;
  write_aged(places.temp / "quillmar_daw_drag" / "old.wav", seconds(2 * 86'400));
  write_file(places.temp / "quillmar-subtitle-job" / "x", "x");
  set_mtime(places.temp / "quillmar-subtitle-job", kNow);
  // The same folder reached through a link.
  const fs::path link = places.root.path() / "tmp-link";
  fs::create_directory_symlink(places.temp, link);
  // The two arguments differ as text but name one folder. Were migration to run, the drag folder
  // and the job folder would be counted as candidates as well, and `scanned` would exceed 2.
  EXPECT_EQ(cleanup_stale_quillmar_temp_files_in(link, places.temp, kNow),
            (TempCleanupReport{.scanned = 2, .removed = 1}));
  EXPECT_TRUE(fs::exists(places.temp / "quillmar-subtitle-job" / "x"));
}

// Places is not used because it would create "docs" as a folder. Here "docs" is a file, so Temp
// cannot be made below it, and the run ends with one failure and the source untouched.
TEST(TempCleanup, TempThatCannotBeCreatedCountsOneFailure) {
  TempDir root;
  write_file(root.path() / "docs", "not a folder");
  write_aged(root.path() / "sys" / "quillmar_daw_drag" / "a.wav", seconds(0));
  EXPECT_EQ(cleanup_stale_quillmar_temp_files_in(root.path() / "sys", root.path() / "docs" / "Temp", kNow),
            (TempCleanupReport{.failed = 1}));
  EXPECT_TRUE(fs::exists(root.path() / "sys" / "quillmar_daw_drag" / "a.wav"));
}

TEST(TempCleanup, AnotherAccountsFoldersInSharedTempAreNotTaken) {
  Places places;
  const fs::path foreign = places.system_temp / "quillmar_daw_drag";
  const fs::path foreign_job = places.system_temp / "quillmar-subtitle-theirs";
  write_aged(foreign / "theirs.wav", seconds(0));
  fs::create_directories(foreign_job);
  // Only root can hand a folder to another account.
  if (::lchown(foreign.c_str(), 65534, 65534) != 0 || ::lchown(foreign_job.c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "needs permission to change owners";
  }
  // File permissions would not stop root from moving these folders, so it is the check of their
  // owner that keeps them in place. They are skipped without being counted as scanned or failed.
  EXPECT_EQ(places.run(), TempCleanupReport{});
  EXPECT_TRUE(fs::exists(foreign / "theirs.wav"));
  EXPECT_TRUE(fs::exists(foreign_job));
  EXPECT_FALSE(fs::exists(places.temp / "quillmar_daw_drag"));
}

// This entry point works with the real clock, so the file just written counts as new. It is moved
// and kept: one migration candidate plus one scanned file makes 2.
TEST(TempCleanup, DefaultFoldersComeFromTheEnvironment) {
  ScopedHome home;
  TempDir system_temp;
  home.env().set("TMPDIR", system_temp.path().string());
  write_file(system_temp.path() / "quillmar_nle_import" / "clip.wav", "x");

  const auto report = cleanup_stale_quillmar_temp_files();
  EXPECT_EQ(report, (TempCleanupReport{.scanned = 2, .migrated = 1}));
  const fs::path temp = path_utils::default_quillmar_documents_root() / "Temp";
  // Guards against a run in the real user's documents: Temp must lie under the scoped home.
  EXPECT_TRUE(temp.string().starts_with(home.home().string()));
  EXPECT_EQ(read_file(temp / "quillmar_nle_import" / "clip.wav"), "x");
}

// Scanning alone is not worth a line; a removal, failure or migration is. The line names migrated
// before removed, while the initialisers below must follow the struct's own order.
TEST(TempCleanup, LogLineOnlyWhenSomethingHappened) {
  const std::pair<TempCleanupReport, std::optional<std::string>> cases[] = {
      {{}, std::nullopt},
      {{.scanned = 5}, std::nullopt},
      {{.scanned = 4, .removed = 2, .failed = 1, .migrated = 3},
       "[Quillmar][temp-cleanup] scanned=4 migrated=3 removed=2 failed=1"},
      {{.scanned = 1, .migrated = 1}, "[Quillmar][temp-cleanup] scanned=1 migrated=1 removed=0 failed=0"},
      {{.failed = 1}, "[Quillmar][temp-cleanup] scanned=0 migrated=0 removed=0 failed=1"},
  };
  for (const auto& [report, expected] : cases) EXPECT_EQ(temp_cleanup_log_line(report), expected);

  ::testing::internal::CaptureStderr();
  // The first report must print nothing, so the captured text is exactly the second one's line.
  log_temp_cleanup_report({.scanned = 3});
  log_temp_cleanup_report({.scanned = 3, .removed = 1});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Quillmar][temp-cleanup] scanned=3 migrated=0 removed=1 failed=0\n");
}

}  // namespace
}  // namespace quillmar::temporary_files
