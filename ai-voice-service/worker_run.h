#pragma once
// One worker process per request: how it is launched (interpreter, arguments, working
// folder, environment), how one run is driven over the JSON-line protocol (one command and
// a shutdown in, event lines out, both logs on disk), how its outcome is decided, the
// crash report of a worker ended by a signal, and the check of its output file.
//
// A worker that writes nothing on its standard output for WORKER_SILENCE_LIMIT is killed
// and the run fails with "AI 服务响应超时。": the caller holds the service's one
// generation lock, so a hung worker would otherwise block every later request.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/runtime/process_utils.h"

namespace quillmar::ai_voice_service {

inline constexpr std::chrono::seconds WORKER_SILENCE_LIMIT{900};
inline constexpr std::string_view WORKER_TIMEOUT_MESSAGE = "AI 服务响应超时。";
// Test-hook builds read a shorter silence limit in milliseconds from this variable.
inline constexpr const char* WORKER_SILENCE_ENV = "QUILLMAR_TEST_SERVICE_WORKER_SILENCE_MS";

// The engine's interpreter itself (Linux runs it natively, without an architecture wrapper);
// the caller appends the script and its arguments. Secrets and loader variables are removed.
process_utils::Command voxcpm_python_command(const std::filesystem::path& interpreter);
// PYTHONHOME set to a pack's own runtime/python, else removed.
void apply_packaged_python_home(process_utils::Command& command, const std::filesystem::path& engine_root);
// The IndexTTS2 environment, working folder and arguments.
void configure_indextts2_command(process_utils::Command& command, const std::filesystem::path& engine_root,
                                 const std::filesystem::path& worker, const std::filesystem::path& model_dir);
// The VoxCPM and Qwen3-TTS environment, working folder and arguments.
void configure_speech_command(process_utils::Command& command, const std::filesystem::path& engine_root,
                              const std::filesystem::path& worker, const std::filesystem::path& model_dir);

struct WorkerRun {
  process_utils::Command process;
  nlohmann::json command;
  std::string request_id;
  std::filesystem::path stdout_log;
  std::filesystem::path stderr_log;
  std::optional<std::filesystem::path> events_file;
};

Result<void> run_worker_jsonl(WorkerRun run);

// The line's JSON object when it is one with an "event" key.
std::optional<nlohmann::json> parse_worker_event(std::string_view line);

Result<void> ensure_generated_output(const std::filesystem::path& output);

// "exit status: 1", "signal: 9 (SIGKILL)", with " (core dumped)" when a core was written.
std::string exit_status_text(const process_utils::ExitStatus& status);
// The crash report's lines for a worker ended by a signal (the last 100 lines of its log).
std::string crash_report(std::string_view request_id, const process_utils::ExitStatus& status,
                         const std::filesystem::path& stdout_log, const std::filesystem::path& stderr_log);

}  // namespace quillmar::ai_voice_service
