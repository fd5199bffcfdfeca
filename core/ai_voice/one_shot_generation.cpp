/*
 * Runs one generation in a process started for it and ended with it. The model id is turned into a
 * plan, the plan and the inspected status into a command, and the process is then fed its request
 * on stdin while a reader thread drains stdout and stderr goes straight to a log file. Once the
 * process exists, each way out has to reap it and join the reader. The manager is consulted for
 * cancellation before the start, during the wait and again after a failed wait.
 */
#include "core/ai_voice/one_shot_generation.h"

#include <fcntl.h>
#include <string.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/generation_driver.h"
#include "core/ai_voice/model_status.h"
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

// Both VoxCPM ids share one value; one_shot_command tells them apart by the request's model id.
enum class Engine { VoxCpm, Qwen3Tts, IndexTts2 };

// The worker name and script are views, so the text behind them must outlive the plan.
struct OneShotPlan {
  Engine engine;
  std::string name;
  std::string_view hidden_worker;
  std::string_view script;
  std::string stdout_log;
  std::string stderr_log;
};

// The VoxCPM logs carry the id, so voxcpm_mps writes quillmar_voxcpm_mps_generate.stderr.log and
// the two modes do not overwrite each other's logs. The other two engines share file names and are
// kept apart by their engine folders.
Result<OneShotPlan> plan_for(std::string_view model_id) {
  if (model_id == "voxcpm" || model_id == "voxcpm_mps") {
    const std::string id(model_id);
    return OneShotPlan{Engine::VoxCpm,
                       ai_voice_model_display_name(model_id),
                       VOXCPM_HIDDEN_WORKER,
                       voxcpm_worker_script(),
                       "quillmar_" + id + "_generate.stdout.log",
                       "quillmar_" + id + "_generate.stderr.log"};
  }
  if (model_id == "qwen3tts") {
    return OneShotPlan{Engine::Qwen3Tts,        "Qwen3-TTS", QWEN3TTS_HIDDEN_WORKER, qwen3tts_worker_script(),
                       "quillmar_generate.stdout.log", "quillmar_generate.stderr.log"};
  }
  if (model_id == "indextts2") {
    return OneShotPlan{Engine::IndexTts2,       "IndexTTS2", INDEXTTS2_HIDDEN_WORKER, indextts2_worker_script(),
                       "quillmar_generate.stdout.log", "quillmar_generate.stderr.log"};
  }
  return err(fill(messages::UNSUPPORTED_ENGINE, {model_id}));
}

Command voxcpm_one_shot_command(const fs::path& python, const fs::path& engine_dir, const fs::path& script,
                                const fs::path& model_dir, bool mps, const std::optional<std::string>& profile) {
  Command command = voxcpm_python_command(python);
  const std::string mode = mps ? "mps" : "cpu";
  const std::string cache = (engine_dir / ".hf-cache").string();
  command.current_dir(engine_dir);
  command.args({script.string(), "--model-dir", model_dir.string(), "--runtime-mode", mode});
  if (mps) command.arg("--device").arg("mps");
  // The removal has to come before the MPS branch, which may set the variable again. In CPU mode
  // the worker thus gets no PYTHONPATH from the application's environment.
  command.env_remove("PYTHONPATH");
  if (mps) {
    if (auto path = voxcpm_mps_pythonpath(engine_dir)) command.env("PYTHONPATH", path->string());
  }
  // The service token is kept out of the child's environment. PYTHONNOUSERSITE shuts out packages
  // from the user's own site folder, PYTHONUNBUFFERED lets output reach the pipe as it is written,
  // and the three cache variables keep downloads inside the engine folder.
  command.env_remove("QUILLMAR_AI_VOICE_SERVICE_TOKEN")
      .env("PYTHONNOUSERSITE", "1")
      .env("PYTHONUNBUFFERED", "1")
      .env("TOKENIZERS_PARALLELISM", "false")
      .env("QUILLMAR_VOXCPM_RUNTIME_MODE", mode)
      .env("QUILLMAR_AI_CPU_PROFILE", profile.value_or("high_performance"))
      .env("PYTORCH_ENABLE_MPS_FALLBACK", "1")
      .env("HF_HOME", cache)
      .env("HF_HUB_CACHE", cache)
      .env("TRANSFORMERS_CACHE", cache);
  apply_packaged_python_home(command, engine_dir);
  return command;
}

// Python and the model folder are dereferenced unchecked, so this may run only after
// run_one_shot_ai_voice_generate has tested both.
Command one_shot_command(const OneShotPlan& plan, const OneShotGeneration& request, const fs::path& script) {
  const fs::path python(*request.status.runtime_python);
  const fs::path engine_dir(request.status.engine_dir);
  const fs::path model_dir(*request.status.model_dir);
  switch (plan.engine) {
    case Engine::VoxCpm:
      return voxcpm_one_shot_command(python, engine_dir, script, model_dir, request.model_id == "voxcpm_mps",
                                     request.cpu_profile);
    case Engine::Qwen3Tts:
      return qwen3tts_worker_command(python, engine_dir, script, model_dir);
    // IndexTTS2 is configured in place on a command made below, where the other two engines get a
    // finished command back.
    case Engine::IndexTts2:
      break;
  }
  Command command = voxcpm_python_command(python);
  configure_indextts2_command(command, engine_dir, script, model_dir);
  return command;
}

// Steps 3 to 7: logs, script copy, stderr log, the started process.
Result<process_utils::ChildProcess> start_one_shot(const OneShotPlan& plan, const OneShotGeneration& request,
                                                   const fs::path& logs) {
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return err(fill(messages::LOGS_FOLDER_FAILED, {plan.name, system_errors::error_text(ec)}));
  const fs::path script = fs::path(request.status.engine_dir) / plan.hidden_worker;
  if (auto staged = ensure_voice_worker(script, plan.script); !staged) return err(staged.error());
  // Truncation leaves the log of the latest run alone in the file, readable by its owner only. The
  // descriptor must stay open until spawn has returned, since the command refers to it by number.
  UniqueFd stderr_log(::open((logs / plan.stderr_log).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!stderr_log.valid()) return err(fill(messages::ONE_SHOT_STDERR_FAILED, {plan.name, system_errors::errno_text(errno)}));
  Command command = one_shot_command(plan, request, script);
  command.stderr_fd(stderr_log.get());
  auto child = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Inherit);
  if (!child) return err(fill(messages::ONE_SHOT_START_FAILED, {plan.name, child.error()}));
  return child;
}

// Step 10: the generate line, then the shutdown line.
Result<void> write_request(const OneShotPlan& plan, int input, const nlohmann::json& command) {
  AiVoiceWorkerProcess writer;
  // The descriptor now belongs to the local writer and is closed on return, after success and
  // failure alike. The caller must not use it again.
  writer.stdin = UniqueFd(input);
  // The shutdown line is queued right behind the request without waiting for an answer, so the
  // worker finds it once it reads on after the generation.
  for (const std::string& line : {command.dump(), std::string(SHUTDOWN_LINE)}) {
    if (auto written = write_worker_line(writer, line); !written) {
      return err(fill(messages::ONE_SHOT_WRITE_FAILED, {plan.name, written.error()}));
    }
  }
  return ok();
}


}  // namespace

// A crash with a dump reads "signal: 11 (SIGSEGV) (core dumped)". A signal number without a known
// name yields a null pointer and is shown as the number alone.
std::string exit_status_text(const process_utils::ExitStatus& status) {
  if (!status.signaled) return "exit status: " + std::to_string(status.code);
  std::string text = "signal: " + std::to_string(status.signal);
  if (const char* name = sigabbrev_np(status.signal)) text += std::string(" (SIG") + name + ")";
  if (status.core_dumped) text += " (core dumped)";
  return text;
}

Result<AiVoiceGenerateResult> run_one_shot_ai_voice_generate(const app_runtime::AppHandle& app,
                                                             const OneShotGeneration& request,
                                                             const AiVoiceLimits& limits) {
  auto manager = app.state<AiVoiceEngineManager>();
  // Noted before the process exists, so a stop between its start and the wait still ends it.
  const std::uint64_t stop_round = manager->stop_round();
  if (manager->is_generation_cancelled(request.model_id)) return err(std::string(messages::CANCELLED));
  auto plan = plan_for(request.model_id);
  if (!plan) return err(plan.error());
  if (!request.status.runtime_python) return err(fill(messages::NO_PYTHON, {plan->name}));
  if (!request.status.model_dir) return err(fill(messages::NO_MODEL, {plan->name}));
  const fs::path logs = fs::path(request.status.engine_dir) / "logs";
  auto child = start_one_shot(*plan, request, logs);
  if (!child) return err(child.error());
  std::optional<std::thread> reader;
  // Stdout has to be drained while the process runs; a full pipe would block the worker in its
  // write and the wait below would not see it exit.
  if (UniqueFd output(child->take_stdout()); output.valid()) {
    reader = spawn_one_shot_output_reader(logs / plan->stdout_log, std::move(output), app);
  }
  // Each return from here on must call this first, because destroying a joinable std::thread
  // terminates the program.
  auto join_reader = [&] {
    if (reader && reader->joinable()) reader->join();
  };
  const int input = child->take_stdin();
  if (input < 0) {
    (void)child->kill();
    (void)child->wait_status();
    // The join comes after the kill, since the reader finishes when the process's end of the pipe
    // closes.
    join_reader();
    return err(fill(messages::ONE_SHOT_NO_STDIN, {plan->name}));
  }
  if (auto written = write_request(*plan, input, request.command); !written) {
    // The process is not waited for; it still must not outlive this call unreaped.
    (void)child->kill();
    (void)child->wait_status();
    join_reader();
    return err(written.error());
  }
  auto exited = wait_for_generation_process(*child, *manager, request.model_id, stop_round, limits);
  join_reader();
  if (!exited) {
    // A half-written result is removed after a cancel or a stop of the engines. Other failed waits
    // leave the output file where it is.
    if (manager->is_generation_cancelled(request.model_id) || manager->stop_round() != stop_round) {
      std::error_code ec;
      fs::remove(request.output_path, ec);
    }
    return err(exited.error());
  }
  const std::string stderr_path = display_path(logs / plan->stderr_log);
  // Any signal or non-zero code fails the run here, before the output file is looked at, so a file
  // left by a failed run is not reported as a result.
  if (*exited != process_utils::ExitStatus{}) {
    return err(fill(messages::ONE_SHOT_BAD_EXIT, {plan->name, exit_status_text(*exited), stderr_path}));
  }
  if (!path_is_file(request.output_path)) return err(fill(messages::ONE_SHOT_NO_OUTPUT, {plan->name, stderr_path}));
  return AiVoiceGenerateResult{display_path(request.output_path), fill(messages::ONE_SHOT_DONE, {plan->name})};
}

}  // namespace quillmar::ai_voice_commands
