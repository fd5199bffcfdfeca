// The translation write's rules as tables: the four write modes on one file name, the
// fields that only ever reach their _tr column, and the language pair a batch settles on.
#include "gui/models/workflow_translation_write.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmar::workflow_actions {
namespace {

using Fields = std::optional<TranslationFields>;

// One call and the columns it should write. An empty expected value means that nothing is written
// at all.
struct WriteCase {
  const char* what;
  const char* path;
  const char* source;
  const char* translated;
  const char* field;
  std::uint32_t mode;
  Fields expected;
};

TEST(TranslationWriteFields, EachModeWritesItsFields) {
  // The path supplies the full file name when the source text has lost its extension.
  const char* door = "/lib/Door Slam.wav";
  // For file names the translation is trimmed and loses an extension matching the file's, in any
  // case, so " 门撞击.WAV " becomes "门撞击". Modes 1 to 3 then build a new name ending in the original
  // ".wav" and keep the old full name in filename_tr. In mode 0 the file name is untouched and
  // filename_tr takes the translation instead. Other translatable fields ignore the mode and go to
  // their own _tr column as they are.
  const std::vector<WriteCase> cases = {
      {"mode 0 keeps the name", door, "Door Slam.wav", "门撞击.wav", "filename", 0,
       TranslationFields{{"filename_tr", "门撞击"}}},
      {"mode 1 overwrites the stem", door, "Door Slam.wav", "门撞击.wav", "filename", 1,
       TranslationFields{{"filename", "门撞击.wav"}, {"filename_tr", "Door Slam.wav"}}},
      {"mode 2 puts the translation in front", door, "Door Slam.wav", "门撞击.wav", "filename", 2,
       TranslationFields{{"filename", "【门撞击】Door Slam.wav"}, {"filename_tr", "Door Slam.wav"}}},
      {"mode 3 puts it behind", door, "Door Slam.wav", " 门撞击.WAV ", "filename", 3,
       TranslationFields{{"filename", "Door Slam【门撞击】.wav"}, {"filename_tr", "Door Slam.wav"}}},
      {"a source without extension takes the path's name", door, "Door Slam", "门撞击", "filename", 1,
       TranslationFields{{"filename", "门撞击.wav"}, {"filename_tr", "Door Slam.wav"}}},
      {"an unknown mode writes the _tr column", door, "Door Slam.wav", "门撞击", "filename", 7,
       TranslationFields{{"filename_tr", "门撞击"}}},
      {"blanks write nothing", door, "Door Slam.wav", "  ", "filename", 1, std::nullopt},
      {"an overwrite of only the extension writes nothing", door, "Door Slam.wav", ".wav", "filename", 1,
       std::nullopt},
      {"description in mode 2 goes untrimmed to its column", door, "a door", " 一扇门 ", "description", 2,
       TranslationFields{{"description_tr", " 一扇门 "}}},
      {"keywords", door, "door", "门", "keywords", 0, TranslationFields{{"keywords_tr", "门"}}},
      {"fx_name", door, "door", "门", "fx_name", 3, TranslationFields{{"fx_name_tr", "门"}}},
      {"a field the window does not translate", door, "door", "门", "category", 0, std::nullopt},
  };
  for (const WriteCase& c : cases) {
    // The whole set of fields is compared, so an unexpected extra column fails the case as well.
    EXPECT_EQ(translation_write_fields(c.path, c.source, c.translated, c.field, c.mode), c.expected) << c.what;
  }
}

TEST(TranslationWriteFields, TheFilenameResultDropsOnlyAMatchingExtension) {
  EXPECT_EQ(translation_filename_result("Door Slam.wav", " 门撞击.Wav "), "门撞击");
  // An extension that differs from the source's is taken as part of the translated text and stays.
  // With no extension on the source, as in the next check, nothing is dropped.
  EXPECT_EQ(translation_filename_result("Door Slam.wav", "门撞击.flac"), "门撞击.flac");
  EXPECT_EQ(translation_filename_result("Door Slam", "门撞击.wav"), "门撞击.wav");
  // Only the part after the last dot is the extension, so "take.1.wav" matches on ".wav".
  EXPECT_EQ(translation_filename_result("take.1.wav", "一.wav"), "一");
  EXPECT_EQ(translation_filename_result("Door.", "门."), "门.") << "a name ending with its dot has no extension";
}

struct PairCase {
  const char* source;
  const char* target;
  const char* settled_source;
  const char* settled_target;
};

TEST(TranslationLanguagePair, ABatchRunsBetweenEnglishAndChinese) {
  // A recognised source decides the pair and the target becomes the other language, so zh with zh
  // settles as zh to en. If only the target is recognised, the source is its opposite: fr with en
  // gives zh to en. With neither known, as in fr with de, the pair is en to zh. Names and codes
  // are read without regard to case or outer blanks.
  const std::vector<PairCase> cases = {
      {"en", "zh", "en", "zh"},       {"zh", "en", "zh", "en"},         {"zh", "zh", "zh", "en"},
      {"fr", "en", "zh", "en"},       {"fr", "de", "en", "zh"},         {"", "EN", "zh", "en"},
      {" English ", "中文", "en", "zh"}, {"Chinese", "x", "zh", "en"}, {"cn", "english", "zh", "en"},
      {"e", "z", "en", "zh"},
  };
  for (const PairCase& c : cases) {
    const auto [s, t] = settle_translation_language_pair(c.source, c.target);
    EXPECT_EQ(s, c.settled_source) << c.source << " → " << c.target;
    EXPECT_EQ(t, c.settled_target) << c.source << " → " << c.target;
  }
  // A region suffix is accepted, but "china" is not, so a matching first letter or two is not
  // enough.
  EXPECT_EQ(normalize_translation_language_code("zh-CN"), "zh");
  EXPECT_EQ(normalize_translation_language_code("china"), std::nullopt);
  EXPECT_EQ(translation_language_label("zh"), "中文");
  // Unknown codes are labelled English, so a label does not prove that the code was recognised.
  EXPECT_EQ(translation_language_label("fr"), "English");
}

}  // namespace
}  // namespace quillmar::workflow_actions
