// process-file: raw float files through the test plug-ins, as real processes.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "plugin-host/plugin_host.h"
#include "tests/plugin-host/host_process.h"

namespace quillmar::plugin_host_test {
namespace {

using nlohmann::json;

// Pairs the raw outcome of one helper run with the JSON parsed from its standard output, so a test
// can check the exit code, the exact text and the fields of the answer.
struct FileRun {
  HostRun run;
  json result;
};

// The order of the arguments matters: command, bundle, "-", then rate, channels and block size
// from numbers, then the input and output paths, and last whatever more holds, such as "-" and the
// encoded edits.
FileRun process_file(const std::string& plugin, const std::filesystem::path& in, const std::filesystem::path& out,
                     const std::vector<std::string>& more = {}, const Env& env = {},
                     const std::vector<std::string>& numbers = {"48000", "2", "512"}) {
  std::vector<std::string> args = {"process-file", bundle(plugin), "-"};
  args.insert(args.end(), numbers.begin(), numbers.end());
  args.push_back(in.string());
  args.push_back(out.string());
  args.insert(args.end(), more.begin(), more.end());
  FileRun file;
  file.run = run_host(args, {}, env);
  // Text on standard error fails whichever test made the run, which is how QM Mono's complaint
  // about a missing output-changes object would come to light.
  EXPECT_EQ(file.run.err, "");
  // Parsing throws when the output is not JSON, so a failing run too has to answer with a JSON
  // document.
  file.result = json::parse(file.run.out);
  return file;
}

// Values follow the sample index, not the frame, so left and right differ by 0.0005 within a
// frame. They run from 0 to 0.4995 and start again every 1000 samples, which is 500 stereo frames.
std::vector<float> ramp(std::size_t frames, std::size_t channels) {
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 1000) / 2000.0f;
  return samples;
}

// 1000 frames at a block size of 512 make one whole block and a rest of 488. The plug-in must
// still see 512 in the second block, while the file gets only the real frames: 1000 x 2 channels x
// 4 bytes = 8000.
TEST(PluginHostProcessFile, ProcessesWholeBlocksAndTheRestIntoAnEqualLength) {
  ScratchDir dir;
  PluginLog log(dir);
  const std::vector<float> input = ramp(1000, 2);
  write_file(dir / "in", bytes_of(input));
  const FileRun file = process_file("qm_gain", dir / "in", dir / "out", {}, log.env());
  ASSERT_EQ(file.run.exit_code, 0) << file.run.out;
  EXPECT_EQ(file.result["framesProcessed"], 1000);
  EXPECT_EQ(read_file(dir / "out").size(), 8000u);
  // Exact comparison works because the default parameter 0.5 gives a factor of 2 x 0.5 = 1.
  EXPECT_EQ(floats_of(read_file(dir / "out")), input);  // unity gain
  const auto blocks = log.starting("process");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].rfind("process n 512 ", 0), 0u);
  EXPECT_EQ(blocks[1].rfind("process n 512 ", 0), 0u);  // padded
  // Offline (2) in the set-up, yet the process data's own field says realtime.
  EXPECT_EQ(log.starting("setup"), std::vector<std::string>{"setup mode 2 block 512 rate 48000"});
  EXPECT_NE(blocks[0].find(" mode 0"), std::string::npos);
  EXPECT_EQ(file.result["plugin"]["classId"], kGainId);
  EXPECT_EQ(file.result["plugin"]["hasEditor"], true);
}

TEST(PluginHostProcessFile, AnEmptyInputGivesAnEmptyOutput) {
  ScratchDir dir;
  write_file(dir / "in", "");
  // Old contents are put there first, so the empty file at the end proves that the output was
  // emptied and not merely left alone.
  write_file(dir / "out", "old contents");
  const FileRun file = process_file("qm_gain", dir / "in", dir / "out");
  EXPECT_EQ(file.run.exit_code, 0);
  EXPECT_EQ(file.result["framesProcessed"], 0);
  EXPECT_EQ(file.result["outputPeak"], 0);
  EXPECT_EQ(read_file(dir / "out"), "");
}

TEST(PluginHostProcessFile, AMisalignedInputIsRefusedAfterTheWholeBlocksBeforeIt) {
  struct Case {
    std::size_t bytes;
    std::size_t written;
    int frames;
  };
  // A stereo frame takes 8 bytes and a block of 512 frames 4096. 4002 bytes are 500 frames and 2
  // stray bytes, less than a block, so not even the complete frames are written. 4102 bytes hold
  // one whole block, which is kept, and 6 stray bytes.
  const std::vector<Case> cases = {{4002, 0, 0}, {4096 + 6, 4096, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ScratchDir dir;
    write_file(dir / "in", std::string(c.bytes, '\0'));
    const FileRun file = process_file("qm_gain", dir / "in", dir / "out");
    EXPECT_EQ(file.run.exit_code, 1);
    EXPECT_EQ(file.result["error"], "raw input length is not aligned to complete interleaved frames");
    EXPECT_EQ(file.result["framesProcessed"], c.frames);
    EXPECT_EQ(read_file(dir / "out").size(), c.written);
  }
}

TEST(PluginHostProcessFile, AnInputCutShortWhileItIsReadIsAReadFailureAfterTheBlocksBeforeIt) {
  ScratchDir dir;
  // Three blocks, so that two are still due when the file shrinks to nothing; the missing data
  // must not pass for a normal end of input.
  write_file(dir / "in", bytes_of(ramp(3 * 512, 2)));
  // The plug-in cuts the input during the first block; the helper has read only that one.
  const FileRun file = process_file("qm_gain", dir / "in", dir / "out", {}, {{"QM_TEST_PLUGIN_CUT", (dir / "in").string()}});
  EXPECT_EQ(file.run.exit_code, 1);
  EXPECT_EQ(file.result["error"], "failed to read raw input file");
  EXPECT_EQ(file.result["framesProcessed"], 512);
  // The ramp depends on the sample index alone, so ramp(512, 2) equals the first block of the
  // longer input.
  EXPECT_EQ(floats_of(read_file(dir / "out")), ramp(512, 2));
}

// A stereo file through a mono plug-in keeps both channels (one instance each), and through
// a plug-in that processes only whole blocks it is wet to its last frame.
TEST(PluginHostProcessFile, EveryChannelAndEveryFrameIsProcessed) {
  struct Case {
    std::string plugin;
    float gain;
    std::size_t instances;
  };
  // QM Mono needs one instance for each of the two channels. QM Full Block inverts only blocks of
  // the full 512 frames, so a rest handed over as 488 frames would come back with its sign
  // unchanged and fail the comparison.
  for (const Case& c : {Case{"qm_mono", 1.0f, 2}, Case{"qm_full_block", -1.0f, 1}}) {
    SCOPED_TRACE(c.plugin);
    ScratchDir dir;
    PluginLog log(dir);
    std::vector<float> input = ramp(1000, 2);
    for (std::size_t i = 1; i < input.size(); i += 2) input[i] = -input[i];  // the right differs from the left
    write_file(dir / "in", bytes_of(input));
    const FileRun file = process_file(c.plugin, dir / "in", dir / "out", {}, log.env());  // no complaint on stderr
    ASSERT_EQ(file.run.exit_code, 0) << file.run.out;
    EXPECT_EQ(file.result["framesProcessed"], 1000);
    std::vector<float> expected = input;
    for (float& sample : expected) sample *= c.gain;
    EXPECT_EQ(floats_of(read_file(dir / "out")), expected);
    EXPECT_EQ(log.starting("setup").size(), c.instances);
    const auto blocks = log.starting("process");
    // Each instance gets two blocks, the whole one and the padded one: four lines for QM Mono, two
    // for QM Full Block.
    EXPECT_EQ(blocks.size(), 2 * c.instances);
    for (const std::string& line : blocks) EXPECT_EQ(line.rfind("process n 512 ", 0), 0u);
  }
}

TEST(PluginHostProcessFile, TheGainAtTwiceReportsTheDoubledPeak) {
  ScratchDir dir;
  write_file(dir / "in", bytes_of({0.5f, -0.25f, 0.1f, 0.0f}));
  // Parameter 0 at 1.0 gives a factor of 2 x 1.0 = 2, so the largest sample goes from 0.5 to 1.0.
  const FileRun file =
      process_file("qm_gain", dir / "in", dir / "out", {"-", base64_encode(edit_bytes({{0, 1.0}}))});
  ASSERT_EQ(file.run.exit_code, 0) << file.run.out;
  EXPECT_EQ(file.result["outputPeak"], 1);
  EXPECT_EQ(floats_of(read_file(dir / "out")), (std::vector<float>{1.0f, -0.5f, 0.2f, 0.0f}));
}

TEST(PluginHostProcessFile, ARefusedArrangementLeavesThePluginsOwnLayout) {
  ScratchDir dir;
  PluginLog log(dir);
  write_file(dir / "in", bytes_of({0.1f, 0.2f, 0.3f, 0.4f}));
  const FileRun file = process_file("qm_wide", dir / "in", dir / "out", {}, log.env());
  ASSERT_EQ(file.run.exit_code, 0) << file.run.out;
  // Ten channels have no arrangement: kEmpty is proposed, refused, and the ten stay.
  EXPECT_EQ(log.starting("arrangements"), std::vector<std::string>{"arrangements in 0 out 0"});
  // The first plug-in channel gets the file's left sample, the second its right, and the other
  // eight repeat the right one, the last channel the file has.
  EXPECT_EQ(log.starting("process"),
            std::vector<std::string>{"process n 512 changes inputs 0.1 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 context 2 mode 0"});
  EXPECT_EQ(floats_of(read_file(dir / "out")), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  // This is the plug-in's own count, not the 2 channels of the file.
  EXPECT_EQ(file.result["plugin"]["inputChannels"], 10);
}

TEST(PluginHostProcessFile, APeakThatIsNotFiniteIsWrittenAsZero) {
  ScratchDir dir;
  write_file(dir / "in", bytes_of({0.5f, 0.5f}));
  const FileRun file = process_file("qm_nan", dir / "in", dir / "out");
  ASSERT_EQ(file.run.exit_code, 0) << file.run.out;
  // The raw text is searched as well as parsed, because it shows the number exactly as written.
  EXPECT_NE(file.run.out.find("\"outputPeak\":0,"), std::string::npos) << file.run.out;
  const std::vector<float> out = floats_of(read_file(dir / "out"));
  ASSERT_EQ(out.size(), 2u);
  // NaN equals nothing, itself included, so the samples are tested by kind. Only the reported peak
  // is replaced; the file keeps what the plug-in produced.
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_TRUE(std::isinf(out[1]));
}

// 1500 frames make three blocks. Values outside 0 to 1 are clamped before they reach either side:
// 1.5 arrives as 1 and -0.2 as 0.
TEST(PluginHostProcessFile, EditsReachTheControllerFirstAndTheFirstBlockOnly) {
  ScratchDir dir;
  PluginLog log(dir);
  write_file(dir / "in", bytes_of(ramp(1500, 2)));
  // The same id twice reaches the processor with its last value, the controller with both.
  const std::string edits = base64_encode(edit_bytes({{0, 0.75}, {7, 1.5}, {0, 1.0}, {8, -0.2}}));
  const FileRun file = process_file("qm_gain", dir / "in", dir / "out", {"-", edits}, log.env());
  ASSERT_EQ(file.run.exit_code, 0) << file.run.out;
  std::vector<std::string> order;
  for (const std::string& line : log.lines()) {
    // Controller and processor append to the same log, so keeping both kinds of line in one list
    // preserves their relative order. The controller's setComponentState logs under another prefix
    // and adds nothing here.
    if (line.rfind("controller setParamNormalized", 0) == 0 || line.rfind("process", 0) == 0) order.push_back(line);
  }
  // The second block starts at sample 1024, which the ramp gives as 24 / 2000 = 0.012, and the
  // third at sample 2048, 48 / 2000 = 0.024. Parameter 0 keeps its first place among the changes
  // but carries its last value.
  const std::vector<std::string> expected = {
      "controller setParamNormalized 0=0.75",
      "controller setParamNormalized 7=1",
      "controller setParamNormalized 0=1",
      "controller setParamNormalized 8=0",
      "process n 512 changes 0=1@0 7=1@0 8=0@0 inputs 0 0.0005 context 2 mode 0",
      "process n 512 changes inputs 0.012 0.0125 context 2 mode 0",
      "process n 512 changes inputs 0.024 0.0245 context 2 mode 0",
  };
  EXPECT_EQ(order, expected);
}

TEST(PluginHostProcessFile, TheSideChainsInputsTakeTheLastInterleavedChannel) {
  ScratchDir dir;
  PluginLog log(dir);
  write_file(dir / "in", bytes_of({0.1f, 0.2f}));
  const FileRun file = process_file("qm_sidechain", dir / "in", dir / "out", {}, log.env());
  ASSERT_EQ(file.run.exit_code, 0) << file.run.out;
  // The main bus takes 0.1 and 0.2; both channels of the side bus then repeat 0.2.
  EXPECT_EQ(log.starting("process"),
            std::vector<std::string>{"process n 512 changes inputs 0.1 0.2 0.2 0.2 context 2 mode 0"});
  // Only the main bus is counted, although the plug-in has four input channels in all.
  EXPECT_EQ(file.result["plugin"]["inputChannels"], 2);
}

TEST(PluginHostProcessFile, FailuresLeaveTheOutputAsTheirStepLeavesIt) {
  struct Case {
    std::string name;
    std::string plugin;
    std::vector<std::string> numbers;
    bool input_exists;
    std::string error;
    bool output_kept;  // an existing output survives untouched
  };
  // Bad numbers and a missing input are found before the output is opened, so the old file
  // survives. The instrument's lack of an audio input shows up only after the output has been
  // emptied. In the overflow case 1073741824 x 2 is 2147483648, one more than a signed 32-bit
  // integer can hold.
  const std::vector<Case> cases = {
      {"missing input", "qm_gain", {"48000", "2", "512"}, false, "failed to open raw input file", true},
      {"rate 0", "qm_gain", {"0", "2", "512"}, true, "invalid sample rate, channel count or block size", true},
      {"channels 0", "qm_gain", {"48000", "0", "512"}, true, "invalid sample rate, channel count or block size",
       true},
      {"B x C at 2^31", "qm_gain", {"48000", "2", "1073741824"}, true,
       "invalid sample rate, channel count or block size", true},
      {"instrument", "qm_instrument", {"48000", "2", "512"}, true,
       "plug-in has no active audio input or output channels", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.input_exists) write_file(dir / "in", bytes_of({0.5f, 0.5f}));
    write_file(dir / "out", "keep me");
    const FileRun file = process_file(c.plugin, dir / "in", dir / "out", {}, {}, c.numbers);
    EXPECT_EQ(file.run.exit_code, 1);
    EXPECT_EQ(file.result["error"], c.error);
    EXPECT_EQ(read_file(dir / "out"), c.output_kept ? "keep me" : "");
  }
  // With no earlier output in place, a missing input must not leave a new, empty file behind
  // either.
  ScratchDir dir;
  const FileRun file = process_file("qm_gain", dir / "missing", dir / "out");
  EXPECT_EQ(file.result["error"], "failed to open raw input file");
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

}  // namespace
}  // namespace quillmar::plugin_host_test
