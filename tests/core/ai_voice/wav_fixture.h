#pragma once
// Small real audio files for the reference and subtitle tests: a 16-bit PCM WAV written
// sample by sample, and other formats made from one with ffmpeg.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/wav_header.h"

namespace quillmar::ai_voice_testing {

// A mono (or multi-channel, same signal) 16-bit WAV of `frames` frames; `signal` gives the
// sample at a frame in −1…1 (silence when empty).
inline void write_pcm16_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint64_t frames,
                            const std::function<double(std::uint64_t)>& signal = {}, std::uint16_t channels = 1) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  const auto data_bytes = static_cast<std::uint32_t>(frames * channels * 2);
  quillmar::testing::write_pcm16_wav_header(out, rate, channels, data_bytes);
  std::vector<std::int16_t> block;
  block.reserve(65536);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double value = signal ? signal(i) : 0.0;
    const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
    for (std::uint16_t c = 0; c < channels; ++c) block.push_back(sample);
    if (block.size() >= 65536) {
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
      block.clear();
    }
  }
  out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
}

// A 440 Hz tone at half scale.
inline double tone(std::uint64_t frame, std::uint32_t rate) {
  return 0.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(frame) / rate);
}

// ffmpeg converts `wav` into `target` (its extension picks the format); whether it did.
inline bool ffmpeg_convert(const std::filesystem::path& wav, const std::filesystem::path& target) {
  const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + wav.string() + "' '" + target.string() + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace quillmar::ai_voice_testing
