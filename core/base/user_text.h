#pragma once
// Texts core writes for a user to read outside the window (a report file opened in a
// spreadsheet, say). They are written in the code as their Chinese source sentence; the
// window installs its translator at start-up, so they come out in the interface language.
// Without one (tools, tests) the source text is written. Any thread may ask.
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::user_text {

// Takes a source sentence, gives it in the interface language (the source when the tables
// have none).
using Translator = std::function<std::string(std::string_view source)>;

// Takes a source sentence and its values: the translation in the form the values ask for (a
// count of one reads as one), filled with them.
using FilledTranslator =
    std::function<std::string(std::string_view source, std::initializer_list<std::string_view> values)>;

// Replaces the translator (empty: none) and drops the filled one; returns the previous one.
Translator set_translator(Translator translator);

// Replaces both; `say_filled` takes the filled one, `say` the plain one.
void set_translators(Translator translator, FilledTranslator filled);

// The interface language's code ("zh", "en", "ja"; empty until the window sets one), for
// helper programs that show texts of their own.
void set_interface_language(std::string_view code);
std::string interface_language();

// The source in the interface language.
std::string say(std::string_view source);

// The source's translation with its "{}" placeholders filled by `args` in order; a
// placeholder without an argument stays "{}", surplus arguments are ignored (a user's
// language pack may hold fewer or more of them than the source).
std::string say_filled(std::string_view source, std::initializer_list<std::string_view> args);

// "{}" placeholders filled in order, as above, with nothing translated.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);
std::string fill(std::string_view pattern, std::span<const std::string> args);

// `text` read back as `pattern` with its "{}" filled: the values in order, and in `fixed` the
// bytes of the pattern's fixed parts; none when it does not read so. A pattern without "{}",
// with fewer than `shortest_fixed` bytes of fixed text, or that starts with a value followed
// by fewer than that, is not tried: it would read almost any text.
std::optional<std::vector<std::string>> filled_values(std::string_view pattern, std::string_view text,
                                                      std::size_t shortest_fixed, std::size_t& fixed);

}  // namespace quillmar::user_text
