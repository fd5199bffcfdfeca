#pragma once
// One speech-generation request as the AI voice window fills it in. The values go to the
// engine's worker unchanged; only the generation checks the paths and texts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::ai_voice_commands {

struct AiVoiceGenerateRequest {
  std::optional<std::string> model_id;  // "voxcpm", "voxcpm_mps", "qwen3tts", "indextts2"
  std::string prompt_path;              // the reference recording, "~" allowed
  std::string text;
  std::optional<std::string> mode;                // "design", "clone", "ultimate"
  std::optional<std::string> voxcpm_prompt_text;  // transcript of the prompt, ultimate mode
  std::optional<std::string> qwen3tts_prompt_text;
  std::optional<std::string> indextts2_emo_audio_path;
  std::optional<std::vector<double>> indextts2_emo_vector;
  std::optional<std::string> indextts2_emo_text;
  std::optional<std::string> cpu_performance;  // the VoxCPM worker's CPU profile
  std::optional<double> voxcpm_cfg_value;      // 2.0 when absent
  std::optional<double> indextts2_emo_weight;  // 1.0 when absent
  std::optional<std::uint32_t> voxcpm_inference_timesteps;  // 10 when absent
  bool voxcpm_normalize = false;
  bool voxcpm_denoise = false;
};

}  // namespace quillmar::ai_voice_commands
