// What killed library operations leave: the start-up clean-up, the clean-up before each
// operation, and library operations killed (SIGKILL) at random moments in a child process.
//
// The kill test runs a few rounds per operation in the default set; the long run (ten
// kills of each operation) is the ctest entry "library_operation_kills_long":
//   ctest -C Long -L long --output-on-failure
// or directly: QUILLMAR_KILL_ROUNDS=10 build/tests/quillmar_core_tests
//   --gtest_filter='LibraryOperationKill/*'  (QUILLMAR_KILL_SEED picks other moments).
#include "core/lifecycle/operation_leftovers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/leftover_files.h"
#include "core/base/numbers.h"
#include "core/db/app_db.h"
#include "core/db/backup.h"
#include "core/db/connection.h"
#include "core/db/database_files_ops.h"
#include "core/db/files.h"
#include "core/db/library_opening_turn.h"
#include "core/db/maintenance.h"
#include "core/db/operations_in_progress.h"
#include "core/lifecycle/sync_bundle.h"
#include "core/lifecycle/sync_config.h"
#include "core/lifecycle/sync_push_pull.h"
#include "tests/core/db/lifecycle_fixture.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using quillmar::testing::ScopedHome;
using quillmar::testing::write_file;

constexpr std::string_view kOperationUuid = "0123abcd-4567-489a-bcde-f0123456789a";

std::string private_name_of(std::string_view file_name, std::string_view label, std::int64_t pid) {
  return fmt::format(".{}.{}-{}-{}.tmp", file_name, label, pid, kOperationUuid);
}

std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

// The folders of one computer in its home: the database folder (the open library "Main"
// and "Other"), a backup folder, a sync folder, and a folder of new sync folders that a
// first push each goes to once.
struct Folders {
  explicit Folders(const fs::path& home)
      : databases(home / "dbs"),
        backups(home / "backups"),
        sync(home / "sync"),
        new_syncs(home / "new-syncs"),
        main(databases / "Main.db") {}
  fs::path databases, backups, sync, new_syncs, main;
};

struct FreshHome {
  ScopedHome home;
};
struct Computer : FreshHome, Folders {
  Computer() : Folders(home.home()) {}
};

TEST(LibraryOperationLeftoversTest, StartUpRemovesStaleFilesFromTheDatabaseAndSyncFolders) {
  Computer pc;
  auto db = AppDb::open_at(pc.main);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(set_sync_folder(**db, pc.sync.string()));
  const std::int64_t ended = quillmar::testing::ended_process_id();
  const std::vector<std::string> stale = {
      private_name_of("Main.db", "pull", ended),      private_name_of("Main.db", "pull", ended) + "-wal",
      private_name_of("R.db", "restore", ended),      private_name_of("R.db", "restore", ended) + "-journal",
      private_name_of("Main.waveform-cache.db", "pull", ended),
      private_name_of("current-database.txt", "record", ended),
  };
  const std::vector<std::string> kept = {private_name_of("Main.db", "pull", 1), "Other.db", ".hidden"};
  for (const auto& name : stale) write_file(pc.databases / name, "half");
  for (const auto& name : kept) write_file(pc.databases / name, "kept");
  const std::string stale_push = private_name_of("Main.db", "push", ended);
  const std::string stale_sidecar = private_name_of(".quillmar-sync.json", "push", ended);
  for (const auto& name : {stale_push, stale_push + "-journal", stale_sidecar}) {
    write_file(pc.sync / name, "half");
  }

  EXPECT_EQ(remove_stale_library_operation_leftovers(**db), stale.size() + 3);
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(pc.databases / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(pc.databases / name)) << name;
  EXPECT_EQ(entries_of(pc.sync), std::set<std::string>{});
}

// A backup into a folder of its own and a first push into a new sync folder, both killed:
// neither folder is the library's, and neither is used again. The start after removes
// their copies all the same, through the folders the runs recorded before they wrote.
TEST(LibraryOperationLeftoversTest, StartUpRemovesWhatKilledRunsLeftInFoldersNeverUsedAgain) {
  Computer pc;
  auto db = AppDb::open_at(pc.main);
  ASSERT_TRUE(db) << db.error();
  const fs::path new_sync = pc.home.home() / "new-sync";
  const std::int64_t ended = quillmar::testing::ended_process_id();
  const std::string backup_copy = private_name_of("Main-backup-1700000000.db", "backup", ended);
  const std::string push_copy = private_name_of("Main.db", "push", ended);
  write_file(pc.backups / backup_copy, "half");
  write_file(pc.backups / (backup_copy + "-journal"), "half");
  write_file(new_sync / push_copy, "half");
  write_file(new_sync / "Main.db", "kept");
  const auto record = operations_in_progress_path();
  ASSERT_TRUE(record);
  write_file(*record, fmt::format("{} {}\n{} {}\n", ended, pc.backups.native(), ended, new_sync.native()));

  EXPECT_EQ(remove_stale_library_operation_leftovers(**db), 3u);
  EXPECT_EQ(entries_of(pc.backups), std::set<std::string>{});
  EXPECT_EQ(entries_of(new_sync), std::set<std::string>{"Main.db"});
  EXPECT_FALSE(fs::exists(*record));
}

// Backups, restores, pushes and pulls record their folder while they write there, and
// only then.
TEST(LibraryOperationLeftoversTest, OperationsRecordTheirFolderWhileTheyWrite) {
  Computer pc;
  auto db = AppDb::open_at(pc.main);
  ASSERT_TRUE(db) << db.error();
  const auto record = operations_in_progress_path();
  ASSERT_TRUE(record);
  std::vector<std::string> seen;
  detail::set_sync_push_seam([&](detail::SyncPushStep step) {
    if (step == detail::SyncPushStep::copied) seen = quillmar::testing::split_lines(quillmar::testing::read_file(*record));
  });
  auto pushed = sync_push_to_folder_with_target_name(**db, pc.sync, std::nullopt);
  detail::set_sync_push_seam(nullptr);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(seen, std::vector<std::string>{fmt::format("{} {}", ::getpid(), pc.sync.native())});
  EXPECT_FALSE(fs::exists(*record));

  std::optional<std::string> during_restore;
  detail::set_backup_restore_seam([&](detail::BackupRestoreStep step) -> std::optional<std::string> {
    if (step == detail::BackupRestoreStep::snapshot) during_restore = quillmar::testing::read_file(*record);
    return std::nullopt;
  });
  auto backup = (*db)->backup_to_directory(pc.backups);
  ASSERT_TRUE(backup) << backup.error();
  EXPECT_FALSE(fs::exists(*record));
  auto restored = (*db)->restore_backup_database_from_path_and_switch(backup->path, "Restored");
  detail::set_backup_restore_seam(nullptr);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(during_restore, fmt::format("{} {}\n", ::getpid(), pc.databases.native()));
  EXPECT_FALSE(fs::exists(*record));
  auto pulled = sync_pull_from_folder_with_target_name(**db, pc.sync, std::nullopt);
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_FALSE(fs::exists(*record));
}

// A push clears the sync folder and a pull the database folder of what ended runs left,
// before they write; files of running writers stay.
TEST(LibraryOperationLeftoversTest, PushAndPullClearTheFolderTheyWriteInto) {
  Computer pc;
  auto db = AppDb::open_at(pc.main);
  ASSERT_TRUE(db) << db.error();
  const std::int64_t ended = quillmar::testing::ended_process_id();
  const std::string stale = private_name_of("Main.db", "push", ended);
  const std::string running = private_name_of("Main.db", "push", 1);
  for (const auto& name : {stale, stale + "-journal", running}) write_file(pc.sync / name, "half");
  auto pushed = sync_push_to_folder_with_target_name(**db, pc.sync, std::nullopt);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_FALSE(fs::exists(pc.sync / stale));
  EXPECT_FALSE(fs::exists(pc.sync / (stale + "-journal")));
  EXPECT_TRUE(fs::exists(pc.sync / running));

  const std::string stale_pull = private_name_of("Main.db", "pull", ended);
  const std::string stale_restore = private_name_of("X.db", "restore", ended);
  for (const auto& name : {stale_pull, stale_pull + "-shm", stale_restore}) write_file(pc.databases / name, "half");
  auto pulled = sync_pull_from_folder_with_target_name(**db, pc.sync, std::nullopt);
  ASSERT_TRUE(pulled) << pulled.error();
  for (const auto& name : {stale_pull, stale_pull + "-shm", stale_restore}) {
    EXPECT_FALSE(fs::exists(pc.databases / name)) << name;
  }
}

// ---------------------------------------------------------------------------------------
// Library operations killed at random moments

constexpr const char* kOperationVariable = "QUILLMAR_KILL_TEST_OPERATION";
constexpr const char* kRoundVariable = "QUILLMAR_KILL_TEST_ROUND";
constexpr const char* kSignalFdVariable = "QUILLMAR_KILL_TEST_SIGNAL_FD";
constexpr int kChildSignalFd = 3;
// Rounds of the un-killed runs: one to learn how long the operation takes, one at the end.
constexpr int kMeasureRound = 100;
constexpr int kFinalRound = 101;

struct Operation {
  std::string_view name;
  std::function<Result<std::string>(AppDb& db, const Folders& pc, int round)> run;
};

template <typename T>
Result<std::string> message_of(const Result<T>& done) {
  if (!done) return err(done.error());
  return done->message;
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      {"backup", [](AppDb& db, const Folders& pc, int) { return message_of(db.backup_to_directory(pc.backups)); }},
      {"restore",
       [](AppDb& db, const Folders& pc, int round) {
         return message_of(db.restore_backup_database_from_path_and_switch(pc.backups / "Main-backup-1.db",
                                                                         fmt::format("Restored{}", round)));
       }},
      {"push",
       [](AppDb& db, const Folders& pc, int) {
         return message_of(sync_push_to_folder_with_target_name(db, pc.sync, std::nullopt));
       }},
      {"pull",
       [](AppDb& db, const Folders& pc, int) {
         return message_of(sync_pull_from_folder_with_target_name(db, pc.sync, std::nullopt));
       }},
      // A first push into a folder that is never used again, and that the library never
      // records as its sync folder when the push is killed.
      {"first_push",
       [](AppDb& db, const Folders& pc, int round) {
         return message_of(sync_push_to_folder_with_target_name(db, pc.new_syncs / std::to_string(round), std::nullopt));
       }},
      {"switch",
       [](AppDb& db, const Folders&, int round) {
         return message_of(db.switch_database(round % 2 == 0 ? "Other" : "Main"));
       }},
      {"delete",
       [](AppDb& db, const Folders&, int round) {
         return message_of(db.delete_database(fmt::format("Victim{}", round)));
       }},
  };
  return table;
}

const Operation* operation_named(std::string_view name) {
  for (const auto& op : operations()) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

std::optional<std::int64_t> environment_number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  return leftover_files::parse_pid(text);
}

void tell_parent(char what) {
  const char byte = what;
  [[maybe_unused]] auto written = ::write(kChildSignalFd, &byte, 1);
}

// The child's side: started by the kill test below with the operation in its environment;
// opens the library as a start does, says "ready", runs the operation and says how it
// went. Skipped in an ordinary run.
TEST(LibraryOperationKillChild, RunsTheOperationOfItsEnvironment) {
  const char* name = std::getenv(kOperationVariable);
  if (name == nullptr) GTEST_SKIP() << "runs only as the child of the kill test";
  const Operation* op = operation_named(name);
  const auto round = environment_number(kRoundVariable);
  if (op == nullptr || !round) std::_Exit(2);
  const Folders pc(std::getenv("HOME"));
  auto db = AppDb::open(std::make_shared<fs::path>(pc.databases));
  if (!db) {
    fmt::print(stderr, "kill test child: open failed: {}\n", db.error());
    std::_Exit(3);
  }
  tell_parent('r');
  auto done = op->run(**db, pc, static_cast<int>(*round));
  if (!done) fmt::print(stderr, "kill test child: {} failed: {}\n", op->name, done.error());
  tell_parent(done ? 'd' : 'f');
  std::_Exit(0);
}

struct ChildRun {
  pid_t pid = -1;
  int signals = -1;  // read end of the child's signal pipe
};

ChildRun spawn_child(const Operation& op, int round) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  quillmar::testing::ScopedEnv env;
  env.set(kOperationVariable, std::string(op.name));
  env.set(kRoundVariable, std::to_string(round));
  env.set(kSignalFdVariable, std::to_string(kChildSignalFd));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], kChildSignalFd);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=LibraryOperationKillChild.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return {};
  }
  return {pid, pipe_fds[0]};
}

// The next byte the child sends; 0 once it has ended without one.
char next_signal(const ChildRun& child) {
  char byte = 0;
  while (true) {
    const ssize_t got = ::read(child.signals, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return 0;
  }
}

// Waits for the child's end; true when it ended by itself with status 0.
bool reap(ChildRun& child) {
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(child.signals);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the operation in a child to its end; how long it took after "ready".
std::chrono::steady_clock::duration run_child_to_end(const Operation& op, int round) {
  ChildRun child = spawn_child(op, round);
  EXPECT_GT(child.pid, 0);
  if (child.pid <= 0) return {};
  EXPECT_EQ(next_signal(child), 'r');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(next_signal(child), 'd') << op.name << " did not finish (see the child's output)";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(reap(child));
  return took;
}

// A database opens read-write, as the program opens its libraries and caches (a write cut
// off has its rollback journal replayed then), and passes quick_check.
void expect_opens_for_writing(const fs::path& path) {
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn) << path << ": " << conn.error();
  auto check = conn->query_text("PRAGMA quick_check");
  ASSERT_TRUE(check) << path << ": " << check.error();
  EXPECT_EQ(check->value_or(""), "ok") << path;
}

// Whether the program opens the databases of a folder for writing: the database folder,
// where the next open of a library or cache replays a rollback journal a kill left.
enum class Opened { for_writing, never };

// Every library file of `folder` opens, passes quick_check and has its tables and a
// schema this program reads; every waveform cache is sound; nothing the program writes
// privately is left (but where `private_files_allowed`), nor a hot journal that nothing
// will replay.
void expect_nothing_half_written(const fs::path& folder, Opened opened, bool private_files_allowed = false) {
  constexpr std::string_view kJournal = "-journal";
  for (const std::string& name : entries_of(folder)) {
    const bool journal = name.ends_with(std::string(".db") + std::string(kJournal));
    const fs::path database = folder / (journal ? name.substr(0, name.size() - kJournal.size()) : name);
    if (name.ends_with(".waveform-cache.db") || (opened == Opened::for_writing && journal && fs::exists(database))) {
      expect_opens_for_writing(database);
    }
  }
  for (const std::string& name : entries_of(folder)) {
    const fs::path path = folder / name;
    if (leftover_files::private_file_writer_pid(name, LIBRARY_OPERATION_LABELS)) {
      EXPECT_TRUE(private_files_allowed) << "left behind: " << path;
      continue;
    }
    // No other hidden file belongs in these folders but the sync folder's sidecar and the
    // lock file that lets one window at a time open a library of the folder (it holds no data;
    // the lock is the kernel's, gone with its holder).
    EXPECT_TRUE(!name.starts_with('.') || name == SYNC_SIDECAR_FILE_NAME || name == LIBRARY_OPENING_LOCK_NAME)
        << "left behind: " << path;
    // Where the program opens its databases for writing, a journal beside one is the
    // engine's own record of a cut-off write: the database beside it was opened above as
    // the next open will (and a journal without its database is a leftover). Elsewhere
    // nothing would ever replay it.
    if (name.ends_with(kJournal)) {
      const std::string database = name.substr(0, name.size() - kJournal.size());
      EXPECT_TRUE(opened == Opened::for_writing && fs::exists(folder / database)) << "hot journal: " << path;
    }
    if (name.ends_with(".db") && !name.ends_with(".waveform-cache.db") && fs::is_regular_file(path)) {
      auto valid = validate_database_restore_source(path);
      EXPECT_TRUE(valid) << path << ": " << valid.error();
    }
  }
}

class LibraryOperationKillTest : public ::testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
    // The open library, with enough data that copying and checking it takes a while.
    {
      auto opened = AppDb::open_at(pc.main);
      ASSERT_TRUE(opened) << opened.error();
      auto& db = **opened;
      for (int k = 0; k < 20; ++k) {
        quillmar::testing::insert_asset_row(db, fmt::format("a{}", k), fmt::format("/lib/f{}.wav", k));
      }
      auto filled = db.with_connection([](const Connection& conn) {
        return conn.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO ui_tree_state (key, json, updated_at) SELECT 'k' || i, hex(randomblob(1000)), 't' FROM n");
      });
      ASSERT_TRUE(filled) << filled.error();
      auto made = db.backup_to_directory(pc.backups);
      ASSERT_TRUE(made) << made.error();
      fs::rename(made->path, pc.backups / "Main-backup-1.db");
      auto pushed = sync_push_to_folder_with_target_name(db, pc.sync, std::nullopt);
      ASSERT_TRUE(pushed) << pushed.error();
      ASSERT_TRUE(db.checkpoint_wal("test"));
    }
    quillmar::testing::make_marker_library(pc.databases / "Other.db", "other");
    for (int round : victim_rounds()) {
      quillmar::testing::make_marker_library(pc.databases / fmt::format("Victim{}.db", round), "victim");
    }
    ASSERT_TRUE(save_current_database_name(pc.main));
  }

  static int rounds() {
    const auto wanted = environment_number("QUILLMAR_KILL_ROUNDS");
    return wanted && *wanted > 0 && *wanted <= 50 ? static_cast<int>(*wanted) : 3;
  }
  static std::vector<int> victim_rounds() {
    std::vector<int> all;
    for (int k = 0; k < rounds(); ++k) all.push_back(k);
    all.push_back(kMeasureRound);
    all.push_back(kFinalRound);
    return all;
  }

  // The next start: the current library opens, the post-start clean-up runs, then every
  // folder is checked. The backup folder and the new sync folders are not the library's:
  // the start knows them from the record of operations in progress, as it would if none
  // were used again.
  void start_and_check() {
    {
      auto started = AppDb::open(std::make_shared<fs::path>(pc.databases));
      ASSERT_TRUE(started) << started.error();
      remove_stale_library_operation_leftovers(**started);
    }
    ASSERT_TRUE(wait_for_background_database_maintenance(std::chrono::minutes(2)));
    expect_nothing_half_written(pc.databases, Opened::for_writing);
    expect_nothing_half_written(pc.databases / DELETED_DATABASES_FOLDER, Opened::never);
    expect_nothing_half_written(pc.sync, Opened::never);
    expect_nothing_half_written(pc.backups, Opened::never);
    for (const std::string& name : entries_of(pc.new_syncs)) expect_nothing_half_written(pc.new_syncs / name, Opened::never);
  }

  // Backups that runs finished were checked; they go, so that the next backup does not
  // find this second's name taken.
  void forget_finished_backups() const {
    for (const std::string& name : entries_of(pc.backups)) {
      if (name.ends_with(".db") && name != "Main-backup-1.db") fs::remove(pc.backups / name);
    }
  }

  Computer pc;
};

TEST_P(LibraryOperationKillTest, KilledAtRandomMomentsLeavesNothingHalfWritten) {
  const Operation* op = operation_named(GetParam());
  ASSERT_NE(op, nullptr);
  const auto seed = static_cast<std::uint32_t>(environment_number("QUILLMAR_KILL_SEED").value_or(46));
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 random(seed + static_cast<std::uint32_t>(op - operations().data()));

  const auto took = run_child_to_end(*op, kMeasureRound);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(start_and_check());
  // Kill moments spread over the time one run took after "ready".
  const auto span_us =
      std::max<std::int64_t>(1000, std::chrono::duration_cast<std::chrono::microseconds>(took).count());

  int cut_off = 0;
  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    forget_finished_backups();
    ChildRun child = spawn_child(*op, round);
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(next_signal(child), 'r');
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, span_us)(random)));
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    char byte = 0;
    if (::read(child.signals, &byte, 1) != 1) ++cut_off;
    ::close(child.signals);
    ASSERT_NO_FATAL_FAILURE(start_and_check());
  }
  fmt::print("{}: {} of {} runs killed before they ended\n", op->name, cut_off, rounds());

  // The next run of the operation ends well and removes what killed ones left in its
  // folder.
  forget_finished_backups();
  run_child_to_end(*op, kFinalRound);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(start_and_check());
  expect_nothing_half_written(pc.backups, Opened::never);
}

INSTANTIATE_TEST_SUITE_P(LibraryOperationKill, LibraryOperationKillTest,
                         ::testing::Values("backup", "restore", "push", "pull", "first_push", "switch", "delete"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quillmar::db
