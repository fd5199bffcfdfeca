#pragma once
// The video editors' route of the transfer job: Premiere Pro, Audition and DaVinci
// Resolve, one file at a time, the panel or companion checked again before each; a batch
// laid end to end where the panel reports each file's end (Premiere ticks, Audition
// samples), and Resolve brought to the front once something landed there. The route's
// collaborators are function values, so tests put recorders around the real ones.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/daw_bridges/transfer_options.h"
#include "core/daw_bridges/transfer_results.h"
#include "core/daw_staging/daw_export.h"
#include "gui/backend/backend_daw_transfer.h"

namespace quillmar::backend {

inline constexpr std::string_view PREMIERE_NOT_CONNECTED =
    "Premiere companion 未连接。请在 Premiere Pro 中打开 Quillmar Import 面板（旧版：窗口 > 扩展功能；25.6+：Window > "
    "UXP Plugins），并保持面板打开。";
inline constexpr std::string_view AUDITION_NOT_CONNECTED =
    "Audition companion 未连接。请在 Adobe Audition 中打开 Window > Extensions > Quillmar Import。";
inline constexpr std::string_view RESOLVE_NOT_CONNECTED =
    "Resolve companion 未连接。请在 Resolve 中运行 Workspace > Scripts > Utility > Quillmar_ResolveSpot。";
// The script the hint above names is not there: the user is sent to the install first.
inline constexpr std::string_view RESOLVE_NOT_INSTALLED =
    "Resolve 集成尚未安装。请先在目标菜单中点“安装集成”，再在 Resolve 中运行 Workspace > Scripts > Utility > "
    "Quillmar_ResolveSpot。";
inline constexpr std::string_view RESOLVE_BUNDLE_ID = "com.blackmagic-design.DaVinciResolve";

struct NleRouteServices {
  // The target's session: the bridge started and read, or the Resolve detection.
  std::function<nle_commands::NleSessionDto(std::string_view daw)> session;
  // One file: the player (may be null), the trimmed path, its options and export settings.
  std::function<Result<nle_commands::NleImportDto>(
      std::string_view daw, playback_engine::PlaybackManager* playback, const std::string& path,
      const nle_commands::NleImportOptionsDto& options,
      const std::optional<daw_export::DawExportSettingsDto>& export_settings)>
      import_file;
  std::function<Result<bool>(std::string_view bundle_id)> activate;
  // Whether the target's integration (Resolve's script) is installed; none: taken as installed.
  std::function<Result<bool>(std::string_view daw)> installed;
};
// The real ones: the process-wide bridges, the Resolve companion, this desktop's windows.
NleRouteServices default_nle_route_services();

// "DaVinci Resolve", "Adobe Audition", else "Premiere Pro".
std::string_view nle_route_label(std::string_view daw);
// The options of one file: the region only when `multiple` is false, the position the
// previous file ended at, the request's track.
nlohmann::json nle_item_options(const DawImportRequest& request, bool multiple,
                                const std::optional<std::string>& position_ticks);

Result<DawImportOutcome> import_to_nle(DawRouteContext& context, const NleRouteServices& services);

}  // namespace quillmar::backend
