#include "core/waveform/seek_peaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/waveform/decoder_peaks.h"
#include "core/waveform/peaks_router.h"
#include "tests/core/waveform/encoded_audio.h"
#include "tests/support/test_env.h"

namespace quillmar::waveform {
namespace {

namespace af = testing::audio_files;

// 8 kHz 16-bit sources: 60 seconds give 4800 frames per bin at width 100, just enough for
// seek sampling while the files stay small.
class SeekPeaks : public ::testing::Test {
 protected:
  // A 440 Hz tone whose loudness alternates every 6 seconds between full and a quarter;
  // the second channel (when there is one) at a fifth of the first.
  std::filesystem::path flac(const std::string& name, double seconds, std::uint16_t channels, double gain = 1.0) {
    return encoded(name, seconds, channels, gain, ".flac", {"-c:a", "flac"});
  }

  std::filesystem::path encoded(const std::string& name, double seconds, std::uint16_t channels, double gain,
                                const std::string& extension, const std::vector<std::string>& codec) {
    const auto frames = static_cast<std::size_t>(seconds * 8000);
    std::vector<std::int64_t> values;
    values.reserve(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
      const double level = (i / 48000) % 2 == 0 ? 0.9 : 0.225;
      const double x = gain * level * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 8000.0);
      for (std::uint16_t c = 0; c < channels; ++c) values.push_back(std::lround(x * (c == 0 ? 1.0 : 0.2) * 32767));
    }
    const auto out = dir_.path() / (name + extension);
    af::encode_pcm16(out, values, channels, 8000, codec);
    return out;
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
};

TEST_F(SeekPeaks, LossyFormatsAgreeWithAFullDecode) {
  struct Case {
    std::string extension;
    std::vector<std::string> codec;
  };
  for (const auto& c : {Case{".mp3", {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k"}}, Case{".m4a", {"-c:a", "aac"}},
                        Case{".ogg", {"-c:a", "libvorbis"}}}) {
    const auto file = encoded("lossy", 60, 1, 1.0, c.extension, c.codec);
    env_.unset("QUILLMAR_WAVEFORM_SEEK_MODE");
    const auto sampled = generate_waveform_peaks_seek(file.string(), 100, {});
    ASSERT_TRUE(sampled.has_value()) << c.extension;
    // Sequential reading leaves seek sampling out: every sample decoded.
    env_.set("QUILLMAR_WAVEFORM_SEEK_MODE", "sequential");
    const auto full = generate_waveform_peaks_internal(file.string(), 100, [](const WaveformPeaks&) {});
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_NEAR(sampled->duration, full->duration, 0.25) << c.extension;
    ASSERT_EQ(sampled->peaks.size(), 1u);
    for (std::size_t bin = 0; bin < 100; ++bin) {
      // Bins at a loudness step, and the next one: a coarse seek may land a page early.
      if (bin % 10 == 0 || bin % 10 == 1 || bin % 10 == 9) continue;
      // Both in sample units: a sampled point sees part of its bin, the full decode all of it.
      const float point = sampled->peaks[0][bin] * sampled->peak_max;
      const float whole = full->peaks[0][bin] * full->peak_max;
      EXPECT_NEAR(point, whole, 0.1f * full->peak_max) << c.extension << " bin " << bin;
    }
  }
}

TEST_F(SeekPeaks, SampledBinsFollowTheLoudnessOfEachChannel) {
  const auto file = flac("long", 60, 2);
  std::vector<WaveformPeaks> snapshots;
  const auto peaks = generate_waveform_peaks_seek(file.string(), 100,
                                                  [&](const WaveformPeaks& p) { snapshots.push_back(p); });
  ASSERT_TRUE(peaks.has_value());
  EXPECT_EQ(peaks->sample_rate, 8000u);
  EXPECT_DOUBLE_EQ(peaks->duration, 60.0);
  EXPECT_FALSE(peaks->ready_bins);
  ASSERT_EQ(peaks->peaks.size(), 2u);
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(peaks->peaks[c].size(), 100u);
    // Each channel over its own maximum: the quiet one reaches 1 too.
    EXPECT_FLOAT_EQ(*std::max_element(peaks->peaks[c].begin(), peaks->peaks[c].end()), 1.0f);
    for (std::size_t bin = 0; bin < 100; ++bin) {
      if (bin % 10 == 0 || bin % 10 == 9) continue;  // bins at a loudness step
      const float expected = (bin / 10) % 2 == 0 ? 1.0f : 0.25f;
      EXPECT_NEAR(peaks->peaks[c][bin], expected, 0.03f) << "channel " << c << " bin " << bin;
    }
  }
  EXPECT_NEAR(peaks->peak_max, 0.9f, 0.01f);
  // Snapshots every 4 bins (at most one per 60 ms), never for the last bin.
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.front().ready_bins, 4u);
  for (const auto& snapshot : snapshots) {
    ASSERT_TRUE(snapshot.ready_bins);
    EXPECT_EQ(*snapshot.ready_bins % 4, 0u);
    EXPECT_LT(*snapshot.ready_bins, 100u);
  }
  // The router takes this route before decoding everything, and agrees with a full decode.
  const auto routed = generate_waveform_peaks_with_progress_cancellable(file.string(), 100, std::nullopt,
                                                                        std::nullopt, {});
  ASSERT_TRUE(routed.has_value()) << routed.error();
  EXPECT_EQ(routed->peaks, peaks->peaks);
}

TEST_F(SeekPeaks, AnswersNothingWhereItDoesNotApply) {
  const auto file = flac("long", 60, 1);
  EXPECT_EQ(seek_progress_step(100), 4u);
  EXPECT_EQ(seek_progress_step(639), 4u);
  EXPECT_EQ(seek_progress_step(1200), 9u);
  EXPECT_EQ(seek_progress_step(100000), 64u);

  // Fewer than 4096 frames per bin: 480 000 frames at width 200 are 2400 per bin.
  EXPECT_FALSE(generate_waveform_peaks_seek(file.string(), 200, {}));
  // Adaptive width for 60 s is 1200: 400 frames per bin.
  EXPECT_FALSE(generate_waveform_peaks_seek(file.string(), 0, {}));
  EXPECT_FALSE(generate_waveform_peaks_seek((dir_.path() / "missing.flac").string(), 100, {}));

  env_.set("QUILLMAR_WAVEFORM_SEEK_MODE", "sequential");
  EXPECT_FALSE(generate_waveform_peaks_seek(file.string(), 100, {}));
  env_.set("QUILLMAR_WAVEFORM_SEEK_MODE", "seek");
  EXPECT_TRUE(generate_waveform_peaks_seek(file.string(), 100, {}));

  // Silence everywhere it samples: left to the decoder route.
  const auto silent = flac("silent", 60, 1, 0.0);
  EXPECT_FALSE(generate_waveform_peaks_seek(silent.string(), 100, {}));

}

TEST_F(SeekPeaks, AStreamThatDropsAChannelMidFileIsSampledWithinWhatEachBufferHas) {
  // A stereo CBR MP3 with its Info header, then the frames of a mono one; the header's
  // frame and byte counts are raised to cover both, so the length stays exact.
  const auto stereo = dir_.path() / "s.mp3";
  const auto mono = dir_.path() / "m.mp3";
  ASSERT_EQ(af::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
                        stereo.string()}),
            "");
  ASSERT_EQ(af::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "128k",
                        "-write_xing", "0", "-id3v2_version", "0", mono.string()}),
            "");
  std::string bytes = af::read_bytes(stereo) + af::read_bytes(mono);
  const std::size_t info = bytes.find("Info");
  ASSERT_NE(info, std::string::npos);
  const auto put_be32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  };
  const std::uint32_t frames = bytes::read_be32(reinterpret_cast<const unsigned char*>(bytes.data()) + info + 8);
  put_be32(info + 8, 2 * frames);
  put_be32(info + 12, static_cast<std::uint32_t>(bytes.size()));
  const auto joined = dir_.path() / "joined.mp3";
  af::write_bytes(joined, bytes);
  // 4 s at 44.1 kHz over 10 bins: 17,640 frames a bin.
  const auto peaks = generate_waveform_peaks_seek(joined.string(), 10, {});
  ASSERT_TRUE(peaks.has_value());
  ASSERT_EQ(peaks->peaks.size(), 2u);
  EXPECT_GT(peaks->peaks[0][8], 0.5f);   // the mono half still reaches the first channel
  EXPECT_EQ(peaks->peaks[1][8], 0.0f);   // and nothing the buffers lack
  EXPECT_GT(peaks->peaks[1][1], 0.5f);
}

// A VBR MP3 without a Xing header states only a length guessed from its first frame's bit
// rate, here about half the real one: seek points placed over it would miss the second half.
TEST_F(SeekPeaks, ALengthGuessedFromTheBitRateIsNotSampled) {
  const auto path = dir_.path() / "no-xing.mp3";
  ASSERT_EQ(af::write_vbr_mp3_without_xing(path, 2, 18), "");
  // 100 bins over the guess still leave more than 4096 frames per bin.
  EXPECT_FALSE(generate_waveform_peaks_seek(path.string(), 100, {}).has_value());
  const auto routed = generate_waveform_peaks_with_progress_cancellable(path.string(), 100, std::nullopt,
                                                                        std::nullopt, [](const WaveformPeaks&) {});
  ASSERT_TRUE(routed) << routed.error();
  EXPECT_NEAR(routed->duration, 20.0, 0.1);
  for (std::size_t b = 12; b < 100; ++b) EXPECT_GT(routed->peaks[0][b], 0.05f) << "the tone at bin " << b;

  // At a constant bit rate the same guess is exact, and the file is sampled.
  const auto cbr = dir_.path() / "cbr-no-info.mp3";
  ASSERT_EQ(af::write_noise_then_tone(cbr, 2, 18, 44100,
                                      {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0"}),
            "");
  const auto sampled = generate_waveform_peaks_seek(cbr.string(), 100, {});
  ASSERT_TRUE(sampled.has_value());
  EXPECT_NEAR(sampled->duration, 20.0, 0.1);
  // The check of the bit rate reads frames all over the file; the points are still found.
  for (std::size_t b = 12; b < 100; ++b) EXPECT_GT(sampled->peaks[0][b], 0.05f) << "the tone at bin " << b;
}

// A copy cut short keeps the length its header states; seeks past the audio land on its
// last frame again and again. The points and the duration follow the audio really there.
TEST_F(SeekPeaks, AFileHoldingLessThanItStatesIsSampledOverTheAudioThere) {
  for (const auto kind : {af::Overstated::Flac, af::Overstated::Mp3Cbr, af::Overstated::Mp3Vbr}) {
    SCOPED_TRACE(af::overstated_name(kind));
    // 20 s stated as 2,000 s; 32 bins over the 20 s still leave 20,000 frames a bin.
    const auto file = af::write_overstated(dir_.path(), kind, 20, 100);
    const auto reference = af::ffmpeg_f32(file);
    ASSERT_TRUE(reference.has_value());
    const double seconds = static_cast<double>(reference->size()) / 32000;
    ASSERT_NEAR(seconds, 20.0, 0.1);

    const auto peaks = generate_waveform_peaks_seek(file.string(), 32, {});
    ASSERT_TRUE(peaks.has_value());
    EXPECT_NEAR(peaks->duration, seconds, 1152.0 / 32000);
    ASSERT_EQ(peaks->peaks.at(0).size(), 32u);
    af::expect_follows_rising_tone(*peaks);

    // The width left to the length: too few frames a bin once the length is known, so the
    // router draws it from a full decode.
    EXPECT_FALSE(generate_waveform_peaks_seek(file.string(), 0, {}));
    const auto routed = generate_waveform_peaks_with_progress_cancellable(file.string(), 0, std::nullopt,
                                                                          std::nullopt, {});
    ASSERT_TRUE(routed.has_value()) << routed.error();
    EXPECT_NEAR(routed->duration, seconds, 1152.0 / 32000);
    EXPECT_EQ(routed->peaks.at(0).size(), adaptive_target_width(seconds));
    af::expect_follows_rising_tone(*routed);
  }
}

TEST_F(SeekPeaks, ACancelledRequestGivesUpAtTheFirstCheck) {
  const auto file = flac("long", 60, 1);
  WaveformCancellationToken token;
  const auto queued = token.current();
  token.cancel_all();
  auto guard = WaveformCancellationGuard::arm(token, queued);
  EXPECT_FALSE(generate_waveform_peaks_seek(file.string(), 100, {}));
}

}  // namespace
}  // namespace quillmar::waveform
