#include "core/db/migrations.h"
#include "core/db/library_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
  write_file(database_sidecar_path(path, "journal"), "journal");
  write_file(database_sidecar_path(path, "wal"), "log");
  write_file(database_sidecar_path(path, "shm"), "index");
  const fs::path aside = dir.path() / UNREADABLE_DATABASES_FOLDER;
  write_file(aside / "Sounds-1234.db-wal", "taken");

  auto kept = set_aside_unreadable_library(path, 1234);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, aside / "Sounds-1234-2.db");
  EXPECT_FALSE(database_bundle_exists(path));
  EXPECT_EQ(read_file(*kept), "main");
  EXPECT_EQ(read_file(database_sidecar_path(*kept, "journal")), "journal");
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

// A journal whose file went elsewhere (set aside by an older run) is the only way back to
// that file: a library made under its name, by the start-up or by the user, leaves it
// whole in "Unreadable Databases" rather than letting SQLite delete it.
TEST(DbLibraryCheckTest, ALibraryMadeBesideAJournalWithoutItsFileKeepsTheJournal) {
  for (const bool by_user : {false, true}) {
    SCOPED_TRACE(by_user ? "created by the user" : "created by the start-up");
    TempDir dir;
    const fs::path journal = dir.path() / "Main.db-journal";
    const std::string half(4096, 'j');
    write_file(journal, half);
    if (by_user) {
      auto home = AppDb::open_at(dir.path() / "Home.db");
      ASSERT_TRUE(home) << home.error();
      auto created = (*home)->create_database("Main");
      ASSERT_TRUE(created) << created.error();
    } else {
      ASSERT_TRUE(save_current_database_name(dir.path() / "Main.db"));
      auto opened = AppDb::open(std::make_shared<fs::path>(dir.path()));
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ((*opened)->current_path(), dir.path() / "Main.db");
    }
    EXPECT_FALSE(fs::exists(journal)) << "the new library has none of its own";
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir.path() / UNREADABLE_DATABASES_FOLDER)) {
      kept.push_back(entry.path().filename().string());
      EXPECT_EQ(read_file(entry.path()), half);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept.front().starts_with("Main-") && kept.front().ends_with(".db-journal")) << kept.front();
  }
}

// Closing any descriptor of a file drops every POSIX lock the process holds on it: the
// roads that read a library this process holds must leave the locks of its connections
// on the "-shm" as they were, or another program rebuilds the shared memory under them.
constexpr std::string_view kWholeFileRead = "library check reads the whole file";
constexpr const char* kOwnerNote = "user.quillmar.log-owner";

// What a killed run of this program leaves: its writes in the log, never folded in.
void write_and_leave_log(const fs::path& path, const std::string& sql) {
  auto conn = open_configured_connection(path, "test", MmapPolicy::Off);
  ASSERT_TRUE(conn) << conn.error();
  testing::exec_sql(*conn, sql);
  set_checkpoint_on_close(*conn, false);
  conn->close();
  ASSERT_GT(wal_file_size(path), 32u);
}

// A library with an index whose root page is damaged where only a whole-file read looks:
// the schema and the stored version still read.
void make_library_with_damaged_index(const fs::path& path) {
  make_checked_library(path);
  int64_t root = 0;
  int64_t page_size = 0;
  {
    auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn) << conn.error();
    testing::exec_sql(*conn,
                      "CREATE TABLE filler(x TEXT); CREATE INDEX filler_x ON filler(x);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                      " INSERT INTO filler SELECT printf('row %d', i) FROM n");
    root = conn->query_i64("SELECT rootpage FROM sqlite_master WHERE name = 'filler_x'")->value_or(0);
    page_size = conn->query_i64("PRAGMA page_size")->value_or(0);
  }
  ASSERT_GT(root, 1);
  ASSERT_EQ(wal_file_size(path), 0u) << "the filler is in the main file";
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((root - 1) * page_size);
  file.put('\x00');  // no b-tree page type
}

std::string owner_note_of(const fs::path& wal) {
  std::string note(256, '\0');
  const ssize_t got = ::getxattr(wal.c_str(), kOwnerNote, note.data(), note.size());
  note.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return note;
}

// A log a killed run of this program left carries the note of its own file and is taken
// as the file's own without reading the whole file (the damaged index stays unread).
TEST(DbLibraryCheckTest, AKilledRunsLogIsTakenAsTheFilesOwnWithoutAWholeFileRead) {
  TempDir dir;
  const fs::path path = dir.path() / "Sounds.db";
  make_library_with_damaged_index(path);
  write_and_leave_log(path, "CREATE TABLE left_by_killed_run(x); INSERT INTO left_by_killed_run VALUES (1)");
  ::testing::internal::CaptureStderr();
  const LibraryFileCheck check = check_library_file(path);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(check.state, LibraryFileState::readable) << check.cause;
  EXPECT_EQ(said.find(kWholeFileRead), std::string::npos) << said;
  // Opened for writing, the log's writes are there.
  auto opened = open_library_for_writing(path, "test", MmapPolicy::Off, nullptr);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(testing::query_rows(*opened, "SELECT x FROM left_by_killed_run"), std::vector<std::string>{"1"});
}

// A log that is not the file's own is still read against the whole file: another
// library's (its note copied along with it), one under a main file copied back by hand,
// and one without a note (written where extended attributes are not kept).
TEST(DbLibraryCheckTest, ALogThatIsNotTheFilesOwnIsCheckedAgainstTheWholeFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& path, const fs::path& other)> make;
    std::optional<LibraryFileState> state;  // when the frames surely do not fit
  };
  const std::vector<Case> cases = {
      {"another library's log",
       [](const fs::path& path, const fs::path& other) {
         {
           // Rows of its own before the schema, so that no page of the other library's
           // log lands where this one keeps the same thing.
           auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
           ASSERT_TRUE(conn) << conn.error();
           testing::exec_sql(*conn, "CREATE TABLE own_rows(x TEXT);"
                                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                                    " INSERT INTO own_rows SELECT printf('%0300d', i) FROM n");
         }
         make_checked_library(path);
         make_checked_library(other);
         write_and_leave_log(other, "CREATE TABLE other_rows(x TEXT);"
                                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                                    " INSERT INTO other_rows SELECT printf('%0200d', i) FROM n");
         const fs::path log = database_sidecar_path(path, "wal");
         fs::copy_file(database_sidecar_path(other, "wal"), log);
         const std::string note = owner_note_of(database_sidecar_path(other, "wal"));
         ASSERT_FALSE(note.empty());
         ASSERT_EQ(::setxattr(log.c_str(), kOwnerNote, note.data(), note.size(), 0), 0);
       },
       LibraryFileState::unreadable},
      {"a main file copied back by hand",
       [](const fs::path& path, const fs::path& other) {
         make_checked_library(path);
         fs::copy_file(path, other);
         write_and_leave_log(path, "CREATE TABLE later_rows(x); INSERT INTO later_rows VALUES (1)");
         fs::copy_file(other, path, fs::copy_options::overwrite_existing);
       },
       std::nullopt},
      {"a log without a note",
       [](const fs::path& path, const fs::path&) {
         make_checked_library(path);
         write_and_leave_log(path, "CREATE TABLE later_rows(x); INSERT INTO later_rows VALUES (1)");
         ASSERT_EQ(::removexattr(database_sidecar_path(path, "wal").c_str(), kOwnerNote), 0);
       },
       LibraryFileState::readable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "Sounds.db";
    c.make(path, dir.path() / "Other.db");
    ::testing::internal::CaptureStderr();
    const LibraryFileCheck check = check_library_file(path);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(kWholeFileRead), std::string::npos) << said;
    if (c.state) {
      EXPECT_EQ(check.state, *c.state) << check.cause;
    }
  }
}

// A stranger's log is read against the whole file once: the verdict is kept for the
// bundle as it stands, so start-up's opening after the check on a worker reads nothing
// whole again; a log changed since is read again.
TEST(DbLibraryCheckTest, AWholeFileVerdictIsKeptForTheBundleAsItStands) {
  TempDir dir;
  const fs::path path = dir.path() / "Sounds.db";
  make_checked_library(path);
  write_and_leave_log(path, "CREATE TABLE later_rows(x); INSERT INTO later_rows VALUES (1)");
  const fs::path log = database_sidecar_path(path, "wal");
  ASSERT_EQ(::removexattr(log.c_str(), kOwnerNote), 0);
  const auto read_whole = [&] {
    ::testing::internal::CaptureStderr();
    const LibraryFileCheck check = check_library_file(path);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(check.state, LibraryFileState::readable) << check.cause;
    return said.find(kWholeFileRead) != std::string::npos;
  };
  EXPECT_TRUE(library_needs_whole_file_check(path));
  EXPECT_TRUE(read_whole());
  EXPECT_FALSE(library_needs_whole_file_check(path));
  EXPECT_FALSE(read_whole());
  {
    std::ofstream grown(log, std::ios::binary | std::ios::app);
    grown << std::string(64, '\0');
  }
  EXPECT_TRUE(library_needs_whole_file_check(path));
  EXPECT_TRUE(read_whole());
}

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
