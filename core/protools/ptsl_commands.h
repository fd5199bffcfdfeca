#pragma once
// The Pro Tools transfer of one file: the route plan (the scripting route "ptspot1" when
// the running Pro Tools offers it, then the Apple Events route "ptspot2"), the scripting
// route itself (a source prepared, imported into the clip list and spotted on the selected
// track, cut to the timeline selection for a single file), and the pieces both routes
// share: the source preparation and its temporary files, the channel normalisation, the
// text sanitisers and the route events of daw-import.log.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/daw_staging/daw_export.h"
#include "core/protools/protools_session.h"
#include "core/ptsl_client/ptsl_client.h"
#include "core/ptsl_client/ptsl_import_support.h"

namespace quillmar::ptsl_commands {

using ptsl_client::DawImportResult;

inline constexpr std::string_view kRoute1Label = "ptspot1";
inline constexpr std::string_view kRoute2Label = "ptspot2";
inline constexpr std::string_view kRoute1Name = "Pro Tools 脚本服务";
inline constexpr std::string_view kRoute2Name = "Pro Tools 自动化";
inline constexpr std::string_view kInvalidAudioFile = "请选择一个有效音频文件。";
inline constexpr std::string_view kImportSucceeded = "导入成功";
inline constexpr std::string_view kImportFailed = "导入失败";
// What a user reads when every route failed: the first failed route's name and its error.
inline constexpr std::string_view kRouteFailureTemplate = "{} 导入失败：{}";
inline constexpr std::string_view kFallbackClipName = "Quillmar Audio";
// Indices from this one on are dropped by the scripting route.
inline constexpr std::uint64_t kChannelIndexLimit = 512;

// ---- Source region ----

struct PtslSourceRegionDto {
  double start = 0.0;  // seconds
  double end = 0.0;
  // start < end, both finite.
  bool usable() const;
  bool operator==(const PtslSourceRegionDto&) const = default;
};
// From {"startTime", "endTime"} or a two-number array; "struct PtslSourceRegionDto" names
// what was expected in the error.
Result<PtslSourceRegionDto> source_region_from_json(const nlohmann::json& value);

// ---- Source preparation ----

struct PreparedPtslImportSource {
  std::filesystem::path path{};
  std::vector<std::filesystem::path> temp_paths{};  // in the order written
};

// The region (3 ms linear fades), then the channel subset of it, then a WAV conversion of
// what is not WAV. "请选择一个有效音频文件。", "创建 PTSL 导入缓存失败：{}",
// "创建 PTSL 选区音频失败：{}", "创建 PTSL 声道子集失败：{}", the conversion's texts.
Result<PreparedPtslImportSource> prepare_ptsl_import_source(const std::filesystem::path& source,
                                                            const std::optional<PtslSourceRegionDto>& region,
                                                            const std::vector<std::uint64_t>& indices);

// The stem made safe, else "Quillmar Audio".
std::string source_clip_name(const std::filesystem::path& path);
// A free "{clip name}.wav" in the folder, or why there is none.
Result<std::filesystem::path> next_temp_wav_path(const std::filesystem::path& folder, const std::filesystem::path& source);
struct CleanupCounts {
  std::size_t cleaned = 0;
  std::size_t failed = 0;
  bool operator==(const CleanupCounts&) const = default;
};
CleanupCounts cleanup_temp_paths(const std::vector<std::filesystem::path>& paths);

// Sorted, without repeats, without indices of 512 or more.
std::vector<std::uint64_t> normalize_channel_indices(const std::vector<std::uint64_t>& indices);

// Route words replaced by the labels (logs) or by the names users see (errors).
std::string sanitize_route_log(std::string_view text);
std::string sanitize_route_error(std::string_view text);

// One route event: daw, backend, operation_id, reason_category, fallback_backend (for
// "daw_import.route_fallback" only), elapsed_ms, each when given.
void record_protools_route_event(const std::optional<std::string>& operation_id, std::string_view event, bool route1,
                                 std::optional<std::string_view> reason_category,
                                 std::optional<std::uint64_t> elapsed_ms);
// Whole milliseconds since `since`.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point since);

// ---- Where the routes connect ----

// The scripting service's address; tests point it at their stand-in.
std::string ptsl_endpoint();
void set_ptsl_endpoint(std::optional<std::string> endpoint);

// ---- The scripting route ----

struct PtslImportRequest {
  std::string source_path{};
  std::optional<std::int64_t> start_sample{};  // a batch position when above 0
  std::optional<PtslSourceRegionDto> region{};
  std::optional<std::vector<std::uint64_t>> channel_indices{};
  std::optional<std::string> operation_id{};
  std::optional<daw_export::DawExportSettingsDto> export_settings{};
};

// A route's failure: the text, and whether a command that changes the session had been
// sent by then (the plan then must not try the other route).
struct RouteFailure {
  std::string message{};
  bool session_changed = false;
};
using RouteResult = std::expected<DawImportResult, RouteFailure>;

RouteResult import_via_ptsl(const PtslImportRequest& request);
RouteResult import_via_ptsl(const PtslImportRequest& request,
                            const protools_commands::ProToolsSessionDto& session);

// The steps of the route on a connected client. `session_changed` is set once a command
// that may change the session is about to be sent.
ptsl_client::PtslResult<DawImportResult> import_audio_to_timeline(ptsl_client::PtslClient& client,
                                                                 const std::filesystem::path& import_path,
                                                                 std::optional<std::int64_t> start_sample,
                                                                 std::string_view clip_name,
                                                                 const std::filesystem::path& staging_folder,
                                                                 bool& session_changed);
ptsl_client::PtslResult<std::string> spot_import_at_location(ptsl_client::PtslClient& client,
                                                            const std::filesystem::path& staged,
                                                            const ptsl_client::SelectedTrack& track,
                                                            std::int64_t position, bool& session_changed);
ptsl_client::PtslResult<std::string> spot_import_cropped_to_selection(ptsl_client::PtslClient& client,
                                                                     const std::filesystem::path& staged,
                                                                     std::string_view clip_name,
                                                                     const ptsl_client::SelectedTrack& track,
                                                                     bool& session_changed);
ptsl_client::PtslResult<std::vector<std::string>> create_cropped_clip(ptsl_client::PtslClient& client,
                                                                     const std::vector<std::string>& file_ids,
                                                                     std::string_view clip_name,
                                                                     std::uint32_t channels,
                                                                     std::string_view channel_format,
                                                                     std::int64_t source_end);
// "SFormat_Mono" for 1, "SFormat_Stereo" for 2, nothing otherwise.
std::optional<std::string> crop_channel_format(std::uint32_t channels);

// The selected track's channel count through a short-lived connection (0.5 s / 3 s), or
// nothing; only while Pro Tools is reported running.
std::optional<std::uint32_t> probe_selected_track_channels(const protools_commands::ProToolsSessionDto& session);

// The in point of the timeline selection and the session's rate (command 35) over a
// connection of its own; any failure leaves (0, none).
struct PtslTimelineBase {
  std::int64_t in_point = 0;
  std::optional<std::uint32_t> sample_rate{};
  std::optional<std::string> failure{};
  bool operator==(const PtslTimelineBase&) const = default;
};
PtslTimelineBase get_ptsl_timeline_base();

// ---- The Apple Events route ----

struct AppleEventsImportRequest {
  std::string source_path{};
  std::vector<std::uint64_t> channel_indices{};
  std::optional<std::int64_t> start_sample{};
  std::optional<std::pair<double, double>> region{};
  std::optional<daw_export::DawExportSettingsDto> export_settings{};
  std::optional<std::string> operation_id{};
};
RouteResult import_via_apple_events(const AppleEventsImportRequest& request);

// ---- The plan ----

struct ProToolsImportInputs {
  std::string source_path{};
  std::optional<std::vector<std::uint64_t>> channel_indices{};
  std::optional<std::int64_t> start_sample{};
  std::optional<PtslSourceRegionDto> region{};
  std::optional<daw_export::DawExportSettingsDto> export_settings{};
  std::optional<std::string> operation_id{};
};

// The plan's collaborators; the defaults are the real routes and the session cache.
struct ProToolsRoutes {
  std::function<protools_commands::ProToolsSessionDto()> session;
  std::function<RouteResult(const ProToolsImportInputs&, const protools_commands::ProToolsSessionDto&)> route1;
  std::function<RouteResult(const ProToolsImportInputs&)> route2;
};
ProToolsRoutes default_protools_routes();

// Labels of the plan: route 1 then 2 when the session offers the scripting route, else 2.
std::vector<bool> protools_route_plan(const protools_commands::ProToolsSessionDto& session);

Result<DawImportResult> import_selected_to_ptsl(const ProToolsImportInputs& inputs, const ProToolsRoutes& routes);
Result<DawImportResult> import_selected_to_ptsl(const ProToolsImportInputs& inputs);
// The transfer's form: a batch at `spot_position` (at least 1), a single file at the
// timeline selection.
Result<DawImportResult> import_selected_to_ptsl(bool batch, std::int64_t spot_position,
                                                const std::optional<PtslSourceRegionDto>& region,
                                                const std::string& path,
                                                const std::vector<std::uint64_t>& channel_indices,
                                                const std::optional<std::string>& operation_id,
                                                const std::optional<daw_export::DawExportSettingsDto>& settings);

}  // namespace quillmar::ptsl_commands
