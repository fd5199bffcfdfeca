/*
 * Checks how audio is rendered at another speed, optionally reversed, first in memory and then to
 * a WAV file. The early tests pin the algorithm names, the output length rule and the speed range,
 * and later tests use that length rule as their yardstick. Synthetic ramps, constants and 440 Hz
 * tones go through the in-memory render so that order, channels and pitch can be measured. The
 * file tests then treat the in-memory render as the reference and compare samples or whole files
 * with it. The last test covers the longer chain of region, channel choice, fades and speed.
 */
#include "core/audio/playback_mod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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
using Algo = PlaybackStretchAlgorithm;
// The in-memory, file and processed renders are all held to this exact text, so a change to the
// message or to the limits has to reach all three.
constexpr std::string_view kSpeedRange = "播放速度必须在 0.1x 到 4x 之间。";
// Nothing derives this list from the enum: a new algorithm stays untested at near-unity speed
// until it is added here by hand.
constexpr Algo kAllAlgorithms[] = {Algo::Varispeed, Algo::PitchPreserving, Algo::QuillmarPv, Algo::QuillmarWsola};

// Absent, empty and blank text all select Varispeed. Trimming has to cover the ideographic space
// U+3000 as well as ASCII blanks. Matching is exact after that: a capital letter or an underscore
// is refused, and the error quotes the trimmed text, so " pitch_preserving " is reported without
// its spaces.
TEST(PlaybackStretchAlgorithmText, ParseTable) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<Algo> value;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, Algo::Varispeed, ""},
           {"", Algo::Varispeed, ""},
           {" \t\u3000 ", Algo::Varispeed, ""},
           {"  pitch-preserving\n", Algo::PitchPreserving, ""},
           {"quillmar-pv", Algo::QuillmarPv, ""},
           {"quillmar-wsola", Algo::QuillmarWsola, ""},
           {"Varispeed", std::nullopt, "unsupported playback stretch algorithm: Varispeed"},
           {" pitch_preserving ", std::nullopt, "unsupported playback stretch algorithm: pitch_preserving"},
       }) {
    auto parsed = parse_playback_stretch_algorithm(c.text);
    // A row without a value expects a refusal. A row with one is also turned back into text and
    // parsed again, which keeps the two functions each other's inverse.
    if (c.value) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, *c.value);
      EXPECT_EQ(parse_playback_stretch_algorithm(playback_stretch_algorithm_text(*c.value)), *c.value);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

// The length is frames / speed rounded to nearest with halves going up, so 3 / 2 = 1.5 gives 2. It
// does not drop to zero for a short input: 1 / 4 = 0.25 still gives 1. A speed close to 1 keeps
// the length, so 10000 frames at 1.0005 stay 10000 although the division gives about 9995.
TEST(PlaybackModFrames, OutputLengthTable) {
  struct Case {
    std::uint64_t frames;
    double speed;
    std::uint64_t out;
  };
  for (const Case& c : std::vector<Case>{{1000, 2.0, 500},
                                         {1000, 3.0, 333},
                                         {1, 4.0, 1},
                                         {1000, 0.1, 10000},
                                         {10000, 1.0005, 10000},
                                         {10000, 2.0, 5000},
                                         {3, 2.0, 2}}) {
    EXPECT_EQ(playback_mod_output_frames(c.frames, c.speed), c.out) << c.frames << " / " << c.speed;
  }
}

// Values climb from 0 towards 1 in interleaved order with no two alike, so a sample that lands in
// the wrong frame or channel shows up as a mismatch.
std::vector<float> ramp_frames(std::size_t frames, std::uint16_t channels) {
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / static_cast<float>(samples.size());
  return samples;
}

TEST(PlaybackModSamples, SpeedRangeIsCheckedFirst) {
  const auto samples = ramp_frames(100, 1);
  // NaN compares false with both limits, so a check written as "below the minimum or above the
  // maximum" would let it through; this row guards against that.
  for (double speed : {0.09, 4.01, std::numeric_limits<double>::infinity(), std::nan("")}) {
    auto out = playback_mod_samples_from_parts(samples, 48000, 1, false, speed, Algo::Varispeed);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), kSpeedRange);
  }
  // Both limits belong to the range: exactly 0.1 and exactly 4.0 are accepted.
  EXPECT_TRUE(playback_mod_samples_from_parts(samples, 48000, 1, false, 0.1, Algo::Varispeed));
  EXPECT_TRUE(playback_mod_samples_from_parts(samples, 48000, 1, false, 4.0, Algo::Varispeed));
  // Speed before shape: an empty array at a bad speed names the speed.
  auto empty = playback_mod_samples_from_parts({}, 48000, 1, false, 9.0, Algo::Varispeed);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), kSpeedRange);
}

// Speeds this close to 1 have to leave the samples bit for bit alone whichever algorithm is
// chosen. The comparisons are therefore exact, with no tolerance for filtering or rounding.
TEST(PlaybackModSamples, NearUnitySpeedCopiesOrReversesExactlyForEveryAlgorithm) {
  const auto samples = ramp_frames(257, 2);
  for (Algo algorithm : kAllAlgorithms) {
    SCOPED_TRACE(playback_stretch_algorithm_text(algorithm));
    auto copy = playback_mod_samples_from_parts(samples, 44100, 2, false, 1.0005, algorithm);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_TRUE(std::equal(copy->begin(), copy->end(), samples.begin(), samples.end()));
    auto reversed = playback_mod_samples_from_parts(samples, 44100, 2, true, 0.9995, algorithm);
    ASSERT_TRUE(reversed) << reversed.error();
    ASSERT_EQ(reversed->size(), samples.size());
    // Reversal works on frames, not on single samples: output frame f is input frame 256 - f, with
    // left still left and right still right. Frame 0 comes from 256 and the middle frame 128 maps
    // to itself.
    for (std::size_t f = 0; f < 257; ++f) {
      ASSERT_EQ((*reversed)[f * 2], samples[(256 - f) * 2]) << f;
      ASSERT_EQ((*reversed)[f * 2 + 1], samples[(256 - f) * 2 + 1]) << f;
    }
  }
}

// Puts the same half-scale sine in every channel, starting at phase zero, which leaves headroom
// for overshoot in the engines.
std::vector<float> tone_frames(std::size_t frames, std::uint16_t channels, double frequency, double rate) {
  std::vector<float> samples(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const float v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(f) / rate));
    for (std::uint16_t c = 0; c < channels; ++c) samples[f * channels + c] = v;
  }
  return samples;
}

// Frequency of channel 0 from its rising zero crossings over the middle half.
double measured_frequency(const SampleVector& samples, std::uint16_t channels, double rate) {
  const std::size_t frames = samples.size() / channels;
  double first = -1, last = -1;
  int crossings = 0;
  // The outer quarters are skipped because the tone starts and stops there and an engine's edges
  // could disturb the count. The f + 1 bound keeps the second sample of each pair inside the same
  // range.
  for (std::size_t f = frames / 4; f + 1 < frames * 3 / 4; ++f) {
    const float a = samples[f * channels], b = samples[(f + 1) * channels];
    if (a < 0.0f && b >= 0.0f) {
      // Places the crossing between two frames by a straight line. With a = -0.1 and b = 0.3, a /
      // (a - b) is 0.25, so the crossing lies a quarter of a frame after f.
      const double at = static_cast<double>(f) + a / (a - b);
      // The first crossing only marks the start and is not counted, so crossings is the number of
      // whole periods between first and last.
      if (first < 0) first = at; else ++crossings;
      last = at;
    }
  }
  // With fewer than two crossings, as in silence, the result is 0, which fails the callers' range
  // checks instead of dividing by zero.
  return crossings > 0 ? rate * crossings / (last - first) : 0.0;
}

TEST(PlaybackModSamples, VarispeedLengthsAndPitch) {
  struct Case {
    std::size_t frames;
    double speed;
  };
  // The single frame at speed 4 exercises the one-frame minimum, and 0.1 is the longest stretch
  // allowed. Sizes are in samples, hence the factor 2 for two channels.
  for (const Case& c : std::vector<Case>{{1000, 2.0}, {1000, 3.0}, {1, 4.0}, {1000, 0.1}, {300, 0.5}, {48000, 1.5}}) {
    auto out = playback_mod_samples_from_parts(ramp_frames(c.frames, 2), 48000, 2, false, c.speed, Algo::Varispeed);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), playback_mod_output_frames(c.frames, c.speed) * 2) << c.frames << " / " << c.speed;
  }
  const auto tone = tone_frames(48000, 1, 440.0, 48000.0);
  for (double speed : {2.0, 0.5}) {
    for (bool reverse : {false, true}) {
      auto out = playback_mod_samples_from_parts(tone, 48000, 1, reverse, speed, Algo::Varispeed);
      ASSERT_TRUE(out) << out.error();
      // Varispeed moves pitch along with speed, so 440 Hz becomes 880 Hz at speed 2 and 220 Hz at
      // 0.5. Playing a sine backwards leaves its frequency alone, so both directions share one
      // expectation with 1% tolerance.
      EXPECT_NEAR(measured_frequency(*out, 1, 48000.0), 440.0 * speed, 440.0 * speed * 0.01);
    }
  }
}

TEST(PlaybackModSamples, ReversedVarispeedKeepsChannelsInPlace) {
  std::vector<float> samples(4000 * 2);
  for (std::size_t f = 0; f < 4000; ++f) samples[f * 2] = 0.5f, samples[f * 2 + 1] = -0.25f;
  auto out = playback_mod_samples_from_parts(samples, 48000, 2, true, 1.5, Algo::Varispeed);
  ASSERT_TRUE(out);
  // The size counts samples of two channels, so a quarter of it is the middle frame: 4000 / 1.5
  // gives 2667 frames, 5334 samples and frame 1333, far from any edge effect.
  const std::size_t middle = out->size() / 4;
  EXPECT_NEAR((*out)[middle * 2], 0.5f, 1e-3);
  EXPECT_NEAR((*out)[middle * 2 + 1], -0.25f, 1e-3);
}

TEST(PlaybackModSamples, PitchKeepingEnginesKeepTheToneAtHalfAndDoubleSpeed) {
  const auto tone = tone_frames(96000, 2, 440.0, 48000.0);
  struct Engine {
    Algo algorithm;
    std::string_view error_prefix;
  };
  // The prefix tells which engine family refused the input; the two Quillmar engines share one.
  for (const Engine& engine : {Engine{Algo::PitchPreserving, "时间拉伸失败："},
                               Engine{Algo::QuillmarPv, "Quillmar 自研拉伸失败："},
                               Engine{Algo::QuillmarWsola, "Quillmar 自研拉伸失败："}}) {
    SCOPED_TRACE(playback_stretch_algorithm_text(engine.algorithm));
    for (double speed : {0.5, 2.0}) {
      for (bool reverse : {false, true}) {
        SCOPED_TRACE(::testing::Message() << speed << (reverse ? " reversed" : ""));
        auto out = playback_mod_samples_from_parts(tone, 48000, 2, reverse, speed, engine.algorithm);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->size(), playback_mod_output_frames(96000, speed) * 2);
        // Unlike varispeed, the tone has to stay at 440 Hz within 1% while the length doubles or
        // halves.
        EXPECT_NEAR(measured_frequency(*out, 2, 48000.0), 440.0, 4.4);
      }
    }
    auto nan_input = tone;
    // One NaN at sample 10, which is frame 5 of the first channel, is enough to refuse the whole
    // render.
    nan_input[10] = std::nanf("");
    auto refused = playback_mod_samples_from_parts(nan_input, 48000, 2, false, 2.0, engine.algorithm);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(engine.error_prefix)) << refused.error();
  }
}

TEST(PlaybackModFile, RendersAtTheSourceRate) {
  testing::TempDir dir;
  const auto wav = dir.path() / "in.wav";
  af::write_pcm16_wav(wav, 10000, 2, 44100);
  const auto out = dir.path() / "out.wav";
  ASSERT_TRUE(create_playback_mod_wav(wav, out, true, 2.0, Algo::Varispeed));
  auto header = probe_audio_header(out);
  ASSERT_TRUE(header);
  // 10000 frames at speed 2 make 5000, and the rate stays 44100: the speed change shows in the
  // frame count, not in the header's rate.
  EXPECT_EQ(*header, (AudioHeaderInfo{5000, 44100, 2}));
  // The varispeed file is written chunk by chunk: the same samples as the in-memory render.
  auto source = decode_to_f32_interleaved(wav);
  auto rendered = decode_to_f32_interleaved(out);
  ASSERT_TRUE(source && rendered);
  auto expected = playback_mod_samples_from_parts(source->samples, 44100, 2, true, 2.0, Algo::Varispeed);
  ASSERT_TRUE(expected);
  ASSERT_EQ(rendered->samples.size(), expected->size());
  for (std::size_t i = 0; i < expected->size(); ++i) {
    // The reference is limited to full scale first because interpolation may overshoot it. The
    // tolerance is one step of a 24-bit scale, 1 / (2^23 - 1).
    ASSERT_NEAR(rendered->samples[i], std::clamp((*expected)[i], -1.0f, 1.0f), 1.0 / 8388607.0) << i;
  }
  // This refusal aims at the output that already exists. The folder listing then shows that the
  // output is still there and that no temporary file was left beside it.
  auto bad = create_playback_mod_wav(wav, out, false, 0.05, Algo::Varispeed);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kSpeedRange);
  EXPECT_EQ(af::folder_names(dir.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST(PlaybackModFile, PitchPreservingFileIsTheInMemoryRenderWritten) {
  // The pitch-keeping render goes to the file block by block from a writer thread, its
  // source read twice block by block (a native WAV, forwards or backwards) or decoded whole
  // (any other file); the file must be byte for byte the in-memory render written whole.
  testing::TempDir dir;
  const auto wav = dir.path() / "in.wav";
  af::write_pcm16_wav(wav, 12345, 2, 44100);
  const auto flac = dir.path() / "in.flac";
  ASSERT_EQ(af::ffmpeg({"-i", wav.string(), "-c:a", "flac", flac.string()}), "");
  // One reference serves both inputs: FLAC is lossless, so the decoded FLAC holds the same samples
  // as the WAV.
  auto source = decode_to_f32_interleaved(wav);
  ASSERT_TRUE(source) << source.error();
  for (const auto& input : {wav, flac}) {
    for (double speed : {0.5, 2.0, 3.7}) {
      for (bool reverse : {false, true}) {
        SCOPED_TRACE(::testing::Message() << input.filename() << " " << speed << (reverse ? " reversed" : ""));
        // The test does not create the "sub" folder, so the first render has to make it; later
        // rounds replace the file already in it.
        const auto out = dir.path() / "sub" / "out.wav";
        auto rendered = create_playback_mod_wav(input, out, reverse, speed, Algo::PitchPreserving);
        ASSERT_TRUE(rendered) << rendered.error();
        auto expected =
            playback_mod_samples_from_parts(source->samples, 44100, 2, reverse, speed, Algo::PitchPreserving);
        ASSERT_TRUE(expected) << expected.error();
        // The odd length makes rounding matter: 12345 frames become 24690 at 0.5, 6173 at 2 (from
        // 6172.5) and 3336 at 3.7.
        ASSERT_EQ(expected->size(), playback_mod_output_frames(12345, speed) * 2);
        const auto whole = dir.path() / "whole.wav";
        ASSERT_TRUE(write_interleaved_f32_wav(whole, *expected, 44100, 2));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files into the
        // log.
        EXPECT_TRUE(af::read_bytes(out) == af::read_bytes(whole));
      }
    }
  }
  EXPECT_EQ(af::folder_names(dir.path() / "sub"), (std::vector<std::string>{"out.wav"}));
}

TEST(PlaybackModFile, PitchPreservingRefusesANonFiniteSampleFoundWhileReading) {
  // The native source is checked as it is read: a NaN past the first block still refuses
  // the render before anything is written.
  testing::TempDir dir;
  const auto wav = dir.path() / "nan.wav";
  std::vector<double> values(2 * 9000, 0.125);
  // Index 17001 is the second channel of frame 8500 out of 9000. Float samples are needed here
  // because integer PCM cannot carry a NaN.
  values[2 * 8500 + 1] = std::nan("");
  af::write_bytes(wav, af::riff({af::chunk("fmt ", af::fmt_body(3, 2, 48000, 32)),
                                 af::chunk("data", af::float_bytes(values, 32))}));
  auto refused = create_playback_mod_wav(wav, dir.path() / "sub" / "out.wav", false, 2.0, Algo::PitchPreserving);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "时间拉伸失败：input holds a sample that is not a finite number");
  // Even the output folder "sub" must be absent, so the check has to finish before any folder or
  // temporary file is made.
  EXPECT_EQ(af::folder_names(dir.path()), (std::vector<std::string>{"nan.wav"}));
}

TEST(ProcessedRender, RegionChannelsFadesThenSpeed) {
  testing::TempDir dir;
  // 3 channels at 1 kHz: channel c of frame f holds (c + 1) × 0.1.
  std::vector<float> samples(2000 * 3);
  for (std::size_t f = 0; f < 2000; ++f) {
    for (std::size_t c = 0; c < 3; ++c) samples[f * 3 + c] = 0.1f * static_cast<float>(c + 1);
  }
  const auto out = dir.path() / "out.wav";
  const std::vector<std::uint64_t> list{2, 0, 2};
  // At 1 kHz one millisecond is one frame: the region 0.5 s to 1.5 s is frames 500 to 1499 and
  // each fade spans 100 frames. The repeated 2 in the list counts once, so the output has two
  // channels, source channel 2 and then 0.
  ASSERT_TRUE(create_processed_wav_from_decoded(out, samples, 1000, 1.0, 100.0, 100.0, 3, RegionSeconds{0.5, 1.5},
                                                list, false, Algo::Varispeed, "linear"));
  auto decoded = decode_to_f32_interleaved(out);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->channels, 2);
  ASSERT_EQ(decoded->samples.size(), 2000u);
  const auto at = [&](std::size_t f, std::size_t c) { return decoded->samples[f * 2 + c]; };
  EXPECT_EQ(at(0, 0), 0.0f);
  // Halfway through the fade-in the linear gain is 50 / 100, so 0.3 becomes 0.15. This also shows
  // that fades count from the start of the region, not of the source.
  EXPECT_NEAR(at(50, 0), 0.3f * 0.5f, 1e-6);
  EXPECT_NEAR(at(500, 0), 0.3f, 1e-6);
  EXPECT_NEAR(at(500, 1), 0.1f, 1e-6);
  EXPECT_EQ(at(999, 1), 0.0f);

  // Speed 2 and reverse after the selection: half the frames.
  ASSERT_TRUE(create_processed_wav_from_decoded(out, samples, 1000, 2.0, 0.0, 0.0, 3, std::nullopt, list, true,
                                                Algo::Varispeed, ""));
  auto header = probe_audio_header(out);
  ASSERT_TRUE(header);
  // The first 1000 is the frame count, 2000 / 2, and the second is the unchanged sample rate.
  EXPECT_EQ(*header, (AudioHeaderInfo{1000, 1000, 2}));

  // Neither region nor list: the array unchanged, whatever the fades.
  ASSERT_TRUE(create_processed_wav_from_decoded(out, samples, 1000, 1.0, 100.0, 100.0, 3, std::nullopt, {}, false,
                                                Algo::Varispeed, "linear"));
  auto whole = decode_to_f32_interleaved(out);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->channels, 3);
  // A 100 ms fade-in would make this first sample 0, so 0.1 shows that the fades were skipped.
  EXPECT_NEAR(whole->samples[0], 0.1f, 1e-6);

  // A fresh name lets the final listing show that a refused speed creates no output at all.
  const auto refused = dir.path() / "refused.wav";
  auto fast = create_processed_wav_from_decoded(refused, samples, 1000, 10.0, 0.0, 0.0, 3, std::nullopt, {}, false,
                                                Algo::Varispeed, "");
  ASSERT_FALSE(fast);
  EXPECT_EQ(fast.error(), kSpeedRange);
  EXPECT_EQ(af::folder_names(dir.path()), (std::vector<std::string>{"out.wav"}));
}

}  // namespace
}  // namespace quillmar::audio_convert
