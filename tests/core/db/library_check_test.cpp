#include "core/db/migrations.h"
#include "core/db/library_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/db/files.h"
#include "tests/support/library_fixture.h"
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

}  // namespace
}  // namespace quillmar::db
