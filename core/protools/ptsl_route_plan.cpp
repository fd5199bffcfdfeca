// The route plan of a Pro Tools transfer and the Apple Events route's wrapper around its
// blocking job.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/utf8.h"
#include "core/daw_staging/daw_export.h"
#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/protools/protools_commands.h"
#include "core/protools/ptsl_commands.h"
#include "core/ptsl_client/ptsl_import_support.h"

namespace quillmar::ptsl_commands {

namespace fs = std::filesystem;
using protools_commands::ProToolsSessionDto;

namespace {

std::string_view label_of(bool route1) { return route1 ? kRoute1Label : kRoute2Label; }
std::string_view name_of(bool route1) { return route1 ? kRoute1Name : kRoute2Name; }

std::string region_text(const std::optional<PtslSourceRegionDto>& region) {
  if (!region) return "none";
  return fmt::format("{:.6f}-{:.6f}", region->start, region->end);
}

void record_session_context(const ProToolsSessionDto& session, const std::vector<bool>& plan,
                            const ProToolsImportInputs& inputs) {
  using diagnostic_log_commands::hash_sensitive_value;
  std::vector<std::string_view> labels;
  for (bool route1 : plan) labels.push_back(label_of(route1));
  std::string channels;
  if (inputs.channel_indices) channels = fmt::format("{}", fmt::join(normalize_channel_indices(*inputs.channel_indices), ","));
  diagnostic_log_commands::Fields fields{
      {"daw", "protools"},
      {"product_version", session.product_version.empty() ? std::string("unknown") : session.product_version},
      {"pid", std::to_string(session.pid)},
      {"running", session.running ? "true" : "false"},
      {"scheme1_supported", session.scheme1_supported ? "true" : "false"},
      {"session_path_hash", hash_sensitive_value(session.session_path)},
      {"session_name_hash", hash_sensitive_value(session.session_name)},
      {"audio_dir_hash", hash_sensitive_value(session.audio_dir)},
      {"route_plan", fmt::format("{}", fmt::join(labels, ","))},
      {"channel_indices", channels},
      {"source_region", region_text(inputs.region)}};
  if (inputs.operation_id) fields.emplace_back("operation_id", *inputs.operation_id);
  diagnostic_log_commands::record_daw_import_event("protools.session.context", fields);
  diagnostic_log_commands::write_stderr(
      "[Quillmar][protools-import] product_version=\"{}\" scheme1_supported={} route=[{}]",
      session.product_version.empty() ? std::string("unknown") : session.product_version, session.scheme1_supported,
      fmt::join(labels, ","));
}

PtslImportRequest route1_request(const ProToolsImportInputs& inputs) {
  return PtslImportRequest{inputs.source_path, inputs.start_sample, inputs.region,
                           inputs.channel_indices, inputs.operation_id, inputs.export_settings};
}

AppleEventsImportRequest route2_request(const ProToolsImportInputs& inputs) {
  AppleEventsImportRequest request;
  request.source_path = inputs.source_path;
  request.channel_indices = inputs.channel_indices.value_or(std::vector<std::uint64_t>{});
  request.start_sample = inputs.start_sample;
  if (inputs.region) request.region = std::pair(inputs.region->start, inputs.region->end);
  request.export_settings = inputs.export_settings;
  request.operation_id = inputs.operation_id;
  return request;
}

// Route 2's temporary channel match: the file to send and what to delete afterwards.
struct AppleEventSource {
  std::string path{};
  std::vector<fs::path> temp_paths{};
};

AppleEventSource prepare_apple_event_source_for_selected_track(const std::string& source) {
  const auto channels = probe_selected_track_channels(protools_commands::cached_or_detect_protools_session());
  if (!channels) return {source, {}};
  std::vector<fs::path> temporary;
  auto matched = ptsl_client::match_import_channels_to_track(fs::path(source), *channels, temporary);
  if (!matched) {
    diagnostic_log_commands::write_stderr(
        "[Quillmar][protools-import] apple events track-channel match failed: {}", matched.error());
    return {source, {}};
  }
  if (!daw_export::same_path_components(*matched, fs::path(source))) {
    using diagnostic_log_commands::hash_sensitive_value;
    diagnostic_log_commands::write_stderr(
        "[Quillmar][protools-import] apple events matched selected track channels={} source=\"{}\" output=\"{}\"",
        *channels, hash_sensitive_value(source), hash_sensitive_value(utf8::to_valid(matched->native())));
  }
  return {utf8::to_valid(matched->native()), std::move(temporary)};
}

Result<DawImportResult> map_fallback_import_result(const Result<protools_commands::ProToolsImportDto>& job,
                                                   const std::string& caller_source) {
  if (!job) return err(std::string(kImportFailed));
  DawImportResult result;
  result.ok = job->ok;
  result.message = std::string(kImportSucceeded);
  // The caller's file, not the temporary channel match deleted before this returns.
  result.source_path = caller_source;
  result.imported_path = job->imported_path;
  if (job->placed_frames > 0) result.total_frames = job->placed_frames;
  if (job->sample_rate != 0) result.sample_rate = job->sample_rate;
  return result;
}

}  // namespace

RouteResult import_via_apple_events(const AppleEventsImportRequest& request) {
  AppleEventSource source = prepare_apple_event_source_for_selected_track(request.source_path);
  protools_commands::ProToolsImportJob job{request.start_sample,  request.region,
                                           source.path,           request.operation_id,
                                           request.channel_indices, request.export_settings};
  auto done = protools_commands::import_selected_to_protools_fallback(job);
  if (!done) {
    diagnostic_log_commands::write_stderr("[Quillmar][protools-import] ptspot2 import failed: {}", done.error());
    diagnostic_log_commands::Fields fields{
        {"daw", "protools"},
        {"backend", std::string(kRoute2Label)},
        {"reason_category", std::string(diagnostic_log_commands::daw_import_error_category(done.error()))}};
    if (request.operation_id) fields.emplace_back("operation_id", *request.operation_id);
    diagnostic_log_commands::record_daw_import_event("daw_import.route_detail_failed", fields);
  }
  auto mapped = map_fallback_import_result(done, request.source_path);
  cleanup_temp_paths(source.temp_paths);
  if (!mapped) return std::unexpected(RouteFailure{mapped.error(), true});
  return *mapped;
}

ProToolsRoutes default_protools_routes() {
  ProToolsRoutes routes;
  routes.session = [] { return protools_commands::cached_or_detect_protools_session(); };
  routes.route1 = [](const ProToolsImportInputs& inputs, const ProToolsSessionDto& session) {
    return import_via_ptsl(route1_request(inputs), session);
  };
  routes.route2 = [](const ProToolsImportInputs& inputs) { return import_via_apple_events(route2_request(inputs)); };
  return routes;
}

std::vector<bool> protools_route_plan(const ProToolsSessionDto& session) {
  if (session.scheme1_supported) return {true, false};
  return {false};
}

Result<DawImportResult> import_selected_to_ptsl(const ProToolsImportInputs& inputs, const ProToolsRoutes& routes) {
  const ProToolsSessionDto session = routes.session();
  const std::vector<bool> plan = protools_route_plan(session);
  record_session_context(session, plan, inputs);
  std::optional<std::string> first_error;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const bool route1 = plan[i];
    const auto started = std::chrono::steady_clock::now();
    record_protools_route_event(inputs.operation_id, "daw_import.route_attempt", route1, std::nullopt, std::nullopt);
    RouteResult result = route1 ? routes.route1(inputs, session) : routes.route2(inputs);
    if (result) {
      record_protools_route_event(inputs.operation_id, "daw_import.route_success", route1, std::nullopt,
                                  elapsed_ms_since(started));
      return *result;
    }
    const std::string& error = result.error().message;
    diagnostic_log_commands::write_stderr("[Quillmar][protools-import] {} path failed: {}", label_of(route1), error);
    const std::string_view category = diagnostic_log_commands::daw_import_error_category(error);
    record_protools_route_event(inputs.operation_id, "daw_import.route_failed", route1, category,
                                elapsed_ms_since(started));
    if (!first_error) first_error = fmt::format(fmt::runtime(kRouteFailureTemplate), name_of(route1), sanitize_route_error(error));
    // After a command that may have put the clip into the session, another route would
    // import it a second time.
    if (result.error().session_changed) break;
    if (route1 && i + 1 < plan.size()) {
      record_protools_route_event(inputs.operation_id, "daw_import.route_fallback", route1, category, std::nullopt);
    }
  }
  return err(first_error.value_or(std::string(kImportFailed)));
}

Result<DawImportResult> import_selected_to_ptsl(const ProToolsImportInputs& inputs) {
  return import_selected_to_ptsl(inputs, default_protools_routes());
}

Result<DawImportResult> import_selected_to_ptsl(bool batch, std::int64_t spot_position,
                                                const std::optional<PtslSourceRegionDto>& region,
                                                const std::string& path,
                                                const std::vector<std::uint64_t>& channel_indices,
                                                const std::optional<std::string>& operation_id,
                                                const std::optional<daw_export::DawExportSettingsDto>& settings) {
  ProToolsImportInputs inputs;
  inputs.source_path = path;
  inputs.channel_indices = channel_indices;
  // A single file lands at the timeline selection; only a batch names its position.
  if (batch) inputs.start_sample = std::max<std::int64_t>(spot_position, 1);
  inputs.region = region;
  inputs.export_settings = settings;
  inputs.operation_id = operation_id;
  return import_selected_to_ptsl(inputs, default_protools_routes());
}

}  // namespace quillmar::ptsl_commands
