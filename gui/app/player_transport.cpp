/*
 * Controls what the player loads and plays, with PlayerTransportState as the shared record. A
 * click selects a row and either acts on the loaded file or queues a load, which gets a fresh
 * request id and goes to the backend. Polling later takes the outcomes, drops those whose id or
 * path is no longer awaited, and turns an accepted one into the loaded file, started if playback
 * is still wanted. A change to the play wish has to be published to the backend afterwards.
 * Without a backend no load is queued and engine calls are skipped.
 */
#include "gui/app/player_transport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/playback/output_devices.h"
#include "core/playback/playback_manager.h"
#include "core/playback/transport_commands.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/backend_drain.h"
#include "gui/app/channel_previews.h"
#include "gui/app/engine_settings.h"
#include "gui/app/player_markers.h"
#include "gui/app/player_waveform.h"
#include "gui/backend/backend_preview.h"
#include "gui/i18n/i18n.h"
#include "gui/models/session_state.h"

namespace quillmar::app {
namespace {

// Null without a backend and also when the core holds no playback manager, so callers test the
// result before each engine call.
playback_engine::PlaybackManager* engine(const QuillmarApp& app) {
  return app.backend ? app.backend->core().playback.get() : nullptr;
}

// Playhead anchors take their time from the player's own clock, which must be set before a seek or
// load.
Instant now(const QuillmarApp& app) { return app.player.clock->now(); }

// False while any load is pending, even one of this same path: seeking then would act on a sound
// that is not in place yet.
bool already_loaded(const PlayerTransportState& t, std::string_view path) {
  return !t.pending_load_path && t.loaded_path && *t.loaded_path == path;
}

// Null for a row past the end. The pointer leads into the list's rows, so callers copy the path
// before going on.
const std::string* row_path(const QuillmarApp& app, std::size_t row) {
  return row < app.list.rows.size() ? &app.list.rows[row].path : nullptr;
}

// Replaces any multiple selection with this one row and makes it the anchor. The row must exist;
// there is no bounds check here.
void select_row(QuillmarApp& app, std::size_t row) {
  auto& list = app.list;
  const std::string& path = list.rows[row].path;
  list.selected_index = row;
  list.selected_paths = {path};
  list.selection_order = {path};
  list.anchor_path = path;
}

// Treats an empty path like an absent one, so the search for the previous file moves on to its
// next candidate.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

double clamped_speed(float speed) {
  return std::clamp(static_cast<double>(speed), MIN_PLAYBACK_SPEED, MAX_PLAYBACK_SPEED);
}

// Without an engine nothing is sent, but the speed kept in the state still goes out with the next
// load's start controls.
void set_engine_speed(QuillmarApp& app, double speed) {
  if (auto* playback = engine(app)) (void)playback_engine::audio_set_speed(*playback, app.backend->core().dsp_rack, speed);
}

// On a file change IN/OUT and the region always go; the other per-file controls only when
// the setting asks for it.
void leave_previous_file(QuillmarApp& app, const std::string& path) {
  // The fields are cleared before the push, so the engine receives an absent region instead of the
  // old file's.
  auto& t = app.player.transport;
  t.playback_region.reset();
  t.in_point.reset();
  t.out_point.reset();
  push_region_and_loop(app);
  activate_markers_for_path(app, path);
  app.player.markers.marker_number_input.clear();
}

// The state is reset even without a backend; the rest brings the engine into line. Must run before
// a load's start controls are built, or the new file would begin with the old speed and channels.
// Cleared channels mean all of them.
void reset_playback_controls(QuillmarApp& app) {
  auto& t = app.player.transport;
  t.playback_speed = 1.0f;
  t.reverse_playback = false;
  t.loop_enabled = false;
  t.playback_region.reset();
  t.selected_channels.clear();
  if (!app.backend) return;
  set_engine_speed(app, clamped_speed(t.playback_speed));
  app.backend->preview().handles().reverse->exchange(t.reverse_playback);
  push_region_and_loop(app);
  if (auto* playback = engine(app)) (void)playback_engine::audio_set_channels(*playback, t.selected_channels);
}

void request_repaint(const QuillmarApp& app) {
  if (app.backend && app.backend->core().repaint) app.backend->core().repaint->request_repaint();
}

// The anchor records when the window moved the playhead, so the new position can stand until the
// engine catches up with the seek.
void seek_loaded(QuillmarApp& app, double seconds) {
  auto& t = app.player.transport;
  t.playhead_anchor = PlayheadAnchor{seconds, now(app)};
  t.playhead_seconds = seconds;
  if (app.backend) app.backend->preview().seek(seconds);
}

// The player line's refusals of a click, about the sound in the player (or its absence):
// once another sound comes, or none, they speak of the past (the outcomes too, through
// `end_lines_of_another_sound`).
constexpr std::array<std::string_view, 7> kRefusalsAboutTheSound = {
    "当前没有需要渲染的效果或编辑", "请先选择或播放一个音频文件", "仅单声道素材可转双单声道",
    "请先选择至少两个单声道文件。",  "播放头不在识别区域内",       "没有可捕捉的识别区域",
    "没有可内录的声音"};

// A notice is plain text with no kind attached, so a refusal is recognised by comparing its whole
// text with each source in the interface language. Other notices stay.
void end_refusals_about_the_sound(QuillmarApp& app) {
  end_transfer_refusal(app);
  auto& notice = app.transport_notice;
  if (!notice) return;
  const bool refusal = std::any_of(kRefusalsAboutTheSound.begin(), kRefusalsAboutTheSound.end(),
                                   [&](std::string_view source) { return *notice == i18n::translate(source); });
  if (refusal) notice.reset();
}

// The player line's texts of work still under way: they end with their work, not the sound.
constexpr std::array<std::string_view, 5> kLinesOfWorkUnderWay = {
    "正在渲染…", "正在转换音频…", "正在生成多声道预览…", "正在内录经过插件的声音", "正在保存内录…"};

bool under_way(std::string_view line) {
  return std::any_of(kLinesOfWorkUnderWay.begin(), kLinesOfWorkUnderWay.end(),
                     [&](std::string_view source) { return line == i18n::translate(source); });
}

}  // namespace

// Compares the player's present target with the one the lines were last about, so repeated calls
// for the same sound change nothing. Going from a file to no file counts as a change too.
void end_lines_of_another_sound(QuillmarApp& app) {
  std::optional<std::string> subject = player_target_path(app);
  auto& player = app.player;
  if (subject == player.line_subject) return;
  // Moving to the file rendered last keeps the lines. The subject is recorded all the same, so the
  // next change of sound ends them.
  const bool own_render = subject && subject == player.last_render_output;
  player.line_subject = std::move(subject);
  if (own_render) return;
  end_refusals_about_the_sound(app);
  if (app.transport_notice && !under_way(*app.transport_notice)) app.transport_notice.reset();
  // Shift+S refused the sound chosen then.
  if (app.search_notice == i18n::translate("导入到 Tesmor 尚未就绪")) app.search_notice.reset();
}

// A pending load wins over the loaded file, and the selected row counts only when the player holds
// neither. A selected index past the end of the rows gives nothing.
std::optional<std::string> player_target_path(const QuillmarApp& app) {
  const auto& t = app.player.transport;
  if (t.pending_load_path) return t.pending_load_path;
  if (t.loaded_path) return t.loaded_path;
  if (const auto& row = app.list.selected_index; row && *row < app.list.rows.size()) return app.list.rows[*row].path;
  return std::nullopt;
}

// A linear search that returns the first match; a path not in the current list gives nothing,
// which callers accept as "no row".
std::optional<std::size_t> row_of_path(const QuillmarApp& app, std::string_view path) {
  const auto& rows = app.list.rows;
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.path == path; });
  if (found == rows.end()) return std::nullopt;
  return static_cast<std::size_t>(found - rows.begin());
}

// Call after any change to the region or the loop switch. With looping on and a region of 12.0 to
// 17.5, that stretch becomes the loop region; with looping on and no region, the loop is enabled
// without bounds; with looping off, the loop region is cleared.
void push_region_and_loop(QuillmarApp& app) {
  auto* playback = engine(app);
  if (playback == nullptr) return;
  const auto& t = app.player.transport;
  (void)playback_engine::audio_set_playback_region(*playback, t.playback_region);
  if (!t.loop_enabled) {
    (void)playback_engine::audio_set_loop_region(*playback, std::nullopt);
  } else if (t.playback_region) {
    (void)playback_engine::audio_set_loop_region(*playback, t.playback_region);
  } else {
    (void)playback_engine::audio_set_loop_enabled(*playback, true);
  }
}

// Replaces whatever is loaded or pending, even the same path. The state changes at once, while
// loaded_path returns only when the outcome is applied.
void queue_audio_path_load_at(QuillmarApp& app, const std::string& path, std::optional<std::size_t> select_row_index,
                              bool play_when_loaded, bool count_play, double start_seconds, bool use_start) {
  auto& t = app.player.transport;
  // An absent start differs from 0.0: it leaves the playhead without an anchor, whereas a given
  // 0.0 sets one.
  const std::optional<double> start =
      use_start ? backend::queued_start_position(start_seconds) : std::optional<double>{};
  forget_previews_for_load(app, path);
  // Finds the file being left: pending, then loaded, then requested. With b.wav queued while a.wav
  // plays, this gives a.wav, so the call is a file change.
  auto current = non_empty(t.pending_load_path);
  if (!current) current = non_empty(t.loaded_path);
  if (!current) current = non_empty(t.requested_path);
  // Must be noted before the fallback to last_file_path. After empty_player that path still tells
  // whether another file comes, but the region and edit points are already gone, so
  // leave_previous_file is skipped. On the very first load both are empty and nothing counts as a
  // change.
  const bool after_empty = !current;
  if (!current) current = non_empty(t.last_file_path);
  const bool file_change = current && *current != path;
  if (file_change && !after_empty) leave_previous_file(app, path);
  if (after_empty || file_change) end_refusals_about_the_sound(app);
  t.requested_path = path;
  t.last_file_path = path;
  // Comes before the start controls are put together below, so the load carries the reset values.
  if (file_change && app.settings.settings.reset_playback_controls_on_file_change) reset_playback_controls(app);
  if (app.player.pictures.missing_file_path == path) app.player.pictures.missing_file_path.reset();
  // Without a backend no id is drawn and no path becomes pending, since no outcome would ever
  // clear it.
  if (!app.backend) return;
  if (select_row_index && *select_row_index < app.list.rows.size()) select_row(app, *select_row_index);
  // Zero is skipped because publish_play_when_loaded sends 0 for "no load is to play".
  t.load_request_id = next_nonzero_id(t.load_request_id);
  t.pending_load_path = path;
  t.play_when_loaded = play_when_loaded;
  t.count_play_when_loaded = count_play;
  // Reads the id, the pending path and the flag, so it has to follow all three assignments, and it
  // precedes the load so that the wish is known when the sound becomes ready.
  publish_play_when_loaded(app);
  t.player_status_text.reset();
  t.loaded_path.reset();
  t.is_playing = false;
  if (start) {
    t.playhead_seconds = *start;
    t.playhead_anchor = PlayheadAnchor{*start, now(app)};
  } else {
    t.playhead_seconds = 0.0;
    // Clearing the time alone is enough: without it no seek counts as waiting, whatever seconds
    // remain.
    t.playhead_anchor.at.reset();
  }
  t.last_output_peak = 0.0f;
  t.duration_seconds = 0.0;
  t.meter_levels.fill(0.0f);
  // Stops the old sound now instead of letting it run on until the new one has loaded.
  if (auto* playback = engine(app)) (void)playback_engine::audio_pause(*playback);
  // The backend publishes the id before the load starts, so every older load gives way.
  // The per-file controls go with it, so a load that plays at once plays with them.
  app.backend->preview().queue_audio_load(t.load_request_id, path, start,
                                          playback_engine::StartControls{.volume = 1.0,
                                                                         .speed = clamped_speed(t.playback_speed),
                                                                         .channels = t.selected_channels,
                                                                         .playback_region = t.playback_region,
                                                                         .loop_enabled = t.loop_enabled});
  request_repaint(app);
}

// Takes the player back to no file. last_file_path is deliberately left, so the next load can
// still be told apart from a return to the same file.
void empty_player(QuillmarApp& app) {
  auto& t = app.player.transport;
  // With a new id and no pending path, the outcome of a load still running fails the check in
  // apply_load_outcome.
  t.load_request_id = next_nonzero_id(t.load_request_id);
  t.pending_load_path.reset();
  t.play_when_loaded = false;
  t.count_play_when_loaded = false;
  if (app.backend) {
    app.backend->preview().handles().latest_audio_load_request->exchange(t.load_request_id);
    publish_play_when_loaded(app);
    app.backend->preview().stop_and_drop_reports();
  }
  t.loaded_path.reset();
  t.requested_path.reset();
  t.is_playing = false;
  t.playhead_seconds = 0.0;
  t.playhead_anchor = {};
  t.duration_seconds = 0.0;
  t.in_point.reset();
  t.out_point.reset();
  t.playback_region.reset();
  t.player_status_text.reset();
  end_refusals_about_the_sound(app);
  t.last_output_peak = 0.0f;
  t.meter_levels.fill(0.0f);
  auto& pictures = app.player.pictures;
  // Waveform answers carry the generation they were asked under, so one still on its way can be
  // told from a current one.
  pictures.waveform_generation += 1;
  pictures.waveform_in_flight.reset();
  pictures.waveform_min_progress_columns = 0;
  pictures.missing_file_path.reset();
  pictures.missing_file_drive.reset();
  app.player.player_waveform.reset();
  clear_xray_runtime(app);
  activate_markers_for_path(app, std::nullopt);
  forget_previews_for_load(app, {});
  request_repaint(app);
}

// Empties the player only when no row is selected, nothing plays or is about to, and its file is
// not among the rows.
void let_go_of_unlisted_sound(QuillmarApp& app) {
  if (app.list.selected_index) return;
  const auto& t = app.player.transport;
  if (t.is_playing || (t.pending_load_path && t.play_when_loaded)) return;
  const std::optional<std::string>& file = t.pending_load_path ? t.pending_load_path : t.loaded_path;
  if (file && row_of_path(app, *file)) return;
  // With no file, waveform or region left there is nothing to let go of; stopping here spares
  // repeated calls a new request id and a repaint.
  if (!file && !app.player.player_waveform && !t.playback_region) return;
  empty_player(app);
}

void play(QuillmarApp& app, std::size_t row) {
  const std::string* path = row_path(app, row);
  if (path == nullptr) return;
  const std::string target = *path;
  select_row(app, row);
  mark_session_dirty(app);
  ensure_waveform(app, target);
  auto& t = app.player.transport;
  // The same file is already on its way, so a second click just asks for it to play and be counted
  // instead of starting the load over. A file already loaded is loaded anew.
  if (t.pending_load_path == target) {
    t.play_when_loaded = true;
    t.count_play_when_loaded = true;
    publish_play_when_loaded(app);
    return;
  }
  queue_audio_path_load_at(app, target, row, true, true, 0.0, false);
}

// A position that is not finite is refused before the selection changes; a negative one such as
// -2.5 becomes 0.0.
void play_at_seconds(QuillmarApp& app, std::size_t row, double seconds) {
  const std::string* path = row_path(app, row);
  if (path == nullptr || !std::isfinite(seconds)) return;
  const std::string target = *path;
  select_row(app, row);
  mark_session_dirty(app);
  ensure_waveform(app, target);
  const double t = std::max(seconds, 0.0);
  // The loaded file is sought in place. A pending load of the same file is queued again instead,
  // because it was started with another position.
  if (already_loaded(app.player.transport, target)) {
    seek_loaded(app, t);
    start_loaded_playback(app, target, row, true);
    return;
  }
  queue_audio_path_load_at(app, target, row, true, true, t, true);
}

namespace {

// The loaded sound from where a play of it begins: the region's start (its end when
// reversed), else the file's start (its end).
void restart_loaded_playback(QuillmarApp& app) {
  // Requires a loaded path. The seek goes out before the resume, so playback does not begin from
  // the end position.
  auto& t = app.player.transport;
  const double start = play_again_start(t.playback_region, t.reverse_playback, t.duration_seconds);
  t.playhead_seconds = start;
  t.playhead_anchor = PlayheadAnchor{start, now(app)};
  if (auto* playback = engine(app)) (void)playback_engine::audio_seek(*playback, start);
  const std::string path = *t.loaded_path;
  start_loaded_playback(app, path, row_of_path(app, path), false);
}

}  // namespace

void toggle_play(QuillmarApp& app) {
  auto& t = app.player.transport;
  // A press during a load asks for playback, and a further press does not take that back. The
  // count flag keeps the value the load was queued with.
  if (t.pending_load_path) {
    t.play_when_loaded = true;
    publish_play_when_loaded(app);
    return;
  }
  if (t.loaded_path) {
    if (!t.is_playing) {
      // Resumed where it ended, the engine would end again at once: play it from its start
      // (its end when reversed) instead.
      if (t.duration_seconds > 0.0 && playback_end_reached(t, t.playhead_seconds, t.duration_seconds)) {
        restart_loaded_playback(app);
        return;
      }
      const std::string path = *t.loaded_path;
      start_loaded_playback(app, path, row_of_path(app, path), false);
      return;
    }
    // The state says paused only when there is an engine to pause.
    if (auto* playback = engine(app)) {
      (void)playback_engine::audio_pause(*playback);
      t.is_playing = false;
    }
    return;
  }
  if (app.list.rows.empty()) return;
  const auto& selected = app.list.selected_index;
  // With nothing in the player, the selected row plays, or the first row if the selection is
  // absent or out of range.
  play(app, selected && *selected < app.list.rows.size() ? *selected : 0);
}

namespace {

// What a start does besides the engine's resume: the state, and the count.
void note_playback_started(QuillmarApp& app, const std::string& path, std::optional<std::size_t> row,
                           bool count_play) {
  // Callers have already found an engine, so the backend exists here.
  auto& t = app.player.transport;
  t.is_playing = true;
  t.played_paths.insert(path);
  db::AssetRowDto* asset = row && *row < app.list.rows.size() ? &app.list.rows[*row] : nullptr;
  // A first play counts even when the caller did not ask for it. A row with play_count 0 and a
  // blank last_played_at is counted on a plain resume; its count becomes 1, so the next resume is
  // not. A file outside the list has no row and counts only on request.
  const bool first_play = asset != nullptr && asset->play_count <= 0 &&
                          (!asset->last_played_at || text::trim_unicode_white_space(*asset->last_played_at).empty());
  if (!count_play && !first_play) return;
  app.backend->preview().record_playback(path);
  if (asset != nullptr) asset->play_count = numbers::saturating_add(asset->play_count, 1);
  push_playback_history(app.player.playback_history, path);
  mark_session_dirty(app);
}

}  // namespace

void start_loaded_playback(QuillmarApp& app, const std::string& path, std::optional<std::size_t> row,
                           bool count_play) {
  // Without an engine this returns before is_playing is set, so the window does not show a silent
  // sound as playing.
  auto* playback = engine(app);
  if (playback == nullptr) return;
  // A resume that ends again at once reports the position reported before; the window must
  // hear it all the same, or it would show the sound playing.
  app.backend->preview().expect_position_report();
  (void)playback_engine::audio_resume(*playback);
  note_playback_started(app, path, row, count_play);
}

void resume_loaded_playback(QuillmarApp& app) {
  const auto& loaded = app.player.transport.loaded_path;
  if (!loaded) return;
  const std::string path = *loaded;
  start_loaded_playback(app, path, row_of_path(app, path), false);
}

void replay_from_start_or_region(QuillmarApp& app) {
  const auto target = player_target_path(app);
  if (!target) return;
  auto& t = app.player.transport;
  double start = replay_start(t.playback_region);
  if (already_loaded(t, *target)) {
    // A region may lie past the end of the file: a start of 12.0 in a file of 8.0 seconds becomes
    // 8.0. A duration of 0 means unknown and leaves the start as it is.
    if (t.duration_seconds > 0.0) start = std::min(start, t.duration_seconds);
    t.playhead_seconds = start;
    t.playhead_anchor = PlayheadAnchor{start, now(app)};
    if (auto* playback = engine(app)) (void)playback_engine::audio_seek(*playback, start);
    start_loaded_playback(app, *target, row_of_path(app, *target), false);
    return;
  }
  // Not loaded yet, so the replay becomes a counted load. The start was computed above, before the
  // load can clear the region on a file change.
  queue_audio_path_load_at(app, *target, row_of_path(app, *target), true, true, start, true);
}

void jump_to_edit_point(QuillmarApp& app, std::optional<double> point) {
  if (!point || !std::isfinite(*point) || *point < 0.0) return;
  const auto target = player_target_path(app);
  if (!target) return;
  const auto& t = app.player.transport;
  // With a duration of 26.5, a point at 30.0 lands on 26.5. During a load the duration is 0 and
  // the point goes through unclamped.
  const double seconds = t.duration_seconds > 0.0 ? std::min(*point, t.duration_seconds) : *point;
  if (already_loaded(t, *target)) {
    seek_loaded(app, seconds);
    return;
  }
  // Loads the target paused at the point. This also replaces a pending load that was going to
  // play.
  queue_audio_path_load_at(app, *target, row_of_path(app, *target), false, false, seconds, true);
}

// Whoever changes an edit point calls this afterwards; it overwrites the current region, including
// one set by other means.
void sync_region_from_edit_points(QuillmarApp& app) {
  auto& t = app.player.transport;
  t.playback_region = region_from_edit_points(t.in_point, t.out_point);
  push_region_and_loop(app);
}

// A pending load is not cancelled: it finishes and stays in the player, paused.
void pause_hover_playback(QuillmarApp& app) {
  auto& t = app.player.transport;
  if (!t.is_playing && !t.pending_load_path) return;
  // Unwanted first: a load that becomes audible after this stays paused, one that already
  // plays is paused here.
  t.play_when_loaded = false;
  publish_play_when_loaded(app);
  if (auto* playback = engine(app)) (void)playback_engine::audio_pause(*playback);
  t.is_playing = false;
}

// Tells the backend which load may start by itself. With load 7 pending and wanted it sends 7;
// once the wish or the pending path is gone it sends 0.
void publish_play_when_loaded(QuillmarApp& app) {
  if (!app.backend) return;
  const auto& t = app.player.transport;
  app.backend->preview().set_play_when_loaded(t.pending_load_path && t.play_when_loaded ? t.load_request_id : 0);
}

namespace {

void apply_loaded(QuillmarApp& app, const backend::AudioLoadOutcome& outcome, bool play_after, bool count_after) {
  auto& t = app.player.transport;
  if (app.player.pictures.missing_file_path == outcome.path) app.player.pictures.missing_file_path.reset();
  // A failure here leaves its text in the player line but does not stop the file from becoming the
  // loaded one.
  if (auto failed = push_stretch_algorithm(app.backend.get(), app.settings.settings.playback_stretch_algorithm)) {
    t.player_status_text = std::move(failed);
  }
  if (auto* playback = engine(app)) {
    // Speed, channels, region or loop may have changed while the load ran, after its start
    // controls were sent, so the current values are pushed again.
    set_engine_speed(app, clamped_speed(t.playback_speed));
    (void)playback_engine::audio_set_channels(*playback, t.selected_channels);
    push_region_and_loop(app);
  }
  t.loaded_path = outcome.path;
  t.is_playing = false;
  t.playhead_seconds = outcome.start_seconds.value_or(0.0);
  // An unknown duration is stored as 0, which the seeking code takes as "do not clamp".
  t.duration_seconds = outcome.duration_seconds.value_or(0.0);
  t.last_output_peak = 0.0f;
  ensure_waveform(app, outcome.path);
  auto* playback = engine(app);
  // Sets the wish against what the backend did. Wanted and already playing: only the state and
  // count are updated. Wanted but silent: resumed here. Playing but no longer wanted: paused, with
  // is_playing left false.
  if (play_after && outcome.playing && playback != nullptr) {
    // The backend started it as it became audible; a second resume would restart a sound
    // that has ended meanwhile.
    note_playback_started(app, outcome.path, row_of_path(app, outcome.path), count_after);
  } else if (play_after) {
    start_loaded_playback(app, outcome.path, row_of_path(app, outcome.path), count_after);
  } else if (outcome.playing && playback != nullptr) {
    (void)playback_engine::audio_pause(*playback);
  }
}

}  // namespace

namespace {

// The platform's text for a device that is open at one rate and cannot open at another.
const std::regex& reopen_at_rate() {
  // Compiled once, on first use. The last group does not cross a line break, so a detail of
  // several lines does not match and is shown unchanged.
  static const std::regex pattern("^输出设备已以 (\\d+) Hz 打开，无法再以 (\\d+) Hz 打开：(.*)$");
  return pattern;
}

// Takes out the two rates and the remaining reason, say 48000, 44100 and "busy", and fills them
// into the translated sentence; the sentence with its numbers in place would have no fixed text to
// look up.
std::string output_detail_text(const std::string& detail) {
  std::smatch parts;
  if (std::regex_match(detail, parts, reopen_at_rate())) {
    return i18n::tf("输出设备已以 {} Hz 打开，无法再以 {} Hz 打开：{}", {parts.str(1), parts.str(2), parts.str(3)});
  }
  return detail;
}

}  // namespace

std::string load_failure_text(std::string_view error) {
  const std::string text(text::trim_unicode_white_space(error));
  // The decoder's reason is the core's source text; it is said in the interface language too.
  if (!playback_engine::is_output_error(text)) return i18n::tf("载入失败: {}", {i18n::translate_filled(error)});
  // "<what failed>：<detail>", or a text of its own.
  static constexpr std::string_view kSeparator = "：";
  // Splits at the first separator, so later ones, such as the one in the reopen text, stay in the
  // detail.
  const auto at = text.find(kSeparator);
  if (at == std::string::npos) return i18n::translate(text);
  // The separator takes three bytes in UTF-8, hence its size and not 1. "A：b" gives the template
  // "A：{}" and the detail "b", so the fixed part can be translated apart from the variable one.
  const std::string head = text.substr(0, at + kSeparator.size()) + "{}";
  return i18n::tf(head, {output_detail_text(text.substr(at + kSeparator.size()))});
}

void apply_load_outcome(QuillmarApp& app, const backend::AudioLoadOutcome& outcome) {
  auto& t = app.player.transport;
  // Both must match: if load 4 for a.wav is overtaken by load 5 for b.wav, the answer to 4 is
  // dropped without touching the state.
  if (outcome.request_id != t.load_request_id || t.pending_load_path != outcome.path) return;
  // Copied before the fields are cleared, since apply_loaded still needs to know what was wanted.
  const bool play_after = t.play_when_loaded;
  const bool count_after = t.count_play_when_loaded;
  t.pending_load_path.reset();
  t.play_when_loaded = false;
  t.count_play_when_loaded = false;
  publish_play_when_loaded(app);
  if (!outcome.error) {
    apply_loaded(app, outcome, play_after, count_after);
    return;
  }
  forget_failed_downmix_load(app, outcome.path);
  // An output error concerns the device, so the file is not marked unplayable for it. Other errors
  // go to mark_unplayable_file first, and the text is set here only if that returns false.
  if (playback_engine::is_output_error(*outcome.error) || !mark_unplayable_file(app, outcome.path, *outcome.error)) {
    t.player_status_text = load_failure_text(*outcome.error);
  }
}

void poll_load_outcomes(QuillmarApp& app) {
  if (!app.backend) return;
  // Takes everything waiting without blocking, so outcomes that piled up are settled in one call,
  // in order of arrival.
  auto& outcomes = app.backend->preview().load_outcomes();
  while (auto outcome = outcomes.try_recv()) apply_load_outcome(app, *outcome);
}

}  // namespace quillmar::app
