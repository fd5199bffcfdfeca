/*
 * Turns the settings file into a usable record and back, and decides which values the rest of the
 * program may see. A read goes from the path through the strict field readers to
 * normalize_settings, so the record handed out has a supported language pair and a batch size from
 * 1 to 200. A change from the window is checked first, then normalised, then written to a
 * temporary file that replaces the old one. The functions keep no state between calls. An absent
 * file is a normal case that gives the defaults, while a malformed one is an error.
 */
#include "core/translate/translation_settings.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/ai_voice/ai_voice_paths.h"
#include "core/base/leftover_files.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/translate/translate_files.h"
#include "core/translate/translate_messages.h"

namespace quillmar::translate_commands {
namespace fs = std::filesystem;
using nlohmann::json;
using user_text::fill;

namespace {

// The settings are a handful of fields.
constexpr std::size_t kSettingsMostBytes = 64 * 1024;

std::string type_error(std::string_view key, std::string_view wanted) {
  return fill("invalid type for `{}`: expected {}", {key, wanted});
}

// A missing key succeeds and leaves `into` untouched, so the default already in the record stands.
// Only a key that is present with another type, null included, is an error.
Result<void> read_text_field(const json& object, const char* key, std::string& into) {
  auto found = object.find(key);
  if (found == object.end()) return ok();
  if (!found->is_string()) return err(type_error(key, "a string"));
  into = found->get<std::string>();
  return ok();
}

Result<void> read_bool_field(const json& object, const char* key, bool& into) {
  auto found = object.find(key);
  if (found == object.end()) return ok();
  if (!found->is_boolean()) return err(type_error(key, "a boolean"));
  into = found->get<bool>();
  return ok();
}

// The parser marks only whole numbers without a minus sign as unsigned, so -1 and 50.0 are both
// refused, as is 4294967296, one past the 32-bit limit. The range is tested on the 64-bit value
// because the cast would wrap that number to 0. A plain 0 passes here and becomes 50 in
// normalize_settings.
Result<void> read_batch_size(const json& object, std::uint32_t& into) {
  auto found = object.find("batchSize");
  if (found == object.end()) return ok();
  if (!found->is_number_unsigned() || found->get<std::uint64_t>() > UINT32_MAX) {
    return err(type_error("batchSize", "an unsigned 32-bit integer"));
  }
  into = static_cast<std::uint32_t>(found->get<std::uint64_t>());
  return ok();
}

// Null counts as absent because encode_settings writes null when no glossary is chosen, and that
// file has to read back without an error.
Result<void> read_glossary(const json& object, std::optional<std::string>& into) {
  auto found = object.find("glossaryPath");
  if (found == object.end() || found->is_null()) return ok();
  if (!found->is_string()) return err(type_error("glossaryPath", "a string or null"));
  into = found->get<std::string>();
  return ok();
}

}  // namespace

Result<fs::path> ai_engine_dir() { return ai_voice_commands::quillmar_ai_engine_dir(); }

Result<fs::path> translation_engine_dir() {
  auto engine = ai_engine_dir();
  if (!engine) return err(engine.error());
  return *engine / "translate";
}

Result<fs::path> settings_path() {
  auto folder = translation_engine_dir();
  if (!folder) return err(folder.error());
  return *folder / "settings.json";
}

AiTranslationSettings default_settings() { return AiTranslationSettings{}; }
std::string default_target_language() { return "zh"; }
std::string default_filename_separator() { return "【】"; }

// Works on the trimmed, lowercased text. The two codes match as prefixes, so "EN-us" and "English"
// give "en" and "zh-Hans" gives "zh", while "chinese", "中文" and "cn" must match whole. Lowercasing
// touches ASCII letters only and leaves the Chinese name as it is. Empty text and a single byte
// give nothing.
std::optional<std::string> normalize_translation_language(std::string_view text) {
  const std::string lowered = text::ascii_lowercase(text::trim_unicode_white_space(text));
  if (lowered.size() <= 1) return std::nullopt;
  if (lowered.starts_with("en")) return "en";
  if (lowered.starts_with("zh")) return "zh";
  if (lowered == "chinese" || lowered == "中文" || lowered == "cn") return "zh";
  return std::nullopt;
}

// Two spellings of one language are no pair: "zh" with "cn" normalises to "zh" twice and gives
// nothing, while "EN-us" with "Chinese" gives ("en", "zh").
std::optional<std::pair<std::string, std::string>> normalize_translation_language_pair(std::string_view source,
                                                                                         std::string_view target) {
  auto src = normalize_translation_language(source);
  auto tgt = normalize_translation_language(target);
  if (!src || !tgt || *src == *tgt) return std::nullopt;
  return std::make_pair(*src, *tgt);
}

Result<void> validate_translation_language_pair(std::string_view source, std::string_view target) {
  if (!normalize_translation_language_pair(source, target)) return err(std::string(messages::LANGUAGE_PAIR_UNSUPPORTED));
  return ok();
}

// Never fails: whatever can't be used is replaced. Running it on its own result changes nothing,
// so a record may pass through it both before a write and after a read.
AiTranslationSettings normalize_settings(AiTranslationSettings settings) {
  if (auto pair = normalize_translation_language_pair(settings.source_language, settings.target_language)) {
    settings.source_language = pair->first;
    settings.target_language = pair->second;
  } else {
    // Both sides are reset together, even when one was usable: "zh" to "fr" becomes "en" to "zh".
    // Keeping the good half could leave the same language on both sides.
    settings.source_language = "en";
    settings.target_language = default_target_language();
  }
  if (settings.glossary_path) {
    // A path of blanks only becomes no glossary at all, so later code needs to test only whether
    // the optional is set.
    std::string trimmed = text::trimmed(*settings.glossary_path);
    settings.glossary_path = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
  }
  // Zero means "use the default" and becomes 50, not the nearest allowed value 1; 500 is cut to
  // 200.
  if (settings.batch_size == 0) settings.batch_size = DEFAULT_BATCH_SIZE;
  if (settings.batch_size > MAX_BATCH_SIZE) settings.batch_size = MAX_BATCH_SIZE;
  // Overrides whatever the file or the caller gave, so a false value doesn't survive
  // normalisation.
  settings.use_dictionary = true;
  if (settings.filename_separator.empty()) settings.filename_separator = default_filename_separator();
  return settings;
}

Result<AiTranslationSettings> parse_settings_text(std::string_view text) {
  // The last argument turns exceptions off, so bad text comes back as a discarded value to be
  // tested for.
  json object = json::parse(text, nullptr, false);
  if (object.is_discarded()) return err("the file is not valid JSON");
  if (!object.is_object()) return err("expected a JSON object");
  AiTranslationSettings settings = default_settings();
  // All the readers run, in the order written, while the list is being built; the loop then only
  // looks for the first failure. With two wrongly typed keys the message names the one listed
  // first here, wherever they stand in the file. After a failure the partly filled record is
  // dropped.
  for (auto step : {read_glossary(object, settings.glossary_path),
                    read_text_field(object, "sourceLanguage", settings.source_language),
                    read_text_field(object, "targetLanguage", settings.target_language),
                    read_batch_size(object, settings.batch_size),
                    read_bool_field(object, "useDictionary", settings.use_dictionary),
                    read_bool_field(object, "replaceFilename", settings.replace_filename),
                    read_bool_field(object, "prependTranslation", settings.prepend_translation),
                    read_bool_field(object, "appendTranslation", settings.append_translation),
                    read_text_field(object, "filenameSeparator", settings.filename_separator)}) {
    if (!step) return err(step.error());
  }
  return settings;
}

// The ordered JSON type keeps the keys in the order they are assigned here, where the plain one
// would sort them by name.
std::string encode_settings(const AiTranslationSettings& settings) {
  nlohmann::ordered_json object;
  object["glossaryPath"] = settings.glossary_path ? nlohmann::ordered_json(*settings.glossary_path) : nullptr;
  object["sourceLanguage"] = settings.source_language;
  object["targetLanguage"] = settings.target_language;
  object["batchSize"] = settings.batch_size;
  object["useDictionary"] = settings.use_dictionary;
  object["replaceFilename"] = settings.replace_filename;
  object["prependTranslation"] = settings.prepend_translation;
  object["appendTranslation"] = settings.append_translation;
  object["filenameSeparator"] = settings.filename_separator;
  // Bytes that aren't valid UTF-8 are written as the replacement character; the default handler
  // would throw from here.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// An error from the status call also gives a type that isn't a regular file, so it too leads to
// the defaults. Text that was read but can't be parsed is reported rather than replaced by
// defaults.
Result<AiTranslationSettings> read_settings() {
  auto path = settings_path();
  if (!path) return err(path.error());
  std::error_code ec;
  // Links not followed: a link or a pipe at the name is not the program's settings, which
  // read as the defaults until the next write puts a file of its own there.
  if (!fs::is_regular_file(fs::symlink_status(*path, ec))) return default_settings();
  auto text = read_own_text_file(*path, kSettingsMostBytes);
  if (!text) return err(fill(messages::SETTINGS_READ_FAILED, {text.error()}));
  auto parsed = parse_settings_text(*text);
  if (!parsed) return err(fill(messages::SETTINGS_PARSE_FAILED, {parsed.error()}));
  return normalize_settings(std::move(*parsed));
}

Result<void> write_settings(const AiTranslationSettings& settings) {
  auto path = settings_path();
  if (!path) return err(path.error());
  std::error_code ec;
  // The folder comes first, because the temporary file is created in it. Sharing the folder also
  // keeps both names on one file system, which a rename needs.
  ec = create_private_folders(path->parent_path());
  if (ec) return err(fill(messages::SETTINGS_DIR_FAILED, {system_errors::error_text(ec)}));
  const std::string bytes = encode_settings(settings);
  // A reader (the batch run's thread) must never meet a half-written file, so the bytes
  // go to a private file beside it first.
  const fs::path temp = path->parent_path() / leftover_files::private_file_name("settings.json", "settings");
  // After a failure the temporary file is removed so that it doesn't pile up beside the settings.
  // The result of that removal is ignored, so the caller gets the reason the write failed.
  if (auto replaced = replace_file(*path, temp, bytes); !replaced) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return err(fill(messages::SETTINGS_WRITE_FAILED, {replaced.error().reason}));
  }
  return ok();
}

Result<AiTranslationSettings> get_ai_translation_settings(const app_runtime::AppHandle& /*app*/) {
  return read_settings();
}

Result<AiTranslationSettings> set_ai_translation_settings(const app_runtime::AppHandle& /*app*/,
                                                          AiTranslationSettings settings) {
  // Must come before normalize_settings, which would quietly turn an unsupported pair into "en" to
  // "zh" and store that instead of refusing it.
  if (auto valid = validate_translation_language_pair(settings.source_language, settings.target_language); !valid) {
    return err(valid.error());
  }
  AiTranslationSettings normalized = normalize_settings(std::move(settings));
  if (auto written = write_settings(normalized); !written) return err(written.error());
  // Returns the record as written, so the caller sees adjusted values, such as a batch size of 200
  // after asking for 500.
  return normalized;
}

}  // namespace quillmar::translate_commands
