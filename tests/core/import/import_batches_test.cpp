#include "core/import/import_batches.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/library_test.h"

namespace quillmar::import_commands {
namespace {
namespace fs = std::filesystem;

constexpr const char* kDatabase = "写入数据库失败。请检查当前数据库是否可用，然后重新导入。";

db::ParsedAssetOwned parsed(std::string path, std::vector<db::MetadataField> fields = {}) {
  return db::ParsedAssetOwned{std::move(path), std::move(fields), 1000, 1700000000, 0};
}

ImportAudioFile audio_file(std::string path, std::optional<int64_t> size = 1000,
                           std::optional<int64_t> modified = 1700000000) {
  return ImportAudioFile{size, modified, std::nullopt, fs::path(std::move(path))};
}

std::vector<std::string> paths_of(const std::vector<ImportAudioFile>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path.string());
  return paths;
}

class ImportBatchesTest : public quillmar::testing::LibraryTest {
 protected:
  void queue(std::initializer_list<const char*> paths) {
    for (const char* path : paths) queue_parsed_import_asset(pending_, parsed(path), stats_);
  }

  void flush() { flush_pending_import_items_and_update_stats(db(), pending_, imported_paths_, collector_, stats_); }

  PendingImportQueue pending_ = make_pending_import_queue(DEFAULT_IMPORT_DB_BATCH_SIZE);
  std::vector<std::string> imported_paths_;
  ImportFailureCollector collector_;
  ImportRunStats stats_;
};

TEST_F(ImportBatchesTest, WritesFullBatchesDuringTheRunAndTheRestAtTheEnd) {
  for (int i = 0; i < 301; ++i) {
    queue_parsed_import_asset(pending_, parsed("/lib/f" + std::to_string(i) + ".wav"), stats_);
    if (pending_.size() >= DEFAULT_IMPORT_DB_BATCH_SIZE) flush();
  }
  EXPECT_EQ(stats_.db_batches, 1u);
  EXPECT_EQ(pending_.size(), 1u);
  EXPECT_GE(pending_.capacity(), DEFAULT_IMPORT_DB_BATCH_SIZE);
  flush();

  EXPECT_EQ(stats_.db_batches, 2u);
  EXPECT_EQ(stats_.imported, 301u);
  EXPECT_EQ(stats_.parsed_ok, 301u);
  EXPECT_EQ(stats_.db_inserted, 301u);
  EXPECT_EQ(stats_.failed, 0u);
  EXPECT_TRUE(pending_.empty());
  ASSERT_EQ(imported_paths_.size(), 301u);
  EXPECT_EQ(imported_paths_.front(), "/lib/f0.wav");
  EXPECT_EQ(imported_paths_.back(), "/lib/f300.wav");
  EXPECT_EQ(collector_.total(), 0u);
}

TEST_F(ImportBatchesTest, WriteFailuresBecomeFailuresWithTheUserMessage) {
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
            (std::vector<ImportFailureDto>{{"/lib/b.wav", kDatabase}, {"/lib/d.wav", kDatabase}}));
  EXPECT_EQ(stats_.imported, 3u);
  EXPECT_EQ(stats_.parsed_ok, 5u);
  EXPECT_EQ(stats_.failed, 2u);
  EXPECT_EQ(stats_.db_failed, 2u);
  EXPECT_EQ(stats_.db_inserted, 2u);
  EXPECT_EQ(stats_.duplicate_paths, 1u);
  EXPECT_EQ(stats_.db_batches, 1u);

  queue({"/lib/c.wav"});
  flush();
  EXPECT_EQ(stats_.db_updated, 1u);
  EXPECT_EQ(stats_.db_batches, 2u);
}

TEST_F(ImportBatchesTest, EmptyQueueMakesNoBatchWrite) {
  flush();
  EXPECT_EQ(stats_, ImportRunStats{});
}

TEST_F(ImportBatchesTest, ImportedPathListStopsAtItsCapWhileImportedKeepsCounting) {
  imported_paths_.assign(MAX_IMPORTED_PATHS - 1, "/earlier.wav");
  queue({"/lib/a.wav", "/lib/b.wav"});
  flush();
  EXPECT_EQ(imported_paths_.size(), MAX_IMPORTED_PATHS);
  EXPECT_EQ(imported_paths_.back(), "/lib/a.wav");
  EXPECT_EQ(stats_.imported, 2u);
}

TEST_F(ImportBatchesTest, CancelTurnsQueuedAssetsIntoFailures) {
  EXPECT_EQ(cancel_pending_import_items(pending_, collector_), 0u);
  for (int i = 0; i < 120; ++i) queue_parsed_import_asset(pending_, parsed("/lib/q" + std::to_string(i)), stats_);
  EXPECT_EQ(cancel_pending_import_items(pending_, collector_), 120u);
  EXPECT_TRUE(pending_.empty());
  ASSERT_EQ(collector_.failures().size(), 120u);
  EXPECT_EQ(collector_.failures()[0], (ImportFailureDto{"/lib/q0", "导入已在写入数据库前取消"}));
  EXPECT_EQ(collector_.failures()[119].path, "/lib/q119");
}

TEST_F(ImportBatchesTest, UnchangedFilterSkipsOnlyFilesWithAMatchingSignature) {
  queue({"/lib/same.wav", "/lib/forced.wav", "/lib/no-time.wav", "/lib/grown.wav", "/lib/touched.wav"});
  db::ParsedAssetOwned negative = parsed("/lib/negative.wav");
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
  RequestedPathSet forced = requested_path_set({"/lib//forced.wav", "/lib/other"});
  EXPECT_EQ(filter_unchanged_import_files(db(), files, forced), 1u);
  EXPECT_EQ(paths_of(files), (std::vector<std::string>{"/lib/new.wav", "/lib/forced.wav", "/lib/no-time.wav",
                                                       "/lib/negative.wav", "/lib/grown.wav", "/lib/touched.wav"}));

  // Without the forced set the requested file is skipped like the others.
  files = {audio_file("/lib/forced.wav"), audio_file("/lib/same.wav")};
  EXPECT_EQ(filter_unchanged_import_files(db(), files, std::nullopt), 2u);
  EXPECT_TRUE(files.empty());
}

TEST_F(ImportBatchesTest, UnchangedFilterWithNothingStoredKeepsEverything) {
  std::vector<ImportAudioFile> files = {audio_file("/lib/a.wav"), audio_file("/lib/b.wav", std::nullopt)};
  EXPECT_EQ(filter_unchanged_import_files(db(), files, std::nullopt), 0u);
  EXPECT_EQ(files.size(), 2u);
  std::vector<ImportAudioFile> none;
  EXPECT_EQ(filter_unchanged_import_files(db(), none, std::nullopt), 0u);
}

TEST(ImportBatchesSignatureTest, OnlyFilesWithSizeAndTimeHaveASignature) {
  EXPECT_FALSE(import_file_signature(audio_file("/a.wav", std::nullopt)));
  EXPECT_FALSE(import_file_signature(audio_file("/a.wav", 10, std::nullopt)));
  ImportAudioFile file = audio_file("/a\xff.wav", 10, 20);
  file.modified_ns = 20'000'000'005;
  auto signature = import_file_signature(file);
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->path, "/a\xEF\xBF\xBD.wav");
  EXPECT_EQ(signature->file_size, 10);
  EXPECT_EQ(signature->file_mtime, 20);
  EXPECT_EQ(signature->file_mtime_ns, 20'000'000'005);
}

}  // namespace
}  // namespace quillmar::import_commands
