#pragma once
// Custom places of the speech models and SenseVoiceSmall: where a model is now, the valid
// model folder inside a folder the user chose, pointing the model's fixed link path at a
// chosen folder (the old entry parked beside it until the new link stands), and the
// location change that either links a chosen model in place or moves the installed one
// into an empty folder. Qwen3-ASR has no link path: its chosen root is written to the
// marker file the status reads. Blocking file-system work on the caller's thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/ai_voice/engine_manager.h"
#include "core/base/result.h"

namespace quillmar::ai_voice_commands {

struct VoiceModelLocationPaths {
  std::filesystem::path link_path;     // where the engine reads the model
  std::filesystem::path current_path;  // the canonical folder holding the model now
  std::string folder_name;             // the model's folder name when it is moved
};

Result<VoiceModelLocationPaths> voice_model_location_paths(std::string_view model_id);
Result<std::filesystem::path> normalize_selected_model_directory(std::string_view model_id,
                                                                 const std::filesystem::path& chosen);
Result<void> link_model_directory_for_model(std::string_view model_id, const std::filesystem::path& chosen);
Result<void> migrate_model_directory_for_model(std::string_view model_id, const std::filesystem::path& target);
// Whatever is at `target` (a link included) is removed, then `source` renamed onto it.
Result<void> move_path_for_replacement(const std::filesystem::path& source, const std::filesystem::path& target);
// Stops the workers reading the model's folder: both VoxCPM workers for either VoxCPM id.
void terminate_models_for_location_change(AiVoiceEngineManager& manager, std::string_view model_id);

}  // namespace quillmar::ai_voice_commands
