#pragma once
// The Apple Events route of a Pro Tools transfer for one file: the file checked, the
// automation permission asked for, the audio fitted to the open session (channel subset,
// session rate, bit depth) and copied into its "Audio Files" folder under free names of at
// most 120 bytes (one mono file per channel for a multichannel file), then spotted there
// with Pro Tools' spot event ('Sd2a'/'SRgn'). Copies in the audio folder are never
// removed once Pro Tools may have seen them.
//
// The events go through platform/apple_events; this system answers that Pro Tools is not
// running, so here the route ends at the permission step before anything is copied.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/daw_staging/daw_export.h"
#include "platform/apple_events.h"

namespace quillmar::protools_commands {

inline constexpr std::size_t kDestinationNameLimit = 120;
inline constexpr std::string_view kDefaultBaseName = "Quillmar Audio";
inline constexpr std::string_view kNotRunningForPermission = "Pro Tools 未运行。请先打开 Pro Tools 和目标 Session 后重试。";
inline constexpr std::string_view kNotRunningForImport = "Pro Tools 未运行。请先打开 Pro Tools 和目标 Session。";
inline constexpr std::int32_t kSpotSendMode = 35;          // wait for the reply, may interact
inline constexpr std::int64_t kSpotTimeoutTicks = 30 * 60;  // 30 s in ticks of 1/60 s

// The Apple Events layer the route sends through (this system's by default).
std::shared_ptr<platform::AppleEvents> protools_apple_events();
void set_protools_apple_events(std::shared_ptr<platform::AppleEvents> events);
// How a file is copied into the audio folder (tests make a copy fail; empty: the system's).
using ProToolsFileCopy = std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;
void set_protools_file_copy(ProToolsFileCopy copy);
// Whether this process may post synthetic input (asked for the hint of a failed spot).
void set_protools_accessibility_trusted(std::optional<bool> trusted);

struct ProToolsAppleEventSource {
  std::filesystem::path path{};
  std::int16_t stream = 1;
  bool operator==(const ProToolsAppleEventSource&) const = default;
};

struct ProToolsImportDto {
  bool ok = false;
  std::string source_path{};
  std::string imported_path{};
  std::int64_t placed_frames = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const ProToolsImportDto&) const = default;
};

struct ProToolsImportJob {
  std::optional<std::int64_t> start_sample{};
  std::optional<std::pair<double, double>> region{};
  std::string source_path{};
  std::optional<std::string> operation_id{};
  std::optional<std::vector<std::uint64_t>> channel_indices{};
  std::optional<daw_export::DawExportSettingsDto> export_settings{};
};

Result<ProToolsImportDto> import_selected_to_protools_with_operation_id(const ProToolsImportJob& job);
Result<ProToolsImportDto> import_selected_to_protools_fallback(const ProToolsImportJob& job);

// ---- Channels and names ----

// Sorted, without repeats (no bound).
std::vector<std::uint64_t> normalize_channel_indices(const std::optional<std::vector<std::uint64_t>>& indices);
// "CH1, CH2".
std::string selected_channel_label(const std::vector<std::uint64_t>& indices);
// "" for none, else "_CH1_CH2".
std::string channel_file_suffix(const std::vector<std::uint64_t>& indices);
// A WAV of those channels in the temporary folder, named "{stem}_CH1_CH2.wav".
Result<std::filesystem::path> create_protools_channel_subset(const std::filesystem::path& source,
                                                             const std::vector<std::uint64_t>& indices);
// The region in samples, clamped to the file; nothing for no region.
Result<std::optional<std::pair<std::int32_t, std::int32_t>>> protools_source_region_samples(
    const std::optional<std::pair<double, double>>& region, std::uint32_t rate, std::int64_t total_frames);
Result<std::string> protools_destination_file_name(const std::filesystem::path& source,
                                                   const std::filesystem::path& current, bool derived,
                                                   const std::vector<std::uint64_t>& indices);
std::string limit_protools_destination_file_name(std::string_view name, std::string_view suffix);
std::string truncate_utf8_bytes(std::string_view text, std::size_t limit);
// The copies in the audio folder, in stream order.
Result<std::vector<ProToolsAppleEventSource>> prepare_protools_apple_event_sources(
    const std::filesystem::path& current, const std::filesystem::path& audio_dir, std::string_view destination_name,
    std::uint32_t channels);

// ---- The spot event ----

struct ProToolsSpotTiming {
  std::int32_t position = 0;
  std::int32_t region_start = 0;
  std::int32_t region_stop = 0;
  bool operator==(const ProToolsSpotTiming&) const = default;
};
Result<ProToolsSpotTiming> protools_spot_timing(std::int64_t position, std::int64_t total_frames,
                                                const std::optional<std::pair<std::int32_t, std::int32_t>>& region);
// The spot event of one file, as it is sent.
platform::AppleEvent protools_spot_event(std::string_view file_url, std::int32_t pid, const ProToolsSpotTiming& timing,
                                         std::int16_t stream, std::string_view region_name);
// "file://" and the absolute path with percent-escapes.
std::string file_url_text(std::string_view absolute_path);
Result<void> spot_to_protools_via_apple_events(const std::vector<ProToolsAppleEventSource>& sources, std::int32_t pid,
                                               std::int64_t position, std::int64_t total_frames,
                                               const std::optional<std::pair<std::int32_t, std::int32_t>>& region);

Result<std::string> request_protools_automation_permission_blocking();

std::string format_protools_apple_event_error(bool code_known, std::int64_t code,
                                              const std::optional<std::string>& detail, bool trusted);
std::string format_protools_automation_permission_error(std::int32_t status, const std::optional<std::string>& detail);
void append_detail(std::string& text, const std::optional<std::string>& detail);

}  // namespace quillmar::protools_commands
