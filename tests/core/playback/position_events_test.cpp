/*
 * Drives position reports by setting a track's atomics by hand and calling emit_position or the
 * periodic emitter, so no audio device is involved. Reports arrive as CoreEvents on a channel
 * whose receiving end the fixture keeps. One test also reads them as text lines from a pipe that
 * stands in for an editor's input. Taking a report clears the track's stored peak, so the order of
 * calls matters throughout. The last test covers the playback trace file, which is written
 * asynchronously and has to be flushed before it is read back.
 */
#include "core/playback/position_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <nlohmann/json.hpp>

#include "core/base/file_handle.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/playback_trace.h"
#include "core/playback/shared_track.h"
#include "core/dsp_rack/vst_editor_bridge.h"
#include "tests/core/playback/playback_test_support.h"
#include "tests/core/playback/transport_test_support.h"

namespace quillmar::playback_engine {
namespace {

using namespace std::chrono_literals;
using quillmar::testing::app_event_lines;
using quillmar::testing::app_events;

// Adds an event channel to the home-directory fixture: the app handle gets the sender and the test
// keeps the receiver. Events queue up in between, so a test may emit first and read later.
class PositionEventsTest : public testing::PlaybackHomeTest {
 protected:
  void SetUp() override {
    // A fatal assertion in the base only returns from the base's SetUp. The macro stops this one
    // too, so no test body runs on a half-made home.
    ASSERT_NO_FATAL_FAILURE(PlaybackHomeTest::SetUp());
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    events_ = std::move(receiver);
    app_ = app_runtime::AppHandle::builder().event_sink(std::move(sender)).build();
  }

  // Waits up to two seconds and gives a null json on a timeout. Indexing that null by key yields
  // another null, so a missing event shows up as a failed comparison, not as an exception.
  nlohmann::json next_event() {
    auto event = events_.recv_timeout(2s);
    if (!event) return nullptr;
    EXPECT_EQ(event->name, app_runtime::EVENT_PLAYBACK_POSITION);
    return event->payload;
  }

  Receiver<app_runtime::CoreEvent> events_;
};

// The reports of the playback an editor preview attached reach that plug-in's editors as
// METER lines, with the peak before the position's clamp.
TEST_F(PositionEventsTest, EveryReportReachesTheEditorsPreviewMeter) {
  auto bridge = std::make_shared<VstEditorBridgeState>();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The test keeps the reading end, and the writing end goes to the session's VstEditorStdin
  // below.
  UniqueFd reading(fds[0]);
  bridge->register_session("s1", "vst3:gain", std::nullopt, std::make_shared<dsp_rack_commands::VstEditorStdin>(fds[1]),
                           std::nullopt);
  const std::uint64_t token = bridge->next_preview_token();
  (void)bridge->begin_preview("vst3:gain", token);
  // Ties request 9 to the preview started with this token; from here on, reports for request 9
  // count as the preview's own.
  ASSERT_TRUE(bridge->attach_preview_request("vst3:gain", token, 9));
  auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
  const auto app = app_runtime::AppHandle::builder().event_sink(std::move(sender)).manage(bridge).build();
  auto track = testing::marker_track(96000, 2);
  track->output_peak_bits = std::bit_cast<std::uint32_t>(1.7f);
  emit_position(app, *track, 8, PlaybackState::Playing);  // another playback: nothing
  // Set again because the report for request 8 has already taken the peak and left 0, although it
  // sent nothing to the editor.
  track->output_peak_bits = std::bit_cast<std::uint32_t>(1.7f);
  emit_position(app, *track, 9, PlaybackState::Stopped);
  (void)bridge->unregister_session("s1");  // closes the writing end
  std::string lines;
  char buffer[256];
  // read returns 0 once the writing end is closed, so the session has to be unregistered before
  // this loop; with the pipe still open the test would hang here.
  for (ssize_t n; (n = ::read(reading.get(), buffer, sizeof buffer)) > 0;) lines.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(lines, std::string(dsp_rack_commands::vst_editor_target_line(std::nullopt)) +
                       "\nMETER\t1.700000\tstopped\nPREVIEW\t0\nMETER\t0\tstopped\n");
}

TEST_F(PositionEventsTest, ReportsPositionStateAndThePeakSinceTheLastReport) {
  // The log's throttle is the process's: another test's seventh play ("play.emit.7") less
  // than a window before would hide this report's line, so the id is one no test's plays reach.
  constexpr std::uint64_t kRequest = 7'000'007;
  ASSERT_FALSE(diagnostic_log_commands::app_event_throttles().contains("play.emit.7000007"));
  // 96,000 frames at 48 kHz last 2.0 s, and frame 24,000 lies at 0.5 s.
  auto track = testing::marker_track(96000, 2);
  track->position_frames = 24000;
  // The peak is kept as the bit pattern of a float in an integer atomic, hence the bit_cast; bits
  // of 0 are also the value 0.0.
  track->output_peak_bits = std::bit_cast<std::uint32_t>(0.1f);
  emit_position(app_, *track, kRequest, PlaybackState::Playing);
  const auto first = next_event();
  // The float 0.1f widened to a double is 0.10000000149…, which is not equal to 0.1. The match
  // therefore needs the report to convert the peak by its shortest decimal form.
  EXPECT_EQ(first, (nlohmann::json{{"requestId", kRequest}, {"position", 0.5}, {"duration", 2.0}, {"state", "playing"},
                                   {"outputPeak", 0.1}}))
      << first.dump();
  EXPECT_EQ(track->output_peak_bits.load(), 0u) << "the peak is taken";
  emit_position(app_, *track, kRequest, PlaybackState::Paused);
  EXPECT_EQ(next_event()["outputPeak"], 0.0) << "nothing played since";

  track->output_peak_bits = std::bit_cast<std::uint32_t>(1.7f);  // an over before the output clamp
  emit_position(app_, *track, kRequest, PlaybackState::Paused);
  // 1.7 is limited to 1.0 in the event, while the editor's meter line shows it unclamped.
  EXPECT_EQ(next_event()["outputPeak"], 1.0);

  track->sample_rate = 0;
  emit_position(app_, *track, kRequest, PlaybackState::Paused);
  EXPECT_EQ(next_event()["position"], 24000.0) << "a rate of 0 divides by 1";

  // Ten reports within the window: one line in the event log.
  for (int i = 0; i < 7; ++i) emit_position(app_, *track, kRequest, PlaybackState::Playing);
  const auto logged = app_events("play.position");
  // The surviving line is that of the first report. Later ones would differ: they carry a paused
  // state, or a position of 24000 with a peak of 0.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], (quillmar::testing::AppEventFields{
                           {"request_id", "7000007"}, {"state", "playing"}, {"position_seconds", "0.5"}, {"output_peak", "0.1"}}));
}

TEST_F(PositionEventsTest, TheEmitterReportsEveryPeriodAndEndsWithStopped) {
  auto track = testing::marker_track(48000, 2);
  track->paused = true;
  // A period of 5 ms keeps the test short; the emitter picks up changes to paused and stopped from
  // the shared track while it runs.
  start_position_emitter(app_, track, 3, 5ms);
  EXPECT_EQ(next_event()["state"], "paused");
  EXPECT_EQ(next_event()["state"], "paused");
  track->stopped = true;
  nlohmann::json last = next_event();
  while (!last.is_null() && last["state"] != "stopped") last = next_event();
  ASSERT_FALSE(last.is_null());
  // 50 ms is ten periods, long enough for an emitter that was still running to show itself.
  EXPECT_FALSE(events_.recv_timeout(50ms)) << "nothing after the final report";

  // Already stopped: exactly one report.
  auto done = testing::marker_track(48000, 2);
  done->stopped = true;
  start_position_emitter(app_, done, 4, 5ms);
  EXPECT_EQ(next_event()["state"], "stopped");
  EXPECT_FALSE(events_.recv_timeout(50ms));
}

TEST_F(PositionEventsTest, TraceLinesHaveOneHeaderAndStayOnOneLine) {
  // The carriage return and the line feed turn into one space each, so "a\r\nb" becomes "a", two
  // spaces, "b", and a detail cannot split a trace line.
  EXPECT_EQ(audio_trace_line(12, "backend", 5, "command.seek", "a\r\nb"),
            fmt::format("ts_us=12 session_id={} pid={} source=backend stream_id=5 event=command.seek a  b\n",
                        diagnostic_log_commands::session_id(), ::getpid()));
  audio_trace_initialized() = false;  // as at the start of a process
  auto first = AudioTraceWriter::create(next_audio_trace_stream_id());
  auto second = AudioTraceWriter::create(next_audio_trace_stream_id());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->stream_id(), first->stream_id() + 1);
  first->log("one", "x");
  second->log("two", "y");
  // Log calls hand their lines to a background writer, so the file is complete for reading once
  // this returns.
  diagnostic_log_commands::flush_async_log_writer(5s);
  std::ifstream in(first->path());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One header and two events: the second writer shares the first one's file and adds no header of
  // its own.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with(fmt::format("audio_trace_session_start session_id={} pid={} unix_ms=",
                                               diagnostic_log_commands::session_id(), ::getpid())));
  EXPECT_NE(lines[1].find(fmt::format("stream_id={} event=one x", first->stream_id())), std::string::npos);
  EXPECT_NE(lines[2].find(fmt::format("stream_id={} event=two y", second->stream_id())), std::string::npos);
}

}  // namespace
}  // namespace quillmar::playback_engine
