#include "core/ai_voice/generation_driver.h"

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/base/user_text.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using user_text::fill;

namespace {

// Clears the busy mark when the request ends, however it ends.
class BusyMark {
 public:
  BusyMark(AiVoiceEngineManager& manager, std::string_view model_id) : manager_(manager), model_id_(model_id) {
    manager_.mark_generation_busy(model_id_);
  }
  ~BusyMark() { manager_.clear_generation_busy(model_id_); }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  AiVoiceEngineManager& manager_;
  std::string_view model_id_;
};

void delete_named_output(const nlohmann::json& command) {
  auto it = command.find("output_path");
  if (it == command.end() || !it->is_string()) return;
  std::error_code ec;
  fs::remove(fs::path(it->get<std::string>()), ec);
}

// Steps 4 and 5 under the request lock: write the command, await its answer.
Result<AiVoiceWorkerEvent> send_and_await(AiVoiceEngineManager& manager, const SharedAiVoiceWorker& worker,
                                          std::string_view model_id, const std::string& request_id,
                                          const nlohmann::json& command, const AiVoiceLimits& limits) {
  BusyMark busy(manager, model_id);
  {
    std::lock_guard lock(worker->lock);
    worker->worker.last_activity = std::chrono::steady_clock::now();
    if (auto written = write_worker_line(worker->worker, command.dump()); !written) {
      return err(fill(messages::WRITE_REQUEST_FAILED, {written.error()}));
    }
  }
  return wait_for_shared_worker_event(worker, request_id, "generated", WaitCancel{manager, model_id}, limits);
}

}  // namespace

Result<std::string> run_ai_voice_worker_generate(AiVoiceEngineManager& manager, const app_runtime::AppHandle& app,
                                                 std::string_view model_id, const std::string& request_id,
                                                 const nlohmann::json& command,
                                                 std::optional<std::string_view> cpu_profile,
                                                 const AiVoiceLimits& limits) {
  if (manager.is_generation_cancelled(model_id)) return err(std::string(messages::CANCELLED));
  if (auto running = ensure_ai_voice_worker_running(manager, app, model_id, cpu_profile, true, limits); !running) {
    return err(running.error());
  }
  SharedAiVoiceWorker worker = manager.find_worker(model_id);
  if (!worker) return err(std::string(messages::NOT_STARTED));
  Result<AiVoiceWorkerEvent> answer = err(std::string());
  {
    std::lock_guard request(worker->request_lock);
    answer = send_and_await(manager, worker, model_id, request_id, command, limits);
  }
  if (!answer) {
    if (manager.is_generation_cancelled(model_id)) delete_named_output(command);
    return err(answer.error());
  }
  if (!answer->output_path) return err(std::string(messages::NO_OUTPUT_FILE));
  {
    std::lock_guard lock(worker->lock);
    worker->worker.last_activity = std::chrono::steady_clock::now();
  }
  schedule_idle_check(app, model_id, limits);
  return *answer->output_path;
}

Result<process_utils::ExitStatus> wait_for_generation_process(process_utils::ChildProcess& child,
                                                              AiVoiceEngineManager& manager,
                                                              std::string_view model_id, std::uint64_t stop_round,
                                                              const AiVoiceLimits& limits) {
  while (!manager.is_generation_cancelled(model_id) && manager.stop_round() == stop_round) {
    auto state = child.try_wait();
    if (!state) return err(fill(messages::WAIT_PROCESS_FAILED, {state.error()}));
    if (state->has_value()) return **state;
    std::this_thread::sleep_for(limits.process_poll);
  }
  (void)child.kill();
  (void)child.wait_status();
  return err(std::string(messages::CANCELLED));
}

}  // namespace quillmar::ai_voice_commands
