// The folder-watch and artwork rows' texts: the summary's state words and counts, a folder's
// state word, the sync bar's numbers, the extraction's finished lines and progress.
#include "gui/models/folder_watch_settings.h"

#include <gtest/gtest.h>

#include "gui/i18n/i18n.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::settings_window {
namespace {

// Checks the texts and numbers of the folder-watch and artwork rows by passing in plain status
// rows and counts. The fixture's member exists around each test; the summary and the artwork lines
// are expected in English. The folder state words are expected in Chinese even so, since that
// function returns the words untranslated.
class FolderWatchSettingsTest : public ::testing::Test {
 protected:
  quillmar::testing::EnglishInterface english_;
};

TEST_F(FolderWatchSettingsTest, SummaryStateWordsAndCounts) {
  FolderWatchStatusRow three;
  three.enabled = true;
  three.running = true;
  three.pending_count = 5;
  three.folders = {{"/a", true}, {"/b", false}, {"/c", true}};
  const struct {
    bool enabled, paused, running;
    const char* word;
  } cases[] = {
      {false, true, true, "Off"},
      {true, true, true, "Paused"},
      {true, false, true, "Watching"},
      {true, false, false, "Waiting for a usable watched folder"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case; only the three switches differ, so the counts stay at two
    // enabled folders of three and five changes.
    FolderWatchStatusRow s = three;
    s.enabled = c.enabled;
    s.paused = c.paused;
    s.running = c.running;
    EXPECT_EQ(folder_watch_summary(s), std::string("Status: ") + c.word + "; 2 folders enabled; 5 changes to sync");
  }
}

TEST_F(FolderWatchSettingsTest, FolderStateWords) {
  const struct {
    bool enabled;
    const char* status;
    std::string_view word;
  } cases[] = {
      {false, "missing", "已停用"}, {false, "ok", "已停用"},  {true, "error", "监听错误"}, {true, "unused", "未使用"},
      {true, "missing", "目录缺失"}, {true, "ok", "正常"},    {true, "", "正常"},        {true, "MISSING", "正常"},
  };
  for (const auto& c : cases) {
    WatchedFolderRow row{"/x", c.enabled, c.status};
    EXPECT_EQ(folder_state_word(row), c.word) << c.enabled << " " << c.status;
  }
}

TEST_F(FolderWatchSettingsTest, SyncBarNumbers) {
  // The watcher's import: its counts, the larger total.
  FolderWatchSyncProgress p = folder_watch_sync_progress(4, 6, false, 3, 12, 2.0);
  EXPECT_EQ(p.total, 12U);
  EXPECT_EQ(p.processed, 3U);
  EXPECT_FLOAT_EQ(p.fraction, 0.25f);
  EXPECT_FLOAT_EQ(p.rate, 1.5f);
  // A user's import counts nothing; nothing to do gives an empty bar.
  p = folder_watch_sync_progress(4, 6, true, 3, 12, 2.0);
  EXPECT_EQ(p.total, 6U);
  EXPECT_EQ(p.processed, 0U);
  EXPECT_EQ(p.rate, 0);
  // With a zero total and zero time, neither the fraction nor the rate may divide.
  p = folder_watch_sync_progress(0, 0, false, 0, 0, 0);
  EXPECT_EQ(p.fraction, 0);
  EXPECT_FLOAT_EQ(folder_watch_sync_progress(1, 1, false, 5, 2, 0).fraction, 1.0f) << "never past full";
}

TEST_F(FolderWatchSettingsTest, ArtworkFinishedLinesAndProgress) {
  const std::string nothing = artwork_extract_finished_notice(0, std::nullopt);
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the notice and leaves its rest open.
  EXPECT_EQ(nothing.rfind("Scan finished: no artwork to extract was found.", 0), 0U);
  EXPECT_EQ(artwork_extract_finished_notice(0, 9), nothing) << "whatever remains";
  EXPECT_EQ(artwork_extract_finished_notice(40, std::nullopt), "Loaded 40 covers");
  // Zero files left over read the same as an unknown number.
  EXPECT_EQ(artwork_extract_finished_notice(40, 0), "Loaded 40 covers");
  EXPECT_EQ(artwork_extract_finished_notice(40, 12),
            "Loaded 40 covers. The other 12 files have no artwork to extract; no need to load again.");
  EXPECT_EQ(artwork_progress_line(30, 120), "Loading covers 30/120 (25%)");
  // An empty total gives 0 % instead of dividing by zero.
  EXPECT_EQ(artwork_progress_line(0, 0), "Loading covers 0/0 (0%)");
}

}  // namespace
}  // namespace quillmar::settings_window
