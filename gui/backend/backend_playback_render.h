#pragma once
// The player's render ("合并音频"): the loaded sound as the user hears it — the region with
// 3 ms linear fades, the chosen channels, the speed with the stretch algorithm, reverse,
// the active fast effects, then the active plug-in rack (with a 2 s tail) — written as a
// new file "{stem}_render_{ms}.wav" in the output folder, copied there whole under a hidden
// name before it shows (a long stem is cut, the "_render_{ms}" kept). The intermediate
// files go to the program's temporary folder, the rack's to the library's derived files.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/audio_mods/vst_chain.h"
#include "core/base/result.h"
#include "core/dsp_rack/rack_state.h"
#include "core/fast_fx/fast_fx_state.h"
#include "gui/backend/backend_preview.h"
#include "gui/backend/channel.h"

namespace quillmar {
class GlobalDb;
}  // namespace quillmar

namespace quillmar::backend {

// The folder of the program's temporary folder the intermediate files go to.
inline constexpr std::string_view kPlaybackRenderTempFolder = "quillmar_render";

struct PlaybackRenderRequest {
  std::optional<std::pair<double, double>> region{};
  std::string source_path{};  // as stored
  std::vector<std::uint64_t> channels{};  // empty: every channel
  std::string stretch_algorithm{};  // "varispeed" or "pitch-preserving"
  std::string output_dir{};
  std::optional<fast_fx_commands::FastFxStateDto> fast_fx_state{};
  // The plug-in rack as it sounds in the player; rendered through only when it is enabled
  // with a slot enabled and not bypassed.
  std::optional<dsp_rack_commands::DspRackStateDto> dsp_rack_state{};
  double speed = 1.0;
  bool reverse = false;
};

// What the rack step reads beside the request: the library (the derived file's record),
// the plug-in catalogue (null when it did not open), the plug-in host helper and the flag
// that ends the render when the program closes.
struct PlaybackRenderRack {
  std::shared_ptr<db::AppDb> db;
  std::shared_ptr<GlobalDb> catalogue;
  audio_mod_commands::HelperLocator locate_helper;
  std::shared_ptr<const std::atomic<bool>> cancel = nullptr;
};

// A finished render: the written file, and how many samples of the rack's plug-ins the
// clean-up changed (not finite or beyond ±64).
struct PlaybackRenderOutput {
  std::string path;
  std::uint64_t cleaned_samples = 0;
  bool operator==(const PlaybackRenderOutput&) const = default;
};

// The render on the caller's thread: the written file, or the failing step's text.
Result<PlaybackRenderOutput> render_playback_audio(const std::string& stored_path, const std::string& resolved_source,
                                          const PlaybackRenderRequest& request, const PlaybackRenderRack& rack);

// Resolves the stored path and renders on a worker; answers once and then asks for a repaint.
Rx<Result<PlaybackRenderOutput>> spawn_playback_render(const PreviewHandles& handles, PlaybackRenderRack rack,
                                              const SpawnWorker& spawn, PlaybackRenderRequest request);

}  // namespace quillmar::backend
