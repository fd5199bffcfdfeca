/*
 * Feeds small interleaved blocks to trace_output_metrics and reads back what it leaves in the
 * track's atomics, then lets the monitor turn such values into log lines. The track is the shared
 * state: the callback side writes to it, the monitor polls it from its own thread. The trace
 * writer has to be on the track before the first block, as without one only the peak and the ready
 * flag are kept.
 */
#include "core/playback/callback_metrics.h"

#include <gtest/gtest.h>

#include <bit>
#include <thread>

#include "core/playback/playback_trace.h"
#include "core/playback/shared_track.h"
#include "tests/core/playback/playback_test_support.h"
#include "tests/core/playback/transport_test_support.h"
#include "tests/support/wait.h"

namespace quillmar::playback_engine {
namespace {

// Peaks and steps are stored as the bit pattern of a float in an integer atomic. A numeric
// conversion would turn a stored 0.5 into 1056964608.
float as_float(const std::atomic<std::uint32_t>& bits) { return std::bit_cast<float>(bits.load()); }

TEST(CallbackMetricsTest, WithoutTheTraceLogOnlyThePeakAndTheFirstCallback) {
  auto track = testing::marker_track(10, 2);
  // The peak must come from the magnitude of -0.5, and the NaN must not displace it.
  const std::vector<float> block = {0.25f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f};
  trace_output_metrics(block, 2, *track);
  EXPECT_TRUE(track->callback_ready.load());
  EXPECT_EQ(as_float(track->output_peak_bits), 0.5f);
  EXPECT_EQ(track->callbacks.load(), 0u);
  EXPECT_EQ(track->diagnostics.first_callback_us.load(), CallbackDiagnostics::kUnset);
}

TEST(CallbackMetricsTest, FirstBlocksStepsAndMaxima) {
  auto track = testing::marker_track(10, 2);
  track->trace = std::make_shared<AudioTraceWriter>("unused-trace.log", 1);
  // A reference into the track, so the checks below see the state after each further block.
  const CallbackDiagnostics& d = track->diagnostics;
  const std::vector<float> silent(8, 0.0f);
  trace_output_metrics(silent, 2, *track);
  EXPECT_NE(d.first_callback_us.load(), CallbackDiagnostics::kUnset);
  EXPECT_EQ(d.silent_callbacks.load(), 1u);
  EXPECT_EQ(d.first_nonzero_us.load(), CallbackDiagnostics::kUnset);
  // Four silent blocks so far, with no step between them, so the startup step is still unset.
  for (int i = 0; i < 3; ++i) trace_output_metrics(silent, 2, *track);
  EXPECT_EQ(d.startup_step_us.load(), CallbackDiagnostics::kUnset);

  // The 5th block: its first frame jumps from the previous block's last 0 to 0.5 on the
  // first channel (the second channel's 0.9 is not looked at).
  const std::vector<float> jump = {0.5f, 0.9f, 0.51f, 0.9f};
  trace_output_metrics(jump, 2, *track);
  EXPECT_EQ(track->callbacks.load(), 5u);
  EXPECT_EQ(d.startup_step_callback.load(), 5u);
  EXPECT_EQ(as_float(d.startup_step), 0.5f);
  EXPECT_EQ(as_float(d.large_step), 0.5f);
  // Peaks cover every channel, so this is 0.9, while the steps above follow the first channel
  // alone and give 0.5.
  EXPECT_EQ(as_float(d.first_nonzero_peak), 0.9f);
  EXPECT_EQ(as_float(d.max_peak), 0.9f);
  // Kept to show that a later, larger step does not move the time of the first large one.
  const auto large_at = d.large_step_us.load();

  // Later, larger steps raise the maximum only; a block shorter than a frame changes nothing.
  const std::vector<float> back = {-0.4f, 0.0f};
  trace_output_metrics(back, 2, *track);
  // From 0.51, the first channel of the previous block's last frame, down to -0.4.
  EXPECT_NEAR(as_float(d.max_step), 0.91f, 1e-6);
  EXPECT_EQ(as_float(d.large_step), 0.5f);
  EXPECT_EQ(d.large_step_us.load(), large_at);
  trace_output_metrics(std::vector<float>{0.3f}, 2, *track);
  EXPECT_EQ(as_float(d.last_step_sample), -0.4f);
}

class AudioTraceMonitorTest : public testing::PlaybackHomeTest {};

TEST_F(AudioTraceMonitorTest, WritesOnceOnlyLinesSnapshotsAndTheCounters) {
  auto trace = AudioTraceWriter::create(next_audio_trace_stream_id());
  ASSERT_TRUE(trace);
  auto track = testing::marker_track(48000, 2);
  track->trace = trace;
  track->request_id = 9;
  track->path_hash = 0xABC;
  track->activated = true;
  track->gap_count = 2;
  track->stream_error_count = 3;
  const std::vector<float> loud = {0.0f, 0.0f, 0.6f, 0.6f};
  // All 30 blocks run before the monitor starts, so its first snapshot already counts 30. Each
  // block jumps from 0 to 0.6 on the first channel, yet the step lines below must appear once.
  for (int i = 0; i < 30; ++i) trace_output_metrics(loud, 2, *track);
  std::thread monitor([&] {
    run_audio_trace_monitor({.trace = trace, .track = track, .request_id = 9, .generation = 4, .path_hash = 0xABC,
                             .period = std::chrono::milliseconds(1)});
  });
  // Until its first look at the render counters, which takes them.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return track->gap_count.load() == 0; }));
  // Set only after the first look, which must still log stopped=false; the change then gives the
  // second snapshot. The flag also ends the monitor's loop, so the join below can return.
  track->stopped = true;
  // The log is read only after the join, when the monitor has written its last line.
  monitor.join();

  // The path hash is printed in hexadecimal without a prefix: 0xABC becomes abc.
  EXPECT_EQ(trace_messages("monitor.start"),
            std::vector<std::string>{"request_id=9 generation=4 path_hash=abc source_rate=48000 source_channels=2"});
  // The gap of 2 is the value set above; the monitor took it from the track, which is why the wait
  // saw 0.
  EXPECT_EQ(trace_messages("fill_output.diag"),
            std::vector<std::string>{"gap=2 next_fallback=0 frame=0 ready_frames=48000 total=48000"});
  EXPECT_EQ(trace_messages("callback.first").size(), 1u);
  EXPECT_EQ(trace_messages("output.first_nonzero").size(), 1u);
  ASSERT_EQ(trace_messages("output.large_step").size(), 1u);
  EXPECT_NE(trace_messages("output.large_step")[0].find("step=0.600000 threshold=0.200"), std::string::npos);
  // The same 0.6 step passes both thresholds, 0.200 and 0.020, so it is logged as large and as a
  // startup step, the latter in the first callback.
  ASSERT_EQ(trace_messages("output.startup_step").size(), 1u);
  EXPECT_NE(trace_messages("output.startup_step")[0].find("threshold=0.020 step_callback=1"), std::string::npos);
  // The first look, then the change of `stopped` while activated.
  const auto snapshots = trace_messages("callback.snapshot");
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].starts_with("callbacks=30 silent_callbacks=0 activated=true paused=false stopped=false"));
  EXPECT_NE(snapshots[1].find("stopped=true"), std::string::npos);
  EXPECT_EQ(trace_messages("monitor.stop").size(), 1u);
  const auto errors = quillmar::testing::app_events("play.error");
  // The three stream errors come out as one event that carries their count, not as three events.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(testing::event_field(errors[0], "stage"), "output_callback");
  EXPECT_EQ(testing::event_field(errors[0], "count"), "3");
  EXPECT_EQ(quillmar::testing::app_events("play.callback_ready").size(), 1u);
}

}  // namespace
}  // namespace quillmar::playback_engine
