/*
 * Builds the state from which the player panel is drawn and carries out the requests that come
 * back from it. Preparing a frame also updates the app: it activates the displayed file's markers,
 * drops or refreshes regions and advances the zoom animation. The resulting state points into app
 * data such as the waveform, regions, markers and lyrics, so it must be used before those change.
 * Requests go through PanelDispatch, whose handlers change the transport or view fields and, where
 * playback is affected, pass the change on to the engine.
 */
#include "gui/app/player_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include "core/playback/transport_commands.h"
#include "gui/app/action_notices.h"
#include "gui/app/channel_previews.h"
#include "gui/app/drag_out.h"
#include "gui/app/identified_regions.h"
#include "gui/app/keyboard_state.h"
#include "gui/app/list_reload.h"
#include "gui/app/player_markers.h"
#include "gui/app/player_transport.h"
#include "gui/app/player_waveform.h"
#include "gui/app/subtitle_driver.h"
#include "gui/app/radar_scratch.h"
#include "gui/app/waveform_menu.h"
#include "gui/backend/backend.h"
#include "gui/i18n/i18n.h"
#include "gui/models/app_settings.h"
#include "gui/views/player/transport_bar.h"

namespace quillmar::app {
namespace {

namespace rq = requests;

playback_engine::PlaybackManager* panel_engine(const QuillmarApp& app) {
  return app.backend ? app.backend->core().playback.get() : nullptr;
}

std::string_view trimmed_view(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Paths are compared without surrounding white space, and a blank path matches nothing, not even
// another blank one.
bool same_file(const std::optional<std::string>& a, std::string_view b) {
  return a && !trimmed_view(*a).empty() && !trimmed_view(b).empty() && trimmed_view(*a) == trimmed_view(b);
}

const db::AssetRowDto* row_with_path(const QuillmarApp& app, std::string_view path) {
  for (const auto& row : app.list.rows) {
    if (row.path == path) return &row;
  }
  return nullptr;
}

// The mode counts as on only while its rendered output is the loaded file, so loading something
// else ends it even though the preview record remains.
bool dual_mono_on(const QuillmarApp& app) {
  const auto& preview = app.player.previews.dual_mono_preview;
  return preview.active && preview.output && app.player.transport.loaded_path &&
         *preview.output == *app.player.transport.loaded_path;
}

std::optional<std::size_t> channel_count(const QuillmarApp& app, const std::optional<std::string>& current) {
  const bool dual = dual_mono_on(app);
  // In dual mono the count is taken from the source, because the loaded file is the render and not
  // the material the user chose.
  const std::optional<std::string> source = dual ? app.player.previews.dual_mono_preview.source : current;
  if (dual && !source) return std::nullopt;
  if (source) {
    // The library row comes first; a missing or non-positive count there falls back to the number
    // of peak lanes, provided the waveform belongs to the same file.
    if (const auto* row = row_with_path(app, *source); row && row->channels && *row->channels > 0) {
      return static_cast<std::size_t>(*row->channels);
    }
    const auto& waveform = app.player.player_waveform;
    if (waveform && waveform->first == *source && !waveform->second.peaks.empty()) return waveform->second.peaks.size();
  }
  return std::nullopt;
}

// Empty: the single channel; none: no dual-mono conversion is possible.
std::optional<std::vector<std::uint64_t>> dual_mono_candidates(const QuillmarApp& app,
                                                               const std::optional<std::size_t>& count) {
  const auto& selected = app.player.transport.selected_channels;
  if (count == 1) return std::vector<std::uint64_t>{};
  // A file with several channels needs exactly one valid channel selected: of 6 channels, a
  // selection of {2} gives {2}, while {0, 1} or {6} gives none.
  if (count && *count > 1 && selected.size() == 1 && selected.front() < *count) {
    return std::vector<std::uint64_t>{selected.front()};
  }
  return std::nullopt;
}

// Gives the zoom factor for this frame and stores it, so that a zoom change in mid-animation can
// start from what is on screen. Without an animation it is the table's factor for the current
// level.
float frame_zoom_factor(QuillmarApp& app, Instant now, backend::RepaintHandle& repaint) {
  KeyboardArea& k = app.keyboard;
  float z = zoom_table_factor(k.horizontal_zoom_level);
  if (k.zoom_animation) {
    const double t = std::min(std::chrono::duration<double>(now - k.zoom_animation->started_at).count() / 0.18, 1.0);
    // The step is fast at first and slows towards the end. Going from 1 to 2, after 0.09 s t is
    // 0.5, eased is 1 - 0.125 = 0.875 and the factor is 1.875. The max covers a frame time earlier
    // than the start.
    const double eased = 1.0 - std::pow(1.0 - std::max(t, 0.0), 3.0);
    z = static_cast<float>(k.zoom_animation->from_factor + eased * (k.zoom_animation->to_factor - k.zoom_animation->from_factor));
    if (t >= 1.0) {
      k.zoom_animation.reset();
    } else {
      // Each unfinished step asks for the next frame itself, or the animation would halt until
      // some input arrived.
      repaint.request_repaint();
    }
  }
  app.player.panel_ui.waveform_zoom_factor = z;
  return z;
}

// The regions follow the displayed file's waveform.
void region_duties(QuillmarApp& app, const std::optional<std::string>& displayed, bool waveform_shown) {
  auto& regions = app.player.regions;
  if (waveform_shown) {
    // With automatic identification the refresh runs on each prepared frame that shows a waveform.
    // Otherwise existing regions stay only while they belong to the displayed file.
    if (app.settings.settings.always_auto_identify) {
      refresh_identified_regions(app);
    } else if (!(displayed && regions.identified_regions_path == displayed)) {
      clear_identified_regions(app);
    }
    return;
  }
  // The path and fingerprint go together with the regions, so nothing still claims that the
  // emptied list belongs to a file.
  regions.identified_regions.clear();
  regions.captured_regions.reset();
  regions.identified_regions_path.reset();
  regions.identified_regions_fingerprint = 0;
  regions.current_region.reset();
}

// The order of the checks is the priority of the messages. A database switch and a missing file
// are reported even over a shown waveform, the other loading messages only without one, and a
// failed waveform is tested before one in flight.
WaveMessage panel_message(const QuillmarApp& app, const std::optional<std::string>& displayed, bool waveform_shown) {
  if (app.backend) {
    if (app.jobs.db_switch_rx) return WaveMessage::LoadingDatabase;
    if (!waveform_shown && app.list.page_loading && app.list.scope_rows_pending) return WaveMessage::LoadingDirectory;
    const bool starting = app.list.first_load_pending || !app.list.startup_completed;
    if (!waveform_shown && starting) return WaveMessage::LoadingDatabase;
  }
  const auto& pictures = app.player.pictures;
  if (displayed && same_file(pictures.missing_file_path, *displayed)) {
    // A recorded drive is what separates an offline drive from a missing file;
    // prepare_player_panel relies on this when it reads the drive's value.
    return pictures.missing_file_drive ? WaveMessage::DriveOffline : WaveMessage::MissingFile;
  }
  if (waveform_shown) return WaveMessage::None;
  if (displayed && same_file(pictures.waveform_failed_path, *displayed)) return WaveMessage::WaveformFailed;
  if (displayed && same_file(pictures.waveform_in_flight, *displayed)) return WaveMessage::WaveformLoading;
  return WaveMessage::SelectSound;
}

// The caller must have checked that the waveform is shown, because player_waveform is read here
// without a test.
void lane_state(const QuillmarApp& app, PlayerPanelState& s, const std::optional<std::string>& displayed) {
  const auto& waveform = app.player.player_waveform->second;
  s.waveform = &waveform;
  const auto& settings = app.settings.settings;
  // In absolute mode a peak of 0.5 gives a scale of 0.5; the floor of 0.001 keeps a silent file's
  // scale above zero.
  s.amplitude_scale = settings.waveform_amplitude_mode == "absolute" ? std::max(waveform.peak_max, 0.001f) : 1.0f;
  const std::size_t n = waveform.peaks.size();
  for (std::uint32_t c : app.player.transport.selected_channels) {
    // Selected channels the waveform does not have are left out. If none remain, all lanes are
    // shown: two lanes with a selection of {5} give 0 and 1.
    if (c < n) s.displayed_channels.push_back(c);
  }
  if (s.displayed_channels.empty()) {
    for (std::uint32_t c = 0; c < n; ++c) s.displayed_channels.push_back(c);
  }
  const auto& xray = app.player.player_xray;
  const bool xray_shown = xray && displayed && same_file(std::optional<std::string>(xray->first), *displayed);
  // The radar gets the matching x-ray data in any display mode, the lanes only in the x-ray mode.
  if (xray_shown) s.radar_xray = &xray->second;
  if (xray_shown && sidebar_tree::normalize_waveform_display_mode(settings.waveform_display_mode) == "xray") {
    s.xray = &xray->second;
  }
}

void status_row_state(const QuillmarApp& app, PlayerPanelState& s, const std::optional<std::string>& current,
                      const std::optional<std::size_t>& count) {
  const auto& active = app.player.previews.active_downmix;
  const bool current_downmix = current && active.source && *active.source == *current && active.output;
  s.mono_active = current_downmix && active.mode == DOWNMIX_MONO;
  s.stereo_active = current_downmix && active.mode == DOWNMIX_STEREO;
  if (s.mono_active) {
    s.channel_buttons = 1;
  } else if (s.stereo_active) {
    s.channel_buttons = 2;
  } else if (const auto* row = app.list.selected_row(); row && row->channels) {
    // The row's count is held to 1 to 8 buttons, so 12 channels give 8 and a stored 0 gives 1. An
    // active downmix above takes precedence with its own one or two.
    s.channel_buttons = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*row->channels, 1, 8));
  }
  // A stereo downmix needs at least three channels. The button count stands in when the real count
  // is unknown, and an active one stays enabled so that it can be clicked again.
  s.stereo_enabled = s.stereo_active || (count ? *count >= 3 : s.channel_buttons >= 3);
  s.selected_channels = app.player.transport.selected_channels;
  s.tag_filter_on = tag_filter_active(app.list.scope);
  if (const auto* row = app.list.selected_row()) s.path_text = row->path;
}

void seek_to(QuillmarApp& app, double seconds) {
  auto& t = app.player.transport;
  t.playhead_seconds = seconds;
  // The anchor pairs the position with the clock's time, so it has to be renewed together with the
  // playhead. Both change even when there is no engine.
  t.playhead_anchor = {seconds, app.player.clock->now()};
  if (auto* playback = panel_engine(app)) (void)playback_engine::audio_seek(*playback, seconds);
}

}  // namespace

// The loaded file wins, then the source of a downmix render that is still current, then the
// selected row.
std::optional<std::string> player_current_file(const QuillmarApp& app) {
  const auto& t = app.player.transport;
  if (t.loaded_path) return t.loaded_path;
  const auto& active = app.player.previews.active_downmix;
  if (active.source && active_downmix_render_is_current(app)) return active.source;
  if (const auto* row = app.list.selected_row()) return row->path;
  return std::nullopt;
}

std::optional<std::string> player_displayed_file(const QuillmarApp& app) {
  // A file still being loaded is shown ahead of the one that is loaded, so the panel changes as
  // soon as the load is queued.
  if (app.player.transport.pending_load_path) return app.player.transport.pending_load_path;
  return player_current_file(app);
}

PlayerPanelState prepare_player_panel(QuillmarApp& app, float box_width, Instant now, backend::RepaintHandle& repaint) {
  PlayerPanelState s;
  const auto current = player_current_file(app);
  const auto displayed = player_displayed_file(app);
  // The markers must be activated before the state is filled, since s.markers is set only when the
  // working list belongs to the displayed file.
  activate_markers_for_path(app, displayed);
  const auto& waveform = app.player.player_waveform;
  const bool waveform_shown = waveform && displayed && same_file(std::optional<std::string>(waveform->first), *displayed);
  region_duties(app, displayed, waveform_shown);
  if (waveform_shown) {
    // The first waveform shown ends the start-up phase. Otherwise a later file whose waveform is
    // not ready could still bring up the database loading message.
    app.list.first_load_pending = false;
    app.list.startup_completed = true;
  }
  // At least 1 is stored, because converting a negative width to an unsigned number would be
  // undefined.
  app.player.pictures.waveform_view_width = static_cast<std::uint64_t>(std::max(box_width, 1.0f));

  const auto& t = app.player.transport;
  s.duration = t.duration_seconds;
  s.playhead = t.playhead_seconds;
  s.reverse = t.reverse_playback;
  s.is_playing = t.is_playing;
  s.zoom_level = app.keyboard.horizontal_zoom_level;
  s.zoom_factor = frame_zoom_factor(app, now, repaint);
  s.vertical_zoom = app.keyboard.vertical_zoom;
  s.selection = t.playback_region;
  s.in_point = t.in_point;
  s.out_point = t.out_point;
  s.loop_enabled = t.loop_enabled;
  s.region_drag_anchor_x = app.player.panel_ui.region_drag_anchor_x;
  if (waveform_shown) lane_state(app, s, displayed);
  s.message = panel_message(app, displayed, waveform_shown);
  if (s.message == WaveMessage::DriveOffline) s.offline_drive = *app.player.pictures.missing_file_drive;
  if (s.message == WaveMessage::LoadingDirectory || s.message == WaveMessage::LoadingDatabase) {
    // While a loading message stands, frames follow about 30 times a second even without input.
    repaint.request_repaint_after(std::chrono::milliseconds(33));
  }
  s.frame_time = std::chrono::duration<double>(now.time_since_epoch()).count();
  s.drag_out_allowed = waveform_shown || t.loaded_path || current;

  const auto& settings = app.settings.settings;
  s.regions = &app.player.regions.identified_regions;
  s.current_region = app.player.regions.current_region;
  s.show_regions = settings.view_identified_regions;
  const auto& markers = app.player.markers;
  if (displayed && markers.active_markers_path == displayed) s.markers = &markers.active_markers;
  s.selected_marker = markers.selected_marker;
  const auto& subtitles = app.subtitles;
  // The segments are compared with the current subtitle source, so lyrics read for another file
  // are not shown.
  if (subtitles.lyric_segments && subtitles.lyric_segments_path == subtitle_source_path(app)) {
    s.lyrics = &*subtitles.lyric_segments;
  }

  const auto count = channel_count(app, current);
  s.dual_mono = dual_mono_on(app);
  // The badge stays while dual mono is on whatever the candidates say, because the same click is
  // the way back.
  s.badge = s.dual_mono || dual_mono_candidates(app, count).has_value();
  s.downmix_running = app.jobs.downmix_rx.has_value();
  status_row_state(app, s, current, count);
  s.meter_levels = t.meter_levels;
  s.show_radar = settings.show_player_radar;
  return s;
}

PlayerPanelState prepare_player_panel_here(QuillmarApp& app, backend::RepaintHandle& repaint) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The box's width is needed before anything is drawn, so it is computed from the cursor and the
  // room left in the ImGui window.
  const PlayerPanelLayout layout = player_panel_layout(origin.x, origin.y, avail.x, avail.y,
                                                       app.settings.settings.show_player_radar,
                                                       views::player::kTransportBarHeight);
  return prepare_player_panel(app, layout.box.width(), app.player.clock->now(), repaint);
}

void set_panel_zoom_level(QuillmarApp& app, int level, Instant now) {
  KeyboardArea& k = app.keyboard;
  level = std::clamp(level, 0, MAX_HORIZONTAL_ZOOM_LEVEL);
  // Returning here also leaves an animation towards this level running instead of restarting it.
  if (level == k.horizontal_zoom_level) return;
  // Starting from the factor last drawn, not from the old level's table value, lets quick repeated
  // changes run on without a jump.
  k.zoom_animation = ZoomAnimation{now, app.player.panel_ui.waveform_zoom_factor, zoom_table_factor(level)};
  k.horizontal_zoom_level = level;
}

namespace {

std::uint32_t panel_channel_buttons(const QuillmarApp& app) {
  PlayerPanelState s;
  // Filling a temporary state with the panel's own rule gives a click the same button count as the
  // drawing. The absent channel count affects only stereo_enabled, which is not used here.
  status_row_state(app, s, player_current_file(app), std::nullopt);
  return s.channel_buttons;
}

void seek_waveform(QuillmarApp& app, double seconds) {
  auto& t = app.player.transport;
  // The negated comparison also turns away a NaN duration.
  if (!(t.duration_seconds > 0.0)) return;
  t.playback_region.reset();
  // The test is true when both points are set or neither is: a complete pair is dropped. A single
  // point is kept as an unfinished edit, with the loop switched off instead.
  if (t.in_point.has_value() == t.out_point.has_value()) {
    t.in_point.reset();
    t.out_point.reset();
  } else {
    t.loop_enabled = false;
  }
  // The engine is told of the dropped region before the seek, so it does not seek with the old
  // region still in force.
  push_region_and_loop(app);
  seek_to(app, seconds);
}

void end_selection_drag(QuillmarApp& app) {
  push_region_and_loop(app);
  app.player.panel_ui.region_drag_anchor_x.reset();
  // The render of the selection ahead of a later drag-out comes with the drag-out itself.
  app.player.panel_ui.region_drag_active = false;
}

void choose_region(QuillmarApp& app, std::size_t index) {
  auto& regions = app.player.regions;
  if (index >= regions.identified_regions.size()) return;
  // A copy is taken because the calls below receive the whole app, and a reference would depend on
  // the list staying untouched.
  const IdentifiedRegion region = regions.identified_regions[index];
  // Equal regions resolve to the first of them: with A, B, B, choosing index 2 makes index 1 the
  // current region.
  const auto first = std::find(regions.identified_regions.begin(), regions.identified_regions.end(), region);
  regions.current_region = static_cast<std::size_t>(first - regions.identified_regions.begin());
  app.player.transport.in_point = region.first;
  app.player.transport.out_point = region.second;
  // Both edit points must be set before this call, which takes the playback region from them; the
  // jump to the region's start comes last.
  sync_region_from_edit_points(app);
  jump_to_edit_point(app, region.first);
}

void move_marker(QuillmarApp& app, std::uint64_t id, double seconds) {
  const double limit = std::max(app.player.transport.duration_seconds, 0.0);
  const double t = std::clamp(seconds, 0.0, limit);
  for (auto& marker : app.player.markers.active_markers) {
    // A move smaller than the spacing of doubles near 1 counts as none, so dropping a marker where
    // it was does not mark the stored markers as changed.
    if (marker.id != id || std::fabs(marker.position - t) <= 2.220446e-16) continue;
    marker.position = t;
    persist_active_markers(app);
    return;
  }
}

void click_channel(QuillmarApp& app, std::uint32_t index, bool toggle) {
  auto& t = app.player.transport;
  t.selected_channels = channel_selection_after_click(t.selected_channels, index, panel_channel_buttons(app), toggle);
  if (auto* playback = panel_engine(app)) (void)playback_engine::audio_set_channels(*playback, t.selected_channels);
}

// The "check tag" token goes into the scope chip's label, not the committed search, so
// the full-text search never looks for the words "check" and "tag".
void toggle_tag_filter(QuillmarApp& app) {
  auto& list = app.list;
  // The old state is read before the scope is moved and replaced, since the scope and the label
  // must both switch in the same direction.
  const bool on = tag_filter_active(list.scope);
  list.scope = tag_filter_scope(std::move(list.scope), on);
  std::string label = tag_filter_search_text(list.scope_label.value_or(std::string{}), on);
  // A label emptied by removing the token is reset, so the scope does not keep a blank one.
  if (label.empty()) {
    list.scope_label.reset();
  } else {
    list.scope_label = std::move(label);
  }
  (void)ask_for_list(app, 100, true);
}

void click_dual_mono_badge(QuillmarApp& app) {
  if (app.jobs.downmix_rx) return;
  auto& preview = app.player.previews.dual_mono_preview;
  auto& t = app.player.transport;
  if (dual_mono_on(app)) {
    // The preview is cleared before the source is loaded again; the copy keeps the source and the
    // channel selection from before the conversion.
    const DualMonoPreview was = std::exchange(preview, DualMonoPreview{});
    if (!was.source) return;
    ensure_waveform(app, *was.source);
    // The source is queued with the present playing state, so leaving dual mono neither starts nor
    // stops playback by itself.
    queue_audio_path_load_at(app, *was.source, row_of_path(app, *was.source), t.is_playing, false, 0.0, false);
    t.selected_channels = was.saved_selection;
    if (auto* playback = panel_engine(app)) (void)playback_engine::audio_set_channels(*playback, t.selected_channels);
    return;
  }
  const auto current = player_current_file(app);
  if (!current) {
    app.transport_notice = i18n::translate("请先选择或播放一个音频文件");
    return;
  }
  preview = DualMonoPreview{};
  // The optional is tested, not the vector: an empty list is a valid answer and stands for a file
  // with a single channel.
  if (auto channels = dual_mono_candidates(app, channel_count(app, current))) {
    start_downmix(app, DOWNMIX_DUAL_MONO, *current, std::move(*channels));
  } else {
    app.transport_notice = i18n::translate("仅单声道素材可转双单声道");
  }
}

void seek_radar(QuillmarApp& app, double seconds) {
  auto& t = app.player.transport;
  const double d = t.duration_seconds;
  // A zero, negative, NaN, infinite or subnormal duration gives no usable position, so the seek
  // goes to the start instead.
  const bool usable = std::isfinite(d) && d > 0.0 && std::fpclassify(d) == FP_NORMAL;
  seek_to(app, usable ? seconds : 0.0);
  // Unlike a seek in the waveform, one in the radar also resumes a loaded file that is not
  // playing, and it leaves the selection and edit points alone.
  if (t.loaded_path && !t.is_playing) resume_loaded_playback(app);
}

// One overload for each kind of request; std::visit picks it by type. The struct holds only a
// reference, so a temporary is enough for each request.
struct PanelDispatch {
  QuillmarApp& app;

  void operator()(const rq::SeekWaveform& r) const { seek_waveform(app, r.seconds); }
  void operator()(const rq::BeginSelectionDrag& r) const {
    // The old selection goes at the press, before any new range exists. region_drag_active stays
    // false until the first valid range arrives, so a press without movement does not count as a
    // drag.
    auto& t = app.player.transport;
    t.playback_region.reset();
    t.in_point.reset();
    t.out_point.reset();
    push_region_and_loop(app);
    app.player.panel_ui.region_drag_anchor_x = r.anchor_x;
    app.player.panel_ui.region_drag_active = false;
  }
  void operator()(const rq::SetDragSelection& r) const {
    // Empty and reversed ranges are ignored: with start and end both at 2.0, the last valid
    // selection stays.
    if (!(app.player.transport.duration_seconds > 0.0) || !(r.start < r.end)) return;
    app.player.transport.playback_region = SecondsRange{r.start, r.end};
    app.player.panel_ui.region_drag_active = true;
    push_region_and_loop(app);
  }
  void operator()(rq::EndSelectionDrag) const { end_selection_drag(app); }
  void operator()(rq::StartWaveformDragOut) const { start_waveform_drag_out(app); }
  void operator()(const rq::SetVerticalZoom& r) const {
    app.keyboard.vertical_zoom = std::clamp(r.zoom, MIN_VERTICAL_ZOOM, MAX_VERTICAL_ZOOM);
  }
  void operator()(const rq::SetHorizontalZoomLevel& r) const {
    set_panel_zoom_level(app, r.level, app.player.clock->now());
  }
  void operator()(const rq::ChooseIdentifiedRegion& r) const { choose_region(app, r.index); }
  void operator()(const rq::MoveEditPoint& r) const {
    // The max keeps the upper bound at 0 or more when the duration is negative, as std::clamp
    // needs ordered bounds.
    const double t = std::clamp(r.seconds, 0.0, std::max(app.player.transport.duration_seconds, 0.0));
    (r.out ? app.player.transport.out_point : app.player.transport.in_point) = t;
    sync_region_from_edit_points(app);
  }
  void operator()(const rq::SelectMarker& r) const { app.player.markers.selected_marker = r.id; }
  void operator()(const rq::MoveMarker& r) const { move_marker(app, r.id, r.seconds); }
  void operator()(const rq::OpenWaveformMenu& r) const { open_waveform_menu(app, r.x, r.y, r.marker); }
  void operator()(rq::ClearSelection) const {
    auto& t = app.player.transport;
    t.playback_region.reset();
    t.in_point.reset();
    t.out_point.reset();
    push_region_and_loop(app);
  }
  void operator()(rq::OpenIdentifySettings) const { app.player.panel_ui.identify_settings_open = true; }
  void operator()(const rq::ClickChannelButton& r) const { click_channel(app, r.index, r.toggle); }
  void operator()(rq::ToggleTagFilter) const { toggle_tag_filter(app); }
  void operator()(const rq::RevealPlayerPath& r) const {
    // The dash is display text for a missing path and must not be looked up as a file.
    if (!r.path.empty() && r.path != "—") reveal_library_path(app, r.path);
  }
  void operator()(rq::ClickDualMonoBadge) const { click_dual_mono_badge(app); }
  void operator()(const rq::SeekRadar& r) const { seek_radar(app, r.seconds); }
  void operator()(const rq::BeginRadarScratch& r) const { begin_radar_scratch(app, r.seconds); }
  // Requests without an overload of their own land here and do nothing, so a newly added type
  // compiles without a handler and is silently dropped.
  template <typename T>
  void operator()(const T&) const {}
};

}  // namespace

void carry_out_player_panel_request(QuillmarApp& app, const requests::PlayerRequest& request) {
  std::visit(PanelDispatch{app}, request);
}

}  // namespace quillmar::app
