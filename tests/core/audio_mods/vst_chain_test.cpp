#include "core/audio_mods/vst_chain.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "core/runtime/path_utils.h"
#include "tests/support/test_env.h"
#include "tests/support/test_plugin_paths.h"
#include "tests/support/wait.h"

namespace quillmar::audio_mod_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Gain states of the test gain (an 8-byte double d; the plug-in multiplies by 2d).
constexpr const char* kTimesTwo = "AAAAAAAA8D8=";
constexpr const char* kTimesThree = "AAAAAAAA+D8=";

// The bundle's first audio class unless the gain is named.
DspRackRenderPlugin plugin_at(const fs::path& bundle, std::string name, std::optional<std::string> state = std::nullopt) {
  DspRackRenderPlugin plugin;
  plugin.plugin_path = bundle.string();
  if (bundle.filename() == "qm_gain.vst3") plugin.class_id = testing::TEST_GAIN_CLASS_ID;
  plugin.display_name = std::move(name);
  plugin.state_base64 = std::move(state);
  return plugin;
}

std::vector<float> ramp(std::size_t count, float step = 0.0001f) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i % 1000) * step;
  return samples;
}

class VstChainTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing a run made outlives it: no exchange or payload file, no helper process.
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(mods(), ec)) left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, IsEmpty());
    EXPECT_THAT(testing::child_processes(), IsEmpty());
  }

  static fs::path mods() { return path_utils::default_quillmar_documents_root() / "Mods"; }

  // A stand-in helper: a shell script with `body` after it.
  VstChainOptions fake(const std::string& body) {
    const fs::path path = dir_.path() / ("helper-" + std::to_string(++scripts_));
    testing::write_file(path, "#!/bin/sh\nframes=$(( $(stat -c %s \"$7\") / 4 / $5 ))\n" + body + "\n");
    fs::permissions(path, fs::perms(0755));
    return VstChainOptions{.locate_helper = [path] { return std::optional<fs::path>(path); }, .time_limit = VST_CHAIN_TIME_LIMIT};
  }
  static VstChainOptions real() {
    return VstChainOptions{.locate_helper = [] { return std::optional<fs::path>(testing::test_plugin_host()); },
                            .time_limit = VST_CHAIN_TIME_LIMIT};
  }

  testing::ScopedHome home_;
  testing::TempDir dir_;
  int scripts_ = 0;
};

TEST_F(VstChainTest, AnEmptyChainGivesTheSamplesAndTheirPeakWithoutLookingForTheHelper) {
  bool looked = false;
  const VstChainOptions options{.locate_helper = [&] {
    looked = true;
    return std::optional<fs::path>();
  },
                                .time_limit = VST_CHAIN_TIME_LIMIT};
  const std::vector<float> samples = {0.5f, -0.75f, std::numeric_limits<float>::quiet_NaN(), 0.25f};
  auto out = process_samples_with_vst_chain(samples, 48000, 2, {}, options);
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(looked);
  ASSERT_EQ(out->samples.size(), 4u);
  EXPECT_EQ(out->samples[1], -0.75f);
  EXPECT_TRUE(std::isnan(out->samples[2]));
  EXPECT_EQ(out->output_peak, 0.75f);
}

TEST_F(VstChainTest, ShapesThatCannotBeProcessedAreRefusedFirst) {
  const auto gain = plugin_at(testing::test_plugin_bundle("qm_gain"), "QM Gain");
  struct Case {
    std::vector<float> samples;
    std::uint32_t rate;
    std::uint16_t channels;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, 48000, 2, "DSP Rack render samples do not match the channel count"},
      {ramp(7), 48000, 2, "DSP Rack render samples do not match the channel count"},
      {ramp(8), 0, 2, "invalid DSP Rack render sample rate or channel count"},
      {ramp(8), 48000, 0, "invalid DSP Rack render sample rate or channel count"},
  };
  for (const auto& c : cases) {
    auto out = process_samples_with_vst_chain(c.samples, c.rate, c.channels, {gain}, real());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
  }
  const VstChainOptions nowhere{.locate_helper = [] { return std::optional<fs::path>(); },
                                .time_limit = VST_CHAIN_TIME_LIMIT};
  auto missing = process_samples_with_vst_chain(ramp(8), 48000, 2, {gain}, nowhere);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "VST3 plugin host sidecar is not available");
}

TEST_F(VstChainTest, TwoGainsInARowMultiplyAndThePeakIsTheSecondsReport) {
  const fs::path bundle = testing::test_plugin_bundle("qm_gain");
  const std::vector<float> input = ramp(20000, 0.0001f);  // 10,000 stereo frames: two blocks and a rest
  auto out = process_samples_with_vst_chain(
      input, 48000, 2, {plugin_at(bundle, "First", kTimesTwo), plugin_at(bundle, "Second", kTimesThree)}, real());
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->samples.size(), input.size());
  float peak = 0.0f;
  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_EQ(out->samples[i], input[i] * 2.0f * 3.0f) << i;
    peak = std::max(peak, out->samples[i]);
  }
  EXPECT_EQ(out->output_peak, peak);
}

TEST_F(VstChainTest, ThePeakIsWhatTheLastHelperReportedNotAMeasurement) {
  // The stand-in copies its input and reports the bundle's file name as the peak.
  const auto options = fake(R"sh(cat "$7" > "$8"; printf '{"ok":true,"error":"","framesProcessed":%s,"outputPeak":%s}' "$frames" "$(basename "$2")")sh");
  auto out = process_samples_with_vst_chain(ramp(10), 100, 1,
                                            {plugin_at("/x/0.25", "a"), plugin_at("/x/0.875", "b")}, options);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->output_peak, 0.875f);
  EXPECT_EQ(std::vector<float>(out->samples.begin(), out->samples.end()), ramp(10));
}

TEST_F(VstChainTest, TheArgumentsFollowTheTable) {
  const fs::path record = dir_.path() / "arguments";
  const auto options = fake("printf '%s\\n' \"$@\" > '" + record.string() +
                            R"('; cat "$7" > "$8"; printf '{"ok":true,"error":"","framesProcessed":%s,"outputPeak":0}' "$frames")");
  struct Case {
    std::optional<std::string> class_id, state, edits;
    std::vector<std::string> tail;  // the arguments after the output file
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, {}},
      {"CID", std::string(" S1 "), std::string("\tE1\n"), {"S1", "E1"}},
      {"CID", std::string("  "), std::string("E2"), {"-", "E2"}},
      {"CID", std::nullopt, std::string("E3"), {"-", "E3"}},
      {"CID", std::string("S4"), std::string(" "), {"S4"}},
  };
  const std::regex in_name(R"(\.quillmar-dsp-vst-in-\d+-[0-9a-f-]{36}-0\.f32le)");
  const std::regex out_name(R"(\.quillmar-dsp-vst-out-\d+-[0-9a-f-]{36}-0\.f32le)");
  for (const auto& c : cases) {
    DspRackRenderPlugin plugin{.plugin_id = "vst3:id", .plugin_path = "/bundles/Gain.vst3", .class_id = c.class_id,
                               .display_name = "Gain", .state_base64 = c.state, .parameter_edits_base64 = c.edits};
    ASSERT_TRUE(process_samples_with_vst_chain(ramp(6), 44100, 2, {plugin}, options));
    const auto args = testing::split_lines(testing::read_file(record));
    ASSERT_EQ(args.size(), 8 + c.tail.size());
    EXPECT_THAT(std::vector<std::string>(args.begin(), args.begin() + 6),
                ElementsAre("process-file", "/bundles/Gain.vst3", c.class_id.value_or("-"), "44100", "2", "8192"));
    EXPECT_EQ(fs::path(args[6]).parent_path(), mods());
    EXPECT_TRUE(std::regex_match(fs::path(args[6]).filename().string(), in_name)) << args[6];
    EXPECT_TRUE(std::regex_match(fs::path(args[7]).filename().string(), out_name)) << args[7];
    EXPECT_EQ(std::vector<std::string>(args.begin() + 8, args.end()), c.tail);
  }
}

TEST_F(VstChainTest, AStateTooLargeForTheCommandLineReachesTheHelperThroughAPrivateFile) {
  // 1 MiB of base64 whose first eight bytes are the double 1.0: the gain doubles.
  std::string state = "AAAAAAAA8D8A";
  state.append(1 << 20, 'A');
  const std::vector<float> input = ramp(4000);
  auto out = process_samples_with_vst_chain(
      input, 48000, 1, {plugin_at(testing::test_plugin_bundle("qm_gain"), "QM Gain", state)}, real());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->samples[999], input[999] * 2.0f);
}

TEST_F(VstChainTest, EachRowOfTheVerdictTableGivesItsText) {
  const std::string copy = R"(cat "$7" > "$8"; )";
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // whole text, or its start when `prefix`
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"ok false with an error", copy + R"(printf '{"ok":false,"error":"bad state","framesProcessed":0,"outputPeak":0}')",
       "bad state"},
      {"ok false without an error", copy + R"(printf '{"ok":false,"error":" ","framesProcessed":0,"outputPeak":0}')",
       "VST3 plugin render failed for Fake"},
      {"exit 1 with an error", R"(printf '{"ok":true,"error":"crashed late","framesProcessed":0,"outputPeak":0}'; exit 1)",
       "crashed late"},
      {"exit 1 without an error",
       R"(printf ' {"ok":false,"error":"","framesProcessed":0,"outputPeak":0} '; echo ' oops ' >&2; exit 1)",
       R"(VST3 plugin render failed for Fake: {"ok":false,"error":"","framesProcessed":0,"outputPeak":0} / oops (exit status: 1))"},
      {"exit 3 with nothing", "exit 3", "VST3 plugin render failed for Fake: exit status: 3"},
      {"killed with nothing", "kill -TERM $$", "VST3 plugin render failed for Fake: signal: 15 (SIGTERM)"},
      {"unreadable JSON", copy + "printf 'not json'", "failed to parse VST3 plugin host render JSON for Fake: ", true},
      {"a missing key", copy + R"(printf '{"ok":true,"error":"","framesProcessed":%s}' "$frames")",
       "failed to parse VST3 plugin host render JSON for Fake: missing field `outputPeak`: {\"ok\":true", true},
      {"more frames than given", copy + R"(printf '{"ok":true,"error":"","framesProcessed":%s,"outputPeak":0}' $((frames + 1)))",
       "VST3 render returned 12 samples, expected 10"},
      {"fewer frames than given", copy + R"(printf '{"ok":true,"error":"","framesProcessed":%s,"outputPeak":0}' $((frames - 1)))",
       "VST3 render returned 8 samples, expected 10"},
      {"a short output file", R"(head -c 8 "$7" > "$8"; printf '{"ok":true,"error":"","framesProcessed":%s,"outputPeak":0}' "$frames")",
       "raw DSP output has 2 samples, expected 10"},
      {"an output not of whole floats", R"(printf abc > "$8"; printf '{"ok":true,"error":"","framesProcessed":%s,"outputPeak":0}' "$frames")",
       "raw DSP output is not aligned to f32 samples"},
      {"no output file", R"(printf '{"ok":true,"error":"","framesProcessed":%s,"outputPeak":0}' "$frames")",
       "failed to read raw DSP output: 找不到该文件或文件夹。"},
  };
  for (const auto& c : cases) {
    auto out = process_samples_with_vst_chain(ramp(10), 100, 2, {plugin_at("/x/Fake.vst3", "Fake")}, fake(c.body));
    ASSERT_FALSE(out) << c.name;
    if (c.prefix) {
      EXPECT_THAT(out.error(), StartsWith(c.error)) << c.name;
    } else {
      EXPECT_EQ(out.error(), c.error) << c.name;
    }
  }
}

TEST_F(VstChainTest, ACrashingPlugInFailsTheChain) {
  // Past the crash plug-in's fourth block of 8,192 frames.
  auto out = process_samples_with_vst_chain(ramp(40000), 48000, 1,
                                            {plugin_at(testing::test_plugin_bundle("qm_crash"), "QM Crash")}, real());
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error(), StartsWith("VST3 plugin render failed for QM Crash: signal: 11 (SIGSEGV)"));
}

TEST_F(VstChainTest, APluginsPrintsLeaveTheVerdictAndTheSoundWhole) {
  const auto input = ramp(20000);
  auto out = process_samples_with_vst_chain(input, 48000, 1,
                                            {plugin_at(testing::test_plugin_bundle("qm_print"), "QM Print")}, real());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::vector<float>(out->samples.begin(), out->samples.end()), input);
  EXPECT_EQ(out->cleaned_samples, 0u);
}

TEST_F(VstChainTest, PluginOutputGetsTheBuiltInCleanUpAndTheOutcomeCountsIt) {
  struct Case {
    std::string name;
    DspRackRenderPlugin plugin;
    float in;
    float out;
  };
  const std::vector<Case> cases = {
      {"not finite", plugin_at(testing::test_plugin_bundle("qm_nan"), "QM NaN"), 0.5f, 0.0f},
      {"beyond +36 dBFS", plugin_at(testing::test_plugin_bundle("qm_gain"), "QM Gain", kTimesThree), 30.0f, 64.0f},
      {"beyond -36 dBFS", plugin_at(testing::test_plugin_bundle("qm_gain"), "QM Gain", kTimesThree), -30.0f, -64.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two plug-ins: the first one's output is cleaned before the second takes it in.
    for (std::size_t length : {1u, 2u}) {
      const std::vector<DspRackRenderPlugin> chain(length, c.plugin);
      auto out = process_samples_with_vst_chain(std::vector<float>(20000, c.in), 48000, 2, chain, real());
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(std::vector<float>(out->samples.begin(), out->samples.end()), std::vector<float>(20000, c.out));
      EXPECT_EQ(out->cleaned_samples, 20000u * length);
      EXPECT_EQ(out->output_peak, std::fabs(c.out)) << "the peak of what is kept";
    }
  }
}

TEST(VstChainTimeLimitTest, FourTimesTheAudioAndAMinuteAtLeast) {
  using std::chrono::seconds;
  struct Case {
    std::uint64_t frames;
    std::uint32_t rate;
    std::chrono::nanoseconds limit;
  };
  for (const Case& c : {Case{0, 48000, seconds(60)}, Case{48000 * 10, 48000, seconds(60)},
                        Case{48000 * 15, 48000, seconds(60)}, Case{48000 * 60, 48000, seconds(240)},
                        Case{44100 * 3600, 44100, seconds(4 * 3600)}, Case{1000, 0, seconds(60)}}) {
    EXPECT_EQ(vst_chain_time_limit(c.frames, c.rate), c.limit) << c.frames << " frames at " << c.rate;
  }
}

TEST_F(VstChainTest, TheFirstFailingPlugInEndsTheChain) {
  const fs::path record = dir_.path() / "ran";
  const auto options = fake("echo \"$2\" >> '" + record.string() + R"('; printf '{"ok":false,"error":"no","framesProcessed":0,"outputPeak":0}')");
  auto out = process_samples_with_vst_chain(ramp(4), 100, 1, {plugin_at("/x/A", "A"), plugin_at("/x/B", "B")}, options);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "no");
  EXPECT_THAT(testing::split_lines(testing::read_file(record)), ElementsAre("/x/A"));
}

// A run past its limit (injected here; a minute at least in the program) is killed, and its
// text names the plug-in (by its bundle when it has no name) and says it stopped answering,
// with what the helper wrote on standard error when it wrote anything.
TEST_F(VstChainTest, APlugInThatStopsAnsweringIsKilledAndNamed) {
  VstChainOptions options = fake(R"(echo 'still loading' >&2; exec sleep 30)");
  options.time_limit = std::chrono::milliseconds(300);
  auto out = process_samples_with_vst_chain(ramp(10), 100, 1, {plugin_at("/x/Slow.vst3", "Slow Verb")}, options);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "插件 Slow Verb 已停止响应：0.3 秒内未完成渲染，已被终止（still loading）");

  VstChainOptions hang = real();
  hang.time_limit = std::chrono::milliseconds(500);
  for (const std::string name : {"QM Hang", ""}) {
    auto hung = process_samples_with_vst_chain(ramp(100), 48000, 1,
                                               {plugin_at(testing::test_plugin_bundle("qm_hang"), name)}, hang);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error(), fmt::format("插件 {} 已停止响应：0.5 秒内未完成渲染，已被终止", name.empty() ? "qm_hang" : name));
  }
}

// The program's close sets the flag: a helper that is running is killed at once, whatever its
// limit, and a render that has not started yet starts none.
TEST_F(VstChainTest, ACancelledRenderKillsItsHelperAndFails) {
  const fs::path started = dir_.path() / "started";
  VstChainOptions options = fake("touch '" + started.string() + "'; exec sleep 600");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  options.cancel = cancel;
  auto render = std::async(std::launch::async, [&] {
    return process_samples_with_vst_chain(ramp(10), 100, 1, {plugin_at("/x/Slow.vst3", "Slow Verb")}, options);
  });
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return fs::exists(started); }));
  cancel->store(true);
  auto out = render.get();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), VST_CHAIN_CANCELLED);

  fs::remove(started);
  auto again = process_samples_with_vst_chain(ramp(10), 100, 1, {plugin_at("/x/Slow.vst3", "Slow Verb")}, options);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), VST_CHAIN_CANCELLED);
  EXPECT_FALSE(fs::exists(started));
}

}  // namespace
}  // namespace quillmar::audio_mod_commands
