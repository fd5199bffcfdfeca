/*
 * Writes batches of parsed audio files into a real SQLite library and checks what the rows, tags,
 * metadata values, folder counts, change counter and full-text index hold afterwards. The fixture
 * hands the batch a sleep that only records its pauses, and reads tables back as '|'-joined text.
 * Temporary triggers raise errors inside the write, which lets a test choose the table and the
 * value that fail. A batch is first written straight through; if a file fails and the transaction
 * survives, everything is rolled back and written again with a savepoint per file, so both routes
 * need covering. The last tests call the smaller helpers directly: duration parsing, hashing,
 * folder count deltas, id lookups and tag syncing.
 */
#include "core/catalogue/asset_batch.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/annotations/asset_tags.h"
#include "core/db/maintenance.h"
#include "core/db/search_index_rebuild.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

using Fields = std::vector<MetadataField>;
using Locators = std::vector<std::optional<PortableLocator>>;

// The members are filled by position, so the three numbers must stay in the order the struct
// declares them. A file made without fields matters in many tests: importing it again clears the
// columns, tags and import values that an earlier import stored.
ParsedAssetOwned parsed(std::string path, Fields fields = {}) {
  return ParsedAssetOwned{std::move(path), std::move(fields), 1000, 1700000000, 0};
}

// The key serves as both relative path and lookup key. The hash covers root and key but no mount
// point, so the same pair gives the same locator wherever the file is found.
PortableLocator locator(std::string root, std::string key) {
  return PortableLocator{root, key, key, stable_parts_hash({root, key})};
}

// Flattens the results to one string per input file, in input order, so a single comparison covers
// the count, the order and the exact error texts.
std::vector<std::string> messages(const AssetBatchUpsertResult& result) {
  std::vector<std::string> out;
  for (const auto& one : result.results) out.push_back(one ? "ok" : one.error());
  return out;
}

class DbAssetBatchTest : public testing::LibraryTest {
 protected:
  // Entry i of the locators belongs to asset i, with nullopt for a file that has none; an empty
  // list leaves the whole batch without locators.
  AssetBatchUpsertResult upsert(const std::vector<ParsedAssetOwned>& assets, const Locators& locators = {}) {
    return upsert_parsed_assets_batch_with_optional_locators(db(), assets, locators, record_sleep());
  }

  // Stands in for the real pause, so retries cost no time. The pause is recorded before the hook
  // runs, which means a hook that looks at sleeps_.size() already counts the current one. The
  // function holds a pointer to the fixture and must not outlive it.
  BusyRetrySleep record_sleep() {
    return [this](std::chrono::milliseconds pause) {
      sleeps_.push_back(pause);
      if (on_sleep_) on_sleep_();
    };
  }

  std::string one(std::string_view sql) {
    auto found = rows(sql);
    return found.empty() ? "<none>" : found.front();
  }

  // Stored import metadata values of the asset at `path`, "key=value".
  std::vector<std::string> metadata(std::string_view path) {
    // The path is pasted between single quotes, so a path given here must not contain one.
    // Ordering by key name makes the result comparable with a fixed list.
    return rows(fmt::format(
        "SELECT k.name || '=' || v.value FROM asset_metadata_values v JOIN metadata_keys k ON k.id = v.key_id "
        "JOIN assets a ON a.local_id = v.asset_id WHERE a.path = '{}' ORDER BY k.name",
        path));
  }

  std::vector<std::string> folder_counts() { return rows("SELECT path, asset_count FROM asset_directories ORDER BY path"); }

  // The assertion returns from this helper alone when the query fails; the calling test carries
  // on.
  void expect_folder_counts_exact() {
    auto mismatches = db().with_connection([](const Connection& conn) { return count_directory_mismatches(conn); });
    ASSERT_TRUE(mismatches) << mismatches.error();
    EXPECT_EQ(*mismatches, 0);
  }

  // The paths whose full-text entry matches `query`.
  std::vector<std::string> found(std::string_view query) {
    return rows(fmt::format("SELECT path FROM assets_fts WHERE assets_fts MATCH '{}' ORDER BY path", query));
  }

  // Every (term, row, column, position) the full-text index holds, rows named by path.
  std::vector<std::string> index_terms() {
    // The instance form of fts5vocab yields one row per occurrence of a term, so a word indexed
    // twice for a row is seen as two. The table is made in temp to leave the library's schema
    // untouched, which is why the index has to be named together with its database, main.
    exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.index_terms USING fts5vocab(main, assets_fts, instance)");
    return rows("SELECT t.term, a.path, t.col, t.offset FROM temp.index_terms t JOIN assets a ON a.rowid = t.doc "
                "ORDER BY 1, 2, 3, 4");
  }

  // The SQL text is compared along with the name, so a trigger put back with a different body is
  // noticed too.
  std::vector<std::string> index_triggers() {
    return rows("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'assets' "
                "AND name LIKE 'assets_fts_%' ORDER BY name");
  }

  // The index holds what a refill from the rows makes (one entry per visible row, with
  // its current values), passes its own check, and keeps its triggers.
  void expect_index_agrees_with_rows(const std::vector<std::string>& triggers) {
    // FTS5 takes commands as inserts into the column named after the table. This one makes the
    // statement fail when the index is inconsistent in itself; agreement with the rows is tested
    // by the refill below.
    exec("INSERT INTO assets_fts(assets_fts) VALUES('integrity-check')");
    // The docsize table has one row per indexed document, so a count that is too high reveals
    // entries left behind for deleted or placeholder rows.
    EXPECT_EQ(one("SELECT COUNT(*) FROM assets_fts_docsize"),
              one("SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder'"));
    EXPECT_EQ(index_triggers(), triggers);
    const auto kept = index_terms();
    // The refill replaces the very index under test, so it runs inside a savepoint and is taken
    // back before the test goes on. ROLLBACK TO undoes the changes but leaves the savepoint open;
    // RELEASE is what closes it.
    exec("SAVEPOINT refill");
    exec("INSERT INTO assets_fts(assets_fts) VALUES('delete-all')");
    exec(fts_repopulate_sql());
    const auto refilled = index_terms();
    exec("ROLLBACK TO refill");
    exec("RELEASE refill");
    EXPECT_EQ(kept, refilled);
  }

  std::vector<std::chrono::milliseconds> sleeps_;
  std::function<void()> on_sleep_;
};

TEST_F(DbAssetBatchTest, EmptyBatchReturnsNothing) {
  // A batch that writes nothing must leave the change counter where it was.
  const std::string version = one("SELECT value FROM meta WHERE key = 'assets_version'");
  auto result = upsert({});
  EXPECT_TRUE(result.results.empty());
  EXPECT_EQ(result.inserted + result.updated + result.duplicate_paths, 0u);
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'assets_version'"), version);
}

TEST_F(DbAssetBatchTest, CountsInsertsUpdatesAndDuplicatePathsAndKeepsRowIdentity) {
  ::testing::internal::CaptureStderr();
  auto first = upsert({parsed("/lib/x/a.wav", {{"Category", "RAIN"}}), parsed("/lib/x/b.wav"),
                       parsed("/lib/x/a.wav", {{"Category", "WIND"}})});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages(first), (std::vector<std::string>{"ok", "ok", "ok"}));
  // The three files split into two inserts and one duplicate: the second a.wav does not count as
  // an update, although its WIND replaces RAIN. fields_seen is 2 because both Category fields are
  // counted, the replaced one included.
  EXPECT_EQ(first.inserted, 2u);
  EXPECT_EQ(first.updated, 0u);
  EXPECT_EQ(first.duplicate_paths, 1u);
  EXPECT_NE(log.find("[Quillmar][db] upsert_assets_batch mode=fast_core rows=3 inserted=2 updated=0 "
                     "duplicate_paths=1 fields_seen=2 elapsed_ms="),
            std::string::npos)
      << log;

  // Without a locator the id is derived from the path, so importing the same path again leads to
  // the same id.
  const std::string a_id = "asset-" + stable_parts_hash({"/lib/x/a.wav"});
  EXPECT_EQ(one("SELECT id, local_id, category, parse_status FROM assets WHERE path = '/lib/x/a.wav'"),
            a_id + "|1|WIND|ok");
  EXPECT_EQ(one("SELECT local_id FROM assets WHERE path = '/lib/x/b.wav'"), "2");
  EXPECT_EQ(folder_counts(), std::vector<std::string>{"/lib/x|2"});

  // User annotations and the first import time survive a re-import.
  exec("UPDATE assets SET rating = 5, imported_at = '2000-01-01 00:00:00', file_mtime_ns = 7 WHERE local_id = 1");
  auto second = upsert({parsed("/lib/x/a.wav"), parsed("/lib/y/c.wav")});
  EXPECT_EQ(second.inserted, 1u);
  EXPECT_EQ(second.updated, 1u);
  EXPECT_EQ(second.duplicate_paths, 0u);
  // An update writes what the file supplies, and NULL where it supplies nothing: category and
  // file_mtime_ns are cleared. The id, local_id, rating and imported_at are not the file's to give
  // and stay as they were.
  EXPECT_EQ(one("SELECT id, local_id, rating, imported_at, file_mtime_ns, category FROM assets WHERE local_id = 1"),
            a_id + "|1|5|2000-01-01 00:00:00|NULL|NULL");
  EXPECT_EQ(one("SELECT local_id FROM assets WHERE path = '/lib/y/c.wav'"), "3");
  EXPECT_EQ(folder_counts(), (std::vector<std::string>{"/lib/x|2", "/lib/y|1"}));
  expect_folder_counts_exact();
}

TEST_F(DbAssetBatchTest, RevivesSoftDeletedRowAndCountsItsFolderAgain) {
  ASSERT_EQ(upsert({parsed("/lib/a.wav"), parsed("/lib/b.wav")}).inserted, 2u);
  exec("UPDATE assets SET deleted_at = datetime('now'), deletion_source = 'folder_watch' WHERE path = '/lib/a.wav'");
  // Deleting the row by hand calls for the matching folder count, one visible file. The revival
  // then has to add one, 1 + 1 = 2, even though it reports an update and not an insert.
  exec("UPDATE asset_directories SET asset_count = 1 WHERE path = '/lib'");

  auto result = upsert({parsed("/lib/a.wav")});
  EXPECT_EQ(result.updated, 1u);
  EXPECT_EQ(result.inserted, 0u);
  EXPECT_EQ(one("SELECT deleted_at, deletion_source FROM assets WHERE path = '/lib/a.wav'"), "NULL|NULL");
  EXPECT_EQ(folder_counts(), std::vector<std::string>{"/lib|2"});
  expect_folder_counts_exact();
}

TEST_F(DbAssetBatchTest, PortableRowKeepsItsStoredPathAndId) {
  const Locators at_root = {locator("11111111-2222-4333-8444-555555555555", "sfx/a.wav")};
  auto first = upsert({parsed("/media/vol/sfx/a.wav")}, at_root);
  ASSERT_EQ(messages(first), std::vector<std::string>{"ok"});
  const std::string stored = one("SELECT id, path_hash, locator_version, root_uuid FROM assets WHERE path = '/media/vol/sfx/a.wav'");
  // A row with a locator gets a random version-4 id in place of one derived from its path, and its
  // path_hash column holds the locator hash.
  static const std::regex kPortableId("asset-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\|.*");
  EXPECT_TRUE(std::regex_match(stored, kPortableId)) << stored;
  EXPECT_NE(stored.find("|" + at_root[0]->locator_hash + "|1|11111111-2222-4333-8444-555555555555"), std::string::npos);

  // The same file found under another mount point: matched by its locator.
  auto second = upsert({parsed("/mnt/elsewhere/sfx/a.wav", {{"Category", "DOOR"}})}, at_root);
  ASSERT_EQ(messages(second), std::vector<std::string>{"ok"});
  EXPECT_EQ(second.updated, 1u);
  EXPECT_EQ(one("SELECT COUNT(*), path, category FROM assets WHERE root_uuid IS NOT NULL"),
            "1|/media/vol/sfx/a.wav|DOOR");
  // The id was random at the first import, so an unchanged id proves that the row was updated and
  // not replaced.
  EXPECT_EQ(one("SELECT id FROM assets WHERE path = '/media/vol/sfx/a.wav'"), stored.substr(0, stored.find('|')));
  // The folder count stays with the stored path; the other mount point gets no folder entry of its
  // own.
  EXPECT_EQ(folder_counts(), std::vector<std::string>{"/media/vol/sfx|1"});
}

TEST_F(DbAssetBatchTest, RowsOfSeveralRootsAreFoundByLocatorWithoutTheLocatorHashIndex) {
  // A large import writes without idx_assets_locator_hash: the batch still finds each
  // file's row by its root and relative key, root by root, through the unique index.
  const std::string root_a = "11111111-2222-4333-8444-555555555555";
  const std::string root_b = "66666666-7777-4888-9999-aaaaaaaaaaaa";
  // Both roots contain sfx/x.wav, so a lookup by relative key alone would mix up the two rows.
  ASSERT_EQ(upsert({parsed("/a/sfx/x.wav"), parsed("/b/sfx/x.wav"), parsed("/a/sfx/y.wav")},
                   {locator(root_a, "sfx/x.wav"), locator(root_b, "sfx/x.wav"), locator(root_a, "sfx/y.wav")})
                .inserted,
            3u);
  ASSERT_TRUE(db().with_connection([](const Connection& conn) { return conn.exec("DROP INDEX idx_assets_locator_hash"); }));
  // Guards the test's own premise: with the hash index dropped, the planner must choose the unique
  // index on root and key for this form of query.
  EXPECT_NE(one("EXPLAIN QUERY PLAN SELECT id FROM assets WHERE root_uuid = 'r' AND relative_path_key IN ('a', 'b')")
                .find("idx_assets_portable_locator_unique"),
            std::string::npos);

  // Found under other mount points: updates of their own rows, a new key of root B an insert.
  auto again = upsert({parsed("/m/b/sfx/x.wav", {{"Category", "B"}}), parsed("/m/a/sfx/y.wav", {{"Category", "Y"}}),
                       parsed("/m/a/sfx/x.wav", {{"Category", "A"}}), parsed("/m/b/sfx/y.wav")},
                      {locator(root_b, "sfx/x.wav"), locator(root_a, "sfx/y.wav"), locator(root_a, "sfx/x.wav"),
                       locator(root_b, "sfx/y.wav")});
  EXPECT_EQ(messages(again), (std::vector<std::string>{"ok", "ok", "ok", "ok"}));
  EXPECT_EQ(again.updated, 3u);
  EXPECT_EQ(again.inserted, 1u);
  // The second batch shuffles files and roots, so the categories show that each file reached its
  // own row: A and Y under root A, B under root B. Updated rows keep their first paths, while the
  // new key is stored under the path it was found at.
  EXPECT_EQ(
      rows("SELECT path || ' ' || IFNULL(category, '-') FROM assets WHERE root_uuid IS NOT NULL ORDER BY path"),
      (std::vector<std::string>{"/a/sfx/x.wav A", "/a/sfx/y.wav Y", "/b/sfx/x.wav B", "/m/b/sfx/y.wav -"}));
  expect_folder_counts_exact();
}

TEST_F(DbAssetBatchTest, LocalFileGainsLocatorOnReimport) {
  ASSERT_EQ(upsert({parsed("/media/vol/a.wav")}).inserted, 1u);
  const Locators with = {locator("11111111-2222-4333-8444-555555555555", "a.wav")};
  auto result = upsert({parsed("/media/vol/a.wav")}, with);
  EXPECT_EQ(result.updated, 1u);
  // The row is matched by path and takes on the locator, but keeps the path-derived id it already
  // had; only rows first stored with a locator carry a random one.
  EXPECT_EQ(one("SELECT id, root_uuid, relative_path_key, locator_version FROM assets WHERE path = '/media/vol/a.wav'"),
            "asset-" + stable_parts_hash({"/media/vol/a.wav"}) + "|11111111-2222-4333-8444-555555555555|a.wav|1");
}

TEST_F(DbAssetBatchTest, PathOfOneRowWithLocatorOfAnotherFailsOnlyThatFile) {
  const auto root = std::string("11111111-2222-4333-8444-555555555555");
  ASSERT_EQ(upsert({parsed("/lib/a.wav")}).inserted, 1u);
  ASSERT_EQ(upsert({parsed("/vol/b.wav")}, {locator(root, "b.wav")}).inserted, 1u);
  const auto before = rows("SELECT id, path, root_uuid, relative_path_key FROM assets ORDER BY path");

  // The path points at one existing row and the locator at another, so neither can be updated
  // without taking something from the other. The file is refused and both rows stay untouched,
  // while c.wav in the same batch is still written.
  auto result = upsert({parsed("/lib/a.wav"), parsed("/lib/c.wav")}, {locator(root, "b.wav"), std::nullopt});
  EXPECT_EQ(messages(result),
            (std::vector<std::string>{"failed to upsert asset: path or portable locator already belongs to another asset",
                                      "ok"}));
  EXPECT_EQ(result.inserted, 1u);
  EXPECT_EQ(result.updated, 0u);
  auto after = rows("SELECT id, path, root_uuid, relative_path_key FROM assets ORDER BY path");
  // Takes out the one row the batch was allowed to add, so the rest can be compared with the state
  // before.
  std::erase_if(after, [](const std::string& row) { return row.find("/lib/c.wav") != std::string::npos; });
  EXPECT_EQ(after, before);
  EXPECT_EQ(folder_counts(), (std::vector<std::string>{"/lib|2", "/vol|1"}));
  expect_folder_counts_exact();
}

TEST_F(DbAssetBatchTest, DerivedIdOfRowStoredUnderAnotherPathIsRefused) {
  // A local file whose derived id belongs to a portable row that now lives elsewhere.
  const std::string id = "asset-" + stable_parts_hash({"/old/a.wav"});
  exec(fmt::format("INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, root_uuid, "
                   "relative_path_key) VALUES ('{}', 1, '/new/a.wav', 'a.wav', 'x', 'x', 'ok', 'r', 'a.wav')",
                   id));
  // No row has this path, so the file looks new, yet the id derived from it is already taken.
  // Writing it would either break the unique id or change a row that describes another file.
  auto result = upsert({parsed("/old/a.wav")});
  EXPECT_EQ(messages(result),
            std::vector<std::string>{"failed to upsert asset: path or portable locator already belongs to another asset"});
  EXPECT_EQ(one("SELECT COUNT(*) FROM assets WHERE path = '/old/a.wav'"), "0");
}

TEST_F(DbAssetBatchTest, StoresColumnsTakenFromTheFields) {
  // The fields mix clean values with awkward ones: text where a number is expected, repeated keys,
  // an empty value and padded text. The order matters, because the first SampleRate wins and "FX
  // Name" wins over the later "FX NAME".
  auto asset = parsed("/lib/Foo.Bar.WAV", {
                                              {"AudioFiletype", "WAV"},
                                              {"Duration", "abc"},
                                              {"_Time", "00:01:30"},
                                              {"SampleRate", "48000 Hz"},
                                              {"SampleRate", "44100"},
                                              {"BitDepth", "-24"},
                                              {"Channels", "stereo"},
                                              {"TotalFrames", "4320000"},
                                              {"Library", ""},
                                              {"BWDescription", "  bwf text  "},
                                              {"FX Name", "Door slam"},
                                              {"FX NAME", "ignored"},
                                              {"URL", "https://example.invalid"},
                                          });
  asset.artwork_len = 512;
  asset.file_size = 4096;
  asset.file_mtime = 1600000000;
  ASSERT_EQ(messages(upsert({asset})), std::vector<std::string>{"ok"});
  // Duration keeps its text "abc" in its own column, but that does not parse, so duration_ms comes
  // from _Time: 1 min 30 s = 90000. Numbers are taken out of the text, giving 48000 for "48000 Hz"
  // and 24 for "-24", and "stereo" becomes NULL. An empty Library is stored as empty text, not
  // NULL, and the BWF text fills description with its spaces kept.
  EXPECT_EQ(one("SELECT filename, ext, audio_filetype, duration, duration_ms, sample_rate, bit_depth, channels, "
                "total_frames, library, description, fx_name, url, artwork_len, file_size, file_mtime, parse_error "
                "FROM assets WHERE path = '/lib/Foo.Bar.WAV'"),
            "Foo.Bar.WAV|WAV|WAV|abc|90000|48000|24|NULL|4320000||  bwf text  |Door slam|https://example.invalid|512|"
            "4096|1600000000|NULL");
  // Without a locator the path hash is the SHA-256 of the path text.
  EXPECT_EQ(one("SELECT path_hash FROM assets WHERE path = '/lib/Foo.Bar.WAV'"),
            "1926e39233e29285182f3d11db557ae190653df29db08408bb75d4a90d20bd03");
  EXPECT_NE(one("SELECT search_text FROM assets WHERE path = '/lib/Foo.Bar.WAV'"), "NULL");
}

TEST_F(DbAssetBatchTest, FileNameAndExtensionFollowTheLastComponent) {
  struct Case {
    std::string path;
    std::string filename;
    std::string ext;
  };
  // An extension needs text on both sides of the last dot, so a leading or trailing dot gives
  // none. A path that ends in a slash has no last component, and the whole path then serves as the
  // file name.
  const std::vector<Case> cases = {
      {"/lib/a.wav", "a.wav", "wav"},
      {"/lib/.hidden", ".hidden", ""},
      {"/lib/noext", "noext", ""},
      {"/lib/trailing.", "trailing.", ""},
      {"/lib/dir/", "/lib/dir/", ""},
  };
  std::vector<ParsedAssetOwned> batch;
  for (const auto& c : cases) batch.push_back(parsed(c.path));
  auto result = upsert(batch);
  ASSERT_EQ(messages(result), std::vector<std::string>(cases.size(), "ok"));
  ASSERT_EQ(result.inserted, cases.size());
  for (const auto& c : cases) {
    auto found = db().with_connection([&](const Connection& conn) -> Result<std::string> {
      auto stmt = conn.prepare("SELECT filename, ext FROM assets WHERE path = ?1");
      if (!stmt) return err(stmt.error());
      (void)stmt->bind(1, c.path);
      auto row = stmt->step();
      if (!row || !*row) return err("no row");
      return stmt->column_text(0) + "|" + stmt->column_text(1);
    });
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(*found, c.filename + "|" + c.ext) << c.path;
  }
}

TEST_F(DbAssetBatchTest, ReplacesTagsAndAMissingSuperTagClearsThem) {
  // The value splits at commas into "rain", " wind ", "rain" and two empty pieces. Trimming,
  // skipping the empty ones and dropping the repeat leaves two tags, while the super_tag column
  // keeps the text as it came.
  ASSERT_EQ(upsert({parsed("/lib/a.wav", {{"SuperTag", "rain, wind ,rain,,"}})}).inserted, 1u);
  EXPECT_EQ(rows("SELECT tag FROM asset_tags ORDER BY tag"), (std::vector<std::string>{"rain", "wind"}));
  EXPECT_EQ(one("SELECT super_tag FROM assets WHERE path = '/lib/a.wav'"), "rain, wind ,rain,,");

  // An import describes the file completely, so a missing SuperTag means no tags, not unchanged
  // ones.
  ASSERT_EQ(upsert({parsed("/lib/a.wav")}).updated, 1u);
  EXPECT_TRUE(rows("SELECT tag FROM asset_tags").empty());
  EXPECT_EQ(one("SELECT super_tag FROM assets WHERE path = '/lib/a.wav'"), "NULL");
}

TEST_F(DbAssetBatchTest, ImportMetadataValuesAreClearedAndStoredByTheKeyRules) {
  // The first row of an empty library gets local id 1, which the direct insert below relies on.
  ASSERT_EQ(upsert({parsed("/lib/a.wav")}).inserted, 1u);
  // Values stored by others: a key outside the list stays, a never-stored list key goes.
  exec("INSERT INTO metadata_keys (name) VALUES ('OutsideKey'), ('_UMID')");
  exec("INSERT INTO asset_metadata_values (asset_id, key_id, value) "
       "SELECT 1, id, 'kept' FROM metadata_keys WHERE name IN ('OutsideKey', '_UMID')");

  auto first = upsert({parsed("/lib/a.wav", {
                                                {"Notes", "first note"},
                                                {"Mood", "calm"},
                                                {"Mood", "angry"},
                                                {"Track", " \t\xe3\x80\x80"},
                                                {"Source", "  padded  "},
                                                {"_UMID", "0a0b"},
                                                {"[iXML] Raw", "<BWFXML/>"},
                                                {"(BWF) UMID", "0a0b"},
                                                {"Unlisted", "x"},
                                                {"notes", "wrong case"},
                                            })});
  ASSERT_EQ(messages(first), std::vector<std::string>{"ok"});
  // Of the repeated Mood the last value stays, and Source keeps its padding. Track is blank,
  // counting the multi-byte space as blank, so it is not stored. _UMID is on the list of import
  // keys, so its old value is cleared, but it is not among those written, so the new one is
  // dropped. Keys are matched by exact case, which rules out "notes".
  EXPECT_EQ(metadata("/lib/a.wav"),
            (std::vector<std::string>{"Mood=angry", "Notes=first note", "OutsideKey=kept", "Source=  padded  "}));

  // A blank value clears the old one like a missing key does.
  ASSERT_EQ(messages(upsert({parsed("/lib/a.wav", {{"Notes", "   "}, {"Source", "s"}})})),
            std::vector<std::string>{"ok"});
  EXPECT_EQ(metadata("/lib/a.wav"), (std::vector<std::string>{"OutsideKey=kept", "Source=s"}));
  // Fields that are not stored must not leave a key row behind either. _UMID is missing from this
  // list because the test created that key itself.
  EXPECT_EQ(rows("SELECT name FROM metadata_keys WHERE name IN ('[iXML] Raw', '(BWF) UMID', 'Unlisted', 'notes', 'Track')"),
            std::vector<std::string>{});
}

TEST_F(DbAssetBatchTest, ManyValuesOfOneFileAreAllStoredAndARepeatedKeyKeepsItsLast) {
  // More values than one multi-row statement takes, the repeated key on both sides of it.
  Fields fields{{"Notes", "early"}};
  std::vector<std::string> expected;
  for (std::string_view key : IMPORT_METADATA_KEYS) {
    // Counts the early Notes, so up to 69 other keys join it and the late Notes makes 71 fields.
    // Just 70 values are expected, since both Notes fields share one key and "late" wins.
    if (fields.size() == 70) break;
    // Leaves out listed keys that are not stored, and Notes itself, whose two places in the list
    // are set by hand.
    if (!import_metadata_key_for_field(key) || key == "Notes") continue;
    fields.emplace_back(std::string(key), fmt::format("v-{}", key));
    expected.push_back(fmt::format("{}=v-{}", key, key));
  }
  fields.emplace_back("Notes", "late");
  expected.push_back("Notes=late");
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(messages(upsert({parsed("/lib/a.wav", fields)})), std::vector<std::string>{"ok"});
  EXPECT_EQ(metadata("/lib/a.wav"), expected);
}

TEST_F(DbAssetBatchTest, ReaderIxmlFieldsAreStoredUnderTheImportKeyNames) {
  // The reader writes iXML fields with the prefix "ixm|", and storing turns it into "ixml". Ubits
  // has no import key under that name, so it is dropped without failing the file.
  ASSERT_EQ(messages(upsert({parsed("/lib/a.wav", {
                                                      {"ixm|Project", "Forest shoot"},
                                                      {"ixm|Note", "take two"},
                                                      {"ixm|TimeCodeRate", "25"},
                                                      {"ixm|Ubits", "00000000"},
                                                  })})),
            std::vector<std::string>{"ok"});
  EXPECT_EQ(metadata("/lib/a.wav"),
            (std::vector<std::string>{"ixmlNote=take two", "ixmlProject=Forest shoot", "ixmlTimeCodeRate=25"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM metadata_keys WHERE name LIKE 'ixm|%'"), "0");

  // Found by value like every other stored field, and cleared when the file loses them.
  EXPECT_EQ(one("SELECT a.path FROM asset_metadata_values v JOIN assets a ON a.local_id = v.asset_id "
                "WHERE v.value = 'Forest shoot'"),
            "/lib/a.wav");
  ASSERT_EQ(upsert({parsed("/lib/a.wav")}).updated, 1u);
  EXPECT_TRUE(metadata("/lib/a.wav").empty());
}

TEST(DbAssetBatchKeyTest, FieldKeysMapToImportKeys) {
  // The lookup is exact about case and accepts iXML names in the stored and in the reader's form.
  // A bare prefix without a name matches nothing, and raw or UMID fields are refused in each
  // spelling listed here.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Notes", "Notes"},
      {"notes", std::nullopt},
      {"ixmlProject", "ixmlProject"},
      {"ixm|Project", "ixmlProject"},
      {"ixm|TrackLayout", "ixmlTrackLayout"},
      {"ixm|Ubits", std::nullopt},
      {"ixm|", std::nullopt},
      {"_UMID", std::nullopt},
      {"[iXML] Raw", std::nullopt},
      {"[BWF] UMID", std::nullopt},
      {"(BWF) UMID", std::nullopt},
      {"_Time", "_Time"},
      {"Description", std::nullopt},
  };
  for (const auto& [field, expected] : cases) {
    auto key = import_metadata_key_for_field(field);
    EXPECT_EQ(key ? std::optional<std::string>(*key) : std::nullopt, expected) << field;
  }
  EXPECT_EQ(IMPORT_METADATA_KEYS.front(), "CreationDate");
  EXPECT_EQ(IMPORT_METADATA_KEYS.back(), "_Time");
}

TEST_F(DbAssetBatchTest, FailedFileLeavesNothingOfItselfAndTheOthersCommit) {
  ASSERT_EQ(upsert({parsed("/lib/old.wav", {{"Category", "OLD"}, {"Notes", "old note"}, {"SuperTag", "old"}})}).inserted,
            1u);
  // A temporary trigger belongs to this connection and is not saved in the library; it must name
  // main because the table lives there. RAISE(ABORT) undoes the failing statement alone and leaves
  // the transaction open, which makes the second, file-by-file write possible.
  exec("CREATE TEMP TRIGGER refuse_value BEFORE INSERT ON main.asset_metadata_values "
       "WHEN NEW.value = 'refuse' BEGIN SELECT RAISE(ABORT, 'value refused'); END");

  // The batch is first written without savepoints; the failure rolls it all back (the
  // new key "Mood" with it) and it is written again file by file.
  ::testing::internal::CaptureStderr();
  auto result = upsert({
      parsed("/lib/a.wav", {{"Notes", "fine"}, {"Mood", "calm"}}),
      parsed("/lib/new/b.wav", {{"SuperTag", "t"}, {"Notes", "refuse"}}),
      parsed("/lib/old.wav", {{"Category", "NEW"}, {"SuperTag", "new"}, {"Notes", "refuse"}}),
      parsed("/lib/c.wav"),
  });
  // The errors name the field Notes, because this text comes from the second write. Compare the
  // batch whose transaction ends, where the message names no field.
  EXPECT_EQ(messages(result), (std::vector<std::string>{"ok", "failed to save import metadata field Notes: value refused",
                                                        "failed to save import metadata field Notes: value refused",
                                                        "ok"}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("upsert_assets_batch rewrite_per_file rows=4"), std::string::npos) << log;
  EXPECT_NE(log.find("upsert_assets_batch mode=per_file rows=4 inserted=2"), std::string::npos) << log;
  EXPECT_EQ(result.inserted, 2u);
  EXPECT_EQ(result.updated, 0u);
  EXPECT_EQ(metadata("/lib/a.wav"), (std::vector<std::string>{"Mood=calm", "Notes=fine"}));
  EXPECT_EQ(metadata("/lib/c.wav"), std::vector<std::string>{});
  EXPECT_EQ(one("SELECT COUNT(*) FROM assets WHERE path = '/lib/new/b.wav'"), "0");
  // The category and tag of the refused file had new values in the same import, so the old ones
  // here show that its savepoint undid the whole file and not just the failed value.
  EXPECT_EQ(one("SELECT category, super_tag FROM assets WHERE path = '/lib/old.wav'"), "OLD|old");
  EXPECT_EQ(metadata("/lib/old.wav"), std::vector<std::string>{"Notes=old note"});
  EXPECT_EQ(rows("SELECT tag FROM asset_tags ORDER BY tag"), std::vector<std::string>{"old"});
  // old.wav, a.wav and c.wav make three. The refused /lib/new/b.wav leaves no folder entry behind.
  EXPECT_EQ(folder_counts(), std::vector<std::string>{"/lib|3"});
  expect_folder_counts_exact();
}

TEST_F(DbAssetBatchTest, TheStraightWriteSkipsForeignKeyChecksAndTheConnectionKeepsThem) {
  ASSERT_EQ(upsert({parsed("/lib/old.wav", {{"Notes", "old"}})}).inserted, 1u);
  // Each value row notes whether foreign keys were enforced while it was written.
  exec("CREATE TEMP TABLE enforced (path TEXT, value TEXT, foreign_keys INTEGER)");
  exec("CREATE TEMP TRIGGER note_enforced BEFORE INSERT ON main.asset_metadata_values BEGIN "
       "INSERT INTO enforced SELECT (SELECT path FROM main.assets WHERE local_id = NEW.asset_id), NEW.value, "
       "foreign_keys FROM pragma_foreign_keys; END");
  exec("CREATE TEMP TRIGGER refuse_value BEFORE INSERT ON main.asset_metadata_values "
       "WHEN NEW.value = 'refuse' BEGIN SELECT RAISE(ABORT, 'value refused'); END");
  const auto enforced = [&] { return rows("SELECT path, value, foreign_keys FROM temp.enforced ORDER BY rowid"); };

  // New rows and an updated one, written straight through.
  ASSERT_EQ(messages(upsert({parsed("/lib/a.wav", {{"Notes", "a"}}), parsed("/lib/old.wav", {{"Notes", "new"}})})),
            (std::vector<std::string>{"ok", "ok"}));
  // A trailing 0 means the check was off. Both files go through the same straight write, whether
  // their row is new or updated.
  EXPECT_EQ(enforced(), (std::vector<std::string>{"/lib/a.wav|a|0", "/lib/old.wav|new|0"}));
  // SQLite ignores a change of this setting inside a transaction, so it has to be switched off
  // before the batch begins and on again after it ends.
  EXPECT_EQ(one("PRAGMA foreign_keys"), "1");

  // A failing file: the straight write goes back with its notes, and the write with a
  // savepoint per file checks every row.
  exec("DELETE FROM temp.enforced");
  ASSERT_EQ(messages(upsert({parsed("/lib/b.wav", {{"Notes", "b"}}), parsed("/lib/c.wav", {{"Notes", "refuse"}})})),
            (std::vector<std::string>{"ok", "failed to save import metadata field Notes: value refused"}));
  // Temporary tables take part in the transaction, so the notes of the first attempt vanish with
  // its rollback. One note from the second write remains: b.wav with checks on. The insert for
  // c.wav was aborted, and its note went with it.
  EXPECT_EQ(enforced(), std::vector<std::string>{"/lib/b.wav|b|1"});
  EXPECT_EQ(one("PRAGMA foreign_keys"), "1");

  // A value row naming no asset is still refused outside the batch.
  EXPECT_FALSE(db().with_connection([](const Connection& conn) {
    return conn.exec("INSERT INTO asset_metadata_values (asset_id, key_id, value) VALUES (999, 1, 'orphan')");
  }));
}

TEST_F(DbAssetBatchTest, FileFailureThatEndsTheTransactionFailsTheWholeBatch) {
  // Unlike ABORT, RAISE(ROLLBACK) ends the whole transaction. The work of the earlier files is
  // then gone and there is no savepoint to return to, so the batch does not try file by file and
  // gives each file the same error.
  exec("CREATE TEMP TRIGGER end_transaction BEFORE INSERT ON main.asset_metadata_values "
       "WHEN NEW.value = 'end' BEGIN SELECT RAISE(ROLLBACK, 'transaction ended'); END");
  auto result = upsert({parsed("/lib/a.wav"), parsed("/lib/b.wav", {{"Notes", "end"}}), parsed("/lib/c.wav")});
  // The straight write upserts a file's values in one statement, so the whole batch's
  // failure names no single field.
  const std::string failure = "failed to save import metadata fields: transaction ended";
  EXPECT_EQ(messages(result), (std::vector<std::string>{failure, failure, failure}));
  EXPECT_EQ(result.inserted, 0u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM assets WHERE parse_status = 'ok'"), "0");
  EXPECT_TRUE(folder_counts().empty());
}

TEST_F(DbAssetBatchTest, FolderCountFailureRollsBackTheWholeBatch) {
  ASSERT_EQ(upsert({parsed("/lib/a.wav")}).inserted, 1u);
  const std::string version = one("SELECT value FROM meta WHERE key = 'assets_version'");
  // /lib already has a folder row, so adding b.wav has to update it, and the trigger catches that
  // step. The rows themselves were written without error, which makes this a failure of the batch
  // and not of one file.
  exec("CREATE TEMP TRIGGER refuse_counts BEFORE UPDATE ON main.asset_directories "
       "BEGIN SELECT RAISE(ABORT, 'counts refused'); END");

  ::testing::internal::CaptureStderr();
  auto result = upsert({parsed("/lib/b.wav"), parsed("/lib/a.wav", {{"Category", "CHANGED"}})});
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string failure = "failed to increment asset directory count: counts refused";
  EXPECT_EQ(messages(result), (std::vector<std::string>{failure, failure}));
  // The work was undone, so the counts must read zero even though both files had been processed;
  // the counter stays put and no summary line is logged.
  EXPECT_EQ(result.inserted + result.updated + result.duplicate_paths, 0u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM assets WHERE parse_status = 'ok'"), "1");
  EXPECT_EQ(one("SELECT category FROM assets WHERE path = '/lib/a.wav'"), "NULL");
  EXPECT_EQ(one("SELECT value FROM meta WHERE key = 'assets_version'"), version);
  EXPECT_EQ(log.find("upsert_assets_batch"), std::string::npos);
}

TEST_F(DbAssetBatchTest, SearchIndexHoldsEachRowOnceWithItsLastValues) {
  // Taken before the first batch, as the reference that later checks compare the restored triggers
  // with.
  const auto triggers = index_triggers();
  ASSERT_EQ(triggers.size(), 3u);
  // A fresh batch reaches the index as one segment, not one per row.
  std::vector<ParsedAssetOwned> first = {parsed("/lib/a.wav", {{"Description", "first draft"}}),
                                         parsed("/lib/b.wav", {{"Description", "steady rain"}})};
  for (int i = 0; i < 20; ++i) first.push_back(parsed(fmt::format("/lib/more/{:02}.wav", i), {{"Keywords", "hum"}}));
  // a.wav appears a second time in the batch, so the index must hold the words of the last version
  // alone: "second" is found, "first" is not.
  first.push_back(parsed("/lib/a.wav", {{"Description", "second take"}}));
  ASSERT_EQ(upsert(first).duplicate_paths, 1u);
  EXPECT_EQ(one("SELECT COUNT(DISTINCT segid) FROM assets_fts_idx"), "1");
  EXPECT_TRUE(found("first").empty());
  EXPECT_EQ(found("second"), std::vector<std::string>{"/lib/a.wav"});
  EXPECT_EQ(found("hum").size(), 20u);
  expect_index_agrees_with_rows(triggers);

  // A re-import: changed rows, a row written twice, a revived row and a new one beside
  // rows the batch leaves alone.
  exec("UPDATE assets SET deleted_at = datetime('now') WHERE path = '/lib/more/00.wav'");
  // Marking a row as deleted already takes it out of the index, 20 - 1 = 19. The count is still 19
  // after the next batch, because the row comes back with "buzz" in place of "hum".
  ASSERT_EQ(found("hum").size(), 19u);
  auto second = upsert({parsed("/lib/a.wav", {{"Description", "third pass"}}),
                        parsed("/lib/more/00.wav", {{"Keywords", "buzz"}}),
                        parsed("/lib/b.wav", {{"Description", "light rain"}}),
                        parsed("/lib/b.wav", {{"Description", "heavy rain"}}),
                        parsed("/lib/c.wav", {{"Description", "thunder"}})});
  EXPECT_EQ(messages(second), std::vector<std::string>(5, "ok"));
  // Searching for the old words matters as much as for the new ones. This index does not keep the
  // texts itself, so removing an entry takes the row's earlier values; with wrong ones, old words
  // would go on matching.
  EXPECT_TRUE(found("second").empty());
  EXPECT_EQ(found("third"), std::vector<std::string>{"/lib/a.wav"});
  EXPECT_TRUE(found("light").empty());
  EXPECT_EQ(found("heavy"), std::vector<std::string>{"/lib/b.wav"});
  EXPECT_EQ(found("buzz"), std::vector<std::string>{"/lib/more/00.wav"});
  EXPECT_EQ(found("thunder"), std::vector<std::string>{"/lib/c.wav"});
  EXPECT_EQ(found("hum").size(), 19u);
  expect_index_agrees_with_rows(triggers);

  // The triggers are back for every other writer.
  exec("UPDATE assets SET description = 'zebra crossing' WHERE path = '/lib/c.wav'");
  EXPECT_EQ(found("zebra"), std::vector<std::string>{"/lib/c.wav"});
  EXPECT_TRUE(found("thunder").empty());
  expect_index_agrees_with_rows(triggers);
}

TEST_F(DbAssetBatchTest, FailedWritesLeaveTheSearchIndexAgreeingWithTheRows) {
  const auto triggers = index_triggers();
  ASSERT_EQ(upsert({parsed("/lib/a.wav", {{"Description", "old words"}}),
                    parsed("/lib/old.wav", {{"Description", "kept words"}})})
                .inserted,
            2u);

  // A batch rolled back as a whole takes its index changes and the dropped triggers back.
  exec("CREATE TEMP TRIGGER refuse_counts BEFORE INSERT ON main.asset_directories "
       "BEGIN SELECT RAISE(ABORT, 'counts refused'); END");
  // a.wav updates a row and /other is a new folder, so the insert trigger fires after index
  // changes have been made for both files. The rollback has to restore the entries as well as the
  // triggers.
  auto refused = upsert({parsed("/lib/a.wav", {{"Description", "new words"}}), parsed("/other/b.wav")});
  EXPECT_EQ(messages(refused), std::vector<std::string>(2, "failed to increment asset directory count: counts refused"));
  exec("DROP TRIGGER temp.refuse_counts");
  EXPECT_EQ(found("words"), (std::vector<std::string>{"/lib/a.wav", "/lib/old.wav"}));
  EXPECT_TRUE(found("new").empty());
  expect_index_agrees_with_rows(triggers);

  // Files failed one by one: an existing row keeps its entry, a new row leaves none.
  exec("CREATE TEMP TRIGGER refuse_value BEFORE INSERT ON main.asset_metadata_values "
       "WHEN NEW.value = 'refuse' BEGIN SELECT RAISE(ABORT, 'value refused'); END");
  // Both refused files carry the word "lost", one on an existing row and one on a new row, so a
  // single search shows whether either left something in the index.
  auto isolated = upsert({parsed("/lib/a.wav", {{"Description", "fresh words"}}),
                          parsed("/lib/old.wav", {{"Description", "lost words"}, {"Notes", "refuse"}}),
                          parsed("/lib/new.wav", {{"Description", "lost words"}, {"Notes", "refuse"}})});
  EXPECT_EQ(messages(isolated), (std::vector<std::string>{"ok", "failed to save import metadata field Notes: value refused",
                                                          "failed to save import metadata field Notes: value refused"}));
  EXPECT_EQ(found("fresh"), std::vector<std::string>{"/lib/a.wav"});
  EXPECT_EQ(found("kept"), std::vector<std::string>{"/lib/old.wav"});
  EXPECT_TRUE(found("lost").empty());
  expect_index_agrees_with_rows(triggers);
}

// What the batches leave of tags, values and the change counter, for the same batches
// on two libraries.
struct BatchTrace {
  // The distance the counter moved, not its value, so two libraries with different starting points
  // can be compared.
  std::vector<int64_t> counter_moves;  // per batch
  std::vector<std::string> rows;       // every tag and value after the last, by path
};

// Builds on the batch fixture so that the same sequence can run twice in one test: once on the
// library as it opens, once on a second library with changed triggers.
class DbAssetBatchCounterTest : public DbAssetBatchTest {
 protected:
  int64_t counter() { return number("SELECT value FROM meta WHERE key = 'assets_version'"); }

  // A first import with repeated tags and keys and a path written twice, a re-import
  // that changes, keeps and adds rows, a batch written file by file with one file
  // refused, and a batch of new files only.
  BatchTrace run_batches() {
    BatchTrace trace;
    // The fourth file repeats the path of the first and so has to repeat its locator too; the
    // second has none, which puts local and portable rows in one batch.
    const Locators roots = {locator("root-1", "a.wav"), std::nullopt, locator("root-1", "c.wav"),
                            locator("root-1", "a.wav")};
    // In the first file "ixm|Note" and "ixmlNote" lead to the same stored key, so a key is
    // repeated through two spellings as well as through the doubled Mood.
    const std::vector<std::vector<ParsedAssetOwned>> batches = {
        {parsed("/lib/a.wav", {{"SuperTag", "rain, wind ,rain,,"}, {"Mood", "calm"}, {"Mood", "angry"},
                               {"ixm|Note", "one"}, {"ixmlNote", "one"}, {"Notes", "n"}}),
         parsed("/lib/b.wav"), parsed("/lib/c.wav", {{"SuperTag", "x"}, {"Source", "s"}}),
         parsed("/lib/a.wav", {{"SuperTag", "wind, sea"}, {"Notes", "n2"}, {"Mood", "calm"}})},
        {parsed("/lib/a.wav", {{"SuperTag", "sea"}, {"Notes", "n3"}}), parsed("/lib/b.wav", {{"SuperTag", "b"}}),
         parsed("/lib/c.wav", {{"SuperTag", "x"}, {"Source", "s"}}), parsed("/lib/d.wav", {{"Mood", "m"}})},
        {parsed("/lib/e.wav", {{"SuperTag", "e"}, {"Notes", "refuse"}}), parsed("/lib/f.wav", {{"SuperTag", "f, g"}}),
         parsed("/lib/b.wav", {{"Notes", "refuse"}}), parsed("/lib/d.wav", {{"Mood", "m2"}, {"Source", "t"}})},
        {parsed("/lib/g.wav", {{"SuperTag", "g, h"}, {"Mood", "m"}}), parsed("/lib/h.wav"),
         parsed("/lib/i.wav", {{"Notes", "i"}})},
    };
    for (size_t i = 0; i < batches.size(); ++i) {
      // The trigger is created just before the third batch, so the two before it contain nothing
      // that can fail. It stays for the fourth, which has no refused value and so takes the
      // straight route.
      if (i == 2) {
        exec("CREATE TEMP TRIGGER refuse_value BEFORE INSERT ON main.asset_metadata_values "
             "WHEN NEW.value = 'refuse' BEGIN SELECT RAISE(ABORT, 'value refused'); END");
      }
      const int64_t before = counter();
      // g.wav and i.wav share the key "g.wav" under different roots, so they must end up as two
      // rows.
      const Locators new_roots = {locator("root-1", "g.wav"), std::nullopt, locator("root-2", "g.wav")};
      auto written = upsert(batches[i], i == 0 ? roots : i == 3 ? new_roots : Locators{});
      // The first file of the third batch is the refused one, so looking at the first result is
      // enough to know that the trigger fired.
      EXPECT_EQ(messages(written)[0], i == 2 ? "failed to save import metadata field Notes: value refused" : "ok");
      trace.counter_moves.push_back(counter() - before);
    }
    exec("DROP TRIGGER temp.refuse_value");
    // The local ids are part of the trace, so both runs must number their rows alike and not just
    // store the same tags and values.
    trace.rows = rows("SELECT a.path, 'tag', t.tag FROM asset_tags t JOIN assets a ON a.local_id = t.asset_id "
                      "UNION ALL SELECT a.path, k.name, v.value FROM asset_metadata_values v JOIN assets a "
                      "ON a.local_id = v.asset_id JOIN metadata_keys k ON k.id = v.key_id UNION ALL "
                      "SELECT path, 'local id', local_id FROM assets ORDER BY 1, 2, 3");
    return trace;
  }
};

TEST_F(DbAssetBatchCounterTest, TheCounterEndsWhereTheRowTriggersLeaveIt) {
  const BatchTrace batched = run_batches();
  EXPECT_EQ(batched.counter_moves.size(), 4u);
  // Two runs that count nothing would agree as well, so the counter has to move in each batch, the
  // partly refused one included.
  for (const int64_t moved : batched.counter_moves) EXPECT_GT(moved, 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                 "('asset_tags_version_after_insert', 'asset_metadata_fields_version_after_insert', "
                 "'assets_version_after_insert')"),
            std::vector<std::string>{"3"});

  // The same batches on a library whose triggers the batch leaves to count row by row.
  ASSERT_NO_FATAL_FAILURE(open_library(home() / "row-by-row.db"));
  // The replacements carry the original names and add one for each inserted row. That gives the
  // reference value: where the counter ends if inserts are counted one at a time.
  for (const auto& [name, table] : {std::pair{"asset_tags_version_after_insert", "asset_tags"},
                                    std::pair{"asset_metadata_fields_version_after_insert", "asset_metadata_values"},
                                    std::pair{"assets_version_after_insert", "assets"}}) {
    exec(fmt::format("DROP TRIGGER {}", name));
    exec(fmt::format("CREATE TRIGGER {} AFTER INSERT ON {} WHEN 1 BEGIN UPDATE meta SET value = "
                     "CAST(value AS INTEGER) + 1 WHERE key = 'assets_version'; END",
                     name, table));
  }
  const BatchTrace row_by_row = run_batches();
  // Compared batch by batch, so a difference points to the kind of batch that causes it: repeated,
  // re-imported, partly refused or new.
  EXPECT_EQ(batched.counter_moves, row_by_row.counter_moves);
  EXPECT_EQ(batched.rows, row_by_row.rows);
}

TEST_F(DbAssetBatchTest, ANewRowUnderTheLocalIdOfARowDeletedWithoutItsTagsLosesTheirImportRows) {
  ASSERT_EQ(upsert({parsed("/lib/a.wav", {{"SuperTag", "a"}}),
                    parsed("/lib/b.wav", {{"SuperTag", "old, older"}, {"Notes", "old note"}, {"Mood", "old"}})})
                .inserted,
            2u);
  exec("INSERT INTO metadata_keys (name) VALUES ('OutsideKey')");
  exec("INSERT INTO asset_metadata_values (asset_id, key_id, value) SELECT 2, id, 'kept' FROM metadata_keys "
       "WHERE name = 'OutsideKey'");
  // The highest row goes without its tags and values, whose id the next new row takes.
  exec("PRAGMA foreign_keys = OFF");
  // With foreign keys off the tags and values of row 2 stay behind. The highest id left is 1, so
  // the next new row becomes 1 + 1 = 2 and would inherit them.
  exec("DELETE FROM assets WHERE path = '/lib/b.wav'");
  exec("PRAGMA foreign_keys = ON");
  // Makes sure that the leftovers exist; without them the checks below would pass for no reason.
  ASSERT_EQ(rows("SELECT COUNT(*) FROM asset_tags WHERE asset_id = 2"), std::vector<std::string>{"2"});

  auto written = upsert({parsed("/lib/c.wav", {{"SuperTag", "new"}, {"Notes", "new note"}}), parsed("/lib/d.wav")});
  ASSERT_EQ(messages(written), (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(one("SELECT local_id FROM assets WHERE path = '/lib/c.wav'"), "2");
  EXPECT_EQ(rows("SELECT tag FROM asset_tags WHERE asset_id = 2"), std::vector<std::string>{"new"});
  // New rows follow the same rule as updated ones: values under import keys are cleared first,
  // here Notes and Mood, while a key from outside the list is left alone even though it came from
  // the deleted row.
  EXPECT_EQ(metadata("/lib/c.wav"), (std::vector<std::string>{"Notes=new note", "OutsideKey=kept"}));
  EXPECT_TRUE(metadata("/lib/d.wav").empty());
  EXPECT_EQ(rows("SELECT tag FROM asset_tags ORDER BY asset_id, tag"), (std::vector<std::string>{"a", "new"}));
}

TEST_F(DbAssetBatchTest, ABatchOfNewFilesNumbersItsRowsAfterTheHighestLocalIdAsTheUpsertDoes) {
  struct Case {
    std::string_view highest;  // the local id of the one row there is, as SQL
    std::vector<std::string> expected;
  };
  // Without a highest id, numbering starts at 1, and negative ids count up like others. The last
  // case is 2^53 + 1: a calculation in doubles would round it to 9007199254740992 and give out
  // wrong numbers.
  const Case cases[] = {
      {"NULL", {"1", "2"}},
      {"41", {"42", "43"}},
      {"-5", {"-4", "-3"}},
      {"9007199254740993", {"9007199254740994", "9007199254740995"}},  // beyond a double's integers
  };
  int library = 0;
  for (const Case& c : cases) {
    // Each case opens its own library, because an earlier row would change the highest id.
    ASSERT_NO_FATAL_FAILURE(open_library(home() / fmt::format("numbers-{}.db", library++)));
    exec(fmt::format("INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status) "
                     "VALUES ('asset-old', {}, '/old.wav', 'old.wav', 'x', 'x', 'ok')",
                     c.highest));
    auto written = upsert({parsed("/lib/b.wav", {{"Mood", "b"}}), parsed("/lib/a.wav", {{"SuperTag", "a"}})},
                          {std::nullopt, locator("root-1", "a.wav")});
    ASSERT_EQ(messages(written), (std::vector<std::string>{"ok", "ok"})) << c.highest;
    EXPECT_EQ(written.inserted, 2u);
    // a.wav is second in the batch but gets the lower number: after 41 it is 42 and b.wav is 43.
    // Its tag and the value of b.wav have to follow these numbers and not the order of the batch,
    // which the next two checks show.
    EXPECT_EQ(rows("SELECT local_id FROM assets WHERE path LIKE '/lib/%' ORDER BY path"), c.expected) << c.highest;
    EXPECT_EQ(rows("SELECT a.local_id FROM asset_tags t JOIN assets a ON a.local_id = t.asset_id"),
              std::vector<std::string>{c.expected[0]})
        << c.highest;
    EXPECT_EQ(metadata("/lib/b.wav"), std::vector<std::string>{"Mood=b"}) << c.highest;
    // The path is indexed text, so "lib" finds both new rows by their folder; /old.wav has no such
    // word.
    EXPECT_EQ(found("lib"), (std::vector<std::string>{"/lib/a.wav", "/lib/b.wav"})) << c.highest;
  }
}

TEST_F(DbAssetBatchTest, BeginRetriesBusyDatabaseUpToSixAttempts) {
  // With a timeout of 0 SQLite reports the lock at once, so the waiting seen here is the batch's
  // own.
  exec("PRAGMA busy_timeout = 0");
  auto other = Connection::open(db_path().string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(other) << other.error();
  // An immediate transaction takes the write lock straight away, without having to write anything
  // first.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));

  // Still locked after every attempt: the sixth failure ends the batch.
  ::testing::internal::CaptureStderr();
  auto locked = upsert({parsed("/lib/a.wav"), parsed("/lib/b.wav")});
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string failure = "failed to begin asset batch transaction: database is locked";
  EXPECT_EQ(messages(locked), (std::vector<std::string>{failure, failure}));
  // Six attempts have five pauses between them; after the last failure there is nothing left to
  // wait for, so neither a pause nor a retry line is added.
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>(5, 100ms));
  for (int attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_NE(log.find(fmt::format("[Quillmar][db] begin_asset_batch_transaction busy_retry attempt={} "
                                   "max_attempts=6 error={}",
                                   attempt, failure)),
              std::string::npos)
        << attempt;
  }
  EXPECT_EQ(log.find("attempt=6"), std::string::npos);

  // Released during the third pause: the fourth attempt goes through.
  sleeps_.clear();
  // The hook runs inside the pause, so the lock is gone before the next attempt starts. It refers
  // to the local connection and must not be called after this test ends.
  on_sleep_ = [&] {
    if (sleeps_.size() == 3) {
      ASSERT_TRUE(other->exec("COMMIT"));
    }
  };
  auto freed = upsert({parsed("/lib/a.wav")});
  EXPECT_EQ(messages(freed), std::vector<std::string>{"ok"});
  EXPECT_EQ(sleeps_.size(), 3u);
}

TEST_F(DbAssetBatchTest, BeginFailureOtherThanBusyIsNotRetried) {
  // The transaction is opened on the connection the batch uses itself, so its own begin fails at
  // once. Waiting could not help, as no other connection holds a lock, and the error is passed on
  // without a pause.
  exec("BEGIN");
  auto result = upsert({parsed("/lib/a.wav")});
  EXPECT_EQ(messages(result), std::vector<std::string>{
                                  "failed to begin asset batch transaction: cannot start a transaction within a transaction"});
  EXPECT_TRUE(sleeps_.empty());
  // The refused begin did not touch the outer transaction, which is still open and has to be ended
  // here.
  exec("ROLLBACK");
}

TEST(DbAssetBatchParseTest, ParsesDurations) {
  // Surrounding spaces and trailing lower-case "s" letters are removed, then up to three parts
  // split at colons are added up: "1:02.5" is 60 + 2.5 s = 62500 ms. Results are rounded, so
  // 0.0005 s gives 1 and 0.0004 s gives 0. Negative, non-finite and hexadecimal text is refused,
  // as is an empty part. 1e300 is a valid double and is capped at the largest int64_t, whereas
  // 1e400 does not fit a double and is refused.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"12.5", 12500},        {"12.5s", 12500},     {"12.5ss", 12500},  {" 7s ", 7000},
      {"\xe3\x80\x80" "7 s", 7000},                 {"1:02.5", 62500},  {"1:00:00", 3600000},
      {"2:30", 150000},       {" 1 : 30 ", 90000},  {"0.0004", 0},      {"0.0005", 1},
      {"1e3", 1000000},       {"+3", 3000},         {"-0", 0},          {"", std::nullopt},
      {"   ", std::nullopt},  {"abc", std::nullopt}, {"1:2:3:4", std::nullopt}, {"1:", std::nullopt},
      {"-3", std::nullopt},   {"inf", std::nullopt}, {"nan", std::nullopt}, {"12.5S", std::nullopt},
      {"0x10", std::nullopt}, {"+-1", std::nullopt}, {"1e400", std::nullopt},
      {"1e300", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_duration_ms(text), expected) << "'" << text << "'";
}

TEST(DbAssetBatchParseTest, StablePartsHashLengthPrefixesEachPart) {
  // The digests are fixed because the ids of local files are built from this hash; another
  // encoding would give files that are already stored a different id.
  EXPECT_EQ(stable_parts_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(stable_parts_hash({"a"}), "3b196fd4907bedf51c3090e9835f2f7cb61e7ee1b2299ea3b8fed9b4183a822a");
  EXPECT_EQ(stable_parts_hash({"ab"}), "9caccc24b5d7e06c21c0277b6530d66664273e11f326515c58eaa3691afccfff");
  // The same letters as "ab" but in two parts. The length in front of each part is what makes the
  // two hashes differ, so a root and key cannot run into each other.
  EXPECT_EQ(stable_parts_hash({"a", "b"}), "3c9d591045bc8876f9d0399bbfb05c6a412096e906f73278f98406cd5dca86df");
}

TEST(DbAssetBatchParseTest, RepeatErrorResultsCopiesTheMessage) {
  auto results = repeat_error_results(3, "boom");
  ASSERT_EQ(results.size(), 3u);
  for (const auto& one : results) EXPECT_EQ(one.error(), "boom");
  EXPECT_TRUE(repeat_error_results(0, "boom").empty());
}

TEST(DbAssetBatchParseTest, DirectoryCountDeltasSkipMovesWithinAFolder) {
  AssetDirectoryCountDeltas deltas;
  record_asset_directory_count_delta(deltas, std::nullopt, "/a");
  record_asset_directory_count_delta(deltas, std::string("/a"), "/a");
  record_asset_directory_count_delta(deltas, std::string("/a"), "/b");
  record_asset_directory_count_delta(deltas, std::string("/c"), "/b");
  // /a gains 1 as a new file's folder and loses 1 to /b, which leaves an entry of 0 in the map;
  // the move within /a adds nothing. /b gains from /a and /c, hence 2 and -1.
  EXPECT_EQ(deltas, (AssetDirectoryCountDeltas{{"/a", 0}, {"/b", 2}, {"/c", -1}}));
}

TEST_F(DbAssetBatchTest, AdjustsDirectoryCounts) {
  exec("INSERT INTO asset_directories (path, asset_count, updated_at) VALUES ('/three', 3, 'x'), ('/one', 1, 'x')");
  db().with_connection([](const Connection& conn) {
    // More is taken away than the folder has, 3 - 5. The row is removed and no negative count is
    // stored.
    EXPECT_TRUE(adjust_asset_directory_count(conn, "/three", -5));
    EXPECT_TRUE(adjust_asset_directory_count(conn, "/one", 2));
    EXPECT_TRUE(adjust_asset_directory_count(conn, "/new", 4));
    EXPECT_TRUE(adjust_asset_directory_count(conn, "/missing", -1));
    EXPECT_TRUE(adjust_asset_directory_count(conn, "/zero", 0));
    AssetDirectoryCountDeltas deltas{{"/new", -4}, {"/one", 1}};
    EXPECT_TRUE(apply_asset_directory_count_deltas(conn, deltas));
  });
  // /one went 1 + 2 + 1 = 4. /new was created with 4 and removed again by -4, while a decrease for
  // an unknown folder and a change of 0 created no row.
  EXPECT_EQ(folder_counts(), std::vector<std::string>{"/one|4"});
  EXPECT_EQ(one("SELECT updated_at != 'x' FROM asset_directories WHERE path = '/one'"), "1");

  exec("DROP TABLE asset_directories");
  db().with_connection([](const Connection& conn) {
    // With the table gone both directions fail, which shows that the sign of the change picks the
    // wording of the error.
    auto failed = adjust_asset_directory_count(conn, "/a", 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to increment asset directory count: no such table: asset_directories");
    failed = adjust_asset_directory_count(conn, "/a", -1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to decrement asset directory count: no such table: asset_directories");
  });
}

TEST_F(DbAssetBatchTest, LooksUpLocalIdsByIdThenPath) {
  ASSERT_EQ(upsert({parsed("/lib/a.wav"), parsed("/lib/b.wav")}).inserted, 2u);
  const std::string b_id = "asset-" + stable_parts_hash({"/lib/b.wav"});
  db().with_connection([&](const Connection& conn) {
    // "none" for no row, the error text for a failure.
    auto shown = [](const Result<std::optional<int64_t>>& found) {
      if (!found) return found.error();
      return *found ? std::to_string(**found) : std::string("none");
    };
    EXPECT_EQ(shown(asset_local_id_for_path_if_exists(conn, "/lib/a.wav")), "1");
    EXPECT_EQ(shown(asset_local_id_for_path_if_exists(conn, "/lib/none.wav")), "none");
    // The id goes before the path: b's id together with a's path gives row 2. An id that is not
    // found is no error, and the path decides.
    EXPECT_EQ(shown(asset_local_id_for_sync_or_path(conn, b_id, "/lib/a.wav")), "2");
    EXPECT_EQ(shown(asset_local_id_for_sync_or_path(conn, "asset-unknown", "/lib/a.wav")), "1");
    EXPECT_EQ(shown(asset_local_id_for_sync_or_path(conn, "asset-unknown", "/lib/none.wav")), "none");
  });
  // Renaming the table makes the queries fail, to show that a failure is reported as an error and
  // not as "no such asset". With the id lookup failing, the path is not tried.
  exec("ALTER TABLE assets RENAME TO assets_gone");
  db().with_connection([&](const Connection& conn) {
    auto failed = asset_local_id_for_sync_or_path(conn, b_id, "/lib/a.wav");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to resolve asset sync id: no such table: assets");
    failed = asset_local_id_for_path_if_exists(conn, "/lib/a.wav");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to resolve asset local id: no such table: assets");
  });
}

TEST_F(DbAssetBatchTest, SyncWithStatementsReusesPreparedStatements) {
  ASSERT_EQ(upsert({parsed("/lib/a.wav"), parsed("/lib/b.wav")}).inserted, 2u);
  db().with_connection([](const Connection& conn) {
    auto clear = conn.prepare("DELETE FROM asset_tags WHERE asset_id = ?1");
    auto insert = conn.prepare("INSERT OR IGNORE INTO asset_tags (asset_id, tag) VALUES (?1, ?2)");
    ASSERT_TRUE(clear && insert);
    // The same two statements serve several assets in a row, so each call has to leave them ready
    // for new values.
    EXPECT_TRUE(sync_asset_tags_with_statements(*clear, *insert, 1, " a , a ,A"));
    EXPECT_TRUE(sync_asset_tags_with_statements(*clear, *insert, 2, "x\xef\xbc\x8cy"));
    // Text made of nothing but separators still runs the delete, so asset 1 loses the tags given
    // to it two calls earlier.
    EXPECT_TRUE(sync_asset_tags_with_statements(*clear, *insert, 1, ",, ,"));
    // Replaces both tags of asset 2. The multi-byte space before the second z is trimmed, so the
    // two pieces are the same tag and one row remains.
    EXPECT_TRUE(sync_asset_tags(conn, 2, "z,\xc2\xa0z"));
  });
  EXPECT_EQ(rows("SELECT asset_id, tag FROM asset_tags ORDER BY asset_id, tag"), std::vector<std::string>{"2|z"});
}

TEST(DbAssetBatchFileTest, ReadsModificationTimeInNanoseconds) {
  TempDir dir;
  const fs::path file = dir.path() / "a.wav";
  write_file(file, "x");
  // The first entry sets the access time and the second the modification time, which is the one
  // read back: 1700000000 s * 10^9 + 123456789.
  const struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(file_modified_nanos(file), std::optional<int64_t>(1700000000123456789));

  // Ten seconds before 1970 would be a negative number; such a time gives no value, just like a
  // file that does not exist.
  const struct timespec before_epoch[2] = {{-10, 0}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_epoch, 0), 0);
  EXPECT_EQ(file_modified_nanos(file), std::nullopt);
  EXPECT_EQ(file_modified_nanos(dir.path() / "missing.wav"), std::nullopt);
}

}  // namespace
}  // namespace quillmar::db
