#include "core/dsp_rack/plugin_host_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"

namespace quillmar::dsp_rack_commands {

namespace fs = std::filesystem;

namespace {

using system_errors::errno_text;

// Opens the entry itself: a link is opened as a link (and then refused), a FIFO is not
// waited on, and the descriptor can be started without reading the file again by name.
UniqueFd open_entry(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)); }

bool owner_is_trusted(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// Why the entry fails the rule, or nothing when it passes.
std::optional<std::string> rule_failure(const struct stat& st, bool folder) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return std::string(folder ? "not a folder" : "not a regular file");
  if ((st.st_mode & S_IWOTH) != 0) return std::string("writable by every user");
  if (!owner_is_trusted(st)) return std::string("owned by another user");
  return std::nullopt;
}

bool fd_is_trusted_helper(int fd) {
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  return !rule_failure(st, false).has_value();
}

// Both output pipes of one helper run, drained on the calling thread while the helper runs:
// each wait polls the pipes and the helper's process descriptor together, so output is
// read as it comes (a helper filling one pipe never stalls) and the helper's end wakes the
// wait at once. Reading on this thread rather than on two reader threads keeps a run's
// cost within a tenth of a millisecond of a shell starting the helper.
class PipeDrain {
 public:
  PipeDrain(int out_fd, int err_fd, pid_t pid)
      : fds_{out_fd, err_fd}, pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

  // The stream went past its bound; what came after the bound was read and dropped.
  bool cut(std::size_t index) const { return cut_[index]; }

  // Reads what is there, waiting at most `limit` for output or the helper's end.
  void pump(std::chrono::milliseconds limit) { wait_and_read(static_cast<int>(limit.count()), true); }
  // Reads both pipes to their end, or until `deadline`: a process the helper left behind
  // may hold them open long after the helper itself has ended.
  void finish(std::chrono::steady_clock::time_point deadline) {
    while (open_[0] || open_[1]) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      wait_and_read(static_cast<int>(std::min<std::int64_t>(left.count(), 1000)), false);
    }
  }

  // The stream's bytes, or "<label>: <reason>" when reading it failed.
  Result<std::string> take(std::size_t index, std::string_view label) {
    if (errors_[index]) return err(fmt::format("{}: {}", label, *errors_[index]));
    return std::move(bytes_[index]);
  }

 private:
  void wait_and_read(int timeout_ms, bool with_end) {
    pollfd entries[3];
    int which[3];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!open_[i]) continue;
      entries[count] = {fds_[i], POLLIN, 0};
      which[count++] = i;
    }
    if (with_end && pidfd_.valid()) {
      entries[count] = {pidfd_.get(), POLLIN, 0};
      which[count++] = -1;
    }
    if (count == 0) {
      if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return;
    }
    const int ready = ::poll(entries, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) return;
      const std::string reason = errno_text(errno);
      for (int i = 0; i < 2; ++i) {
        if (open_[i]) fail(i, reason);
      }
      return;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (which[k] < 0 || entries[k].revents == 0) continue;
      read_once(which[k]);
    }
  }

  void read_once(int i) {
    char buffer[65536];
    const ssize_t got = ::read(fds_[i], buffer, sizeof buffer);
    if (got > 0) {
      // Kept up to the bound, drained beyond it: a helper filling a pipe never stalls, and
      // a plug-in printing without end costs no memory.
      const std::size_t room = kLimits[i] - std::min(kLimits[i], bytes_[i].size());
      const std::size_t keep = std::min(room, static_cast<std::size_t>(got));
      bytes_[i].append(buffer, keep);
      if (keep < static_cast<std::size_t>(got)) cut_[i] = true;
    } else if (got == 0) {
      open_[i] = false;
    } else if (errno != EINTR && errno != EAGAIN) {
      fail(i, errno_text(errno));
    }
  }

  void fail(int i, std::string reason) {
    errors_[i] = std::move(reason);
    open_[i] = false;
  }

  static constexpr std::size_t kLimits[2] = {PLUGIN_HOST_STDOUT_LIMIT, PLUGIN_HOST_STDERR_LIMIT};
  int fds_[2];
  bool open_[2] = {true, true};
  bool cut_[2] = {false, false};
  std::string bytes_[2];
  std::optional<std::string> errors_[2];
  UniqueFd pidfd_;
};

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto decoded = utf8::decode_at(bytes, i);
    if (!decoded.valid) return i;
    i += decoded.length;
  }
  return std::nullopt;
}

bool elapsed_beyond(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds limit) {
  return std::chrono::steady_clock::now() - start > limit;
}

}  // namespace

bool plugin_host_is_trusted(const fs::path& path) {
  UniqueFd fd = open_entry(path);
  return fd_is_trusted_helper(fd.get());
}

Result<UniqueFd> open_trusted_plugin_host(const fs::path& path) {
  UniqueFd fd = open_entry(path);
  if (!fd.valid()) return err(errno_text(errno));
  if (!fd_is_trusted_helper(fd.get())) return err(fmt::format("{} is not a trusted helper", path.string()));
  return fd;
}

std::optional<fs::path> locate_plugin_host(const HelperLocator& locate) {
  return locate ? locate() : plugin_host_executable_path();
}

std::vector<fs::path> plugin_host_candidates_beside(const fs::path& executable) {
  if (!executable.has_parent_path()) return {};
  const fs::path folder = executable.parent_path();
  return {(folder / PLUGIN_HOST_FILE_NAME).lexically_normal(),
          (folder / PLUGIN_HOST_INSTALLED_FOLDER / PLUGIN_HOST_FILE_NAME).lexically_normal()};
}

std::optional<fs::path> plugin_host_path_beside(const fs::path& executable) {
  for (const fs::path& candidate : plugin_host_candidates_beside(executable)) {
    if (plugin_host_is_trusted(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {

std::optional<fs::path> running_executable() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return std::nullopt;
  return executable;
}

}  // namespace

std::optional<fs::path> plugin_host_executable_path() {
  const auto executable = running_executable();
  return executable ? plugin_host_path_beside(*executable) : std::nullopt;
}

std::vector<fs::path> plugin_host_candidates() {
  const auto executable = running_executable();
  return executable ? plugin_host_candidates_beside(*executable) : std::vector<fs::path>{};
}

bool signature_required() {
  const char* value = std::getenv(std::string(REQUIRE_SIGNATURE_ENV).c_str());
  if (value == nullptr || !utf8::is_valid(value)) return false;
  return text::trim_unicode_white_space(value) == "1";
}

Result<void> verify_vst3_signature(const fs::path& bundle) {
  if (!signature_required()) return ok();
  const auto refuse = [&](const fs::path& file, std::string_view rule) {
    return err(user_text::say_filled("插件代码签名校验失败(可能被篡改),拒绝加载:{}({})",
                                     {bundle.string(), fmt::format("{}: {}", file.string(), rule)}));
  };
  struct stat st{};
  if (::lstat(bundle.c_str(), &st) != 0) return refuse(bundle, fmt::format("cannot be read: {}", errno_text(errno)));
  if (S_ISREG(st.st_mode)) {
    // The older single-file layout: the bundle is the shared object.
    if (auto failure = rule_failure(st, false)) return refuse(bundle, *failure);
    return ok();
  }
  if (auto failure = rule_failure(st, true)) return refuse(bundle, *failure);
  const fs::path contents = bundle / "Contents" / "x86_64-linux";
  const fs::path library = contents / (bundle.stem().string() + ".so");
  for (const auto& [entry, folder] : {std::pair{contents, true}, std::pair{library, false}}) {
    struct stat entry_st{};
    if (::lstat(entry.c_str(), &entry_st) != 0) return refuse(entry, fmt::format("cannot be read: {}", errno_text(errno)));
    if (auto failure = rule_failure(entry_st, folder)) return refuse(entry, *failure);
  }
  return ok();
}

std::string exit_status_text(const process_utils::ExitStatus& status) {
  if (!status.signaled) return fmt::format("exit status: {}", status.code);
  const char* abbreviation = ::sigabbrev_np(status.signal);
  std::string text = abbreviation != nullptr ? fmt::format("signal: {} (SIG{})", status.signal, abbreviation)
                                             : fmt::format("signal: {}", status.signal);
  if (status.core_dumped) text += " (core dumped)";
  return text;
}

Result<std::string> run_plugin_host(const fs::path& helper, const std::vector<std::string>& arguments) {
  return run_plugin_host(helper, arguments, PLUGIN_HOST_TIME_LIMIT);
}

std::expected<PluginHostOutcome, PluginHostRunFailure> run_plugin_host_outcome(
    const fs::path& helper, const std::vector<std::string>& arguments, std::chrono::nanoseconds limit,
    std::chrono::milliseconds poll, const std::atomic<bool>* cancel) {
  const auto fail = [](PluginHostRunStep step, std::string reason) {
    return std::unexpected(PluginHostRunFailure{step, std::move(reason)});
  };
  // The file that passes the check is the file that runs: one open, checked and started.
  UniqueFd executable = open_entry(helper);
  if (!executable.valid()) return fail(PluginHostRunStep::Start, errno_text(errno));
  if (!fd_is_trusted_helper(executable.get())) {
    return fail(PluginHostRunStep::Start, fmt::format("{} is not a trusted helper", helper.string()));
  }
  process_utils::Command command(helper);
  command.args(arguments).executable_fd(executable.get());
  process_utils::strip_sensitive_helper_env(command);
  auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Pipe);
  executable.reset();
  if (!child) return fail(PluginHostRunStep::Start, child.error());

  PipeDrain pipes(child->stdout_fd(), child->stderr_fd(), child->pid());

  const auto start = std::chrono::steady_clock::now();
  PluginHostOutcome outcome;
  for (;;) {
    auto polled = child->try_wait();
    if (!polled) return fail(PluginHostRunStep::Wait, polled.error());
    if (*polled) {
      outcome.status = **polled;
      break;
    }
    const bool cancelled = cancel != nullptr && cancel->load();
    if (cancelled || elapsed_beyond(start, limit)) {
      (void)child->kill();
      auto reaped = child->wait_status();
      if (!reaped) return fail(PluginHostRunStep::CollectTimedOut, reaped.error());
      outcome.status = *reaped;
      outcome.timed_out = !cancelled;
      outcome.cancelled = cancelled;
      break;
    }
    pipes.pump(poll);
  }

  // What the helper wrote before it ended can be read at once; a process it left behind
  // holding the pipes is given one second, and what it writes later is not the answer.
  pipes.finish(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  auto out = pipes.take(0, "stdout");
  if (!out) return fail(PluginHostRunStep::ReadOutput, out.error());
  auto error_output = pipes.take(1, "stderr");
  if (!error_output) return fail(PluginHostRunStep::ReadOutput, error_output.error());
  outcome.stdout_bytes = std::move(*out);
  outcome.stderr_bytes = std::move(*error_output);
  outcome.stdout_cut = pipes.cut(0);
  outcome.stderr_cut = pipes.cut(1);
  return outcome;
}

Result<std::string> run_plugin_host(const fs::path& helper, const std::vector<std::string>& arguments,
                                    std::chrono::nanoseconds limit) {
  auto run = run_plugin_host_outcome(helper, arguments, limit, PLUGIN_HOST_POLL_INTERVAL);
  if (!run) {
    switch (run.error().step) {
      case PluginHostRunStep::Start: return err("failed to start plugin host sidecar: " + run.error().reason);
      case PluginHostRunStep::Wait: return err("failed to wait for plugin host sidecar: " + run.error().reason);
      case PluginHostRunStep::CollectTimedOut:
        return err("failed to collect timed-out plugin host: " + run.error().reason);
      case PluginHostRunStep::ReadOutput: return err("failed to read plugin host " + run.error().reason);
    }
  }
  const std::string stderr_text = utf8::to_valid(run->stderr_bytes);
  if (run->timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
    return err(fmt::format("plugin host timed out after {}s: {}", seconds, text::trim_unicode_white_space(stderr_text)));
  }
  const process_utils::ExitStatus& status = run->status;
  if (!status.signaled && status.code == 0) {
    // No answer is that long: what filled the bound is not one.
    if (run->stdout_cut) return err(fmt::format("plugin host stdout exceeds {} bytes", PLUGIN_HOST_STDOUT_LIMIT));
    if (auto at = first_invalid_utf8(run->stdout_bytes)) {
      return err(fmt::format("plugin host stdout is not UTF-8: invalid utf-8 sequence from index {}", *at));
    }
    return std::move(run->stdout_bytes);
  }
  const std::string stdout_text = utf8::to_valid(run->stdout_bytes);
  const std::string_view out_trimmed = text::trim_unicode_white_space(stdout_text);
  const std::string_view err_trimmed = text::trim_unicode_white_space(stderr_text);
  return err(fmt::format("plugin host exited with {}: {}{}{}", exit_status_text(status), out_trimmed,
                         !out_trimmed.empty() && !err_trimmed.empty() ? " / " : "", err_trimmed));
}

void wait_with_timeout_or_kill(process_utils::ChildProcess& child, std::chrono::nanoseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto polled = child.try_wait();
    if (!polled || *polled) return;
    if (elapsed_beyond(start, limit)) {
      (void)child.kill();
      (void)child.wait_status();
      return;
    }
    child.await_end(PLUGIN_HOST_POLL_INTERVAL);
  }
}

}  // namespace quillmar::dsp_rack_commands
