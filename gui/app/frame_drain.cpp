// Phase 4: the backend update drain. The core's events and the facade's queues reach the
// application state here and nowhere else.
#include <cmath>
#include <variant>

#include "core/base/text.h"
#include "gui/app/backend_drain.h"
#include "gui/app/folder_watch_prompt.h"
#include "gui/app/settings_folder_watch.h"
#include "gui/app/frame_steps.h"
#include "gui/app/list_reload.h"
#include "gui/app/player_waveform.h"
#include "gui/app/plugin_editor_events.h"
#include "gui/app/sidebar_actions.h"
#include "gui/models/directory_tree.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kAssetsChangedPasses = 3;
constexpr auto kAssetsChangedRepaint = 100ms;

void on_assets_changed(QuillmarApp& app, FrameContext& frame) {
  if (app.library.pending_refresh_passes < kAssetsChangedPasses + 1) app.library.pending_refresh_passes = kAssetsChangedPasses;
  app.folder_watch.watched_folders_stale = true;
  if (!app.list.page_loading && app.backend) {
    app.list.refresh_pending = false;
    if (!similarity_holds_list(app)) reload_current(app);
    app.backend->sidebar().spawn_sidebar_snapshot_refresh();
    if (app.list.selected_index && *app.list.selected_index >= app.list.rows.size()) {
      app.list.selected_index.reset();
      app.player.player_waveform.reset();
      clear_xray_runtime(app);
    }
  }
  frame.repaint.request_repaint_after(kAssetsChangedRepaint);
}

bool text_query_with_text(const backend::ListQuery& query) {
  return std::visit(
      [](const auto& q) {
        if constexpr (requires { q.text; }) {
          return !text::trim_unicode_white_space(q.text).empty();
        } else {
          return false;
        }
      },
      query);
}

// A plug-in window's preview says so on the player's line while it is heard; once its sound
// has played and stops (or pauses), the line no longer says it.
void end_preview_notice(QuillmarApp& app, const backend::PlaybackUpdate& update) {
  PluginEditorArea& p = app.plugin_editor;
  if (!p.preview_notice) return;
  if (update.state == "playing") {
    p.preview_heard = true;
    return;
  }
  if (!p.preview_heard) return;
  if (app.status_message == p.preview_notice) app.status_message.reset();
  p.preview_notice.reset();
  p.preview_heard = false;
}

void apply_playback_update(QuillmarApp& app, const backend::PlaybackUpdate& update, Instant now) {
  end_preview_notice(app, update);
  PlayerTransportState& t = app.player.transport;
  t.duration_seconds = update.duration;
  t.last_output_peak = update.output_peak;
  const bool accepted = accept_playback_position(t, update.position, now);
  if (accepted) t.playhead_seconds = update.position;
  if (update.state == "stopped") {
    t.loaded_path.reset();
    t.is_playing = false;
    t.playhead_anchor.at.reset();
  } else if (update.state == "paused" && accepted && std::isfinite(update.duration) && update.duration > 0.0) {
    if (playback_end_reached(t, update.position, update.duration)) {
      t.is_playing = false;
      t.playhead_anchor.at.reset();
    }
  }
}

}  // namespace

void apply_sidebar_snapshot(QuillmarApp& app, backend::SidebarSnapshotData snapshot) {
  SidebarArea& sidebar = app.sidebar;
  sidebar.directories = std::move(snapshot.directories);
  sidebar.asset_tags = std::move(snapshot.tags);
  sidebar.projects = std::move(snapshot.projects);
  sidebar.ucs_groups = std::move(snapshot.ucs_groups);
  sidebar.projects_loaded = true;
  // The library menu's line counts the open library's sounds as they are now, not as the
  // start read them; a switch under way brings its own list.
  if (snapshot.databases && !app.library.database_change_pending && !app.jobs.db_switch_rx) {
    app.library.databases = std::move(*snapshot.databases);
  }
  sidebar.folder_rows_dirty = true;
  sidebar.pages.project_rows_dirty = true;
  // A running text search keeps its folder counts; otherwise the tree is built anew, in the
  // user's order.
  if (text_query_with_text(app.list.query)) return;
  app.list.search_directory_results.reset();
  rebuild_directory_tree(app);
}


bool accept_playback_position(PlayerTransportState& transport, double position, Instant now) {
  PlayheadAnchor& guard = transport.playhead_anchor;
  if (!guard.at) return true;
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *guard.at);
  if (std::abs(position - guard.seconds) <= SEEK_GUARD_SECONDS || since >= SEEK_GUARD_TIMEOUT) {
    guard.at.reset();
    return true;
  }
  return false;
}

bool playback_end_reached(const PlayerTransportState& t, double position, double duration) {
  if (const auto& region = t.playback_region; region && !t.loop_enabled) {
    const auto [start, end] = *region;
    if (std::isfinite(start) && std::isfinite(end) && end > start && start >= 0.0) {
      return t.reverse_playback ? position <= start : position >= end;
    }
  }
  return t.reverse_playback ? position <= 0.0 : position >= duration;
}

void drain_updates(QuillmarApp& app, FrameContext& frame, std::chrono::nanoseconds budget) {
  if (!app.backend) return;
  backend::Backend& b = *app.backend;
  auto polled = b.poll_updates_within(budget);
  const bool download_changed = b.events().take_model_download_dirty();
  const bool scan_changed = b.events().take_plugin_scan_dirty();
  const auto editor_updates = b.events().take_vst_editor_updates();
  const bool assets_changed = b.take_assets_changed();
  auto snapshot = b.sidebar().take_sidebar_snapshot();
  const auto changes = b.folder_watch().take_folder_watch_changes();

  app.drain_carried_over = polled.more;
  if (polled.more) frame.repaint.request_repaint();

  if (assets_changed) b.sidebar().spawn_sidebar_snapshot_refresh();
  for (const auto& change : changes) {
    apply_folder_watch_change(app, change, frame.now);
    frame.repaint.request_repaint();
  }
  refresh_folder_watch_drives(app);
  poll_folder_watch_sync_job(app);
  poll_folder_watch_action(app, frame.repaint);
  if (assets_changed) on_assets_changed(app, frame);
  if (snapshot) {
    apply_sidebar_snapshot(app, std::move(*snapshot));
    frame.repaint.request_repaint();
  }
  const bool quiet = polled.positions.empty() && !download_changed && !scan_changed && !assets_changed && !snapshot &&
                     changes.empty() && editor_updates.empty();
  if (quiet) return;
  for (const auto& update : polled.positions) apply_playback_update(app, update, frame.now);
  for (const auto& update : editor_updates) apply_vst_editor_update(app, update);
  // Positions are drawn by this very frame: asking for another would draw each of them twice
  // (a playing sound's frames come with its positions and the frame end's 50 ms).
  if (download_changed || scan_changed || !editor_updates.empty()) frame.repaint.request_repaint();
}

void drain_backend_updates(QuillmarApp& app, FrameContext& frame) { drain_updates(app, frame); }

}  // namespace quillmar::app
