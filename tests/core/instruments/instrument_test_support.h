#pragma once
// What the instrument tests measure in rendered buffers: one channel taken out of an
// interleaved block, and the frequency of a periodic signal from its rising zero crossings.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace quillmar::instruments::testing {

inline std::vector<float> channel_of(std::span<const float> interleaved, std::size_t channels, std::size_t channel) {
  std::vector<float> out;
  out.reserve(interleaved.size() / channels);
  for (std::size_t i = channel; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

// Rising zero crossings, placed between samples by linear interpolation; the frequency is
// the count of whole periods between the first and the last over the time they span (0
// with fewer than two crossings).
inline double measured_frequency(std::span<const float> signal, double rate) {
  double first = -1.0;
  double last = -1.0;
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < signal.size(); ++i) {
    if (signal[i - 1] < 0.0f && signal[i] >= 0.0f) {
      const double at = double(i - 1) + double(-signal[i - 1]) / double(signal[i] - signal[i - 1]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return double(crossings - 1) * rate / (last - first);
}

inline double rms(std::span<const float> signal) {
  if (signal.empty()) return 0.0;
  double sum = 0.0;
  for (float v : signal) sum += double(v) * v;
  return std::sqrt(sum / double(signal.size()));
}

inline float peak(std::span<const float> signal) {
  float p = 0.0f;
  for (float v : signal) p = std::max(p, std::fabs(v));
  return p;
}

}  // namespace quillmar::instruments::testing
