#pragma once
// Small audio files for the audio tests: WAV bytes assembled chunk by chunk (so broken
// and unusual layouts can be made), PCM encodings of known sample values, and files
// encoded by ffmpeg from such a WAV, with ffmpeg's own f32 decode as the reference.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "tests/support/audio_tools.h"

namespace quillmar::testing::audio_files {

inline std::string le(std::uint64_t value, int width) {
  std::string out;
  bytes::append_le(out, value, width);
  return out;
}

// One chunk with its pad byte after an odd body.
inline std::string chunk(std::string_view id, std::string_view body) {
  std::string out(id);
  out += le(body.size(), 4);
  out += body;
  if (body.size() % 2 == 1) out += '\0';
  return out;
}

// A plain "fmt " body (16 bytes); block align and byte rate follow from the rest unless given.
inline std::string fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                            std::optional<std::uint16_t> block_align = std::nullopt,
                            std::optional<std::uint32_t> byte_rate = std::nullopt) {
  const std::uint16_t align = block_align.value_or(static_cast<std::uint16_t>(channels * (bits / 8)));
  return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(byte_rate.value_or(rate * align), 4) + le(align, 2) +
         le(bits, 2);
}

// An extensible "fmt " body (40 bytes) with the given sub-format tag and GUID tail.
inline std::string extensible_fmt_body(std::uint16_t sub_tag, std::uint16_t channels, std::uint32_t rate,
                                       std::uint16_t bits, bool standard_guid = true) {
  std::string body = fmt_body(0xFFFE, channels, rate, bits) + le(22, 2) + le(bits, 2) + le(0, 4) + le(sub_tag, 2);
  body += standard_guid ? std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14)
                        : std::string(14, '\x11');
  return body;
}

inline std::string riff(const std::vector<std::string>& chunks, std::string_view magic = "RIFF") {
  std::string body = "WAVE";
  for (const auto& c : chunks) body += c;
  return std::string(magic) + le(body.size(), 4) + body;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Integer samples stored in `bits` (8 is unsigned), little-endian.
inline std::string pcm_bytes(const std::vector<std::int64_t>& values, int bits) {
  std::string out;
  for (std::int64_t v : values) {
    if (bits == 8) {
      out += static_cast<char>(static_cast<std::uint8_t>(v + 128));
    } else {
      out += le(static_cast<std::uint64_t>(v), bits / 8);
    }
  }
  return out;
}

inline std::string float_bytes(const std::vector<double>& values, int bits) {
  std::string out;
  for (double v : values) {
    if (bits == 32) {
      float f = static_cast<float>(v);
      out.append(reinterpret_cast<const char*>(&f), 4);
    } else {
      out.append(reinterpret_cast<const char*>(&v), 8);
    }
  }
  return out;
}

// A deterministic test signal as 16-bit integers: a sine per channel plus a little ramp,
// so channels differ and every sample is distinct enough to catch reordering.
inline std::vector<std::int64_t> test_signal_16(std::size_t frames, std::uint16_t channels) {
  std::vector<std::int64_t> values;
  values.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double phase = 2.0 * 3.141592653589793 * (220.0 * (c + 1)) * static_cast<double>(i) / 48000.0;
      values.push_back(static_cast<std::int64_t>(std::lround(12000.0 * std::sin(phase))) + (c * 37) % 200);
    }
  }
  return values;
}

// A 16-bit PCM WAV of the test signal.
inline void write_pcm16_wav(const std::filesystem::path& path, std::size_t frames, std::uint16_t channels,
                            std::uint32_t rate = 48000) {
  write_bytes(path, riff({chunk("fmt ", fmt_body(1, channels, rate, 16)),
                          chunk("data", pcm_bytes(test_signal_16(frames, channels), 16))}));
}

// Runs ffmpeg with the arguments; its stderr when it fails, else an empty text.
inline std::string ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto out = run_tool("ffmpeg", all);
  if (!out) return "ffmpeg could not run";
  return out->exit_code == 0 ? std::string() : out->stderr_text;
}

// Stereo loud noise, then a quiet tone, encoded by ffmpeg with the output options; ffmpeg's
// error text, empty on success.
inline std::string write_noise_then_tone(const std::filesystem::path& path, int noise_seconds, int tone_seconds,
                                         int rate, const std::vector<std::string>& output_options) {
  const std::string r = ":r=" + std::to_string(rate);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "anoisesrc=d=" + std::to_string(noise_seconds) + ":a=0.8" + r,
                                   "-f", "lavfi", "-i", "sine=f=220:d=" + std::to_string(tone_seconds) + r,
                                   "-filter_complex", "[0][1]concat=n=2:v=0:a=1", "-ac", "2"};
  args.insert(args.end(), output_options.begin(), output_options.end());
  args.push_back(path.string());
  return ffmpeg(args);
}

// A 44.1 kHz VBR MP3 written without its Xing/Info frame, as some encoders and cutters
// leave it. The noise makes the first frames the densest, so a length guessed from the
// first frame's bit rate comes out about half the real one.
inline std::string write_vbr_mp3_without_xing(const std::filesystem::path& path, int noise_seconds,
                                              int tone_seconds) {
  return write_noise_then_tone(path, noise_seconds, tone_seconds, 44100,
                               {"-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0", "-id3v2_version", "0"});
}

// A WebM/Opus stream written as a live stream: it states no length at all.
inline std::string write_live_webm(const std::filesystem::path& path, int noise_seconds, int tone_seconds) {
  return write_noise_then_tone(path, noise_seconds, tone_seconds, 48000,
                               {"-c:a", "libopus", "-live", "1", "-f", "webm"});
}

// ffmpeg's own decode of the file as interleaved 32-bit floats.
inline std::optional<std::vector<float>> ffmpeg_f32(const std::filesystem::path& path) {
  auto out = run_tool("ffmpeg", {"-v", "error", "-nostdin", "-i", path.string(), "-map", "0:a:0", "-f", "f32le", "-"});
  if (!out || out->exit_code != 0) return std::nullopt;
  std::vector<float> samples(out->stdout_text.size() / 4);
  std::memcpy(samples.data(), out->stdout_text.data(), samples.size() * 4);
  return samples;
}

}  // namespace quillmar::testing::audio_files
