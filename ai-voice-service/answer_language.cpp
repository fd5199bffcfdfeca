#include "ai-voice-service/answer_language.h"

#include <charconv>
#include <map>
#include <mutex>
#include <system_error>

#include "core/base/text.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::ai_voice_service {
namespace {

// The table of a language with one, parsed once.
const nlohmann::json* table_of(std::string_view code) {
  static std::mutex mutex;
  static std::map<std::string, nlohmann::json, std::less<>> tables;
  std::lock_guard lock(mutex);
  if (const auto found = tables.find(code); found != tables.end()) return found->second.is_object() ? &found->second : nullptr;
  const auto document = resources::find("i18n/" + std::string(code) + ".json");
  nlohmann::json table = document ? nlohmann::json::parse(*document, nullptr, false) : nlohmann::json();
  const auto placed = tables.emplace(std::string(code), std::move(table)).first;
  return placed->second.is_object() ? &placed->second : nullptr;
}

// The quality of one entry of the list ("ja;q=0.8" → 0.8; none given: 1); none for a value
// that does not read.
std::optional<double> quality_of(std::string_view parameters) {
  double quality = 1.0;
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = text::trim_unicode_white_space(parameters.substr(0, semicolon));
    if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
      const std::string_view value = parameter.substr(2);
      double read = -1.0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read);
      if (error != std::errc() || end != value.data() + value.size() || read < 0.0 || read > 1.0) return std::nullopt;
      quality = read;
    }
    if (semicolon == std::string_view::npos) break;
    parameters.remove_prefix(semicolon + 1);
  }
  return quality;
}

}  // namespace

std::optional<std::string> answer_language(std::string_view accept_language) {
  std::optional<std::string> best;
  double best_quality = 0.0;
  while (!accept_language.empty()) {
    const std::size_t comma = accept_language.find(',');
    const std::string_view entry = accept_language.substr(0, comma);
    const std::size_t semicolon = entry.find(';');
    const std::string range = text::ascii_lowercase(text::trim_unicode_white_space(entry.substr(0, semicolon)));
    const std::string language = range.substr(0, range.find('-'));
    const auto quality = quality_of(semicolon == std::string_view::npos ? std::string_view() : entry.substr(semicolon + 1));
    if ((language == "en" || language == "ja" || language == "zh") && quality && *quality > best_quality) {
      best = language;
      best_quality = *quality;
    }
    if (comma == std::string_view::npos) break;
    accept_language.remove_prefix(comma + 1);
  }
  if (best == "zh") return std::nullopt;  // the messages' own language
  return best;
}

nlohmann::json said_in(nlohmann::json body, std::string_view code) {
  const auto message = body.find("message");
  if (message == body.end() || !message->is_string()) return body;
  const nlohmann::json* table = table_of(code);
  if (table == nullptr) return body;
  const std::string text = message->get<std::string>();
  const auto said = [&](std::string_view source) -> std::optional<std::string> {
    const auto found = table->find(std::string(source));
    if (found == table->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  if (auto whole = said(text)) {
    *message = std::move(*whole);
    return body;
  }
  // A body the service could not read is answered with the reader's own words, which no
  // table holds: a client that asks for a language gets our sentence with them as its detail.
  if (const auto kind = body.find("error"); kind != body.end() && *kind == "invalid_json") {
    if (auto sentence = said("请求内容无法读取：{}")) {
      const std::size_t at = sentence->find("{}");
      if (at != std::string::npos) sentence->replace(at, 2, text);
      *message = std::move(*sentence);
    }
  }
  return body;
}

}  // namespace quillmar::ai_voice_service
