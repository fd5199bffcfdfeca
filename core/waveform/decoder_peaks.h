#pragma once
// Peaks of any file the general decoders read: the direct routes and seek sampling are
// tried once more, then the first audio track is decoded whole and every sample folded into per-channel
// min/max bins. All channels share one normaliser (the file's loudest sample), unlike the
// direct routes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/waveform/waveform.h"

namespace quillmar::waveform {

// The lowest and highest sample of one bin; an untouched bin reads 0.
struct PeakAccumulator {
  float min = 0.0f;
  float max = 0.0f;
};

// `width` 0: adaptive from the length decoded (snapshots: from the stated one), 1200 when
// the track states none. Bins and duration follow the frames decoded, whatever the header
// claims.
Result<WaveformPeaks> generate_waveform_peaks_internal(const std::string& path, std::uint32_t width,
                                                       const ProgressConsumer& progress);

// A snapshot: every bin over the common normaliser (the largest running peak, at least
// 0.001); the accumulators are kept.
WaveformPeaks build_progress_snapshot(const std::vector<std::vector<PeakAccumulator>>& accumulators,
                                      const std::vector<float>& running_peaks, std::uint32_t sample_rate,
                                      double duration, std::optional<std::uint64_t> ready_bins);

}  // namespace quillmar::waveform
