#pragma once
// Compressed test files for the waveform routes: 16-bit PCM written as a WAV beside the
// target, then encoded by ffmpeg with the given codec options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/base/bytes.h"
#include "core/waveform/waveform.h"
#include "tests/core/audio/audio_test_files.h"

namespace quillmar::testing::audio_files {

// `values` interleaved, `channels` per frame; a failing ffmpeg fails the test.
inline void encode_pcm16(const std::filesystem::path& out, const std::vector<std::int64_t>& values,
                         std::uint16_t channels, std::uint32_t rate, const std::vector<std::string>& codec) {
  std::filesystem::path wav = out;
  wav += ".source.wav";
  write_bytes(wav, riff({chunk("fmt ", fmt_body(1, channels, rate, 16)), chunk("data", pcm_bytes(values, 16))}));
  std::vector<std::string> args = {"-i", wav.string()};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(out.string());
  EXPECT_EQ(ffmpeg(args), "");
}

// The loudness of `rising_tone` at `fraction` of its length.
inline double rising_level(double fraction) { return 0.1 + 0.8 * fraction; }

// A mono 440 Hz tone whose loudness rises evenly from 0.1 to 0.9 over `seconds`: every
// part of it has a loudness of its own, so a bin drawn from the wrong place shows.
inline std::vector<std::int64_t> rising_tone(double seconds, std::uint32_t rate) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int64_t> values(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double level = rising_level(static_cast<double>(i) / static_cast<double>(frames));
    values[i] = std::lround(level * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate) * 32767);
  }
  return values;
}

// Files whose header states far more audio than they hold, as a copy cut short keeps it.
enum class Overstated {
  Flac,    // STREAMINFO's total samples raised
  Mp3Cbr,  // the Info frame's frame and byte counts raised
  Mp3Vbr,  // the Xing frame's frame and byte counts raised (its seek table kept)
};

inline std::string overstated_name(Overstated kind) {
  switch (kind) {
    case Overstated::Flac:
      return "flac";
    case Overstated::Mp3Cbr:
      return "mp3 cbr";
    case Overstated::Mp3Vbr:
      return "mp3 vbr";
  }
  return "";
}

// `rising_tone` of `seconds` at 32 kHz, encoded as `kind` and its stated length multiplied
// by `factor`; a failure fails the test and leaves the file as encoded.
inline std::filesystem::path write_overstated(const std::filesystem::path& dir, Overstated kind, double seconds,
                                              std::uint32_t factor) {
  constexpr std::uint32_t kRate = 32000;
  const bool flac = kind == Overstated::Flac;
  const auto out = dir / (flac ? "overstated.flac" : kind == Overstated::Mp3Cbr ? "overstated-cbr.mp3" : "overstated-vbr.mp3");
  std::vector<std::string> codec = {"-c:a", "flac"};
  if (kind == Overstated::Mp3Cbr) codec = {"-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0"};
  if (kind == Overstated::Mp3Vbr) codec = {"-c:a", "libmp3lame", "-q:a", "4", "-id3v2_version", "0"};
  encode_pcm16(out, rising_tone(seconds, kRate), 1, kRate, codec);
  std::string file_bytes = read_bytes(out);
  char* data = file_bytes.data();
  if (flac) {
    // "fLaC", the block header, then STREAMINFO: the 36-bit total starts in the low
    // nibble of its 14th byte.
    EXPECT_EQ(file_bytes.substr(0, 4), "fLaC");
    constexpr std::size_t kTotal = 8 + 13;
    const std::uint64_t raised = (bytes::read_be(data + kTotal, 5) & 0xFFFFFFFFFull) * factor;
    bytes::write_be(data + kTotal, (bytes::read_be(data + kTotal, 5) & ~0xFFFFFFFFFull) | (raised & 0xFFFFFFFFFull), 5);
  } else {
    const std::size_t tag = file_bytes.find(kind == Overstated::Mp3Cbr ? "Info" : "Xing");
    EXPECT_NE(tag, std::string::npos);
    if (tag == std::string::npos) return out;
    // The flags say which counts follow: frames (1), then bytes (2).
    EXPECT_EQ(bytes::read_be32(data + tag + 4) & 3, 3u);
    bytes::write_be32(data + tag + 8, bytes::read_be32(data + tag + 8) * factor);
    bytes::write_be32(data + tag + 12, bytes::read_be32(data + tag + 12) * factor);
  }
  write_bytes(out, file_bytes);
  // The header now states the raised length.
  const auto header = quillmar::audio_convert::probe_audio_header(out);
  EXPECT_TRUE(header.has_value());
  if (header) {
    EXPECT_GT(header->frames, seconds * kRate * (factor - 1));
  }
  return out;
}

// Peaks of `rising_tone` drawn over its whole length: every bin of the first channel within
// 0.1 of the loudness its part of the tone has (a bin of a sampling route sees its start, a
// bin of a full decode all of it). The last 0.1 s are left out: an MP3 decoded to its end
// carries the encoder's padding there, which only a stated end within the file trims.
inline void expect_follows_rising_tone(const quillmar::waveform::WaveformPeaks& peaks) {
  ASSERT_FALSE(peaks.peaks.empty());
  const auto& bins = peaks.peaks[0];
  const double width = static_cast<double>(bins.size());
  const double loudest = rising_level(1.0);
  for (std::size_t b = 0; b < bins.size(); ++b) {
    if (static_cast<double>(b) / width * peaks.duration > peaks.duration - 0.1) break;
    EXPECT_GE(bins[b], rising_level(static_cast<double>(b) / width) / loudest - 0.1) << "bin " << b;
    EXPECT_LE(bins[b], rising_level(static_cast<double>(b + 1) / width) / loudest + 0.1) << "bin " << b;
  }
}

}  // namespace quillmar::testing::audio_files
