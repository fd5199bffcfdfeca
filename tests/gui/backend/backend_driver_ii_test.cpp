// The backend driven the way the window drives it, headless, second half: the long jobs
// that change the library (a user import and its cancel), the watched folders, and the
// artwork of the imported sounds. One poll_updates per frame; requests polled without
// blocking.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/wav_writer.h"
#include "core/import/import_pipeline.h"
#include "core/import/import_run.h"
#include "gui/backend/backend.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/gate.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using quillmar::testing::wait_until;

// Writes mono 24-bit tones of 4800 frames, a tenth of a second at 48 kHz, and returns their paths
// in index order. Pitch rises by 110 Hz per index, so index 2 sounds at 550 Hz and no two files of
// a folder hold the same tone. A writer that cannot be created fails the test and ends the loop,
// which leaves the list shorter than `count`.
std::vector<std::string> write_sound_folder(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const auto path = folder / ("hit " + std::to_string(i) + ".wav");
    auto writer = audio_convert::create_pcm24_wav_writer(path, 48000, 1);
    EXPECT_TRUE(writer) << writer.error();
    if (!writer) break;
    for (int frame = 0; frame < 4800; ++frame) {
      const float sample = 0.25F * static_cast<float>(std::sin(2.0 * M_PI * (330.0 + 110.0 * i) * frame / 48000.0));
      EXPECT_TRUE(audio_convert::write_pcm24_sample(*writer, sample));
    }
    EXPECT_TRUE(audio_convert::finalize_wav_writer(std::move(*writer)));
    paths.push_back(path.string());
  }
  return paths;
}

std::string png_bytes() {
  std::vector<unsigned char> pixels(8 * 8 * 3, 90);
  std::string png;
  // stb hands the encoded PNG over in chunks, so the callback appends to the string instead of
  // assigning. The last argument is the row stride, 24 bytes for 8 RGB pixels.
  stbi_write_png_to_func(
      [](void* out, void* data, int size) { static_cast<std::string*>(out)->append(static_cast<char*>(data), size); },
      &png, 8, 8, 3, pixels.data(), 8 * 3);
  return png;
}

class BackendDriverIiTest : public testing::BackendTest {
 protected:
  // Frames until the import slot shows `phase`.
  std::optional<ImportProgress> frames_until_phase(std::string_view phase) {
    // Declared outside the lambda so that the failure message can name the last phase seen.
    std::optional<ImportProgress> shown;
    EXPECT_TRUE(wait_until([&] {
      (void)backend().poll_updates();
      shown = backend().import_progress();
      return shown && shown->phase == phase;
    })) << "waiting for " << phase << ", shown: " << (shown ? shown->phase : "nothing");
    // After a timeout this is the last progress seen, with another phase or empty; the failure is
    // already recorded by then.
    return shown;
  }

  // Takes over the receiver and keeps running frames until it yields, so events are still
  // delivered while the request works. An error inside T is handed back for the caller to check.
  template <typename T>
  T answer_of(Rx<T> rx) {
    std::optional<T> answer;
    EXPECT_TRUE(wait_until([&] {
      (void)backend().poll_updates();
      if (auto got = rx.try_recv()) answer = std::move(*got);
      return answer.has_value();
    }));
    // Without an answer there is no T to return; the exception ends the test, and gtest reports it
    // as a failure.
    if (!answer) throw std::runtime_error("no answer");
    return std::move(*answer);
  }
};

TEST_F(BackendDriverIiTest, ImportCancelWatchedFoldersAndArtwork) {
  build();
  // Symbolic links are resolved once here, so the paths built below are real ones. The directory
  // must already exist, or canonical throws.
  const auto home = std::filesystem::canonical(home_.home());

  // A user import to its end, then a second one cancelled while it reads.
  const auto sounds = write_sound_folder(home / "Sounds", 3);
  backend().import_with_progress({(home / "Sounds").string()});
  auto finished = frames_until_phase("finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->imported, 3U);
  // Empties the slot, so the wait for the second import does not start with the first one's
  // progress.
  backend().clear_import_progress();

  (void)write_sound_folder(home / "More", 2);
  auto gate = std::make_shared<quillmar::testing::Gate>();
  // The replacement still runs the real import; only its metadata reader is wrapped. The shared
  // pointer keeps the gate alive for as long as the runner or a hook holds it.
  backend().import_runner = [gate](const std::vector<std::string>& paths, const app_runtime::AppHandle& app) {
    import_commands::ImportRunHooks hooks;
    hooks.reader = [gate, reader = import_commands::default_import_metadata_reader()](
                       const std::filesystem::path& path, std::optional<std::int64_t> size,
                       std::optional<std::int64_t> modified) {
      // Holds the import at a file it has not read yet, then passes the call on to the default
      // reader.
      gate->pass();
      return reader(path, size, modified);
    };
    (void)import_commands::import_audio_paths(paths, app, hooks);
  };
  backend().import_with_progress({(home / "More").string()});
  // The order matters: wait until a read is under way, cancel, then open the gate. Opened before
  // the cancel, two such short files could be imported in full and the phase would end as
  // "finished".
  gate->wait_entered(1);
  backend().cancel_import();
  gate->release();
  ASSERT_TRUE(frames_until_phase("canceled"));
  backend().import_runner = nullptr;

  // A watched folder: add, pause, resume, remove.
  ASSERT_TRUE(answer_of(backend().spawn_set_folder_watch_enabled(true)));
  auto added = answer_of(backend().spawn_add_watched_folder((home / "Sounds").string()));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->watched_folders.size(), 1U);
  EXPECT_TRUE(answer_of(backend().spawn_pause_folder_watch())->paused);
  EXPECT_FALSE(answer_of(backend().spawn_resume_folder_watch())->paused);
  auto removed = answer_of(backend().spawn_remove_watched_folder((home / "Sounds").string()));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->watched_folders.empty());
  ASSERT_TRUE(answer_of(backend().spawn_set_folder_watch_enabled(false)));

  // Artwork: set a cover on two imported sounds, then list the library's covers.
  const auto cover = home / "cover.png";
  quillmar::testing::write_file(cover, png_bytes());
  // The assets are named by their file paths, which the first import of this test put into the
  // library.
  auto url = backend().set_artwork_from_path_for_assets({sounds[0], sounds[1]}, cover.native());
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("data:image/png;base64,"));
  auto listed = answer_of(backend().spawn_unique_artworks("", {}, {}, {}));
  ASSERT_TRUE(listed) << listed.error();
  // Two sounds carry the same image, and the list holds it once.
  EXPECT_EQ(listed->size(), 1U);

  drop_and_wait();
}

}  // namespace
}  // namespace quillmar::backend
