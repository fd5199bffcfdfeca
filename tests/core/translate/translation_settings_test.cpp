// The settings file: defaults without it, normalisation of what is read and set, the exact
// bytes written, and the refusals that leave the file as it was.
#include "core/translate/translation_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/core/translate/translate_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::translate_commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Exercises reading and storing of the one settings.json in the pack's translate folder. Most
// tests either plant raw text at file() and read it through the settings functions, or store a
// record and check the returned value, the bytes on disk, or both. Those functions take no path,
// so pack_ has to lead them to the same place that file() names. Reading repairs values that are
// out of range or unsupported but refuses wrong types, whereas storing refuses an unsupported
// language pair outright. The last test needs no file and checks the language codes alone.
class TranslationSettingsTest : public ::testing::Test {
 protected:
  fs::path file() const { return pack_.translate() / "settings.json"; }
  translate_testing::TranslatePackHome pack_;
  app_runtime::AppHandle app_;
};

TEST_F(TranslationSettingsTest, NoFileReadsTheDefaultsAndCreatesNothing) {
  auto settings = get_ai_translation_settings(app_);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(*settings, default_settings());
  EXPECT_EQ(settings->glossary_path, std::nullopt);
  EXPECT_EQ(settings->filename_separator, "\xE3\x80\x90\xE3\x80\x91");
  // Reading must stay free of side effects: the file appears only once something is stored.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(TranslationSettingsTest, FileContentsReadNormalised) {
  struct Case {
    const char* content;
    const char* source;
    const char* target;
    std::uint32_t batch;
  };
  // An unsupported or equal pair is replaced as a whole by en and zh, without an error. For the
  // batch size 0 becomes the default of 50, 201 is cut to 200, and 1 and 200 pass as the ends of
  // the range. Unknown members such as "extra" are ignored.
  const Case cases[] = {
      {"{}", "en", "zh", 50},
      {R"({"extra": [1, 2], "batchSize": 7})", "en", "zh", 7},
      {R"({"sourceLanguage": "English", "targetLanguage": "Chinese"})", "en", "zh", 50},
      {R"({"sourceLanguage": "  ZH-cn ", "targetLanguage": "en-GB"})", "zh", "en", 50},
      {R"({"sourceLanguage": "fr", "targetLanguage": "zh"})", "en", "zh", 50},
      {R"({"sourceLanguage": "en", "targetLanguage": "en"})", "en", "zh", 50},
      {R"({"batchSize": 0})", "en", "zh", 50},
      {R"({"batchSize": 201})", "en", "zh", 200},
      {R"({"batchSize": 200})", "en", "zh", 200},
      {R"({"batchSize": 1})", "en", "zh", 1},
  };
  for (const Case& c : cases) {
    write_file(file(), c.content);
    auto settings = read_settings();
    ASSERT_TRUE(settings) << c.content << ": " << settings.error();
    EXPECT_EQ(settings->source_language, c.source) << c.content;
    EXPECT_EQ(settings->target_language, c.target) << c.content;
    EXPECT_EQ(settings->batch_size, c.batch) << c.content;
  }
}

// What the program did not put at the settings' name: a link to a file of the user's, a
// named pipe, a file far larger than the settings. None is read (a pipe is not waited on);
// the defaults stand, and the next write puts a file of the program's own in its place
// without writing through the link.
TEST_F(TranslationSettingsTest, ALinkAPipeOrAHugeFileAtItsNameIsNotReadAndIsReplacedByTheNextWrite) {
  // The user's file lies outside the translate folder and holds 7, a value that is neither the
  // default 50 nor the 9 stored below, so each assertion can tell which file was used.
  const fs::path user_file = pack_.translate().parent_path() / "notes.json";
  const std::string user_text = R"({"batchSize": 7})";
  const struct {
    const char* what;
    std::function<void()> plant;
    bool read_fails;  // refused with a reason, rather than taken as no settings
  } cases[] = {
      {"a link to the user's file", [&] { write_file(user_file, user_text); fs::create_symlink(user_file, file()); }, false},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, false},
      {"a huge file", [&] { write_file(file(), std::string(1 << 20, ' ') + user_text); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Neither the link nor the pipe can be made without the parent folder, and the first round may
    // come before any write has made it.
    fs::create_directories(file().parent_path());
    // The previous round left a regular file here, and symlink and mkfifo both fail on a name that
    // is taken. On a link, remove takes the link itself and not its target.
    fs::remove(file());
    c.plant();
    auto settings = read_settings();
    if (c.read_fails) {
      EXPECT_FALSE(settings);
    } else {
      ASSERT_TRUE(settings) << settings.error();
      EXPECT_EQ(settings->batch_size, 50u) << "the defaults, not the user's file";
    }
    AiTranslationSettings given = default_settings();
    given.batch_size = 9;
    ASSERT_TRUE(set_ai_translation_settings(app_, given));
    // symlink_status does not follow links; status would report a link to a regular file as
    // regular and hide a link that was left in place.
    EXPECT_EQ(fs::symlink_status(file()).type(), fs::file_type::regular);
    EXPECT_EQ(read_settings().value().batch_size, 9u);
  }
  // The file still holds 7 after 9 was stored, so the write replaced the link and did not pass
  // through it.
  EXPECT_EQ(read_file(user_file), user_text);
}

TEST_F(TranslationSettingsTest, TheDictionaryFlagInTheFileAlwaysReadsTrue) {
  // All three values are well typed but not usable as given: the flag is forced to true, the blank
  // path becomes no path, and the empty separator becomes the default.
  write_file(file(), R"({"useDictionary": false, "glossaryPath": "   ", "filenameSeparator": ""})");
  auto settings = read_settings();
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(settings->use_dictionary);
  EXPECT_EQ(settings->glossary_path, std::nullopt);
  EXPECT_EQ(settings->filename_separator, "\xE3\x80\x90\xE3\x80\x91");
}

TEST_F(TranslationSettingsTest, WronglyTypedValuesMakeTheFileUnreadable) {
  // A wrong type is not repaired. While 0 reads as 50, -1 and 2.5 fail, and null is an error
  // although a missing member takes its default. "useDictionary" is checked for its type even
  // though its value is not used. "[1]" is valid JSON but no object, and shares the error prefix
  // with the broken "{".
  for (const char* content : {R"({"batchSize": -1})", R"({"batchSize": 2.5})", R"({"sourceLanguage": null})",
                              R"({"targetLanguage": 3})", R"({"useDictionary": "yes"})", "[1]", "{"}) {
    write_file(file(), content);
    auto settings = read_settings();
    ASSERT_FALSE(settings) << content;
    EXPECT_TRUE(settings.error().starts_with("failed to parse AI translation settings: ")) << settings.error();
  }
}

TEST_F(TranslationSettingsTest, SetNormalisesStoresAndReturnsTheRecord) {
  AiTranslationSettings given;
  given.source_language = "zh";
  given.target_language = "en";
  given.batch_size = 0;
  given.use_dictionary = false;
  given.glossary_path = "   ";
  given.filename_separator = "";
  // The three placement flags do not exclude each other, so all of them may be stored as true
  // together.
  given.replace_filename = given.prepend_translation = given.append_translation = true;
  auto stored = set_ai_translation_settings(app_, given);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->source_language, "zh");
  EXPECT_EQ(stored->target_language, "en");
  EXPECT_EQ(stored->batch_size, 50u);
  EXPECT_TRUE(stored->use_dictionary);
  EXPECT_EQ(stored->glossary_path, std::nullopt);
  EXPECT_EQ(stored->filename_separator, "\xE3\x80\x90\xE3\x80\x91");
  EXPECT_TRUE(stored->replace_filename && stored->prepend_translation && stored->append_translation);
  // The returned record has to equal what a fresh read gives, so a caller can show it without
  // reading the file again.
  EXPECT_EQ(read_settings().value(), *stored);
}

TEST_F(TranslationSettingsTest, SeparatorsAndGlossaryPathsKeepWhatIsMeant) {
  // A separator is kept to the character, even a single space, because its blanks are part of the
  // file name; only an empty one is replaced. A glossary path is trimmed instead.
  for (const char* separator : {" ", " - "}) {
    AiTranslationSettings given;
    given.filename_separator = separator;
    given.glossary_path = " /data/glossary.csv ";
    auto stored = set_ai_translation_settings(app_, given);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->filename_separator, separator);
    EXPECT_EQ(stored->glossary_path, "/data/glossary.csv");
  }
}

TEST_F(TranslationSettingsTest, TheWrittenFileHasTheNineKeysInOrderWithoutAFinalLineBreak) {
  AiTranslationSettings given;
  given.glossary_path = "   ";
  ASSERT_TRUE(set_ai_translation_settings(app_, given));
  // Comparing the whole text fixes the indent, the key order and the missing final line break at
  // once. An absent glossary path is written as null and the key is not left out.
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"glossaryPath\": null,\n"
            "  \"sourceLanguage\": \"en\",\n"
            "  \"targetLanguage\": \"zh\",\n"
            "  \"batchSize\": 50,\n"
            "  \"useDictionary\": true,\n"
            "  \"replaceFilename\": false,\n"
            "  \"prependTranslation\": false,\n"
            "  \"appendTranslation\": false,\n"
            "  \"filenameSeparator\": \"\xE3\x80\x90\xE3\x80\x91\"\n"
            "}");
  // Nothing but the file is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(pack_.translate()), fs::directory_iterator()), 1);
}

TEST_F(TranslationSettingsTest, ARefusedPairLeavesTheFileAsItWas) {
  // The file starts with a pair that reading would repair to en and zh. A refused call that still
  // rewrote the file in repaired form would therefore change these bytes and be noticed.
  write_file(file(), R"({"sourceLanguage": "fr", "targetLanguage": "zh"})");
  // The first pair fails for a language outside English and Chinese, the second for equal
  // languages; both give the same message.
  for (auto [source, target] : {std::pair{"fr", "zh"}, std::pair{"en", "en"}}) {
    AiTranslationSettings given;
    given.source_language = source;
    given.target_language = target;
    auto stored = set_ai_translation_settings(app_, given);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "AI 翻译当前仅支持 English 与中文互译，且源语言和目标语言不能相同。");
    EXPECT_EQ(read_file(file()), R"({"sourceLanguage": "fr", "targetLanguage": "zh"})");
  }
}

TEST(TranslationLanguageTest, CodesNormaliseToEnglishOrChinese) {
  struct Case {
    const char* text;
    std::optional<std::string> code;
  };
  // Case, region and script suffixes, and full names all lead to the two codes. Blank text, the
  // single letter "e" and other languages give no code, which callers can tell apart from a
  // default.
  const Case cases[] = {{"en", "en"},      {"EN", "en"},       {"en-US", "en"}, {"English", "en"}, {"zh", "zh"},
                        {"ZH_tw", "zh"},   {"zh-Hans", "zh"},  {"chinese", "zh"}, {"中文", "zh"},   {"CN", "zh"},
                        {" \t", std::nullopt}, {"e", std::nullopt}, {"fr", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(normalize_translation_language(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace quillmar::translate_commands
