/*
 * Checks the renderer that plays a track's ring directly to device channels: how source channels
 * are mapped to outputs, and how the position moves through regions, loops, reverse play, rate
 * changes, seeks and missing data. Marker tracks give each frame a recognisable value, so a
 * rendered block can be turned back into the list of source frames it came from. A small runner
 * holds the position and ratio and renders block after block, while settings and results go
 * through the shared track. The tests at the end separate a ring that is only late from one that
 * has really ended.
 */
#include "core/playback/plain_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/core/playback/playback_test_support.h"

namespace quillmar::playback_engine {
namespace {

using testing::marker;
using testing::marker_track;

// This is 1/√2, about -3 dB, the gain of the centre and the first surround pair in the stereo
// folds below.
constexpr float kW = 0.7071068f;

// Renders `frames` device frames of a stereo device (unless told) from the track.
struct PlainRun {
  std::shared_ptr<SharedTrack> track;
  std::uint16_t device_channels = 2;
  // The renderer advances this in place, so successive calls to render continue where the last one
  // stopped; setting it by hand moves the playback.
  double position = 0.0;
  // Source frames per device frame: above 1, the source is stepped through faster than the device
  // plays.
  double ratio = 1.0;

  std::vector<float> render(std::size_t frames) {
    // Scratch is new for each block, so whatever has to last between blocks must be in the
    // position or the track.
    RenderScratch scratch(track->channels, device_channels);
    std::vector<float> block(frames * device_channels, -9.0f);
    fill_output(block, device_channels, *track, position, ratio, scratch);
    return block;
  }
  // The source frames that the left channel of each device frame came from (-1: silence).
  std::vector<long> frames_read(std::size_t frames) {
    std::vector<long> read;
    const auto block = render(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      const float left = block[f * device_channels];
      // This reverses the marker formula for the left channel: a sample of 1001 is frame 10. It
      // holds only at full volume and without interpolation between frames, and an exact 0 is read
      // as silence.
      read.push_back(left == 0.0f ? -1 : std::lround((left - 1.0f) / 100.0f));
    }
    return read;
  }
};

TEST(PlainRendererTest, ChannelMappingTable) {
  struct Case {
    std::string name;
    std::vector<float> source;
    std::size_t device_channels;
    // Bit n selects source channel n, and 0 means no selection. With a selection, the average of
    // the chosen channels goes to both outputs: mask 0b101 over 1, 2, 4, 8 gives (1 + 4) / 2 =
    // 2.5.
    std::uint64_t mask;
    // Entry n names the source channel for device output n; an empty entry, or one past the
    // source's channels, is silent.
    ChannelRoutes routes;
    std::vector<float> expected;
  };
  const std::vector<float> six = {1, 2, 3, 4, 5, 6};  // L R C LFE Ls Rs
  std::vector<float> stems(36);
  for (std::size_t c = 0; c < stems.size(); ++c) stems[c] = static_cast<float>(c + 1);
  // Routes {35, 0} put the last stem, value 36, on output 0 and the first, value 1, on output 1.
  // The other 62 outputs have no route and stay at zero.
  std::vector<float> wide_expected(64, 0.0f);
  wide_expected[0] = 36;
  wide_expected[1] = 1;
  // Stereo folds are plain weighted sums that are not scaled back, so they can exceed full scale.
  // Fewer outputs than channels, other than two, average by index: with 1, 2, 3, 5 on three
  // outputs, channels 0 and 3 share output 0 and give (1 + 5) / 2 = 3.
  const std::vector<Case> cases = {
      {"stereo copied", {0.5f, -0.25f}, 2, 0, {0, 1}, {0.5f, -0.25f}},
      {"mono on the packed default", {0.5f}, 2, 0, {0, 0}, {0.5f, 0.5f}},
      {"mono on plain routes plays both", {0.5f}, 2, 0, {0, 1}, {0.5f, 0.5f}},
      {"5.1 folded to stereo", six, 2, 0, {0, 1}, {1 + kW * 3 + 0.5f * 4 + kW * 5, 2 + kW * 3 + 0.5f * 4 + kW * 6}},
      {"5.1 folded, swapped routes", six, 2, 0, {1, 0}, {2 + kW * 3 + 0.5f * 4 + kW * 6, 1 + kW * 3 + 0.5f * 4 + kW * 5}},
      {"7 channels: surrounds from 3, second pair at -6 dB", {1, 2, 3, 4, 5, 6, 7}, 2, 0, {0, 1},
       {1 + kW * 3 + kW * 4 + 0.5f * 6, 2 + kW * 3 + kW * 5 + 0.5f * 7}},
      {"quad: centre and one rear", {1, 2, 3, 4}, 2, 0, {0, 1}, {1 + kW * 3 + 0.5f * 4, 2 + kW * 3 + 0.5f * 4}},
      {"5 channels: one surround pair from channel 3", {1, 2, 3, 4, 5}, 2, 0, {0, 1},
       {1 + kW * 3 + kW * 4, 2 + kW * 3 + kW * 5}},
      {"14 channels: a lone last surround on both sides", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 2, 0,
       {0, 1},
       {1 + kW * 3 + kW * 4 + 0.5f * 6 + 0.5f * 8 + 0.5f * 10 + 0.5f * 12 + 0.5f * 14,
        2 + kW * 3 + kW * 5 + 0.5f * 7 + 0.5f * 9 + 0.5f * 11 + 0.5f * 13 + 0.5f * 14}},
      {"4 channels on 3 outputs average by modulo", {1, 2, 3, 5}, 3, 0, {0, 1, 2}, {3, 2, 3}},
      {"3 channels on 1 output average", {1, 2, 6}, 1, 0, {0}, {3}},
      {"selection averages its channels", {1, 2, 4, 8}, 2, 0b101, {0, 1}, {2.5f, 2.5f}},
      {"selection of a channel the source lacks", {1, 2}, 2, 0b100, {0, 1}, {0, 0}},
      {"36 stems: selecting the last", stems, 2, std::uint64_t{1} << 35, {0, 1}, {36, 36}},
      {"36 stems routed on a 64-output device", stems, 64, 0, {35, 0}, wide_expected},
      {"a route past the source is silent", {1, 2}, 3, 0, {0, 5, std::nullopt}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<float> out(c.device_channels, -9.0f);
    std::vector<float> mixed(c.device_channels);
    map_channels(c.source, out, c.mask, pack_channel_routes(c.routes), mixed);
    // The comparison is exact, so writing an expected sum in another order can change its last bit
    // and fail the case.
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(PlainRendererTest, PlaysTheRingExactlyTimesTheVolumeAndPublishesThePosition) {
  PlainRun run{marker_track(1000, 2)};
  run.position = 10;
  auto block = run.render(4);
  EXPECT_EQ(block, (std::vector<float>{marker(10, 0), marker(10, 1), marker(11, 0), marker(11, 1), marker(12, 0),
                                        marker(12, 1), marker(13, 0), marker(13, 1)}));
  EXPECT_EQ(run.track->position_frames.load(), 14u);
  // The ring's consumer frame moves together with the published position.
  EXPECT_EQ(run.track->buffer.consumer_frame(), 14u);
  run.track->volume_permille = 500;
  // This block starts at frame 14, carried over from the first one, and 500 permille halves it.
  EXPECT_EQ(run.render(1), (std::vector<float>{marker(14, 0) * 0.5f, marker(14, 1) * 0.5f}));
}

TEST(PlainRendererTest, BoundariesForwardAndReverse) {
  struct Case {
    std::string name;
    std::uint64_t total;
    // Both 0 means no region. Otherwise the end is exclusive: in 1000 to 2000, frame 1999 is
    // followed by 1000, and in reverse 1000 is followed by 1999. An end past the file is cut to
    // the file's length.
    std::uint64_t region_start, region_end;
    bool loop, reverse;
    double start;
    std::vector<long> read;  // -1: silent after the stop
    std::uint64_t stopped_at;  // position after the run when it stopped, else 0
  };
  const std::vector<Case> cases = {
      {"loop region forward", 3000, 1000, 2000, true, false, 1998, {1998, 1999, 1000, 1001}, 0},
      {"loop region reverse", 3000, 1000, 2000, true, true, 1001, {1001, 1000, 1999, 1998}, 0},
      {"before a region jumps into it", 3000, 1000, 2000, false, false, 10, {1000, 1001}, 0},
      {"region end beyond the file stops at the file end", 1500, 1000, 2000, false, false, 1498, {1498, 1499, -1, -1},
       1500},
      {"file end stops", 100, 0, 0, false, false, 98, {98, 99, -1}, 100},
      {"file end loops to the start", 100, 0, 0, true, false, 98, {98, 99, 0, 1}, 0},
      {"reverse stops at frame 0", 100, 0, 0, false, true, 1, {1, 0, -1}, 0},
      {"reverse loops to the last frame", 100, 0, 0, true, true, 1, {1, 0, 99, 98}, 0},
      {"reverse stops at the region start", 3000, 1000, 2000, false, true, 1001, {1001, 1000, -1}, 1000},
  };
  for (const Case& c : cases) {
    PlainRun run{marker_track(c.total, 2)};
    run.track->region_start_frame = c.region_start;
    run.track->region_end_frame = c.region_end;
    run.track->loop_enabled = c.loop;
    run.track->reverse = c.reverse;
    run.position = c.start;
    EXPECT_EQ(run.frames_read(c.read.size()), c.read) << c.name;
    // A trailing -1 marks a case that must stop by itself, which the renderer does by pausing the
    // track.
    const bool stops = c.read.back() == -1;
    EXPECT_EQ(run.track->paused.load(), stops) << c.name;
    if (stops) {
      // A forward stop leaves the position one past the last frame played, 100 after frame 99,
      // while a reverse stop leaves it on the last frame played.
      EXPECT_EQ(run.track->position_frames.load(), c.stopped_at) << c.name;
      EXPECT_EQ(run.render(2), std::vector<float>(4, 0.0f)) << c.name << ": paused blocks are silent";
    }
  }
}

TEST(PlainRendererTest, RateRatioAndSpeedStepThroughTheSourceWithInterpolation) {
  PlainRun run{marker_track(100000, 2)};
  run.ratio = 48000.0 / 44100.0;
  auto block = run.render(2);
  const double p = 48000.0 / 44100.0;  // the second device frame's source position
  // The ratio is about 1.0884, so the second device frame lies 0.0884 of the way from source frame
  // 1 to frame 2.
  EXPECT_FLOAT_EQ(block[2], marker(1, 0) + (marker(2, 0) - marker(1, 0)) * static_cast<float>(p - 1.0));
  run.render(998);
  // 2 + 998 device frames cover 1088.4 source frames, and the published position drops the
  // fraction.
  EXPECT_EQ(run.track->position_frames.load(), static_cast<std::uint64_t>(1000 * p));

  PlainRun slow{marker_track(1000, 2)};
  slow.track->speed_permille = 20;  // treated as 50
  // 40 frames at 50 permille advance 2 source frames; at the stored 20 permille they would not
  // complete even one.
  slow.render(40);
  EXPECT_EQ(slow.track->position_frames.load(), 2u);
  slow.track->speed_permille = 2000;
  // 10 frames at double speed add 20 to the 2 already played.
  slow.render(10);
  EXPECT_EQ(slow.track->position_frames.load(), 22u);
}

TEST(PlainRendererTest, PendingSeekAppliesAtTheNextBlock) {
  PlainRun run{marker_track(1000, 2)};
  run.track->pending_seek_frame = 500;
  EXPECT_EQ(run.frames_read(2), (std::vector<long>{500, 501}));
  // The request is cleared once taken, otherwise each following block would jump back to frame
  // 500.
  EXPECT_EQ(run.track->pending_seek_frame.load(), kNoPendingSeek);
}

TEST(PlainRendererTest, StarvedRingCountsGapsAndKeepsMoving) {
  PlainRun run{marker_track(1000, 2, 100)};  // the producer has written 100 frames so far
  run.position = 98;
  // Frames 98 and 99 are there, while 100 to 103 are not. Those four count as gaps and play as
  // silence, but the position still runs on to 104, so playback keeps time instead of waiting for
  // the producer.
  auto block = run.render(6);
  EXPECT_EQ(block[0], marker(98, 0));
  EXPECT_EQ(block[2], marker(99, 0));
  EXPECT_EQ(run.track->next_fallback_count.load(), 1u) << "frame 99 had no successor to interpolate towards";
  EXPECT_EQ(std::vector<float>(block.begin() + 4, block.end()), std::vector<float>(8, 0.0f));
  EXPECT_EQ(run.track->gap_count.load(), 4u);
  // A gap arms the 8-frame fade-in, so that sound returning after the silence does not start with
  // a step.
  EXPECT_EQ(run.track->boundary_smoothing_remaining.load(), 8u);
  EXPECT_EQ(run.track->position_frames.load(), 104u);
  // The producer has not finished, so missing frames mean a late ring and not the end of the
  // track.
  EXPECT_FALSE(run.track->paused.load());
}

TEST(PlainRendererTest, AStreamThatEndedEarlyStopsWhereItsFramesEnd) {
  for (bool failed : {false, true}) {
    PlainRun run{marker_track(1000, 2, 600)};  // the header announced 1,000 frames
    if (failed) run.track->buffer.producer_fail_for_generation(run.track->buffer.generation(), "decode broke");
    else run.track->buffer.producer_finish(0);
    // Whether the producer finished or failed, the 600 frames written are the end, not the 1000
    // announced. The frame after them stops the playback and is not counted as a gap.
    run.position = 598;
    EXPECT_EQ(run.frames_read(3), (std::vector<long>{598, 599, -1})) << failed;
    EXPECT_EQ(run.track->position_frames.load(), 600u);
    EXPECT_EQ(run.track->gap_count.load(), 0u);
  }
}

// A header's length is an estimate until the producer finishes: frames past it play, and
// the stream's true end stops the playback there.
TEST(PlainRendererTest, AnEstimatedLengthIsNoEndUntilTheStreamFinishes) {
  streaming_pcm::StreamingPcmBuffer ring({.total_frames = 100, .sample_rate = 48000, .channels = 1}, 1000);
  std::vector<float> samples;
  for (std::uint64_t f = 0; f < 300; ++f) samples.push_back(marker(f, 0));
  // The write goes 200 frames past the announced length and must still be accepted.
  ASSERT_TRUE(ring.producer_write(0, 300, samples));
  auto track = std::make_shared<SharedTrack>(ring);
  // The ring is mono, and routes 0 and 1 play a mono source on both outputs, so the left channel
  // can be read back as frames.
  track->channel_routes.store(pack_channel_routes({std::uint16_t{0}, std::uint16_t{1}}));
  PlainRun run{track};
  run.position = 98;
  EXPECT_EQ(run.frames_read(4), (std::vector<long>{98, 99, 100, 101})) << "the estimate of 100 frames is no end";
  EXPECT_FALSE(track->paused.load());
  EXPECT_EQ(track->total_frames(), 300u) << "at least what was delivered";

  // Finishing turns 300 into a real end, so playing from 298 gives two frames and then pauses at
  // 300.
  track->buffer.producer_finish(300);
  run.position = 298;
  EXPECT_EQ(run.frames_read(3), (std::vector<long>{298, 299, -1}));
  EXPECT_TRUE(track->paused.load());
  EXPECT_EQ(track->position_frames.load(), 300u);
}

}  // namespace
}  // namespace quillmar::playback_engine
