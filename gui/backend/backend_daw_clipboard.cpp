#include "gui/backend/backend_daw_clipboard.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/daw_bridges/logic_commands.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

using json = nlohmann::json;

namespace {

namespace fs = std::filesystem;
using clipboard_spot_commands::ClipboardSpotMode;
using clipboard_spot_commands::ClipboardSpotOptionsDto;

constexpr std::string_view kLogicLabel = "Logic Pro";
constexpr std::string_view kStudioOneLabel = "Studio One";
constexpr std::string_view kStudioOneBundle = "com.presonus.studioone";
constexpr std::string_view kPasteOptionsUnreadable = "构造 {} 导入参数失败: {}";
constexpr std::string_view kPasteNeedsAccessibility =
    "需要“辅助功能”权限才能导入到 {}。请在系统设置 › 隐私与安全性 › 辅助功能中允许 Quillmar。";

json finite_number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json region_of(const DawImportRequest& request) {
  if (!request.region) return nullptr;
  return {{"startTime", finite_number(request.region->first)}, {"endTime", finite_number(request.region->second)}};
}

json output_directory_of(const DawImportRequest& request) {
  return request.output_directory ? json(*request.output_directory) : json(nullptr);
}

// The eight keys of the player's edits, the region as given.
json edits_of(const DawImportRequest& request, json region) {
  return {{"region", std::move(region)},
          {"channelIndices", request.channel_indices},
          {"playbackRate", finite_number(request.playback_rate)},
          {"reverse", request.reverse},
          {"stretchAlgorithm", request.stretch_algorithm},
          {"fadeInMs", finite_number(request.fade_in_ms)},
          {"fadeOutMs", finite_number(request.fade_out_ms)},
          {"fadeCurve", request.fade_curve}};
}

std::string text_of(const fs::path& path) { return utf8::to_valid(path.native()); }

// A cancel before the route started: nothing is sent.
DawImportOutcome cancelled_before_start(const DawRouteContext& context) {
  DawImportOutcome outcome;
  outcome.daw = context.request.daw;
  outcome.message = i18n::translate("DAW 导入已取消。");
  outcome.failures = context.failures;
  outcome.failed = outcome.failures.size();
  outcome.cancelled = true;
  return outcome;
}

// What a paste target records for the project history.
struct PasteTarget {
  std::string label;
  std::string bundle_id;
  std::string fallback_name;
  std::string fallback_folder;
  std::string success_pattern;  // "{label}", "{count}"
};

PasteTarget steinberg_target(std::string_view daw) {
  const std::string label = daw == "nuendo" ? "Nuendo" : "Cubase";
  return {label, daw == "nuendo" ? "com.steinberg.nuendo" : "com.steinberg.cubase", label + " Scripting",
          text::ascii_lowercase(label) + "-scripting", "已粘贴到 {}（{} 个）。"};
}

// The paste's answer read and turned into the route's outcome.
Result<DawImportOutcome> finish_paste(DawRouteContext& context, const PasteTarget& target, const json& answer,
                                      const std::string& project_dir, const std::string& audio_dir,
                                      const ClipboardRouteServices& services) {
  const DawImportRequest& request = context.request;
  const DawImportItemOutcome item = daw_item_outcome(answer);
  if (!item.ok) {
    const std::string reason =
        text::trim_unicode_white_space(item.message).empty() ? i18n::translate("导入失败") : item.message;
    for (const auto& path : context.requested_paths) context.failures.push_back(daw_failure(path, reason));
    return finish_daw_import(request.daw, target.label, context.item_count, 0, std::move(context.failures),
                             item.message, false, context.cleaned_paths);
  }
  if (context.playback) stop_playback_after_daw_import(*context.playback);
  for (const auto& path : context.requested_paths) {
    record_daw_project_import(context.app, path, "", project_dir, "", audio_dir, target.fallback_name,
                              target.fallback_folder);
  }
  if (target.bundle_id == kStudioOneBundle && services.activate) {
    auto activated = services.activate(target.bundle_id);
    if (!activated) {
      diagnostic_log_commands::write_stderr("[Quillmar][studioone-import] failed to activate Studio One / Studio Pro: {}",
                                            activated.error());
    } else if (!*activated) {
      diagnostic_log_commands::write_stderr(
          "[Quillmar][studioone-import] Studio One / Studio Pro was not found for foreground activation");
    }
  }
  const std::string message = text::trim_unicode_white_space(item.message).empty()
                                  ? i18n::tf(target.success_pattern, {target.label, std::to_string(request.paths.size())})
                                  : item.message;
  return finish_daw_import(request.daw, target.label, context.item_count, request.paths.size(),
                           std::move(context.failures), message, false, context.cleaned_paths);
}

// The spot of every resolved path with the options read from `options_object`.
Result<DawImportOutcome> paste_all(DawRouteContext& context, const PasteTarget& target, const json& options_object,
                                   const std::optional<daw_export::DawExportSettingsDto>& settings,
                                   ClipboardSpotMode mode, const std::string& project_dir,
                                   const std::string& audio_dir, const ClipboardRouteServices& services) {
  auto options = ClipboardSpotOptionsDto::deserialize(options_object);
  if (!options) {
    return fail_rest_of_daw_route(context, target.label, 0, 0, i18n::tf(kPasteOptionsUnreadable, {target.label, i18n::translate_filled(options.error())}));
  }
  auto answer = services.spot(context.playback.get(), context.request.paths, target.bundle_id, *options, settings, mode);
  if (!answer) return err(std::move(answer.error()));
  return finish_paste(context, target, *answer, project_dir, audio_dir, services);
}

// One Logic Pro file: its failure text, or none when it arrived.
std::optional<std::string> logic_one_file(DawRouteContext& context, const LogicRouteServices& services,
                                          const std::string& requested, const std::string& resolved,
                                          const logic_commands::LogicImportOptionsDto& options,
                                          std::string& last_message) {
  const std::string trimmed = text::trimmed(resolved);
  auto snapshot = services.decoded_snapshot(context.playback.get(), trimmed);
  if (!snapshot) return snapshot.error();
  auto result = services.import_file(trimmed, options, *snapshot, context.request.export_settings);
  if (!result) return result.error();
  const DawImportItemOutcome item = daw_item_outcome(*result);
  if (!item.ok) return item.message;
  if (context.playback) stop_playback_after_daw_import(*context.playback);
  last_message = item.message;
  record_daw_project_import(context.app, requested, "", "", "", "", "Logic Pro Automation", "logic-apple-events");
  return std::nullopt;
}

}  // namespace

LogicRouteServices default_logic_route_services() {
  LogicRouteServices services;
  services.decoded_snapshot = [](playback_engine::PlaybackManager* playback,
                                 const std::string& path) -> Result<std::optional<playback_engine::PlaybackDecodedSnapshot>> {
    if (playback == nullptr) return std::nullopt;
    return playback_engine::decoded_snapshot_for_path(*playback, path);
  };
  services.import_file = [](const std::string& path, const logic_commands::LogicImportOptionsDto& options,
                            const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot,
                            const std::optional<daw_export::DawExportSettingsDto>& settings) -> Result<json> {
    auto result = logic_commands::import_to_logic_blocking(path, options, snapshot, settings,
                                                           logic_commands::linux_logic_desktop());
    if (!result) return err(std::move(result.error()));
    return json(logic_commands::to_json_value(*result));
  };
  services.activate = [](std::string_view bundle) { return clipboard_spot_commands::activate_daw_application(bundle); };
  return services;
}

ClipboardRouteServices default_clipboard_route_services() {
  ClipboardRouteServices services;
  services.trusted = [] { return clipboard_spot_commands::clipboard_spot_accessibility_trusted(); };
  services.open_accessibility_settings = [] { return clipboard_spot_commands::open_accessibility_settings(); };
  services.project_folder = [](std::string_view bundle) { return clipboard_spot_commands::daw_project_folder(bundle); };
  services.spot = [](playback_engine::PlaybackManager* playback, const std::vector<std::string>& paths,
                     std::string_view bundle, const ClipboardSpotOptionsDto& options,
                     const std::optional<daw_export::DawExportSettingsDto>& settings,
                     ClipboardSpotMode mode) -> Result<json> {
    auto result = clipboard_spot_commands::spot_via_clipboard(playback, paths, bundle, options, settings, mode);
    if (!result) return err(std::move(result.error()));
    return json(clipboard_spot_commands::to_json_value(*result));
  };
  services.activate = [](std::string_view bundle) { return clipboard_spot_commands::activate_daw_application(bundle); };
  return services;
}

json logic_option_object(const DawImportRequest& request, std::size_t item_count) {
  json options = edits_of(request, item_count == 1 ? region_of(request) : json(nullptr));
  options["outputDirectory"] = output_directory_of(request);
  return options;
}

json clipboard_daw_option_object(const DawImportRequest& request) {
  if (request.paths.size() != 1) return {{"outputDirectory", output_directory_of(request)}};
  json options = edits_of(request, region_of(request));
  options["outputDirectory"] = output_directory_of(request);
  return options;
}

json studioone_option_object(const DawImportRequest& request) {
  if (request.paths.size() != 1) return json::object();
  return edits_of(request, region_of(request));
}

std::optional<daw_export::DawExportSettingsDto> studioone_export_settings(
    const std::optional<daw_export::DawExportSettingsDto>& settings, std::string_view media_folder) {
  if (media_folder.empty()) return settings;
  if (settings && settings->resolved_transfer_path()) return settings;
  daw_export::DawExportSettingsDto out = settings.value_or(daw_export::DawExportSettingsDto{});
  out.transfer_path = std::string(media_folder);
  return out;
}

Result<DawImportOutcome> import_to_logic(DawRouteContext& context, const LogicRouteServices& services) {
  const DawImportRequest& request = context.request;
  if (context.cancel_requested()) return cancelled_before_start(context);
  if (request.paths.empty()) {
    return finish_daw_import(request.daw, kLogicLabel, context.item_count, 0, std::move(context.failures), {}, false,
                             context.cleaned_paths);
  }
  const std::size_t pairs = std::min(context.requested_paths.size(), request.paths.size());
  std::size_t imported = 0;
  std::string last_message;
  bool cancelled = false;
  for (std::size_t i = 0; i < pairs; ++i) {
    if (context.cancel_requested()) {
      cancelled = true;
      break;
    }
    auto options = logic_commands::LogicImportOptionsDto::from_json_map(logic_option_object(request, context.item_count));
    if (!options) {
      return fail_rest_of_daw_route(context, kLogicLabel, imported, i,
                                    i18n::tf("构造 Logic Pro 导入参数失败: {}", {i18n::translate_filled(options.error())}));
    }
    const std::string& requested = context.requested_paths[i];
    if (auto failed = logic_one_file(context, services, requested, request.paths[i], *options, last_message)) {
      context.failures.push_back(daw_failure(requested, *failed));
    } else {
      ++imported;
    }
  }
  if (services.activate) (void)services.activate(logic_commands::LOGIC_BUNDLE_ID);
  return finish_daw_import(request.daw, kLogicLabel, context.item_count, imported, std::move(context.failures),
                           last_message, cancelled, context.cleaned_paths);
}

Result<DawImportOutcome> import_to_clipboard_daw(DawRouteContext& context, const ClipboardRouteServices& services) {
  const DawImportRequest& request = context.request;
  if (context.cancel_requested()) return cancelled_before_start(context);
  const PasteTarget target = steinberg_target(request.daw);
  if (request.paths.empty()) {
    return finish_daw_import(request.daw, target.label, context.item_count, 0, std::move(context.failures), {}, false,
                             context.cleaned_paths);
  }
  if (services.trusted && !services.trusted()) {
    if (services.open_accessibility_settings) (void)services.open_accessibility_settings();
    const std::string message = i18n::tf(kPasteNeedsAccessibility, {target.label});
    for (const auto& path : context.requested_paths) context.failures.push_back(daw_failure(path, message));
    return finish_daw_import(request.daw, target.label, context.item_count, 0, std::move(context.failures), message,
                             false, context.cleaned_paths);
  }
  std::string project_dir, audio_dir;
  if (auto folder = services.project_folder ? services.project_folder(target.bundle_id) : std::nullopt) {
    project_dir = *folder;
    if (!project_dir.empty()) audio_dir = text_of(fs::path(project_dir) / "Audio");
  }
  return paste_all(context, target, clipboard_daw_option_object(request), request.export_settings,
                   ClipboardSpotMode::Paste, project_dir, audio_dir, services);
}

Result<DawImportOutcome> import_to_studioone(DawRouteContext& context, const ClipboardRouteServices& services) {
  const DawImportRequest& request = context.request;
  if (context.cancel_requested()) return cancelled_before_start(context);
  const PasteTarget target{std::string(kStudioOneLabel), std::string(kStudioOneBundle), "Studio One Scripting",
                           "studio-one-scripting", "已导入到 {}（{} 个）。"};
  if (request.paths.empty()) {
    return finish_daw_import(request.daw, target.label, context.item_count, 0, std::move(context.failures), {}, false,
                             context.cleaned_paths);
  }
  std::optional<std::string> song = services.project_folder ? services.project_folder(kStudioOneBundle) : std::nullopt;
  if (request.export_settings) {
    if (auto transfer = request.export_settings->resolved_transfer_path()) {
      if (auto from_transfer = clipboard_spot_commands::studioone_song_dir_from_transfer_path(*transfer)) {
        song = std::move(from_transfer);
      }
    }
  }
  std::string project_dir, audio_dir;
  if (song) {
    project_dir = *song;
    audio_dir = clipboard_spot_commands::studioone_media_folder(*song);
  }
  return paste_all(context, target, studioone_option_object(request),
                   studioone_export_settings(request.export_settings, audio_dir), ClipboardSpotMode::StudioOneOpen,
                   project_dir, audio_dir, services);
}

}  // namespace quillmar::backend
