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

// A library of several kinds of sound, 2 s each at 22,050 Hz: noise beds (steady filtered
// noise), tones, clicks on silence and bursts of loud noise; members of a kind differ in
// seed, colour, level or rate. "bed-copy" is "bed-0" 5 % quieter with a faint hiss:
// the near copy of the first bed.
struct KindSound {
  std::string name;
  std::string kind;
  std::vector<float> samples;
};

inline constexpr std::uint32_t kKindRate = 22050;

inline std::vector<float> noise_bed(unsigned seed, float smoothing, float level) {
  std::vector<float> out = noise(2 * kKindRate, 1.0f, seed);
  float low = 0.0f;
  for (float& s : out) {
    low += (1.0f - smoothing) * (s - low);
    s = low * level / (1.0f - smoothing + 0.2f);
  }
  return out;
}

inline std::vector<float> tone(float hz, float level) {
  std::vector<float> out(2 * kKindRate);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = level * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i) / kKindRate);
  }
  return out;
}

inline std::vector<float> clicks(float every_sec, unsigned seed) {
  std::vector<float> out(2 * kKindRate, 0.0f);
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> jitter(0.9f, 1.1f);
  const auto step = static_cast<std::size_t>(every_sec * kKindRate);
  for (std::size_t at = step / 2; at + 8 < out.size(); at += step) {
    for (std::size_t j = 0; j < 8; ++j) out[at + j] = (j % 2 == 0 ? 0.9f : -0.9f) * jitter(generator);
  }
  return out;
}

// Groups of shots (`shots` every `every_sec`, each a decaying crack of noise), one group
// every `period_sec`, silence between.
inline std::vector<float> bursts(float every_sec, unsigned shots, float period_sec, unsigned seed) {
  std::vector<float> out = noise(2 * kKindRate, 0.95f, seed);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float in_period = std::fmod(static_cast<float>(i) / kKindRate, period_sec);
    const float since_shot = std::fmod(in_period, every_sec);
    out[i] *= in_period < every_sec * static_cast<float>(shots) ? std::exp(-since_shot / 0.03f) : 0.0f;
  }
  return out;
}

inline std::vector<KindSound> kinds_library() {
  std::vector<KindSound> out;
  const float smoothing[] = {0.9f, 0.86f, 0.92f, 0.88f, 0.89f};
  for (unsigned i = 0; i < 5; ++i) {
    out.push_back({"bed-" + std::to_string(i), "bed", noise_bed(10 + i, smoothing[i], 0.25f + 0.03f * i)});
  }
  std::vector<float> copy = out[0].samples;
  const std::vector<float> hiss = noise(copy.size(), 0.001f, 99);
  for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = 0.95f * copy[i] + hiss[i];
  out.push_back({"bed-copy", "copy", std::move(copy)});
  const float pitch[] = {440.0f, 445.0f, 450.0f, 455.0f, 460.0f};
  for (unsigned i = 0; i < 5; ++i) {
    out.push_back({"tone-" + std::to_string(i), "tone", tone(pitch[i], 0.4f + 0.05f * i)});
  }
  const float click_every[] = {0.12f, 0.13f, 0.14f, 0.15f, 0.16f};
  for (unsigned i = 0; i < 5; ++i) out.push_back({"click-" + std::to_string(i), "click", clicks(click_every[i], 20 + i)});
  const float burst_every[] = {0.1f, 0.09f, 0.11f, 0.095f, 0.105f};
  for (unsigned i = 0; i < 5; ++i) {
    out.push_back({"burst-" + std::to_string(i), "burst",
                   bursts(burst_every[i], 5, 0.9f + 0.05f * static_cast<float>(i % 3), 30 + i)});
  }
  return out;
}

}  // namespace quillmar::testing::similarity
