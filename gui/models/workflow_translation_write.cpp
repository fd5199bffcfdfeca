/*
 * Turns one finished translation into the map of fields to write, and reduces two free-form
 * language texts to an English and Chinese pair. `translation_write_fields` turns away unknown
 * fields and blank text, then sends every field but "filename" straight to its companion column.
 * For a file name it first recovers the old name, then either builds a new name and keeps the old
 * one in "filename_tr", or puts the translation there and leaves the name alone.
 */
#include "gui/models/workflow_translation_write.h"

#include <array>

#include "core/base/text.h"
#include "gui/models/results_list.h"

namespace quillmar::workflow_actions {

namespace {

constexpr std::string_view kBracketOpen = "【";
constexpr std::string_view kBracketClose = "】";

struct CompanionColumn {
  std::string_view field;
  std::string_view column;
};
// The views point at string literals, so the column handed out by `translation_companion_field`
// stays valid after the call.
constexpr std::array<CompanionColumn, 4> kCompanionColumns{{{"filename", "filename_tr"},
                                                {"description", "description_tr"},
                                                {"keywords", "keywords_tr"},
                                                {"fx_name", "fx_name_tr"}}};

// File names are edited by stem, as the inline field edit does.
std::pair<std::string, std::string> stem_and_extension(std::string_view name) {
  return asset_list::split_filename_extension(name);
}

std::string without_extension(std::string_view text, std::string_view extension) {
  return asset_list::strip_matching_extension(text, extension);
}

std::string trim_text(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

// The name the row's file had: the source when it carries an extension, else the path's
// last component, else the source.
std::string previous_filename(std::string_view path, std::string_view source) {
  // A source "boom" with path "sfx/boom.wav" gives "boom.wav", so the extension is there to be put
  // back on the new name.
  if (!stem_and_extension(source).second.empty()) return std::string(source);
  const std::size_t separator = path.find_last_of('/');
  const std::string_view last = separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (!last.empty()) return std::string(last);
  return std::string(source);
}

std::optional<TranslationFields> filename_into_name(const std::string& old_name, std::string_view translated,
                                                    std::uint32_t write_mode) {
  const auto [stem, extension] = stem_and_extension(old_name);
  // The extension is taken off here because it is appended again below. For "boom.wav" and
  // "爆炸.wav" the three modes give "爆炸.wav", "【爆炸】boom.wav" and "boom【爆炸】.wav".
  const std::string t = without_extension(trim_text(translated), extension);
  std::string new_stem;
  if (write_mode == kWriteOverwriteFilename) {
    new_stem = t;
  } else if (write_mode == kWritePrefixFilename) {
    new_stem = std::string(kBracketOpen) + t + std::string(kBracketClose) + stem;
  } else {
    new_stem = stem + std::string(kBracketOpen) + t + std::string(kBracketClose);
  }
  // Stripping can bare a blank that stood before the dot ("爆炸 .wav"), hence the second trim. Only
  // overwriting can end up empty, as the brackets fill the stem in the other modes.
  new_stem = trim_text(new_stem);
  if (new_stem.empty()) return std::nullopt;
  return TranslationFields{{"filename", new_stem + extension}, {"filename_tr", old_name}};
}

}  // namespace

std::optional<std::string_view> translation_companion_field(std::string_view field) {
  for (const CompanionColumn& companion : kCompanionColumns) {
    if (companion.field == field) return companion.column;
  }
  return std::nullopt;
}

std::string translation_filename_result(std::string_view filename, std::string_view translated) {
  // Trimming comes first, since a blank after the extension would keep it from being the end of
  // the text.
  return without_extension(trim_text(translated), stem_and_extension(filename).second);
}

std::optional<TranslationFields> translation_write_fields(std::string_view path, std::string_view source,
                                                          std::string_view translated, std::string_view field,
                                                          std::uint32_t write_mode) {
  const auto column = translation_companion_field(field);
  if (!column) return std::nullopt;
  if (text::trim_unicode_white_space(translated).empty()) return std::nullopt;
  // Only the blank test trims; the text itself is stored with its outer spaces.
  if (field != "filename") return TranslationFields{{std::string(*column), std::string(translated)}};
  const std::string old_name = previous_filename(path, source);
  // The range test needs the three file-name modes to stay consecutive. Mode 0 and any unknown
  // number, such as 7, fall through to the column write and never rename.
  if (write_mode >= kWriteOverwriteFilename && write_mode <= kWriteSuffixFilename) {
    return filename_into_name(old_name, translated, write_mode);
  }
  return TranslationFields{{"filename_tr", translation_filename_result(old_name, translated)}};
}

std::optional<std::string> normalize_translation_language_code(std::string_view text) {
  const std::string code = text::ascii_lowercase(text::trim_unicode_white_space(text));
  // The prefix test takes in regional forms: " EN-us " becomes "en".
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
  // The source wins a tie: "zh" with "zh" gives zh → en, while an unknown source with "zh" gives
  // en → zh.
  if (s) return {*s, other(*s)};
  if (t) return {other(*t), *t};
  return {"en", "zh"};
}

std::string_view translation_language_label(std::string_view code) { return code == "zh" ? "中文" : "English"; }

}  // namespace quillmar::workflow_actions
