// The realtime plug-in chain on the built helper and the test plug-ins, block by block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "core/dsp_rack/vst_realtime.h"
#include "tests/plugin-host/realtime_support.h"

namespace quillmar::realtime_test {
namespace {

using dsp_rack_commands::ChainFault;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::unique_ptr<VstRealtimeChain> make_chain(std::vector<RealtimePluginSpec> specs, std::uint16_t channels = kStereo) {
  auto chain = VstRealtimeChain::create(helper(), std::move(specs), kRate, channels);
  EXPECT_TRUE(chain) << (chain ? "" : chain.error());
  return chain ? std::move(*chain) : nullptr;
}

std::vector<float> run_chain(VstRealtimeChain& chain, const std::vector<float>& input, std::size_t callback_frames) {
  return run_blocks(
      input, callback_frames, chain.channels(),
      [&](std::span<float> block) { EXPECT_TRUE(chain.process_interleaved(block)); },
      [&] { return chain.settled(); });
}

TEST(RealtimeChainArgumentsTest, ArgumentsFollowTheStreamCommandLine) {
  const std::vector<std::string> head = {"stream", "/b.vst3", "-", "48000", "2", "512"};
  struct Case {
    std::string name;
    RealtimePluginSpec spec;
    std::vector<std::string> tail;
    std::string class_id = "-";
  };
  const std::vector<Case> cases = {
      {"neither", {.plugin_path = "/b.vst3"}, {}},
      {"state only", {.plugin_path = "/b.vst3", .state_base64 = "AAA="}, {"AAA="}},
      {"state and edits", {.plugin_path = "/b.vst3", .state_base64 = "AAA=", .parameter_edits_base64 = "BBB="},
       {"AAA=", "BBB="}},
      {"edits only", {.plugin_path = "/b.vst3", .parameter_edits_base64 = "BBB="}, {"-", "BBB="}},
      {"class id", {.plugin_path = "/b.vst3", .class_id = "514D"}, {}, "514D"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = head;
    expected[2] = c.class_id;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(dsp_rack_commands::stream_arguments(c.spec, kRate, kStereo), expected) << c.name;
  }
}

class RealtimeChainTest : public RealtimeTest {};

// Two exchange blocks a helper, however short the callbacks; a longer callback's own length
// and a block.
TEST_F(RealtimeChainTest, EveryHelperDelaysByItsLead) {
  struct Case {
    std::size_t plugins;
    std::size_t callback_frames;
    std::size_t lead;  // frames a helper
  };
  for (const Case& c : {Case{1, 512, 1024}, Case{2, 512, 1024}, Case{3, 256, 1024}, Case{1, 128, 1024},
                        Case{1, 1024, 1536}}) {
    SCOPED_TRACE(::testing::Message() << c.plugins << " plug-ins, callbacks of " << c.callback_frames);
    std::vector<RealtimePluginSpec> specs(c.plugins, halving_gain());
    auto chain = make_chain(specs);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->helper_pids().size(), c.plugins);
    const auto input = signal((2 * c.plugins + 3) * kExchange);
    const float gain = std::pow(0.5f, static_cast<float>(c.plugins));
    EXPECT_EQ(run_chain(*chain, input, c.callback_frames), delayed(input, c.plugins * c.lead, gain));
    EXPECT_EQ(chain->lead_frames(), c.plugins * c.lead) << "the lead a joining chain fades in after";
    EXPECT_EQ(chain->owed_frames(), c.plugins * c.lead) << "what a sound's end still waits for";
  }
}

// Once the sound is heard, a helper stalled (stopped) from the callback that completes a
// block on, for that callback and a block's worth more, answers within its lead: nothing
// of the sound is lost or silent. Stalled one callback longer, it costs that one callback,
// the sound goes on whole behind it one callback later, and the lead keeps the longer wait:
// the same stall again later costs nothing.
TEST_F(RealtimeChainTest, AHelpersLateAnswerIsTakenUpByItsLead) {
  struct Case {
    std::size_t callback;
    std::size_t stalled_callbacks;
    std::size_t silent_callbacks;  // of the first stall; the second costs none
  };
  for (const Case& c : {Case{256, 1 + kExchange / 256, 0}, Case{128, 1 + kExchange / 128, 0},
                        Case{512, 1 + kExchange / 512, 0}, Case{256, 2 + kExchange / 256, 1},
                        Case{128, 2 + kExchange / 128, 1}, Case{512, 2 + kExchange / 512, 1}}) {
    SCOPED_TRACE(::testing::Message() << "callbacks of " << c.callback << ", stalled for " << c.stalled_callbacks);
    auto chain = make_chain({halving_gain()});
    ASSERT_TRUE(chain);
    const pid_t helper_pid = chain->helper_pids().at(0);
    const auto input = signal(24 * kExchange);
    std::vector<float> out = input;
    std::size_t written = 0;
    std::size_t stalls = 0;
    std::optional<std::size_t> stalled_at;  // frames written when the helper was stopped
    std::optional<std::size_t> silent_at;   // the first silent callback's first frame
    std::size_t silent_callbacks = 0;
    bool heard = false;
    for (std::size_t at = 0; at < out.size(); at += c.callback * kStereo) {
      const bool completes_block = (written + c.callback) % kExchange == 0;
      const bool stall_due = stalls == 0 ? heard : written >= 12 * kExchange;
      if (!stalled_at && stalls < 2 && stall_due && completes_block) {
        ASSERT_EQ(::kill(helper_pid, SIGSTOP), 0);
        ASSERT_TRUE(testing::wait_until([&] { return process_state(helper_pid) == 'T'; }));
        stalled_at = written;
        ++stalls;
      }
      std::span<float> block(out.data() + at, c.callback * kStereo);
      ASSERT_TRUE(chain->process_interleaved(block));
      written += c.callback;
      const bool silent = std::all_of(block.begin(), block.end(), [](float x) { return x == 0.0f; });
      heard = heard || !silent;
      if (heard && silent) {
        ++silent_callbacks;
        if (!silent_at) silent_at = written - c.callback;
      }
      if (stalled_at && written - *stalled_at == c.stalled_callbacks * c.callback) {
        ASSERT_EQ(::kill(helper_pid, SIGCONT), 0);
        stalled_at.reset();
      }
      if (!stalled_at) {
        ASSERT_TRUE(testing::wait_until([&] { return chain->settled(); })) << "at frame " << written;
      }
    }
    ASSERT_EQ(stalls, 2u);
    EXPECT_EQ(silent_callbacks, c.silent_callbacks);
    const std::size_t lead = dsp_rack_commands::answer_lead_frames(c.callback);
    const std::size_t late = c.silent_callbacks * c.callback;
    EXPECT_EQ(chain->late_frames(), late);
    EXPECT_EQ(chain->lead_frames(), lead + late) << "the lead a dry line follows";
    EXPECT_EQ(chain->owed_frames(), lead + late) << "what a sound's end still waits for";
    auto expected = delayed(input, lead, 0.5f);
    if (silent_at) {
      const auto later = delayed(input, lead + late, 0.5f);
      const auto gap = static_cast<std::ptrdiff_t>(*silent_at * kStereo);
      const auto after = gap + static_cast<std::ptrdiff_t>(late * kStereo);
      std::fill(expected.begin() + gap, expected.begin() + after, 0.0f);
      std::copy(later.begin() + after, later.end(), expected.begin() + after);
    }
    EXPECT_EQ(out, expected);
  }
}

TEST_F(RealtimeChainTest, SmallCallbacksSendTheirFirstExchangeAfterTwoCallbacks) {
  auto chain = make_chain({halving_gain()});
  ASSERT_TRUE(chain);
  const auto input = signal(256);
  std::vector<std::uint64_t> exchanges;
  for (int callback = 0; callback < 4; ++callback) {
    auto block = input;
    ASSERT_TRUE(chain->process_interleaved(block));
    ASSERT_TRUE(testing::wait_until([&] { return chain->settled(); }));
    exchanges.push_back(chain->exchanges(0));
  }
  EXPECT_EQ(exchanges, (std::vector<std::uint64_t>{0, 1, 1, 2}));
}

// QM Mono answers one channel, QM Full Block inverts only blocks of its declared maximum:
// both come back processed on both channels.
TEST_F(RealtimeChainTest, EveryChannelOfEveryExchangeIsProcessed) {
  struct Case {
    RealtimePluginSpec spec;
    float gain;
  };
  for (const Case& c : {Case{plugin("qm_mono", "QM Mono", gain_state(0.25)), 0.5f},
                        Case{plugin("qm_full_block", "QM Full Block"), -1.0f}}) {
    SCOPED_TRACE(c.spec.display_name);
    auto chain = make_chain({c.spec});
    ASSERT_TRUE(chain);
    const auto input = signal(4 * kExchange);
    EXPECT_EQ(run_chain(*chain, input, 512), delayed(input, kBlockLead, c.gain));
  }
}

TEST_F(RealtimeChainTest, BlockOfAnOddSampleCountIsRefusedAndLeftDry) {
  auto chain = make_chain({halving_gain()});
  ASSERT_TRUE(chain);
  auto block = signal(512);
  block.pop_back();  // 1023 samples
  const auto dry = block;
  auto processed = chain->process_interleaved(block);
  ASSERT_FALSE(processed);
  EXPECT_EQ(chain->fault_text(processed.error()), "realtime VST block does not match the channel count");
  EXPECT_EQ(block, dry);
}

TEST_F(RealtimeChainTest, NotFiniteSamplesFromAHelperBecomeZero) {
  auto chain = make_chain({plugin("qm_nan", "QM NaN")});
  ASSERT_TRUE(chain);
  const auto out = run_chain(*chain, signal(4 * kExchange), 512);
  EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));
  EXPECT_GE(chain->exchanges(0), 3u);
}

TEST_F(RealtimeChainTest, WhatAPluginPrintsNeverReachesTheSound) {
  auto chain = make_chain({plugin("qm_print", "QM Print")});
  ASSERT_TRUE(chain);
  const auto input = signal(4 * kExchange);
  EXPECT_EQ(run_chain(*chain, input, 512), delayed(input, kBlockLead, 1.0f));
  EXPECT_EQ(chain->cleaned_samples(0), 0u);
}

TEST_F(RealtimeChainTest, HelperSamplesGetTheBuiltInChainsCleanUp) {
  struct Case {
    RealtimePluginSpec spec;
    float in;
    float out;
  };
  // The gain at 1.0 doubles: 40 comes back as 80 and is held to 64.
  for (const Case& c : {Case{plugin("qm_gain", "QM Gain", gain_state(1.0)), 40.0f, 64.0f},
                        Case{plugin("qm_gain", "QM Gain", gain_state(1.0)), -40.0f, -64.0f},
                        Case{plugin("qm_nan", "QM NaN"), 0.5f, 0.0f}}) {
    SCOPED_TRACE(c.in);
    auto chain = make_chain({c.spec});
    ASSERT_TRUE(chain);
    const std::vector<float> input(3 * kExchange * kStereo, c.in);
    const auto out = run_chain(*chain, input, 512);
    EXPECT_EQ(std::vector<float>(out.begin() + kBlockLead * kStereo, out.end()),
              std::vector<float>((3 * kExchange - kBlockLead) * kStereo, c.out));
    EXPECT_EQ(chain->cleaned_samples(0), 3 * kExchange * kStereo) << "every answered block";
  }
}

// A stand-in helper that puts text in front of every block it answers after its first, as
// the channel looked when a plug-in's prints shared it.
TEST_F(RealtimeChainTest, BytesBeyondTheFrameFailTheHelper) {
  plugin_host_test::ScratchDir dir;
  const std::filesystem::path fake = dir.path() / "quillmar-plugin-host";
  plugin_host_test::write_file(fake, "#!/usr/bin/python3\n"
                                     "import sys\n"
                                     "channels = int(sys.argv[5])\n"
                                     "prefix = b''\n"
                                     "while True:\n"
                                     "    head = sys.stdin.buffer.read(4)\n"
                                     "    if len(head) < 4: break\n"
                                     "    block = sys.stdin.buffer.read(int.from_bytes(head, 'little') * channels * 4)\n"
                                     "    sys.stdout.buffer.write(prefix + block)\n"
                                     "    sys.stdout.buffer.flush()\n"
                                     "    prefix = b'printed by a plug-in\\n'\n");
  std::filesystem::permissions(fake, std::filesystem::perms(0755));
  auto chain = VstRealtimeChain::create(fake, {plugin("qm_gain", "QM Gain")}, kRate, kStereo);
  ASSERT_TRUE(chain) << chain.error();
  std::optional<ChainFault> fault;
  float loudest = 0.0f;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto block = signal(512);
        auto processed = (*chain)->process_interleaved(block);
        if (!processed) fault = processed.error();
        for (float x : block) loudest = std::max(loudest, std::abs(x));
        return fault.has_value();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ((*chain)->fault_text(*fault),
            "realtime VST sidecar failed to 读取采样数据 for QM Gain: 21 bytes arrived beyond the 4096-byte frame");
  EXPECT_LE(loudest, 0.4f) << "no sample of the broken frame was played";
}

TEST_F(RealtimeChainTest, CrashingHelperFailsTheStepWithItsExitStatus) {
  auto chain = make_chain({plugin("qm_crash", "QM Crash")});
  ASSERT_TRUE(chain);
  const pid_t pid = chain->helper_pids().at(0);
  std::optional<ChainFault> fault;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto block = signal(512);
        auto processed = chain->process_interleaved(block);
        if (!processed) fault = processed.error();
        return fault.has_value();
      },
      std::chrono::seconds(20)));
  const std::string text = chain->fault_text(*fault);
  EXPECT_THAT(text, StartsWith("realtime VST sidecar failed to 读取采样数据 for QM Crash: "));
  EXPECT_THAT(text, HasSubstr("; sidecar exited with signal: 11 (SIGSEGV)"));
  EXPECT_FALSE(process_exists(pid)) << "the IO thread reaped it when it asked for its status";
}

// A helper that never answers its first block fails the chain's start when the watchdog
// ends it, so no chain waits on it for ever and none of its sound was lost meanwhile.
TEST_F(RealtimeChainTest, HelperThatNeverAnswersItsFirstBlockFailsTheStart) {
  auto chain = VstRealtimeChain::create(helper(), {plugin("qm_hang", "QM Hang")}, kRate, kStereo);
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error(), "realtime VST sidecar QM Hang 无响应超过 3 秒，已强制终止");
}

// A plug-in that refuses to initialise ends its helper before any sample is read: the chain
// says the plug-in failed to start and why, not that the helper could not read the samples.
TEST_F(RealtimeChainTest, APlugInThatFailsToInitialiseIsSaidToHaveFailedToStart) {
  auto chain = VstRealtimeChain::create(helper(), {plugin("qm_fail_init", "QM Fail Init")}, kRate, kStereo);
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error(), "插件「QM Fail Init」启动失败：failed to initialize VST3 plug-in provider");
}

TEST_F(RealtimeChainTest, HelperStuckInAnExchangeIsKilledAfterThreeSeconds) {
  ::setenv("QM_TEST_PLUGIN_HANG_AFTER", "1", 1);  // its first block is answered, so the chain starts
  auto chain = make_chain({plugin("qm_hang", "QM Hang")});
  ::unsetenv("QM_TEST_PLUGIN_HANG_AFTER");
  ASSERT_TRUE(chain);
  const pid_t pid = chain->helper_pids().at(0);
  const auto fed = std::chrono::steady_clock::now();
  std::optional<ChainFault> fault;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto block = signal(512);
        auto processed = chain->process_interleaved(block);
        if (!processed) fault = processed.error();
        return fault.has_value();
      },
      std::chrono::seconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - fed, dsp_rack_commands::SIDECAR_EXCHANGE_LIMIT);
  EXPECT_EQ(chain->fault_text(*fault), "realtime VST sidecar QM Hang 无响应超过 3 秒，已强制终止");
  EXPECT_TRUE(testing::wait_until([&] { return !process_exists(pid); }));
}

TEST_F(RealtimeChainTest, LongStateTravelsThroughAPrivateFileRemovedWithTheChain) {
  namespace fs = std::filesystem;
  const auto payload_files = [] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
      if (entry.path().filename().string().rfind("quillmar-vst-payload-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  };
  const auto before = payload_files();
  // The gain reads the first eight bytes of its state; the rest only makes it long.
  std::vector<std::uint8_t> bytes(200 * 1024, 0);
  const double normalized = 0.25;
  std::memcpy(bytes.data(), &normalized, sizeof normalized);
  auto chain = make_chain({plugin("qm_gain", "QM Gain", base64_encode(bytes))});
  ASSERT_TRUE(chain);
  const auto spilled = payload_files();
  ASSERT_EQ(spilled.size(), before.size() + 1);
  const auto input = signal(3 * kExchange);
  EXPECT_EQ(run_chain(*chain, input, 512), delayed(input, kBlockLead, 0.5f));
  chain.reset();
  EXPECT_EQ(payload_files(), before);
}

// A chain fed for 2 s, left unfed (a paused preview) past the watchdog's exchange limit by
// a second, ten of its periods, and fed again: only an exchange in flight is timed.
TEST(RealtimeChainPauseTest, PauseInFeedingKeepsTheHelpers) {
  std::signal(SIGPIPE, SIG_IGN);
  auto chain = make_chain({halving_gain()});
  ASSERT_TRUE(chain);
  const pid_t pid = chain->helper_pids().at(0);
  const auto feed = [&](std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    float loudest = 0.0f;
    while (std::chrono::steady_clock::now() < until) {
      auto block = signal(512);
      EXPECT_TRUE(chain->process_interleaved(block));
      for (float x : block) loudest = std::max(loudest, std::abs(x));
      std::this_thread::sleep_for(std::chrono::microseconds(10'667));
    }
    return loudest;
  };
  EXPECT_GT(feed(std::chrono::milliseconds(2000)), 0.1f);
  std::this_thread::sleep_for(dsp_rack_commands::SIDECAR_EXCHANGE_LIMIT + std::chrono::seconds(1));
  EXPECT_GT(feed(std::chrono::milliseconds(500)), 0.1f);
  EXPECT_EQ(chain->helper_pids().at(0), pid);
  EXPECT_TRUE(process_exists(pid));
}

}  // namespace
}  // namespace quillmar::realtime_test
