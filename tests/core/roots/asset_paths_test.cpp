/*
 * Checks how a reference to an asset, either its id or its path, becomes an absolute file path.
 * Rows are inserted straight into the library database, with or without a portable locator, and
 * are then looked up through the resolver that holds the root bindings. A row without a locator
 * gives its stored path, a row with one gives its bound root joined with the relative path, and a
 * reference that matches no row gives itself. A portable root therefore has to be bound before its
 * assets can resolve.
 */
#include "core/roots/asset_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/roots/portable_path_resolver.h"
#include "core/portable_paths/portable_paths.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::portable_paths {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::write_file;

constexpr const char* kRoot = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

class AssetPathsTest : public quillmar::testing::LibraryTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function only. The wrapper stops this
    // one too, so the lines below do not run without a library.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    // Symlinks are resolved up front, so that expected paths built from `base_` can equal paths
    // that were resolved on the way.
    base_ = fs::canonical(home());
    auto resolver = PortablePathResolver::open_at(base_ / "PortableRoots" / "root-bindings.json");
    ASSERT_TRUE(resolver) << resolver.error();
    resolver_ = std::move(*resolver);
  }

  // With no relative path all five locator columns stay NULL, which makes a local asset. Otherwise
  // all five are filled, the hash being taken over the root and the relative path, because a
  // partly filled locator is an error of its own. The relative path also serves unchanged as its
  // key.
  void insert_asset(const std::string& id, const std::string& path, const std::string& relative_path = "") {
    std::string locator = "NULL, NULL, NULL, NULL, NULL";
    if (!relative_path.empty()) {
      locator = std::string("'") + kRoot + "', '" + relative_path + "', '" + relative_path + "', '" +
                *locator_hash(kRoot, relative_path) + "', 1";
    }
    // The next `local_id` is one above the highest, starting at 1 in an empty table. The size 42
    // and time 1700000000 are the values that `found` expects back, so the two must be changed
    // together.
    exec("INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, root_uuid, "
         "relative_path, relative_path_key, locator_hash, locator_version, file_size, file_mtime, file_mtime_ns) "
         "VALUES ('" + id + "', (SELECT COALESCE(MAX(local_id), 0) + 1 FROM assets), '" + path +
         "', 'f.wav', datetime('now'), datetime('now'), 'ok', " + locator + ", 42, 1700000000, 1700000000000000001)");
  }

  // On failure the error is recorded and an empty result returned, so the test goes on to its
  // comparison. `standalone` true looks the reference up by path only.
  ResolvedAssetPath resolved(std::string_view reference, bool standalone = false) {
    auto result = resolve_asset_path_inner(db(), *resolver_, reference, standalone);
    EXPECT_TRUE(result) << result.error();
    return result.value_or(ResolvedAssetPath{});
  }

  fs::path base_;
  std::shared_ptr<PortablePathResolver> resolver_;
};

// The result expected for a matched row: its id and stored path, the path to open, and the size
// and time written by `insert_asset`.
ResolvedAssetPath found(std::string id, std::string stored, fs::path absolute) {
  return ResolvedAssetPath{.asset_id = std::move(id), .stored_path = std::move(stored),
                           .absolute_path = std::move(absolute), .file_size = 42, .file_mtime = 1700000000};
}

// The result expected when no row matches: the reference is both stored and absolute path, and the
// id, size and time stay empty.
ResolvedAssetPath unmatched(const std::string& reference) {
  return ResolvedAssetPath{.asset_id = std::nullopt, .stored_path = reference, .absolute_path = reference,
                           .file_size = std::nullopt, .file_mtime = std::nullopt};
}

// Blanks around the reference are dropped, so " asset-1 " finds the row. No file exists at
// /old/a.wav, which shows that a local asset is resolved without looking at the disk.
TEST_F(AssetPathsTest, LocalAssetResolvesToItsStoredPathByIdOrPath) {
  insert_asset("asset-1", "/old/a.wav");
  EXPECT_EQ(resolved(" asset-1 "), found("asset-1", "/old/a.wav", "/old/a.wav"));
  EXPECT_EQ(resolved("/old/a.wav"), found("asset-1", "/old/a.wav", "/old/a.wav"));
  auto plain = resolve_asset_path(db(), *resolver_, "asset-1");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->stored_path, "/old/a.wav");
}

// The stored path names an old mount point and just identifies the row. The result comes from the
// binding: the root plus "Sub/a.wav", whichever of id or stored path was asked for.
TEST_F(AssetPathsTest, PortableAssetResolvesThroughItsBoundRoot) {
  const fs::path root = base_ / "Drive" / "Lib";
  write_file(root / "Sub" / "a.wav", "");
  ASSERT_TRUE(resolver_->bind(kRoot, root));
  insert_asset("asset-1", "/Volumes/Old/Lib/Sub/a.wav", "Sub/a.wav");
  // Deleted below a connected root: the joined path, no error.
  insert_asset("asset-2", "/Volumes/Old/Lib/gone.wav", "gone.wav");

  EXPECT_EQ(resolved("asset-1"), found("asset-1", "/Volumes/Old/Lib/Sub/a.wav", root / "Sub" / "a.wav"));
  EXPECT_EQ(resolved("/Volumes/Old/Lib/Sub/a.wav", true),
            found("asset-1", "/Volumes/Old/Lib/Sub/a.wav", root / "Sub" / "a.wav"));
  EXPECT_EQ(resolved("asset-2").absolute_path, root / "gone.wav");
  // The variant for callers that already hold a connection must give the same answer for the path.
  auto on_conn = db().with_connection([&](const db::Connection& conn) {
    return resolve_asset_path_on_conn(conn, *resolver_, "/Volumes/Old/Lib/Sub/a.wav");
  });
  ASSERT_TRUE(on_conn) << on_conn.error();
  EXPECT_EQ(on_conn->absolute_path, root / "Sub" / "a.wav");
}

// The file does exist at the stored path, yet the lookup must fail: a portable asset never falls
// back to that path, since its root is what decides where it lives.
TEST_F(AssetPathsTest, PortableAssetOfAnUnconnectedRootFailsEvenWhenTheStoredPathExists) {
  write_file(base_ / "stored.wav", "");
  insert_asset("asset-1", (base_ / "stored.wav").string(), "stored.wav");
  auto result = resolve_asset_path(db(), *resolver_, "asset-1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string("素材根未连接或尚未重定位：") + kRoot);
}

TEST_F(AssetPathsTest, ReferenceWithoutAnAssetResolvesToItself) {
  insert_asset("asset-1", "/old/a.wav");
  EXPECT_EQ(resolved("  /outside/drop.wav\t"), unmatched("/outside/drop.wav"));
  // By path only, an id matches nothing.
  EXPECT_EQ(resolved("asset-1", true), unmatched("asset-1"));
  // On a connection the lookup goes by path only, so the id of an existing row comes back as an
  // unmatched path.
  auto on_conn = db().with_connection(
      [&](const db::Connection& conn) { return resolve_asset_path_on_conn(conn, *resolver_, "asset-1"); });
  ASSERT_TRUE(on_conn) << on_conn.error();
  EXPECT_EQ(*on_conn, unmatched("asset-1"));
}

TEST_F(AssetPathsTest, BlankReferenceAndBrokenRowsAreErrors) {
  for (bool standalone : {false, true}) {
    // The text holds an ideographic space (U+3000) between plain ones, so trimming has to know
    // Unicode blanks for this to count as empty.
    auto blank = resolve_asset_path_inner(db(), *resolver_, " \u3000 ", standalone);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "素材路径不能为空");
  }
  auto blank_on_conn = db().with_connection(
      [&](const db::Connection& conn) { return resolve_asset_path_on_conn(conn, *resolver_, ""); });
  ASSERT_FALSE(blank_on_conn);
  EXPECT_EQ(blank_on_conn.error(), "素材路径不能为空");

  insert_asset("asset-1", "/old/a.wav", "a.wav");
  // The other four locator columns stay filled. Such a row must be reported as incomplete and not
  // be taken for a local asset, which has all five NULL.
  exec("UPDATE assets SET locator_hash = NULL WHERE id = 'asset-1'");
  auto incomplete = resolve_asset_path(db(), *resolver_, "asset-1");
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error(), "asset has an incomplete portable locator");
}

}  // namespace
}  // namespace quillmar::portable_paths
