// Search-term translation on the word dictionary the program carries (not a fixture): the
// table of common sound-effect words shared with the worker's tests, both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/translate/search_translation.h"
#include "tests/support/test_env.h"

namespace quillmar::translate_commands {
namespace {

using Terms = std::vector<std::string>;

const SearchTranslationDict* shipped() {
  static const Result<SearchTranslationDict> dict =
      parse_search_translation_dict(embedded_audio_dict_json(), "embedded audio_dict.json");
  return dict ? &*dict : nullptr;
}

nlohmann::json cases() {
  const std::filesystem::path file =
      std::filesystem::path(QUILLMAR_RESOURCES_DIR).parent_path() / "tests/resources/ai/shipped_dictionary_cases.json";
  return nlohmann::json::parse(testing::read_file(file));
}

bool holds_any(const Terms& terms, const std::vector<std::string>& words) {
  return std::any_of(terms.begin(), terms.end(), [&](const std::string& term) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return term.find(w) != term.npos; });
  });
}

TEST(ShippedSearchDictionaryTest, CommonWordsFindTheirTranslationsOnly) {
  if (embedded_audio_dict_json().empty()) GTEST_SKIP() << "built without the word dictionary";
  ASSERT_NE(shipped(), nullptr);
  const SearchTranslationDict& dict = *shipped();
  const nlohmann::json words = cases()["words"];
  ASSERT_GE(words.size(), 100u);
  for (const auto& row : words) {
    const std::string english = row["en"], chinese = row["zh"];
    const std::vector<std::string> wrong = row["not"];
    SCOPED_TRACE(english);
    const Terms terms = translate_search_terms_with_dict(english, dict);
    ASSERT_FALSE(terms.empty());
    EXPECT_EQ(terms.front(), chinese);
    EXPECT_LE(terms.size(), 2u);
    EXPECT_FALSE(holds_any(terms, wrong));
    // Every term added translates the word back: the Chinese ones are in its own list.
    const auto& own = dict.en_to_zh.at(english);
    for (const std::string& term : terms) EXPECT_NE(std::find(own.begin(), own.end(), term), own.end()) << term;
    // The other way: the Chinese word knows the English one, and what it adds to a search
    // are English words it translates.
    const auto& english_of = dict.zh_to_en.at(chinese);
    EXPECT_NE(std::find(english_of.begin(), english_of.end(), english), english_of.end()) << chinese;
    for (const std::string& term : translate_search_terms_with_dict(chinese, dict)) {
      const auto& its = dict.en_to_zh.at(term);
      EXPECT_NE(std::find(its.begin(), its.end(), chinese), its.end()) << chinese << " " << term;
    }
  }
}

TEST(ShippedSearchDictionaryTest, TheReportedSearches) {
  if (embedded_audio_dict_json().empty()) GTEST_SKIP() << "built without the word dictionary";
  ASSERT_NE(shipped(), nullptr);
  const SearchTranslationDict& dict = *shipped();
  EXPECT_EQ(translate_search_terms_with_dict("water", dict), (Terms{"水"}));
  EXPECT_EQ(translate_search_terms_with_dict("Water", dict), (Terms{"水"}));
  EXPECT_FALSE(holds_any(translate_search_terms_with_dict("bird", dict), {"直升机"}));
  EXPECT_FALSE(holds_any(translate_search_terms_with_dict("wind", dict), {"钟表", "其他", "真实的"}));
  EXPECT_FALSE(holds_any(translate_search_terms_with_dict("car", dict), {"段子", "钥匙"}));
  EXPECT_EQ(translate_search_terms_with_dict("爆炸", dict).front(), "explosion");
  EXPECT_FALSE(holds_any(translate_search_terms_with_dict("爆炸", dict), {"sweetener"}));
  // Phrases the dictionary holds are translated as phrases; other words together.
  EXPECT_EQ(translate_search_terms_with_dict("water splash", dict), (Terms{"水花飞溅"}));
  EXPECT_EQ(translate_search_terms_with_dict("door slam", dict), (Terms{"摔门"}));
  EXPECT_EQ(translate_search_terms_with_dict("large door", dict), (Terms{"大 门"}));
}

}  // namespace
}  // namespace quillmar::translate_commands
