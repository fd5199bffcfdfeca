/*
 * Drives StreamingPcmBuffer, the ring between a decoding producer and a playing reader, mostly
 * from one thread so that each step is deterministic. Frames carry absolute numbers: the producer
 * appends at the write position, the reader moves the consumer frame, and a read succeeds only for
 * frames the ring currently holds. A seek starts a new generation, and calls made with an older
 * one must have no effect. The same ring type also wraps a file decoded in one go, and
 * ProducerHandle is checked for cancelling and joining its thread.
 */
#include "core/playback/streaming_pcm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>
#include <vector>

namespace quillmar::streaming_pcm {
namespace {

// Frame f of an n-channel ramp: sample c is f * 100 + c, so every slot is recognisable.
std::vector<float> ramp(std::uint64_t first, std::uint64_t frames, std::uint16_t channels) {
  // Interleaved: ramp(6, 1, 3) gives 600, 601, 602. Values stay distinct up to 100 channels and
  // are exact as floats below 2^24; the largest here is 800,000.
  std::vector<float> out;
  for (std::uint64_t f = first; f < first + frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) out.push_back(static_cast<float>(f * 100 + c));
  }
  return out;
}

std::optional<std::vector<float>> frame_at(const StreamingPcmBuffer& buffer, std::uint64_t frame) {
  // Sized to the channel count because read_frame() refuses a smaller target. A refused read
  // becomes nullopt, so tests can tell it from a frame of zeros.
  std::vector<float> out(buffer.channels());
  if (!buffer.read_frame(frame, out)) return std::nullopt;
  return out;
}

StreamingPcmBuffer make(std::uint64_t capacity, std::uint16_t channels = 2, std::uint32_t rate = 48000) {
  return StreamingPcmBuffer(StreamFormat{.total_frames = 0, .sample_rate = rate, .channels = channels}, capacity);
}

TEST(StreamingPcmTest, DefaultCapacityIsThirtySecondsWithAFloor) {
  // Thirty times the rate, but at least 65,536: 2184 gives 65,520 and is lifted to the floor,
  // while 2185 gives 65,550 and is the first rate above it.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {0, 65536}, {2184, 65536}, {2185, 65550}, {48000, 1440000}};
  for (auto [rate, expected] : cases) EXPECT_EQ(default_capacity_frames(rate), expected) << rate;
}

TEST(StreamingPcmTest, ZeroFormatValuesBecomeOne) {
  StreamingPcmBuffer buffer(StreamFormat{}, 0);
  EXPECT_EQ(buffer.capacity_frames(), 1u);
  EXPECT_EQ(buffer.sample_rate(), 1u);
  EXPECT_EQ(buffer.channels(), 1u);
}

TEST(StreamingPcmTest, WritesAreReadBackByAbsoluteFrameAcrossTheWrap) {
  auto buffer = make(8, 3);
  ASSERT_TRUE(buffer.producer_write(0, 6, ramp(0, 6, 3)));
  // Makes room first: the next write ends at frame 11, which would be 11 frames ahead of a reader
  // still at 0 in a ring of 8.
  buffer.set_consumer_frame(6);
  ASSERT_TRUE(buffer.producer_write(6, 5, ramp(6, 5, 3)));  // slots 6, 7, then 0, 1, 2
  EXPECT_EQ(buffer.ready_frames(), 11u);
  // The ring holds the last 8 of 11 frames, 3 to 10. Frames 3 to 5 stay readable although the
  // reader has passed them, because their slots were not reused.
  for (std::uint64_t f = 3; f < 11; ++f) EXPECT_EQ(frame_at(buffer, f), ramp(f, 1, 3)) << f;
  EXPECT_FALSE(frame_at(buffer, 2)) << "overwritten by the wrap";
  EXPECT_FALSE(frame_at(buffer, 11)) << "not yet written";
}

TEST(StreamingPcmTest, FramesKeepEveryChannelOfWideFiles) {
  auto buffer = make(16, 36);
  ASSERT_TRUE(buffer.producer_write(0, 4, ramp(0, 4, 36)));
  EXPECT_EQ(frame_at(buffer, 3), ramp(3, 1, 36));
  // One float short of a frame: the read is refused, not cut to fit.
  std::vector<float> too_small(35);
  EXPECT_FALSE(buffer.read_frame(3, too_small));
}

TEST(StreamingPcmTest, ProducerWritesAreCheckedBeforeAnythingChanges) {
  auto buffer = make(64);
  ASSERT_TRUE(buffer.producer_write(0, 4, ramp(0, 4, 2)));
  // The rows fix the order of the checks: generation, then the empty-write shortcut, then sample
  // count, then contiguity. The second row also has a wrong start but reports the stale
  // generation; the third needs 2 frames of 2 channels, 4 samples, and gets 3.
  struct Case {
    std::uint64_t generation, start, frames;
    std::size_t samples;
    const char* error;
  } cases[] = {
      {1, 4, 1, 2, "stale PCM producer"},
      {1, 99, 0, 0, "stale PCM producer"},  // even an empty write of an old producer
      {0, 4, 2, 3, "producer_write: src.len()=3 expected=4"},
      {0, 5, 1, 2, "producer_write: non-contiguous start_frame=5 expected_write=4"},
  };
  for (const auto& c : cases) {
    // The filler 7.0 occurs nowhere in the ramp, so a rejected write that still reached a slot
    // would show in frame 3 below.
    auto wrote = buffer.producer_write_for_generation(c.generation, c.start, c.frames,
                                                      std::vector<float>(c.samples, 7.0f));
    ASSERT_FALSE(wrote) << c.error;
    EXPECT_EQ(wrote.error(), c.error);
    EXPECT_EQ(buffer.write_index(), 4u);
  }
  EXPECT_TRUE(buffer.producer_write_for_generation(0, 99, 0, {})) << "an empty write checks nothing else";
  EXPECT_EQ(frame_at(buffer, 3), ramp(3, 1, 2));
}

TEST(StreamingPcmTest, SeekResetStartsAnEmptyGeneration) {
  auto buffer = make(64);
  ASSERT_TRUE(buffer.producer_write(0, 20, ramp(0, 20, 2)));
  // Failure and cancellation are both set before the seek, so that the reset has an end, an error
  // and a cancel flag to clear.
  buffer.producer_fail_for_generation(0, "boom");
  ASSERT_TRUE(buffer.is_eos());
  buffer.cancel();

  EXPECT_EQ(buffer.reset_for_seek(10), 1u);
  EXPECT_FALSE(frame_at(buffer, 9));
  // Frame 10 was written before the seek, but belongs to the old generation; it counts as unread
  // until the new producer delivers it.
  EXPECT_FALSE(frame_at(buffer, 10));
  EXPECT_FALSE(buffer.is_eos());
  EXPECT_FALSE(buffer.is_cancelled());
  EXPECT_EQ(buffer.error_string(), std::nullopt);
  EXPECT_EQ(buffer.consumer_frame(), 10u);

  // The old producer is refused and its finish or failure changes nothing.
  EXPECT_EQ(buffer.producer_write_for_generation(0, 10, 1, ramp(10, 1, 2)).error(), "stale PCM producer");
  buffer.producer_finish_for_generation(0, 5);
  buffer.producer_fail_for_generation(0, "late");
  EXPECT_FALSE(buffer.is_eos());
  EXPECT_EQ(buffer.error_string(), std::nullopt);

  ASSERT_TRUE(buffer.producer_write_for_generation(1, 10, 2, ramp(10, 2, 2)));
  EXPECT_EQ(frame_at(buffer, 10), ramp(10, 1, 2));
  EXPECT_FALSE(frame_at(buffer, 9)) << "nothing before the seek target is served";
}

// A producer superseded by a seek after its last look at the generation goes on writing:
// it must not reach the slots, which by then hold the new generation's frames.
TEST(StreamingPcmTest, ASupersededProducerThatKeepsWritingTouchesNoSlot) {
  // The old generation writes 0 to 3 and is about to write 4 to 7 when the hook seeks to 4 and
  // fills those same frames. A generation check at entry alone would let the old write through.
  auto buffer = make(8, 1);
  ASSERT_TRUE(buffer.producer_write_for_generation(0, 0, 4, ramp(0, 4, 1)));
  std::vector<float> fresh{9000.0f, 9001.0f, 9002.0f, 9003.0f};
  bool seeked = false;
  buffer.set_before_slot_write([&] {
    // The new producer's write passes through the hook as well; without this guard it would seek
    // again and recurse.
    if (seeked) return;
    seeked = true;
    // The seek lands while the old producer is on its way to the slots; the new producer
    // fills the very slots the old one is about to write.
    const std::uint64_t generation = buffer.reset_for_seek(4);
    ASSERT_TRUE(buffer.producer_write_for_generation(generation, 4, 4, fresh));
  });
  auto late = buffer.producer_write_for_generation(0, 4, 4, ramp(4, 4, 1));
  // Proves that the hook ran; otherwise the checks below would say nothing about a seek in
  // mid-write.
  ASSERT_TRUE(seeked);
  EXPECT_EQ(late.error(), "stale PCM producer");
  EXPECT_EQ(buffer.generation(), 1u);
  EXPECT_EQ(buffer.ready_frames(), 8u);
  // The fresh values start at 9000, the late producer's at 400, so a mismatch tells whose samples
  // ended up in the slot.
  for (std::uint64_t f = 4; f < 8; ++f) {
    EXPECT_EQ(frame_at(buffer, f), std::vector<float>{fresh[f - 4]}) << "frame " << f << " was overwritten";
  }
}

TEST(StreamingPcmTest, TheTotalGrowsWithWhatIsDeliveredAndIsFinalOnceFinished) {
  StreamingPcmBuffer buffer(StreamFormat{.total_frames = 5, .sample_rate = 8000, .channels = 1}, 64);
  // Until it is final, the total is the larger of the announced length and the write position:
  // max(5, 3) is 5, and after six more frames max(5, 9) is 9.
  ASSERT_TRUE(buffer.producer_write(0, 3, ramp(0, 3, 1)));
  EXPECT_EQ(buffer.total_frames(), 5u) << "the announced length while it is ahead";
  ASSERT_TRUE(buffer.producer_write(3, 6, ramp(3, 6, 1)));
  EXPECT_EQ(buffer.total_frames(), 9u) << "an estimate that fell short";
  EXPECT_FALSE(buffer.total_is_final());
  // The finishing producer's figure wins over both, even though only 9 frames were delivered.
  buffer.producer_finish(12);
  EXPECT_TRUE(buffer.total_is_final());
  EXPECT_EQ(buffer.total_frames(), 12u);
  const std::uint64_t generation = buffer.reset_for_seek(2);
  EXPECT_TRUE(buffer.total_is_final()) << "a seek does not unlearn the length";
  // Delivery after the seek ends at frame 6, which must not pull the final total of 12 down.
  ASSERT_TRUE(buffer.producer_write_for_generation(generation, 2, 4, ramp(2, 4, 1)));
  EXPECT_EQ(buffer.total_frames(), 12u);
  buffer.producer_set_total_for_generation(0, 99);
  EXPECT_EQ(buffer.total_frames(), 12u) << "a superseded producer changes nothing";

  // A producer that reads the true length from its file says so before its first frame.
  StreamingPcmBuffer known(StreamFormat{.total_frames = 0, .sample_rate = 8000, .channels = 1}, 64);
  known.producer_set_total_for_generation(known.generation(), 7);
  EXPECT_TRUE(known.total_is_final());
  EXPECT_EQ(known.total_frames(), 7u);
}

TEST(StreamingPcmTest, FinishKeepsTheAnnouncedTotalUnlessGivenOne) {
  StreamingPcmBuffer buffer(StreamFormat{.total_frames = 500, .sample_rate = 8000, .channels = 1}, 64);
  // Zero means that the producer has no length to report, not that the stream is empty.
  buffer.producer_finish(0);
  EXPECT_TRUE(buffer.is_eos());
  EXPECT_EQ(buffer.total_frames(), 500u);
  // A given length replaces the announced one even when it is smaller.
  buffer.producer_finish(480);
  EXPECT_EQ(buffer.total_frames(), 480u);
  EXPECT_EQ(buffer.error_string(), std::nullopt);
}

TEST(StreamingPcmTest, PrimedRingServesNothingBeforeTheStart) {
  auto buffer = make(64);
  // Moves the write position and the first readable frame to 1000 without a new generation, so
  // producer_write() still works afterwards.
  buffer.prime_start_frame(1000);
  EXPECT_EQ(buffer.producer_write(0, 1, ramp(0, 1, 2)).error(),
            "producer_write: non-contiguous start_frame=0 expected_write=1000");
  ASSERT_TRUE(buffer.producer_write(1000, 3, ramp(1000, 3, 2)));
  EXPECT_EQ(frame_at(buffer, 1002), ramp(1002, 1, 2));
  EXPECT_FALSE(frame_at(buffer, 999));
}

// A throttled producer (8 s ahead at rate 1,000 in a big ring) waits until the reader moves,
// the ring is cancelled or a seek makes it stale.
TEST(StreamingPcmTest, ThrottledProducerEndsPromptly) {
  enum class Release { Reader, Cancel, Seek };
  for (Release release : {Release::Reader, Release::Cancel, Release::Seek}) {
    // Eight seconds at rate 1,000 are 8,000 frames. The first write reaches that limit without
    // waiting; one more frame must wait while the reader is at 0, although the ring has room for
    // 100,000.
    auto buffer = make(100000, 1, 1000);
    ASSERT_TRUE(buffer.producer_write(0, 8000, ramp(0, 8000, 1)));
    // The captured copy shares its state with `buffer`; that is how a move, cancel or seek made
    // here reaches the waiting producer.
    auto blocked = std::async(std::launch::async, [buffer]() mutable {
      return buffer.producer_write_for_generation(0, 8000, 1, ramp(8000, 1, 1));
    });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    switch (release) {
      // One frame is enough: the lead drops from 8,000 to 7,999.
      case Release::Reader: buffer.set_consumer_frame(1); break;
      case Release::Cancel: buffer.cancel(); break;
      // The target is the frame where the reader already was, so the new generation, not a moved
      // reader, has to end the wait.
      case Release::Seek: buffer.reset_for_seek(0); break;
    }
    // The generous limit is for slow machines; a producer that misses its wake-up fails here.
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto result = blocked.get();
    switch (release) {
      case Release::Reader: EXPECT_TRUE(result); break;
      case Release::Cancel: EXPECT_EQ(result.error(), "PCM producer cancelled"); break;
      case Release::Seek: EXPECT_EQ(result.error(), "stale PCM producer"); break;
    }
  }
}

TEST(StreamingPcmTest, ProducerHandleJoinRaisesTheCancelFlag) {
  std::atomic<bool> saw_cancel{false};
  // The job loops until its flag is set and nothing in the test sets it, so join() has to raise
  // the flag before it waits, or it would never return.
  auto handle = ProducerHandle::spawn([&](std::shared_ptr<std::atomic<bool>> cancel) {
    while (!cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saw_cancel = true;
  });
  ASSERT_TRUE(handle.has_thread());
  handle.join();
  EXPECT_TRUE(saw_cancel);
  EXPECT_FALSE(handle.has_thread());
  // A job that throws ends its thread quietly.
  auto throwing = ProducerHandle::spawn([](auto) { throw std::runtime_error("x"); });
  throwing.join();
}

TEST(StreamingPcmTest, AWholeDecodedFileBecomesAFinishedRingOfItsOwnLength) {
  const std::vector<float> samples = ramp(0, 5, 3);
  audio_convert::SampleVector decoded(samples.begin(), samples.end());
  // The 15 samples at 3 channels make 5 frames, which set both capacity and total in place of the
  // announced 99. The ring is full and finished from the start, so it needs no producer.
  StreamingPcmBuffer buffer(StreamFormat{.total_frames = 99, .sample_rate = 44100, .channels = 3}, std::move(decoded));
  EXPECT_EQ(buffer.capacity_frames(), 5u);
  EXPECT_EQ(buffer.total_frames(), 5u) << "the decoded length, not the announced one";
  EXPECT_TRUE(buffer.total_is_final());
  EXPECT_TRUE(buffer.is_eos());
  EXPECT_FALSE(buffer.has_failed());
  EXPECT_EQ(buffer.ready_frames(), 5u);
  for (std::uint64_t f = 0; f < 5; ++f) EXPECT_EQ(frame_at(buffer, f), ramp(f, 1, 3)) << f;
  // Frame 5 would wrap onto slot 0, which holds frame 0; it must be refused as past the end, not
  // served from there.
  EXPECT_FALSE(frame_at(buffer, 5));
  // A seek inside it is served from the same slots once the reader moves there.
  buffer.set_consumer_frame(2);
  EXPECT_EQ(frame_at(buffer, 2), ramp(2, 1, 3));
}

TEST(StreamingPcmTest, AnEmptyDecodedFileIsAFinishedRingWithNothingToRead) {
  StreamingPcmBuffer buffer(StreamFormat{.total_frames = 0, .sample_rate = 48000, .channels = 2},
                            audio_convert::SampleVector{});
  // Capacity keeps its minimum of 1 even without samples, so the empty file shows in the total and
  // the refused read, not in the capacity.
  EXPECT_EQ(buffer.capacity_frames(), 1u);
  EXPECT_EQ(buffer.total_frames(), 0u);
  EXPECT_TRUE(buffer.is_eos());
  EXPECT_FALSE(frame_at(buffer, 0));
}

}  // namespace
}  // namespace quillmar::streaming_pcm
