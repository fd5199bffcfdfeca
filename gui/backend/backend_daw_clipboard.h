#pragma once
// The Logic Pro, Cubase, Nuendo and Studio One routes of the transfer job. Logic Pro takes
// one file after another through its spot event; Cubase and Nuendo take every file in one
// paste of the clipboard; Studio One takes them all too, copied into the open song's
// "Media" folder first. A paste is reported as sent, not as imported: the application
// may still refuse what it was given. The routes' collaborators are function values, so
// tests put recorders around the real ones.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/daw_bridges/transfer_options.h"
#include "core/daw_staging/clipboard_spot_commands.h"
#include "core/daw_staging/daw_export.h"
#include "core/playback/playback_manager.h"
#include "gui/backend/backend_daw_transfer.h"

namespace quillmar::backend {

struct LogicRouteServices {
  // The player's decoded copy of the file, when it holds that file.
  std::function<Result<std::optional<playback_engine::PlaybackDecodedSnapshot>>(
      playback_engine::PlaybackManager* playback, const std::string& path)>
      decoded_snapshot;
  // One file: its result record.
  std::function<Result<nlohmann::json>(const std::string& path, const logic_commands::LogicImportOptionsDto& options,
                                       const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot,
                                       const std::optional<daw_export::DawExportSettingsDto>& settings)>
      import_file;
  std::function<Result<bool>(std::string_view bundle_id)> activate;
};
LogicRouteServices default_logic_route_services();

struct ClipboardRouteServices {
  std::function<bool()> trusted;
  std::function<Result<void>()> open_accessibility_settings;
  std::function<std::optional<std::string>(std::string_view bundle_id)> project_folder;
  // Every path pasted (or opened) into the application of `bundle_id`: its result record.
  std::function<Result<nlohmann::json>(playback_engine::PlaybackManager* playback, const std::vector<std::string>& paths,
                                       std::string_view bundle_id,
                                       const clipboard_spot_commands::ClipboardSpotOptionsDto& options,
                                       const std::optional<daw_export::DawExportSettingsDto>& settings,
                                       clipboard_spot_commands::ClipboardSpotMode mode)>
      spot;
  std::function<Result<bool>(std::string_view bundle_id)> activate;
};
ClipboardRouteServices default_clipboard_route_services();

// The option records the routes read, built from the request: Logic Pro's nine keys (the
// region only for one item); Cubase's and Nuendo's nine keys for one path, else only
// "outputDirectory"; Studio One's first eight for one path, else none.
nlohmann::json logic_option_object(const DawImportRequest& request, std::size_t item_count);
nlohmann::json clipboard_daw_option_object(const DawImportRequest& request);
nlohmann::json studioone_option_object(const DawImportRequest& request);
// The request's settings with the song's Media folder as their transfer folder when they
// name none (new settings when there are none); unchanged without a Media folder.
std::optional<daw_export::DawExportSettingsDto> studioone_export_settings(
    const std::optional<daw_export::DawExportSettingsDto>& settings, std::string_view media_folder);

Result<DawImportOutcome> import_to_logic(DawRouteContext& context, const LogicRouteServices& services);
Result<DawImportOutcome> import_to_clipboard_daw(DawRouteContext& context, const ClipboardRouteServices& services);
Result<DawImportOutcome> import_to_studioone(DawRouteContext& context, const ClipboardRouteServices& services);

}  // namespace quillmar::backend
