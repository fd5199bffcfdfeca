#pragma once
// What the service finds of each engine under its data root, afresh at every call: the
// engine root, the interpreter, worker script and model folder its fixed candidate lists
// give, what is missing, and the user's one-line message.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::ai_voice_service {

struct ModelStatus {
  std::string modelId;
  bool installed = false;
  bool ready = false;
  bool running = false;
  std::string engineDir;
  std::optional<std::string> runtimePython;
  std::optional<std::string> workerPath;
  std::optional<std::string> modelDir;
  std::vector<std::string> missing;
  std::string message;
};

nlohmann::json model_status_json(const ModelStatus& status);

// Nothing for an unknown id; "indextts2" is known only on a translated process.
std::optional<ModelStatus> inspect_model(const std::filesystem::path& data_root, std::string_view model_id);

ModelStatus inspect_voxcpm(const std::filesystem::path& data_root);
ModelStatus inspect_qwen3tts(const std::filesystem::path& data_root);
ModelStatus inspect_indextts2(const std::filesystem::path& data_root);
ModelStatus inspect_translate(const std::filesystem::path& data_root);

bool is_engine_root(const std::filesystem::path& folder);
std::filesystem::path resolve_engine_root(const std::filesystem::path& engine_folder);
bool model_directory_valid(std::string_view model_id, const std::filesystem::path& folder);
bool indextts2_model_directory_valid(const std::filesystem::path& folder);

}  // namespace quillmar::ai_voice_service
