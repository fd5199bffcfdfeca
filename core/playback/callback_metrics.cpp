/*
 * Measures output blocks in the render callback and reports the numbers from a separate polling
 * loop; the atomics of SharedTrack and its CallbackDiagnostics link the two. trace_output_metrics
 * raises maxima and stamps the first time of certain events. run_audio_trace_monitor polls these
 * slots, writes one line for each such event and a snapshot as the counts move, and ends once
 * `stopped` is set. Floats travel as their 32-bit patterns in integer atomics, and times are
 * microseconds since the track's `started_at`.
 */
#include "core/playback/callback_metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>

#include "core/playback/playback_trace.h"
#include "core/playback/shared_track.h"
#include "core/playback/standby_threads.h"

namespace quillmar::playback_engine {

namespace {

constexpr float kSilentBlockPeak = 1e-7f;
constexpr std::int64_t kUnset = CallbackDiagnostics::kUnset;

float as_float(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Keeps the larger of the slot and `value`. A failed exchange reloads `seen`, so with 0.3 stored
// and 0.5 offered, a rival write of 0.6 ends the loop without a store. A NaN compares false and
// leaves the slot alone.
void raise_float(std::atomic<std::uint32_t>& slot, float value) noexcept {
  std::uint32_t seen = slot.load();
  while (value > as_float(seen) && !slot.compare_exchange_weak(seen, std::bit_cast<std::uint32_t>(value))) {
  }
}

// Writes `value` only when the slot is still unset; true when this call wrote it.
bool set_once(std::atomic<std::int64_t>& slot, std::int64_t value) noexcept {
  // A failed exchange overwrites its expected argument, so a local copy is passed instead of the
  // constant.
  std::int64_t unset = kUnset;
  return slot.compare_exchange_strong(unset, value);
}

}  // namespace

void trace_output_metrics(std::span<const float> block, std::uint16_t device_channels, SharedTrack& track) noexcept {
  float peak = 0.0f;
  for (float x : block) peak = std::max(peak, std::abs(x));  // NaN never wins a max
  raise_float(track.output_peak_bits, peak);
  // Stored before the trace check, so readiness and the output peak are kept up with the trace log
  // off too.
  track.callback_ready.store(true);
  if (!track.trace) return;

  CallbackDiagnostics& d = track.diagnostics;
  // fetch_add returns the count before this block, so `n` numbers the callbacks from 1.
  const std::uint64_t n = track.callbacks.fetch_add(1) + 1;
  const std::int64_t t =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - track.started_at).count();
  set_once(d.first_callback_us, t);
  if (peak <= kSilentBlockPeak) {
    d.silent_callbacks.fetch_add(1);
  } else if (set_once(d.first_nonzero_us, t)) {
    d.first_nonzero_peak.store(std::bit_cast<std::uint32_t>(peak));
  }
  raise_float(d.max_peak, peak);

  const std::size_t stride = std::max<std::uint16_t>(device_channels, 1);
  if (block.size() < stride) return;
  float step = 0.0f;
  // Starts from the last first-channel sample of the block before, so a jump across the block
  // boundary is measured as well. The very first sample has nothing to be compared with and makes
  // no step.
  float previous = as_float(d.last_step_sample.load());
  bool has_previous = d.has_last_step_sample.load();
  for (std::size_t i = 0; i + stride <= block.size(); i += stride) {
    const float x = block[i];
    if (has_previous) step = std::max(step, std::abs(x - previous));
    previous = x;
    has_previous = true;
  }
  d.last_step_sample.store(std::bit_cast<std::uint32_t>(previous));
  d.has_last_step_sample.store(true);
  raise_float(d.max_step, step);
  // The startup slot takes the first step of 0.02 or more within callbacks 1 to 20, the large slot
  // the first of 0.2 or more at any time. A step of 0.25 in callback 5 can fill both, in callback
  // 30 only the large one.
  if (n <= kStartupCallbacks && step >= kStartupStepThreshold && set_once(d.startup_step_us, t)) {
    d.startup_step.store(std::bit_cast<std::uint32_t>(step));
    d.startup_step_callback.store(n);
  }
  if (step >= kLargeStepThreshold && set_once(d.large_step_us, t)) d.large_step.store(std::bit_cast<std::uint32_t>(step));
}

namespace {

struct MonitorSnapshot {
  std::uint64_t callbacks = 0;
  bool activated = false, paused = false, stopped = false;
};

void trace(const AudioTraceMonitorArgs& args, std::string_view event, const std::string& message) {
  append_audio_trace_line(args.trace->path(), "backend", args.trace->stream_id(), event, message);
}

}  // namespace

void run_audio_trace_monitor(const AudioTraceMonitorArgs& args) {
  using Clock = std::chrono::steady_clock;
  SharedTrack& track = *args.track;
  const CallbackDiagnostics& d = track.diagnostics;
  trace(args, "monitor.start",
        fmt::format("request_id={} generation={} path_hash={:x} source_rate={} source_channels={}", args.request_id,
                    args.generation, args.path_hash, track.sample_rate, track.channels));
  auto last_counters = Clock::now();
  bool callback_seen = false, nonzero_seen = false, startup_seen = false, large_seen = false;
  std::optional<MonitorSnapshot> last_snapshot;
  for (;;) {
    if (Clock::now() - last_counters >= kRenderCountersPeriod) {
      last_counters = Clock::now();
      // Reading and zeroing in one exchange loses no increment between the two, and a line gives
      // the counts since the last look, not totals.
      const std::uint64_t gaps = track.gap_count.exchange(0);
      const std::uint64_t fallbacks = track.next_fallback_count.exchange(0);
      if (gaps != 0 || fallbacks != 0) {
        trace(args, "fill_output.diag",
              fmt::format("gap={} next_fallback={} frame={} ready_frames={} total={}", gaps, fallbacks,
                          track.position_frames.load(), track.buffer.ready_frames(), track.total_frames()));
      }
    }
    if (const std::uint64_t errors = track.stream_error_count.exchange(0); errors != 0) {
      record_play_event("play.error", track.request_id, track.path_hash,
                        {{"stage", "output_callback"}, {"error_kind", "stream_error"}, {"count", std::to_string(errors)}});
    }
    const std::uint64_t callbacks = track.callbacks.load();
    const bool activated = track.activated.load(), paused = track.paused.load(), stopped = track.stopped.load();
    // The slot stays set once written, so the local flag limits the event to one report. The three
    // checks below work alike.
    if (const std::int64_t at = d.first_callback_us.load(); !callback_seen && at != kUnset) {
      callback_seen = true;
      record_play_event("play.callback_ready", track.request_id, track.path_hash,
                        {{"elapsed_us", std::to_string(at)}, {"callbacks", std::to_string(callbacks)}});
      trace(args, "callback.first",
            fmt::format("elapsed_us={} activated={} paused={} stopped={}", at, activated, paused, stopped));
    }
    if (const std::int64_t at = d.first_nonzero_us.load(); !nonzero_seen && at != kUnset) {
      nonzero_seen = true;
      trace(args, "output.first_nonzero",
            fmt::format("elapsed_us={} peak={:.6f} callbacks={} boundary_smoothing_remaining={} fade_out_remaining={}",
                        at, as_float(d.first_nonzero_peak.load()), callbacks, track.boundary_smoothing_remaining.load(),
                        track.fade_out_remaining.load()));
    }
    if (const std::int64_t at = d.startup_step_us.load(); !startup_seen && at != kUnset) {
      startup_seen = true;
      trace(args, "output.startup_step",
            fmt::format("elapsed_us={} step={:.6f} threshold={:.3f} step_callback={} callbacks={} peak={:.6f} "
                        "boundary_smoothing_remaining={}",
                        at, as_float(d.startup_step.load()), kStartupStepThreshold, d.startup_step_callback.load(),
                        callbacks, as_float(d.max_peak.load()), track.boundary_smoothing_remaining.load()));
    }
    if (const std::int64_t at = d.large_step_us.load(); !large_seen && at != kUnset) {
      large_seen = true;
      trace(args, "output.large_step",
            fmt::format("elapsed_us={} step={:.6f} threshold={:.3f} callbacks={} peak={:.6f}", at,
                        as_float(d.large_step.load()), kLargeStepThreshold, callbacks, as_float(d.max_peak.load())));
    }
    const MonitorSnapshot now{callbacks, activated, paused, stopped};
    const MonitorSnapshot before = last_snapshot.value_or(MonitorSnapshot{});
    // Below 9 callbacks a changed count is enough for a line; from 9 on the count must have grown
    // by 20 since the last line. After a line at 8 the next one for the count comes at 28 or
    // later.
    const bool counted = callbacks != before.callbacks && (callbacks < 9 || callbacks >= before.callbacks + 20);
    // A flag change counts only while activated or paused is set, so `stopped` turning true with
    // both clear writes no snapshot.
    const bool flags_changed =
        (activated || paused) &&
        (activated != before.activated || paused != before.paused || stopped != before.stopped);
    if (counted || flags_changed) {
      // Moved only when a line is written; if it moved on each pass, the growth of 20 would be
      // measured between polls and small increments would not add up.
      last_snapshot = now;
      trace(args, "callback.snapshot",
            fmt::format("callbacks={} silent_callbacks={} activated={} paused={} stopped={} frame={} ready_frames={} "
                        "boundary_smoothing_remaining={} fade_out_remaining={} max_peak={:.6f} max_step={:.6f} "
                        "late_callbacks={} max_callback_gap_us={} late_answer_frames={}",
                        callbacks, d.silent_callbacks.load(), activated, paused, stopped, track.position_frames.load(),
                        track.buffer.ready_frames(), track.boundary_smoothing_remaining.load(),
                        track.fade_out_remaining.load(), as_float(d.max_peak.load()), as_float(d.max_step.load()),
                        d.late_callbacks.load(), d.max_callback_gap_us.load(), d.late_answer_frames.load()));
    }
    // Tested after the reports, so the pass that sees the stop still writes its pending events
    // first.
    if (stopped) break;
    std::this_thread::sleep_for(args.period);
  }
  trace(args, "monitor.stop",
        fmt::format("callbacks={} silent_callbacks={} max_peak={:.6f} max_step={:.6f} frame={} ready_frames={} "
                    "fade_out_complete={} late_callbacks={} max_callback_gap_us={} late_answer_frames={}",
                    track.callbacks.load(), d.silent_callbacks.load(), as_float(d.max_peak.load()),
                    as_float(d.max_step.load()), track.position_frames.load(), track.buffer.ready_frames(),
                    track.fade_out_complete.load(), d.late_callbacks.load(), d.max_callback_gap_us.load(),
                    d.late_answer_frames.load()));
}

namespace {
std::atomic<std::size_t> g_running_monitors{0};
}  // namespace

std::size_t running_audio_trace_monitors() { return g_running_monitors.load(); }

void start_audio_trace_monitor(AudioTraceMonitorArgs args) {
  if (!args.trace || !args.track) return;
  // Counted before the thread is asked for, so a caller waiting for 0 cannot see it while this
  // monitor is still about to start.
  g_running_monitors.fetch_add(1);
  try {
    StandbyThreads::shared().run("quillmar-audio-trace", [args = std::move(args)]() mutable {
      run_audio_trace_monitor(args);
      // Releases the trace writer and the track before the count falls, so whoever sees 0 knows
      // this monitor no longer holds them. The lambda is mutable for this.
      args = {};
      g_running_monitors.fetch_sub(1);
    });
  } catch (const std::system_error&) {
    g_running_monitors.fetch_sub(1);
    // The playback goes on without its monitor.
  }
}

}  // namespace quillmar::playback_engine
