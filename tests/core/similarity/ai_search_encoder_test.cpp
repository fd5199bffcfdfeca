#include "core/similarity/ai_search_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "tests/core/similarity/similarity_test_support.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_search_encoder {
namespace {

namespace fs = std::filesystem;
using testing::similarity::noise;
using testing::similarity::norm;
using testing::similarity::write_wav16;

class EncoderFileTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return dir_.path() / name; }
  quillmar::testing::TempDir dir_;
};

TEST(AcousticEncoderTest, MelEdgeBinsAreTheTable) {
  const std::vector<std::uint32_t> expected{0,   3,   6,   9,   12,  16,  20,  24,  28,  33,  38,  44,
                                            50,  56,  63,  71,  79,  88,  97,  107, 118, 130, 143, 157,
                                            172, 188, 205, 224, 244, 266, 289, 314, 342, 371};
  const auto edges = mel_edge_bins();
  EXPECT_EQ(std::vector<std::uint32_t>(edges.begin(), edges.end()), expected);
}

// Silence: before normalisation the bands are ln(1e-8), component 38 is ln(1 + N ÷ 22050),
// every frame is quiet (45 is 1) and all else is 0; the ratios survive the normalisation.
TEST(AcousticEncoderTest, SilenceGivesTheFloorOfEveryBand) {
  const std::vector<float> silent(11025, 0.0f);
  auto v = embed_mono_pcm(silent, kAnalysisRate);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->size(), kComponents);
  const float quiet = (*v)[45];
  ASSERT_GT(quiet, 0.0f);
  for (std::size_t b = 0; b < 32; ++b) {
    EXPECT_EQ((*v)[b], (*v)[0]) << b;
    EXPECT_NEAR((*v)[b] / quiet, -18.420681f, 1e-4f) << b;
  }
  EXPECT_NEAR((*v)[38] / quiet, std::log(1.0f + 11025.0f / 22050.0f), 1e-6f);
  for (std::size_t i = 32; i < 64; ++i) {
    if (i == 38 || i == 45) continue;
    EXPECT_EQ((*v)[i], 0.0f) << i;
  }
}

// A short sound is padded to one frame: 10 ms of quiet noise has every frame quiet, so
// component 38 over component 45 is ln(1 + 1024 ÷ 22050).
TEST(AcousticEncoderTest, TenMillisecondsArePaddedToOneFrame) {
  const std::vector<float> short_sound = noise(220, 0.001f, 3);
  auto v = embed_mono_pcm(short_sound, kAnalysisRate);
  ASSERT_TRUE(v) << v.error();
  EXPECT_NEAR((*v)[38] / (*v)[45], std::log(1.0f + 1024.0f / 22050.0f), 1e-6f);
}

// The loudness envelope shows the frame count: the first frame is silent and the second
// (from sample 512) holds sound, so only two frames give the second half of the envelope.
TEST(AcousticEncoderTest, FrameCountFollowsWholeFrames) {
  struct Case {
    std::size_t samples;
    std::size_t loud_envelope_components;
  };
  for (const Case& c : {Case{1024, 0}, Case{1535, 0}, Case{1536, 8}}) {
    std::vector<float> x(c.samples, 0.0f);
    for (std::size_t i = 1024; i < c.samples; ++i) x[i] = 0.5f;
    auto v = embed_mono_pcm(x, kAnalysisRate);
    ASSERT_TRUE(v) << v.error();
    std::size_t loud = 0;
    for (std::size_t i = 48; i < 64; ++i) loud += (*v)[i] > 0.0f ? 1 : 0;
    EXPECT_EQ(loud, c.loud_envelope_components) << c.samples << " samples";
  }
}

TEST(AcousticEncoderTest, EveryVectorHasUnitLengthOrIsTheFirstAxis) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::vector<float>> inputs{noise(30000, 0.5f, 1), std::vector<float>(5000, 0.0f),
                                         std::vector<float>(3000, 1.0f), {0.25f}};
  std::vector<float> with_nan = noise(4000, 0.3f, 2);
  with_nan[100] = nan;
  inputs.push_back(with_nan);
  std::vector<float> with_inf = noise(4000, 0.3f, 4);
  with_inf[7] = inf;
  inputs.push_back(with_inf);
  for (std::uint32_t rate : {8000u, 22050u, 48000u}) {
    for (const auto& input : inputs) {
      auto v = embed_mono_pcm(input, rate);
      ASSERT_TRUE(v) << v.error();
      ASSERT_EQ(v->size(), kComponents);
      std::vector<float> first_axis(kComponents, 0.0f);
      first_axis[0] = 1.0f;
      if (*v != first_axis) {
        EXPECT_NEAR(norm(*v), 1.0f, 1e-5f) << input.size() << " samples at " << rate;
      }
    }
  }
}

TEST(AcousticEncoderTest, NoSamplesOrNoRateIsAnEmptyPreview) {
  EXPECT_EQ(embed_mono_pcm({}, 44100).error(), "audio preview is empty");
  const std::vector<float> one{0.5f};
  EXPECT_EQ(embed_mono_pcm(one, 0).error(), "audio preview is empty");
}

TEST_F(EncoderFileTest, EqualStereoChannelsGiveTheMonoVector) {
  const std::vector<float> mono = noise(44100, 0.4f, 9);
  std::vector<float> stereo;
  for (float s : mono) {
    stereo.push_back(s);
    stereo.push_back(s);
  }
  write_wav16(file("mono.wav"), mono, 44100, 1);
  write_wav16(file("stereo.wav"), stereo, 44100, 2);
  auto one = embed_audio_region(file("mono.wav"), 0.0f, std::nullopt);
  auto two = embed_audio_region(file("stereo.wav"), 0.0f, std::nullopt);
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(*one, *two);
}

// A ramp of 13 s at 8 kHz shows where a region starts and how long it is.
TEST_F(EncoderFileTest, RegionStartAndDurationRules) {
  constexpr std::uint32_t kRate = 8000;
  std::vector<float> ramp(13 * kRate);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 16000) / 16000.0f - 0.5f;
  write_wav16(file("ramp.wav"), ramp, kRate, 1);
  struct Case {
    float start;
    std::optional<float> duration;
    std::size_t samples;
    std::size_t first_index;
  };
  const Case cases[] = {
      {0.0f, std::nullopt, 12 * kRate, 0},  // absent: 12 s
      {0.0f, 0.01f, 400, 0},                // raised to 0.05 s
      {0.0f, 30.0f, 12 * kRate, 0},         // lowered to 12 s
      {-3.0f, 1.0f, kRate, 0},              // a negative start is 0
      {2.0f, 1.0f, kRate, 2 * kRate},       // frames before the start are passed over
      {12.5f, 2.0f, kRate / 2, 100000},     // cut at the end of the file
  };
  for (const Case& c : cases) {
    auto region = decode_region_mono(file("ramp.wav"), c.start, c.duration);
    ASSERT_TRUE(region) << region.error();
    EXPECT_EQ(region->sample_rate, kRate);
    EXPECT_EQ(region->samples.size(), c.samples) << c.start;
    const float expected = std::round((static_cast<float>(c.first_index % 16000) / 16000.0f - 0.5f) * 32767.0f);
    EXPECT_NEAR(region->samples.front() * 32768.0f, expected, 1.0f) << c.start;
  }
  EXPECT_EQ(decode_region_mono(file("ramp.wav"), 14.0f, std::nullopt).error(), "decoded audio region is empty");
}

TEST_F(EncoderFileTest, UnreadableFilesSayWhy) {
  auto missing = embed_audio_region(file("gone.wav"), 0.0f, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("failed to open audio for similarity embed: ")) << missing.error();
  quillmar::testing::write_file(file("text.wav"), "this is not audio at all, only words and more words");
  auto text = embed_audio_region(file("text.wav"), 0.0f, std::nullopt);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("failed to probe audio for similarity embed: ")) << text.error();
  // A header without samples decodes to nothing.
  write_wav16(file("empty.wav"), {}, 44100, 1);
  EXPECT_EQ(embed_audio_region(file("empty.wav"), 0.0f, std::nullopt).error(), "decoded audio region is empty");
}

}  // namespace
}  // namespace quillmar::ai_search_encoder
