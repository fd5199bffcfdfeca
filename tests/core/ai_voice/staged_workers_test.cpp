// The three real worker scripts, written out by the program into fresh engine packs (no
// stand-in worker), start there and answer through the module they share, on both roads a
// generation takes: the persistent worker and the one-shot run.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/ai_voice/generation_driver.h"
#include "core/ai_voice/one_shot_generation.h"
#include "core/ai_voice/worker_lifetime.h"
#include "core/ai_voice/worker_scripts.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class StagedWorkersTest : public ::testing::Test {
 protected:
  StagedWorkersTest() {
    app_ = app_runtime::AppHandle::builder().manage(manager_).build();
    // The IndexTTS2 worker runs only on Apple Silicon; the stub modules' start-up lets it
    // take this machine for one.
    home_.env().set("STUB_FAKE_APPLE_SILICON", "1");
  }
  ~StagedWorkersTest() override { manager_->terminate(); }

  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }

  testing::ScopedHome home_;
  std::shared_ptr<AiVoiceEngineManager> manager_ = std::make_shared<AiVoiceEngineManager>();
  app_runtime::AppHandle app_;
};

TEST_F(StagedWorkersTest, EachRealWorkerWrittenIntoAFreshPackAnswersOnBothRoads) {
  const fs::path reference = home_.home() / "ref.wav";
  write_file(reference, "RIFF");
  struct Case {
    std::string model;
    std::string_view hidden_worker;
    nlohmann::json fields;  // what the engine needs of a generate command besides its text
  };
  const Case cases[] = {
      {"voxcpm", VOXCPM_HIDDEN_WORKER, {{"mode", "design"}}},
      {"qwen3tts", QWEN3TTS_HIDDEN_WORKER, {{"reference_audio", reference.string()}, {"prompt_text", "参考文字"}}},
      {"indextts2", INDEXTTS2_HIDDEN_WORKER, {{"reference_audio", reference.string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const fs::path pack = ai_voice_testing::make_engine_pack(engine(), c.model);
    const fs::path model = pack / "models/checkpoints";
    if (c.model == "indextts2") {
      fs::copy(ai_voice_testing::stub_modules() / "apple_mlx_template/apple_mlx", model / "apple_mlx",
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    const auto command = [&](const std::string& id, const fs::path& output) {
      nlohmann::json line = c.fields;
      line.update({{"command", "generate"}, {"id", id}, {"text", "你好"}, {"output_path", output.string()}});
      return line;
    };

    const fs::path persistent = home_.home() / (c.model + "-persistent.wav");
    auto generated = run_ai_voice_worker_generate(*manager_, app_, c.model, "p-" + c.model,
                                                  command("p-" + c.model, persistent), std::nullopt, AiVoiceLimits{});
    ASSERT_TRUE(generated) << generated.error() << read_file(pack / "logs/quillmar_worker.stderr.log");
    EXPECT_EQ(*generated, persistent.string());
    EXPECT_EQ(read_file(pack / VOICE_WORKER_MODULE), std::string(voice_worker_module()));

    // The one-shot road writes the worker and its module out itself.
    fs::remove(pack / c.hidden_worker);
    fs::remove(pack / VOICE_WORKER_MODULE);
    const fs::path once = home_.home() / (c.model + "-once.wav");
    OneShotGeneration request;
    request.model_id = c.model;
    request.status.engine_dir = pack.string();
    request.status.runtime_python = (pack / "runtime/python/bin/python3").string();
    request.status.model_dir = model.string();
    request.command = command("o-" + c.model, once);
    request.output_path = once;
    auto result = run_one_shot_ai_voice_generate(app_, request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output_path, once.string());
    EXPECT_EQ(read_file(pack / VOICE_WORKER_MODULE), std::string(voice_worker_module()));
  }
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
