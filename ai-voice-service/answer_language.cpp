#include "ai-voice-service/answer_language.h"

#include <charconv>
#include <map>
#include <mutex>
#include <span>
#include <system_error>

#include "core/base/text.h"
#include "core/base/user_text.h"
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

namespace {

// A filled answer's sentence must hold this much fixed text to be read back ("{} 已就绪，可以直接生成。");
// a part a model lacks may be as short as "{} 目录", since only those parts are read so.
constexpr std::size_t kShortestSentence = 12;
constexpr std::size_t kShortestPart = 3;
// The parts a model lacks are joined so in its message ("Python runtime、模型文件").
constexpr std::string_view kListSeparator = "、";

std::optional<std::string> whole_in(const nlohmann::json& table, std::string_view text) {
  const auto found = table.find(std::string(text));
  if (found == table.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string list_separator(std::string_view code) { return code == "en" ? ", " : std::string(kListSeparator); }

// A value filled into a sentence, said in turn where the table holds it whole, or as the
// parts of a list; a name, a number or a path stays as it is.
std::string value_said(const nlohmann::json& table, std::string_view code, std::string_view value) {
  if (auto whole = whole_in(table, value)) return std::move(*whole);
  if (value.find(kListSeparator) == std::string_view::npos) return std::string(value);
  std::string out;
  for (std::size_t from = 0;;) {
    const std::size_t at = value.find(kListSeparator, from);
    const std::string_view item = value.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (from > 0) out += list_separator(code);
    out += whole_in(table, item).value_or(std::string(item));
    if (at == std::string_view::npos) return out;
    from = at + kListSeparator.size();
  }
}

// `text` said from the table's source it is, or was filled from (the source with the most
// fixed text wins), its values said in turn; none when no source reads so.
std::optional<std::string> text_said(const nlohmann::json& table, std::string_view code, std::string_view text,
                                     std::size_t shortest_fixed) {
  if (auto whole = whole_in(table, text)) return whole;
  const std::string* best = nullptr;
  std::vector<std::string> best_values;
  std::size_t best_fixed = 0;
  for (const auto& [source, translation] : table.items()) {
    if (!translation.is_string() || source.find("{}") == std::string::npos) continue;
    std::size_t fixed = 0;
    auto values = user_text::filled_values(source, text, shortest_fixed, fixed);
    if (!values || fixed <= best_fixed) continue;
    best = translation.get_ptr<const std::string*>();
    best_values = std::move(*values);
    best_fixed = fixed;
  }
  if (best == nullptr) return std::nullopt;
  for (std::string& value : best_values) value = value_said(table, code, value);
  return user_text::fill(*best, std::span<const std::string>(best_values));
}

// A model's status record: its message, and each part it lacks.
void say_model(nlohmann::json& model, const nlohmann::json& table, std::string_view code) {
  if (!model.is_object()) return;
  if (const auto message = model.find("message"); message != model.end() && message->is_string()) {
    if (auto said = text_said(table, code, message->get<std::string>(), kShortestSentence)) *message = std::move(*said);
  }
  if (const auto missing = model.find("missing"); missing != model.end() && missing->is_array()) {
    for (auto& part : *missing) {
      if (!part.is_string()) continue;
      if (auto said = text_said(table, code, part.get<std::string>(), kShortestPart)) part = std::move(*said);
    }
  }
}

}  // namespace

nlohmann::json said_in(nlohmann::json body, std::string_view code) {
  const nlohmann::json* table = table_of(code);
  if (table == nullptr || !body.is_object()) return body;
  if (const auto model = body.find("model"); model != body.end()) say_model(*model, *table, code);
  if (const auto models = body.find("models"); models != body.end() && models->is_array()) {
    for (auto& model : *models) say_model(model, *table, code);
  }
  const auto message = body.find("message");
  if (message == body.end() || !message->is_string()) return body;
  const std::string text = message->get<std::string>();
  // A body the service could not read is answered with the reader's own words, which no
  // table holds: a client that asks for a language gets our sentence with them as its detail.
  if (const auto kind = body.find("error"); kind != body.end() && *kind == "invalid_json" && !whole_in(*table, text)) {
    if (auto sentence = whole_in(*table, "请求内容无法读取：{}")) *message = user_text::fill(*sentence, {text});
    return body;
  }
  if (auto said = text_said(*table, code, text, kShortestSentence)) *message = std::move(*said);
  return body;
}

}  // namespace quillmar::ai_voice_service
