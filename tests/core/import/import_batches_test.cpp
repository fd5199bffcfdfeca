/*
 * Parsed assets go into a pending queue, a flush writes that queue to the library database as one
 * batch, and the outcome lands in a shared path list, failure collector and set of counters. The
 * later tests use the same queue and flush to seed rows, then read the stored signatures back and
 * check which discovered files the unchanged filter drops. Rows must be flushed before signatures
 * are read, because the filter compares against the database and not the queue. Both file builders
 * share one default size and time, so a file counts as unchanged unless a test alters a value.
 */
#include "core/import/import_batches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/db/log_owner.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::import_commands {
namespace {
namespace fs = std::filesystem;

// Compared as a whole string, so a change of wording in the import code has to be made here too.
constexpr const char* kBatchDatabaseFailure = "写入数据库失败。请检查当前数据库是否可用，然后重新导入。";

// A row written from these defaults reads back as the signature {1000, 1700000000, nullopt, true}:
// the trailing 0 ends up as no stored nanoseconds.
db::ParsedAssetOwned parsed(std::string path, std::vector<db::MetadataField> fields = {}) {
  return db::ParsedAssetOwned{std::move(path), std::move(fields), 1000, 1700000000, 0};
}

// Passing nullopt builds a file whose size or time could not be read. Nanoseconds start out
// absent, so comparisons fall back to seconds unless a test sets them.
ImportAudioFile audio_file(std::string path, std::optional<int64_t> size = 1000,
                           std::optional<int64_t> modified = 1700000000) {
  return ImportAudioFile{size, modified, std::nullopt, fs::path(std::move(path))};
}

// Keeps the list order, so callers check both which files survived the filter and their sequence.
// The path becomes a string by implicit conversion, which yields std::string on POSIX platforms.
std::vector<std::string> paths_of(const std::vector<ImportAudioFile>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path);
  return paths;
}

// GoogleTest builds a new fixture for each test, so the queue, lists and counters start empty, but
// they add up over several flushes within one test.
class ImportBatchesTest : public quillmar::testing::LibraryTest {
 protected:
  void queue(std::initializer_list<const char*> paths) {
    for (const char* path : paths) queue_parsed_import_asset(pending_, parsed(path), stats_);
  }

  void flush() { flush_pending_import_items_and_update_stats(db(), pending_, imported_paths_, collector_, stats_); }

  // The unchanged filter of a run that asked for /lib.
  std::size_t filter(std::vector<ImportAudioFile>& files, const std::optional<RequestedPathSet>& forced) {
    // Read afresh on each call, so rows flushed just before are seen. The filter removes dropped
    // entries from the caller's vector in place; the artwork limit is 0 because only the skipped
    // count is used.
    const StoredImportSignatures stored = stored_import_signatures(db(), {"/lib"});
    return drop_unchanged_import_files(stored, files, stored_positions_of(stored, files), forced, 0).skipped;
  }

  // The missing-artwork list of a run that found `files`.
  static std::vector<std::string> missing_artwork(const StoredImportSignatures& stored,
                                                  std::vector<ImportAudioFile> files, std::size_t limit) {
    // The vector is taken by value, so the removal of unchanged files happens on a copy and a test
    // can pass the same list again with another limit.
    return drop_unchanged_import_files(stored, files, stored_positions_of(stored, files), std::nullopt, limit)
        .missing_artwork;
  }

  PendingImportQueue pending_ = make_pending_import_queue(DEFAULT_IMPORT_DB_BATCH_SIZE);
  std::vector<std::string> imported_paths_;
  ImportFailureCollector collector_;
  ImportRunStats stats_;
};

TEST_F(ImportBatchesTest, WritesFullBatchesDuringTheRunAndTheRestAtTheEnd) {
  // One more than a batch holds: the loop flushes once, when the queue reaches the batch size, and
  // the last asset stays behind for the final flush.
  const std::size_t files = DEFAULT_IMPORT_DB_BATCH_SIZE + 1;
  for (std::size_t i = 0; i < files; ++i) {
    queue_parsed_import_asset(pending_, parsed("/lib/f" + std::to_string(i) + ".wav"), stats_);
    if (pending_.size() >= DEFAULT_IMPORT_DB_BATCH_SIZE) flush();
  }
  EXPECT_EQ(stats_.db_batches, 1u);
  EXPECT_EQ(pending_.size(), 1u);
  // The queue keeps its reserved room after a flush, so the next batch can fill it without growing
  // it again.
  EXPECT_GE(pending_.capacity(), DEFAULT_IMPORT_DB_BATCH_SIZE);
  flush();

  EXPECT_EQ(stats_.db_batches, 2u);
  EXPECT_EQ(stats_.imported, files);
  EXPECT_EQ(stats_.parsed_ok, files);
  EXPECT_EQ(stats_.db_inserted, files);
  EXPECT_EQ(stats_.failed, 0u);
  EXPECT_TRUE(pending_.empty());
  ASSERT_EQ(imported_paths_.size(), files);
  // First and last path together show that the second batch was appended after the first.
  EXPECT_EQ(imported_paths_.front(), "/lib/f0.wav");
  EXPECT_EQ(imported_paths_.back(), "/lib/f" + std::to_string(files - 1) + ".wav");
  EXPECT_EQ(collector_.total(), 0u);
}

// The writer thread writes the batches in the order they were handed over.
TEST_F(ImportBatchesTest, TheWriterWritesHandedBatchesInOrder) {
  std::vector<std::string> expected;
  // The writer receives only the database and the queues, so counters and paths change on the
  // test's thread, when the outcomes are applied below.
  ImportBatchWriter writer(db());
  for (int batch = 0; batch < 3; ++batch) {
    for (int i = 0; i < 2; ++i) {
      expected.push_back("/lib/b" + std::to_string(batch) + "-" + std::to_string(i) + ".wav");
      queue_parsed_import_asset(pending_, parsed(expected.back()), stats_);
    }
    writer.submit(pending_);
    EXPECT_TRUE(pending_.empty());
  }
  writer.submit(pending_);  // an empty queue is no batch
  // How many batches are done by now depends on timing, anywhere from none to three. Whatever is
  // taken here must not come back from finish, so the two lists joined give three outcomes in
  // hand-over order.
  std::vector<ImportBatchOutcome> written = writer.take_written();
  for (auto& rest : writer.finish()) written.push_back(std::move(rest));
  ASSERT_EQ(written.size(), 3u);
  for (auto& outcome : written) apply_import_batch_outcome(std::move(outcome), imported_paths_, collector_, stats_);
  // A second finish yields nothing, so no outcome can be applied twice.
  EXPECT_TRUE(writer.finish().empty());
  EXPECT_EQ(imported_paths_, expected);
  EXPECT_EQ(stats_.db_batches, 3u);
  EXPECT_EQ(stats_.db_inserted, 6u);
  EXPECT_EQ(stats_.imported, 6u);
}

// The run's own settings of the write connection hold while it writes and analyses, and
// the connection has its own back afterwards.
TEST_F(ImportBatchesTest, RunSettingsHoldForTheRunOnly) {
  auto pragma = [this](std::string_view name) {
    return db().with_connection([&](const db::Connection& conn) -> int64_t {
      // The checkpoint interval is kept by the log-owner note's hook (SQLite's pragma reads 0).
      if (name == "PRAGMA wal_autocheckpoint") return db::log_owner_autocheckpoint_frames(conn);
      return conn.query_i64(name)->value_or(-1);
    });
  };
  const std::vector<const char*> names = {"PRAGMA wal_autocheckpoint", "PRAGMA cache_size", "PRAGMA mmap_size",
                                          "PRAGMA analysis_limit"};
  // Recorded first, so the final check holds whatever values the connection started with.
  std::vector<int64_t> before;
  for (const char* name : names) before.push_back(pragma(name));
  {
    ImportWriteSettings settings(db());
    EXPECT_EQ(pragma("PRAGMA wal_autocheckpoint"), 65536);
    // SQLite reads a negative cache size as KiB, so -65536 is 64 MiB and the later -2000 is about
    // 2 MiB. An mmap_size of 0 turns memory mapping off.
    EXPECT_EQ(pragma("PRAGMA cache_size"), -65536);
    EXPECT_EQ(pragma("PRAGMA mmap_size"), 0);
    EXPECT_EQ(pragma("PRAGMA analysis_limit"), 1000);
    // The maintenance after the writes reads whole tables through a scan's cache.
    settings.finish_writes();
    EXPECT_EQ(pragma("PRAGMA cache_size"), -2000);
    // Ending the writes changes the cache only; the long checkpoint interval stays until the guard
    // goes out of scope.
    EXPECT_EQ(pragma("PRAGMA wal_autocheckpoint"), 65536);
  }
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(pragma(names[i]), before[i]) << names[i];
}

TEST_F(ImportBatchesTest, WriteFailuresBecomeFailuresWithTheUserMessage) {
  // RAISE(ABORT) undoes the failing statement but leaves the transaction open, so the other rows
  // of the batch can still be written. A TEMP trigger exists only on the connection that made it,
  // so the batch has to be written through that one.
  exec("CREATE TEMP TRIGGER refuse_value BEFORE INSERT ON main.asset_metadata_values "
       "WHEN NEW.value = 'refuse' BEGIN SELECT RAISE(ABORT, 'database refused the value'); END");
  queue({"/lib/a.wav"});
  queue_parsed_import_asset(pending_, parsed("/lib/b.wav", {{"Notes", "refuse"}}), stats_);
  queue({"/lib/c.wav"});
  queue_parsed_import_asset(pending_, parsed("/lib/d.wav", {{"Notes", "refuse"}}), stats_);
  queue({"/lib/a.wav"});  // the same path twice in one batch
  flush();

  EXPECT_EQ(imported_paths_, (std::vector<std::string>{"/lib/a.wav", "/lib/c.wav", "/lib/a.wav"}));
  EXPECT_EQ(collector_.failures(),
            (std::vector<ImportFailureDto>{{"/lib/b.wav", kBatchDatabaseFailure}, {"/lib/d.wav", kBatchDatabaseFailure}}));
  // The counts add up: 5 parsed are 3 imported plus 2 failed, and the 3 imported are 2 inserted
  // plus the 1 repeated path.
  EXPECT_EQ(stats_.imported, 3u);
  EXPECT_EQ(stats_.parsed_ok, 5u);
  EXPECT_EQ(stats_.failed, 2u);
  EXPECT_EQ(stats_.db_failed, 2u);
  EXPECT_EQ(stats_.db_inserted, 2u);
  EXPECT_EQ(stats_.duplicate_paths, 1u);
  EXPECT_EQ(stats_.db_batches, 1u);

  // The row for this path exists from the earlier batch, so it counts as an update.
  queue({"/lib/c.wav"});
  flush();
  EXPECT_EQ(stats_.db_updated, 1u);
  EXPECT_EQ(stats_.db_batches, 2u);
}

TEST_F(ImportBatchesTest, EmptyQueueMakesNoBatchWrite) {
  flush();
  // The whole struct is compared, so an empty flush may not touch a single counter.
  EXPECT_EQ(stats_, ImportRunStats{});
}

TEST_F(ImportBatchesTest, ImportedPathListStopsAtItsCapWhileImportedKeepsCounting) {
  // Leaves room for one path: a.wav takes it and b.wav is left out of the list, yet both are
  // counted. The seeded entries bypass the counters, which is why imported is 2.
  imported_paths_.assign(MAX_IMPORTED_PATHS - 1, "/earlier.wav");
  queue({"/lib/a.wav", "/lib/b.wav"});
  flush();
  EXPECT_EQ(imported_paths_.size(), MAX_IMPORTED_PATHS);
  EXPECT_EQ(imported_paths_.back(), "/lib/a.wav");
  EXPECT_EQ(stats_.imported, 2u);
}

TEST_F(ImportBatchesTest, CancelTurnsQueuedAssetsIntoFailures) {
  // Cancelling an empty queue reports 0 and adds no failure.
  EXPECT_EQ(cancel_pending_import_items(pending_, collector_), 0u);
  for (int i = 0; i < 120; ++i) queue_parsed_import_asset(pending_, parsed("/lib/q" + std::to_string(i)), stats_);
  EXPECT_EQ(cancel_pending_import_items(pending_, collector_), 120u);
  EXPECT_TRUE(pending_.empty());
  ASSERT_EQ(collector_.failures().size(), 120u);
  // Failures keep the queue order, so index 0 is q0 and index 119 is q119.
  EXPECT_EQ(collector_.failures()[0], (ImportFailureDto{"/lib/q0", "导入已在写入数据库前取消"}));
  EXPECT_EQ(collector_.failures()[119].path, "/lib/q119");
}

TEST_F(ImportBatchesTest, UnchangedFilterSkipsOnlyFilesWithAMatchingSignature) {
  queue({"/lib/same.wav", "/lib/forced.wav", "/lib/no-time.wav", "/lib/grown.wav", "/lib/touched.wav"});
  db::ParsedAssetOwned negative = parsed("/lib/negative.wav");
  // The discovered file below carries -1 too, yet it is kept: equal negative sizes do not count as
  // a match.
  negative.file_size = -1;
  queue_parsed_import_asset(pending_, std::move(negative), stats_);
  flush();
  ASSERT_EQ(stats_.db_inserted, 6u);

  std::vector<ImportAudioFile> files = {
      audio_file("/lib/new.wav"),
      audio_file("/lib/same.wav"),
      audio_file("/lib/forced.wav"),
      audio_file("/lib/no-time.wav", 1000, std::nullopt),
      audio_file("/lib/negative.wav", -1),
      audio_file("/lib/grown.wav", 2000),
      audio_file("/lib/touched.wav", 1000, 1700000001),
  };
  // The doubled slash must still match /lib/forced.wav, so requested paths are normalised before
  // comparison. /lib/other names no discovered file and has no effect.
  RequestedPathSet forced = requested_path_set({"/lib//forced.wav", "/lib/other"});
  // Only same.wav is dropped. new.wav has no row, forced.wav was requested, no-time.wav lacks a
  // time, grown.wav is 2000 against 1000, and touched.wav is one second later.
  EXPECT_EQ(filter(files, forced), 1u);
  EXPECT_EQ(paths_of(files), (std::vector<std::string>{"/lib/new.wav", "/lib/forced.wav", "/lib/no-time.wav",
                                                       "/lib/negative.wav", "/lib/grown.wav", "/lib/touched.wav"}));

  // Without the forced set the requested file is skipped like the others.
  files = {audio_file("/lib/forced.wav"), audio_file("/lib/same.wav")};
  EXPECT_EQ(filter(files, std::nullopt), 2u);
  EXPECT_TRUE(files.empty());
}

TEST_F(ImportBatchesTest, UnchangedFilterWithNothingStoredKeepsEverything) {
  std::vector<ImportAudioFile> files = {audio_file("/lib/a.wav"), audio_file("/lib/b.wav", std::nullopt)};
  EXPECT_EQ(filter(files, std::nullopt), 0u);
  EXPECT_EQ(files.size(), 2u);
  std::vector<ImportAudioFile> none;
  EXPECT_EQ(filter(none, std::nullopt), 0u);
}

// The nanoseconds stored by the batch tell a same-size rewrite within the same second
// from the unchanged file; where either side has none, seconds decide as before.
TEST_F(ImportBatchesTest, UnchangedFilterComparesNanosecondsWhereBothSidesHaveThem) {
  db::ParsedAssetOwned with_ns = parsed("/lib/ns.wav");
  // 100 ns into the same second that the defaults use, so seconds agree in every case below and
  // only the nanoseconds can make a difference.
  with_ns.file_mtime_ns = 1700000000'000000100;
  queue_parsed_import_asset(pending_, std::move(with_ns), stats_);
  queue({"/lib/legacy.wav"});
  flush();

  struct Case {
    const char* path;
    std::optional<int64_t> modified_ns;
    bool skipped;
  };
  const Case cases[] = {
      {"/lib/ns.wav", 1700000000'000000100, true},
      {"/lib/ns.wav", 1700000000'000000900, false},  // rewritten within the same second
      {"/lib/ns.wav", std::nullopt, true},
      {"/lib/legacy.wav", 1700000000'000000900, true},  // stored without nanoseconds
  };
  for (const Case& c : cases) {
    ImportAudioFile file = audio_file(c.path);
    file.modified_ns = c.modified_ns;
    // Built anew for each case, because the filter empties the list when the file is skipped.
    std::vector<ImportAudioFile> files = {file};
    EXPECT_EQ(filter(files, std::nullopt), c.skipped ? 1u : 0u) << c.path << " " << c.modified_ns.value_or(-1);
  }
}

TEST_F(ImportBatchesTest, StoredSignaturesAreReadUnderTheRequestedPathsOnly) {
  // /library/c.wav begins with the text /lib but does not lie in that folder, so a plain prefix
  // match would wrongly include it.
  queue({"/lib", "/lib/a.wav", "/lib/sub/b.wav", "/library/c.wav", "/other/d.wav"});
  flush();
  // The trailing slash is ignored, and the row for /lib itself counts. b.wav lies under both
  // requests but is held once, giving 3.
  auto stored = stored_import_signatures(db(), {"/lib/", "/lib/sub"});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->size(), 3u);
  for (const char* path : {"/lib", "/lib/a.wav", "/lib/sub/b.wav"}) EXPECT_NE(stored->find(path), nullptr) << path;
  EXPECT_EQ(stored->at("/lib/a.wav"), (db::StoredFileSignature{1000, 1700000000, std::nullopt, true}));

  auto everything = stored_import_signatures(db(), {"/"});
  ASSERT_TRUE(everything) << everything.error();
  EXPECT_EQ(everything->size(), 5u);
  // Rows marked as deleted are left out, so the filter keeps such a file for import as if it had
  // no row.
  exec("UPDATE assets SET deleted_at = datetime('now') WHERE path = '/other/d.wav'");
  EXPECT_EQ(stored_import_signatures(db(), {"/"})->size(), 4u);
}

// Rows spread over a wide range of row ids are read in parts side by side: every row
// under the request is read once, whichever part holds it, and no other row.
TEST_F(ImportBatchesTest, StoredSignaturesOfRowsFarApartAreAllRead) {
  queue({"/lib/a.wav", "/lib/b.wav", "/lib/c.wav", "/lib/d.wav", "/other/e.wav"});
  flush();
  // b and c become neighbours near the middle of the id range, where a cut into halves would fall.
  // e ends up just below d at the top, so a row outside the request sits among the last ids.
  exec("UPDATE assets SET rowid = 50001 WHERE path = '/lib/b.wav'");
  exec("UPDATE assets SET rowid = 50002 WHERE path = '/lib/c.wav'");
  exec("UPDATE assets SET rowid = 100001 WHERE path = '/lib/d.wav'");
  exec("UPDATE assets SET rowid = 100000 WHERE path = '/other/e.wav'");

  auto stored = stored_import_signatures(db(), {"/lib"});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->size(), 4u);
  for (const char* path : {"/lib/a.wav", "/lib/b.wav", "/lib/c.wav", "/lib/d.wav"}) {
    ASSERT_NE(stored->find(path), nullptr) << path;
    EXPECT_EQ(*stored->find(path), (db::StoredFileSignature{1000, 1700000000, std::nullopt, true})) << path;
  }
  EXPECT_EQ(stored->find("/other/e.wav"), nullptr);
}

TEST_F(ImportBatchesTest, ARequestedFileIsLookedUpAsItselfAndAFolderWithEverythingBelowIt) {
  const fs::path folder = fs::path(home()) / "lib";
  // Only a.wav is created on disk; inner.wav and b.wav exist purely as rows.
  quillmar::testing::write_file(folder / "a.wav", "RIFF");
  const std::string file = (folder / "a.wav").string();
  // A row below the file's path (left from when it was a folder) is no file of its own.
  for (const std::string& path : {file, file + "/inner.wav", (folder / "b.wav").string()}) {
    queue_parsed_import_asset(pending_, parsed(path), stats_);
  }
  flush();

  auto as_file = stored_import_signatures(db(), {file});
  ASSERT_TRUE(as_file) << as_file.error();
  EXPECT_EQ(as_file->size(), 1u);
  EXPECT_NE(as_file->find(file), nullptr);

  // The file is also covered by its folder, yet it appears once: a.wav, the row below it and b.wav
  // make 3.
  auto as_folder = stored_import_signatures(db(), {folder.string(), file});
  ASSERT_TRUE(as_folder) << as_folder.error();
  EXPECT_EQ(as_folder->size(), 3u);
}

TEST_F(ImportBatchesTest, MissingArtworkListsUnchangedFilesWithoutArtworkInDiscoveryOrder) {
  queue({"/lib/a.wav", "/lib/b.wav", "/lib/c.wav", "/lib/d.wav"});
  flush();
  exec("INSERT INTO artwork_cache (hash, data, format) VALUES ('h', x'FFD8FF00', 'jpeg')");
  exec("UPDATE assets SET artwork_id = (SELECT id FROM artwork_cache), artwork_len = 4 WHERE path = '/lib/b.wav'");
  const std::vector<ImportAudioFile> files = {audio_file("/lib/d.wav"), audio_file("/lib/b.wav"),
                                              audio_file("/lib/c.wav", 2000), audio_file("/lib/new.wav"),
                                              audio_file("/lib/a.wav")};
  auto stored = stored_import_signatures(db(), {"/lib"});
  // b.wav has artwork, c.wav differs in size and new.wav has no row, which leaves d and a in the
  // order of the file list, not sorted by path.
  EXPECT_EQ(missing_artwork(stored, files, 10), (std::vector<std::string>{"/lib/d.wav", "/lib/a.wav"}));
  EXPECT_EQ(missing_artwork(stored, files, 1), (std::vector<std::string>{"/lib/d.wav"}));

  // A failed read lists nothing and filters nothing.
  StoredImportSignatures failed = err(std::string("disk gone"));
  std::vector<ImportAudioFile> kept = files;
  const UnchangedImportFiles none =
      drop_unchanged_import_files(failed, kept, stored_positions_of(failed, kept), std::nullopt, 10);
  EXPECT_EQ(none.skipped, 0u);
  EXPECT_TRUE(none.missing_artwork.empty());
  EXPECT_EQ(kept.size(), files.size());
}

// A name that is not UTF-8 was stored with its invalid bytes replaced; both look-ups find
// that row from the file's own bytes.
TEST_F(ImportBatchesTest, ANameThatIsNotUtf8FindsTheRowStoredUnderItsReplacedText) {
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character; the byte 0xFF used below can
  // never occur in valid UTF-8.
  queue({"/lib/a\xEF\xBF\xBD.wav"});
  flush();
  std::vector<ImportAudioFile> files = {audio_file("/lib/a\xff.wav")};
  // The list returns the path as stored, not the file's own bytes, so it can be used to address
  // the row.
  EXPECT_EQ(missing_artwork(stored_import_signatures(db(), {"/lib"}), files, 10),
            (std::vector<std::string>{"/lib/a\xEF\xBF\xBD.wav"}));
  EXPECT_EQ(filter(files, std::nullopt), 1u);
}

}  // namespace
}  // namespace quillmar::import_commands
