#include "gui/app/selection.h"

#include <utility>

#include <cstdlib>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/folder_watch/disk_keepalive.h"
#include "gui/app/session_flush.h"

namespace quillmar::app {

namespace {

namespace dlc = diagnostic_log_commands;

bool perf_lines_on() { return std::getenv("QUILLMAR_PERF") != nullptr; }

// Hands the file to the player's loader; the loader plays it when the load is in and
// `autoplay` holds.
void queue_player_load(QuillmarApp& app, std::size_t index, bool autoplay) {
  auto& player = app.player;
  const std::string& path = app.list.rows[index].path;
  player.pending_load_path = path;
  player.play_after_load = autoplay;
  player.count_play_after_load = autoplay;
  const std::uint64_t request = ++player.load_request_id;
  if (app.backend) app.backend->preview().queue_audio_load(request, path, std::nullopt);
}

// The focus went: what was shown of the former focus goes with it.
void drop_focus_details(QuillmarApp& app) {
  app.list.scroll_to_selection = false;
  app.player.player_xray.reset();
}

}  // namespace

SelectionView selection_view(const QuillmarApp& app) {
  const auto& list = app.list;
  return SelectionView{list.rows, list.selected_paths, list.selection_order, list.selected_index,
                       list.anchor_path ? std::string_view(*list.anchor_path) : std::string_view()};
}

std::vector<std::string> ordered_selected_paths(const QuillmarApp& app) {
  return ordered_selected_paths(selection_view(app));
}

PendingImportSelection current_path_selection(const QuillmarApp& app) {
  return capture_path_selection(selection_view(app));
}

bool apply_path_selection(QuillmarApp& app, const PendingImportSelection& record, bool autoplay) {
  auto& list = app.list;
  AppliedSelection applied = apply_selection_to_rows(record, list.rows);
  list.selected_paths = std::move(applied.selected_paths);
  list.selection_order = std::move(applied.selection_order);
  list.selected_index = applied.focused;
  list.anchor_path = applied.anchor_path.empty() ? std::nullopt : std::optional(std::move(applied.anchor_path));
  if (record.activate_primary) list.scroll_to_selection = applied.focused.has_value();
  if (!applied.focused) {
    drop_focus_details(app);
    return false;
  }
  const std::size_t focused = *applied.focused;
  if (record.reload_primary) {
    app.player.player_waveform.reset();
    if (app.player.pending_load_path != list.rows[focused].path) queue_player_load(app, focused, false);
  } else if (record.activate_primary) {
    select_asset_with_autoplay(app, focused, autoplay);
  }
  return true;
}

void select_asset_with_autoplay(QuillmarApp& app, std::size_t index, bool autoplay) {
  auto& list = app.list;
  if (index >= list.rows.size()) return;
  disk_keepalive::note_activity();
  mark_session_dirty(app);
  const bool effective = autoplay && app.settings.settings.autoplay;
  auto& player = app.player;
  const std::string& path = list.rows[index].path;
  if (player.now_playing_path == path) return;
  if (player.pending_load_path != path) {
    queue_player_load(app, index, effective);
    if (perf_lines_on()) {
      dlc::write_stderr("[PERF] select_asset idx={} autoplay={} -> loading_path=Some(\"{}\")", index, effective,
                        player.pending_load_path.value_or(""));
    }
  } else {
    player.play_after_load = player.play_after_load || effective;
    player.count_play_after_load = player.count_play_after_load || effective;
  }
}

bool select_asset_by_path(QuillmarApp& app, std::string_view path) {
  const auto row = row_of_path(app.list.rows, path);
  if (!row) return false;
  select_asset_with_autoplay(app, *row, true);
  return true;
}

std::vector<std::string> selected_batch_paths(const QuillmarApp& app) {
  return batch_paths(selection_view(app), app.player.now_playing_path);
}

std::vector<std::string> selected_asset_paths_for_edit(const QuillmarApp& app) {
  return edit_paths(selection_view(app));
}

void apply_pending_import_selection(QuillmarApp& app) {
  auto pending = std::move(app.road.pending_import_selection);
  app.road.pending_import_selection.reset();
  if (pending) (void)apply_path_selection(app, *pending, true);
}

}  // namespace quillmar::app
