#pragma once
// The player's render ("合并音频"): the loaded sound as the user hears it — the region with
// 3 ms linear fades, the chosen channels, the speed with the stretch algorithm, reverse,
// and the active fast effects — written as a new file "{stem}_render_{ms}.wav" in the
// output folder. The intermediate files go to the program's temporary folder.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/fast_fx/fast_fx_state.h"
#include "gui/backend/backend_preview.h"
#include "gui/backend/channel.h"

namespace quillmar::backend {

struct PlaybackRenderRequest {
  std::optional<std::pair<double, double>> region{};
  std::string source_path{};  // as stored
  std::vector<std::uint64_t> channels{};  // empty: every channel
  std::string stretch_algorithm{};  // "varispeed" or "pitch-preserving"
  std::string output_dir{};
  std::optional<fast_fx_commands::FastFxStateDto> fast_fx_state{};
  double speed = 1.0;
  bool reverse = false;
};

// The render on the caller's thread: the written file's path, or the failing step's text.
Result<std::string> render_playback_audio(const std::string& resolved_source, const PlaybackRenderRequest& request);

// Resolves the stored path and renders on a worker; answers once and then asks for a repaint.
Rx<Result<std::string>> spawn_playback_render(const PreviewHandles& handles, const SpawnWorker& spawn,
                                              PlaybackRenderRequest request);

}  // namespace quillmar::backend
