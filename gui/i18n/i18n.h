#pragma once
// Localisation of the interface texts. Every text is written in the code as its Chinese
// sentence, which is the key of the translation tables; `translate`/`tf` give it in the
// interface language (Chinese when there is no translation).
//
// The language and tables are one process-wide state, read by any thread and changed
// only on the GUI thread at start-up, after a database switch or when the user picks a
// language: so texts made on worker threads come out in the user's language too.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/i18n/language_pack_file.h"

namespace quillmar::i18n {

// Heterogeneous hashing, so a lookup by string_view builds no std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TranslationMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct I18nState {
  std::string language = "zh";  // the source language
  TranslationMap effective;      // the current language's table, the one `translate` reads
  std::map<std::string, TranslationMap> pack_translations;  // code → table, from user packs
  std::map<std::string, std::string> pack_names;             // code → display name, from user packs
};

// A text that means two things carries its meaning after a "|" ("关闭|switch": the switch's
// "off", not the window's "close"); such a key without an entry of its own reads as the
// text before the "|".
inline constexpr char CONTEXT_SEPARATOR = '|';
std::string translate(std::string_view source);
// The current table's entry for `source`, none where it has none (translate then gives the
// source itself, which cannot tell an entry that reads alike from a missing one).
std::optional<std::string> translation_of(std::string_view source);

// The translation of `source` with its "{}" placeholders filled by `args` in order; a
// placeholder without an argument stays "{}", surplus arguments are ignored. A counted source
// whose "|one" form the table holds takes that form when its count reads "1": the count is
// the value the language's two forms differ after ("{} sound found" / "{} sounds found").
// A source that counts several things has a form for each set of its counts that may read
// "1", named by their places among its "{}" ("…|one:2,3": the second and third read "1");
// of those the table holds, the one naming the most of the values that read "1" is taken.
std::string tf(std::string_view source, std::initializer_list<std::string_view> args);
std::string tf(std::string_view source, const std::vector<std::string>& args);

// A text that counts something: `one` ("找到 {} 个素材|one", English "{} sound found") when
// `count` is 1, else `many`; the "|one" key falls back to the text before its "|" where a
// table has no entry for it, so a language without the distinction needs none.
std::string tf_n(std::uint64_t count, std::string_view many, std::string_view one,
                 std::initializer_list<std::string_view> args);

// A text the window showed in the language `from` (a code), said again in the current one:
// the source whose translation in `from` reads so, exactly or with its "{}" filled (the
// values said again in turn where they are texts of that table too), given in the current
// language; a text of no such source comes back as it is. The message lines keep what they
// say across a language switch this way.
std::string say_again(std::string_view text, std::string_view from);

// A text made elsewhere by filling a table's source with values (a core error the window
// shows), in the interface language: the source it was made from is found among the
// current table's, its values read back and put into the translation; a text of no such
// source comes back as it is. A source that ends in a colon (": " or "：") is the head of
// a sentence and reads as followed by "{}" ("failed to upsert asset: " and the engine's
// words after it). Sources whose fixed parts are shorter than 12 bytes, or whose first
// fixed text after a leading placeholder is, are not tried (they would match almost
// anything). A value read back is said in turn when it is itself a filled source, a word
// of ours (translate_word), a whole sentence of the table ("后端初始化失败：{}" around a core refusal that is filled too,
// "磁盘已满。" after a failure's words) or a text of the table in several words ("no
// audio track"); other values, such as names, single words and paths, stay as they are.
std::string translate_filled(std::string_view text);

// A word of ours that the core fills into its sentences or hands up as a state ("passthrough",
// "csv-import-backup"), in the interface language: the table holds it under the context
// "|word" ("passthrough|word"), so a name that reads like it is never taken for it. Any
// other text comes back as it is. translate_filled says such a value in turn too.
inline constexpr std::string_view WORD_CONTEXT = "|word";
std::string translate_word(std::string_view word);

// Also tells the tag reader, which takes a comment in this language first
// (metadata_probe::set_interface_language).
void set_language(std::string_view code);
std::string current_language();

// The characters of every interface text as `code` shows it: its translation, else the
// source it falls back to, for every source of the built-in tables and the packs. The
// fonts bake them before the first frame in that language.
std::vector<char32_t> interface_characters(std::string_view code);
// The codes of every language the window can be switched to: the built-in ones and the
// packs'.
std::vector<std::string> interface_languages();
// Moves whenever what `translate` gives may have changed (the language or a table).
std::uint64_t texts_serial();

// The language code of a stored language setting (a display name or a code); "zh" for
// anything unknown.
std::string code_for_display_name(std::string_view setting);

// The language the desktop asks for: the first of LANGUAGE (a ":" list), LC_ALL,
// LC_MESSAGES and LANG whose language has a built-in table ("en", "ja", "zh"; "C" and
// "POSIX" read as English), territory, encoding and modifier ignored ("en_US.UTF-8");
// none when no variable names one.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> desktop_language(const EnvLookup& env);
// The setting's name for a built-in language code ("English", "日本語", "简体中文").
std::string display_name_for_code(std::string_view code);

// (code, display name) of the languages only user packs bring, by code.
std::vector<std::pair<std::string, std::string>> user_pack_languages();

struct PackLoadOutcome {
  std::vector<std::string> errors;  // "<file name>：<reason>", one per file that failed
  std::size_t loaded = 0;
};

// Replaces the user packs with `files` (later files win; the primary folder wins over the
// secondary one) and rebuilds the current language's table.
PackLoadOutcome load_user_packs(std::vector<LanguagePackFileDto> files);

// The table of `code`: the built-in one for "en" and "ja", overlaid with the packs' entries.
TranslationMap effective_map(const I18nState& state, std::string_view code);

}  // namespace quillmar::i18n
