#pragma once
// The Reaper route of the transfer job: every file through the companion, one at a time;
// a batch laid end to end on the first file's track, each file at the end Reaper reports
// for the one before; and, when nothing arrived, nothing was cancelled and the program
// may drive other applications, one clipboard paste of all the files instead. The
// route's collaborators are function values, so tests put recorders around the real ones.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/daw_bridges/transfer_options.h"
#include "core/daw_bridges/transfer_results.h"
#include "core/daw_staging/daw_export.h"
#include "gui/backend/backend_daw_transfer.h"

namespace quillmar::backend {

struct ReaperRouteServices {
  std::function<reaper_commands::ReaperSessionDto()> detect_session;
  // One file: the player (may be null), the path, its options and export settings.
  std::function<Result<reaper_commands::ReaperImportDto>(
      playback_engine::PlaybackManager* playback, const std::string& path,
      const reaper_commands::ReaperImportOptionsDto& options,
      const std::optional<daw_export::DawExportSettingsDto>& export_settings)>
      import_file;
  std::function<bool()> clipboard_trusted;
  // The paste of every path into the application of `bundle_id`; its result record.
  std::function<Result<nlohmann::json>(playback_engine::PlaybackManager* playback, const std::vector<std::string>& paths,
                                       std::string_view bundle_id, const nlohmann::json& options,
                                       const std::optional<daw_export::DawExportSettingsDto>& export_settings,
                                       int mode)>
      spot_via_clipboard;
};
// The real ones: the companion's exchange, and the clipboard spot on this desktop.
ReaperRouteServices default_reaper_route_services();

// The options of one file: a region only for a single file, the track after the first
// file of a batch, the next position for every file of a batch.
nlohmann::json reaper_item_options(const DawImportRequest& request, bool sequential, bool first,
                                   std::optional<std::int64_t> track, double next_position);
// The paste's options: the player's edits for one path, only the output folder for several.
nlohmann::json reaper_clipboard_spot_options(const DawImportRequest& request);
// The request's settings when they name a transfer folder, else the session's audio folder
// as the transfer folder (keeping rate and bit depth), else the request's settings.
std::optional<daw_export::DawExportSettingsDto> reaper_clipboard_export_settings(const DawImportRequest& request,
                                                                                 std::string_view audio_dir);
// The paste's own message, else "已粘贴到 Reaper（{} 个）。".
std::string reaper_clipboard_success_message(const DawImportItemOutcome& outcome, std::size_t count);

Result<DawImportOutcome> import_to_reaper(DawRouteContext& context, const ReaperRouteServices& services);

}  // namespace quillmar::backend
