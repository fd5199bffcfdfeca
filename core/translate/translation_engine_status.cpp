/*
 * Works out whether the translation pack can run, and carries out the commands that move its model
 * or delete the pack. The inspection reads the settings for the language pair, turns the pair into
 * a model folder name, looks for each part on disk, lists the absent ones and lets decide turn
 * that list into a message and flags. Nothing is cached, so each call looks at the disk again. The
 * two commands stop the worker through its manager before any folder changes, then leave the
 * folder work to the helpers of translation_folders.
 */
#include "core/translate/translation_engine_status.h"

#include <system_error>

#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/translate/translate_messages.h"
#include "core/translate/translation_folders.h"
#include "core/translate/translation_settings.h"
#include "core/translate/translation_worker.h"

namespace quillmar::translate_commands {
namespace fs = std::filesystem;

namespace {

// The user's records that a deletion keeps, and the job files beside them.
bool is_user_record(const fs::path& entry) {
  const std::string name = entry.filename().string();
  return name == "settings.json" || name == "history" || name == "progress";
}

// A folder with something of a pack in it: the user's records alone (what a deletion
// leaves) are no pack.
bool holds_pack(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return false;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // One entry outside the user's records is enough; a folder that cannot be opened leaves ec
    // set, skips the loop and counts as no pack.
    if (!is_user_record(it->path())) return true;
  }
  return false;
}

std::optional<std::string> as_text(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return display_path(*path);
}

// Needs status.missing already filled. With a valid model under the home folder but no engine
// folder, runtime or worker, the first test fails because model_dir is set, so the result is
// incomplete with three parts listed and installed set, while ready is left as it was.
void decide(AiVoiceEngineStatus& status, bool root_is_folder) {
  const bool nothing = !status.runtime_python && !status.worker_path && !root_is_folder;
  if (nothing && !status.model_dir) {
    status.message = std::string(messages::ENGINE_NOT_FOUND);
    return;
  }
  if (!status.missing.empty()) {
    status.message = user_text::fill(messages::ENGINE_INCOMPLETE, {ai_voice_commands::joined_missing(status.missing)});
    status.installed = true;
    return;
  }
  status.message = std::string(messages::ENGINE_READY);
  status.installed = status.ready = true;
}

}  // namespace

Result<AiVoiceEngineStatus> inspect_translation_engine() {
  auto settings = read_settings();
  if (!settings) return err(settings.error());
  auto name = translation_model_dir_name(settings->source_language, settings->target_language);
  if (!name) return err(name.error());
  auto root = translation_engine_root();
  if (!root) return err(root.error());
  AiVoiceEngineStatus status;
  status.engine_dir = display_path(*root);
  status.runtime_python = as_text(translation_runtime_python(*root));
  status.worker_path = as_text(translation_worker_path(*root));
  // Uses the long search list, so a model in an older checkpoint place or under the home folder
  // counts too.
  if (auto model = first_valid_model(translation_model_search_paths(*root, home_dir(), *name))) {
    std::error_code ec;
    fs::path canonical = fs::canonical(*model, ec);
    status.model_dir = display_path(ec ? *model : canonical);
  }
  const bool root_is_folder = holds_pack(*root);
  if (!root_is_folder) status.missing.emplace_back(messages::MISSING_SERVICE_DIR);
  if (!status.runtime_python) status.missing.emplace_back(messages::MISSING_RUNTIME);
  if (!status.worker_path) status.missing.emplace_back(messages::MISSING_WORKER);
  if (!status.model_dir) status.missing.emplace_back(messages::MISSING_MODEL);
  decide(status, root_is_folder);
  status.running = false;
  return status;
}

Result<AiVoiceEngineStatus> get_ai_translation_engine_status(const app_runtime::AppHandle& /*app*/) {
  return inspect_translation_engine();
}

Result<void> migrate_ai_translation_model_directory(const app_runtime::AppHandle& /*app*/, std::string_view target,
                                                    TranslationWorkerManager& manager) {
  const std::string trimmed = text::trimmed(target);
  if (trimmed.empty()) return err(std::string(messages::MIGRATE_NEEDS_TARGET));
  // Stopped only after the target passed the blank check, so an empty choice does not interrupt a
  // running translation.
  manager.terminate();
  auto settings = read_settings();
  if (!settings) return err(settings.error());
  return migrate_translation_model_directory(settings->source_language, settings->target_language,
                                             expand_user_path(trimmed));
}

Result<void> delete_ai_translation_model(const app_runtime::AppHandle& /*app*/, TranslationWorkerManager& manager) {
  manager.terminate();
  (void)set_active_translation_control_path(std::nullopt);
  auto folder = translation_model_delete_dir();
  if (!folder) return err(folder.error());
  std::error_code ec;
  if (!target_exists(*folder)) return ok();
  // Only the pack goes: the user's settings and translation histories stay. A link at
  // the folder's place is removed as a link.
  if (!fs::is_directory(fs::symlink_status(*folder, ec))) return remove_dir_if_exists(*folder);
  fs::directory_iterator it(*folder, ec);
  if (ec) return err(user_text::fill(messages::PATH_UNREADABLE, {display_path(*folder), system_errors::error_text(ec)}));
  // An increment that fails sets ec and turns the iterator into the end, so the loop just stops;
  // the test after it tells that from a finished walk.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The "progress" folder counts as a user record for holds_pack, yet its job files go here with
    // the pack.
    if (is_user_record(it->path()) && it->path().filename() != "progress") continue;
    if (auto removed = remove_dir_if_exists(it->path()); !removed) return removed;
  }
  if (ec) return err(user_text::fill(messages::PATH_UNREADABLE, {display_path(*folder), system_errors::error_text(ec)}));
  return ok();
}

}  // namespace quillmar::translate_commands
