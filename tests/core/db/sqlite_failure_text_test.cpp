// SQLite's failures the system caused say the system's cause (system_errors.h); its own
// refusals keep its words.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/system_errors.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;

class SqliteFailureTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("sqlite-failure-text-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = (folder_ / "library.sqlite").string();
    auto made = Connection::open(file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(made->exec("CREATE TABLE t(x BLOB)"));
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::string file_;
};

// A library that can grow no more fails as a full disk does (SQLITE_FULL), whichever
// statement met it.
TEST_F(SqliteFailureTextTest, AFullDatabaseSaysTheDiskIsFull) {
  auto conn = Connection::open(file_, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("PRAGMA max_page_count = 3"));
  auto stmt = conn->prepare("INSERT INTO t VALUES (zeroblob(100000))");
  ASSERT_TRUE(stmt) << stmt.error();
  const auto ran = stmt->run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), system_errors::sentence(system_errors::Cause::no_space));
  const auto batch = conn->exec("INSERT INTO t VALUES (zeroblob(100000))");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error(), system_errors::sentence(system_errors::Cause::no_space));
}

// Opened read-only by choice on a writable file: the refusal is SQLite's, not the drive's.
TEST_F(SqliteFailureTextTest, AWriteOnAConnectionOpenedReadOnlyKeepsSqlitesWords) {
  auto conn = Connection::open(file_, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  const auto wrote = conn->exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), "attempt to write a readonly database");
}

TEST_F(SqliteFailureTextTest, AMissingFolderSaysItsCause) {
  const auto opened = Connection::open((folder_ / "absent" / "x.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), system_errors::sentence(system_errors::Cause::not_found));
}

}  // namespace
}  // namespace quillmar::db
