#pragma once
// The playhead for the GUI: while a playback lives, a detached thread
// "quillmar-playback-emit" reports its position, state and output level every 50 ms as the
// core event "quillmar-playback-position", mirrors a summary into the event log at most
// once per 5 s, and says "stopped" once at the end.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/runtime/app_runtime.h"

namespace quillmar::playback_engine {

struct SharedTrack;

inline constexpr std::chrono::milliseconds kPositionEmitPeriod{50};
inline constexpr std::chrono::seconds kPositionLogWindow{5};

enum class PlaybackState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

// "stopped", "playing" or "paused".
std::string_view playback_state_word(PlaybackState state);

struct PlaybackPositionPayload {
  std::uint64_t request_id = 0;
  double position = 0.0;  // seconds
  double duration = 0.0;  // seconds
  PlaybackState state = PlaybackState::Stopped;
  float output_peak = 0.0f;  // the loudest block since the previous report
};

// {"requestId", "position", "duration", "state", "outputPeak"}.
void to_json(nlohmann::json& out, const PlaybackPositionPayload& payload);

// One report: takes (and resets) the output peak, logs the throttled "play.position" event
// and emits the position event. The payload sent.
PlaybackPositionPayload emit_position(const app_runtime::AppHandle& app, SharedTrack& track, std::uint64_t request_id,
                                      PlaybackState state);

// Starts the emitter thread; a thread that cannot start means no position events.
void start_position_emitter(app_runtime::AppHandle app, std::shared_ptr<SharedTrack> track, std::uint64_t request_id,
                            std::chrono::milliseconds period = kPositionEmitPeriod);
// Emitter threads that have not ended yet (nothing joins them; a test waits for 0).
std::size_t running_position_emitters();

}  // namespace quillmar::playback_engine
