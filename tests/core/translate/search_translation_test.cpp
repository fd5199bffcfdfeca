// Search-term translation on fixture dictionaries, the sources a load tries, the strict
// reader, and the slot that never makes a search wait for the load.
#include "core/translate/search_translation.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/core/translate/translate_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::translate_commands {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using Terms = std::vector<std::string>;

// The entries overlap on purpose: alpha has three translations, one more than a search keeps; 门
// lists door twice in different case; 木门 lies inside 大木门; door and slam exist both apart and as a
// phrase. The index is not built here, so a test that wants one calls build_index() on its own
// copy.
SearchTranslationDict fixture() {
  SearchTranslationDict dict;
  dict.en_to_zh = {{"door", {"门", "门口"}},       {"alpha", {"甲", "乙", "丙"}}, {"beta", {"丁", "戊"}},
                   {"door slam", {"摔门"}},         {"slam", {"猛撞"}},            {"large", {"大"}},
                   {"alpha beta gamma", {"甲乙丙"}}};
  dict.zh_to_en = {{"门", {"door", "Gate", "DOOR"}},
                   {"门口", {"Doorway"}},
                   {"入口", {"doorway", "entry"}},
                   {"木门", {"wooden door"}},
                   {"大木门", {"big wooden door"}},
                   {"雨声", {"rain"}}};
  return dict;
}

// Searched key by key (no index).
const SearchTranslationDict& fixture_plain() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid for every test.
  static const SearchTranslationDict dict = fixture();
  return dict;
}

TEST(SearchTranslationTest, TermsOfSearchTexts) {
  SearchTranslationDict indexed = fixture();
  indexed.build_index();
  const SearchTranslationDict copied = indexed;  // a copy indexes its own keys
  struct Case {
    const char* text;
    Terms terms;
  };
  // Translations are joined by position, up to two results. For "alpha beta", position 0 gives 甲 丁
  // and position 1 gives 乙 戊; alpha's third, 丙, is dropped. A word with fewer translations repeats
  // its last one: large has only 大, so "large door" gives 大 门 and 大 门口. An untranslated word is
  // kept beside translated ones, but when no word has a translation the list is empty.
  const Case cases[] = {
      {" ，；、 ; , ", {}},
      {"door", {"门", "门口"}},  // its own translations only, never the words they translate back to
      {"DOOR", {"门", "门口"}},
      {"门口", {"Doorway"}},              // an exact key only, though 门 occurs in it
      {"门口大木门", {"big wooden door", "Doorway"}},  // longest, then earliest, two of a word
      {"雨", {}},                          // a single character never matches partially
      {"门", {"door", "Gate"}},
      {"alpha", {"甲", "乙"}},             // two of one word
      // Words searched together are translated together, position by position.
      {"alpha beta", {"甲 丁", "乙 戊"}},
      {"alpha，beta", {"甲 丁", "乙 戊"}},
      {"alpha、beta", {"甲 丁", "乙 戊"}},
      {"门口；入口", {"Doorway doorway", "Doorway entry"}},
      // A phrase the dictionary holds is translated as the phrase, never word by word.
      {"door slam", {"摔门"}},
      {"Door  Slam", {"摔门"}},
      {"large door slam", {"大 摔门"}},
      {"alpha beta gamma", {"甲乙丙"}},  // the longest phrase wins
      {"alpha beta delta", {"甲 丁 delta", "乙 戊 delta"}},  // a word without a translation stays
      {"door, slam", {"门 猛撞", "门口 猛撞"}},  // a comma ends a phrase
      {"large door", {"大 门", "大 门口"}},
      {"unknown words", {}},
      {"unknown", {}},
      {"door-frame", {}},
  };
  // The index may change only the speed of a lookup, so the plain, indexed and copied dictionaries
  // must give equal lists in equal order.
  const SearchTranslationDict* dicts[] = {&fixture_plain(), &indexed, &copied};
  for (const SearchTranslationDict* dict : dicts) {
    for (const Case& c : cases) EXPECT_EQ(translate_search_terms_with_dict(c.text, *dict), c.terms) << c.text;
  }
}

// The single-term call does not cut the list to two: alpha keeps 丙 here, while the same word as a
// search text loses it. Case is still ignored, as "Door" shows.
TEST(SearchTranslationTest, AnEnglishTokensListHoldsItsTranslationsOnly) {
  EXPECT_EQ(translate_search_term("Door", fixture()), (Terms{"门", "门口"}));
  EXPECT_EQ(translate_search_term("alpha", fixture()), (Terms{"甲", "乙", "丙"}));
}

TEST(SearchTranslationTest, TheStrictReaderWantsBothMapsOfTextLists) {
  // Other top-level keys, such as "x", are passed over whatever they hold, and the two maps may
  // come in either order.
  auto good = parse_search_translation_dict(R"({"zh_to_en":{"门":["door"]},"en_to_zh":{"door":["门","门口"]},"x":[1,{}]})",
                                            "f");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->en_to_zh.at("door"), (Terms{"门", "门口"}));
  // Refused in turn: a missing map, a bare string for a list, a number among the texts, an array
  // for a map, a nested list, a wrong top level, cut-off JSON, empty input and a repeated map key.
  for (const char* text : {R"({"zh_to_en":{}})", R"({"zh_to_en":{"a":"b"},"en_to_zh":{}})",
                           R"({"zh_to_en":{"a":["b",1]},"en_to_zh":{}})", R"({"zh_to_en":[],"en_to_zh":{}})",
                           R"({"zh_to_en":{"a":[["b"]]},"en_to_zh":{}})", "[]", "{", "",
                           R"({"zh_to_en":{},"zh_to_en":{},"en_to_zh":{}})"}) {
    auto bad = parse_search_translation_dict(text, "f");
    ASSERT_FALSE(bad) << text;
    EXPECT_TRUE(bad.error().starts_with("failed to parse search translation dictionary f: ")) << bad.error();
  }
}

// Builds may come without the embedded dictionary; the built-in copy's test uses this to choose
// which outcome to expect.
bool resources_carry_dictionary() { return !embedded_audio_dict_json().empty(); }

class SearchDictionaryLoadTest : public ::testing::Test {
 protected:
  fs::path translate() const { return pack_.translate(); }
  // GoogleTest makes a new fixture object for each test, so files one test writes under
  // translate() are not carried over by this member to the next.
  translate_testing::TranslatePackHome pack_;
};

TEST_F(SearchDictionaryLoadTest, AnExternalCopyShadowsTheBuiltInOne) {
  write_file(translate() / "audio_dict.json", R"({"zh_to_en":{"门":["door"]},"en_to_zh":{"door":["门"]}})");
  auto dict = load_search_translation_dict_uncached();
  ASSERT_TRUE(dict) << dict.error();
  // One entry means the answer came from the file just written. Both directions are filled because
  // a one-sided file is passed over.
  EXPECT_EQ(dict->zh_to_en.size(), 1u);
}

TEST_F(SearchDictionaryLoadTest, AOneSidedCopyIsReportedAndTheNextSourceUsed) {
  // This text satisfies the strict reader, as an empty map is still a map; it is the load that
  // turns it down for having no English entries.
  write_file(translate() / "audio_dict.json", R"({"zh_to_en":{"门":["door"]},"en_to_zh":{}})");
  write_file(translate() / "app/audio_dict.json", R"({"zh_to_en":{"雨":["rain"]},"en_to_zh":{"rain":["雨"]}})");
  ::testing::internal::CaptureStderr();
  auto dict = load_search_translation_dict_uncached();
  // Capture ends before the first assertion, so a failed load still leaves stderr restored and its
  // message visible.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(dict) << dict.error();
  EXPECT_TRUE(dict->zh_to_en.contains("雨"));
  EXPECT_NE(err.find("[Quillmar][search-translate] search translation dictionary " +
                     (translate() / "audio_dict.json").string() + " is missing bidirectional entries"),
            std::string::npos)
      << err;
}

TEST_F(SearchDictionaryLoadTest, TheBuiltInGzipCopyLoads) {
  // No file is written first, so the load gets as far as the embedded copy.
  auto dict = load_search_translation_dict_uncached();
  if (!resources_carry_dictionary()) {
    ASSERT_FALSE(dict);
    EXPECT_TRUE(dict.error().starts_with("failed to decompress embedded search dictionary: "));
    return;
  }
  ASSERT_TRUE(dict) << dict.error();
  EXPECT_FALSE(dict->zh_to_en.empty());
  EXPECT_FALSE(dict->en_to_zh.empty());
}

TEST(SearchTranslationGunzipTest, BrokenDataIsRefused) {
  EXPECT_FALSE(gunzip("not gzip"));
  // The length is given because the literal holds a zero byte: built from the pointer alone, the
  // string would stop after three bytes. Four bytes are less than a whole gzip header.
  EXPECT_FALSE(gunzip(std::string("\x1f\x8b\x08\x00", 4)));
}

TEST(SearchDictionarySlotTest, ASearchBeforeTheLoadEndsGetsNoTermsAtOnce) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The loader blocks on the gate, which holds the load unfinished for as long as the test needs.
  // It captures its own copy of the shared future.
  SearchDictionarySlot slot([gate]() -> Result<SearchTranslationDict> {
    gate.wait();
    return fixture();
  });
  slot.start_background_load();
  // If loaded() waited for the load, the test would hang here, since the gate opens only on the
  // next line. The check is non-fatal so that the gate is opened even when it fails; returning
  // early would destroy the slot with its loader still waiting.
  EXPECT_EQ(slot.loaded(), nullptr);
  release.set_value();
  auto dict = slot.get();
  ASSERT_TRUE(dict);
  // get() waits for the load and yields a pointer to the dictionary the slot holds; loaded() then
  // returns that same pointer, not another copy.
  EXPECT_EQ(slot.loaded(), *dict);
  EXPECT_EQ(translate_search_terms_with_dict("door", *slot.loaded()).front(), "门");
}

TEST(SearchDictionarySlotTest, AFailedLoadIsKeptAndNeverRetried) {
  int calls = 0;
  SearchDictionarySlot slot([&calls]() -> Result<SearchTranslationDict> {
    ++calls;
    return err("broken");
  });
  // With no background load started, the first get() runs the loader itself; the second answers
  // from the kept error.
  EXPECT_EQ(slot.get().error(), "broken");
  EXPECT_EQ(slot.get().error(), "broken");
  slot.start_background_load();
  EXPECT_EQ(calls, 1);
  // A failed load looks the same as an unfinished one through loaded(): both give null. Only get()
  // tells the reason.
  EXPECT_EQ(slot.loaded(), nullptr);
}

}  // namespace
}  // namespace quillmar::translate_commands
