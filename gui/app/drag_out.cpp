/*
 * Decides whether a drag carries the stored files or a render of one, then starts the native drag.
 * List rows and the player's waveform enter separately; unaltered sounds go through
 * start_file_drag, which resolves their stored paths, and altered ones through drag_render_of.
 * Both ways end in start_filesystem_drag, which lets one session run at a time. When a render has
 * to be made first, no drag starts and the user must drag again.
 */
#include "gui/app/drag_out.h"

#include <cmath>
#include <optional>
#include <utility>

#include "core/base/text.h"
#include "gui/app/drag_renders.h"
#include "gui/app/fast_fx_panel_actions.h"
#include "gui/app/native_drag.h"
#include "gui/app/player_panel.h"
#include "gui/backend/backend.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

using DragRegion = std::optional<std::pair<double, double>>;

// A render of `path` with the region and effects: the prepared one is dragged, else one is
// started (an explicit drag retries a target whose render failed).
void drag_render_of(QuillmarApp& app, const std::string& path, const DragRegion& region,
                    const std::optional<fast_fx_commands::FastFxStateDto>& fx) {
  // The target combines path, region, effects and output folder, and a prepared render must match
  // it to be used.
  auto target = waveform_drag_render_target(path, region, fx, current_daw_drag_output_directory(app));
  if (!target) return show_drag_out_failure(app, target.error());
  if (auto prepared = matching_waveform_drag_render(app, *target, true)) {
    start_filesystem_drag(app, {*prepared});
    // start_filesystem_drag returns nothing, so a running session is the sign that the render was
    // handed over.
    if (native_drag::drag_session_running(app.polls.native_drag)) take_drag_render(app, *prepared);
    return;
  }
  app.polls.drag.attempted.reset();
  if (auto error = prepare_waveform_drag_audio(app, path, region, fx)) return show_drag_out_failure(app, *error);
  app.transport_notice = i18n::translate("正在渲染…");
}

// Blank text becomes none so that the chain of fallbacks moves on; other text is returned
// untrimmed.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || text::trimmed(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

void start_asset_file_drag(QuillmarApp& app, const std::vector<std::string>& stored_paths) {
  if (stored_paths.empty()) return;
  if (stored_paths.size() > 1) return start_file_drag(app, stored_paths);
  auto fx = active_fast_fx_drag_state(app);
  if (!fx) return start_file_drag(app, stored_paths);
  drag_render_of(app, stored_paths.front(), std::nullopt, fx);
}

void start_file_drag(QuillmarApp& app, const std::vector<std::string>& stored_paths) {
  if (stored_paths.empty() || !app.backend) return;
  std::vector<std::string> resolved;
  resolved.reserve(stored_paths.size());
  // All or nothing: the first path that cannot be resolved ends the drag with a notice naming it,
  // and no partial set goes out.
  for (const std::string& stored : stored_paths) {
    auto path = app.backend->library().resolve_asset_filesystem_path(stored);
    if (!path) return show_drag_out_failure(app, stored + ": " + path.error());
    resolved.push_back(std::move(*path));
  }
  start_filesystem_drag(app, resolved);
}

void start_filesystem_drag(QuillmarApp& app, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto& area = app.polls.native_drag;
  if (native_drag::drag_session_running(area)) return;
  if (auto error = native_drag::drag_files(area, paths)) show_drag_out_failure(app, error->text);
}

void start_waveform_drag_out(QuillmarApp& app) {
  const auto& t = app.player.transport;
  const auto& waveform = app.player.player_waveform;
  // The file to drag: the waveform's when it is the file shown, the loaded one, the current one.
  const auto displayed = player_displayed_file(app);
  std::optional<std::string> path;
  if (waveform && displayed && waveform->first == *displayed) path = non_blank(waveform->first);
  if (!path) path = non_blank(t.loaded_path);
  if (!path) path = non_blank(player_current_file(app));
  if (!path) return;
  DragRegion region;
  // The region belongs to the waveform's file, so it is ignored when a fallback path was chosen.
  if (waveform && waveform->first == *path && t.playback_region) {
    const auto [start, end] = *t.playback_region;
    // A region of (1.5, 4.0) is kept, while (2.0, 2.0), a reversed pair or NaN counts as none, and
    // the sound goes whole.
    if (std::isfinite(start) && std::isfinite(end) && start < end) region = t.playback_region;
  }
  auto fx = active_fast_fx_drag_state(app);
  if (!region && !fx) return start_file_drag(app, {*path});
  drag_render_of(app, *path, region, fx);
}

}  // namespace quillmar::app
