#include "ai-voice-service/routing.h"

#include <exception>
#include <mutex>

#include "ai-voice-service/answer_language.h"
#include "ai-voice-service/generation.h"
#include "ai-voice-service/model_inspection.h"
#include "ai-voice-service/translation.h"

namespace quillmar::ai_voice_service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kModelsPrefix = "/v1/models/";
constexpr std::string_view kStatusSuffix = "/status";

std::string model_id_of(std::string_view path) {
  while (path.starts_with(kModelsPrefix)) path.remove_prefix(kModelsPrefix.size());
  while (path.ends_with(kStatusSuffix)) path.remove_suffix(kStatusSuffix.size());
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

Answer model_answer(const ServiceConfig& config, std::string_view path) {
  const std::string id = model_id_of(path);
  const auto status = inspect_model(config.data_root, id);
  if (!status) return {404, json{{"error", "unknown_model"}, {"modelId", id}, {"ok", false}}};
  return {200, json{{"model", model_status_json(*status)}, {"ok", true}}};
}

Answer path_answer(Result<fs::path> result, std::string_view failure_code) {
  if (!result) return {500, error_body(failure_code, result.error())};
  return {200, json{{"ok", true}, {"outputPath", display_path(*result)}}};
}

Answer generate_route(const HttpRequest& request, const ServiceConfig& config) {
  auto parsed = read_generate_request(request.body);
  if (!parsed) return {400, error_body("invalid_json", parsed.error())};
  if (auto refused = validate_generate_request(*parsed)) return {413, error_body("request_too_large", *refused)};
  return path_answer(generate_audio(config.data_root, std::move(*parsed)), "generation_failed");
}

Answer translate_route(const HttpRequest& request, const ServiceConfig& config) {
  auto parsed = read_translate_request(request.body);
  if (!parsed) return {400, error_body("invalid_json", parsed.error())};
  if (auto refused = validate_translate_request(parsed->items)) return {413, error_body("request_too_large", *refused)};
  return path_answer(generate_translate(config.data_root, std::move(*parsed)), "translation_failed");
}

// The two POST routes share one lock, only ever tried. It is bound to this scope, so a
// handler that fails abnormally frees it and answers 500 with its text: the lock is never
// left behind, and every later request is served again.
Answer locked_route(const HttpRequest& request, const ServiceConfig& config, bool generate) {
  std::unique_lock lock(*config.generation_lock, std::try_to_lock);
  if (!lock.owns_lock()) return {429, error_body("generation_busy", "another AI generation is already in progress")};
  const std::string_view failure_code = generate ? "generation_failed" : "translation_failed";
  try {
    return generate ? generate_route(request, config) : translate_route(request, config);
  } catch (const std::exception& e) {
    return {500, error_body(failure_code, e.what())};
  } catch (...) {
    return {500, error_body(failure_code, "AI generation service is unavailable")};
  }
}

}  // namespace

json error_body(std::string_view code, std::string_view message) {
  return json{{"error", code}, {"message", message}, {"ok", false}};
}

bool token_matches(std::string_view presented, std::string_view expected) {
  const std::size_t longest = std::max(presented.size(), expected.size());
  std::size_t difference = presented.size() ^ expected.size();
  for (std::size_t i = 0; i < longest; ++i) {
    const auto a = static_cast<unsigned char>(i < presented.size() ? presented[i] : 0);
    const auto b = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
    difference |= static_cast<std::size_t>(a ^ b);
  }
  return difference == 0;
}

json health_payload(const fs::path& data_root) {
  return json{{"aiEngineDir", display_path(data_root / ENGINE_DIR)},
              {"dataRoot", display_path(data_root)},
              {"ok", true},
              {"outputsDir", display_path(data_root / OUTPUT_DIR)},
              {"refDir", display_path(data_root / REF_DIR)},
              {"service", SERVICE_NAME},
              {"version", SERVICE_VERSION}};
}

json models_status_payload(const ServiceConfig& config) {
  json models = json::array();
  for (std::string_view id : {"voxcpm", "qwen3tts", "indextts2", "translate"}) {
    if (auto status = inspect_model(config.data_root, id)) models.push_back(model_status_json(*status));
  }
  return json{{"models", std::move(models)}, {"ok", true}};
}

namespace {

Answer route(const HttpRequest& request, const ServiceConfig& config) {
  const std::string_view full(request.path);
  const std::string_view path = full.substr(0, full.find('?'));
  if (request.method == "OPTIONS") {
    return {403, error_body("cors_not_supported", "browser preflight requests are not supported")};
  }
  if (request.origin) return {403, error_body("cors_not_supported", "browser cross-origin requests are not supported")};
  if (!request.token || !token_matches(*request.token, config.token)) {
    return {401, error_body("unauthorized", "a valid Quillmar AI service token is required")};
  }
  if (request.method == "GET") {
    if (path == "/v1/health") return {200, health_payload(config.data_root)};
    if (path == "/v1/models/status") return {200, models_status_payload(config)};
    if (path.size() >= kModelsPrefix.size() && path.starts_with(kModelsPrefix) && path.ends_with(kStatusSuffix)) {
      return model_answer(config, path);
    }
  }
  if (request.method == "POST" && (path == "/v1/generate" || path == "/v1/translate")) {
    return locked_route(request, config, path == "/v1/generate");
  }
  return {404, json{{"error", "not_found"}, {"ok", false}, {"path", path}}};
}

}  // namespace

Answer route_request(const HttpRequest& request, const ServiceConfig& config) {
  Answer answer = route(request, config);
  if (!request.accept_language) return answer;
  if (const auto language = answer_language(*request.accept_language)) answer.body = said_in(std::move(answer.body), *language);
  return answer;
}

}  // namespace quillmar::ai_voice_service
