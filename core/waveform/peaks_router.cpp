/*
 * Tries the peak routes in a fixed order and returns the first result. A route that does not apply
 * or fails hands over to the next, while a cancellation stops the chain. The guards armed at the
 * start stay in force across all routes, and diagnostic events note which route was taken.
 */
#include "core/waveform/peaks_router.h"

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/waveform/peak_scan.h"
#include "core/waveform/aiff_peaks.h"
#include "core/waveform/decoder_peaks.h"
#include "core/waveform/seek_peaks.h"
#include "core/waveform/wav_peaks.h"

namespace quillmar::waveform {
namespace {

void record(std::string_view key, std::string_view event, std::string_view field, std::string value) {
  record_waveform_event(key, event, {{std::string(field), std::move(value)}});
}

// The route is part of the key, so throttling one route's event does not hold back another's.
void record_route(std::string_view route) {
  record(std::string("waveform.route.") + std::string(route), "waveform.generate.route", "route", std::string(route));
}

}  // namespace

Result<WaveformPeaks> generate_waveform_peaks_with_progress_cancellable(
    const std::string& path_text, std::uint32_t width, std::optional<std::uint64_t> interactive_request_id,
    const std::optional<CancellationPair>& cancellation, const ProgressConsumer& progress) {
  // Declared in this order so the cancellation guard goes first on every way out.
  std::optional<InteractiveRequestGuard> interactive;
  if (interactive_request_id) interactive.emplace(InteractiveRequestGuard::arm(*interactive_request_id));
  std::optional<WaveformCancellationGuard> withdrawn;
  if (cancellation) withdrawn.emplace(WaveformCancellationGuard::arm(cancellation->first, cancellation->second));

  record("waveform.generate", "waveform.generate.start", "target_width", std::to_string(width));
  const std::filesystem::path path(path_text);
  const auto cancelled = [] { return err(std::string(WAVEFORM_CANCELLED)); };

  // An empty result falls through silently, while an error other than cancellation is recorded
  // before the next route is tried.
  if (auto wav = try_wav_fast_path_with_progress(path, width, progress)) {
    if (*wav) {
      record_route("wav_fast");
      return std::move(**wav);
    }
    if (wav->error() == WAVEFORM_CANCELLED) return cancelled();
    record("waveform.progressive-wav-error", "waveform.error", "error_kind", "progressive_wav_fast_path");
  }
  // Checked between routes so that a cancelled request does not start the next one.
  if (waveform_cancelled()) return cancelled();

  // An AIFF error is dropped like an empty result; a cancellation during this route is caught by
  // the check that follows.
  if (auto aiff = try_aiff_fast_path_with_progress(path, width, progress); aiff && *aiff) {
    record_route("aiff_fast");
    return std::move(**aiff);
  }
  if (waveform_cancelled()) return cancelled();

  if (auto sampled = generate_waveform_peaks_seek(path_text, width, progress)) {
    record_route("seek_sampled");
    return std::move(*sampled);
  }
  if (waveform_cancelled()) return cancelled();

  // Recorded before the work, so unlike the other routes this event appears even when the decoding
  // fails.
  record_route("internal_fallback");
  return generate_waveform_peaks_internal(path_text, width, progress);
}

}  // namespace quillmar::waveform
