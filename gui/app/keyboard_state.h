#pragma once
// The keyboard's part of the application state: the double-Space clock, the player's zoom
// and the F9 pause/resume of the folder watcher running on a worker. The typed marker
// digits live with the markers (WaveformMarkerState::marker_number_input), the search
// focus request with the toolbar and the scroll-to-selection request with the list.
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/folder_watch/watch_commands.h"

namespace quillmar::app {

inline constexpr int MAX_HORIZONTAL_ZOOM_LEVEL = 6;  // factors 1, 2, 4 … 64
inline constexpr float MIN_VERTICAL_ZOOM = 0.5f;
inline constexpr float MAX_VERTICAL_ZOOM = 4.0f;
inline constexpr float VERTICAL_ZOOM_STEP = 1.25f;
inline constexpr std::chrono::milliseconds DOUBLE_SPACE_WINDOW{300};
inline constexpr double NUDGE_SECONDS = 0.040;

// The horizontal zoom's glide from one factor to the next, which the player panel draws.
struct ZoomAnimation {
  std::chrono::steady_clock::time_point started_at{};
  float from_factor = 1.0f;
  float to_factor = 1.0f;
};

// The F9 toggle's answer: none when folder watching is switched off.
using FolderWatchToggleResult = Result<std::optional<folder_watch::FolderWatchStatus>>;

struct KeyboardArea {
  std::optional<std::chrono::steady_clock::time_point> last_space_at{};
  int horizontal_zoom_level = 0;
  std::optional<ZoomAnimation> zoom_animation{};
  float vertical_zoom = 1.0f;
  std::optional<Receiver<FolderWatchToggleResult>> folder_watch_toggle_rx{};
  // The watcher's status as the last F9 toggle left it.
  std::optional<folder_watch::FolderWatchStatus> folder_watch_status{};
};

// The zoom factor of a horizontal zoom level (clamped to 0..6).
float horizontal_zoom_factor(int level);

}  // namespace quillmar::app
