/*
 * Fetches one remote asset, either directly over HTTP into a partial file that is renamed when
 * whole, or by opening the browser and watching the downloads folder for its file. The direct way
 * runs attempts in a loop: the head callback settles offset and total, the body callback buffers
 * and writes, and the loop then chooses retry, failure or completion from the state they share.
 * Both ways send progress through a reporter and take speed from the same estimator, while clock,
 * sleep, folder and browser come in through the seams. The size check, the SHA-256 and the removal
 * of leftovers are separate helpers.
 */
#include "core/model_packs/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/hash.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/model_packs/browser_handoff.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/process_utils.h"
#include "platform/folders.h"
#include "platform/opener.h"

namespace quillmar::model_download {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHashChunk = 256 * 1024;
constexpr std::size_t kBodyBuffer = 1 << 20;
// Used twice: a count that has not grown for this long has speed 0, and a browser file of unknown
// size that has not changed for this long counts as finished.
constexpr auto kGrowthGap = std::chrono::milliseconds(750);
constexpr auto kSpeedWindow = std::chrono::seconds(2);
constexpr auto kBrowserPoll = std::chrono::milliseconds(100);

std::string sys_error(int code) { return system_errors::errno_text(code); }

std::uint64_t rounded_speed(double rate) {
  // Written as a negation so that NaN gives 0 too, like zero and negative rates.
  if (!(rate > 0)) return 0;
  const double r = std::round(rate);
  // Casting a double of 2^64 or more to a 64-bit integer is undefined, so such a rate is capped
  // first.
  if (r >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The full length after the first "/" of a Content-Range ("bytes 40-99/100"), when it
// is a decimal number.
std::optional<std::uint64_t> content_range_total(std::string_view value) {
  for (char c : value) {
    if (!(c == ' ' || c == '\t' || (c > 0x20 && c < 0x7f))) return std::nullopt;
  }
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(slash + 1);
  if (const auto more = rest.find('/'); more != std::string_view::npos) rest = rest.substr(0, more);
  rest = text::trim_ascii_space(rest);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (char c : rest) {
    // A "*", which stands for an unknown length, ends here and leaves the caller to use
    // Content-Length.
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying that total * 10 + digit fits, so a number past 64 bits gives
    // nullopt instead of a wrapped total.
    if (total > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(c - '0')) / 10) return std::nullopt;
    total = total * 10 + static_cast<unsigned>(c - '0');
  }
  return total;
}

// The first byte a Content-Range says it carries ("bytes 40-99/100" → 40).
std::optional<std::uint64_t> content_range_start(std::string_view value) {
  std::string_view rest = text::trim_ascii_space(value);
  if (!rest.starts_with("bytes")) return std::nullopt;
  rest = text::trim_ascii_space(rest.substr(5));
  std::uint64_t start = 0;
  std::size_t i = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) start = start * 10 + static_cast<unsigned>(rest[i] - '0');
  if (i == 0 || i >= rest.size() || rest[i] != '-') return std::nullopt;
  return start;
}

std::optional<std::uint64_t> content_length(const HttpHead& head) {
  const auto value = head.header("content-length");
  if (!value) return std::nullopt;
  try {
    // stoull throws on text without a leading number and on a number out of range; both count as
    // no length.
    return std::stoull(*value);
  } catch (...) {
    return std::nullopt;
  }
}

Result<void> write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered, so the loop offers the rest again.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return err(sys_error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// The state of one direct download.
class DirectDownload {
 public:
  // Client, asset, control, reporter, seams and the text behind message are not copied, so they
  // must outlive this object. partial_ is built from target_, which therefore has to be declared
  // before it.
  DirectDownload(const ModelDownloadClient& client, const RemoteAsset& asset, fs::path target,
                 const ModelDownloadControl& control, const DownloadProgressReporter& report, std::string_view message,
                 const DownloadSeams& seams)
      : client_(client), asset_(asset), target_(std::move(target)), partial_(partial_path_for(target_)),
        control_(control), report_(report), message_(message), seams_(seams), speed_(0, seams.now()) {}

  Result<DownloadedFile> run();

 private:
  enum class Step { next_attempt, done };

  void report(std::uint64_t speed) {
    report_("download", offset_, total_, speed, message_);
    last_report_ = seams_.now();
  }
  void restart_window() {
    speed_.restart(offset_, seams_.now());
  }
  // Drops the bytes received, so a later call starts from zero. The descriptor is closed before
  // the file is removed.
  Result<DownloadedFile> fail_deleting(std::string message) {
    fd_.reset();
    remove_download_artifact(partial_);
    return err(std::move(message));
  }
  // Leaves the partial file for a later run() to resume. Bytes still in the buffer are lost, but
  // that run takes its offset from the file's size, so they are simply requested again.
  Result<DownloadedFile> fail_keeping(std::string message) {
    fd_.reset();
    return err(std::move(message));
  }
  // Starts the file over, buffered bytes included. The descriptor is opened with O_APPEND, so the
  // next write lands at byte 0 without a seek; offset_ changes only once the file really is empty.
  Result<void> truncate_partial() {
    buffered_ = 0;
    if (::ftruncate(fd_.get(), 0) != 0) return err(fmt::format("重置下载临时文件失败：{}", sys_error(errno)));
    offset_ = 0;
    return {};
  }
  // The received bytes go to the partial file a buffer at a time (the client hands them
  // over in TLS records of 16 KiB).
  Result<void> flush() {
    if (buffered_ == 0) return {};
    auto written = write_all(fd_.get(), std::span<const char>(buffer_.data(), buffered_));
    // Cleared even when the write failed: the callers then end the download, so offset_ is not
    // used again.
    buffered_ = 0;
    if (!written) return err(fmt::format("写入下载数据失败：{}", written.error()));
    return {};
  }
  // One failed request or read: the next attempt after a pause, or the end once five
  // retries are spent.
  bool retries_left() const { return retries_ < kDownloadRetries; }
  void pause_before_retry() {
    restart_window();
    report(0);
    seams_.sleep(kRetryPause);
    ++retries_;
  }
  bool on_head(const HttpHead& head);
  bool on_body(std::span<const char> piece);
  Result<DownloadedFile> complete();

  const ModelDownloadClient& client_;
  const RemoteAsset& asset_;
  fs::path target_;
  fs::path partial_;
  const ModelDownloadControl& control_;
  const DownloadProgressReporter& report_;
  std::string_view message_;
  const DownloadSeams& seams_;

  UniqueFd fd_;
  std::vector<char> buffer_ = std::vector<char>(kBodyBuffer);
  std::size_t buffered_ = 0;
  std::uint64_t offset_ = 0;  // bytes received: in the partial file or in the buffer
  std::uint64_t total_ = 0;
  // Turns false on a 200 answer and stays so: later attempts ask for no range and begin from zero.
  bool range_ok_ = true;
  int retries_ = 0;
  SpeedEstimator speed_;
  Clock::time_point last_report_{};

  // What the callbacks of one attempt found.
  std::optional<Result<DownloadedFile>> ended_;  // the call ends with this
  // Set when a 206 part begins elsewhere than asked. Unlike ended_, this leads to a retry from
  // zero.
  bool range_mismatch_ = false;
};

bool DirectDownload::on_head(const HttpHead& head) {
  // A status outside 2xx is final: it is not retried, and the partial file goes.
  if (head.status < 200 || head.status > 299) {
    ended_ = fail_deleting(fmt::format("下载模型文件失败：HTTP {}", head.status_text));
    return false;
  }
  if (head.status == 200) {
    // A 200 carries the whole file from byte 0. With 60 bytes already held, appending it would put
    // those 60 bytes in twice, so the file is emptied first.
    if (offset_ > 0) {
      if (auto ok = truncate_partial(); !ok) {
        ended_ = fail_keeping(ok.error());
        return false;
      }
      restart_window();
      report(0);
    }
    // A size known from the asset stands; Content-Length only fills in an unknown one.
    if (total_ == 0) total_ = content_length(head).value_or(0);
    range_ok_ = false;
  } else if (head.status == 206) {
    const auto range = head.header("content-range");
    // A part that starts elsewhere than asked would be appended in the wrong place.
    if (range) {
      const auto start = content_range_start(*range);
      if (start && *start != offset_) {
        range_mismatch_ = true;
        return false;
      }
    }
    // The server's full length replaces the known one. Without it, Content-Length covers just the
    // part: offset 40 and length 60 give a total of 100.
    if (const auto full = range ? content_range_total(*range) : std::nullopt) {
      total_ = *full;
    } else if (const auto length = content_length(head)) {
      total_ = saturating_add(offset_, *length);
    }
  }
  return true;
}

bool DirectDownload::on_body(std::span<const char> piece) {
  // Flushed before the wait, so that what has been received is in the partial file while the
  // download is paused.
  if (control_.is_paused()) {
    if (auto ok = flush(); !ok) {
      ended_ = fail_keeping(ok.error());
      return false;
    }
  }
  if (auto ok = control_.wait_if_paused(); !ok) {
    ended_ = fail_deleting(ok.error());
    return false;
  }
  // Emptying the buffer first keeps the order: a piece too large for it is written straight to the
  // file below and must follow the earlier bytes.
  if (buffered_ + piece.size() > buffer_.size()) {
    if (auto ok = flush(); !ok) {
      ended_ = fail_keeping(ok.error());
      return false;
    }
  }
  if (piece.size() >= buffer_.size()) {
    if (auto ok = write_all(fd_.get(), piece); !ok) {
      ended_ = fail_keeping(fmt::format("写入下载数据失败：{}", ok.error()));
      return false;
    }
  } else {
    std::memcpy(buffer_.data() + buffered_, piece.data(), piece.size());
    buffered_ += piece.size();
  }
  offset_ += piece.size();
  const auto now = seams_.now();
  const std::uint64_t speed = speed_.observe(offset_, now);
  if (now - last_report_ >= kProgressInterval) report(speed);
  return true;
}

Result<DownloadedFile> DirectDownload::run() {
  if (!target_.has_parent_path()) return err(std::string("下载目标目录无效。"));
  std::error_code ec;
  fs::create_directories(target_.parent_path(), ec);
  if (ec) return err(fmt::format("创建下载目录失败：{}", system_errors::error_text(ec)));

  const auto partial_size = fs::file_size(partial_, ec);
  const bool partial_exists = !ec;
  // A leftover as large as the expected size has nothing left to request, so it is dropped: with
  // 100 bytes expected, 100 on disk start over and 60 resume at byte 60.
  if (partial_exists && asset_.size > 0 && partial_size >= asset_.size) fs::remove(partial_, ec);
  // The earlier target is removed before the transfer, so it is no longer there to fall back on
  // when the transfer fails.
  fs::remove(target_, ec);
  // Read again, as the file may just have been removed; an error means offset 0.
  offset_ = fs::file_size(partial_, ec);
  if (ec) offset_ = 0;
  total_ = asset_.size;

  fd_.reset(::open(partial_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd_.valid()) return err(fmt::format("创建下载临时文件失败：{}", sys_error(errno)));

  report(0);
  // Bytes already on disk become the estimator's base, so resuming at 60 MB does not show as a
  // burst of speed.
  restart_window();

  for (;;) {
    if (auto ok = control_.wait_if_paused(); !ok) return fail_deleting(ok.error());
    if (control_.is_cancelled()) return fail_deleting(std::string(DOWNLOAD_CANCELLED));

    // Both belong to one attempt; a mismatch left set would make the next good attempt empty the
    // file.
    range_mismatch_ = false;
    ended_.reset();
    // The offset is handed over even when it is 0; nullopt is for a server that has answered 200
    // before.
    const auto range = range_ok_ ? std::optional<std::uint64_t>(offset_) : std::nullopt;
    const auto outcome = client_.get_stream(
        asset_.url, range, [&](const HttpHead& head) { return on_head(head); },
        [&](std::span<const char> piece) { return on_body(piece); });
    // Tested before the flush and the outcome: a callback that ended the call has already closed
    // the descriptor, and its result must win over what the client reports for the aborted
    // transfer.
    if (ended_) return std::move(*ended_);
    // After this the file holds exactly offset_ bytes, which the next range request and the final
    // rename rely on.
    if (auto ok = flush(); !ok) return fail_keeping(ok.error());

    std::optional<std::string> failure;  // a failed read to retry
    if (range_mismatch_) {
      if (auto ok = truncate_partial(); !ok) return fail_keeping(ok.error());
      failure = "下载服务器返回的分段与请求不符";
    } else if (outcome.kind == HttpOutcome::Kind::no_response) {
      // Looked at first, so that a cancellation is not reported as a network failure.
      if (control_.is_cancelled()) return fail_deleting(std::string(DOWNLOAD_CANCELLED));
      if (!retries_left()) {
        return fail_keeping(fmt::format("无法下载模型文件，已自动重试 {} 次：{}", kDownloadRetries, outcome.error));
      }
      pause_before_retry();
      continue;
    } else if (outcome.kind == HttpOutcome::Kind::read_error) {
      if (control_.is_cancelled()) return fail_deleting(std::string(DOWNLOAD_CANCELLED));
      if (control_.is_paused()) {
        if (auto ok = control_.wait_if_paused(); !ok) return fail_deleting(ok.error());
      }
      failure = outcome.timed_out ? std::string("读取下载数据超时") : fmt::format("读取下载数据失败：{}", outcome.error);
    } else if (total_ > 0 && offset_ < total_) {
      // A short body from a server without ranges is final, whereas a read error from it is
      // retried from zero below.
      if (!range_ok_) return fail_deleting("下载服务器不支持断点分段读取，无法继续下载。");
      // A body that ends early is a failed read too, so a server that keeps doing it ends
      // with the retry message.
      failure = fmt::format("读取下载数据失败：连接在 {} / {} 字节处提前结束", offset_, total_);
    } else {
      // Reached once offset_ has got to total_, or with total_ 0, where a body that ended without
      // an error is taken as whole.
      return complete();
    }

    if (!retries_left()) {
      const std::string message =
          fmt::format("{}，已自动重试 {} 次，请检查网络后重试。", *failure, kDownloadRetries);
      // The partial file is kept just when a later call can resume from it.
      return range_ok_ ? fail_keeping(message) : fail_deleting(message);
    }
    if (!range_ok_) {
      // Without ranges the next answer starts at byte 0 again, so the file and offset_ have to be
      // reset beforehand.
      if (auto ok = truncate_partial(); !ok) return fail_keeping(ok.error());
    }
    pause_before_retry();
  }
}

Result<DownloadedFile> DirectDownload::complete() {
  if (control_.is_cancelled()) return fail_deleting(std::string(DOWNLOAD_CANCELLED));
  // Closed before the rename and with the result checked, since a delayed write error may first
  // show at close.
  if (const int code = fd_.close(); code != 0) return err(fmt::format("写入下载数据失败：{}", sys_error(code)));
  std::error_code ec;
  if (fs::exists(partial_, ec) && fs::exists(target_, ec)) fs::remove(target_, ec);
  fs::rename(partial_, target_, ec);
  if (ec) return err(fmt::format("重命名下载文件失败：{}", system_errors::error_text(ec)));
  if (!fs::is_regular_file(target_, ec)) return err(std::string("下载完成但目标文件不存在。"));
  const auto size = fs::file_size(target_, ec);
  if (ec) return err(fmt::format("读取下载文件大小失败：{}", system_errors::error_text(ec)));
  // Compared with the asset's own size, not total_, which the server's headers may have changed.
  if (auto ok = validate_download_size(size, asset_.size); !ok) return err(ok.error());
  // With no total known the size stands in for it, which make_progress turns into 100 percent for
  // a file that is not empty.
  report_("download", size, total_ == 0 ? size : total_, 0, message_);
  return DownloadedFile{target_, size};
}

Result<DownloadedFile> browser_download(const RemoteAsset& asset, const fs::path& target,
                                        const ModelDownloadControl& control, const DownloadProgressReporter& report,
                                        std::string_view message, const DownloadSeams& seams) {
  const auto downloads = seams.downloads_dir();
  if (!downloads) return err(std::string("无法找到默认下载目录。"));
  auto expected = browser_download_name_for_url(asset.url, target);
  if (!expected) return err(expected.error());

  const auto finished = [&](const BrowserDownloadCandidate& found) -> Result<DownloadedFile> {
    std::error_code ec;
    const auto size = fs::file_size(found.path, ec);
    if (ec) return err(fmt::format("读取浏览器下载文件大小失败：{}", system_errors::error_text(ec)));
    return DownloadedFile{found.path, size};
  };

  // A finished download already in the folder is taken without opening the browser; a numbered
  // copy will do as well.
  if (auto found = browser_download_candidate(*downloads, *expected);
      found && found->complete && fs::is_regular_file(found->path) && (asset.size == 0 || found->size >= asset.size)) {
    report("download", found->size, asset.size, 0, message);
    return finished(*found);
  }
  if (asset.url.empty()) return err(std::string("下载链接为空。"));
  if (auto opened = seams.open_browser(asset.url); !opened) return err(fmt::format("打开浏览器失败：{}", opened.error()));
  report("download", 0, asset.size, 0, message);

  SpeedEstimator speed(0, seams.now());
  // The largest size shown so far, which keeps the progress from falling when the candidate
  // changes or is missing for a poll.
  std::uint64_t largest = 0;
  std::uint64_t last_size = 0;
  auto last_change = seams.now();
  for (;;) {
    // Besides a finished file, cancellation is what ends the wait: an unreadable folder looks like
    // one without a candidate, and the polling goes on.
    if (control.is_cancelled()) return err(std::string(DOWNLOAD_CANCELLED));
    const auto found = browser_download_candidate(*downloads, *expected);
    if (!found) {
      report("download", largest, asset.size, 0, message);
    } else {
      // Capped for the display only; the completion test uses the uncapped size.
      const std::uint64_t size = asset.size > 0 ? std::min(found->size, asset.size) : found->size;
      const auto now = seams.now();
      if (found->size != last_size) {
        last_size = found->size;
        last_change = now;
      }
      largest = std::max(largest, size);
      report("download", largest, asset.size, speed.observe(size, now), message);
      // With a known size, reaching it under a finished name is enough. Without one, the file must
      // be non-empty and unchanged for 750 ms: if it last grew at 2.0 s, it passes at 2.8 s but
      // not at 2.6 s.
      const bool done = found->complete && ((asset.size > 0 && found->size >= asset.size) ||
                                            (asset.size == 0 && found->size > 0 && now - last_change >= kGrowthGap));
      if (done) return finished(*found);
    }
    seams.sleep(kBrowserPoll);
  }
}

Result<void> launch_detached(const std::vector<std::string>& argv) {
  // argv must not be empty: its first element is the program, the rest are the arguments.
  process_utils::Command command(argv.front());
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end())).outlives_window();
  return process_utils::spawn_detached(command);
}

}  // namespace

void to_json(nlohmann::json& out, const DownloadProgress& p) {
  // remaining_seconds is written even without an estimate, as null.
  out = nlohmann::json{{"feature", p.feature},
                               {"phase", p.phase},
                               {"downloaded", p.downloaded},
                               {"total", p.total},
                               {"percent", p.percent},
                               {"bytes_per_second", p.bytes_per_second},
                               {"remaining_seconds", p.remaining_seconds ? nlohmann::json(*p.remaining_seconds) : nullptr},
                               {"message", p.message}};
}

DownloadProgress make_progress(std::string_view feature, std::string_view phase, std::uint64_t downloaded,
                               std::uint64_t total, std::uint64_t bytes_per_second, std::string_view message) {
  DownloadProgress p{std::string(feature), std::string(phase), downloaded, total, 0, bytes_per_second, std::nullopt,
                     std::string(message)};
  if (total > 0) {
    // downloaded is capped at total, so the percent stays within 0 to 100. It is rounded to the
    // nearest: 1 of 3 gives 33, and 999 of 1000 gives 100 with a byte still to come.
    const double share = static_cast<double>(std::min(downloaded, total)) / static_cast<double>(total) * 100.0;
    p.percent = static_cast<std::uint8_t>(std::min(100.0, std::round(share)));
  }
  if (downloaded < total && bytes_per_second > 0) {
    const std::uint64_t left = total - downloaded;
    // Rounded up without a sum that could overflow: 10 bytes left at 4 per second give 3 seconds.
    p.remaining_seconds = left / bytes_per_second + (left % bytes_per_second != 0 ? 1 : 0);
  }
  return p;
}

DownloadProgressReporter emitting_reporter(const app_runtime::AppHandle& app, std::string feature) {
  // The lambda holds its own app and feature, so it can outlive this call. The result of emit is
  // discarded, so a failed event does not stop a download.
  return [app, feature = std::move(feature)](std::string_view phase, std::uint64_t downloaded, std::uint64_t total,
                                             std::uint64_t speed, std::string_view message) {
    nlohmann::json payload = make_progress(feature, phase, downloaded, total, speed, message);
    (void)app.emit(app_runtime::EVENT_MODEL_DOWNLOAD_PROGRESS, std::move(payload));
  };
}

DownloadProgressReporter silent_reporter() {
  return [](std::string_view, std::uint64_t, std::uint64_t, std::uint64_t, std::string_view) {};
}

void SpeedEstimator::restart(std::uint64_t count, TimePoint now) {
  rate_ = 0;
  window_start_ = now;
  window_bytes_ = count;
  last_growth_ = now;
  count_ = count;
}

std::uint64_t SpeedEstimator::observe(std::uint64_t count, TimePoint now) {
  // After a stall the old rate is dropped and the window starts anew, so the idle time does not
  // pull down the speed once growth resumes.
  if (now - last_growth_ >= kGrowthGap) {
    rate_ = 0;
    window_start_ = now;
    window_bytes_ = count;
  }
  const bool grew = count > count_;
  if (grew) {
    count_ = count;
    last_growth_ = now;
  }
  if (now - window_start_ >= kSpeedWindow) {
    const double seconds = std::chrono::duration<double>(now - window_start_).count();
    const double window_speed = count > window_bytes_ ? static_cast<double>(count - window_bytes_) / seconds : 0.0;
    // The first full window sets the rate and later ones are blended in: 10 MB/s followed by a
    // window at 20 MB/s gives 0.75 * 10 + 0.25 * 20 = 12.5 MB/s. Until that first window is full
    // the speed is 0.
    rate_ = rate_ <= 0 ? window_speed : 0.75 * rate_ + 0.25 * window_speed;
    window_start_ = now;
    window_bytes_ = count;
  }
  if (!grew && now - last_growth_ >= kGrowthGap) return 0;
  return rounded_speed(rate_);
}

DownloadSeams DownloadSeams::system() {
  return DownloadSeams{
      [] { return Clock::now(); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      [] { return platform::user_dir(platform::UserDir::Downloads); },
      [](std::string_view url) { return platform::open_external(url, launch_detached); },
  };
}

// The suffix goes after the whole name ("pack.tar.gz" becomes "pack.tar.gz.part") and the folder
// stays the same, so the final rename stays within one directory.
fs::path partial_path_for(const fs::path& target) {
  fs::path partial = target;
  partial += ".part";
  return partial;
}

Result<DownloadedFile> download_asset_to_path(bool browser_download_mode, const ModelDownloadClient& client,
                                              const RemoteAsset& asset, const fs::path& target,
                                              const ModelDownloadControl& control,
                                              const DownloadProgressReporter& report, std::string_view message,
                                              const DownloadSeams& seams) {
  // The browser way returns the path in the downloads folder; target only serves as a fallback for
  // the name, and nothing is moved there.
  if (browser_download_mode) return browser_download(asset, target, control, report, message, seams);
  DirectDownload download(client, asset, target, control, report, message, seams);
  return download.run();
}

Result<void> validate_download_size(std::uint64_t actual, std::uint64_t expected) {
  // An expected size of 0 means unknown and accepts any length.
  if (expected == 0 || expected == actual) return {};
  return err(fmt::format("{}大小不匹配。期望 {} bytes，实际 {} bytes", "模型文件", expected, actual));
}

// Reads in chunks, so memory use does not grow with the file. A failed read returns an error, not
// the digest of the part read so far.
Result<std::string> sha256_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err(fmt::format("打开下载文件失败：{}", sys_error(errno)));
  std::vector<unsigned char> buffer(kHashChunk);
  hash::Sha256Stream digest;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(fmt::format("校验读取失败：{}", sys_error(errno)));
    }
    if (n == 0) break;
    digest.update(std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hash::hex(digest.finish());
}

void remove_download_artifact(const fs::path& path) {
  std::error_code ec;
  // fs::remove returns false without an error code when the file does not exist, so ENOENT
  // supplies the reason. A failure is only logged, and callers carry on.
  if (!fs::remove(path, ec) || ec) {
    const std::string reason = ec ? system_errors::error_text(ec) : sys_error(ENOENT);
    std::fprintf(stderr, "failed to remove download artifact %s: %s\n", path.c_str(), reason.c_str());
  }
}

}  // namespace quillmar::model_download
