// A worker's output file is deleted only inside the program's own temporary or render
// folders and never when the library holds it as a source; everything else stays.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/channel.h"
#include "gui/app/channel_previews.h"
#include "gui/app/worker_output_files.h"
#include "tests/gui/app/player_test_support.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;

// The folders and the library check are passed in as arguments, so this runs without an app. Each
// row's file is really written first, because the test compares both the returned outcome and what
// is left on disk.
TEST(WorkerOutputFiles, OnlyOwnFoldersAndNeverALibrarySource) {
  quillmar::testing::ScopedHome home;
  const fs::path temp = home.home() / "Temp";
  const fs::path render = home.home() / "Render";
  const fs::path folders[] = {temp, render};
  const auto never_held = [](const std::string&) { return false; };
  struct Case {
    const char* what;
    fs::path file;
    bool held_by_library;
    WorkerOutputDeletion expected;
  };
  // The climbing path begins with the temporary folder's own text, yet Temp/../library/b.wav
  // resolves to library/b.wav beside it. Comparing unresolved prefixes would delete it.
  const Case cases[] = {
      {"a conversion in the temporary folder", temp / "quillmar_mono_downmix" / "a.wav", false,
       WorkerOutputDeletion::deleted},
      {"a render in the render folder", render / "a_render_1.wav", false, WorkerOutputDeletion::deleted},
      {"a file elsewhere", home.home() / "library" / "a.wav", false, WorkerOutputDeletion::outside_own_folders},
      {"a path climbing out", temp / ".." / "library" / "b.wav", false, WorkerOutputDeletion::outside_own_folders},
      {"a library source inside the render folder", render / "imported.wav", true,
       WorkerOutputDeletion::library_source},
  };
  for (const Case& c : cases) {
    quillmar::testing::write_file(c.file, "x");
    // Answers true for the exact spelling of the row's path alone, so the library row passes only
    // when the check is asked about the path as it was given.
    const auto held = [&](const std::string& p) { return c.held_by_library && p == c.file.string(); };
    EXPECT_EQ(delete_worker_output(c.file.string(), folders, held), c.expected) << c.what;
    // The outcome alone would not reveal a file removed in spite of a refusal.
    EXPECT_EQ(fs::exists(c.file), c.expected != WorkerOutputDeletion::deleted) << c.what;
  }
  // Lies inside an own folder, so it is being a directory that refuses it, not its location.
  fs::create_directories(temp / "folder");
  EXPECT_EQ(delete_worker_output((temp / "folder").string(), folders, never_held), WorkerOutputDeletion::not_a_file);
  EXPECT_TRUE(fs::exists(temp / "folder"));
  EXPECT_EQ(delete_worker_output("", folders, never_held), WorkerOutputDeletion::not_a_file);
}

class WorkerOutputLibraryTest : public testing::PlayerBackendTest {};

TEST_F(WorkerOutputLibraryTest, AStaleConversionAnswerNamingALibraryFileLeavesItAlone) {
  // The library imports a file that lies in the render folder.
  const fs::path render = home_.home() / "Render";
  app_->settings.settings.render_directory = render.string();
  const auto tones = backend::testing::write_tone_folder(render, 1, testing::kToneFrames,
                                                         [](int) -> std::uint16_t { return 2; });
  app_->list.rows = testing::rows_of(tones);
  EXPECT_EQ(delete_worker_output(*app_, tones[0]), WorkerOutputDeletion::library_source);
  EXPECT_TRUE(fs::exists(tones[0]));
  // Held by the library though not on the list's page.
  const fs::path stored = render / "stored.wav";
  quillmar::testing::write_file(stored, "x");
  // Only the database gets this row; list.rows still holds just the tone. A check that read the
  // loaded rows alone would delete the file.
  quillmar::testing::insert_asset_row(*app_->backend->core().db, "id:stored", stored.string());
  EXPECT_EQ(delete_worker_output(*app_, stored.string()), WorkerOutputDeletion::library_source);
  EXPECT_TRUE(fs::exists(stored));
  // Same folder but no library row: its deletion shows that the two refusals above come from the
  // library, not from the location.
  const fs::path loose = render / "loose_render_1.wav";
  quillmar::testing::write_file(loose, "x");
  EXPECT_EQ(delete_worker_output(*app_, loose.string()), WorkerOutputDeletion::deleted);

  // A mono downmix answered after the user moved on, with a worker naming that file.
  auto paths = files_;
  paths.push_back(tones[0]);
  app_->list.rows = testing::rows_of(paths);
  // Row 1 is selected while the pending downmix names files_[0], which makes the answer below
  // stale.
  app_->list.selected_index = 1;
  app_->player.previews.downmix_pending = DownmixPending{files_[0], DOWNMIX_MONO, {0}};
  // One slot holds the answer until the poll, so the test can send before anything reads.
  auto [tx, rx] = bounded_channel<backend::PreviewFileResult>(1);
  app_->jobs.downmix_rx = std::move(rx);
  ASSERT_TRUE(tx.send(backend::PreviewFileResult(tones[0])));
  poll_downmix_result(*app_);
  EXPECT_TRUE(fs::exists(tones[0])) << "a library source named by a worker is never deleted";
  EXPECT_FALSE(app_->jobs.downmix_rx);
}

}  // namespace
}  // namespace quillmar::app
