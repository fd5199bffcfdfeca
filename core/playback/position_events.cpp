/*
 * Turns a track's atomics into position reports. A background thread calls emit_position until the
 * track's stopped flag is set, then sends one last Stopped report and lets go of the track. The
 * output peak is taken by swapping it with 0, so a second reporter on the same track would take
 * peaks away from the first. A global count of running emitters is raised by the starter and
 * lowered by the thread.
 */
#include "core/playback/position_events.h"

#include <fmt/format.h>

#include <atomic>
#include <algorithm>
#include <bit>
#include <charconv>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/shared_track.h"
#include "core/playback/standby_threads.h"
#include "core/dsp_rack/vst_editor_bridge.h"

namespace quillmar::playback_engine {

std::string_view playback_state_word(PlaybackState state) {
  switch (state) {
    case PlaybackState::Playing:
      return "playing";
    case PlaybackState::Paused:
      return "paused";
    case PlaybackState::Stopped:
      break;
  }
  return "stopped";
}

void to_json(nlohmann::json& out, const PlaybackPositionPayload& payload) {
  // The peak goes out as the float's own shortest decimal, not its widened double.
  const std::string peak_text = shortest_decimal(payload.output_peak);
  // 0.1f prints as "0.1" and is read back as the double 0.1; assigning the float directly would
  // put 0.10000000149011612 into the JSON.
  double peak = 0.0;
  std::from_chars(peak_text.data(), peak_text.data() + peak_text.size(), peak);
  out = nlohmann::json{{"requestId", payload.request_id},
                       {"position", payload.position},
                       {"duration", payload.duration},
                       {"state", playback_state_word(payload.state)},
                       {"outputPeak", peak}};
}

PlaybackPositionPayload emit_position(const app_runtime::AppHandle& app, SharedTrack& track, std::uint64_t request_id,
                                      PlaybackState state) {
  // Blocks are measured before the output clamp: the meter shows what the device plays.
  const float measured = std::bit_cast<float>(track.output_peak_bits.exchange(0));
  // The comparison is false for NaN, so NaN and negative peaks report as 0. A peak of 1.7 goes out
  // as 1.0 in the event, while the preview meter below gets 1.7.
  const float peak = measured > 0.0f ? std::min(measured, 1.0f) : 0.0f;
  const double rate = static_cast<double>(std::max<std::uint32_t>(track.sample_rate, 1));
  const std::uint64_t position_frames = track.position_frames.load();
  PlaybackPositionPayload payload{.request_id = request_id,
                                  .position = static_cast<double>(position_frames) / rate,
                                  .duration = static_cast<double>(track.total_frames()) / rate,
                                  .state = state,
                                  .output_peak = peak};
  diagnostic_log_commands::record_app_event_throttled(
      fmt::format("play.emit.{}", request_id), "play.position",
      {{"request_id", std::to_string(request_id)},
       {"state", std::string(playback_state_word(state))},
       {"position_seconds", shortest_decimal(payload.position)},
       {"output_peak", shortest_decimal(peak)}},
      kPositionLogWindow);
  (void)app.emit(app_runtime::EVENT_PLAYBACK_POSITION, payload);
  if (auto bridge = app.try_state<VstEditorBridgeState>()) {
    bridge->update_preview_meter(request_id, playback_state_word(state), measured > 0.0f ? measured : 0.0f);
  }
  return payload;
}

namespace {
std::atomic<std::size_t> g_running_emitters{0};
}  // namespace

std::size_t running_position_emitters() { return g_running_emitters.load(); }

void start_position_emitter(app_runtime::AppHandle app, std::shared_ptr<SharedTrack> track, std::uint64_t request_id,
                            std::chrono::milliseconds period) {
  // Counted before the thread exists, so running_position_emitters already includes this emitter
  // when the function returns. The catch branch takes the count back if no thread could start.
  g_running_emitters.fetch_add(1);
  try {
    StandbyThreads::shared().run("quillmar-playback-emit", [app = std::move(app), track = std::move(track), request_id,
                                                            period]() mutable {
      // The flag is looked at once per period, so the Stopped report can follow the stop by a
      // whole period, 50 ms by default.
      while (!track->stopped.load()) {
        emit_position(app, *track, request_id, track->paused.load() ? PlaybackState::Paused : PlaybackState::Playing);
        std::this_thread::sleep_for(period);
      }
      emit_position(app, *track, request_id, PlaybackState::Stopped);
      // The track and the app handle are released before the count drops, so whoever sees the
      // count reach 0 knows this thread no longer holds either.
      track.reset();
      app = {};
      g_running_emitters.fetch_sub(1);
    });
  } catch (const std::system_error&) {
    g_running_emitters.fetch_sub(1);
    // No position events for this playback.
  }
}

}  // namespace quillmar::playback_engine
