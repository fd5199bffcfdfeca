/*
 * Checks sample rate conversion and the conversion of files for a DAW that is built around it.
 * Tables first pin the planned output length and its refusals, and the render tests then hold each
 * reading route to that length. Further tests compare the streamed and in-memory routes sample by
 * sample and measure how pure a resampled sine stays. The last part covers reading frame counts
 * from WAV headers and the cached conversion, which must reuse a file while its source is
 * unchanged.
 */
#include "core/audio/resample.h"
#include "core/audio/transfer_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/wav_writer.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_convert {
namespace {

namespace af = testing::audio_files;

// The length is frames × out_rate / in_rate, rounded to nearest. There is no minimum of one frame:
// a single frame from 96 kHz to 8 kHz is 1 / 12 and rounds to 0, which is a valid plan and not an
// error. An input of zero frames, by contrast, is refused.
TEST(ResamplePlan, ShapesAndRefusals) {
  struct Case {
    std::uint32_t in_rate;
    std::uint16_t channels;
    std::uint64_t frames;
    std::uint32_t out_rate;
    std::uint64_t out_frames;  // when no error
    std::string error_prefix;
  };
  // The last row has equal rates, so the frame count itself fits; it is the multiplication of 2^62
  // frames by 65535 channels that overflows 64 bits and has to be caught.
  for (const Case& c : std::vector<Case>{
           {48000, 2, 48000, 44100, 44100, ""},
           {44100, 1, 1, 48000, 1, ""},
           {96000, 1, 1, 8000, 0, ""},
           {48000, 1, 3, 72000, 5, ""},  // 4.5 rounds away from zero
           {44100, 6, 1234, 44100, 1234, ""},
           {0, 1, 10, 48000, 0, "源音频采样率无效。"},
           {48000, 0, 10, 44100, 0, "源音频声道数无效。"},
           {48000, 1, 0, 44100, 0, "音频文件没有可重采样的采样数据。"},
           {48000, 65535, std::uint64_t{1} << 62, 48000, 0, "重采样输出采样数量过大："},
       }) {
    SCOPED_TRACE(::testing::Message() << c.in_rate << " " << c.frames << " -> " << c.out_rate);
    auto plan = resample_plan_for_shape(c.in_rate, c.channels, c.frames, c.out_rate);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(plan) << plan.error();
      EXPECT_EQ(plan->output_frames, c.out_frames);
      EXPECT_EQ(plan->output_samples, c.out_frames * c.channels);
      EXPECT_EQ(plan->same_rate, c.in_rate == c.out_rate);
    } else {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().rfind(c.error_prefix, 0), 0u) << plan.error();
    }
  }
  // The product does not fit in 64 bits here, so the count stops at the largest value instead of
  // wrapping round to a small one.
  EXPECT_EQ(resampled_frame_count(1, ~std::uint64_t{0}, 4000000000u), ~std::uint64_t{0});
}

class ResampledRender : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

// Each case runs through four routes that must agree on the length from resampled_frame_count. A
// route that stops early or forgets to flush its filter would come out short.
TEST_F(ResampledRender, ExactLengthsOnEveryRoute) {
  struct Case {
    std::uint32_t in_rate;
    std::size_t frames;
    std::uint16_t channels;
    std::uint32_t out_rate;
  };
  const auto wav = dir_.path() / "in.wav";
  const auto flac = dir_.path() / "in.flac";
  struct Route {
    std::filesystem::path source;
    ResampleRoute route;
    const char* name;
  };
  // Native blocks, the decoder's two passes, and the whole decode the passes fall back to.
  const std::vector<Route> routes = {{wav, ResampleRoute::Automatic, "native"},
                                     {flac, ResampleRoute::Automatic, "decoder stream"},
                                     {flac, ResampleRoute::InMemory, "in memory (decoder)"},
                                     {wav, ResampleRoute::InMemory, "in memory (native)"}};
  // The cases include one-frame inputs, a rise of more than four times (7000 frames become 30476),
  // lengths that need rounding (1500 becomes 1378 from 1378.125) and equal rates.
  for (const Case& c : std::vector<Case>{{48000, 48000, 2, 44100},
                                         {48000, 1500, 1, 44100},
                                         {44100, 1, 1, 48000},
                                         {96000, 1, 1, 8000},
                                         {22050, 7000, 2, 96000},
                                         {44100, 3000, 2, 44100}}) {
    SCOPED_TRACE(::testing::Message() << c.in_rate << " " << c.frames << " -> " << c.out_rate);
    af::write_pcm16_wav(wav, c.frames, c.channels, c.in_rate);
    // The FLAC of the previous case is still there, and without -y ffmpeg would not overwrite it.
    ASSERT_EQ(af::ffmpeg({"-y", "-i", wav.string(), "-c:a", "flac", flac.string()}), "");
    const std::uint64_t expected = resampled_frame_count(c.in_rate, c.frames, c.out_rate);
    for (const Route& r : routes) {
      SCOPED_TRACE(r.name);
      const auto out = dir_.path() / "out.wav";
      auto rendered = create_resampled_wav(r.source, out, c.out_rate, r.route);
      ASSERT_TRUE(rendered) << rendered.error();
      if (expected == 0) {  // a valid WAV with an empty data chunk
        // An output of no frames is still a file, exactly one header long. Its size is checked
        // instead of its probed header, and the rest of the loop is skipped.
        EXPECT_EQ(std::filesystem::file_size(out), kWavHeaderSize);
        continue;
      }
      auto header = probe_audio_header(out);
      ASSERT_TRUE(header) << header.error();
      EXPECT_EQ(header->sample_rate, c.out_rate);
      EXPECT_EQ(header->channels, c.channels);
      EXPECT_EQ(header->frames, expected);
    }
    // After four renders to the same name only that one output remains, so no route leaves a
    // temporary file behind.
    EXPECT_EQ(af::folder_names(dir_.path()), (std::vector<std::string>{"in.flac", "in.wav", "out.wav"}));
  }
}

TEST_F(ResampledRender, InMemoryRouteGivesTheStreamedSamples) {
  const auto wav = dir_.path() / "in.wav";
  const auto flac = dir_.path() / "in.flac";
  af::write_pcm16_wav(wav, 30000, 2, 48000);
  ASSERT_EQ(af::ffmpeg({"-i", wav.string(), "-c:a", "flac", flac.string()}), "");
  const auto streamed = dir_.path() / "streamed.wav";
  const auto whole = dir_.path() / "whole.wav";
  // Both routes are named outright, so the comparison does not depend on what Automatic would
  // choose for a FLAC.
  ASSERT_TRUE(create_resampled_wav(flac, streamed, 44100, ResampleRoute::DecoderStream));
  ASSERT_TRUE(create_resampled_wav(flac, whole, 44100, ResampleRoute::InMemory));
  auto a = decode_to_f32_interleaved(streamed);
  auto b = decode_to_f32_interleaved(whole);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->samples.size(), b->samples.size());
  // The two routes may round differently in their last bits, so two steps of a 24-bit scale are
  // allowed.
  for (std::size_t i = 0; i < a->samples.size(); ++i) ASSERT_NEAR(a->samples[i], b->samples[i], 2.0 / 8388608.0) << i;
}

// With equal rates the samples must come through unfiltered. The 16-bit source values fit in a
// wider output without rounding, so the check allows only float-level differences.
TEST_F(ResampledRender, EqualRatesCopyTheSamples) {
  const auto wav = dir_.path() / "in.wav";
  af::write_pcm16_wav(wav, 2000, 2, 44100);
  const auto out = dir_.path() / "out.wav";
  ASSERT_TRUE(create_resampled_wav(wav, out, 44100));
  auto in = decode_to_f32_interleaved(wav);
  auto copy = decode_to_f32_interleaved(out);
  ASSERT_TRUE(in && copy);
  ASSERT_EQ(in->samples.size(), copy->samples.size());
  for (std::size_t i = 0; i < in->samples.size(); ++i) ASSERT_FLOAT_EQ(in->samples[i], copy->samples[i]) << i;
}

// Residual after the best-fitting 1 kHz sine, relative to the signal, in dB.
double thd_plus_noise_db(const std::vector<float>& x, double rate, double frequency) {
  // These sums form the least-squares equations for a sine and a cosine at the given frequency.
  // Fitting both finds the amplitude and the phase, so a delay or gain change in the resampler
  // does not count as distortion.
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
  }
  // Solves the two-by-two system by Cramer's rule: a is the sine part and b the cosine part of the
  // best fit.
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double signal = 0, residual = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
    const double fit = a * std::sin(w) + b * std::cos(w);
    signal += fit * fit;
    residual += (x[i] - fit) * (x[i] - fit);
  }
  // Both sums are powers, hence the factor 10: a residual of 1e-10 of the signal gives -100 dB.
  return 10.0 * std::log10(residual / signal);
}

TEST_F(ResampledRender, SineKeepsItsPurityFrom48kTo44k1) {
  std::vector<double> values(48000);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0);
  }
  const auto wav = dir_.path() / "sine.wav";
  // Format 3 is 32-bit float. A 16-bit source would spoil the measurement, since its own rounding
  // noise lies near -92 dB for a half-scale sine, above the -100 dB limit.
  af::write_bytes(wav, af::riff({af::chunk("fmt ", af::fmt_body(3, 1, 48000, 32)),
                                 af::chunk("data", af::float_bytes(values, 32))}));
  const auto out = dir_.path() / "out.wav";
  ASSERT_TRUE(create_resampled_wav(wav, out, 44100));
  auto decoded = decode_to_f32_interleaved(out);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->samples.size(), 44100u);
  // Away from the ends, where the filter sees the signal start and stop.
  const std::vector<float> middle(decoded->samples.begin() + 4410, decoded->samples.end() - 4410);
  // The slice drops 4410 samples, 0.1 s, at each end and leaves 35280 for the fit.
  EXPECT_LT(thd_plus_noise_db(middle, 44100.0, 1000.0), -100.0);
}

// Covers a refusal for a bad argument and a refusal for a source that cannot be decoded. Neither
// may leave an output or a temporary file.
TEST_F(ResampledRender, RefusalsLeaveNoFile) {
  const auto wav = dir_.path() / "in.wav";
  af::write_pcm16_wav(wav, 100, 1);
  auto zero = create_resampled_wav(wav, dir_.path() / "out.wav", 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "目标采样率无效。");
  const auto junk = dir_.path() / "junk.mp3";
  af::write_bytes(junk, std::string(4096, '\x55'));
  EXPECT_FALSE(create_resampled_wav(junk, dir_.path() / "out.wav", 44100));
  EXPECT_EQ(af::folder_names(dir_.path()), (std::vector<std::string>{"in.wav", "junk.mp3"}));
}

TEST(TransferFrameInfo, HeaderTable) {
  testing::TempDir dir;
  const std::string fmt24 = af::chunk("fmt ", af::fmt_body(1, 2, 48000, 24));
  // A frame here is 2 channels × 3 bytes, so 6000 bytes of data are 1000 frames.
  const std::string data = af::chunk("data", std::string(6000, '\0'));
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<audio_file_utils::FrameInfo> info;
  };
  // The extension is matched without regard to case, and a chunk ahead of the format chunk is
  // skipped. No result is given when data comes before the format, when either chunk is missing or
  // too short, or when the file ends inside the header. The .rf64 row holds the same bytes as the
  // first one, so its extension alone rules it out.
  for (const Case& c : std::vector<Case>{
           {"a.wav", af::riff({fmt24, data}), audio_file_utils::FrameInfo{1000, 48000, 2}},
           {"b.BWF", af::riff({af::chunk("LIST", "xyz"), fmt24, data}), audio_file_utils::FrameInfo{1000, 48000, 2}},
           {"c.wav", af::riff({data, fmt24}), std::nullopt},
           {"d.rf64", af::riff({fmt24, data}), std::nullopt},
           {"e.wav", af::riff({fmt24}), std::nullopt},
           {"f.wav", af::riff({af::chunk("fmt ", "short"), data}), std::nullopt},
           {"g.wav", "RIFF", std::nullopt},
       }) {
    af::write_bytes(dir.path() / c.name, c.bytes);
    EXPECT_EQ(audio_file_utils::audio_frame_info(dir.path() / c.name), c.info) << c.name;
  }
  // A file that cannot be opened gives an empty result like any unusable header, so callers cannot
  // tell the two apart.
  EXPECT_EQ(audio_file_utils::audio_frame_info(dir.path() / "missing.wav"), std::nullopt);
  EXPECT_EQ(audio_file_utils::stable_path_hash16(""), "cbf29ce484222325");
}

TEST(TransferConversion, CachesBySourceStateAndResamplesToTheSession) {
  testing::ScopedHome home;
  testing::TempDir dir;
  const auto wav = dir.path() / "Boom.wav";
  af::write_pcm16_wav(wav, 4800, 1, 48000);
  // The test writes only Boom.wav, so names such as Boom.Rf64 have no file behind them. They still
  // succeed with an empty result, meaning no conversion is needed: the extension settles it before
  // any file is read.
  for (const char* name : {"Boom.WAV", "Boom.Rf64", "Boom.bwf", "Boom.wave"}) {
    auto unchanged = audio_file_utils::convert_for_daw_if_needed(dir.path() / name);
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(*unchanged) << name;
  }
  const auto flac = dir.path() / "Boom.flac";
  ASSERT_EQ(af::ffmpeg({"-i", wav.string(), "-c:a", "flac", flac.string()}), "");
  // There are two layers to check: the outer result reports failure, and the inner optional is
  // empty when the source can be used as it is. Hence the double dereference for the path.
  auto first = audio_file_utils::convert_for_daw_if_needed(flac);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  const auto cached_time = std::filesystem::last_write_time(**first);
  auto again = audio_file_utils::convert_for_daw_if_needed(flac);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **first);
  // An unchanged write time shows that the second call reused the cached file and did not render
  // it again under the same name.
  EXPECT_EQ(std::filesystem::last_write_time(**again), cached_time);
  const auto folder = (*first)->parent_path();
  EXPECT_EQ(af::folder_names(folder).size(), 1u);

  auto same_rate = audio_file_utils::convert_for_daw_session_if_needed(wav, 48000);
  ASSERT_TRUE(same_rate);
  EXPECT_FALSE(*same_rate);
  // A session rate of 0 asks for no conversion and is not an error here, whereas
  // create_resampled_wav refuses a target rate of 0.
  auto no_rate = audio_file_utils::convert_for_daw_session_if_needed(wav, 0);
  ASSERT_TRUE(no_rate);
  EXPECT_FALSE(*no_rate);
  auto session = audio_file_utils::convert_for_daw_session_if_needed(flac, 44100);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(*session);
  EXPECT_TRUE((*session)->filename().native().ends_with("_44100Hz.wav"));
  // 4800 frames at 48 kHz become 4410 at 44.1 kHz.
  EXPECT_EQ(audio_file_utils::audio_frame_info(**session), (audio_file_utils::FrameInfo{4410, 44100, 1}));
  // The session file carries its rate in its name and sits beside the plain conversion, so neither
  // overwrites the other.
  EXPECT_EQ(af::folder_names(folder).size(), 2u);

  // A changed source gets a new cache entry.
  std::filesystem::last_write_time(flac, cached_time + std::chrono::seconds(5));
  // The audio is untouched and only the modification time has moved, so the cache entry has to
  // depend on that time as well as on the path.
  auto touched = audio_file_utils::convert_for_daw_if_needed(flac);
  ASSERT_TRUE(touched && *touched);
  EXPECT_NE(**touched, **first);
}

}  // namespace
}  // namespace quillmar::audio_convert
