/*
 * Drives a speech worker from prepared command to verdict. The configure functions fill in a
 * command that a caller places in a WorkerRun; run_worker_jsonl then opens the logs, spawns the
 * process, writes its input in one go, drains its output and reaps it. Each output line passes
 * through handle_line, which writes the logs and folds the run's own events into one Outcome. Only
 * after end of output and process exit does decide weigh that Outcome against the exit status.
 * Failures travel up as ready-to-show text in Result, and the first one ends the run.
 */
#include "ai-voice-service/worker_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <system_error>

#include "ai-voice-service/service_config.h"
#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::ai_voice_service {
namespace {

namespace fs = std::filesystem;
using process_utils::ExitStatus;

constexpr std::string_view kShutdownLine = R"({"command":"shutdown"})";
constexpr std::size_t kReadBuffer = 8192;

std::string system_error(int code) { return std::error_code(code, std::generic_category()).message(); }

// Loops because write may accept only part of the bytes: if 10 are given and 4 are taken, the view
// shrinks to the remaining 6. A return of 0 is reported as EIO, since retrying it could spin
// forever.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err(system_error(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// `failure` is a format string with one {} for the system's error text; fmt::runtime is needed
// because it is not known at compile time. `mode_flags` chooses between starting the log afresh
// (O_TRUNC) and adding to it (O_APPEND). O_CLOEXEC keeps the descriptor from leaking into programs
// started later.
Result<UniqueFd> open_log(const fs::path& file, int mode_flags, std::string_view failure) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode_flags, 0666);
  if (fd < 0) return err(fmt::format(fmt::runtime(failure), system_error(errno)));
  return UniqueFd(fd);
}

std::chrono::milliseconds silence_limit() {
#ifdef QUILLMAR_TEST_HOOKS
  if (const char* ms = std::getenv(WORKER_SILENCE_ENV); ms != nullptr && *ms != '\0') {
    return std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
  }
#endif
  return WORKER_SILENCE_LIMIT;
}

// What the events of a run said.
struct Outcome {
  // Set by an "error" event; a later one replaces the text. Once set, the run fails whatever else
  // was reported.
  std::optional<std::string> error;
  bool generated = false;
};

// Expects an event already checked by belongs_to_run. Names other than "error" and "generated"
// change nothing, so progress events pass through harmlessly.
void note_event(const nlohmann::json& event, Outcome& outcome) {
  const auto name = event.find("event");
  if (name == event.end() || !name->is_string()) return;
  if (*name == "error") {
    const auto message = event.find("message");
    std::string text;
    if (message != event.end() && message->is_string()) text = text::trimmed(message->get_ref<const std::string&>());
    // A missing, non-string or blank message still has to count as an error, so it gets a general
    // text instead of an empty one.
    outcome.error = text.empty() ? std::string("AI worker 生成失败") : text;
  } else if (*name == "generated") {
    outcome.generated = true;
  }
}

// Only a string id that differs from the run's rejects an event. One without an id, such as
// {"event":"generated"}, or with a numeric id is taken as this run's.
bool belongs_to_run(const nlohmann::json& event, std::string_view request_id) {
  const auto id = event.find("request_id");
  return id == event.end() || !id->is_string() || id->get_ref<const std::string&>() == request_id;
}

struct Files {
  UniqueFd stdout_log;
  UniqueFd events;
  UniqueFd stderr_log;
};

Result<void> handle_line(std::string_view line, const WorkerRun& run, Files& files, Outcome& outcome) {
  // Checked before logging, so an invalid line ends the run without reaching either log.
  if (!utf8::is_valid(line)) return err("读取 AI worker 输出失败：stream did not contain valid UTF-8");
  // Every valid line is logged, including plain prints that are not events; the events log below
  // receives only events of this run.
  if (auto w = write_all(files.stdout_log.get(), fmt::format("{}\n", line)); !w) {
    return err(fmt::format("写入 worker stdout 日志失败：{}", w.error()));
  }
  const auto event = parse_worker_event(line);
  if (!event || !belongs_to_run(*event, run.request_id)) return {};
  if (files.events.valid()) {
    if (auto w = write_all(files.events.get(), fmt::format("{}\n", line)); !w) {
      return err(fmt::format("写入 worker events 日志失败：{}", w.error()));
    }
  }
  note_event(*event, outcome);
  return {};
}

// Reads the worker's output to its end, line by line. Silence beyond the limit kills it.
Result<void> read_output(int fd, process_utils::ChildProcess& child, const WorkerRun& run, Files& files,
                         Outcome& outcome) {
  const auto limit = silence_limit();
  // Holds the bytes after the last newline until the rest of their line arrives. With "ab\ncd"
  // read, "ab" is handled, start becomes 3 and "cd" stays for the next chunk.
  std::string pending;
  char chunk[kReadBuffer];
  for (;;) {
    pollfd watch{fd, POLLIN, 0};
    // The limit applies to each wait, not to the whole run: any bytes, even half a line, start it
    // afresh. A closed pipe also wakes poll, and the read below then returns 0.
    const int ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
    if (ready < 0 && errno == EINTR) continue;
    // The wait after the kill reaps the process, so it does not linger as a zombie.
    if (ready == 0) {
      (void)child.kill();
      (void)child.wait_status();
      return err(std::string(WORKER_TIMEOUT_MESSAGE));
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(fmt::format("读取 AI worker 输出失败：{}", system_error(errno)));
    if (n == 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (auto handled = handle_line(line, run, files, outcome); !handled) return handled;
    }
    // Erased only after the loop, because each `line` is a view into `pending`.
    pending.erase(0, start);
  }
  // A last line that ended without a newline still counts; it may be the "generated" event.
  if (!pending.empty()) {
    std::string_view line(pending);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return handle_line(line, run, files, outcome);
  }
  return {};
}

Result<Files> open_files(const WorkerRun& run) {
  std::error_code ec;
  const fs::path folder = run.stdout_log.parent_path();
  // Only the stdout log's folder is created. The other two logs need folders that exist by then,
  // since O_CREAT makes files but no directories.
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("无法创建 worker 日志目录 {}：{}", display_path(folder), ec.message()));
  Files files;
  auto out = open_log(run.stdout_log, O_TRUNC, "无法创建 worker stdout 日志：{}");
  if (!out) return err(out.error());
  files.stdout_log = std::move(*out);
  if (run.events_file) {
    // Appended to, unlike the two truncated logs, so events from earlier runs with the same path
    // are kept.
    auto events = open_log(*run.events_file, O_APPEND, "无法创建 worker events 日志：{}");
    if (!events) return err(events.error());
    files.events = std::move(*events);
  }
  auto errors = open_log(run.stderr_log, O_TRUNC, "无法创建 worker stderr 日志：{}");
  if (!errors) return err(errors.error());
  files.stderr_log = std::move(*errors);
  return files;
}

// The order matters: the worker's own error text wins over everything, even exit code 0. Success
// needs both a "generated" event and a normal exit with code 0; "generated" followed by exit code
// 1 is reported as an abnormal exit.
Result<void> decide(const Outcome& outcome, const ExitStatus& status, const WorkerRun& run) {
  if (outcome.error) return err(*outcome.error);
  if (outcome.generated && !status.signaled && status.code == 0) return {};
  const std::string crashed = status.signaled ? "（进程崩溃）" : "";
  const std::string logs = fmt::format("{} 和 {}", display_path(run.stdout_log), display_path(run.stderr_log));
  if (outcome.generated) {
    return err(fmt::format("AI worker 生成完成但退出状态异常：{}{}。请查看日志：{}", exit_status_text(status), crashed, logs));
  }
  return err(fmt::format("AI worker 未返回 generated 事件，退出状态：{}{}。请查看日志：{}", exit_status_text(status), crashed,
                         logs));
}

// The returned views point into `text`, which must outlive them. A final newline adds no empty
// line: "a\r\n\nb\n" gives "a", "" and "b". The '\r' is dropped only where a '\n' followed it.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> read_text(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // n is 0 only when the loop reached the end of the file, so a read that failed midway yields
  // nothing rather than a partial text.
  if (n != 0 || !utf8::is_valid(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

process_utils::Command voxcpm_python_command(const fs::path& interpreter) { return process_utils::Command(interpreter); }

void apply_packaged_python_home(process_utils::Command& command, const fs::path& root) {
  std::error_code ec;
  // A virtual environment takes priority even if runtime/python exists too: it finds its base
  // installation by itself, and PYTHONHOME would override that. The check follows symlinks, so a
  // linked python3 counts, while a dangling link does not.
  for (const char* venv : {".venv-mlx/bin/python3", ".venv/bin/python3", "runtime/python/venv/bin/python3"}) {
    if (fs::is_regular_file(root / venv, ec)) {
      command.env_remove("PYTHONHOME");
      return;
    }
  }
  if (fs::is_directory(root / "runtime/python", ec)) {
    command.env("PYTHONHOME", (root / "runtime/python").string());
  } else {
    command.env_remove("PYTHONHOME");
  }
}

void configure_speech_command(process_utils::Command& command, const fs::path& root, const fs::path& worker,
                              const fs::path& model_dir) {
  const std::string cache = (root / ".hf-cache").string();
  // Removing PYTHONPATH keeps the service's own module path out of the worker, and the token
  // variable is not passed on. Unbuffered output matters to read_output: lines held in Python's
  // buffer would look like silence.
  command.env_remove("PYTHONPATH")
      .env_remove(std::string(TOKEN_ENV))
      .env("PYTHONNOUSERSITE", "1")
      .env("PYTHONUNBUFFERED", "1")
      .env("TOKENIZERS_PARALLELISM", "false")
      .env("PYTORCH_ENABLE_MPS_FALLBACK", "1")
      .env("HF_HOME", cache)
      .env("HF_HUB_CACHE", cache)
      .env("TRANSFORMERS_CACHE", cache)
      .current_dir(root)
      .arg(worker.string())
      .arg("--model-dir")
      .arg(model_dir.string());
  apply_packaged_python_home(command, root);
}

void configure_indextts2_command(process_utils::Command& command, const fs::path& root, const fs::path& worker,
                                 const fs::path& model_dir) {
  std::error_code ec;
  // A cache inside the model folder is preferred. The hub is set offline below, so whatever the
  // worker loads through it must already be in the chosen cache.
  const fs::path cache = fs::is_directory(model_dir / "hf_cache", ec) ? model_dir / "hf_cache" : root / ".hf-cache";
  command.env("PYTHONPATH", model_dir.string())
      .env_remove(std::string(TOKEN_ENV))
      .env("PYTHONNOUSERSITE", "1")
      .env("PYTHONUNBUFFERED", "1")
      .env("TOKENIZERS_PARALLELISM", "false")
      .env("HF_HUB_OFFLINE", "1")
      .env("TRANSFORMERS_OFFLINE", "1")
      .env("HF_HOME", cache.string())
      .env("HF_HUB_CACHE", cache.string())
      .env("TRANSFORMERS_CACHE", cache.string())
      .current_dir(root)
      .arg(worker.string())
      .arg("--model-dir")
      .arg(model_dir.string());
  apply_packaged_python_home(command, root);
}

Result<void> run_worker_jsonl(WorkerRun run) {
  auto files = open_files(run);
  if (!files) return err(files.error());
  // Must precede the spawn, with the log still open, so that the child's stderr goes to the file.
  run.process.stderr_fd(files->stderr_log.get());
  auto child = process_utils::spawn(run.process, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Inherit);
  if (!child) return err(fmt::format("启动 AI worker 失败：{}", child.error()));
  UniqueFd input(child->take_stdin());
  if (!input.valid()) return err("无法打开 AI worker stdin");
  // Indent -1 keeps the JSON on one line, as the protocol needs, and newlines inside strings are
  // escaped. The replace handler swaps invalid UTF-8 for U+FFFD, where the default would throw.
  // The shutdown line follows at once because `input` stays open until the function returns, so
  // the worker gets no end of input to stop at.
  const std::string lines = fmt::format("{}\n{}\n", run.command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                        kShutdownLine);
  if (auto w = write_all(input.get(), lines); !w) return err(fmt::format("写入 AI worker 请求失败：{}", w.error()));
  UniqueFd output(child->take_stdout());
  if (!output.valid()) return err("无法打开 AI worker stdout");
  Outcome outcome;
  if (auto read = read_output(output.get(), *child, run, *files, outcome); !read) return read;
  // Reaped only after the output is drained: a worker blocked on a full pipe would never exit.
  auto status = child->wait_status();
  if (!status) return err(fmt::format("等待 AI worker 退出失败：{}", status.error()));
  if (status->signaled) {
    // Written to the service's own stderr as an extra; a failed write is ignored, and decide still
    // returns the run's error.
    const std::string report = crash_report(run.request_id, *status, run.stdout_log, run.stderr_log);
    (void)write_all(STDERR_FILENO, report);
  }
  return decide(outcome, *status, run);
}

std::optional<nlohmann::json> parse_worker_event(std::string_view line) {
  // Exceptions are off, so a line that is not JSON comes back as discarded. Valid JSON such as 42
  // is also turned away, as it is no object.
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object() || !value.contains("event")) return std::nullopt;
  return value;
}

Result<void> ensure_generated_output(const fs::path& output) {
  struct stat info {};
  // lstat does not follow links, so a symlink at the output path is refused even when it points to
  // a regular file.
  if (::lstat(output.c_str(), &info) != 0) {
    return err(fmt::format("AI worker 未产生输出文件：{} ({})", display_path(output), system_error(errno)));
  }
  if (!S_ISREG(info.st_mode)) return err(fmt::format("AI worker 未产生输出文件：{}", display_path(output)));
  return {};
}

std::string exit_status_text(const ExitStatus& status) {
  if (!status.signaled) return fmt::format("exit status: {}", status.code);
  std::string text = fmt::format("signal: {}", status.signal);
  // sigabbrev_np gives the name without its prefix ("SEGV") and null for an unknown signal, which
  // then shows as a bare number.
  if (const char* name = ::sigabbrev_np(status.signal)) text += fmt::format(" (SIG{})", name);
  if (status.core_dumped) text += " (core dumped)";
  return text;
}

std::string crash_report(std::string_view request_id, const ExitStatus& status, const fs::path& stdout_log,
                         const fs::path& stderr_log) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  // The remainder below one second, padded to nine digits in the report: 5 ms past the second
  // prints as .005000000.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
  std::string report = fmt::format(
      "[CRASH] AI worker 崩溃（进程被信号终止）\n请求 ID: {}\n退出状态: {}\nstdout 日志: {}\nstderr 日志: {}\n时间: {}.{:09}\n\n",
      request_id, exit_status_text(status), display_path(stdout_log), display_path(stderr_log), seconds.count(),
      nanos.count());
  const auto text = read_text(stderr_log);
  // An unreadable, non-UTF-8 or empty stderr log does not cost the report; its heading part is
  // returned alone.
  if (!text) return report;
  const auto lines = text_lines(*text);
  const std::size_t count = std::min<std::size_t>(lines.size(), 100);
  if (count == 0) return report;
  report += fmt::format("[CRASH] stderr 最后 {} 行:\n", count);
  // With 250 lines, count is 100 and i runs from 150 to 249.
  for (std::size_t i = lines.size() - count; i < lines.size(); ++i) report += fmt::format("  {}\n", lines[i]);
  return report;
}

}  // namespace quillmar::ai_voice_service
