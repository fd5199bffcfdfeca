/*
 * Drives the playback commands against a fake output device and checks the frames, flags, events
 * and trace lines they leave behind. A test usually writes a WAV, starts it through the fixture
 * and gets back the shared track, whose atomics the commands write and the device callback reads.
 * The device advances only when a test calls render, in 256-frame periods, so a command that waits
 * for a fade runs on a second thread while the test thread renders. Starts and stops are ordered
 * by a play request number, and a start that finds a newer number gives up. The last tests put a
 * hand-built track in the manager to control what its producer does.
 */
#include "core/playback/transport_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "core/playback/output_stream.h"
#include "tests/core/playback/transport_test_support.h"
#include "tests/support/gate.h"

namespace quillmar::playback_engine {
namespace {

using namespace std::chrono_literals;
using quillmar::testing::app_events;
using testing::kTestRate;

// NaN compares false with everything, so a plain min/max clamp may let it through; the encoders
// and the seek need a defined result for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TransportEncodingTest, SpeedRoundsAndVolumeTruncates) {
  const std::vector<std::pair<double, std::uint32_t>> speeds = {
      {kInf, 1000}, {kNaN, 1000}, {0.01, 50}, {9.0, 8000}, {1.2345, 1235}, {1.0, 1000}};
  for (auto [speed, permille] : speeds) EXPECT_EQ(speed_permille(speed), permille) << speed;
  const std::vector<std::pair<double, std::uint32_t>> volumes = {
      {1.5, 1000}, {-1.0, 0}, {kNaN, 0}, {0.9999, 999}, {0.5, 500}};
  for (auto [volume, permille] : volumes) EXPECT_EQ(volume_permille(volume), permille) << volume;
}

// Adds nothing to the base fixture but the suite's name. Each test gets its own manager and fake
// host from SetUp, and TearDown stops whatever is still playing.
class TransportTest : public testing::PlaybackHomeTest {};

TEST_F(TransportTest, WithoutAPlaybackCommandsSucceedAndKeepWhatOutlivesIt) {
  // Read before the commands so that the last check can show a total rise of one: the stop takes a
  // new request number even with nothing to stop, and the commands before it take none.
  const std::uint64_t before = manager_->latest_play_request();
  EXPECT_TRUE(audio_seek(*manager_, 1.0));
  EXPECT_TRUE(audio_scratch_seek(*manager_, 1.0));
  EXPECT_TRUE(audio_pause(*manager_));
  EXPECT_TRUE(audio_resume(*manager_));
  EXPECT_TRUE(audio_set_speed(*manager_, nullptr, 2.0));
  EXPECT_TRUE(audio_set_volume(*manager_, 0.5));
  EXPECT_TRUE(audio_set_loop_region(*manager_, RegionSeconds{0.0, 1.0}));
  // An empty list means the default routes, kept as output 0 from source 0 and output 1 from
  // source 1, not as an empty table.
  EXPECT_TRUE(audio_set_channel_routes(*manager_, {}));
  EXPECT_EQ(manager_->preferred_channel_routes(), (ChannelRoutes{std::uint16_t{0}, std::uint16_t{1}}));
  // The name is trimmed before it is kept, so the stored preference matches a device called
  // "Desk".
  EXPECT_TRUE(audio_set_output_device(*manager_, " Desk "));
  EXPECT_EQ(manager_->preferred_output_device(), "Desk");
  // The algorithm name is checked even with no playback to apply it to, so a bad name is the one
  // command here that fails.
  EXPECT_EQ(audio_set_stretch_algorithm(*manager_, "granular").error(), "不支持的拉伸算法：granular");
  EXPECT_TRUE(audio_stop(*manager_));
  EXPECT_EQ(manager_->latest_play_request(), before + 1) << "a play still starting gives up";
}

TEST_F(TransportTest, SettingsReachTheTrack) {
  auto track = play(1.0);
  ASSERT_TRUE(track);
  ASSERT_TRUE(audio_set_speed(*manager_, nullptr, 1.2345));
  EXPECT_EQ(track->speed_permille.load(), 1235u);
  ASSERT_TRUE(audio_set_volume(*manager_, 0.9999));
  EXPECT_EQ(track->volume_permille.load(), 999u);
  ASSERT_TRUE(audio_set_reverse(*manager_, true));
  EXPECT_TRUE(track->reverse.load());
  // Channel n sets bit n of a 64-bit mask: 0 and 3 give 1 + 8 = 9, and 40 gives the high bit. 64
  // and 200 have no bit and are dropped without failing the command; shifting by them would be
  // undefined.
  ASSERT_TRUE(audio_set_channels(*manager_, {0, 3, 40, 64, 200}));
  EXPECT_EQ(track->channel_mask.load(), 9u | (std::uint64_t{1} << 40)) << "channels past the mask are ignored";
  ASSERT_TRUE(audio_set_channels(*manager_, {}));
  EXPECT_EQ(track->channel_mask.load(), 0u);
  // The name is trimmed here too. Varispeed is stored as 0, and no name at all selects 1, the
  // default.
  ASSERT_TRUE(audio_set_stretch_algorithm(*manager_, " varispeed "));
  EXPECT_EQ(track->stretch_algorithm.load(), 0u);
  ASSERT_TRUE(audio_set_stretch_algorithm(*manager_, std::nullopt));
  EXPECT_EQ(track->stretch_algorithm.load(), 1u);

  // Routes: a silent entry, a source past the routable ones, and the cut at the table's end.
  std::vector<std::optional<std::uint32_t>> routes = {1u, std::nullopt, 300u, 0u};
  // Makes the list six entries longer than the table, filling the new ones with source 1 so that
  // the last entry kept has a known value.
  routes.resize(kMaxRoutedOutputs + 6, 1u);
  ASSERT_TRUE(audio_set_channel_routes(*manager_, routes));
  EXPECT_EQ(manager_->preferred_channel_routes().size(), kMaxRoutedOutputs);
  // A packed entry is the source plus one, with 0 for silence. Source 1 is stored as 2 and source
  // 0 as 1, while the empty entry and source 300 both become 0. Reading an entry as a plain source
  // index would be off by one.
  const PackedRoutes packed = track->channel_routes.load();
  EXPECT_EQ(route_entry(packed, 0), 2u);
  EXPECT_EQ(route_entry(packed, 1), 0u);
  EXPECT_EQ(route_entry(packed, 2), 0u);
  EXPECT_EQ(route_entry(packed, 3), 1u);
  EXPECT_EQ(route_entry(packed, kMaxRoutedOutputs - 1), 2u);
}

TEST_F(TransportTest, MonoPlaysTheDefaultRoutesOnBothOutputs) {
  auto track = play(1.0, 1);
  ASSERT_TRUE(track);
  // On a mono track the default pair is changed as it is packed: output 1 gets entry 1, which is
  // source 0, where a stereo track would get 2. The preference keeps the unchanged pair, so a
  // later stereo file is not left with both outputs on one source.
  ASSERT_TRUE(audio_set_channel_routes(*manager_, {0u, 1u}));
  EXPECT_EQ(route_entry(track->channel_routes.load(), 1), 1u);
  EXPECT_EQ(manager_->preferred_channel_routes(), (ChannelRoutes{std::uint16_t{0}, std::uint16_t{1}}))
      << "what is kept for the next play is what was asked";
}

// A play start makes neither speed renderer; a speed or algorithm command wakes the stream
// thread to make the one it needs, well before its next health check.
TEST_F(TransportTest, SpeedCommandsHaveTheirRendererMadeOnTheStreamThread) {
  PlaybackTimings timings = short_timings();
  // With a poll of an hour, the 30 s waits below can succeed only if the command itself wakes the
  // stream thread. At the fixture's usual 2 ms a missing wake would go unnoticed.
  timings.stream_poll = std::chrono::hours(1);
  // Replaces the manager made by SetUp, and must come before play, which starts the stream with
  // the manager's timings.
  make_manager(host_, timings);
  auto track = play(1.0);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->speed_renderers_ready.load(), 0u);
  const std::uint32_t pitch = speed_renderer_bit(RendererKind::PitchPreserving);
  const std::uint32_t varispeed = speed_renderer_bit(RendererKind::Varispeed);
  ASSERT_TRUE(audio_set_speed(*manager_, nullptr, 1.5));
  // Waits for any bit rather than the expected one, so that a wrong renderer fails the next check
  // at once instead of running out the wait.
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return track->speed_renderers_ready.load() != 0; }, 30s));
  EXPECT_EQ(track->speed_renderers_ready.load(), pitch) << "only the algorithm in use";
  ASSERT_TRUE(audio_set_stretch_algorithm(*manager_, "varispeed"));
  // The bits add up: the pitch-preserving renderer made earlier stays ready after the switch to
  // varispeed.
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return track->speed_renderers_ready.load() == (pitch | varispeed); }, 30s));
}

// Loop and playback regions share one pair of frame bounds on the track, while looping is a
// separate flag. The cases pin down which of the two each command touches.
TEST_F(TransportTest, LoopAndPlaybackRegions) {
  auto track = play(4.0);
  ASSERT_TRUE(track);
  auto region = [&] { return std::pair(track->region_start_frame.load(), track->region_end_frame.load()); };
  struct Step {
    const char* name;
    std::function<Result<void>()> command;
    std::pair<std::uint64_t, std::uint64_t> region;
    bool loop;
  };
  // The steps run in order on one track, and each starts from what the one before left, so moving
  // one changes what the next proves. Seconds become frames at 48 kHz: 0.5 to 1.0 is 24000 to
  // 48000, and 1.00001 s is 48000.48, less than a frame past the start. Bounds of {0, 0} mean no
  // region. A loop region that is refused or absent turns the loop off but keeps the bounds,
  // whereas an unusable playback region clears them.
  const std::vector<Step> steps = {
      {"loop region", [&] { return audio_set_loop_region(*manager_, RegionSeconds{0.5, 1.0}); }, {24000, 48000}, true},
      {"loop region of one frame keeps the region",
       [&] { return audio_set_loop_region(*manager_, RegionSeconds{1.0, 1.00001}); }, {24000, 48000}, false},
      {"loop switch", [&] { return audio_set_loop_enabled(*manager_, true); }, {24000, 48000}, true},
      {"reversed playback region clears it, loop untouched",
       [&] { return audio_set_playback_region(*manager_, RegionSeconds{2.0, 1.0}); }, {0, 0}, true},
      {"playback region", [&] { return audio_set_playback_region(*manager_, RegionSeconds{1.0, 2.0}); },
       {48000, 96000}, true},
      {"playback region of one frame clears it and the loop",
       [&] { return audio_set_playback_region(*manager_, RegionSeconds{1.0, 1.00001}); }, {0, 0}, false},
      {"infinite loop end saturates",
       [&] { return audio_set_loop_region(*manager_, RegionSeconds{1.0, kInf}); },
       {48000, std::numeric_limits<std::uint64_t>::max()}, true},
      {"no loop region", [&] { return audio_set_loop_region(*manager_, std::nullopt); },
       {48000, std::numeric_limits<std::uint64_t>::max()}, false},
      {"infinite playback region is none", [&] { return audio_set_playback_region(*manager_, RegionSeconds{0.0, kInf}); },
       {0, 0}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.command());
    EXPECT_EQ(region(), step.region);
    EXPECT_EQ(track->loop_enabled.load(), step.loop);
  }
}

TEST_F(TransportTest, SeekTargetsAreClampedAndLogged) {
  auto track = play(1.0);
  ASSERT_TRUE(track);
  wait_for([&] { return track->buffer.total_is_final(); });  // the producer has read the length
  // Each row gives the seconds asked for, the resulting frame, the event's seconds and the trace
  // line. The file is one second long, so 1e12 s lands on frame 48000. The event has negative and
  // NaN seconds as 0 but does not cap them to the length, while the trace keeps the number exactly
  // as asked.
  const std::vector<std::tuple<double, std::uint64_t, std::string, std::string>> cases = {
      {1e12, kTestRate, "1000000000000", "seconds=1000000000000.000000 frame=48000"},
      {-3.0, 0, "0", "seconds=-3.000000 frame=0"},
      {kNaN, 0, "0", "seconds=nan frame=0"},
      {0.25, 12000, "0.25", "seconds=0.250000 frame=12000"},
  };
  for (const auto& [seconds, frame, event_seconds, trace] : cases) {
    SCOPED_TRACE(trace);
    ASSERT_TRUE(audio_seek(*manager_, seconds));
    EXPECT_EQ(track->position_frames.load(), frame);
    EXPECT_EQ(track->pending_seek_frame.load(), frame);
    // Events pile up over the cases, so the last one belongs to this seek.
    const auto seeks = app_events("play.seek");
    ASSERT_FALSE(seeks.empty());
    EXPECT_EQ(seeks.back().front().first, "request_id");
    EXPECT_EQ(testing::event_field(seeks.back(), "seconds"), event_seconds);
    EXPECT_EQ(testing::event_field(seeks.back(), "frame"), std::to_string(frame));
    EXPECT_EQ(testing::PlaybackHomeTest::trace_messages("command.seek").back(), trace);
  }
}

TEST_F(TransportTest, SeekFadesOutWhileTheDevicePlaysAndMutesItselfWhenItStalls) {
  auto track = play(3.0);
  ASSERT_TRUE(track);
  // The device plays while the seek waits for its fade, and only then: a block played from
  // the target before the checks below would move the position on.
  auto seek = std::async(std::launch::async, [&] { return audio_seek(*manager_, 1.0); });
  // A zero wait only polls the future, which leaves this thread free to act as the device. The
  // seek cannot finish its fade on its own without running into its time limit.
  while (seek.wait_for(0ms) != std::future_status::ready) {
    if (track->seek_fade_frames.load() > 0) {
      host_->render(1);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_TRUE(seek.get());
  EXPECT_EQ(trace_messages("seek.fade_out_complete").size(), 1u);
  EXPECT_FALSE(track->seek_muted.load());
  // The full count shows that the fade-in at the target is armed and that no block has used any of
  // it yet.
  EXPECT_EQ(track->boundary_smoothing_remaining.load(), kBoundarySmoothingFrames);
  EXPECT_EQ(track->position_frames.load(), kTestRate);

  // Nothing renders: after 40 ms the seek mutes the output itself and goes on.
  ASSERT_TRUE(audio_seek(*manager_, 2.0));
  const auto timeouts = trace_messages("seek.fade_out_timeout");
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_TRUE(timeouts[0].starts_with("elapsed_us="));
  EXPECT_EQ(track->position_frames.load(), 2u * kTestRate);
  EXPECT_FALSE(track->seek_muted.load()) << "output resumes at the target";
  // The unfinished fade is cleared as well; left armed, it would fade out the sound at the new
  // position.
  EXPECT_EQ(track->seek_fade_frames.load(), 0u);
}

TEST_F(TransportTest, SeekWhilePausedRestartsTheDecoderWithoutAFade) {
  auto track = play(3.0);
  ASSERT_TRUE(track);
  // Set directly instead of through audio_pause, so that no pause fade is pending and the seek
  // meets a track that is already silent.
  track->paused = true;
  const std::uint64_t generation = track->buffer.generation();
  ASSERT_TRUE(audio_seek(*manager_, 2.5));
  // A seek that restarts the decoder moves the buffer to a new generation, which sets it apart
  // from a scratch.
  EXPECT_EQ(track->buffer.generation(), generation + 1);
  EXPECT_TRUE(trace_messages("seek.fade_out_complete").empty());
  EXPECT_TRUE(trace_messages("seek.fade_out_timeout").empty());
  EXPECT_TRUE(track->paused.load());
  EXPECT_EQ(track->boundary_smoothing_remaining.load(), kBoundarySmoothingFrames);
  wait_for([&] { return track->buffer.is_eos(); });
  EXPECT_EQ(track->buffer.base_frame(), 120000u);
  // ready_frames counts from the start of the file, not from the base: base 120000 and ready
  // 144000 mean that 24000 frames, the last half second, were decoded.
  EXPECT_EQ(track->buffer.ready_frames(), 3u * kTestRate) << "the new producer decoded from the target";
}

// A scratch moves the position only to frames already decoded. The 20 s file is long enough that
// its end cannot be in the ring yet.
TEST_F(TransportTest, ScratchSeekMovesOnlyWithinTheRing) {
  auto track = play(20.0);
  ASSERT_TRUE(track);
  // The target at 1 s must already be held, or the first scratch would leave the position where it
  // was and the test would depend on the decoder's speed.
  wait_for([&] { return track->buffer.ready_frames() >= 2 * kTestRate; });
  const std::uint64_t generation = track->buffer.generation();
  ASSERT_TRUE(audio_scratch_seek(*manager_, 1.0));
  EXPECT_EQ(track->position_frames.load(), kTestRate);
  EXPECT_EQ(track->boundary_smoothing_remaining.load(), 0u) << "a scratch never fades";
  ASSERT_TRUE(audio_scratch_seek(*manager_, 19.0));  // the producer stays about 8 s ahead
  EXPECT_EQ(track->position_frames.load(), kTestRate) << "not held: the position stays";
  EXPECT_EQ(track->buffer.generation(), generation) << "never restarts the decoder";
  const auto scratches = app_events("play.scratch_seek");
  ASSERT_EQ(scratches.size(), 2u);
  // The event reports the frame asked for, 912000, although the position stayed at 48000. A logged
  // frame is therefore no proof that the position moved.
  EXPECT_EQ(testing::event_field(scratches[1], "frame"), std::to_string(19u * kTestRate));
  EXPECT_EQ(trace_messages("command.scratch_seek").size(), 2u);
}

TEST_F(TransportTest, PauseArmsOnceAndResumeDuringTheFadeFadesBackIn) {
  auto track = play(3.0);
  ASSERT_TRUE(track);
  // Two periods put the position at frame 512, which the first pause event must report further
  // down.
  host_->render(2);
  ASSERT_TRUE(audio_pause(*manager_));
  EXPECT_EQ(track->pause_fade_frames.load(), kFadeFrames);
  host_->render(1);  // 256 of the 512 frames
  ASSERT_TRUE(audio_pause(*manager_));
  // Arming the fade again would restart it at full level halfway through, heard as a jump, so 256
  // frames must remain.
  EXPECT_EQ(track->pause_fade_frames.load(), kFadeFrames - 256) << "a second pause changes nothing";
  ASSERT_TRUE(audio_resume(*manager_));
  // The sound never reached silence, so the resume drops the rest of the fade-out and arms the
  // fade-in instead.
  EXPECT_EQ(track->pause_fade_frames.load(), 0u);
  EXPECT_EQ(track->boundary_smoothing_remaining.load(), kBoundarySmoothingFrames);

  ASSERT_TRUE(audio_pause(*manager_));
  // Three periods are 768 frames, more than the fade's 512. The track becomes paused only when the
  // device has played the fade through, not when the command returns.
  host_->render(3);
  EXPECT_TRUE(track->paused.load());
  // Cleared by hand so that a full count afterwards can come only from the resume that follows.
  track->boundary_smoothing_remaining = 0;
  ASSERT_TRUE(audio_resume(*manager_));
  EXPECT_FALSE(track->paused.load());
  EXPECT_EQ(track->boundary_smoothing_remaining.load(), kBoundarySmoothingFrames);
  track->boundary_smoothing_remaining = 0;
  ASSERT_TRUE(audio_resume(*manager_));
  EXPECT_EQ(track->boundary_smoothing_remaining.load(), 0u) << "resuming a playing sound only clears paused";

  const auto pauses = app_events("play.pause");
  // The second pause is counted too: each command is logged, even one that changed nothing on the
  // track.
  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_EQ(testing::event_field(pauses[0], "frame"), "512");
  EXPECT_EQ(trace_messages("command.resume").size(), 3u);
}

TEST_F(TransportTest, StopFadesOutReleasesAndSupersedes) {
  auto track = play(3.0);
  ASSERT_TRUE(track);
  host_->render(2);
  // The stop waits for its fade, so it runs on another thread while this one renders. Called
  // directly, it would find no device playing.
  auto stop = std::async(std::launch::async, [&] { return audio_stop(*manager_); });
  while (stop.wait_for(5ms) != std::future_status::ready) host_->render(1);
  ASSERT_TRUE(stop.get());
  EXPECT_TRUE(track->stopped.load());
  EXPECT_TRUE(track->fade_out_complete.load());
  EXPECT_EQ(host_->streams_alive(), 0u);
  // Guards the reading of active, and is taken only after the stop has returned, since the stop
  // has to clear that same field.
  std::lock_guard lock(manager_->active_mutex);
  EXPECT_FALSE(manager_->active);
  const auto stops = app_events("play.stop");
  ASSERT_EQ(stops.size(), 1u);
  const auto trace = trace_messages("command.stop");
  ASSERT_EQ(trace.size(), 1u);
  // The stop has already taken its own request number when it writes the trace, so the number
  // logged equals the latest one. The event and the trace must also agree on the frame.
  EXPECT_EQ(trace[0], fmt::format("generation_now={} frame={}", manager_->latest_play_request(), testing::event_field(stops[0], "frame")));
}

// A paused start asks whether to play as it becomes the audible playback, once, and starts
// there when told to; either way its per-file controls are on the track from its start.
TEST_F(TransportTest, APausedStartPlaysOnActivationWhenAskedWithItsControlsInPlace) {
  const auto path = dir_.path() / "tone.wav";
  quillmar::testing::audio_files::write_pcm16_wav(path, kTestRate, 2);
  // Both answers run on one manager, so the stop at the end of each pass is what gives the next
  // one a clean start.
  for (const bool wanted : {true, false}) {
    SCOPED_TRACE(wanted ? "wanted" : "not wanted");
    int asked = 0;
    PlayRequest r = request(path);
    r.start_paused = true;
    // The controls go through the same conversions as the commands: volume 0.5 is 500, speed 1.25
    // is 1250, channel 1 is bit 1 and so mask 2, and 0.25 to 0.75 s is frames 12000 to 36000.
    r.controls = StartControls{.volume = 0.5,
                               .speed = 1.25,
                               .channels = {1},
                               .playback_region = std::pair{0.25, 0.75},
                               .loop_enabled = true};
    r.play_on_activation = [&] {
      ++asked;
      return wanted;
    };
    ASSERT_TRUE(audio_play_with_fast_fx(std::move(r)));
    std::shared_ptr<SharedTrack> track;
    {
      // Takes a shared reference under the lock and lets the lock go with the block, so the checks
      // and the audio_stop below run without holding it.
      std::lock_guard lock(manager_->active_mutex);
      ASSERT_TRUE(manager_->active);
      track = manager_->active->track();
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(track->paused.load(), !wanted);
    EXPECT_EQ(track->volume_permille.load(), 500u);
    EXPECT_EQ(track->speed_permille.load(), 1250u);
    EXPECT_EQ(track->channel_mask.load(), 2u);
    EXPECT_EQ(std::pair(track->region_start_frame.load(), track->region_end_frame.load()),
              std::pair(std::uint64_t{12000}, std::uint64_t{36000}));
    EXPECT_TRUE(track->loop_enabled.load());
    ASSERT_TRUE(audio_stop(*manager_));
  }
  // The trace covers both passes, so one line means that only the start told to play wrote it.
  EXPECT_EQ(trace_messages("candidate.plays_on_activation").size(), 1u);
}

// A start that a newer request supersedes before it becomes audible is never asked to play.
TEST_F(TransportTest, ASupersededStartIsNeverAskedToPlay) {
  const auto path = dir_.path() / "tone.wav";
  quillmar::testing::audio_files::write_pcm16_wav(path, kTestRate, 2);
  quillmar::testing::Gate build;
  // Holds the start inside the building of its output stream, after it has begun and before it can
  // become audible, so the newer request falls in that gap each time.
  host_->on_build([&] { build.pass(); });
  // Atomic because the start runs on another thread, from which the callback could be called.
  std::atomic<int> asked{0};
  PlayRequest r = request(path);
  r.start_paused = true;
  // Reserved before the start is launched, so the number taken later is certain to be the newer
  // one.
  r.generation = manager_->reserve_play_request();
  r.play_on_activation = [&] {
    ++asked;
    return true;
  };
  auto starting = std::async(std::launch::async, [&] { return audio_play_reserved_with_fast_fx(std::move(r)); });
  build.wait_entered(1);
  (void)manager_->reserve_play_request();  // a newer click
  build.release();
  EXPECT_EQ(starting.get().error(), kPlaybackSuperseded);
  EXPECT_EQ(asked.load(), 0);
  wait_for([&] { return host_->streams_alive() == 0; });
}

TEST_F(TransportTest, StopMakesAPlayStillStartingGiveUp) {
  const auto path = dir_.path() / "tone.wav";
  quillmar::testing::audio_files::write_pcm16_wav(path, kTestRate, 2);
  quillmar::testing::Gate build;
  host_->on_build([&] { build.pass(); });
  auto starting = std::async(std::launch::async, [&] { return audio_play_with_fast_fx(request(path)); });
  build.wait_entered(1);
  // Returns while the build is still held at the gate, so a stop does not wait for a start in
  // progress; it only takes a newer number, which the start finds once released.
  ASSERT_TRUE(audio_stop(*manager_));
  build.release();
  EXPECT_EQ(starting.get().error(), kPlaybackSuperseded);
  std::lock_guard lock(manager_->active_mutex);
  EXPECT_FALSE(manager_->active);
  EXPECT_EQ(host_->streams_alive(), 0u);
}

// A producer stuck in a read (a slow network volume) never holds the commands up: the
// seek swaps in a new producer and leaves the old one to end on its own.
TEST_F(TransportTest, CommandsNeverWaitForAProducerStuckInARead) {
  const auto path = dir_.path() / "slow.wav";
  quillmar::testing::audio_files::write_pcm16_wav(path, 2 * kTestRate, 2);
  // The ring, track and playback are put together by hand so that the producer can be one that
  // hangs. The source path has to name a real file, because the seek opens it again for the new
  // producer.
  streaming_pcm::StreamingPcmBuffer ring({.total_frames = 2 * kTestRate, .sample_rate = kTestRate, .channels = 2},
                                         streaming_pcm::default_capacity_frames(kTestRate));
  auto track = std::make_shared<SharedTrack>(ring);
  track->source_path = path;
  track->sample_rate = kTestRate;
  track->channels = 2;
  quillmar::testing::Gate read;
  // The function ignores the flag it is given, as a blocked read would, so it cannot be ended by
  // asking; only the gate lets it go.
  auto stuck = streaming_pcm::ProducerHandle::spawn([&](std::shared_ptr<std::atomic<bool>>) { read.pass(); });
  // Makes sure the producer is already blocked before the first command; otherwise it might not
  // have started yet and the test would prove nothing.
  read.wait_entered(1);
  {
    std::lock_guard lock(manager_->active_mutex);
    manager_->active.emplace(track, std::make_shared<StreamStop>(), StandbyJob(), std::move(stuck));
  }

  ASSERT_TRUE(audio_seek(*manager_, 1.0));
  EXPECT_EQ(track->position_frames.load(), kTestRate);
  wait_for([&] { return track->buffer.is_eos(); });
  EXPECT_EQ(track->buffer.ready_frames(), 2u * kTestRate) << "the new producer ran while the old one was stuck";
  ASSERT_TRUE(audio_pause(*manager_));
  ASSERT_TRUE(audio_stop(*manager_));
  // The stuck thread uses the gate by reference, so it must be let out and seen to leave before
  // the gate is destroyed at the end of the test.
  read.release();
  read.wait_left(1);
}

// A header's estimate does not cap a seek: the target stands until the producer knows the
// true length, which caps the later ones.
TEST_F(TransportTest, OnlyAKnownLengthCapsASeek) {
  const auto path = dir_.path() / "longer.wav";
  quillmar::testing::audio_files::write_pcm16_wav(path, 2 * kTestRate, 2);
  // Announced as one second, as a header's guess may be.
  streaming_pcm::StreamingPcmBuffer ring({.total_frames = kTestRate, .sample_rate = kTestRate, .channels = 2},
                                         streaming_pcm::default_capacity_frames(kTestRate));
  auto track = std::make_shared<SharedTrack>(ring);
  track->source_path = path;
  track->sample_rate = kTestRate;
  track->channels = 2;
  {
    std::lock_guard lock(manager_->active_mutex);
    // A producer that ends at once without reading, so nothing corrects the announced length
    // before the first seek.
    manager_->active.emplace(track, std::make_shared<StreamStop>(), StandbyJob(),
                             streaming_pcm::ProducerHandle::spawn([](std::shared_ptr<std::atomic<bool>>) {}));
  }
  ASSERT_TRUE(audio_seek(*manager_, 1.5));
  // 1.5 s is frame 72000, beyond the announced 48000. Capping it there would leave the user at the
  // wrong place in a file that really goes on to 96000.
  EXPECT_EQ(track->position_frames.load(), kTestRate * 3 / 2) << "past the estimate";
  wait_for([&] { return track->buffer.is_eos(); });
  // The producer started by the seek has reached the end and replaced the estimate, so the next
  // target, frame 480000, is cut to 96000.
  EXPECT_EQ(track->total_frames(), 2u * kTestRate);
  ASSERT_TRUE(audio_seek(*manager_, 10.0));
  EXPECT_EQ(track->position_frames.load(), 2u * kTestRate) << "capped by the true length";
  ASSERT_TRUE(audio_stop(*manager_));
}

}  // namespace
}  // namespace quillmar::playback_engine
