/*
 * Registers library roots in a test database and checks both the returned record and the rows left
 * in the tables, which are read back with plain SQL. Two builders make complete registrations in
 * which a test names just the fields it cares about, and the fixture turns a registration into a
 * record, or into a reported failure plus an empty record. A portable root is found again by its
 * volume and path key, a local one by its uuid. The later tests insert asset rows directly, then
 * check how old rows are given a root and how the folders of active assets are derived.
 */
#include "core/catalogue/library_roots.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

constexpr const char* kVolume = "11111111-1111-4111-8111-111111111111";
constexpr const char* kOtherVolume = "22222222-2222-4222-8222-222222222222";

// `key` fills both the path and its key, so it is copied twice and not moved as the other strings
// are. Tests that use this builder therefore never have a path that differs from its key.
LibraryRootRegistration portable(std::string root_uuid, std::string volume_uuid, std::string key,
                                 std::string display_name = "SFX", std::string volume_name = "Drive",
                                 int64_t marker_version = 1) {
  return LibraryRootRegistration{
      .root_uuid = std::move(root_uuid),
      .display_name = std::move(display_name),
      .base_relative_path = key,
      .base_relative_path_key = key,
      .portability = "portable",
      .volume_uuid = std::move(volume_uuid),
      .volume_display_name = std::move(volume_name),
      .marker_version = marker_version,
  };
}

// A local root has no volume and an empty path, which leaves the uuid as the one field that can
// tell two of them apart.
LibraryRootRegistration local(std::string root_uuid, std::string display_name = "Local") {
  return LibraryRootRegistration{
      .root_uuid = std::move(root_uuid),
      .display_name = std::move(display_name),
      .base_relative_path = "",
      .base_relative_path_key = "",
      .portability = "local",
      .volume_uuid = std::nullopt,
      .volume_display_name = "",
      .marker_version = 1,
  };
}

class DbLibraryRootsTest : public quillmar::testing::LibraryTest {
 protected:
  LibraryRootRecord registered(const LibraryRootRegistration& registration) {
    auto record = register_library_root(db(), registration);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so need a
    // void function. The error text is read just when the check fails, so error() is not called on
    // a result that holds a record.
    EXPECT_TRUE(record) << record.error();
    return record.value_or(LibraryRootRecord{});
  }
};

TEST_F(DbLibraryRootsTest, PortableReRegistrationReturnsTheExistingRoot) {
  const auto first = registered(portable("root-a", kVolume, "sounds", "Sounds", "Drive", 1));
  EXPECT_EQ(first, (LibraryRootRecord{"root-a", kVolume, "Sounds", "sounds", "sounds", "portable"}));

  // Same volume and key as before, but a new uuid, names and marker version. The stored root wins:
  // "root-b" is dropped and the root keeps the name "Sounds". The volume row does take the new
  // values, so it ends as "Drive 2" with marker version 3.
  const auto again = registered(portable("root-b", kVolume, "sounds", "Renamed", "Drive 2", 3));
  EXPECT_EQ(again, first);
  EXPECT_EQ(text("SELECT display_name || '|' || marker_version FROM storage_volumes"), "Drive 2|3");
  EXPECT_EQ(text("SELECT group_concat(root_uuid || ':' || display_name) FROM library_roots"), "root-a:Sounds");

  // Another folder of the same volume is a root of its own.
  EXPECT_EQ(registered(portable("root-c", kVolume, "music")).root_uuid, "root-c");
}

TEST_F(DbLibraryRootsTest, LocalReRegistrationReturnsTheStoredRowWithoutAVolume) {
  const auto first = registered(local("root-l", "Mine"));
  EXPECT_EQ(first, (LibraryRootRecord{"root-l", std::nullopt, "Mine", "", "", "local"}));
  // The uuid matches, so the stored row comes back and the new name "Changed" is ignored.
  EXPECT_EQ(registered(local("root-l", "Changed")), first);
  EXPECT_EQ(text("SELECT COUNT(*) FROM storage_volumes"), "0");
}

TEST_F(DbLibraryRootsTest, RefusedRegistrationsLeaveTheDatabaseAsItWas) {
  registered(portable("root-a", kVolume, "sounds", "Sounds", "Drive", 1));
  struct Case {
    LibraryRootRegistration registration;
    std::string error_prefix;
  };
  // The comparison is case sensitive: "Portable" is refused and not folded to "portable". An empty
  // value is refused in the same way and does not fall back to a default.
  auto capital = local("root-x");
  capital.portability = "Portable";
  auto blank = local("root-y");
  blank.portability = "";
  const Case cases[] = {
      {capital, "library root portability must be portable or local"},
      {blank, "library root portability must be portable or local"},
      // A new folder whose root uuid is already taken on another volume.
      {portable("root-a", kOtherVolume, "elsewhere", "Other", "Other drive", 2), "failed to insert library root: "},
  };
  for (const auto& c : cases) {
    auto record = register_library_root(db(), c.registration);
    ASSERT_FALSE(record);
    EXPECT_TRUE(record.error().starts_with(c.error_prefix)) << record.error();
    // A prefix that ends in ": " is followed by the database's own text, and SQLite names the
    // UNIQUE constraint there. This shows that the uuid clash, and not some other failure, stopped
    // the insert.
    if (c.error_prefix.ends_with(": ")) {
      EXPECT_NE(record.error().find("UNIQUE"), std::string::npos) << record.error();
    }
    // The third case brings a new volume along with the clashing root. That volume must not remain
    // after the root insert fails, so the two writes have to succeed or vanish together.
    EXPECT_EQ(text("SELECT group_concat(volume_uuid || ':' || display_name) FROM storage_volumes"),
              std::string(kVolume) + ":Drive");
    EXPECT_EQ(text("SELECT group_concat(root_uuid) FROM library_roots"), "root-a");
  }
}

TEST_F(DbLibraryRootsTest, ListsRootsByNameIgnoringCaseThenUuid) {
  // Inserted out of order, so insertion order cannot pass for sorting. Ignoring case gives abc,
  // ABD, abe, Same, Same, and the two equal names are then settled by uuid, u1 before u9. Plain
  // byte order would put "ABD" and both "Same" ahead of "abc".
  registered(local("u3", "ABD"));
  registered(local("u2", "abc"));
  registered(local("u9", "Same"));
  registered(local("u1", "Same"));
  registered(portable("u5", kVolume, "x", "abe"));

  auto roots = list_library_roots(db());
  ASSERT_TRUE(roots) << roots.error();
  std::vector<std::string> order;
  for (const auto& root : *roots) order.push_back(root.root_uuid);
  EXPECT_EQ(order, (std::vector<std::string>{"u2", "u3", "u5", "u1", "u9"}));
  EXPECT_EQ((*roots)[2], (LibraryRootRecord{"u5", kVolume, "abe", "x", "x", "portable"}));
}

TEST_F(DbLibraryRootsTest, RowsOfTheWrongTypeAreReported) {
  // SQLite keeps a blob as a blob even in a text column, so this row holds a uuid of the wrong
  // type. One such row makes the whole listing fail; it is not skipped.
  exec("INSERT INTO library_roots (root_uuid, display_name, portability) VALUES (X'4142', 'n', 'local')");
  auto roots = list_library_roots(db());
  ASSERT_FALSE(roots);
  EXPECT_TRUE(roots.error().starts_with("failed to read library roots: ")) << roots.error();
}

TEST_F(DbLibraryRootsTest, LegacyLocatorBackfillUpdatesOnlyVisibleRowsWithoutARoot) {
  // Each row stands for one outcome: a visible row without a root, a deleted one, a placeholder,
  // one that already has a root, and one whose new key collides with it.
  insert_asset_row("a-legacy", "/lib/legacy.wav");
  insert_asset_row("a-deleted", "/lib/deleted.wav", {{"deleted_at", "'2024-01-01 00:00:00'"}});
  insert_asset_row("a-placeholder", "/lib/placeholder.wav");
  exec("UPDATE assets SET parse_status = 'placeholder' WHERE id = 'a-placeholder'");
  insert_asset_row("a-portable", "/lib/portable.wav",
                   {{"root_uuid", "'root-1'"},
                    {"relative_path", "'portable.wav'"},
                    {"relative_path_key", "'portable.wav'"},
                    {"locator_hash", "'h-portable'"},
                    {"locator_version", "1"}});
  insert_asset_row("a-clash", "/lib/clash.wav");
  // Gives every row the same known hash, so that a rewritten path_hash stands out. Only a-legacy
  // may lose the value "old".
  exec("UPDATE assets SET path_hash = 'old'");

  using Item = std::pair<std::string, PortableLocator>;
  const std::vector<Item> items = {
      {"a-legacy", {"root-1", "legacy.wav", "legacy.wav", "h-legacy"}},
      {"a-deleted", {"root-1", "deleted.wav", "deleted.wav", "h-deleted"}},
      {"a-placeholder", {"root-1", "placeholder.wav", "placeholder.wav", "h-placeholder"}},
      {"a-portable", {"root-1", "other.wav", "other.wav", "h-other"}},
      {"a-unknown", {"root-1", "unknown.wav", "unknown.wav", "h-unknown"}},
      // The same root and key as a portable row: the unique index refuses it.
      {"a-clash", {"root-1", "portable.wav", "portable.wav", "h-clash"}},
  };
  ::testing::internal::CaptureStderr();
  auto counts = assign_legacy_asset_locators(db(), items);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(counts) << counts.error();
  // One row updated, five skipped: deleted, placeholder, already portable, unknown id and clash.
  // The clash is logged and counted, and does not turn the whole call into an error.
  EXPECT_EQ(*counts, (std::pair<uint64_t, uint64_t>{1, 5}));
  EXPECT_NE(log.find("[Quillmar][db] skipped legacy locator asset_id=a-clash error="), std::string::npos) << log;

  // In SQL, joining text with NULL gives NULL, and group_concat leaves NULL rows out. Without
  // COALESCE the untouched rows would vanish from the result instead of showing "-". The inner
  // query sorts by id so that the joined text has a fixed order.
  EXPECT_EQ(text("SELECT group_concat(id || '=' || COALESCE(root_uuid, '-') || '/' || COALESCE(relative_path, '-') || "
                 "'/' || COALESCE(locator_hash, '-') || '/' || COALESCE(locator_version, '-') || '/' || path_hash || "
                 "'/' || path, ' ') FROM (SELECT * FROM assets WHERE id LIKE 'a-%' ORDER BY id)"),
            "a-clash=-/-/-/-/old//lib/clash.wav "
            "a-deleted=-/-/-/-/old//lib/deleted.wav "
            "a-legacy=root-1/legacy.wav/h-legacy/1/h-legacy//lib/legacy.wav "
            "a-placeholder=-/-/-/-/old//lib/placeholder.wav "
            "a-portable=root-1/portable.wav/h-portable/1/old//lib/portable.wav");
  EXPECT_EQ(text("SELECT relative_path_key FROM assets WHERE id = 'a-legacy'"), "legacy.wav");

  EXPECT_EQ(assign_legacy_asset_locators(db(), {}), (std::pair<uint64_t, uint64_t>{0, 0}));
}

TEST_F(DbLibraryRootsTest, ActiveAssetRootPathsAreDistinctAndSorted) {
  // v2 lies one folder deeper than v1, yet both count towards /Volumes/SFX/Foley; its own parent,
  // Steps, is not listed.
  insert_asset_row("v1", "/Volumes/SFX/Foley/a.wav");
  insert_asset_row("v2", "/Volumes/SFX/Foley/Steps/b.wav");
  // Taking the relative path "sub/c.wav" off the end of the full path leaves /data/lib. That
  // equals the parent folder of r2, so the two rows give one entry.
  insert_asset_row("r1", "/data/lib/sub/c.wav", {{"relative_path", "'sub/c.wav'"}});
  insert_asset_row("r2", "/data/lib/d.wav");  // NULL relative path: the parent folder
  insert_asset_row("gone", "/other/x.wav", {{"deleted_at", "'2024-01-01 00:00:00'"}});
  insert_asset_row("ph", "/placeholder/x.wav");
  exec("UPDATE assets SET parse_status = 'placeholder' WHERE id = 'ph'");

  auto roots = list_active_asset_root_paths(db());
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_EQ(*roots, (std::vector<std::string>{"/Volumes/SFX/Foley", "/data/lib"}));
}

}  // namespace
}  // namespace quillmar::db
