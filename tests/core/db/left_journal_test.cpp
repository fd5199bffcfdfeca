// A rollback journal a killed writer left beside a library that is not the library's own
// (another library's, or one left from before a backup copy was put in the file's place)
// never ruins the only copy: on the start-up and the switch road, the library opens with
// every row, or its bytes as they were are kept where the outcome says.
//
// The journals are real: sqlite3 writes through a rollback journal with a small page cache
// (so changed pages already reach the file) and kills itself in the middle of the
// transaction.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/files.h"
#include "core/db/library_check.h"
#include "tests/support/hot_journal.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using testing::kill_writer_mid_transaction;
using testing::make_library_of_rows;
using testing::plant_foreign_hot_journal;
using testing::TempDir;

constexpr int64_t kRows = 20'000;

// The rows of the library at `path` read as it is, without playing back anything beside it;
// -1 when it does not read.
int64_t rows_in(const fs::path& path) {
  auto conn = Connection::open(path.native(), SQLITE_OPEN_READONLY);
  if (!conn) return -1;
  auto rows = conn->query_i64("SELECT count(*) FROM assets WHERE path LIKE '/lib/s%'");
  auto check = conn->query_text("PRAGMA quick_check");
  if (!rows || !*rows || !check || check->value_or("") != "ok") return -1;
  return **rows;
}

enum class Road { start_up, switch_to };

struct Case {
  const char* name;
  bool backup_over_killed;  // else: another library's journal beside the library
  Road road;
};

TEST(DbLeftJournalTest, AJournalThatIsNotTheLibrarysOwnNeverRuinsIt) {
  const Case cases[] = {
      {"another library's journal, start-up", false, Road::start_up},
      {"another library's journal, switch", false, Road::switch_to},
      {"a backup over a library killed mid-write, start-up", true, Road::start_up},
      {"a backup over a library killed mid-write, switch", true, Road::switch_to},
  };
  TempDir scratch;
  const fs::path pristine = scratch.path() / "pristine.db";
  make_library_of_rows(pristine, kRows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)take_left_journal_outcomes();
    const fs::path folder = scratch.path() / c.name;
    fs::create_directories(folder);
    const fs::path main = folder / "Main.db";
    fs::copy_file(pristine, main);
    if (c.backup_over_killed) {
      const fs::path backup = scratch.path() / "backup.db";
      fs::remove(backup);
      {
        auto conn = Connection::open(main.native(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(conn->exec(fmt::format("VACUUM INTO '{}'", backup.native())));
      }
      kill_writer_mid_transaction(main, scratch.path());
      fs::copy_file(backup, main, fs::copy_options::overwrite_existing);
    } else {
      plant_foreign_hot_journal(main, scratch.path());
    }
    ASSERT_EQ(rows_in(main), -1) << "a read-only reader cannot pass by the hot journal";

    int64_t opened_rows = -1;
    std::vector<fs::path> kept;
    {
      const std::string first = c.road == Road::start_up ? "Main.db" : "Start.db";
      if (c.road == Road::switch_to) make_library_of_rows(folder / first, 1);
      ASSERT_TRUE(save_current_database_name(folder / first));
      auto db = AppDb::open(std::make_shared<fs::path>(folder));
      ASSERT_TRUE(db) << db.error();
      if (c.road == Road::switch_to) {
        auto switched = (*db)->switch_database("Main");
        if (!switched) fmt::print("switch refused: {}\n", switched.error());
      }
      if (const auto& failure = (*db)->open_failure()) kept = failure->kept_files;
      if ((*db)->current_path() == main) {
        const auto rows = testing::query_rows(**db, "SELECT count(*) FROM assets WHERE path LIKE '/lib/s%'");
        if (rows.size() == 1) opened_rows = std::stoll(rows.front());
      }
    }
    bool kept_whole = false;
    for (const LeftJournalOutcome& outcome : take_left_journal_outcomes()) {
      EXPECT_EQ(outcome.library, fs::canonical(main));
      EXPECT_TRUE(fs::exists(outcome.journal_kept_at)) << outcome.journal_kept_at;
      kept.push_back(outcome.original_kept_at);
    }
    for (const fs::path& file : kept) kept_whole = kept_whole || rows_in(file) == kRows;
    EXPECT_TRUE(opened_rows == kRows || kept_whole) << "opened " << opened_rows << " rows";
    // The file itself was never played back into: it opens as it was.
    EXPECT_EQ(opened_rows, kRows);
  }
}

}  // namespace
}  // namespace quillmar::db
