#pragma once
// POST "/v1/generate": the camel-case request record, its limits, and one speech generation
// through a fresh worker of the chosen engine; and the output-path rules every output file
// of the service follows (directly inside the canonical AIVoiceOutput folder, never over a
// symbolic link).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::ai_voice_service {

inline constexpr std::size_t MAX_GENERATE_TEXT_CHARS = 20000;

struct GenerateRequest {
  std::optional<std::string> modelId;
  std::string text;
  std::optional<std::string> promptPath;
  std::optional<std::string> outputPath;
  std::optional<std::string> voxcpmMode;
  std::optional<std::string> voxcpmPromptText;
  std::optional<double> voxcpmCfgValue;
  std::optional<std::uint32_t> voxcpmInferenceTimesteps;
  std::optional<bool> voxcpmNormalize;
  std::optional<bool> voxcpmDenoise;
  std::optional<std::string> qwen3ttsMode;
  std::optional<std::string> qwen3ttsPromptText;
  std::optional<std::string> indextts2EmoAudioPath;
  std::optional<double> indextts2EmoWeight;
  std::optional<std::vector<double>> indextts2EmoVector;
  std::optional<std::string> indextts2EmoText;
};

// The body as a request, or the reader's "invalid_json" text.
Result<GenerateRequest> read_generate_request(std::string_view body);
std::optional<std::string> validate_generate_request(const GenerateRequest& request);
// The canonical path of the written WAV file.
Result<std::filesystem::path> generate_audio(const std::filesystem::path& data_root, GenerateRequest request);

Result<std::filesystem::path> resolve_output_path(const std::filesystem::path& data_root,
                                                  const std::optional<std::string>& output_path,
                                                  std::string_view engine_id, std::string_view text,
                                                  std::string_view timestamp);
Result<std::filesystem::path> resolve_output_file_path(const std::filesystem::path& data_root,
                                                       const std::optional<std::string>& client_path,
                                                       const std::filesystem::path& default_path,
                                                       std::string_view label);
Result<std::filesystem::path> validate_output_path(const std::filesystem::path& data_root,
                                                   const std::filesystem::path& path, std::string_view label);

// The default file stem: the text's first 24 characters with forbidden characters made
// underscores, trimmed of white space and full stops; the engine id when nothing is left.
std::string default_output_stem(std::string_view text, std::string_view engine_id);

}  // namespace quillmar::ai_voice_service
