#pragma once
// The voice client's fixed folders and model ids: AI REF and AIVoiceOutput, each model's
// install folder and deletable folder, the two id normalisations, showing a folder in the
// desktop's file manager, and the searches that find a Qwen3-ASR installation (its roots
// from the marker file and the environment, model, aligner and interpreter) and a
// SenseVoiceSmall model packaged beside or inside an engine. Plain blocking file-system
// work; the searches never fail, a missing candidate only drops out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai_voice/engine_inspection.h"
#include "core/base/result.h"

namespace quillmar::ai_voice_commands {

Result<std::filesystem::path> quillmar_ai_voice_ref_dir();
Result<std::filesystem::path> quillmar_ai_voice_outputs_dir();

// AIEngine joined with the id, "voxcpm_mps" sharing "voxcpm".
Result<std::filesystem::path> model_engine_install_dir(std::string_view model_id);
// The folder name deleted with the model (the id trimmed first), or the refusal.
Result<std::string> deletable_ai_voice_model_id(std::string_view model_id);
Result<std::filesystem::path> ai_voice_model_delete_dir(const std::filesystem::path& engine_dir,
                                                        std::string_view model_id);

// Speech ids ("sensevoice" and anything unknown become "voxcpm").
std::string normalize_ai_voice_model_id(std::optional<std::string_view> model_id);
// Every managed id, recognition models included ("qwen3-asr", "sensevoice").
std::string normalize_ai_managed_model_id(std::optional<std::string_view> model_id);

// Opens the folder in the desktop's file manager without waiting.
Result<void> open_path(const std::filesystem::path& path);

// The GPU inspection for exactly "voxcpm_mps", the CPU one otherwise.
Result<AiVoiceEngineStatus> inspect_voxcpm_for_model(std::string_view model_id);

std::optional<std::filesystem::path> packaged_sensevoice_model(const std::filesystem::path& engine_root);

struct Qwen3AsrInstallation {
  std::filesystem::path root;
  std::filesystem::path python;
  std::filesystem::path model_dir;
  std::filesystem::path aligner_dir;
};

std::optional<std::filesystem::path> qwen3_asr_model_directory(const std::filesystem::path& root);
std::optional<std::filesystem::path> qwen3_forced_aligner_directory(const std::filesystem::path& root,
                                                                    const std::filesystem::path& model_dir);
std::optional<std::filesystem::path> qwen3_asr_runtime_python(const std::filesystem::path& root,
                                                              const std::filesystem::path& model_dir);
std::optional<Qwen3AsrInstallation> qwen3_asr_installation_for_root(const std::filesystem::path& root);

inline constexpr std::string_view QWEN3_ASR_MARKER = ".qwen3-asr-root";
inline constexpr std::string_view QWEN3_ASR_ROOT_ENV = "QUILLMAR_QWEN3_ASR_ROOT";
// The roots a Qwen3-ASR status searches, in order, without repeats: the marker's, the
// variable's, then AIEngine/qwen3-asr and AIEngine/Qwen3-ASR-0.6B.
std::vector<std::filesystem::path> qwen3_asr_candidate_roots(const std::filesystem::path& ai_engine);

}  // namespace quillmar::ai_voice_commands
