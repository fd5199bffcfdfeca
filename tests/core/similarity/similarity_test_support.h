#pragma once
// What the similarity tests share: small 16-bit WAV files of given samples, and vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/wav_header.h"

namespace quillmar::testing::similarity {

// Writes interleaved samples (−1 … 1) as a 16-bit PCM WAV file.
inline void write_wav16(const std::filesystem::path& path, const std::vector<float>& interleaved,
                        std::uint32_t rate, std::uint16_t channels) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  const auto data_bytes = static_cast<std::uint32_t>(interleaved.size() * 2);
  quillmar::testing::write_pcm16_wav_header(out, rate, channels, data_bytes);
  for (float s : interleaved) {
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    out.write(reinterpret_cast<const char*>(&v), 2);
  }
}

// Uniform noise of `frames` samples at `level`, the same for the same seed.
inline std::vector<float> noise(std::size_t frames, float level, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-level, level);
  std::vector<float> out(frames);
  for (float& s : out) s = uniform(generator);
  return out;
}

inline float norm(const std::vector<float>& v) {
  float squares = 0.0f;
  for (float c : v) squares += c * c;
  return std::sqrt(squares);
}

// A unit vector of 64 components pointing mostly along `axis`.
inline std::vector<float> unit_towards(std::size_t axis, float spread = 0.1f) {
  std::vector<float> v(64, spread);
  v[axis] = 1.0f;
  const float n = norm(v);
  for (float& c : v) c /= n;
  return v;
}

}  // namespace quillmar::testing::similarity
