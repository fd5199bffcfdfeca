// The backend driven the way the window drives it, headless: a fake repaint handle, the
// fake audio device, one poll_updates per frame, and requests polled without blocking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <optional>
#include <set>
#include <vector>

#include "core/audio/wav_writer.h"
#include "core/db/app_db.h"
#include "core/import/import_run.h"
#include "core/playback/transport_commands.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_waveform_requests.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/paced_audio_device.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using quillmar::testing::wait_until;

// Six tones, stereo but for the last (four channels), half a second each.
std::vector<std::string> write_session_tones(const std::filesystem::path& folder, int count) {
  return testing::write_tone_folder(folder, count, 24000, [count](int i) -> std::uint16_t { return i + 1 == count ? 4 : 2; });
}

class BackendWindowSessionTest : public testing::BackendTest {
 protected:
  // One frame of the window: the shell polls the backend, then takes the change flags.
  struct Frame {
    std::vector<PlaybackUpdate> positions;
    bool assets_changed = false;
  };
  Frame frame() {
    Frame f;
    f.positions = backend().poll_updates();
    f.assets_changed = backend().take_assets_changed();
    (void)backend().events().take_plugin_scan_dirty();
    (void)backend().events().take_model_download_dirty();
    return f;
  }

  // Polls a request's receiver once per frame until it answers.
  template <typename T>
  std::optional<T> answer(Rx<T>& rx) {
    std::optional<T> got;
    EXPECT_TRUE(wait_until([&] {
      frame();
      if (auto message = rx.try_recv()) got = std::move(*message);
      return got.has_value();
    }));
    return got;
  }
  // The steps of the window's day (TheWindowsDayFromStartUpToClose).
  void startup_steps();
  void import_folder();
  void search_pages();
  void whole_scope();
  void inspector_follows();
  void sidebar_refreshes();
  void preview_loads();
  void mid_side_and_downmix();
  void close_window();
  std::filesystem::path folder_;
  std::vector<std::string> files_;
  std::optional<quillmar::testing::PacedAudioDevice> device_;

  // A step that failed may leave the device running: it goes before the backend.
  void TearDown() override {
    device_.reset();
    testing::BackendTest::TearDown();
  }
};

// The window sleeps until something asks it for a frame. Every answer it waits for asks at
// once, and only after the answer is in its channel: the frame that wakes finds it there.
TEST_F(BackendWindowSessionTest, EachAnswerTheWindowWaitsForWakesItOnceTheAnswerIsThere) {
  build();
  const auto tone = testing::write_tone_folder(home_.home() / "Tones", 1, 24000, [](int) -> std::uint16_t { return 2; });
  ASSERT_EQ(tone.size(), 1U);
  struct Case {
    const char* name;
    // Starts the request; the returned check tells whether its answer has arrived.
    std::function<std::function<bool()>()> start;
  };
  auto waiting_for = []<typename T>(std::shared_ptr<Rx<T>> rx) {
    return std::function<bool()>([rx] { return rx->try_recv().has_value(); });
  };
  const Case cases[] = {
      {"a list page",
       [&] {
         return waiting_for(std::make_shared<Rx<LoadPageMsg>>(
             backend().query().spawn_query_page(ListQueryAssets{}, {.limit = 50}, {}, 1, PageKind::first)));
       }},
      {"a whole listing",
       [&] {
         return waiting_for(std::make_shared<Rx<Result<std::vector<db::AssetRowDto>>>>(
             backend().query().spawn_list_all_assets_query_meta({}, MetadataFields::omit)));
       }},
      {"a folder deletion",
       [&] {
         return waiting_for(std::make_shared<Rx<Result<std::uint64_t>>>(
             backend().library().spawn_delete_asset_directory((home_.home() / "Tones").string())));
       }},
      {"the player's waveform",
       [&] {
         auto [tx, rx] = unbounded_channel<PictureMsg<waveform::WaveformPeaks>>();
         spawn_player_waveform(backend().core(), tx, tone[0], 5, 1024, false);
         auto shared = std::make_shared<Rx<PictureMsg<waveform::WaveformPeaks>>>(std::move(rx));
         // The snapshots in progress come first; the answer is the message without bins pending.
         return std::function<bool()>([shared] {
           bool final_answer = false;
           while (auto got = shared->try_recv()) {
             const auto& peaks = std::get<2>(*got);
             final_answer = !peaks || !peaks->ready_bins;
           }
           return final_answer;
         });
       }},
      {"the spectral strip",
       [&] {
         auto [tx, rx] = unbounded_channel<PictureMsg<xray::XRayWaveform>>();
         spawn_player_xray(backend().core(), tx, tone[0], 64, 2);
         return waiting_for(std::make_shared<Rx<PictureMsg<xray::XRayWaveform>>>(std::move(rx)));
       }},
      {"an inspector read",
       [&] {
         backend().inspector().queue_detail_metadata(9, tone[0]);
         return std::function<bool()>([this] { return backend().inspector().metadata_outcomes().try_recv().has_value(); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
    const auto woken = repaint_->immediate.load();
    const auto arrived = c.start();
    ASSERT_TRUE(wait_until([&] { return repaint_->immediate.load() > woken; })) << "nothing woke the window";
    EXPECT_TRUE(arrived()) << "the window woke before the answer was there";
  }
}

void BackendWindowSessionTest::startup_steps() {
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
}

void BackendWindowSessionTest::import_folder() {
  // Import a generated folder; frames run until its progress says it finished.
  folder_ = home_.home() / "Sounds";
  files_ = write_session_tones(folder_, 6);
  ASSERT_EQ(files_.size(), 6U);
  std::thread import([app = backend().app(), folder = folder_] {
    (void)import_commands::import_audio_paths({folder.string()}, app);
  });
  bool library_changed = false;
  std::optional<ImportProgress> shown;
  ASSERT_TRUE(wait_until([&] {
    library_changed |= frame().assets_changed;
    shown = backend().import().import_progress();
    return library_changed && shown && shown->phase == "finished";
  })) << (shown ? shown->phase : std::string("no progress"));
  import.join();
  EXPECT_EQ(shown->imported, 6U);
  EXPECT_EQ(shown->source, "command");
}

void BackendWindowSessionTest::search_pages() {
  // Search pages. The window keeps only the page of its newest request (list generation);
  // the older first page is superseded: cancelled by the query generation, or dropped.
  std::uint64_t list_generation = 1;
  auto superseded = backend().query().spawn_query_page(ListQuerySearch{.text = "tone"}, {.limit = 2}, {}, list_generation, PageKind::first);
  auto newest = backend().query().spawn_query_page(ListQuerySearch{.text = "tone"}, {.limit = 4}, {}, ++list_generation, PageKind::first);
  auto old_page = answer(superseded);
  auto page = answer(newest);
  ASSERT_TRUE(old_page && page);
  EXPECT_NE(old_page->list_generation, list_generation);
  if (!old_page->result) {
    EXPECT_NE(old_page->result.error().find("取消"), std::string::npos) << old_page->result.error();
  }
  ASSERT_TRUE(page->result) << page->result.error();
  EXPECT_EQ(page->list_generation, list_generation);
  EXPECT_EQ(page->result->rows.size(), 4U);
  EXPECT_TRUE(page->result->has_more);
}

void BackendWindowSessionTest::whole_scope() {
  // The whole scope in pages.
  auto listing_rx = backend().query().spawn_list_all_assets_query_meta({}, MetadataFields::omit);
  auto listing = answer(listing_rx);
  ASSERT_TRUE(listing && *listing) << (listing ? listing->error() : "no answer");
  std::set<std::string> listed;
  for (const auto& row : **listing) listed.insert(row.path);
  EXPECT_EQ(listed, std::set<std::string>(files_.begin(), files_.end()));
}

void BackendWindowSessionTest::inspector_follows() {
  // The inspector follows the selection: of two reads queued back to back the window gets
  // the newer one's fields last (the older answers only if it finished before the newer
  // was queued).
  backend().inspector().queue_detail_metadata(1, files_[0]);
  backend().inspector().queue_detail_metadata(2, files_[1]);
  std::vector<DetailMetadataOutcome> details;
  ASSERT_TRUE(wait_until([&] {
    frame();
    while (auto outcome = backend().inspector().metadata_outcomes().try_recv()) details.push_back(std::move(*outcome));
    return !details.empty() && details.back().request_id == 2 && live_worker_count() == kStandingBackendWorkers;
  }));
  EXPECT_LE(details.size(), 2U);
  EXPECT_EQ(details.back().path, files_[1]);
  EXPECT_FALSE(details.back().fields.empty());
}

void BackendWindowSessionTest::sidebar_refreshes() {
  // The sidebar: three refreshes asked for within the pause (800 ms on the hand-driven
  // clock) make one pass on one thread, which publishes the folder of the import.
  const auto repaints = repaint_->immediate.load();
  for (int i = 0; i < 3; ++i) backend().sidebar().spawn_sidebar_snapshot_refresh();
  std::optional<SidebarSnapshotData> sidebar;
  ASSERT_TRUE(wait_until([&] {
    clock_->advance(std::chrono::milliseconds(100));
    frame();
    sidebar = backend().sidebar().take_sidebar_snapshot();
    return sidebar.has_value();
  }));
  ASSERT_TRUE(wait_until([&] { return !backend().sidebar().cells().running->load() && live_worker_count() == kStandingBackendWorkers; }));
  EXPECT_EQ(backend().sidebar().cells().generation->load(), 3U);
  EXPECT_GE(repaint_->immediate.load(), repaints + 1);
  std::set<std::string> sidebar_folders;
  for (const auto& directory : sidebar->directories) sidebar_folders.insert(directory.path);
  EXPECT_TRUE(sidebar_folders.contains(folder_.string())) << ::testing::PrintToString(sidebar_folders);
}

void BackendWindowSessionTest::preview_loads() {
  // Two queued preview loads: only the newer one answers; the window then plays it and
  // its frames take the positions of that play.
  device_.emplace(audio_host_);
  backend().preview().queue_audio_load(1, files_[0], std::nullopt);
  backend().preview().queue_audio_load(2, files_[1], std::nullopt);
  std::optional<AudioLoadOutcome> loaded;
  ASSERT_TRUE(wait_until([&] {
    frame();
    if (auto outcome = backend().preview().load_outcomes().try_recv()) loaded = std::move(*outcome);
    return loaded.has_value() && live_worker_count() == kStandingBackendWorkers;
  }));
  EXPECT_EQ(loaded->request_id, 2U);
  EXPECT_EQ(loaded->path, files_[1]);
  EXPECT_EQ(loaded->error, std::nullopt);
  EXPECT_FALSE(backend().preview().load_outcomes().try_recv()) << "the older load answers nothing";
  ASSERT_TRUE(playback_engine::audio_resume(*backend().core().playback));
  std::vector<PlaybackUpdate> playing;
  ASSERT_TRUE(wait_until([&] {
    for (auto& update : frame().positions) {
      if (update.state == "playing" && update.position > 0.0) playing.push_back(update);
    }
    return playing.size() >= 2;
  }));
  EXPECT_LT(playing.front().position, playing.back().position);
}

void BackendWindowSessionTest::mid_side_and_downmix() {
  // The mid/side preview plays at once; the four-channel file's stereo downmix is written
  // for the player.
  auto ms_rx = backend().preview().spawn_ms_decode_play(files_[2]);
  auto ms = answer(ms_rx);
  ASSERT_TRUE(ms && *ms) << (ms ? ms->error() : "no answer");
  EXPECT_TRUE(std::filesystem::exists(**ms));
  auto downmix_rx = backend().preview().spawn_stereo_downmix(files_[5]);
  auto downmix = answer(downmix_rx);
  ASSERT_TRUE(downmix && *downmix) << (downmix ? downmix->error() : "no answer");
  EXPECT_TRUE(std::filesystem::exists(**downmix));
}

void BackendWindowSessionTest::close_window() {
  // Close the window: the player stops, then every thread the backend started ends.
  ASSERT_TRUE(wait_until([] { return live_worker_count() == kStandingBackendWorkers; }));
  (void)playback_engine::audio_stop(*backend().core().playback);
  const std::weak_ptr<db::AppDb> library = backend().core().db;
  const std::weak_ptr<playback_engine::PlaybackManager> player = backend().core().playback;
  drop_and_wait();
  EXPECT_TRUE(wait_until([&] { return library.expired() && player.expired(); })) << "nothing holds the library or the player";
  device_.reset();
}

// The window's day, one step after the other: start-up, an import, search pages, the
// whole scope, the inspector, the sidebar, previews, and the close.
TEST_F(BackendWindowSessionTest, TheWindowsDayFromStartUpToClose) {
  ASSERT_NO_FATAL_FAILURE(startup_steps());
  ASSERT_NO_FATAL_FAILURE(import_folder());
  ASSERT_NO_FATAL_FAILURE(search_pages());
  ASSERT_NO_FATAL_FAILURE(whole_scope());
  ASSERT_NO_FATAL_FAILURE(inspector_follows());
  ASSERT_NO_FATAL_FAILURE(sidebar_refreshes());
  ASSERT_NO_FATAL_FAILURE(preview_loads());
  ASSERT_NO_FATAL_FAILURE(mid_side_and_downmix());
  ASSERT_NO_FATAL_FAILURE(close_window());
}

}  // namespace
}  // namespace quillmar::backend
