// The translate worker, its glossary module and its dictionaries are carried byte for byte
// (the hosts write these bytes into the translation engine before a run); the search's
// word dictionary is carried compressed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/translate/search_translation.h"
#include "quillmar_resources/embedded.h"
#include "tests/support/test_env.h"

namespace quillmar {
namespace {

TEST(EmbeddedTranslateWorkerTest, SourceFilesAreCarriedByteForByte) {
  const std::filesystem::path folder = QUILLMAR_RESOURCES_DIR "/ai";
  for (const char* name : {"quillmar_translate_worker.py", "terminology.py",
                           "sound_effect_supplemental_dictionary.json", "ucs_vendor_abbreviations.json"}) {
    const auto embedded = resources::find(std::string("ai/") + name);
    ASSERT_TRUE(embedded.has_value()) << name;
    const std::string file = testing::read_file(folder / name);
    ASSERT_FALSE(file.empty()) << name;
    EXPECT_EQ(std::string(*embedded), file) << name;
  }
}

TEST(EmbeddedTranslateWorkerTest, GeneratedDictionariesAreCarriedWhenTheTablesWereThere) {
  const std::filesystem::path folder = QUILLMAR_GENERATED_DICT_DIR;
  const char* name = "ucs_translation_dictionary.json";
  const auto embedded = resources::find(std::string("ai/") + name);
  if (!std::filesystem::exists(folder / name)) {
    EXPECT_FALSE(embedded.has_value()) << name;
    return;
  }
  ASSERT_TRUE(embedded.has_value()) << name;
  EXPECT_EQ(std::string(*embedded), testing::read_file(folder / name)) << name;
}

// The search's word dictionary is carried only gzip-compressed (one member, no file name,
// no time stamp) and inflates to the generated file.
TEST(EmbeddedTranslateWorkerTest, TheWordDictionaryIsCarriedCompressed) {
  const std::filesystem::path file = std::filesystem::path(QUILLMAR_GENERATED_DICT_DIR) / "audio_dict.json";
  EXPECT_FALSE(resources::find("ai/audio_dict.json").has_value());
  const auto compressed = resources::find("ai/audio_dict.json.gz");
  if (!std::filesystem::exists(file)) {
    EXPECT_FALSE(compressed.has_value());
    return;
  }
  ASSERT_TRUE(compressed.has_value());
  ASSERT_GE(compressed->size(), 10u);
  EXPECT_EQ(compressed->substr(0, 3), std::string_view("\x1f\x8b\x08", 3));
  EXPECT_EQ(static_cast<unsigned char>((*compressed)[3]), 0u);  // no file name, no extra fields
  EXPECT_EQ(compressed->substr(4, 4), std::string_view("\0\0\0\0", 4));  // no time stamp
  EXPECT_EQ(translate_commands::embedded_audio_dict_json(), testing::read_file(file));
}

}  // namespace
}  // namespace quillmar
