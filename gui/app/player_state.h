#pragma once
// The player's records inside the application state (PlayerArea, app_state.h): what the
// engine has loaded or is loading and how it plays, the requests for the shown file's
// waveform and spectral strip, the markers, the identified regions and the radar scratch.
// Only gui/app/player_*.cpp, identified_regions.cpp and radar_scratch.cpp change them.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/playback/output_capture.h"
#include "core/waveform/identify_regions.h"
#include "core/waveform/waveform.h"
#include "core/waveform/xray.h"
#include "gui/models/marker_document.h"
#include "gui/models/player_rules.h"

namespace quillmar::app {

using Instant = std::chrono::steady_clock::time_point;

// A result of the player's waveform or spectral-strip workers: (request generation,
// file path, result or error text).
template <typename T>
using PlayerResultMsg = std::tuple<std::uint64_t, std::string, Result<T>>;

// The last position the window set and when; `at` is absent while no seek of the window
// waits for the engine to catch up.
struct PlayheadAnchor {
  double seconds = 0.0;
  std::optional<Instant> at{};
  bool operator==(const PlayheadAnchor&) const = default;
};

inline constexpr std::size_t METER_BARS = 6;

// The engine's file and how it plays. Empty: nothing pending or loaded; Loading: a pending
// path; Paused or Playing: a loaded path.
struct PlayerTransportState {
  std::optional<std::string> pending_load_path{};
  std::optional<std::string> loaded_path{};
  std::optional<std::string> requested_path{};  // the last file asked for, kept after its load
  // The last file asked for, kept through an emptied player: the next load is "another file"
  // against it.
  std::optional<std::string> last_file_path{};
  std::uint64_t load_request_id = 0;             // never 0 once a load was queued
  bool play_when_loaded = false;
  bool count_play_when_loaded = false;
  bool is_playing = false;
  double playhead_seconds = 0.0;
  double duration_seconds = 0.0;  // 0 while a load is pending
  PlayheadAnchor playhead_anchor{};
  float playback_speed = 1.0f;  // 0.1 … 4.0
  bool reverse_playback = false;
  bool loop_enabled = false;
  std::optional<double> in_point{};
  std::optional<double> out_point{};
  std::optional<SecondsRange> playback_region{};
  std::vector<std::uint32_t> selected_channels{};  // empty: all
  std::unordered_set<std::string> played_paths{};  // every path that started playing
  std::optional<std::string> player_status_text{};
  float last_output_peak = 0.0f;
  std::array<float, METER_BARS> meter_levels{};
};

// Starts the workers of the shown file's pictures; each answers on the sender it is given:
// the waveform with progress snapshots and one final message, the strip with one message.
struct PlayerPictureWorkers {
  std::function<void(std::uint64_t generation, std::string path, std::uint64_t width, bool bust,
                     Sender<PlayerResultMsg<waveform::WaveformPeaks>> results)>
      spawn_waveform;
  std::function<void(std::uint64_t generation, std::string path, std::uint64_t width,
                     Sender<PlayerResultMsg<xray::XRayWaveform>> results)>
      spawn_xray;
};

// The requests for the shown file's waveform and spectral strip.
struct PlayerPictureRequests {
  std::optional<std::string> waveform_in_flight{};
  std::optional<std::string> missing_file_path{};  // no picture is asked for it
  // Where the missing file's drive was mounted, when it lies on a drive that is away.
  std::optional<std::string> missing_file_drive{};
  std::uint64_t waveform_generation = 0;
  std::uint64_t waveform_min_progress_columns = 0;  // 64 while a decode runs
  std::uint64_t waveform_view_width = 1;            // written by the player panel each frame
  // A file whose waveform did not read: asked for again only when asked explicitly (a
  // damaged file would otherwise be decoded again every frame).
  std::optional<std::string> waveform_failed_path{};
  std::optional<std::string> xray_in_flight{};
  std::optional<std::string> xray_failed_path{};  // not asked for again until cleared
  std::uint64_t xray_generation = 0;
  PlayerPictureWorkers workers{};
};

// The waveform markers of all files and the working copy of the player's file.
struct WaveformMarkerState {
  WaveformMarkerMap waveform_markers{};
  // The stored text when it did not read whole, kept aside before the key is written again.
  std::optional<std::string> stored_unreadable{};
  std::optional<std::string> active_markers_path{};
  std::vector<WaveformMarker> active_markers{};
  std::optional<std::uint64_t> selected_marker{};
  std::uint64_t next_marker_id = 1;
  std::string marker_number_input{};  // digits typed for the next marker's label
};

using IdentifiedRegion = identify_regions::Region;

// A detection's answer: the file and fingerprint it was computed for, and its regions.
struct RegionDetection {
  std::string path;
  std::uint64_t fingerprint = 0;
  std::vector<IdentifiedRegion> regions;
};

// Runs a detection job off the GUI thread (a detached thread unless a test says otherwise).
using RegionJobRunner = std::function<void(std::function<void()>)>;

// The regions of the shown waveform. Detection runs on a worker: until its answer arrives
// the previous regions of the same file stay.
struct IdentifiedRegionState {
  std::vector<IdentifiedRegion> identified_regions{};
  std::optional<std::string> identified_regions_path{};
  std::uint64_t identified_regions_fingerprint = 0;
  std::optional<std::vector<IdentifiedRegion>> captured_regions{};
  std::optional<std::size_t> current_region{};
  // The detection under way: its fingerprint and where it answers.
  std::optional<std::uint64_t> pending_fingerprint{};
  std::optional<Receiver<RegionDetection>> pending_rx{};
  RegionJobRunner run_job{};
};

// The running radar scratch; `last_instant` alone says whether one runs.
struct RadarScratchState {
  double last_seconds = 0.0;
  std::optional<Instant> last_instant{};
  float saved_speed = 1.0f;
  bool saved_playing = false;
  bool saved_reverse = false;
};

// The channel previews (mono, stereo and dual-mono downmixes, the multichannel merge): what
// the running conversion was asked for and the derived file now in the player, so that a
// toggle returns to the source. Modes: 0 mono, 1 stereo, 2 dual mono, 3 none.
using DownmixMode = std::uint8_t;
inline constexpr DownmixMode DOWNMIX_MONO = 0;
inline constexpr DownmixMode DOWNMIX_STEREO = 1;
inline constexpr DownmixMode DOWNMIX_DUAL_MONO = 2;
inline constexpr DownmixMode DOWNMIX_NONE = 3;

struct DownmixPending {
  std::optional<std::string> source{};
  DownmixMode mode = DOWNMIX_NONE;
  std::vector<std::uint64_t> channels{};
};

struct ActiveDownmix {
  std::optional<std::string> source{};
  std::optional<std::string> output{};
  DownmixMode mode = DOWNMIX_NONE;
  std::vector<std::uint64_t> channels{};
};

struct DualMonoPreview {
  std::optional<std::string> source{};
  std::optional<std::string> output{};
  bool active = false;
  std::vector<std::uint32_t> saved_selection{};
};

struct DownmixPreviewState {
  DownmixPending downmix_pending{};
  ActiveDownmix active_downmix{};
  bool keep_downmix_on_load = false;
  DualMonoPreview dual_mono_preview{};
  std::vector<std::string> multichannel_sources{};
  std::optional<std::string> multichannel_output{};
  std::optional<std::string> multichannel_anchor{};
  bool multichannel_autoplay = false;
};

// The output recorder as the window sees it. Every stopped recording's save is kept until
// it answers, so a recording started while an earlier one still saves loses nothing.
struct OutputRecordingState {
  bool recording_output = false;
  std::vector<Receiver<playback_engine::CaptureResult>> recording_save_jobs{};
};

}  // namespace quillmar::app
