// Deleting, renaming and restoring deleted libraries, with a failing rename injected at
// every step of each.
#include "core/db/app_db.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "core/db/database_files_ops.h"
#include "core/db/files.h"
#include "core/db/maintenance.h"
#include "core/db/maintenance_tasks.h"
#include "core/waveform_cache/waveform_cache.h"
#include "tests/core/db/lifecycle_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using quillmar::testing::make_marker_library;
using quillmar::testing::marker_of;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// The marker asset of the library file, read on a connection of its own; "<unreadable:
// …>" when it does not open as a sound library.
std::string marker_in(const fs::path& path) {
  if (!database_regular_file_exists(path)) return "<missing>";
  auto conn = open_configured_read_connection(path, "test", MmapPolicy::Off);
  if (!conn) return "<unreadable: " + conn.error() + ">";
  auto check = conn->query_text("PRAGMA quick_check");
  if (!check || *check != "ok") return "<damaged>";
  auto id = conn->query_text("SELECT value FROM meta WHERE key = 'test_marker'");
  return id && *id ? **id : "<none>";
}

struct Library : quillmar::testing::LibraryFolder {
  Library() : LibraryFolder("Open", "Drums") {}
  fs::path deleted_folder() const { return folder / DELETED_DATABASES_FOLDER; }
  std::vector<std::string> deleted_names() const {
    std::vector<std::string> names;
    auto list = db->list_deleted_databases();
    EXPECT_TRUE(list) << list.error();
    if (list) {
      for (auto& entry : *list) names.push_back(entry.name);
    }
    return names;
  }
};

TEST(DbAppDbDeletedTest, DeleteRefusals) {
  Library lib;
  TempDir other;
  make_marker_library(other.path() / "Far.db", "far");
  fs::create_directory_symlink(other.path(), lib.home.home() / "far-link");
  fs::create_directory_symlink(lib.folder, lib.home.home() / "near-link");
  struct Case {
    std::string target;
    std::string error;
  };
  const Case cases[] = {
      {"  ", "数据库名不能为空。"},
      {"Open", "不能删除当前正在使用的数据库。"},
      {(lib.folder / "Open.db").string(), "不能删除当前正在使用的数据库。"},
      {(lib.home.home() / "near-link" / "Open.db").string(), "不能删除当前正在使用的数据库。"},
      {"Nothing", "数据库不存在。"},
      {(lib.folder / "Nothing.db").string(), "数据库不存在。"},
      {(other.path() / "Far.db").string(), "只能删除当前数据库目录中的数据库。"},
      {(lib.home.home() / "far-link" / "Far.db").string(), "只能删除当前数据库目录中的数据库。"},
  };
  for (const auto& c : cases) {
    auto refused = lib.db->delete_database(c.target);
    ASSERT_FALSE(refused) << c.target;
    EXPECT_EQ(refused.error(), c.error) << c.target;
  }
  EXPECT_EQ(marker_in(lib.folder / "Drums.db"), "drums");
  EXPECT_EQ(marker_in(other.path() / "Far.db"), "far");

  // A link that resolves to the database folder is the database folder.
  auto done = lib.db->delete_database((lib.home.home() / "near-link" / "Drums.db").string());
  ASSERT_TRUE(done) << done.error();
}

// Holds the clock that names deleted libraries still at one moment for a test.
class FixedDeletedClock {
 public:
  explicit FixedDeletedClock(std::chrono::system_clock::time_point at) {
    detail::set_deleted_database_clock([at] { return at; });
  }
  ~FixedDeletedClock() { detail::set_deleted_database_clock({}); }
};

constexpr std::int64_t kDeletedAt = 1'700'000'000;
const auto kDeletedTime = std::chrono::system_clock::time_point(std::chrono::seconds(kDeletedAt));

TEST(DbAppDbDeletedTest, DeleteTwiceInOneSecondKeepsBothAndRestoreNamesAChain) {
  Library lib;
  FixedDeletedClock clock(kDeletedTime);
  ASSERT_TRUE(WaveformCacheStore::open_for_database(lib.folder / "Drums.db"));
  auto first = lib.db->delete_database("Drums");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->message, "数据库已移到“已删除数据库”。");
  EXPECT_EQ(first->path, (lib.deleted_folder() / "Drums-1700000000.db").string());
  EXPECT_FALSE(database_bundle_exists(lib.folder / "Drums.db"));
  EXPECT_FALSE(fs::exists(waveform_cache::waveform_cache_path_for_database(lib.folder / "Drums.db")));

  // The same second again, twice: the numbered names follow.
  const std::pair<const char*, const char*> again_cases[] = {{"drums2", "Drums-1700000000-2"},
                                                              {"drums3", "Drums-1700000000-3"}};
  for (const auto& [marker, name] : again_cases) {
    make_marker_library(lib.folder / "Drums.db", marker);
    auto again = lib.db->delete_database(" Drums ");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path, (lib.deleted_folder() / (std::string(name) + ".db")).string());
    EXPECT_EQ(marker_in(again->path), marker);
  }
  EXPECT_EQ(marker_in(first->path), "drums");
  EXPECT_EQ(lib.deleted_names().size(), 3u);

  // Restoring while Drums.db exists gives Drums-restored, then Drums-restored-2.
  make_marker_library(lib.folder / "Drums.db", "drums4");
  auto restored = lib.db->restore_deleted_database("Drums-1700000000");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->message, "数据库已恢复。");
  EXPECT_EQ(restored->path, (lib.folder / "Drums-restored.db").string());
  EXPECT_EQ(marker_in(lib.folder / "Drums-restored.db"), "drums");
  EXPECT_EQ(lib.db->current_path(), lib.folder / "Open.db");

  // "Drums-1700000000-2" has the base "Drums-1700000000", which is free.
  auto switched = lib.db->restore_deleted_database_and_switch("Drums-1700000000-2");
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->message, "数据库已恢复并切换。");
  EXPECT_EQ(lib.db->current_path(), lib.folder / "Drums-1700000000.db");
  EXPECT_EQ(marker_of(*lib.db), "drums2");
  EXPECT_EQ(lib.deleted_names(), std::vector<std::string>{"Drums-1700000000-3"});
}

// The numbered names end at -999: one more deletion in that second is refused and moves
// nothing; a clock before 1970 names nothing either.
TEST(DbAppDbDeletedTest, DeletedNameChainHasALimitAndNeedsAClockAfter1970) {
  Library lib;
  fs::create_directories(lib.deleted_folder());
  {
    FixedDeletedClock clock(kDeletedTime);
    write_file(lib.deleted_folder() / "Drums-1700000000.db", "");
    for (int n = 2; n <= 998; ++n) write_file(lib.deleted_folder() / fmt::format("Drums-1700000000-{}.db", n), "");
    // A lone companion takes a name too.
    write_file(lib.deleted_folder() / "Drums-1700000000-999.db-wal", "");
    auto refused = lib.db->delete_database("Drums");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "无法生成可用的已删除数据库名称。");
    EXPECT_EQ(marker_in(lib.folder / "Drums.db"), "drums");

    fs::remove(lib.deleted_folder() / "Drums-1700000000-998.db");
    auto last = lib.db->delete_database("Drums");
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->path, (lib.deleted_folder() / "Drums-1700000000-998.db").string());
    EXPECT_EQ(marker_in(last->path), "drums");
  }
  make_marker_library(lib.folder / "Drums.db", "drums2");
  FixedDeletedClock before_1970(std::chrono::system_clock::time_point(std::chrono::seconds(-1)));
  auto refused = lib.db->delete_database("Drums");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to build deleted database timestamp: system clock is before the Unix epoch");
  EXPECT_EQ(marker_in(lib.folder / "Drums.db"), "drums2");
}

TEST(DbAppDbDeletedTest, RestoreNamesAndChecks) {
  EXPECT_EQ(restored_database_base_name("Drums-1700000000"), "Drums");
  EXPECT_EQ(restored_database_base_name("Drums-"), "Drums");
  EXPECT_EQ(restored_database_base_name("Drums-take"), "Drums-take");
  EXPECT_EQ(restored_database_base_name("-123"), "-123");

  TempDir dir;
  for (int n = 0; n <= 999; ++n) {
    auto path = available_database_restore_path(dir.path(), "Kit");
    ASSERT_TRUE(path) << n;
    write_file(database_sidecar_path(*path, "wal"), "");  // any file of the bundle takes the name
  }
  auto full = available_database_restore_path(dir.path(), "Kit");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "无法生成可用的恢复数据库名称。");

  Library lib;
  fs::create_directories(lib.deleted_folder());
  write_file(lib.deleted_folder() / "Junk-1.db", std::string(8192, 'j'));
  {
    auto conn = Connection::open((lib.deleted_folder() / "Foreign-1.db").string(),
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn && conn->exec("CREATE TABLE assets (id TEXT)"));
  }
  make_marker_library(lib.deleted_folder() / "Newer-1.db", "newer");
  {
    auto conn = Connection::open((lib.deleted_folder() / "Newer-1.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn && conn->exec("UPDATE meta SET value = '9999' WHERE key = 'schema_full_version'"));
  }
  struct Case {
    const char* name;
    const char* error_part;
  };
  for (const Case c : {Case{"Missing-1", "已删除数据库不存在。"}, Case{"Junk-1", "数据库恢复源已损坏：文件不是数据库"},
                       Case{"Foreign-1", "恢复源不是有效的 Quillmar 数据库：缺少 meta 表。"},
                       Case{"Newer-1", "高于当前支持的"}}) {
    auto refused = lib.db->restore_deleted_database(c.name);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_NE(refused.error().find(c.error_part), std::string::npos) << refused.error();
  }
  EXPECT_TRUE(fs::exists(lib.deleted_folder() / "Junk-1.db"));
  EXPECT_FALSE(database_bundle_exists(lib.folder / "Junk.db"));
  EXPECT_FALSE(database_bundle_exists(lib.folder / "Newer.db"));
}

TEST(DbAppDbDeletedTest, RenameMovesTheOpenLibraryAndRollsBackWhenReopeningFails) {
  Library lib;
  ASSERT_TRUE(save_current_database_name(lib.folder / "Open.db"));
  auto taken = lib.db->rename_database("Drums");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "目标数据库名已存在。");

  // Once the file has moved, a folder stands where its write-ahead log must go, so the
  // reopening fails; the folder goes before the file is moved back.
  const fs::path blocked_wal = database_sidecar_path(lib.folder / "Blocked.db", "wal");
  detail::set_database_rename_seam([&](const fs::path& from, const fs::path& to) {
    if (to == lib.folder / "Blocked.db") fs::create_directory(blocked_wal);
    if (from == lib.folder / "Blocked.db") fs::remove(blocked_wal);
    return std::error_code{};
  });
  auto failed = lib.db->rename_database("Blocked");
  detail::set_database_rename_seam({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("failed to reopen renamed database: ", 0), 0u) << failed.error();
  EXPECT_NE(failed.error().find("; rename was rolled back"), std::string::npos) << failed.error();
  EXPECT_EQ(lib.db->current_path(), lib.folder / "Open.db");
  EXPECT_EQ(marker_of(*lib.db), "open");
  EXPECT_FALSE(database_bundle_exists(lib.folder / "Blocked.db"));

  const uint64_t generation = database_switch_generation().load();
  auto renamed = lib.db->rename_database("Songs");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->message, "数据库已重命名。");
  EXPECT_EQ(lib.db->current_path(), lib.folder / "Songs.db");
  EXPECT_EQ(marker_of(*lib.db), "open");
  EXPECT_FALSE(database_bundle_exists(lib.folder / "Open.db"));
  EXPECT_FALSE(fs::exists(waveform_cache::waveform_cache_path_for_database(lib.folder / "Open.db")));
  EXPECT_EQ(quillmar::testing::read_file(lib.folder / CURRENT_DATABASE_FILE_NAME), "Songs");
  EXPECT_GE(database_switch_generation().load(), generation + 2);  // the rename's own bump and the reopen's
}

// A maintenance pass of a library that is renamed or deleted meanwhile never brings the
// old file back: the move stops the pass (held here before it opens its connection, or
// once it holds one) and waits until it has ended, and the pass never creates a file.
TEST(DbAppDbDeletedTest, AMaintenancePassNeverBringsBackAMovedLibrary) {
  using Point = detail::BackgroundMaintenanceSeamPoint;
  struct Case {
    const char* what;
    Point held_at;
    bool rename;  // else: delete
  };
  const Case cases[] = {
      {"rename, pass before its open", Point::before_open, true},
      {"rename, pass with its connection", Point::opened, true},
      {"delete, pass before its open", Point::before_open, false},
      {"delete, pass with its connection", Point::opened, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quillmar::testing::LibraryFolder lib("Drums", "Other");
    const fs::path moved = lib.folder / (c.rename ? "Drums.db" : "Other.db");
    // Holds the pass of `moved` at its point until the test lets it go or it is asked
    // to stop.
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
    detail::set_background_maintenance_seam(
        [&](Point point, const fs::path& path, const BackgroundMaintenanceStop* stop) {
          if (point != c.held_at || path != moved) return;
          std::unique_lock lock(mutex);
          reached = true;
          changed.notify_all();
          // A stop request notifies nobody here: look at it every millisecond.
          while (!released && !(stop && stop->requested())) changed.wait_for(lock, std::chrono::milliseconds(1));
        });
    // Whatever happens below, the pass is let go and has ended before the next case.
    const auto let_go = std::shared_ptr<void>(nullptr, [&](void*) {
      {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
      }
      EXPECT_TRUE(wait_for_background_database_maintenance(quillmar::testing::kPatience));
      detail::set_background_maintenance_seam({});
    });
    ASSERT_TRUE(start_background_database_maintenance(moved, nullptr, startup_maintenance_pass()));
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, quillmar::testing::kPatience, [&] { return reached; }));
    }

    auto done = c.rename ? lib.db->rename_database("Foley") : lib.db->delete_database("Other");
    ASSERT_TRUE(done) << done.error();
    // The move did not return before the pass had ended.
    EXPECT_TRUE(wait_for_background_database_maintenance(std::chrono::milliseconds(0)));
    {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
    EXPECT_TRUE(wait_for_background_database_maintenance(quillmar::testing::kPatience));

    EXPECT_FALSE(fs::exists(moved));
    auto listed = lib.db->list_databases();
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> names;
    for (const auto& entry : *listed) names.push_back(entry.name);
    const std::vector<std::string> expected =
        c.rename ? std::vector<std::string>{"Foley", "Other"} : std::vector<std::string>{"Drums"};
    EXPECT_EQ(names, expected);
  }
}

// A pass over a file that is not there fails and creates nothing.
TEST(DbAppDbDeletedTest, AMaintenancePassNeverCreatesALibraryFile) {
  TempDir dir;
  const fs::path missing = dir.path() / "Gone.db";
  auto pass = run_background_database_maintenance(missing);
  ASSERT_FALSE(pass);
  EXPECT_NE(pass.error().find("failed to open database maintenance database"), std::string::npos) << pass.error();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Every rename of delete, rename and restore fails once, in turn; each time every
// library stays whole at a place the operation reports, and the open one stays usable.
TEST(DbAppDbDeletedTest, FailingRenameAtEveryStepKeepsEveryLibraryIntact) {
  struct Operation {
    const char* what;
    // Runs the operation; returns where each library's marker must be found afterwards
    // when the operation failed.
    std::function<Result<DatabaseMaintenanceDto>(Library&)> run;
    std::function<void(Library&)> check_failed;
  };
  const Operation operations[] = {
      {"delete", [](Library& lib) { return lib.db->delete_database("Drums"); },
       [](Library& lib) { EXPECT_EQ(marker_in(lib.folder / "Drums.db"), "drums"); }},
      {"rename", [](Library& lib) { return lib.db->rename_database("Songs"); },
       [](Library& lib) {
         EXPECT_EQ(lib.db->current_path(), lib.folder / "Open.db");
         EXPECT_EQ(marker_of(*lib.db), "open");
       }},
      {"restore",
       [](Library& lib) -> Result<DatabaseMaintenanceDto> {
         return lib.db->restore_deleted_database_and_switch("Kept-5");
       },
       [](Library& lib) {
         EXPECT_EQ(marker_in(lib.deleted_folder() / "Kept-5.db"), "kept");
         EXPECT_EQ(lib.db->current_path(), lib.folder / "Open.db");
       }},
  };
  for (const auto& op : operations) {
    for (int fail_at = 1;; ++fail_at) {
      SCOPED_TRACE(::testing::Message() << op.what << " failing rename " << fail_at);
      Library lib;
      make_marker_library(lib.deleted_folder() / "Kept-5.db", "kept");
      // A second connection keeps each file's "-wal" and "-shm", so bundles have three
      // files to move.
      auto keep_drums = Connection::open((lib.folder / "Drums.db").string(), SQLITE_OPEN_READWRITE);
      auto keep_open = Connection::open((lib.folder / "Open.db").string(), SQLITE_OPEN_READWRITE);
      auto keep_kept = Connection::open((lib.deleted_folder() / "Kept-5.db").string(), SQLITE_OPEN_READWRITE);
      for (auto* keep : {&keep_drums, &keep_open, &keep_kept}) {
        ASSERT_TRUE(*keep && (*keep)->exec("PRAGMA journal_mode=WAL; SELECT COUNT(*) FROM assets;"));
      }
      int renames = 0;
      detail::set_database_rename_seam([&](const fs::path&, const fs::path&) {
        return ++renames == fail_at ? std::make_error_code(std::errc::io_error) : std::error_code{};
      });
      auto result = op.run(lib);
      detail::set_database_rename_seam({});
      keep_drums->close();
      keep_open->close();
      keep_kept->close();
      if (result) {
        EXPECT_EQ(fail_at, 4);  // main file, "-wal", "-shm": each failed once before
        break;
      }
      op.check_failed(lib);
      for (const char* name : {"Drums.db", "Open.db"}) {
        EXPECT_NE(marker_in(lib.folder / name).front(), '<') << name;
      }
      auto write = lib.db->with_connection([](const Connection& conn) { return conn.exec("UPDATE meta SET value = value"); });
      EXPECT_TRUE(write) << write.error();
      ASSERT_LT(fail_at, 20);
    }
  }
}

TEST(DbAppDbDeletedTest, DeletedListIsNewestFirstAndEmptyWithoutFolder) {
  Library lib;
  auto empty = lib.db->list_deleted_databases();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  fs::create_directories(lib.deleted_folder());
  const auto now = fs::file_time_type::clock::now();
  int age = 0;
  for (const char* name : {"Old-1.db", "New-3.db", "Mid-2.db"}) {
    write_file(lib.deleted_folder() / name, "");
  }
  for (const char* name : {"New-3.db", "Mid-2.db", "Old-1.db"}) {
    fs::last_write_time(lib.deleted_folder() / name, now - std::chrono::hours(++age));
  }
  write_file(lib.deleted_folder() / "Other-4.sqlite", "");
  write_file(lib.deleted_folder() / " Space-5.db", "");
  EXPECT_EQ(lib.deleted_names(), (std::vector<std::string>{"New-3", "Mid-2", "Old-1"}));
}

}  // namespace
}  // namespace quillmar::db
