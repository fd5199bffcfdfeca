/*
 * Runs the asset file queries against real SQLite libraries and checks their results, order and
 * error texts. One fixture starts without assets and lets each test insert the rows it needs. The
 * other loads a generated catalogue, ties artworks to its assets and keeps its own record of those
 * ties. Expected counts are then worked out in C++ from that record, not read back through SQL, so
 * a mistake in the query cannot also hide in the expectation.
 */
#include "core/query/asset_query_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "tests/support/library_test.h"
#include "tests/support/query_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

constexpr const char* kRoot = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

class DbAssetQueryFilesTest : public testing::LibraryTest {
 protected:
  DbAssetQueryFilesTest() : LibraryTest({.empty_catalogue = true}) {}

  // `extra` names further columns and `values` their SQL values.
  void insert_asset(const std::string& path, const std::string& extra = "", const std::string& values = "") {
    // Counted up before use, so the first row is 'id1' with local_id 1. GoogleTest builds a new
    // fixture object for each test, which restarts the numbering.
    ++rows_;
    // The arguments are spliced into the SQL unescaped, so a path must not contain a single quote.
    // `extra` and `values` must each start with a comma and name equally many columns. The
    // filename is f.wav whatever the path says.
    exec("INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status" + extra +
         ") VALUES ('id" + std::to_string(rows_) + "', " + std::to_string(rows_) + ", '" + path + "', 'f.wav', " +
         "'now', 'now', 'ok'" + values + ")");
  }

  int rows_ = 0;
};

TEST_F(DbAssetQueryFilesTest, StoredPathForLocatorMatchesRootAndKey) {
  // The relative path and its key differ in case here, which lets the cases below show which of
  // the two columns is compared.
  insert_asset("/vol/Sub/A.wav", ", root_uuid, relative_path, relative_path_key, locator_hash, locator_version",
               std::string(", '") + kRoot + "', 'Sub/A.wav', 'sub/a.wav', 'h1', 1");
  insert_asset("/vol/Gone.wav", ", root_uuid, relative_path, relative_path_key, locator_hash, locator_version, deleted_at",
               std::string(", '") + kRoot + "', 'Gone.wav', 'gone.wav', 'h2', 1, 'now'");

  struct Case {
    std::string relative_path_key;
    std::string root;
    // nullopt means the lookup ran and matched nothing, which is a success and not an error.
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"sub/a.wav", kRoot, "/vol/Sub/A.wav"},
      // The key is compared, never the relative path as written.
      {"Sub/A.wav", kRoot, std::nullopt},
      {"sub/a.wav", "ffffffff-4e5f-4a6b-8c7d-9e0f1a2b3c4d", std::nullopt},
      // Soft-deleted assets are found too.
      {"gone.wav", kRoot, "/vol/Gone.wav"},
  };
  for (const auto& c : cases) {
    // Only the root and the key vary. The relative path stays "Sub/A.wav" and the hash equals
    // neither stored one, yet the "gone.wav" case must still find its row, so neither field may
    // take part in the match.
    const portable_paths::PortableLocator locator{.root_uuid = c.root,
                                                  .relative_path = "Sub/A.wav",
                                                  .relative_path_key = c.relative_path_key,
                                                  .locator_hash = "ignored"};
    auto found = stored_path_for_locator(db(), locator);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, c.path) << c.relative_path_key;
  }
}

TEST_F(DbAssetQueryFilesTest, StoredPathFailureNamesTheLookup) {
  // Without the table the statement itself fails, which separates this error path from a lookup
  // that merely finds nothing.
  exec("DROP TABLE assets_fts; DROP TABLE assets");
  auto found = stored_path_for_locator(db(), {.root_uuid = kRoot, .relative_path = "a", .relative_path_key = "a",
                                              .locator_hash = "h"});
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error(), ::testing::StartsWith("failed to resolve portable locator path: "));
}

TEST(DbAssetQueryFilesFixtureTest, AllPathsAreTheVisibleAssets) {
  auto fixture = testing::QueryFixture::create({.asset_count = 40});
  ASSERT_TRUE(fixture) << fixture.error();
  // Hidden rows are listed separately by hidden_paths(), so one that slipped into the result would
  // be an extra element and fail the comparison. The order of the paths is left open.
  std::vector<std::string> expected;
  for (const auto& a : (*fixture)->assets()) expected.push_back(a.path);

  auto paths = asset_paths_all(*(*fixture)->db());
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_THAT(*paths, UnorderedElementsAreArray(expected));
}

TEST_F(DbAssetQueryFilesTest, AllPathsOfAnInMemoryLibrary) {
  auto opened = AppDb::open_at(":memory:");
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE((*opened)->with_connection([](const Connection& conn) {
    // Clearing the table first makes the result depend on these three rows alone. Row b differs
    // from a in its parse status and row c in being soft-deleted, so each condition must exclude a
    // row by itself.
    return conn.exec(
        "DELETE FROM assets;"
        "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, deleted_at) VALUES "
        "('a', 1, '/m/a.wav', 'a.wav', 'now', 'now', 'ok', NULL), "
        "('b', 2, '/m/b.wav', 'b.wav', 'now', 'now', 'placeholder', NULL), "
        "('c', 3, '/m/c.wav', 'c.wav', 'now', 'now', 'ok', 'now')");
  }));
  auto paths = asset_paths_all(**opened);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_THAT(*paths, ElementsAre("/m/a.wav"));
}

class DbUniqueArtworksTest : public ::testing::Test {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so tests may use fixture_ without
  // checking it for null.
  void SetUp() override {
    auto created = testing::QueryFixture::create({.asset_count = 120});
    ASSERT_TRUE(created) << created.error();
    fixture_ = std::move(*created);
    // Rows 3 and 4 must stay out of every listing: expected_counts() knows ids 1 and 2 only, so
    // either of them turning up would make the maps differ.
    exec("INSERT INTO artwork_cache (id, hash, data) VALUES "
         "(1, 'hash-a', X'89504E47'), (2, 'hash-b', X'FFD8FF'), (3, 'hash-empty-data', X''), (4, '', X'01')");
    // Assets take artworks by the remainder of their position; hidden rows take hash-a.
    for (size_t i = 0; i < fixture_->assets().size(); ++i) {
      const auto& a = fixture_->assets()[i];
      // Position 7 gives 7 % 5 = 2 and so hash-b, while positions 0, 5 and 10 get no artwork and
      // no entry in artwork_of_.
      const int artwork = static_cast<int>(i % 5);  // 0: none
      if (artwork == 0) continue;
      artwork_of_[a.path] = artwork;
      set_artwork(a.path, artwork);
    }
    // These are not recorded in artwork_of_, so a query that counted hidden rows would report too
    // many assets for hash-a.
    for (const auto& path : fixture_->hidden_paths()) set_artwork(path, 1);
  }

  void set_artwork(const std::string& path, int64_t artwork) {
    auto done = fixture_->db()->with_connection([&](const Connection& conn) -> Result<void> {
      // SQLite does not treat an UPDATE that matches no row as an error, so the assertion below
      // catches failing statements but not an unknown path.
      auto stmt = conn.prepare("UPDATE assets SET artwork_id = ?1 WHERE path = ?2");
      if (!stmt) return err(stmt.error());
      if (auto bound = stmt->bind_all(artwork, path); !bound) return bound;
      return stmt->run();
    });
    ASSERT_TRUE(done) << path << ": " << done.error();
  }

  void exec(const std::string& sql) {
    // A failed ASSERT leaves only this helper; the calling function carries on with its next
    // statement.
    auto done = fixture_->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // hash -> number of fixture assets with that artwork that `keep` selects.
  std::map<std::string, int64_t> expected_counts(
      const std::function<bool(const testing::QueryFixtureAsset&)>& keep) const {
    // A hash gets a key only once an asset is counted, so one without matches is absent rather
    // than zero, just as the listing leaves it out.
    std::map<std::string, int64_t> counts;
    for (const auto& a : fixture_->assets()) {
      const auto found = artwork_of_.find(a.path);
      if (found == artwork_of_.end() || !keep(a)) continue;
      if (found->second == 1) ++counts["hash-a"];
      if (found->second == 2) ++counts["hash-b"];
    }
    return counts;
  }

  static std::map<std::string, int64_t> counts_of(const std::vector<UniqueArtworkDto>& artworks) {
    // Reduces a listing to hash and count, so order and the remaining fields play no part in the
    // comparison.
    std::map<std::string, int64_t> counts;
    for (const auto& artwork : artworks) counts[artwork.hash] = artwork.asset_count;
    return counts;
  }

  std::unique_ptr<testing::QueryFixture> fixture_;
  // Asset path to artwork id, for visible assets that have an artwork.
  std::map<std::string, int> artwork_of_;
};

TEST_F(DbUniqueArtworksTest, ListsArtworksWithDataOfTheMatchingAssets) {
  const AppDb& db = *fixture_->db();
  const auto none = std::optional<std::string>();
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> library;
    AdvancedAssetFilterDto advanced;
    AssetQueryScopeDto scope;
    std::function<bool(const testing::QueryFixtureAsset&)> keep;
  };
  // Each predicate restates its query in C++. The word is searched in lower case but stands
  // capitalised in the descriptions, a text of one space restricts nothing, and the minimum sample
  // rate is inclusive. In the last case the favourites flag applies while the chosen hash does
  // not, so hash-b must still be listed.
  const std::vector<Case> cases = {
      {"everything", "", none, {}, {}, [](const auto&) { return true; }},
      {"full-text word", "gunshot", none, {}, {},
       [](const auto& a) { return a.description.find("Gunshot") != std::string::npos; }},
      {"library filter", " ", "Pro Sound Effects", {}, {},
       [](const auto& a) { return a.library == "Pro Sound Effects"; }},
      {"advanced filter", "", none, {.sample_rate_min = 96000}, {},
       [](const auto& a) { return a.sample_rate >= 96000; }},
      {"one artwork chosen still lists all", "", none, {}, {.favorite_only = true, .artwork_hash = "hash-a"},
       [](const auto& a) { return a.favorite; }},
  };
  for (const auto& c : cases) {
    auto artworks = list_unique_artworks_for_query(db, c.text, c.library, none, none, c.advanced, c.scope);
    ASSERT_TRUE(artworks) << c.name << ": " << artworks.error();
    EXPECT_EQ(counts_of(*artworks), expected_counts(c.keep)) << c.name;
    // Two empty maps would compare equal, so this makes sure that the case selected something.
    EXPECT_FALSE(artworks->empty()) << c.name;
  }
}

TEST_F(DbUniqueArtworksTest, TextWithoutTermsOrPatternGivesNothing) {
  // Unlike the single space above, which lists everything, these texts are not blank but hold
  // nothing to search for, so they match no asset.
  for (const std::string text : {"!!", "%", "  *  "}) {
    auto artworks = list_unique_artworks_for_query(*fixture_->db(), text, {}, {}, {}, {}, {});
    ASSERT_TRUE(artworks) << artworks.error();
    EXPECT_TRUE(artworks->empty()) << text;
  }
}

TEST_F(DbAssetQueryFilesTest, ArtworksAreOrderedByFolderNameThenHash) {
  exec("INSERT INTO artwork_cache (id, hash, data) VALUES "
       "(1, 'h-upper', X'01'), (2, 'h-lower', X'02'), (3, 'h-none', X'03'), (4, 'h-apple', X'04'), "
       "(5, 'h-accent', X'05')");
  insert_asset("/x/Doors/a.wav", ", artwork_id, library, channels", ", 1, '  Lib B ', 2");
  insert_asset("/x/Doors/b.wav", ", artwork_id, library, channels", ", 1, 'Lib A', 1");
  insert_asset("/y/doors/c.wav", ", artwork_id, library, channels", ", 2, '   ', NULL");
  insert_asset("/top.wav", ", artwork_id", ", 3");
  insert_asset("/z/Apple/d.wav", ", artwork_id", ", 4");
  insert_asset("/z/ÉCLAIR/e.wav", ", artwork_id", ", 5");

  auto artworks = list_unique_artworks_for_query(db(), "", {}, {}, {}, {}, {});
  ASSERT_TRUE(artworks) << artworks.error();
  std::vector<std::string> hashes;
  for (const auto& artwork : *artworks) hashes.push_back(artwork.hash);
  // "" < "apple" < "doors" (by hash) < "éclair" (lower-cased beyond ASCII, then bytewise).
  EXPECT_THAT(hashes, ElementsAre("h-none", "h-apple", "h-lower", "h-upper", "h-accent"));

  const auto& upper = (*artworks)[3];
  // The two rows merge into one entry that copies neither: the library comes from a.wav and the
  // channel count from b.wav. Each value is the smallest in its column when raw bytes are
  // compared, since the leading spaces put '  Lib B ' before 'Lib A'. The library is trimmed in
  // the result.
  EXPECT_EQ(upper, (UniqueArtworkDto{.hash = "h-upper",
                                     .library = "Lib B",
                                     .channels = 1,
                                     .asset_count = 2,
                                     .sample_path = "/x/Doors/a.wav",
                                     .folder_name = "Doors"}));
  // A library of blanks and NULL channels both come out as absent.
  const auto& lower = (*artworks)[2];
  EXPECT_EQ(lower.library, std::nullopt);
  EXPECT_EQ(lower.channels, std::nullopt);
  // "/top.wav" lies directly under the root, so it has no folder to name and sorts first.
  EXPECT_EQ((*artworks)[0].folder_name, std::nullopt);
  // Lower-casing serves the ordering only; the reported name keeps its case.
  EXPECT_EQ((*artworks)[4].folder_name, "ÉCLAIR");
}

}  // namespace
}  // namespace quillmar::db
