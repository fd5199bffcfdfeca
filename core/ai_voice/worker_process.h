#pragma once
// One persistent voice worker process and everything around its life: the record with its
// command pipe, event channel and output reader thread; the VoxCPM start (command line,
// working folder, log files, environment); the one-shot output reader; the liveness test
// and the shutdown.
//
// Threads: build_worker_process starts the worker's reader thread, which copies every
// output line into "quillmar_worker.stdout.log", emits progress events, logs perf lines and
// sends parsed events on the record's channel until the worker's output closes. It takes
// no lock but the channel's. Writes to a worker's input never raise SIGPIPE: a worker that
// has gone only fails the write.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/worker_lines.h"
#include "core/base/channel.h"
#include "core/base/file_handle.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/process_utils.h"

namespace quillmar::ai_voice_commands {

// The receiving end of a worker's events behind its own lock, shared so that a waiter
// holds it without holding the worker's record.
struct AiVoiceWorkerEvents {
  std::mutex lock;
  Receiver<AiVoiceWorkerEvent> receiver;
};

struct AiVoiceWorkerProcess {
  process_utils::ChildProcess child{-1, -1, -1, -1};
  UniqueFd stdin;
  std::shared_ptr<AiVoiceWorkerEvents> events;
  std::optional<std::thread> reader;
  std::chrono::steady_clock::time_point last_activity;

  AiVoiceWorkerProcess() = default;
  AiVoiceWorkerProcess(AiVoiceWorkerProcess&&) noexcept = default;
  AiVoiceWorkerProcess& operator=(AiVoiceWorkerProcess&&) = delete;
  // A record dropped without terminate_worker is terminated here, so no child outlives it.
  ~AiVoiceWorkerProcess();
};

inline constexpr std::string_view WORKER_STDOUT_LOG = "quillmar_worker.stdout.log";
inline constexpr std::string_view WORKER_STDERR_LOG = "quillmar_worker.stderr.log";
inline constexpr std::string_view SHUTDOWN_LINE = R"({"command":"shutdown"})";
// How long terminate_worker lets a worker end by itself after the shutdown line.
inline constexpr std::chrono::seconds SHUTDOWN_GRACE{2};

// Takes the child's input and output pipes, starts its reader thread with a fresh
// unbounded event channel, and stamps the record's activity with now.
Result<AiVoiceWorkerProcess> build_worker_process(process_utils::ChildProcess child,
                                                  const std::filesystem::path& stdout_log,
                                                  const app_runtime::AppHandle& app);

// What a reader does with one output line: the log line, the progress event, the perf line
// and, given a channel, the parsed event.
void handle_worker_output_line(const UniqueFd& log, const app_runtime::AppHandle& app, std::string_view line,
                               const Sender<AiVoiceWorkerEvent>* events);

// Starts the one-shot output reader of a generation process (no events, no channel).
std::thread spawn_one_shot_output_reader(const std::filesystem::path& stdout_log, UniqueFd output,
                                         const app_runtime::AppHandle& app);

// Starts a VoxCPM worker: runtime mode "cpu" or "mps", the CPU profile of the request.
Result<AiVoiceWorkerProcess> spawn_voxcpm_worker(const app_runtime::AppHandle& app, std::string_view runtime_mode,
                                                 std::optional<std::string_view> cpu_profile);

// Why an inspected VoxCPM engine cannot be started (not ready, no interpreter, no model
// folder), or nothing.
std::optional<std::string> voxcpm_start_refusal(const AiVoiceEngineStatus& status, bool mps);

// A Python child started from the pack's own interpreter, with the sensitive variables
// removed and the model hubs switched off (a child may only use model folders it is given).
process_utils::Command voxcpm_python_command(const std::filesystem::path& python);
// PYTHONHOME and PYTHONNOUSERSITE set for a pack that carries its own Python, else removed.
void apply_packaged_python_home(process_utils::Command& command, const std::filesystem::path& engine_dir);
// A worker's Python child run in the engine's folder with the engine's own model cache and
// no user site, inherited module path or service token; `args` follow the interpreter.
process_utils::Command engine_python_command(const std::filesystem::path& python,
                                             const std::filesystem::path& engine_dir, std::vector<std::string> args);
// The speech recogniser's one Python run: `python -c script args…` in the engine's folder
// with the engine's own model cache, no user site or inherited module path, and offline,
// so a model is only ever read from its folder, never fetched.
process_utils::Command recogniser_python_command(const std::filesystem::path& python,
                                                 const std::filesystem::path& engine_dir, std::string_view script,
                                                 std::vector<std::string> args);
// The folder the GPU worker's PYTHONPATH names, or none.
std::optional<std::filesystem::path> voxcpm_mps_pythonpath(const std::filesystem::path& engine_dir);

// Without waiting: whether the child still runs. An ended child's reader is joined.
bool worker_is_running(AiVoiceWorkerProcess& worker);
// Writes one line (a line feed is added) to the worker's input; a worker that has ended
// gives the write's error ("Broken pipe"), never a signal.
Result<void> write_worker_line(AiVoiceWorkerProcess& worker, std::string_view line);
// The shutdown line, up to SHUTDOWN_GRACE for the worker to end, then a kill; the child is
// reaped and the reader joined. Never fails.
void terminate_worker(AiVoiceWorkerProcess& worker);

}  // namespace quillmar::ai_voice_commands
