#pragma once
// Moving samples between interleaved frames and the plug-in's one-buffer-per-channel form.
// Every sample of every block passes through here twice, so stereo, the common case, has
// loops of its own in vector code.
#include <cstddef>

namespace quillmar::interleave {

// planar[k][i] = frames[i * channels + min(k, channels - 1)] for every k < planar_count.
void split(const float* frames, std::size_t count, std::size_t channels, float* const* planar,
           std::size_t planar_count);
// planar[k][i] = frames[i * channels + channel] for every k < planar_count.
void pick(const float* frames, std::size_t count, std::size_t channels, std::size_t channel, float* const* planar,
          std::size_t planar_count);
// planar[k][i] = the mean of frame i's channels, for every k < planar_count.
void mix_in(const float* frames, std::size_t count, std::size_t channels, float* const* planar,
            std::size_t planar_count);
// frames[i * channels + j] = planar[j][i], or 0 where j >= planar_count. Answers the larger
// of `peak` (a number) and the largest magnitude among the placed samples that are numbers.
float join(float* frames, std::size_t count, std::size_t channels, const float* const* planar,
           std::size_t planar_count, float peak);
// frames[i * channels + channel] = from[i].
void place(float* frames, std::size_t count, std::size_t channels, std::size_t channel, const float* from);
// frames[i * channels + j] = from[i] for every j.
void spread(float* frames, std::size_t count, std::size_t channels, const float* from);
// frames[i] = the mean of planar[0 .. planar_count)[i].
void mix_out(float* frames, std::size_t count, const float* const* planar, std::size_t planar_count);
// The larger of `peak` (a number) and the largest magnitude among the samples that are
// numbers.
float peak(const float* samples, std::size_t count, float peak);

}  // namespace quillmar::interleave
