/*
 * Sends one request's files to Premiere Pro, Audition or DaVinci Resolve through a single loop in
 * import_to_nle. Each pass builds the file's options as JSON, parses them into the typed form,
 * asks for the target's session, and only then hands the file to the import service. A file that
 * fails joins context.failures and the loop goes on; one that lands raises the count that
 * finish_daw_import turns into the job's answer. The end position reported by one file feeds the
 * options of the next, so the files must be handled in order and one at a time.
 */
#include "gui/backend/backend_daw_nle.h"

#include <cmath>
#include <utility>

#include "core/base/text.h"
#include "core/daw_bridges/nle_bridge.h"
#include "core/daw_bridges/nle_commands.h"
#include "core/daw_bridges/nle_import.h"
#include "core/daw_bridges/nle_install.h"
#include "core/daw_staging/clipboard_spot_commands.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/playback_manager.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

using json = nlohmann::json;

namespace {

constexpr std::string_view kNleOptionsUnreadable = "构造 {} 导入参数失败: {}";

// JSON has no form for NaN or infinity, so such a value becomes an explicit null before the
// options are parsed.
json nle_finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

std::string_view nle_not_connected_text(std::string_view daw, const NleRouteServices& services) {
  if (daw == "resolve") {
    // The hint to run the script holds only where the script was installed (an install that
    // failed left none).
    const Result<bool> installed = services.installed ? services.installed(daw) : Result<bool>(true);
    // A check that fails counts as not installed, so the user is sent to the install step rather
    // than to a script that may not be there.
    return installed && *installed ? RESOLVE_NOT_CONNECTED : RESOLVE_NOT_INSTALLED;
  }
  if (daw == "audition") return AUDITION_NOT_CONNECTED;
  return PREMIERE_NOT_CONNECTED;
}

// Every target except "audition" gets the Premiere bridge, "resolve" included, so a caller has to
// deal with Resolve before asking.
std::shared_ptr<nle_commands::PremiereBridge> nle_bridge_of(std::string_view daw) {
  return daw == "audition" ? nle_commands::audition_bridge() : nle_commands::premiere_bridge();
}

Result<nle_commands::NleImportDto> nle_import_one(std::string_view daw, playback_engine::PlaybackManager* playback,
                                              const std::string& path, const nle_commands::NleImportOptionsDto& options,
                                              const std::optional<daw_export::DawExportSettingsDto>& settings) {
  nle_commands::NleImportInput input{options, path, settings, nullptr, std::nullopt};
  // Without a player the input keeps no snapshot and carries only the path. With one, a snapshot
  // that can't be had ends this file before any application is contacted.
  if (playback) {
    auto snapshot = playback_engine::decoded_snapshot_for_path(*playback, std::filesystem::path(path));
    if (!snapshot) return err(std::move(snapshot.error()));
    input.snapshot = std::move(*snapshot);
  }
  // Resolve leaves here with a null bridge; the line below would give it Premiere's.
  if (daw == "resolve") return nle_commands::import_to_resolve(input);
  input.bridge = nle_bridge_of(daw);
  if (daw == "audition") return nle_commands::import_to_audition(input);
  return nle_commands::import_to_premiere(input);
}

// Runs after files have landed, so neither an error nor an application that isn't found changes
// the import's answer; both go to the log only.
void bring_resolve_forward(const NleRouteServices& services) {
  if (!services.activate) return;
  const Result<bool> activated = services.activate(RESOLVE_BUNDLE_ID);
  if (!activated) {
    diagnostic_log_commands::write_stderr("[Quillmar][resolve-import] failed to activate DaVinci Resolve: {}",
                                          activated.error());
  } else if (!*activated) {
    diagnostic_log_commands::write_stderr(
        "[Quillmar][resolve-import] DaVinci Resolve was not found for foreground activation");
  }
}

}  // namespace

NleRouteServices default_nle_route_services() {
  NleRouteServices services;
  services.session = [](std::string_view daw) {
    if (daw == "resolve") return nle_commands::detect_resolve_session();
    return nle_commands::detect_bridge_session(daw == "audition" ? nle_commands::BridgeHost::Audition
                                                                 : nle_commands::BridgeHost::Premiere);
  };
  services.import_file = nle_import_one;
  services.activate = [](std::string_view bundle) { return clipboard_spot_commands::activate_daw_application(bundle); };
  services.installed = [](std::string_view daw) { return nle_commands::nle_integration_installed(daw); };
  return services;
}

std::string_view nle_route_label(std::string_view daw) {
  if (daw == "resolve") return "DaVinci Resolve";
  if (daw == "audition") return "Adobe Audition";
  return "Premiere Pro";
}

json nle_item_options(const DawImportRequest& request, bool multiple, const std::optional<std::string>& position_ticks) {
  json region = nullptr;
  // A batch sends whole files. For a single file a region of 1.5 to 4.0 becomes {"start_time":
  // 1.5, "end_time": 4.0}, and an infinite end becomes a null "end_time".
  if (!multiple && request.region) {
    region = {{"start_time", nle_finite_or_null(request.region->first)}, {"end_time", nle_finite_or_null(request.region->second)}};
  }
  return {{"region", std::move(region)},
          {"channel_indices", request.channel_indices},
          {"playback_rate", nle_finite_or_null(request.playback_rate)},
          {"reverse", request.reverse},
          {"stretch_algorithm", request.stretch_algorithm},
          {"fade_in_ms", nle_finite_or_null(request.fade_in_ms)},
          {"fade_out_ms", nle_finite_or_null(request.fade_out_ms)},
          {"fade_curve", request.fade_curve},
          {"position_ticks", position_ticks ? json(*position_ticks) : json(nullptr)},
          {"output_directory", request.output_directory ? json(*request.output_directory) : json(nullptr)},
          {"resolve_track_index", request.resolve_track_index ? json(*request.resolve_track_index) : json(nullptr)}};
}

Result<DawImportOutcome> import_to_nle(DawRouteContext& context, const NleRouteServices& services) {
  const DawImportRequest& request = context.request;
  const std::string_view daw = request.daw;
  const std::string_view label = nle_route_label(daw);
  const bool resolve = daw == "resolve";
  // Taken from item_count rather than from the paths at hand, so a batch still drops the region
  // when only one path is left to import.
  const bool multiple = context.item_count >= 2;
  // Both lists are read with the same index, so the shorter one bounds the loop: three requested
  // paths and two prepared ones give two passes.
  const std::size_t items = std::min(context.requested_paths.size(), request.paths.size());
  std::size_t imported = 0;
  std::string last_message;
  std::optional<std::string> next_position;
  bool cancelled = false;

  for (std::size_t i = 0; i < items; ++i) {
    // Cancelling takes effect between files: an import already under way finishes, and what landed
    // before is still counted in the answer.
    if (context.cancel_requested()) {
      cancelled = true;
      break;
    }
    const std::string& requested = context.requested_paths[i];
    auto options = nle_commands::NleImportOptionsDto::from_json_map(nle_item_options(request, multiple, next_position));
    // Apart from the position, the options are the same for every file, so an unreadable set ends
    // the route at this index instead of failing file by file.
    if (!options) return fail_rest_of_daw_route(context, label, imported, i, i18n::tf(kNleOptionsUnreadable, {label, i18n::translate_filled(options.error())}));
    const nle_commands::NleSessionDto session = services.session ? services.session(daw) : nle_commands::NleSessionDto{};
    if (!session.companion_connected) {
      context.failures.push_back(daw_failure(requested, i18n::translate(nle_not_connected_text(daw, services))));
      // Only this file fails; a panel opened in the meantime lets the later ones through.
      continue;
    }
    const std::string path = text::trimmed(request.paths[i]);
    // import_file must be set: unlike the other three services it is called without an emptiness
    // test.
    auto result = services.import_file(daw, context.playback.get(), path, *options, request.export_settings);
    if (!result) {
      context.failures.push_back(daw_failure(requested, result.error()));
      continue;
    }
    const DawImportItemOutcome item = daw_item_outcome(*result);
    // A call that returned a value can still report an item the target did not take, so both
    // levels are checked before anything is counted.
    if (!item.ok) {
      context.failures.push_back(daw_failure(requested, item.message));
      continue;
    }
    if (context.playback) stop_playback_after_daw_import(*context.playback);
    ++imported;
    last_message = item.message;
    if (!resolve) {
      // An end of "48000" makes the next file's "position_ticks" "48000"; a missing or empty end
      // makes it null. A file that failed never gets here, so the following one takes over the
      // position it was given.
      next_position = item.end_ticks && !item.end_ticks->empty() ? item.end_ticks : std::nullopt;
    }
  }

  if (resolve && imported >= 1) bring_resolve_forward(services);
  return finish_daw_import(request.daw, label, context.item_count, imported, std::move(context.failures), last_message,
                           cancelled, context.cleaned_paths);
}

}  // namespace quillmar::backend
