// One file's 1200-bin display peaks per process, through the same router the program uses:
// the side-by-side script times this program as a whole beside `ffmpeg -f null`.
// QUILLMAR_WAVEFORM_SEEK_MODE=sequential reads and decodes every byte (like for like with
// ffmpeg's full decode); without it compressed files are seek-sampled, a row of its own.
//
//   build/bench/peaks_command FILE
#include <fmt/format.h>

#include <optional>

#include "core/waveform/peaks_router.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: peaks_command FILE\n");
    return 2;
  }
  auto peaks = quillmar::waveform::generate_waveform_peaks_with_progress_cancellable(
      argv[1], 1200, std::nullopt, std::nullopt, [](const quillmar::waveform::WaveformPeaks&) {});
  if (!peaks) {
    fmt::print(stderr, "{}\n", peaks.error());
    return 1;
  }
  return 0;
}
