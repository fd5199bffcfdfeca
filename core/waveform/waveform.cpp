/*
 * Keeps the state by which a computation learns that it should stop, and decides how a file is
 * read and how many bins it gets. The newest interactive id is shared by the whole process, while
 * the request and the job being served are per thread. Guards fill those thread slots and clear
 * them when destroyed, so a guard must end on the thread that armed it. Long loops poll
 * waveform_cancelled, which compares the slots with the shared counters.
 */
#include "core/waveform/waveform.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "core/base/text.h"
#include "core/runtime/network_filesystem.h"
#include "platform/filesystem_type.h"

namespace quillmar::waveform {
namespace {

std::atomic<std::uint64_t> LATEST_INTERACTIVE_REQUEST{0};
thread_local std::optional<std::uint64_t> CURRENT_REQUEST;

// The token is a copy that shares its counter, so the caller's own token need not outlive the
// guard.
struct CurrentCancellation {
  WaveformCancellationToken token;
  std::uint64_t generation = 0;
};
thread_local std::optional<CurrentCancellation> CURRENT_CANCELLATION;

}  // namespace

std::uint64_t latest_interactive_request() { return LATEST_INTERACTIVE_REQUEST.load(); }

InteractiveRequestGuard InteractiveRequestGuard::arm(std::uint64_t request_id) {
  auto latest = LATEST_INTERACTIVE_REQUEST.load();
  // Raises the shared id but does not lower it; a failed exchange reloads latest and tests again.
  // With 5 stored, arming 7 stores 7, while arming 3 leaves 5 and that thread counts as cancelled
  // from its first check.
  while (latest < request_id && !LATEST_INTERACTIVE_REQUEST.compare_exchange_weak(latest, request_id)) {
  }
  CURRENT_REQUEST = request_id;
  InteractiveRequestGuard guard;
  guard.armed_ = true;
  return guard;
}

// Clears the slot rather than restoring an earlier id: one request per thread at a time.
InteractiveRequestGuard::~InteractiveRequestGuard() {
  if (armed_) CURRENT_REQUEST.reset();
}

bool has_interactive_request() { return CURRENT_REQUEST.has_value(); }

WaveformCancellationGuard WaveformCancellationGuard::arm(const WaveformCancellationToken& token,
                                                         std::uint64_t generation) {
  CURRENT_CANCELLATION = CurrentCancellation{token, generation};
  WaveformCancellationGuard guard;
  guard.armed_ = true;
  return guard;
}

WaveformCancellationGuard::~WaveformCancellationGuard() {
  if (armed_) CURRENT_CANCELLATION.reset();
}

bool waveform_cancelled() {
  if (CURRENT_REQUEST && LATEST_INTERACTIVE_REQUEST.load() != *CURRENT_REQUEST) return true;
  return CURRENT_CANCELLATION && CURRENT_CANCELLATION->token.is_cancelled(CURRENT_CANCELLATION->generation);
}

std::string_view seek_mode_name(WaveformSeekMode mode) {
  switch (mode) {
    case WaveformSeekMode::ForceSeek:
      return "force_seek";
    case WaveformSeekMode::ForceSequential:
      return "force_sequential";
    case WaveformSeekMode::Auto:
      break;
  }
  return "auto";
}

WaveformSeekMode waveform_seek_mode() {
  const char* raw = std::getenv("QUILLMAR_WAVEFORM_SEEK_MODE");
  if (raw == nullptr) return WaveformSeekMode::Auto;
  const auto value = text::trim_unicode_white_space(raw);
  if (value == "seek") return WaveformSeekMode::ForceSeek;
  if (value == "sequential") return WaveformSeekMode::ForceSequential;
  return WaveformSeekMode::Auto;
}

bool is_sequential_filesystem_type(std::string_view type_name) {
  // The FAT family under its Linux names, and the names other systems report for slow
  // volumes; network file systems are judged by the runtime's own list.
  static constexpr std::array<std::string_view, 12> kSlowTypes = {
      "fat", "vfat", "msdos", "exfat", "fuse.exfat", "nfs", "ftp", "webdav", "smbfs", "afpfs", "cifs", "smb3"};
  const auto lowered = text::ascii_lowercase(text::trim_ascii_space(type_name));
  for (const auto slow : kSlowTypes) {
    if (lowered == slow) return true;
  }
  return network_filesystem::is_network_filesystem_type(lowered);
}

WaveformSeekMode resolve_seek_mode(WaveformSeekMode mode, const std::filesystem::path& path) {
  if (mode != WaveformSeekMode::Auto) return mode;
  // A C string would end at the embedded NUL and name another path, so the volume is not queried.
  if (path.native().find('\0') != std::string::npos) return mode;
  const auto type = platform::filesystem_type_name(path);
  if (type && is_sequential_filesystem_type(*type)) return WaveformSeekMode::ForceSequential;
  return mode;
}

std::uint32_t adaptive_target_width(double duration_secs) {
  if (!std::isfinite(duration_secs) || duration_secs <= 0.0) return 300;
  // 1 s gives 120 and is raised to 300, 4 s gives 480, 10 s reaches 1200. The limits are tested on
  // the double, so a huge duration does not overflow the cast.
  const double bins = std::round(duration_secs * 120.0);
  if (bins <= 300.0) return 300;
  if (bins >= 1200.0) return 1200;
  return static_cast<std::uint32_t>(bins);
}

std::vector<float> downsample_channel_peaks(const std::vector<float>& values, std::size_t target) {
  const std::size_t n = values.size();
  if (n == 0 || target == 0) return {};
  if (target >= n) return values;
  const double r = static_cast<double>(n) / static_cast<double>(target);
  std::vector<float> out(target, 0.0f);
  for (std::size_t i = 0; i < target; ++i) {
    // Windows may overlap where r is not whole: 5 values into 2 bins make r 2.5 and the windows
    // 0..3 and 2..5, so value 2 counts in both and no peak is lost between bins.
    const auto start = std::min(n, static_cast<std::size_t>(std::floor(static_cast<double>(i) * r)));
    auto end = std::min(n, static_cast<std::size_t>(std::ceil(static_cast<double>(i + 1) * r)));
    end = std::min(n, std::max(end, start + 1));
    for (std::size_t k = start; k < end; ++k) {
      const float value = std::fabs(values[k]);
      if (value > out[i]) out[i] = value;
    }
  }
  return out;
}

}  // namespace quillmar::waveform
