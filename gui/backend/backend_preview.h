#pragma once
// Preview loads and the player's derived preview files. Every load goes through
// `run_audio_play`; a queued load answers on the preview service's audio channel and only
// while its request id is still the newest one the window queued. The derived files
// (mid/side, downmixes, multichannel) are written on a worker and answer on a channel of
// their own. Everything here takes its shared handles explicitly, so the preview service
// only bundles its cells into a `PreviewHandles`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/playback/output_devices.h"
#include "core/playback/playback_manager.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/pending_subsystems.h"
#include "gui/backend/backend_preview_types.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"
#include "gui/backend/slots.h"
#include "gui/models/call_options.h"

namespace quillmar::db {
class AppDb;
}
namespace quillmar::portable_paths {
class PortablePathResolver;
}
namespace quillmar::fast_fx_commands {
class FastFxManager;
}
namespace quillmar::playback_engine {
class PlaybackManager;
}

namespace quillmar::backend {

// The shared members a play needs.
struct PlayHandles {
  app_runtime::AppHandle app;
  std::shared_ptr<playback_engine::PlaybackManager> playback;
  std::shared_ptr<DspRackManager> dsp_rack;
  std::shared_ptr<fast_fx_commands::FastFxManager> fast_fx;
  std::shared_ptr<std::atomic<std::uint64_t>> play_request_counter;  // labels each play
  std::shared_ptr<std::atomic<std::uint64_t>> last_started_request;  // the newest started play
  std::shared_ptr<std::atomic<double>> volume;                       // re-applied after each start
};

// Everything of the backend the preview requests touch.
struct PreviewHandles {
  PlayHandles play;
  std::shared_ptr<db::AppDb> db;
  std::shared_ptr<portable_paths::PortablePathResolver> path_resolver;
  std::shared_ptr<std::atomic<std::uint64_t>> latest_audio_load_request;
  // The queued load the window wants played as soon as it is loaded (0: none). The window
  // writes it before it pauses the engine, so a load it no longer wants never sounds.
  std::shared_ptr<std::atomic<std::uint64_t>> play_when_loaded_request =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> reverse;
  std::shared_ptr<SharedText> stretch_algorithm;  // "varispeed" or "pitch-preserving"
  Tx<AudioLoadOutcome> audio_tx;
  Repaint repaint;
};

// Starts a detached worker (the backend's request pattern).
using SpawnWorker = std::function<void(std::function<void()>)>;

// Plays `path` and blocks until the play has started or failed: the file's duration in
// seconds. With `reserved_generation` the play runs under it; otherwise it reserves a
// fresh one once the output device is known.
// `controls` (their volume taken from the handles) are in place before the first sample;
// `play_on_activation` may start a paused play as it becomes audible.
Result<double> run_audio_play(const PlayHandles& handles, std::string path, std::optional<double> start_seconds,
                              StartMode start, std::optional<std::string> stretch_algorithm,
                              PlayDirection direction, std::optional<std::uint64_t> reserved_generation,
                              std::optional<playback_engine::StartControls> controls = std::nullopt,
                              std::function<bool()> play_on_activation = {});

// A queued load starts where asked only from a finite, non-negative position (-0 counts).
std::optional<double> queued_start_position(std::optional<double> seconds);
// A reroute starts at 0 from a negative or NaN position.
double reroute_start_position(double seconds);

// Records `request_id` as the newest load, reserves its play generation at once (so a
// later load supersedes it inside the engine before its worker even runs) and starts the
// worker, which loads paused and sends an outcome only while its id is still the newest.
// With the window's `controls` the load starts with them and, when the window still wants
// it played (`play_when_loaded_request`), plays the moment it becomes audible.
void queue_audio_load(const PreviewHandles& handles, const SpawnWorker& spawn, std::uint64_t request_id,
                      std::string path, std::optional<double> start_seconds,
                      std::optional<playback_engine::StartControls> controls = std::nullopt);

// On the caller's thread.
Result<double> audio_play_full(const PreviewHandles& handles, std::string path, std::optional<double> start_seconds,
                               StartMode start, PlayDirection direction);

// Plays the loaded file again (after the output device changed) from `position_seconds`.
Rx<Result<void>> spawn_reroute_loaded_audio(const PreviewHandles& handles, const SpawnWorker& spawn,
                                            std::string path, StartMode start, PlayDirection direction,
                                            double position_seconds);

// Switches the engine and the rack's pitch compensation, then stores the name; the stored
// name changes only when both took it. Called on the GUI thread only, so no other change
// can come between the engine's switch and the stored name.
Result<void> set_stretch_algorithm(const PreviewHandles& handles, std::string_view name);

// Keeps the preview and the instrument output on one device: when the instrument output
// refuses the device, the preview goes back to the instrument's former one and the
// instrument's error is the answer. `Instruments` is the instrument mixer (or a stand-in).
template <typename Instruments>
Result<void> set_device_in_step(playback_engine::PlaybackManager& playback, Instruments& instruments,
                                std::optional<std::string> name);

Rx<std::vector<playback_engine::OutputDeviceInfo>> spawn_devices(
    const std::shared_ptr<playback_engine::PlaybackManager>& playback, const SpawnWorker& spawn, Repaint repaint);

// The tone at the engine's defaults; its result is dropped.
void play_test_tone(const std::shared_ptr<playback_engine::PlaybackManager>& playback, const SpawnWorker& spawn,
                    std::optional<std::string> device, std::vector<std::optional<std::uint32_t>> routes);

// Counts a finished playback in the library open now; a failure is one standard-error line.
void record_playback(const std::shared_ptr<db::AppDb>& db, const SpawnWorker& spawn, std::string path);

// The derived preview files: each answers once with the written file's absolute path or
// the failing step's error text. The mid/side file is also played at once.
Rx<PreviewFileResult> spawn_ms_decode_play(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                 std::string asset_path);
Rx<PreviewFileResult> spawn_stereo_downmix(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                 std::string asset_path);
Rx<PreviewFileResult> spawn_mono_downmix_channels(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                        std::string asset_path, std::vector<std::uint64_t> channels);
Rx<PreviewFileResult> spawn_dual_mono_from_channels(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                          std::string asset_path, std::vector<std::uint64_t> channels);
// The multichannel file is deleted again when nobody is left to receive it.
Rx<PreviewFileResult> spawn_multichannel_from_paths(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                          std::vector<std::string> asset_paths);

// The engine's preferred device for later plays (none: the system default).
Result<void> store_preview_output_device(playback_engine::PlaybackManager& playback, std::optional<std::string> name);

template <typename Instruments>
Result<void> set_device_in_step(playback_engine::PlaybackManager& playback, Instruments& instruments,
                                std::optional<std::string> name) {
  const std::string former = instruments.output_state().device_name;
  if (auto stored = store_preview_output_device(playback, name); !stored) return stored;
  auto switched = instruments.set_output_device(name);
  if (switched) return {};
  (void)store_preview_output_device(playback, former.empty() ? std::nullopt : std::optional<std::string>(former));
  return switched;
}

}  // namespace quillmar::backend
