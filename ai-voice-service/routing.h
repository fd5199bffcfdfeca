#pragma once
// Everything decided about a request that was read: browser requests turned away, the
// token checked, the route picked, the status bodies built, and the two POST routes run
// one at a time under the service's generation lock. Every outcome is a status and a body;
// a failure's message is said in the language the request's Accept-Language asks for when
// the tables have it (answer_language.h), as written otherwise.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "ai-voice-service/http_io.h"
#include "ai-voice-service/service_config.h"

namespace quillmar::ai_voice_service {

struct Answer {
  std::uint16_t status = 200;
  nlohmann::json body;
};

Answer route_request(const HttpRequest& request, const ServiceConfig& config);
nlohmann::json health_payload(const std::filesystem::path& data_root);
nlohmann::json models_status_payload(const ServiceConfig& config);

nlohmann::json error_body(std::string_view code, std::string_view message);

// Equal texts, in time that depends only on the longer length.
bool token_matches(std::string_view presented, std::string_view expected);

}  // namespace quillmar::ai_voice_service
