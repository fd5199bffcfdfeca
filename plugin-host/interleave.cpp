#include "plugin-host/interleave.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmar::interleave {

// The planar buffers are the host's own and never overlap the frames, which lets the
// compiler vectorise the loops below without overlap checks (this file is built at -O3).
//
// A running maximum that leaves NaN out is no reduction the compiler will vectorise, so the
// peak is spelled out with SSE's maxps: where either operand is NaN it answers the second,
// the maximum so far, the rule std::max(largest, x) keeps in the scalar loops.

namespace {

#if defined(__SSE2__)
const __m128 kMagnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));

float largest_lane(__m128 lanes, float peak) {
  alignas(16) float lane[4];
  _mm_store_ps(lane, lanes);
  for (float l : lane) peak = std::max(peak, l);
  return peak;
}
#endif

}  // namespace

void split(const float* __restrict frames, std::size_t count, std::size_t channels, float* const* planar,
           std::size_t planar_count) {
  if (channels == 2 && planar_count == 2) {
    float* __restrict left = planar[0];
    float* __restrict right = planar[1];
    for (std::size_t i = 0; i < count; ++i) {
      left[i] = frames[2 * i];
      right[i] = frames[2 * i + 1];
    }
    return;
  }
  if (channels == 1) {
    for (std::size_t k = 0; k < planar_count; ++k) std::memcpy(planar[k], frames, count * sizeof(float));
    return;
  }
  for (std::size_t k = 0; k < planar_count; ++k) {
    const float* __restrict from = frames + std::min(k, channels - 1);
    float* __restrict to = planar[k];
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i * channels];
  }
}

void pick(const float* __restrict frames, std::size_t count, std::size_t channels, std::size_t channel,
          float* const* planar, std::size_t planar_count) {
  if (planar_count == 0) return;
  const float* __restrict from = frames + channel;
  float* __restrict first = planar[0];
  for (std::size_t i = 0; i < count; ++i) first[i] = from[i * channels];
  for (std::size_t k = 1; k < planar_count; ++k) std::memcpy(planar[k], first, count * sizeof(float));
}

void mix_in(const float* __restrict frames, std::size_t count, std::size_t channels, float* const* planar,
            std::size_t planar_count) {
  if (planar_count == 0) return;
  float* __restrict first = planar[0];
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::size_t i = 0; i < count; ++i) {
    float sum = 0.0f;
    for (std::size_t j = 0; j < channels; ++j) sum += frames[i * channels + j];
    first[i] = sum * scale;
  }
  for (std::size_t k = 1; k < planar_count; ++k) std::memcpy(planar[k], first, count * sizeof(float));
}

void place(float* __restrict frames, std::size_t count, std::size_t channels, std::size_t channel,
           const float* __restrict from) {
  float* __restrict to = frames + channel;
  for (std::size_t i = 0; i < count; ++i) to[i * channels] = from[i];
}

void spread(float* __restrict frames, std::size_t count, std::size_t channels, const float* __restrict from) {
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < channels; ++j) frames[i * channels + j] = from[i];
  }
}

void mix_out(float* __restrict frames, std::size_t count, const float* const* planar, std::size_t planar_count) {
  if (planar_count == 0) {
    std::fill_n(frames, count, 0.0f);
    return;
  }
  const float scale = 1.0f / static_cast<float>(planar_count);
  std::memcpy(frames, planar[0], count * sizeof(float));
  for (std::size_t k = 1; k < planar_count; ++k) {
    const float* __restrict from = planar[k];
    for (std::size_t i = 0; i < count; ++i) frames[i] += from[i];
  }
  for (std::size_t i = 0; i < count; ++i) frames[i] *= scale;
}

float join(float* __restrict frames, std::size_t count, std::size_t channels, const float* const* planar,
           std::size_t planar_count, float peak) {
  if (channels == 2 && planar_count >= 2) {
    // One pass places the pairs and keeps the peak, while the block is in registers.
    const float* __restrict left = planar[0];
    const float* __restrict right = planar[1];
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two running maxima, so that neither waits on the other's maxps.
    __m128 top_left = _mm_set1_ps(peak);
    __m128 top_right = top_left;
    for (; i + 4 <= count; i += 4) {
      const __m128 l = _mm_loadu_ps(left + i);
      const __m128 r = _mm_loadu_ps(right + i);
      top_left = _mm_max_ps(_mm_and_ps(l, kMagnitude), top_left);
      top_right = _mm_max_ps(_mm_and_ps(r, kMagnitude), top_right);
      _mm_storeu_ps(frames + 2 * i, _mm_unpacklo_ps(l, r));
      _mm_storeu_ps(frames + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
    peak = largest_lane(top_right, largest_lane(top_left, peak));
#endif
    for (; i < count; ++i) {
      frames[2 * i] = left[i];
      frames[2 * i + 1] = right[i];
      peak = std::max(peak, std::fabs(left[i]));
      peak = std::max(peak, std::fabs(right[i]));
    }
    return peak;
  }
  if (channels == 1 && planar_count >= 1) {
    std::memcpy(frames, planar[0], count * sizeof(float));
    return interleave::peak(planar[0], count, peak);
  }
  for (std::size_t j = 0; j < channels; ++j) {
    float* __restrict to = frames + j;
    if (j < planar_count) {
      const float* __restrict from = planar[j];
      for (std::size_t i = 0; i < count; ++i) to[i * channels] = from[i];
      peak = interleave::peak(from, count, peak);
    } else {
      for (std::size_t i = 0; i < count; ++i) to[i * channels] = 0.0f;  // zeros cannot raise the peak
    }
  }
  return peak;
}

float peak(const float* samples, std::size_t count, float peak) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four running maxima side by side: one alone would wait on maxps's latency every step.
  __m128 lanes[4] = {_mm_set1_ps(peak), _mm_set1_ps(peak), _mm_set1_ps(peak), _mm_set1_ps(peak)};
  for (; i + 16 <= count; i += 16) {
    for (int k = 0; k < 4; ++k) {
      lanes[k] = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4 * k), kMagnitude), lanes[k]);
    }
  }
  for (; i + 4 <= count; i += 4) lanes[0] = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), kMagnitude), lanes[0]);
  for (const __m128& l : lanes) peak = largest_lane(l, peak);
#endif
  for (; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

}  // namespace quillmar::interleave
