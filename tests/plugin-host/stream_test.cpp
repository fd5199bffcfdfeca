// The framed stream driven through real pipes, block by block as the rack's chain does.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "plugin-host/plugin_host.h"
#include "tests/plugin-host/host_process.h"

namespace quillmar::plugin_host_test {
namespace {

// Drives the helper's stream command through pipes. A block goes in as a four-byte frame count
// followed by interleaved float samples, and comes back as bare samples, so the reader must work
// out the answer's length from the frames and channels it sent. StreamHelper keeps one child alive
// and exchanges block by block; run_host serves the tests whose whole input is known beforehand. A
// StreamHelper test ends with finish(), or with its own close and wait, to get the exit status.
// What the plug-in was given is checked in its log.
std::string frame(const std::vector<float>& samples, std::uint32_t frames) {
  std::string out(4, '\0');
  // Low byte first whatever the machine's order: 513 becomes the bytes 01 02 00 00.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(frames >> (8 * i));
  return out + bytes_of(samples);
}

// A header without samples: zero ends the stream, and another count promises samples that the
// caller appends, cuts short or leaves out.
std::string count_only(std::uint32_t frames) { return frame({}, frames); }

// A stream helper answering in lock-step: one block written, its answer read back whole.
class StreamHelper {
 public:
  // Ignoring SIGPIPE makes a write to an ended helper fail with an error instead of ending the
  // whole test program. The setting is process-wide and outlives this object.
  StreamHelper(const std::vector<std::string>& args, const Env& env = {}) {
    std::signal(SIGPIPE, SIG_IGN);
    auto child = process_utils::spawn(host_command(args, env), process_utils::Stdio::Pipe,
                                      process_utils::Stdio::Pipe, process_utils::Stdio::Pipe);
    // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (child) child_.emplace(std::move(*child));
  }

  bool send(const std::string& bytes) { return write_all(child_->stdin_fd(), bytes); }
  // Exactly `size` bytes of the answer, or fewer when the helper's output ended.
  std::string receive(std::size_t size) {
    std::string out(size, '\0');
    std::size_t got = 0;
    // A pipe may hand over an answer in pieces, so reading goes on until the size is reached. Zero
    // is the end of the output and a negative value an error; both leave a short string.
    while (got < size) {
      const ssize_t n = ::read(child_->stdout_fd(), out.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }
  // Sends one block and waits for its whole answer: 300 stereo frames make 300 * 2 * 4 = 2400
  // bytes. If the helper dies first, fewer floats come back and the caller's comparison fails.
  std::vector<float> round_trip(const std::vector<float>& samples, std::uint32_t frames, std::size_t channels) {
    EXPECT_TRUE(send(frame(samples, frames)));
    return floats_of(receive(frames * channels * sizeof(float)));
  }
  // Closes the input and collects the rest of both outputs and the exit status.
  HostRun finish() {
    // Closing the input comes first: it is the end of input that lets the helper finish. Otherwise
    // the reads below, which run until the outputs close, would wait forever.
    child_->close_stdin();
    HostRun run;
    run.out = drain(child_->stdout_fd());
    run.err = drain(child_->stderr_fd());
    auto status = child_->wait();
    // A helper ended by a signal shows up as 128 plus the signal's number; -1 means the wait
    // itself failed.
    run.exit_code = status ? *status : -1;
    return run;
  }
  process_utils::ChildProcess& child() { return *child_; }

 private:
  static bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    // A write may take only part of the bytes, so the rest is offered again from where it stopped.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  static std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  std::optional<process_utils::ChildProcess> child_;
};

// Builds the arguments up to the block size. Tests that need a state or edits write the whole
// list, as those two follow in that order. Numbers are strings so that tests can also pass invalid
// ones such as "-5".
std::vector<std::string> stream_args(const std::string& plugin, const std::string& channels = "2",
                                     const std::string& max_block = "512", const std::string& class_id = "-") {
  return {"stream", bundle(plugin), class_id, "48000", channels, max_block};
}

// Neighbouring samples differ by 1/4096, so a shifted, swapped or dropped sample shows in a
// comparison.
std::vector<float> numbered(std::size_t count, float base) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = base + static_cast<float>(i) / 4096.0f;
  return samples;
}

TEST(PluginHostStream, BlocksOfAnySizeUpToTheMaximumComeBackOneForOne) {
  StreamHelper helper(stream_args("qm_gain"));
  float base = 0.0f;
  for (std::uint32_t frames : {1u, 512u, 7u, 300u, 1u, 511u}) {
    SCOPED_TRACE(frames);
    // Raising the base each round makes every block different, so an answer left from an earlier
    // block cannot pass for the current one.
    const std::vector<float> block = numbered(frames * 2, base += 0.01f);
    EXPECT_EQ(helper.round_trip(block, frames, 2), block);
  }
  const HostRun end = helper.finish();
  EXPECT_EQ(end.exit_code, 0);
  // Nothing may follow the last answer: each block gave exactly its own number of samples.
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "");
}

TEST(PluginHostStream, WhatAPluginPrintsGoesToTheLogNeverAmongTheFrames) {
  StreamHelper helper(stream_args("qm_print"));
  float base = 0.0f;
  for (std::uint32_t frames : {1u, 512u, 64u}) {
    SCOPED_TRACE(frames);
    const std::vector<float> block = numbered(frames * 2, base += 0.01f);
    EXPECT_EQ(helper.round_trip(block, frames, 2), block);
  }
  const HostRun end = helper.finish();
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.out, "");
  // Both prints of a block must arrive side by side and in this order.
  EXPECT_NE(end.err.find("QM Print: process\nQM Print raw: process\n"), std::string::npos) << end.err;
}

TEST(PluginHostStream, BrokenFramesFailWithTheirTexts) {
  struct Case {
    std::string name;
    std::string input;
    std::string error;
  };
  // Each input misses its limit narrowly: 513 frames against a maximum of 512, two header bytes
  // out of four, and 31 bytes where 4 stereo frames need 32.
  const std::vector<Case> cases = {
      {"M + 1 frames", count_only(513) + std::string(513 * 8, '\0'), "framed stream block exceeds max block size"},
      {"top bit", count_only(0x80000000u), "framed stream block is too large"},
      {"header cut", std::string(2, '\x01'), "framed stream ended inside a frame header"},
      {"block cut", count_only(4) + std::string(31, '\0'), "framed stream ended inside a sample block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One good block first: it stays answered.
    const HostRun run = run_host(stream_args("qm_gain"), frame({0.5f, 0.25f}, 1) + c.input);
    EXPECT_EQ(run.exit_code, 1);
    // The good block's answer must already be out when the bad frame ends the run.
    EXPECT_EQ(run.out, bytes_of({0.5f, 0.25f}));
    // Unlike scan and probe, stream reports failures on standard error, because standard output
    // carries only samples.
    EXPECT_EQ(run.err, "{\"ok\":false,\"error\":\"" + c.error + "\"}\n");
  }
}

TEST(PluginHostStream, AZeroCountOrTheEndOfInputEndsInOrder) {
  const std::vector<std::string> inputs = {"", count_only(0) + "anything after is never read",
                                           frame({0.5f, 0.5f}, 1) + count_only(0), frame({0.5f, 0.5f}, 1)};
  for (const std::string& input : inputs) {
    const HostRun run = run_host(stream_args("qm_gain"), input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    // The inputs that begin with a real block give one stereo frame back, 2 floats or 8 bytes. The
    // end of input between two frames is as orderly as a zero count.
    EXPECT_EQ(run.out.size(), input.empty() || input.substr(0, 4) == count_only(0) ? 0u : 8u);
  }
}

TEST(PluginHostStream, MonoFeedsBothInputsAndOnlyTheLeftOutputComesBack) {
  ScratchDir dir;
  PluginLog log(dir);
  StreamHelper helper(stream_args("qm_gain", "1"), log.env());
  EXPECT_EQ(helper.round_trip({0.3f, 0.4f}, 2, 1), (std::vector<float>{0.3f, 0.4f}));
  EXPECT_EQ(helper.finish().exit_code, 0);
  // The log shows the first sample, 0.3, on both plug-in inputs, and a block of 512 although two
  // frames were sent.
  EXPECT_EQ(log.starting("process"),
            std::vector<std::string>{"process n 512 changes inputs 0.3 0.3 context 2 mode 0"});
}

// The gain's state: its normalized gain (the test plug-ins multiply by twice it).
std::string gain_state(double normalized) {
  // The state is the double's eight bytes as they lie in memory; 1.0 doubles the signal and 0.5
  // leaves it as it is.
  std::vector<std::uint8_t> bytes(sizeof normalized);
  std::memcpy(bytes.data(), &normalized, sizeof normalized);
  return base64_encode(bytes);
}

TEST(PluginHostStream, MainBusesAreFittedToTheStreamsChannels) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::vector<float> input;
    std::uint32_t frames;
    std::vector<float> expected;
  };
  // Has the plug-in refuse a second instance, which forces the mixing path.
  const Env one_instance = {{"QM_TEST_PLUGIN_ONE_INSTANCE", "1"}};
  // With one instance the first frame is (0.5 - 0.25) / 2 = 0.125 on both channels and the second
  // (0.25 + 0.5) / 2 = 0.375. In the mono-out case the channels stay apart; a mean would give 0.35
  // instead of 0.3 and 0.4. The expected values can be compared exactly because doubling and
  // halving a float do not round here.
  const std::vector<Case> cases = {
      // One instance a channel, each with the state (gain 2x).
      {"mono plug-in, stereo stream",
       {"stream", bundle("qm_mono"), "-", "48000", "2", "512", gain_state(1.0)},
       {},
       {0.5f, -0.25f, 0.1f, 0.2f},
       2,
       {1.0f, -0.5f, 0.2f, 0.4f}},
      {"stereo in, mono out", stream_args("qm_multi", "2", "512", kMonoOutId), {}, {0.3f, 0.4f, 0.5f, 0.6f}, 2,
       {0.3f, 0.4f, 0.5f, 0.6f}},
      // No second instance: the channels' mean in, the one output on both.
      {"mono plug-in, one instance only", stream_args("qm_mono"), one_instance, {0.5f, -0.25f, 0.25f, 0.5f}, 2,
       {0.125f, 0.125f, 0.375f, 0.375f}},
      {"mono plug-in, mono stream", stream_args("qm_mono", "1"), {}, {0.3f, -0.4f}, 2, {0.3f, -0.4f}},
      // Left output 0.4 and right silence, mixed to one channel.
      {"stereo plug-in, mono stream", stream_args("qm_mono", "1", "512", kHardLeftId), {}, {0.4f, -0.2f}, 2,
       {0.2f, -0.1f}},
      {"stereo plug-in, stereo stream", stream_args("qm_mono", "2", "512", kHardLeftId), {}, {0.4f, 0.6f}, 1,
       {0.4f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamHelper helper(c.args, c.env);
    // Derived from the input, so each case must hold whole frames: 4 samples in 2 frames are 2
    // channels.
    const std::size_t channels = c.input.size() / c.frames;
    EXPECT_EQ(helper.round_trip(c.input, c.frames, channels), c.expected);
    // The same block again must give the same answer, so nothing carries over from one block to
    // the next.
    EXPECT_EQ(helper.round_trip(c.input, c.frames, channels), c.expected);
    const HostRun end = helper.finish();
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.err, "");
  }
}

// QM Full Block inverts only blocks as long as its declared maximum.
TEST(PluginHostStream, EveryBlockIsProcessedAtTheDeclaredMaximum) {
  for (const std::string max_block : {"512", "1024", "8192"}) {
    SCOPED_TRACE(max_block);
    ScratchDir dir;
    PluginLog log(dir);
    StreamHelper helper(stream_args("qm_full_block", "2", max_block), log.env());
    for (std::uint32_t frames : {512u, 100u, 1u}) {
      SCOPED_TRACE(frames);
      const std::vector<float> block = numbered(frames * 2, 0.25f);
      std::vector<float> inverted = block;
      for (float& sample : inverted) sample = -sample;
      // Had a block of 100 frames been processed as 100, it would come back without the inversion.
      // It is processed at the full length, and only its own 100 frames are returned.
      EXPECT_EQ(helper.round_trip(block, frames, 2), inverted);
    }
    EXPECT_EQ(helper.finish().exit_code, 0);
    // rfind at position 0 tests for a prefix, and the space after the number keeps 512 from
    // matching a longer number.
    for (const std::string& line : log.starting("process")) EXPECT_EQ(line.rfind("process n " + max_block + " ", 0), 0u);
  }
}

// QM Mono complains on standard error for every block without an object for the
// parameter changes it reports; a long run must not fill the log with that.
TEST(PluginHostStream, APluginHasSomewhereToReportParameterChanges) {
  std::string input;
  // 512 stereo frames are 1024 samples, so the 20 blocks must bring back 20 * 1024 * 4 = 81920
  // bytes.
  for (int block = 0; block < 20; ++block) input += frame(numbered(1024, 0.1f), 512);
  const HostRun run = run_host(stream_args("qm_mono"), input);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.size(), 20u * 1024u * sizeof(float));
  EXPECT_EQ(run.err, "");
}

TEST(PluginHostStream, EditsReachTheFirstBlockOnly) {
  ScratchDir dir;
  PluginLog log(dir);
  StreamHelper helper(
      {"stream", bundle("qm_gain"), "-", "48000", "2", "512", "-", base64_encode(edit_bytes({{0, 1.0}}))}, log.env());
  EXPECT_EQ(helper.round_trip({0.25f, 0.125f}, 1, 2), (std::vector<float>{0.5f, 0.25f}));
  // The second block carries no change, yet 0.25 still becomes 0.5, because the plug-in keeps the
  // value set by the first.
  EXPECT_EQ(helper.round_trip({0.25f, 0.125f}, 1, 2), (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(helper.finish().exit_code, 0);
  const auto blocks = log.starting("process");
  ASSERT_EQ(blocks.size(), 2u);
  // Parameter 0 is set to 1 at the block's first sample, so the edit already acts on the first
  // answer.
  EXPECT_EQ(blocks[0], "process n 512 changes 0=1@0 inputs 0.25 0.125 context 2 mode 0");
  EXPECT_EQ(blocks[1], "process n 512 changes inputs 0.25 0.125 context 2 mode 0");
  EXPECT_EQ(log.starting("setup"), std::vector<std::string>{"setup mode 0 block 512 rate 48000"});
}

TEST(PluginHostStream, TheCrashingPluginEndsTheHelperByItsSignal) {
  StreamHelper helper(stream_args("qm_crash"));
  // The first three blocks are answered in full; the fourth, below, is the one that crashes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(helper.round_trip({0.5f, 0.5f}, 1, 2).size(), 2u);
  // Only sent, not exchanged, as no answer will come.
  helper.send(frame({0.5f, 0.5f}, 1));
  const HostRun end = helper.finish();
  EXPECT_EQ(end.exit_code, 128 + SIGSEGV);
  EXPECT_EQ(end.out, "");
}

TEST(PluginHostStream, AClosedOutputEndsTheHelperByTheBrokenPipe) {
  StreamHelper helper(stream_args("qm_gain"));
  // One full exchange first shows that the helper is running and its output works before that
  // output is taken away.
  EXPECT_EQ(helper.round_trip({0.5f, 0.5f}, 1, 2).size(), 2u);
  // The reading end closed (its descriptor number now names /dev/null, which the child
  // object may close later without touching anything else).
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  ::dup2(null_fd, helper.child().stdout_fd());
  ::close(null_fd);
  // The answer to this block has no reader left, so the helper's write raises SIGPIPE.
  helper.send(frame({0.5f, 0.5f}, 1));
  helper.child().close_stdin();
  auto status = helper.child().wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 128 + SIGPIPE);
}

TEST(PluginHostStream, TheHangingPluginKeepsOnlyItsHelper) {
  StreamHelper helper(stream_args("qm_hang"));
  helper.send(frame({0.5f, 0.5f}, 1));
  // No answer ever comes; killing the helper is all a caller can do, and it works.
  ::kill(helper.child().pid(), SIGKILL);
  // The kill has to come before this call: a hanging helper keeps its outputs open, and reading
  // them to the end would never return.
  const HostRun end = helper.finish();
  EXPECT_EQ(end.exit_code, 128 + SIGKILL);
  EXPECT_EQ(end.out, "");
}

TEST(PluginHostStream, SetUpFailuresNameTheirCause) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // 4 channels times 536870912 frames is 2147483648 samples, one more than a signed 32-bit number
  // holds. The "-" before the last payload keeps the state's place empty so that the payload is
  // read as edits; its four characters carry only three bytes.
  const std::vector<Case> cases = {
      {stream_args("qm_instrument"), "plug-in has no active audio input or output channels"},
      {stream_args("qm_gain", "0"), "invalid sample rate, channel count or max block size"},
      {stream_args("qm_gain", "2", "-5"), "invalid sample rate, channel count or max block size"},
      {stream_args("qm_gain", "4", "536870912"), "invalid sample rate, channel count or max block size"},
      {stream_args("qm_fail_init"), "failed to initialize VST3 plug-in provider"},
      {{"stream", bundle("qm_gain"), "-", "48000", "2", "512", "not base64!"}, "invalid base64 state payload"},
      {{"stream", bundle("qm_gain"), "-", "48000", "2", "512", "-", "AAAA"}, "invalid parameter edit payload size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const HostRun run = run_host(c.args);
    EXPECT_EQ(run.exit_code, 1);
    // Set-up fails before any frame is answered, so the sample output stays empty.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "{\"ok\":false,\"error\":\"" + c.error + "\"}\n");
  }
}

}  // namespace
}  // namespace quillmar::plugin_host_test
