/*
 * Keeps one registered worker per model id, starting it when needed and waiting for its answers.
 * ensure_ai_voice_worker_running reuses a running worker or spawns one, registers it before it has
 * said "ready", and takes it out again if that wait fails. A wait pulls events from the channel
 * the worker's reader thread fills, in short slices so that a cancel or the time limit is noticed
 * between them. Two locks are in play: the cell's lock guards the process and the events' lock
 * guards the receiver, and the wait does not hold both at once.
 */
#include "core/ai_voice/worker_lifetime.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/worker_process.h"
#include "core/ai_voice/worker_scripts.h"
#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/user_text.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using process_utils::Command;
using user_text::fill;

namespace {


// What differs between the Qwen3-TTS and the IndexTTS2 start.
struct EngineStart {
  std::string_view name;
  std::string_view hidden_worker;
  // Held as function pointers, so the script text is fetched only after the inspection has passed.
  std::string_view (*script)();
  Result<AiVoiceEngineStatus> (*inspect)();
  // Chooses how the command is built: true starts from the bare interpreter command and configures
  // it, false uses the Qwen3-TTS command.
  bool indextts2;
};

}  // namespace

Command qwen3tts_worker_command(const fs::path& python, const fs::path& engine_dir, const fs::path& script,
                                const fs::path& model_dir) {
  Command command = engine_python_command(python, engine_dir, {script.string(), "--model-dir", model_dir.string()});
  // Has to follow engine_python_command, which sets PYTHONNOUSERSITE to 1: this call keeps that
  // beside a PYTHONHOME, or removes both when there is no packaged Python folder.
  apply_packaged_python_home(command, engine_dir);
  return command;
}

namespace {

// Steps a to c: the inspection and what it must have found.
Result<AiVoiceEngineStatus> ready_status(const EngineStart& engine) {
  // A status returned from here has both runtime_python and model_dir set, so the caller may
  // dereference them without looking again.
  auto status = engine.inspect();
  if (!status) return status;
  if (!status->ready) return err(fill(messages::ENGINE_NOT_READY, {engine.name, joined_missing(status->missing)}));
  if (!status->runtime_python) return err(fill(messages::NO_PYTHON, {engine.name}));
  if (!status->model_dir) return err(fill(messages::NO_MODEL, {engine.name}));
  return status;
}

Result<AiVoiceWorkerProcess> spawn_engine_worker(const app_runtime::AppHandle& app, const EngineStart& engine) {
  // The inspection comes before any write, so an engine that is not ready gets no logs folder,
  // script or log file from this start.
  auto status = ready_status(engine);
  if (!status) return err(status.error());
  const fs::path engine_dir(status->engine_dir);
  const fs::path model_dir(*status->model_dir);
  const fs::path logs = engine_dir / "logs";
  std::error_code ec;
  // A folder that already exists is not an error here; ec is set only when the path cannot be made
  // a folder.
  fs::create_directories(logs, ec);
  if (ec) return err(fill(messages::LOGS_FOLDER_FAILED, {engine.name, system_errors::error_text(ec)}));
  const fs::path script = engine_dir / engine.hidden_worker;
  // The script has to be in place before the spawn, because the interpreter gets its path as the
  // first argument.
  if (auto staged = ensure_voice_worker(script, engine.script()); !staged) return err(staged.error());
  // O_TRUNC makes the log cover the latest start only. The handle lives to the end of the
  // function, so the descriptor given to the command is still open when the spawn uses it.
  UniqueFd stderr_log(::open((logs / WORKER_STDERR_LOG).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!stderr_log.valid()) return err(fill(messages::SERVICE_STDERR_FAILED, {engine.name, system_errors::errno_text(errno)}));
  const fs::path python(*status->runtime_python);
  Command command = engine.indextts2 ? voxcpm_python_command(python)
                                     : qwen3tts_worker_command(python, engine_dir, script, model_dir);
  if (engine.indextts2) configure_indextts2_command(command, engine_dir, script, model_dir);
  command.stderr_fd(stderr_log.get());
  auto child = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Inherit);
  if (!child) return err(fill(messages::SERVICE_START_FAILED, {engine.name, child.error()}));
  return build_worker_process(std::move(*child), logs / WORKER_STDOUT_LOG, app);
}

// Step 2 and 3: a new, not yet registered worker for the id.
Result<AiVoiceWorkerProcess> spawn_for_model(const app_runtime::AppHandle& app, std::string_view model_id,
                                             std::optional<std::string_view> cpu_profile) {
  // Only this id passes the caller's CPU profile on. "voxcpm_mps" passes none, so its worker is
  // told "high_performance", and the other engines do not take a profile at all.
  if (model_id == "voxcpm") return spawn_voxcpm_worker(app, "cpu", cpu_profile);
  if (model_id == "voxcpm_mps") return spawn_voxcpm_worker(app, "mps", std::nullopt);
  if (model_id == "qwen3tts") {
    return spawn_engine_worker(app, {"Qwen3-TTS", QWEN3TTS_HIDDEN_WORKER, qwen3tts_worker_script, inspect_qwen3tts,
                                     false});
  }
  if (model_id == "indextts2") {
    return spawn_engine_worker(app, {"IndexTTS2", INDEXTTS2_HIDDEN_WORKER, indextts2_worker_script,
                                     inspect_indextts2, true});
  }
  return err(fill(messages::UNSUPPORTED_ENGINE, {model_id}));
}

}  // namespace

// The static is built once, on first use, and lives until the program ends, so the reference may
// serve as a default argument and be kept.
const AiVoiceLimits& default_ai_voice_limits() {
  static const AiVoiceLimits limits;
  return limits;
}

bool persistent_ai_voice_workers_enabled() {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  return std::getenv(std::string(DISABLE_PERSISTENT_WORKER_ENV).c_str()) == nullptr;
}

void configure_indextts2_command(Command& command, const fs::path& engine_dir, const fs::path& script,
                                 const fs::path& model_dir) {
  command.current_dir(engine_dir);
  command.args({script.string(), "--model-dir", model_dir.string()});
  const fs::path model_cache = model_dir / "hf_cache";
  // A cache shipped inside the model folder wins over the engine's own. With model_dir "/m", an
  // existing folder "/m/hf_cache" is used for all three cache variables; without it they point to
  // ".hf-cache" under the engine folder.
  const std::string cache = path_is_dir(model_cache) ? model_cache.string() : (engine_dir / ".hf-cache").string();
  // PYTHONPATH is the model folder, so Python modules kept there can be imported. The two offline
  // switches make the Hugging Face libraries work from the cache instead of the network.
  command.env_remove("QUILLMAR_AI_VOICE_SERVICE_TOKEN")
      .env("PYTHONPATH", model_dir.string())
      .env("PYTHONNOUSERSITE", "1")
      .env("PYTHONUNBUFFERED", "1")
      .env("TOKENIZERS_PARALLELISM", "false")
      .env("HF_HUB_OFFLINE", "1")
      .env("TRANSFORMERS_OFFLINE", "1")
      .env("HF_HOME", cache)
      .env("HF_HUB_CACHE", cache)
      .env("TRANSFORMERS_CACHE", cache);
  apply_packaged_python_home(command, engine_dir);
}

void terminate_worker_cell(const SharedAiVoiceWorker& worker) {
  if (!worker) return;
  // The lock is held through the whole shutdown, including the grace time and the join of the
  // reader, so anyone else who needs this worker's lock waits that long.
  std::lock_guard lock(worker->lock);
  terminate_worker(worker->worker);
}

void schedule_idle_check(const app_runtime::AppHandle& app, std::string_view model_id, const AiVoiceLimits& limits) {
  spawn_idle_shutdown_timer(app, std::string(model_id), limits.idle_after, limits.idle_after);
}

namespace {

// A worker whose output closed is exiting, but the system may not have marked it exited
// yet; waiting a moment for that keeps the next look at the model from finding it running.
void await_closed_worker_exit(AiVoiceWorkerCell& cell) {
  // 50 looks with 10 ms between them give the process about half a second; after that the caller
  // goes on, whether or not the exit was seen.
  constexpr int kLooks = 50;
  for (int look = 0; look < kLooks; ++look) {
    {
      // Taken anew for each look and released before the sleep, so a terminate can get in between.
      std::lock_guard lock(cell.lock);
      if (cell.worker.child.pid() <= 0) return;
      auto state = cell.worker.child.try_wait();
      // A failed look ends the waiting just like an exit does, since looking again would tell
      // nothing more.
      if (!state || state->has_value()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Result<AiVoiceWorkerEvent> wait_for_shared_worker_event(const SharedAiVoiceWorker& worker,
                                                        const std::optional<std::string>& request_id,
                                                        std::string_view awaited, std::optional<WaitCancel> cancel,
                                                        const AiVoiceLimits& limits) {
  const auto started = limits.now();
  // The receiver never changes for a worker; taking it once keeps a terminate that holds
  // the worker's lock from delaying this loop's cancel checks.
  std::shared_ptr<AiVoiceWorkerEvents> events;
  {
    std::lock_guard lock(worker->lock);
    events = worker->worker.events;
  }
  // Without a cancel mark this is false at every call, and only the limit, an event or closed
  // output ends the wait.
  auto cancelled = [&] { return cancel && cancel->manager.is_generation_cancelled(cancel->model_id); };
  for (;;) {
    if (cancelled()) return err(std::string(messages::CANCELLED));
    const auto elapsed = limits.now() - started;
    // Checked before receiving, so an answer limit of zero times out at once, even with an event
    // already queued.
    if (elapsed >= limits.answer_limit) return err(std::string(messages::ANSWER_TIMEOUT));
    // The last slice is cut to what is left: with a limit of 900 s and 899.95 s gone, it waits 50
    // ms instead of 100 ms and does not overrun.
    const auto slice = std::min<std::chrono::nanoseconds>(limits.receive_slice, limits.answer_limit - elapsed);
    std::expected<AiVoiceWorkerEvent, RecvError> received = std::unexpected(RecvError::Timeout);
    {
      // The lock covers one slice, not the whole wait. Events are taken out of the queue here for
      // good, so a worker should have one wait at a time: a second one would take and drop answers
      // meant for the first.
      std::lock_guard lock(events->lock);
      received = events->receiver.recv_timeout(slice);
    }
    if (received) {
      // Looked at again because the mark may have been set during the receive; a cancel then wins
      // over an answer that has just arrived.
      if (cancelled()) return err(std::string(messages::CANCELLED));
      AwaitVerdict verdict = match_awaited_event(*received, request_id, awaited);
      if (verdict.outcome == AwaitOutcome::Failed) return err(std::move(verdict.message));
      if (verdict.outcome == AwaitOutcome::Matched) return std::move(*received);
      continue;
    }
    // The channel disconnects when the reader thread has ended and dropped its sender. A plain
    // Timeout falls through to the next round.
    if (received.error() == RecvError::Disconnected) {
      await_closed_worker_exit(*worker);
      return err(std::string(messages::OUTPUT_CLOSED));
    }
  }
}

Result<void> ensure_ai_voice_worker_running(AiVoiceEngineManager& manager, const app_runtime::AppHandle& app,
                                            std::string_view model_id, std::optional<std::string_view> cpu_profile,
                                            bool cancellable, const AiVoiceLimits& limits) {
  if (manager.is_model_running(model_id)) {
    // The activity is renewed before the check is scheduled, so the new idle period counts from
    // this use.
    manager.touch_model_activity(model_id);
    schedule_idle_check(app, model_id, limits);
    return ok();
  }
  auto spawned = spawn_for_model(app, model_id, cpu_profile);
  if (!spawned) return err(spawned.error());
  auto cell = std::make_shared<AiVoiceWorkerCell>(std::move(*spawned));
  // register_worker hands back the cell that holds the id, so getting a different one means this
  // start lost the race and its own process has to go.
  if (manager.register_worker(model_id, cell) != cell) {
    // A concurrent start registered its worker first; that one serves the model.
    terminate_worker_cell(cell);
    return ok();
  }
  std::optional<WaitCancel> cancel;
  if (cancellable) cancel.emplace(WaitCancel{manager, model_id});
  // No request id is given, because "ready" answers no request. It also means that an "error"
  // event with any id, or none, ends the start with its message.
  auto ready = wait_for_shared_worker_event(cell, std::nullopt, "ready", cancel, limits);
  if (!ready) {
    // Terminates only if this call took the cell out of the registry. If it was already removed or
    // replaced, whoever did that has charge of ending the process.
    if (manager.remove_worker_if_same(model_id, cell)) terminate_worker_cell(cell);
    return err(ready.error());
  }
  schedule_idle_check(app, model_id, limits);
  return ok();
}

}  // namespace quillmar::ai_voice_commands
