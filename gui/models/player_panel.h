#pragma once
// The player panel's pure rules and what its view is given each frame: where the bands and
// boxes go, the waveform's time window (centred on the playhead, pinned at both ends of
// the file), the 25-fps ruler, the mapping between times and x, the meter's colour stops,
// the radar's sectors and pointer time, the zoom handles' values, the channel buttons'
// clicks and the tag filter's search text. The application builds `PlayerPanelState`
// from its player records (gui/app/player_panel); the view draws it (views/player).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/query/filter_clauses.h"
#include "core/waveform/identify_regions.h"
#include "core/waveform/waveform.h"
#include "core/waveform/xray.h"
#include "gui/models/marker_document.h"
#include "gui/models/player_rules.h"
#include "gui/style/theme_color.h"

namespace quillmar::app {

struct LyricSegment;  // lyric_segments.h

inline constexpr float PANEL_TRANSPORT_BAND = 30.0f;
inline constexpr float PANEL_STATUS_ROW = 28.0f;
inline constexpr float PANEL_RULER = 14.0f;
inline constexpr float PANEL_METER_WIDTH = 100.0f;
inline constexpr float PANEL_RADAR_WIDTH = 148.0f;
inline constexpr std::size_t RADAR_MAX_SECTORS = 96;
inline constexpr float F32_EPSILON = 1.1920929e-7f;

struct PanelRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  bool contains(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  bool operator==(const PanelRect&) const = default;
};

// The panel's bands from its region (x0, y0, available W × H): the transport band (the
// bar's own height), the waveform zone (40…400 high) with the meter, the radar and the waveform box across it,
// the box's ruler and lanes, and the status row.
struct PlayerPanelLayout {
  float waveform_height = 40;
  PanelRect transport, zone, meter, radar, box, ruler, lanes, status;
  bool radar_shown = false;
};
PlayerPanelLayout player_panel_layout(float x0, float y0, float width, float height, bool show_radar,
                                      float transport_band = PANEL_TRANSPORT_BAND);

// Zoom levels 0..6 and their factors 1 … 64.
float zoom_table_factor(int level);
// The horizontal zoom slider's value as a level: rounded half away from zero, at most 6
// (not finite: 0).
int zoom_level_from_slider(float value);

// The seconds the waveform box shows.
struct ViewWindow {
  double start = 0, end = 0;
  double span() const { return end - start; }
};
ViewWindow waveform_view_window(double duration, float zoom_factor, double playhead, bool reverse);

// A file time to x in the box (mirrored in reverse mode), held to the box.
float time_to_x(double t, const ViewWindow& w, double duration, bool reverse, float left, float width);
// The file time under the pointer's x (mirrored in reverse mode).
double time_under_pointer(float x, const ViewWindow& w, double duration, bool reverse, float left, float width);
// Whether a (mirrored) time lies within the view.
bool time_in_view(double t, const ViewWindow& w, double duration, bool reverse);

// The ruler: a tick every `step` frames of a 25-fps grid, majors (even indices) labelled.
struct RulerTick {
  std::int64_t frame = 0;
  bool major = false;
};
std::int64_t ruler_step_frames(double span, float box_width);
std::vector<RulerTick> ruler_ticks(const ViewWindow& w, float box_width);
// "mm:ss" for steps of 25 frames or more, else "mm:ss:ff".
std::string ruler_label(std::int64_t frame, std::int64_t step);

// The peak columns [first, last) of an N-value vector that the view window covers.
std::pair<std::size_t, std::size_t> peak_column_range(std::size_t n, const ViewWindow& w, double duration);

// The x-ray value shaping: not finite 0; ((c − 0.008) / 0.992)^0.58 above 0.008, else 0.
float shape_xray_value(float v);

// The meter's colour (opaque, straight) at a position 0..1 from the bottom of a bar.
theme::Color32 meter_stop_colour(float position);
// The filled height of a bar of height h for a level (above 1: 1; ≤ 0: nothing; else ≥ 1).
float meter_fill_height(float level, float h);
struct MeterLabel {
  std::string_view text;
  float fraction;  // from the top
};
inline constexpr std::array<MeterLabel, 7> METER_LABELS{{{"0", 0.05f},
                                                         {"-3", 0.18f},
                                                         {"-6", 0.31f},
                                                         {"-12", 0.48f},
                                                         {"-24", 0.66f},
                                                         {"-48", 0.83f},
                                                         {"-∞", 0.97f}}};

// One radar sector of the whole file's x-ray strip.
struct RadarSector {
  bool empty = true;
  float level = 0;                     // the largest band value, at most 1
  std::array<float, 4> bands{};        // each the maximum over channels and columns
  theme::Color32 colour{0, 0, 0, 255};  // straight
  std::uint8_t alpha = 0;
};
// At most 96 sectors, one per run of columns of the first channel's length.
std::vector<RadarSector> radar_sectors(const xray::XRayWaveform& strip);
// The file time under a pointer offset (dx, dy) from the radar's centre: 12 o'clock is 0,
// clockwise one turn is the duration.
double radar_pointer_time(float dx, float dy, double duration);
// The playhead needle's angle (radians, −π/2 at 12 o'clock).
float radar_needle_angle(double playhead, double duration);

// A zoom handle's value for the pointer along its track (inset by 3 at both ends; the
// vertical track's top is the maximum).
float zoom_handle_value(bool vertical, const PanelRect& track, float pointer_x, float pointer_y, float min, float max);
// Where the handle sits along its track for a value (x for horizontal, y for vertical).
float zoom_handle_position(bool vertical, const PanelRect& track, float value, float min, float max);

// The vertical zoom after one Alt+Shift wheel event: a negative delta multiplies by 1.25, a
// positive one divides, 0 changes nothing; held to 0.5 … 4.
float vertical_zoom_after_wheel(float zoom, float delta);

// The channel selection after a click on button `index` of `buttons` (toggle: Cmd/Ctrl held).
std::vector<std::uint32_t> channel_selection_after_click(std::vector<std::uint32_t> selected, std::uint32_t index,
                                                        std::uint32_t buttons, bool toggle);

// The tab's scope label after the tag filter toggle: " · "-separated tokens, "check tag"
// removed when the filter was on, appended when it was off.
std::string tag_filter_search_text(std::string_view search, bool filter_on);
// Whether the list scope keeps only tagged assets (the toggle shows as on).
bool tag_filter_active(const std::optional<db::AssetQueryScopeDto>& scope);
// The list scope after the toggle: the tagged-assets condition cleared when the filter was
// on (no scope when nothing else remains), set when it was off (a scope made when none).
std::optional<db::AssetQueryScopeDto> tag_filter_scope(std::optional<db::AssetQueryScopeDto> scope, bool filter_on);

// What the waveform box shows instead of the lanes.
enum class WaveMessage : std::uint8_t {
  None,
  LoadingDirectory,
  LoadingDatabase,
  MissingFile,
  DriveOffline,  // the file lies on a drive that is away: `offline_drive` names it
  WaveformLoading,
  WaveformFailed,  // the file's waveform did not read (the message line says why)
  SelectSound
};

// Everything the player panel draws, read from the application state for one frame. The
// pointers stay valid for the frame; null means "none".
struct PlayerPanelState {
  double duration = 0, playhead = 0;
  bool reverse = false, is_playing = false;
  int zoom_level = 0;
  float zoom_factor = 1;
  float vertical_zoom = 1;
  std::optional<SecondsRange> selection{};
  std::optional<double> in_point{}, out_point{};
  bool loop_enabled = false;
  std::optional<float> region_drag_anchor_x{};

  // The displayed file's waveform (null while it shows another file or none) and its
  // spectral strip (null unless the lanes are drawn in x-ray form).
  const waveform::WaveformPeaks* waveform = nullptr;
  const xray::XRayWaveform* xray = nullptr;
  float amplitude_scale = 1;
  std::vector<std::uint32_t> displayed_channels{};
  WaveMessage message = WaveMessage::SelectSound;
  std::string offline_drive{};  // with DriveOffline
  double frame_time = 0;  // seconds, for the loading animation
  bool drag_out_allowed = false;  // a path to drag exists

  const std::vector<identify_regions::Region>* regions = nullptr;
  std::optional<std::size_t> current_region{};
  bool show_regions = false;
  const std::vector<WaveformMarker>* markers = nullptr;  // null unless they are the displayed file's
  std::optional<std::uint64_t> selected_marker{};
  const std::vector<LyricSegment>* lyrics = nullptr;  // the file's timed lyrics, when it has any

  bool badge = false;            // the dual-mono badge
  // The dual-mono output is what plays: the badge says "Dual Mono"; else it offers to make it.
  bool dual_mono = false;
  bool downmix_running = false;  // a conversion runs: the toggles are off
  // The status row.
  std::uint32_t channel_buttons = 2;
  std::vector<std::uint32_t> selected_channels{};
  bool mono_active = false, stereo_enabled = false, stereo_active = false;
  bool tag_filter_on = false;
  std::string path_text = "—";

  std::array<float, 6> meter_levels{};
  bool show_radar = false;
  const xray::XRayWaveform* radar_xray = nullptr;  // the displayed file's strip, for the sectors
};

}  // namespace quillmar::app
