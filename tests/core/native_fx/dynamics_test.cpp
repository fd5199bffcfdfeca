// Gain, balance, compressor, limiter, transient shaper and bass enhancer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/native_fx/dynamics.h"
#include "tests/core/native_fx/fx_test_support.h"

namespace quillmar::native_fx {
namespace {

using namespace quillmar::native_fx::testing;

// The gain is changed after the node is built, so it glides from its default towards 0.5. With an
// input of ones, each output sample is the gain applied to it, and five samples do not fill whole
// stereo frames.
TEST(GainNode, PartialFramesTakeAStepPerSample) {
  auto gain = make_node(NativeFxKind::Gain);
  gain->set_param(0, 0.5f);
  std::vector<float> five(5, 1.0f);
  ASSERT_TRUE(gain->process_interleaved(five).has_value());
  // Every sample is its own step down: strictly falling.
  for (std::size_t i = 1; i < five.size(); ++i) EXPECT_LT(five[i], five[i - 1]);
  // Four whole frames: the glide now moves once per frame, so both channels of a frame must get
  // exactly the same gain. A step per sample here would shift the stereo image during a glide.
  std::vector<float> frames(8, 1.0f);
  ASSERT_TRUE(gain->process_interleaved(frames).has_value());
  for (std::size_t i = 0; i < frames.size(); i += 2) EXPECT_EQ(frames[i], frames[i + 1]);
}

// Balance only ever attenuates the side being turned away from: left is min(1, 1 − pan) and right
// is min(1, 1 + pan). A pan of 0.25 gives 0.75 and 1, and the centre leaves both at unity.
TEST(StereoPanNode, LinearBalance) {
  struct Case {
    float pan;
    float left, right;
  } cases[] = {{1.0f, 0.0f, 1.0f}, {-0.5f, 1.0f, 0.5f}, {0.0f, 1.0f, 1.0f}, {0.25f, 0.75f, 1.0f}};
  for (const auto& c : cases) {
    auto pan = make_node(NativeFxKind::StereoPan, {{0, c.pan}}, kRate, 3);
    std::vector<float> block(9, 1.0f);
    ASSERT_TRUE(pan->process_interleaved(block).has_value());
    EXPECT_FLOAT_EQ(block[3], c.left) << c.pan;
    EXPECT_FLOAT_EQ(block[4], c.right) << c.pan;
    EXPECT_EQ(block[5], 1.0f);  // a third channel is not panned
  }
  // With a single channel there is nothing to balance, so even a full pan to one side must leave
  // the samples as they were.
  auto mono = make_node(NativeFxKind::StereoPan, {{0, 1.0f}}, kRate, 1);
  std::vector<float> block(4, 1.0f);
  ASSERT_TRUE(mono->process_interleaved(block).has_value());
  EXPECT_EQ(block, std::vector<float>(4, 1.0f));
}

// The compressor's gain curve (threshold, ratio, knee) from first principles.
double soft_knee_reduction(double over, double ratio, double knee) {
  // Reduction in dB per dB over the threshold, negative for ratios above 1: a ratio of 4 gives
  // −0.75.
  const double slope = 1.0 / ratio - 1.0;
  if (knee <= 0.0) return over > 0 ? slope * over : 0.0;
  if (over <= -knee / 2) return 0.0;
  if (over >= knee / 2) return slope * over;
  // Inside the knee a parabola joins the two straight parts without a jump: it is 0 at −knee/2 and
  // slope × knee/2 at +knee/2. At the threshold itself, ratio 4 and knee 6 give −0.75 × 9 / 12 =
  // −0.5625 dB.
  return slope * (over + knee / 2) * (over + knee / 2) / (2 * knee);
}

TEST(CompressorNode, StaticCurveMatchesTheFormula) {
  EXPECT_FLOAT_EQ(compressor_target_reduction(0.0f, 4.0f, 6.0f), -0.5625f);
  // 3 dB over is the upper edge of a 6 dB knee, where the straight line takes over: −0.75 × 3.
  EXPECT_FLOAT_EQ(compressor_target_reduction(3.0f, 4.0f, 6.0f), -2.25f);
  struct Setting {
    float threshold, ratio, knee;
  } settings[] = {{-18, 4, 6}, {-24, 10, 0}, {-12, 2, 12}};
  // Some levels land exactly on a knee edge: −21 is the lower edge for threshold −18 with knee 6,
  // and −6 the upper edge for threshold −12 with knee 12.
  const float levels_db[] = {-40, -27, -21, -18.5f, -16, -12, -6, -1};
  for (const auto& s : settings) {
    for (const float level_db : levels_db) {
      // A steady level: after the ballistics settle the gain is the static curve's.
      auto comp = make_node(NativeFxKind::Compressor, {{0, s.threshold}, {1, s.ratio}, {4, s.knee}});
      const float level = std::pow(10.0f, level_db / 20.0f);
      std::vector<float> steady(2 * 48000, level);
      run(*comp, steady);
      // Only the last sample counts, a full second in, after the look-ahead and the ballistics
      // have played out.
      const double gain_db = 20.0 * std::log10(double(steady.back()) / level);
      const double want = soft_knee_reduction(double(level_db) - s.threshold, s.ratio, s.knee);
      EXPECT_NEAR(gain_db, want, 0.01) << "threshold " << s.threshold << " ratio " << s.ratio << " knee " << s.knee
                                       << " level " << level_db;
    }
  }
}

TEST(DynamicsNodes, LookAheadDelaysByItsLength) {
  // Up to 96 kHz the counts are 0.8 ms for the compressor and 1.5 ms for the limiter, rounded to
  // whole frames (0.8 ms at 44.1 kHz is 35.28, so 35). At 192 kHz they are 128 and 256, below the
  // 154 and 288 those times would give.
  struct Case {
    NativeFxKind kind;
    std::uint32_t rate;
    std::size_t frames;
  } cases[] = {{NativeFxKind::Compressor, 44100, 35}, {NativeFxKind::Compressor, 48000, 38},
               {NativeFxKind::Compressor, 96000, 77}, {NativeFxKind::Compressor, 192000, 128},
               {NativeFxKind::Limiter, 44100, 66},    {NativeFxKind::Limiter, 48000, 72},
               {NativeFxKind::Limiter, 96000, 144},   {NativeFxKind::Limiter, 192000, 256}};
  for (const auto& c : cases) {
    // Quiet enough that neither acts, so the impulse comes out whole, only late.
    auto node = make_node(c.kind, {{0, 0.0f}}, c.rate);
    std::vector<float> signal = impulse(512, 2, 0.01f);
    run(*node, signal);
    std::size_t at = 0;
    while (at < 512 && signal[2 * at] == 0.0f) ++at;
    EXPECT_EQ(at, c.frames) << kind_id(c.kind) << " at " << c.rate;
    EXPECT_NEAR(signal[2 * at], 0.01f, 1e-6f);
  }
}

TEST(LimiterNode, NeverExceedsItsCeiling) {
  for (const float ceiling_db : {-0.3f, -6.0f, -12.0f}) {
    for (const float attack : {0.1f, 0.5f, 20.0f}) {
      auto limiter = make_node(NativeFxKind::Limiter, {{0, ceiling_db}, {1, attack}});
      // Bursts of loud noise with sudden steps, clicks and silences.
      std::vector<float> signal = noise(48000, 2, 1.0f, 7);
      for (std::size_t f = 0; f < 48000; ++f) {
        // The level changes every 4000 frames, cycling through 4.0, 0.2 and 1.5.
        const float envelope = (f / 4000) % 3 == 0 ? 4.0f : ((f / 4000) % 3 == 1 ? 0.2f : 1.5f);
        signal[2 * f] *= envelope;
        signal[2 * f + 1] *= envelope;
      }
      // Frame 30000 lies in a quiet 0.2 stretch (30000 / 4000 = 7, 7 % 3 = 1), so this click hits
      // the left channel while the limiter has little reason to be holding the gain down.
      signal[2 * 30000] = 8.0f;
      run(*limiter, signal);
      const float ceiling = std::pow(10.0f, ceiling_db / 20.0f);
      float peak = 0.0f;
      for (float v : signal) peak = std::max(peak, std::fabs(v));
      // No tolerance: one sample over the ceiling fails. The lower bound that follows keeps a
      // limiter that merely turns everything down from passing.
      EXPECT_LE(peak, ceiling) << ceiling_db << " dB, attack " << attack;
      EXPECT_GT(peak, 0.9f * ceiling);
    }
  }
}

TEST(LimiterNode, QuietSignalPassesUnchangedButLate) {
  auto limiter = make_node(NativeFxKind::Limiter);
  std::vector<float> signal = noise(4800, 2, 0.5f);
  const auto original = signal;
  run(*limiter, signal);
  // The look-ahead is 72 frames of two samples, so output i is input i − 144. Exact equality
  // demands a gain of precisely 1 while nothing needs limiting.
  for (std::size_t i = 72 * 2; i < signal.size(); ++i) ASSERT_EQ(signal[i], original[i - 72 * 2]);
}

TEST(DynamicsNodes, TransparentSettings) {
  struct Case {
    NativeFxKind kind;
    std::vector<FxParam> params;
    float tolerance;
  } cases[] = {
      {NativeFxKind::TransientShaper, {{1, 0.0f}, {3, 0.0f}}, 1e-6f},
      {NativeFxKind::BassEnhancer, {{2, 0.0f}, {3, 1.0f}}, 0.0f},
      {NativeFxKind::Gain, {{0, 1.0f}}, 0.0f},
  };
  for (const auto& c : cases) {
    auto node = make_node(c.kind, c.params);
    std::vector<float> signal = noise(9600, 2);
    const auto original = signal;
    run(*node, signal);
    // Input and output are compared at the same index, so these nodes may not add any delay
    // either. A tolerance of 0 asks for identical values.
    for (std::size_t i = 0; i < signal.size(); ++i) ASSERT_NEAR(signal[i], original[i], c.tolerance) << kind_id(c.kind);
  }
  // Parameter 3 scales the dry signal too: at 0 the whole output is silent, not just the added
  // harmonics.
  auto silent = make_node(NativeFxKind::BassEnhancer, {{3, 0.0f}});
  std::vector<float> signal = noise(960, 2);
  run(*silent, signal);
  for (float v : signal) ASSERT_EQ(std::fabs(v), 0.0f);
}

TEST(DynamicsNodes, TransientShaperLiftsAttacks) {
  // A struck tone: sudden onset, slow decay. With an attack boost the onset is louder,
  // the sustained part untouched.
  auto shaper = make_node(NativeFxKind::TransientShaper, {{1, 12.0f}, {3, 0.0f}});
  std::vector<float> tone(2 * 48000);
  for (std::size_t f = 0; f < 48000; ++f) {
    // The decay has a time constant of 24000 frames, so by frame 36000 the tone is down to e^−1.5,
    // about 0.22 of its starting level.
    const float v = 0.5f * std::exp(-float(f) / 24000.0f) * std::sin(2.0f * 3.14159265f * 220.0f * f / 48000.0f);
    tone[2 * f] = tone[2 * f + 1] = v;
  }
  const auto original = tone;
  run(*shaper, tone);
  // Dividing by the untouched tone over the same frames cancels its decay and leaves the shaper's
  // own gain, here over the first 10 ms.
  const double onset = rms(channel_of(tone, 2, 0, 0, 480)) / rms(channel_of(original, 2, 0, 0, 480));
  const double late = rms(channel_of(tone, 2, 0, 36000, 4800)) / rms(channel_of(original, 2, 0, 36000, 4800));
  EXPECT_GT(onset, 1.5);
  EXPECT_GT(onset, 1.3 * late);
}

TEST(DynamicsNodes, BassEnhancerAddsHarmonicsOfTheBass) {
  auto enhancer = make_node(NativeFxKind::BassEnhancer, {{1, 8.0f}, {2, 1.0f}});
  std::vector<float> tone = sine(60.0, 48000, 2, 0.5f);
  run(*enhancer, tone);
  // The first half second is dropped so the start-up does not count; what remains holds 30 whole
  // cycles of the 60 Hz tone.
  const auto left = channel_of(tone, 2, 0, 24000);
  // Odd (180 Hz) and even (120 Hz) harmonics appear.
  EXPECT_GT(amplitude_at(left, 120.0), 0.005);
  // The input holds only 60 Hz, so both harmonics must come from the enhancer. A purely symmetric
  // curve would add odd ones alone, which is why 120 Hz is checked as well.
  EXPECT_GT(amplitude_at(left, 180.0), 0.005);
}

}  // namespace
}  // namespace quillmar::native_fx
