#include "core/db/migrations.h"
#include "core/db/library_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/db/files.h"
#include "core/runtime/process_utils.h"
#include "tests/support/library_fixture.h"
#include "tests/support/process_locks.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void make_checked_library(const fs::path& path) {
  auto db = AppDb::open_at(path);
  ASSERT_TRUE(db) << db.error();
}

// Each state a check tells apart, found without adding, changing or leaving any file in
// the folder (SQLite itself would put a "-wal" and "-shm" beside a library it reads).
TEST(DbLibraryCheckTest, TellsTheStateOfAFileAndLeavesTheFolderAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& path)> make;
    LibraryFileState state;
  };
  const std::vector<Case> cases = {
      {"nothing there", [](const fs::path&) {}, LibraryFileState::absent},
      {"a library", make_checked_library, LibraryFileState::readable},
      {"no database", [](const fs::path& path) { write_file(path, std::string(4096, 'x')); },
       LibraryFileState::unreadable},
      {"a newer program's library",
       [](const fs::path& path) {
         make_checked_library(path);
         auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(conn) << conn.error();
         testing::exec_sql(*conn, "UPDATE meta SET value = '" + std::to_string(SCHEMA_FULL_VERSION + 1) +
                                  "' WHERE key = 'schema_full_version'");
       },
       LibraryFileState::newer_schema},
      {"a folder", [](const fs::path& path) { fs::create_directories(path); }, LibraryFileState::inaccessible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "Sounds.db";
    c.make(path);
    const auto before = names_in(dir.path());
    const LibraryFileCheck check = check_library_file(path);
    EXPECT_EQ(check.state, c.state) << check.cause;
    EXPECT_EQ(names_in(dir.path()), before);
  }
}

TEST(DbLibraryCheckTest, FailureTextsAreSortedByWhatTheUserCanDo) {
  struct Case {
    const char* error;
    LibraryFileState state;
  };
  for (const Case c : {Case{"failed to set journal_mode: file is not a database", LibraryFileState::unreadable},
                       Case{"database disk image is malformed", LibraryFileState::unreadable},
                       Case{"malformed database schema (meta) - incomplete input", LibraryFileState::unreadable},
                       Case{"failed to set journal_mode: database is locked", LibraryFileState::locked},
                       Case{"unable to open database file", LibraryFileState::inaccessible}}) {
    EXPECT_EQ(library_failure_state(c.error), c.state) << c.error;
  }
}

// The bundle moves whole and unchanged under the next free name; a taken name is never
// replaced.
TEST(DbLibraryCheckTest, SetAsideMovesTheBundleTogetherUnderAFreeName) {
  TempDir dir;
  const fs::path path = dir.path() / "Sounds.db";
  write_file(path, "main");
  write_file(database_sidecar_path(path, "wal"), "log");
  write_file(database_sidecar_path(path, "shm"), "index");
  const fs::path aside = dir.path() / UNREADABLE_DATABASES_FOLDER;
  write_file(aside / "Sounds-1234.db-wal", "taken");

  auto kept = set_aside_unreadable_library(path, 1234);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, aside / "Sounds-1234-2.db");
  EXPECT_FALSE(database_bundle_exists(path));
  EXPECT_EQ(read_file(*kept), "main");
  EXPECT_EQ(read_file(database_sidecar_path(*kept, "wal")), "log");
  EXPECT_EQ(read_file(database_sidecar_path(*kept, "shm")), "index");
  EXPECT_EQ(read_file(aside / "Sounds-1234.db-wal"), "taken");

  // Out of the list of libraries, so nobody takes it for a healthy one.
  auto home = AppDb::open_at(dir.path() / "Home.db");
  ASSERT_TRUE(home) << home.error();
  auto listed = (*home)->list_databases();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "Home");
}

// Closing any descriptor of a file drops every POSIX lock the process holds on it: the
// roads that read a library this process holds must leave the locks of its connections
// on the "-shm" as they were, or another program rebuilds the shared memory under them.
TEST(DbLibraryCheckTest, ReadingALibraryThisProcessHoldsKeepsItsConnectionsLocks) {
  TempDir dir;
  const fs::path path = dir.path() / "Sounds.db";
  auto db = AppDb::open_at(path);
  ASSERT_TRUE(db) << db.error();
  testing::insert_asset_row(**db, "a1", "/lib/a1.wav");
  const fs::path shm = database_sidecar_path(path, "shm");
  const auto held = testing::own_posix_locks_on(shm);
  ASSERT_NE(std::find(held.begin(), held.end(), "READ 128-128"), held.end()) << ::testing::PrintToString(held);

  const std::vector<std::pair<const char*, std::function<void()>>> roads = {
      {"check", [&] { EXPECT_EQ(check_library_file(path).state, LibraryFileState::readable); }},
      {"require", [&] { EXPECT_TRUE(require_openable_library(path)); }},
      {"read view",
       [&] {
         auto read = with_library_read_view(path, "test", MmapPolicy::Off, [](const Connection& conn) {
           return conn.exec("SELECT count(*) FROM assets");
         });
         EXPECT_TRUE(read) << read.error();
       }},
  };
  for (const auto& [name, road] : roads) {
    SCOPED_TRACE(name);
    road();
    EXPECT_EQ(testing::own_posix_locks_on(shm), held);
  }
}

// Another program opens, reads and writes the library again and again while this process
// writes to it and reads it through the roads that open a library: nobody's shared memory
// is rebuilt under a connection (which ended this process with SIGBUS), every write of
// both lands, and the file stays sound.
TEST(DbLibraryCheckTest, AnotherProgramOnTheLibraryWhileThisProcessWritesAndChecksIt) {
  TempDir dir;
  const fs::path path = dir.path() / "Sounds.db";
  auto db = AppDb::open_at(path);
  ASSERT_TRUE(db) << db.error();
  testing::exec_sql(**db, "CREATE TABLE outside_rows(n INTEGER)");

  constexpr int kOutsideRounds = 300;
  const fs::path script = dir.path() / "outside.sql";
  {
    std::ofstream out(script);
    for (int k = 0; k < kOutsideRounds; ++k) {
      // Each ".open" is a new connection, which maps the shared memory anew.
      out << ".open '" << path.native() << "'\n.timeout 20000\n"
          << "INSERT INTO outside_rows VALUES (" << k << ");\n"
          << "SELECT count(*) FROM assets;\n";
    }
  }
  auto outside = process_utils::spawn(
      process_utils::Command("sqlite3").args({"-bail", ":memory:", ".read '" + script.native() + "'"}),
      process_utils::Stdio::Null, process_utils::Stdio::Null, process_utils::Stdio::Inherit);
  ASSERT_TRUE(outside) << outside.error();

  int written = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::optional<process_utils::ExitStatus> ended;
  while (!ended && std::chrono::steady_clock::now() < give_up) {
    testing::insert_asset_row(**db, "a" + std::to_string(written), "/lib/a" + std::to_string(written) + ".wav");
    ++written;
    const LibraryFileCheck check = check_library_file(path);
    EXPECT_EQ(check.state, LibraryFileState::readable) << check.cause;
    auto status = outside->try_wait();
    ASSERT_TRUE(status) << status.error();
    ended = *status;
  }
  ASSERT_TRUE(ended) << "the other program did not finish";
  EXPECT_EQ(*ended, (process_utils::ExitStatus{.code = 0}));
  EXPECT_EQ(testing::query_rows(**db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(testing::query_rows(**db, "SELECT count(*) FROM outside_rows"),
            std::vector<std::string>{std::to_string(kOutsideRounds)});
  EXPECT_EQ(testing::query_rows(**db, "SELECT count(*) FROM assets WHERE path LIKE '/lib/a%'"),
            std::vector<std::string>{std::to_string(written)});
}

}  // namespace
}  // namespace quillmar::db
