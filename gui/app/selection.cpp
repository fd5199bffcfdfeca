#include "gui/app/selection.h"

#include <utility>

#include <cstdlib>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/folder_watch/disk_keepalive.h"
#include "gui/app/player_transport.h"
#include "gui/app/player_waveform.h"
#include "gui/app/session_flush.h"

namespace quillmar::app {

namespace {

namespace dlc = diagnostic_log_commands;

bool perf_lines_on() { return std::getenv("QUILLMAR_PERF") != nullptr; }

// Hands the file to the player's single loader; the loader plays it when the load is in
// and `autoplay` holds. The caller has set the selection already, so the loader is given
// no row to select (that would narrow a selection of several rows to one).
void queue_player_load(QuillmarApp& app, std::size_t index, bool autoplay) {
  queue_audio_path_load_at(app, app.list.rows[index].path, std::nullopt, autoplay, autoplay, 0.0, false);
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
  const std::string path = list.rows[focused].path;
  if (record.reload_primary) {
    app.player.player_waveform.reset();
    rebuild_waveform(app, path);
    if (app.player.transport.pending_load_path != path) queue_player_load(app, focused, false);
  } else if (record.activate_primary) {
    select_asset_with_autoplay(app, focused, autoplay);  // which ensures the row's waveform
  }
  return true;
}

namespace {

// Focuses the row and hands its file to the player, playing it when `effective` holds.
void select_asset_playing(QuillmarApp& app, std::size_t index, bool effective) {
  auto& list = app.list;
  if (index >= list.rows.size()) return;
  disk_keepalive::note_activity();
  mark_session_dirty(app);
  auto& transport = app.player.transport;
  const std::string path = list.rows[index].path;
  ensure_waveform(app, path);
  if (transport.loaded_path == path) {
    if (effective && !transport.is_playing) start_loaded_playback(app, path, index, true);
    return;
  }
  if (transport.pending_load_path != path) {
    queue_player_load(app, index, effective);
    if (perf_lines_on()) {
      const auto& loading = transport.pending_load_path;
      dlc::write_stderr("[PERF] select_asset idx={} autoplay={} -> loading_path={}", index, effective,
                        loading ? "Some(\"" + *loading + "\")" : std::string("None"));
    }
  } else {
    transport.play_when_loaded = transport.play_when_loaded || effective;
    transport.count_play_when_loaded = transport.count_play_when_loaded || effective;
    publish_play_when_loaded(app);
  }
}

}  // namespace

void select_asset_with_autoplay(QuillmarApp& app, std::size_t index, bool autoplay) {
  select_asset_playing(app, index, autoplay && app.settings.settings.autoplay);
}

void select_asset_keeping_playback(QuillmarApp& app, std::size_t index) {
  const PlayerTransportState& t = app.player.transport;
  const bool sounding = t.is_playing || (t.pending_load_path && t.play_when_loaded);
  select_asset_playing(app, index, app.settings.settings.autoplay || sounding);
}

bool select_asset_by_path(QuillmarApp& app, std::string_view path) {
  const auto row = row_of_path(app.list.rows, path);
  if (!row) return false;
  select_asset_with_autoplay(app, *row, true);
  return true;
}

std::vector<std::string> selected_batch_paths(const QuillmarApp& app) {
  return batch_paths(selection_view(app), app.player.transport.loaded_path);
}

std::vector<std::string> selected_asset_paths_for_edit(const QuillmarApp& app) {
  return edit_paths(selection_view(app));
}

void apply_pending_import_selection(QuillmarApp& app) {
  if (!app.road.pending_import_selection) return;
  const PendingImportSelection pending = *app.road.pending_import_selection;
  const bool applied = apply_path_selection(app, pending, true);
  // A later refresh pass may still bring the imported rows: the selection waits for it.
  if (applied || pending.path_set.empty() || app.library.pending_refresh_passes == 0) {
    app.road.pending_import_selection.reset();
  }
}

}  // namespace quillmar::app
