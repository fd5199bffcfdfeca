// One offline render per process, the way a user runs the peer's command: the side-by-side
// script times this program as a whole (start-up included) beside `rubberband -3` and
// `sox ... rate -v`.
//
//   build/bench/render_command stretch IN OUT SPEED    pitch kept, SPEED × as fast (2 = half as long)
//   build/bench/render_command resample IN OUT RATE    to RATE Hz (28-bit precision)
//
// Both write a 24-bit WAV through a temporary file that is synced to disk before it takes
// OUT's name (the peers write in place and do not sync).
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/audio/playback_mod.h"
#include "core/audio/resample.h"

namespace {

int usage() {
  fmt::print(stderr,
             "usage: render_command stretch IN OUT SPEED\n"
             "       render_command resample IN OUT RATE\n");
  return 2;
}

template <typename T>
bool parse(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  const std::string_view mode = argv[1];
  const std::filesystem::path input = argv[2];
  const std::filesystem::path output = argv[3];
  quillmar::Result<void> done;
  if (mode == "stretch") {
    double speed = 0.0;
    if (!parse(argv[4], speed)) return usage();
    done = quillmar::audio_convert::create_playback_mod_wav(
        input, output, false, speed, quillmar::audio_convert::PlaybackStretchAlgorithm::PitchPreserving);
  } else if (mode == "resample") {
    std::uint32_t rate = 0;
    if (!parse(argv[4], rate)) return usage();
    done = quillmar::audio_convert::create_resampled_wav(input, output, rate);
  } else {
    return usage();
  }
  if (!done) {
    fmt::print(stderr, "{}\n", done.error());
    return 1;
  }
  return 0;
}
