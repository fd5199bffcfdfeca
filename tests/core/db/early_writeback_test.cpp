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
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;

Connection open_library(const fs::path& path) {
  auto opened = open_configured_connection(path, "database", MmapPolicy::FromEnvironment);
  EXPECT_TRUE(opened) << opened.error();
  return opened ? std::move(*opened) : Connection();
}

// The POSIX locks this process holds on `path` (from /proc/locks, which lists them by
// process and inode).
int locks_held_on(const fs::path& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return -1;
  // One large read: the kernel builds the list afresh for each read call, so a list read
  // in pieces while other processes lock and unlock can repeat or skip a line. Ranges are
  // counted once for the same reason.
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string text(std::size_t{4} << 20, '\0');
  std::size_t used = 0;
  for (ssize_t got; (got = ::read(fd, text.data() + used, text.size() - used)) > 0;) used += static_cast<std::size_t>(got);
  ::close(fd);
  text.resize(used);
  const std::string pid = std::to_string(::getpid());
  const std::string inode = ":" + std::to_string(file.st_ino);
  std::set<std::pair<std::string, std::string>> ranges;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, owner, device, start, end;
    fields >> number >> kind >> mode >> access >> owner >> device >> start >> end;
    const bool same_inode = device.size() >= inode.size() && device.ends_with(inode);
    if (kind == "POSIX" && owner == pid && same_inode) ranges.emplace(start, end);
  }
  return static_cast<int>(ranges.size());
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
