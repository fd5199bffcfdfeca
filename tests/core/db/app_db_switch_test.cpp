/*
 * Tests moving an open AppDb from one library to another, in a folder that holds Alpha, which is
 * open, and Beta beside it. After a switch they compare the open path, the record file and a
 * marker row read through the connection, so a half-done switch shows up as a mismatch between the
 * three. The log checkpoint that follows a switch runs on another thread in some cases and is
 * followed through stderr text, file size and a process-wide generation counter. Those tests wait
 * for it before they end the capture.
 */
#include "core/db/app_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/db/database_switch.h"
#include "core/db/files.h"
#include "core/db/maintenance.h"
#include "tests/support/legacy_db_fixtures.h"
#include "tests/core/db/lifecycle_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::read_file;
using quillmar::testing::make_marker_library;
using quillmar::testing::marker_of;
using quillmar::testing::ScopedHome;
using quillmar::testing::write_file;

// ftruncate extends the empty file with a hole that reads as zeros, so a log above the size
// threshold takes next to no disk space. An ASSERT here returns from this helper alone; the
// calling test goes on.
void make_sparse_wal(const fs::path& db_path, uint64_t size) {
  const fs::path wal = database_sidecar_path(db_path, "wal");
  const int fd = ::open(wal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

struct SwitchFixture : quillmar::testing::LibraryFolder {
  SwitchFixture() : LibraryFolder("Alpha", "Beta") {}
  std::string current_record() const { return read_file(folder / CURRENT_DATABASE_FILE_NAME); }
};

TEST(DbAppDbSwitchTest, SwitchReplacesConnectionPathAndRecord) {
  SwitchFixture f;
  // The counter is shared by the whole process and other tests move it too, so the check is for
  // growth from this value and not for a fixed number.
  const uint64_t before = database_switch_generation().load();
  auto done = f.db->switch_database("Beta");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->message, "数据库已切换。");
  EXPECT_EQ(done->path, (f.folder / "Beta.db").string());
  EXPECT_EQ(f.db->current_path(), f.folder / "Beta.db");
  EXPECT_EQ(f.current_record(), "Beta");
  EXPECT_EQ(marker_of(*f.db), "beta");
  EXPECT_GT(database_switch_generation().load(), before);
}

// The library a switch leaves is closed with its log folded in and gone (its read
// connections close before its write connection), so its next opening finds no stray log
// to check the whole file for.
TEST(DbAppDbSwitchTest, TheLibraryLeftBehindKeepsNoLog) {
  SwitchFixture f;
  // The insert puts frames into Alpha's log. Together with the existence check before the switch,
  // it makes sure that the file's absence afterwards is the work of the switch.
  auto wrote = f.db->with_connection(
      [](const Connection& conn) { return conn.exec("INSERT INTO meta (key, value) VALUES ('left', 'x')"); });
  ASSERT_TRUE(wrote) << wrote.error();
  EXPECT_EQ(marker_of(*f.db), "alpha");  // the read connection is open now
  ASSERT_TRUE(fs::exists(database_sidecar_path(f.folder / "Alpha.db", "wal")));
  auto done = f.db->switch_database("Beta");
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(fs::exists(database_sidecar_path(f.folder / "Alpha.db", "wal")));
}

TEST(DbAppDbSwitchTest, FailingSwitchLeavesEverythingInPlace) {
  struct Case {
    const char* what;
    std::function<void(SwitchFixture&)> arrange;
    std::string name;
    std::string error_part;
  };
  const Case cases[] = {
      {"missing file", [](SwitchFixture&) {}, "Gamma", "数据库不存在。"},
      {"newer schema",
       [](SwitchFixture& f) {
         auto conn = Connection::open((f.folder / "Beta.db").string(), SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(conn);
         ASSERT_TRUE(conn->exec("UPDATE meta SET value = '9999' WHERE key = 'schema_full_version'"));
       },
       "Beta", "高于当前支持的"},
      {"not a database", [](SwitchFixture& f) { write_file(f.folder / "Beta.db", std::string(4096, 'x')); }, "Beta",
       "file is not a database"},
      {"unwritable record",
       [](SwitchFixture& f) {
         // The record file has to go first, as a directory cannot be created over it. With a
         // directory under that name the record cannot be written although Beta itself opens, so
         // the switch has to keep Alpha.
         fs::remove(f.folder / CURRENT_DATABASE_FILE_NAME);
         fs::create_directory(f.folder / CURRENT_DATABASE_FILE_NAME);
       },
       "Beta", "failed to save current database config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SwitchFixture f;
    c.arrange(f);
    // Read after arrange, which may have replaced the record. The later check compares the two
    // states and needs no particular content.
    const std::string record = f.current_record();
    auto done = f.db->switch_database(c.name);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find(c.error_part), std::string::npos) << done.error();
    EXPECT_EQ(f.db->current_path(), f.folder / "Alpha.db");
    EXPECT_EQ(f.current_record(), record);
    EXPECT_EQ(marker_of(*f.db), "alpha");
    // Sets each value to itself: the contents stay the same, yet the statement needs a write lock,
    // so it shows that the write connection still works.
    auto wrote = f.db->with_connection([](const Connection& conn) { return conn.exec("UPDATE meta SET value = value"); });
    EXPECT_TRUE(wrote) << wrote.error();
  }
}

TEST(DbAppDbSwitchTest, SwitchMigratesAnOlderLibrary) {
  SwitchFixture f;
  {
    auto conn = Connection::open((f.folder / "Old.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(quillmar::testing::create_oldest_library_shape(*conn));
    auto filled = quillmar::testing::fill_oldest_library(*conn, 20);
    ASSERT_TRUE(filled) << filled.error();
  }
  auto done = f.db->switch_database("Old");
  ASSERT_TRUE(done) << done.error();
  auto count = f.db->with_connection(
      [](const Connection& conn) { return conn.query_i64("SELECT COUNT(*) FROM assets WHERE local_id IS NOT NULL"); });
  ASSERT_TRUE(count && *count);
  EXPECT_EQ(**count, 20);
}

TEST(DbAppDbSwitchTest, CreateRefusesExistingNamesAndDropsOrphanCompanions) {
  SwitchFixture f;
  // An empty file is enough to take the name. " Drums.db" loses its leading space and its ending
  // and becomes Drums, which Drums.sqlite already holds.
  write_file(f.folder / "Drums.sqlite", "");
  for (const char* name : {"Beta", " Drums.db"}) {
    auto refused = f.db->create_database(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "数据库已存在。");
  }

  // A log left by a library that is gone must not be replayed into the new file.
  make_marker_library(f.folder / "Ghost.db", "ghost");
  {
    auto writer = Connection::open((f.folder / "Ghost.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; DELETE FROM meta WHERE key = 'test_marker';"));
    auto keeper = Connection::open((f.folder / "Ghost.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(keeper);
    // wal_autocheckpoint belongs to one connection, so this one has to turn it off for itself.
    ASSERT_TRUE(keeper->exec("PRAGMA wal_autocheckpoint=0; INSERT INTO meta (key, value) "
                             "VALUES ('stale', 'stale');"));
    // Copied while both connections are open: when the last one closes, SQLite folds the log into
    // the database and deletes it.
    fs::copy_file(database_sidecar_path(f.folder / "Ghost.db", "wal"), f.folder / "keep-wal");
  }
  fs::remove(f.folder / "Ghost.db");
  fs::remove(database_sidecar_path(f.folder / "Ghost.db", "shm"));
  fs::rename(f.folder / "keep-wal", database_sidecar_path(f.folder / "Ghost.db", "wal"));

  auto created = f.db->create_database("Ghost");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->message, "数据库已创建并切换。");
  EXPECT_EQ(f.db->current_path(), f.folder / "Ghost.db");
  EXPECT_EQ(f.current_record(), "Ghost");
  EXPECT_EQ(marker_of(*f.db), "<none>");
}

// The post-switch thread's work is observed through the log size it leaves behind: a
// sparse zero log is not a valid log, so the checkpoint truncates it to nothing.
TEST(DbAppDbSwitchTest, LargeLogIsCheckpointedOnlyAboveTheThreshold) {
  // The threshold is exclusive: a log of exactly LARGE_WAL_BYTES is left alone and one byte more
  // is truncated, whether the checkpoint runs in the background or, with sync, as part of the
  // switch.
  struct Case {
    uint64_t wal_bytes;
    bool sync;
    bool truncated;
  };
  for (const Case c : {Case{LARGE_WAL_BYTES, false, false}, Case{LARGE_WAL_BYTES + 1, false, true},
                       Case{LARGE_WAL_BYTES, true, false}, Case{LARGE_WAL_BYTES + 1, true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.wal_bytes << (c.sync ? " sync" : " background"));
    SwitchFixture f;
    if (c.sync) f.home.env().set("QUILLMAR_SYNC_WAL_CHECKPOINT", "1");
    make_sparse_wal(f.folder / "Beta.db", c.wal_bytes);
    ::testing::internal::CaptureStderr();
    auto done = f.db->switch_database("Beta");
    ASSERT_TRUE(done) << done.error();
    // Has to come before the capture ends, or lines written by the thread could be missing from
    // log.
    ASSERT_TRUE(detail::wait_for_post_switch_checkpoint(10s));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(fmt::format("switch_database_path pre_ckpt_ms=")), std::string::npos);
    EXPECT_NE(log.find(fmt::format("wal_before={}", c.wal_bytes)), std::string::npos) << log;
    const bool background = log.find("post-switch-checkpoint task=database_post_switch_checkpoint") != std::string::npos;
    EXPECT_EQ(background, c.truncated && !c.sync) << log;
    if (c.truncated) {
      EXPECT_LT(wal_file_size(f.folder / "Beta.db"), c.wal_bytes);
    }
  }
}

TEST(DbAppDbSwitchTest, StalePostSwitchCheckpointSkipsItsWork) {
  ScopedHome home;
  // Holding the work lock keeps the scheduled task from doing its work until the generation has
  // moved on. Without it the thread could finish before fetch_add, and the skip would depend on
  // timing.
  std::unique_lock hold(post_switch_checkpoint_work_lock());
  const uint64_t generation = database_switch_generation().load();
  ::testing::internal::CaptureStderr();
  schedule_post_switch_checkpoint(home.home() / "x.db", generation);
  database_switch_generation().fetch_add(1);
  hold.unlock();
  ASSERT_TRUE(detail::wait_for_post_switch_checkpoint(10s));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("post-switch-checkpoint skipped stale"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(home.home() / "x.db"));
}

TEST(DbAppDbSwitchTest, CheckpointWalTruncatesTheLogAndStandaloneNeverFails) {
  SwitchFixture f;
  // With automatic checkpoints off, what is written stays in the log until checkpoint_wal folds it
  // in.
  ASSERT_TRUE(f.db->with_connection([](const Connection& conn) {
    return conn.exec("PRAGMA wal_autocheckpoint=0; UPDATE assets SET filename = filename || 'x'");
  }));
  EXPECT_GT(wal_file_size(f.folder / "Alpha.db"), 0u);
  ASSERT_TRUE(f.db->checkpoint_wal("import_finished"));
  EXPECT_EQ(wal_file_size(f.folder / "Alpha.db"), 0u);

  auto memory = AppDb::open_at(":memory:");
  ASSERT_TRUE(memory);
  EXPECT_TRUE((*memory)->checkpoint_wal("import_canceled"));

  ::testing::internal::CaptureStderr();
  // The parent folder does not exist, so SQLite cannot create the file; the failure goes to stderr
  // under the given label and does not reach the caller.
  run_wal_checkpoint_truncate_standalone(f.folder / "missing" / "x.db", "pre-switch");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("pre-switch checkpoint open failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace quillmar::db
