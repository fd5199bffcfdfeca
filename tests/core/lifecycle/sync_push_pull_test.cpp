/*
 * Runs whole pushes and pulls between libraries on disk and checks both what arrives and what
 * stays untouched when one is refused. A push writes a snapshot of the open database, its cache
 * and a sidecar into the sync folder. A pull picks the payload there, checks it, installs it in
 * the database folder of the AppDb it is given and switches that AppDb to it. Tests of refused
 * pulls record folder entries, open path and rows beforehand and compare them afterwards. Seams
 * hold or observe the work at a chosen step and must be cleared again, and loops empty or rebuild
 * the folders they share between cases.
 */
#include "core/lifecycle/sync_push_pull.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/db/app_db.h"
#include "core/db/database_files_ops.h"
#include "core/db/maintenance.h"
#include "core/db/maintenance_tasks.h"
#include "core/lifecycle/sync_bundle.h"
#include "core/lifecycle/sync_config.h"
#include "core/lifecycle/sync_sidecar.h"
#include "core/sqlite/sqlite.h"
#include "tests/core/db/lifecycle_fixture.h"
#include "tests/support/library_fixture.h"
#include "tests/support/library_test.h"
#include "tests/support/wait.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::write_file;

// With an error code, a folder that cannot be read gives an empty list instead of an exception.
// The sorting makes two listings comparable with ==.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int64_t asset_count(const AppDb& db) {
  return db.with_connection([](const Connection& conn) { return testing::query_number(conn, "SELECT COUNT(*) FROM assets"); });
}

// Two computers: this one ("Databases/Studio.db" in the test's home) and another one
// with its own database folder; the sync folder lies between them.
class SyncTest : public testing::LibraryTest {
 protected:
  // The catalogue starts without assets, so the counts expected below are just the rows a test
  // adds. The subfolder keeps the place a pull installs into apart from the sync folder and the
  // scratch folders under home.
  SyncTest() : LibraryTest({.file_name = "Databases/Studio.db", .empty_catalogue = true}) {}

  fs::path sync_folder() const { return home() / "Drive" / "Sync"; }
  fs::path other_folder() const { return home() / "Other" / "Databases"; }

  // ASSERT macros need a function returning void, so a failed open is recorded with EXPECT and the
  // caller gets a null pointer.
  std::shared_ptr<AppDb> open_other(std::string_view file = "Local.db") const {
    auto opened = AppDb::open_at(other_folder() / std::string(file));
    EXPECT_TRUE(opened) << opened.error();
    return opened ? *opened : nullptr;
  }

  // The range is half open: (0, 2) followed by (2, 4) adds a0 to a3 with no id repeated.
  void add_assets(int from, int to) const {
    for (int k = from; k < to; ++k) insert_asset_row(fmt::format("a{}", k), fmt::format("/lib/f{}.wav", k));
  }
};

TEST_F(SyncTest, PushThenPullOnAnotherComputerCarriesTheLibraryAndItsWaveformCache) {
  add_assets(0, 5);
  testing::insert_waveform_cache_rows(db(), "a1", "/lib/f1.wav");
  // Writes not yet checkpointed sit in the log: the snapshot must hold them.
  ASSERT_TRUE(fs::exists(database_sidecar_path(db_path(), "wal")));

  // Without a target name the bundle takes the library's own name and may replace an earlier
  // bundle of that name. A given name must still be free.
  auto pushed = sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(pushed->message, "库已同步到盘。");
  EXPECT_EQ(pushed->path, (sync_folder() / "Studio.db").string());
  // One single-file payload, the cache files, the sidecar; no temporaries, no log.
  const auto files = folder_entries(sync_folder());
  // A payload without a log has to hold the rows that were still in the source's log, or they
  // would be lost on the way.
  EXPECT_TRUE(std::find(files.begin(), files.end(), "Studio.db-wal") == files.end());
  // The dot sorts before letters and "Studio.db" before "Studio.waveform-cache.db", hence the
  // first two places.
  EXPECT_EQ(files.front(), ".quillmar-sync.json");
  EXPECT_EQ(files[1], "Studio.db");
  for (const auto& f : files) EXPECT_FALSE(f.ends_with(".tmp")) << f;

  auto sidecar = read_sync_sidecar(sync_folder());
  ASSERT_TRUE(sidecar && *sidecar);
  EXPECT_EQ((*sidecar)->db_name, "Studio");
  EXPECT_EQ((*sidecar)->payload_file, "Studio.db");
  EXPECT_EQ((*sidecar)->payload_size, fs::file_size(sync_folder() / "Studio.db"));
  EXPECT_EQ((*sidecar)->source_machine_id, sync_machine_id());
  ASSERT_FALSE((*sidecar)->bundle_files.empty());
  EXPECT_EQ((*sidecar)->bundle_files.front().file_name, "Studio.db");
  // No folder was set by hand: the push itself recorded the folder and the time in the library.
  auto status = sync_status(db());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->sync_folder, sync_folder().string());
  EXPECT_TRUE(status->last_synced_at.has_value());
  EXPECT_EQ(status->sidecar, *sidecar);

  auto other = open_other();
  ASSERT_TRUE(other);
  // The other computer has Local.db open. The pull takes its name from the payload, so it installs
  // Studio.db beside it and switches.
  auto pulled = sync_pull_from_folder_with_target_name(*other, sync_folder(), std::nullopt);
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(pulled->message, "已从盘拉取库并切换。");
  EXPECT_EQ(other->current_path(), other_folder() / "Studio.db");
  EXPECT_EQ(asset_count(*other), 5);
  EXPECT_EQ(testing::waveform_cache_rows(*other), testing::waveform_cache_rows(db()));
  // Two empty caches would also be equal, so the comparison above needs this check to mean
  // anything.
  EXPECT_FALSE(testing::waveform_cache_rows(*other).empty());
  // The pulled library records the folder it came from.
  auto pulled_config = db_sync_config(*other);
  ASSERT_TRUE(pulled_config);
  EXPECT_EQ(pulled_config->sync_folder, sync_folder().string());
  for (const auto& f : folder_entries(other_folder())) EXPECT_FALSE(f.ends_with(".tmp")) << f;
}

TEST_F(SyncTest, ARepeatedPushReplacesTheBundleAndDropsStaleCompanions) {
  add_assets(0, 2);
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  // SQLite finds a log by its name beside the database, so a leftover one would be offered to the
  // new payload.
  write_file(sync_folder() / "Studio.db-wal", "stale log of an older push");
  write_file(sync_folder() / "Studio.db-shm", "stale");
  add_assets(2, 4);
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  EXPECT_FALSE(fs::exists(sync_folder() / "Studio.db-wal"));
  EXPECT_FALSE(fs::exists(sync_folder() / "Studio.db-shm"));

  // A second library into the same folder adds its bundle and takes over the sidecar.
  auto other = open_other("Field.db");
  ASSERT_TRUE(sync_push_to_folder_with_target_name(*other, sync_folder(), std::nullopt));
  EXPECT_TRUE(fs::exists(sync_folder() / "Studio.db"));
  // A folder has one sidecar and it describes the latest push. The pull below follows it to
  // Field.db although Studio.db is still there.
  EXPECT_EQ((*read_sync_sidecar(sync_folder()))->payload_file, "Field.db");

  auto pulled_into = open_other("Local.db");
  ASSERT_TRUE(sync_pull_from_folder_with_target_name(*pulled_into, sync_folder(), std::nullopt));
  EXPECT_EQ(pulled_into->current_path(), other_folder() / "Field.db");
}

TEST_F(SyncTest, KeepBothNamesAndNamesTakenMeanwhile) {
  // With no folder chosen the question has no answer, so this is an error and not "no conflict".
  auto conflict = sync_name_conflict(db(), SyncDirection::push);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "请先选择同步文件夹。");
  // The blanks around the path must be trimmed, or the push below would work on a different folder
  // from the one that was set.
  ASSERT_TRUE(set_sync_folder(db(), "  " + sync_folder().string() + " "));
  EXPECT_EQ(*sync_name_conflict(db(), SyncDirection::push), std::nullopt);

  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  // The search for a free name starts at 2. An empty main file takes "Studio (2)" and a lone log
  // takes "Studio (3)", so "Studio (4)" is the first one free.
  write_file(sync_folder() / "Studio (2).db", "");
  write_file(sync_folder() / "Studio (3).db-wal", "");
  EXPECT_EQ(*sync_name_conflict(db(), SyncDirection::push), "Studio");
  const auto keep_both = sync_keep_both_name(db(), SyncDirection::push);
  ASSERT_TRUE(keep_both) << keep_both.error();
  EXPECT_EQ(*keep_both, "Studio (4)");

  // A name can be taken between its suggestion and the push, so the push checks it again and
  // refuses rather than overwrites. Here the lone log is enough to refuse it.
  auto taken = sync_push_to_folder_with_target_name(db(), sync_folder(), std::string("Studio (3)"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "保留两者使用的数据库名称刚刚被占用，请重试。");
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), *keep_both));
  EXPECT_TRUE(fs::exists(sync_folder() / "Studio (4).db"));

  // Pull side: the destination is this computer's database folder.
  EXPECT_EQ(*sync_name_conflict(db(), SyncDirection::pull), std::nullopt);  // the sidecar names "Studio (4)"
  // "Studio" is the library open here. Given as a target name it must be refused, while without a
  // name the same pull would be allowed to replace that library.
  auto pulled = sync_pull_from_folder_with_target_name(db(), sync_folder(), std::string("Studio"));
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error(), "保留两者使用的数据库名称刚刚被占用，请重试。");
  EXPECT_EQ(db().current_path(), db_path());
}

TEST_F(SyncTest, SyncConfigKeepsEachFieldAndToleratesADamagedSidecar) {
  // A library that was never synced still has a status: its name, with the other fields unset.
  auto empty = sync_status(db());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->database_name, "Studio");
  EXPECT_EQ(empty->sync_folder, std::nullopt);
  EXPECT_EQ(empty->last_synced_at, std::nullopt);
  EXPECT_EQ(empty->sidecar, std::nullopt);

  auto blank = set_sync_folder(db(), " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "同步文件夹路径为空。");

  // The folder and the time are stored by separate calls made in either order. Each call must keep
  // the other's field: marking first leaves the folder unset, setting the folder keeps the time,
  // and marking again keeps the folder.
  ASSERT_TRUE(mark_db_sync_completed(db()));
  auto marked = *db_sync_config(db());
  EXPECT_EQ(marked.sync_folder, std::nullopt);
  ASSERT_TRUE(marked.last_synced_at.has_value());
  ASSERT_TRUE(set_db_sync_folder(db(), sync_folder().string()));
  EXPECT_EQ(db_sync_config(db())->last_synced_at, marked.last_synced_at);
  ASSERT_TRUE(mark_db_sync_completed(db()));
  EXPECT_EQ(db_sync_config(db())->sync_folder, sync_folder().string());

  // The status treats an unreadable sidecar as none and still reports the folder, although
  // read_sync_sidecar returns an error for such a file.
  write_file(sync_folder() / ".quillmar-sync.json", "{ not json");
  auto status = sync_status(db());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->sidecar, std::nullopt);
  EXPECT_EQ(status->sync_folder, sync_folder().string());
}

TEST_F(SyncTest, APullOfACorruptBundleChangesNothing) {
  add_assets(0, 3);
  // Has the same name as the payload, so an accepted pull would replace this open library: the
  // case with the most to lose.
  auto other = open_other("Studio.db");
  ASSERT_TRUE(other);
  testing::insert_asset_row(*other, "mine", "/other/mine.wav");
  // Taken after the insert, since writing can itself create log files in the folder.
  const auto before = folder_entries(other_folder());
  const auto rows_before = testing::query_rows(*other, "SELECT id FROM assets ORDER BY id");

  struct Case {
    const char* name;
    // Fills the emptied sync folder from nothing, so each case decides alone what a pull will find
    // there.
    std::function<void()> damage;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {"not a database", [&] { write_file(sync_folder() / "Studio.db", std::string(8192, 'z')); },
       "同步包数据库已损坏：文件不是数据库"},
      {"torn payload",
       [&] {
         ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
         // Keeps the first 4096 bytes and with them the database header. The file still passes for
         // a database and has to be caught by its missing contents, unlike the case above.
         fs::resize_file(sync_folder() / "Studio.db", 4096);
       },
       "同步包数据库已损坏：文件已损坏或不完整"},
      {"newer schema",
       [&] {
         // The version is raised in the source, so that the push produces a sound payload with a
         // schema that is too new. It is lowered again after the push because the fixture's
         // library stays in use.
         exec("UPDATE meta SET value = CAST(value AS INTEGER) + 1000 WHERE key = 'schema_full_version'");
         ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
         exec("UPDATE meta SET value = CAST(value AS INTEGER) - 1000 WHERE key = 'schema_full_version'");
       },
       "高于当前支持的"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sync_folder());
    fs::create_directories(sync_folder());
    c.damage();
    auto pulled = sync_pull_from_folder_with_target_name(*other, sync_folder(), std::nullopt);
    ASSERT_FALSE(pulled);
    EXPECT_THAT(pulled.error(), HasSubstr(c.error_part));
    // Equal names would not reveal a file replaced under its old name, so the open path and the
    // rows are compared as well.
    EXPECT_EQ(folder_entries(other_folder()), before);
    EXPECT_EQ(other->current_path(), other_folder() / "Studio.db");
    EXPECT_EQ(testing::query_rows(*other, "SELECT id FROM assets ORDER BY id"), rows_before);
  }
}

// What opening `main` with `log` beside it shows: the copy is made in a scratch folder
// and opened there, as SQLite would open the pair after a pull that installed both.
struct LibraryView {
  // Tables give away a foreign log, and the asset count an older log of the same library.
  std::vector<std::string> tables;
  // Stays -1 if the count cannot be read, for example when there is no assets table, which keeps
  // that apart from an empty library with 0.
  int64_t assets = -1;
  bool operator==(const LibraryView&) const = default;
  // GoogleTest finds this function by argument type and uses it to print both views when they
  // differ.
  friend void PrintTo(const LibraryView& view, std::ostream* out) {
    *out << view.assets << " assets, tables " << ::testing::PrintToString(view.tables);
  }
};

// Gives nothing if the pair cannot be opened or fails quick_check; a pull must then not succeed
// with it. Only the two files are copied, and SQLite rebuilds the shared-memory index from the
// log.
std::optional<LibraryView> view_of_pair(const fs::path& scratch, const fs::path& main, const fs::path& log) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path copy = scratch / "view.db";
  fs::copy_file(main, copy);
  // The log has to take the copy's name, view.db-wal, or SQLite would not connect it with view.db.
  fs::copy_file(log, database_sidecar_path(copy, "wal"));
  auto conn = Connection::open(copy.string(), SQLITE_OPEN_READWRITE);
  if (!conn) return std::nullopt;
  auto check = conn->query_text("PRAGMA quick_check");
  if (!check || check->value_or("") != "ok") return std::nullopt;
  LibraryView view;
  view.tables = testing::query_rows(*conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  auto assets = conn->query_i64("SELECT COUNT(*) FROM assets");
  if (assets) view.assets = assets->value_or(0);
  return view;
}

// Reads the same two facts from an open library, so its view can be compared with that of a pair
// of files.
LibraryView view_of(const AppDb& db) {
  LibraryView view;
  view.tables = testing::query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  view.assets = asset_count(db);
  return view;
}

// A write-ahead log of another database with the same page size: a table of its own
// and rows, none of it checkpointed.
void write_foreign_log(const fs::path& scratch, const fs::path& log) {
  fs::create_directories(scratch);
  const fs::path foreign = scratch / "foreign.db";
  auto conn = Connection::open(foreign.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  // The page size comes first because it cannot be changed once WAL mode is on. An equal page size
  // keeps the log from being ruled out by that alone, and without automatic checkpoints its frames
  // stay in it.
  ASSERT_TRUE(conn->exec("PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "CREATE TABLE foreign_table (x); INSERT INTO foreign_table VALUES (1), (2);"));
  // Copied while the connection is still open: closing the last connection checkpoints the log and
  // deletes it.
  fs::copy_file(database_sidecar_path(foreign, "wal"), log, fs::copy_options::overwrite_existing);
}

// A pull from a sync folder whose "-wal" was not pushed with the payload (another
// database's log, or this library's own older log) either opens exactly the library it
// checked or changes nothing. With a sidecar describing the payload the log is not part
// of it and the payload alone opens; without one (a library copied by hand) the log is
// folded in and the result checked.
TEST_F(SyncTest, APullOpensExactlyTheCheckedLibraryWhateverLogLiesBesideTheBundle) {
  add_assets(0, 3);
  // This library's own log as it stood now, its frames not yet checkpointed.
  const fs::path older_log = home() / "older.db-wal";
  ASSERT_TRUE(fs::exists(database_sidecar_path(db_path(), "wal")));
  fs::copy_file(database_sidecar_path(db_path(), "wal"), older_log);
  // Moves the library on after its log was copied, from 3 to 40 assets and by one table, so
  // replaying the old log over the new payload would show in both fields of a view.
  add_assets(3, 40);
  exec("CREATE TABLE later_table (x)");
  const fs::path foreign_log = home() / "foreign.db-wal";
  write_foreign_log(home() / "foreign", foreign_log);

  struct Case {
    const char* name;
    const fs::path* log;
    bool keep_sidecar;
  };
  const Case cases[] = {
      {"foreign log, sidecar", &foreign_log, true},
      {"own older log, sidecar", &older_log, true},
      {"foreign log, no sidecar", &foreign_log, false},
      {"own older log, no sidecar", &older_log, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sync_folder());
    ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
    // Added after the push, so the sidecar, where it is kept, does not list the log.
    fs::copy_file(*c.log, sync_folder() / "Studio.db-wal");
    if (!c.keep_sidecar) fs::remove(sync_folder() / SYNC_SIDECAR_FILE_NAME);
    // What the payload holds and what it holds with the log replayed into it.
    auto payload = AppDb::open_at(home() / "payload" / std::to_string(index) / "Studio.db");
    ASSERT_TRUE(payload);
    const fs::path payload_copy = home() / "payload-file" / std::to_string(index) / "Studio.db";
    fs::create_directories(payload_copy.parent_path());
    fs::copy_file(sync_folder() / "Studio.db", payload_copy);
    // Worked out from copies before the pull, as the pull must not influence the result it is
    // measured against.
    const auto replayed = view_of_pair(home() / "replay" / std::to_string(index), payload_copy, *c.log);

    // The index moves on here, after its last use in this round, so each case gets fresh folders.
    const fs::path local_folder = home() / "pull" / std::to_string(index++);
    auto into = AppDb::open_at(local_folder / "Local.db");
    ASSERT_TRUE(into) << into.error();
    // A row that only the local library has: it shows after a refusal that this library is still
    // the one open.
    testing::insert_asset_row(**into, "mine", "/other/mine.wav");
    const auto rows_before = testing::query_rows(**into, "SELECT id FROM assets ORDER BY id");
    const auto before = folder_entries(local_folder);
    const auto listed_before = (*into)->list_databases();
    ASSERT_TRUE(listed_before) << listed_before.error();

    auto pulled = sync_pull_from_folder_with_target_name(**into, sync_folder(), std::nullopt);
    // Both outcomes are allowed, but each must be complete: the checked library is open, or
    // nothing has changed.
    if (pulled) {
      EXPECT_EQ((*into)->current_path(), local_folder / "Studio.db");
      const LibraryView opened = view_of(**into);
      if (c.keep_sidecar) {
        // The log is no part of the push: exactly the pushed library.
        EXPECT_EQ(opened, view_of(db()));
      } else {
        // The log was folded in before the check: exactly what was checked.
        ASSERT_TRUE(replayed.has_value()) << "a pull succeeded although the pair does not pass the check";
        EXPECT_EQ(opened, *replayed);
      }
      auto check = (*into)->with_connection([](const Connection& conn) { return conn.query_text("PRAGMA quick_check"); });
      ASSERT_TRUE(check) << check.error();
      EXPECT_EQ(check->value_or(""), "ok");
    } else {
      // Refused: the local folder, the list and the open library are as they were.
      EXPECT_FALSE(c.keep_sidecar) << pulled.error();
      EXPECT_EQ(folder_entries(local_folder), before);
      EXPECT_EQ((*into)->current_path(), local_folder / "Local.db");
      const auto listed = (*into)->list_databases();
      ASSERT_TRUE(listed) << listed.error();
      ASSERT_EQ(listed->size(), listed_before->size());
      // The sizes were asserted equal just before, so the index is valid in both lists.
      for (std::size_t k = 0; k < listed->size(); ++k) EXPECT_EQ((*listed)[k].path, (*listed_before)[k].path);
      EXPECT_EQ(testing::query_rows(**into, "SELECT id FROM assets ORDER BY id"), rows_before);
    }
    for (const auto& f : folder_entries(local_folder)) EXPECT_FALSE(f.ends_with(".tmp")) << f;
  }
}

// The log of a live library copied by hand, or listed by the sidecar of the push that
// carried it, is this library's own: its rows reach the pulled library.
TEST_F(SyncTest, APullFoldsInTheLogThatBelongsToThePayload) {
  add_assets(0, 3);
  for (bool listed_by_sidecar : {false, true}) {
    SCOPED_TRACE(listed_by_sidecar ? "listed by the sidecar" : "copied by hand");
    fs::remove_all(sync_folder());
    fs::create_directories(sync_folder());
    // A live copy: the main file and its log, whose frames hold the newest rows.
    const fs::path source = home() / (listed_by_sidecar ? "live-listed" : "live-hand") / "Studio.db";
    auto live = AppDb::open_at(source);
    ASSERT_TRUE(live) << live.error();
    // Moves the pages written so far into the main file, so the six rows inserted next are in the
    // log. Copying the main file alone would lose them.
    ASSERT_TRUE((*live)->checkpoint_wal("test"));
    for (int k = 0; k < 6; ++k) testing::insert_asset_row(**live, fmt::format("l{}", k), fmt::format("/l/{}.wav", k));
    fs::copy_file(source, sync_folder() / "Studio.db");
    fs::copy_file(database_sidecar_path(source, "wal"), sync_folder() / "Studio.db-wal");
    // With an empty log the pull would have nothing to fold in and the test would prove nothing.
    ASSERT_GT(fs::file_size(sync_folder() / "Studio.db-wal"), 0u);
    if (listed_by_sidecar) {
      // Built by hand because a push writes a payload without a log. Listing the log here makes it
      // part of the bundle, whereas in the test above it merely lay beside one.
      const SyncSidecar sidecar{.db_name = "Studio",
                                .source_machine_id = "peer",
                                .source_machine_name = "Peer",
                                .synced_at = sync_timestamp_now(),
                                .payload_file = "Studio.db",
                                .payload_sha256 = "",
                                .payload_size = fs::file_size(sync_folder() / "Studio.db"),
                                .bundle_sha256 = std::nullopt,
                                .bundle_files = {{"Studio.db", fs::file_size(sync_folder() / "Studio.db"), ""},
                                                 {"Studio.db-wal", fs::file_size(sync_folder() / "Studio.db-wal"), ""}}};
      ASSERT_TRUE(write_sync_sidecar(sync_folder(), sidecar));
    }
    const int64_t live_assets = asset_count(**live);
    auto into = open_other(listed_by_sidecar ? "Listed.db" : "Hand.db");
    ASSERT_TRUE(into);
    auto pulled = sync_pull_from_folder_with_target_name(*into, sync_folder(), std::nullopt);
    ASSERT_TRUE(pulled) << pulled.error();
    // The ids below show that the rows from the log arrived, and the total shows that nothing else
    // was added or lost.
    EXPECT_EQ(asset_count(*into), live_assets);
    EXPECT_EQ(testing::query_rows(*into, "SELECT id FROM assets WHERE id LIKE 'l%' ORDER BY id"),
              (std::vector<std::string>{"l0", "l1", "l2", "l3", "l4", "l5"}));
    // The first round leaves a Studio.db here, which the second round would otherwise have to
    // replace.
    fs::remove_all(other_folder());
  }
}

// A pull that fails after it installed files removes every one of them, whether or not
// it had set an older library aside, and puts that one back.
TEST_F(SyncTest, AFailedInstallLeavesNoNewLibraryListed) {
  add_assets(0, 3);
  testing::insert_waveform_cache_rows(db(), "a1", "/lib/f1.wav");
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  // The install is made to fail at the cache file. If the push carried none, nothing would be
  // blocked and the pull would succeed.
  ASSERT_TRUE(fs::exists(sync_folder() / "Studio.waveform-cache.db"));

  for (bool older_library : {false, true}) {
    SCOPED_TRACE(older_library ? "an older library set aside" : "no older library");
    fs::remove_all(other_folder());
    auto into = open_other("Local.db");
    ASSERT_TRUE(into);
    if (older_library) {
      // The marker identifies this very library, so the end of the test can tell it from one that
      // merely has the same name.
      testing::make_marker_library(other_folder() / "Studio.db", "older");
      for (const char* cache : {"Studio.waveform-cache.db", "Studio.waveform-cache.db-wal", "Studio.waveform-cache.db-shm"}) {
        // Clears the names so that a folder can be made under the first of them. fs::remove does
        // not fail on a file that is not there.
        fs::remove(other_folder() / cache);
      }
    }
    // A folder in the way of the cache's name makes the install fail after the main file.
    write_file(other_folder() / "Studio.waveform-cache.db" / "keep", "x");
    // Includes the blocking folder, which must also survive the failed pull.
    const auto before = folder_entries(other_folder());
    const auto listed_before = into->list_databases();
    ASSERT_TRUE(listed_before) << listed_before.error();

    auto pulled = sync_pull_from_folder_with_target_name(*into, sync_folder(), std::nullopt);
    ASSERT_FALSE(pulled);
    EXPECT_EQ(into->current_path(), other_folder() / "Local.db");
    const auto listed = into->list_databases();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), listed_before->size());
    for (std::size_t k = 0; k < listed->size(); ++k) EXPECT_EQ((*listed)[k].path, (*listed_before)[k].path);
    // The folder of deleted libraries, made to set the older one aside, may stay.
    auto after = folder_entries(other_folder());
    std::erase(after, std::string(DELETED_DATABASES_FOLDER));
    EXPECT_EQ(after, before);
    if (older_library) {
      // The library's own cache belongs under this name, so the obstacle goes before the library
      // is opened.
      fs::remove_all(other_folder() / "Studio.waveform-cache.db");
      auto older = AppDb::open_at(other_folder() / "Studio.db");
      ASSERT_TRUE(older) << older.error();
      EXPECT_EQ(testing::marker_of(**older), "older");
    } else {
      // The main file was installed before the cache failed. With no older library to put back,
      // its name must be free again.
      EXPECT_FALSE(fs::exists(other_folder() / "Studio.db"));
    }
  }
}

// A maintenance pass of the library a pull replaces is stopped, and has ended, before
// the library is set aside.
TEST_F(SyncTest, APullStopsTheMaintenancePassOfTheLibraryItReplaces) {
  // Two assets are pushed and three more stay local, so a final count of 2 shows that the pulled
  // library is the open one.
  add_assets(0, 2);
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  add_assets(2, 5);
  std::atomic<bool> reached{false};
  std::atomic<bool> released{false};
  // Holds the pass while it has the library open. It goes on only when released, which happens at
  // the end of the test, or when asked to stop, so before the pull returns only a stop request can
  // end it.
  detail::set_background_maintenance_seam(
      [&](detail::BackgroundMaintenanceSeamPoint point, const fs::path& path, const BackgroundMaintenanceStop* stop) {
        // Other steps and other databases run through, so just the pass over the library being
        // replaced is held.
        if (point != detail::BackgroundMaintenanceSeamPoint::opened || path != db_path()) return;
        reached = true;
        while (!released && !(stop && stop->requested())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
  // A shared_ptr runs its deleter even for a null pointer, so this cleanup also happens when an
  // ASSERT returns early. The pass is released and awaited before the seam is cleared, because the
  // seam refers to local variables. Being declared after those two flags, it is destroyed before
  // them.
  const auto let_go = std::shared_ptr<void>(nullptr, [&](void*) {
    released = true;
    EXPECT_TRUE(wait_for_background_database_maintenance(testing::kPatience));
    detail::set_background_maintenance_seam({});
  });
  ASSERT_TRUE(start_background_database_maintenance(db_path(), nullptr, startup_maintenance_pass()));
  // Without this wait the pull could begin before the pass has opened the library, and there would
  // be nothing to stop.
  ASSERT_TRUE(testing::wait_until([&] { return reached.load(); }));

  auto pulled = sync_pull_from_folder_with_target_name(db(), sync_folder(), std::nullopt);
  ASSERT_TRUE(pulled) << pulled.error();
  // Waiting zero milliseconds only asks: the pass must have ended by the time the pull returned.
  EXPECT_TRUE(wait_for_background_database_maintenance(std::chrono::milliseconds(0)));
  EXPECT_EQ(asset_count(db()), 2);
}

TEST_F(SyncTest, APullOverTheOpenLibraryKeepsTheOldOneRestorable) {
  add_assets(0, 2);
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  add_assets(2, 7);  // later work on this computer, overwritten by the pull
  auto pulled = sync_pull_from_folder_with_target_name(db(), sync_folder(), std::nullopt);
  ASSERT_TRUE(pulled) << pulled.error();
  // The path is the same as before, but the count of 2 shows that another file now lies there.
  EXPECT_EQ(db().current_path(), db_path());
  EXPECT_EQ(asset_count(db()), 2);
  for (const auto& f : folder_entries(db_path().parent_path())) EXPECT_FALSE(f.ends_with(".tmp")) << f;

  auto deleted = db().list_deleted_databases();
  ASSERT_TRUE(deleted) << deleted.error();
  // The replaced library was set aside among the deleted ones, and it is the only one there, so
  // the first entry is the right one to restore.
  ASSERT_EQ(deleted->size(), 1u);
  auto restored = db().restore_deleted_database_and_switch((*deleted)[0].name);
  ASSERT_TRUE(restored) << restored.error();
  // 2 pushed assets plus 5 later ones: the old library comes back with the work done after the
  // push.
  EXPECT_EQ(asset_count(db()), 7);
}

TEST_F(SyncTest, APushDiesAnywhereWithoutLeavingABundleAPullAccepts) {
  add_assets(0, 3);
  ASSERT_TRUE(sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt));
  // The first push holds 3 assets and the second 8, so another count in a pulled library would
  // mean a mixture of both.
  add_assets(3, 8);
  write_file(sync_folder() / "Studio.db-wal", "log of an older push");

  // The sync folder as a crash at each step would leave it.
  std::vector<fs::path> crash_states;
  // Called during the push, it copies the sync folder as it stands at that step. The folder names
  // come from the number of copies so far: 0, 1, 2 and on.
  detail::set_sync_push_seam([&](detail::SyncPushStep) {
    const fs::path copy = home() / "crash" / std::to_string(crash_states.size());
    fs::create_directories(copy);
    fs::copy(sync_folder(), copy, fs::copy_options::recursive);
    crash_states.push_back(copy);
  });
  auto pushed = sync_push_to_folder_with_target_name(db(), sync_folder(), std::nullopt);
  // Cleared at once, since the seam writes to a local vector that ends with this test.
  detail::set_sync_push_seam({});
  ASSERT_TRUE(pushed) << pushed.error();
  // If the seam were hardly called, the loop below would pass without checking much.
  ASSERT_GE(crash_states.size(), 4u);

  for (const auto& state : crash_states) {
    SCOPED_TRACE(state.filename().string());
    // Each state is pulled into a library folder of its own, so the result of one cannot help or
    // hinder the next.
    const fs::path local = home() / "pull" / state.filename() / "Local.db";
    auto into = AppDb::open_at(local);
    ASSERT_TRUE(into) << into.error();
    auto pulled = sync_pull_from_folder_with_target_name(**into, state, std::nullopt);
    if (!pulled) continue;  // refused: fine
    const int64_t count = asset_count(**into);
    // 3 is the whole older bundle and 8 the whole new one. The quick_check that follows covers
    // damage that a count would not show.
    EXPECT_TRUE(count == 3 || count == 8) << count;
    auto check = (*into)->with_connection([](const Connection& c) { return c.query_text("PRAGMA quick_check"); });
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->value_or(""), "ok");
  }
}

}  // namespace
}  // namespace quillmar::db
