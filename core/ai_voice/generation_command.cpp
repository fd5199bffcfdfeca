#include "core/ai_voice/generation_command.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "core/ai_voice/engine_folders.h"
#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/worker_lines.h"
#include "core/base/fatal_error.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::ai_voice_commands {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view START_KEY = "ai-voice.generate.start";
constexpr std::string_view FINISH_KEY = "ai-voice.generate.finish";

std::shared_ptr<AiVoiceEngineManager> manager_of(const app_runtime::AppHandle& app) {
  auto manager = app.try_state<AiVoiceEngineManager>();
  if (!manager) fatal_error("requested state type not managed");
  return manager;
}

std::string millis_between(Clock::time_point from, Clock::time_point to) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

const char* flag(bool value) { return value ? "true" : "false"; }

void record_throttled(std::string_view key, std::string_view event, const diagnostic_log_commands::Fields& fields,
                      Clock::time_point now) {
  diagnostic_log_commands::record_app_event_throttled(key, event, fields, diagnostic_log_commands::DEFAULT_THROTTLE_WINDOW,
                                                      now);
}

void record_start(const AiVoiceGenerateRequest& request, const std::string& model, Clock::time_point now) {
  const std::string chars = std::to_string(utf8::char_count(request.text));
  const bool prompt = !text::trim_unicode_white_space(request.prompt_path).empty();
  record_throttled(START_KEY, "ai_voice.generate.start",
                   {{"model", model}, {"text_chars", chars}, {"prompt_present", flag(prompt)}}, now);
  ai_voice_perf("generate.request", "model=" + model + " text_chars=" + chars + " prompt_present=" + flag(prompt) +
                                        " mode=" + request.mode.value_or("-"));
}

void record_finish(const Result<AiVoiceGenerateResult>& result, const std::string& model, Clock::time_point started,
                   Clock::time_point called, Clock::time_point now) {
  const std::string total = millis_between(started, now);
  ai_voice_perf("generate.blocking_return", "elapsed_ms=" + millis_between(called, now) + " total_ms=" + total);
  diagnostic_log_commands::Fields fields{{"model", model}, {"duration_ms", total}};
  fields.emplace_back("status", result ? "success" : "failed");
  if (result) fields.emplace_back("output_present", flag(!text::trim_unicode_white_space(result->output_path).empty()));
  record_throttled(FINISH_KEY, "ai_voice.generate.finish", fields, now);
}

}  // namespace

Result<AiVoiceGenerateResult> ai_voice_generate(const app_runtime::AppHandle& app, AiVoiceGenerateRequest request,
                                                const GenerationSeams& seams) {
  const auto& now = seams.limits.now;
  const Clock::time_point started = now();
  const std::string model = normalize_ai_voice_model_id(request.model_id);
  manager_of(app)->finish_generation(model);
  record_start(request, model, now());
  {
    // A start in progress finishes first: the generation then reuses its worker instead
    // of starting a second one beside it.
    const auto waited = manager_of(app)->lock_model_commands();
  }
  const Clock::time_point called = now();
  Result<AiVoiceGenerateResult> result = ai_voice_generate_blocking(app, std::move(request), seams);
  manager_of(app)->finish_generation(model);
  record_finish(result, model, started, called, now());
  return result;
}

}  // namespace quillmar::ai_voice_commands
