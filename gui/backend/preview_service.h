#pragma once
// The preview player's service: loads and plays through `run_audio_play`
// (backend_preview.h), the transport, the output device, the stretch algorithm, the
// player's derived preview files and the effect chain the preview plays through (plug-in
// rack and fast effects). It owns the play counters and the queued loads' outcome
// channel; its requests hand workers a `PreviewHandles` copy, never the service.
// Implemented in backend_preview.cpp; the quick transport and effect calls in
// backend_passthrough.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/dsp_rack/rack_state.h"
#include "core/playback/output_devices.h"
#include "gui/backend/backend_playback_render.h"
#include "gui/backend/backend_waveform_drag.h"
#include "gui/backend/backend_preview.h"
#include "gui/backend/backend_preview_types.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"
#include "gui/models/call_options.h"

namespace quillmar::fast_fx_commands {
struct FastFxStateDto;
}  // namespace quillmar::fast_fx_commands
namespace quillmar {
struct VstPluginDto;
}  // namespace quillmar

namespace quillmar::backend {

class PreviewService {
 public:
  explicit PreviewService(CoreHandles core);
  PreviewService(const PreviewService&) = delete;
  PreviewService& operator=(const PreviewService&) = delete;

  // Returns at once; the outcome arrives on load_outcomes() while `request_id` is still
  // the newest load. A start position that is not finite or below zero loads from the start.
  // With the window's per-file `controls` the load starts with them and plays as soon as it
  // is audible while `set_play_when_loaded` names it.
  void queue_audio_load(std::uint64_t request_id, std::string path, std::optional<double> start_seconds,
                        std::optional<playback_engine::StartControls> controls = std::nullopt);
  // The queued load to play as soon as it is loaded (0: none); written before the engine is
  // paused for a load the window no longer wants played.
  void set_play_when_loaded(std::uint64_t request_id);
  // Blocks the caller until the play has started or failed: the duration in seconds.
  Result<double> audio_play_full(std::string path, std::optional<double> start_seconds, StartMode start,
                                 PlayDirection direction);
  // Plays the loaded file again from `position_seconds` (after an output device change).
  Rx<Result<void>> spawn_reroute_loaded_audio(std::string path, StartMode start, PlayDirection direction,
                                              double position_seconds);
  Result<void> set_stretch_algorithm(std::string_view name);
  std::string current_stretch_algorithm() const;
  // The preview and the instruments on one device (none: the system default).
  Result<void> set_device(std::optional<std::string> name);
  Rx<std::vector<playback_engine::OutputDeviceInfo>> spawn_devices();
  void play_test_tone(std::optional<std::string> device, std::vector<std::optional<std::uint32_t>> routes);
  // Counts a finished playback of `path` in the library open now.
  void record_playback(std::string path);
  // The player's derived previews; the mid/side file also starts playing.
  Rx<PreviewFileResult> spawn_ms_decode_play(std::string asset_path);
  Rx<PreviewFileResult> spawn_stereo_downmix(std::string asset_path);
  Rx<PreviewFileResult> spawn_mono_downmix_channels(std::string asset_path, std::vector<std::uint64_t> channels);
  Rx<PreviewFileResult> spawn_dual_mono_from_channels(std::string asset_path, std::vector<std::uint64_t> channels);
  Rx<PreviewFileResult> spawn_multichannel_from_paths(std::vector<std::string> asset_paths);
  // The player's render of the sound as heard (backend_playback_render.h).
  Rx<Result<PlaybackRenderOutput>> spawn_playback_render(PlaybackRenderRequest request);
  // The file a drag of the player's waveform hands over (backend_waveform_drag.h).
  Rx<Result<std::string>> spawn_waveform_drag_audio(const std::string& stored_path,
                                                    std::optional<std::pair<double, double>> region,
                                                    std::optional<fast_fx_commands::FastFxStateDto> fx,
                                                    std::optional<std::string> output_folder);

  // The transport; the engine's answer is not needed, so it is dropped.
  void seek(double seconds);
  void stop();
  // Stops the play for good: its last position reports (its length among them) are dropped,
  // as no play is the newest until the next one starts.
  void stop_and_drop_reports();
  void pause();
  void resume();
  // The engine's next position report reaches the window even when it repeats the last one
  // (after a resume that may pause again at once).
  void expect_position_report();
  void set_channels(std::vector<std::uint32_t> channels);
  // Nothing clears the region.
  void set_loop_region(std::optional<std::pair<double, double>> region);
  void set_loop_enabled(Switch loop);
  void set_playback_region(std::optional<std::pair<double, double>> region);

  // The plug-in rack and the fast effects, answered as the core answers.
  Result<dsp_rack_commands::DspRackStateDto> dsp_rack_add_slot(std::string_view plugin_id);
  Result<std::vector<VstPluginDto>> vst_plugin_list(std::optional<std::string> search,
                                                    std::optional<std::string> scan_status);
  Result<fast_fx_commands::FastFxStateDto> fast_fx_move_slot(std::string_view slot_id, std::uint64_t target_index);
  Result<void> fast_fx_set_bypass(std::string_view slot_id, Switch bypass);
  Result<void> fast_fx_set_parameter(std::string_view slot_id, std::uint32_t parameter_id, float value);

  // The queued loads' outcomes, polled by the window.
  Rx<AudioLoadOutcome>& load_outcomes() { return audio_rx_; }
  // The newest play that started (0: none yet); positions of other plays are stale.
  std::uint64_t last_started_request() const;
  // The shared cells the preview requests hand their workers.
  PreviewHandles handles() const;

 private:
  CoreHandles core_;
  SharedCounter play_request_counter_;
  SharedCounter last_started_request_;
  SharedFlag reverse_;
  std::shared_ptr<SharedText> stretch_algorithm_;
  std::shared_ptr<std::atomic<double>> volume_;
  SharedCounter latest_audio_load_request_;
  SharedCounter play_when_loaded_request_;
  Tx<AudioLoadOutcome> audio_tx_;
  Rx<AudioLoadOutcome> audio_rx_;
};

}  // namespace quillmar::backend
