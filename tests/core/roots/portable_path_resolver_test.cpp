/*
 * Checks the resolver that maps the UUID of a library root to the folder where it is on this
 * machine. Discovery walks the mounted volumes, reads their marker files, and binds each portable
 * root to its volume's folder plus the root's base path. Lookups then join a relative path to the
 * bound folder, or go the other way and split a path into root and remainder. Bindings are saved
 * to a JSON store, while roots found on two volumes at once are kept aside as conflicts. Tests
 * first write markers, then mount the volumes, then discover.
 */
#include "core/roots/portable_path_resolver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/catalogue/library_roots.h"
#include "core/portable_paths/portable_paths.h"
#include "core/portable_paths/root_bindings.h"
#include "platform/volumes.h"
#include "tests/support/test_env.h"

namespace quillmar::portable_paths {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::write_file;

// The UUIDs are in lower case with hyphens, the form in which bindings are keyed, so they can be
// compared directly with what the resolver returns. This one belongs to a volume's marker, the
// ones below to roots.
constexpr const char* kVolume = "11111111-1111-4111-8111-111111111111";
constexpr const char* kLibRoot = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kVolumeRoot = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr const char* kLocalRoot = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
constexpr const char* kOfflineRoot = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";

// Both messages end with the root's UUID, which the tests append. They separate a root found twice
// from one that has no usable folder.
const std::string kAmbiguous = "检测到多个素材卷使用同一标记，无法自动选择素材根：";
const std::string kNotConnected = "素材根未连接或尚未重定位：";

// An empty `base` makes the volume itself the root. The base is used for path and key alike, so
// the key keeps capitals here.
db::LibraryRootRecord portable_root(std::string root_uuid, std::string volume_uuid, std::string base) {
  return db::LibraryRootRecord{.root_uuid = std::move(root_uuid),
                               .volume_uuid = std::move(volume_uuid),
                               .display_name = "Lib",
                               .base_relative_path = base,
                               .base_relative_path_key = base,
                               .portability = "portable"};
}

// Has no volume UUID, so no marker can lead to it; such a root gets its folder from an explicit
// `bind`.
db::LibraryRootRecord local_root(std::string root_uuid) {
  return db::LibraryRootRecord{.root_uuid = std::move(root_uuid),
                               .volume_uuid = std::nullopt,
                               .display_name = "Local",
                               .base_relative_path = "",
                               .base_relative_path_key = "",
                               .portability = "local"};
}

// The hash stays empty, as the lookups tested here work from the root and the relative path.
PortableLocator locator(const std::string& root_uuid, const std::string& relative_path) {
  return PortableLocator{.root_uuid = root_uuid, .relative_path = relative_path,
                         .relative_path_key = relative_path, .locator_hash = ""};
}

// Temp folders below <home>/Volumes pose as mounted volumes through the injected table.
class PortablePathResolverTest : public ::testing::Test {
 protected:
  // The store file does not exist yet. Opening must accept that and start without bindings, so
  // every test begins with an empty resolver.
  void SetUp() override {
    base_ = fs::canonical(home_.home());
    volumes_ = base_ / "Volumes";
    fs::create_directories(volumes_);
    store_path_ = base_ / "PortableRoots" / "root-bindings.json";
    auto opened = PortablePathResolver::open_at(store_path_);
    ASSERT_TRUE(opened) << opened.error();
    resolver_ = std::move(*opened);
  }
  // The volume table is replaced for the whole process, so it has to be reset or later tests would
  // see volumes of a deleted folder.
  void TearDown() override { platform::set_volume_table_override(std::nullopt); }

  // A volume folder with a marker carrying `volume_uuid`.
  fs::path make_volume(const std::string& name, const std::string& volume_uuid) {
    // Creates the folder and its marker only. Discovery does not see the volume until `mount`
    // lists it, which lets a test have a volume on disk that is not mounted.
    const fs::path volume = volumes_ / name;
    fs::create_directories(volume);
    write_file(volume / ".quillmar-volume",
               volume_marker_json(VolumeMarker{.marker_version = 1, .volume_uuid = volume_uuid}) + "\n");
    return volume;
  }

  // Replaces the whole table and does not add to it: `mount({})` unmounts everything, and
  // `mount({first})` after `mount({first, second})` ejects the second.
  void mount(const std::vector<fs::path>& volumes) {
    platform::VolumeTable table;
    for (const auto& volume : volumes) table.mounts.push_back({volume, "ext4", "/dev/sdb1"});
    table.parents = {volumes_};
    platform::set_volume_table_override(std::move(table));
  }

  // Gives the number of roots bound by this run. A failure also gives 0, but is recorded as a test
  // failure first, so the two cannot be confused.
  uint64_t discover(const std::vector<db::LibraryRootRecord>& roots) {
    auto bound = resolver_->discover_mounted_roots(roots);
    EXPECT_TRUE(bound) << bound.error();
    return bound.value_or(0);
  }

  // The bindings are kept in a local variable because `found` points into them. The marker text
  // for a missing binding lets tests compare plain strings.
  std::string bound_folder(const std::string& root_uuid) {
    const auto bindings = resolver_->bindings();
    const auto found = bindings.find(root_uuid);
    return found == bindings.end() ? "<none>" : found->second.absolute_root;
  }

  quillmar::testing::ScopedHome home_;
  fs::path base_;
  fs::path volumes_;
  fs::path store_path_;
  std::shared_ptr<PortablePathResolver> resolver_;
};

TEST_F(PortablePathResolverTest, DiscoveryBindsRootsOnMountedMarkedVolumes) {
  const fs::path drive = make_volume("Drive", kVolume);
  fs::create_directories(drive / "Lib");
  const fs::path local = base_ / "local";
  fs::create_directories(local);
  // Bound by hand, as discovery has no marker to find a local root by.
  ASSERT_TRUE(resolver_->bind(kLocalRoot, local));
  mount({drive});
  const std::vector<db::LibraryRootRecord> roots = {
      portable_root(kLibRoot, kVolume, "Lib"), portable_root(kVolumeRoot, kVolume, ""), local_root(kLocalRoot),
      portable_root(kOfflineRoot, "22222222-2222-4222-8222-222222222222", "Lib")};

  // The two roots on the mounted volume count. The local root is not touched, and the last one
  // names a volume UUID that no mounted marker carries.
  EXPECT_EQ(discover(roots), 2u);

  EXPECT_EQ(bound_folder(kLibRoot), (drive / "Lib").string());
  EXPECT_EQ(bound_folder(kVolumeRoot), drive.string());
  EXPECT_EQ(bound_folder(kLocalRoot), local.string());  // a local root stays as it was
  EXPECT_EQ(bound_folder(kOfflineRoot), "<none>");
  // Loads the file anew, since the bindings in memory would look right even if discovery had not
  // saved them.
  auto reloaded = RootBindingStore::load(store_path_);
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(reloaded->bindings, resolver_->bindings());

  // Candidates follow the order of the roots passed in, and the root without a binding is left out
  // without an error.
  auto candidates = resolver_->candidates_for_roots(roots);
  ASSERT_TRUE(candidates) << candidates.error();
  EXPECT_EQ(*candidates, (std::vector<RootCandidate>{{kLibRoot, drive / "Lib"},
                                                     {kVolumeRoot, drive},
                                                     {kLocalRoot, local}}));

  // A missing file below a connected root resolves to the joined path.
  auto resolved = resolver_->resolve(locator(kLibRoot, "Sub/a.wav"));
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, drive / "Lib" / "Sub" / "a.wav");
}

// Both roots contain the file: it is "Lib/x.wav" seen from the volume and "x.wav" seen from Lib.
// The deeper root must win even though the shallower one is listed first, so the choice cannot
// rest on list order.
TEST_F(PortablePathResolverTest, DeepestBoundRootWinsWhenLocatingAPath) {
  const fs::path drive = make_volume("Drive", kVolume);
  write_file(drive / "Lib" / "x.wav", "");
  mount({drive});
  // Listed with the shallower root first.
  const std::vector<db::LibraryRootRecord> roots = {portable_root(kVolumeRoot, kVolume, ""),
                                                    portable_root(kLibRoot, kVolume, "Lib")};
  EXPECT_EQ(discover(roots), 2u);
  auto candidates = resolver_->candidates_for_roots(roots);
  ASSERT_TRUE(candidates) << candidates.error();
  auto located = locate_path_inner(*candidates, drive / "Lib" / "x.wav", false);
  ASSERT_TRUE(located) << located.error();
  EXPECT_EQ(located->root_uuid, kLibRoot);
  EXPECT_EQ(located->relative_path, "x.wav");
}

// The text "link/f.wav" has no ".." and looks as if it were inside the root. Just following the
// link shows that the file lies elsewhere, so the check has to work on the resolved path, in both
// lookups.
TEST_F(PortablePathResolverTest, LookupsRefuseASymlinkThatEscapesItsRoot) {
  const fs::path drive = make_volume("Drive", kVolume);
  fs::create_directories(drive / "Lib");
  write_file(base_ / "outside" / "f.wav", "");
  fs::create_directory_symlink(base_ / "outside", drive / "Lib" / "link");
  mount({drive});
  discover({portable_root(kLibRoot, kVolume, "Lib")});

  auto resolved = resolver_->resolve(locator(kLibRoot, "link/f.wav"));
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "portable asset path escapes its bound root");
  auto relative = resolver_->resolve_library_relative_path(kLibRoot, "link/f.wav");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "portable asset path escapes its bound root");
}

// One marker on two volumes happens when a drive is copied. The resolver must not pick one by
// chance, as assets could then be read from the wrong copy.
TEST_F(PortablePathResolverTest, TwoVolumesWithOneMarkerAreAmbiguousUntilOneIsEjected) {
  const fs::path first = make_volume("First", kVolume);
  const fs::path second = make_volume("Second", kVolume);
  fs::create_directories(first / "Lib");
  fs::create_directories(second / "Lib");
  write_file(first / "Lib" / "a.wav", "");
  const std::vector<db::LibraryRootRecord> roots = {portable_root(kLibRoot, kVolume, "Lib")};
  mount({first});
  EXPECT_EQ(discover(roots), 1u);

  mount({first, second});
  // The binding to First from the run before has to go as well. If it stayed, lookups would
  // quietly keep using First although the choice is no longer clear.
  EXPECT_EQ(discover(roots), 0u);
  EXPECT_EQ(bound_folder(kLibRoot), "<none>");
  EXPECT_EQ(read_file(store_path_).find(kLibRoot), std::string::npos);  // the unbinding was saved
  EXPECT_EQ(resolver_->conflicted_roots(), (std::set<std::string>{kLibRoot}));
  const std::string ambiguous = kAmbiguous + kLibRoot;
  // The file is present on First, so the lookup fails because of the conflict and not because
  // something is missing. The two other lookups must give the same message.
  auto resolved = resolver_->resolve(locator(kLibRoot, "a.wav"));
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), ambiguous);
  EXPECT_EQ(resolver_->resolve_library_relative_path(kLibRoot, "a.wav").error(), ambiguous);
  EXPECT_EQ(resolver_->locator_for_bound_root_path(kLibRoot, first / "Lib" / "a.wav").error(), ambiguous);

  mount({first});
  // Conflicts are worked out afresh by each discovery, so ejecting one copy is enough to bind the
  // root again.
  EXPECT_EQ(discover(roots), 1u);
  EXPECT_TRUE(resolver_->conflicted_roots().empty());
  auto recovered = resolver_->resolve(locator(kLibRoot, "a.wav"));
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(*recovered, first / "Lib" / "a.wav");
}

TEST_F(PortablePathResolverTest, ExplicitBindEndsAmbiguityUntilTheNextDiscovery) {
  const fs::path first = make_volume("First", kVolume);
  const fs::path second = make_volume("Second", kVolume);
  fs::create_directories(second / "Lib");
  const std::vector<db::LibraryRootRecord> roots = {portable_root(kLibRoot, kVolume, "Lib")};
  mount({first, second});
  discover(roots);
  // Choosing a folder by hand clears the conflict for this root. The choice does not outlast the
  // next discovery, which again finds two volumes with one marker and reports the ambiguity.
  ASSERT_TRUE(resolver_->bind(kLibRoot, second / "Lib"));
  auto resolved = resolver_->resolve(locator(kLibRoot, "a.wav"));
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, second / "Lib" / "a.wav");
  discover(roots);
  EXPECT_EQ(resolver_->resolve(locator(kLibRoot, "a.wav")).error(), kAmbiguous + kLibRoot);
}

// A binding is kept while its volume is away, but is not usable. The locator taken here holds the
// root and "Sub/a.wav" and no mount point, which is why it still works after the volume returns
// elsewhere.
TEST_F(PortablePathResolverTest, UnmountedRootKeepsItsBindingAndFollowsTheVolumeWhenItMoves) {
  const fs::path drive = make_volume("Drive", kVolume);
  write_file(drive / "Lib" / "Sub" / "a.wav", "");
  const std::vector<db::LibraryRootRecord> roots = {portable_root(kLibRoot, kVolume, "Lib")};
  mount({drive});
  discover(roots);
  auto located = resolver_->locator_for_bound_root_path(kLibRoot, drive / "Lib" / "Sub" / "a.wav");
  ASSERT_TRUE(located) << located.error();
  EXPECT_EQ(located->relative_path, "Sub/a.wav");

  // Unplugged: the volume is gone from the mount table and from disk.
  const fs::path moved = volumes_ / "Drive 1";
  // The rename takes the old folder off the disk. Changing the table alone would leave it there,
  // and a lookup could still find it.
  fs::rename(drive, moved);
  mount({});
  EXPECT_EQ(discover(roots), 0u);
  // Absence of the volume is no proof that the root is gone, so the binding stays while lookups
  // and candidates treat the root as not connected.
  EXPECT_EQ(bound_folder(kLibRoot), (drive / "Lib").string());
  EXPECT_EQ(resolver_->resolve(*located).error(), kNotConnected + kLibRoot);
  auto candidates = resolver_->candidates_for_roots(roots);
  ASSERT_TRUE(candidates);
  EXPECT_TRUE(candidates->empty());

  // Plugged in again under another mount point.
  mount({moved});
  // The marker moved with the folder, so discovery recognises the volume and points the binding to
  // "Drive 1/Lib".
  EXPECT_EQ(discover(roots), 1u);
  auto resolved = resolver_->resolve(*located);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, moved / "Lib" / "Sub" / "a.wav");
}

TEST_F(PortablePathResolverTest, RootFolderDeletedFromItsVolumeIsUnboundAndLogged) {
  const fs::path drive = make_volume("Drive", kVolume);
  fs::create_directories(drive / "Lib");
  const std::vector<db::LibraryRootRecord> roots = {portable_root(kLibRoot, kVolume, "Lib")};
  mount({drive});
  discover(roots);
  // Only the root's folder goes, while the volume stays mounted with its marker. The volume can be
  // asked and the folder is known to be missing, so unlike after an unplug the binding is removed
  // and the reason logged.
  fs::remove(drive / "Lib");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(discover(roots), 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(std::string("[Quillmar][portable-paths] library root unavailable root_uuid=") + kLibRoot +
                     " error=素材卷上的逻辑根目录不存在：" + (drive / "Lib").string()),
            std::string::npos)
      << log;
  EXPECT_EQ(bound_folder(kLibRoot), "<none>");
  EXPECT_EQ(resolver_->resolve(locator(kLibRoot, "a.wav")).error(), kNotConnected + kLibRoot);
}

// One unreadable marker must not make the whole discovery fail. The volume is passed over, so the
// root stays unbound and the count is 0.
TEST_F(PortablePathResolverTest, InvalidMarkerIsLoggedAndTheVolumeCountsAsUnmarked) {
  const fs::path drive = volumes_ / "Drive";
  write_file(drive / ".quillmar-volume", "not json");
  fs::create_directories(drive / "Lib");
  mount({drive});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(discover({portable_root(kLibRoot, kVolume, "Lib")}), 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Compared up to the colon only, because the parser's own message follows and its wording is not
  // fixed here.
  EXPECT_NE(log.find("[Quillmar][portable-paths] ignored invalid volume marker root=" + drive.string() +
                     " error=failed to parse volume marker: "),
            std::string::npos)
      << log;
}

// The first discovery makes a conflict, so that there is something for the empty one to clear.
// With an empty base the volumes need no Lib folder.
TEST_F(PortablePathResolverTest, DiscoveryWithoutRootsBindsAndSavesNothing) {
  const fs::path first = make_volume("First", kVolume);
  const fs::path second = make_volume("Second", kVolume);
  mount({first, second});
  discover({portable_root(kLibRoot, kVolume, "")});
  ASSERT_FALSE(resolver_->conflicted_roots().empty());
  // With the store's folder removed, any later save would create it again, so its absence at the
  // end shows that an empty discovery writes nothing.
  fs::remove_all(store_path_.parent_path());
  EXPECT_EQ(discover({}), 0u);
  EXPECT_TRUE(resolver_->conflicted_roots().empty());
  EXPECT_FALSE(fs::exists(store_path_.parent_path()));
}

// One UUID is given in several spellings: upper case in braces, without hyphens, and with a urn
// prefix. All must lead to the one binding keyed by the lower-case form, or a root could be bound
// twice.
TEST_F(PortablePathResolverTest, LookupsNormaliseTheRootUuid) {
  const fs::path local = base_ / "local";
  write_file(local / "a.wav", "");
  ASSERT_TRUE(resolver_->bind("{CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC}", local));
  EXPECT_EQ(bound_folder(kLocalRoot), local.string());

  auto resolved = resolver_->resolve(locator("CCCCCCCCCCCC4CCC8CCCCCCCCCCCCCCC", "a.wav"));
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, local / "a.wav");
  // A blank relative path means the root folder itself in this lookup.
  for (const char* blank : {"", "  \t"}) {
    auto root = resolver_->resolve_library_relative_path("urn:uuid:cccccccc-cccc-4ccc-8ccc-cccccccccccc", blank);
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, local);
  }
  auto located = resolver_->locator_for_bound_root_path(kLocalRoot, local / "a.wav");
  ASSERT_TRUE(located) << located.error();
  EXPECT_EQ(*located, (PortableLocator{kLocalRoot, "a.wav", "a.wav", *locator_hash(kLocalRoot, "a.wav")}));

  // In this direction the root itself is refused, because nothing would remain as relative path
  // for the locator.
  EXPECT_EQ(resolver_->locator_for_bound_root_path(kLocalRoot, local).error(), "素材路径不能等于素材根目录");
  EXPECT_EQ(resolver_->resolve(locator(kOfflineRoot, "a.wav")).error(), kNotConnected + kOfflineRoot);
  // Eight hex digits are too few for a UUID, which has 32. The error must name the bad UUID and
  // not claim that the root is not connected.
  auto invalid = resolver_->resolve(locator("0a1b2c3d", "a.wav"));
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("invalid portable UUID: ")) << invalid.error();
}

TEST_F(PortablePathResolverTest, OpeningReadsTheStoreAndRefusesABrokenOne) {
  const fs::path local = base_ / "local";
  fs::create_directories(local);
  ASSERT_TRUE(resolver_->bind(kLocalRoot, local));
  auto reopened = PortablePathResolver::open_at(store_path_);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)->bindings(), resolver_->bindings());

  const fs::path broken = base_ / "broken.json";
  // The key and the inner `root_uuid` are the same UUID, but the key is in upper case. Keys in the
  // file must already be in normalised form: loading refuses the store and does not rewrite the
  // key, as lookups by the lower-case form would miss it.
  write_file(broken, std::string("{\"store_version\": 1, \"bindings\": {\"CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC\": ") +
                         "{\"root_uuid\": \"" + kLocalRoot + "\", \"absolute_root\": \"/x\", \"platform\": \"linux\", " +
                         "\"last_seen_at\": 1}}}");
  auto refused = PortablePathResolver::open_at(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "portable root binding UUID key mismatch");
}

// Opening only reads. The folder for the store must not appear until there is a binding to save,
// so merely opening the resolver leaves no trace of it on disk.
TEST_F(PortablePathResolverTest, OpenDefaultCreatesNothingBeyondTheSupportRoot) {
  auto opened = PortablePathResolver::open_default();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->bindings_path().filename(), "root-bindings.json");
  EXPECT_EQ((*opened)->bindings_path().parent_path().filename(), "PortableRoots");
  EXPECT_TRUE((*opened)->bindings().empty());
  EXPECT_FALSE(fs::exists((*opened)->bindings_path().parent_path()));
}

}  // namespace
}  // namespace quillmar::portable_paths
