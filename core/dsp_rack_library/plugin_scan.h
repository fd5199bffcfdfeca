#pragma once
// The plug-in catalogue's scan: the VST3 bundles under the scan folders, each asked of the
// helper ("scan", and "probe" per class when QUILLMAR_PLUGIN_SCAN_PROBE says so), turned
// into catalogue rows and stored bundle by bundle, with progress events for the window and
// the job's start and end in the event log. A bundle the helper cannot scan is catalogued
// from its file metadata as "metadata_only", which the picker does not offer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/db/global_db.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::dsp_rack_commands {

inline constexpr std::string_view PLUGIN_SCAN_PROBE_ENV = "QUILLMAR_PLUGIN_SCAN_PROBE";
// Colon-separated folders that stand in for the default scan folders (a test's own, or a
// packager's); each through expand_tilde, empty entries skipped.
inline constexpr std::string_view PLUGIN_SCAN_PATH_ENV = "QUILLMAR_VST3_PATH";
inline constexpr std::string_view SCAN_STATUS_METADATA_ONLY = "metadata_only";
inline constexpr std::string_view HELPER_UNAVAILABLE_REASON = "plugin host sidecar unavailable; file metadata only";
inline constexpr std::string_view NO_AUDIO_EFFECT_CLASSES = "no VST3 audio effect classes found";

struct PluginScanProgressPayload {
  std::string job_id;
  std::uint64_t scanned = 0;
  std::uint64_t total = 0;
  std::uint64_t discovered = 0;
  std::uint64_t failed = 0;
  std::string current_path;

  bool operator==(const PluginScanProgressPayload&) const = default;
};
void to_json(nlohmann::json& out, const PluginScanProgressPayload& payload);

struct PluginScanFinishedPayload {
  std::string job_id;
  std::uint64_t scanned = 0;
  std::uint64_t total = 0;
  std::uint64_t discovered = 0;
  std::uint64_t failed = 0;

  bool operator==(const PluginScanFinishedPayload&) const = default;
};
void to_json(nlohmann::json& out, const PluginScanFinishedPayload& payload);

struct PluginScanJobDto {
  std::string job_id;
  std::string status = "finished";
  std::uint64_t scanned = 0;
  std::uint64_t discovered = 0;
  std::uint64_t failed = 0;
};


// The folders of QUILLMAR_VST3_PATH when it names any; otherwise "~/.vst3", "/usr/lib/vst3",
// "/usr/local/lib/vst3", in this order.
std::vector<std::filesystem::path> default_plugin_scan_paths();
// "~" and "~/…" from HOME; anything else (and everything without HOME) unchanged.
std::filesystem::path expand_tilde(std::string_view text);
// Each text through expand_tilde; the defaults when absent or empty.
std::vector<std::filesystem::path> plugin_scan_paths(const std::optional<std::vector<std::string>>& folders);

// "vst3:" + the first 16 bytes of SHA-256(path, then a zero byte and the class id when given), in hex.
std::string plugin_id_for_path_class(std::string_view path_text, const std::optional<std::string>& class_id);
// Trimmed, exactly "1", "on", "ON", "yes", "YES", "true" or "TRUE".
bool plugin_scan_probe_enabled();

// Every bundle under the folders, breadth first: a given path ending in ".vst3" (any
// case) is a bundle as it is; entries ending so are bundles and are not entered; linked
// folders are not followed; no sorting, no removal of duplicates.
std::vector<std::filesystem::path> discover_vst3_bundles(const std::vector<std::filesystem::path>& folders);

// One bundle's catalogue rows (never empty), or why it has none.
Result<std::vector<VstPluginInput>> scan_single_plugin_path_with_probe(const std::filesystem::path& bundle, bool probe,
                                                                       const HelperLocator& locate_helper = {});

// The catalogue row with its main buses' channel counts: asked of the helper ("probe") and
// stored when the row has none (a scan that did not probe); the row as it is otherwise.
Result<VstPluginDto> probe_plugin_buses(GlobalDb& catalogue, std::string_view plugin_id,
                                        const HelperLocator& locate_helper = {});

// Replaces the bundle's rows for a helper scan; upserts a metadata-only row beside them.
Result<std::vector<VstPluginDto>> save_plugin_scan_results(GlobalDb& catalogue, const std::vector<VstPluginInput>& records);

// Discovery, the bundles one after another with 2N + 1 progress events, one finished event.
Result<PluginScanJobDto> scan_plugin_paths(const app_runtime::AppHandle& app, GlobalDb& catalogue, std::string_view job_id,
                                           const std::vector<std::filesystem::path>& folders,
                                           const HelperLocator& locate_helper = {});

// The whole job with its "vst.scan.start" and "vst.scan.finish" events; the catalogue is
// the handle's GlobalDb ("VST 插件缓存库不可用" when it is not open).
Result<PluginScanJobDto> plugin_scan_start(const app_runtime::AppHandle& app,
                                           const std::optional<std::vector<std::string>>& folders,
                                           const HelperLocator& locate_helper = {});

Result<std::vector<VstPluginDto>> plugin_list(const std::optional<std::string>& search,
                                              const std::optional<std::string>& status, GlobalDb& catalogue);

}  // namespace quillmar::dsp_rack_commands
