#pragma once
// The player panel on the application's side: the frame's duties before it draws (the
// displayed file's markers and identified regions, the zoom glide, the view width for the
// waveform requests), the `PlayerPanelState` its view draws, and the panel's requests
// carried out on the player's state (seeking, the selection drag, zoom, edit points and
// markers, the pills, the channel buttons, the badge and the radar).
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>

#include "gui/app/app_state.h"
#include "gui/backend/repaint.h"
#include "gui/models/player_panel.h"
#include "gui/models/player_requests.h"

namespace quillmar::app {

// The file the player acts on: the loaded file, the source of a current downmix, the
// selected row's path.
std::optional<std::string> player_current_file(const QuillmarApp& app);
// The file the panel shows: a load in flight, else the current file.
std::optional<std::string> player_displayed_file(const QuillmarApp& app);

// The frame's duties and the panel's state. `box_width` is the waveform box's width this
// frame (the waveform requests' view width); `now` drives the zoom glide, which asks
// `repaint` for the next frame while it runs, as the loading animation does every 33 ms.
PlayerPanelState prepare_player_panel(QuillmarApp& app, float box_width, std::chrono::steady_clock::time_point now,
                                      backend::RepaintHandle& repaint);

// The player panel's own request kinds (the player's dispatch hands these on).
template <typename T, typename... Kinds>
inline constexpr bool is_one_of_v = (std::is_same_v<T, Kinds> || ...);
template <typename T>
concept PlayerPanelRequestKind =
    is_one_of_v<T, requests::SeekWaveform, requests::BeginSelectionDrag, requests::SetDragSelection,
                requests::EndSelectionDrag, requests::StartWaveformDragOut, requests::SetVerticalZoom,
                requests::SetHorizontalZoomLevel, requests::ChooseIdentifiedRegion, requests::MoveEditPoint,
                requests::SelectMarker, requests::MoveMarker, requests::OpenWaveformMenu, requests::ClearSelection,
                requests::OpenIdentifySettings, requests::ClickChannelButton, requests::ToggleTagFilter,
                requests::RevealPlayerPath, requests::ClickDualMonoBadge, requests::SeekRadar,
                requests::BeginRadarScratch>;

// The same, in the panel's content region of the current ImGui window (the box's width
// from the panel's layout there), at the player clock's time.
PlayerPanelState prepare_player_panel_here(QuillmarApp& app, backend::RepaintHandle& repaint);

// Carries out one of the panel's requests (other kinds are left alone).
void carry_out_player_panel_request(QuillmarApp& app, const requests::PlayerRequest& request);

// The horizontal zoom level set from the panel's slider: the glide starts from the factor
// drawn last.
void set_panel_zoom_level(QuillmarApp& app, int level, std::chrono::steady_clock::time_point now);

}  // namespace quillmar::app
