#include "core/waveform/decoder_peaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/waveform/peaks_router.h"
#include "tests/core/waveform/encoded_audio.h"
#include "tests/support/test_env.h"

namespace quillmar::waveform {
namespace {

namespace af = testing::audio_files;

void nothing(const WaveformPeaks&) {}

class DecoderPeaks : public ::testing::Test {
 protected:
  // A stereo 16-bit source whose right channel is half as loud as its left, encoded by ffmpeg.
  std::filesystem::path encoded(const std::string& name, const std::vector<std::string>& codec) {
    std::vector<std::int64_t> values;
    for (int i = 0; i < 48000; ++i) {
      const double x = std::sin(2.0 * M_PI * 440.0 * i / 48000.0) * (i < 24000 ? 0.25 : 0.8);
      values.push_back(std::lround(x * 32767));
      values.push_back(std::lround(x * 0.5 * 32767));
    }
    const auto out = dir_.path() / name;
    af::encode_pcm16(out, values, 2, 48000, codec);
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(DecoderPeaks, FoldsEveryDecodedSampleUnderOneNormaliser) {
  const auto flac = encoded("tone.flac", {"-c:a", "flac"});
  const auto reference = af::ffmpeg_f32(flac);
  ASSERT_TRUE(reference.has_value());
  constexpr std::uint32_t kWidth = 100;
  const std::uint64_t total = reference->size() / 2;
  std::vector<std::vector<float>> expected(2, std::vector<float>(kWidth, 0.0f));
  float loudest = MIN_PEAK;
  for (std::uint64_t i = 0; i < total; ++i) {
    for (int c = 0; c < 2; ++c) {
      const float s = std::fabs((*reference)[i * 2 + c]);
      auto& cell = expected[c][std::min<std::uint64_t>(i * kWidth / total, kWidth - 1)];
      cell = std::max(cell, s);
      loudest = std::max(loudest, s);
    }
  }
  const auto peaks = generate_waveform_peaks_internal(flac.string(), kWidth, nothing);
  ASSERT_TRUE(peaks.has_value()) << peaks.error();
  EXPECT_EQ(peaks->sample_rate, 48000u);
  EXPECT_DOUBLE_EQ(peaks->duration, 1.0);
  EXPECT_FLOAT_EQ(peaks->peak_max, loudest);
  ASSERT_EQ(peaks->peaks.size(), 2u);
  for (int c = 0; c < 2; ++c) {
    for (std::uint32_t b = 0; b < kWidth; ++b) {
      EXPECT_NEAR(peaks->peaks[c][b], expected[c][b] / loudest, 1e-6) << "channel " << c << " bin " << b;
    }
  }
  // One normaliser for all channels: the quieter channel tops out near one half.
  EXPECT_FLOAT_EQ(*std::max_element(peaks->peaks[0].begin(), peaks->peaks[0].end()), 1.0f);
  EXPECT_NEAR(*std::max_element(peaks->peaks[1].begin(), peaks->peaks[1].end()), 0.5f, 0.01f);
}

TEST_F(DecoderPeaks, CompressedFormatsGiveAdaptiveWidthsAndSnapshots) {
  for (const auto& [name, codec] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"tone.mp3", {"-c:a", "libmp3lame"}}, {"tone.ogg", {"-c:a", "libvorbis"}}, {"tone.m4a", {"-c:a", "aac"}}}) {
    const auto path = encoded(name, codec);
    std::vector<WaveformPeaks> snapshots;
    const auto peaks =
        generate_waveform_peaks_internal(path.string(), 0, [&](const WaveformPeaks& p) { snapshots.push_back(p); });
    ASSERT_TRUE(peaks.has_value()) << name << ": " << peaks.error();
    EXPECT_FALSE(peaks->ready_bins.has_value()) << name;
    ASSERT_EQ(peaks->peaks.size(), 2u) << name;
    // About one second: 120 bins, so 300; an unstated length would give 1200.
    EXPECT_TRUE(peaks->peaks[0].size() == 300u || peaks->peaks[0].size() == 1200u) << name;
    EXPECT_NEAR(peaks->duration, 1.0, 0.1) << name;
    // The loud second half is louder than the quiet first half, on both channels.
    const auto& left = peaks->peaks[0];
    EXPECT_GT(left[left.size() * 3 / 4], left[left.size() / 4] * 2) << name;
    for (const auto& snapshot : snapshots) EXPECT_EQ(snapshot.peaks[0].size(), left.size()) << name;
  }
}

TEST_F(DecoderPeaks, ErrorsAndCancellation) {
  const auto missing = (dir_.path() / "gone.flac").string();
  EXPECT_EQ(generate_waveform_peaks_internal(missing, 10, nothing).error(), "File not found: " + missing);
  const auto text = dir_.path() / "notes.mp3";
  af::write_bytes(text, "this is not audio at all");
  const auto probe = generate_waveform_peaks_internal(text.string(), 10, nothing);
  ASSERT_FALSE(probe.has_value());
  EXPECT_TRUE(probe.error().starts_with("识别音频格式失败：")) << probe.error();

  const auto flac = encoded("tone.flac", {"-c:a", "flac"});
  WaveformCancellationToken token;
  const auto queued = token.current();
  token.cancel_all();
  EXPECT_EQ(generate_waveform_peaks_with_progress_cancellable(flac.string(), 0, std::nullopt,
                                                              CancellationPair{token, queued}, nothing)
                .error(),
            WAVEFORM_CANCELLED);
  EXPECT_TRUE(generate_waveform_peaks_with_progress_cancellable(flac.string(), 0, std::nullopt,
                                                                CancellationPair{token, token.current()}, nothing)
                  .has_value());
}

// A FLAC cut right after its metadata states two channels and holds no frame.
TEST_F(DecoderPeaks, AFileThatDecodesToNothingIsAnErrorNotAFlatLine) {
  const std::string bytes = af::read_bytes(encoded("tone.flac", {"-c:a", "flac"}));
  std::size_t at = 4;  // "fLaC"
  for (bool last = false; !last;) {
    ASSERT_LE(at + 4, bytes.size());
    last = (static_cast<unsigned char>(bytes[at]) & 0x80) != 0;
    const std::size_t length = (std::size_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
                               (std::size_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
                               static_cast<unsigned char>(bytes[at + 3]);
    at += 4 + length;
  }
  const auto cut = dir_.path() / "header-only.flac";
  af::write_bytes(cut, bytes.substr(0, at));
  const auto peaks = generate_waveform_peaks_internal(cut.string(), 10, nothing);
  ASSERT_FALSE(peaks.has_value()) << "drew " << peaks->peaks.size() << " channels";
  EXPECT_EQ(peaks.error(), "No decodable audio frames found");
  // The router the program asks answers alike.
  EXPECT_FALSE(
      generate_waveform_peaks_with_progress_cancellable(cut.string(), 10, std::nullopt, std::nullopt, nothing)
          .has_value());
}

TEST_F(DecoderPeaks, AStreamThatDropsChannelsMidFileIsReadWithinWhatEachBufferHas) {
  const auto stereo = dir_.path() / "s.adts";
  const auto mono = dir_.path() / "m.adts";
  ASSERT_EQ(af::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=1", "-ac", "2", "-c:a", "aac", "-f", "adts",
                        stereo.string()}),
            "");
  ASSERT_EQ(af::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=1", "-ac", "1", "-c:a", "aac", "-f", "adts",
                        mono.string()}),
            "");
  const auto joined = dir_.path() / "joined.aac";
  af::write_bytes(joined, af::read_bytes(stereo) + af::read_bytes(mono));
  const auto peaks = generate_waveform_peaks_internal(joined.string(), 50, nothing);
  ASSERT_TRUE(peaks.has_value()) << peaks.error();
  ASSERT_EQ(peaks->peaks.size(), 2u);
  EXPECT_GT(peaks->peaks[1].front(), 0.1f);
}

TEST_F(DecoderPeaks, TheRouterPrefersTheDirectRoutesAndFallsBackToTheDecoders) {
  // A µ-law WAV: the direct route refuses it, the decoders read it.
  const auto mulaw = encoded("law.wav", {"-c:a", "pcm_mulaw"});
  const auto routed = generate_waveform_peaks_with_progress_cancellable(mulaw.string(), 40, std::nullopt,
                                                                        std::nullopt, nothing);
  ASSERT_TRUE(routed.has_value()) << routed.error();
  // Decoder peaks share one normaliser; direct-route peaks divide each channel by its own.
  EXPECT_NEAR(*std::max_element(routed->peaks[1].begin(), routed->peaks[1].end()), 0.5f, 0.02f);

  const auto pcm = encoded("pcm.wav", {"-c:a", "pcm_s16le"});
  const auto direct = generate_waveform_peaks_with_progress_cancellable(pcm.string(), 40, std::nullopt,
                                                                        std::nullopt, nothing);
  ASSERT_TRUE(direct.has_value()) << direct.error();
  // Sampled bins see 32 frames each, so the right channel's top bin is near, not at, 1.
  EXPECT_NEAR(*std::max_element(direct->peaks[1].begin(), direct->peaks[1].end()), 1.0f, 0.01f);

  // A superseded interactive request ends at once, on the direct route too.
  const auto newest = latest_interactive_request() + 10;
  { auto newer = InteractiveRequestGuard::arm(newest); }
  EXPECT_EQ(generate_waveform_peaks_with_progress_cancellable(pcm.string(), 40, newest - 1, std::nullopt, nothing)
                .error(),
            WAVEFORM_CANCELLED);
}

// Files whose length is only guessed (a VBR MP3 without a Xing header: about half its
// real length) or not stated at all (a live WebM) are drawn at their real length: 2 s of
// loud noise take the first fifth of the bins, the quieter tone every bin after it.
TEST_F(DecoderPeaks, UnknownAndEstimatedLengthsAreDrawnAtTheirRealLength) {
  const auto mp3 = dir_.path() / "no-xing.mp3";
  ASSERT_EQ(af::write_vbr_mp3_without_xing(mp3, 2, 8), "");
  const auto webm = dir_.path() / "live.webm";
  ASSERT_EQ(af::write_live_webm(webm, 2, 8), "");
  for (const auto& path : {mp3, webm}) {
    SCOPED_TRACE(path.filename().string());
    auto decoded = audio_convert::decode_to_f32_interleaved(path);
    ASSERT_TRUE(decoded) << decoded.error();
    const double seconds = static_cast<double>(decoded->samples.size() / 2) / decoded->sample_rate;
    ASSERT_NEAR(seconds, 10.0, 0.1);

    std::vector<WaveformPeaks> snapshots;
    auto peaks = generate_waveform_peaks_internal(path.string(), 100,
                                                  [&](const WaveformPeaks& p) { snapshots.push_back(p); });
    ASSERT_TRUE(peaks) << peaks.error();
    EXPECT_DOUBLE_EQ(peaks->duration, seconds);
    const auto& left = peaks->peaks[0];
    ASSERT_EQ(left.size(), 100u);
    const float tone = left[60];
    EXPECT_GT(tone, 0.03f);
    for (std::size_t b = 2; b < 18; ++b) EXPECT_GT(left[b], 1.5f * tone) << "noise at bin " << b;
    for (std::size_t b = 22; b < 100; ++b) EXPECT_NEAR(left[b], tone, 0.2f * tone) << "tone at bin " << b;
    for (const auto& snapshot : snapshots) EXPECT_FALSE(snapshot.ready_bins.has_value());
  }
}

// A copy cut short keeps the length its header states: the bins are laid over the frames
// decoded, not the stated length, and the width left to the length follows them too.
TEST_F(DecoderPeaks, AFileHoldingLessThanItStatesIsDrawnOverTheAudioThere) {
  testing::ScopedEnv env;
  env.set("QUILLMAR_WAVEFORM_SEEK_MODE", "sequential");
  for (const auto kind : {af::Overstated::Flac, af::Overstated::Mp3Cbr, af::Overstated::Mp3Vbr}) {
    SCOPED_TRACE(af::overstated_name(kind));
    const auto file = af::write_overstated(dir_.path(), kind, 4, 100);
    const auto reference = af::ffmpeg_f32(file);
    ASSERT_TRUE(reference.has_value());
    const double seconds = static_cast<double>(reference->size()) / 32000;
    ASSERT_NEAR(seconds, 4.0, 0.1);

    const auto peaks = generate_waveform_peaks_internal(file.string(), 32, nothing);
    ASSERT_TRUE(peaks.has_value()) << peaks.error();
    EXPECT_NEAR(peaks->duration, seconds, 1152.0 / 32000);
    ASSERT_EQ(peaks->peaks.at(0).size(), 32u);
    af::expect_follows_rising_tone(*peaks);

    const auto adaptive = generate_waveform_peaks_internal(file.string(), 0, nothing);
    ASSERT_TRUE(adaptive.has_value()) << adaptive.error();
    EXPECT_EQ(adaptive->peaks.at(0).size(), adaptive_target_width(seconds));
    af::expect_follows_rising_tone(*adaptive);
  }
}

}  // namespace
}  // namespace quillmar::waveform
