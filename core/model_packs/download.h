#pragma once
// One pack file fetched safely: HTTP range resumption from the partial file (the target's
// name + ".part"), at most five retries 250 ms apart on one counter for failed requests
// and failed reads, pause, resume and cancel through the control, a speed estimate, and
// the size check; the SHA-256 of a file; and the progress record the download job sends
// as "quillmar-model-download-progress". In the browser hand-off the user's browser
// fetches the file into the Downloads folder and the call waits for it there.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/model_packs/download_control.h"
#include "core/model_packs/http_client.h"
#include "core/model_packs/manifest.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::model_download {

struct DownloadProgress {
  std::string feature;
  std::string phase;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::uint8_t percent = 0;
  std::uint64_t bytes_per_second = 0;
  std::optional<std::uint64_t> remaining_seconds;
  std::string message;
};
// Keys in the record's order; "remaining_seconds" null when not known.
void to_json(nlohmann::json& out, const DownloadProgress& progress);

// Fills percent (halves away from zero, 0 without a total, never above 100) and the
// remaining seconds (ceil of what is left over the speed; none without a speed or once done).
DownloadProgress make_progress(std::string_view feature, std::string_view phase, std::uint64_t downloaded,
                               std::uint64_t total, std::uint64_t bytes_per_second, std::string_view message);

// (phase, downloaded, total, bytes per second, message).
using DownloadProgressReporter =
    std::function<void(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t, std::string_view)>;
// Emits each report as the event for `feature`; a failed emit is ignored.
DownloadProgressReporter emitting_reporter(const app_runtime::AppHandle& app, std::string feature);
// Drops every report.
DownloadProgressReporter silent_reporter();

// The speed of a growing count: a 2 s window blended 0.75 old / 0.25 new, restarted after
// 0.75 s without growth.
class SpeedEstimator {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  SpeedEstimator(std::uint64_t count, TimePoint now) { restart(count, now); }
  // The window starts again from `count` (after a retry or a reset).
  void restart(std::uint64_t count, TimePoint now);
  // A new reading of the count; returns the speed to report.
  std::uint64_t observe(std::uint64_t count, TimePoint now);
  std::uint64_t count() const { return count_; }

 private:
  double rate_ = 0;
  TimePoint window_start_;
  std::uint64_t window_bytes_ = 0;
  TimePoint last_growth_;
  std::uint64_t count_ = 0;
};

// What a download waits with, so tests drive time and the desktop.
struct DownloadSeams {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The user's Downloads folder; none when the system names none.
  std::function<std::optional<std::filesystem::path>()> downloads_dir;
  // Hands the address to the default browser.
  std::function<Result<void>(std::string_view url)> open_browser;
  static DownloadSeams system();
};

inline constexpr int kDownloadRetries = 5;
inline constexpr std::chrono::milliseconds kRetryPause{250};
// Progress of a running read is reported at most this often.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

struct DownloadedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// The partial file of a target: its name with ".part" appended.
std::filesystem::path partial_path_for(const std::filesystem::path& target);

Result<DownloadedFile> download_asset_to_path(bool browser_download, const ModelDownloadClient& client,
                                              const RemoteAsset& asset, const std::filesystem::path& target,
                                              const ModelDownloadControl& control,
                                              const DownloadProgressReporter& report, std::string_view message,
                                              const DownloadSeams& seams = DownloadSeams::system());

// "模型文件大小不匹配。期望 {} bytes，实际 {} bytes" unless expected is 0 or equal.
Result<void> validate_download_size(std::uint64_t actual, std::uint64_t expected);

// Lower-case hex SHA-256 of a file read in 256 KiB chunks.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Deletes the file; a failure (also a missing file) is written to standard error.
void remove_download_artifact(const std::filesystem::path& path);

}  // namespace quillmar::model_download
