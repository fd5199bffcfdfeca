/*
 * Runs the stored queue of pending imports and deletes against a real library database and reads
 * the table back after each step. Queuing and completing name the database they are meant for and
 * answer false, writing nothing, if another one is open; an error is a separate outcome. Failures
 * are provoked in two ways: a second connection that holds the write lock, and a trigger that
 * aborts the insert of one chosen path. With these the tests show that a call takes effect as a
 * whole or not at all, and how often a locked database is tried.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/folder_watch/pending_queue.h"
#include "core/waveform_cache/waveform_cache.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

// Older than anything queued during a test, so a row that kept its time can be told from one
// written anew without waiting for the clock.
constexpr const char* kOld = "2000-01-01 00:00:00";

class DbFolderWatchQueueTest : public testing::LibraryTest {
 protected:
  // A failed listing is reported and then read as an empty queue, so the test goes on to its other
  // checks.
  FolderWatchPending pending() {
    auto listed = list_folder_watch_pending(db());
    EXPECT_TRUE(listed) << listed.error();
    return listed.value_or(FolderWatchPending{});
  }
  // A second connection holding the write lock, with the write connection told not to
  // wait for it: every write attempt meets "database is locked" at once.
  Connection lock_database() {
    // The zero timeout stays on the write connection for the rest of the test, even after the lock
    // is released.
    EXPECT_EQ(db().with_connection([](const Connection& conn) { return sqlite3_busy_timeout(conn.get(), 0); }),
              SQLITE_OK);
    auto other = open_configured_connection(db_path(), "test", MmapPolicy::FromEnvironment);
    EXPECT_TRUE(other) << other.error();
    // IMMEDIATE takes the write lock now; a plain BEGIN would wait for the first write. The caller
    // must keep the returned connection, since closing it ends the transaction and frees the lock.
    EXPECT_TRUE(other->exec("BEGIN IMMEDIATE"));
    return std::move(*other);
  }
  // Inserts of this path fail, so a failing step inside a transaction can be shown.
  void poison(const std::string& path) {
    // ABORT undoes the failing statement but leaves the transaction open, so taking back the
    // earlier rows is up to the code under test. The path goes into the SQL as it is and must hold
    // no quote.
    exec("CREATE TRIGGER poison BEFORE INSERT ON folder_watch_pending WHEN NEW.path = '" + path +
         "' BEGIN SELECT RAISE(ABORT, 'poisoned'); END");
  }
};

TEST_F(DbFolderWatchQueueTest, QueuingTrimsSkipsBlanksAndKeepsTheFirstCreatedAt) {
  // Path and kind together identify a row: "/a.wav" is queued once as an import and once as a
  // delete, which makes three rows with "/b.wav".
  EXPECT_EQ(add_folder_watch_pending_for_database(db(), db_path(), {" /a.wav\t", "  ", "/b.wav"}, {"/a.wav", ""}), true);
  EXPECT_EQ(pending(), (FolderWatchPending{{"/a.wav", "/b.wav"}, {"/a.wav"}}));

  exec(std::string("UPDATE folder_watch_pending SET created_at = '") + kOld + "' WHERE path = '/a.wav'");
  EXPECT_EQ(add_folder_watch_pending_for_database(db(), db_path(), {"/a.wav"}, {" /a.wav"}), true);
  EXPECT_EQ(text("SELECT COUNT(*) FROM folder_watch_pending"), "3");
  EXPECT_EQ(text("SELECT COUNT(*) FROM folder_watch_pending WHERE created_at = '2000-01-01 00:00:00'"), "2");
}

TEST_F(DbFolderWatchQueueTest, ListingFollowsCreationTimeThenPathBytes) {
  // "/b" is inserted before "/B" but listed after it, as byte 0x42 sorts before 0x62; neither
  // insertion order nor a comparison without case would give that.
  exec(
      "INSERT INTO folder_watch_pending (path, kind, created_at) VALUES "
      "('/z', 'import', '2000-01-01 00:00:00'), ('/b', 'import', '2000-01-01 00:00:01'), "
      "('/B', 'import', '2000-01-01 00:00:01'), ('/a', 'delete', '2000-01-01 00:00:01')");
  EXPECT_EQ(pending(), (FolderWatchPending{{"/z", "/B", "/b"}, {"/a"}}));
}

TEST_F(DbFolderWatchQueueTest, RemovalUsesPathsExactlyAsGiven) {
  ASSERT_EQ(add_folder_watch_pending_for_database(db(), db_path(), {"/a.wav", "/b.wav"}, {"/a.wav"}), true);
  // Nothing matches: removal does not trim as queuing does, and "/b.wav" is queued as an import,
  // not as a delete.
  ASSERT_TRUE(remove_folder_watch_pending(db(), {" /a.wav ", "/missing"}, {"/b.wav"}));
  EXPECT_EQ(pending(), (FolderWatchPending{{"/a.wav", "/b.wav"}, {"/a.wav"}}));
  ASSERT_TRUE(remove_folder_watch_pending(db(), {"/a.wav"}, {"/a.wav"}));
  EXPECT_EQ(pending(), (FolderWatchPending{{"/b.wav"}, {}}));

  // Two empty lists never reach the database, not even a locked one.
  auto other = lock_database();
  EXPECT_TRUE(remove_folder_watch_pending(db(), {}, {}));
  // The control for the line before: the lock does stop a call that has something to remove.
  auto refused = remove_folder_watch_pending(db(), {"/b.wav"}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to start folder watch pending removal transaction: database is locked");
}

TEST_F(DbFolderWatchQueueTest, WritesForADatabaseThatIsNotOpenAreRefused) {
  const fs::path other_path = home() / "other.db";
  EXPECT_EQ(add_folder_watch_pending_for_database(db(), other_path, {"/a.wav"}, {}), false);
  // The database is compared before the lists are looked at, so even a call with nothing to write
  // is refused.
  EXPECT_EQ(add_folder_watch_pending_for_database(db(), other_path, {}, {}), false);
  EXPECT_EQ(complete_folder_watch_pending_for_database(db(), other_path, {}, {}, {"/a.wav"}, {}), false);
  EXPECT_EQ(text("SELECT COUNT(*) FROM folder_watch_pending"), "0");
  // Compared by components: repeated and trailing separators do not matter.
  const fs::path spelled = home().string() + "//lib.db/";
  EXPECT_EQ(add_folder_watch_pending_for_database(db(), spelled, {}, {}), true);
  EXPECT_EQ(add_folder_watch_pending_for_database(db(), spelled, {"/a.wav"}, {}), true);

  // After a switch of library the old file is no longer open: its queue stays as it was.
  auto conn = open_startup_database_connection(other_path);
  ASSERT_TRUE(conn) << conn.error();
  auto cache = WaveformCacheStore::open_for_database(other_path);
  ASSERT_TRUE(cache) << cache.error();
  db().replace_current_database(other_path, std::move(*conn), std::move(*cache));
  EXPECT_EQ(add_folder_watch_pending_for_database(db(), db_path(), {"/b.wav"}, {}), false);
  // Had this gone through, "/a.wav" would be missing from the old file, which is read at the end
  // over a connection of its own.
  EXPECT_EQ(complete_folder_watch_pending_for_database(db(), db_path(), {"/a.wav"}, {}, {}, {}), false);
  EXPECT_EQ(add_folder_watch_pending_for_database(db(), other_path, {"/c.wav"}, {}), true);
  EXPECT_EQ(pending(), (FolderWatchPending{{"/c.wav"}, {}}));

  auto old = open_configured_read_connection(db_path(), "test", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->query_text("SELECT group_concat(path) FROM folder_watch_pending").value(), "/a.wav");
}

TEST_F(DbFolderWatchQueueTest, CompletionRemovesAndRequeuesInOneTransaction) {
  ASSERT_EQ(add_folder_watch_pending_for_database(db(), db_path(), {"/a.wav", "/b.wav"}, {"/gone"}), true);
  exec(std::string("UPDATE folder_watch_pending SET created_at = '") + kOld + "'");
  // A path both completed and preserved is queued again, now, at the end of the queue.
  EXPECT_EQ(complete_folder_watch_pending_for_database(db(), db_path(), {"/a.wav"}, {"/gone"}, {"/a.wav", " "}, {}), true);
  EXPECT_EQ(pending(), (FolderWatchPending{{"/b.wav", "/a.wav"}, {}}));
  EXPECT_EQ(text("SELECT created_at != '2000-01-01 00:00:00' FROM folder_watch_pending WHERE path = '/a.wav'"), "1");

  // A failing preserved entry undoes the removals too.
  poison("/poison");
  // Both rows are removed before the insert of "/poison" fails, so without a rollback the queue
  // would be empty.
  auto failed = complete_folder_watch_pending_for_database(db(), db_path(), {"/a.wav", "/b.wav"}, {}, {}, {"/poison"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to preserve pending delete: poisoned");
  EXPECT_EQ(pending(), (FolderWatchPending{{"/b.wav", "/a.wav"}, {}}));

  // The same for queuing.
  auto refused = add_folder_watch_pending_for_database(db(), db_path(), {"/c.wav", "/poison"}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to record pending import: poisoned");
  // "/c.wav" stood before the failing path and must not be left behind.
  EXPECT_EQ(pending(), (FolderWatchPending{{"/b.wav", "/a.wav"}, {}}));
}

TEST_F(DbFolderWatchQueueTest, DatabaseWritesRetryBusyErrorsThreeTimes) {
  auto other = lock_database();
  std::vector<std::chrono::milliseconds> pauses;
  auto sleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };

  ::testing::internal::CaptureStderr();
  auto added = add_folder_watch_pending_for_database(db(), db_path(), {"/a.wav"}, {}, sleep);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "failed to start folder watch pending transaction: database is locked");
  // Three attempts have two pauses between them. The third failure is returned to the caller and
  // not logged, so the log stops at attempt=2.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{100ms, 100ms}));
  EXPECT_NE(log.find("[Quillmar][db] retry_on_sqlite_busy attempt=1 error=failed to start folder watch pending "
                     "transaction: database is locked\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("retry_on_sqlite_busy attempt=2 "), std::string::npos) << log;
  EXPECT_EQ(log.find("attempt=3"), std::string::npos) << log;

  // Released during the first pause: the second attempt writes.
  pauses.clear();
  // Runs in place of the sleep, between two attempts, so the lock is gone exactly when the second
  // one starts.
  auto release = [&](std::chrono::milliseconds pause) {
    pauses.push_back(pause);
    ASSERT_TRUE(other.exec("COMMIT"));
  };
  EXPECT_EQ(complete_folder_watch_pending_for_database(db(), db_path(), {}, {}, {"/a.wav"}, {}, release), true);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{100ms});
  EXPECT_EQ(pending(), (FolderWatchPending{{"/a.wav"}, {}}));
}

TEST(DbFolderWatchQueuePaths, SameDatabasePathComparesComponents) {
  // Doubled and trailing separators and "." drop out of the comparison; case and the leading root
  // do not.
  EXPECT_TRUE(same_database_path("/a/b/lib.db", "/a//b/./lib.db/"));
  EXPECT_FALSE(same_database_path("/a/b/lib.db", "/a/b/Lib.db"));
  EXPECT_FALSE(same_database_path("/a/b/lib.db", "a/b/lib.db"));
}

}  // namespace
}  // namespace quillmar::db
