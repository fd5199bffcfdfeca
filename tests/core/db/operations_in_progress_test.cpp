// The record of folders that library operations are writing into, and the start-up
// clean-up of the folders that killed operations recorded.
#include "core/db/operations_in_progress.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::split_lines;
using quillmar::testing::write_file;

constexpr std::string_view kUuid = "0123abcd-4567-489a-bcde-f0123456789a";

// A backup's private copy as a run of process `pid` names it.
std::string backup_copy_of(std::int64_t pid) {
  return fmt::format(".Main-backup-1700000000.db.backup-{}-{}.tmp", pid, kUuid);
}

class OperationsInProgressTest : public ::testing::Test {
 protected:
  fs::path record() const { return *operations_in_progress_path(); }
  std::vector<std::string> lines() const { return split_lines(read_file(record())); }
  std::string line_of(std::int64_t pid, const fs::path& folder) const { return fmt::format("{} {}", pid, folder.native()); }
  // The record as a killed run, or a hand, left it.
  void leave_record(const std::string& text) const { write_file(record(), text); }

  quillmar::testing::ScopedHome home_;
  const fs::path folder_ = home_.home() / "backups";
  const std::int64_t self_ = ::getpid();
};

TEST_F(OperationsInProgressTest, EachOperationHasItsLineWhileItRuns) {
  ASSERT_TRUE(operations_in_progress_path());
  EXPECT_EQ(record().parent_path(), home_.home() / ".local/share/quillmar");
  {
    const OperationFolderRecord first(folder_);
    EXPECT_EQ(lines(), std::vector<std::string>{line_of(self_, folder_)});
    {
      // The same folder twice, written with a trailing separator; a relative folder is
      // recorded as the absolute one it names now.
      const OperationFolderRecord second(folder_.native() + "/");
      const OperationFolderRecord relative(fs::path("sub") / ".." / "rel");
      EXPECT_EQ(lines(), (std::vector<std::string>{line_of(self_, folder_), line_of(self_, folder_),
                                                   line_of(self_, fs::current_path() / "rel")}));
    }
    EXPECT_EQ(lines(), std::vector<std::string>{line_of(self_, folder_)});
  }
  EXPECT_FALSE(fs::exists(record()));
}

// A backup killed in a folder that is never used again: the next start removes its copy,
// and only what a writer that no longer runs left there.
TEST_F(OperationsInProgressTest, StartUpCleansTheFoldersOfEndedProcessesOnly) {
  const std::int64_t ended = quillmar::testing::ended_process_id();
  const fs::path live_folder = home_.home() / "live";
  const std::vector<std::string> stale = {backup_copy_of(ended), backup_copy_of(ended) + "-journal"};
  const std::vector<std::string> kept = {backup_copy_of(self_), backup_copy_of(1), "Main-backup-1.db",
                                         ".Main-backup-1.db.backup-x.tmp", ".hidden"};
  for (const auto& name : stale) write_file(folder_ / name, "half");
  for (const auto& name : kept) write_file(folder_ / name, "kept");
  // This process is writing into `live`: what an ended writer left there waits for it.
  write_file(live_folder / backup_copy_of(ended), "half");
  const OperationFolderRecord running(live_folder);
  leave_record(read_file(record()) + line_of(ended, folder_) + "\n" + line_of(1, folder_) + "\n");

  EXPECT_EQ(remove_leftovers_of_recorded_operations(), stale.size());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(folder_ / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder_ / name)) << name;
  EXPECT_TRUE(fs::exists(live_folder / backup_copy_of(ended)));
  // The ended process's line is forgotten; the lines of running ones stay.
  EXPECT_EQ(lines(), (std::vector<std::string>{line_of(self_, live_folder), line_of(1, folder_)}));
  EXPECT_EQ(remove_leftovers_of_recorded_operations(), 0u);
}

// A folder gone, one that cannot be listed, or a disk not mounted: the start goes on. The
// line stays for a later start (the newest 32 of them), which cleans the folder once it
// is back.
TEST_F(OperationsInProgressTest, AFolderThatCannotBeListedWaitsForALaterStart) {
  const std::int64_t ended = quillmar::testing::ended_process_id();
  const fs::path gone = home_.home() / "gone";
  write_file(home_.home() / "file", "not a folder");
  const fs::path under_a_file = home_.home() / "file" / "sub";
  leave_record(line_of(ended, gone) + "\n" + line_of(ended, under_a_file) + "\n");
  EXPECT_EQ(remove_leftovers_of_recorded_operations(), 0u);
  EXPECT_EQ(lines(), (std::vector<std::string>{line_of(ended, gone), line_of(ended, under_a_file)}));

  write_file(gone / backup_copy_of(ended), "half");
  EXPECT_EQ(remove_leftovers_of_recorded_operations(), 1u);
  EXPECT_EQ(lines(), std::vector<std::string>{line_of(ended, under_a_file)});

  std::string many;
  for (int k = 0; k < 40; ++k) many += line_of(ended, home_.home() / fmt::format("gone{}", k)) + "\n";
  leave_record(many);
  EXPECT_EQ(remove_leftovers_of_recorded_operations(), 0u);
  const auto left = lines();
  ASSERT_EQ(left.size(), 32u);
  EXPECT_EQ(left.front(), line_of(ended, home_.home() / "gone8"));
  EXPECT_EQ(left.back(), line_of(ended, home_.home() / "gone39"));
}

// A hand-edited or damaged record: what can be read is used, the rest is dropped at the
// next write, and neither the start nor an operation fails over it.
TEST_F(OperationsInProgressTest, AnUnreadableRecordIsToleratedAndRepaired) {
  const std::int64_t ended = quillmar::testing::ended_process_id();
  write_file(folder_ / backup_copy_of(ended), "half");
  const std::vector<std::string> garbage = {
      "not a line",
      "12x /tmp",
      "0 /",  // ids that would count as running for good
      "-5 /",
      "99999999999 /",
      "1 relative/folder",  // never taken against the working folder
      "1",
      "1 ",
      "",
      std::string("\xff\xfe\x00\x01", 4),
  };
  std::string text;
  for (const auto& line : garbage) text += line + "\n";
  leave_record(text + line_of(ended, folder_) + "\n" + "2 /no-line-end");
  EXPECT_EQ(remove_leftovers_of_recorded_operations(), 1u);
  EXPECT_FALSE(fs::exists(folder_ / backup_copy_of(ended)));
  EXPECT_EQ(lines(), std::vector<std::string>{"2 /no-line-end"});

  leave_record(text);
  {
    const OperationFolderRecord running(folder_);
    EXPECT_EQ(lines(), std::vector<std::string>{line_of(self_, folder_)});
  }
  EXPECT_FALSE(fs::exists(record()));

  // Far larger than any record: not read at all, and replaced.
  leave_record(std::string(2 << 20, 'x'));
  EXPECT_EQ(remove_leftovers_of_recorded_operations(), 0u);
  EXPECT_FALSE(fs::exists(record()));

  // A folder where the record belongs: nothing to read, nothing written, nothing fails.
  fs::create_directories(record());
  EXPECT_EQ(remove_leftovers_of_recorded_operations(), 0u);
  { const OperationFolderRecord running(folder_); }
  EXPECT_TRUE(fs::is_directory(record()));
}

}  // namespace
}  // namespace quillmar::db
