#include "gui/i18n/i18n.h"
#include "gui/i18n/quiet_language.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>

#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/base/user_text.h"
#include "gui/i18n/language_pack_csv.h"
#include "metadata-probe/metadata_probe.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::i18n {
namespace {

// Readers take the shared side for one lookup; the GUI thread takes the exclusive side
// only while it swaps in a rebuilt table.
std::shared_mutex& state_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}
I18nState& state() {
  static I18nState instance;
  return instance;
}
std::atomic<std::uint64_t> g_texts_serial{0};

// A built-in document: one JSON object of source → translation (a repeated source: the
// later member wins). A document that does not parse gives an empty table.
TranslationMap parse_builtin(std::string_view resource) {
  TranslationMap table;
  const auto text = resources::find(resource);
  if (!text) return table;
  const auto document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return table;
  for (const auto& [source, translation] : document.items()) {
    if (translation.is_string()) table.insert_or_assign(source, translation.get<std::string>());
  }
  return table;
}

// The built-in tables are parsed once per run: the documents never change.
const TranslationMap* builtin_table(std::string_view code) {
  if (code == "en") {
    static const TranslationMap english = parse_builtin("i18n/en.json");
    return &english;
  }
  if (code == "ja") {
    static const TranslationMap japanese = parse_builtin("i18n/ja.json");
    return &japanese;
  }
  return nullptr;
}

struct BuiltinName {
  std::string_view text;
  std::string_view code;
};
constexpr BuiltinName kBuiltinNames[] = {
    {"zh", "zh"}, {"zh-CN", "zh"}, {"zh_CN", "zh"}, {"中文", "zh"}, {"简体中文", "zh"},
    {"en", "en"}, {"en-US", "en"}, {"en_US", "en"}, {"English", "en"},
    {"ja", "ja"}, {"ja-JP", "ja"}, {"ja_JP", "ja"}, {"日本語", "ja"},
    {"ko", "ko"}, {"한국어", "ko"},
    {"fr", "fr"}, {"Français", "fr"},
    {"de", "de"}, {"Deutsch", "de"},
};

}  // namespace

TranslationMap effective_map(const I18nState& from, std::string_view code) {
  TranslationMap table;
  if (const TranslationMap* builtin = builtin_table(code)) table = *builtin;
  if (const auto pack = from.pack_translations.find(std::string(code)); pack != from.pack_translations.end()) {
    for (const auto& [source, translation] : pack->second) {
      if (!translation.empty()) table.insert_or_assign(source, translation);
    }
  }
  return table;
}

std::string translate(std::string_view source) {
  std::shared_lock lock(state_mutex());
  const auto& effective = state().effective;
  if (const auto found = effective.find(source); found != effective.end()) return found->second;
  return std::string(source.substr(0, source.find(CONTEXT_SEPARATOR)));
}

namespace {

std::string counted_form(const TranslationMap& current, std::string_view source, const std::vector<std::string>& values);

// The translation of a source filled with `values`: a counted source with a "|one" form in
// the table takes the form its count asks for.
template <typename Values>
std::string translate_counted(std::string_view source, const Values& values) {
  std::shared_lock lock(state_mutex());
  const auto& effective = state().effective;
  std::string chosen(source);
  const bool any_one = std::any_of(values.begin(), values.end(), [](const auto& value) { return value == "1"; });
  if (any_one && source.find(CONTEXT_SEPARATOR) == std::string_view::npos) {
    chosen = counted_form(effective, source, std::vector<std::string>(values.begin(), values.end()));
  }
  if (const auto found = effective.find(chosen); found != effective.end()) return found->second;
  return std::string(source.substr(0, source.find(CONTEXT_SEPARATOR)));
}

}  // namespace

std::optional<std::string> translation_of(std::string_view source) {
  std::shared_lock lock(state_mutex());
  const auto& effective = state().effective;
  if (const auto found = effective.find(source); found != effective.end()) return found->second;
  return std::nullopt;
}

std::string tf(std::string_view source, std::initializer_list<std::string_view> args) {
  return user_text::fill(translate_counted(source, args), args);
}

std::string tf(std::string_view source, const std::vector<std::string>& args) {
  return user_text::fill(translate_counted(source, args), std::span<const std::string>(args));
}

namespace {

constexpr std::size_t kShortestFixedParts = 12;

// A source that ends in a colon is the head of a sentence whose detail the code appends
// ("failed to upsert asset: " + the engine's words): it reads as the source with "{}" after it.
bool is_head(std::string_view source) { return source.ends_with(": ") || source.ends_with("："); }

// `text` read as `source` with its "{}" filled: the values in order, or none.
std::optional<std::vector<std::string>> values_of(std::string_view source, std::string_view text,
                                                  std::size_t& fixed) {
  return user_text::filled_values(source, text, kShortestFixedParts, fixed);
}

}  // namespace

namespace {

// A value filled into a source is said again in turn when it is itself a text of the tables:
// a filled source, or a whole sentence (a name that happens to read like a short label is
// left as the user wrote it). Each level's values are shorter than its text, so this ends;
// the depth only bounds the work.
constexpr int kDeepestNesting = 4;

bool ends_a_sentence(std::string_view text) {
  for (std::string_view mark : {"。", "！", "？"}) {
    if (text.ends_with(mark)) return true;
  }
  return false;
}

// A value that is a whole text of the tables written in words ("no audio track", a
// failure's own words filled into a sentence): said in turn. A single word, or a value
// holding a path, is a name and stays.
bool reads_as_words(std::string_view text) {
  return text.find(' ') != std::string_view::npos && text.find('/') == std::string_view::npos;
}

constexpr std::string_view kOneSuffix = "|one";
constexpr std::string_view kOnesPrefix = "|one:";

// The fixed parts of a text around its "{}".
std::vector<std::string_view> fixed_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find("{}", from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 2;
  }
}

// The source of a counted text without the suffix that names one of its forms.
std::string_view plain_counted(std::string_view source) {
  if (source.ends_with(kOneSuffix)) return source.substr(0, source.size() - kOneSuffix.size());
  const std::size_t at = source.rfind(kOnesPrefix);
  if (at == std::string_view::npos) return source;
  const std::string_view positions = source.substr(at + kOnesPrefix.size());
  const bool named = !positions.empty() && positions.find_first_not_of("0123456789,") == std::string_view::npos;
  return named ? source.substr(0, at) : source;
}

// A text with several counts names the form for each set of them that reads "1" by their
// places among its "{}" ("…|one:2,3": the second and the third); of the forms the table
// holds, the one that names the most of the values reading "1", none where it holds none.
std::optional<std::string> form_of_ones(const TranslationMap& current, std::string_view many,
                                        const std::vector<std::string>& values) {
  // A text rarely counts more than three things: more ones than this are not looked for.
  constexpr std::size_t kMostOnes = 8;
  std::vector<std::size_t> ones;
  for (std::size_t i = 0; i < values.size() && ones.size() < kMostOnes; ++i) {
    if (values[i] == "1") ones.push_back(i + 1);
  }
  std::optional<std::string> best;
  int best_named = 0;
  for (std::uint32_t subset = (1u << ones.size()) - 1; subset > 0; --subset) {
    const int named = std::popcount(subset);
    if (named <= best_named) continue;
    std::string key = std::string(many) + std::string(kOnesPrefix);
    for (std::size_t i = 0; i < ones.size(); ++i) {
      if ((subset & (1u << i)) == 0) continue;
      if (!key.ends_with(':')) key += ',';
      key += std::to_string(ones[i]);
    }
    if (current.contains(key)) {
      best = std::move(key);
      best_named = named;
    }
  }
  return best;
}

// A counted text ("找到 {} 个素材" and its "|one" form) read back from a language whose
// forms read alike: the form its counts ask for. With one count, the count is the value
// the current language's two forms differ after ("{} sound found" / "{} sounds found").
std::string counted_form(const TranslationMap& current, std::string_view source, const std::vector<std::string>& values) {
  const std::string many(plain_counted(source));
  if (auto form = form_of_ones(current, many, values)) return std::move(*form);
  const std::string one = many + std::string(kOneSuffix);
  const auto many_text = current.find(many);
  const auto one_text = current.find(one);
  if (many_text == current.end() || one_text == current.end()) return std::string(source);
  const std::vector<std::string_view> many_parts = fixed_parts(many_text->second);
  const std::vector<std::string_view> one_parts = fixed_parts(one_text->second);
  if (many_parts.size() != one_parts.size()) return std::string(source);
  for (std::size_t i = 1; i < many_parts.size() && i - 1 < values.size(); ++i) {
    if (many_parts[i] != one_parts[i]) return values[i - 1] == "1" ? one : many;
  }
  return std::string(source);
}

std::optional<std::string> filled_in(const TranslationMap& effective, std::string_view text, int depth);

// The "|word" entry of a word of ours, or none.
std::optional<std::string> word_in(const TranslationMap& effective, std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::string key(value);
  key += WORD_CONTEXT;
  if (const auto found = effective.find(key); found != effective.end()) return found->second;
  return std::nullopt;
}

std::string value_in(const TranslationMap& effective, std::string_view value, int depth) {
  if (depth >= kDeepestNesting) return std::string(value);
  if (auto word = word_in(effective, value)) return std::move(*word);
  if (ends_a_sentence(value) || reads_as_words(value)) {
    if (const auto found = effective.find(value); found != effective.end()) return found->second;
  }
  if (auto filled = filled_in(effective, value, depth + 1)) return std::move(*filled);
  return std::string(value);
}

// `text` said from the filled source it was made of, or none when no source made it.
std::optional<std::string> filled_in(const TranslationMap& effective, std::string_view text, int depth) {
  // The source with the most fixed text wins: it says the most about where the text came from.
  std::string best;
  const std::string* best_source = nullptr;
  std::vector<std::string> best_values;
  std::size_t best_fixed = 0;
  for (const auto& [source, translation] : effective) {
    const bool head = source.find("{}") == std::string::npos;
    if (head && !is_head(source)) continue;
    std::size_t fixed = 0;
    auto values = head ? values_of(source + "{}", text, fixed) : values_of(source, text, fixed);
    if (!values || fixed <= best_fixed) continue;
    best = head ? translation + "{}" : translation;
    best_source = head ? nullptr : &source;
    best_values = std::move(*values);
    best_fixed = fixed;
  }
  if (best_fixed == 0) return std::nullopt;
  // A counted source reads as its plain form: the count picks the form said.
  if (best_source != nullptr) {
    const auto counted = effective.find(counted_form(effective, *best_source, best_values));
    if (counted != effective.end()) best = counted->second;
  }
  for (std::string& value : best_values) value = value_in(effective, value, depth);
  return user_text::fill(best, std::span<const std::string>(best_values));
}

}  // namespace

std::string translate_filled(std::string_view text) {
  std::shared_lock lock(state_mutex());
  const auto& effective = state().effective;
  if (const auto found = effective.find(text); found != effective.end()) return found->second;
  if (auto filled = filled_in(effective, text, 0)) return std::move(*filled);
  return std::string(text);
}

std::string translate_word(std::string_view word) {
  std::shared_lock lock(state_mutex());
  if (auto found = word_in(state().effective, word)) return std::move(*found);
  return std::string(word);
}

std::string tf_n(std::uint64_t count, std::string_view many, std::string_view one,
                 std::initializer_list<std::string_view> args) {
  return tf(count == 1 ? one : many, args);
}

namespace {

// The current table's text of a source (the text before a context's "|" without one).
std::string current_text(const TranslationMap& current, std::string_view source) {
  if (const auto found = current.find(source); found != current.end()) return found->second;
  return std::string(source.substr(0, source.find(CONTEXT_SEPARATOR)));
}

// A value filled into a text is said again only when it is a text of the former table
// itself: a filled one, or a whole phrase (with a space) that reads exactly as one of its
// translations; a name stays as it was.
std::optional<std::string> said_again_in(const TranslationMap& former, const TranslationMap& current,
                                         std::string_view text, int depth, bool whole_only_with_space) {
  if (!whole_only_with_space || text.find(' ') != std::string_view::npos) {
    for (const auto& [source, translation] : former) {
      if (translation == text) return current_text(current, source);
    }
  }
  // A text the former language had no translation of reads as its source.
  if (const auto found = current.find(text); found != current.end() && !whole_only_with_space) return found->second;
  const std::string* best = nullptr;
  bool best_plain = false;
  std::vector<std::string> best_values;
  std::size_t best_fixed = 0;
  for (const auto& [source, translation] : former) {
    if (translation.find("{}") == std::string::npos) continue;
    std::size_t fixed = 0;
    auto values = values_of(translation, text, fixed);
    if (!values || fixed < best_fixed) continue;
    // Where two sources read alike (a count's "|one" form and its plain one in a language
    // without the distinction), the plain source wins, whatever order the table holds them in.
    const bool plain = source.find(CONTEXT_SEPARATOR) == std::string::npos;
    if (fixed == best_fixed && (best_plain || !plain)) continue;
    best_plain = plain;
    best = &source;
    best_values = std::move(*values);
    best_fixed = fixed;
  }
  if (best == nullptr) {
    if (auto filled = filled_in(current, text, depth)) return filled;
    return std::nullopt;
  }
  const std::string source = counted_form(current, *best, best_values);
  if (depth < kDeepestNesting) {
    for (std::string& value : best_values) {
      if (auto again = said_again_in(former, current, value, depth + 1, true)) value = std::move(*again);
    }
  }
  return user_text::fill(current_text(current, source), std::span<const std::string>(best_values));
}

}  // namespace

std::string say_again(std::string_view text, std::string_view from) {
  std::shared_lock lock(state_mutex());
  const I18nState& now = state();
  if (from == now.language) return std::string(text);
  const TranslationMap former = effective_map(now, from);
  if (auto again = said_again_in(former, now.effective, text, 0, false)) return std::move(*again);
  return std::string(text);
}

void set_language(std::string_view code) {
  {
    std::unique_lock lock(state_mutex());
    I18nState& current = state();
    current.language = std::string(code);
    current.effective = effective_map(current, code);
    ++g_texts_serial;
  }
  // Tags read from now on take their comment in this language when they hold one.
  metadata_probe::set_interface_language(code);
  // The plug-in editors' helpers show their bar in it.
  user_text::set_interface_language(code);
}

void set_language_quietly(std::string_view code) {
  std::unique_lock lock(state_mutex());
  I18nState& current = state();
  current.language = std::string(code);
  current.effective = effective_map(current, code);
}

std::string current_language() {
  std::shared_lock lock(state_mutex());
  return state().language;
}

std::string code_for_display_name(std::string_view setting) {
  {
    std::shared_lock lock(state_mutex());
    for (const auto& [code, name] : state().pack_names) {
      if (name == setting) return code;
    }
  }
  const std::string_view trimmed = text::trim_unicode_white_space(setting);
  for (const BuiltinName& entry : kBuiltinNames) {
    if (entry.text == trimmed) return std::string(entry.code);
  }
  return "zh";
}

namespace {

// The language part of a locale name ("en_US.UTF-8@euro" → "en"), lowercased.
std::string locale_language(std::string_view locale) {
  return text::ascii_lowercase(locale.substr(0, locale.find_first_of("_.@-")));
}

std::optional<std::string> builtin_code_of_locale(std::string_view locale) {
  const std::string language = locale_language(locale);
  if (language == "c" || language == "posix") return "en";
  for (std::string_view code : {"en", "ja", "zh"}) {
    if (language == code) return std::string(code);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> desktop_language(const EnvLookup& env) {
  if (!env) return std::nullopt;
  for (std::string_view variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = env(variable);
    if (!value) continue;
    std::string_view rest = *value;
    while (true) {
      const std::size_t colon = rest.find(':');
      if (auto code = builtin_code_of_locale(rest.substr(0, colon))) return code;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

std::string display_name_for_code(std::string_view code) {
  if (code == "en") return "English";
  if (code == "ja") return "日本語";
  return "简体中文";
}

std::vector<std::pair<std::string, std::string>> user_pack_languages() {
  std::shared_lock lock(state_mutex());
  const I18nState& current = state();
  std::vector<std::pair<std::string, std::string>> languages;
  for (const auto& [code, table] : current.pack_translations) {  // std::map: byte order of codes
    if (code == "zh" || code == "en" || code == "ja") continue;
    const auto name = current.pack_names.find(code);
    languages.emplace_back(code, name != current.pack_names.end() ? name->second : code);
  }
  return languages;
}

PackLoadOutcome load_user_packs(std::vector<LanguagePackFileDto> files) {
  std::stable_sort(files.begin(), files.end(), [](const LanguagePackFileDto& a, const LanguagePackFileDto& b) {
    if (a.secondary != b.secondary) return a.secondary;
    return a.file_name < b.file_name;
  });
  PackLoadOutcome outcome;
  std::map<std::string, TranslationMap> translations;
  std::map<std::string, std::string> names;
  for (const LanguagePackFileDto& file : files) {
    auto pack = parse_language_pack(file.content);
    if (!pack) {
      outcome.errors.push_back(file.file_name + "：" + pack.error());
      continue;
    }
    names[pack->code] = pack->display_name;
    for (auto& [source, translation] : pack->entries) {
      translations[pack->code].insert_or_assign(std::move(source), std::move(translation));
    }
    ++outcome.loaded;
  }
  std::unique_lock lock(state_mutex());
  I18nState& current = state();
  current.pack_translations = std::move(translations);
  current.pack_names = std::move(names);
  current.effective = effective_map(current, current.language);
  ++g_texts_serial;
  return outcome;
}

std::uint64_t texts_serial() { return g_texts_serial.load(); }

std::vector<std::string> interface_languages() {
  std::vector<std::string> codes{"zh", "en", "ja"};
  std::shared_lock lock(state_mutex());
  for (const auto& [code, table] : state().pack_translations) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return codes;
}

std::vector<char32_t> interface_characters(std::string_view code) {
  utf8::CharacterSet seen;
  {
    std::shared_lock lock(state_mutex());
    const TranslationMap table = effective_map(state(), code);
    std::vector<const TranslationMap*> sources{builtin_table("en"), builtin_table("ja")};
    for (const auto& [pack_code, pack] : state().pack_translations) sources.push_back(&pack);
    for (const TranslationMap* source_table : sources) {
      for (const auto& [source, translation] : *source_table) {
        if (const auto found = table.find(source); found != table.end()) seen.note(found->second);
        else seen.note(std::string_view(source).substr(0, source.find(CONTEXT_SEPARATOR)));
      }
    }
  }
  return seen.characters();
}

}  // namespace quillmar::i18n
