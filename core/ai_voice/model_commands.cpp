/*
 * Most of these commands hold the manager's model-command lock from before the first worker is
 * stopped until they return, so no other command can start a worker while files are being changed.
 * Start and stop inspect the model afresh once the worker work is done and put a fixed sentence
 * for the id into that record. Delete, clear and move stop the workers before they touch a folder,
 * and a later failure does not start them again. Errors from the helpers are passed on unchanged.
 */
#include "core/ai_voice/model_commands.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/ai_voice/ai_voice_command_messages.h"
#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_folders.h"
#include "core/ai_voice/model_locations.h"
#include "core/ai_voice/model_status.h"
#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using user_text::fill;

namespace {

// An event without a status carries the model id alone; the status field is left out rather than
// logged as empty text.
void record_model_event(std::string_view event, const std::string& model_id, std::string_view status = {}) {
  log::Fields fields{{"model", model_id}};
  if (!status.empty()) fields.emplace_back("status", std::string(status));
  log::record_app_event(event, fields);
}

// The status of a model whose worker now runs, with the start sentence.
Result<AiVoiceEngineStatus> started_status(const std::string& model_id, AiVoiceEngineManager& manager) {
  // If this inspection fails the error is returned although the worker is up, and the worker is
  // left running.
  auto status = ai_voice_model_status_for(model_id, manager);
  if (!status) return status;
  // Set outright, so the answer does not depend on what the inspection made of a worker that has
  // only just started.
  status->running = true;
  status->message = std::string(model_started_message(model_id));
  return status;
}

}  // namespace

// Matching is exact, so callers pass the normalised id: "qwen3tts " with a trailing space would
// get the generic sentence.
std::string_view model_started_message(std::string_view model_id) {
  if (model_id == "voxcpm") return messages::RUNNING_VOXCPM;
  if (model_id == "voxcpm_mps") return messages::RUNNING_VOXCPM_MPS;
  if (model_id == "qwen3tts") return messages::RUNNING_QWEN3TTS;
  if (model_id == "indextts2") return messages::RUNNING_INDEXTTS2;
  return messages::STARTED_GENERIC;
}

std::string_view model_stopped_message(std::string_view model_id) {
  if (model_id == "voxcpm") return messages::STOPPED_VOXCPM;
  if (model_id == "voxcpm_mps") return messages::STOPPED_VOXCPM_MPS;
  if (model_id == "qwen3tts") return messages::STOPPED_QWEN3TTS;
  if (model_id == "indextts2") return messages::STOPPED_INDEXTTS2;
  return messages::STOPPED_GENERIC;
}

Result<AiVoiceEngineStatus> ai_voice_model_start(std::string_view model_id, const app_runtime::AppHandle& app,
                                                 AiVoiceEngineManager& manager, const AiVoiceLimits& limits) {
  const std::string id = normalize_ai_voice_model_id(model_id);
  record_model_event("ai_voice.model.start", id);
  const auto held = manager.lock_model_commands();
  // Comes before the running check, so the other engines are stopped even when this model is
  // already up and nothing needs starting.
  manager.terminate_other_models(id);
  if (manager.is_model_running(id)) {
    // Asking for a running model counts as use: its activity is renewed before the idle check is
    // scheduled.
    manager.touch_model_activity(id);
    schedule_idle_check(app, id, limits);
    auto status = started_status(id, manager);
    if (status) record_model_event("ai_voice.model.finish", id, "already_running");
    return status;
  }
  // No CPU profile: a VoxCPM CPU worker started here runs with its default profile.
  if (auto started = ensure_ai_voice_worker_running(manager, app, id, std::nullopt, false, limits); !started) {
    return err(started.error());
  }
  auto status = started_status(id, manager);
  // The finish event needs a readable status as well as a started worker; a failed inspection
  // leaves only the start event in the log.
  if (status) record_model_event("ai_voice.model.finish", id, "success");
  return status;
}

Result<AiVoiceEngineStatus> ai_voice_model_stop(std::string_view model_id, const app_runtime::AppHandle& /*app*/,
                                                AiVoiceEngineManager& manager) {
  const std::string id = normalize_ai_voice_model_id(model_id);
  record_model_event("ai_voice.model.stop", id);
  // Marked before waiting for the command lock, so a generation waiting for its worker
  // gives up at once rather than after a start in progress.
  manager.cancel_generation(id);
  const auto held = manager.lock_model_commands();
  // Runs without asking whether the worker is up, which is why stopping an idle model follows the
  // same path.
  manager.terminate_model(id);
  auto status = ai_voice_model_status_for(id, manager);
  if (!status) return status;
  // Only the sentence is replaced; the running flag stays as the inspection after the stop found
  // it, unlike in the start.
  status->message = std::string(model_stopped_message(id));
  record_model_event("ai_voice.model.stop.finish", id, "success");
  return status;
}

Result<AiVoiceEngineStatus> ai_voice_model_status(const app_runtime::AppHandle& app, std::string_view model_id) {
  // This rule keeps more ids than the one used by start and stop: "sensevoice" is inspected as
  // itself here, while a start would take it for "voxcpm".
  const std::string id = normalize_ai_managed_model_id(model_id);
  if (auto allowed = ensure_ai_voice_model_platform(id); !allowed) return err(allowed.error());
  return ai_voice_model_status_for(id, *app.state<AiVoiceEngineManager>());
}

Result<void> ai_voice_delete_model(const app_runtime::AppHandle& /*app*/, AiVoiceEngineManager& manager,
                                   std::string_view model_id) {
  // The usual normalising would turn an unknown id into "voxcpm" and so delete that pack; this
  // check refuses it before the lock is taken or a worker stopped.
  auto folder_name = deletable_ai_voice_model_id(model_id);
  if (!folder_name) return err(folder_name.error());
  const auto held = manager.lock_model_commands();
  // The pack folder names the worker ids reading it; both VoxCPM workers read `voxcpm`.
  terminate_models_for_location_change(manager, *folder_name);
  auto engine = quillmar_ai_engine_dir();
  if (!engine) return err(engine.error());
  return remove_dir_if_exists(*engine / *folder_name);
}

Result<void> ai_voice_clear_local_data(const app_runtime::AppHandle& /*app*/, AiVoiceEngineManager& manager) {
  const auto held = manager.lock_model_commands();
  manager.terminate();
  auto engine = quillmar_ai_engine_dir();
  if (!engine) return err(engine.error());
  // A failed removal returns here without making the folder again, so part of the old content may
  // remain.
  if (auto removed = remove_dir_if_exists(*engine); !removed) return removed;
  std::error_code ec;
  fs::create_directories(*engine, ec);
  if (ec) return err(fill(messages::REBUILD_DATA_FOLDER_FAILED, {display_path(*engine), system_errors::error_text(ec)}));
  return ok();
}

Result<void> ai_voice_migrate_model_directory(const app_runtime::AppHandle& /*app*/, AiVoiceEngineManager& manager,
                                              std::string_view model_id, std::string_view target) {
  const std::string id = normalize_ai_managed_model_id(model_id);
  const std::string chosen = text::trimmed(target);
  // Refused before the lock and before the workers are stopped, so a blank target costs a running
  // model nothing.
  if (chosen.empty()) return err(std::string(messages::MOVE_NEEDS_TARGET));
  const auto held = manager.lock_model_commands();
  terminate_models_for_location_change(manager, id);
  return migrate_model_directory_for_model(id, expand_user_path(chosen));
}

}  // namespace quillmar::ai_voice_commands
