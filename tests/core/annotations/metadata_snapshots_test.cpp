/*
 * Checks how an asset's stored metadata is read back and how file chunks are backed up. A snapshot
 * is an ordered list of fields for display: columns of the assets table first, then dictionary
 * entries whose names are not yet taken, plus the artwork as a data URL. Writable metadata draws
 * on the same two sources but returns a map and leaves out less. The helpers fill the tables
 * directly, so a test can set a column, a dictionary value or an artwork on its own. Backups are
 * limited for each pair of path and chunk id, and a new one is stored together with the pruning of
 * the old or not at all.
 */
#include "core/annotations/metadata_snapshots.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/annotations/artwork_rows.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

using Fields = std::vector<AssetMetadataFieldDto>;
using testing::bytes_of;

class DbMetadataSnapshotsTest : public testing::LibraryTest {
 protected:
  DbMetadataSnapshotsTest() : LibraryTest({.empty_catalogue = true}) {}

  // An asset with every snapshot column empty but the required ones.
  void insert_asset(const std::string& id, int local_id, const std::string& path, bool deleted = false) {
    // The values are SQL expressions, which is why text carries its own quotes: "''" is an empty
    // string and NULL stands bare. The blank filename adds no field until a test sets one.
    insert_asset_row(id, path, {{"local_id", std::to_string(local_id)},
                                {"filename", "''"},
                                {"imported_at", "'now'"},
                                {"updated_at", "'now'"},
                                {"deleted_at", deleted ? "'2001-01-01'" : "NULL"}});
  }

  void add_value(int local_id, const std::string& name, const std::string& value) {
    auto done = db().with_connection([&](const Connection& conn) -> Result<void> {
      // Assets share one key row per name, so a second asset with the same name must not fail
      // here. "Artist" and "artist" are separate keys.
      auto key = conn.prepare("INSERT OR IGNORE INTO metadata_keys (name) VALUES (?1)");
      if (!key) return err(key.error());
      if (auto r = key->bind_all(name); !r) return r;
      if (auto r = key->run(); !r) return r;
      // The key id is looked up by name because an ignored insert yields no new row id to use.
      auto stmt = conn.prepare(
          "INSERT INTO asset_metadata_values (asset_id, key_id, value) "
          "VALUES (?1, (SELECT id FROM metadata_keys WHERE name = ?2), ?3)");
      if (!stmt) return err(stmt.error());
      if (auto r = stmt->bind_all(local_id, name, value); !r) return r;
      return stmt->run();
    });
    ASSERT_TRUE(done) << done.error();
  }

  // Links an asset to an artwork row and creates that row if the hash is new. With a known hash
  // the stored bytes stay and `data` is ignored, so different bytes need a different hash.
  void set_artwork(const std::string& asset_id, const std::string& hash, const std::vector<unsigned char>& data) {
    auto done = db().with_connection([&](const Connection& conn) -> Result<void> {
      auto stmt = conn.prepare("INSERT OR IGNORE INTO artwork_cache (hash, data) VALUES (?1, ?2)");
      if (!stmt) return err(stmt.error());
      if (auto r = stmt->bind(1, hash); !r) return r;
      if (auto r = stmt->bind_blob(2, data.data(), data.size()); !r) return r;
      if (auto r = stmt->run(); !r) return r;
      // Only the link is set. artwork_len stays as the test left it and need not agree with the
      // data.
      return conn.exec("UPDATE assets SET artwork_id = (SELECT id FROM artwork_cache WHERE hash = '" + hash +
                       "') WHERE id = '" + asset_id + "'");
    });
    ASSERT_TRUE(done) << done.error();
  }

  // Without a signature the stored state is returned with no comparison against a file. nullopt
  // means no match; a failed read gives it too, but marks the test as failed.
  std::optional<AssetMetadataSnapshotDto> snapshot(const std::string& path,
                                                   const std::optional<FileSignature>& signature = std::nullopt) {
    auto found = asset_metadata_snapshot_matching_file(db(), path, signature);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::nullopt;
  }
};

TEST_F(DbMetadataSnapshotsTest, SnapshotFieldsFollowTheColumnOrderAndSkipBlanks) {
  insert_asset("a1", 1, "/lib/a.wav");
  // The blank description, the zero rating and play count and the NULL last_played_at give no
  // field, whereas a sample rate of 0 still shows as "0 Hz". Blank values are skipped but others
  // are not trimmed, so ' creak ' keeps its spaces.
  exec("UPDATE assets SET filename = 'a.wav', audio_filetype = 'WAV', duration = '1.5', sample_rate = 0, "
       "bit_depth = 24, channels = 2, total_frames = 72000, library = 'Lib', category = 'DOOR', "
       "subcategory = 'WOOD', description = '  ', keywords = ' creak ', artist = 'Ann', publisher = 'Pub', "
       "url = 'https://x', super_tag = 'tag', mark_color = 'red', rating = 0, play_count = 0, "
       "last_played_at = NULL, is_favorite = 1, artwork_len = -1 WHERE id = 'a1'");
  auto found = snapshot("/lib/a.wav");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->asset_id, "a1");
  EXPECT_EQ(found->fields, (Fields{{"Filename", "a.wav"},
                                   {"AudioFiletype", "WAV"},
                                   {"Duration", "1.5"},
                                   {"SampleRate", "0 Hz"},
                                   {"BitDepth", "24 bit"},
                                   {"Channels", "2"},
                                   {"TotalFrames", "72000"},
                                   {"Library", "Lib"},
                                   {"Category", "DOOR"},
                                   {"SubCategory", "WOOD"},
                                   {"Keywords", " creak "},
                                   {"Artist", "Ann"},
                                   {"Publisher", "Pub"},
                                   {"URL", "https://x"},
                                   {"SuperTag", "tag"},
                                   {"MarkColor", "red"},
                                   {"Favorite", "Yes"}}));
  // The stored length of -1 is reported as 0.
  EXPECT_EQ(found->artwork_len, 0);
  EXPECT_FALSE(found->artwork_data_url);
  EXPECT_FALSE(found->artwork_hash);

  // The playback statistics row wins over the older columns; counts above 0 show.
  exec("UPDATE assets SET rating = 4, play_count = 2, last_played_at = 'old', is_favorite = 0 WHERE id = 'a1'");
  // asset_id 1 is the local_id of "a1". The row's 7 plays and its date replace the 2 and 'old' of
  // the columns, while the rating still comes from its column.
  exec("INSERT INTO asset_playback_stats (asset_id, play_count, last_played_at) VALUES (1, 7, '2024-05-01')");
  found = snapshot("/lib/a.wav");
  ASSERT_TRUE(found);
  EXPECT_THAT(Fields(found->fields.end() - 3, found->fields.end()),
              ElementsAre(AssetMetadataFieldDto{"Rating", "4"}, AssetMetadataFieldDto{"PlayCount", "7"},
                          AssetMetadataFieldDto{"LastPlayed", "2024-05-01"}));
}

TEST_F(DbMetadataSnapshotsTest, DictionaryEntriesFollowWithoutRepeatingNames) {
  insert_asset("a1", 1, "/lib/a.wav");
  insert_asset("a2", 2, "/lib/b.wav");
  exec("UPDATE assets SET filename = 'column.wav', artist = 'Column Artist' WHERE id = 'a1'");
  // Both assets get the same dictionary, so the difference between their snapshots comes from the
  // columns that only "a1" has.
  for (int local_id : {1, 2}) {
    add_value(local_id, "Filename", "dictionary.wav");
    add_value(local_id, "Artist", "Dictionary Artist");
    add_value(local_id, "artist", "lower");
    add_value(local_id, "bpm", "120");
    add_value(local_id, "Mood", "calm");
    // This entry and the three after it show in neither snapshot: a blank value, two names that
    // open with a bracket, and a value of 16385 characters.
    add_value(local_id, "Notes", " \t");
    add_value(local_id, "[iXML] Raw", "<xml/>");
    add_value(local_id, "(BWF) UMID", "umid");
    add_value(local_id, "Huge", std::string(16385, 'x'));
  }
  auto found = snapshot("/lib/a.wav");
  ASSERT_TRUE(found);
  // Filename and Artist are taken by the columns, so their dictionary values are dropped. "artist"
  // differs in case and counts as another name. The entries that remain are sorted ignoring case;
  // in byte order Mood would come before artist.
  EXPECT_EQ(found->fields, (Fields{{"Filename", "column.wav"},
                                   {"Artist", "Column Artist"},
                                   {"artist", "lower"},
                                   {"bpm", "120"},
                                   {"Mood", "calm"}}));
  // With empty columns the dictionary values show. "Artist" and "artist" are equal
  // ignoring case, so their relative order is not fixed.
  found = snapshot("/lib/b.wav");
  ASSERT_TRUE(found);
  // The size must be certain before the iterators below step past the first two fields.
  ASSERT_EQ(found->fields.size(), 5u);
  EXPECT_THAT(Fields(found->fields.begin(), found->fields.begin() + 2),
              UnorderedElementsAre(AssetMetadataFieldDto{"Artist", "Dictionary Artist"},
                                   AssetMetadataFieldDto{"artist", "lower"}));
  EXPECT_THAT(Fields(found->fields.begin() + 2, found->fields.end()),
              ElementsAre(AssetMetadataFieldDto{"bpm", "120"}, AssetMetadataFieldDto{"Filename", "dictionary.wav"},
                          AssetMetadataFieldDto{"Mood", "calm"}));
}

TEST_F(DbMetadataSnapshotsTest, PushRulesKeepTheFirstFieldOfAName) {
  Fields fields;
  push_metadata_snapshot_field(fields, "A", std::string("1"));
  push_metadata_snapshot_field(fields, "B", std::nullopt);
  push_metadata_snapshot_field(fields, "C", std::string("\u3000"));  // ideographic space only
  push_unique_metadata_snapshot_field(fields, "A", "2");
  push_unique_metadata_snapshot_field(fields, "a", "3");
  push_unique_metadata_snapshot_field(fields, "D", "");
  // The second "A" is dropped and the first value stays, while "a" is a new name because case
  // counts. The absent, the blank and the empty value add nothing.
  EXPECT_EQ(fields, (Fields{{"A", "1"}, {"a", "3"}}));
}

TEST_F(DbMetadataSnapshotsTest, ArtworkBecomesADataUrlByItsLeadingBytes) {
  insert_asset("a1", 1, "/lib/a.wav");
  exec("UPDATE assets SET artwork_len = 12 WHERE id = 'a1'");
  struct Case {
    std::string bytes;
    std::string url;
  };
  // A WebP file starts with RIFF, four size bytes and WEBP, 12 bytes in all. The case with exactly
  // those 12 still falls back to JPEG, and one byte more makes it WebP. Unknown bytes such as "BM"
  // are labelled JPEG as well.
  const std::vector<Case> cases = {
      {"\x89PNG", "data:image/png;base64,iVBORw=="},
      {"\xFF\xD8\xFF", "data:image/jpeg;base64,/9j/"},
      {"GIF89a", "data:image/gif;base64,R0lGODlh"},
      {"RIFF\x01\x02\x03\x04WEBPV", "data:image/webp;base64,UklGRgECAwRXRUJQVg=="},
      {"RIFF\x01\x02\x03\x04WEBP", "data:image/jpeg;base64,UklGRgECAwRXRUJQ"},  // too short for WebP
      {"BM", "data:image/jpeg;base64,Qk0="},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Every case needs its own hash, since a repeated one would leave the earlier bytes in place.
    set_artwork("a1", "hash" + std::to_string(i), bytes_of(cases[i].bytes));
    auto found = snapshot("/lib/a.wav");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->artwork_data_url, cases[i].url);
    EXPECT_EQ(found->artwork_hash, "hash" + std::to_string(i));
    // The length comes from the column: it stays 12 even for the 4 bytes of the PNG case.
    EXPECT_EQ(found->artwork_len, 12);
  }
}

TEST_F(DbMetadataSnapshotsTest, SignatureMustMatchTheStoredOne) {
  insert_asset("a1", 1, "/lib/a.wav");
  insert_asset("gone", 2, "/lib/gone.wav", /*deleted=*/true);
  // There is no WHERE, so the deleted asset gets the same values, and its absence below is due to
  // the deletion alone.
  exec("UPDATE assets SET file_size = 100, file_mtime = 1700000000, file_mtime_ns = 1700000000123456789");
  struct Case {
    std::string path;
    std::optional<FileSignature> signature;
    bool found;
  };
  // A signature is size, time in seconds and time in nanoseconds. Each refused one for a.wav
  // changes a single aspect: the size, the second, or only the fraction within the same second.
  const std::vector<Case> cases = {
      {"/lib/a.wav", std::nullopt, true},
      {"/lib/a.wav", FileSignature{100, 1700000000, 1700000000123456789}, true},
      {"/lib/a.wav", FileSignature{100, 1700000000, std::nullopt}, true},  // no nanoseconds to compare
      {"/lib/a.wav", FileSignature{101, 1700000000, 1700000000123456789}, false},
      {"/lib/a.wav", FileSignature{100, 1700000001, 1700000001123456789}, false},
      {"/lib/a.wav", FileSignature{100, 1700000000, 1700000000999999999}, false},  // same second, rewritten
      {"/lib/gone.wav", std::nullopt, false},
      {"/lib/missing.wav", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // -1 in the message stands for "no signature given".
    EXPECT_EQ(snapshot(c.path, c.signature).has_value(), c.found)
        << c.path << " " << (c.signature ? c.signature->file_size : -1);
  }
  exec("UPDATE assets SET file_mtime_ns = NULL");
  // With no stored nanoseconds, size and second decide alone, so the signature refused above now
  // matches.
  EXPECT_TRUE(snapshot("/lib/a.wav", FileSignature{100, 1700000000, 1700000000999999999}));
}

TEST_F(DbMetadataSnapshotsTest, SignatureFromDiskSeesASameSecondRewrite) {
  const auto file = home() / "a.wav";
  testing::write_file(file, "RIFF0000");
  auto set_mtime = [&](long nanos) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{1700000000, nanos}, {1700000000, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  set_mtime(100'000'000);
  insert_asset("a1", 1, file.string());
  // The row must exist by now, because this call stores the signature of the file on disk in it.
  // The next line then compares that stored copy with a fresh reading.
  ASSERT_TRUE(refresh_asset_file_signature(db(), file.string(), file));
  EXPECT_TRUE(snapshot(file.string(), file_signature(file)));

  testing::write_file(file, "RIFF1111");  // same size, same second
  // Writing sets the time to now, so it is put back into the same second, half a second after the
  // first. Both versions are 8 bytes long, which leaves the nanoseconds as the only difference.
  set_mtime(600'000'000);
  const auto signature = file_signature(file);
  ASSERT_TRUE(signature);
  // Confirms that the seconds are equal, so the refusal below can come only from the finer time.
  EXPECT_EQ(signature->file_mtime, 1700000000);
  EXPECT_FALSE(snapshot(file.string(), signature));
  EXPECT_TRUE(snapshot(file.string()));  // without a signature: the stored state
}

TEST_F(DbMetadataSnapshotsTest, SnapshotReadErrorsNameTheStep) {
  insert_asset("a1", 1, "/lib/a.wav");
  // The snapshot query also reads the playback statistics. Without that table the whole call
  // fails; it does not just leave out the play count.
  exec("DROP TABLE asset_playback_stats");
  auto found = asset_metadata_snapshot_matching_file(db(), "/lib/a.wav", std::nullopt);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "failed to read asset metadata snapshot: no such table: asset_playback_stats");
}

TEST_F(DbMetadataSnapshotsTest, WritableMetadataPutsColumnsOverDictionaryEntries) {
  insert_asset("a1", 1, "/lib/a.wav");
  // A column wins only if it holds more than blanks. The empty artist and the blank category give
  // way to the dictionary, keywords has no value in either place and is absent from the result,
  // and the description keeps its outer spaces.
  exec("UPDATE assets SET filename = 'a.wav', description = ' spaced ', fx_name = 'FX', artist = '', "
       "library = 'Lib', category = '  ', subcategory = 'WOOD', keywords = NULL, publisher = 'Pub' "
       "WHERE id = 'a1'");
  add_value(1, "Filename", "dictionary.wav");
  add_value(1, "Artist", "Dictionary Artist");
  add_value(1, "Category", "Dictionary Category");
  // Bracketed names and very long values are kept here, though a snapshot hides them. Of the
  // entries without a usable column, only the blank one is dropped.
  add_value(1, "[iXML] Raw", "<xml/>");
  add_value(1, "Blank", "   ");
  add_value(1, "Huge", std::string(20000, 'x'));
  add_value(1, "bpm", "120");

  auto metadata = writable_metadata_for_path(db(), "/lib/a.wav");
  ASSERT_TRUE(metadata) << metadata.error();
  // The result is a map, so this compares names and values but says nothing about the order of
  // columns and entries.
  const std::map<std::string, std::string> expected = {
      {"Artist", "Dictionary Artist"},
      {"Category", "Dictionary Category"},
      {"Description", " spaced "},
      {"FXName", "FX"},
      {"Filename", "a.wav"},
      {"Huge", std::string(20000, 'x')},
      {"Library", "Lib"},
      {"Publisher", "Pub"},
      {"SubCategory", "WOOD"},
      {"[iXML] Raw", "<xml/>"},
      {"bpm", "120"},
  };
  EXPECT_EQ(*metadata, expected);
}

TEST_F(DbMetadataSnapshotsTest, WritableMetadataErrors) {
  insert_asset("gone", 2, "/lib/gone.wav", /*deleted=*/true);
  // An unknown path and a deleted asset give the same error here, whereas a snapshot of either is
  // a success with no value.
  for (const char* path : {"/lib/missing.wav", "/lib/gone.wav"}) {
    auto metadata = writable_metadata_for_path(db(), path);
    ASSERT_FALSE(metadata) << path;
    EXPECT_EQ(metadata.error(), "未找到素材");
  }
  // The asset must exist, or the call could end with the not-found error and not reach the
  // metadata query.
  insert_asset("a1", 1, "/lib/a.wav");
  exec("DROP VIEW asset_metadata_fields");
  exec("DROP TABLE asset_metadata_values");
  auto metadata = writable_metadata_for_path(db(), "/lib/a.wav");
  ASSERT_FALSE(metadata);
  // Both the view and the table are gone, and the message names the table, which shows that the
  // query refers to it directly.
  EXPECT_EQ(metadata.error(), "failed to prepare metadata fields query: no such table: asset_metadata_values");
}

TEST_F(DbMetadataSnapshotsTest, ArtworkBytesForPath) {
  insert_asset("a1", 1, "/lib/a.wav");
  insert_asset("a2", 2, "/lib/b.wav");
  insert_asset("gone", 3, "/lib/gone.wav", /*deleted=*/true);
  set_artwork("a1", "h1", bytes_of("\x89PNG image"));
  // "h1" is already stored, so this only links the deleted asset to the same image. Its missing
  // result below is therefore due to the deletion and not to a lack of artwork.
  set_artwork("gone", "h1", bytes_of("\x89PNG image"));
  struct Case {
    std::string path;
    std::optional<std::vector<unsigned char>> bytes;
  };
  // No artwork, a deleted asset and an unknown path all succeed with no value, so a caller cannot
  // tell them apart.
  const std::vector<Case> cases = {
      {"/lib/a.wav", bytes_of("\x89PNG image")},
      {"/lib/b.wav", std::nullopt},
      {"/lib/gone.wav", std::nullopt},
      {"/lib/missing.wav", std::nullopt},
  };
  for (const auto& c : cases) {
    auto bytes = asset_artwork_bytes_for_path(db(), c.path);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, c.bytes) << c.path;
  }
}

TEST_F(DbMetadataSnapshotsTest, BackupsKeepTheNewestGenerationsPerPathAndChunk) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 4; ++i) {
    // The last argument is how many generations to keep. With 3, the fourth insert (i = 3) pushes
    // out gen0 and leaves gen1 to gen3.
    auto id = insert_metadata_backup(db(), "/lib/a.wav", "bext", bytes_of("gen" + std::to_string(i)), 1000 + i,
                                     1700000000 + i, 3);
    ASSERT_TRUE(id) << id.error();
    ids.push_back(*id);
  }
  // Another chunk id of the same file and the same chunk id of another file have limits of their
  // own, so neither insert removes a "bext" backup of a.wav.
  ASSERT_TRUE(insert_metadata_backup(db(), "/lib/a.wav", "LIST", bytes_of("list"), std::nullopt, std::nullopt, 3));
  ASSERT_TRUE(insert_metadata_backup(db(), "/lib/b.wav", "bext", bytes_of("other"), 1, 2, 3));
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[2], ids[3]);

  EXPECT_THAT(rows("SELECT asset_path, chunk_id, CAST(chunk_data AS TEXT), file_size, file_mtime "
                   "FROM asset_metadata_backups ORDER BY id"),
              ElementsAre("/lib/a.wav|bext|gen1|1001|1700000001", "/lib/a.wav|bext|gen2|1002|1700000002",
                          "/lib/a.wav|bext|gen3|1003|1700000003", "/lib/a.wav|LIST|list|NULL|NULL",
                          "/lib/b.wav|bext|other|1|2"));
  // The oldest survivor still has the id returned for gen1, so pruning deletes rows and does not
  // rewrite them.
  EXPECT_EQ(rows("SELECT MIN(id) FROM asset_metadata_backups WHERE chunk_id = 'bext' AND asset_path = '/lib/a.wav'"),
            std::vector<std::string>{std::to_string(ids[1])});

  // keep 0 prunes nothing; an empty chunk is stored as an empty blob.
  ASSERT_TRUE(insert_metadata_backup(db(), "/lib/a.wav", "bext", {}, std::nullopt, std::nullopt, 0));
  // The three kept generations and the new one make 4. The sum of 0 shows that no chunk is NULL,
  // which matters because SQLite stores NULL when a blob is bound from a null pointer, as an empty
  // vector may supply.
  EXPECT_THAT(rows("SELECT COUNT(*), SUM(chunk_data IS NULL), MIN(length(chunk_data)) FROM asset_metadata_backups "
                   "WHERE asset_path = '/lib/a.wav' AND chunk_id = 'bext'"),
              ElementsAre("4|0|0"));
}

TEST_F(DbMetadataSnapshotsTest, FailedPruneUndoesTheNewBackup) {
  // With a limit of 1, the next insert for this path and chunk has to delete this row. The trigger
  // comes afterwards and refuses exactly that delete.
  ASSERT_TRUE(insert_metadata_backup(db(), "/lib/a.wav", "bext", bytes_of("old"), 1, 1, 1));
  exec("CREATE TRIGGER refuse BEFORE DELETE ON asset_metadata_backups BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto id = insert_metadata_backup(db(), "/lib/a.wav", "bext", bytes_of("new"), 1, 1, 1);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "failed to prune old backups: refused");
  // The new row was inserted before the prune failed, so finding only "old" shows that the insert
  // was rolled back.
  EXPECT_THAT(rows("SELECT CAST(chunk_data AS TEXT) FROM asset_metadata_backups"), ElementsAre("old"));
  // A transaction left open would make the next BEGIN on this connection fail, so the error path
  // has to close it.
  bool in_transaction = db().with_connection([](const Connection& conn) { return conn.in_transaction(); });
  EXPECT_FALSE(in_transaction);
}

}  // namespace
}  // namespace quillmar::db
