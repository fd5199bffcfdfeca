/*
 * Checks how the paths of an import are turned into library roots. For each path in turn the code
 * finds the folder, reuses a root that already covers it or registers a new one in the database,
 * and binds it in the resolver. The returned candidates are then the bound roots known to this
 * database, older ones included. Folders on a separate volume become portable roots tied to the
 * volume's marker, others become local roots. The tests compare all three places: candidates,
 * database rows and bindings.
 */
#include "core/roots/import_roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/library_roots.h"
#include "core/roots/portable_path_resolver.h"
#include "core/portable_paths/portable_paths.h"
#include "tests/support/volume_library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::portable_paths {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::write_file;

constexpr const char* kKnownRoot = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

class ImportRootsTest : public quillmar::testing::VolumeLibraryTest {
 protected:
  // Passes the paths on as text in the given order, which matters because an earlier path can
  // cover a later one. "command" is the label that shows up in the progress lines of the log.
  Result<std::vector<RootCandidate>> prepare(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(path.string());
    return prepare_import_roots(db(), *resolver_, texts, "command");
  }

  // For runs that should succeed; tests that expect an error call `prepare` and look at the result
  // themselves.
  std::vector<RootCandidate> prepared(const std::vector<fs::path>& paths) {
    auto candidates = prepare(paths);
    EXPECT_TRUE(candidates) << candidates.error();
    return candidates.value_or(std::vector<RootCandidate>{});
  }

  // Reads the roots back from the database, so a test sees what was stored and not merely what was
  // returned.
  std::vector<db::LibraryRootRecord> roots() {
    auto listed = db::list_library_roots(db());
    EXPECT_TRUE(listed) << listed.error();
    return listed.value_or(std::vector<db::LibraryRootRecord>{});
  }
};

TEST_F(ImportRootsTest, FolderOnAnUnmarkedVolumeBecomesAPortableRoot) {
  fs::create_directories(drive_ / "Lib");
  const auto candidates = prepared({drive_ / "Lib"});

  // The volume had no marker before the import, so reading one here shows that the import wrote
  // it. The root must carry the same volume UUID, or the volume could not be recognised when it is
  // mounted elsewhere.
  auto marker = read_volume_marker(drive_);
  ASSERT_TRUE(marker) << marker.error();
  const auto registered = roots();
  ASSERT_EQ(registered.size(), 1u);
  const auto& root = registered.front();
  EXPECT_EQ(root.volume_uuid, marker->volume_uuid);
  EXPECT_EQ(root.portability, "portable");
  EXPECT_EQ(root.display_name, "Lib");
  EXPECT_EQ(root.base_relative_path, "Lib");
  // The key is the lower-case form of the base path, "Lib" giving "lib", while the path itself
  // keeps its spelling.
  EXPECT_EQ(root.base_relative_path_key, "lib");
  EXPECT_EQ(candidates, (std::vector<RootCandidate>{{root.root_uuid, drive_ / "Lib"}}));
  EXPECT_EQ(resolver_->bindings().at(root.root_uuid).absolute_root, (drive_ / "Lib").string());
  // Found again by discovery, through the marker just written.
  auto rediscovered = resolver_->discover_for_database(db());
  ASSERT_TRUE(rediscovered) << rediscovered.error();
  EXPECT_EQ(*rediscovered, 1u);
}

// A file registers the folder it lies in, here local/Lib. With no separate volume to refer to, the
// volume UUID is absent and the base path empty, so the binding alone says where the root is.
TEST_F(ImportRootsTest, ImportedFileOnTheStartupVolumeRegistersItsFolderAsALocalRoot) {
  write_file(base_ / "local" / "Lib" / "a.wav", "");
  const auto candidates = prepared({base_ / "local" / "Lib" / "a.wav"});
  const auto registered = roots();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered.front().portability, "local");
  EXPECT_EQ(registered.front().volume_uuid, std::nullopt);
  EXPECT_EQ(registered.front().base_relative_path, "");
  EXPECT_EQ(candidates, (std::vector<RootCandidate>{{registered.front().root_uuid, base_ / "local" / "Lib"}}));

  // Importing it again is covered by its bound root.
  EXPECT_EQ(prepared({base_ / "local" / "Lib"}), candidates);
  EXPECT_EQ(roots().size(), 1u);
}

// A covers B when it comes first, giving one root. In the second half B comes first and does not
// cover A, so both are registered: with the root of the first half that makes 1 + 2 = 3
// candidates, since earlier roots are returned too.
TEST_F(ImportRootsTest, ParentFolderCoversALaterChildButNotTheOtherWayRound) {
  fs::create_directories(base_ / "X" / "A" / "B");
  EXPECT_EQ(prepared({base_ / "X" / "A", base_ / "X" / "A" / "B"}).size(), 1u);
  ASSERT_EQ(roots().size(), 1u);
  EXPECT_EQ(roots().front().display_name, "A");

  fs::create_directories(base_ / "Y" / "A" / "B");
  EXPECT_EQ(prepared({base_ / "Y" / "A" / "B", base_ / "Y" / "A"}).size(), 3u);
  EXPECT_EQ(roots().size(), 3u);
}

// A path that cannot be used is skipped without ending the run, and it still counts in the
// progress numbers: the one good folder is logged as 3/3.
TEST_F(ImportRootsTest, UnresolvedAndOverlyBroadPathsAreLoggedAndSkipped) {
  fs::create_directories(base_ / "local" / "Lib");
  ::testing::internal::CaptureStderr();
  const auto candidates = prepared({base_ / "missing", base_, base_ / "local" / "Lib"});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(candidates.size(), 1u);
  EXPECT_EQ(roots().size(), 1u);
  const std::string expected[] = {
      "[Quillmar][import][portable-root][command] preparing root 1/3 path=" + (base_ / "missing").string(),
      "[Quillmar][portable-paths] skipping unresolved import root path=" + (base_ / "missing").string() +
          " error=No such file or directory",
      "[Quillmar][import][portable-root][command] preparing root 2/3 path=" + base_.string(),
      // The home folder is too broad to be a library root.
      "[Quillmar][portable-paths] skipping overly broad import root path=" + base_.string(),
      "[Quillmar][import][portable-root][command] preparing root 3/3 path=" + (base_ / "local" / "Lib").string(),
  };
  // The line break is part of the search, so a path has to end where expected. Without it the line
  // for `base_` would also be found inside a line for a folder below it.
  for (const auto& line : expected) EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
}

TEST_F(ImportRootsTest, EmptyListGivesTheBoundRootsAndLogsNothing) {
  fs::create_directories(base_ / "one");
  fs::create_directories(base_ / "two");
  // Imported with "two" first, so the order checked below does not simply repeat the order of
  // import. Candidates come sorted by root UUID.
  prepared({base_ / "two", base_ / "one"});
  ::testing::internal::CaptureStderr();
  const auto candidates = prepared({});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_LT(candidates[0].root_uuid, candidates[1].root_uuid);
}

// Both files lie in the same folder. The first registers it and the second finds it covered, so
// the root must not be listed twice.
TEST_F(ImportRootsTest, TwoPathsOfOneRootGiveOneEntry) {
  write_file(base_ / "local" / "a.wav", "");
  write_file(base_ / "local" / "b.wav", "");
  EXPECT_EQ(prepared({base_ / "local" / "a.wav", base_ / "local" / "b.wav"}).size(), 1u);
}

TEST_F(ImportRootsTest, LocalFolderAlreadyBoundUnderAnotherKeyReusesIt) {
  fs::create_directories(base_ / "local");
  // Binds the folder in the resolver alone. The database has no row for this root yet, so the
  // import has to find the UUID through the folder and register it instead of making a new one,
  // which would leave one folder with two identities.
  ASSERT_TRUE(resolver_->bind(kKnownRoot, base_ / "local"));
  // Not listed in this database, so not a candidate: the folder is registered under its key.
  const auto candidates = prepared({base_ / "local"});
  EXPECT_EQ(candidates, (std::vector<RootCandidate>{{kKnownRoot, base_ / "local"}}));
  ASSERT_EQ(roots().size(), 1u);
  EXPECT_EQ(roots().front().root_uuid, kKnownRoot);
}

TEST_F(ImportRootsTest, PortableRootKnownToTheDatabaseKeepsItsUuidAfterLosingItsBinding) {
  fs::create_directories(drive_ / "Lib");
  const auto first = prepared({drive_ / "Lib"});
  ASSERT_EQ(first.size(), 1u);
  // An empty binding store takes the place of the first one. The UUID can now be recovered just
  // from the volume's marker and the database row for "Lib"; a new UUID would cut off assets that
  // refer to the old one.
  auto fresh = PortablePathResolver::open_at(base_ / "other-bindings.json");
  ASSERT_TRUE(fresh);
  resolver_ = std::move(*fresh);

  EXPECT_EQ(prepared({drive_ / "Lib"}), first);
  EXPECT_EQ(roots().size(), 1u);
  EXPECT_EQ(resolver_->bindings().size(), 1u);
}

TEST_F(ImportRootsTest, VolumeWhoseMarkerCannotBeHadGivesALocalRoot) {
  // The marker file exists but cannot be parsed. The import neither fails nor mentions the marker
  // in its log, and falls back to a local root although the folder is on a separate volume.
  write_file(drive_ / ".quillmar-volume", "not json");
  fs::create_directories(drive_ / "Lib");
  ::testing::internal::CaptureStderr();
  prepared({drive_ / "Lib"});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("marker"), std::string::npos) << log;
  ASSERT_EQ(roots().size(), 1u);
  EXPECT_EQ(roots().front().portability, "local");
}

// Unlike a missing or too broad folder, a name ending in a period stops the run with an error.
// Roots are stored one at a time, so "Lib" stays registered and bound, while "Later" is not
// reached.
TEST_F(ImportRootsTest, FolderNameThatIsNotPortableEndsTheRunButKeepsEarlierRoots) {
  fs::create_directories(drive_ / "Lib");
  fs::create_directories(drive_ / "take.");
  fs::create_directories(drive_ / "Later");
  auto candidates = prepare({drive_ / "Lib", drive_ / "take.", drive_ / "Later"});
  ASSERT_FALSE(candidates);
  EXPECT_EQ(candidates.error(), "Windows 不支持以空格或句点结尾的路径组件：take.");
  ASSERT_EQ(roots().size(), 1u);
  EXPECT_EQ(roots().front().base_relative_path, "Lib");
  EXPECT_EQ(resolver_->bindings().size(), 1u);
}

}  // namespace
}  // namespace quillmar::portable_paths
