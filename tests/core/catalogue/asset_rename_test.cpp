/*
 * Checks that renaming a file keeps the catalogue consistent. sync_asset_path_after_rename moves
 * the asset row and its metadata backups together or not at all, and then moves the cached
 * waveforms, where a failure is just logged. sync_portable_asset_after_rename rewrites the locator
 * and filename but leaves the stored path, backups and cache alone. Tests seed rows through the
 * fixture, capture stderr around the call, and compare table contents as text. A log line with
 * reason= and the function's name must appear after a success and be absent after a failure.
 */
#include "core/catalogue/asset_rename.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class DbAssetRenameTest : public testing::LibraryTest {
 protected:
  DbAssetRenameTest() : LibraryTest({.empty_catalogue = true}) {}

  // Each cached row comes back as text, v2:path for the older table and v3:id:path for the newer
  // one, with v2 rows first.
  std::vector<std::string> cache_rows() { return testing::waveform_cache_rows(db()); }

  void insert_asset(const std::string& id, int local_id, const std::string& path,
                    const std::optional<std::string>& deleted_at = std::nullopt) {
    // The values are SQL expressions, so text carries its own quotes while NULL stays bare. The
    // fixed date in 2000 lets a test tell whether a rename refreshed updated_at.
    insert_asset_row(id, path, {{"local_id", std::to_string(local_id)},
                                {"filename", "'old.wav'"},
                                {"imported_at", "'2000-01-01 00:00:00'"},
                                {"updated_at", "'2000-01-01 00:00:00'"},
                                {"deleted_at", deleted_at ? "'" + *deleted_at + "'" : "NULL"}});
  }

  void insert_backup(const std::string& path, const std::string& chunk) {
    exec("INSERT INTO asset_metadata_backups (asset_path, chunk_id, chunk_data) VALUES ('" + path + "', '" + chunk +
         "', x'01')");
  }

  // Adds one v2 row, identified by the path, and one v3 row, identified by asset id and path.
  void insert_cache_rows(const std::string& asset_id, const std::string& path) {
    testing::insert_waveform_cache_rows(db(), asset_id, path);
  }

  // Everything a rename may touch.
  std::vector<std::string> snapshot() {
    // Every query is read in a fixed order, so two snapshots can be compared element by element.
    // The assets_version value is included so that a failed rename which still bumped the version
    // would show up as a difference.
    auto all = rows(
        "SELECT id, path, filename, updated_at, root_uuid, relative_path, relative_path_key, locator_hash, "
        "locator_version FROM assets ORDER BY id");
    for (auto& row : rows("SELECT asset_path, chunk_id FROM asset_metadata_backups ORDER BY id")) all.push_back(row);
    for (auto& row : cache_rows()) all.push_back(row);
    all.push_back("assets_version=" + rows("SELECT value FROM meta WHERE key = 'assets_version'").at(0));
    return all;
  }
};

TEST(DbAssetRenameFinalComponent, TakesTheLastNamedComponent) {
  // Trailing slashes and single dots are skipped, so both /lib/a/ and /lib/a/. give a. A final
  // double dot names no file and gives nothing, and neither does a name that is not valid UTF-8.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/lib/a/b.wav", "b.wav"},
      {"b.wav", "b.wav"},
      {"/lib/a/", "a"},
      {"/lib/a/.", "a"},
      {"/lib//a.wav", "a.wav"},
      {"/lib/a/..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"/lib/\xff.wav", std::nullopt},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(final_path_component(path), name) << path;
}

TEST_F(DbAssetRenameTest, LocalRenameMovesTheRowItsBackupsAndItsWaveforms) {
  insert_asset("asset-a", 1, "/lib/a.wav");
  insert_backup("/lib/a.wav", "bext");
  insert_backup("/lib/a.wav", "LIST");
  // Rows for another path sit beside the renamed ones, to show that the update is limited to the
  // old path.
  insert_backup("/lib/other.wav", "bext");
  insert_cache_rows("asset-a", "/lib/a.wav");
  insert_cache_rows("asset-o", "/lib/other.wav");
  const std::string version_before = rows("SELECT value FROM meta WHERE key = 'assets_version'").at(0);

  ::testing::internal::CaptureStderr();
  auto renamed = sync_asset_path_after_rename(db(), "/lib/a.wav", "/lib/sub/b.wav");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(renamed) << renamed.error();

  // Columns are joined with a bar; the closing 1 is the comparison result saying that updated_at
  // changed.
  EXPECT_THAT(rows("SELECT path, filename, updated_at != '2000-01-01 00:00:00' FROM assets"),
              ElementsAre("/lib/sub/b.wav|b.wav|1"));
  EXPECT_THAT(rows("SELECT asset_path, chunk_id FROM asset_metadata_backups ORDER BY id"),
              ElementsAre("/lib/sub/b.wav|bext", "/lib/sub/b.wav|LIST", "/lib/other.wav|bext"));
  // The v3 row keeps its asset id and changes its path alone, while both rows of asset-o stay put.
  EXPECT_THAT(cache_rows(), ElementsAre("v2:/lib/other.wav", "v2:/lib/sub/b.wav", "v3:asset-a:/lib/sub/b.wav",
                                        "v3:asset-o:/lib/other.wav"));
  EXPECT_NE(rows("SELECT value FROM meta WHERE key = 'assets_version'").at(0), version_before);
  EXPECT_THAT(log, HasSubstr("reason=sync_asset_path_after_rename"));
  EXPECT_THAT(log, Not(HasSubstr("failed to update cache path")));
}

TEST_F(DbAssetRenameTest, ASoftDeletedRowWithoutBackupsIsRenamedToo) {
  // The asset has no backups, so a backup update that touches zero rows must not count as a
  // failure. The deletion mark has to survive the rename.
  insert_asset("asset-a", 1, "/lib/a.wav", "2024-01-01 00:00:00");
  auto renamed = sync_asset_path_after_rename(db(), "/lib/a.wav", "/lib/b.wav");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_THAT(rows("SELECT path, filename, deleted_at FROM assets"),
              ElementsAre("/lib/b.wav|b.wav|2024-01-01 00:00:00"));
}

TEST_F(DbAssetRenameTest, EveryFailureLeavesTheCatalogueAndCacheAsTheyWere) {
  struct Case {
    std::string name;
    std::string setup_sql;
    std::string old_path;
    std::string new_path;
    std::string error_prefix;
  };
  // The cases fail at successive stages: checking the new name, updating the asset row, moving the
  // backups and committing. In the clash case asset-b already holds /lib/b.wav. In the commit case
  // the trigger inserts a reference to an asset that does not exist; the deferred foreign key
  // accepts it at first and rejects it at COMMIT, when both updates have already run.
  const std::vector<Case> cases = {
      {"parent component", "", "/lib/a.wav", "/lib/..", "new path has no filename component"},
      {"root", "", "/lib/a.wav", "/", "new path has no filename component"},
      {"not utf-8", "", "/lib/a.wav", "/lib/\xff.wav", "new path has no filename component"},
      {"unique path clash", "", "/lib/a.wav", "/lib/b.wav",
       "failed to update assets row: UNIQUE constraint failed: assets.path"},
      {"unknown old path", "", "/lib/none.wav", "/lib/c.wav", "assets row not found for rename"},
      {"backup update refused",
       "CREATE TRIGGER test_refuse_backup_move BEFORE UPDATE ON asset_metadata_backups "
       "BEGIN SELECT RAISE(ABORT, 'backup locked'); END",
       "/lib/a.wav", "/lib/c.wav", "failed to update backup rows: backup locked"},
      {"commit refused",
       "CREATE TABLE test_commit_guard (asset_id TEXT REFERENCES assets(id) DEFERRABLE INITIALLY DEFERRED);"
       "CREATE TRIGGER test_break_commit AFTER UPDATE ON assets "
       "BEGIN INSERT INTO test_commit_guard VALUES ('no-such-asset'); END",
       "/lib/a.wav", "/lib/c.wav", "failed to commit rename sync: FOREIGN KEY constraint failed"},
  };
  insert_asset("asset-a", 1, "/lib/a.wav");
  insert_asset("asset-b", 2, "/lib/b.wav");
  insert_backup("/lib/a.wav", "bext");
  insert_cache_rows("asset-a", "/lib/a.wav");
  for (const auto& c : cases) {
    if (!c.setup_sql.empty()) exec(c.setup_sql);
    // Taken after the setup SQL and before the call, so a difference can come from the rename
    // alone.
    const auto before = snapshot();
    ::testing::internal::CaptureStderr();
    auto renamed = sync_asset_path_after_rename(db(), c.old_path, c.new_path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(renamed) << c.name;
    EXPECT_THAT(renamed.error(), StartsWith(c.error_prefix)) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
    EXPECT_THAT(log, Not(HasSubstr("reason=sync_asset_path_after_rename"))) << c.name;
    // SQLite keeps a transaction open when COMMIT fails on a deferred foreign key, so the rename
    // must roll back explicitly. A transaction left open would also leak into the next case.
    db().with_connection([&](const Connection& conn) {
      EXPECT_FALSE(conn.in_transaction()) << c.name;
      return 0;
    });
    // The cases share one database, so a trigger left behind would make later renames fail for the
    // wrong reason. IF EXISTS covers the cases that created nothing.
    exec("DROP TRIGGER IF EXISTS test_refuse_backup_move; DROP TRIGGER IF EXISTS test_break_commit;"
         "DROP TABLE IF EXISTS test_commit_guard");
  }
}

TEST_F(DbAssetRenameTest, RenamingOntoCachedPeaksReplacesThem) {
  insert_asset("asset-a", 1, "/lib/a.wav");
  insert_cache_rows("asset-a", "/lib/a.wav");
  // Peaks of the file the rename replaces.
  insert_cache_rows("asset-x", "/lib/b.wav");

  auto renamed = sync_asset_path_after_rename(db(), "/lib/a.wav", "/lib/b.wav");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_THAT(rows("SELECT path FROM assets"), ElementsAre("/lib/b.wav"));
  EXPECT_THAT(cache_rows(), ElementsAre("v2:/lib/b.wav", "v3:asset-a:/lib/b.wav"));
}

TEST_F(DbAssetRenameTest, AWaveformCacheFailureIsLoggedAndTheRenameStillSucceeds) {
  insert_asset("asset-a", 1, "/lib/a.wav");
  insert_cache_rows("asset-a", "/lib/a.wav");
  // Dropping the v3 table breaks the cache store while the catalogue tables stay intact, so the
  // failure strikes the waveform step alone.
  auto broken = db().with_waveform_cache([](WaveformCacheStore& store) {
    return store.with_write_connection(
        [](const Connection& conn) { return conn.exec("DROP TABLE waveform_cache_v3"); });
  });
  ASSERT_TRUE(broken) << broken.error();

  ::testing::internal::CaptureStderr();
  auto renamed = sync_asset_path_after_rename(db(), "/lib/a.wav", "/lib/b.wav");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(renamed) << renamed.error();
  // The catalogue change stands although the cache update failed, and stderr carries both the
  // warning and the usual reason= line.
  EXPECT_THAT(rows("SELECT path FROM assets"), ElementsAre("/lib/b.wav"));
  EXPECT_THAT(log, HasSubstr("[Quillmar][waveform] failed to update cache path after asset rename: "
                             "failed to update waveform cache v3 path: no such table"));
  EXPECT_THAT(log, HasSubstr("reason=sync_asset_path_after_rename"));
}

TEST_F(DbAssetRenameTest, PortableRenameByIdOrPathRewritesTheLocatorAndKeepsThePath) {
  insert_asset("asset-p", 1, "/Volumes/A/sfx/old.wav");
  insert_backup("/Volumes/A/sfx/old.wav", "bext");
  insert_cache_rows("asset-p", "/Volumes/A/sfx/old.wav");
  // Collects what a portable rename must leave alone: the backup paths and the cached waveform
  // rows.
  const auto untouched = [&] {
    auto all = rows("SELECT asset_path FROM asset_metadata_backups");
    for (auto& row : cache_rows()) all.push_back(row);
    return all;
  };
  const auto side_before = untouched();

  // The first case refers to the asset by id, the second by path. The second can still find it
  // because the first rename left the path column as it was; it then replaces the locator written
  // by the first.
  const std::vector<std::pair<std::string, PortableLocator>> cases = {
      {"asset-p", {"root-1", "sfx/New.wav", "sfx/new.wav", "hash-1"}},
      {"/Volumes/A/sfx/old.wav", {"root-2", "sfx/Newer.wav", "sfx/newer.wav", "hash-2"}},
  };
  for (const auto& [reference, locator] : cases) {
    ::testing::internal::CaptureStderr();
    auto renamed = sync_portable_asset_after_rename(db(), reference, locator, "new.wav");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(renamed) << reference << ": " << renamed.error();
    // The last two columns are the locator version, written as 1, and the flag saying that
    // updated_at differs from its seeded value.
    EXPECT_THAT(rows("SELECT path, filename, root_uuid, relative_path, relative_path_key, locator_hash, "
                     "locator_version, updated_at != '2000-01-01 00:00:00' FROM assets"),
                ElementsAre("/Volumes/A/sfx/old.wav|new.wav|" + locator.root_uuid + "|" + locator.relative_path + "|" +
                            locator.relative_path_key + "|" + locator.locator_hash + "|1|1"))
        << reference;
    EXPECT_THAT(log, HasSubstr("reason=sync_portable_asset_after_rename")) << reference;
  }
  EXPECT_EQ(untouched(), side_before);
}

TEST_F(DbAssetRenameTest, PortableRenameFailuresChangeNothingAndScheduleNothing) {
  insert_asset("asset-p", 1, "/Volumes/A/p.wav");
  insert_asset("asset-q", 2, "/Volumes/A/q.wav");
  // asset-q now occupies q.wav under root-1, so giving asset-p the same root and key breaks the
  // unique constraint on that pair.
  exec("UPDATE assets SET root_uuid = 'root-1', relative_path = 'q.wav', relative_path_key = 'q.wav' "
       "WHERE id = 'asset-q'");
  struct Case {
    std::string reference;
    PortableLocator locator;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"asset-none", {"root-1", "x.wav", "x.wav", "h"}, "assets row not found for portable rename"},
      {"asset-p", {"root-1", "q.wav", "q.wav", "h"},
       "failed to update portable asset locator: UNIQUE constraint failed"},
  };
  for (const auto& c : cases) {
    const auto before = snapshot();
    ::testing::internal::CaptureStderr();
    auto renamed = sync_portable_asset_after_rename(db(), c.reference, c.locator, "new.wav");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(renamed) << c.reference;
    EXPECT_THAT(renamed.error(), StartsWith(c.error_prefix)) << c.reference;
    // The snapshot covers the locator columns and assets_version, so a partly written locator or a
    // bumped version would be noticed.
    EXPECT_EQ(snapshot(), before) << c.reference;
    EXPECT_THAT(log, Not(HasSubstr("reason=sync_portable_asset_after_rename"))) << c.reference;
  }
}

TEST_F(DbAssetRenameTest, FilenameForPathAnswersForVisibleRowsOnly) {
  insert_asset("asset-a", 1, "/lib/a.wav");
  insert_asset("asset-d", 2, "/lib/d.wav", "2024-01-01 00:00:00");
  // A soft-deleted row and an unknown path give the same answer, a successful result with no name,
  // so callers cannot tell the two apart.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/lib/a.wav", "old.wav"}, {"/lib/d.wav", std::nullopt}, {"/lib/none.wav", std::nullopt}};
  for (const auto& [path, name] : cases) {
    auto found = asset_filename_for_path(db(), path);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, name) << path;
  }
}

}  // namespace
}  // namespace quillmar::db
