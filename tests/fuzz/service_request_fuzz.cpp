// The voice service's readers of what a client sends: any bytes as a header block and as
// the two request bodies are read or refused without a crash, and every refusal of a body
// names where reading stopped.
#include <regex>
#include <string>

#include "ai-voice-service/generation.h"
#include "ai-voice-service/http_io.h"
#include "ai-voice-service/translation.h"
#include "core/base/strict_json.h"
#include "tests/fuzz/fuzz_support.h"

using quillmar::fuzz::check;
using namespace quillmar::ai_voice_service;

namespace {
bool names_its_place(const std::string& message) {
  static const std::regex place(R"( at line [0-9]+ column [0-9]+$)");
  return std::regex_search(message, place);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillmar::fuzz::text_of(data, size);
  std::uint64_t length = 0;
  (void)parse_header_block(text, length);
  const auto parsed = quillmar::strict_json::parse(text);
  check(parsed.has_value() || names_its_place(parsed.error()), "a refused text names its line and column");
  const auto generate = read_generate_request(text);
  check(generate.has_value() || names_its_place(generate.error()), "a refused generate body names its place");
  const auto translate = read_translate_request(text);
  check(translate.has_value() || names_its_place(translate.error()), "a refused translate body names its place");
  check(!generate || parsed, "a generate body is JSON");
  return 0;
}

std::vector<std::string> quillmar::fuzz::fuzz_seeds() {
  return {R"({"text": "你好", "modelId": "qwen3tts", "voxcpmInferenceTimesteps": 4, "indextts2EmoVector": [1, 0.5]})",
          R"({"requestId": "r", "items": [{"id": "1", "field": "f", "text": "rain"}], "src": "en", "tgt": "zh"})",
          R"(["r", [["1", "f", "t"]], "en", "zh", null, null, null, 50, true, null, null, null])",
          R"({"text": "a", "text": "b"})",
          "GET /v1/health HTTP/1.1\r\nAuthorization: Bearer x\r\nContent-Length: +5\r\nOrigin:",
          "[[[[[[[[[[1e999]]]]]]]]]]",
          "\"\\ud800\\udc00\\u00e9\""};
}
