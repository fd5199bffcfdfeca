#pragma once
// POST "/v1/translate": the request record (an object, or its twelve values in order), its
// limits, and one batch translation through a fresh translate worker after its script,
// glossary module and dictionaries have been staged beside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::ai_voice_service {

inline constexpr std::size_t MAX_TRANSLATE_ITEMS = 2000;
inline constexpr std::size_t MAX_TRANSLATE_CHARS = 1000000;

struct TranslateItem {
  std::string id;
  std::string field;
  std::string text;
};

struct TranslateRequest {
  std::string requestId;
  std::vector<TranslateItem> items;
  std::string src;
  std::string tgt;
  std::optional<std::string> modelPath;
  std::optional<std::string> nmtModelPath;
  std::optional<std::string> glossaryPath;
  std::optional<std::uint32_t> batchSize;
  std::optional<bool> useDictionary;
  std::optional<std::string> outputPath;
  std::optional<std::string> eventsPath;
  std::optional<std::string> controlPath;
};

Result<TranslateRequest> read_translate_request(std::string_view body);
std::optional<std::string> validate_translate_request(const std::vector<TranslateItem>& items);
// The validated path of the worker's result file.
Result<std::filesystem::path> generate_translate(const std::filesystem::path& data_root, TranslateRequest request);

// Stages the worker, its module and the dictionaries into the translation engine folder.
Result<void> stage_translate_files(const std::filesystem::path& engine_folder);

}  // namespace quillmar::ai_voice_service
