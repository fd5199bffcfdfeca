// scan, probe and render-test of the helper on the test bundles, as real processes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/dsp_rack/sidecar_results.h"
#include "tests/plugin-host/host_process.h"

namespace quillmar::plugin_host_test {
namespace {

using nlohmann::json;

// Each test starts the helper as a process of its own, parses the JSON it leaves on standard
// output and compares it with the expected fields. This function is the usual path for quiet runs:
// it also requires an empty standard error, so a test whose plug-in prints has to parse the output
// itself. What an answer does not carry, such as the order of module calls or the proposed
// arrangements, is checked in the plug-in's log, which a run gets only through the environment of
// a PluginLog. The last test hands the raw output to the main program's own readers.
json answer(const HostRun& run) {
  EXPECT_EQ(run.err, "");
  return json::parse(run.out);
}

TEST(PluginHostScan, ListsTheAudioClassesInFactoryOrderWithoutMeasuringThem) {
  const std::string path = bundle("qm_multi");
  const HostRun run = run_host({"scan", path});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const json scan = answer(run);
  EXPECT_EQ(scan["path"], path);
  EXPECT_EQ(scan["factoryVendor"], "Quillmar Tests");
  EXPECT_EQ(scan["factoryUrl"], "https://example.invalid/quillmar-tests");
  ASSERT_EQ(scan["classes"].size(), 2u);  // the controller class is skipped
  EXPECT_EQ(scan["classes"][0]["classId"], kPassId);
  EXPECT_EQ(scan["classes"][0]["name"], "QM Pass");
  EXPECT_EQ(scan["classes"][0]["category"], "Audio Module Class");
  EXPECT_EQ(scan["classes"][0]["subcategories"], "Fx|Tools");
  EXPECT_EQ(scan["classes"][0]["version"], "1.0.0");
  EXPECT_EQ(scan["classes"][1]["classId"], kMonoOutId);
  // Zero and false mean not measured here; probe is the command that fills these fields in.
  for (const json& c : scan["classes"]) {
    EXPECT_EQ(c["inputChannels"], 0);
    EXPECT_EQ(c["outputChannels"], 0);
    EXPECT_EQ(c["hasEditor"], false);
  }
  // The vendor's tab, quotes and control bytes are escaped, its UTF-8 letter passes as it is.
  EXPECT_NE(run.out.find("\"vendor\":\"Tab\\there \\\"quoted\\\" \\u0001\\u001b caf\xc3\xa9 /\x7f\""),
            std::string::npos)
      << run.out;
}

// Does not go through answer(), because these runs must leave text on standard error.
TEST(PluginHostScan, APluginsPrintsLeaveEveryAnswerWhole) {
  const std::string path = bundle("qm_print");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"scan", path}, {"probe", path}, {"render-test", path}}) {
    SCOPED_TRACE(args[0]);
    const HostRun run = run_host(args);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    // With exceptions off, bad JSON gives a discarded value, so a print mixed into the answer
    // fails the next check with the output shown instead of throwing.
    const json parsed = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << run.out;
    EXPECT_EQ(parsed["ok"], true);
    // Proves that the plug-in did print; without it a silent plug-in would pass.
    EXPECT_NE(run.err.find("QM Print: factory"), std::string::npos) << run.err;
  }
}

// Both bundles hold the same class id, so only the layout on disk differs between the two rounds.
TEST(PluginHostScan, LoadsBundleFoldersAndTheSingleFileLayout) {
  for (const char* name : {"qm_gain", "qm_gain_single"}) {
    SCOPED_TRACE(name);
    const HostRun run = run_host({"scan", bundle(name)});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(answer(run)["classes"][0]["classId"], kGainId);
  }
}

TEST(PluginHostScan, CallsTheModuleEntryBeforeTheFactoryAndItsExitAtTheEnd) {
  ScratchDir dir;
  PluginLog log(dir);
  ASSERT_EQ(run_host({"probe", bundle("qm_gain")}, {}, log.env()).exit_code, 0);
  const auto lines = log.lines();
  // Guards lines[1] below and keeps entry, factory and exit three separate lines.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "ModuleEntry");
  EXPECT_EQ(lines[1], "GetPluginFactory after entry");
  EXPECT_EQ(lines.back(), "ModuleExit");
}

TEST(PluginHostScan, FailuresCarryTheirTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // For probe "-" is an id like others and is not found, whereas stream takes it as no choice. The
  // eight digits are too short for a whole class id, which has 32.
  const std::vector<Case> cases = {
      {{"scan", bundle("qm_controller_only")}, "no VST3 audio effect classes found"},
      {{"probe", bundle("qm_controller_only")}, "no VST3 audio effect classes found"},
      {{"render-test", bundle("qm_fail_init")}, "failed to initialize VST3 plug-in provider"},
      {{"probe", bundle("qm_gain"), "-"}, "requested VST3 class id was not found"},
      {{"probe", bundle("qm_gain"), "514D0001"}, "requested VST3 class id was not found"},
      {{"scan", bundle("qm_no_so")},
       "VST3 bundle has no x86_64-linux module: " + bundle("qm_no_so") + "/Contents/x86_64-linux/qm_no_so.so not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const HostRun run = run_host(c.args);
    // A failed command still answers with whole JSON on standard output; only the exit code and
    // "ok" tell it from a success.
    EXPECT_EQ(run.exit_code, 1);
    const json result = answer(run);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["error"], c.error);
  }
  // A scan that fails to load still names the path; an empty list is written as [].
  const HostRun missing = run_host({"scan", "/no/such.vst3"});
  EXPECT_EQ(answer(missing)["path"], "/no/such.vst3");
  // Looks at the raw text because the closing brace also pins the list as the last field.
  EXPECT_NE(missing.out.find("\"classes\":[]}"), std::string::npos);
}

TEST(PluginHostProbe, ChoosesClassesByTheirWholeIdInAnyCase) {
  struct Case {
    std::string request;
    std::string chosen;
  };
  std::string lower_mono = kMonoOutId;
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : lower_mono) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An empty request takes the first audio class in factory order, which is kPassId in this
  // bundle.
  const std::vector<Case> cases = {{"", kPassId}, {kMonoOutId, kMonoOutId}, {lower_mono, kMonoOutId}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const HostRun run = run_host({"probe", bundle("qm_multi"), c.request});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(answer(run)["plugin"]["classId"], c.chosen);
  }
}

TEST(PluginHostProbe, MeasuresMainBusesLatencyAndTail) {
  struct Case {
    std::string bundle;
    int inputs, outputs, latency, tail;
  };
  // An instrument has no main input, and probe accepts that with 0; stream refuses the same
  // bundle.
  const std::vector<Case> cases = {
      {"qm_gain", 2, 2, 0, 0},
      {"qm_latency", 2, 2, 64, -1},
      {"qm_sidechain", 2, 2, 0, 0},  // the side chain is an auxiliary bus
      {"qm_instrument", 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle);
    const HostRun run = run_host({"probe", bundle(c.bundle)});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const json probe = answer(run);
    EXPECT_EQ(probe["plugin"]["inputChannels"], c.inputs);
    EXPECT_EQ(probe["plugin"]["outputChannels"], c.outputs);
    EXPECT_EQ(probe["plugin"]["hasEditor"], true);
    EXPECT_EQ(probe["latencySamples"], c.latency);
    EXPECT_EQ(probe["tailSamples"], c.tail);
    // Probe never runs a block, so the peak stays 0 even for the gain, which reaches 0.25 under
    // render-test.
    EXPECT_EQ(probe["processed"], false);
    EXPECT_EQ(probe["outputPeak"], 0);
  }
}

TEST(PluginHostRenderTest, FeedsAQuarterImpulseAndReportsThePeak) {
  struct Case {
    std::string bundle;
    double peak;
  };
  // The NaN plug-in puts out NaN (never a peak) and infinity (written as 0).
  const std::vector<Case> cases = {{"qm_gain", 0.25}, {"qm_instrument", 0}, {"qm_sidechain", 0.25}, {"qm_nan", 0}};
  // The gain without a state multiplies by one, so the impulse of 0.25 comes out as 0.25. The
  // instrument is processed too, but its peak is 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle);
    const HostRun run = run_host({"render-test", bundle(c.bundle)});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const json probe = answer(run);
    EXPECT_EQ(probe["processed"], true);
    // Exact comparison holds because 0.25 has an exact binary form.
    EXPECT_EQ(probe["outputPeak"].get<double>(), c.peak);
  }
}

TEST(PluginHostRenderTest, ProposesArrangementsByChannelCountAndSetsUpRealtime) {
  ScratchDir dir;
  PluginLog log(dir);
  ASSERT_EQ(run_host({"render-test", bundle("qm_sidechain")}, {}, log.env()).exit_code, 0);
  // Two input arrangements, for the main bus and the side chain, although probe counts the main
  // bus alone. Comparing the whole list also demands that there was exactly one proposal.
  EXPECT_EQ(log.starting("arrangements"), std::vector<std::string>{"arrangements in 3 3 out 3"});
  EXPECT_EQ(log.starting("setup"), std::vector<std::string>{"setup mode 0 block 512 rate 48000"});
  // The first input channel alone carries the impulse; the context says playing.
  EXPECT_EQ(log.starting("process"),
            std::vector<std::string>{"process n 512 changes inputs 0.25 0 0 0 context 2 mode 0"});
}

TEST(PluginHostRenderTest, AMonoOutPluginIsProposedMono) {
  ScratchDir dir;
  PluginLog log(dir);
  ASSERT_EQ(run_host({"render-test", bundle("qm_multi"), kMonoOutId}, {}, log.env()).exit_code, 0);
  // Only the output side changes for this class; its stereo input is still proposed as 3.
  EXPECT_EQ(log.starting("arrangements"), std::vector<std::string>{"arrangements in 3 out 524288"});
}

}  // namespace
}  // namespace quillmar::plugin_host_test

namespace quillmar::plugin_host_test {
namespace {

TEST(PluginHostAnswers, TheMainProgramsReadersTakeEveryAnswerTheHelperWrites) {
  // Two of these three scans fail in the helper. The reader must take a failure answer as well, so
  // its own error means text it could not read, not a plug-in that did not load.
  for (const char* name : {"qm_multi", "qm_controller_only", "qm_no_so"}) {
    SCOPED_TRACE(name);
    const auto scan = dsp_rack_commands::parse_sidecar_scan_result(run_host({"scan", bundle(name)}).out);
    ASSERT_TRUE(scan) << scan.error();
  }
  for (const char* command : {"probe", "render-test"}) {
    for (const char* name : {"qm_latency", "qm_fail_init", "qm_nan"}) {
      SCOPED_TRACE(std::string(command) + " " + name);
      const auto probe = dsp_rack_commands::parse_sidecar_probe_result(run_host({command, bundle(name)}).out);
      ASSERT_TRUE(probe) << probe.error();
    }
  }
  const auto probe = dsp_rack_commands::parse_sidecar_probe_result(run_host({"probe", bundle("qm_latency")}).out);
  ASSERT_TRUE(probe);
  // Checks that values arrive in the reader's fields, not just that the text is accepted.
  EXPECT_EQ(probe->plugin.name, "QM Latency");
  EXPECT_EQ(probe->plugin.input_channels, 2);
}

}  // namespace
}  // namespace quillmar::plugin_host_test
