// Zones made from generated WAV, FLAC and MP3 files, and a spectral source analysed from a
// sine that plays that sine back.
#include "core/instruments/instrument_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/core/instruments/instrument_test_support.h"
#include "tests/support/test_env.h"

namespace quillmar::instrument_sources {
namespace {

namespace af = testing::audio_files;

// Each test gets a new fixture and so its own directory, which lets file names repeat between
// tests.
class InstrumentSourcesTest : public ::testing::Test {
 protected:
  // The test signal (distinct channels) in the container of `name`'s extension.
  std::filesystem::path make(const std::string& name, std::uint16_t channels) {
    // Keyed by channel count alone, so the stereo WAV, FLAC and MP3 cases all derive from one
    // signal, written on first use.
    const auto wav = dir_.path() / ("source-" + std::to_string(channels) + ".wav");
    if (!std::filesystem::exists(wav)) af::write_pcm16_wav(wav, 4800, channels);
    const auto path = dir_.path() / name;
    if (path.extension() == ".wav") {
      // copy_file throws when the target exists, so a WAV name can be made only once per test.
      std::filesystem::copy_file(wav, path);
    } else {
      // ffmpeg picks the output format from the extension of the target path.
      EXPECT_EQ(af::ffmpeg({"-i", wav.string(), path.string()}), "");
    }
    return path;
  }
  testing::TempDir dir_;
};

TEST_F(InstrumentSourcesTest, ZonesFromFilesKeepTheChannelsInPairs) {
  struct Case {
    std::string name;
    std::uint16_t channels;
    bool stereo;
    // Pairs after the first two channels: six channels give (6 - 2) / 2 = 2.
    std::size_t extra_pairs;
  };
  // MP3 carries at most two channels.
  const std::vector<Case> cases = {
      {"mono.wav", 1, false, 0}, {"stereo.wav", 2, true, 0}, {"six.wav", 6, true, 2},
      {"mono.flac", 1, false, 0}, {"stereo.flac", 2, true, 0}, {"six.flac", 6, true, 2},
      {"mono.mp3", 1, false, 0}, {"stereo.mp3", 2, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = make(c.name, c.channels);
    // The expected samples come from decoding the same file, not from the generated signal, so
    // even lossy MP3 can be compared for exact equality.
    auto decoded = audio_convert::decode_to_f32_interleaved(path);
    ASSERT_TRUE(decoded) << decoded.error();
    auto zone = zone_from_file(path);
    ASSERT_TRUE(zone) << zone.error();
    const auto& buffer = *zone->buffer;
    const std::size_t frames = decoded->samples.size() / c.channels;
    EXPECT_EQ(buffer.frames(), frames);
    EXPECT_EQ(buffer.sample_rate, decoded->sample_rate);
    EXPECT_EQ(buffer.right.has_value(), c.stereo);
    // Fatal on a mismatch, because the loop below indexes this many pairs.
    ASSERT_EQ(buffer.extra_pairs.size(), c.extra_pairs);
    // Channel c of frame 100 in its place.
    const std::size_t f = 100;
    // Interleaved samples put channel n of frame f at f * channels + n. With six channels, frame
    // 100 has left at 600, right at 601, and the extra pairs at 602/603 and 604/605.
    EXPECT_EQ(buffer.left[f], decoded->samples[f * c.channels]);
    if (c.stereo) {
      EXPECT_EQ((*buffer.right)[f], decoded->samples[f * c.channels + 1]);
    }
    for (std::size_t p = 0; p < c.extra_pairs; ++p) {
      EXPECT_EQ(buffer.extra_pairs[p].first[f], decoded->samples[f * c.channels + 2 + 2 * p]);
      EXPECT_EQ(buffer.extra_pairs[p].second[f], decoded->samples[f * c.channels + 3 + 2 * p]);
    }
    EXPECT_EQ(zone->name, c.name);
    EXPECT_EQ(zone->source_path, path.string());
    EXPECT_EQ(zone->region_start, 0u);
    // The region runs from 0 to the frame count, so a new zone covers the whole file.
    EXPECT_EQ(zone->region_end, frames);
    EXPECT_EQ(zone->loop_mode, 0u);
    EXPECT_EQ(zone->fade_in + zone->fade_out, 0u);
    EXPECT_EQ(std::vector<int>({zone->root_note, zone->low_note, zone->high_note}), std::vector<int>({60, 0, 127}));
  }
}

TEST_F(InstrumentSourcesTest, UnreadableAndRefusedFilesAnswerWhy) {
  const auto broken = dir_.path() / "broken.wav";
  // Begins like a WAV file but has no usable format or data chunk behind the header.
  af::write_bytes(broken, "RIFF....WAVEjunk");
  auto unreadable = zone_from_file(broken);
  ASSERT_FALSE(unreadable);
  EXPECT_FALSE(unreadable.error().empty());

  const auto nan_file = dir_.path() / "nan.wav";
  // The container is well formed and only the middle sample is NaN, so the refusal has to come
  // from looking at the sample values.
  af::write_bytes(nan_file, af::riff({af::chunk("fmt ", af::fmt_body(3, 1, 48000, 32)),
                                      af::chunk("data", af::float_bytes({0.1, std::nan(""), 0.2}, 32))}));
  auto refused = zone_from_file(nan_file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "采样 zone 包含非有限样本");
}

TEST_F(InstrumentSourcesTest, ASpectralSourceFromASinePlaysThatSine) {
  constexpr std::uint32_t kRate = 48000;
  std::vector<float> sine(2 * kRate);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    // The phase is computed from the index in double precision, so no rounding error builds up
    // over the 96000 samples.
    sine[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / kRate));
  }
  const auto path = dir_.path() / "sine.wav";
  std::vector<double> values(sine.begin(), sine.end());
  af::write_bytes(path, af::riff({af::chunk("fmt ", af::fmt_body(3, 1, kRate, 32)),
                                  af::chunk("data", af::float_bytes(values, 32))}));
  auto prepared = spectral_source_from_file(path);
  ASSERT_TRUE(prepared) << prepared.error();
  const auto& cache = *prepared->cache;
  EXPECT_EQ(cache.fft_size, kAnalysisFftSize);
  EXPECT_EQ(cache.hop, kAnalysisHop);
  // Rounded up, so a partial last hop still has a frame: 10 samples with a hop of 4 would give (10
  // + 3) / 4 = 3.
  EXPECT_EQ(cache.frames.size(), (sine.size() + kAnalysisHop - 1) / kAnalysisHop);
  // A real signal's spectrum needs only the bins from zero to half the sample rate, both included:
  // 8 points would give 5.
  EXPECT_EQ(cache.frames[0].magnitudes.size(), kAnalysisFftSize / 2 + 1);
  ASSERT_TRUE(prepared->synthesis) << "prepared for its geometry on this thread";

  // Runs at the file's own rate, so the sine should come back at 440 Hz.
  synth_spectral::SpectralMorphEngine engine(kRate);
  (void)engine.set_source_arc(std::move(*prepared));
  // 48000 floats are 24000 stereo frames, half a second.
  std::vector<float> out(2 * kRate / 2);
  engine.render_interleaved_channels(out, 2);
  const auto left = instruments::testing::channel_of(out, 2, 0);
  // Drops the first 8192 frames, about 0.17 s, so the onset does not affect the measurement. The
  // remaining 15808 frames hold about 145 periods of the sine.
  const std::vector<float> settled(left.begin() + 8192, left.end());
  EXPECT_NEAR(instruments::testing::measured_frequency(settled, kRate), 440.0, 2.0);
  // Checks only that there is real output: a sine of amplitude 0.5 has an RMS near 0.35, so this
  // floor does not test the level.
  EXPECT_GT(instruments::testing::rms(settled), 0.01);
}

}  // namespace
}  // namespace quillmar::instrument_sources
