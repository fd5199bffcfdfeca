#pragma once
// The setters of the settings the engines must know: each normalises the value, stores it
// in the settings record, pushes it to its engine, shows a failure in the player's message
// line or in the folder's own status text, and marks "app-settings" dirty. The volume's
// setter is `apply_playback_volume_percent` (transport_actions.h). Also the output-device
// switch's answer, polled by the frame, which falls back to the previous device on failure.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/models/app_settings.h"

namespace quillmar::app {

struct QuillmarApp;
struct FrameContext;

// The settings window's lines beside the settings, the device list request and the
// device the running switch came from.
struct SettingsSetterArea {
  std::optional<std::string> rec_directory_status{};
  std::optional<std::string> render_directory_status{};
  std::optional<std::string> daw_drag_directory_status{};
  bool devices_requested = false;
  // The device before the running switch (none: the system default).
  std::optional<std::string> previous_device_id{};
  // Stands in for the engine's answer to new channel routes (tests); unset: the engine.
  std::function<Result<void>(const audio_routing::Routes&)> route_answer_for_test{};
};

// None or blank: the system default device. The playing file moves to the new device on a
// worker (its answer: poll_device_switch).
void set_audio_output_device(QuillmarApp& app, const std::optional<std::string>& device_id);
void set_audio_routing_setting(QuillmarApp& app, const audio_routing::AudioRoutingSettings& routing);
// "varispeed" / "pitch-preserving" or their Chinese names; anything else keeps the setting.
void set_playback_stretch_algorithm_setting(QuillmarApp& app, std::string_view name);
// None or blank: the default folder. The folder is created with its parents.
void set_rec_directory_setting(QuillmarApp& app, const std::optional<std::string>& folder);
void set_render_directory_setting(QuillmarApp& app, const std::optional<std::string>& folder);
void set_daw_drag_directory_setting(QuillmarApp& app, const std::optional<std::string>& folder);
void set_remember_session_state_setting(QuillmarApp& app, bool on);
void set_search_plural_expansion_setting(QuillmarApp& app, bool on);
// Every setting back to its default, with the engine-side effects applied at once.
void reset_app_settings(QuillmarApp& app);
// Asks for the output device list once per run.
void ensure_devices_loaded(QuillmarApp& app);

// The frame's poll of the output-device switch: success re-applies the player's settings
// on the new device; failure switches back and stores the previous device.
void poll_device_switch(QuillmarApp& app, FrameContext& frame);
// The frame's poll of the device list: a configured device no longer listed gives way to
// the system default.
void poll_output_devices(QuillmarApp& app);

}  // namespace quillmar::app
