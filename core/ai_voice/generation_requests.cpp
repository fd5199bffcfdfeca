#include "core/ai_voice/generation_requests.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/ai_voice/ai_voice_command_messages.h"
#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_folders.h"
#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/generation_driver.h"
#include "core/ai_voice/model_status.h"
#include "core/ai_voice/reference_audio.h"
#include "core/ai_voice/worker_lines.h"
#include "core/ai_voice/worker_scripts.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/runtime/path_utils.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using nlohmann::json;
using text::trimmed;
using user_text::fill;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t OUTPUT_STEM_CHARS = 24;

std::int64_t millis_since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// Texts cross to the worker as JSON, which holds only valid UTF-8.
std::string json_text(std::string_view text) { return utf8::to_valid(text); }

std::string trimmed_or_empty(const std::optional<std::string>& text) { return text ? trimmed(*text) : std::string(); }

Result<AiVoiceEngineStatus> inspect_model(std::string_view model_id, const GenerationSeams& seams) {
  if (seams.inspect) return seams.inspect(model_id);
  if (model_id == "qwen3tts") return inspect_qwen3tts();
  if (model_id == "indextts2") return inspect_indextts2();
  return inspect_voxcpm_for_model(model_id);
}

void perf_inspect(std::string_view model_id, SteadyClock::time_point t1, bool ready, std::string_view text) {
  ai_voice_perf(std::string(model_id) + ".inspect", "elapsed_ms=" + std::to_string(millis_since(t1)) +
                                                        " ready=" + (ready ? "true" : "false") +
                                                        " text_chars=" + std::to_string(utf8::char_count(text)));
}

// The Qwen3-TTS and IndexTTS2 inspection: an installed engine whose worker script is
// missing gets the program's copy written, then the engine is looked at again.
Result<AiVoiceEngineStatus> inspect_with_repair(std::string_view model_id, std::string_view hidden_worker,
                                                std::string_view script, const GenerationSeams& seams) {
  auto first = inspect_model(model_id, seams);
  if (!first) return err(first.error());
  const bool service_missing = std::find(first->missing.begin(), first->missing.end(),
                                         std::string(messages::GENERIC_SERVICE)) != first->missing.end();
  if (first->installed && service_missing && path_is_dir(first->engine_dir)) {
    (void)ensure_voice_worker(fs::path(first->engine_dir) / hidden_worker, script);
  }
  return inspect_model(model_id, seams);
}

// The reference recording a member requires: trimmed, "~" expanded, an existing file,
// prepared into "AI REF".
Result<fs::path> required_reference(const std::string& prompt_path, std::string_view missing_message) {
  const fs::path source = expand_user_path(trimmed(prompt_path));
  if (!path_is_file(source)) return err(std::string(missing_message));
  auto folder = quillmar_ai_voice_ref_dir();
  if (!folder) return err(folder.error());
  return prepare_reference_audio_file(source, *folder);
}

// What every member hands to the road that runs the command.
struct PreparedGeneration {
  std::string model_id;
  std::string engine_name;
  AiVoiceEngineStatus status;
  json command;
  fs::path output_path;
  std::string request_id;
  std::optional<std::string> cpu_profile;
  SteadyClock::time_point started;
};

struct OutputNaming {
  fs::path path;
  std::string request_id;
};

Result<OutputNaming> name_output(std::string_view model_id, std::string_view text, std::string_view fallback,
                                 const GenerationSeams& seams) {
  auto folder = quillmar_ai_voice_outputs_dir();
  if (!folder) return err(folder.error());
  const std::string millis = to_decimal(unix_timestamp_millis(seams.wall_clock()));
  return OutputNaming{ai_voice_output_path(*folder, text, fallback, millis),
                      "quillmar-" + std::string(model_id) + "-" + millis};
}

json base_command(const OutputNaming& naming, const std::string& text) {
  return json{{"id", naming.request_id},
              {"command", "generate"},
              {"text", json_text(text)},
              {"output_path", display_path(naming.path)}};
}

Result<AiVoiceGenerateResult> run_prepared(const app_runtime::AppHandle& app, const PreparedGeneration& generation,
                                           const GenerationSeams& seams) {
  if (!persistent_ai_voice_workers_enabled()) {
    OneShotGeneration one_shot{generation.model_id, generation.status, generation.command, generation.output_path,
                               generation.cpu_profile};
    return run_one_shot_ai_voice_generate(app, one_shot, seams.limits);
  }
  auto manager = app.state<AiVoiceEngineManager>();
  std::optional<std::string_view> profile;
  if (generation.cpu_profile) profile = *generation.cpu_profile;
  auto reported = run_ai_voice_worker_generate(*manager, app, generation.model_id, generation.request_id,
                                               generation.command, profile, seams.limits);
  if (!reported) return err(reported.error());
  if (!path_is_file(*reported)) return err(fill(messages::NO_OUTPUT_NAMED, {generation.engine_name, *reported}));
  std::error_code ec;
  const auto bytes = fs::file_size(*reported, ec);
  ai_voice_perf(generation.model_id + ".worker_done",
                "total_ms=" + std::to_string(millis_since(generation.started)) + " output=" + *reported +
                    " bytes=" + std::to_string(ec ? 0 : bytes));
  return AiVoiceGenerateResult{*reported, fill(messages::ONE_SHOT_DONE, {generation.engine_name})};
}

enum class VoxCpmMode { Design, Clone, Ultimate };

VoxCpmMode voxcpm_mode(const std::optional<std::string>& mode) {
  const std::string text = mode ? trimmed(*mode) : std::string("ultimate");
  if (text == "clone") return VoxCpmMode::Clone;
  if (text == "design") return VoxCpmMode::Design;
  return VoxCpmMode::Ultimate;
}

std::string_view voxcpm_mode_name(VoxCpmMode mode) {
  switch (mode) {
    case VoxCpmMode::Design:
      return "design";
    case VoxCpmMode::Clone:
      return "clone";
    case VoxCpmMode::Ultimate:
      break;
  }
  return "ultimate";
}

json voxcpm_command(const OutputNaming& naming, const std::string& text, VoxCpmMode mode,
                    const std::optional<fs::path>& reference, const std::string& prompt_text,
                    const AiVoiceGenerateRequest& request) {
  json command = base_command(naming, text);
  const json reference_value = reference ? json(display_path(*reference)) : json(nullptr);
  command["mode"] = voxcpm_mode_name(mode);
  command["reference_audio"] = reference_value;
  command["prompt_audio"] = mode == VoxCpmMode::Ultimate ? reference_value : json(nullptr);
  command["prompt_text"] = json_text(prompt_text);
  command["cfg_value"] = request.voxcpm_cfg_value.value_or(2.0);
  command["inference_timesteps"] = request.voxcpm_inference_timesteps.value_or(10);
  command["normalize"] = request.voxcpm_normalize;
  command["denoise"] = request.voxcpm_denoise;
  return command;
}

Result<PreparedGeneration> prepare_voxcpm(const AiVoiceGenerateRequest& request, const std::string& text,
                                          SteadyClock::time_point started, const GenerationSeams& seams) {
  const std::string model_id = trimmed_or_empty(request.model_id) == "voxcpm_mps" ? "voxcpm_mps" : "voxcpm";
  const std::string name = ai_voice_model_display_name(model_id);
  const auto t1 = SteadyClock::now();
  auto status = inspect_model(model_id, seams);
  if (!status) return err(status.error());
  perf_inspect(model_id, t1, status->ready, text);
  if (!status->ready) return err(fill(messages::ENGINE_NOT_READY, {name, joined_missing(status->missing)}));
  const VoxCpmMode mode = voxcpm_mode(request.mode);
  std::optional<fs::path> reference;
  if (mode != VoxCpmMode::Design) {
    auto prepared = required_reference(request.prompt_path, messages::VOXCPM_NEEDS_REFERENCE);
    if (!prepared) return err(prepared.error());
    reference = *prepared;
  }
  const std::string prompt_text = mode == VoxCpmMode::Ultimate ? trimmed_or_empty(request.voxcpm_prompt_text) : "";
  auto naming = name_output(model_id, text, "voxcpm", seams);
  if (!naming) return err(naming.error());
  return PreparedGeneration{model_id,
                            name,
                            std::move(*status),
                            voxcpm_command(*naming, text, mode, reference, prompt_text, request),
                            naming->path,
                            naming->request_id,
                            request.cpu_performance,
                            started};
}

Result<PreparedGeneration> prepare_qwen3tts(const AiVoiceGenerateRequest& request, const std::string& text,
                                            SteadyClock::time_point started, const GenerationSeams& seams) {
  const auto t1 = SteadyClock::now();
  auto status = inspect_with_repair("qwen3tts", QWEN3TTS_HIDDEN_WORKER, qwen3tts_worker_script(), seams);
  if (!status) return err(status.error());
  perf_inspect("qwen3tts", t1, status->ready, text);
  if (!status->ready) return err(fill(messages::ENGINE_NOT_READY, {"Qwen3-TTS", joined_missing(status->missing)}));
  auto reference = required_reference(request.prompt_path, messages::QWEN3TTS_NEEDS_REFERENCE);
  if (!reference) return err(reference.error());
  const std::string transcript = trimmed_or_empty(request.qwen3tts_prompt_text);
  if (transcript.empty()) return err(std::string(messages::QWEN3TTS_NEEDS_TRANSCRIPT));
  auto naming = name_output("qwen3tts", text, "qwen3tts", seams);
  if (!naming) return err(naming.error());
  json command = base_command(*naming, text);
  command["reference_audio"] = display_path(*reference);
  command["prompt_text"] = json_text(transcript);
  return PreparedGeneration{"qwen3tts",         "Qwen3-TTS", std::move(*status), std::move(command), naming->path,
                            naming->request_id, std::nullopt, started};
}

Result<json> indextts2_emotion_audio(const AiVoiceGenerateRequest& request) {
  const std::string given = trimmed_or_empty(request.indextts2_emo_audio_path);
  if (given.empty()) return json(nullptr);
  const fs::path path = expand_user_path(given);
  if (!path_is_file(path)) return err(fill(messages::EMOTION_REFERENCE_MISSING, {display_path(path)}));
  return json(display_path(path));
}

json indextts2_command(const OutputNaming& naming, const std::string& text, const fs::path& reference,
                       json emotion_audio, const AiVoiceGenerateRequest& request) {
  json command = base_command(naming, text);
  command["mode"] = normalize_indextts2_mode(request.mode);
  command["reference_audio"] = display_path(reference);
  command["emo_audio"] = std::move(emotion_audio);
  command["emo_weight"] = request.indextts2_emo_weight.value_or(1.0);
  command["emo_vector"] = request.indextts2_emo_vector ? json(*request.indextts2_emo_vector) : json(nullptr);
  const std::string emotion_text = trimmed_or_empty(request.indextts2_emo_text);
  command["emo_text"] = emotion_text.empty() ? json(nullptr) : json(json_text(emotion_text));
  return command;
}

Result<PreparedGeneration> prepare_indextts2(const AiVoiceGenerateRequest& request, const std::string& text,
                                             SteadyClock::time_point started, const GenerationSeams& seams) {
  if (request.mode && *request.mode == "design") return err(std::string(messages::INDEXTTS2_NO_DESIGN));
  const auto t1 = SteadyClock::now();
  auto status = inspect_with_repair("indextts2", INDEXTTS2_HIDDEN_WORKER, indextts2_worker_script(), seams);
  if (!status) return err(status.error());
  perf_inspect("indextts2", t1, status->ready, text);
  if (!status->ready) return err(fill(messages::ENGINE_NOT_READY, {"IndexTTS2", joined_missing(status->missing)}));
  auto reference = required_reference(request.prompt_path, messages::INDEXTTS2_NEEDS_REFERENCE);
  if (!reference) return err(reference.error());
  auto emotion_audio = indextts2_emotion_audio(request);
  if (!emotion_audio) return err(emotion_audio.error());
  auto naming = name_output("indextts2", text, "indextts2", seams);
  if (!naming) return err(naming.error());
  json command = indextts2_command(*naming, text, *reference, std::move(*emotion_audio), request);
  return PreparedGeneration{"indextts2",        "IndexTTS2", std::move(*status), std::move(command), naming->path,
                            naming->request_id, std::nullopt, started};
}

using Preparer = Result<PreparedGeneration> (*)(const AiVoiceGenerateRequest&, const std::string&,
                                                SteadyClock::time_point, const GenerationSeams&);

Result<AiVoiceGenerateResult> generate_with(const app_runtime::AppHandle& app, const AiVoiceGenerateRequest& request,
                                            const GenerationSeams& seams, Preparer prepare) {
  const auto started = SteadyClock::now();
  const std::string text = json_text(trimmed(request.text));
  if (text.empty()) return err(std::string(messages::NO_TEXT));
  auto prepared = prepare(request, text, started, seams);
  if (!prepared) return err(prepared.error());
  return run_prepared(app, *prepared, seams);
}

}  // namespace

const GenerationSeams& default_generation_seams() {
  static const GenerationSeams seams;
  return seams;
}

std::string normalize_indextts2_mode(const std::optional<std::string>& mode) {
  return mode && trimmed(*mode) == "clone" ? "clone" : "ultimate";
}

fs::path ai_voice_output_path(const fs::path& folder, std::string_view text, std::string_view fallback_stem,
                              std::string_view millis) {
  std::string stem = path_utils::sanitize_file_stem(utf8::first_chars(text, OUTPUT_STEM_CHARS));
  if (stem.empty()) stem = std::string(fallback_stem);
  return folder / (stem + "_" + std::string(millis) + ".wav");
}

Result<AiVoiceGenerateResult> ai_voice_generate_blocking(const app_runtime::AppHandle& app,
                                                         AiVoiceGenerateRequest request,
                                                         const GenerationSeams& seams) {
  const std::string model_id = trimmed_or_empty(request.model_id);
  if (model_id == "indextts2") return ai_voice_generate_indextts2_blocking(app, std::move(request), seams);
  if (model_id == "qwen3tts") return ai_voice_generate_qwen3tts_blocking(app, std::move(request), seams);
  return ai_voice_generate_voxcpm_blocking(app, std::move(request), seams);
}

Result<AiVoiceGenerateResult> ai_voice_generate_voxcpm_blocking(const app_runtime::AppHandle& app,
                                                                AiVoiceGenerateRequest request,
                                                                const GenerationSeams& seams) {
  return generate_with(app, request, seams, prepare_voxcpm);
}

Result<AiVoiceGenerateResult> ai_voice_generate_qwen3tts_blocking(const app_runtime::AppHandle& app,
                                                                  AiVoiceGenerateRequest request,
                                                                  const GenerationSeams& seams) {
  return generate_with(app, request, seams, prepare_qwen3tts);
}

Result<AiVoiceGenerateResult> ai_voice_generate_indextts2_blocking(const app_runtime::AppHandle& app,
                                                                   AiVoiceGenerateRequest request,
                                                                   const GenerationSeams& seams) {
  return generate_with(app, request, seams, prepare_indextts2);
}

}  // namespace quillmar::ai_voice_commands
