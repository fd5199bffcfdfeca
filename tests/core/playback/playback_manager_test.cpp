#include "core/playback/playback_manager.h"
#include "core/preview/play_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <regex>
#include <thread>

#include "core/audio/decode.h"
#include "core/playback/output_capture.h"
#include "core/playback/position_events.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/core/playback/transport_test_support.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/app_event_log.h"
#include "tests/support/gate.h"
#include "tests/support/test_env.h"

// The fake host arms the allocation counter around every data handler call, so these
// tests prove the render callback allocates nothing.
namespace {
void count_callback_scope(bool entering) { quillmar::testing::g_counting_allocations = entering; }
}  // namespace

namespace quillmar::playback_engine {
namespace {

namespace af = quillmar::testing::audio_files;
using namespace std::chrono_literals;
using platform::FakeAudioHost;
using quillmar::testing::app_events;
using quillmar::testing::AppEventFields;

constexpr std::uint32_t kRate = testing::kTestRate;
constexpr std::size_t kPeriod = testing::kTestPeriod;

using testing::desk;

// A 32-bit float WAV holds exactly the floats it was given.
void write_float_wav(const std::filesystem::path& path, const std::vector<float>& samples, std::uint16_t channels) {
  std::vector<double> values(samples.begin(), samples.end());
  af::write_bytes(path, af::riff({af::chunk("fmt ", af::fmt_body(3, channels, kRate, 32)),
                                  af::chunk("data", af::float_bytes(values, 32))}));
}

std::vector<float> sine(std::size_t frames, std::uint16_t channels, float amplitude = 0.4f) {
  std::vector<float> samples;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      samples.push_back(amplitude * static_cast<float>(std::sin(0.01 * static_cast<double>(f) * (c + 1))));
    }
  }
  return samples;
}

std::string field(const AppEventFields& fields, std::string_view key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return "<absent>";
}

class PlaybackManagerTest : public testing::PlaybackHomeTest {
 protected:
  std::shared_ptr<SharedTrack> active_track() {
    std::lock_guard lock(manager_->active_mutex);
    return manager_->active ? manager_->active->track() : nullptr;
  }

  // Runs the request on its own thread while this thread plays the device, as a real device
  // keeps pulling blocks while a request swaps playbacks. One block per 5 ms is about the
  // device's own pace (256 frames at 48 kHz), so a slow request on a loaded machine does not
  // play the old file to its end before the swap.
  Result<double> play_while_rendering(PlayRequest r) {
    auto answer = std::async(std::launch::async, [r = std::move(r)]() mutable { return audio_play_with_fast_fx(std::move(r)); });
    while (answer.wait_for(5ms) != std::future_status::ready) host_->render(1);
    return answer.get();
  }

  // Plays blocks until the active playback pauses at its end (bounded).
  void render_to_end(SharedTrack& track) {
    for (int i = 0; i < 20000 && !track.paused.load(); ++i) host_->render(1);
  }

  // Plays blocks until the active playback pauses at its end (bounded), each one once the
  // producer has decoded it, so a fast fake device never outruns a slow decoder.
  void render_following_the_producer(SharedTrack& track) {
    for (int i = 0; i < 20000 && !track.paused.load(); ++i) {
      wait_for([&] {
        return track.buffer.is_eos() || track.buffer.ready_frames() > track.position_frames.load() + kPeriod;
      });
      host_->render(1);
    }
  }

  // Frames after `from` in the left channel of what the device got that are not silent.
  std::size_t audible_frames_from(std::size_t from) const {
    const auto left = left_channel();
    return static_cast<std::size_t>(std::count_if(left.begin() + static_cast<std::ptrdiff_t>(std::min(from, left.size())),
                                                  left.end(), [](float x) { return x != 0.0f; }));
  }

  void swap_and_check_the_seam(bool shared_device);

  std::vector<float> left_channel() const {
    const auto samples = host_->recorded().samples;
    std::vector<float> left;
    for (std::size_t i = 0; i < samples.size(); i += 2) left.push_back(samples[i]);
    return left;
  }

};

TEST_F(PlaybackManagerTest, PlaysAFileBitExactlyWithASeekAndPausesAtItsEnd) {
  const auto path = dir_.path() / "tone.wav";
  const auto samples = sine(6000, 2);
  write_float_wav(path, samples, 2);
  auto duration = audio_play_with_fast_fx(request(path));
  ASSERT_TRUE(duration) << duration.error();
  EXPECT_DOUBLE_EQ(*duration, 6000.0 / kRate);
  auto track = active_track();
  ASSERT_TRUE(track);
  wait_for([&] { return track->buffer.is_eos(); });  // a bit-exact run wants no gaps
  host_->render(4);                                  // frames 0 … 1,023
  track->pending_seek_frame = 4000;
  render_to_end(*track);
  EXPECT_EQ(track->position_frames.load(), 6000u);
  EXPECT_EQ(track->gap_count.load(), 0u);

  std::vector<float> expected(samples.begin(), samples.begin() + 1024 * 2);
  expected.insert(expected.end(), samples.begin() + 4000 * 2, samples.end());
  auto recorded = host_->recorded().samples;
  ASSERT_GE(recorded.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), recorded.begin())) << "what the device got is the file";
  EXPECT_TRUE(std::all_of(recorded.begin() + static_cast<std::ptrdiff_t>(expected.size()), recorded.end(),
                          [](float x) { return x == 0.0f; }));

  const auto finish = app_events("play.finish");
  ASSERT_FALSE(finish.empty());
  EXPECT_EQ(finish.back().front().first, "request_id");
  EXPECT_EQ(field(finish.back(), "path_hash"), fmt::format("{:x}", path_hash(path.string())));
  EXPECT_EQ(field(finish.back(), "status"), "success");
}

// Real files whose header does not state their true length: a VBR MP3 without its Xing
// frame (the length is guessed from the first frames' bit rate) and a WebM/Opus stream
// written to a pipe (no length at all). Each plays, reports and ends at the length the
// decoder really delivers.
struct UnstatedLengthCase {
  const char* name;
  std::vector<std::string> encode;  // ffmpeg arguments after the input, writing to stdout
};

std::string make_unstated_length_file(const std::filesystem::path& path, const UnstatedLengthCase& c) {
  // Loud noise first, a quiet tone after it: an encoder at constant quality spends far
  // fewer bits on the second part, so a guess from the first frames falls short.
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                   "anoisesrc=d=2:c=white:r=48000:a=0.5", "-f", "lavfi", "-i",
                                   "sine=f=440:d=4:r=48000", "-filter_complex",
                                   "[1]volume=0.05[q];[0][q]concat=n=2:v=0:a=1", "-ac", "1"};
  args.insert(args.end(), c.encode.begin(), c.encode.end());
  args.push_back("-");
  auto out = quillmar::testing::run_tool("ffmpeg", args);
  if (!out) return "ffmpeg could not run";
  if (out->exit_code != 0) return out->stderr_text;
  af::write_bytes(path, out->stdout_text);
  return "";
}

TEST_F(PlaybackManagerTest, FilesWithoutAStatedLengthPlayToTheirTrueEnd) {
  const UnstatedLengthCase cases[] = {
      // The muxer's own switch leaves the Xing/Info frame out: the frames are written without it.
      {"vbr_no_xing.mp3", {"-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0", "-f", "mp3"}},
      {"no_length.webm", {"-c:a", "libopus", "-b:a", "64k", "-f", "webm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_.path() / c.name;
    ASSERT_EQ(make_unstated_length_file(path, c), "");
    auto decoded = audio_convert::decode_to_f32_interleaved(path);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->sample_rate, kRate);
    const std::uint64_t true_frames = decoded->samples.size() / decoded->channels;
    ASSERT_GT(true_frames, 5u * kRate);
    // The fixture is what it should be: ffprobe finds no length, or one well short of the sound.
    auto probed = quillmar::testing::run_tool(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path.string()});
    ASSERT_TRUE(probed && probed->exit_code == 0);
    const std::string stated = probed->stdout_text.substr(0, probed->stdout_text.find('\n'));
    if (stated != "N/A") {
      ASSERT_LT(std::stod(stated) * kRate, true_frames * 4.0 / 5.0) << stated;
    }

    const std::size_t before = left_channel().size();
    auto played = audio_play_with_fast_fx(request(path));
    ASSERT_TRUE(played) << played.error();
    auto track = active_track();
    ASSERT_TRUE(track);
    render_following_the_producer(*track);
    EXPECT_TRUE(track->paused.load());
    EXPECT_EQ(track->position_frames.load(), true_frames) << "ended where the decoder's frames end";
    EXPECT_EQ(track->total_frames(), true_frames);
    EXPECT_EQ(track->gap_count.load(), 0u);
    // The quiet tone after the header's guess sounded: nearly every frame of the file did.
    EXPECT_GT(audible_frames_from(before), true_frames * 99 / 100);
    const auto position = emit_position(app_, *track, track->request_id, PlaybackState::Paused);
    EXPECT_DOUBLE_EQ(position.duration, static_cast<double>(true_frames) / kRate);
    EXPECT_DOUBLE_EQ(position.position, position.duration);

    // A start inside the file is kept while its length is not known yet.
    ASSERT_TRUE(audio_stop(*manager_));
    auto r = request(path);
    r.start_seconds = 5.0;
    auto later = audio_play_with_fast_fx(std::move(r));
    ASSERT_TRUE(later) << later.error();
    track = active_track();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->position_frames.load(), 5u * kRate);
    const std::size_t from = left_channel().size();
    render_following_the_producer(*track);
    EXPECT_EQ(track->position_frames.load(), true_frames);
    EXPECT_GT(audible_frames_from(from), (true_frames - 5 * kRate) * 99 / 100);
    (void)audio_stop(*manager_);
  }
}

// The length a play start answers, which the player shows until the first position: the
// true one once the producer has found the end of the stream, else the header's (an
// estimate, or 0 without one).
TEST_F(PlaybackManagerTest, APlayStartAnswersTheTrueLengthOnceTheProducerKnowsIt) {
  const std::uint64_t true_frames = kRate * 3 / 2;
  const struct Case {
    const char* name;
    std::uint64_t announced;
    bool end_found;
    double seconds;
  } cases[] = {
      {"no stated length, the end found", 0, true, 1.5},
      {"an estimate short of the end, the end found", kRate, true, 1.5},
      {"an estimate, the end not found yet", kRate, false, 1.0},
      {"no stated length, the end not found yet", 0, false, 0.0},
  };
  const auto samples = sine(true_frames, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request(dir_.path() / "stream.ogg");  // never opened: the ring is filled here
    r.generation = manager_->reserve_play_request();
    const streaming_pcm::StreamFormat format{.total_frames = c.announced, .sample_rate = kRate, .channels = 1};
    PlayStart start{.request_start = std::chrono::steady_clock::now(),
                    .request = std::move(r),
                    .resolved_path = dir_.path() / "stream.ogg",
                    .ring = streaming_pcm::StreamingPcmBuffer(format, streaming_pcm::default_capacity_frames(kRate)),
                    .format = format,
                    .start_frame = 0,
                    .producer = std::nullopt,
                    .trace = nullptr};
    const std::uint64_t written = c.end_found ? true_frames : true_frames / 2;
    ASSERT_TRUE(start.ring.producer_write(0, written, std::span<const float>(samples.data(), written)));
    if (c.end_found) start.ring.producer_finish(true_frames);
    auto answer = finish_play_start(std::move(start));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_DOUBLE_EQ(*answer, c.seconds);
    ASSERT_TRUE(audio_stop(*manager_));
  }
}

TEST_F(PlaybackManagerTest, ReversePlaysFromTheLastFrameDownToTheFirst) {
  const auto path = dir_.path() / "tone.wav";
  const auto samples = sine(3000, 1);
  write_float_wav(path, samples, 1);
  auto r = request(path);
  r.reverse = true;
  ASSERT_TRUE(audio_play_with_fast_fx(std::move(r)));
  auto track = active_track();
  EXPECT_EQ(track->channel_routes.load()[0], 0x0101u) << "a mono file plays on both outputs";
  render_to_end(*track);
  EXPECT_EQ(track->position_frames.load(), 0u);
  const auto recorded = host_->recorded().samples;
  for (std::size_t f = 0; f < samples.size(); ++f) {
    ASSERT_EQ(recorded[f * 2], samples[samples.size() - 1 - f]) << f;
    ASSERT_EQ(recorded[f * 2 + 1], samples[samples.size() - 1 - f]) << f;
  }
}

TEST_F(PlaybackManagerTest, TheRenderCallbackNeverAllocates) {
  auto& allocations = quillmar::testing::g_allocations;
  {
    count_callback_scope(true);
    auto probe = std::make_unique<int>(1);  // the counter sees what a callback would allocate
    count_callback_scope(false);
    ASSERT_GE(allocations, 1u);
    allocations = 0;
  }
  const auto path = dir_.path() / "tone.wav";
  write_float_wav(path, sine(48000, 2), 2);
  ASSERT_TRUE(audio_play_with_fast_fx(request(path)));
  auto track = active_track();
  ASSERT_TRUE(track->trace) << "the callback's diagnostics run too";
  ASSERT_TRUE(audio_start_output_capture(*manager_, dir_.path().string(), std::nullopt));  // and its feed
  host_->observe_callbacks(&count_callback_scope);
  host_->render(40);
  track->loop_enabled = true;
  track->region_start_frame = 1000;
  track->region_end_frame = 3000;
  track->reverse = true;
  track->boundary_smoothing_remaining = 8;
  host_->render(40, 9000);  // periods above the chain block too
  // Both speed renderers, switched into, changing speed and over long periods, in the loop.
  track->reverse = false;
  for (const std::uint32_t algorithm : {kStretchVarispeed, kStretchPitchPreserving}) {
    track->stretch_algorithm = algorithm;
    track->speed_permille = 1500;
    // The stream thread makes the renderer once the speed asks for it.
    const std::uint32_t bit = speed_renderer_bit(algorithm == kStretchVarispeed ? RendererKind::Varispeed
                                                                                : RendererKind::PitchPreserving);
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return (track->speed_renderers_ready.load() & bit) != 0; }));
    for (const std::uint32_t speed : {1500u, 50u, 8000u, 700u}) {
      track->speed_permille = speed;
      host_->render(6);
      host_->render(2, 9000);
    }
  }
  track->fade_out_remaining = kFadeFrames;
  host_->render(10);
  host_->observe_callbacks(nullptr);
  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(track->fade_out_complete.load());
  auto captured = audio_request_stop_output_capture(*manager_);
  ASSERT_TRUE(captured && *captured);
  auto finished = (*captured)->recv_timeout(10s);
  ASSERT_TRUE(finished && *finished) << (finished ? finished->error() : "no result");
  EXPECT_GT((*finished)->frames, 40u * kPeriod);
}

TEST_F(PlaybackManagerTest, NewestRequestWinsAndTheOlderNeverSounds) {
  const auto path = dir_.path() / "tone.wav";
  write_float_wav(path, sine(4800, 2), 2);
  // Reserved in click order: the older answers at once.
  auto older = request(path);
  older.generation = manager_->reserve_play_request();
  auto newer = request(path);
  newer.generation = manager_->reserve_play_request();
  EXPECT_EQ(audio_play_reserved_with_fast_fx(older).error(), kPlaybackSuperseded);
  EXPECT_EQ(host_->streams_built(), 0u);
  const auto errors = app_events("play.error");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(field(errors.back(), "stage"), "request");
  EXPECT_EQ(field(errors.back(), "error_kind"), "superseded");

  // A request overtaken while its stream starts is shut down, its threads and stream gone.
  quillmar::testing::Gate gate;
  host_->on_build([&] { gate.pass(); });
  auto first = std::async(std::launch::async, [&] { return audio_play_reserved_with_fast_fx(newer); });
  gate.wait_entered(1);
  manager_->reserve_play_request();
  gate.release();
  EXPECT_EQ(first.get().error(), kPlaybackSuperseded);
  EXPECT_FALSE(active_track());
  EXPECT_EQ(host_->streams_alive(), 0u);
  EXPECT_EQ(host_->render(1), 0u);
}

// Whether the new stream found the device open (it starts the old sound's fade at once) or
// opened its own (the old sound plays on until the new stream's first block), the seam is
// the same: the old sound faded out whole, then the new one from its first frame.
TEST_F(PlaybackManagerTest, SwapFadesTheOldPlaybackOutThenFadesTheNewOneIn) {
  for (const bool shared_device : {false, true}) {
    SCOPED_TRACE(shared_device ? "the device was open" : "a device of its own");
    host_ = std::make_shared<platform::FakeAudioHost>(std::vector<platform::AudioDevice>{desk()});
    host_->share_open_device(shared_device);
    swap_and_check_the_seam(shared_device);
    if (HasFatalFailure()) return;
  }
}

void PlaybackManagerTest::swap_and_check_the_seam(bool shared_device) {
  // The swap waits 40 ms for the old fade and 120 ms for the new stream's first block; a
  // loaded machine may not run this thread's device pulls that soon, which would skip the
  // fade this test checks. Generous waits end as soon as the pulled blocks arrive.
  PlaybackTimings timings = short_timings();
  timings.fade_out_wait = std::chrono::seconds(10);
  timings.callback_ready_wait = std::chrono::seconds(10);
  make_manager(host_, timings);
  const auto loud = dir_.path() / "loud.wav";
  write_float_wav(loud, std::vector<float>(48000 * 10 * 2, 0.5f), 2);  // outlasts a slow swap
  const auto other = dir_.path() / "other.wav";
  write_float_wav(other, std::vector<float>(48000 * 2, -0.5f), 2);
  ASSERT_TRUE(audio_play_with_fast_fx(request(loud)));
  auto old_track = active_track();
  // The producer reads only some seconds ahead of the device, so this file's end is not in
  // the ring before the device plays it: a few seconds of it are enough to play without a gap.
  wait_for([&] { return old_track->buffer.is_eos() || old_track->buffer.ready_frames() >= 4 * kRate; });
  host_->render(4);
  ASSERT_TRUE(play_while_rendering(request(other)));
  host_->render(4);
  auto new_track = active_track();
  ASSERT_NE(new_track, old_track);
  EXPECT_TRUE(old_track->fade_out_complete.load());
  EXPECT_TRUE(old_track->stopped.load());
  EXPECT_EQ(host_->streams_alive(), 1u);
  // The device plays on while the stop fades the new sound out; with no device pulling, the
  // stop at tear-down would wait out this test's generous fade wait.
  auto stop = std::async(std::launch::async, [&] { return audio_stop(*manager_); });
  while (stop.wait_for(5ms) != std::future_status::ready) host_->render(1);
  EXPECT_TRUE(stop.get());

  // 0.5 until the fade, 512 frames down to nothing (the first at full gain), silence, then
  // −0.5 faded in over 8 frames.
  const auto left = left_channel();
  const auto fade = std::find_if(left.begin(), left.end(), [](float x) { return x != 0.5f; });
  ASSERT_GE(left.end() - fade, 511);
  for (int k = 0; k < 511; ++k) ASSERT_FLOAT_EQ(fade[k], 0.5f * static_cast<float>(511 - k) / 512.0f) << k;
  const auto fade_in = std::find_if(fade + 511, left.end(), [](float x) { return x != 0.0f; });
  ASSERT_GE(left.end() - fade_in, 9);
  EXPECT_NEAR(fade_in[0], -0.5f * 0.043f, 0.001f) << "the first loud frame of the seam (gain 0) was silent";
  EXPECT_NEAR(fade_in[3], -0.5f * 0.5f, 0.001f);
  EXPECT_EQ(fade_in[7], -0.5f);
  const auto steps = trace_lines();
  const bool joined = std::any_of(steps.begin(), steps.end(), [](const testing::TraceLine& line) {
    return line.event == "candidate.joined_open_device";
  });
  EXPECT_EQ(joined, shared_device) << "a stream on the open device starts the fade without waiting";
}

// The steps of a play start and a shutdown, as the trace log holds them: in order, each
// message in its own format. Monitor and command lines in between are left out.
std::vector<std::pair<std::string, std::string>> start_and_shutdown_lines(
    const std::vector<testing::TraceLine>& lines) {
  std::vector<std::pair<std::string, std::string>> steps;
  for (const auto& line : lines) {
    for (std::string_view prefix : {"play.", "producer.", "stream.", "candidate.", "manager.", "shutdown."}) {
      if (line.event.starts_with(prefix)) steps.emplace_back(line.event, line.message);
    }
  }
  return steps;
}

void expect_steps(const std::vector<std::pair<std::string, std::string>>& steps,
                  const std::vector<std::pair<std::string, std::string>>& expected) {
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].first, expected[i].first) << i;
    EXPECT_TRUE(std::regex_match(steps[i].second, std::regex(expected[i].second)))
        << steps[i].first << ": " << steps[i].second;
  }
}

TEST_F(PlaybackManagerTest, TracesAPlayFromRequestToActivationAndItsShutdown) {
  const auto path = dir_.path() / "tone.wav";
  write_float_wav(path, std::vector<float>(48000 * 3 * 2, 0.5f), 2);
  ASSERT_TRUE(audio_play_with_fast_fx(request(path)));
  auto track = active_track();
  ASSERT_TRUE(track && track->trace);
  // The device plays at its own pace while the stop waits for the fade-out.
  auto stop = std::async(std::launch::async, [&] { return audio_stop(*manager_); });
  while (stop.wait_for(5ms) != std::future_status::ready) host_->render(1);
  ASSERT_TRUE(stop.get());

  std::vector<testing::TraceLine> own;
  for (auto& line : trace_lines()) {
    if (line.stream_id == track->trace->stream_id()) own.push_back(std::move(line));
  }
  const std::string ids = fmt::format("request_id=1 generation={}", manager_->latest_play_request() - 1);
  expect_steps(start_and_shutdown_lines(own),
               {{"play.entry", fmt::format("{} path_hash={:x} start_seconds=0\\.000000 start_paused=false "
                                           "device=default stretch=pitch-preserving reverse=false",
                                           ids, path_hash(path.string()))},
                {"play.header_ready", "elapsed_ms=\\d+ source_rate=48000 channels=2 estimated_frames=144000"},
                {"producer.started", fmt::format("start_frame=0 capacity_frames={} ready_frames=\\d+ generation=\\d+",
                                                 streaming_pcm::default_capacity_frames(kRate))},
                {"stream.thread_start", "device_request=default"},
                {"stream.config", "device_rate=48000 device_channels=2 sample_format=F32 buffer_size=256 "
                                  "device_was_open=false"},
                {"stream.play_called", "elapsed_ms=\\d+ activated=false ready_frames=\\d+"},
                {"candidate.activated", ids + " elapsed_ms=\\d+"},
                {"shutdown.begin", "activated=true paused=false stopped=false frame=\\d+ callbacks=\\d+ "
                                   "boundary_smoothing_remaining=0 fade_out_remaining=0"},
                {"shutdown.fade_out_start", "frames=512"},
                {"shutdown.fade_out_complete", "elapsed_us=\\d+ remaining=0 max_peak=0\\.500000 max_step=\\d\\.\\d{6}"},
                {"stream.drop", "elapsed_ms=\\d+ callbacks=\\d+ stopped=true fade_out_complete=true"},
                {"shutdown.done", "elapsed_us=\\d+ callbacks=\\d+ frame=\\d+"}});
}

TEST_F(PlaybackManagerTest, TracesAFailedStartAndARequestOvertakenMidStart) {
  const auto path = dir_.path() / "tone.wav";
  write_float_wav(path, sine(4800, 2), 2);
  // On a network volume the request waits for a fifth of a second of sound (here: the end).
  make_manager(host_, short_timings(), [](std::string_view) { return true; });
  host_->fail_build("no stream");
  auto r = request(path);
  r.start_seconds = 0.05;
  r.output_device = "Desk";
  r.stretch_algorithm = "varispeed";
  EXPECT_EQ(audio_play_with_fast_fx(std::move(r)).error(), "创建输出流失败：no stream");
  const std::string ids = fmt::format("request_id=1 generation={}", manager_->latest_play_request());
  expect_steps(start_and_shutdown_lines(trace_lines()),
               {{"play.entry", fmt::format("{} path_hash={:x} start_seconds=0\\.050000 start_paused=false "
                                           "device=Desk stretch=varispeed reverse=false",
                                           ids, path_hash(path.string()))},
                {"play.header_ready", "elapsed_ms=\\d+ source_rate=48000 channels=2 estimated_frames=4800"},
                {"producer.started", "start_frame=2400 capacity_frames=\\d+ ready_frames=\\d+ generation=\\d+"},
                {"producer.network_prefill", "elapsed_ms=\\d+ target_frame=12000 ready_frames=4800 eos=true error=none"},
                {"stream.thread_start", "device_request=Desk"},
                {"stream.start_error", "error=创建输出流失败：no stream"}});

  // Overtaken while its stream starts: the candidate is shut down without ever sounding.
  auto host = std::make_shared<FakeAudioHost>(std::vector<platform::AudioDevice>{desk()});
  make_manager(host);
  quillmar::testing::Gate gate;
  host->on_build([&] { gate.pass(); });
  auto starting = std::async(std::launch::async, [&] { return audio_play_with_fast_fx(request(path)); });
  gate.wait_entered(1);
  const std::uint64_t generation = manager_->latest_play_request();
  manager_->reserve_play_request();
  gate.release();
  EXPECT_EQ(starting.get().error(), kPlaybackSuperseded);
  auto steps = start_and_shutdown_lines(trace_lines());
  ASSERT_GE(steps.size(), 4u);
  steps.erase(steps.begin(), steps.end() - 4);
  expect_steps(steps, {{"candidate.superseded_after_stream", fmt::format("request_id=2 generation={}", generation)},
                       {"shutdown.begin", "activated=false paused=false stopped=false frame=0 callbacks=\\d+ "
                                          "boundary_smoothing_remaining=0 fade_out_remaining=0"},
                       {"stream.drop", "elapsed_ms=\\d+ callbacks=\\d+ stopped=true fade_out_complete=false"},
                       {"shutdown.done", "elapsed_us=\\d+ callbacks=\\d+ frame=0"}});
}

TEST_F(PlaybackManagerTest, AStreamThreadThatNeverAnswersTimesOutAndIsReaped) {
  PlaybackTimings timings = short_timings();
  timings.handshake = 50ms;
  make_manager(host_, timings);
  const auto path = dir_.path() / "tone.wav";
  write_float_wav(path, sine(4800, 2), 2);
  quillmar::testing::Gate gate;
  host_->on_build([&] { gate.pass(); });
  EXPECT_EQ(audio_play_with_fast_fx(request(path)).error(), "播放线程启动超时");
  EXPECT_FALSE(active_track());
  const auto errors = app_events("play.error");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(field(errors.back(), "stage"), "output_start");
  EXPECT_EQ(field(errors.back(), "error_kind"), "stream_start");
  gate.release();
  // The late stream thread sees its stop flag, drops its stream and is joined by the reaper.
  wait_for([&] { return host_->streams_built() == 1 && host_->streams_alive() == 0; });
  EXPECT_EQ(host_->streams_alive(), 0u);
}

TEST_F(PlaybackManagerTest, StartFailuresLeaveNothingRunning) {
  const auto path = dir_.path() / "tone.wav";
  write_float_wav(path, sine(4800, 2), 2);
  struct Case {
    std::string name;
    std::function<void(FakeAudioHost&, PlayRequest&)> arrange;
    std::string error;
    std::string stage;  // of the stream thread's own play.error, if any
  };
  const std::vector<Case> cases = {
      {"unknown device", [](FakeAudioHost&, PlayRequest& r) { r.output_device = "Nowhere"; },
       "找不到音频输出设备：Nowhere", "device"},
      {"stream build", [](FakeAudioHost& h, PlayRequest&) { h.fail_build("no stream"); }, "创建输出流失败：no stream",
       "output_build"},
      {"stream start", [](FakeAudioHost& h, PlayRequest&) { h.fail_play("busy"); }, "启动输出流失败：busy",
       "output_start"},
      {"own plug-ins without a host",
       [](FakeAudioHost&, PlayRequest& r) { r.plugins.emplace_back().plugin_path = "/p.vst3"; },
       "启动实时 VST 预览失败：VST3 plugin host sidecar is not available", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<FakeAudioHost>(std::vector<platform::AudioDevice>{desk()});
    make_manager(host);
    auto r = request(path);
    c.arrange(*host, r);
    EXPECT_EQ(audio_play_with_realtime_plugins_and_fast_fx(std::move(r)).error(), c.error);
    EXPECT_FALSE(active_track());
    EXPECT_EQ(host->streams_alive(), 0u);
    if (!c.stage.empty()) {
      const auto errors = app_events("play.error");
      ASSERT_GE(errors.size(), 2u);
      EXPECT_EQ(field(errors[errors.size() - 2], "stage"), c.stage);
    }
  }
  auto odd = std::make_shared<FakeAudioHost>(std::vector<platform::AudioDevice>{desk(2, platform::SampleFormat::Other)});
  make_manager(odd);
  EXPECT_EQ(audio_play_with_fast_fx(request(path)).error(), "不支持的输出采样格式：other");
}

TEST_F(PlaybackManagerTest, ALostDeviceEndsThePlaybackAsStoppedWithAnError) {
  const auto path = dir_.path() / "tone.wav";
  write_float_wav(path, sine(48000, 2), 2);
  ASSERT_TRUE(audio_play_with_fast_fx(request(path)));
  auto track = active_track();
  host_->render(3);
  host_->disconnect("device unplugged");
  wait_for([&] { return track->stopped.load(); });
  EXPECT_TRUE(track->stopped.load());
  // The stream thread reports the error; the callback monitor reports the count it took.
  auto stream_error = [&] {
    for (const auto& e : app_events("play.error")) {
      if (field(e, "stage") == "output_stream") return field(e, "error");
    }
    return std::string();
  };
  wait_for([&] { return !stream_error().empty(); });
  EXPECT_EQ(stream_error(), "device unplugged");
}

TEST_F(PlaybackManagerTest, ADecodeFailureMidFileIsReportedAndEndsThePlayback) {
  // 20 s of sound: the producer stops about 8 s ahead of the reader; the file is then cut
  // at 10 s, so its next read fails in the middle of the stream.
  const auto path = dir_.path() / "long.wav";
  af::write_pcm16_wav(path, 20 * kRate, 2);
  ASSERT_TRUE(audio_play_with_fast_fx(request(path)));
  auto track = active_track();
  wait_for([&] { return track->buffer.ready_frames() >= 7 * kRate; });
  std::filesystem::resize_file(path, 44 + 10 * kRate * 4);
  // Bounded in real time: the producer may be starved for a while before it hits the cut.
  const auto give_up = std::chrono::steady_clock::now() + quillmar::testing::kPatience;
  while (!track->stopped.load() && std::chrono::steady_clock::now() < give_up) {
    host_->render(16);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_TRUE(track->stopped.load());
  EXPECT_TRUE(track->buffer.has_failed());
  EXPECT_EQ(track->position_frames.load(), track->buffer.write_index()) << "played what was decoded, then stopped";
  const auto errors = app_events("play.error");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(field(errors.back(), "stage"), "producer");
  EXPECT_NE(field(errors.back(), "error").find("读取 WAV 数据失败"), std::string::npos) << field(errors.back(), "error");
}

TEST_F(PlaybackManagerTest, DecodedSnapshotOnlyForThePlayingFile) {
  const auto path = dir_.path() / "tone.wav";
  const auto samples = sine(1000, 2);
  write_float_wav(path, samples, 2);
  auto none = decoded_snapshot_for_path(*manager_, path);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(audio_play_with_fast_fx(request(path)));
  auto other = decoded_snapshot_for_path(*manager_, dir_.path() / "other.wav");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  auto same = decoded_snapshot_for_path(*manager_, dir_.path() / "." / "tone.wav");
  ASSERT_TRUE(same && *same);
  EXPECT_EQ((*same)->channels, 2u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), (*same)->samples->begin()));
}

TEST_F(PlaybackManagerTest, PreferredDeviceIsTrimmedAndBlankMeansTheDefault) {
  EXPECT_EQ(manager_->resolve_output_device_request(" Desk "), "Desk");
  EXPECT_EQ(manager_->resolve_output_device_request(std::nullopt), "Desk");
  EXPECT_EQ(manager_->resolve_output_device_request("   "), std::nullopt);
}

// The real SDL2 output (dummy driver in tests) plays a short file to its end.
TEST_F(PlaybackManagerTest, PlaysToTheEndOnSdlAudio) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  make_manager(nullptr);
  const auto path = dir_.path() / "short.wav";
  af::write_pcm16_wav(path, kRate / 5, 2);
  ASSERT_TRUE(audio_play_with_fast_fx(request(path)));
  auto track = active_track();
  wait_for([&] { return track->paused.load(); });
  EXPECT_TRUE(track->paused.load());
  EXPECT_EQ(track->position_frames.load(), kRate / 5);
  EXPECT_GT(track->callbacks.load(), 0u);
}

// The next sound starts while the one before still plays, and here it has another sample
// rate: on both SDL drivers the tests use it plays (the dummy driver opens its device only
// once at a time, the disk driver writes one file).
TEST_F(PlaybackManagerTest, ASoundAtAnotherRatePlaysAfterTheFirstOnTheDummyAndDiskDrivers) {
  for (const std::string driver : {"dummy", "disk"}) {
    SCOPED_TRACE(driver);
    quillmar::testing::ScopedEnv env;
    env.set("SDL_AUDIODRIVER", driver);
    env.set("SDL_DISKAUDIOFILE", (dir_.path() / "disk.raw").string());
    make_manager(nullptr);
    const auto first = dir_.path() / "first.wav";
    const auto second = dir_.path() / "second.wav";
    af::write_pcm16_wav(first, 48000, 2, 48000);
    af::write_pcm16_wav(second, 44100, 1, 44100);
    auto played = audio_play_with_fast_fx(request(first));
    ASSERT_TRUE(played) << played.error();
    auto track = active_track();
    wait_for([&] { return track->position_frames.load() > 2400; });
    played = audio_play_with_fast_fx(request(second));
    ASSERT_TRUE(played) << played.error();
    EXPECT_DOUBLE_EQ(*played, 1.0);
    track = active_track();
    ASSERT_EQ(track->sample_rate, 44100u);
    wait_for([&] { return track->position_frames.load() > 4410; });
    EXPECT_GT(track->position_frames.load(), 4410u) << "the second sound plays";
    ASSERT_TRUE(audio_stop(*manager_));
    // The host keeps its device open until it goes: the next driver finds it gone once
    // the last playback thread has let go of the manager.
    wait_for([] { return running_position_emitters() == 0 && running_audio_trace_monitors() == 0; });
    manager_.reset();
    app_ = {};
  }
}

}  // namespace
}  // namespace quillmar::playback_engine
