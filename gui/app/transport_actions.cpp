#include "gui/app/transport_actions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "core/fast_fx/fast_fx_state.h"
#include "core/playback/transport_commands.h"
#include "gui/app/player_transport.h"
#include "gui/app/session_flush.h"
#include "gui/backend/backend_preview.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

playback_engine::PlaybackManager* engine(const QuillmarApp& app) {
  return app.backend ? app.backend->core().playback.get() : nullptr;
}

// A keyed mix of the clock: the key is drawn once per process.
std::uint64_t clock_hash() {
  static const std::uint64_t key = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since_epoch.count() < 0
                         ? 0
                         : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  std::uint64_t z = nanos ^ key;
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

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
  const float value = std::isfinite(percent) ? std::clamp(std::round(percent), 0.0f, 100.0f) : 0.0f;
  app.player.volume_percent = value;
  if (app.backend) {
    const double gain = std::min(std::pow(value / 100.0, 2.0), 1.0);
    app.backend->preview().handles().play.volume->store(gain);
    if (auto* playback = engine(app)) (void)playback_engine::audio_set_volume(*playback, gain);
  }
  auto& settings = app.settings.settings;
  if (settings.volume_memory && std::fabs(settings.default_volume - value) > kTransportEpsilon) {
    settings.default_volume = value;
    mark_ui_key_dirty(app, "app-settings");
  }
}

void set_playback_speed(QuillmarApp& app, float speed) {
  const float clamped = std::clamp(std::isfinite(speed) ? speed : 1.0f, 0.1f, 4.0f);
  app.player.transport.playback_speed = clamped;
  if (auto* playback = engine(app)) {
    (void)playback_engine::audio_set_speed(*playback, app.backend->core().dsp_rack, clamped);
  }
}

void toggle_reverse(QuillmarApp& app) {
  auto& t = app.player.transport;
  t.reverse_playback = !t.reverse_playback;
  if (!t.loaded_path) {
    if (app.backend) app.backend->preview().handles().reverse->exchange(t.reverse_playback);
    return;
  }
  const double position = reverse_restart_position(t.playhead_seconds, t.duration_seconds, t.reverse_playback);
  t.playhead_anchor = PlayheadAnchor{position, app.player.clock->now()};
  if (app.backend) {
    app.backend->preview().handles().reverse->exchange(t.reverse_playback);
    auto played = app.backend->preview().audio_play_full(
        *t.loaded_path, position, t.is_playing ? backend::StartMode::playing : backend::StartMode::paused,
        t.reverse_playback ? backend::PlayDirection::reverse : backend::PlayDirection::forward);
    if (played) app.backend->preview().set_channels(t.selected_channels);
  }
  t.playhead_seconds = position;
}

void toggle_loop(QuillmarApp& app) {
  app.player.transport.loop_enabled = !app.player.transport.loop_enabled;
  push_region_and_loop(app);
}

void shuffle_play(QuillmarApp& app, std::uint64_t random) {
  const std::size_t n = app.list.rows.size();
  if (n == 0) return;
  std::optional<std::size_t> current;
  if (const auto& loaded = app.player.transport.loaded_path) current = row_of_path(app, *loaded);
  if (!current && app.list.selected_index && *app.list.selected_index < n) current = app.list.selected_index;
  const auto pick = shuffle_pick(n, current, random);
  if (!pick) return;
  if (current && *pick == *current) {
    replay_from_start_or_region(app);
    return;
  }
  select_only(app, *pick);
  play(app, *pick);
}

void shuffle_play(QuillmarApp& app) { shuffle_play(app, clock_hash()); }

void render_playback(QuillmarApp& app) {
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
  RenderEdits edits;
  edits.region = t.playback_region.has_value() && app.player.player_waveform &&
                 app.player.player_waveform->first == *source;
  edits.reverse = t.reverse_playback;
  edits.speed = t.playback_speed;
  edits.fast_fx_active = app.player.fast_fx.rack_state &&
                         fast_fx_commands::fast_fx_state_has_active_effects(*app.player.fast_fx.rack_state);
  edits.channels_chosen = !t.selected_channels.empty();
  if (!render_has_work(edits)) {
    app.transport_notice = i18n::translate("当前没有需要渲染的效果或编辑");
    return;
  }
  // The offline render of the player's edits is not in the backend yet; say so rather
  // than seem to start one.
  app.transport_notice = i18n::tf("渲染失败：{}", {i18n::translate("渲染功能暂不可用")});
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
  view.render_running = false;
  view.playhead_seconds = t.playhead_seconds;
  view.duration_seconds = t.duration_seconds;
  view.status_line = app.transport_notice;
  return view;
}

}  // namespace quillmar::app
