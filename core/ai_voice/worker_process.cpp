/*
 * Builds the Python command lines of the workers, starts them on pipes, reads their output and
 * ends them. A start runs from the inspection through the logs folder, the script and the error
 * log to the spawn; build_worker_process then keeps the input pipe and gives the output pipe to a
 * reader thread. The reader copies each line to a log, emits progress and sends events into a
 * channel, which closes when the reader ends. terminate_worker needs the opposite order: close the
 * input, see the process ended, and only then join the reader.
 */
#include "core/ai_voice/worker_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/worker_scripts.h"
#include "core/base/fatal_error.h"
#include "core/base/system_errors.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/runtime/chip_family.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using process_utils::ChildProcess;
using process_utils::Command;
using quillmar_core::MacChipFamily;
using user_text::fill;

namespace {

constexpr std::size_t kReadBuffer = 8192;

// Calls `on_line` with each line of the output (without "\n" or "\r\n") until the output
// ends, a read fails or a line is not UTF-8.
template <typename OnLine>
void read_lines(int fd, OnLine&& on_line) {
  std::vector<char> buffer(kReadBuffer);
  // Holds the part of a line that a read ended in. Reads of "ab" and then "c\nd" deliver "abc" and
  // keep "d" for the next read or the end.
  std::string pending;
  auto deliver = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Checked on whole lines, not on buffers, because a read may end in the middle of a multi-byte
    // character.
    if (!utf8::is_valid(line)) return false;
    on_line(line);
    return true;
  };
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the output and a negative count a failed read; both still deliver the
    // pending rest below.
    if (got <= 0) break;
    std::size_t start = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      if (buffer[i] != '\n') continue;
      pending.append(buffer.data() + start, i - start);
      start = i + 1;
      // The exchange empties pending before the callback runs, so the next line starts from
      // nothing.
      if (!deliver(std::exchange(pending, {}))) return;
    }
    pending.append(buffer.data() + start, static_cast<std::size_t>(got) - start);
  }
  // A last line without a newline still counts, for instance when the process ended in the middle
  // of its output.
  if (!pending.empty()) (void)deliver(std::move(pending));
}

// The log the reader copies every line into; none when it cannot be opened.
UniqueFd open_stdout_log(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// Does nothing without a log, so the readers need not check whether it opened. The loop carries on
// after a short write, which would otherwise cut the line.
void append_log_line(const UniqueFd& log, std::string_view line) {
  if (!log.valid()) return;
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(log.get(), text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // a log that cannot be written is not the worker's problem
    done += static_cast<std::size_t>(wrote);
  }
}

// Owns the sender. When this returns, the sender is destroyed and the channel closes, which is how
// a wait learns that no more events will come.
void run_persistent_reader(fs::path log_path, UniqueFd output, app_runtime::AppHandle app,
                           Sender<AiVoiceWorkerEvent> events) {
  UniqueFd log = open_stdout_log(log_path);
  read_lines(output.get(), [&](const std::string& line) { handle_worker_output_line(log, app, line, &events); });
}

// Passes no channel: lines still reach the log, the progress event and the perf output, but nobody
// waits for their events.
void run_one_shot_reader(fs::path log_path, UniqueFd output, app_runtime::AppHandle app) {
  UniqueFd log = open_stdout_log(log_path);
  read_lines(output.get(), [&](const std::string& line) { handle_worker_output_line(log, app, line, nullptr); });
}

// Takes the body by forwarding, so it may own move-only things such as a descriptor. There is no
// return after the catch, so fatal_error must not come back.
template <typename Body>
std::thread start_thread(Body&& body) {
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error&) {
    fatal_error("failed to spawn AI voice worker thread");
  }
}

// One write of all bytes past interruptions, with SIGPIPE blocked on this thread so a
// closed pipe is an EPIPE error; a SIGPIPE the write raised is taken back before the mask
// is restored.
Result<void> write_without_sigpipe(int fd, std::string_view bytes) {
  // A worker whose input has been closed ends up here and gets a plain "bad descriptor" error
  // instead of a system call.
  if (fd < 0) return err(system_errors::errno_text(EBADF));
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t before;
  // Blocking on this thread is enough, since the SIGPIPE of a write goes to the thread that wrote.
  // The old mask is kept for the restore.
  pthread_sigmask(SIG_BLOCK, &pipe_set, &before);
  int error = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      error = errno;
      break;
    }
    // A pipe may take only part of the bytes; the loop goes on from where it stopped.
    done += static_cast<std::size_t>(wrote);
  }
  // If SIGPIPE was already blocked before, a pending one is left alone, because it may belong to
  // the caller and would not be delivered by the restore anyway.
  if (error == EPIPE && !sigismember(&before, SIGPIPE)) {
    // A zero timeout takes a pending signal or returns at once. Left pending, it would be
    // delivered when the mask is restored and by default end the program.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error != 0) return err(system_errors::errno_text(error));
  return ok();
}

// Only names the folder for this chip; whether it exists is for the caller to check.
std::optional<fs::path> platform_python_home(const fs::path& engine_dir) {
  switch (quillmar_core::mac_chip_family()) {
    case MacChipFamily::AppleSilicon:
      return engine_dir / "runtime/macos-arm64/python";
    case MacChipFamily::Intel:
      return engine_dir / "runtime/macos-x64/python";
    case MacChipFamily::Other:
      break;
  }
  return std::nullopt;
}

bool is_folder(const fs::path& path) {
  // The error_code form makes a missing or unreadable path count as no folder instead of throwing.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

void handle_worker_output_line(const UniqueFd& log, const app_runtime::AppHandle& app, std::string_view line,
                               const Sender<AiVoiceWorkerEvent>* events) {
  // Logged first and unconditionally, so the log also holds lines that are not events, such as a
  // Python traceback printed to the output.
  append_log_line(log, line);
  // The line is parsed once for its progress, its perf line and its event, in that order.
  WorkerLineReadings readings = read_worker_line(line);
  if (readings.progress) (void)app.emit(app_runtime::EVENT_AI_VOICE_PROGRESS, *readings.progress);
  // A receiver that has gone is no reason to stop copying the log.
  if (events != nullptr && readings.event) (void)events->try_send(std::move(*readings.event));
}

namespace {

// Joins the reader, unless the reader itself is the thread ending the worker: it held the
// last handle of the program (the window already gone) and drops the worker on its way
// out, so it is let go to finish instead of joining itself.
void end_reader(std::optional<std::thread>& reader) {
  // An absent or already joined reader is left alone, so worker_is_running and terminate_worker
  // may both call this for the same worker.
  if (!reader || !reader->joinable()) return;
  if (reader->get_id() == std::this_thread::get_id()) {
    reader->detach();
  } else {
    reader->join();
  }
}

}  // namespace

AiVoiceWorkerProcess::~AiVoiceWorkerProcess() {
  // Destroying a joinable std::thread would end the whole program, so a worker still holding a
  // process or a reader is shut down here first. One with neither has nothing to end.
  if (child.pid() > 0 || (reader && reader->joinable())) terminate_worker(*this);
}

Result<AiVoiceWorkerProcess> build_worker_process(ChildProcess child, const fs::path& stdout_log,
                                                  const app_runtime::AppHandle& app) {
  // Both pipe ends are taken out before the child is moved into the worker; from here the worker
  // owns the input and the reader thread owns the output.
  UniqueFd input(child.take_stdin());
  if (!input.valid()) return err("无法打开 AI 服务输入通道");
  UniqueFd output(child.take_stdout());
  if (!output.valid()) return err("无法打开 AI 服务输出通道");
  // Unbounded, so the reader does not block when nobody is receiving; otherwise the pipe could
  // fill up and stall the worker.
  auto [sender, receiver] = unbounded_channel<AiVoiceWorkerEvent>();
  AiVoiceWorkerProcess worker;
  worker.child = std::move(child);
  worker.stdin = std::move(input);
  // Shared, so a wait can hold on to the receiver without holding the worker's lock.
  worker.events = std::make_shared<AiVoiceWorkerEvents>();
  worker.events->receiver = std::move(receiver);
  worker.reader = start_thread([log = stdout_log, out = std::move(output), app, send = std::move(sender)]() mutable {
    run_persistent_reader(std::move(log), std::move(out), std::move(app), std::move(send));
  });
  // The start counts as the first activity, so a new worker does not look idle.
  worker.last_activity = std::chrono::steady_clock::now();
  return worker;
}

// The caller owns the returned thread and has to join or detach it before letting it go.
std::thread spawn_one_shot_output_reader(const fs::path& stdout_log, UniqueFd output,
                                         const app_runtime::AppHandle& app) {
  return start_thread([log = stdout_log, out = std::move(output), app]() mutable {
    run_one_shot_reader(std::move(log), std::move(out), std::move(app));
  });
}

Command voxcpm_python_command(const fs::path& python) {
  // The interpreter is started itself: the pack's own Python is built for this machine.
  Command command(python);
  // Comes before the settings of this and the calling functions, so what it strips cannot take
  // away what they add.
  process_utils::strip_sensitive_helper_env(command);
  command.env("HF_HUB_OFFLINE", "1").env("TRANSFORMERS_OFFLINE", "1");
  return command;
}

// Call this after the other environment settings, since it overrides PYTHONNOUSERSITE either way.
// On Apple silicon "runtime/macos-arm64/python" is used if it is a folder, else "runtime/python".
void apply_packaged_python_home(Command& command, const fs::path& engine_dir) {
  fs::path candidate = engine_dir / "runtime/python";
  if (auto platform = platform_python_home(engine_dir); platform && is_folder(*platform)) candidate = *platform;
  if (is_folder(candidate)) {
    command.env("PYTHONHOME", candidate.string()).env("PYTHONNOUSERSITE", "1");
  } else {
    // With no packaged Python, an inherited PYTHONHOME must not reach the interpreter, which would
    // look for its standard library there.
    command.env_remove("PYTHONHOME").env_remove("PYTHONNOUSERSITE");
  }
}

process_utils::Command engine_python_command(const std::filesystem::path& python,
                                             const std::filesystem::path& engine_dir, std::vector<std::string> args) {
  process_utils::Command command = voxcpm_python_command(python);
  const std::string cache = (engine_dir / ".hf-cache").string();
  command.current_dir(engine_dir);
  command.args(args);
  // PYTHONUNBUFFERED matters for the line protocol: Python buffers output to a pipe in blocks, so
  // events would otherwise arrive late. The MPS fallback lets PyTorch run operations the GPU
  // backend lacks on the CPU.
  command.env_remove("PYTHONPATH")
      .env_remove("QUILLMAR_AI_VOICE_SERVICE_TOKEN")
      .env("PYTHONNOUSERSITE", "1")
      .env("PYTHONUNBUFFERED", "1")
      .env("TOKENIZERS_PARALLELISM", "false")
      .env("PYTORCH_ENABLE_MPS_FALLBACK", "1")
      .env("HF_HOME", cache)
      .env("HF_HUB_CACHE", cache)
      .env("TRANSFORMERS_CACHE", cache);
  return command;
}

process_utils::Command recogniser_python_command(const std::filesystem::path& python,
                                                 const std::filesystem::path& engine_dir, std::string_view script,
                                                 std::vector<std::string> args) {
  // "-c" and the script text go in front, so args {"a.wav"} run as python -c <script> a.wav and
  // the script finds "a.wav" in sys.argv[1].
  args.insert(args.begin(), {"-c", std::string(script)});
  process_utils::Command command = engine_python_command(python, engine_dir, std::move(args));
  command.env("TRANSFORMERS_VERBOSITY", "error").env("HF_HUB_OFFLINE", "1").env("TRANSFORMERS_OFFLINE", "1");
  apply_packaged_python_home(command, engine_dir);
  return command;
}

// Gives the folder that has to be on PYTHONPATH for the source package to be importable: the
// parent of the package folder, so "/e/src/voxcpm" gives "/e/src". Nothing is returned when there
// is no source folder.
std::optional<fs::path> voxcpm_mps_pythonpath(const fs::path& engine_dir) {
  auto source = voxcpm_mps_runtime_source_dir(engine_dir);
  if (!source || !source->has_parent_path()) return std::nullopt;
  // Normalised on both sides because the comparison below is on the text of the paths: "a/./b" and
  // "a/b" have to match. Links are not resolved.
  const fs::path own = source->lexically_normal();
  for (const char* package : {"runtime/python/lib/python3.11/site-packages/voxcpm",
                              "runtime/macos-arm64/python/lib/python3.11/site-packages/voxcpm",
                              "runtime/macos-x64/python/lib/python3.11/site-packages/voxcpm"}) {
    // The pack's own site-packages copy is found by its interpreter without help, so it needs no
    // PYTHONPATH.
    if (own == (engine_dir / package).lexically_normal()) return std::nullopt;
  }
  return source->parent_path();
}

// More than a question: once the process is not running, it also ends the reader and may block
// until that thread has read the rest of the output. A failed look at the process counts as not
// running.
bool worker_is_running(AiVoiceWorkerProcess& worker) {
  if (worker.child.pid() > 0) {
    auto state = worker.child.try_wait();
    if (state && !state->has_value()) return true;
  }
  end_reader(worker.reader);
  return false;
}

// The newline goes out in the same call as the text, as the worker reads by lines. The text must
// hold no newline of its own, or it would arrive as two lines.
Result<void> write_worker_line(AiVoiceWorkerProcess& worker, std::string_view line) {
  std::string text(line);
  text += '\n';
  return write_without_sigpipe(worker.stdin.get(), text);
}

// Needs exclusive use of the worker. The two writes ignore their results, since a worker that has
// already gone fails them and is handled by the steps below.
void terminate_worker(AiVoiceWorkerProcess& worker) {
  (void)write_without_sigpipe(worker.stdin.get(), SHUTDOWN_LINE);
  (void)write_without_sigpipe(worker.stdin.get(), "\n");
  worker.stdin.reset();  // end of input also ends a worker that missed the line
  if (worker.child.pid() > 0) {
    worker.child.await_end(std::chrono::duration_cast<std::chrono::milliseconds>(SHUTDOWN_GRACE));
    auto state = worker.child.try_wait();
    // Still running after the grace time, or its state cannot be read: it is killed, and the wait
    // after the kill collects it so that no zombie stays behind.
    if (!state || !state->has_value()) {
      (void)worker.child.kill();
      (void)worker.child.wait_status();
    }
  }
  // Last, because the reader goes on until the output closes; joining it while the process still
  // runs could block for as long as the worker lives.
  end_reader(worker.reader);
}

namespace {

// Steps 1 to 3 of the start: the inspection and what it must have found.
Result<AiVoiceEngineStatus> ready_voxcpm_status(bool mps) {
  auto status = mps ? inspect_voxcpm_mps() : inspect_voxcpm();
  if (!status) return status;
  // Passing this check is what lets voxcpm_worker_command dereference runtime_python and
  // model_dir.
  if (auto refusal = voxcpm_start_refusal(*status, mps)) return err(std::move(*refusal));
  return status;
}

// Steps 7, 8, 10 and 11: the command line, working folder and environment.
Command voxcpm_worker_command(const AiVoiceEngineStatus& status, const fs::path& engine_dir, const fs::path& script,
                              std::string_view runtime_mode, std::optional<std::string_view> cpu_profile) {
  Command command = voxcpm_python_command(fs::path(*status.runtime_python));
  command.current_dir(engine_dir);
  command.args({script.string(), "--model-dir", *status.model_dir, "--runtime-mode", std::string(runtime_mode)});
  const std::string cache = (engine_dir / ".hf-cache").string();
  // PYTHONPATH is removed so an inherited one cannot put other modules in front; the MPS branch
  // below may set it again, so it has to come after this.
  command.env_remove("PYTHONPATH")
      .env_remove("QUILLMAR_AI_VOICE_SERVICE_TOKEN")
      .env("PYTHONNOUSERSITE", "1")
      .env("PYTHONUNBUFFERED", "1")
      .env("TOKENIZERS_PARALLELISM", "false")
      .env("QUILLMAR_VOXCPM_RUNTIME_MODE", std::string(runtime_mode))
      .env("QUILLMAR_AI_CPU_PROFILE", std::string(cpu_profile.value_or("high_performance")))
      .env("PYTORCH_ENABLE_MPS_FALLBACK", "1")
      .env("HF_HOME", cache)
      .env("HF_HUB_CACHE", cache)
      .env("TRANSFORMERS_CACHE", cache);
  // In "cpu" mode the arguments end with "--runtime-mode cpu"; in "mps" mode "--device mps"
  // follows, and PYTHONPATH is set only if the source lies outside the pack's own packages.
  if (runtime_mode == "mps") {
    if (auto path = voxcpm_mps_pythonpath(engine_dir)) command.env("PYTHONPATH", path->string());
    command.arg("--device").arg("mps");
  }
  apply_packaged_python_home(command, engine_dir);
  return command;
}

}  // namespace

// No value means the start may go on. Missing parts are reported first, because their list tells
// the user more than the single messages after it.
std::optional<std::string> voxcpm_start_refusal(const AiVoiceEngineStatus& status, bool mps) {
  if (!status.ready) {
    return fill("{} 未就绪，缺少：{}", {mps ? "VoxCPM MPS" : "VoxCPM", joined_missing(status.missing)});
  }
  if (!status.runtime_python) return std::string("未找到 VoxCPM Python 运行环境");
  if (!status.model_dir) return std::string("未找到 VoxCPM 模型文件");
  return std::nullopt;
}

Result<AiVoiceWorkerProcess> spawn_voxcpm_worker(const app_runtime::AppHandle& app, std::string_view runtime_mode,
                                                 std::optional<std::string_view> cpu_profile) {
  // Exactly "mps" selects the MPS inspection; any other mode is inspected as plain VoxCPM.
  auto status = ready_voxcpm_status(runtime_mode == "mps");
  if (!status) return err(status.error());
  const fs::path engine_dir(status->engine_dir);
  const fs::path logs = engine_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return err(fill("无法创建 VoxCPM 日志目录：{}", {system_errors::error_text(ec)}));
  const fs::path script = engine_dir / VOXCPM_HIDDEN_WORKER;
  if (auto staged = ensure_voice_worker(script, voxcpm_worker_script()); !staged) return err(staged.error());
  UniqueFd stderr_log(::open((logs / WORKER_STDERR_LOG).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!stderr_log.valid()) return err(fill("无法创建 VoxCPM 服务错误日志：{}", {system_errors::errno_text(errno)}));
  Command command = voxcpm_worker_command(*status, engine_dir, script, runtime_mode, cpu_profile);
  // The command is given the bare descriptor, so stderr_log has to stay open until the spawn is
  // done.
  command.stderr_fd(stderr_log.get());
  auto child = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Inherit);
  if (!child) return err(fill("启动 VoxCPM 服务失败：{}", {child.error()}));
  // Only a started process gets here; its output log is opened later, by the reader thread, and a
  // failure to open it does not fail the start.
  return build_worker_process(std::move(*child), logs / WORKER_STDOUT_LOG, app);
}

}  // namespace quillmar::ai_voice_commands
