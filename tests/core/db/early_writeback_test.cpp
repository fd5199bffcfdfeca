#include "core/db/early_writeback.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "tests/support/library_fixture.h"
#include "tests/support/process_locks.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;

Connection open_library(const fs::path& path) {
  auto opened = open_configured_connection(path, "database", MmapPolicy::FromEnvironment);
  EXPECT_TRUE(opened) << opened.error();
  return opened ? std::move(*opened) : Connection();
}

// The POSIX locks this process holds on `path`, each range once.
int locks_held_on(const fs::path& path) {
  if (!fs::exists(path)) return -1;
  return static_cast<int>(testing::own_posix_locks_on(path).size());
}

// The helper finds SQLite's own descriptor of the file instead of opening the file: a
// descriptor of its own, once closed, would drop every lock the process holds on it,
// and another process could then write into the middle of the migration.
TEST(EarlyWritebackTest, RunsBesideAWriteTransactionAndLeavesItsLocksInPlace) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "library.db";
  Connection writer = open_library(path);
  testing::exec_sql(writer, "PRAGMA journal_mode = DELETE; CREATE TABLE t (v TEXT); BEGIN IMMEDIATE; "
                            "INSERT INTO t VALUES ('pending')");
  const int held = locks_held_on(path);
  ASSERT_GT(held, 0);
  {
    EarlyWriteback writeback(writer);
    EXPECT_TRUE(writeback.running());
    writeback.stop();
    EXPECT_FALSE(writeback.running());
  }
  EXPECT_EQ(locks_held_on(path), held);
  testing::exec_sql(writer, "COMMIT");
  EXPECT_EQ(testing::query_rows(writer, "SELECT v FROM t", "-"), (std::vector<std::string>{"pending"}));
}

TEST(EarlyWritebackTest, DoesNothingForAMemoryDatabase) {
  auto memory = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(memory) << memory.error();
  EarlyWriteback writeback(*memory);
  EXPECT_FALSE(writeback.running());
}

}  // namespace
}  // namespace quillmar::db
