#pragma once
// The player panel's own records in the application state (PlayerArea::panel_ui): the
// running selection drag, the zoom factor drawn last, the identify-settings window and
// the waveform's context menu. Only gui/app/player_panel*.cpp and waveform_menu.cpp
// change them.
#include <cstdint>
#include <optional>

namespace quillmar::app {

// The waveform's menu (or a marker's, when `marker` is set) opened at the pointer.
struct WaveformMenuState {
  float x = 0.0f, y = 0.0f;
  std::optional<std::uint64_t> marker{};
  bool opened_this_frame = true;
};

struct PlayerPanelUi {
  std::optional<float> region_drag_anchor_x{};  // the pointer's x where a selection drag began
  bool region_drag_active = false;              // the running drag drew a selection
  float waveform_zoom_factor = 1.0f;            // the factor drawn last (a glide starts there)
  bool identify_settings_open = false;
  std::optional<WaveformMenuState> waveform_menu{};
};

}  // namespace quillmar::app
