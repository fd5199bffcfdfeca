/*
 * Turns search text into terms in the other language, Chinese or English, from a dictionary that
 * one shared slot loads a single time. Loading prefers copies in the translation folder to the
 * built-in one and parses the JSON into a map for each direction, with an index over the Chinese
 * keys. The slot publishes the dictionary, or the error, under its mutex, and readers share it
 * read-only. A search uses only what is already published, so it gets no terms before a load has
 * succeeded. Its text is split into words, grouped into known phrases, looked up and cut to a few
 * terms.
 */
#include "core/translate/search_translation.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/fatal_error.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/translate/translate_files.h"
#include "core/translate/translate_messages.h"
#include "core/translate/translation_folders.h"
#include "core/translate/translation_settings.h"

namespace quillmar::translate_commands {
namespace fs = std::filesystem;
using user_text::fill;

namespace {

// Builds the two maps straight from the parser's events, without a document in between:
// the file is some twenty megabytes.
class DictReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Entries go straight into the caller's maps, so after a failed parse these hold part of the
  // file and must be thrown away, as parse_search_translation_dict does.
  explicit DictReader(SearchTranslationDict& into) : into_(into) {}

  std::string error;
  bool saw_zh = false;
  bool saw_en = false;

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("a boolean"); }
  bool number_integer(number_integer_t) override { return scalar("a number"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("a number"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("a number"); }
  bool binary(binary_t&) override { return scalar("binary data"); }

  bool string(string_t& value) override {
    if (skip_depth_ > 0) return true;
    if (depth_ == 3) {
      list_.push_back(std::move(value));
      return true;
    }
    return fail("a text where an object or list was expected");
  }

  bool start_object(std::size_t) override {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    if (depth_ == 0 || (depth_ == 1 && section_ != nullptr)) return ++depth_, true;
    // An object under some other top-level name is passed over: the count starts at 1, and its
    // matching end brings it back to 0.
    if (depth_ == 1) return skip_depth_ = 1, true;
    return fail("an object where a list of texts was expected");
  }

  bool end_object() override {
    if (skip_depth_ > 0) return end_skipped();
    --depth_;
    // Back in the outer object no section is current until top_key picks one from the next name.
    section_ = depth_ == 1 ? nullptr : section_;
    return true;
  }

  bool start_array(std::size_t) override {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    if (depth_ == 1 && section_ == nullptr) return skip_depth_ = 1, true;
    if (depth_ == 2) {
      list_.clear();
      return ++depth_, true;
    }
    return fail(depth_ == 0 ? "a list where an object was expected" : "a nested list");
  }

  bool end_array() override {
    if (skip_depth_ > 0) return end_skipped();
    // A key that occurs twice in a section keeps its last list, because the assignment below
    // replaces the earlier one.
    --depth_;
    (*section_)[std::move(key_)] = std::move(list_);
    // The list has been moved from and its content is unspecified, so it is set to empty again.
    list_ = {};
    return true;
  }

  bool key(string_t& value) override {
    if (skip_depth_ > 0) return true;
    if (depth_ == 1) return top_key(value);
    key_ = std::move(value);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    // A parser error does not replace a reason that fail() has already recorded.
    if (error.empty()) error = fill("{} (at byte {})", {e.what(), std::to_string(position)});
    return false;
  }

 private:
  bool top_key(const std::string& name) {
    section_ = nullptr;
    if (name == "zh_to_en" || name == "en_to_zh") {
      bool& seen = name == "zh_to_en" ? saw_zh : saw_en;
      // A repeated section is refused; read on, its entries would be mixed into the map filled by
      // the first.
      if (seen) return fail(fill("duplicate field `{}`", {name}));
      seen = true;
      section_ = name == "zh_to_en" ? &into_.zh_to_en : &into_.en_to_zh;
    }
    return true;
  }
  bool scalar(std::string_view what) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 1 && section_ == nullptr) return true;
    return fail(fill("{} where {} was expected", {what, depth_ == 3 ? "a text" : "an object or list"}));
  }
  bool end_skipped() {
    --skip_depth_;
    return true;
  }
  // Keeps the first reason only. The false it returns makes the parser stop at this event.
  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  SearchTranslationDict& into_;
  // Open containers on the path being read: in {"zh_to_en": {"门": ["door"]}} it is 1 in the outer
  // object, 2 in the section and 3 in the list, the one depth at which texts are taken.
  int depth_ = 0;
  // Open containers inside a value that is passed over. While it is above 0, events change neither
  // depth_ nor the maps.
  int skip_depth_ = 0;
  std::unordered_map<std::string, std::vector<std::string>>* section_ = nullptr;
  std::string key_;
  std::vector<std::string> list_;
};

// Parsing accepts a section that is present but empty; this refuses it, since such a dictionary
// could translate in one direction at most. For an external copy that means the next source is
// tried.
Result<SearchTranslationDict> checked(Result<SearchTranslationDict> dict, std::string_view label) {
  if (!dict) return dict;
  if (dict->zh_to_en.empty() || dict->en_to_zh.empty()) return err(fill(messages::SEARCH_ONE_SIDED, {label}));
  return dict;
}

// One character from U+4E00 to U+9FFF is enough, so a mixed token such as "A门" is looked up as
// Chinese.
bool has_han(std::string_view token) {
  for (std::size_t i = 0; i < token.size();) {
    const utf8::Decoded decoded = utf8::decode_at(token, i);
    if (decoded.code_point >= 0x4E00 && decoded.code_point <= 0x9FFF) return true;
    // A step of at least one byte keeps the loop moving even if the decoder reports a length of 0.
    i += std::max<std::size_t>(decoded.length, 1);
  }
  return false;
}

bool is_separator(char32_t c) {
  return text::is_unicode_white_space(c) || c == U',' || c == U';' || c == U'、' || c == U'，' || c == U'；';
}

// `key` views a string owned by the dictionary's map, so a match must not outlive the dictionary.
// `chars` counts characters while `offset` counts bytes.
struct KeyMatch {
  std::string_view key;
  std::size_t chars;
  std::size_t offset;
};

void add_all(SearchTerms& out, std::string_view token, const std::vector<std::string>& list) {
  for (const std::string& candidate : list) push_search_translation(out, token, candidate);
}

// Every key of two or more characters inside the token with its first occurrence: through
// the index when there is one, else key by key.
std::vector<KeyMatch> keys_inside(std::string_view token, const SearchTranslationDict& dict) {
  std::vector<KeyMatch> matches;
  // The index is empty when it was not built, but also when no key has two characters; the scan
  // then simply finds nothing.
  if (dict.zh_by_first_char.empty()) {
    for (const auto& [key, list] : dict.zh_to_en) {
      if (key.size() > token.size()) continue;
      const std::size_t at = token.find(key);
      if (at == std::string_view::npos) continue;
      const std::size_t chars = utf8::char_count(key);
      if (chars > 1) matches.push_back({key, chars, at});
    }
    return matches;
  }
  // A key can start at several places in the token. Walking left to right and recording it once
  // keeps its first offset, the same one that find() gives in the scan above.
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < token.size();) {
    const utf8::Decoded decoded = utf8::decode_at(token, i);
    if (auto bucket = dict.zh_by_first_char.find(decoded.code_point); bucket != dict.zh_by_first_char.end()) {
      for (std::string_view key : bucket->second) {
        if (token.substr(i).starts_with(key) && seen.insert(key).second) {
          matches.push_back({key, utf8::char_count(key), i});
        }
      }
    }
    i += std::max<std::size_t>(decoded.length, 1);
  }
  return matches;
}

void chinese_candidates(SearchTerms& out, std::string_view token, const SearchTranslationDict& dict) {
  // A token that is itself a key yields only its own list; shorter keys inside it are not
  // consulted.
  if (auto exact = dict.zh_to_en.find(std::string(token)); exact != dict.zh_to_en.end()) {
    add_all(out, token, exact->second);
    return;
  }
  std::vector<KeyMatch> matches = keys_inside(token, dict);
  // Longer keys come first as the closer match, then earlier ones, so the order does not depend on
  // that of the hash map. In 大门声 with the keys 大门 and 门声, both have two characters, and offset 0
  // beats offset 3.
  std::sort(matches.begin(), matches.end(), [](const KeyMatch& a, const KeyMatch& b) {
    if (a.chars != b.chars) return a.chars > b.chars;
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.key < b.key;
  });
  for (const KeyMatch& match : matches) add_all(out, token, dict.zh_to_en.find(std::string(match.key))->second);
}

// Only the word's own translations: the English words that translate them back are other
// words (水 also stands for "aqua"), and a search for one word must not find those.
void english_candidates(SearchTerms& out, std::string_view token, const SearchTranslationDict& dict) {
  // The token is lowercased but the keys are not, so an entry is found only if the file spells its
  // key in lower case: "Door" looks up "door".
  auto found = dict.en_to_zh.find(text::unicode_lowercase(token));
  if (found == dict.en_to_zh.end()) return;
  add_all(out, token, found->second);
}

// One external copy: the dictionary, or none with the reason written to standard error
// (nothing for a file that is not there).
std::optional<SearchTranslationDict> external_dictionary(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone is reported as
    // unreadable, while a path with nothing there stays silent.
    if (fs::exists(fs::symlink_status(path, ec)) || (ec && ec != std::errc::no_such_file_or_directory)) {
      diagnostic_log_commands::write_stderr(fill(messages::SEARCH_READ_FAILED, {display_path(path), text.error()}));
    }
    return std::nullopt;
  }
  auto dict = checked(parse_search_translation_dict(*text, display_path(path)), display_path(path));
  if (!dict) {
    diagnostic_log_commands::write_stderr(fill(messages::SEARCH_LINE, {dict.error()}));
    return std::nullopt;
  }
  return std::move(*dict);
}

}  // namespace

Result<SearchTranslationDict> parse_search_translation_dict(std::string_view text, std::string_view label) {
  SearchTranslationDict dict;
  DictReader reader(dict);
  const bool parsed = nlohmann::json::sax_parse(text, &reader);
  // The parser can fail without the reader having a reason, so a general text stands in for it.
  if (!parsed || !reader.error.empty()) {
    return err(fill(messages::SEARCH_PARSE_FAILED, {label, reader.error.empty() ? "invalid JSON" : reader.error}));
  }
  // An absent section raises no event during parsing, so it can only be noticed once the whole
  // text has been read.
  for (auto [seen, name] : {std::pair{reader.saw_zh, "zh_to_en"}, std::pair{reader.saw_en, "en_to_zh"}}) {
    if (!seen) return err(fill(messages::SEARCH_PARSE_FAILED, {label, fill("missing field `{}`", {name})}));
  }
  // The index views the keys of zh_to_en, so it is built only after the last entry is in.
  dict.build_index();
  return dict;
}

// Tries the folder's own copy, then the one under "app", then the built-in one, and the first
// usable copy wins. Trouble with the external copies is only written to standard error; an error
// is returned only when the built-in copy fails too.
Result<SearchTranslationDict> load_search_translation_dict_uncached() {
  if (auto folder = translation_engine_dir(); !folder) {
    diagnostic_log_commands::write_stderr(fill(messages::SEARCH_DIR_UNAVAILABLE, {folder.error()}));
  } else {
    for (const fs::path& path : {*folder / "audio_dict.json", *folder / "app" / "audio_dict.json"}) {
      if (auto dict = external_dictionary(path)) return std::move(*dict);
    }
  }
  auto text = inflate_embedded_audio_dict();
  if (!text) return err(fill(messages::SEARCH_INFLATE_FAILED, {text.error()}));
  return checked(parse_search_translation_dict(*text, messages::SEARCH_EMBEDDED_LABEL),
                 messages::SEARCH_EMBEDDED_LABEL);
}

// The index holds views into the keys of its own map. Copying it would leave the new dictionary
// pointing at the other's strings, so it is built anew, and only if the source had one.
SearchTranslationDict::SearchTranslationDict(const SearchTranslationDict& other)
    : zh_to_en(other.zh_to_en), en_to_zh(other.en_to_zh) {
  if (!other.zh_by_first_char.empty()) build_index();
}

SearchTranslationDict& SearchTranslationDict::operator=(const SearchTranslationDict& other) {
  // The copy is completed before anything here is replaced, so a failure while copying leaves this
  // dictionary as it was.
  if (this != &other) *this = SearchTranslationDict(other);
  return *this;
}

// Groups the Chinese keys by first character, so a search tests only the keys that can start at a
// given place. The views stay valid while the entries remain in zh_to_en; after keys are added or
// removed it has to be run again.
void SearchTranslationDict::build_index() {
  zh_by_first_char.clear();
  for (const auto& entry : zh_to_en) {
    const std::string_view key = entry.first;
    // Single characters are left out, as keys_inside reports only keys of two or more; a lone
    // character is still found by the exact lookup.
    if (key.empty() || utf8::char_count(key) < 2) continue;
    zh_by_first_char[utf8::decode_at(key, 0).code_point].push_back(key);
  }
}

SearchDictionarySlot::SearchDictionarySlot(Loader loader) : loader_(std::move(loader)) {}

// The load thread uses this object, and destroying a joinable std::thread ends the program, so
// destruction waits for a running load to finish.
SearchDictionarySlot::~SearchDictionarySlot() {
  if (thread_.joinable()) thread_.join();
}

// Runs once per slot, by whichever caller set started_ first. The loader runs without the mutex,
// so loaded() can answer null in the meantime instead of waiting for the whole load.
void SearchDictionarySlot::load_and_publish() {
  Result<SearchTranslationDict> dict = loader_();
  Result<SharedSearchDict> value = dict ? Result<SharedSearchDict>(std::make_shared<const SearchTranslationDict>(
                                              std::move(*dict)))
                                        : Result<SharedSearchDict>(err(dict.error()));
  {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  published_.notify_all();
}

void SearchDictionarySlot::start_background_load() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  try {
    thread_ = std::thread([this] { load_and_publish(); });
  } catch (const std::system_error&) {
    // started_ is already set, so carrying on without the thread would leave get() waiting for a
    // value that nobody publishes.
    fatal_error("failed to spawn thread");
  }
}

// Returns the published result, waiting if a load is under way and loading on the calling thread
// if none was started. A failure is kept like a success: later calls return the same error and do
// not try again.
Result<SharedSearchDict> SearchDictionarySlot::get() {
  std::unique_lock lock(mutex_);
  if (!started_) {
    started_ = true;
    // load_and_publish takes the same mutex, which is not recursive, so holding it here would
    // deadlock.
    lock.unlock();
    load_and_publish();
    lock.lock();
  }
  published_.wait(lock, [this] { return value_.has_value(); });
  return *value_;
}

// Neither starts a load nor waits for one: null means not started, not finished or failed.
SharedSearchDict SearchDictionarySlot::loaded() const {
  std::lock_guard lock(mutex_);
  if (!value_ || !*value_) return nullptr;
  return **value_;
}

// The slot is created at the first call, which the language makes safe across threads, and
// destroyed at program exit, where its destructor joins the load thread.
SearchDictionarySlot& search_dictionary_slot() {
  static SearchDictionarySlot slot(load_search_translation_dict_uncached);
  return slot;
}

Result<SharedSearchDict> load_search_translation_dict() { return search_dictionary_slot().get(); }
void start_search_translation_dict_load() { search_dictionary_slot().start_background_load(); }

// Adds a candidate unless it is blank, repeats the token apart from ASCII case, or is already in
// `out` apart from case. The first spelling stays: after "Door", a later "door" is dropped.
void push_search_translation(SearchTerms& out, std::string_view token, std::string_view candidate) {
  const std::string_view trimmed = text::trim_unicode_white_space(candidate);
  if (trimmed.empty() || text::eq_ignore_ascii_case(trimmed, token)) return;
  if (!out.seen.insert(text::unicode_lowercase(trimmed)).second) return;
  out.terms.emplace_back(trimmed);
}

std::vector<std::string> translate_search_term(std::string_view token, const SearchTranslationDict& dict) {
  SearchTerms out;
  if (has_han(token)) {
    chinese_candidates(out, token, dict);
  } else {
    english_candidates(out, token, dict);
  }
  return std::move(out.terms);
}

// Cuts at white space and at commas, semicolons and "、" of either width, and drops empty pieces:
// "门，door slam" gives 门, door and slam, and "a,,b" gives a and b.
std::vector<std::string> split_search_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    const std::string_view piece = text::trim_unicode_white_space(text.substr(start, end - start));
    if (!piece.empty()) tokens.emplace_back(piece);
  };
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded decoded = utf8::decode_at(text, i);
    const std::size_t length = std::max<std::size_t>(decoded.length, 1);
    if (is_separator(decoded.code_point)) {
      flush(i);
      // Skips the separator by its full length, as "，" takes three bytes in UTF-8.
      start = i + length;
    }
    i += length;
  }
  flush(text.size());
  return tokens;
}

namespace {

// A word of the search text and whether only white space stands between it and the word
// before it (words split by a comma or "、" never form one phrase).
struct SearchWord {
  std::string text;
  bool joins_previous = false;
};

std::vector<SearchWord> search_words(std::string_view text) {
  std::vector<SearchWord> words;
  std::size_t start = 0;
  bool spaced_only = true;
  auto flush = [&](std::size_t end) {
    const std::string_view piece = text::trim_unicode_white_space(text.substr(start, end - start));
    // Returning before the reset matters: in "door, slam" the space after the comma yields an
    // empty piece, and spaced_only must stay false until "slam" is recorded.
    if (piece.empty()) return;
    words.push_back({std::string(piece), !words.empty() && spaced_only});
    spaced_only = true;
  };
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded decoded = utf8::decode_at(text, i);
    const std::size_t length = std::max<std::size_t>(decoded.length, 1);
    if (is_separator(decoded.code_point)) {
      flush(i);
      // Set after the flush, so the comma counts against the word that follows it and not the one
      // it ends.
      if (!text::is_unicode_white_space(decoded.code_point)) spaced_only = false;
      start = i + length;
    }
    i += length;
  }
  flush(text.size());
  return words;
}

// One piece of the search text, a phrase the dictionary holds or one word, and its
// translations (none: the piece stays as typed).
struct SearchPiece {
  std::string source;
  std::vector<std::string> translations;
};

// The words in pieces, left to right, each the longest run of English words joined by
// white space that the dictionary holds as one phrase ("door slam" is 摔门, not 门 and
// 猛撞), else the word alone.
std::vector<SearchPiece> search_pieces(const std::vector<SearchWord>& words, const SearchTranslationDict& dict) {
  std::vector<SearchPiece> pieces;
  for (std::size_t i = 0; i < words.size();) {
    std::size_t taken = 1;
    std::vector<std::string> translations;
    if (!has_han(words[i].text)) {
      std::string phrase = text::unicode_lowercase(words[i].text);
      std::size_t end = i + 1;
      // Goes on past a phrase the dictionary lacks, because a longer one may still be there: with
      // "a b c" held but not "a b", all three words are taken. A Han word or a comma ends the run.
      for (std::size_t j = i + 1; j < words.size() && words[j].joins_previous && !has_han(words[j].text); ++j) {
        phrase += " " + text::unicode_lowercase(words[j].text);
        if (dict.en_to_zh.contains(phrase)) end = j + 1;
      }
      if (end > i + 1) {
        // The loop may have added words beyond the last match, so the phrase is put together again
        // from the words up to `end`.
        phrase.clear();
        for (std::size_t k = i; k < end; ++k) phrase += (k > i ? " " : "") + text::unicode_lowercase(words[k].text);
        SearchTerms out;
        add_all(out, phrase, dict.en_to_zh.at(phrase));
        translations = std::move(out.terms);
        taken = end - i;
      }
    }
    std::string source = words[i].text;
    for (std::size_t k = i + 1; k < i + taken; ++k) source += " " + words[k].text;
    // Covers Han words as well as English words that begin no known phrase.
    if (taken == 1) translations = translate_search_term(words[i].text, dict);
    pieces.push_back({std::move(source), std::move(translations)});
    i += taken;
  }
  return pieces;
}

}  // namespace

std::vector<std::string> translate_search_terms_with_dict(std::string_view text, const SearchTranslationDict& dict) {
  constexpr std::size_t LIMIT = 3;
  // A word's list runs from its own translation to ever looser ones; the first two are
  // the ones that still mean the word.
  constexpr std::size_t PER_WORD = 2;
  const std::vector<SearchWord> words = search_words(text);
  if (words.size() >= 2) {
    // Several words are searched together (every one must match), so they are translated
    // together: one term of all the pieces' translations, a phrase the dictionary knows
    // first, a word without a translation as it was typed. Term n takes each piece's n-th
    // translation, or its last when it has fewer.
    std::vector<SearchPiece> pieces = search_pieces(words, dict);
    std::size_t longest = 0;
    for (SearchPiece& piece : pieces) {
      // Cut before the longest list is measured, so no more than two terms are built from several
      // words.
      if (piece.translations.size() > PER_WORD) piece.translations.resize(PER_WORD);
      longest = std::max(longest, piece.translations.size());
    }
    // The words joined by single spaces, so that a term equal to what was typed is recognised and
    // dropped whatever spacing or commas were used.
    std::string typed;
    for (const SearchWord& word : words) typed += (typed.empty() ? "" : " ") + word.text;
    SearchTerms out;
    // With translations A1 and A2 for one piece, B1 for the next and none for a third typed as
    // "x", the terms are "A1 B1 x" and "A2 B1 x". If no piece has a translation, `longest` is 0
    // and there are no terms.
    for (std::size_t position = 0; position < longest && out.terms.size() < LIMIT; ++position) {
      std::string term;
      for (const SearchPiece& piece : pieces) {
        const std::string& part = piece.translations.empty()
                                      ? piece.source
                                      : piece.translations[std::min(position, piece.translations.size() - 1)];
        term += (term.empty() ? "" : " ") + part;
      }
      push_search_translation(out, typed, term);
    }
    return std::move(out.terms);
  }
  // Reached with one word or none, as both splitters cut at the same separators; blank text gives
  // no tokens and so no terms.
  const std::vector<std::string> tokens = split_search_tokens(text);
  std::vector<std::vector<std::string>> lists;
  std::size_t longest = 0;
  for (const std::string& token : tokens) {
    lists.push_back(translate_search_term(token, dict));
    if (lists.back().size() > PER_WORD) lists.back().resize(PER_WORD);
    longest = std::max(longest, lists.back().size());
  }
  SearchTerms out;
  for (std::size_t position = 0; position < longest; ++position) {
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      if (position >= lists[t].size()) continue;
      push_search_translation(out, tokens[t], lists[t][position]);
      if (out.terms.size() >= LIMIT) return std::move(out.terms);
    }
  }
  return std::move(out.terms);
}

// Never blocks a search on loading: until the dictionary is published, or if it failed to load,
// the list is empty. The shared pointer keeps the dictionary alive during the lookup.
std::vector<std::string> translate_search_terms(std::string_view text) {
  SharedSearchDict dict = search_dictionary_slot().loaded();
  if (!dict) return {};
  return translate_search_terms_with_dict(text, *dict);
}

}  // namespace quillmar::translate_commands
