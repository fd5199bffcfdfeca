#pragma once
// Finding and inspecting the installed speech engine packs in AIEngine: the engine root of
// a pack folder, the interpreter, worker script and model folder it would use, what is
// missing and one sentence for the user. Absence is reported inside the status; the only
// error is that of the AIEngine folder. Inspecting an existing root also stages the
// program's own worker script into it as its hidden copy.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::ai_voice_commands {

struct AiVoiceEngineStatus {
  std::string engine_dir;
  std::vector<std::string> missing;
  std::string message;
  std::optional<std::string> runtime_python;
  std::optional<std::string> worker_path;
  std::optional<std::string> model_dir;
  bool installed = false;
  bool ready = false;
  bool running = false;  // set by the status builder, never here
};

// The missing labels as the messages list them, in the interface language: each label
// said, joined by the language's list separator ("、" in Chinese, no spaces).
std::string joined_missing(const std::vector<std::string>& missing);

Result<AiVoiceEngineStatus> inspect_voxcpm();
Result<AiVoiceEngineStatus> inspect_voxcpm_mps();
Result<AiVoiceEngineStatus> inspect_qwen3tts();
Result<AiVoiceEngineStatus> inspect_indextts2();

// `manifest.json` is a file, or `runtime` and `app` are both folders.
bool is_engine_root(const std::filesystem::path& folder);
// The first engine root among the pack folder, its `Contents/Resources`, and each
// subfolder and its `Contents/Resources`; the pack folder itself when none is.
std::filesystem::path resolve_engine_root(const std::filesystem::path& pack);

// Whether the folder holds a complete model of the id (exact, case-sensitive).
bool model_directory_valid(std::string_view model_id, const std::filesystem::path& folder);
bool indextts2_model_directory_valid(const std::filesystem::path& folder);
bool qwen3_asr_model_directory_valid(const std::filesystem::path& folder);
bool sensevoice_model_directory_valid(const std::filesystem::path& folder);

// The folder of the VoxCPM Python package the GPU worker imports, or none.
std::optional<std::filesystem::path> voxcpm_mps_runtime_source_dir(const std::filesystem::path& engine_root);

// Writes the script as `file_name` at the top of an existing root, and the module the voice
// workers share beside it, each when missing or different; failures are ignored (the pack
// then has only its own script, if any).
void stage_embedded_worker(const std::filesystem::path& root, std::string_view file_name, std::string_view script);

}  // namespace quillmar::ai_voice_commands
