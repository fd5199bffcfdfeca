// The folder-watch service driven the way the window drives it, headless: a watched
// folder of imported sounds added, paused, resumed and removed. Requests polled without
// blocking, one poll_updates per frame.
#include "tests/gui/backend/session_support.h"

namespace quillmar::backend {
namespace {

class FolderWatchServiceSessionTest : public testing::SessionTest {};

TEST_F(FolderWatchServiceSessionTest, AWatchedFolderAddedPausedResumedAndRemoved) {
  build();
  const auto home = std::filesystem::canonical(home_.home());
  (void)testing::write_short_tones(home / "Sounds", 3);
  backend().import().import_with_progress({(home / "Sounds").string()});
  ASSERT_TRUE(frames_until_phase("finished"));

  ASSERT_TRUE(answer_of(backend().folder_watch().spawn_set_folder_watch_enabled(Switch::on)));
  auto added = answer_of(backend().folder_watch().spawn_add_watched_folder((home / "Sounds").string()));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->watched_folders.size(), 1U);
  EXPECT_TRUE(answer_of(backend().folder_watch().spawn_pause_folder_watch())->paused);
  EXPECT_FALSE(answer_of(backend().folder_watch().spawn_resume_folder_watch())->paused);
  auto removed = answer_of(backend().folder_watch().spawn_remove_watched_folder((home / "Sounds").string()));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->watched_folders.empty());
  ASSERT_TRUE(answer_of(backend().folder_watch().spawn_set_folder_watch_enabled(Switch::off)));

  drop_and_wait();
}

}  // namespace
}  // namespace quillmar::backend
