#pragma once
// The one translate worker the program runs at a time: its manager (the claim, the stored
// process, stop), the control file and the active control path that pause and resume
// write to, the pack's interpreter and worker script, and one worker run from the start
// of the process to its exit.
//
// Threads: a run reads the worker's output on its caller's thread; terminate comes from
// other threads and works while the run reads, because the process is taken out of the
// slot before it is waited for or killed. Each claim carries a number, so a run that was
// stopped never waits for, kills or releases the worker of a later run.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/runtime/process_utils.h"

namespace quillmar {

class TranslationWorkerManager {
 public:
  TranslationWorkerManager() = default;
  TranslationWorkerManager(const TranslationWorkerManager&) = delete;
  TranslationWorkerManager& operator=(const TranslationWorkerManager&) = delete;
  ~TranslationWorkerManager() { terminate(); }

  // Stops the running worker, if any, and releases the claim. Never fails.
  void terminate();
  bool busy() const { return busy_.load(); }

  // The claim of one run: its number, or none when a run holds the manager.
  std::optional<std::uint64_t> claim();
  // Stores the run's process, unless the claim was released meanwhile (a stop came in):
  // then the process is killed and reaped and false returned.
  bool store(std::uint64_t claim, process_utils::ChildProcess child);
  // Takes the run's process out and waits for it; "AI 翻译任务已取消。" when it is gone.
  Result<process_utils::ExitStatus> wait_for(std::uint64_t claim);
  // After a failed run: kills the run's own process, if still stored, and releases its claim.
  void release(std::uint64_t claim);

  // The exit status of the last claimed run's worker.
  Result<process_utils::ExitStatus> wait_for_active_child();

 private:
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::uint64_t claims_ = 0;
  std::uint64_t owner_ = 0;
  std::optional<process_utils::ChildProcess> active_child_;
};

}  // namespace quillmar

namespace quillmar::translate_commands {

// The pack's interpreter and worker script in the engine root, or none.
std::optional<std::filesystem::path> translation_runtime_python(const std::filesystem::path& engine_root);
std::optional<std::filesystem::path> translation_worker_path(const std::filesystem::path& engine_root);

Result<void> write_translation_control_file(const std::filesystem::path& path, bool paused);
Result<std::optional<std::filesystem::path>> active_translation_control_path();
Result<void> set_active_translation_control_path(std::optional<std::filesystem::path> path);
// Pause and resume of the running job: the active control file, when there is one.
Result<void> set_translation_paused(bool paused);

// The command of one batch, keys in the worker protocol's order.
struct TranslationWorkerItem {
  std::string id;
  std::string text;
  std::string field;
};
struct TranslationWorkerRequest {
  std::string id;
  std::vector<TranslationWorkerItem> items;
  std::string src;
  std::string tgt;
  std::string nmt_model_path;
  std::optional<std::string> glossary_path;
  std::uint32_t batch_size = 50;
  bool use_dictionary = true;
  std::string output_path;
  std::string events_path;
  std::string control_path;
};
nlohmann::ordered_json encode_worker_request(const TranslationWorkerRequest& request);

struct TranslationRunFiles {
  std::filesystem::path stdout_log;
  std::filesystem::path stderr_log;
  std::filesystem::path events;
};

// The child's command: interpreter, worker script, working folder and environment.
process_utils::Command translation_worker_command(const std::filesystem::path& engine_root,
                                                  const std::filesystem::path& python,
                                                  const std::filesystem::path& worker);

// The control file a run makes the active one once it has claimed the manager; `activated`
// says whether it did.
struct WorkerControl {
  std::optional<std::filesystem::path> path;
  bool* activated = nullptr;
};

Result<void> run_translation_worker(const std::filesystem::path& engine_root, const std::filesystem::path& python,
                                    const std::filesystem::path& worker, const TranslationWorkerRequest& request,
                                    const TranslationRunFiles& files, TranslationWorkerManager& manager,
                                    const WorkerControl& control = {});

}  // namespace quillmar::translate_commands
