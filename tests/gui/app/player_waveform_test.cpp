// The player's waveform and spectral-strip requests with stand-in workers whose answers
// the tests send: generations make earlier answers stale, thin progress snapshots are not
// shown, finished waveforms stay in a 64 MiB memory cache, missing files are marked.
#include "gui/app/player_waveform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/folder_watch/offline_drives.h"
#include "tests/gui/app/player_test_support.h"

namespace quillmar::app {
namespace {

using testing::PlayerBackendTest;

struct WaveformSpawn {
  std::uint64_t generation;
  std::string path;
  std::uint64_t width;
  bool bust;
  Sender<PlayerResultMsg<waveform::WaveformPeaks>> results;
};
struct XraySpawn {
  std::uint64_t generation;
  std::string path;
  Sender<PlayerResultMsg<xray::XRayWaveform>> results;
};

// Peaks of `columns` values per channel; `ready` makes it a progress snapshot.
waveform::WaveformPeaks peaks(std::size_t columns, std::size_t channels = 1, std::optional<std::uint64_t> ready = {}) {
  waveform::WaveformPeaks p;
  p.peaks.assign(channels, std::vector<float>(columns, 0.5f));
  p.duration = 2.0;
  p.ready_bins = ready;
  return p;
}

class PlayerWaveformTest : public PlayerBackendTest {
 protected:
  void SetUp() override {
    PlayerBackendTest::SetUp();
    auto& workers = app_->player.pictures.workers;
    workers.spawn_waveform = [this](std::uint64_t generation, std::string path, std::uint64_t width, bool bust,
                                    Sender<PlayerResultMsg<waveform::WaveformPeaks>> results) {
      waveforms_.push_back({generation, std::move(path), width, bust, std::move(results)});
    };
    workers.spawn_xray = [this](std::uint64_t generation, std::string path, std::uint64_t,
                                Sender<PlayerResultMsg<xray::XRayWaveform>> results) {
      xrays_.push_back({generation, std::move(path), std::move(results)});
    };
  }

  void answer(const WaveformSpawn& spawn, Result<waveform::WaveformPeaks> result) {
    ASSERT_TRUE(spawn.results.send({spawn.generation, spawn.path, std::move(result)}));
  }

  // A finished waveform of `path` shown and cached through a worker's answer.
  void show_finished(const std::string& path, std::size_t columns) {
    dispatch_waveform(*app_, path, false);
    answer(waveforms_.back(), peaks(columns));
    apply_waveform_results(*app_);
  }

  PlayerPictureRequests& requests() { return app_->player.pictures; }
  std::vector<WaveformSpawn> waveforms_;
  std::vector<XraySpawn> xrays_;
};

TEST_F(PlayerWaveformTest, AFileIsAskedForOnceAndAMissingFileOnlyWhenExplicitlyRebuilt) {
  requests().waveform_view_width = 600;
  ensure_waveform(*app_, "/a.wav");
  ensure_waveform(*app_, "/a.wav");
  ASSERT_EQ(waveforms_.size(), 1u);
  ASSERT_EQ(xrays_.size(), 1u);
  EXPECT_EQ(waveforms_[0].width, 4800u);
  EXPECT_FALSE(waveforms_[0].bust);
  EXPECT_EQ(requests().waveform_in_flight, "/a.wav");
  EXPECT_EQ(requests().waveform_min_progress_columns, 64u);

  mark_missing_file(*app_, "/a.wav");
  EXPECT_FALSE(requests().waveform_in_flight);
  EXPECT_FALSE(requests().xray_in_flight);
  ensure_waveform(*app_, "/a.wav");
  EXPECT_EQ(waveforms_.size(), 1u) << "nothing is asked for a missing file";
  rebuild_waveform(*app_, "/a.wav");
  ASSERT_EQ(waveforms_.size(), 2u);
  EXPECT_TRUE(waveforms_[1].bust);
  EXPECT_EQ(xrays_.size(), 2u);
  EXPECT_FALSE(requests().missing_file_path);
}

TEST_F(PlayerWaveformTest, OnlyTheNewestRequestsAnswersAreShown) {
  show_finished("/a.wav", 100);
  ASSERT_TRUE(app_->player.player_waveform);
  // A slow answer for b arrives after a's memory hit: the hit raised the generation.
  dispatch_waveform(*app_, "/b.wav", false);
  const auto slow_b = waveforms_.back();
  dispatch_waveform(*app_, "/a.wav", false);
  EXPECT_EQ(waveforms_.size(), 2u) << "a is served from memory";
  EXPECT_EQ(app_->player.player_waveform->first, "/a.wav");
  answer(slow_b, peaks(100));
  apply_waveform_results(*app_);
  EXPECT_EQ(app_->player.player_waveform->first, "/a.wav");

  // Two requests in one frame: only the second's answers count; of several ready answers
  // the last that passes is applied.
  dispatch_waveform(*app_, "/c.wav", false);
  const auto first = waveforms_.back();
  dispatch_waveform(*app_, "/d.wav", false);
  const auto second = waveforms_.back();
  answer(second, peaks(64, 1, 64));
  answer(first, peaks(100));
  answer(second, peaks(80, 1, 80));
  apply_waveform_results(*app_);
  ASSERT_TRUE(app_->player.player_waveform);
  EXPECT_EQ(app_->player.player_waveform->first, "/d.wav");
  EXPECT_EQ(app_->player.player_waveform->second.ready_bins, 80u);
}

TEST_F(PlayerWaveformTest, ThinProgressSnapshotsAreNotShownAndSnapshotsAreNotCached) {
  dispatch_waveform(*app_, "/a.wav", false);
  answer(waveforms_.back(), peaks(63, 1, 63));
  apply_waveform_results(*app_);
  EXPECT_FALSE(app_->player.player_waveform) << "63 columns are too few";
  answer(waveforms_.back(), peaks(64, 1, 64));
  apply_waveform_results(*app_);
  ASSERT_TRUE(app_->player.player_waveform);
  EXPECT_EQ(app_->player.player_waveform->second.ready_bins, 64u);
  EXPECT_EQ(requests().waveform_in_flight, "/a.wav");
  EXPECT_TRUE(app_->player.waveform_mem.empty());
  answer(waveforms_.back(), peaks(4096));
  apply_waveform_results(*app_);
  EXPECT_FALSE(requests().waveform_in_flight);
  EXPECT_EQ(requests().waveform_min_progress_columns, 0u);
  EXPECT_TRUE(app_->player.waveform_mem.contains("/a.wav"));
}

TEST_F(PlayerWaveformTest, TheMemoryCacheKeeps64MiBLeastRecentlyShownFirstOut) {
  constexpr std::size_t k20MiB = 20 * 1024 * 1024 / 4;  // values of one channel
  for (const char* path : {"/1", "/2", "/3"}) show_finished(path, k20MiB);
  dispatch_waveform(*app_, "/1", false);  // a hit makes /1 the most recent
  show_finished("/4", k20MiB);            // 80 MiB: the least recent (/2) goes
  EXPECT_EQ(app_->player.waveform_mem.size(), 3u);
  EXPECT_FALSE(app_->player.waveform_mem.contains("/2"));
  EXPECT_EQ(app_->player.waveform_mem_order, (std::deque<std::string>{"/3", "/1", "/4"}));

  // One waveform larger than the budget is shown but not kept: asking again decodes again.
  show_finished("/huge", 17 * 1024 * 1024);
  EXPECT_EQ(app_->player.player_waveform->first, "/huge");
  EXPECT_FALSE(app_->player.waveform_mem.contains("/huge"));
  const auto spawned = waveforms_.size();
  app_->player.player_waveform.reset();
  ensure_waveform(*app_, "/huge");
  EXPECT_EQ(waveforms_.size(), spawned + 1);
}

TEST_F(PlayerWaveformTest, WorkerErrorsMarkMissingFilesOrSayWhatFailed) {
  dispatch_waveform(*app_, "/a.wav", false);
  answer(waveforms_.back(), std::unexpected(std::string("open: No such file or directory (os error 2)")));
  apply_waveform_results(*app_);
  EXPECT_EQ(requests().missing_file_path, "/a.wav");
  EXPECT_FALSE(app_->player.transport.player_status_text);

  dispatch_waveform(*app_, "/b.wav", false);
  answer(waveforms_.back(), std::unexpected(std::string("bad header")));
  apply_waveform_results(*app_);
  EXPECT_EQ(app_->player.transport.player_status_text, "载入失败: bad header");
  EXPECT_FALSE(requests().waveform_in_flight);
  // A file that did not read is not decoded again each frame, only when asked again.
  const auto asked = waveforms_.size();
  ensure_waveform(*app_, "/b.wav");
  EXPECT_EQ(waveforms_.size(), asked);
  dispatch_waveform(*app_, "/b.wav", true);
  EXPECT_EQ(waveforms_.size(), asked + 1);
  // A waveform of the missing file that arrives after all clears the mark.
  dispatch_waveform(*app_, "/a.wav", false);
  answer(waveforms_.back(), peaks(100));
  apply_waveform_results(*app_);
  EXPECT_FALSE(requests().missing_file_path);

  // A refusal for a drive that is away: missing, on that drive.
  dispatch_waveform(*app_, "/Volumes/SFX/c.wav", false);
  answer(waveforms_.back(), std::unexpected(folder_watch::drive_offline_refusal("/Volumes/SFX")));
  apply_waveform_results(*app_);
  EXPECT_EQ(requests().missing_file_path, "/Volumes/SFX/c.wav");
  EXPECT_EQ(requests().missing_file_drive, "/Volumes/SFX");
  EXPECT_EQ(app_->player.transport.player_status_text, "载入失败: bad header") << "no load failure of its own";
  // A plainly missing file is on no drive.
  dispatch_waveform(*app_, "/d.wav", false);
  answer(waveforms_.back(), std::unexpected(std::string("No such file or directory")));
  apply_waveform_results(*app_);
  EXPECT_EQ(requests().missing_file_path, "/d.wav");
  EXPECT_FALSE(requests().missing_file_drive);
}

TEST_F(PlayerWaveformTest, AFailedStripIsNotAskedForAgainUntilCleared) {
  ensure_waveform(*app_, "/a.wav");
  ASSERT_EQ(xrays_.size(), 1u);
  ASSERT_TRUE(xrays_[0].results.send({xrays_[0].generation, "/a.wav", std::unexpected(std::string("no frames"))}));
  apply_xray_results(*app_);
  EXPECT_EQ(requests().xray_failed_path, "/a.wav");
  EXPECT_FALSE(app_->player.player_xray);
  ensure_waveform(*app_, "/a.wav");
  EXPECT_EQ(xrays_.size(), 1u);
  clear_xray_runtime(*app_);
  ensure_waveform(*app_, "/a.wav");
  ASSERT_EQ(xrays_.size(), 2u);
  // An answer for an older generation, or for another path, is dropped.
  ASSERT_TRUE(xrays_[1].results.send({xrays_[0].generation, "/a.wav", xray::XRayWaveform{}}));
  ASSERT_TRUE(xrays_[1].results.send({xrays_[1].generation, "/b.wav", xray::XRayWaveform{}}));
  apply_xray_results(*app_);
  EXPECT_EQ(requests().xray_in_flight, "/a.wav");
  ASSERT_TRUE(xrays_[1].results.send({xrays_[1].generation, "/a.wav", xray::XRayWaveform{}}));
  apply_xray_results(*app_);
  EXPECT_FALSE(requests().xray_in_flight);
  ASSERT_TRUE(app_->player.player_xray);
  EXPECT_EQ(app_->player.player_xray->first, "/a.wav");
}

TEST(PlayerWaveformWithoutBackendTest, NothingIsAskedForButAnExplicitRequestClearsTheMissingMark) {
  QuillmarApp app;
  testing::make_picture_channels(app.player);
  int spawned = 0;
  app.player.pictures.workers.spawn_waveform = [&](auto...) { ++spawned; };
  app.player.pictures.missing_file_path = "/a.wav";
  dispatch_waveform(app, "/a.wav", false);
  EXPECT_EQ(spawned, 0);
  EXPECT_EQ(app.player.pictures.waveform_generation, 0u);
  EXPECT_FALSE(app.player.pictures.missing_file_path);
}

}  // namespace
}  // namespace quillmar::app
