#include "core/audio_mods/audiosuite_render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/wav_writer.h"
#include "core/audio_mods/render_support.h"
#include "core/runtime/path_utils.h"
#include "tests/support/library_test.h"
#include "tests/support/test_plugin_paths.h"

namespace quillmar::audio_mod_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::uint32_t kSuiteRate = 8000;
// Parameter edits of the test gain: parameter 0 to 0.5 (unity) and to 0.25 (half).
constexpr const char* kUnityEdit = "AAAAAAAAAAAAAOA/";
constexpr const char* kHalfEdit = "AAAAAAAAAAAAANA/";

std::size_t frames_of(const std::string& path) {
  auto audio = audio_convert::decode_to_f32_interleaved(path);
  EXPECT_TRUE(audio) << path;
  return audio ? audio->samples.size() / audio->channels : 0;
}

class AudioSuiteRenderTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    source_ = write_source("Door Slam.wav", 1.0);
  }

  fs::path write_source(const std::string& name, double seconds) {
    const fs::path path = home() / "sounds" / name;
    fs::create_directories(path.parent_path());
    std::vector<float> samples(static_cast<std::size_t>(seconds * kSuiteRate), 0.25f);
    EXPECT_TRUE(audio_convert::write_wav(path, samples, kSuiteRate, 1));
    return path;
  }

  Result<AudioSuiteRenderResult> render(bool preview, bool temporary, const std::optional<std::string>& state = std::nullopt,
                                        const std::optional<std::string>& edits = std::nullopt,
                                        const fs::path& source = {}, const AudioSuiteRenderPlugin* plugin = nullptr) {
    return render_audio_suite_vst_file_with_progress(db(), "/lib/Door Slam.wav", source.empty() ? source_ : source,
                                                     plugin ? *plugin : gain_, state, edits, preview, temporary,
                                                     [this](float f) { progress_.push_back(f); }, chain_);
  }

  static fs::path scratch() { return path_utils::quillmar_temp_subdir("quillmar-audiosuite"); }

  fs::path source_;
  AudioSuiteRenderPlugin gain_{.plugin_path = testing::test_plugin_bundle("qm_gain").string(),
                               .display_name = "QM Gain",
                               .plugin_id = "vst3:gain",
                               .class_id = testing::TEST_GAIN_CLASS_ID};
  std::vector<float> progress_;
  VstChainOptions chain_{.locate_helper = [] { return std::optional<fs::path>(testing::test_plugin_host()); },
                            .time_limit = VST_CHAIN_TIME_LIMIT};
};

TEST_F(AudioSuiteRenderTest, ProgressComesAtItsFourPointsAndNeverReachesOne) {
  auto done = render(false, true);
  ASSERT_TRUE(done) << done.error();
  EXPECT_THAT(progress_, ElementsAre(0.08f, 0.25f, 0.85f, 0.95f));
}

TEST_F(AudioSuiteRenderTest, APreviewProcessesTwelveSecondsAndAQuarterATemporaryRenderTheWholeAndTwo) {
  const fs::path minute = write_source("Minute.wav", 60.0);
  auto preview = render(true, false, std::nullopt, std::nullopt, minute);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(frames_of(preview->output_path), static_cast<std::size_t>(12.25 * kSuiteRate));
  EXPECT_TRUE(preview->preview);
  auto whole = render(false, true, std::nullopt, std::nullopt, minute);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(frames_of(whole->output_path), static_cast<std::size_t>(62 * kSuiteRate));
  EXPECT_TRUE(whole->temporary);
  EXPECT_EQ(whole->output_peak, 0.25f);
}

TEST_F(AudioSuiteRenderTest, TemporaryOutputsAreUniqueScratchFilesAndNotRecorded) {
  const std::regex name("quillmar-vst-preview-" + std::to_string(::getpid()) + R"(-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.wav)");
  std::vector<std::string> outputs;
  for (const auto& [preview, temporary] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    auto done = render(preview, temporary);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(fs::path(done->output_path).parent_path(), scratch());
    EXPECT_TRUE(std::regex_match(fs::path(done->output_path).filename().string(), name)) << done->output_path;
    EXPECT_FALSE(done->mod);
    outputs.push_back(done->output_path);
  }
  EXPECT_EQ(std::set<std::string>(outputs.begin(), outputs.end()).size(), 3u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_mods"), 0);
}

TEST_F(AudioSuiteRenderTest, LibraryRendersThatDifferOnlyInTheirEditsShareANameNotTheirEditsHash) {
  auto unity = render(false, false, std::nullopt, kUnityEdit);
  ASSERT_TRUE(unity) << unity.error();
  EXPECT_EQ(unity->output_peak, 0.25f);
  auto half = render(false, false, std::nullopt, std::string(" ") + kHalfEdit + " ");
  ASSERT_TRUE(half) << half.error();
  EXPECT_EQ(half->output_peak, 0.125f);
  EXPECT_EQ(half->output_path, unity->output_path);
  ASSERT_TRUE(unity->mod && half->mod);
  const json a = json::parse(unity->mod->params_json);
  const json b = json::parse(half->mod->params_json);
  EXPECT_EQ(a["parameterEditsHash"], short_sha256_hex(kUnityEdit));
  EXPECT_EQ(b["parameterEditsHash"], short_sha256_hex(kHalfEdit));
  EXPECT_EQ(b["plugin"]["parameterEditsBase64"], kHalfEdit);
  // The second replaced the file the first one's row described.
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_mods"), 1);
  EXPECT_EQ(text("SELECT id FROM asset_mods"), half->mod->id);
  const std::regex name(R"(Door Slam AudioSuite_QM Gain_[0-9a-f]{12}\.wav)");
  EXPECT_TRUE(std::regex_match(fs::path(half->output_path).filename().string(), name)) << half->output_path;
  EXPECT_EQ(fs::path(half->output_path).parent_path(), path_utils::default_quillmar_documents_root() / "Mods");
  EXPECT_EQ(half->mod->operation, "vst_audiosuite_render");
  EXPECT_EQ(half->mod->mod_path, half->output_path);
}

TEST_F(AudioSuiteRenderTest, TheStateNamesTheFileAndADashIsNoState) {
  auto none = render(false, false, std::string(" - "));
  ASSERT_TRUE(none) << none.error();
  const json params = json::parse(none->mod->params_json);
  EXPECT_TRUE(params["stateHash"].is_null());
  EXPECT_TRUE(params["parameterEditsHash"].is_null());
  EXPECT_TRUE(params["plugin"]["stateBase64"].is_null());
  EXPECT_EQ(params["tailSeconds"], 2.0);
  EXPECT_EQ(params["processingBackend"], "vst3-sidecar");
  EXPECT_EQ(none->output_path, render(false, false, std::nullopt)->output_path);

  auto doubled = render(false, false, std::string("AAAAAAAA8D8="));
  ASSERT_TRUE(doubled) << doubled.error();
  EXPECT_EQ(json::parse(doubled->mod->params_json)["stateHash"], short_sha256_hex("AAAAAAAA8D8="));
  EXPECT_EQ(doubled->output_peak, 0.5f);
  EXPECT_NE(doubled->output_path, none->output_path);
  EXPECT_EQ(fs::path(doubled->output_path).filename().string(),
            "Door Slam AudioSuite_QM Gain_" + audiosuite_render_short_id("/lib/Door Slam.wav", gain_, "AAAAAAAA8D8=") + ".wav");
}

TEST_F(AudioSuiteRenderTest, AMissingSourceFailsBeforeThePlugInIsLookedAt) {
  const AudioSuiteRenderPlugin missing{.plugin_path = "/nowhere/X.vst3", .display_name = "X", .plugin_id = {}, .class_id = {}};
  EXPECT_EQ(render(false, false, std::nullopt, std::nullopt, home() / "gone.wav", &missing).error(),
            "source audio file not found");
  EXPECT_EQ(render(false, false, std::nullopt, std::nullopt, {}, &missing).error(),
            "VST3 plugin path not found: /nowhere/X.vst3");
  EXPECT_THAT(progress_, IsEmpty());
}

TEST_F(AudioSuiteRenderTest, ABundleTheOwnershipRuleRefusesIsNotRun) {
  // A copy of the gain whose shared object every user may write.
  const fs::path bundle = home() / "Open.vst3";
  fs::copy(testing::test_plugin_bundle("qm_gain"), bundle, fs::copy_options::recursive);
  fs::rename(bundle / "Contents" / "x86_64-linux" / "qm_gain.so", bundle / "Contents" / "x86_64-linux" / "Open.so");
  ::chmod((bundle / "Contents" / "x86_64-linux" / "Open.so").c_str(), 0666);
  const AudioSuiteRenderPlugin open{.plugin_path = bundle.string(), .display_name = "Open", .plugin_id = {}, .class_id = {}};
  env().set("QUILLMAR_VST3_REQUIRE_SIGNATURE", "1");
  auto refused = render(false, true, std::nullopt, std::nullopt, {}, &open);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("插件代码签名校验失败(可能被篡改),拒绝加载:" + bundle.string() + "("));
  EXPECT_THAT(progress_, IsEmpty());
  env().set("QUILLMAR_VST3_REQUIRE_SIGNATURE", "0");
  EXPECT_TRUE(render(false, true, std::nullopt, std::nullopt, {}, &open));
}

TEST_F(AudioSuiteRenderTest, APlugInFailureIsTheErrorAndWritesNothing) {
  const AudioSuiteRenderPlugin failing{.plugin_path = testing::test_plugin_bundle("qm_fail_init").string(),
                                       .display_name = "QM Fail Init",
                                       .plugin_id = {},
                                       .class_id = {}};
  auto failed = render(false, false, std::nullopt, std::nullopt, {}, &failing);
  ASSERT_FALSE(failed);
  EXPECT_THAT(progress_, ElementsAre(0.08f, 0.25f));
  std::error_code ec;
  EXPECT_THAT(std::vector<fs::directory_entry>(fs::directory_iterator(path_utils::default_quillmar_documents_root() / "Mods", ec),
                                               fs::directory_iterator()),
              IsEmpty());
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_mods"), 0);
}

}  // namespace
}  // namespace quillmar::audio_mod_commands
