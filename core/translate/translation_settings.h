#pragma once
// The AI translation settings record and its file "translate/settings.json" in AIEngine:
// defaults, the language rules (English and Chinese, either way), normalisation, the
// strict reader and the writer, and the two commands the window's backend calls. There
// is no cache: every read goes to the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::translate_commands {

struct AiTranslationSettings {
  std::optional<std::string> glossary_path;
  std::string source_language = "en";
  std::string target_language = "zh";
  std::uint32_t batch_size = 50;
  bool use_dictionary = true;
  bool replace_filename = false;
  bool prepend_translation = false;
  bool append_translation = false;
  std::string filename_separator = "【】";

  bool operator==(const AiTranslationSettings&) const = default;
};

inline constexpr std::uint32_t DEFAULT_BATCH_SIZE = 50;
inline constexpr std::uint32_t MAX_BATCH_SIZE = 200;

// The AIEngine folder of the support root, created with any missing ancestors.
Result<std::filesystem::path> ai_engine_dir();
// "translate" in AIEngine (not created).
Result<std::filesystem::path> translation_engine_dir();
Result<std::filesystem::path> settings_path();

AiTranslationSettings default_settings();
std::string default_target_language();
std::string default_filename_separator();

// "en", "zh" or nothing.
std::optional<std::string> normalize_translation_language(std::string_view text);
// Only en→zh and zh→en.
std::optional<std::pair<std::string, std::string>> normalize_translation_language_pair(std::string_view source,
                                                                                         std::string_view target);
Result<void> validate_translation_language_pair(std::string_view source, std::string_view target);

AiTranslationSettings normalize_settings(AiTranslationSettings settings);

// The file's text as the record (every key optional, unknown keys ignored, a wrongly
// typed value refused with the reason); the record as the file's bytes.
Result<AiTranslationSettings> parse_settings_text(std::string_view text);
std::string encode_settings(const AiTranslationSettings& settings);

Result<AiTranslationSettings> read_settings();
// Writes the record as given (callers normalise first), through a temporary file and a
// rename, so a reader never meets half a file.
Result<void> write_settings(const AiTranslationSettings& settings);

Result<AiTranslationSettings> get_ai_translation_settings(const app_runtime::AppHandle& app);
Result<AiTranslationSettings> set_ai_translation_settings(const app_runtime::AppHandle& app,
                                                          AiTranslationSettings settings);

}  // namespace quillmar::translate_commands
