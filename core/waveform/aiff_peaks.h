#pragma once
// Peaks of AIFF and AIFF-C files read straight from their sample frames: every bin judged
// by at most 32 frames at its start (no front-to-back mode; these files live where
// seeking is cheap, and the decoder route covers the rest).
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/base/result.h"
#include "core/waveform/waveform.h"

namespace quillmar::waveform {

// The extension is aif, aiff or aifc (ASCII case ignored).
bool is_aiff_ext(const std::filesystem::path& path);

// Nothing when the path has no AIFF extension; otherwise the peaks or why they cannot be
// read here. `width` 0 is adaptive.
std::optional<Result<WaveformPeaks>> try_aiff_fast_path_with_progress(const std::filesystem::path& path,
                                                                      std::uint32_t width,
                                                                      const ProgressConsumer& progress);

}  // namespace quillmar::waveform
