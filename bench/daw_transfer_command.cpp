// One sound through the transfer road per process, the way a transfer job prepares each
// file: the render into the drag temporary folder, the rewrite to the target's rate and bit
// depth, and the staging into the transfer folder. The side-by-side script times it as a
// whole process beside ffmpeg doing the same conversion.
//
//   build/bench/daw_transfer_command IN TRANSFER_FOLDER START END CHANNEL SPEED RATE BITS
//
// START/END: the region in seconds (END ≤ START: no region); CHANNEL: the zero-based
// channel kept (-1: every channel); SPEED: varispeed factor; RATE/BITS: the target's
// settings (0: not set). 3 ms linear fades at the region's edges. Prints the staged path.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/daw_staging/daw_commands.h"
#include "core/daw_staging/daw_export.h"

namespace {

namespace dc = quillmar::daw_commands;
namespace de = quillmar::daw_export;

int usage() {
  fmt::print(stderr, "usage: daw_transfer_command IN TRANSFER_FOLDER START END CHANNEL SPEED RATE BITS\n");
  return 2;
}

template <typename T>
bool parse(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

int fail(const std::string& text) {
  fmt::print(stderr, "{}\n", text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) return usage();
  double start = 0.0, end = 0.0, speed = 1.0;
  std::int64_t channel = -1;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  if (!parse(argv[3], start) || !parse(argv[4], end) || !parse(argv[5], channel) || !parse(argv[6], speed) ||
      !parse(argv[7], rate) || !parse(argv[8], bits)) {
    return usage();
  }
  dc::DawDragRenderParams params;
  params.path = argv[1];
  if (end > start) params.region = dc::DawDragRegionDto{start, end};
  if (channel >= 0) params.channel_indices = std::vector<std::uint64_t>{static_cast<std::uint64_t>(channel)};
  params.playback_rate = speed;
  params.stretch_algorithm = "varispeed";
  params.output_directory = dc::daw_drag_temp_directory().string();
  auto rendered = dc::render_daw_drag_audio_blocking(params, std::nullopt);
  if (!rendered) return fail(rendered.error());

  std::filesystem::path current = rendered->path;
  const de::DawExportSettingsDto settings{rate == 0 ? std::nullopt : std::optional<std::uint32_t>(rate),
                                          bits == 0 ? std::nullopt : std::optional<std::uint16_t>(bits),
                                          std::string(argv[2])};
  if (settings.needs_audio_rewrite()) {
    auto rewritten = de::apply_daw_export_settings(current, settings);
    if (!rewritten) return fail(rewritten.error());
    if (*rewritten) current = **rewritten;
  }
  const auto folder = settings.resolved_transfer_path();
  auto staged = de::stage_daw_import_file(current, de::daw_import_staging_directory(folder, std::nullopt));
  if (!staged) return fail(staged.error());
  fmt::print("{}\n", staged->string());
  return 0;
}
