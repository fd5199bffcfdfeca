// One damaged audio file through the decoder and the peak routes, in a process of its own
// so that a crash or a hang takes down only this run (scripts/mutated_audio_check.sh runs
// it once per file under a time limit, usually in the sanitizer build).
//
//   quillmar_mutated_audio_driver FILE
//
// Prints one line per step ("probe: ok ..." or "probe: error <text>", then "decode:",
// "peaks <mode>:") and the process's peak resident size as "maxrss_kb=N". Exits 0 when
// every step answered (success or an error text), 2 on a usage error.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/audio/decode.h"
#include "core/waveform/decoder_peaks.h"
#include "core/waveform/peaks_router.h"

namespace {

void print(const char* step, const std::string& line) { std::printf("%s: %s\n", step, line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmar_mutated_audio_driver FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  namespace ac = quillmar::audio_convert;
  namespace wf = quillmar::waveform;

  if (auto header = ac::probe_audio_header(path)) {
    print("probe", "ok frames=" + std::to_string(header->frames) + " rate=" + std::to_string(header->sample_rate) +
                       " channels=" + std::to_string(header->channels));
  } else {
    print("probe", "error " + header.error());
  }

  if (auto decoded = ac::decode_to_f32_interleaved(path)) {
    print("decode", "ok samples=" + std::to_string(decoded->samples.size()) +
                        " channels=" + std::to_string(decoded->channels) +
                        " rate=" + std::to_string(decoded->sample_rate));
  } else {
    print("decode", "error " + decoded.error());
  }

  // Both read modes of the direct routes, then the decoder route on its own (it tries the
  // cheaper routes first, so it is asked with width 0 as well).
  for (const char* mode : {"seek", "sequential"}) {
    ::setenv("QUILLMAR_WAVEFORM_SEEK_MODE", mode, 1);
    auto peaks = wf::generate_waveform_peaks_with_progress_cancellable(path, 0, std::nullopt, std::nullopt,
                                                                       [](const wf::WaveformPeaks&) {});
    const std::string step = std::string("peaks ") + mode;
    if (peaks) {
      print(step.c_str(), "ok channels=" + std::to_string(peaks->peaks.size()) +
                              " duration=" + std::to_string(peaks->duration));
    } else {
      print(step.c_str(), "error " + peaks.error());
    }
  }
  ::unsetenv("QUILLMAR_WAVEFORM_SEEK_MODE");
  if (auto peaks = wf::generate_waveform_peaks_internal(path, 0, [](const wf::WaveformPeaks&) {})) {
    print("peaks decoder", "ok channels=" + std::to_string(peaks->peaks.size()) +
                               " duration=" + std::to_string(peaks->duration));
  } else {
    print("peaks decoder", "error " + peaks.error());
  }

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("maxrss_kb=%ld\n", usage.ru_maxrss);
  return 0;
}
