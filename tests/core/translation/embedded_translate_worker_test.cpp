// The translate worker, its glossary module and its dictionaries are carried byte for byte:
// the hosts write these bytes into the translation engine before a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  for (const char* name : {"ucs_translation_dictionary.json", "audio_dict.json"}) {
    const auto embedded = resources::find(std::string("ai/") + name);
    if (!std::filesystem::exists(folder / name)) {
      EXPECT_FALSE(embedded.has_value()) << name;
      continue;
    }
    ASSERT_TRUE(embedded.has_value()) << name;
    EXPECT_EQ(std::string(*embedded), testing::read_file(folder / name)) << name;
  }
}

}  // namespace
}  // namespace quillmar
