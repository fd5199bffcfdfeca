/*
 * Feeds generated audio through the X-ray analysis and checks the four band values it yields per
 * channel and column. Whole-file tests go through generate_xray_waveform; others drive
 * StreamAnalyzer directly, where frames are pushed, analysed as they fill up and closed by finish,
 * which also handles the incomplete rest. The last test fills a strip by hand and checks how
 * columns are merged and turned into colours.
 */
#include "core/waveform/xray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::xray {
namespace {

namespace af = testing::audio_files;

// A mono float WAV of `frames` samples from `sample`.
template <typename Sample>
std::filesystem::path float_wav(const std::filesystem::path& path, std::uint32_t rate, std::size_t frames,
                                Sample&& sample) {
  std::vector<double> values(frames);
  for (std::size_t i = 0; i < frames; ++i) values[i] = sample(i);
  af::write_bytes(path, af::riff({af::chunk("fmt ", af::fmt_body(3, 1, rate, 32)),
                                  af::chunk("data", af::float_bytes(values, 32))}));
  return path;
}

// On a tie the lowest band wins, so silence would pass as band 0; the tone test therefore checks
// the level as well.
std::size_t loudest_band(const BandValues& bands) {
  return static_cast<std::size_t>(std::max_element(bands.begin(), bands.end()) - bands.begin());
}

TEST(XRay, ATonePutsItsEnergyInItsBand) {
  testing::TempDir dir;
  struct Case {
    double frequency;
    std::size_t band;
  };
  for (const Case c : {Case{100, 0}, Case{1000, 1}, Case{4000, 2}, Case{12000, 3}}) {
    const auto path = float_wav(dir.path() / "tone.wav", 48000, 48000, [&](std::size_t i) {
      return 0.5 * std::sin(2.0 * M_PI * c.frequency * static_cast<double>(i) / 48000.0);
    });
    auto strip = generate_xray_waveform(path.string(), 8);
    ASSERT_TRUE(strip) << strip.error();
    EXPECT_EQ(strip->sample_rate, 48000u);
    EXPECT_DOUBLE_EQ(strip->duration, 1.0);
    ASSERT_EQ(strip->channels.size(), 1u);
    ASSERT_EQ(strip->channels[0].columns.size(), 8u);
    // The middle columns (away from the zero-completed last frame).
    for (std::size_t column = 1; column < 7; ++column) {
      const auto& bands = strip->channels[0].columns[column];
      EXPECT_EQ(loudest_band(bands), c.band) << c.frequency << " Hz, column " << column;
      // Bands hold scaled values, not the amplitude: the tone itself only reaches 0.5.
      EXPECT_GT(bands[c.band], 0.9f) << c.frequency << " Hz";
    }
  }
}

TEST(XRay, FrameCountsFollowTheHop) {
  const auto plan = forward_fft_plan();
  struct Case {
    std::size_t samples;
    std::size_t frames;
  };
  // 1000 samples: only the final zero-completed frame; after a full frame at least 1536
  // samples are left for the final one; 10 000: 16 full frames and one more.
  for (const Case c : {Case{1000, 1}, Case{2048, 2}, Case{2560, 3}, Case{10000, 17}}) {
    // Frames hold 2048 samples and start 512 apart. 2560 samples fill two, from 0 and from 512,
    // and the zero-completed one makes three. For 10000, (10000 - 2048) / 512 = 15.5 gives 16 full
    // frames, 17 in total.
    StreamAnalyzer analyzer(2, 48000, plan);
    for (std::size_t i = 0; i < c.samples; ++i) {
      const float frame[2] = {0.25f, -0.25f};
      analyzer.push_frame(frame);
      analyzer.process_available(false);
    }
    auto frames = std::move(analyzer).finish();
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[0].size(), c.frames) << c.samples;
    EXPECT_EQ((*frames)[1].size(), c.frames) << c.samples;
  }
  // Nothing pushed: no frame is analysed at all.
  StreamAnalyzer empty(1, 48000, plan);
  auto none = std::move(empty).finish();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No decodable audio frames found");
}

TEST(XRay, BandEdgesAndNonFiniteSamples) {
  const auto plan = forward_fft_plan();
  // White-ish noise: at 8 kHz the high band has no bins; at 44.1 kHz it has.
  std::vector<float> noise(2048);
  std::uint32_t state = 1;
  for (float& s : noise) {
    // A fixed seed and unsigned wrap-around give the same noise on each run. The top 24 bits fit a
    // float exactly and land from -0.5 up to, but not including, 0.5.
    state = state * 1664525u + 1013904223u;
    s = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  // A sample rate carries frequencies up to half of it: 4000 and 8000 Hz leave the high band
  // without bins, 22050 Hz does not.
  EXPECT_EQ(analyze_frame(noise, 8000, *plan)[3], 0.0f);
  EXPECT_EQ(analyze_frame(noise, 16000, *plan)[3], 0.0f);
  EXPECT_GT(analyze_frame(noise, 44100, *plan)[3], 0.0f);

  // A NaN or an infinite sample counts as silence.
  StreamAnalyzer analyzer(1, 48000, plan);
  // Mono, so the address of one float is a whole frame. Left in place, a NaN would spread through
  // the transform into the bins and from there into the bands.
  for (const float s : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f}) {
    analyzer.push_frame(&s);
  }
  auto frames = std::move(analyzer).finish();
  ASSERT_TRUE(frames);
  EXPECT_EQ((*frames)[0][0], (BandValues{0, 0, 0, 0}));
}

TEST(XRay, StripsOfShortAndSilentFiles) {
  testing::TempDir dir;
  const auto short_file = float_wav(dir.path() / "short.wav", 48000, 1000, [](std::size_t i) {
    return 0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0);
  });
  auto strip = generate_xray_waveform(short_file.string(), 5);
  ASSERT_TRUE(strip) << strip.error();
  ASSERT_EQ(strip->channels[0].columns.size(), 5u);
  // 1000 samples make a single analysis frame, which has to serve all five columns, so they are
  // equal.
  for (const auto& column : strip->channels[0].columns) EXPECT_EQ(column, strip->channels[0].columns[0]);
  EXPECT_FLOAT_EQ(*std::max_element(strip->channels[0].columns[0].begin(), strip->channels[0].columns[0].end()), 1.0f);

  const auto silent = float_wav(dir.path() / "silent.wav", 48000, 5000, [](std::size_t) { return 0.0; });
  strip = generate_xray_waveform(silent.string(), 0);  // at least one column
  ASSERT_TRUE(strip) << strip.error();
  ASSERT_EQ(strip->channels[0].columns.size(), 1u);
  // Scaling by the loudest value must not divide by zero: silence stays 0 and is drawn black, with
  // alpha still following the intensity.
  EXPECT_EQ(strip->channels[0].columns[0], (BandValues{0, 0, 0, 0}));
  EXPECT_EQ(XRayWaveform::shader_color(strip->channels[0].columns[0], 0.5f), (XRayColor{0, 0, 0, 0.5f}));
}

TEST(XRay, FailuresNameTheirCause) {
  testing::TempDir dir;
  auto missing = generate_xray_waveform((dir.path() / "missing.wav").string(), 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "File not found: " + (dir.path() / "missing.wav").string());

  af::write_bytes(dir.path() / "junk.wav", "not audio at all");
  auto junk = generate_xray_waveform((dir.path() / "junk.wav").string(), 10);
  ASSERT_FALSE(junk);
  EXPECT_THAT(junk.error(), ::testing::StartsWith("识别音频格式失败："));

  // A WAV with a header and no samples decodes no packet at all.
  af::write_bytes(dir.path() / "empty.wav",
                  af::riff({af::chunk("fmt ", af::fmt_body(1, 1, 48000, 16)), af::chunk("data", "")}));
  // The format is recognised here, so the failure comes later and has the same text as finish
  // gives when nothing was pushed.
  auto empty = generate_xray_waveform((dir.path() / "empty.wav").string(), 10);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No decodable audio frames found");
}

TEST(XRay, ARateChangeBetweenPacketsIsRefused) {
  testing::TempDir dir;
  const auto a = float_wav(dir.path() / "a.wav", 48000, 4800, [](std::size_t i) { return 0.1 * (i % 7); });
  const auto b = float_wav(dir.path() / "b.wav", 44100, 4410, [](std::size_t i) { return 0.1 * (i % 5); });
  // Two MP3 streams of different rates one after the other in one file.
  const auto a_mp3 = dir.path() / "a.mp3";
  const auto b_mp3 = dir.path() / "b.mp3";
  ASSERT_EQ(af::ffmpeg({"-i", a.string(), a_mp3.string()}), "");
  ASSERT_EQ(af::ffmpeg({"-i", b.string(), b_mp3.string()}), "");
  const auto joined = dir.path() / "joined.mp3";
  // Each MP3 frame carries its own header with the sample rate, so plain joining gives a decodable
  // file whose rate changes from 48000 to 44100 midway.
  af::write_bytes(joined, af::read_bytes(a_mp3) + af::read_bytes(b_mp3));
  auto strip = generate_xray_waveform(joined.string(), 10);
  ASSERT_FALSE(strip);
  EXPECT_EQ(strip.error(), "Audio packets changed channel layout or sample rate");
}

TEST(XRay, AggregationAndColours) {
  XRayWaveform strip;
  strip.channels.resize(1);
  // Column i holds the value i, so an output directly names the column that won its window.
  for (int i = 0; i < 10; ++i) strip.channels[0].columns.push_back(BandValues{static_cast<float>(i), 0, 0, 0});
  // Windows 0–2, 2–4, 5–7, 7–9 (ends inclusive): each output is its window's maximum.
  auto low = [](const std::vector<BandValues>& out) {
    std::vector<float> values;
    for (const auto& bands : out) values.push_back(bands[0]);
    return values;
  };
  EXPECT_THAT(low(strip.aggregate_band_values(0, 0, 10, 4)), ::testing::ElementsAre(2, 4, 7, 9));
  EXPECT_THAT(low(strip.aggregate_band_values_reversed(0, 0, 10, 4)), ::testing::ElementsAre(9, 7, 4, 2));
  // An end past the last column is cut to 10, which leaves columns 8 and 9. In the next check a
  // single column is repeated for three outputs.
  EXPECT_THAT(low(strip.aggregate_band_values(0, 8, 50, 2)), ::testing::ElementsAre(8, 9));
  EXPECT_THAT(low(strip.aggregate_band_values(0, 3, 4, 3)), ::testing::ElementsAre(3, 3, 3));
  // In turn: a channel that does not exist, an empty range, zero outputs, and a start just past
  // the last column.
  for (const auto& empty : {strip.aggregate_band_values(1, 0, 10, 4), strip.aggregate_band_values(0, 5, 5, 4),
                            strip.aggregate_band_values(0, 0, 10, 0), strip.aggregate_band_values(0, 10, 12, 1)}) {
    EXPECT_TRUE(empty.empty());
  }

  struct Case {
    BandValues bands;
    float intensity;
    XRayColor color;
  };
  // The intensity is clamped to 0..1 and becomes alpha alone: -1 gives 0, 3 gives 1, and at 0.5
  // the red stays at full strength.
  const std::vector<Case> cases = {
      {{1, 0, 0, 0}, 0.5f, {1, 0.2f, 0.05f, 0.5f}},
      {{0, 0, 0, 1}, -1.0f, {0.8f / 1.0f, 0.8f, 1, 0}},
      {{0, 1, 0, 0}, 3.0f, {0.2f, 1, 0.05f, 1}},
      {{0, 0, 2, 0}, 1.0f, {0.2f, 0.02f, 1, 1}},  // band values clamp to 1
  };
  for (const auto& c : cases) {
    const auto color = XRayWaveform::shader_color(c.bands, c.intensity);
    EXPECT_NEAR(color.red, c.color.red, 1e-6);
    EXPECT_NEAR(color.green, c.color.green, 1e-6);
    EXPECT_NEAR(color.blue, c.color.blue, 1e-6);
    EXPECT_EQ(color.alpha, c.color.alpha);
  }
}

}  // namespace
}  // namespace quillmar::xray
