#include "core/playback/output_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>

#include "core/audio/wav_writer.h"
#include "core/runtime/path_utils.h"
#include "tests/core/playback/playback_test_support.h"
#include "tests/core/playback/transport_test_support.h"

namespace quillmar::playback_engine {
namespace {

using namespace std::chrono_literals;
using testing::kTestPeriod;
using testing::kTestRate;
using testing::samples_track;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 24-bit samples after the 68-byte header.
std::vector<std::int32_t> wav_samples(const std::filesystem::path& path) {
  const std::string bytes = file_bytes(path);
  std::vector<std::int32_t> samples;
  for (std::size_t i = audio_convert::kWavHeaderSize; i + 3 <= bytes.size(); i += 3) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])); };
    const std::uint32_t raw = b(0) | (b(1) << 8) | (b(2) << 16);
    samples.push_back(static_cast<std::int32_t>(raw << 8) >> 8);
  }
  return samples;
}

// The channel count the file's header states.
std::uint16_t wav_channels(const std::filesystem::path& path) {
  const std::string bytes = file_bytes(path);
  if (bytes.size() < 24) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[22]) | (static_cast<unsigned char>(bytes[23]) << 8));
}

CaptureResult finish(OutputCapture& capture) {
  auto stopped = capture.request_stop();
  if (!stopped) return err(stopped.error());
  if (!*stopped) return err("no capture ran");
  auto result = (*stopped)->recv_timeout(10s);
  if (!result) return err("no result");
  return std::move(*result);
}

class OutputCaptureTest : public testing::PlaybackHomeTest {
 protected:
  std::filesystem::path rec() const { return path_utils::default_rec_directory(); }
};

TEST_F(OutputCaptureTest, WritesWhatWasFedAs24BitSamples) {
  auto capture = OutputCapture::create();
  capture->set_format(kTestRate, 2);
  auto path = capture->start("   ", "/sounds/a:b.wav");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), rec()) << "a blank folder means Rec";
  EXPECT_TRUE(path->filename().string().starts_with("a_b_fx_")) << *path;
  EXPECT_TRUE(capture->is_running());
  capture->push(std::vector<float>{1.0f, -1.0f, 1.5f, 0.5f, std::numeric_limits<float>::quiet_NaN()});
  auto done = finish(*capture);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->path, *path);
  EXPECT_EQ(done->frames, 2u) << "5 samples are 2 whole frames";
  EXPECT_EQ(wav_samples(*path), (std::vector<std::int32_t>{8388607, -8388608, 8388607, 4194304, 0}));
  EXPECT_FALSE(capture->is_running());
}

TEST_F(OutputCaptureTest, RefusedWhileRunningAndUntilThePreviousWriterHasEnded) {
  // The first writer is held in its first wait for the format until the test lets it go,
  // so it is still running after the stop.
  std::promise<void> waiting;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  auto capture = OutputCapture::create({.format_tries = 2500, .poll = 1ms, .format_wait = [&] {
    if (held.exchange(true)) return;
    waiting.set_value();
    (void)released.wait_for(10s);
  }});
  ASSERT_TRUE(capture->start(std::nullopt, std::nullopt));
  EXPECT_EQ(capture->start(std::nullopt, std::nullopt).error(), kCaptureBusy);
  ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready) << "the writer looked for the format";
  auto stopped = capture->request_stop();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ(capture->start(std::nullopt, std::nullopt).error(), kCaptureBusy) << "the old writer still reads the ring";
  release.set_value();
  auto result = (*stopped)->recv_timeout(10s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error(), "内录开始前没有可用的播放输出") << "stopped while waiting for the format";
  auto again = capture->start(std::nullopt, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->filename().string().starts_with("Quillmar Rec_fx_"));
  EXPECT_EQ(finish(*capture).error(), "内录开始前没有可用的播放输出");
}

TEST_F(OutputCaptureTest, FailuresAndNothingToRecord) {
  auto capture = OutputCapture::create({.format_tries = 3, .poll = 1ms, .format_wait = {}});
  auto none = capture->request_stop();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "nothing was running";

  ASSERT_TRUE(capture->start(std::nullopt, std::nullopt));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(finish(*capture).error(), "内录开始前没有可用的播放输出");

  capture->set_format(kTestRate, 2);
  auto path = capture->start(dir_.path().string(), "tone.wav");
  ASSERT_TRUE(path);
  capture->push(std::vector<float>{0.5f});  // less than a frame
  EXPECT_EQ(finish(*capture).error(), "没有录到声音");
  EXPECT_FALSE(std::filesystem::exists(*path));

  const auto blocker = dir_.path() / "file";
  std::ofstream(blocker) << "x";
  EXPECT_TRUE(capture->start((blocker / "sub").string(), std::nullopt).error().starts_with("创建内录文件夹失败："));
}

TEST_F(OutputCaptureTest, FileNamesNeverOverwrite) {
  const auto at = std::chrono::system_clock::now();
  const std::string name = capture_file_name_at("/x/Door Slam.wav", at);
  EXPECT_TRUE(name.starts_with("Door Slam_fx_"));
  EXPECT_EQ(name.size(), std::string("Door Slam_fx_20260101-120000.wav").size());
  EXPECT_EQ(capture_file_name_at(std::nullopt, at).substr(0, 16), "Quillmar Rec_fx_");

  auto capture = OutputCapture::create();
  capture->set_format(kTestRate, 1);
  auto first = capture->start(dir_.path().string(), "/x/same.wav");
  ASSERT_TRUE(first);
  capture->push(std::vector<float>{0.25f});
  ASSERT_TRUE(finish(*capture));
  // Within the same second the name is taken: the next one is numbered.
  auto second = capture->start(dir_.path().string(), "/x/same.wav");
  ASSERT_TRUE(second);
  capture->push(std::vector<float>{0.25f});
  ASSERT_TRUE(finish(*capture));
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(std::filesystem::exists(*first) && std::filesystem::exists(*second));
}

// The ring exists from the first start: a capture never started holds none and drops
// what it is fed; once started, a full ring drops the rest and counts it (the writer
// waits for a format that never comes, so it drains nothing meanwhile).
TEST_F(OutputCaptureTest, TheRingComesWithTheFirstStartAndAFullRingDropsAndCounts) {
  auto capture = OutputCapture::create(CaptureTimings{.format_tries = std::numeric_limits<std::size_t>::max()});
  EXPECT_FALSE(capture->has_ring());
  capture->push(std::vector<float>(5, 0.1f));
  EXPECT_EQ(capture->dropped_samples(), 5u) << "nothing to store into before the first start";
  ASSERT_TRUE(capture->start(std::nullopt, std::nullopt));
  EXPECT_TRUE(capture->has_ring());
  EXPECT_EQ(capture->dropped_samples(), 0u) << "a start counts afresh";
  capture->push(std::vector<float>(kCaptureRingSamples + 5, 0.1f));
  EXPECT_EQ(capture->dropped_samples(), 6u) << "the ring holds one sample less than its size";
  EXPECT_FALSE(finish(*capture)) << "no format ever came";
}

// What the device got is what the file holds: the playback's output recorded through the
// manager, named after the playing file.
TEST_F(OutputCaptureTest, RecordsThePlaybackOutput) {
  auto track = play(1.0, 2, "door.wav");
  ASSERT_TRUE(track);
  wait_for([&] { return track->buffer.is_eos(); });
  auto path = audio_start_output_capture(*manager_, dir_.path().string(), std::nullopt);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->filename().string().starts_with("door_fx_"));
  EXPECT_TRUE(audio_is_capturing_output(*manager_));
  const std::size_t before = host_->recorded().samples.size();
  host_->render(20);
  auto stopped = audio_request_stop_output_capture(*manager_);
  ASSERT_TRUE(stopped && *stopped);
  auto done = (*stopped)->recv_timeout(10s);
  ASSERT_TRUE(done && *done) << (done ? done->error() : "no result");
  EXPECT_EQ((*done)->frames, 20u * 256u);
  const auto recorded = host_->recorded().samples;
  std::vector<std::int32_t> expected;
  for (std::size_t i = before; i < recorded.size(); ++i) expected.push_back(audio_convert::pcm24_value(recorded[i]));
  EXPECT_EQ(wav_samples(*path), expected);

  // A mono source on the stereo device is recorded as its one channel.
  auto mono = play(1.0, 1, "mono.wav");
  ASSERT_TRUE(mono);
  host_->render(1);
  path = audio_start_output_capture(*manager_, dir_.path().string(), std::nullopt);
  ASSERT_TRUE(path);
  host_->render(4);
  stopped = audio_request_stop_output_capture(*manager_);
  ASSERT_TRUE(stopped && *stopped);
  done = (*stopped)->recv_timeout(10s);
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->frames, 4u * 256u);
  EXPECT_EQ(wav_samples(*path).size(), 4u * 256u);
}

// A recording keeps the layout it started with across the streams that feed it: sounds
// with another channel count are brought to it, the file holds every frame the device
// played, and its samples are what the device played, in the header's layout.
TEST_F(OutputCaptureTest, KeepsItsLayoutAcrossAStereoAndThenAMonoSound) {
  auto stereo = play(1.0, 2, "stereo.wav");
  ASSERT_TRUE(stereo);
  wait_for([&] { return stereo->buffer.is_eos(); });
  auto path = audio_start_output_capture(*manager_, dir_.path().string(), std::nullopt);
  ASSERT_TRUE(path) << path.error();
  const std::uint64_t frames_before = host_->rendered_frames();
  const std::size_t samples_before = host_->recorded().samples.size();
  host_->render(19);
  auto mono = play(1.0, 1, "mono.wav");
  ASSERT_TRUE(mono);
  wait_for([&] { return mono->buffer.is_eos(); });
  host_->render(19);
  auto stopped = audio_request_stop_output_capture(*manager_);
  ASSERT_TRUE(stopped && *stopped);
  auto done = (*stopped)->recv_timeout(10s);
  ASSERT_TRUE(done && *done) << (done ? done->error() : "no result");

  const std::uint64_t played = host_->rendered_frames() - frames_before;
  EXPECT_EQ((*done)->frames, played);
  EXPECT_EQ(wav_channels(*path), 2u);
  const auto recorded = host_->recorded().samples;
  std::vector<std::int32_t> expected;
  for (std::size_t i = samples_before; i < recorded.size(); ++i) expected.push_back(audio_convert::pcm24_value(recorded[i]));
  const auto written = wav_samples(*path);
  ASSERT_EQ(written.size(), 2 * played);
  EXPECT_EQ(written, expected);
  // The mono sound plays on both outputs; it is in the file on both channels.
  const std::size_t last = written.size() - 2;
  EXPECT_NE(written[last], 0);
  EXPECT_EQ(written[last], written[last + 1]);
}

// While a new sound's stream starts beside the playing one, the device runs both streams;
// only one of them feeds the recording at a time, so the file does not get two blocks for
// one device period (at most one block either way where the feed passes from one stream to
// the other, as the two streams' periods are not aligned).
TEST_F(OutputCaptureTest, OnlyOneStreamFeedsWhileASecondSoundStarts) {
  auto first = play(1.0, 2, "first.wav");
  ASSERT_TRUE(first);
  wait_for([&] { return first->buffer.is_eos(); });
  auto path = audio_start_output_capture(*manager_, dir_.path().string(), std::nullopt);
  ASSERT_TRUE(path) << path.error();
  const std::uint64_t frames_before = host_->rendered_frames();
  const std::size_t samples_before = host_->recorded().samples.size();
  host_->render(4);
  const auto second = dir_.path() / "second.wav";
  quillmar::testing::audio_files::write_pcm16_wav(second, kTestRate, 2);
  auto answer = std::async(std::launch::async, [&] { return audio_play_with_fast_fx(request(second)); });
  std::size_t overlap = 0;  // device periods with two streams
  while (answer.wait_for(5ms) != std::future_status::ready) {
    if (host_->streams_alive() > 1) ++overlap;
    host_->render(1);
  }
  ASSERT_TRUE(answer.get());
  host_->render(4);
  auto stopped = audio_request_stop_output_capture(*manager_);
  ASSERT_TRUE(stopped && *stopped);
  auto done = (*stopped)->recv_timeout(10s);
  ASSERT_TRUE(done && *done) << (done ? done->error() : "no result");

  const std::uint64_t played = host_->rendered_frames() - frames_before;
  ASSERT_GE(overlap, 2u) << "the streams ran side by side";
  EXPECT_LE((*done)->frames, played + kTestPeriod);
  EXPECT_GE((*done)->frames + kTestPeriod, played);
  const auto recorded = host_->recorded().samples;
  const auto written = wav_samples(*path);
  ASSERT_GE(written.size(), 4 * kTestPeriod * 2);
  for (std::size_t i = 0; i < 4 * kTestPeriod * 2; ++i) {
    ASSERT_EQ(written[i], audio_convert::pcm24_value(recorded[samples_before + i])) << i;
  }
}

// A feed with another channel count is converted as the player maps a source onto a
// device of the recording's channel count.
TEST_F(OutputCaptureTest, ConvertsFeedsToTheRecordingsChannelCount) {
  struct Case {
    std::uint32_t recording;
    std::uint16_t source;
    std::vector<float> device_block;  // two stereo device frames
    std::vector<std::int32_t> file;
  };
  const std::vector<Case> cases = {
      {2, 2, {0.5f, -0.25f, 0.25f, 0.0f}, {4194304, -2097152, 2097152, 0}},  // same layout
      {2, 1, {0.5f, 0.5f, 0.25f, 0.25f}, {4194304, 4194304, 2097152, 2097152}},  // mono on both
      {1, 2, {0.5f, -0.25f, 0.25f, 0.25f}, {1048576, 2097152}},  // stereo to its mean
  };
  for (const Case& c : cases) {
    auto capture = OutputCapture::create();
    capture->set_format(kTestRate, c.recording);
    auto path = capture->start(dir_.path().string(), std::nullopt);
    ASSERT_TRUE(path) << path.error();
    auto track = samples_track(std::vector<float>(c.source, 0.0f), c.source);
    if (c.source == 1) track->channel_routes.store(pack_channel_routes({std::uint16_t{0}, std::uint16_t{0}}));
    push_output_to_capture(*capture, c.device_block, 2, kTestRate, *track);
    auto done = finish(*capture);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->frames, 2u);
    EXPECT_EQ(wav_channels(*path), c.recording);
    EXPECT_EQ(wav_samples(*path), c.file) << c.recording << " from " << c.source;
  }
}

// A stream at another rate cannot continue the file: the recording keeps what came before
// it and ends with a message that says why and where the file is.
TEST_F(OutputCaptureTest, AnotherRateEndsTheRecordingWithAMessage) {
  auto capture = OutputCapture::create();
  capture->set_format(kTestRate, 2);
  auto path = capture->start(dir_.path().string(), std::nullopt);
  ASSERT_TRUE(path) << path.error();
  auto track = samples_track(std::vector<float>(2, 0.0f), 2);
  push_output_to_capture(*capture, std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}, 2, kTestRate, *track);
  push_output_to_capture(*capture, std::vector<float>{0.25f, 0.25f}, 2, 44100, *track);
  push_output_to_capture(*capture, std::vector<float>{0.75f, 0.75f}, 2, kTestRate, *track);
  auto done = finish(*capture);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("播放输出的格式在内录中改变（48000 Hz 2 声道 → 44100 Hz 2 声道）")) << done.error();
  EXPECT_NE(done.error().find("2 帧"), std::string::npos) << done.error();
  EXPECT_NE(done.error().find(path->string()), std::string::npos) << done.error();
  EXPECT_EQ(wav_samples(*path), (std::vector<std::int32_t>{4194304, 4194304, 4194304, 4194304}))
      << "only what came before the change, in the header's layout";
}

}  // namespace
}  // namespace quillmar::playback_engine
