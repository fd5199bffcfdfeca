#pragma once
// The Pro Tools route of the transfer job: each file, rendered first when the player's
// speed, reverse or fast effects change it, handed to the Pro Tools import (the scripting
// route or the Apple Events route); a batch laid end to end on the timeline from the
// selection's in point, each file's length converted to the session's rate. Every file
// Pro Tools takes is filed as a project import of the detected session. The route's
// collaborators are function values, so tests put recorders around the real ones.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/daw_staging/daw_export.h"
#include "core/protools/protools_session.h"
#include "core/protools/ptsl_commands.h"
#include "gui/backend/backend_daw_transfer.h"

namespace quillmar::backend {

struct ProToolsRouteServices {
  std::function<ptsl_commands::PtslTimelineBase()> timeline_base;
  std::function<protools_commands::ProToolsSessionDto()> session;
  // The file rendered with the player's edits (region in seconds when given): its path.
  std::function<Result<std::string>(playback_engine::PlaybackManager* playback, const std::string& path,
                                    const std::optional<std::pair<double, double>>& region,
                                    const DawImportRequest& request)>
      render;
  // One file to Pro Tools: in a batch at `position`, else at the timeline selection.
  std::function<Result<ptsl_client::DawImportResult>(
      bool batch, std::int64_t position, const std::optional<ptsl_commands::PtslSourceRegionDto>& region,
      const std::string& path, const std::vector<std::uint64_t>& channels, const std::optional<std::string>& operation_id,
      const std::optional<daw_export::DawExportSettingsDto>& settings)>
      import_file;
  std::function<void(const app_runtime::AppHandle& app, const std::string& requested,
                     const protools_commands::ProToolsSessionDto& session)>
      record_project;
  std::function<void(playback_engine::PlaybackManager* playback)> stop_playback;
};
ProToolsRouteServices default_protools_route_services();

// A failure of the Pro Tools import or of the render in the interface language.
std::string protools_failure_text(std::string_view error);
// Whether the player's edits make a render necessary.
bool protools_needs_render(const DawImportRequest& request);
// The clip's length in session samples: round(S × F / R), S the session rate when known
// (else R), saturating; 0 without a usable length.
std::int64_t protools_clip_advance(std::optional<std::int64_t> frames, std::optional<std::uint32_t> rate,
                                   std::optional<std::uint32_t> session_rate);
// A project record of the session for one delivered file.
void record_protools_project_import(const app_runtime::AppHandle& app, const std::string& requested,
                                    const protools_commands::ProToolsSessionDto& session);

Result<DawImportOutcome> import_to_protools(DawRouteContext& context, const ProToolsRouteServices& services);

}  // namespace quillmar::backend
