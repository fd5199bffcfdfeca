#include "core/ai_voice/worker_scripts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

TEST(WorkerScriptsTest, TheProgramCarriesEachScriptByteForByte) {
  const auto resources = ai_voice_testing::test_dir() / "../../../resources/ai";
  struct Case {
    const char* file;
    std::string_view (*script)();
  };
  for (const Case& c : {Case{"quillmar_voxcpm_worker.py", voxcpm_worker_script},
                        Case{"quillmar_qwen3tts_worker.py", qwen3tts_worker_script},
                        Case{"quillmar_indextts2_worker.py", indextts2_worker_script},
                        Case{"quillmar_voice_worker_common.py", voice_worker_module},
                        Case{"quillmar_sensevoice_transcribe.py", sensevoice_transcribe_script}}) {
    const std::string file = testing::read_file(resources / c.file);
    ASSERT_FALSE(file.empty()) << c.file;
    EXPECT_EQ(std::string(c.script()), file) << c.file;
  }
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
