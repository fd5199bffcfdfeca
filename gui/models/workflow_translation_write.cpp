#include "gui/models/workflow_translation_write.h"

#include <array>

#include "core/base/text.h"

namespace quillmar::workflow_actions {

namespace {

constexpr std::string_view kOpen = "【";
constexpr std::string_view kClose = "】";

struct Companion {
  std::string_view field;
  std::string_view column;
};
constexpr std::array<Companion, 4> kCompanions{{{"filename", "filename_tr"},
                                                {"description", "description_tr"},
                                                {"keywords", "keywords_tr"},
                                                {"fx_name", "fx_name_tr"}}};

// File names are edited by stem (the batch edit actions share the rule).
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t separator = name.find_last_of("/\\");
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return {name, {}};
  if (separator != std::string_view::npos && dot < separator) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string_view strip_extension(std::string_view text, std::string_view extension) {
  if (extension.empty() || text.size() < extension.size()) return text;
  const std::string_view tail = text.substr(text.size() - extension.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (text::ascii_lower(tail[i]) != text::ascii_lower(extension[i])) return text;
  }
  return text.substr(0, text.size() - extension.size());
}

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

// The name the row's file had: the source when it carries an extension, else the path's
// last component, else the source.
std::string old_filename(std::string_view path, std::string_view source) {
  if (!split_extension(source).second.empty()) return std::string(source);
  const std::size_t separator = path.find_last_of('/');
  const std::string_view last = separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (!last.empty()) return std::string(last);
  return std::string(source);
}

std::optional<TranslationFields> filename_into_name(const std::string& old_name, std::string_view translated,
                                                    std::uint32_t write_mode) {
  const auto [stem, extension] = split_extension(old_name);
  const std::string t = std::string(strip_extension(trimmed(translated), extension));
  std::string new_stem;
  if (write_mode == kWriteOverwriteFilename) {
    new_stem = t;
  } else if (write_mode == kWritePrefixFilename) {
    new_stem = std::string(kOpen) + t + std::string(kClose) + std::string(stem);
  } else {
    new_stem = std::string(stem) + std::string(kOpen) + t + std::string(kClose);
  }
  new_stem = trimmed(new_stem);
  if (new_stem.empty()) return std::nullopt;
  return TranslationFields{{"filename", new_stem + std::string(extension)}, {"filename_tr", old_name}};
}

}  // namespace

std::optional<std::string_view> translation_companion_field(std::string_view field) {
  for (const Companion& companion : kCompanions) {
    if (companion.field == field) return companion.column;
  }
  return std::nullopt;
}

std::string translation_filename_result(std::string_view filename, std::string_view translated) {
  return std::string(strip_extension(trimmed(translated), split_extension(filename).second));
}

std::optional<TranslationFields> translation_write_fields(std::string_view path, std::string_view source,
                                                          std::string_view translated, std::string_view field,
                                                          std::uint32_t write_mode) {
  const auto column = translation_companion_field(field);
  if (!column) return std::nullopt;
  if (text::trim_unicode_white_space(translated).empty()) return std::nullopt;
  if (field != "filename") return TranslationFields{{std::string(*column), std::string(translated)}};
  const std::string old_name = old_filename(path, source);
  if (write_mode >= kWriteOverwriteFilename && write_mode <= kWriteSuffixFilename) {
    return filename_into_name(old_name, translated, write_mode);
  }
  return TranslationFields{{"filename_tr", translation_filename_result(old_name, translated)}};
}

std::optional<std::string> normalize_translation_language_code(std::string_view text) {
  const std::string code = text::ascii_lowercase(text::trim_unicode_white_space(text));
  if (code.starts_with("en")) return "en";
  if (code.starts_with("zh") || code == "chinese" || code == "中文" || code == "cn") return "zh";
  return std::nullopt;
}

std::pair<std::string, std::string> settle_translation_language_pair(std::string_view source,
                                                                     std::string_view target) {
  const auto other = [](const std::string& code) { return std::string(code == "zh" ? "en" : "zh"); };
  const auto s = normalize_translation_language_code(source);
  const auto t = normalize_translation_language_code(target);
  if (s && t && *s != *t) return {*s, *t};
  if (s) return {*s, other(*s)};
  if (t) return {other(*t), *t};
  return {"en", "zh"};
}

std::string_view translation_language_label(std::string_view code) { return code == "zh" ? "中文" : "English"; }

}  // namespace quillmar::workflow_actions
