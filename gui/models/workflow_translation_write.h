#pragma once
// What a finished translation writes, as pure rules the translation window's cells (to
// show what a write would set) and its write share: the four write modes, the 【】 that
// wrap a translation put into a file name, the old file name kept in "filename_tr", and
// the language pair the window settles on before a batch (English and Chinese only).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmar::workflow_actions {

// Field key → value to write.
using TranslationFields = std::map<std::string, std::string, std::less<>>;

// How the translation window writes (its write-mode selector).
inline constexpr std::uint32_t kWriteTrColumn = 0;
inline constexpr std::uint32_t kWriteOverwriteFilename = 1;
inline constexpr std::uint32_t kWritePrefixFilename = 2;
inline constexpr std::uint32_t kWriteSuffixFilename = 3;

// The companion column of a translatable field ("description" → "description_tr"); none
// for a field the window does not translate.
std::optional<std::string_view> translation_companion_field(std::string_view field);

// The translated text trimmed, without a trailing copy of the file name's extension.
std::string translation_filename_result(std::string_view filename, std::string_view translated);

// The fields one translated row writes; none when nothing is to be written (a field the
// window does not translate, a blank translation, a file name whose new stem is blank).
std::optional<TranslationFields> translation_write_fields(std::string_view path, std::string_view source,
                                                          std::string_view translated, std::string_view field,
                                                          std::uint32_t write_mode);

// "en", "zh" or none: trimmed and ASCII lower-cased, a text beginning with "en" or "zh",
// or exactly "chinese", "中文" or "cn" (zh).
std::optional<std::string> normalize_translation_language_code(std::string_view text);
// The pair a batch runs with: both valid and different stay; one valid side keeps it and
// the other becomes the other language; neither valid gives en → zh.
std::pair<std::string, std::string> settle_translation_language_pair(std::string_view source,
                                                                     std::string_view target);
// The display label of a code: "中文" for "zh", "English" for anything else.
std::string_view translation_language_label(std::string_view code);

}  // namespace quillmar::workflow_actions
