// The job after an import: imported folders become library roots, older assets under
// them get locators, and the folders become watched folders; plus the watch-root rules
// the job relies on.
#include "core/import/import_root_registration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/app_runtime.h"
#include "core/db/app_db.h"
#include "core/catalogue/asset_batch.h"
#include "core/catalogue/library_roots.h"
#include "core/folder_watch/watched_folders.h"
#include "core/folder_watch/root_registration.h"
#include "core/import/import_commands.h"
#include "tests/support/app_event_log.h"
#include "tests/support/volume_library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::import_commands {
namespace {

namespace fs = std::filesystem;
using app_runtime::AppHandle;
using quillmar::testing::write_file;
using Fields = std::map<std::string, std::string>;

// The fields of every logged event of that name, in log order.
std::vector<Fields> logged_events(std::string_view name) {
  std::vector<Fields> events;
  for (const auto& pairs : quillmar::testing::app_events(name)) {
    Fields fields;
    // A key that occurs twice in one event keeps its last value, and the order of the keys is
    // lost, so tests that use this helper look fields up by name.
    for (const auto& [key, value] : pairs) fields[key] = value;
    events.push_back(std::move(fields));
  }
  return events;
}

// Where a catalogue row says its file lives. The query in asset_locations() turns NULL into an
// empty string, so a row without a locator has both fields empty.
struct AssetLocation {
  std::string root_uuid;  // empty for a legacy asset
  std::string relative_path;
};

// Runs the registration job against a temporary library. The tests read the database and the log
// straight after spawn_import_root_registration returns, without waiting, so they depend on the
// job having done its work by then.
class ImportRootRegistrationTest : public quillmar::testing::VolumeLibraryTest {
 protected:
  ImportRootRegistrationTest() : VolumeLibraryTest({.file_name = "library.db"}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VolumeLibraryTest::SetUp());
    // Tests that expect watched folders need this setting on; one test below turns it off again to
    // show that roots do not depend on it.
    ASSERT_TRUE(db::set_folder_watch_enabled(db(), true));
  }

  // The handle the job runs with is rebuilt around every resolver.
  void open_resolver(const fs::path& bindings) override {
    // The base call has to come first: the handle below takes whatever resolver_ holds at that
    // moment, and a handle built earlier would keep the previous one.
    ASSERT_NO_FATAL_FAILURE(VolumeLibraryTest::open_resolver(bindings));
    app_ = AppHandle::builder().manage(shared_db()).manage(resolver_).manage(std::make_shared<ImportControl>()).build();
  }

  // Catalogues the files with absolute paths only, as older libraries stored them.
  void add_legacy_assets(const std::vector<std::string>& paths) {
    // Only catalogue rows are written here, so the files need not exist on disk; the large
    // catalogue test adds thousands of paths without creating one of them.
    std::vector<db::ParsedAssetOwned> assets;
    for (const auto& path : paths) assets.push_back(db::ParsedAssetOwned{path, {}, 1000, 1700000000, 0});
    // The empty last argument passes no locators, which is what makes the rows legacy ones. The
    // check below wants one insert per path, so callers pass distinct paths that are not
    // catalogued yet.
    auto written = db::upsert_parsed_assets_batch_with_optional_locators(db(), assets, {});
    ASSERT_EQ(written.inserted, paths.size());
  }

  // Keyed by absolute path. Looking up a path that is not in the map with [] yields an empty
  // AssetLocation, which looks just like a legacy asset, so a mistyped path can satisfy a check
  // for an empty root_uuid.
  std::map<std::string, AssetLocation> asset_locations() {
    return db().with_connection([](const db::Connection& conn) {
      std::map<std::string, AssetLocation> out;
      auto stmt = conn.prepare("SELECT path, COALESCE(root_uuid, ''), COALESCE(relative_path, '') FROM assets "
                               "WHERE parse_status != 'placeholder'");
      // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda must
      // return the map. The loop tests stmt again, so a failed prepare gives an empty map, and a
      // failed step ends the loop.
      EXPECT_TRUE(stmt) << stmt.error();
      while (stmt && stmt->step().value_or(false)) {
        out[stmt->column_text(0)] = AssetLocation{stmt->column_text(1), stmt->column_text(2)};
      }
      return out;
    });
  }

  // Each helper queries the database anew, so a result stored before a job runs does not show what
  // the job changed.
  std::vector<db::LibraryRootRecord> roots() { return db::list_library_roots(db()).value(); }
  std::vector<db::WatchedFolderRecord> watched() { return db::list_watched_folder_records(db()).value(); }
  std::vector<std::string> watched_paths() { return db::list_enabled_watched_folders(db()).value(); }

  AppHandle app_;
};

// The whole path of a successful job: the folder becomes a root, the assets below it get locators,
// the folder is watched, and one event sums it up. The folder lies on drive_, which is why the
// root comes out portable.
TEST_F(ImportRootRegistrationTest, FolderOnAVolumeBecomesAPortableRootWithLocatorsAndAWatchedFolder) {
  const fs::path lib = drive_ / "Lib";
  write_file(lib / "a.wav", "x");
  write_file(lib / "Sub" / "b.wav", "x");
  write_file(base_ / "Elsewhere" / "c.wav", "x");
  add_legacy_assets({(lib / "a.wav").string(), (lib / "Sub" / "b.wav").string(),
                     (base_ / "Elsewhere" / "c.wav").string()});

  // 41 and "command" do not affect the roots; they are expected back as operation_id and source in
  // the finish event.
  spawn_import_root_registration(app_, {lib.string()}, 41, "command");

  const auto registered = roots();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].portability, "portable");
  EXPECT_EQ(registered[0].base_relative_path, "Lib");
  // The uuid is created during registration, so the test reads it back and then checks that assets
  // and watched folder refer to the same one.
  const std::string uuid = registered[0].root_uuid;

  auto located = asset_locations();
  EXPECT_EQ(located[(lib / "a.wav").string()].root_uuid, uuid);
  EXPECT_EQ(located[(lib / "a.wav").string()].relative_path, "a.wav");
  // Files in subfolders belong to the same root; their relative path starts below the root and
  // uses forward slashes.
  EXPECT_EQ(located[(lib / "Sub" / "b.wav").string()].relative_path, "Sub/b.wav");
  EXPECT_EQ(located[(base_ / "Elsewhere" / "c.wav").string()].root_uuid, "") << "outside every root";

  const auto folders = watched();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].path, lib.string());
  // Checked with ASSERT because the next lines dereference the locator. The watched folder is the
  // root itself, so its relative path is empty.
  ASSERT_TRUE(folders[0].locator.has_value());
  EXPECT_EQ(folders[0].locator->root_uuid, uuid);
  EXPECT_EQ(folders[0].locator->relative_path, "");

  const auto finished = logged_events("audio_import.root_registration_finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].at("operation_id"), "41");
  EXPECT_EQ(finished[0].at("source"), "command");
  EXPECT_EQ(finished[0].at("status"), "success");
  EXPECT_EQ(finished[0].at("registered_roots"), "1");
  // Two of the three assets lie under Lib; c.wav is outside and not counted. The elapsed time
  // differs from run to run, so only its presence is checked.
  EXPECT_EQ(finished[0].at("locator_backfilled"), "2");
  EXPECT_TRUE(finished[0].contains("elapsed_ms"));
}

// A file path is passed instead of a folder, and the folder that holds it becomes both root and
// watched folder. base_ is not on the separate volume, so the root is local.
TEST_F(ImportRootRegistrationTest, ImportedFileOnTheStartupVolumeRegistersItsFolderAsALocalRoot) {
  const fs::path pack = base_ / "Sounds" / "Pack";
  write_file(pack / "a.wav", "x");
  add_legacy_assets({(pack / "a.wav").string()});

  spawn_import_root_registration(app_, {(pack / "a.wav").string()}, std::nullopt, "folder-watch");

  const auto registered = roots();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].portability, "local");
  EXPECT_EQ(asset_locations()[(pack / "a.wav").string()].root_uuid, registered[0].root_uuid);
  EXPECT_EQ(watched_paths(), std::vector<std::string>{pack.string()});
  EXPECT_TRUE(logged_events("audio_import.root_registration_finished").empty()) << "no operation id, no event";
}

// Two ways to reach a folder that is too broad: a file directly in the home folder, whose parent
// would be the root, and the Documents folder named outright. Skipping both is not an error, so
// the job still reports success, with zero roots.
TEST_F(ImportRootRegistrationTest, OverlyBroadRootsAreSkipped) {
  write_file(base_ / "loose.wav", "x");  // its folder is the home folder
  fs::create_directories(base_ / "Documents");

  spawn_import_root_registration(app_, {(base_ / "loose.wav").string(), (base_ / "Documents").string()}, 5,
                                 "command");

  EXPECT_TRUE(roots().empty());
  EXPECT_TRUE(watched().empty());
  const auto finished = logged_events("audio_import.root_registration_finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].at("status"), "success");
  EXPECT_EQ(finished[0].at("registered_roots"), "0");
}

// Root registration and folder watching are separate results of the job: the setting stops only
// the second.
TEST_F(ImportRootRegistrationTest, WithWatchingOffRootsAreRegisteredButNoFolderIsWatched) {
  ASSERT_TRUE(db::set_folder_watch_enabled(db(), false));
  fs::create_directories(base_ / "Sounds" / "Pack");
  spawn_import_root_registration(app_, {(base_ / "Sounds" / "Pack").string()}, 5, "command");
  EXPECT_EQ(roots().size(), 1u);
  EXPECT_TRUE(watched().empty());
}

TEST_F(ImportRootRegistrationTest, EmptyPathListDoesNothing) {
  ::testing::internal::CaptureStderr();
  // An operation id is given, so the missing event comes from the empty list and not from a
  // missing id. Nothing may reach stderr either.
  spawn_import_root_registration(app_, {}, 5, "command");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(logged_events("audio_import.root_registration_finished").empty());
}

TEST_F(ImportRootRegistrationTest, FailedRootPreparationKeepsAbsolutePathsAndWatchesNothing) {
  // The binding store cannot be saved: its folder would have to be inside a file.
  write_file(base_ / "blocker", "x");
  // This also rebuilds app_, so it has to run before the job is spawned; otherwise the job would
  // use the working resolver from SetUp.
  open_resolver(base_ / "blocker" / "root-bindings.json");
  // A folder of this depth is accepted in the startup volume test, so the failure here comes from
  // the binding store and not from the rule on broad folders.
  const fs::path pack = base_ / "Sounds" / "Pack";
  write_file(pack / "a.wav", "x");
  add_legacy_assets({(pack / "a.wav").string()});

  spawn_import_root_registration(app_, {pack.string()}, 9, "command");

  // When the root cannot be prepared, the later steps leave no trace: the asset stays legacy, no
  // folder is watched, and the event carries an error category instead of a backfill count.
  EXPECT_EQ(asset_locations()[(pack / "a.wav").string()].root_uuid, "");
  EXPECT_TRUE(watched().empty());
  const auto finished = logged_events("audio_import.root_registration_finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].at("status"), "failed");
  EXPECT_EQ(finished[0].at("error_category"), "portable_root");
  EXPECT_FALSE(finished[0].contains("locator_backfilled"));
}

// 4500 assets lie under the root and 3 beside it. A page that is skipped would lower the count of
// 4500 and leave more than 3 legacy rows behind.
TEST_F(ImportRootRegistrationTest, BackfillWalksEveryPageOfALargeCatalogue) {
  const fs::path lib = base_ / "Big" / "Lib";
  fs::create_directories(lib);
  std::vector<std::string> paths;
  for (int i = 0; i < 4500; ++i) paths.push_back((lib / ("f" + std::to_string(i) + ".wav")).string());
  for (int i = 0; i < 3; ++i) paths.push_back((base_ / "Other" / ("g" + std::to_string(i) + ".wav")).string());
  add_legacy_assets(paths);

  ::testing::internal::CaptureStderr();
  spawn_import_root_registration(app_, {lib.string()}, 3, "command");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(diagnostics.find("background registration finished roots=1 locator_backfilled=4500"), std::string::npos)
      << diagnostics;
  // Writing locators also asks for an index rebuild; the next test checks that no request is made
  // when nothing was written.
  EXPECT_NE(diagnostics.find("reason=legacy_locator_backfill"), std::string::npos) << "index rebuild requested";
  std::size_t legacy = 0;
  for (const auto& [path, location] : asset_locations()) legacy += location.root_uuid.empty() ? 1 : 0;
  EXPECT_EQ(legacy, 3u);

  // Already located rows are not listed again.
  auto again = backfill_import_asset_locators(db(), {{roots()[0].root_uuid, lib}});
  // The second pass finds nothing to write even though 3 legacy rows remain, because those lie
  // outside the root. Running the backfill again is therefore harmless and gives 0, not an error.
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
}

TEST_F(ImportRootRegistrationTest, BackfillOutsideEveryRootWritesNothingAndRequestsNoIndexRebuild) {
  // Neither the files nor the root exist on disk, and the root was never registered: the backfill
  // gets its candidates as an argument, and no path here lies below the one given.
  add_legacy_assets({(base_ / "Other" / "a.wav").string(), (base_ / "Other" / "b.wav").string()});
  const std::vector<portable_paths::RootCandidate> prepared = {
      {"cccccccc-cccc-4ccc-8ccc-cccccccccccc", base_ / "Lib"}};

  ::testing::internal::CaptureStderr();
  auto none = backfill_import_asset_locators(db(), prepared);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(diagnostics.find("legacy_locator_backfill"), std::string::npos);

  // No candidates at all is a valid request too, answered with 0.
  auto no_roots = backfill_import_asset_locators(db(), {});
  ASSERT_TRUE(no_roots) << no_roots.error();
  EXPECT_EQ(*no_roots, 0u);
}

// ---------------------------------------------------------------------------------------
// Watched folders of an import

TEST_F(ImportRootRegistrationTest, ImportedFileWithoutACoveringRootWatchesItsFolder) {
  const AppHandle plain = AppHandle::builder().manage(shared_db()).build();  // no resolver: no root candidates
  write_file(base_ / "Sounds" / "Pack" / "a.wav", "x");
  // A file path leads to its folder being watched. Without a root covering that folder there is
  // nothing to refer to, so the record has only the absolute path.
  ASSERT_TRUE(folder_watch::register_import_roots(plain, db(), {(base_ / "Sounds" / "Pack" / "a.wav").string()}));
  EXPECT_EQ(watched_paths(), std::vector<std::string>{(base_ / "Sounds" / "Pack").string()});
  EXPECT_FALSE(watched()[0].locator.has_value());
}

// The inner folder is passed first, so the result cannot depend on the outer one being seen before
// it. A path that does not exist is left out without failing the call.
TEST_F(ImportRootRegistrationTest, NestedImportedFoldersWatchOnlyTheOuterOne) {
  const AppHandle plain = AppHandle::builder().manage(shared_db()).build();
  fs::create_directories(base_ / "A" / "B" / "C");
  ASSERT_TRUE(folder_watch::register_import_roots(
      plain, db(), {(base_ / "A" / "B" / "C").string(), (base_ / "A" / "B").string(), "/no/such/folder"}));
  EXPECT_EQ(watched_paths(), std::vector<std::string>{(base_ / "A" / "B").string()});

  // An earlier watched folder inside a new one is dropped.
  ASSERT_TRUE(folder_watch::register_import_roots(plain, db(), {(base_ / "A").string()}));
  EXPECT_EQ(watched_paths(), std::vector<std::string>{(base_ / "A").string()});
}

TEST_F(ImportRootRegistrationTest, OverlyBroadWatchedFoldersAreRemovedOnRegistration) {
  const AppHandle plain = AppHandle::builder().manage(shared_db()).build();
  // Written straight to the database, since registration itself would not accept the home folder.
  // The next registration has to remove it, or it would go on covering Sounds.
  ASSERT_TRUE(db::add_watched_folder_with_locator(db(), base_.string(), std::nullopt));
  fs::create_directories(base_ / "Sounds");
  ASSERT_TRUE(folder_watch::register_import_roots(plain, db(), {(base_ / "Sounds").string()}));
  EXPECT_EQ(watched_paths(), std::vector<std::string>{(base_ / "Sounds").string()});
}

// The limit depends on the siblings and on the total. With nothing else watched, 7 siblings stay
// and 8 collapse; 2 siblings stay among 10 watched folders but collapse among 40.
TEST_F(ImportRootRegistrationTest, SiblingsCollapseIntoTheirParent) {
  const AppHandle plain = AppHandle::builder().manage(shared_db()).build();
  struct Case {
    std::size_t siblings;
    std::size_t unrelated;  // watched folders elsewhere, each with a parent of its own
    bool collapses;
  };
  for (const Case& c : {Case{7, 0, false}, Case{8, 0, true}, Case{2, 8, false}, Case{2, 38, true}}) {
    SCOPED_TRACE(std::to_string(c.siblings) + " siblings, " + std::to_string(c.unrelated) + " unrelated");
    // Folders left from the previous case would add to the total and could change the outcome, so
    // each case starts with none.
    for (const auto& path : watched_paths()) ASSERT_TRUE(db::remove_watched_folder(db(), path));
    // Each case gets its own parent, two levels below the home folder, because a parent that is
    // the home folder itself would never be used.
    const fs::path parent = base_ / ("Case" + std::to_string(c.siblings) + "_" + std::to_string(c.unrelated)) / "P";
    for (std::size_t i = 0; i < c.siblings; ++i) {
      fs::create_directories(parent / ("c" + std::to_string(i)));
      ASSERT_TRUE(db::add_watched_folder_with_locator(db(), (parent / ("c" + std::to_string(i))).string(),
                                                      std::nullopt));
    }
    for (std::size_t i = 0; i < c.unrelated; ++i) {
      // Every unrelated leaf has its own parent folder, so these raise the total without forming a
      // sibling group.
      const fs::path leaf = base_ / "Other" / ("x" + std::to_string(i)) / "leaf";
      fs::create_directories(leaf);
      ASSERT_TRUE(db::add_watched_folder_with_locator(db(), leaf.string(), std::nullopt));
    }
    auto changed = folder_watch::collapse_sibling_watched_folders(plain, db());
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, c.collapses);
    const auto paths = watched_paths();
    // A collapse replaces all siblings with one parent: 2 siblings and 38 unrelated folders leave
    // 39, while 7 siblings alone stay 7.
    EXPECT_EQ(paths.size(), c.collapses ? c.unrelated + 1 : c.unrelated + c.siblings);
    EXPECT_EQ(std::find(paths.begin(), paths.end(), parent.string()) != paths.end(), c.collapses);
  }
}

TEST_F(ImportRootRegistrationTest, SiblingsDirectlyInTheHomeFolderNeverCollapseIntoIt) {
  const AppHandle plain = AppHandle::builder().manage(shared_db()).build();
  // Nine siblings are more than the 8 that collapse in the test above, so only their parent being
  // the home folder holds them back.
  for (int i = 0; i < 9; ++i) {
    fs::create_directories(base_ / ("s" + std::to_string(i)));
    ASSERT_TRUE(db::add_watched_folder_with_locator(db(), (base_ / ("s" + std::to_string(i))).string(), std::nullopt));
  }
  auto changed = folder_watch::collapse_sibling_watched_folders(plain, db());
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_FALSE(*changed);
  EXPECT_EQ(watched_paths().size(), 9u);
}

TEST(ImportRootRegistrationWatchPaths, KeysParentsAndContainment) {
  using folder_watch::path_is_same_or_descendant;
  using folder_watch::watch_parent_path;
  using folder_watch::watch_path_key;
  // Drive and network paths are lowercased and get forward slashes, so two spellings of one folder
  // share a key. Paths starting with a single slash keep their case, as the next line shows.
  EXPECT_EQ(watch_path_key("C:\\Sounds\\"), "c:/sounds");
  EXPECT_EQ(watch_path_key("/Users/Me/Sounds/"), "/Users/Me/Sounds");
  // Trimming trailing slashes must stop at the root, or the key would be empty.
  EXPECT_EQ(watch_path_key("///"), "/");
  EXPECT_EQ(watch_path_key("\\\\?\\UNC\\Server\\Share"), "//server/share");
  EXPECT_EQ(watch_parent_path("/Volumes/Lib/"), "/Volumes");
  // A folder at the top has no parent rather than "/", and a bare server has none either, so
  // walking upwards ends before the file system root.
  EXPECT_EQ(watch_parent_path("/Volumes"), std::nullopt);
  EXPECT_EQ(watch_parent_path("//server/share/x"), "//server/share");
  EXPECT_EQ(watch_parent_path("//server"), std::nullopt);
  EXPECT_EQ(folder_watch::watch_path_component_count("/a/b//c/"), 3u);
  EXPECT_TRUE(path_is_same_or_descendant("/a/b/c/d.wav", "/a"));
  EXPECT_TRUE(path_is_same_or_descendant("/a/b/", "/a/b"));
  // A plain prefix test would accept this one: the match has to end at a separator, so /a/b does
  // not contain /a/bc.
  EXPECT_FALSE(path_is_same_or_descendant("/a/bc/d.wav", "/a/b"));
  EXPECT_FALSE(path_is_same_or_descendant("/A/b", "/a/b"));
  // An empty path contains nothing, not even itself.
  EXPECT_FALSE(path_is_same_or_descendant("", ""));
}

}  // namespace
}  // namespace quillmar::import_commands
