/*
 * Exercises immediate deletion of catalogued assets and folders against a real SQLite library,
 * along with the manual deletion records that watch roots and imports consult later. A typical
 * case inserts assets, seeds the folder counts from those rows, deletes, then compares rows,
 * counts, records, waveform cache and log text. Seeding has to follow the inserts and precede the
 * delete, because the inserts are not relied on to maintain the counts. Failure cases install a
 * trigger, take a snapshot, and require the same snapshot after the refused delete. Tests that
 * loop over several cases share one database, so they clear rows or drop triggers between rounds.
 */
#include "core/catalogue/asset_delete.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <functional>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/query_settings.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Expected both for paths with no row and for rows that exist but are not visible, so a caller
// cannot tell these apart by the text.
const std::string kDeleteAssetNotFound = "未找到素材";

// Fixture whose helpers read the state back with plain SQL instead of through the functions under
// test, so an error in those functions cannot hide itself in the check.
class DbAssetDeleteTest : public testing::LibraryTest {
 protected:
  // Starting without assets lets the tests compare whole tables with exact lists.
  DbAssetDeleteTest() : LibraryTest({.empty_catalogue = true}) {}

  std::vector<std::string> cache_rows() { return testing::waveform_cache_rows(db()); }

  // Visible unless a deletion time or the placeholder status is given. The asset's id is
  // "id:" + path; its waveforms are cached in both tables.
  void insert_asset(const std::string& path, const std::optional<std::string>& deleted_at = std::nullopt,
                    const std::string& parse_status = "ok") {
    // The map values are SQL expressions, which is why text carries its own quotes while NULL does
    // not. Nothing is escaped here, so a status or deletion time must not contain a single quote.
    // A fatal failure leaves only this helper; the calling test goes on.
    ASSERT_NO_FATAL_FAILURE(insert_asset_row("id:" + path, path,
                                             {{"parse_status", "'" + parse_status + "'"},
                                              {"deleted_at", deleted_at ? "'" + *deleted_at + "'" : "NULL"}}));
    // Done for soft-deleted and placeholder assets as well, so tests can see whether their peaks
    // stay or go.
    testing::insert_waveform_cache_rows(db(), "id:" + path, path);
  }

  // Folder -> number of visible assets directly inside it, as the rows say.
  std::map<std::string, std::string> counts_from_rows() {
    // Only the direct parent is counted: /lib/x/a.wav and /lib/x/b.wav give /lib/x = 2 and no
    // entry for /lib. A folder without visible assets therefore has no entry at all, not a zero.
    std::map<std::string, int64_t> counts;
    for (const auto& path : rows("SELECT path FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder'")) {
      counts[parent_directory_path(path)] += 1;
    }
    // Converted to text so that the map compares directly with stored_counts(), which reads its
    // numbers out of joined strings.
    std::map<std::string, std::string> text;
    for (const auto& [folder, count] : counts) text[folder] = std::to_string(count);
    return text;
  }

  std::map<std::string, std::string> stored_counts() {
    std::map<std::string, std::string> counts;
    for (const auto& row : rows("SELECT path || '|' || asset_count FROM asset_directories")) {
      // Splits at the last bar, since a folder name may itself contain one while the count after
      // it cannot.
      const auto bar = row.rfind('|');
      counts[row.substr(0, bar)] = row.substr(bar + 1);
    }
    return counts;
  }

  // Seeds the folder counts from the rows, as the catalogue batch would have left them.
  void seed_counts() {
    // Old rows go first, so a loop can seed again after changing the assets without colliding with
    // or keeping counts from the round before.
    exec("DELETE FROM asset_directories");
    for (const auto& [folder, count] : counts_from_rows()) {
      auto done = db().with_connection([&](const Connection& conn) -> Result<void> {
        auto stmt = conn.prepare(
            "INSERT INTO asset_directories (path, asset_count, updated_at) VALUES (?1, ?2, datetime('now'))");
        if (!stmt) return err(stmt.error());
        if (auto r = stmt->bind_all(folder, static_cast<int64_t>(std::stoll(count))); !r) return r;
        return stmt->run();
      });
      ASSERT_TRUE(done) << done.error();
    }
  }

  // Compares the whole maps, so a leftover row with count 0 fails just as a wrong number does.
  void expect_counts_exact() { EXPECT_EQ(stored_counts(), counts_from_rows()); }

  std::vector<std::string> manual_records() { return rows("SELECT path, kind FROM manual_deleted_paths ORDER BY path"); }

  // Everything a delete may touch, flattened into one list in a fixed order, so that equality
  // before and after means nothing was changed or left behind. Record timestamps are included; the
  // assets' own updated_at is not.
  std::vector<std::string> snapshot() {
    auto all = rows("SELECT path, deleted_at, parse_status FROM assets ORDER BY path");
    for (auto& row : rows("SELECT path, asset_count FROM asset_directories ORDER BY path")) all.push_back(row);
    for (auto& row : rows("SELECT path, kind, created_at, updated_at FROM manual_deleted_paths ORDER BY path")) {
      all.push_back(row);
    }
    for (auto& row : cache_rows()) all.push_back(row);
    return all;
  }

  // Makes the next commit of a transaction that deleted an asset fail.
  void break_commit_after_asset_delete() {
    // The foreign key is deferred, so the trigger's insert of an unknown asset id is accepted
    // during the transaction and is only checked at COMMIT. This reaches the commit error path
    // after each earlier statement has succeeded. Rolling back also removes the guard row.
    exec("CREATE TABLE test_commit_guard (asset_id TEXT REFERENCES assets(id) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER test_break_commit AFTER DELETE ON assets "
         "BEGIN INSERT INTO test_commit_guard VALUES ('no-such-asset'); END");
  }
};

// Keeps one text per result in input order, so a single matcher checks number, order and message
// together.
std::vector<std::string> texts_of(const std::vector<Result<void>>& results) {
  std::vector<std::string> texts;
  for (const auto& result : results) texts.push_back(result ? "ok" : result.error());
  return texts;
}

// Gives "path|kind", the same form manual_records() produces, so expectations for both read alike.
std::vector<std::string> texts_of(const std::vector<ManualDeletedPath>& entries) {
  std::vector<std::string> texts;
  for (const auto& entry : entries) texts.push_back(entry.path + "|" + std::string(manual_deleted_path_kind_text(entry.kind)));
  return texts;
}

// --- Relation rule -----------------------------------------------------------------------

TEST(DbAssetDeleteRelation, FileAndDirectoryRecordsConcernPathsByTheRule) {
  struct Case {
    ManualDeletedPath entry;
    std::string path;
    bool concerns;
  };
  const auto file = ManualDeletedPathKind::File;
  const auto dir = ManualDeletedPathKind::Directory;
  // A record concerns a path if both are equal, if the record lies under the path, or if a
  // directory record contains the path. Containment needs a separator at the boundary: /m contains
  // /m/sub but not /mx/sub. The root is the exception, since /m lies under / and is still not
  // reported. Backslash paths follow the same rule.
  const std::vector<Case> cases = {
      {{"/m/x.wav", file}, "/m/x.wav", true},
      {{"/m/x.wav", file}, "/m", true},          // the file lies under the path
      {{"/m/x.wav", file}, "/m/x.wav/y", false},  // a file record never contains anything
      {{"/m", dir}, "/m/sub", true},              // the removed folder contains the path
      {{"/m", dir}, "/", false},
      {{"/m/a", dir}, "/m", true},
      {{"/m", dir}, "/mx/sub", false},
      {{"/m", file}, "/M", false},                // byte for byte, case-sensitive
      {{"C:\\m", dir}, "C:\\m\\sub", true},
      {{"C:\\m\\x.wav", file}, "C:\\m", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manual_deleted_path_concerns(c.entry, c.path), c.concerns)
        << c.entry.path << " (" << manual_deleted_path_kind_text(c.entry.kind) << ") vs " << c.path;
  }
}

// --- Recording and listing -------------------------------------------------------------

TEST_F(DbAssetDeleteTest, MarkingNormalisesUpdatesTheKindAndKeepsCreatedAt) {
  // The assertion returns from the lambda only, so a failed mark is reported and the test still
  // runs on to its final check.
  auto mark = [&](const std::string& path, ManualDeletedPathKind kind) {
    auto done = db().with_connection([&](const Connection& conn) { return mark_manual_deleted_path(conn, path, kind); });
    ASSERT_TRUE(done) << done.error();
  };
  mark("/m/x/", ManualDeletedPathKind::File);
  // Blank and root paths are accepted without an error but leave no row, which the single row
  // expected at the end confirms.
  mark("  ", ManualDeletedPathKind::File);
  mark("/", ManualDeletedPathKind::Directory);
  // Moves both times far into the past. Without this, a second mark within the same second could
  // write an equal timestamp and the update would go unnoticed.
  exec("UPDATE manual_deleted_paths SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
  // Meets the row stored for "/m/x/", because the trailing slash was dropped then. The kind
  // changes from file to directory and updated_at moves, while created_at keeps the year 2000.
  mark("/m/x", ManualDeletedPathKind::Directory);
  EXPECT_THAT(rows("SELECT path, kind, created_at, updated_at != '2000-01-01 00:00:00' FROM manual_deleted_paths"),
              ElementsAre("/m/x|directory|2000-01-01 00:00:00|1"));
}

TEST_F(DbAssetDeleteTest, MarkingFailureIsReported) {
  // RAISE(ABORT) makes its message the SQLite error text, so the test can check that the cause is
  // passed on behind the function's own prefix.
  exec("CREATE TRIGGER test_refuse_mark BEFORE INSERT ON manual_deleted_paths "
       "BEGIN SELECT RAISE(ABORT, 'records locked'); END");
  auto done = db().with_connection(
      [&](const Connection& conn) { return mark_manual_deleted_path(conn, "/m", ManualDeletedPathKind::File); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "failed to mark manual deleted path: records locked");
}

TEST_F(DbAssetDeleteTest, ListingIsOrderedByPathAndSkipsUnknownKinds) {
  exec("PRAGMA ignore_check_constraints = ON;"
       "INSERT INTO manual_deleted_paths VALUES ('/b', 'directory', 'c', 'u'), ('/a', 'file', 'c', 'u'),"
       " ('/c', 'folder', 'c', 'u');"
       "PRAGMA ignore_check_constraints = OFF");
  auto listed = db().with_connection([](const Connection& conn) { return list_manual_deleted_paths(conn); });
  ASSERT_TRUE(listed) << listed.error();
  // Inserted as /b, /a, /c: the two known kinds come back sorted, and the unknown one is dropped
  // without failing the whole listing.
  EXPECT_THAT(texts_of(*listed), ElementsAre("/a|file", "/b|directory"));
}

// --- Deleting assets --------------------------------------------------------------------

TEST_F(DbAssetDeleteTest, RepeatedAndMissingPathsGetNotFoundAndTheAssetGoesOnce) {
  insert_asset("/lib/x/a.wav");
  insert_asset("/lib/x/b.wav");
  insert_asset("/lib/y/c.wav");
  seed_counts();
  // One tag per asset makes three; the delete must leave two, which shows that the tag goes with
  // its asset.
  exec("INSERT INTO asset_tags (asset_id, tag) SELECT local_id, 'boom' FROM assets");

  ::testing::internal::CaptureStderr();
  // Names one path twice with an unknown one between. Results line up with the input, the first
  // mention takes the asset, and the second is answered as if the asset were already gone.
  auto results = delete_assets_immediately(db(), {"/lib/x/a.wav", "/lib/missing.wav", "/lib/x/a.wav"});
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_THAT(texts_of(results), ElementsAre("ok", kDeleteAssetNotFound, kDeleteAssetNotFound));
  EXPECT_THAT(rows("SELECT path FROM assets ORDER BY path"), ElementsAre("/lib/x/b.wav", "/lib/y/c.wav"));
  // /lib/x falls from 2 to 1. Lowering the count once per mention would have made it 0.
  EXPECT_THAT(rows("SELECT path, asset_count FROM asset_directories ORDER BY path"),
              ElementsAre("/lib/x|1", "/lib/y|1"));
  expect_counts_exact();
  // Only the path that was really deleted is recorded; the unknown one leaves no trace.
  EXPECT_THAT(manual_records(), ElementsAre("/lib/x/a.wav|file"));
  EXPECT_THAT(rows("SELECT count(*) FROM asset_tags"), ElementsAre("2"));  // cascaded with the asset
  // Each remaining asset has two cache rows, one in v2 keyed by path and one in v3 keyed by id and
  // path, so both tables must have lost the deleted file.
  EXPECT_THAT(cache_rows(), ElementsAre("v2:/lib/x/b.wav", "v2:/lib/y/c.wav", "v3:id:/lib/x/b.wav:/lib/x/b.wav",
                                        "v3:id:/lib/y/c.wav:/lib/y/c.wav"));
  EXPECT_THAT(log, HasSubstr("reason=delete_assets_immediately"));
}

TEST_F(DbAssetDeleteTest, SoftDeletedAndPlaceholderRowsAreNotFoundAndStay) {
  insert_asset("/lib/soft.wav", "2024-01-01 00:00:00");
  insert_asset("/lib/placeholder.wav", std::nullopt, "placeholder");
  seed_counts();
  // Covers the cached peaks too, so a not-found answer may not clear the waveforms of a hidden
  // asset.
  const auto before = snapshot();

  ::testing::internal::CaptureStderr();
  auto results = delete_assets_immediately(db(), {"/lib/soft.wav", "/lib/placeholder.wav"});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(texts_of(results), ElementsAre(kDeleteAssetNotFound, kDeleteAssetNotFound));
  EXPECT_EQ(snapshot(), before);
  // This reason is logged only when assets were removed, so a batch made up of not-found paths
  // must not produce it.
  EXPECT_THAT(log, Not(HasSubstr("reason=delete_assets_immediately")));
  EXPECT_THAT(delete_assets_immediately(db(), {}), IsEmpty());
}

TEST_F(DbAssetDeleteTest, ABatchFailureGivesEveryPathTheSameErrorAndChangesNothing) {
  struct Case {
    std::string name;
    std::string setup_sql;  // empty: the commit is made to fail
    std::string error_prefix;
  };
  // Each case stops the batch at a different statement: the record insert, the asset delete, the
  // count update, or the commit itself. For "counts" the trigger is on UPDATE, because deleting
  // listed files lowers the parent's number instead of clearing the row outright.
  const std::vector<Case> cases = {
      {"commit", "", "failed to commit immediate delete transaction: FOREIGN KEY constraint failed"},
      {"record",
       "CREATE TRIGGER test_refuse_mark BEFORE INSERT ON manual_deleted_paths "
       "BEGIN SELECT RAISE(ABORT, 'records locked'); END",
       "failed to mark manual deleted path: records locked"},
      {"delete",
       "CREATE TRIGGER test_refuse_delete BEFORE DELETE ON assets BEGIN SELECT RAISE(ABORT, 'assets locked'); END",
       "failed to delete asset immediately: assets locked"},
      {"counts",
       "CREATE TRIGGER test_refuse_count BEFORE UPDATE ON asset_directories "
       "BEGIN SELECT RAISE(ABORT, 'counts locked'); END",
       "failed to decrement asset directory count: counts locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM assets; DELETE FROM manual_deleted_paths;");
    // The cache is reached through its own store and write connection, so it is emptied separately
    // from the catalogue tables.
    db().with_waveform_cache([](WaveformCacheStore& store) {
      return store.with_write_connection(
          [](const Connection& conn) { return conn.exec("DELETE FROM waveform_cache_v2; DELETE FROM waveform_cache_v3"); });
    });
    insert_asset("/lib/a.wav");
    insert_asset("/lib/b.wav");
    seed_counts();
    if (c.setup_sql.empty()) {
      break_commit_after_asset_delete();
    } else {
      exec(c.setup_sql);
    }
    // Taken after the trigger is in place and directly before the delete, so the later comparison
    // covers the delete alone.
    const auto before = snapshot();

    // /lib/none.wav would normally be answered as not found. When the transaction fails it gets
    // the batch error as well, so no entry suggests that part of the work was done.
    auto results = delete_assets_immediately(db(), {"/lib/a.wav", "/lib/none.wav", "/lib/b.wav"});
    ASSERT_EQ(results.size(), 3u);
    for (const auto& result : results) {
      ASSERT_FALSE(result);
      EXPECT_THAT(result.error(), StartsWith(c.error_prefix));
      EXPECT_EQ(result.error(), results.front().error());
    }
    EXPECT_EQ(snapshot(), before);
    // A transaction left open would make the next BEGIN on this connection fail, so the rollback
    // must have ended it.
    db().with_connection([](const Connection& conn) {
      EXPECT_FALSE(conn.in_transaction());
      return 0;
    });
    // Each round creates just one of these, hence IF EXISTS. A trigger left in place would make
    // the next case fail for the wrong reason.
    exec("DROP TRIGGER IF EXISTS test_break_commit; DROP TABLE IF EXISTS test_commit_guard;"
         "DROP TRIGGER IF EXISTS test_refuse_mark; DROP TRIGGER IF EXISTS test_refuse_delete;"
         "DROP TRIGGER IF EXISTS test_refuse_count");
  }
}

TEST_F(DbAssetDeleteTest, ManyPathsAreScannedInChunksAndCountsStayExact) {
  std::vector<std::string> paths;
  // One transaction around the inserts avoids a separate commit for each of the 1203 rows.
  exec("BEGIN");
  for (int i = 0; i < 1203; ++i) {
    // Spreads the files over seven folders: 1203 = 7 * 171 + 6, so f0 to f5 get 172 each and f6
    // gets 171. Counts must then be gathered per folder across the whole batch.
    paths.push_back("/lib/f" + std::to_string(i % 7) + "/" + std::to_string(i) + ".wav");
    exec("INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status) VALUES ('id" +
         std::to_string(i) + "', " + std::to_string(i + 1) + ", '" + paths.back() +
         "', 'f.wav', datetime('now'), datetime('now'), 'ok')");
  }
  exec("COMMIT");
  // Keeps f0 alive, so one folder has to fall from 173 to 1 while the other six reach zero.
  insert_asset("/lib/f0/keep.wav");
  seed_counts();

  auto results = delete_assets_immediately(db(), paths);
  ASSERT_EQ(results.size(), paths.size());
  for (const auto& result : results) EXPECT_TRUE(result) << result.error();
  EXPECT_THAT(rows("SELECT path FROM assets"), ElementsAre("/lib/f0/keep.wav"));
  // Folders that reach zero lose their row instead of staying with a count of 0.
  EXPECT_THAT(rows("SELECT path, asset_count FROM asset_directories"), ElementsAre("/lib/f0|1"));
  expect_counts_exact();
  EXPECT_THAT(rows("SELECT count(*) FROM manual_deleted_paths WHERE kind = 'file'"), ElementsAre("1203"));
}

TEST_F(DbAssetDeleteTest, AWaveformCacheFailureIsLoggedAndResultsStand) {
  insert_asset("/lib/a.wav");
  seed_counts();
  // Without this table the cache cleanup fails, while the catalogue delete itself has nothing in
  // its way.
  db().with_waveform_cache([](WaveformCacheStore& store) {
    return store.with_write_connection([](const Connection& conn) { return conn.exec("DROP TABLE waveform_cache_v2"); });
  });
  ::testing::internal::CaptureStderr();
  auto results = delete_assets_immediately(db(), {"/lib/a.wav"});
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The cache is secondary: failing to clear it is logged with the path, but neither brings the
  // asset back nor turns the result into an error.
  EXPECT_THAT(texts_of(results), ElementsAre("ok"));
  EXPECT_THAT(log, HasSubstr("[Quillmar][waveform] failed to delete cache after asset removal path=/lib/a.wav: "
                             "failed to delete waveform cache v2: no such table"));
  EXPECT_THAT(rows("SELECT count(*) FROM assets"), ElementsAre("0"));
}

// --- Deleting a folder -------------------------------------------------------------------

// Another connection (a second program, the maintenance pass) holds the write lock while
// the user deletes: the delete waits for it and then succeeds. Begun deferred, it read
// first and then met the lock on its first write, where SQLite waits for nobody, and
// failed with "database is locked".
TEST_F(DbAssetDeleteTest, ADeleteWaitsForAnotherWriterInsteadOfFailing) {
  struct Case {
    const char* name;
    std::function<bool()> remove;
  };
  // Both entry points are covered, each reduced to a bool so that one loop can drive them.
  const std::vector<Case> cases = {
      {"files", [&] { return texts_of(delete_assets_immediately(db(), {"/lib/w/a.wav"})) == std::vector<std::string>{"ok"}; }},
      {"folder", [&] { return delete_asset_directory_immediately(db(), "/lib/w").has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM assets; DELETE FROM manual_deleted_paths;");
    insert_asset("/lib/w/a.wav");
    seed_counts();
    // A separate connection to the same database file is needed, since SQLite write locks conflict
    // between connections, not within one.
    auto other = open_configured_connection(db_path(), "other writer", MmapPolicy::Off);
    ASSERT_TRUE(other) << other.error();
    // BEGIN IMMEDIATE takes the write lock here on the test thread, so it is held before the
    // writer thread exists and before the delete starts.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE; UPDATE assets SET updated_at = datetime('now')"));
    std::atomic<bool> started{false};
    // Captures locals by reference, so the thread has to be joined before this round ends. It
    // holds the lock until started is set, then about 200 ms longer, and the delete must be
    // willing to wait at least that long.
    std::thread writer([&] {
      while (!started.load()) std::this_thread::yield();
      // Only makes it likely that the delete has begun before the lock goes; the test's
      // verdict does not depend on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      (void)other->exec("COMMIT");
    });
    started.store(true);
    const bool removed = c.remove();
    // Joined before the checks, so the other connection has finished its commit when the rows are
    // read.
    writer.join();
    EXPECT_TRUE(removed);
    EXPECT_THAT(rows("SELECT count(*) FROM assets"), ElementsAre("0"));
  }
}

TEST_F(DbAssetDeleteTest, FolderDeleteUsesAnExactRangeAndKeepsCountsExact) {
  struct Case {
    std::string folder;
    std::vector<std::string> removed;
    std::vector<std::string> kept;
  };
  // The kept names sit right at the edges of the range. In byte order '.' comes just before '/'
  // and '0' just after it, so /lib/a.wav and /lib/a0.wav would be caught by a bound that is off by
  // one. /lib/ab/z.wav shares only the prefix. A backslash after the folder name counts as a
  // separator too.
  const std::vector<Case> cases = {
      {"/lib/a",
       {"/lib/a/x.wav", "/lib/a/sub/y.wav", "/lib/a\\win.wav"},
       {"/lib/ab/z.wav", "/lib/a0.wav", "/lib/a.wav", "/lib/top.wav"}},
      // "%" and "_" match only themselves; a LIKE pattern would take the kept ones too.
      {"/lib/50%",
       {"/lib/50%/x.wav", "/lib/50%/deep/y.wav"},
       {"/lib/50x/z.wav", "/lib/50%x/w.wav", "/lib/500/v.wav"}},
      {"/lib/a_b", {"/lib/a_b/x.wav"}, {"/lib/aXb/y.wav", "/lib/a_bc/z.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    exec("DELETE FROM assets; DELETE FROM manual_deleted_paths;");
    db().with_waveform_cache([](WaveformCacheStore& store) {
      return store.with_write_connection(
          [](const Connection& conn) { return conn.exec("DELETE FROM waveform_cache_v2; DELETE FROM waveform_cache_v3"); });
    });
    for (const auto& path : c.removed) insert_asset(path);
    for (const auto& path : c.kept) insert_asset(path);
    insert_asset(c.folder + "/gone.wav", "2024-01-01 00:00:00");  // soft-deleted rows are not touched
    seed_counts();

    ::testing::internal::CaptureStderr();
    auto changed = delete_asset_directory_immediately(db(), c.folder);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(changed) << changed.error();
    // Counts visible assets only; gone.wav lies in the folder but is not included.
    EXPECT_EQ(*changed, c.removed.size());

    // The soft-deleted row stays in the table, so it joins the kept paths; sorting puts the list
    // in the order the query returns.
    std::vector<std::string> expected_rows = c.kept;
    expected_rows.push_back(c.folder + "/gone.wav");
    std::sort(expected_rows.begin(), expected_rows.end());
    EXPECT_EQ(rows("SELECT path FROM assets ORDER BY path"), expected_rows);
    expect_counts_exact();
    // Rows for subfolders must go as well: in the first case /lib/a/sub has a count of 1 before
    // the delete.
    for (const auto& [folder, count] : stored_counts()) EXPECT_FALSE(folder.starts_with(c.folder + "/")) << folder;
    // One directory record stands for the whole folder; the files inside get none of their own.
    EXPECT_THAT(manual_records(), ElementsAre(c.folder + "|directory"));
    // The cache holds two rows per asset, so the first case, with four kept files, must end with
    // exactly eight.
    for (const auto& row : cache_rows()) {
      for (const auto& path : c.removed) EXPECT_THAT(row, Not(HasSubstr(path)));
    }
    // The soft-deleted file's peaks go with the folder too.
    EXPECT_EQ(cache_rows().size(), 2 * c.kept.size());
    EXPECT_THAT(log, HasSubstr("reason=delete_asset_directory_immediately"));
    EXPECT_THAT(log, HasSubstr("[Quillmar][db] delete_asset_directory_immediately path=" + c.folder +
                               " changed=" + std::to_string(c.removed.size()) + " blacklisted=true"));
  }
}

TEST_F(DbAssetDeleteTest, AFolderPathThatIsACataloguedFileLowersItsParentsCount) {
  // The same path is both an asset and the parent of another one. Seeding gives /lib = 2, from
  // this row and b.wav, and /lib/a = 1.
  insert_asset("/lib/a");
  insert_asset("/lib/a/x.wav");
  insert_asset("/lib/b.wav");
  seed_counts();
  auto changed = delete_asset_directory_immediately(db(), "/lib/a/");
  ASSERT_TRUE(changed) << changed.error();
  // The row at the path itself counts along with the file below it. Clearing only the counts at
  // and under /lib/a would leave /lib at 2, so the parent has to be lowered separately.
  EXPECT_EQ(*changed, 2u);
  EXPECT_THAT(rows("SELECT path, asset_count FROM asset_directories ORDER BY path"), ElementsAre("/lib|1"));
  expect_counts_exact();
  EXPECT_THAT(manual_records(), ElementsAre("/lib/a|directory"));
}

TEST_F(DbAssetDeleteTest, AnEmptyFolderIsRecordedWithoutRebuildAndBlankPathsAreRefused) {
  insert_asset("/lib/b.wav");
  seed_counts();
  ::testing::internal::CaptureStderr();
  // Finding nothing to delete is a success with 0, and the folder is still recorded, under its
  // path without the trailing slashes.
  auto changed = delete_asset_directory_immediately(db(), "/lib/empty//");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 0u);
  EXPECT_THAT(manual_records(), ElementsAre("/lib/empty|directory"));
  EXPECT_THAT(log, Not(HasSubstr("reason=delete_asset_directory_immediately")));
  EXPECT_THAT(log, HasSubstr("[Quillmar][db] delete_asset_directory_immediately path=/lib/empty changed=0 "
                             "blacklisted=true"));

  // Refusing the root in each spelling matters most: taken as a folder, it would contain every
  // path that starts with a slash.
  for (const std::string blank : {"", "   ", "/", "//"}) {
    auto refused = delete_asset_directory_immediately(db(), blank);
    ASSERT_FALSE(refused) << blank;
    EXPECT_EQ(refused.error(), "请先选择文件夹。") << blank;
  }
  EXPECT_THAT(rows("SELECT path FROM assets"), ElementsAre("/lib/b.wav"));
  expect_counts_exact();
}

TEST_F(DbAssetDeleteTest, AFolderDeleteFailureLeavesEverythingAndRecordsNothing) {
  struct Case {
    std::string name;
    std::string setup_sql;  // empty: the commit is made to fail
    std::string error;
  };
  // Here the "counts" trigger is on DELETE, unlike in the file batch, because removing a folder
  // clears the count rows at and below it.
  const std::vector<Case> cases = {
      {"commit", "", "failed to commit immediate directory delete transaction: FOREIGN KEY constraint failed"},
      {"delete",
       "CREATE TRIGGER test_refuse_delete BEFORE DELETE ON assets BEGIN SELECT RAISE(ABORT, 'assets locked'); END",
       "failed to delete directory assets immediately: assets locked"},
      {"counts",
       "CREATE TRIGGER test_refuse_count BEFORE DELETE ON asset_directories "
       "BEGIN SELECT RAISE(ABORT, 'counts locked'); END",
       "failed to clear deleted asset directory counts: counts locked"},
  };
  // Set up once, outside the loop. Each failed delete must leave the data as it was, so the next
  // case can use it again.
  insert_asset("/lib/a/x.wav");
  insert_asset("/lib/b.wav");
  seed_counts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup_sql.empty()) {
      break_commit_after_asset_delete();
    } else {
      exec(c.setup_sql);
    }
    const auto before = snapshot();
    auto changed = delete_asset_directory_immediately(db(), "/lib/a");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), c.error);
    // The snapshot includes the deletion records and cached peaks, so a failed delete may neither
    // record the folder nor drop its waveforms.
    EXPECT_EQ(snapshot(), before);
    exec("DROP TRIGGER IF EXISTS test_break_commit; DROP TABLE IF EXISTS test_commit_guard;"
         "DROP TRIGGER IF EXISTS test_refuse_delete; DROP TRIGGER IF EXISTS test_refuse_count");
  }
}

// --- Readers of the records ---------------------------------------------------------------

TEST_F(DbAssetDeleteTest, WatchRootsGetTheRecordsThatConcernThem) {
  // 'c' and 'u' merely fill the two time columns, which this test does not read.
  exec("INSERT INTO manual_deleted_paths VALUES ('/m/x.wav', 'file', 'c', 'u'), ('/m', 'directory', 'c', 'u'),"
       " ('/n/y.wav', 'file', 'c', 'u'), ('/o', 'directory', 'c', 'u'), ('C:\\w', 'directory', 'c', 'u')");
  struct Case {
    std::vector<std::string> roots;
    std::vector<std::string> expected;
  };
  // /m/sub lies inside the removed /m, but the file /m/x.wav has nothing to do with it. /n and /n/
  // are the same root after normalising, so their shared record appears once. Results are ordered
  // by path, whatever the order of the roots, and the root directory or an empty list yields
  // nothing.
  const std::vector<Case> cases = {
      {{"/m/sub"}, {"/m|directory"}},
      {{"/"}, {}},
      {{}, {}},
      {{"/m/"}, {"/m|directory", "/m/x.wav|file"}},
      {{"/n", "/o/deep/er", "/n/"}, {"/n/y.wav|file", "/o|directory"}},
      {{"C:\\w\\sfx"}, {"C:\\w|directory"}},
      {{"/p"}, {}},
  };
  for (const auto& c : cases) {
    auto found = manual_deleted_paths_for_watch_roots(db(), c.roots);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(texts_of(*found), c.expected) << ::testing::PrintToString(c.roots);
  }
}

TEST_F(DbAssetDeleteTest, ImportingClearsTheRecordsThatConcernTheImportedPaths) {
  struct Case {
    std::vector<std::string> imports;
    uint64_t cleared;
    std::vector<std::string> left;
  };
  // The number is of records removed, not of paths imported: /q.wav clears itself, and /m/x.wav
  // clears both itself and the /m directory above it, giving 3 from two imports. Importing
  // /m/sub/y.wav lifts the record on /m but leaves the unrelated file /m/x.wav recorded. Blank and
  // root paths clear nothing.
  const std::vector<Case> cases = {
      {{"/m/sub/y.wav"}, 1, {"/m/x.wav|file", "/q.wav|file"}},
      {{"/m"}, 2, {"/q.wav|file"}},
      {{"/", "  "}, 0, {"/m|directory", "/m/x.wav|file", "/q.wav|file"}},
      {{"/other"}, 0, {"/m|directory", "/m/x.wav|file", "/q.wav|file"}},
      {{"/q.wav", "/m/x.wav"}, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.imports));
    // The records are rebuilt each round, because a successful clear consumes them.
    exec("DELETE FROM manual_deleted_paths;"
         "INSERT INTO manual_deleted_paths VALUES ('/m/x.wav', 'file', 'c', 'u'), ('/m', 'directory', 'c', 'u'),"
         " ('/q.wav', 'file', 'c', 'u')");
    auto cleared = clear_manual_deleted_paths_for_import(db(), c.imports);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(*cleared, c.cleared);
    EXPECT_EQ(manual_records(), c.left);
  }
}

TEST_F(DbAssetDeleteTest, AFailedClearRollsBack) {
  // Importing /m concerns both records, but the trigger refuses only the second path, so the clear
  // can get partway before it fails.
  exec("INSERT INTO manual_deleted_paths VALUES ('/m/a.wav', 'file', 'c', 'u'), ('/m/b.wav', 'file', 'c', 'u');"
       "CREATE TRIGGER test_refuse_clear BEFORE DELETE ON manual_deleted_paths WHEN old.path = '/m/b.wav' "
       "BEGIN SELECT RAISE(ABORT, 'records locked'); END");
  auto cleared = clear_manual_deleted_paths_for_import(db(), {"/m"});
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "failed to clear manual deleted path: records locked");
  // Both records must remain, including one that may already have been deleted inside the
  // transaction; otherwise a failed import would forget part of what the user removed.
  EXPECT_THAT(manual_records(), ElementsAre("/m/a.wav|file", "/m/b.wav|file"));
}

}  // namespace
}  // namespace quillmar::db
