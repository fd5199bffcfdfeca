/*
 * Runs backup, restore and compaction against SQLite files in the test's home folder and compares
 * the databases before and after. The fixture seeds a small library and make_backup turns it into
 * the source that the restore tests read. Contents are compared by row digests where the page
 * layout may change, and by raw bytes where a file must stay untouched. Restore failures come from
 * a hook installed for one scope, and after each of them the open library, the backup and the
 * folder must be as they were. File names, snapshot paths and size texts are checked without a
 * library.
 */
#include "core/db/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/base/hash.h"
#include "core/base/leftover_files.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/files.h"
#include "core/db/maintenance.h"
#include "core/waveform_cache/waveform_cache.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using quillmar::testing::LibraryTest;
using quillmar::testing::query_rows;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every table of a database file (full-text shadow tables included, the virtual tables
// themselves left out): its row count and a checksum of its rows, independent of
// row order and page layout.
std::vector<std::string> table_digests(const fs::path& path) {
  // Reading through SQLite instead of hashing the file also counts rows still in the write-ahead
  // log, so a library that is open can be compared with its single-file backup.
  auto conn = open_configured_read_connection(path, "test", MmapPolicy::Off);
  EXPECT_TRUE(conn) << conn.error();
  // EXPECT_TRUE has already recorded the failure but does not stop the test. The empty list can
  // equal another empty list, so a caller that compares two digests may want to check that one is
  // not empty.
  if (!conn) return {};
  std::vector<std::string> digests;
  for (const std::string& table :
       query_rows(*conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%'"
                         " ORDER BY name")) {
    // Builds one SQL expression per table that turns a row into a single string: columns id and
    // name become quote("id") || ',' || quote("name"). quote() writes NULL as the word NULL, so
    // one null column does not make the whole concatenation null, and it keeps the number 1 apart
    // from the text '1'.
    std::string columns;
    for (const std::string& column :
         query_rows(*conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")) {
      columns += (columns.empty() ? "quote(\"" : " || ',' || quote(\"") + column + "\")";
    }
    auto rows = query_rows(*conn, "SELECT " + columns + " FROM \"" + table + "\"");
    // A vacuum may renumber the rows of a table without an INTEGER PRIMARY KEY, so the order in
    // which rows are read says nothing about equality. Sorting takes it out before hashing.
    std::sort(rows.begin(), rows.end());
    std::string joined;
    for (const auto& row : rows) joined += row + "\n";
    digests.push_back(table + " rows=" + std::to_string(rows.size()) + " sha256=" + hash::sha256_hex(joined));
  }
  return digests;
}

// Hidden restore snapshots left in a folder.
std::vector<std::string> hidden_snapshots(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Both conditions must hold: ".Drums.db.restore-12-x.tmp" counts, and so does its "-journal"
    // companion, while a visible file with ".restore-" in its name does not.
    if (name.starts_with('.') && name.find(".restore-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// A library that still opens as one: quick_check passes and its assets can be counted.
// Read-only, so checking a backup does not change it.
void expect_openable(const fs::path& path) {
  // A failed ASSERT returns from this helper and not from the test, which is why callers wrap the
  // call in EXPECT_NO_FATAL_FAILURE.
  auto conn = open_configured_read_connection(path, "test", MmapPolicy::Off);
  ASSERT_TRUE(conn) << path << ": " << conn.error();
  EXPECT_EQ(conn->query_text("PRAGMA quick_check")->value_or(""), "ok") << path;
  // Tests that the query ran, not what it counted, so a library without assets passes as well.
  EXPECT_TRUE(conn->query_i64("SELECT COUNT(*) FROM assets")) << path;
}

// Installs a restore hook for the lifetime of the object. The destructor sets an empty hook rather
// than the previous one, so two of these must not overlap; it also runs when an ASSERT leaves the
// test early, which keeps an injected failure out of later tests.
class RestoreSeam {
 public:
  explicit RestoreSeam(detail::BackupRestoreSeam seam) { detail::set_backup_restore_seam(std::move(seam)); }
  ~RestoreSeam() { detail::set_backup_restore_seam({}); }
};

class DbBackupTest : public LibraryTest {
 protected:
  // The base fixture has to succeed first, since the inserts below need an open library. The
  // apostrophes in the second path put text that needs escaping through backup, restore and
  // digest. The single project row is counted again after each failed restore.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    insert_asset_row("a-1", "/sounds/door.wav");
    insert_asset_row("a-2", "/sounds/rain 'heavy'.wav");
    exec("INSERT INTO projects (id, name, project_dir, created_at, updated_at)"
         " VALUES ('p1', 'Film', '/film', 't', 't')");
    exec("INSERT INTO ui_tree_state (key, json, updated_at) VALUES ('tree', '{\"open\":true}', 't')");
  }

  // The fixture does not create this folder. Tests that put files in it beforehand call
  // create_directories themselves; otherwise the backup has to make it.
  fs::path backups() const { return home() / "Backups"; }

  // On failure this records a non-fatal error and returns an empty path, so the calling test goes
  // on and its own checks on that path fail too.
  fs::path make_backup() {
    auto made = db().backup_to_directory(backups());
    EXPECT_TRUE(made) << made.error();
    return made ? fs::path(made->path) : fs::path();
  }
};

// ---------------------------------------------------------------------------------------
// Backup

TEST_F(DbBackupTest, BackupWritesACheckedCopyNamedAfterTheLibrary) {
  auto made = db().backup_to_directory(backups());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->message, "数据库备份已创建。");
  const fs::path backup = made->path;
  EXPECT_EQ(backup.parent_path(), backups());
  const std::string name = backup.filename().string();
  ASSERT_TRUE(name.starts_with("lib-backup-") && name.ends_with(".db")) << name;
  EXPECT_TRUE(is_backup_database_name(backup.stem().string())) << name;
  // Rows are compared and not bytes, because the copy may lay out its pages differently from the
  // library.
  EXPECT_EQ(table_digests(backup), table_digests(db_path()));
  EXPECT_EQ(db().current_path(), db_path());

  // A second backup in the same second does not replace the first.
  const auto same_name = db().backup_to_directory(backups());
  // The file name carries a time in whole seconds. If the clock ticks over between the two calls,
  // the second backup gets a new name and succeeds, so both outcomes are accepted and the error
  // text is checked for a collision.
  if (!same_name) {
    EXPECT_EQ(same_name.error(), "failed to create backup snapshot: target already exists");
  }
}

// A killed backup leaves only a private file, which the next backup into that folder
// removes once its writer has ended; a running writer's file and other files stay.
TEST_F(DbBackupTest, BackupRemovesWhatEndedBackupsLeftInItsFolder) {
  fs::create_directories(backups());
  // The private name is built from the target name, the writer's process id and a uuid. The stale
  // file carries the id of a process that has ended, the other one process 1, which runs for as
  // long as the system does, so the id alone decides which file may go.
  const std::string ended = std::to_string(quillmar::testing::ended_process_id());
  const std::string uuid = "0123abcd-4567-489a-bcde-f0123456789a";
  const std::string stale = ".lib-backup-1.db.backup-" + ended + "-" + uuid + ".tmp";
  const std::string running = ".lib-backup-2.db.backup-1-" + uuid + ".tmp";
  for (const std::string& name : {stale, stale + "-journal", running, std::string("notes.txt")}) {
    quillmar::testing::write_file(backups() / name, "half");
  }
  const fs::path backup = make_backup();
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(backups())) left.insert(entry.path().filename().string());
  // Comparing the whole set proves three things at once: the stale file and its journal are gone,
  // the running writer's file and the notes remain, and the new backup left no private file of its
  // own.
  EXPECT_EQ(left, (std::set<std::string>{backup.filename().string(), running, "notes.txt"}));
  EXPECT_NO_FATAL_FAILURE(expect_openable(backup));
}

// A library whose rows do not read (a damaged table page) is never reported backed up,
// and nothing is left under a backup's name; damage only in its free pages leaves every
// row readable, and the backup holds them all. An index leaf whose cell pointers were
// overwritten with others of the page (a quick check of the copy finds nothing, and a
// lookup by the index misses rows) gives a backup whose indexes agree with its table.
TEST_F(DbBackupTest, ADamagedLibraryFailsWhereItsRowsDoNotRead) {
  struct Case {
    const char* name;
    const char* tree;  // the tree whose leaf page is overwritten; empty: the first free page
    bool repeat_cells;  // the second half of the cell pointers made the first half's again
    bool backed_up;
  };
  const Case cases[] = {
      {"table page", "sounds", false, false},
      {"free page", "", false, true},
      {"index cell pointers", "sounds_by_name", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = home() / c.name;
    fs::create_directories(folder);
    const fs::path library = folder / "Damaged.db";
    std::int64_t page = 0;
    {
      // This block closes the connection before the file is edited as raw bytes below; an open
      // connection could hold pages in its cache or write over the edit.
      auto conn = Connection::open(library.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(conn) << conn.error();
      // The page size is fixed because the offsets below are multiples of 4096. 3000 names of 29
      // characters spread both trees over many leaf pages. Dropping spare, whose 200 rows of 3000
      // bytes need about a page each, leaves plenty of free pages.
      ASSERT_TRUE(conn->exec("PRAGMA page_size = 4096; CREATE TABLE sounds (id INTEGER PRIMARY KEY, name TEXT);"
                             "CREATE INDEX sounds_by_name ON sounds (name); CREATE TABLE spare (x);"
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                             " INSERT INTO sounds (name) SELECT printf('sound %08d of the library', i) FROM n;"
                             "INSERT INTO spare SELECT zeroblob(3000) FROM sounds LIMIT 200; DROP TABLE spare;"));
      if (c.tree[0] != '\0') {
        // dbstat lists which page belongs to which tree. Offset 2 takes the third leaf, so the
        // tree must have at least three; the check below tells a failed query from a missing page.
        auto found = conn->query_i64(std::string("SELECT pageno FROM dbstat WHERE name = '") + c.tree +
                                     "' AND pagetype = 'leaf' LIMIT 1 OFFSET 2");
        ASSERT_TRUE(found && *found) << (found ? "no leaf page" : found.error());
        page = **found;
      }
    }
    std::fstream file(library, std::ios::in | std::ios::out | std::ios::binary);
    if (page == 0) {  // the free list's first trunk page, from the file's header
      unsigned char trunk[4] = {};
      // Bytes 32 to 35 of the database header hold the number of the first free-list trunk page,
      // most significant byte first: 00 00 01 04 gives 260. Zero would mean no free page, and page
      // 1 holds the header itself, hence the check for more than 1.
      file.seekg(32);
      file.read(reinterpret_cast<char*>(trunk), 4);
      page = (std::int64_t{trunk[0]} << 24) | (trunk[1] << 16) | (trunk[2] << 8) | trunk[3];
      ASSERT_GT(page, 1);
    }
    if (c.repeat_cells) {
      unsigned char count[2] = {};
      // Page numbers start at 1, so page n begins at (n - 1) * 4096. In a b-tree leaf the cell
      // count is a two-byte big-endian number at offset 3, and the array of two-byte cell pointers
      // starts at offset 8.
      file.seekg((page - 1) * 4096 + 3);
      file.read(reinterpret_cast<char*>(count), 2);
      const int cells = count[0] << 8 | count[1];
      ASSERT_GT(cells, 10);
      std::string pointers(static_cast<std::size_t>(cells) * 2, '\0');
      file.seekg((page - 1) * 4096 + 8);
      file.read(pointers.data(), static_cast<std::streamsize>(pointers.size()));
      const std::size_t half = static_cast<std::size_t>(cells / 2) * 2;
      // With 13 cells, half is 12 bytes, or six pointers. The last 14 bytes are replaced by the
      // first 14, so pointers 0 to 12 become 0 to 5 followed by 0 to 6. The length stays the same
      // and each pointer still leads to a real cell of the page, but some cells are now listed
      // twice and others not at all.
      pointers.replace(half, pointers.size() - half, pointers.substr(0, pointers.size() - half));
      file.seekp((page - 1) * 4096 + 8);
      file.write(pointers.data(), static_cast<std::streamsize>(pointers.size()));
    } else {
      // On the table leaf this overwrites the cell pointers: each becomes 0x5A5A, or 23130, far
      // beyond a 4096-byte page, so its rows cannot be read. On the free trunk page it overwrites
      // the list of free page numbers, which no row read touches.
      file.seekp((page - 1) * 4096 + 8);
      const std::string noise(300, '\x5a');
      file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    // Flushes the edit to disk before SQLite opens the file again with an empty page cache.
    file.close();

    auto source = Connection::open(library.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(source) << source.error();
    const fs::path target = folder / "Backups" / "Damaged-backup-1.db";
    fs::create_directories(target.parent_path());
    // Called directly with a connection, because this database has a sounds table and none of a
    // library's tables.
    const auto written = write_verified_backup(*source, target, BACKUP_SNAPSHOT_KIND);
    EXPECT_EQ(bool(written), c.backed_up) << (written ? "backed up" : written.error());
    if (c.backed_up) {
      auto copy = open_configured_read_connection(target, "test", MmapPolicy::Off);
      ASSERT_TRUE(copy) << copy.error();
      EXPECT_EQ(copy->query_text("PRAGMA integrity_check")->value_or(""), "ok");
      // INDEXED BY forces the count through the index. Counted through the table, missing index
      // entries would go unnoticed.
      EXPECT_EQ(copy->query_i64("SELECT COUNT(*) FROM sounds INDEXED BY sounds_by_name")->value_or(0), 3000);
      // Every row found through the index, those of the damaged leaf too.
      EXPECT_EQ(copy->query_i64("SELECT COUNT(*) FROM sounds AS s NOT INDEXED WHERE EXISTS (SELECT 1 FROM sounds INDEXED BY "
                                "sounds_by_name WHERE name = s.name)")
                    ->value_or(0),
                3000);
    } else {
      // An empty folder also rules out a leftover private file, which checking the target alone
      // would miss.
      EXPECT_FALSE(fs::exists(target));
      EXPECT_TRUE(fs::is_empty(target.parent_path()));
    }
  }
}

// The name is the trimmed stem, "-backup-", the seconds and ".db", whatever the extension was: "
// Drums .db" at 5 gives "Drums-backup-5.db". A stem that is blank, missing or not valid UTF-8
// falls back to "library".
TEST(DbBackupNameTest, BackupFileName) {
  EXPECT_EQ(backup_database_file_name("/lib/Drums.db", 1700000000), "Drums-backup-1700000000.db");
  EXPECT_EQ(backup_database_file_name("/lib/Drums.sqlite", 5), "Drums-backup-5.db");
  EXPECT_EQ(backup_database_file_name("/lib/ .db", 5), "library-backup-5.db");
  EXPECT_EQ(backup_database_file_name("/lib/ Drums .db", 5), "Drums-backup-5.db");
  EXPECT_EQ(backup_database_file_name("/lib/\xff.db", 5), "library-backup-5.db");
  EXPECT_EQ(backup_database_file_name("/", 5), "library-backup-5.db");
}

TEST_F(DbBackupTest, SnapshotNeverReplacesAnExistingTarget) {
  const fs::path taken = home() / "taken.db";
  const fs::path dangling = home() / "dangling.db";
  { std::ofstream(taken) << "keep"; }
  // A plain exists() follows the link and reports that nothing is there, so the target check has
  // to notice the link itself. Otherwise the snapshot could be written through it to nowhere.db.
  fs::create_symlink(home() / "nowhere.db", dangling);
  for (const fs::path& target : {taken, dangling}) {
    auto copied = db().with_connection(
        [&](const Connection& conn) { return vacuum_database_into(conn, target, BACKUP_SNAPSHOT_KIND); });
    ASSERT_FALSE(copied) << target;
    EXPECT_EQ(copied.error(), "failed to create backup snapshot: target already exists");
  }
  EXPECT_EQ(file_bytes(taken), "keep");
  EXPECT_FALSE(fs::exists(home() / "nowhere.db"));
}

TEST_F(DbBackupTest, BackupIntoAFolderWhoseNameIsNotUtf8) {
  // The byte 0xFF cannot occur in UTF-8 but is allowed in a Linux file name. The backup is looked
  // up by listing the folder, which also shows that it is the one file there.
  const fs::path folder = home() / "B\xff";
  auto made = db().backup_to_directory(folder);
  ASSERT_TRUE(made) << made.error();
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(folder)) written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].filename().string().starts_with("lib-backup-"));
}

TEST_F(DbBackupTest, ListBackupsNewestFirst) {
  // A missing folder is an error with its own message and not an empty list.
  EXPECT_EQ(AppDb::list_backup_databases(home() / "missing").error(), "备份文件夹不存在，请重新备份并选择位置。");

  fs::create_directories(backups());
  const auto write_db = [&](const std::string& name, int age_seconds) {
    const fs::path path = backups() / name;
    auto conn = open_configured_connection(path, "test", MmapPolicy::Off);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->exec("CREATE TABLE t (x)"));
    // The connection is closed before the time is set, since closing may still write to the file
    // and move its modification time.
    conn->close();
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  };
  // The first three are written out of order and must come back by age: 10, 100, then 300 seconds.
  // The others are left out although they are newer: one has no "-backup-", one starts with a
  // space, one is a waveform cache and one is a folder.
  write_db("Old-backup-1.db", 300);
  write_db("New-backup-3.db", 10);
  write_db("Mid-backup-2.sqlite", 100);
  write_db("Plain.db", 0);
  write_db(" Spaced-backup-4.db", 0);
  write_db("Cache-backup-5.waveform-cache.db", 0);
  fs::create_directory(backups() / "Folder-backup-6.db");

  auto listed = AppDb::list_backup_databases(backups());
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& info : *listed) {
    names.push_back(info.name);
    // These files have no assets table, and their asset count is reported as -1 and not as zero.
    EXPECT_EQ(info.asset_count, -1);
    EXPECT_FALSE(info.is_current);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"New-backup-3", "Mid-backup-2", "Old-backup-1"}));
}

// ---------------------------------------------------------------------------------------
// Restoring a backup

TEST_F(DbBackupTest, RestoreRoundTripGivesTheSameLibrary) {
  const fs::path backup = make_backup();
  const std::string backup_before = file_bytes(backup);
  const auto original = table_digests(db_path());
  // Guards the comparison below: if reading had failed on both sides, two empty lists would count
  // as the same library.
  ASSERT_FALSE(original.empty());

  auto restored = db().restore_backup_database_from_path_and_switch(backup, "Restored");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->message, "数据库备份已恢复为新数据库并切换。");
  EXPECT_EQ(fs::path(restored->path), home() / "Restored.db");
  EXPECT_EQ(db().current_path(), home() / "Restored.db");
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE id IN ('a-1', 'a-2')"), 2);

  EXPECT_EQ(table_digests(home() / "Restored.db"), original);
  // Byte equality is stricter than equal rows: restoring may not even touch the header of its
  // source.
  EXPECT_EQ(file_bytes(backup), backup_before);
  EXPECT_EQ(hidden_snapshots(home()), std::vector<std::string>{});
  EXPECT_NO_FATAL_FAILURE(expect_openable(db_path()));
}

TEST_F(DbBackupTest, RestoreRefusals) {
  const fs::path backup = make_backup();
  // Each source is built to fail for one reason. Plain.db is a good backup under a name that is
  // refused, and the link has an accepted name but leads to the open library, so the comparison
  // with the current database must see through links.
  fs::copy_file(backup, home() / "Plain.db");
  fs::create_symlink(db_path(), home() / "lib-backup-1.db");
  { std::ofstream(home() / "Broken-backup-1.db") << std::string(8192, 'x'); }
  fs::copy_file(backup, home() / "Torn-backup-1.db");
  fs::resize_file(home() / "Torn-backup-1.db", 4096);  // a copy cut short
  { std::ofstream(home() / "Taken.db-wal") << ""; }

  struct Case {
    fs::path backup;
    std::string name;
    std::string error;  // the whole error, or its start when it ends in "…"
  };
  // "Taken" is refused although no Taken.db exists: a log file of that name lies in the folder,
  // and SQLite would pair it with a new database. "lib" is the name of the open library.
  const std::vector<Case> cases = {
      {home() / "Missing-backup-1.db", "New", "数据库备份不存在。"},
      {home() / "Plain.db", "New", "只能从 *-backup-* 数据库恢复。"},
      {home() / "lib-backup-1.db", "New", "不能将当前数据库作为恢复源。"},
      {backup, "lib", "目标数据库已存在。"},
      {backup, "Taken", "目标数据库已存在。"},
      {backup, "bad/name", "数据库名不能包含路径字符。"},
      {home() / "Broken-backup-1.db", "New",
       "数据库恢复源已损坏：文件不是数据库。（failed to set read cache_size: file is not a database）"},
      {home() / "Torn-backup-1.db", "New",
       "数据库恢复源已损坏：文件已损坏或不完整。（failed to set read cache_size: database disk image is malformed）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backup.filename().string() + " -> " + c.name);
    auto restored = db().restore_backup_database_from_path_and_switch(c.backup, c.name);
    ASSERT_FALSE(restored);
    if (c.error != "…") {
      EXPECT_EQ(restored.error(), c.error);
    }
    // Checked after each refusal, so a case that leaves something behind is named by its own trace
    // and does not disturb the next one.
    EXPECT_EQ(db().current_path(), db_path());
    EXPECT_FALSE(fs::exists(home() / "New.db"));
    EXPECT_EQ(hidden_snapshots(home()), std::vector<std::string>{});
  }
  EXPECT_EQ(fs::file_size(home() / "Taken.db-wal"), 0u);
  EXPECT_FALSE(fs::exists(home() / "Taken.db"));
}

// A failure at any step of a restore leaves the open library open, the backup untouched
// and nothing new in the database folder: neither the hidden snapshot nor the target
// nor a waveform cache for it.
TEST_F(DbBackupTest, RestoreFailureAtEachStepLeavesEveryLibraryIntact) {
  const fs::path backup = make_backup();
  const std::string backup_before = file_bytes(backup);
  const auto original = table_digests(db_path());
  using Step = detail::BackupRestoreStep;
  const std::vector<std::pair<Step, std::string>> cases = {
      {Step::snapshot, "injected snapshot failure"},
      {Step::install, "无法安装恢复数据库快照："},
      {Step::validate, "injected validate failure"},
      {Step::switch_database, "injected switch failure"},
  };
  for (const auto& [step, error] : cases) {
    SCOPED_TRACE(error);
    // The restore asks the hook at each step: nullopt lets it go on, a string makes that step fail
    // with this text. The install failure arrives behind the restore's own message, which is why
    // the error is compared by its start.
    RestoreSeam seam([step = step](Step at) -> std::optional<std::string> {
      if (at != step) return std::nullopt;
      switch (at) {
        case Step::snapshot: return "injected snapshot failure";
        case Step::install: return "injected link failure";
        case Step::validate: return "injected validate failure";
        case Step::switch_database: return "injected switch failure";
      }
      return std::nullopt;
    });
    auto restored = db().restore_backup_database_from_path_and_switch(backup, "Restored");
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().starts_with(error)) << restored.error();

    EXPECT_EQ(db().current_path(), db_path());
    // Runs a query to show that the open library still answers, beyond its path being unchanged.
    EXPECT_EQ(number("SELECT COUNT(*) FROM projects"), 1);
    EXPECT_FALSE(database_bundle_exists(home() / "Restored.db"));
    EXPECT_FALSE(fs::exists(waveform_cache::waveform_cache_path_for_database(home() / "Restored.db")));
    EXPECT_EQ(hidden_snapshots(home()), std::vector<std::string>{});
    EXPECT_EQ(file_bytes(backup), backup_before);
    EXPECT_NO_FATAL_FAILURE(expect_openable(backup));
  }
  EXPECT_EQ(table_digests(db_path()), original);
  EXPECT_NO_FATAL_FAILURE(expect_openable(db_path()));

  // With the seam gone the same restore goes through.
  auto restored = db().restore_backup_database_from_path_and_switch(backup, "Restored");
  // Succeeding under the same target name also shows that none of the four failures left anything
  // that would block it.
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(table_digests(home() / "Restored.db"), original);
}

TEST(DbRestoreSnapshotPathTest, HiddenBesideTheTargetAndNamingItsWriter) {
  const fs::path snapshot = database_restore_snapshot_path("/lib/Drums.db");
  EXPECT_EQ(snapshot.parent_path(), fs::path("/lib"));
  const std::string name = snapshot.filename().string();
  EXPECT_TRUE(name.starts_with(".Drums.db.restore-" + std::to_string(::getpid()) + "-") && name.ends_with(".tmp"))
      << name;
  // Two calls for the same target give different names, so restores running at the same time do
  // not share a snapshot file.
  EXPECT_NE(database_restore_snapshot_path("/lib/Drums.db"), snapshot);
  // The writer's process id can be read back from the name, even from that of the snapshot's
  // journal. Cleanup needs it to tell an ended writer's file from a running one's.
  EXPECT_EQ(leftover_files::private_file_writer_pid(name + "-journal", LIBRARY_OPERATION_LABELS), ::getpid());
}

// ---------------------------------------------------------------------------------------
// Compaction

TEST(DbCompactionTest, SizeInMebibytes) {
  // The size is bytes / 1,048,576 with a floor of 0.01: 10,000 bytes would be about 0.0095 and
  // shows as 0.01, while 10,486 is just above the floor. Whole numbers have no decimal point. The
  // largest value rounds to 2^64 as a double and gives 2^44.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0.01"},
      {10'000, "0.01"},
      {10'486, "0.010000228881835938"},
      {1'048'576, "1"},
      {1'572'864, "1.5"},
      {1'234'567, "1.1773748397827148"},
      {5'368'709'120, "5120"},
      {18'446'744'073'709'551'615u, "17592186044416"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(database_size_mb_text(bytes), text) << bytes;
}

TEST_F(DbBackupTest, CompactGivesFreePagesBackAndReportsTheSize) {
  // Inserting and then deleting 300 blobs of 4000 bytes leaves their pages on the free list. The
  // check that follows makes sure there is something to give back, or the test would pass without
  // compacting anything.
  exec("CREATE TABLE filler (data BLOB);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
       " INSERT INTO filler SELECT randomblob(4000) FROM n;"
       "DELETE FROM filler;");
  ASSERT_GT(number("PRAGMA freelist_count"), 0);
  const auto original = table_digests(db_path());

  auto compacted = db().compact();
  ASSERT_TRUE(compacted) << compacted.error();
  EXPECT_EQ(number("PRAGMA freelist_count"), 0);
  // The expected text is made from the file's size after the call, so the message must report the
  // compacted size and not the earlier one.
  EXPECT_EQ(compacted->message,
            "数据库已压缩，当前大小 " + database_size_mb_text(fs::file_size(db_path())) + " MB。");
  EXPECT_EQ(fs::path(compacted->path), db_path());
  EXPECT_EQ(table_digests(db_path()), original);
}

// A reader holding a snapshot makes the checkpoint busy; compaction vacuums anyway.
TEST_F(DbBackupTest, CompactRunsWhileTheLogIsBusy) {
  exec("CREATE TABLE filler (data BLOB);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
       " INSERT INTO filler SELECT randomblob(4000) FROM n;"
       "DELETE FROM filler;");
  auto reader = open_configured_read_connection(db_path(), "test", MmapPolicy::Off);
  ASSERT_TRUE(reader) << reader.error();
  // BEGIN alone takes no snapshot in SQLite; the SELECT does. The insert that follows then puts
  // frames into the log which this reader must not see, so the log cannot be fully checkpointed
  // until it ends.
  ASSERT_TRUE(reader->exec("BEGIN; SELECT COUNT(*) FROM assets;"));
  exec("INSERT INTO projects (id, name, project_dir, created_at, updated_at)"
       " VALUES ('p2', 'Late', '/late', 't', 't')");
  // The checkpoint waits for the reader as long as the busy time-out allows.
  exec("PRAGMA busy_timeout = 50");

  auto compacted = db().compact();
  ASSERT_TRUE(compacted) << compacted.error();
  EXPECT_EQ(number("PRAGMA freelist_count"), 0);
  // The reader's transaction stays open over the whole compaction and must still end normally.
  ASSERT_TRUE(reader->exec("COMMIT"));
}

}  // namespace
}  // namespace quillmar::db
