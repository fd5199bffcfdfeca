#pragma once
// Display peaks of one audio file, and what every peak-computing route shares: the two
// co-operative cancellation mechanisms (a newer interactive request supersedes an older
// one; a shared token withdraws background jobs), the text a cancelled computation ends
// with, the seek mode that says whether a file may be read by seeking, and the adaptive
// bin count.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::waveform {

// The peaks of one file; also a progress snapshot while a route is still working.
struct WaveformPeaks {
  // Absent in a final result; in a snapshot, the leading bins reached so far.
  std::optional<std::uint64_t> ready_bins;
  // One list per channel, all of the bin count; each value in 0..1.
  std::vector<std::vector<float>> peaks;
  double duration = 0.0;
  std::uint32_t sample_rate = 0;
  // The largest absolute sample over all channels, at least 0.001.
  float peak_max = 0.001f;
  bool operator==(const WaveformPeaks&) const = default;
};

// Receives snapshots on the computing thread; it copies what it keeps.
using ProgressConsumer = std::function<void(const WaveformPeaks&)>;

// The error every cancelled computation ends with; callers compare against it.
inline constexpr std::string_view WAVEFORM_CANCELLED = "__waveform_cancelled__";

// The smallest divisor and the smallest peak_max: keeps silence from dividing by zero.
inline constexpr float MIN_PEAK = 0.001f;

// The highest interactive request id armed so far in the process; it only grows.
std::uint64_t latest_interactive_request();

// Marks this thread as serving an interactive request until it goes away. A newer id
// armed anywhere makes this thread's computation give up at its next check.
class InteractiveRequestGuard {
 public:
  static InteractiveRequestGuard arm(std::uint64_t request_id);
  InteractiveRequestGuard(InteractiveRequestGuard&& other) noexcept : armed_(other.armed_) { other.armed_ = false; }
  InteractiveRequestGuard(const InteractiveRequestGuard&) = delete;
  InteractiveRequestGuard& operator=(const InteractiveRequestGuard&) = delete;
  InteractiveRequestGuard& operator=(InteractiveRequestGuard&&) = delete;
  ~InteractiveRequestGuard();

 private:
  InteractiveRequestGuard() = default;
  bool armed_ = false;
};

// Whether this thread holds an armed InteractiveRequestGuard.
bool has_interactive_request();

// A shared counter; copies share it. A job remembers the value when it is queued (its
// generation); incrementing withdraws every job queued so far.
class WaveformCancellationToken {
 public:
  WaveformCancellationToken() : counter_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
  std::uint64_t current() const { return counter_->load(); }
  bool is_cancelled(std::uint64_t generation) const { return current() != generation; }
  // Withdraws every job queued so far.
  void cancel_all() const { counter_->fetch_add(1); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

// Marks this thread as running a job of `token` at `generation` until it goes away.
class WaveformCancellationGuard {
 public:
  static WaveformCancellationGuard arm(const WaveformCancellationToken& token, std::uint64_t generation);
  WaveformCancellationGuard(WaveformCancellationGuard&& other) noexcept : armed_(other.armed_) {
    other.armed_ = false;
  }
  WaveformCancellationGuard(const WaveformCancellationGuard&) = delete;
  WaveformCancellationGuard& operator=(const WaveformCancellationGuard&) = delete;
  WaveformCancellationGuard& operator=(WaveformCancellationGuard&&) = delete;
  ~WaveformCancellationGuard();

 private:
  WaveformCancellationGuard() = default;
  bool armed_ = false;
};

// True when this thread's interactive request was superseded or its token moved past its
// generation. A thread with neither armed is never cancelled.
bool waveform_cancelled();

enum class WaveformSeekMode { Auto, ForceSeek, ForceSequential };

// "auto", "force_seek", "force_sequential".
std::string_view seek_mode_name(WaveformSeekMode mode);

// QUILLMAR_WAVEFORM_SEEK_MODE, trimmed, exact case: "seek" or "sequential"; anything
// else (or nothing) is Auto. Read anew at every call.
WaveformSeekMode waveform_seek_mode();

// Auto becomes ForceSequential on volumes where positioning is slow: network file
// systems and the FAT family. Any failing query leaves Auto.
WaveformSeekMode resolve_seek_mode(WaveformSeekMode mode, const std::filesystem::path& path);

// Whether a file-system type name (as the kernel lists it) asks for sequential reading.
bool is_sequential_filesystem_type(std::string_view type_name);

// duration × 120 bins, rounded, clamped to 300..1200; 300 for a duration that is not a
// finite positive number.
std::uint32_t adaptive_target_width(double duration_secs);

// One channel's values reduced to `target` bins, each the largest absolute value of its
// window (windows floor(i·r)..ceil((i+1)·r), r = n/target; NaN ignored). Fewer values than
// bins are returned as they are; no values or no bins give nothing.
std::vector<float> downsample_channel_peaks(const std::vector<float>& values, std::size_t target);

}  // namespace quillmar::waveform
