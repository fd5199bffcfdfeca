// Identified regions in the player: detection only when its inputs changed (on a worker,
// the previous regions staying until it answers), stepping with wrap-around, capturing
// within the selection or under the playhead, and the nudge when there are no regions.
#include "gui/app/identified_regions.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "gui/app/player_transport.h"

namespace quillmar::app {
namespace {

using Regions = std::vector<IdentifiedRegion>;

// Peaks of a file (10 seconds unless said), 100 columns, loud over the given seconds and
// silent elsewhere.
waveform::WaveformPeaks peaks_loud_over(const Regions& loud, double duration = 10.0) {
  waveform::WaveformPeaks p;
  p.duration = duration;
  p.peak_max = 1.0f;
  // One channel of 100 silent columns; the loop below raises to 0.9 the columns whose centre falls
  // in a loud span.
  p.peaks.assign(1, std::vector<float>(100, 0.0f));
  for (const auto& [start, end] : loud) {
    for (std::size_t c = 0; c < 100; ++c) {
      // The time at the column's centre. Over 10 seconds a column is 0.1 s wide, so the span 1.0
      // to 3.0 makes columns 10 (1.05 s) to 29 (2.95 s) loud.
      const double t = (static_cast<double>(c) + 0.5) * duration / 100.0;
      if (t >= start && t < end) p.peaks[0][c] = 0.9f;
    }
  }
  return p;
}

// A loaded 10-second file "/a.wav" without a backend, whose detections run when told.
struct RegionPlayer {
  QuillmarApp app;
  // Detections started but not yet run, oldest first. A test can look at the state in between, or
  // take a job out and run it late.
  std::deque<std::function<void()>> jobs;
  int detections = 0;

  RegionPlayer() {
    app.player.transport.loaded_path = "/a.wav";
    app.player.transport.duration_seconds = 10.0;
    // Takes the worker's place: the job is counted and queued instead of run. The lambda holds
    // this, so a RegionPlayer has to stay where it was built.
    app.player.regions.run_job = [this](std::function<void()> job) {
      ++detections;
      jobs.push_back(std::move(job));
    };
  }
  void show(const waveform::WaveformPeaks& peaks) { app.player.player_waveform = std::pair{std::string("/a.wav"), peaks}; }
  void run_jobs() {
    while (!jobs.empty()) {
      // The job runs while still at the front and is removed afterwards. Appending to a deque
      // leaves references to its elements valid, so a job that queued another would be followed by
      // it.
      jobs.front()();
      jobs.pop_front();
    }
    // Polled once after all the jobs, even when none was queued, so their answers have been taken
    // up by the time this returns.
    poll_identified_regions(app);
  }
  // The regions installed as if detected from the shown waveform.
  void install(const Regions& regions) {
    // The waveform has to be shown first: the fingerprint below reads player_waveform, which is
    // empty until then.
    show(peaks_loud_over({}));
    auto& r = app.player.regions;
    r.identified_regions = regions;
    r.identified_regions_path = "/a.wav";
    const auto& s = app.settings.settings;
    // Built from the same path, waveform and sanitized settings a detection would use, so the
    // installed regions count as current. A detection on this silent waveform would not find them.
    r.identified_regions_fingerprint =
        region_fingerprint("/a.wav", app.player.player_waveform->second,
                           identify_regions::IdentifyRegionSettings{s.ident_audio_level_db, s.ident_silence_level_db,
                                                                    s.ident_audio_duration, s.ident_silence_duration}
                               .sanitized());
  }
  IdentifiedRegionState& regions() { return app.player.regions; }
  PlayerTransportState& transport() { return app.player.transport; }
  // The in and out points as one range, or nothing unless both are set.
  std::optional<SecondsRange> edit() const {
    const auto& t = app.player.transport;
    if (!t.in_point || !t.out_point) return std::nullopt;
    return SecondsRange{*t.in_point, *t.out_point};
  }
};

TEST(IdentifiedRegionsTest, DetectionRunsOnlyWhenItsInputsChangeAndThePreviousRegionsStayMeanwhile) {
  RegionPlayer p;
  p.show(peaks_loud_over({{1.0, 3.0}, {5.0, 7.0}}));
  refresh_identified_regions(p.app);
  EXPECT_TRUE(p.regions().identified_regions.empty()) << "nothing until the worker answers";
  p.run_jobs();
  ASSERT_EQ(p.regions().identified_regions.size(), 2u);
  // A column is 0.1 s wide, so an edge found from the peaks can be off by about a column; 0.15
  // allows for that.
  EXPECT_NEAR(p.regions().identified_regions[0].first, 1.0, 0.15);
  EXPECT_NEAR(p.regions().identified_regions[1].second, 7.0, 0.15);

  // Makes region 0 the current one, so the refresh that follows also shows that unchanged inputs
  // leave the current region alone.
  step_identified_region(p.app, 1);
  refresh_identified_regions(p.app);
  EXPECT_EQ(p.detections, 1) << "same waveform and settings: no second detection";
  EXPECT_EQ(p.regions().current_region, 0u);

  // A changed setting detects again; the old regions stay until the answer, which then
  // clears the current and captured regions.
  p.app.settings.settings.ident_audio_level_db = -20.0f;
  refresh_identified_regions(p.app);
  refresh_identified_regions(p.app);
  EXPECT_EQ(p.detections, 2) << "a detection under way is not started twice";
  EXPECT_EQ(p.regions().identified_regions.size(), 2u);
  EXPECT_EQ(p.regions().current_region, 0u);
  p.run_jobs();
  EXPECT_FALSE(p.regions().current_region);
  EXPECT_FALSE(p.regions().captured_regions);

  // A detection overtaken by a newer one is dropped when it answers.
  p.app.settings.settings.ident_audio_level_db = -30.0f;
  refresh_identified_regions(p.app);
  // Taken out of the queue so it can answer by hand after the newer detection has been asked for.
  auto stale = std::move(p.jobs.front());
  p.jobs.clear();
  // The same file decoded anew (another duration: the fingerprint reads the shape, not the values).
  p.show(peaks_loud_over({{2.0, 4.0}}, 10.0 + 1e-9));
  refresh_identified_regions(p.app);
  // The overtaken job answers first, then run_jobs runs the newer one and polls. The old waveform
  // has two loud spans, so a single region near 2.0 can only come from the new one.
  stale();
  p.run_jobs();
  ASSERT_EQ(p.regions().identified_regions.size(), 1u);
  EXPECT_NEAR(p.regions().identified_regions[0].first, 2.0, 0.15);

  // Regions of another file never stay over a new one; no waveform clears them.
  p.app.player.player_waveform = std::pair{std::string("/b.wav"), peaks_loud_over({})};
  refresh_identified_regions(p.app);
  // Checked before any queued job has run: the refresh itself drops the old file's regions and
  // does not wait for an answer.
  EXPECT_TRUE(p.regions().identified_regions.empty());
  p.app.player.player_waveform.reset();
  refresh_identified_regions(p.app);
  EXPECT_FALSE(p.regions().identified_regions_path);
  EXPECT_EQ(p.regions().identified_regions_fingerprint, 0u);
}

TEST(IdentifiedRegionsTest, SteppingWrapsBothWays) {
  const Regions three = {{1, 2}, {3, 4}, {5, 6}};
  struct Case {
    const char* what;
    std::optional<std::size_t> current;
    std::int32_t delta;
    SecondsRange chosen;
  };
  // With three regions the indexes are 0 to 2: from none, +1 gives 0 and -1 gives 2; from 2, +1
  // returns to 0; from 0, -1 goes to 2.
  const Case cases[] = {{"next with none current", std::nullopt, 1, {1, 2}},
                        {"previous with none current", std::nullopt, -1, {5, 6}},
                        {"next from the last wraps", 2, 1, {1, 2}},
                        {"previous from the first wraps", 0, -1, {5, 6}},
                        {"next from the middle", 1, 1, {5, 6}}};
  for (const auto& c : cases) {
    RegionPlayer p;
    p.install(three);
    p.regions().current_region = c.current;
    step_identified_region(p.app, c.delta);
    // A step moves three things together: the in and out points, the playback region and the
    // playhead, which goes to the region's start.
    EXPECT_EQ(p.edit(), c.chosen) << c.what;
    EXPECT_EQ(p.transport().playback_region, c.chosen) << c.what;
    EXPECT_EQ(p.transport().playhead_seconds, c.chosen.first) << c.what;
  }
}

TEST(IdentifiedRegionsTest, CapturingWithinTheSelection) {
  RegionPlayer p;
  p.install({{1, 2}, {3, 4}, {5, 6}});
  // An overlap is enough to be captured: 3 to 4 lies inside 2.5 to 5.5, 5 to 6 only begins there
  // and still counts, and 1 to 2 ends before it. That makes two.
  p.transport().playback_region = SecondsRange{2.5, 5.5};
  capture_identified_regions(p.app);
  EXPECT_EQ(p.app.transport_notice, "已捕捉 2 个识别区域");
  EXPECT_EQ(p.edit(), (SecondsRange{3, 4}));
  EXPECT_EQ(p.transport().playhead_seconds, 3.0);
  step_identified_region(p.app, 1);
  EXPECT_EQ(p.edit(), (SecondsRange{5, 6}));
  step_identified_region(p.app, 1);
  EXPECT_EQ(p.edit(), (SecondsRange{3, 4})) << "the walk stays within the captured regions";

  // A selection equal to exactly one region captures them all.
  RegionPlayer q;
  q.install({{1, 2}, {3, 4}, {5, 6}});
  // Without this rule a selection left on 3 to 4 by an earlier step would capture that one region
  // alone.
  q.transport().playback_region = SecondsRange{3, 4};
  capture_identified_regions(q.app);
  EXPECT_EQ(q.app.transport_notice, "已捕捉 3 个识别区域");
  EXPECT_EQ(q.edit(), (SecondsRange{1, 2}));
  EXPECT_EQ(q.regions().current_region, 0u);

  RegionPlayer none;
  none.install({});
  // A capture from before, set by hand, to show that an attempt which finds nothing does not clear
  // it.
  none.regions().captured_regions = Regions{{7, 8}};
  capture_identified_regions(none.app);
  EXPECT_EQ(none.app.transport_notice, "没有可捕捉的识别区域");
  EXPECT_EQ(none.regions().captured_regions, (Regions{{7, 8}})) << "the old capture stays";
}

TEST(IdentifiedRegionsTest, CapturingTheRegionUnderThePlayhead) {
  struct Case {
    double playhead;
    std::optional<SecondsRange> edit;
    std::optional<std::string> notice;
  };
  // A region includes its start but not its end: 3.5 is inside 3 to 4, while 4.0 is already
  // outside. 2.5 lies between the two regions and -2.0 before both.
  const Case cases[] = {{3.5, SecondsRange{3, 4}, std::nullopt},
                        {2.5, std::nullopt, "播放头不在识别区域内"},
                        {4.0, std::nullopt, "播放头不在识别区域内"},
                        {-2.0, std::nullopt, "播放头不在识别区域内"}};
  for (const auto& c : cases) {
    RegionPlayer p;
    p.install({{1, 2}, {3, 4}});
    p.transport().playhead_seconds = c.playhead;
    capture_current_identified_region(p.app);
    EXPECT_EQ(p.edit(), c.edit) << c.playhead;
    EXPECT_EQ(p.app.transport_notice, c.notice) << c.playhead;
    EXPECT_EQ(p.transport().playhead_seconds, c.playhead) << "the playhead stays";
    // Unlike the capture within a selection, this one sets the in and out points without starting
    // a captured set.
    EXPECT_FALSE(p.regions().captured_regions);
  }
}

TEST(IdentifiedRegionsTest, WithoutRegionsTheArrowsNudgeALoadedFile) {
  struct Case {
    bool loaded;
    double playhead, duration;
    std::int32_t delta;
    double after;
  };
  // A nudge is 0.04 s, held between 0 and the duration: 0.02 - 0.04 stops at 0, and 11.99 + 0.04 =
  // 12.03 stops at 12.0. With no file loaded the playhead does not move.
  const Case cases[] = {{true, 10.0, 20.0, 1, 10.04}, {true, 0.02, 20.0, -1, 0.0}, {true, 11.99, 12.0, 1, 12.0},
                        {false, 10.0, 20.0, 1, 10.0}};
  for (const auto& c : cases) {
    RegionPlayer p;
    p.install({});
    if (!c.loaded) p.transport().loaded_path.reset();
    p.transport().duration_seconds = c.duration;
    p.transport().playhead_seconds = c.playhead;
    step_identified_region_or_nudge(p.app, c.delta);
    EXPECT_NEAR(p.transport().playhead_seconds, c.after, 1e-9) << c.playhead;
    EXPECT_FALSE(p.edit());
  }
  // As soon as there is one region, the same call steps to it instead of nudging.
  RegionPlayer with;
  with.install({{1, 2}});
  step_identified_region_or_nudge(with.app, 1);
  EXPECT_EQ(with.edit(), (SecondsRange{1, 2}));
}

}  // namespace
}  // namespace quillmar::app
