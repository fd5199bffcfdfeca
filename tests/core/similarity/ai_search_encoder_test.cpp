#include "core/similarity/ai_search_encoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/core/audio/audio_test_files.h"
#include "tests/core/similarity/similarity_test_support.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_search_encoder {
namespace {

namespace fs = std::filesystem;
using testing::similarity::noise;
using testing::similarity::norm;
using testing::similarity::write_wav16;

namespace files = quillmar::testing::audio_files;

class EncoderFileTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return dir_.path() / name; }
  quillmar::testing::TempDir dir_;
};

// Stored integer samples of `bits` (8 is unsigned) over their whole range, the same for a seed.
std::vector<std::int64_t> integer_noise(std::size_t samples, int bits, unsigned seed) {
  std::mt19937 generator(seed);
  const std::int64_t top = (std::int64_t{1} << (bits - 1)) - 1;
  std::uniform_int_distribution<std::int64_t> uniform(-top - 1, top);
  std::vector<std::int64_t> out(samples);
  for (auto& v : out) v = uniform(generator);
  return out;
}

// Float samples a little beyond full scale (nothing may clamp them).
std::vector<double> float_noise(std::size_t samples, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.25, 1.25);
  std::vector<double> out(samples);
  for (auto& v : out) v = uniform(generator);
  return out;
}

// Where two lists of floats first differ in their bits; -1 when they are the same.
long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return static_cast<long>(i);
  }
  return -1;
}

void expect_same_answer(const Result<std::vector<float>>& got, const Result<std::vector<float>>& want,
                        const std::string& label) {
  ASSERT_EQ(got.has_value(), want.has_value()) << label << ": " << (got ? want.error() : got.error());
  if (!got) {
    EXPECT_EQ(got.error(), want.error()) << label;
    return;
  }
  EXPECT_EQ(first_difference(*got, *want), -1) << label;
}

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

// Uncompressed WAV is read directly; the same bytes under a name the direct reader does
// not take (".riff") go through the general decoders. Both give the same samples and the
// same vector, to the bit.
TEST_F(EncoderFileTest, UncompressedWavReadDirectlyMatchesTheGeneralDecoders) {
  using files::chunk;
  using files::fmt_body;
  using files::riff;
  constexpr std::size_t kFrames = 30000;  // several read blocks and hand-over batches
  const auto integer_wav = [&](std::uint16_t channels, std::uint32_t rate, int bits, unsigned seed) {
    return riff({chunk("fmt ", fmt_body(1, channels, rate, static_cast<std::uint16_t>(bits))),
                 chunk("data", files::pcm_bytes(integer_noise(kFrames * channels, bits, seed), bits))});
  };
  const auto float_wav = [&](std::uint16_t channels, std::uint32_t rate, int bits, unsigned seed) {
    return riff({chunk("fmt ", fmt_body(3, channels, rate, static_cast<std::uint16_t>(bits))),
                 chunk("data", files::float_bytes(float_noise(kFrames * channels, seed), bits))});
  };
  const std::string s16 = integer_wav(1, 44100, 16, 4);
  std::string cut = s16;
  cut.resize(cut.size() - 1001);  // states more data than it holds, and ends inside a frame
  std::string unpatched = s16;
  unpatched.replace(40, 4, files::le(0, 4));  // a writer that never came back to its header
  struct Case {
    std::string name;
    std::string bytes;
    float start = 0.0f;
    std::optional<float> duration;
  };
  const Case cases[] = {
      {"u8-mono-22050", integer_wav(1, 22050, 8, 1), 0.0f, std::nullopt},
      {"s16-stereo-44100", integer_wav(2, 44100, 16, 2), 0.0f, std::nullopt},
      {"s24-mono-48000", integer_wav(1, 48000, 24, 3), 0.0f, std::nullopt},
      {"s32-stereo-44100", integer_wav(2, 44100, 32, 5), 0.0f, std::nullopt},
      {"f32-mono-44100", float_wav(1, 44100, 32, 6), 0.0f, std::nullopt},
      {"f64-stereo-48000", float_wav(2, 48000, 64, 7), 0.0f, std::nullopt},
      {"extensible-s24-stereo-96000",
       riff({chunk("fmt ", files::extensible_fmt_body(1, 2, 96000, 24)),
             chunk("data", files::pcm_bytes(integer_noise(kFrames * 2, 24, 8), 24))}),
       0.0f, std::nullopt},
      {"s16-region", s16, 0.2f, 0.3f},
      {"s16-region-past-the-end", s16, 5.0f, std::nullopt},
      {"s16-cut-short", cut, 0.0f, std::nullopt},
      {"s16-unpatched-size", unpatched, 0.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    files::write_bytes(file(c.name + ".wav"), c.bytes);
    files::write_bytes(file(c.name + ".riff"), c.bytes);
    auto direct = decode_region_mono(file(c.name + ".wav"), c.start, c.duration);
    auto general = decode_region_mono(file(c.name + ".riff"), c.start, c.duration);
    ASSERT_EQ(direct.has_value(), general.has_value()) << c.name;
    if (direct) {
      EXPECT_EQ(direct->sample_rate, general->sample_rate) << c.name;
      EXPECT_EQ(first_difference(direct->samples, general->samples), -1) << c.name;
    } else {
      EXPECT_EQ(direct.error(), general.error()) << c.name;
    }
    expect_same_answer(embed_audio_region(file(c.name + ".wav"), c.start, c.duration),
                       embed_audio_region(file(c.name + ".riff"), c.start, c.duration), c.name);
  }
}

// The pipeline hands out each queued region's own answer (the one embed_audio_region
// gives, failures included) in the order they were queued; what it clears never comes out.
TEST_F(EncoderFileTest, PipelineHandsOutEachRegionsOwnAnswerInOrder) {
  write_wav16(file("a.wav"), noise(30000, 0.4f, 1), 44100, 1);
  write_wav16(file("b.wav"), noise(20000, 0.3f, 2), 48000, 2);
  write_wav16(file("c.riff"), noise(25000, 0.5f, 3), 44100, 1);  // the general decoders' way
  struct Region {
    fs::path path;
    float start = 0.0f;
    std::optional<float> duration;
  };
  const std::vector<Region> regions = {
      {file("a.wav"), 0.0f, std::nullopt},    {file("gone.wav"), 0.0f, std::nullopt},
      {file("c.riff"), 0.0f, std::nullopt},   {file("a.wav"), 0.1f, 0.2f},
      {file("b.wav"), 5.0f, std::nullopt},    {file("b.wav"), 0.0f, std::nullopt},
  };
  const auto label = [](const Region& r) { return r.path.filename().string() + "@" + std::to_string(r.start); };
  RegionPipeline pipeline;
  for (const Region& r : regions) pipeline.submit(r.path, r.start, r.duration);
  for (const Region& r : regions) {
    expect_same_answer(pipeline.take(), embed_audio_region(r.path, r.start, r.duration), label(r));
  }

  pipeline.submit(file("a.wav"), 0.0f, std::nullopt);
  pipeline.submit(file("c.riff"), 0.0f, std::nullopt);
  pipeline.clear();
  pipeline.submit(file("b.wav"), 0.0f, std::nullopt);
  expect_same_answer(pipeline.take(), embed_audio_region(file("b.wav"), 0.0f, std::nullopt), "after clear");
  EXPECT_FALSE(pipeline.take());  // nothing left queued
  // Regions still queued when the pipeline goes are dropped.
  pipeline.submit(file("a.wav"), 0.0f, std::nullopt);
  pipeline.submit(file("c.riff"), 0.0f, std::nullopt);
}

}  // namespace
}  // namespace quillmar::ai_search_encoder
