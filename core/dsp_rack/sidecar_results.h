#pragma once
// The main program's readers of the plug-in host helper's scan and probe answers. A reader
// fails on a missing required key, a key given twice or a value of the wrong type, and
// skips keys it does not know; the helper always writes every key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::dsp_rack_commands {

struct SidecarClassInfo {
  std::string class_id;
  std::string name;
  std::optional<std::string> vendor;
  std::string category;
  std::optional<std::string> version;
  std::optional<std::string> sdk_version;
  std::optional<std::string> subcategories;
  std::optional<std::int64_t> input_channels;
  std::optional<std::int64_t> output_channels;
  bool has_editor = false;

  bool operator==(const SidecarClassInfo&) const = default;
};

struct SidecarScanResult {
  bool ok = false;
  std::string error;
  std::optional<std::string> factory_vendor;
  std::vector<SidecarClassInfo> classes;

  bool operator==(const SidecarScanResult&) const = default;
};

struct SidecarProbeResult {
  bool ok = false;
  std::string error;
  SidecarClassInfo plugin;

  bool operator==(const SidecarProbeResult&) const = default;
};

Result<SidecarScanResult> parse_sidecar_scan_result(std::string_view json_text);
Result<SidecarProbeResult> parse_sidecar_probe_result(std::string_view json_text);

}  // namespace quillmar::dsp_rack_commands
