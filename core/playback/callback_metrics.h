#pragma once
// What the render callback measures of every block it hands to the device, and the
// monitor thread "quillmar-audio-trace" that turns those numbers into trace lines and play
// events. The callback only stores numbers (atomics, no text, no allocation); everything
// is formatted on the monitor's thread, which wakes every 20 ms while the playback lives.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace quillmar::playback_engine {

struct SharedTrack;
class AudioTraceWriter;

inline constexpr float kStartupStepThreshold = 0.02f;
inline constexpr float kLargeStepThreshold = 0.2f;
inline constexpr std::uint64_t kStartupCallbacks = 20;
inline constexpr std::chrono::milliseconds kMonitorPeriod{20};
inline constexpr std::chrono::milliseconds kRenderCountersPeriod{500};

// Raises the output peak and marks the first callback; while the trace log is on, also the
// callback counts, the first audible block and the largest first-channel steps.
void trace_output_metrics(std::span<const float> block, std::uint16_t device_channels, SharedTrack& track) noexcept;

struct AudioTraceMonitorArgs {
  std::shared_ptr<AudioTraceWriter> trace;
  std::shared_ptr<SharedTrack> track;
  std::uint64_t request_id = 0;
  std::uint64_t generation = 0;
  std::uint64_t path_hash = 0;
  std::chrono::milliseconds period = kMonitorPeriod;
};

// The monitor's body; returns once the track is stopped.
void run_audio_trace_monitor(const AudioTraceMonitorArgs& args);
// Starts it on a detached thread; a thread that cannot start means no monitor.
void start_audio_trace_monitor(AudioTraceMonitorArgs args);
// Monitor threads that have not ended yet (nothing joins them; a test waits for 0).
std::size_t running_audio_trace_monitors();

}  // namespace quillmar::playback_engine
