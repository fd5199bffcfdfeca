/*
 * Checks the stored list of files that folder watching ignores, together with the keyword test
 * that tells from an error text whether audio is unreadable. An entry is a path with an optional
 * size and modification time, and it matches only while both are unchanged. Storing trims paths,
 * but matching and removal take them exactly as given. Storing and removing a list either succeed
 * as a whole or change nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/ignored_paths_seed.h"
#include "core/folder_watch/ignored_paths.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;

class DbFolderWatchIgnoredTest : public testing::LibraryTest {
 protected:
  std::vector<FolderWatchIgnoredPath> listed() {
    // A failed listing is reported as a test failure and then replaced by an empty list, because
    // ASSERT macros cannot be used in a function that returns a value.
    auto entries = list_folder_watch_ignored_paths(db());
    EXPECT_TRUE(entries) << entries.error();
    return entries.value_or(std::vector<FolderWatchIgnoredPath>{});
  }
};

TEST_F(DbFolderWatchIgnoredTest, MatchNeedsTheSameSizeAndTimeWithNullEqualToNull) {
  // One row with both values, one with neither and one with only a size, so that NULL is tried on
  // each side of the comparison.
  ASSERT_TRUE(upsert_folder_watch_ignored_paths(db(), {{"/a.wav", 10, 20, "end of stream"},
                                                       {"/null.wav", std::nullopt, std::nullopt, "x"},
                                                       {"/size.wav", 10, std::nullopt, "x"}}));
  struct Case {
    const char* path;
    std::optional<int64_t> size;
    std::optional<int64_t> mtime;
    bool matches;
  };
  // NULL equals only NULL: it matches neither 0 nor a real value. A path with no row does not
  // match even when both values are absent, so a missing row is not mistaken for one full of
  // NULLs.
  const Case cases[] = {
      {"/a.wav", 10, 20, true},
      {"/a.wav", 10, 21, false},
      {"/a.wav", 11, 20, false},
      {"/a.wav", std::nullopt, std::nullopt, false},
      {" /a.wav", 10, 20, false},  // not trimmed
      {"/null.wav", std::nullopt, std::nullopt, true},
      {"/null.wav", 10, 20, false},
      {"/null.wav", 0, std::nullopt, false},
      {"/size.wav", 10, std::nullopt, true},
      {"/size.wav", 10, 0, false},
      {"/missing.wav", std::nullopt, std::nullopt, false},
  };
  // In the failure message -1 stands for an absent value.
  for (const auto& c : cases) {
    EXPECT_EQ(folder_watch_ignored_path_matches(db(), c.path, c.size, c.mtime), c.matches)
        << c.path << " " << c.size.value_or(-1) << " " << c.mtime.value_or(-1);
  }
}

TEST_F(DbFolderWatchIgnoredTest, StoringTrimsPathsAndKeepsTheCreationTime) {
  ASSERT_TRUE(upsert_folder_watch_ignored_paths(
      db(), {{" /b.wav\n", 1, 2, " first "}, {"   ", 1, 2, "blank"}, {"/a.wav", std::nullopt, 5, "x"}}));
  // The blank path was dropped, and the entries come back in path order although /b.wav was given
  // first. Only paths are trimmed; the reason keeps its spaces.
  EXPECT_EQ(listed(), (std::vector<FolderWatchIgnoredPath>{{"/a.wav", std::nullopt, 5}, {"/b.wav", 1, 2}}));
  EXPECT_EQ(text("SELECT reason FROM folder_watch_ignored_paths WHERE path = '/b.wav'"), " first ");

  // Moves both times into the past so that the next write shows a changed updated_at without
  // waiting for the clock.
  exec("UPDATE folder_watch_ignored_paths SET created_at = '2000-01-01 00:00:00', updated_at = created_at");
  ASSERT_TRUE(upsert_folder_watch_ignored_paths(db(), {{"/b.wav", 3, std::nullopt, "second"}}));
  // The second write replaces the whole entry, so the absent time overwrites the stored 2 and
  // shows as a dash. Only created_at survives.
  EXPECT_EQ(text("SELECT file_size || '|' || ifnull(file_mtime, '-') || '|' || reason || '|' || created_at || '|' || "
                 "(updated_at != created_at) FROM folder_watch_ignored_paths WHERE path = '/b.wav'"),
            "3|-|second|2000-01-01 00:00:00|1");
}

TEST_F(DbFolderWatchIgnoredTest, RemovalUsesPathsExactlyAsGiven) {
  ASSERT_TRUE(upsert_folder_watch_ignored_paths(db(), {{"/a.wav", 1, 2, "x"}, {"/b.wav", 1, 2, "x"}}));
  // The leading space keeps /a.wav from being removed, and a path with no row is not an error.
  ASSERT_TRUE(remove_folder_watch_ignored_paths(db(), {" /a.wav", "/missing.wav", "/b.wav"}));
  EXPECT_EQ(listed(), (std::vector<FolderWatchIgnoredPath>{{"/a.wav", 1, 2}}));
}

TEST_F(DbFolderWatchIgnoredTest, EmptyListsNeverReachTheDatabaseAndFailuresRollBack) {
  ASSERT_TRUE(upsert_folder_watch_ignored_paths(db(), {{"/a.wav", 1, 2, "x"}}));
  // Each trigger refuses a single path, so a list can fail on its second entry after the first one
  // went through.
  exec(
      "CREATE TRIGGER poison BEFORE INSERT ON folder_watch_ignored_paths WHEN NEW.path = '/poison' "
      "BEGIN SELECT RAISE(ABORT, 'poisoned'); END;"
      "CREATE TRIGGER keep BEFORE DELETE ON folder_watch_ignored_paths WHEN OLD.path = '/a.wav' "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto stored = upsert_folder_watch_ignored_paths(db(), {{"/c.wav", 1, 2, "x"}, {"/poison", 1, 2, "x"}});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "failed to record ignored folder watch path: poisoned");
  ASSERT_TRUE(upsert_folder_watch_ignored_paths(db(), {{"/d.wav", 1, 2, "x"}}));
  // /d.wav is deleted before /a.wav is refused, so finding both in the list below proves the
  // rollback. /c.wav is absent for the same reason.
  auto removed = remove_folder_watch_ignored_paths(db(), {"/d.wav", "/a.wav"});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "failed to remove ignored folder watch path: kept");
  EXPECT_EQ(listed(), (std::vector<FolderWatchIgnoredPath>{{"/a.wav", 1, 2}, {"/d.wav", 1, 2}}));

  // With a write lock held elsewhere and no waiting, only a real write would fail.
  ASSERT_EQ(db().with_connection([](const Connection& conn) { return sqlite3_busy_timeout(conn.get(), 0); }),
            SQLITE_OK);
  auto other = open_configured_connection(db_path(), "test", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(other) << other.error();
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  EXPECT_TRUE(upsert_folder_watch_ignored_paths(db(), {}));
  EXPECT_TRUE(remove_folder_watch_ignored_paths(db(), {}));
  // Shows that the lock really blocks a write; otherwise the two successes above would prove
  // nothing.
  EXPECT_FALSE(remove_folder_watch_ignored_paths(db(), {"/d.wav"}));
}

TEST(DbFolderWatchIgnoredKeywords, UnreadableAudioKeywords) {
  struct Case {
    std::string_view error;
    bool unreadable;
  };
  // A keyword may stand anywhere in the text and in any ASCII case, but must be spelled exactly:
  // hyphens in place of spaces do not match. An empty error does not mark a file as unreadable.
  const Case cases[] = {
      {"Unsupported or unreadable audio file", true},
      {"failed to PROBE AUDIO FORMAT: x", true},
      {"decoder: End Of Stream", true},
      {"Not a WAV/RIFF file", true},
      {"Unrecognized format", true},
      {"Invalid data found when processing input", true},
      {"无法读取音频内容", true},
      {"Permission denied; 无法读取音频内容 (end)", true},
      {"\t END OF STREAM \n", true},
      {"permission denied", false},
      {"file not found", false},
      {"end-of-stream", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_marks_unreadable_audio(c.error), c.unreadable) << c.error;
}

}  // namespace
}  // namespace quillmar::db
