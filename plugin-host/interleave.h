#pragma once
// Moving samples between interleaved frames and the plug-in's one-buffer-per-channel form.
// Every sample of every block passes through here twice, so stereo, the common case, has
// loops of its own in vector code.
#include <cstddef>

namespace quillmar::interleave {

// planar[k][i] = frames[i * channels + min(k, channels - 1)] for every k < planar_count.
void split(const float* frames, std::size_t count, std::size_t channels, float* const* planar,
           std::size_t planar_count);
// frames[i * channels + j] = planar[j][i], or 0 where j >= planar_count. Answers the larger
// of `peak` (a number) and the largest magnitude among the placed samples that are numbers.
float join(float* frames, std::size_t count, std::size_t channels, const float* const* planar,
           std::size_t planar_count, float peak);
// The larger of `peak` (a number) and the largest magnitude among the samples that are
// numbers.
float peak(const float* samples, std::size_t count, float peak);

}  // namespace quillmar::interleave
