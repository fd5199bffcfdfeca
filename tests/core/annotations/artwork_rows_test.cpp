#include "core/annotations/artwork_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using Bytes = std::vector<unsigned char>;
using testing::bytes_of;
using namespace std::string_view_literals;

constexpr const char* kNoAsset = "未找到素材";

std::vector<std::string> texts_of(const std::vector<Result<void>>& results) {
  std::vector<std::string> texts;
  for (const auto& result : results) texts.push_back(result ? "ok" : result.error());
  return texts;
}

// Starts from an empty catalogue; tests add their own assets.
class ArtworkRowsTest : public testing::LibraryTest {
 protected:
  ArtworkRowsTest() : LibraryTest({.empty_catalogue = true}) {}

  // `extra` is SQL for (deleted_at, parse_status, artwork_id, artwork_len).
  void insert_asset(const std::string& path, const std::string& extra = "NULL, 'ok', NULL, 0", int64_t size = 100,
                    int64_t mtime = 1700000000) {
    exec("INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, deleted_at, parse_status, "
         "artwork_id, artwork_len, file_size, file_mtime) VALUES ('id:" + path +
         "', (SELECT COALESCE(MAX(local_id), 0) + 1 FROM assets), '" + path +
         "', 'f.wav', datetime('now'), datetime('now'), " + extra + ", " + std::to_string(size) + ", " +
         std::to_string(mtime) + ")");
  }

  // Makes the next commit fail: an insert into artwork_cache leaves a dangling deferred reference.
  void break_commit_after_artwork_insert() {
    exec("CREATE TABLE test_guard (asset_id TEXT REFERENCES assets(id) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER test_break_commit AFTER INSERT ON artwork_cache "
         "BEGIN INSERT INTO test_guard VALUES ('no-such-asset'); END");
  }
};

// --- Hashing, format words, data URLs ---------------------------------------------------------

TEST(ArtworkRowsFormatTest, SniffsFormatsFromTheFirstBytes) {
  struct Case {
    Bytes bytes;
    std::string format, mime;
  };
  const std::vector<Case> cases = {
      {{0x89, 'P', 'N', 'G'}, "png", "image/png"},
      {{0x89, 'P', 'N'}, "unknown", "image/jpeg"},
      {{0xFF, 0xD8, 0xFF}, "jpeg", "image/jpeg"},
      {{0xFF, 0xD8}, "unknown", "image/jpeg"},
      {bytes_of("GIF89a"), "gif", "image/gif"},
      {bytes_of("RIFF\x10\0\0\0WEBPV"sv), "webp", "image/webp"},
      {bytes_of("RIFF\x10\0\0\0WEBP"sv), "unknown", "image/jpeg"},  // 12 bytes: too short
      {bytes_of("RIFF\x10\0\0\0WAVEf"sv), "unknown", "image/jpeg"},
      {bytes_of("hello"), "unknown", "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + " " + std::to_string(c.bytes.size()));
    EXPECT_EQ(sniff_artwork_format(c.bytes), c.format);
    auto url = blob_to_data_url(c.bytes);
    ASSERT_TRUE(url.has_value());
    EXPECT_THAT(*url, StartsWith("data:" + c.mime + ";base64,"));
  }
}

TEST(ArtworkRowsFormatTest, DataUrlIsStandardPaddedBase64AndEmptyBytesHaveNone) {
  EXPECT_EQ(blob_to_data_url(Bytes{0xFF, 0xD8, 0xFF}), "data:image/jpeg;base64,/9j/");
  EXPECT_EQ(blob_to_data_url(bytes_of("hello")), "data:image/jpeg;base64,aGVsbG8=");
  EXPECT_EQ(blob_to_data_url(Bytes{0xFB, 0xFF}), "data:image/jpeg;base64,+/8=");
  EXPECT_EQ(blob_to_data_url(Bytes(100, 'a'))->find('\n'), std::string::npos);
  EXPECT_EQ(blob_to_data_url(Bytes{}), std::nullopt);
}

TEST(ArtworkRowsFormatTest, HashIsLowerCaseSha256) {
  EXPECT_EQ(artwork_hash(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// --- Storing one image for many assets --------------------------------------------------------

TEST_F(ArtworkRowsTest, SharedImageIsStoredOnceAndLinkedToEveryAsset) {
  insert_asset("/lib/a.wav");
  insert_asset("/lib/b.wav");
  const Bytes image = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  const std::vector<std::string> paths = {"/lib/a.wav", "/lib/b.wav"};

  ::testing::internal::CaptureStderr();
  auto results = upsert_shared_artwork(db(), image, paths);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("reason=upsert_shared_artwork"));
  EXPECT_THAT(texts_of(results), ElementsAre("ok", "ok"));
  EXPECT_THAT(rows("SELECT hash, format, length(data) FROM artwork_cache"),
              ElementsAre(artwork_hash(image) + "|jpeg|7"));
  EXPECT_THAT(rows("SELECT path, artwork_id = (SELECT id FROM artwork_cache), artwork_len FROM assets ORDER BY path"),
              ElementsAre("/lib/a.wav|1|7", "/lib/b.wav|1|7"));

  auto url = asset_artwork_data_url(db(), "/lib/b.wav");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, blob_to_data_url(image));
}

TEST_F(ArtworkRowsTest, AKnownImageKeepsItsFirstRow) {
  insert_asset("/lib/a.wav");
  const Bytes image = bytes_of("GIF89a-pixels");
  const std::vector<std::string> paths = {"/lib/a.wav"};
  ASSERT_THAT(texts_of(upsert_shared_artwork(db(), image, paths)), ElementsAre("ok"));
  exec("UPDATE artwork_cache SET format = NULL, created_at = '2020-01-01 00:00:00'");
  ASSERT_THAT(texts_of(upsert_shared_artwork(db(), image, paths)), ElementsAre("ok"));
  EXPECT_THAT(rows("SELECT count(*), format, created_at FROM artwork_cache"), ElementsAre("1|NULL|2020-01-01 00:00:00"));
}

TEST_F(ArtworkRowsTest, SharedWriteOfNothingChangesNothing) {
  insert_asset("/lib/a.wav");
  const std::vector<std::string> paths = {"/lib/a.wav", "/lib/none.wav"};
  EXPECT_THAT(upsert_shared_artwork(db(), bytes_of("img"), {}), IsEmpty());
  EXPECT_THAT(texts_of(upsert_shared_artwork(db(), Bytes{}, paths)), ElementsAre("ok", "ok"));
  EXPECT_THAT(rows("SELECT count(*) FROM artwork_cache"), ElementsAre("0"));
  EXPECT_THAT(rows("SELECT artwork_id, artwork_len FROM assets"), ElementsAre("NULL|0"));
}

TEST_F(ArtworkRowsTest, SharedLinkToAPathWithoutAssetIsReportedNotFound) {
  insert_asset("/lib/a.wav");
  const std::vector<std::string> paths = {"/lib/none.wav", "/lib/a.wav"};
  auto results = upsert_shared_artwork(db(), bytes_of("img"), paths);
  EXPECT_THAT(texts_of(results), ElementsAre(kNoAsset, "ok"));
  EXPECT_THAT(rows("SELECT artwork_len FROM assets"), ElementsAre("3"));

  // Nothing linked at all: the memory index is left alone.
  const std::vector<std::string> missing = {"/lib/none.wav"};
  ::testing::internal::CaptureStderr();
  EXPECT_THAT(texts_of(upsert_shared_artwork(db(), bytes_of("other"), missing)), ElementsAre(kNoAsset));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("reason=upsert_shared_artwork")));
}

TEST_F(ArtworkRowsTest, OneFailingLinkDoesNotStopTheOthers) {
  insert_asset("/lib/a.wav");
  insert_asset("/lib/bad.wav");
  insert_asset("/lib/c.wav");
  exec("CREATE TRIGGER test_refuse BEFORE UPDATE ON assets WHEN OLD.path = '/lib/bad.wav' "
       "BEGIN SELECT RAISE(ABORT, 'asset locked'); END");
  const std::vector<std::string> paths = {"/lib/a.wav", "/lib/bad.wav", "/lib/c.wav"};
  EXPECT_THAT(texts_of(upsert_shared_artwork(db(), bytes_of("img"), paths)),
              ElementsAre("ok", "failed to link artwork: asset locked", "ok"));
  EXPECT_THAT(rows("SELECT path, artwork_len FROM assets ORDER BY path"),
              ElementsAre("/lib/a.wav|3", "/lib/bad.wav|0", "/lib/c.wav|3"));
}

TEST_F(ArtworkRowsTest, SharedWriteFailuresOfTheWholeTransactionReachEveryPath) {
  insert_asset("/lib/a.wav");
  const std::vector<std::string> paths = {"/lib/a.wav", "/lib/none.wav"};

  exec("CREATE TRIGGER test_refuse BEFORE INSERT ON artwork_cache BEGIN SELECT RAISE(ABORT, 'cache locked'); END");
  EXPECT_THAT(texts_of(upsert_shared_artwork(db(), bytes_of("img"), paths)),
              ElementsAre("failed to insert artwork: cache locked", "failed to insert artwork: cache locked"));
  exec("DROP TRIGGER test_refuse");

  break_commit_after_artwork_insert();
  ::testing::internal::CaptureStderr();
  auto results = upsert_shared_artwork(db(), bytes_of("img"), paths);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("reason=upsert_shared_artwork")));
  const std::string commit_error = "failed to commit shared artwork: FOREIGN KEY constraint failed";
  EXPECT_THAT(texts_of(results), ElementsAre(commit_error, commit_error));
  EXPECT_THAT(rows("SELECT count(*) FROM artwork_cache"), ElementsAre("0"));
  EXPECT_THAT(rows("SELECT artwork_id, artwork_len FROM assets"), ElementsAre("NULL|0"));
  db().with_connection([](const Connection& conn) {
    EXPECT_FALSE(conn.in_transaction());
    return 0;
  });
}

// --- Batch of extracted images ------------------------------------------------------------------

TEST_F(ArtworkRowsTest, BatchStoresEachImageOnceAndSkipsEmptyItems) {
  insert_asset("/lib/a.wav");
  insert_asset("/lib/b.wav");
  insert_asset("/lib/c.wav", "NULL, 'ok', NULL, 0");
  const Bytes png = {0x89, 'P', 'N', 'G', 9};
  const std::vector<ArtworkBatchItem> items = {
      {"/lib/a.wav", png}, {"/lib/b.wav", png}, {"/lib/c.wav", {}}, {"/lib/none.wav", bytes_of("x")}};

  ::testing::internal::CaptureStderr();
  auto results = upsert_artwork_batch_inner(db(), items);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("reason=")));
  EXPECT_THAT(texts_of(results), ElementsAre("ok", "ok", "ok", "ok"));
  EXPECT_THAT(rows("SELECT hash, format FROM artwork_cache ORDER BY id"),
              ElementsAre(artwork_hash(png) + "|png", artwork_hash(bytes_of("x")) + "|unknown"));
  EXPECT_THAT(rows("SELECT path, artwork_id, artwork_len FROM assets ORDER BY path"),
              ElementsAre("/lib/a.wav|1|5", "/lib/b.wav|1|5", "/lib/c.wav|NULL|0"));
  EXPECT_THAT(upsert_artwork_batch_inner(db(), {}), IsEmpty());
}

TEST_F(ArtworkRowsTest, BatchItemFailuresStayWithTheirItem) {
  insert_asset("/lib/a.wav");
  insert_asset("/lib/b.wav");
  insert_asset("/lib/c.wav");
  exec("CREATE TRIGGER test_refuse_insert BEFORE INSERT ON artwork_cache WHEN NEW.format = 'gif' "
       "BEGIN SELECT RAISE(ABORT, 'no gifs'); END;"
       "CREATE TRIGGER test_refuse_link BEFORE UPDATE ON assets WHEN OLD.path = '/lib/c.wav' "
       "BEGIN SELECT RAISE(ABORT, 'asset locked'); END");
  const std::vector<ArtworkBatchItem> items = {
      {"/lib/a.wav", bytes_of("GIF8a")}, {"/lib/b.wav", bytes_of("img")}, {"/lib/c.wav", bytes_of("img")}};
  EXPECT_THAT(texts_of(upsert_artwork_batch_inner(db(), items)),
              ElementsAre("failed to insert artwork: no gifs", "ok", "failed to link artwork: asset locked"));
  EXPECT_THAT(rows("SELECT path, artwork_len FROM assets ORDER BY path"),
              ElementsAre("/lib/a.wav|0", "/lib/b.wav|3", "/lib/c.wav|0"));
}

TEST_F(ArtworkRowsTest, BatchCommitFailureReachesEveryItemAndStoresNothing) {
  insert_asset("/lib/a.wav");
  break_commit_after_artwork_insert();
  const std::vector<ArtworkBatchItem> items = {{"/lib/a.wav", bytes_of("img")}, {"/lib/b.wav", {}}};
  const std::string commit_error = "failed to commit artwork batch: FOREIGN KEY constraint failed";
  EXPECT_THAT(texts_of(upsert_artwork_batch_inner(db(), items)), ElementsAre(commit_error, commit_error));
  EXPECT_THAT(rows("SELECT count(*) FROM artwork_cache"), ElementsAre("0"));
  EXPECT_THAT(rows("SELECT artwork_len FROM assets"), ElementsAre("0"));
}

// --- Reading images and thumbnails --------------------------------------------------------------

TEST_F(ArtworkRowsTest, FullImageIsReadByHash) {
  insert_asset("/lib/a.wav");
  const Bytes image = bytes_of("\x89PNG-data");
  const std::vector<std::string> paths = {"/lib/a.wav"};
  ASSERT_THAT(texts_of(upsert_shared_artwork(db(), image, paths)), ElementsAre("ok"));

  auto read = read_artwork_bytes(db(), artwork_hash(image));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (StoredArtwork{.data = image, .format = "png"}));

  exec("UPDATE artwork_cache SET format = NULL");
  read = read_artwork_bytes(db(), artwork_hash(image));
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->format, "");

  auto none = read_artwork_bytes(db(), artwork_hash(bytes_of("other")));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(ArtworkRowsTest, ThumbnailsAreKeyedByHashAndSizeAndReplaced) {
  const std::string hash = artwork_hash(bytes_of("img"));
  ASSERT_TRUE(write_scaled_artwork(db(), hash, 64, bytes_of("first"), "image/png"));
  exec("UPDATE scaled_artwork_cache SET created_at = '2020-01-01 00:00:00'");
  ASSERT_TRUE(write_scaled_artwork(db(), hash, 64, bytes_of("second"), "image/png"));
  ASSERT_TRUE(write_scaled_artwork(db(), hash, 128, bytes_of("big"), "image/png"));

  EXPECT_THAT(rows("SELECT dimension, data, created_at > '2020-01-01 00:00:00' FROM scaled_artwork_cache "
                   "ORDER BY dimension"),
              ElementsAre("64|second|1", "128|big|1"));
  auto read = read_scaled_artwork(db(), hash, 64);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (StoredArtwork{.data = bytes_of("second"), .format = "image/png"}));
  auto none = read_scaled_artwork(db(), hash, 32);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  exec("CREATE TRIGGER test_refuse BEFORE INSERT ON scaled_artwork_cache BEGIN SELECT RAISE(ABORT, 'full'); END");
  auto failed = write_scaled_artwork(db(), hash, 16, bytes_of("x"), "image/png");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to write scaled artwork: full");
}

TEST_F(ArtworkRowsTest, AssetArtworkByPath) {
  insert_asset("/lib/art.wav");
  insert_asset("/lib/soft.wav");
  insert_asset("/lib/plain.wav");
  const Bytes image = {0xFF, 0xD8, 0xFF, 7};
  const std::vector<std::string> paths = {"/lib/art.wav", "/lib/soft.wav"};
  ASSERT_THAT(texts_of(upsert_shared_artwork(db(), image, paths)), ElementsAre("ok", "ok"));
  exec("UPDATE assets SET deleted_at = '2024-01-01 00:00:00' WHERE path = '/lib/soft.wav'");

  struct Case {
    std::string path;
    std::optional<std::string> url;
    std::optional<Bytes> bytes;
  };
  const std::vector<Case> cases = {
      {"/lib/art.wav", blob_to_data_url(image), image},
      {"/lib/soft.wav", blob_to_data_url(image), std::nullopt},  // trash still shows it; the writer skips it
      {"/lib/plain.wav", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = asset_artwork_data_url(db(), c.path);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, c.url);
    auto bytes = asset_artwork_bytes_for_path(db(), c.path);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, c.bytes);
  }

  auto unknown_url = asset_artwork_data_url(db(), "/lib/none.wav");
  ASSERT_FALSE(unknown_url);
  EXPECT_THAT(unknown_url.error(), StartsWith("failed to read asset artwork: "));
  auto unknown_bytes = asset_artwork_bytes_for_path(db(), "/lib/none.wav");
  ASSERT_TRUE(unknown_bytes) << unknown_bytes.error();
  EXPECT_EQ(*unknown_bytes, std::nullopt);
}

// --- Assets still lacking artwork ---------------------------------------------------------------

TEST_F(ArtworkRowsTest, MissingArtworkCountsVisibleAssetsWithoutUsableImages) {
  insert_asset("/lib/with.wav");
  const std::vector<std::string> paths = {"/lib/with.wav"};
  ASSERT_THAT(texts_of(upsert_shared_artwork(db(), bytes_of("img"), paths)), ElementsAre("ok"));
  const std::string art_id = rows("SELECT id FROM artwork_cache")[0];
  insert_asset("/lib/none.wav");
  insert_asset("/lib/zero-len.wav", "NULL, 'ok', " + art_id + ", 0");
  insert_asset("/lib/dangling.wav", "NULL, 'ok', 999, 5");
  insert_asset("/lib/deleted.wav", "'2024-01-01 00:00:00', 'ok', NULL, 0");
  insert_asset("/lib/placeholder.wav", "NULL, 'placeholder', NULL, 0");

  auto count = count_assets_missing_artwork(db());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 3u);
  auto all = asset_paths_missing_artwork_all(db());
  ASSERT_TRUE(all) << all.error();
  EXPECT_THAT(*all, UnorderedElementsAre("/lib/none.wav", "/lib/zero-len.wav", "/lib/dangling.wav"));
}

TEST_F(ArtworkRowsTest, MissingArtworkBySignatureMatchesStoredSignatures) {
  insert_asset("/lib/match.wav", "NULL, 'ok', NULL, 0", 100, 1700000000);
  insert_asset("/lib/size.wav", "NULL, 'ok', NULL, 0", 100, 1700000000);
  insert_asset("/lib/time.wav", "NULL, 'ok', NULL, 0", 100, 1700000000);
  insert_asset("/lib/deleted.wav", "'2024-01-01 00:00:00', 'ok', NULL, 0", 100, 1700000000);
  insert_asset("/lib/placeholder.wav", "NULL, 'placeholder', NULL, 0", 100, 1700000000);
  insert_asset("/lib/has-art.wav", "NULL, 'ok', NULL, 0", 100, 1700000000);
  const std::vector<std::string> art = {"/lib/has-art.wav"};
  ASSERT_THAT(texts_of(upsert_shared_artwork(db(), bytes_of("img"), art)), ElementsAre("ok"));

  const std::vector<PathFileSignature> signatures = {
      {.path = "/lib/match.wav", .file_size = 100, .file_mtime = 1700000000, .file_mtime_ns = 1},
      {.path = "/lib/size.wav", .file_size = 101, .file_mtime = 1700000000, .file_mtime_ns = std::nullopt},
      {.path = "/lib/time.wav", .file_size = 100, .file_mtime = 1700000001, .file_mtime_ns = std::nullopt},
      {.path = "/lib/deleted.wav", .file_size = 100, .file_mtime = 1700000000, .file_mtime_ns = std::nullopt},
      {.path = "/lib/placeholder.wav", .file_size = 100, .file_mtime = 1700000000, .file_mtime_ns = std::nullopt},
      {.path = "/lib/has-art.wav", .file_size = 100, .file_mtime = 1700000000, .file_mtime_ns = std::nullopt},
      {.path = "/lib/unknown.wav", .file_size = 100, .file_mtime = 1700000000, .file_mtime_ns = std::nullopt},
      {.path = "/lib/match.wav", .file_size = 100, .file_mtime = 1700000000, .file_mtime_ns = std::nullopt},
  };
  auto found = asset_paths_missing_artwork_for_file_signatures(db(), signatures);
  ASSERT_TRUE(found) << found.error();
  // The placeholder row is not excluded by this lookup.
  EXPECT_THAT(*found, ElementsAre("/lib/match.wav", "/lib/placeholder.wav"));

  auto none = asset_paths_missing_artwork_for_file_signatures(db(), {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_THAT(*none, IsEmpty());
}

int trace_statement(unsigned type, void* context, void* statement, void*) {
  if (type == SQLITE_TRACE_STMT) {
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    if (std::string_view(sqlite3_sql(stmt)).starts_with("WITH input")) {
      static_cast<std::vector<int>*>(context)->push_back(sqlite3_bind_parameter_count(stmt));
    }
  }
  return 0;
}

TEST_F(ArtworkRowsTest, SignatureLookupRunsInChunksOfThreeHundred) {
  std::vector<PathFileSignature> signatures;
  exec("BEGIN");
  for (int i = 0; i < 301; ++i) {
    const std::string path = "/lib/" + std::to_string(1000 + i) + ".wav";
    insert_asset(path);
    signatures.push_back({.path = path, .file_size = 100, .file_mtime = 1700000000, .file_mtime_ns = std::nullopt});
  }
  exec("COMMIT");

  std::vector<int> statements;
  auto found = db().with_connection([&](const Connection& conn) {
    sqlite3_trace_v2(conn.get(), SQLITE_TRACE_STMT, trace_statement, &statements);
    auto result = asset_paths_missing_artwork_for_file_signatures_on(conn, signatures);
    sqlite3_trace_v2(conn.get(), 0, nullptr, nullptr);
    return result;
  });
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->size(), 301u);
  EXPECT_EQ(*found->rbegin(), "/lib/1300.wav");
  EXPECT_THAT(statements, ElementsAre(900, 3));
}

TEST_F(ArtworkRowsTest, MissingArtworkQueryFailuresNameTheQuery) {
  exec("DROP TABLE artwork_cache");
  auto count = count_assets_missing_artwork(db());
  ASSERT_FALSE(count);
  EXPECT_THAT(count.error(), StartsWith("failed to count missing artwork: no such table"));
  auto all = asset_paths_missing_artwork_all(db());
  ASSERT_FALSE(all);
  EXPECT_THAT(all.error(), StartsWith("failed to prepare missing artwork query: no such table"));
  auto by_signature = asset_paths_missing_artwork_for_file_signatures(
      db(), {{.path = "/a", .file_size = 1, .file_mtime = 1, .file_mtime_ns = std::nullopt}});
  ASSERT_FALSE(by_signature);
  EXPECT_THAT(by_signature.error(), StartsWith("failed to prepare missing artwork query: no such table"));
  auto read = read_artwork_bytes(db(), "x");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), StartsWith("failed to read artwork bytes: no such table"));
}

}  // namespace
}  // namespace quillmar::db
