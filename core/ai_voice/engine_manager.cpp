#include "core/ai_voice/engine_manager.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/fatal_error.h"

namespace quillmar::ai_voice_commands {

namespace {

void terminate_cell(const SharedAiVoiceWorker& cell) {
  std::lock_guard lock(cell->lock);
  terminate_worker(cell->worker);
}

}  // namespace

SharedAiVoiceWorker AiVoiceEngineManager::find_worker(std::string_view model_id) {
  std::lock_guard lock(workers_lock_);
  auto it = workers_.find(model_id);
  return it == workers_.end() ? nullptr : it->second;
}

SharedAiVoiceWorker AiVoiceEngineManager::register_worker(std::string_view model_id, SharedAiVoiceWorker worker) {
  // A dead worker replaced here is released only after the map lock.
  SharedAiVoiceWorker replaced;
  std::lock_guard lock(workers_lock_);
  auto it = workers_.find(model_id);
  if (it == workers_.end()) {
    workers_.emplace(std::string(model_id), worker);
    return worker;
  }
  if (it->second != worker) {
    std::lock_guard cell_lock(it->second->lock);
    if (worker_is_running(it->second->worker)) return it->second;
  }
  replaced = std::exchange(it->second, worker);
  return worker;
}

bool AiVoiceEngineManager::remove_worker_if_same(std::string_view model_id, const SharedAiVoiceWorker& worker) {
  std::lock_guard lock(workers_lock_);
  auto it = workers_.find(model_id);
  if (it == workers_.end() || it->second != worker) return false;
  workers_.erase(it);
  return true;
}

bool AiVoiceEngineManager::is_model_running(std::string_view model_id) {
  SharedAiVoiceWorker cell = find_worker(model_id);
  if (!cell) return false;
  {
    std::lock_guard lock(cell->lock);
    if (worker_is_running(cell->worker)) return true;
  }
  remove_worker_if_same(model_id, cell);
  return false;
}

void AiVoiceEngineManager::touch_model_activity(std::string_view model_id) {
  SharedAiVoiceWorker cell = find_worker(model_id);
  if (!cell) return;
  std::lock_guard lock(cell->lock);
  cell->worker.last_activity = std::chrono::steady_clock::now();
}

void AiVoiceEngineManager::terminate_model(std::string_view model_id) {
  SharedAiVoiceWorker cell;
  {
    std::lock_guard lock(workers_lock_);
    auto it = workers_.find(model_id);
    if (it == workers_.end()) return;
    cell = std::move(it->second);
    workers_.erase(it);
  }
  ai_voice_perf("worker.manual_shutdown", "model=" + std::string(model_id));
  terminate_cell(cell);
}

void AiVoiceEngineManager::terminate_other_models(std::string_view model_id) {
  std::vector<std::pair<std::string, SharedAiVoiceWorker>> removed;
  {
    std::lock_guard lock(workers_lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->first == model_id) {
        ++it;
        continue;
      }
      removed.emplace_back(it->first, std::move(it->second));
      it = workers_.erase(it);
    }
  }
  for (auto& [id, cell] : removed) {
    ai_voice_perf("worker.switch_shutdown", "from_model=" + id + " to_model=" + std::string(model_id));
    terminate_cell(cell);
  }
}

bool AiVoiceEngineManager::terminate_model_if_idle(std::string_view model_id, std::chrono::nanoseconds threshold) {
  SharedAiVoiceWorker cell = find_worker(model_id);
  if (!cell) return false;
  std::chrono::steady_clock::duration idle;
  {
    std::lock_guard lock(cell->lock);
    idle = std::chrono::steady_clock::now() - cell->worker.last_activity;
  }
  if (idle < threshold) return false;
  {
    // The busy mark is read under the map lock, so a generation marked before the removal
    // keeps its worker.
    std::lock_guard lock(workers_lock_);
    auto it = workers_.find(model_id);
    if (it == workers_.end() || it->second != cell) return false;
    {
      std::lock_guard busy(busy_lock_);
      if (busy_generations_.contains(model_id)) return false;
    }
    workers_.erase(it);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(threshold).count();
  ai_voice_perf("worker.idle_shutdown", "model=" + std::string(model_id) + " idle_secs=" + std::to_string(seconds));
  terminate_cell(cell);
  return true;
}

void AiVoiceEngineManager::terminate() {
  stop_round_.fetch_add(1);
  std::map<std::string, SharedAiVoiceWorker, std::less<>> taken;
  {
    std::lock_guard lock(workers_lock_);
    taken.swap(workers_);
  }
  for (auto& [id, cell] : taken) terminate_cell(cell);
}

void AiVoiceEngineManager::cancel_generation(std::string_view model_id) {
  std::lock_guard lock(cancelled_lock_);
  cancelled_generations_.emplace(model_id);
}

void AiVoiceEngineManager::finish_generation(std::string_view model_id) {
  std::lock_guard lock(cancelled_lock_);
  if (auto it = cancelled_generations_.find(model_id); it != cancelled_generations_.end()) {
    cancelled_generations_.erase(it);
  }
}

bool AiVoiceEngineManager::is_generation_cancelled(std::string_view model_id) {
  std::lock_guard lock(cancelled_lock_);
  return cancelled_generations_.contains(model_id);
}

void AiVoiceEngineManager::mark_generation_busy(std::string_view model_id) {
  std::lock_guard lock(busy_lock_);
  busy_generations_.emplace(model_id);
}

void AiVoiceEngineManager::clear_generation_busy(std::string_view model_id) {
  std::lock_guard lock(busy_lock_);
  if (auto it = busy_generations_.find(model_id); it != busy_generations_.end()) busy_generations_.erase(it);
}

bool AiVoiceEngineManager::is_generation_busy(std::string_view model_id) {
  std::lock_guard lock(busy_lock_);
  return busy_generations_.contains(model_id);
}

bool run_idle_shutdown_check(const app_runtime::AppHandle& app, std::string_view model_id,
                             std::chrono::nanoseconds threshold) {
  auto manager = app.state<AiVoiceEngineManager>();
  if (!manager->terminate_model_if_idle(model_id, threshold)) return false;
  (void)app.emit(app_runtime::EVENT_AI_VOICE_WORKER_IDLE_SHUTDOWN,
                 nlohmann::json{{"model_id", std::string(model_id)}, {"running", false}, {"reason", "idle_timeout"}});
  return true;
}

void spawn_idle_shutdown_timer(const app_runtime::AppHandle& app, std::string model_id, std::chrono::nanoseconds delay,
                               std::chrono::nanoseconds threshold) {
  try {
    // The sleeping timer must not keep the application's parts (and their event sink)
    // alive for ten minutes after the program has let them go.
    std::thread([weak = app.weak(), id = std::move(model_id), delay, threshold] {
      std::this_thread::sleep_for(delay);
      const app_runtime::AppHandle app = weak.lock();
      if (!app.try_state<AiVoiceEngineManager>()) return;
      (void)run_idle_shutdown_check(app, id, threshold);
    }).detach();
  } catch (const std::system_error&) {
    fatal_error("failed to spawn AI voice idle shutdown thread");
  }
}

void schedule_ai_voice_worker_idle_shutdown(const app_runtime::AppHandle& app, std::string_view model_id) {
  spawn_idle_shutdown_timer(app, std::string(model_id), IDLE_SHUTDOWN_AFTER, IDLE_SHUTDOWN_AFTER);
}

}  // namespace quillmar::ai_voice_commands
