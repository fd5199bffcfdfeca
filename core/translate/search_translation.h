#pragma once
// Search-term translation: the two-way word dictionary "audio_dict.json" (the installed
// pack's copy, else the gzip copy built into the program) and the turning of a search
// text into at most three terms of the other language. No worker and no model.
//
// The dictionary is loaded once per process, on a background thread started after
// start-up; until it is there, a search gets no terms at once rather than waiting for
// some twenty megabytes of JSON. A failed load is kept and never retried.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/result.h"

namespace quillmar::translate_commands {

struct SearchTranslationDict {
  std::unordered_map<std::string, std::vector<std::string>> zh_to_en;
  std::unordered_map<std::string, std::vector<std::string>> en_to_zh;
  // The Chinese keys of two or more characters by their first character, so the search
  // for keys inside a token looks only at those that can start at one of its characters
  // rather than at every key. Views into zh_to_en's keys; empty until build_index, and
  // a dictionary without it is searched key by key.
  std::unordered_map<char32_t, std::vector<std::string_view>> zh_by_first_char;

  SearchTranslationDict() = default;
  SearchTranslationDict(SearchTranslationDict&&) noexcept = default;
  SearchTranslationDict& operator=(SearchTranslationDict&&) noexcept = default;
  // A copy indexes its own keys.
  SearchTranslationDict(const SearchTranslationDict& other);
  SearchTranslationDict& operator=(const SearchTranslationDict& other);
  void build_index();
};
using SharedSearchDict = std::shared_ptr<const SearchTranslationDict>;

// The built-in copy inflated: the generated audio_dict.json byte for byte, or an empty
// text when the build carries none or it cannot be inflated.
std::string embedded_audio_dict_json();
Result<std::string> inflate_embedded_audio_dict();
// Inflates one gzip member.
Result<std::string> gunzip(std::string_view compressed);

// The strict reader: both maps present, every value a list of texts; `label` names the
// source in the error.
Result<SearchTranslationDict> parse_search_translation_dict(std::string_view text, std::string_view label);
// The external copies in "translate" and "translate/app", then the built-in one; each
// rejected external copy is reported on standard error.
Result<SearchTranslationDict> load_search_translation_dict_uncached();

// One process-wide load of a dictionary.
class SearchDictionarySlot {
 public:
  using Loader = std::function<Result<SearchTranslationDict>()>;
  explicit SearchDictionarySlot(Loader loader);
  ~SearchDictionarySlot();
  SearchDictionarySlot(const SearchDictionarySlot&) = delete;
  SearchDictionarySlot& operator=(const SearchDictionarySlot&) = delete;

  // Starts the load on a thread of its own, once; later calls do nothing.
  void start_background_load();
  // The dictionary or the load's error; the first caller loads, the others wait for it.
  Result<SharedSearchDict> get();
  // Without waiting: the dictionary once it is loaded, else null.
  SharedSearchDict loaded() const;

 private:
  void load_and_publish();

  Loader loader_;
  mutable std::mutex mutex_;
  std::condition_variable published_;
  bool started_ = false;
  std::optional<Result<SharedSearchDict>> value_;
  std::thread thread_;
};

SearchDictionarySlot& search_dictionary_slot();
Result<SharedSearchDict> load_search_translation_dict();
void start_search_translation_dict_load();

// A list of terms and the lower-cased terms already in it.
struct SearchTerms {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
};

void push_search_translation(SearchTerms& out, std::string_view token, std::string_view candidate);
// An English token gives its Chinese translations only; a Chinese token the English ones of
// itself or, when it is no key, of the longer keys inside it.
std::vector<std::string> translate_search_term(std::string_view token, const SearchTranslationDict& dict);
std::vector<std::string> split_search_tokens(std::string_view text);
// At most three terms in all, at most two of each token's list, position by position.
std::vector<std::string> translate_search_terms_with_dict(std::string_view text, const SearchTranslationDict& dict);
// With the process's dictionary when it is loaded; no terms before that or after a
// failed load.
std::vector<std::string> translate_search_terms(std::string_view text);

}  // namespace quillmar::translate_commands
