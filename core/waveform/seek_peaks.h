#pragma once
// Approximate peaks of a long file in any format the general decoders can seek in: one
// coarse seek per bin and at least 32 decoded frames there, each channel over its own
// loudest bin. Answers nothing whenever it does not apply or fails (sequential volumes,
// no exact stated length, fewer than 4096 frames per bin, silence, cancellation), so the
// caller goes on to its next route. Where the seeks show that the audio ends before the
// stated length (a copy cut short), the file is sampled again over the audio found, or left
// to the next route when that leaves fewer than 4096 frames per bin.
#include <cstdint>
#include <optional>
#include <string>

#include "core/waveform/waveform.h"

namespace quillmar::waveform {

// Bins per seek point below this many frames are left to the exact routes.
inline constexpr std::uint64_t SEEK_MIN_FRAMES_PER_BIN = 4096;
// Frames decoded at each seek point, at least.
inline constexpr std::uint64_t SEEK_FRAMES_PER_POINT = 32;

// `width` 0: adaptive from the length (the stated one, or the one found). `progress` may
// be empty.
std::optional<WaveformPeaks> generate_waveform_peaks_seek(const std::string& path, std::uint32_t width,
                                                          const ProgressConsumer& progress);

// Snapshots every this many bins: width/128 when that is 5 or more, else 4; at most 64.
std::uint64_t seek_progress_step(std::uint32_t width);

}  // namespace quillmar::waveform
