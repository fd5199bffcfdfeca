#pragma once
// The reduced view of a plug-in rack's state that an offline rack render reads (whether
// the rack and each slot are on, and which plug-in with which stored state), and the
// plug-in host's answer to a file-processing request. Both are read from JSON text: an
// object by key (unknown keys skipped, a listed key twice refused) or an array by
// position.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::audio_convert {

struct DspRackRenderSlotSnapshot {
  std::optional<bool> enabled;
  std::optional<bool> bypassed;
  std::optional<std::string> plugin_id;
  std::optional<std::string> plugin_path;
  std::optional<std::string> class_id;
  std::optional<std::string> display_name;
  std::optional<std::string> state_base64;
  bool operator==(const DspRackRenderSlotSnapshot&) const = default;
};

struct DspRackRenderSnapshot {
  std::optional<bool> enabled;
  std::optional<std::vector<DspRackRenderSlotSnapshot>> slots;
  bool operator==(const DspRackRenderSnapshot&) const = default;
};

struct SidecarProcessFileResult {
  bool ok = false;
  std::string error;
  std::uint64_t frames_processed = 0;
  float output_peak = 0.0f;
  bool operator==(const SidecarProcessFileResult&) const = default;
};

// The reader's own text on failure (the render puts "failed to parse DSP Rack snapshot: "
// before it).
Result<DspRackRenderSnapshot> parse_dsp_rack_render_snapshot(std::string_view json_text);
Result<SidecarProcessFileResult> parse_sidecar_process_file_result(std::string_view json_text);

}  // namespace quillmar::audio_convert
