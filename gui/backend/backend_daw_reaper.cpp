#include "gui/backend/backend_daw_reaper.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/daw_bridges/reaper_commands.h"
#include "core/daw_staging/clipboard_spot_commands.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/playback_manager.h"
#include "core/runtime/app_runtime.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

using json = nlohmann::json;

namespace {

constexpr std::string_view kLabel = "Reaper";
constexpr std::string_view kBundleId = "com.cockos.reaper";
constexpr std::string_view kOptionsUnreadable = "构造 Reaper 导入参数失败: {}";

json region_json(const DawImportRequest& request) {
  if (!request.region) return nullptr;
  return {{"startTime", request.region->first}, {"endTime", request.region->second}};
}

json edits_json(const DawImportRequest& request) {
  return {{"channelIndices", request.channel_indices},
          {"playbackRate", request.playback_rate},
          {"reverse", request.reverse},
          {"stretchAlgorithm", request.stretch_algorithm},
          {"fadeInMs", request.fade_in_ms},
          {"fadeOutMs", request.fade_out_ms},
          {"fadeCurve", request.fade_curve},
          {"outputDirectory", request.output_directory ? json(*request.output_directory) : json(nullptr)}};
}

void record_reaper_import(const app_runtime::AppHandle& app, std::string_view source, const std::string& audio_dir) {
  record_daw_project_import(app, source, "", audio_dir, "", audio_dir, "Reaper Scripting", "reaper-scripting");
}

// The paste of every file, when the companion delivered none: its outcome, or why not.
Result<DawImportOutcome> import_to_reaper_via_clipboard(DawRouteContext& context, const ReaperRouteServices& services,
                                                        const std::vector<DawImportFailure>& handed_in) {
  const DawImportRequest& request = context.request;
  const std::string audio_dir = services.detect_session ? services.detect_session().audio_dir : std::string();
  const json options = reaper_clipboard_spot_options(request);
  if (!services.spot_via_clipboard) return err(i18n::translate("导入失败"));
  auto pasted = services.spot_via_clipboard(context.playback.get(), request.paths, kBundleId, options,
                                            reaper_clipboard_export_settings(request, audio_dir), 0);
  if (!pasted) return err(std::move(pasted.error()));
  const DawImportItemOutcome item = daw_item_outcome(*pasted);
  if (!item.ok) {
    if (text::trim_unicode_white_space(item.message).empty()) return err(i18n::translate("导入失败"));
    return err(item.message);
  }
  if (context.playback) stop_playback_after_daw_import(*context.playback);
  for (const auto& path : context.requested_paths) record_reaper_import(context.app, path, audio_dir);
  return finish_daw_import(request.daw, kLabel, context.item_count, request.paths.size(), handed_in,
                           reaper_clipboard_success_message(item, request.paths.size()), false, context.cleaned_paths);
}

}  // namespace

ReaperRouteServices default_reaper_route_services() {
  ReaperRouteServices services;
  services.detect_session = [] { return reaper_commands::detect_reaper_session(); };
  services.import_file = [](playback_engine::PlaybackManager* playback, const std::string& path,
                            const reaper_commands::ReaperImportOptionsDto& options,
                            const std::optional<daw_export::DawExportSettingsDto>& settings) {
    // The import runs here, on the job's thread, which waits for the companion.
    return app_runtime::async_runtime::spawn_blocking([&]() -> Result<reaper_commands::ReaperImportDto> {
             if (playback) return reaper_commands::import_to_reaper(*playback, path, options, settings);
             return reaper_commands::import_to_reaper_blocking(text::trimmed(path), options, std::nullopt, settings);
           })
        .await_result();
  };
  services.clipboard_trusted = [] { return clipboard_spot_commands::clipboard_spot_accessibility_trusted(); };
  services.spot_via_clipboard = [](playback_engine::PlaybackManager* playback, const std::vector<std::string>& paths,
                                   std::string_view bundle, const json& options_object,
                                   const std::optional<daw_export::DawExportSettingsDto>& settings,
                                   int mode) -> Result<json> {
    auto options = clipboard_spot_commands::ClipboardSpotOptionsDto::deserialize(options_object);
    if (!options) return err(i18n::tf(kOptionsUnreadable, {i18n::translate_filled(options.error())}));
    const auto kind = clipboard_spot_commands::clipboard_spot_mode(mode).value_or(
        clipboard_spot_commands::ClipboardSpotMode::Paste);
    auto result = clipboard_spot_commands::spot_via_clipboard(playback, paths, bundle, *options, settings, kind);
    if (!result) return err(std::move(result.error()));
    return json(clipboard_spot_commands::to_json_value(*result));
  };
  return services;
}

json reaper_item_options(const DawImportRequest& request, bool sequential, bool first,
                         std::optional<std::int64_t> track, double next_position) {
  json options = edits_json(request);
  options["region"] = sequential ? json(nullptr) : region_json(request);
  options["track"] = sequential && !first && track ? json(*track) : json(nullptr);
  options["positionSeconds"] = sequential ? json(next_position) : json(nullptr);
  return options;
}

json reaper_clipboard_spot_options(const DawImportRequest& request) {
  if (request.paths.size() == 1) {
    json options = edits_json(request);
    options["region"] = region_json(request);
    return options;
  }
  return {{"outputDirectory", request.output_directory ? json(*request.output_directory) : json(nullptr)}};
}

std::optional<daw_export::DawExportSettingsDto> reaper_clipboard_export_settings(const DawImportRequest& request,
                                                                                 std::string_view audio_dir) {
  const auto& settings = request.export_settings;
  if (settings && settings->resolved_transfer_path()) return settings;
  if (auto folder = daw_export::resolved_transfer_path(audio_dir)) {
    daw_export::DawExportSettingsDto out;
    if (settings) out = *settings;
    out.transfer_path = *folder;
    return out;
  }
  return settings;
}

std::string reaper_clipboard_success_message(const DawImportItemOutcome& outcome, std::size_t count) {
  if (!text::trim_unicode_white_space(outcome.message).empty()) return outcome.message;
  return i18n::tf("已粘贴到 {}（{} 个）。", {kLabel, std::to_string(count)});
}

Result<DawImportOutcome> import_to_reaper(DawRouteContext& context, const ReaperRouteServices& services) {
  const DawImportRequest& request = context.request;
  if (context.cancel_requested()) {
    DawImportOutcome outcome;
    outcome.daw = request.daw;
    outcome.message = i18n::translate("DAW 导入已取消。");
    outcome.failures = context.failures;
    outcome.failed = outcome.failures.size();
    outcome.cancelled = true;
    return outcome;
  }
  if (request.paths.empty()) {
    return finish_daw_import(request.daw, kLabel, context.item_count, 0, std::move(context.failures), {}, false,
                             context.cleaned_paths);
  }

  const std::vector<DawImportFailure> handed_in = context.failures;
  const std::size_t items = std::min(context.requested_paths.size(), request.paths.size());
  const bool sequential = context.item_count >= 2;
  double next_position = -1.0;
  std::optional<std::int64_t> track;
  std::size_t imported = 0;
  std::string last_message;
  bool cancelled = false;
  const std::string audio_dir = services.detect_session ? services.detect_session().audio_dir : std::string();

  for (std::size_t i = 0; i < items; ++i) {
    if (context.cancel_requested()) {
      cancelled = true;
      break;
    }
    const std::string& requested = context.requested_paths[i];
    const json options_json = reaper_item_options(request, sequential, i == 0, track, next_position);
    auto options = reaper_commands::ReaperImportOptionsDto::from_json_map(options_json);
    if (!options) {
      return fail_rest_of_daw_route(context, kLabel, imported, i, i18n::tf(kOptionsUnreadable, {i18n::translate_filled(options.error())}));
    }
    auto result = services.import_file(context.playback.get(), request.paths[i], *options, request.export_settings);
    if (!result) {
      context.failures.push_back(daw_failure(requested, result.error()));
      continue;
    }
    const DawImportItemOutcome item = daw_item_outcome(*result);
    if (!item.ok) {
      context.failures.push_back(daw_failure(requested, item.message));
      continue;
    }
    if (context.playback) stop_playback_after_daw_import(*context.playback);
    ++imported;
    last_message = item.message;
    record_reaper_import(context.app, requested, audio_dir);
    if (sequential) {
      if (i == 0 && item.track) track = item.track;
      if (item.end_position && std::isfinite(*item.end_position) && *item.end_position >= 0.0) {
        next_position = *item.end_position;
      }
    }
  }

  if (imported == 0 && !cancelled && services.clipboard_trusted && services.clipboard_trusted()) {
    // The script's reasons stay on record even when the paste delivers everything.
    std::vector<std::string> reasons;
    for (std::size_t i = handed_in.size(); i < context.failures.size(); ++i) {
      reasons.push_back(format_daw_failure(context.failures[i]));
    }
    diagnostic_log_commands::write_stderr("[Quillmar][reaper-import] script import failed, trying the clipboard: {}",
                                          fmt::join(reasons, "; "));
    auto pasted = import_to_reaper_via_clipboard(context, services, handed_in);
    if (pasted) return pasted;
    diagnostic_log_commands::write_stderr(
        "[Quillmar][reaper-import] script import failed, clipboard fallback also failed: {}", pasted.error());
  }
  return finish_daw_import("reaper", kLabel, context.item_count, imported, std::move(context.failures), last_message,
                           cancelled, context.cleaned_paths);
}

}  // namespace quillmar::backend
