#pragma once
// The one entry through which peaks are computed: the cheapest route that applies wins
// (WAV direct read, AIFF direct read, seek sampling, then the general decoders), under
// the caller's interactive request id or background cancellation token.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/base/result.h"
#include "core/waveform/waveform.h"

namespace quillmar::waveform {

using CancellationPair = std::pair<WaveformCancellationToken, std::uint64_t>;

// `width` 0 lets each route choose. Snapshots reach `progress` on this thread while a
// route works. A cancelled computation ends with WAVEFORM_CANCELLED.
Result<WaveformPeaks> generate_waveform_peaks_with_progress_cancellable(
    const std::string& path, std::uint32_t width, std::optional<std::uint64_t> interactive_request_id,
    const std::optional<CancellationPair>& cancellation, const ProgressConsumer& progress);

}  // namespace quillmar::waveform
