/*
 * Decodes small generated audio files into a StreamingPcmBuffer and compares the ring with a full
 * ffmpeg decode of the same file, sample by sample. Most tests go through produce(), which runs
 * the producer synchronously on the calling thread, and then expect_frames(), which reads the
 * finished ring by absolute frame number. The others call the decoder or spawn a producer directly
 * to check cancellation and threading. End of stream, total and error text are read from the ring,
 * as that is where a player learns how the stream ended.
 */
#include "core/playback/streaming_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/realtime_priority.h"
#include "platform/thread_latency.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::audio_convert {
namespace {

namespace af = testing::audio_files;
using streaming_pcm::StreamFormat;
using streaming_pcm::StreamingPcmBuffer;

class StreamingDecodeTest : public ::testing::Test {
 protected:
  // Runs the producer to its end on this thread with a fresh ring for the file.
  StreamingPcmBuffer produce(const std::filesystem::path& path, std::uint16_t channels, std::uint64_t start,
                             Result<void>* result = nullptr) {
    // The announced total is 0, so a total read later must come from the decoder. The ring holds
    // 30 s, 1,440,000 frames, and the longest file here has 30,000, so nothing wraps and the
    // producer needs no reader to make room.
    StreamingPcmBuffer buffer(StreamFormat{.total_frames = 0, .sample_rate = 48000, .channels = channels},
                              streaming_pcm::default_capacity_frames(48000));
    // Must come before decoding: the ring accepts only contiguous writes, and an unprimed ring
    // would expect frame 0.
    buffer.prime_start_frame(start);
    std::atomic<bool> cancel{false};
    // The final 0 is the generation, which a fresh ring starts with.
    auto done = decode_into_streaming_buffer_for_generation(path, buffer, cancel, start, 0);
    if (result) *result = done;
    return buffer;
  }

  // Frames [from, end) of the ring against the reference samples.
  static void expect_frames(const StreamingPcmBuffer& buffer, const std::vector<float>& reference,
                            std::uint64_t from) {
    const std::uint16_t channels = buffer.channels();
    // The reference is interleaved and starts at frame 0, whatever `from` is. For 10,000 stereo
    // frames it has 20,000 floats, so `end` is 10,000, and ready_frames() must match because it
    // counts absolute frames, not the 7,000 written after a start at 3,000.
    const std::uint64_t end = reference.size() / channels;
    ASSERT_EQ(buffer.ready_frames(), end);
    std::vector<float> frame(channels);
    for (std::uint64_t f = from; f < end; ++f) {
      ASSERT_TRUE(buffer.read_frame(f, frame)) << f;
      // Exact equality on purpose: a tolerance could hide a start that is a frame off in a smooth
      // signal.
      for (std::uint16_t c = 0; c < channels; ++c) ASSERT_EQ(frame[c], reference[f * channels + c]) << f;
    }
    // With `from` at 0 the subtraction wraps to the largest frame number, which was never written,
    // so the read must fail there too.
    EXPECT_FALSE(buffer.read_frame(from - 1, frame)) << "nothing before the start frame";
  }

  // gtest builds a new fixture for each test, so equal file names in different tests do not meet.
  testing::TempDir dir_;
};

TEST_F(StreamingDecodeTest, NativeWavFromTheMiddleDeliversExactFramesAndFinishes) {
  const auto path = dir_.path() / "s16.wav";
  af::write_pcm16_wav(path, 10000, 2);
  auto reference = af::ffmpeg_f32(path);
  ASSERT_TRUE(reference);
  Result<void> result;
  auto buffer = produce(path, 2, 3000, &result);
  ASSERT_TRUE(result) << result.error();
  expect_frames(buffer, *reference, 3000);
  EXPECT_TRUE(buffer.is_eos());
  EXPECT_EQ(buffer.total_frames(), 10000u);
  EXPECT_EQ(buffer.error_string(), std::nullopt);
}

TEST_F(StreamingDecodeTest, NativeStartAtOrPastTheEndOnlyFinishes) {
  const auto path = dir_.path() / "short.wav";
  af::write_pcm16_wav(path, 500, 1);
  // 500 is the first frame past the end, 9000 lies far beyond it; neither is an error.
  for (std::uint64_t start : {500u, 9000u}) {
    auto buffer = produce(path, 1, start);
    EXPECT_TRUE(buffer.is_eos());
    EXPECT_EQ(buffer.total_frames(), 500u);
    // Priming moved the write position to `start`, and it stays there when no frame follows.
    EXPECT_EQ(buffer.ready_frames(), start) << "nothing written";
  }
}

TEST_F(StreamingDecodeTest, CompressedFileFromTheMiddleStartsExactlyAtTheFrame) {
  const auto source = dir_.path() / "source.wav";
  af::write_pcm16_wav(source, 30000, 2);
  for (const char* name : {"tone.flac", "tone.mp3", "tone.ogg", "tone.m4a"}) {
    SCOPED_TRACE(name);
    const auto path = dir_.path() / name;
    ASSERT_EQ(af::ffmpeg({"-i", source.string(), path.string()}), "");
    // The compressed file is the reference, not the source: lossy codecs change the samples and
    // may change the length.
    auto reference = af::ffmpeg_f32(path);
    ASSERT_TRUE(reference);
    Result<void> result;
    // 10001 is a multiple of neither 1024 nor 1152, the AAC and MP3 frame lengths, so a decoder
    // that simply began at such a boundary would deliver shifted samples.
    auto buffer = produce(path, 2, 10001, &result);
    ASSERT_TRUE(result) << result.error();
    expect_frames(buffer, *reference, 10001);
    EXPECT_TRUE(buffer.is_eos());
    EXPECT_EQ(buffer.total_frames(), reference->size() / 2) << "counted from the file's beginning";
  }
}

// Every failure is recorded in the ring, so the stream ends with the text instead of
// playing silence to the end.
TEST_F(StreamingDecodeTest, FailuresEndTheStreamWithTheirText) {
  af::write_bytes(dir_.path() / "garbage.mp3", std::string(4000, '\x5a'));
  struct Case {
    std::string name;
    // One case fails because the file was never created, the other because its bytes hold no
    // audio.
    std::uint16_t ring_channels;
  } cases[] = {{"missing.wav", 2}, {"garbage.mp3", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> result;
    auto buffer = produce(dir_.path() / c.name, c.ring_channels, 0, &result);
    ASSERT_FALSE(result);
    EXPECT_TRUE(buffer.is_eos());
    // The caller's result and the ring must carry the same text, since the player sees only the
    // ring.
    EXPECT_EQ(buffer.error_string(), result.error());
  }
}

TEST_F(StreamingDecodeTest, ACutWavPlaysTheWholeFramesItHolds) {
  const auto path = dir_.path() / "cut.wav";
  af::write_pcm16_wav(path, 20000, 2);
  // Keeps the 44 header bytes, 10,000 frames of 4 bytes (two 16-bit channels) and half a frame:
  // 40,046 bytes. The header still announces 20,000 frames, so the decoder has to go by the data
  // present and drop the odd 2 bytes.
  std::filesystem::resize_file(path, 44 + 10000 * 4 + 2);
  Result<void> result;
  auto buffer = produce(path, 2, 0, &result);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(buffer.is_eos());
  EXPECT_EQ(buffer.total_frames(), 10000u);
  EXPECT_EQ(buffer.ready_frames(), 10000u);
  EXPECT_EQ(buffer.error_string(), std::nullopt);
}

TEST_F(StreamingDecodeTest, CancelledProducerLeavesTheRingUntouched) {
  const auto path = dir_.path() / "s16.wav";
  af::write_pcm16_wav(path, 1000, 2);
  StreamingPcmBuffer buffer(StreamFormat{.total_frames = 1000, .sample_rate = 48000, .channels = 2}, 65536);
  // Set before the call, so the producer stops without writing. Cancelling counts as success and
  // does not mark the end of the stream, which would look like a complete, empty file.
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(decode_into_streaming_buffer_for_generation(path, buffer, cancel, 0, 0));
  EXPECT_EQ(buffer.ready_frames(), 0u);
  EXPECT_FALSE(buffer.is_eos());
}

// A play start's producer may begin real-time (an urgent job of the play start) and gives
// that back once the first block is in the ring; the sound it writes is the file's from
// its first frame, whichever route reads it.
TEST_F(StreamingDecodeTest, AProducerStartedRealTimeWritesTheWholeStartAndEndsItsPriorityAfterIt) {
  const auto source = dir_.path() / "source.wav";
  af::write_pcm16_wav(source, 20000, 2);
  for (const char* name : {"tone.wav", "tone.flac", "tone.mp3"}) {
    SCOPED_TRACE(name);
    const auto path = dir_.path() / name;
    if (std::string_view(name) == "tone.wav") {
      std::filesystem::copy_file(source, path);
    } else {
      ASSERT_EQ(af::ffmpeg({"-i", source.string(), path.string()}), "");
    }
    auto reference = af::ffmpeg_f32(path);
    ASSERT_TRUE(reference);
    // `realtime_after` starts as true so that only a real reading from the producer thread can
    // satisfy the check.
    bool raised = false, realtime_after = true;
    Result<void> result;
    std::optional<StreamingPcmBuffer> buffer;
    // A separate thread confines the raised priority to the producer; join() then makes its
    // results readable here.
    std::thread producer([&] {
      raised = platform::raise_to_start_priority();
      buffer.emplace(produce(path, 2, 0, &result));
      realtime_after = platform::has_realtime_priority();
    });
    producer.join();
    ASSERT_TRUE(result) << result.error();
    expect_frames(*buffer, *reference, 0);
    // Without the grant there was no priority to give back, and the sample checks above still
    // count.
    if (raised) {
      EXPECT_FALSE(realtime_after);
    }
  }
}

TEST_F(StreamingDecodeTest, SpawnedProducerFillsTheRingOnItsThread) {
  const auto path = dir_.path() / "s16.wav";
  af::write_pcm16_wav(path, 9000, 2);
  StreamingPcmBuffer buffer(StreamFormat{.total_frames = 9000, .sample_rate = 48000, .channels = 2}, 65536);
  auto handle = streaming_pcm::spawn_streaming_producer(path.string(), buffer, 0, 0);
  // Joining cancels the producer: let it reach the end first.
  (void)quillmar::testing::wait_until([&] { return buffer.is_eos(); });
  handle.join();
  EXPECT_TRUE(buffer.is_eos());
  EXPECT_EQ(buffer.ready_frames(), 9000u);
}

}  // namespace
}  // namespace quillmar::audio_convert
