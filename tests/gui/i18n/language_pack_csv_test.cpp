// Reading user language packs: metadata lines, the CSV rules and the failure messages.
#include "gui/i18n/language_pack_csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmar::i18n {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using ::testing::ElementsAre;
using ::testing::Pair;

// The code is the part before the first "-" or "_", in lower case. "tlhingan" has exactly eight
// letters and passes; "simplified-chinese" fails because "simplified" has ten, and "-en" because
// nothing stands before the dash.
TEST(LanguagePackCodeTest, AcceptsTwoToEightLettersBeforeTheRegion) {
  struct Case {
    std::string_view value;
    std::string_view code;  // "" = not accepted
  } cases[] = {
      {"en", "en"},        {"EN-us", "en"},      {"pt_BR", "pt"},         {"zh-Hant", "zh"},
      {"zh-Hant-TW", "zh"}, {"tlhingan", "tlhingan"}, {"simplified-chinese", ""}, {"e", ""},
      {"e1", ""},          {"", ""},              {"-en", ""},             {"日本", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted_language_code(c.value), c.code) << c.value;
}

TEST(LanguagePackCsvTest, ByteOrderMarkCrLfAndFieldNamesInAnyCase) {
  // The byte order mark stands before the first "#", so it must be removed for that line to count
  // as metadata. The carriage returns must go too, or the last cell would read "Play" plus a stray
  // character. Keys match in any case, while the display name keeps its own capitals.
  const auto pack = parse_language_pack(
      "\xEF\xBB\xBF# Language-Code: EN-us\r\n#  LANGUAGE-NAME :  My English \r\n"
      "SOURCE_TEXT,Translation\r\n播放,Play\r\n");
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(pack->code, "en");
  EXPECT_EQ(pack->display_name, "My English");
  EXPECT_THAT(pack->entries, ElementsAre(Pair("播放", "Play")));
}

TEST(LanguagePackCsvTest, MetadataLinesMayStandAnywhereAndTheLastAcceptedCodeCounts) {
  // The code goes from "fr" to "de" and stays there, since "x1" contains a digit. Metadata is
  // recognised before, between and after records, with leading white space or a doubled "#", and
  // none of these lines becomes an entry.
  const auto pack = parse_language_pack(
      "source_text,translation\n"
      "## language-code: fr\n"
      "一,un\n"
      "  # language-code: de\n"
      "# language-code: x1\n"  // not accepted: de stays
      "# no colon here\n"
      "\t# language-name:\n"  // empty: the code is shown
      "二,deux\n");
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(pack->code, "de");
  EXPECT_EQ(pack->display_name, "de");
  EXPECT_THAT(pack->entries, ElementsAre(Pair("一", "un"), Pair("二", "deux")));
}

TEST(LanguagePackCsvTest, QuotedFields) {
  // A doubled quote is one quote, a comma inside quotes stays, a quoted field may span
  // lines but loses blank and "#" lines inside it, and an open quote runs to the end.
  const auto pack = parse_language_pack(
      "# language-code: en\n"
      "notes,source_text,translation\n"
      "x,\"说 \"\"你好\"\"\",\"Say \"\"hi\"\", please\"\n"
      "x,\"两行\n"
      "\n"
      "# not text\n"
      "文字\",\"two\n"
      "lines\"\n"
      "x, 未完 ,\"open to the end\n"
      "still here");
  ASSERT_TRUE(pack) << pack.error();
  // The notes column is ignored because cells are found by header name. The unquoted source of the
  // last record loses its outer spaces, and its translation ends with the input, without a closing
  // quote.
  EXPECT_THAT(pack->entries, ElementsAre(Pair("说 \"你好\"", "Say \"hi\", please"), Pair("两行\n文字", "two\nlines"),
                                         Pair("未完", "open to the end\nstill here")));
}

TEST(LanguagePackCsvTest, RecordsWithAnEmptyCellAreSkippedAndCellsAreTrimmedOfUnicodeSpace) {
  // The header puts the translation first and the source third, so reading by fixed position would
  // swap or lose them. Trimming comes before the test for emptiness: a translation of one space
  // counts as empty and drops its record without failing the pack.
  const auto pack = parse_language_pack(
      "# language-code: ja\n"
      "translation,extra,source_text\n"
      "\u3000再生\u00A0,x,\u3000播放 \n"
      " ,x,删除\n"    // translation only white space
      "削除\n"          // too short: no source cell
      "消す,x,\n");     // empty source
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_THAT(pack->entries, ElementsAre(Pair("播放", "再生")));
}

// A pack with a header and no records is valid, even without a final line break; only a missing
// header is an error.
TEST(LanguagePackCsvTest, HeaderOnlyIsAnEmptyPack) {
  const auto pack = parse_language_pack("# language-code: ko\nsource_text,translation");
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_TRUE(pack->entries.empty());
}

// The language code is checked before the header: empty content lacks both, yet the message is
// about the code. Blank and metadata lines do not count as a header, so the fourth case reports
// that the header is missing.
TEST(LanguagePackCsvTest, FailuresInTheirOrder) {
  struct Case {
    std::string_view content;
    std::string_view message;
  } cases[] = {
      {"source_text,translation\n一,one\n", "缺少有效的 language-code 元数据头。"},
      {"# language-code: simplified-chinese\nsource_text,translation\n", "缺少有效的 language-code 元数据头。"},
      {"", "缺少有效的 language-code 元数据头。"},
      {"# language-code: en\n\n   \n# language-name: E\n", "缺少 CSV 字段头。"},
      {"# language-code: en\nsource,translation\n一,one\n", "缺少 source_text 字段。"},
      {"# language-code: en\nsource_text,target\n", "缺少 translation 字段。"},
  };
  for (const Case& c : cases) {
    const auto pack = parse_language_pack(c.content);
    ASSERT_FALSE(pack) << c.content;
    EXPECT_EQ(pack.error(), c.message) << c.content;
  }
}

}  // namespace
}  // namespace quillmar::i18n
