/*
 * Checks the WAV fast path against a slow fold of the same samples. Tests build file bytes in
 * memory, write them to a temporary folder and call the reader; where a read mode matters, it is
 * set through the environment before the call. The result has two layers: an empty optional means
 * the path does not apply to the file, and a filled one holds either peaks or an error text.
 */
#include "core/waveform/wav_peaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::waveform {
namespace {

namespace af = testing::audio_files;
using af::chunk;
using af::fmt_body;
using af::le;
using af::riff;

// A stored sample layout and the sample values (as the reader must decode them) of a
// generated file.
struct Layout {
  std::uint16_t tag;  // 1 integer, 3 float
  std::uint16_t bits;
  std::uint16_t channels;
  bool extensible = false;
  bool rf64 = false;
};

struct Generated {
  std::string data;                          // the data chunk's body
  std::vector<std::vector<float>> decoded;  // per channel
};

// Makes a sine per channel with amplitude 0.9 * (c + 1) / (channels + 1), so two channels peak
// near 0.3 and 0.6. The amplitude stays below 0.9, which keeps integer samples inside their range.
Generated generate(const Layout& layout, std::size_t frames) {
  Generated out;
  out.decoded.assign(layout.channels, {});
  const double full_scale = std::ldexp(1.0, layout.bits - 1);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < layout.channels; ++c) {
      // Each channel its own frequency and loudness, so per-channel normalising shows.
      const double x = 0.9 * std::sin(2.0 * M_PI * (c + 1) * static_cast<double>(i) / 97.0) * (c + 1) /
                       (layout.channels + 1);
      if (layout.tag == 3) {
        out.data += af::float_bytes({x}, layout.bits);
        out.decoded[c].push_back(static_cast<float>(layout.bits == 32 ? static_cast<double>(static_cast<float>(x)) : x));
      } else {
        // The rounded integer, not x, becomes the expected value, so quantising cannot cause a
        // mismatch. At 16 bits x = 0.3 gives 0.3 * 32767 = 9830.1, stored as 9830 and decoded as
        // 9830 / 32768 = 0.29999.
        const auto q = static_cast<std::int64_t>(std::lround(x * (full_scale - 1)));
        out.data += af::pcm_bytes({q}, layout.bits);
        // The factor is a power of two, so multiplying adds no rounding. A 32-bit q can lose low
        // bits on becoming a float, and the exact comparison depends on the reader losing the same
        // ones.
        out.decoded[c].push_back(static_cast<float>(q) * static_cast<float>(1.0 / full_scale));
      }
    }
  }
  return out;
}

// The rate is fixed at 48000, the default of brute_force; another rate here would make the
// durations differ.
std::string wav_file(const Layout& layout, const std::string& data) {
  const std::string fmt = layout.extensible ? af::extensible_fmt_body(layout.tag, layout.channels, 48000, layout.bits)
                                            : fmt_body(layout.tag, layout.channels, 48000, layout.bits);
  if (!layout.rf64) return riff({chunk("fmt ", fmt), chunk("data", data)});
  // The data size is the second 8-byte field. The other fields stay 0, so a match shows that the
  // reader manages without them.
  const std::string ds64 = le(0, 8) + le(data.size(), 8) + le(0, 8) + le(0, 4);
  std::string big_data = std::string("data") + le(0xFFFFFFFF, 4) + data;
  return riff({chunk("ds64", ds64), chunk("fmt ", fmt), big_data}, "RF64");
}

// Every frame folded into its bin, each channel divided by its own maximum.
WaveformPeaks brute_force(const std::vector<std::vector<float>>& decoded, std::uint32_t width,
                          std::uint32_t rate = 48000) {
  // Needs at least one channel, since at(0) throws on an empty list. With zero frames the inner
  // loop never runs, so nothing is divided by total.
  const std::uint64_t total = decoded.at(0).size();
  std::vector<std::vector<float>> matrix(decoded.size(), std::vector<float>(width, 0.0f));
  // Starting from MIN_PEAK rather than 0 gives a silent channel a usable divisor: its bins stay 0
  // instead of turning into NaN.
  std::vector<float> maxima(decoded.size(), MIN_PEAK);
  for (std::size_t c = 0; c < decoded.size(); ++c) {
    for (std::uint64_t i = 0; i < total; ++i) {
      // With 1280 frames and width 64, frame 19 gives 1216 / 1280 = 0 and frame 20 gives 1280 /
      // 1280 = 1, so each bin takes 20 frames.
      const auto bin = std::min<std::uint64_t>(i * width / total, width - 1);
      matrix[c][bin] = std::max(matrix[c][bin], std::fabs(decoded[c][i]));
      maxima[c] = std::max(maxima[c], std::fabs(decoded[c][i]));
    }
  }
  WaveformPeaks peaks;
  peaks.peak_max = MIN_PEAK;
  for (std::size_t c = 0; c < matrix.size(); ++c) {
    for (float& v : matrix[c]) v /= maxima[c];
    peaks.peak_max = std::max(peaks.peak_max, maxima[c]);
  }
  peaks.peaks = std::move(matrix);
  peaks.duration = static_cast<double>(total) / rate;
  peaks.sample_rate = rate;
  return peaks;
}

class WavPeaks : public ::testing::Test {
 protected:
  // Tests reuse one name for several cases, so a returned path has to be read before the next
  // write under that name.
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto path = dir_.path() / name;
    af::write_bytes(path, bytes);
    return path;
  }
  void set_mode(const std::string& mode) { env_.set("QUILLMAR_WAVEFORM_SEEK_MODE", mode); }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
};

// Whole results are compared without a tolerance, so the reader has to produce the same floats as
// the plain loop in either mode.
TEST_F(WavPeaks, EveryStoredFormatMatchesABruteForceFoldInBothReadModes) {
  const Layout layouts[] = {
      {1, 8, 1},   {1, 16, 2},        {1, 24, 3},           {1, 32, 2},  {3, 32, 1},
      {3, 64, 2},  {3, 32, 6, true},  {1, 24, 12, false, true},          {1, 16, 2, true, true},
      // Channel counts the vector folds take (those dividing their lanes) and one they leave.
      {1, 24, 1},  {1, 24, 2},        {1, 24, 4},           {1, 16, 1},  {1, 16, 4},
      {1, 16, 8},  {1, 16, 3},
  };
  // 20 frames a bin: bin sampling (at most 32 frames a bin) then reads every frame too.
  constexpr std::uint32_t kWidth = 64;
  for (const auto& layout : layouts) {
    const auto generated = generate(layout, kWidth * 20);
    const auto path = write("tone.wav", wav_file(layout, generated.data));
    const auto expected = brute_force(generated.decoded, kWidth);
    for (const std::string mode : {"seek", "sequential"}) {
      set_mode(mode);
      const auto peaks = try_wav_fast_path(path, kWidth);
      const auto label = ::testing::Message() << "tag " << layout.tag << " bits " << layout.bits << " channels "
                                              << layout.channels << (layout.rf64 ? " rf64" : "") << " " << mode;
      ASSERT_TRUE(peaks.has_value()) << label;
      ASSERT_TRUE(peaks->has_value()) << label << ": " << peaks->error();
      EXPECT_EQ(**peaks, expected) << label;
    }
  }
}

TEST_F(WavPeaks, HeadersGiveTheirExactOutcome) {
  // Four mono frames. The largest magnitude is the negative -400, so the accepted cases expect a
  // peak of 400 / 32768, about 0.0122.
  const std::string samples = af::pcm_bytes({100, -200, 300, -400}, 16);
  const std::string fmt16 = fmt_body(1, 1, 48000, 16);
  // States 22 extension bytes but holds 2 + 4 = 6, so there is no sub-format to read and the error
  // names the raw tag, 0xFFFE = 65534.
  const std::string short_extensible = fmt_body(0xFFFE, 1, 48000, 24) + le(22, 2) + le(24, 2) + le(0, 4);
  // For 65,281 channels the replaced fields state a block of 4 bytes and a byte rate of 48000 * 4
  // = 192000. These agree with each other, so only the channel count conflicts: it needs 65281 * 2
  // = 130562 bytes. In the byte-rate case the block is right, but 48000 * 2 = 96000 is not 44100.
  const struct {
    std::string name;
    std::string bytes;
    std::string error;  // empty: peaks
  } cases[] = {
      {"odd LIST before data", riff({chunk("fmt ", fmt16), chunk("LIST", "odd"), chunk("data", samples)}), ""},
      {"ds64 in a RIFF file is an ordinary chunk",
       riff({chunk("ds64", std::string(28, '\xff')), chunk("fmt ", fmt16), chunk("data", samples)}), ""},
      {"RF64 with an ordinary data size",
       riff({chunk("ds64", std::string(28, '\0')), chunk("fmt ", fmt16), chunk("data", samples)}, "RF64"), ""},
      {"short extensible", riff({chunk("fmt ", short_extensible), chunk("data", std::string(6, '\1'))}),
       "unsupported wav audio_format: 65534"},
      {"data before fmt", riff({chunk("data", samples), chunk("fmt ", fmt16)}), "missing fmt/data chunks"},
      {"no data", riff({chunk("fmt ", fmt16)}), "missing fmt/data chunks"},
      {"12-bit", riff({chunk("fmt ", fmt_body(1, 1, 48000, 12)), chunk("data", samples)}),
       "unsupported pcm bits_per_sample: 12"},
      {"mu-law", riff({chunk("fmt ", fmt_body(7, 1, 8000, 8)), chunk("data", samples)}),
       "unsupported wav audio_format: 7"},
      {"24-bit float", riff({chunk("fmt ", fmt_body(3, 1, 48000, 24)), chunk("data", samples)}),
       "unsupported float bits_per_sample: 24"},
      {"data size 0", riff({chunk("fmt ", fmt16), chunk("data", "")}), "zero total frames"},
      {"data size never patched", riff({chunk("fmt ", fmt16), "data" + le(0, 4) + samples}), ""},
      {"data size left at 0xFFFFFFFF", riff({chunk("fmt ", fmt16), "data" + le(0xFFFFFFFF, 4) + samples}), ""},
      // A damaged channel count is refused as the decoder refuses it, before it sizes anything.
      {"65,281 channels",
       riff({chunk("fmt ", af::extensible_fmt_body(1, 65281, 48000, 16).replace(12, 2, le(4, 2)).replace(8, 4, le(192000, 4))),
             chunk("data", samples)}),
       "WAV block_align 与声道/位深不匹配：4 != 130562"},
      {"65,535 channels", riff({chunk("fmt ", fmt_body(1, 65535, 8000, 8, 2, 16000)), chunk("data", samples)}),
       "WAV block_align 与声道/位深不匹配：2 != 65535"},
      {"byte rate off", riff({chunk("fmt ", fmt_body(1, 1, 48000, 16, 2, 44100)), chunk("data", samples)}),
       "WAV byte_rate 与采样率/帧大小不匹配：44100 != 96000"},
      {"fmt too small", riff({chunk("fmt ", fmt16.substr(0, 14)), chunk("data", samples)}),
       "fmt chunk too small: 14"},
      {"RIFX", riff({chunk("fmt ", fmt16), chunk("data", samples)}, "RIFX"), "not a RIFF/RF64 file"},
      {"AVI", "RIFF" + le(4, 4) + "AVI ", "not a WAVE file"},
      {"five bytes", "RIFF\1", "read riff header: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    const auto peaks = try_wav_fast_path(write("case.wav", c.bytes), 8);
    // A refused header still fills the optional: the extension made the path apply, and the error
    // is its answer.
    ASSERT_TRUE(peaks.has_value()) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(peaks->has_value()) << c.name << ": " << peaks->error();
      EXPECT_EQ((*peaks)->peaks.size(), 1u) << c.name;
      EXPECT_FLOAT_EQ((*peaks)->peak_max, 400.0f / 32768.0f) << c.name;
    } else {
      ASSERT_FALSE(peaks->has_value()) << c.name;
      EXPECT_EQ(peaks->error(), c.error) << c.name;
    }
  }
  const auto missing = try_wav_fast_path(dir_.path() / "missing.wav", 8);
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->error().starts_with("open wav: ")) << missing->error();
}

// A writer stopped before it patched its header: the samples run to the end of the file,
// and the duration is theirs, not 6 hours of a size field left at its maximum.
TEST_F(WavPeaks, UnpatchedDataSizesRunToTheEndOfTheFile) {
  // 20 frames a bin, so both read modes see every frame.
  constexpr std::uint32_t kWidth = 64;
  const Layout layout{1, 16, 2};
  const auto generated = generate(layout, kWidth * 20);
  const auto expected = brute_force(generated.decoded, kWidth);
  // Neither value is taken as a length. The frame count comes from the bytes up to the end of the
  // file, here 5120 / 4 = 1280.
  for (const std::uint32_t stated : {0u, 0xFFFFFFFFu}) {
    const auto path = write("unpatched.wav", riff({chunk("fmt ", fmt_body(1, 2, 48000, 16)),
                                                    "data" + le(stated, 4) + generated.data}));
    for (const std::string mode : {"seek", "sequential"}) {
      SCOPED_TRACE(std::to_string(stated) + " " + mode);
      set_mode(mode);
      const auto peaks = try_wav_fast_path(path, kWidth);
      ASSERT_TRUE(peaks.has_value());
      ASSERT_TRUE(peaks->has_value()) << peaks->error();
      EXPECT_EQ(**peaks, expected);
    }
  }
}

// The contents are the same valid WAV under each name, so only the extension decides. Its case is
// ignored; ".wav" is a bare file name without an extension, and the last name holds a byte that is
// not valid UTF-8.
TEST_F(WavPeaks, OnlyWavExtensionsApply) {
  const std::string bytes = riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", std::string(8, '\1'))});
  for (const std::string name : {"a.WAV", "a.Wave", "a.BWF", "a.rf64"}) {
    EXPECT_TRUE(try_wav_fast_path(write(name, bytes), 4).has_value()) << name;
  }
  for (const std::string name : {"a.wv", "noextension", ".wav", "a.w\xff"}) {
    EXPECT_FALSE(try_wav_fast_path(write(name, bytes), 4).has_value()) << name;
  }
}

// A copy cut short keeps the data size its writer stated: both read modes draw the frames
// that are there over the whole width, with their duration.
TEST_F(WavPeaks, ATruncatedFileIsDrawnOverTheFramesItHolds) {
  // The header promises 200,000 mono frames; 150,000 are there, more than the head.
  const std::size_t promised = 200'000;
  const std::size_t held = 150'000;
  // At a constant level a bin that got a sample is exactly 1 after normalising, and a bin without
  // one would show as 0.
  std::string data = af::pcm_bytes(std::vector<std::int64_t>(held, 1000), 16);
  // The size field is the four bytes just before the samples. Counting from the end works because
  // the 300,000-byte body is even and needs no pad byte after it.
  auto bytes = riff({chunk("fmt ", fmt_body(1, 1, 48000, 16)), chunk("data", data)});
  // Rewrite the data size to the promise.
  bytes.replace(bytes.size() - data.size() - 4, 4, le(promised * 2, 4));
  const auto path = write("cut.wav", bytes);
  // Even the head missing: 50 frames where 2,000 are stated.
  const auto tiny = write("tiny.wav", riff({chunk("fmt ", fmt_body(1, 1, 48000, 16)),
                                            std::string("data") + le(4000, 4) + std::string(100, '\1')}));
  // RF64 stating its size in the ds64 chunk.
  const auto rf64 = write("cut-rf64.wav", riff({chunk("ds64", le(0, 8) + le(promised * 2, 8) + le(0, 8) + le(0, 4)),
                                                chunk("fmt ", fmt_body(1, 1, 48000, 16)),
                                                std::string("data") + le(0xFFFFFFFF, 4) + data},
                                               "RF64"));

  for (const auto& [file, frames] : {std::pair{path, held}, std::pair{tiny, std::size_t{50}}, std::pair{rf64, held}}) {
    for (const std::string mode : {"seek", "sequential"}) {
      SCOPED_TRACE(file.filename().string() + " " + mode);
      set_mode(mode);
      const auto peaks = try_wav_fast_path(file, 10);
      ASSERT_TRUE(peaks.has_value());
      ASSERT_TRUE(peaks->has_value()) << peaks->error();
      // Held frames count, not promised ones: 150,000 / 48000 = 3.125 s, where the header would
      // give about 4.17 s.
      EXPECT_DOUBLE_EQ((*peaks)->duration, frames / 48000.0);
      // Spread over the promised 200,000 frames, the samples would end in bin 149,999 * 10 /
      // 200,000 = 7 and leave bins 8 and 9 at 0.
      EXPECT_EQ((*peaks)->peaks, std::vector<std::vector<float>>({std::vector<float>(10, 1.0f)}));
    }
  }
}

TEST_F(WavPeaks, SilenceAdaptiveWidthAndCancellation) {
  // In 8-bit WAV 0x80 is the zero level. One byte is one frame, so 16000 bytes last 2 s and 40000
  // last 5 s; width 0 below turns these into 300 and 600 bins.
  const auto two_seconds =
      write("silence.wav", riff({chunk("fmt ", fmt_body(1, 1, 8000, 8)), chunk("data", std::string(16000, '\x80'))}));
  const auto five_seconds =
      write("five.wav", riff({chunk("fmt ", fmt_body(1, 1, 8000, 8)), chunk("data", std::string(40000, '\x90'))}));
  for (const std::string mode : {"seek", "sequential"}) {
    set_mode(mode);
    const auto silent = try_wav_fast_path(two_seconds, 0);
    ASSERT_TRUE(silent->has_value()) << mode;
    EXPECT_EQ((*silent)->peaks, std::vector<std::vector<float>>{std::vector<float>(300, 0.0f)}) << mode;
    EXPECT_EQ((*silent)->peak_max, MIN_PEAK) << mode;
    EXPECT_EQ((*try_wav_fast_path(five_seconds, 0))->peaks[0].size(), 600u) << mode;

    WaveformCancellationToken token;
    // The guard ties this thread to the token's current count, which cancel_all then moves. It
    // goes away at the end of the loop body, so the next mode's reads start uncancelled.
    auto guard = WaveformCancellationGuard::arm(token, token.current());
    token.cancel_all();
    EXPECT_EQ(try_wav_fast_path(five_seconds, 0)->error(), WAVEFORM_CANCELLED) << mode;
  }
}

TEST_F(WavPeaks, SnapshotsGrowAndTheResultIsFinal) {
  // Five blocks of samples: a head snapshot, then growing ones.
  const auto data = af::pcm_bytes(af::test_signal_16(2'600'000, 1), 16);
  const auto path = write("long.wav", riff({chunk("fmt ", fmt_body(1, 1, 48000, 16)), chunk("data", data)}));
  for (const std::string mode : {"seek", "sequential"}) {
    set_mode(mode);
    std::vector<WaveformPeaks> snapshots;
    const auto peaks =
        try_wav_fast_path_with_progress(path, 1000, [&](const WaveformPeaks& p) { snapshots.push_back(p); });
    ASSERT_TRUE(peaks->has_value()) << mode;
    // ready_bins marks a partial result; the returned peaks have none, which tells them from a
    // snapshot.
    EXPECT_FALSE((*peaks)->ready_bins.has_value());
    ASSERT_FALSE(snapshots.empty()) << mode;
    std::uint64_t previous = 0;
    for (const auto& snapshot : snapshots) {
      ASSERT_TRUE(snapshot.ready_bins.has_value()) << mode;
      EXPECT_GE(*snapshot.ready_bins, previous) << mode;
      EXPECT_LE(*snapshot.ready_bins, 1000u) << mode;
      // A snapshot has the full width from the start, however few bins are ready.
      EXPECT_EQ(snapshot.peaks[0].size(), 1000u) << mode;
      previous = *snapshot.ready_bins;
    }
    // The head (256 KiB = 131,072 frames) reaches bin 50 of 1000 over 2.6 M frames.
    EXPECT_EQ(*snapshots.front().ready_bins, mode == "seek" ? 51u : 50u) << mode;
  }
}

}  // namespace
}  // namespace quillmar::waveform
