// The backend driven the way the window drives it, headless: a fake repaint handle, the
// fake audio device, one poll_updates per frame, and requests polled without blocking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/wav_writer.h"
#include "core/db/app_db.h"
#include "core/import/import_run.h"
#include "gui/backend/backend.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using quillmar::testing::wait_until;

// A folder of short stereo tones, each a different pitch.
std::vector<std::string> write_sound_folder(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const auto path = folder / ("tone " + std::to_string(i) + ".wav");
    auto writer = audio_convert::create_pcm24_wav_writer(path, 48000, 2);
    EXPECT_TRUE(writer) << writer.error();
    if (!writer) break;
    for (int frame = 0; frame < 24000; ++frame) {
      const float sample = 0.25F * static_cast<float>(std::sin(2.0 * M_PI * (220.0 + 110.0 * i) * frame / 48000.0));
      for (int channel = 0; channel < 2; ++channel) EXPECT_TRUE(audio_convert::write_pcm24_sample(*writer, sample));
    }
    EXPECT_TRUE(audio_convert::finalize_wav_writer(std::move(*writer)));
    paths.push_back(path.string());
  }
  return paths;
}

class BackendDriverTest : public testing::BackendTest {
 protected:
  // One frame of the window: the shell polls the backend, then takes the change flags.
  struct Frame {
    std::vector<PlaybackUpdate> positions;
    bool assets_changed = false;
  };
  Frame frame() {
    Frame f;
    f.positions = backend().poll_updates();
    f.assets_changed = backend().assets_changed.exchange(false);
    (void)backend().plugin_scan_dirty.exchange(false);
    (void)backend().model_download_dirty.exchange(false);
    return f;
  }
};

TEST_F(BackendDriverTest, TheWindowsDayFromStartUpToClose) {
  // Start-up on a fresh support folder: thirteen timed steps before the first frame.
  ::testing::internal::CaptureStderr();
  build();
  const std::string startup_log = ::testing::internal::GetCapturedStderr();
  std::istringstream lines(startup_log);
  int steps = 0;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, std::regex(R"(\[Quillmar\]\[gui\] backend\.new\.step \w+ elapsed_ms=\d+ total_ms=\d+)"))) ++steps;
  }
  EXPECT_EQ(steps, 13) << startup_log;

  // Import a generated folder; frames run until its progress says it finished.
  const auto folder = home_.home() / "Sounds";
  const auto files = write_sound_folder(folder, 6);
  ASSERT_EQ(files.size(), 6U);
  std::thread import([app = backend().app, folder] {
    (void)import_commands::import_audio_paths({folder.string()}, app);
  });
  bool library_changed = false;
  std::optional<ImportProgress> shown;
  ASSERT_TRUE(wait_until([&] {
    library_changed |= frame().assets_changed;
    shown = backend().import_progress();
    return library_changed && shown && shown->phase == "finished";
  })) << (shown ? shown->phase : std::string("no progress"));
  import.join();
  EXPECT_EQ(shown->imported, 6U);
  EXPECT_EQ(shown->source, "command");

  // Close the window: every thread the backend started ends.
  drop_and_wait();
}

}  // namespace
}  // namespace quillmar::backend
