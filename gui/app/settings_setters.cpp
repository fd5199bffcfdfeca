#include "gui/app/settings_setters.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/base/text.h"
#include "core/daw_staging/daw_commands.h"
#include "core/metadata_writer/asset_commands.h"
#include "core/playback/transport_commands.h"
#include "gui/app/app_state.h"
#include "gui/app/dsp_rack_panel.h"
#include "gui/app/engine_settings.h"
#include "gui/app/frame_context.h"
#include "gui/app/player_transport.h"
#include "gui/app/session_flush.h"
#include "gui/app/stored_ui_values.h"
#include "gui/app/transport_actions.h"
#include "gui/i18n/i18n.h"
#include "gui/models/session_state.h"

namespace quillmar::app {

namespace {

constexpr std::string_view SETTINGS_KEY = sidebar_tree::APP_SETTINGS_KEY;

void mark_settings_dirty(QuillmarApp& app) { mark_ui_key_dirty(app, SETTINGS_KEY); }

playback_engine::PlaybackManager* engine(QuillmarApp& app) {
  return app.backend ? app.backend->core().playback.get() : nullptr;
}

// The channel routes of the stored routing into the engine; the error text on failure.
std::optional<std::string> push_routes(QuillmarApp& app) {
  if (const auto& answer = app.settings_setters.route_answer_for_test) {
    auto routed = answer(app.settings.settings.audio_routing.active_routes());
    return routed ? std::nullopt : std::optional<std::string>(routed.error());
  }
  auto* playback = engine(app);
  if (playback == nullptr) return std::nullopt;
  auto routed = playback_engine::audio_set_channel_routes(*playback, app.settings.settings.audio_routing.active_routes());
  if (routed) return std::nullopt;
  return routed.error();
}

struct FolderMember {
  std::string (*default_folder)();
  std::string sidebar_tree::AppSettingsKv::*field;
  std::optional<std::string> SettingsSetterArea::*status;
  std::string_view failure;
  std::string_view success;
  // The process-wide folder of the transfer code, set before the setting is stored.
  bool drag_folder = false;
};

constexpr FolderMember REC_FOLDER{sidebar_tree::default_rec_directory, &sidebar_tree::AppSettingsKv::rec_directory,
                                  &SettingsSetterArea::rec_directory_status, "创建内录文件夹失败：{}", "内录文件夹已更新"};
constexpr FolderMember RENDER_FOLDER{sidebar_tree::default_render_directory, &sidebar_tree::AppSettingsKv::render_directory,
                                     &SettingsSetterArea::render_directory_status, "创建渲染文件夹失败：{}",
                                     "渲染文件夹已更新"};
constexpr FolderMember DAW_DRAG_FOLDER{sidebar_tree::default_daw_drag_directory,
                                       &sidebar_tree::AppSettingsKv::daw_drag_directory,
                                       &SettingsSetterArea::daw_drag_directory_status, "创建音频传输文件夹失败：{}",
                                       "音频传输文件夹已更新", true};

void set_folder(QuillmarApp& app, const FolderMember& member, const std::optional<std::string>& value) {
  std::string folder;
  if (value) folder = std::string(text::trim_unicode_white_space(*value));
  if (folder.empty()) folder = member.default_folder();
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(folder), error);
  if (error && !std::filesystem::is_directory(std::filesystem::path(folder))) {
    app.settings_setters.*member.status = i18n::tf(member.failure, {error.message()});
    return;
  }
  if (member.drag_folder) {
    if (auto set = daw_commands::set_daw_drag_directory(folder); !set) {
      app.settings_setters.*member.status = i18n::tf("设置音频传输文件夹失败：{}", {i18n::translate_filled(set.error())});
      return;
    }
  }
  app.settings.settings.*member.field = folder;
  app.settings_setters.*member.status = i18n::translate(member.success);
  mark_settings_dirty(app);
}

}  // namespace

void set_audio_output_device(QuillmarApp& app, const std::optional<std::string>& device_id) {
  auto& settings = app.settings.settings;
  std::optional<std::string> old = normalize_saved_optional_text(settings.audio_output_device_id);
  std::optional<std::string> next = device_id ? normalize_saved_optional_text(*device_id) : std::nullopt;
  settings.audio_output_device_id = next.value_or("");
  mark_settings_dirty(app);
  if (!app.backend) return;
  if (auto set = app.backend->preview().set_device(next); !set) {
    settings.audio_output_device_id = old.value_or("");
    mark_settings_dirty(app);
    app.status_message = i18n::tf("切换输出设备失败: {}", {i18n::translate_filled(set.error())});
    return;
  }
  if (old != next) release_synth_keys(app);
  const PlayerTransportState& t = app.player.transport;
  if (app.plugin_editor.plugin_activity || !t.loaded_path) return;
  app.jobs.device_switch_rx = app.backend->preview().spawn_reroute_loaded_audio(
      *t.loaded_path, t.is_playing ? backend::StartMode::playing : backend::StartMode::paused,
      t.reverse_playback ? backend::PlayDirection::reverse : backend::PlayDirection::forward, t.playhead_seconds);
  app.settings_setters.previous_device_id = std::move(old);
  if (app.backend->core().repaint) app.backend->core().repaint->request_repaint_after(std::chrono::milliseconds(80));
}

void set_audio_routing_setting(QuillmarApp& app, const audio_routing::AudioRoutingSettings& routing) {
  audio_routing::AudioRoutingSettings applied = app.settings.settings.audio_routing;
  app.settings.settings.audio_routing = routing.normalized();
  if (auto failed = push_routes(app)) {
    // The engine keeps the routes it had: so does the setting, so what is shown, what plays
    // and what is stored never disagree.
    app.settings.settings.audio_routing = std::move(applied);
    app.status_message = i18n::tf("同步音频映射失败: {}", {*failed});
    return;
  }
  mark_settings_dirty(app);
}

void set_playback_stretch_algorithm_setting(QuillmarApp& app, std::string_view name) {
  auto algorithm = daw_stretch_algorithm(name);
  if (!algorithm) {
    app.status_message = i18n::tf("同步拉伸算法失败: {}", {i18n::translate_filled(algorithm.error())});
    return;
  }
  if (auto failed = push_stretch_algorithm(app.backend.get(), *algorithm)) {
    app.status_message = std::move(failed);
    return;
  }
  app.settings.settings.playback_stretch_algorithm = *algorithm;
  mark_settings_dirty(app);
}

void set_rec_directory_setting(QuillmarApp& app, const std::optional<std::string>& folder) {
  set_folder(app, REC_FOLDER, folder);
}
void set_render_directory_setting(QuillmarApp& app, const std::optional<std::string>& folder) {
  set_folder(app, RENDER_FOLDER, folder);
}
void set_daw_drag_directory_setting(QuillmarApp& app, const std::optional<std::string>& folder) {
  set_folder(app, DAW_DRAG_FOLDER, folder);
}

void set_remember_session_state_setting(QuillmarApp& app, bool on) {
  app.settings.settings.remember_session_state = on;
  if (on) {
    mark_session_dirty(app);
  } else {
    app.ui_state.dirty_ui_keys.erase(std::string(session_state::SESSION_KEY));
    app.road.pending_import_selection.reset();
    app.road.pending_session_restore.reset();
  }
  mark_settings_dirty(app);
}

void set_search_plural_expansion_setting(QuillmarApp& app, bool on) {
  app.settings.settings.search_plural_expansion = on;
  asset_commands::set_search_plural_expansion(on);
  mark_settings_dirty(app);
}

void reset_app_settings(QuillmarApp& app) {
  const auto previous_device = normalize_saved_optional_text(app.settings.settings.audio_output_device_id);
  app.settings.settings = sidebar_tree::AppSettingsKv::defaults();
  const sidebar_tree::AppSettingsKv& settings = app.settings.settings;
  app.settings_setters.rec_directory_status.reset();
  app.settings_setters.render_directory_status.reset();
  app.settings_setters.daw_drag_directory_status.reset();
  apply_playback_volume_percent(app, settings.default_volume);
  if (auto set = daw_commands::set_daw_drag_directory(sidebar_tree::default_daw_drag_directory()); !set) {
    app.settings_setters.daw_drag_directory_status = i18n::tf("设置音频传输文件夹失败：{}", {i18n::translate_filled(set.error())});
  }
  if (app.backend) {
    const auto next = normalize_saved_optional_text(settings.audio_output_device_id);
    if (auto set = app.backend->preview().set_device(next); !set) {
      app.status_message = i18n::tf("同步输出设备失败: {}", {i18n::translate_filled(set.error())});
    } else if (next != previous_device) {
      release_synth_keys(app);
    }
    asset_commands::set_search_plural_expansion(settings.search_plural_expansion);
  }
  if (auto failed = push_stretch_algorithm(app.backend.get(), settings.playback_stretch_algorithm)) {
    app.status_message = std::move(failed);
  }
  set_remember_session_state_setting(app, settings.remember_session_state);
  mark_settings_dirty(app);
}

void ensure_devices_loaded(QuillmarApp& app) {
  if (app.settings_setters.devices_requested || !app.backend) return;
  app.settings_setters.devices_requested = true;
  app.jobs.output_devices_rx = app.backend->preview().spawn_devices();
}

void poll_device_switch(QuillmarApp& app, FrameContext& frame) {
  auto& rx = app.jobs.device_switch_rx;
  if (!rx) return;
  auto answer = rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) {
    frame.repaint.request_repaint_after(std::chrono::milliseconds(80));
    return;
  }
  rx.reset();
  Result<void> outcome = answer ? std::move(*answer) : Result<void>(std::unexpected(i18n::translate("输出设备迁移后台任务意外中断。")));
  std::optional<std::string> previous = std::exchange(app.settings_setters.previous_device_id, std::nullopt);
  frame.repaint.request_repaint();
  if (!app.backend) return;
  if (outcome) {
    // The new device starts from the engine's defaults: the player's settings again.
    apply_playback_volume_percent(app, app.player.volume_percent);
    set_playback_speed(app, app.player.transport.playback_speed);
    if (auto* playback = engine(app)) (void)playback_engine::audio_set_channels(*playback, app.player.transport.selected_channels);
    push_region_and_loop(app);
    return;
  }
  (void)app.backend->preview().set_device(previous);
  app.settings.settings.audio_output_device_id = previous.value_or("");
  mark_settings_dirty(app);
  app.status_message = i18n::tf("切换输出设备失败: {}", {i18n::translate_filled(outcome.error())});
}

void poll_output_devices(QuillmarApp& app) {
  auto& rx = app.jobs.output_devices_rx;
  if (!rx) return;
  auto answer = rx->try_recv();
  if (!answer) return;  // nothing yet, or the listing ended without a list: keep what is shown
  rx.reset();
  app.player.output_devices = std::move(*answer);
  const std::string& configured = app.settings.settings.audio_output_device_id;
  if (configured.empty()) return;
  const auto& devices = app.player.output_devices;
  const bool listed = std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.id == configured; });
  if (!listed) set_audio_output_device(app, std::nullopt);
}

}  // namespace quillmar::app
