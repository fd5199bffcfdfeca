#pragma once
// The transport: the commands the GUI backend steers the audible preview with. Each one
// takes the manager's `active` lock, writes atomics of the playback's SharedTrack and lets
// go; the render callback picks the values up on its next block. With nothing playing a
// command succeeds and changes nothing, but the routes and the preferred output device are
// still stored for the next play, and a stop still supersedes a play that is starting.
//
// A seek restarts the decoder: the old producer is swapped out under the lock and joined on
// a thread of its own, so one stuck in a slow network read never holds up the commands.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/runtime/pending_subsystems.h"

namespace quillmar::streaming_pcm {
class ProducerHandle;
}

namespace quillmar::playback_engine {

class PlaybackManager;

// How long a seek waits for the callback to finish its fade-out before muting itself.
inline constexpr std::chrono::milliseconds kSeekFadeWait{40};
// Fade-in frames armed after a seek or a resume.
inline constexpr std::uint32_t kBoundarySmoothingFrames = 8;

using RegionSeconds = std::pair<double, double>;

struct SharedTrack;
struct StartControls;

// The track-level halves of the commands below, for a track that is not audible yet.
std::uint64_t channel_mask_of(const std::vector<std::uint32_t>& channels);
void set_loop_region(SharedTrack& track, std::optional<RegionSeconds> region);
void set_playback_region(SharedTrack& track, std::optional<RegionSeconds> region);
// Volume, speed, channels, region and loop as the window's commands would leave them.
void apply_start_controls(SharedTrack& track, const StartControls& controls);

Result<void> seek_active_playback(PlaybackManager& manager, bool scratch, double seconds);
Result<void> audio_seek(PlaybackManager& manager, double seconds);
Result<void> audio_scratch_seek(PlaybackManager& manager, double seconds);
Result<void> audio_stop(PlaybackManager& manager);
Result<void> audio_pause(PlaybackManager& manager);
Result<void> audio_resume(PlaybackManager& manager);
// The plug-in rack takes the speed first; its failure is the answer.
Result<void> audio_set_speed(PlaybackManager& manager, const std::shared_ptr<DspRackManager>& dsp_rack, double speed);
// Also remembered as the player's volume for the plays that start later.
Result<void> audio_set_volume(PlaybackManager& manager, double volume);
Result<void> audio_set_reverse(PlaybackManager& manager, bool reverse);
Result<void> audio_set_channels(PlaybackManager& manager, const std::vector<std::uint32_t>& channels);
Result<void> audio_set_channel_routes(PlaybackManager& manager, const std::vector<std::optional<std::uint32_t>>& routes);
Result<void> audio_set_loop_region(PlaybackManager& manager, std::optional<RegionSeconds> region);
Result<void> audio_set_loop_enabled(PlaybackManager& manager, bool enabled);
Result<void> audio_set_playback_region(PlaybackManager& manager, std::optional<RegionSeconds> region);
Result<void> audio_set_stretch_algorithm(PlaybackManager& manager, std::optional<std::string_view> name);
Result<void> audio_set_output_device(PlaybackManager& manager, std::optional<std::string_view> name);

// The encodings the commands store (thousandths).
std::uint32_t speed_permille(double speed);
std::uint32_t volume_permille(double volume);

// Raises the producer's cancel flag and joins it on a detached thread (inline when no
// thread can start), so the caller never waits for a read in progress.
void retire_producer(streaming_pcm::ProducerHandle producer);

}  // namespace quillmar::playback_engine
