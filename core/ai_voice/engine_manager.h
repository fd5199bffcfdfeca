#pragma once
// The registry of the running speech-generation workers (one per model id), with the
// generation cancellation marks, the busy marks and the idle rule, and the idle-shutdown
// timer thread.
//
// Locks, always in this order and never reversed: the model commands' lock, the worker map,
// one worker's cell, its event receiver (AiVoiceWorkerEvents), then the cancellation or
// busy set. No lock is held
// across a start or a wait, and a worker is terminated only after the map lock is released;
// whoever removes a worker from the map is the only one to terminate it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/ai_voice/worker_process.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::ai_voice_commands {

// One registered worker behind its own lock. `request_lock` is held by a generation from
// writing its command to the end of its wait (taken before `lock`, never while holding
// it): a worker answers one request at a time and its waiter takes every event, so a
// second request for the model waits its turn instead of stealing the first one's answer.
struct AiVoiceWorkerCell {
  explicit AiVoiceWorkerCell(AiVoiceWorkerProcess process) : worker(std::move(process)) {}
  std::mutex request_lock;
  std::mutex lock;
  AiVoiceWorkerProcess worker;
};
using SharedAiVoiceWorker = std::shared_ptr<AiVoiceWorkerCell>;

inline constexpr std::chrono::seconds IDLE_SHUTDOWN_AFTER{600};

class AiVoiceEngineManager {
 public:
  AiVoiceEngineManager() = default;
  AiVoiceEngineManager(const AiVoiceEngineManager&) = delete;
  AiVoiceEngineManager& operator=(const AiVoiceEngineManager&) = delete;
  // Program exit: every worker is terminated.
  ~AiVoiceEngineManager() { terminate(); }

  // Running means registered and alive; an entry whose process has ended is removed.
  bool is_model_running(std::string_view model_id);
  void touch_model_activity(std::string_view model_id);
  void terminate_model(std::string_view model_id);
  void terminate_other_models(std::string_view model_id);
  // Stops the worker idle for at least `threshold`, unless a generation is running on it.
  bool terminate_model_if_idle(std::string_view model_id, std::chrono::nanoseconds threshold);
  // Also ends every one-shot generation process started before the call: those run outside
  // the registry, and a stop must leave no generation behind.
  void terminate();
  // Counts the terminate() calls; a one-shot generation notes it before starting its
  // process and ends the process once it changes.
  std::uint64_t stop_round() const { return stop_round_.load(); }

  void cancel_generation(std::string_view model_id);
  void finish_generation(std::string_view model_id);
  bool is_generation_cancelled(std::string_view model_id);

  // Set from writing a generate command to its answer; the idle rule never stops a busy
  // worker, whatever its last activity.
  void mark_generation_busy(std::string_view model_id);
  void clear_generation_busy(std::string_view model_id);
  bool is_generation_busy(std::string_view model_id);

  // The worker registered under the id, or null.
  SharedAiVoiceWorker find_worker(std::string_view model_id);
  // Registers `worker` unless a live worker already holds the id (a dead one is replaced);
  // returns the one registered afterwards, so a caller that lost the race terminates its own.
  SharedAiVoiceWorker register_worker(std::string_view model_id, SharedAiVoiceWorker worker);
  // Removes the id's entry only when it is still `worker`; whether it was.
  bool remove_worker_if_same(std::string_view model_id, const SharedAiVoiceWorker& worker);

  // Held by a model command (start, stop, delete, clear, move) from its first change to
  // its answer, so two of them never interleave their stops, starts and file work; a
  // generation takes it only to wait for one in progress. Never taken while holding
  // another lock of the manager.
  std::unique_lock<std::mutex> lock_model_commands() { return std::unique_lock(commands_lock_); }

 private:
  std::mutex commands_lock_;
  std::mutex workers_lock_;
  std::map<std::string, SharedAiVoiceWorker, std::less<>> workers_;
  std::mutex cancelled_lock_;
  std::set<std::string, std::less<>> cancelled_generations_;
  std::mutex busy_lock_;
  std::set<std::string, std::less<>> busy_generations_;
  std::atomic<std::uint64_t> stop_round_{0};
};

// The check an idle timer makes when it wakes: the manager of the handle stops the id's
// worker when idle for `threshold`, and then "quillmar-ai-voice-worker-idle-shutdown" is
// emitted. Whether it stopped one.
bool run_idle_shutdown_check(const app_runtime::AppHandle& app, std::string_view model_id,
                             std::chrono::nanoseconds threshold);
// A detached thread that sleeps `delay` and then makes that check, unless every copy of
// `app` is gone by then (the thread keeps none alive).
void spawn_idle_shutdown_timer(const app_runtime::AppHandle& app, std::string model_id, std::chrono::nanoseconds delay,
                               std::chrono::nanoseconds threshold);
// One idle timer of 600 s for the id.
void schedule_ai_voice_worker_idle_shutdown(const app_runtime::AppHandle& app, std::string_view model_id);

}  // namespace quillmar::ai_voice_commands
