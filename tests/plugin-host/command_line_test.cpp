// The helper's command line as a caller meets it: usage objects byte for byte, the exit
// statuses, and which argument goes where.
#include <gtest/gtest.h>

#include "tests/plugin-host/host_process.h"

namespace quillmar::plugin_host_test {
namespace {

// Compared byte for byte, closing newline included, so a change to the helper's wording has to be
// made here too.
const std::string kUsage =
    "{\"ok\":false,\"error\":\"usage: quillmar-plugin-host scan|probe|render-test|edit <plugin.vst3> [class-id] "
    "[target-audio] [state-base64] [parameter-edits-base64] OR process-file <plugin.vst3> <class-id|-> "
    "<sample-rate> <channels> <block-size> <input.f32le> <output.f32le> [state-base64] "
    "[parameter-edits-base64] OR stream <plugin.vst3> <class-id|-> <sample-rate> <channels> "
    "<max-block-size> [state-base64] [parameter-edits-base64]\"}\n";
const std::string kStreamUsage =
    "{\"ok\":false,\"error\":\"usage: quillmar-plugin-host stream <plugin.vst3> <class-id|-> <sample-rate> "
    "<channels> <max-block-size>\"}\n";

// The sizes count the newline, and each escaped quote as one byte; they catch an accidental edit
// to the literals above.
TEST(PluginHostCommandLine, UsageObjectsHaveTheirExactLengths) {
  EXPECT_EQ(kUsage.size(), 428u);
  EXPECT_EQ(kStreamUsage.size(), 127u);
}

TEST(PluginHostCommandLine, UsageErrorsAnswerOnTheirStreamWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    bool stream_usage;
  };
  const std::string gain = bundle("qm_gain");
  // A lone "stream" gets the general usage on standard output; once a bundle follows, too few
  // arguments bring the stream usage on standard error instead. Operation names are
  // case-sensitive, so "SCAN" is unknown, and the process-file row fails for want of its output
  // path.
  const std::vector<Case> cases = {
      {{}, false},
      {{"scan"}, false},
      {{"stream"}, false},
      {{"SCAN", gain}, false},
      {{"--help", gain}, false},
      {{"unknown", gain}, false},
      {{"process-file", gain, "-", "48000", "2", "512", "/in"}, false},
      {{"stream", gain, "-"}, true},
      {{"stream", gain, "-", "48000", "2"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const HostRun run = run_host(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, c.stream_usage ? "" : kUsage);
    EXPECT_EQ(run.err, c.stream_usage ? kStreamUsage : "");
  }
}

TEST(PluginHostCommandLine, OperationsAnswerZeroOnSuccessAndOneOnFailure) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // A well-formed command that fails ends with 1, keeping 2 for usage errors. "-" is no class id
  // for probe, though process-file, stream and edit take it in that position.
  const std::vector<Case> cases = {
      {{"scan", bundle("qm_gain")}, 0},
      {{"scan", bundle("qm_controller_only")}, 1},
      {{"probe", bundle("qm_gain")}, 0},
      {{"probe", bundle("qm_gain"), "-"}, 1},
      {{"render-test", bundle("qm_gain")}, 0},
      {{"render-test", bundle("qm_fail_init")}, 1},
      {{"edit", bundle("qm_gain")}, 1},
      {{"scan", bundle("qm_no_such_bundle")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const HostRun run = run_host(c.args);
    EXPECT_EQ(run.exit_code, c.status);
    // Must stop the case when empty, since size() - 1 would wrap around and front() needs a
    // character.
    ASSERT_FALSE(run.out.empty());
    // The first newline being the last byte proves there is exactly one line and that it is
    // terminated.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
    EXPECT_EQ(run.out.front(), '{');
    EXPECT_EQ(run.err, "");
  }
}

// Without an X server the editor cannot be shown: a failed operation, the class already
// described, and no event before the result.
TEST(PluginHostCommandLine, EditWithoutAnXDisplayIsAFailedOperation) {
  const HostRun run = run_host({"edit", bundle("qm_gain"), "-", "/tmp/target.wav", "-", "-"}, {}, {{"DISPLAY", ""}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            "{\"ok\":false,\"error\":\"failed to open the X display\",\"plugin\":"
            "{\"classId\":\"514D0001000000000000000000000001\",\"name\":\"QM Gain\",\"vendor\":\"Quillmar Tests\","
            "\"category\":\"Audio Module Class\",\"version\":\"1.0.0\",\"sdkVersion\":\"VST 3.7.2\","
            "\"subcategories\":\"Fx\",\"inputChannels\":0,\"outputChannels\":0,\"hasEditor\":true}}\n");
}

TEST(PluginHostCommandLine, ProcessFileTakesTheEighthArgumentAsStateAndNoEdits) {
  ScratchDir dir;
  // Two floats at two channels make a single frame, far short of the 512-frame block, so a partial
  // block is covered as well.
  write_file(dir / "in.f32", bytes_of({0.5f, 0.5f}));
  // The state of the gain is its parameter as a double: 1.0 doubles the signal.
  const HostRun run = run_host({"process-file", bundle("qm_gain"), "-", "48000", "2", "512",
                                (dir / "in.f32").string(), (dir / "out.f32").string(), "AAAAAAAA8D8="});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // Exact comparison is sound here: 0.5 doubled is 1.0 with no rounding in binary floating point.
  EXPECT_EQ(floats_of(read_file(dir / "out.f32")), (std::vector<float>{1.0f, 1.0f}));
}

TEST(PluginHostCommandLine, ARateWithoutANumberReadsAsZeroAndIsRefused) {
  // The C library's strtod reads "inf" and "nan" as numbers, so they are listed beside plain text
  // to hold that neither passes as a rate. The argument count is right in each case, hence status
  // 1 and not the usage status 2.
  for (const char* rate : {"fast", "", " x48000", "inf", "nan"}) {
    SCOPED_TRACE(rate);
    const HostRun run = run_host({"stream", bundle("qm_gain"), "-", rate, "2", "512"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "{\"ok\":false,\"error\":\"invalid sample rate, channel count or max block size\"}\n");
  }
}

// Read this way the arguments are 48000, 2 and 512: parsing stops at the first character that
// cannot continue the number, and the rest is ignored.
TEST(PluginHostCommandLine, NumbersAreReadLeniently) {
  // Leading blanks, a trailing remainder, a fraction and an exponent for the rate.
  const HostRun run = run_host({"stream", bundle("qm_gain"), "-", "  4.8e4Hz", " 2ch", "512 frames"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace quillmar::plugin_host_test
