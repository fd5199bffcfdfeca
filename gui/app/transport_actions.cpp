/*
 * Carries out the transport bar's gestures by changing the player state first and then passing the
 * change to the engine when a backend exists. Rendering spans frames: a request leaves its
 * receiver in the player's render job, and a later poll turns the answer into a notice and an
 * import. That same job field blocks a second render and tells the bar that one is running.
 * Whether a render has work to do is decided by one set of helpers, used both when it is requested
 * and when an outdated notice is withdrawn.
 */
#include "gui/app/transport_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <random>

#include "core/fast_fx/fast_fx_state.h"
#include "core/base/text.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/transport_commands.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/engine_settings.h"
#include "gui/app/player_transport.h"
#include "gui/app/session_flush.h"
#include "gui/app/stored_ui_values.h"
#include "gui/backend/backend_dsp_rack.h"
#include "gui/models/dsp_rack_panel.h"
#include "gui/models/app_settings.h"
#include "gui/backend/backend_playback_render.h"
#include "gui/backend/backend_preview.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

// The pointer is borrowed from the backend and is null without one, so callers test it before each
// use.
playback_engine::PlaybackManager* transport_engine(const QuillmarApp& app) {
  return app.backend ? app.backend->core().playback.get() : nullptr;
}

// A keyed mix of the clock: the key is drawn once per process.
std::uint64_t clock_hash() {
  // Two draws fill the upper and lower 32 bits of the key. The static initialiser runs once, so
  // later calls differ only through the clock.
  static const std::uint64_t key = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch counts as 0 instead of wrapping to a huge unsigned number.
  const auto nanos = since_epoch.count() < 0
                         ? 0
                         : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  std::uint64_t z = nanos ^ key;
  // Each step from here on can be reversed in 64-bit arithmetic, so two different clock readings
  // in one process never give the same hash, while neighbouring readings end up far apart in their
  // bits.
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The row must lie inside the list, as it is not checked here. Any earlier multiple selection is
// replaced, and the anchor moves along so that a later range selection starts from this row.
void select_only(QuillmarApp& app, std::size_t row) {
  auto& list = app.list;
  const std::string& path = list.rows[row].path;
  list.selected_index = row;
  list.selected_paths = {path};
  list.selection_order = {path};
  list.anchor_path = path;
  list.scroll_to_selection = true;
}

}  // namespace

void apply_playback_volume_percent(QuillmarApp& app, float percent) {
  // The finite test comes first because NaN would pass through round and clamp unchanged. So 72.6
  // becomes 73, 140 becomes 100, and NaN or infinity becomes 0.
  const float value = std::isfinite(percent) ? std::clamp(std::round(percent), 0.0f, 100.0f) : 0.0f;
  app.player.volume_percent = value;
  if (app.backend) {
    push_volume(*app.backend, value);
    if (auto* playback = transport_engine(app)) {
      // The channel routes are sent again after each volume change; a failure shows in the
      // player's status text but does not undo the volume.
      auto routed = playback_engine::audio_set_channel_routes(*playback, app.settings.settings.audio_routing.active_routes());
      if (!routed) app.player.transport.player_status_text = i18n::tf("同步音频映射失败: {}", {i18n::translate_filled(routed.error())});
    }
  }
  auto& settings = app.settings.settings;
  // The default follows the volume only when the user has volume memory on, and a change within
  // the epsilon does not mark the settings as needing a save.
  if (settings.volume_memory && std::fabs(settings.default_volume - value) > kTransportEpsilon) {
    settings.default_volume = value;
    mark_ui_key_dirty(app, "app-settings");
  }
}

void set_playback_speed(QuillmarApp& app, float speed) {
  // A speed that is not finite falls back to normal speed, not to a limit: infinity gives 1.0,
  // while 9 gives 4.0 and 0.05 gives 0.1.
  const float clamped = std::clamp(std::isfinite(speed) ? speed : 1.0f, 0.1f, 4.0f);
  app.player.transport.playback_speed = clamped;
  if (auto* playback = transport_engine(app)) {
    (void)playback_engine::audio_set_speed(*playback, app.backend->core().dsp_rack, clamped);
  }
}

void press_play_button(QuillmarApp& app) {
  toggle_play(app);
  // The toggle has already run, so the line below reports the state after the press. Any value of
  // the variable enables it, even an empty one.
  if (std::getenv("QUILLMAR_PERF") == nullptr) return;
  const auto& t = app.player.transport;
  const std::string path = t.loaded_path ? fmt::format("Some({:?})", *t.loaded_path) : std::string("None");
  diagnostic_log_commands::write_stderr("[PERF] play_btn -> play_path={} playing={}", path, t.is_playing);
}

void toggle_reverse(QuillmarApp& app) {
  auto& t = app.player.transport;
  t.reverse_playback = !t.reverse_playback;
  // With nothing loaded there is no playback to restart; the flag alone is handed on for the next
  // sound.
  if (!t.loaded_path) {
    if (app.backend) app.backend->preview().handles().reverse->exchange(t.reverse_playback);
    return;
  }
  // The flag has already been flipped, so the restart position is worked out for the new direction
  // from the old playhead.
  const double position = reverse_restart_position(t.playhead_seconds, t.duration_seconds, t.reverse_playback);
  // The anchor pairs the new position with the current time; leaving the old one would tie the
  // playhead to a start that no longer applies.
  t.playhead_anchor = PlayheadAnchor{position, app.player.clock->now()};
  if (app.backend) {
    app.backend->preview().handles().reverse->exchange(t.reverse_playback);
    // The sound is started again in the new direction, and a paused player stays paused.
    auto played = app.backend->preview().audio_play_full(
        *t.loaded_path, position, t.is_playing ? backend::StartMode::playing : backend::StartMode::paused,
        t.reverse_playback ? backend::PlayDirection::reverse : backend::PlayDirection::forward);
    // The channel choice is applied again to the newly started playback, and only if that start
    // worked.
    if (played) app.backend->preview().set_channels(t.selected_channels);
  }
  t.playhead_seconds = position;
}

void toggle_loop(QuillmarApp& app) {
  app.player.transport.loop_enabled = !app.player.transport.loop_enabled;
  push_region_and_loop(app);
}

// The current row is the loaded sound's, or else the selected one, and it is handed to the pick
// together with the row count. An empty list does nothing.
void shuffle_play(QuillmarApp& app, std::uint64_t random) {
  const std::size_t n = app.list.rows.size();
  if (n == 0) return;
  std::optional<std::size_t> current;
  if (const auto& loaded = app.player.transport.loaded_path) current = row_of_path(app, *loaded);
  // The selected index may be left over from a longer list, so it counts only while it is inside
  // the present one.
  if (!current && app.list.selected_index && *app.list.selected_index < n) current = app.list.selected_index;
  const auto pick = shuffle_pick(n, current, random);
  if (!pick) return;
  // When the pick lands on the current row, that sound is replayed and the selection is left as it
  // was.
  if (current && *pick == *current) {
    replay_from_start_or_region(app);
    return;
  }
  select_only(app, *pick);
  play(app, *pick);
}

void shuffle_play(QuillmarApp& app) { shuffle_play(app, clock_hash()); }

namespace {

// The rack as it sounds now (the window's copy when the rack does not answer), when it
// is enabled with a slot enabled and not bypassed; else nothing.
std::optional<dsp_rack_commands::DspRackStateDto> rack_for_render(const QuillmarApp& app) {
  // The backend must exist here; both callers check it before calling.
  auto asked = app.backend->dsp_rack().state();
  std::optional<dsp_rack_commands::DspRackStateDto> state =
      asked ? std::optional(std::move(*asked)) : app.polls.rack.data.state;
  // An enabled rack whose slots are all inactive counts as no rack, so it neither gives a render
  // work to do nor travels with the request.
  if (!state || !state->enabled || std::ranges::none_of(state->slots, views::dsp_rack::slot_counts_active)) {
    return std::nullopt;
  }
  return state;
}

// What a render of the source would change now.
RenderEdits render_edits_now(const QuillmarApp& app, const std::string& source, bool rack_active) {
  const auto& t = app.player.transport;
  // The region belongs to the sound whose waveform is shown. If a.wav is shown and the source is
  // b.wav, the region is ignored.
  const bool waveform_is_source = app.player.player_waveform && app.player.player_waveform->first == source;
  const auto& fast_fx = app.player.fast_fx.rack_state;
  RenderEdits edits;
  edits.region = t.playback_region.has_value() && waveform_is_source;
  edits.reverse = t.reverse_playback;
  edits.speed = t.playback_speed;
  edits.fast_fx_active = fast_fx && fast_fx_commands::fast_fx_state_has_active_effects(*fast_fx);
  edits.channels_chosen = !t.selected_channels.empty();
  edits.rack_active = rack_active;
  return edits;
}

// "Nothing to render" holds only while nothing is set: a speed, a region, an effect set
// since makes it untrue (the render then works), so it goes.
void end_nothing_to_render_once_set(QuillmarApp& app) {
  auto& notice = app.transport_notice;
  // The notice is recognised by its translated text, so this key must stay identical to the one
  // render_playback sets. The backend test also guards the rack query further down.
  if (!notice || *notice != i18n::translate("当前没有需要渲染的效果或编辑") || !app.backend) return;
  const auto& t = app.player.transport;
  // The source is chosen as in render_playback, the loaded sound before the selected row; if the
  // two differed, the notice could be judged against another sound.
  std::optional<std::string> source = t.loaded_path;
  if (!source && app.list.selected_index && *app.list.selected_index < app.list.rows.size()) {
    source = app.list.rows[*app.list.selected_index].path;
  }
  if (!source) return;
  if (render_has_work(render_edits_now(app, *source, rack_for_render(app).has_value()))) notice.reset();
}

}  // namespace

void render_playback(QuillmarApp& app) {
  // A job that is still held means a render is running, so a second press only repeats the notice.
  if (app.player.render_job) {
    app.transport_notice = i18n::translate("正在渲染…");
    return;
  }
  const auto& t = app.player.transport;
  std::optional<std::string> source = t.loaded_path;
  if (!source && app.list.selected_index && *app.list.selected_index < app.list.rows.size()) {
    source = app.list.rows[*app.list.selected_index].path;
  }
  if (!source) {
    app.transport_notice = i18n::translate("请先选择或播放一个音频文件");
    return;
  }
  if (!app.backend) {
    app.transport_notice = i18n::translate("音频后端不可用。");
    return;
  }
  // The rack is asked for once, so the decision and the request below rest on the same state.
  std::optional<dsp_rack_commands::DspRackStateDto> rack = rack_for_render(app);
  const RenderEdits edits = render_edits_now(app, *source, rack.has_value());
  if (!render_has_work(edits)) {
    app.transport_notice = i18n::translate("当前没有需要渲染的效果或编辑");
    return;
  }
  auto stretch = daw_stretch_algorithm(app.settings.settings.playback_stretch_algorithm);
  if (!stretch) {
    app.transport_notice = i18n::tf("渲染失败：{}", {i18n::translate_filled(stretch.error())});
    return;
  }
  backend::PlaybackRenderRequest request;
  // The flag is used instead of the bare region, so a region drawn on another sound's waveform
  // never reaches the request.
  if (edits.region) request.region = t.playback_region;
  request.source_path = *source;
  request.channels.assign(t.selected_channels.begin(), t.selected_channels.end());
  request.stretch_algorithm = *stretch;
  // A folder setting of only white space counts as unset and selects the default directory.
  const std::string folder(text::trim_unicode_white_space(app.settings.settings.render_directory));
  request.output_dir = folder.empty() ? sidebar_tree::default_render_directory() : folder;
  // The flag can be true only when the rack state holds a value, which this dereference relies on.
  if (edits.fast_fx_active) request.fast_fx_state = *app.player.fast_fx.rack_state;
  // The rack is moved out here, so it must not be read after this line; the edits recorded its
  // presence earlier.
  request.dsp_rack_state = std::move(rack);
  request.speed = t.playback_speed;
  request.reverse = t.reverse_playback;
  app.player.render_job = app.backend->preview().spawn_playback_render(std::move(request));
  app.transport_notice = i18n::translate("正在渲染…");
}

void poll_render_result(QuillmarApp& app) {
  auto& job = app.player.render_job;
  if (!job) return;
  auto answer = job->try_recv();
  // Empty means the render is still running. The repaint request makes a frame come to poll again
  // even when the user does nothing.
  if (!answer && answer.error() == RecvError::Empty) {
    if (app.backend && app.backend->core().repaint) {
      app.backend->core().repaint->request_repaint_after(std::chrono::milliseconds(80));
    }
    return;
  }
  // The job is released before the outcome is sorted out, so every ending, failure included,
  // allows a new render. The answer has already been taken out of the channel.
  job.reset();
  if (!answer) {
    app.transport_notice = i18n::translate("渲染任务意外中断");
  } else if (!*answer) {
    // The answer has two layers: the outer one fails when the worker ended without a reply, the
    // inner one when the render itself reported an error.
    app.transport_notice = i18n::tf("渲染失败：{}", {i18n::translate_filled(answer->error())});
  } else {
    const backend::PlaybackRenderOutput& done = **answer;
    app.transport_notice = done.cleaned_samples > 0
                               ? i18n::tf("渲染完成：{}（已清除 {} 个无效采样）",
                                          {done.path, std::to_string(done.cleaned_samples)})
                               : i18n::tf("渲染完成：{}", {done.path});
    app.player.last_render_output = done.path;
    if (app.backend) app.backend->import().import_with_progress({done.path});
  }
}

const std::optional<std::string>& note_player_message_line(QuillmarApp& app) {
  // Both clean-ups run before the update, so a notice that no longer holds is gone by the time the
  // sources are compared.
  end_nothing_to_render_once_set(app);
  end_lines_of_another_sound(app);
  return app.player.message_line.update(
      {&app.status_message, &app.transport_notice, &app.player.transport.player_status_text,
       &app.folder_watch.status_text});
}

TransportBarView transport_bar_view(const QuillmarApp& app) {
  const auto& t = app.player.transport;
  TransportBarView view;
  view.volume_percent = app.player.volume_percent;
  view.playback_speed = t.playback_speed;
  view.is_playing = t.is_playing;
  view.reverse_playback = t.reverse_playback;
  view.loop_enabled = t.loop_enabled;
  view.recording_output = app.player.recording.recording_output;
  view.render_running = app.player.render_job.has_value();
  view.playhead_seconds = t.playhead_seconds;
  view.duration_seconds = t.duration_seconds;
  // A subtitle batch's status stands in for the player's line while it is set.
  view.status_line = app.subtitles.status ? app.subtitles.status : app.player.message_line.shown();
  view.daw = daw_send_view(app);
  return view;
}

}  // namespace quillmar::app
