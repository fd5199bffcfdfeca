/*
 * Checks the small pure helpers around a shared track: path hashing, start frames, prefill
 * targets, channel routing, renderer choice and number formatting. Most tests compare a call
 * directly with a value worked out by hand. The start-frame and renderer tests walk a table of
 * cases, and the latter reuses one track whose speed and algorithm are overwritten per case. Zero
 * rates, unknown lengths and values near the integer limit are covered because the helpers must
 * clamp there and not wrap or divide by zero.
 */
#include "core/playback/shared_track.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/playback/playback_manager.h"

namespace quillmar::playback_engine {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// For each byte the hash is XORed with it and then multiplied, so an empty path gives the basis
// itself.
TEST(SharedTrackTest, PathHashStartsFromItsOwnBasisAndReadsOnlyTheLast64Bytes) {
  EXPECT_EQ(path_hash(""), 0x14650FB0739D0383ull);
  EXPECT_EQ(path_hash("a"), (0x14650FB0739D0383ull ^ 'a') * 0x100000001B3ull);
  // Bytes are taken from the end backwards.
  EXPECT_EQ(path_hash("ab"), (((0x14650FB0739D0383ull ^ 'b') * 0x100000001B3ull) ^ 'a') * 0x100000001B3ull);
  const std::string tail(64, 'x');
  // Two paths that share their last 64 bytes hash alike, so equal hashes do not prove equal paths.
  EXPECT_EQ(path_hash("/a/long/prefix/" + tail), path_hash(tail));
  // Changes the first of the 64 bytes, which shows that the window reaches that far.
  EXPECT_NE(path_hash("y" + tail.substr(1)), path_hash(tail));
}

TEST(SharedTrackTest, InitialPlaybackFrame) {
  struct Case {
    std::optional<double> seconds;
    std::uint32_t rate;
    std::uint64_t total;
    bool reverse;
    std::uint64_t frame;
  };
  // The start is seconds × rate, limited to the total: 2.5 s at 48 kHz is frame 120,000, beyond
  // 100,000. Forward play may start at the end itself, but reverse needs a frame that exists,
  // hence 99,999. Without a start, reverse begins at the last frame. Negative and NaN starts give
  // 0, and a huge one saturates.
  const Case cases[] = {
      {2.5, 48000, 100000, false, 100000},
      {2.5, 48000, 100000, true, 99999},
      {std::nullopt, 48000, 100000, true, 99999},
      {std::nullopt, 48000, 0, true, 0},
      {1.0, 48000, 100000, false, 48000},
      {1.0, 48000, 100000, true, 48000},
      {7.0, 48000, 0, false, 336000},  // an unknown length keeps the start
      {7.0, 48000, 0, true, 336000},
      {-3.0, 48000, 100000, false, 0},
      {std::numeric_limits<double>::quiet_NaN(), 48000, 100000, false, 0},
      {1.0, 0, 100000, false, 1},  // a rate of 0 counts as 1
      {1e300, 48000, kMax, false, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(initial_playback_frame(c.seconds, c.rate, c.total, c.reverse), c.frame)
        << c.seconds.value_or(-1) << " " << c.total << " " << c.reverse;
  }
}

TEST(SharedTrackTest, NetworkPrefillTargetIsAFifthOfASecondAhead) {
  // 44,100 / 5 = 8,820 frames past 1,000. For rates of 0 and 4 the fifth rounds down to 0, so at
  // least one frame ahead is asked for; near the integer limit the sum saturates.
  EXPECT_EQ(network_prefill_target_frame(1000, 44100), 9820u);
  EXPECT_EQ(network_prefill_target_frame(1000, 0), 1001u);
  EXPECT_EQ(network_prefill_target_frame(1000, 4), 1001u);
  EXPECT_EQ(network_prefill_target_frame(kMax - 5, 48000), kMax);
}

TEST(SharedTrackTest, RoutesPackEightBitsPerOutputChannel) {
  using R = ChannelRoutes;
  // An entry holds the source channel plus 1, leaving 0 for silence, with output 0 in the lowest
  // byte. Channels 0 and 1 therefore give 0x0201, and channel 254 gives 255, the largest value
  // eight bits can hold.
  EXPECT_EQ(pack_channel_routes(R{0, 0})[0], 0x0101u) << "mono on both outputs";
  EXPECT_EQ(pack_channel_routes(R{0, 1})[0], 0x0201u);
  EXPECT_EQ(pack_channel_routes(R{std::nullopt, 35})[0], 0x2400u) << "a 36-channel source's last channel";
  EXPECT_EQ(pack_channel_routes(R{254, 255})[0], 0xFFu) << "source channels above 254 are silent";
  R wide(70, std::uint16_t{3});
  const PackedRoutes packed = pack_channel_routes(wide);
  EXPECT_EQ(route_entry(packed, 63), 4u);
  EXPECT_EQ(route_entry(packed, 64), 0u) << "only 64 outputs are routed";
  EXPECT_EQ(route_entry(packed, 9), 4u);
}

TEST(SharedTrackTest, PreviewStretchAlgorithmNames) {
  // Names are trimmed but case matters, and the error quotes the trimmed name. An absent or empty
  // name selects pitch-preserving.
  EXPECT_EQ(parse_playback_stretch_algorithm(" varispeed\t"), PlaybackStretchAlgorithm::Varispeed);
  EXPECT_EQ(parse_playback_stretch_algorithm(std::nullopt), PlaybackStretchAlgorithm::PitchPreserving);
  EXPECT_EQ(parse_playback_stretch_algorithm(""), PlaybackStretchAlgorithm::PitchPreserving);
  EXPECT_EQ(parse_playback_stretch_algorithm("pitch-preserving"), PlaybackStretchAlgorithm::PitchPreserving);
  EXPECT_EQ(parse_playback_stretch_algorithm(" Varispeed ").error(), "不支持的拉伸算法：Varispeed");
  EXPECT_EQ(parse_playback_stretch_algorithm("quillmar-pv").error(), "不支持的拉伸算法：quillmar-pv");
}

TEST(SharedTrackTest, RendererFollowsSpeedAndStretchAlgorithm) {
  struct Case {
    std::uint32_t speed_permille;
    std::uint32_t algorithm;
    RendererKind kind;
    double speed;
  };
  // Exactly 1000 selects the plain renderer whatever the algorithm, while 999 already does not. An
  // algorithm number that is not known, such as 7, falls to varispeed.
  const Case cases[] = {
      {1000, kStretchVarispeed, RendererKind::Plain, 1.0},
      {1000, kStretchPitchPreserving, RendererKind::Plain, 1.0},
      {2000, kStretchVarispeed, RendererKind::Varispeed, 2.0},
      {500, kStretchPitchPreserving, RendererKind::PitchPreserving, 0.5},
      {999, 7, RendererKind::Varispeed, 0.999},
      {0, kStretchVarispeed, RendererKind::Varispeed, 0.05},   // clamped to the slowest speed
      {9000, kStretchVarispeed, RendererKind::Varispeed, 8.0}, // and to the fastest
  };
  streaming_pcm::StreamingPcmBuffer ring({.total_frames = 1, .sample_rate = 48000, .channels = 1}, 1);
  SharedTrack track(ring);
  for (const Case& c : cases) {
    track.speed_permille.store(c.speed_permille);
    track.stretch_algorithm.store(c.algorithm);
    EXPECT_EQ(select_renderer(track), c.kind) << c.speed_permille << " " << c.algorithm;
    EXPECT_DOUBLE_EQ(playback_speed(track), c.speed) << c.speed_permille;
  }
}

TEST(SharedTrackTest, ShortestDecimalHasNoExponent) {
  EXPECT_EQ(shortest_decimal(2.5), "2.5");
  EXPECT_EQ(shortest_decimal(0.0), "0");
  EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");
  EXPECT_EQ(shortest_decimal(1e20), "100000000000000000000");
  // Widened to a double first, this float would print extra digits (about 0.000000100000001), so
  // floats need their own conversion.
  EXPECT_EQ(shortest_decimal(1e-7f), "0.0000001") << "a float in its own shortest form";
  EXPECT_EQ(shortest_decimal(0.1f), "0.1");
  EXPECT_EQ(shortest_decimal(-1.5e-5), "-0.000015");
}

}  // namespace
}  // namespace quillmar::playback_engine
