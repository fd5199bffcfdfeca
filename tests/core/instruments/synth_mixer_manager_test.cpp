// The instrument output's control side on the fake device: the start handshake, stop, the
// device switch with its restore, the queue's bound, the note-offs and the MIDI state.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/instruments/synth_mixer.h"
#include "platform/audio_output.h"

namespace quillmar::synth_mixer {
namespace {

using namespace std::chrono_literals;
using platform::AudioDevice;
using platform::FakeAudioHost;
using platform::OutputConfig;
using platform::SampleFormat;

// The tests drive SynthMixerManager against a fake host that renders only when a test calls
// render(), so queued commands stay put until then. A start runs the mixer thread, which builds
// and plays a stream and reports one result back; the manager then keeps the session or drops it.
// Commands pass through a bounded queue that is replaced on a stop, on a failed start and on a
// start after a disconnect. Telemetry and output_state() show the outcome, and the counts of
// streams built and alive show whether a call touched the device.
AudioDevice device(std::string name, std::uint32_t rate = 48000, SampleFormat format = SampleFormat::F32,
                   std::uint16_t channels = 2) {
  AudioDevice d;
  d.name = std::move(name);
  d.default_output = OutputConfig{.channels = channels, .sample_rate = rate, .format = format, .buffer_frames = 256};
  return d;
}

class SynthMixerManagerTest : public ::testing::Test {
 protected:
  // The 0 is the index of the default device, so a start with no name chosen opens Desk at 48000.
  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>(
      std::vector<AudioDevice>{device("Desk"), device("Studio", 44100)}, 0);
  std::unique_ptr<SynthMixerManager> manager_ =
      std::make_unique<SynthMixerManager>(host_, MixerTimings{.ready_timeout = 2000ms, .poll = 2ms});

  // How many more commands the queue takes before it refuses one.
  std::size_t room_left() {
    // The count is taken by really filling the queue, which is full afterwards, so a test can ask
    // only once per queue. The bound on the loop ends it even if the queue never refuses. A render
    // in between would drain commands and falsify the count.
    std::size_t sent = 0;
    while (sent <= kCommandQueueCapacity && manager_->send(SynthNoteOff{60})) ++sent;
    return sent;
  }
};

TEST_F(SynthMixerManagerTest, StartWhileRunningStartsNothing) {
  ASSERT_TRUE(manager_->start());
  EXPECT_TRUE(manager_->telemetry()->running.load());
  ASSERT_TRUE(manager_->start());
  EXPECT_EQ(host_->streams_built(), 1u);
  EXPECT_EQ(manager_->telemetry()->sample_rate.load(), 48000u);
  EXPECT_EQ(manager_->telemetry()->channels.load(), 2u);
  manager_->stop();
  EXPECT_FALSE(manager_->has_session());
  EXPECT_EQ(host_->streams_alive(), 0u) << "the mixer thread released its stream";
}

TEST_F(SynthMixerManagerTest, DisconnectIsRecordedOnceAndTheNextStartBuildsAFreshStream) {
  ASSERT_TRUE(manager_->start());
  host_->disconnect("device gone");
  // The same telemetry object serves the old stream and the new one, so this reference stays good
  // across the restart.
  const auto& telemetry = *manager_->telemetry();
  EXPECT_FALSE(telemetry.running.load());
  EXPECT_EQ(telemetry.error_count.load(), 1u);
  EXPECT_EQ(telemetry.last_error(), "统一音频流错误：device gone");
  EXPECT_TRUE(manager_->has_session()) << "a failed stream keeps its thread until a start or stop";

  // Sent to the dead stream's queue, which the next start replaces.
  ASSERT_TRUE(manager_->send(SynthNoteOn{60, 100}));
  // The session still exists, but its stream is no longer running, so this start replaces it
  // instead of returning early.
  ASSERT_TRUE(manager_->start());
  EXPECT_EQ(host_->streams_built(), 2u);
  EXPECT_TRUE(telemetry.running.load());
  EXPECT_EQ(telemetry.last_error(), std::nullopt) << "a stream start clears the last error";
  host_->render(1);
  EXPECT_EQ(telemetry.synth_voices.load(), 0u) << "the old queue's note never reached the new stream";
}

TEST_F(SynthMixerManagerTest, SlowBuildTimesOutLeavingNoSessionAndAFreshQueue) {
  // The build sleeps for 300 ms against a limit of 50 ms, so start() gives up while the thread is
  // still inside the build.
  manager_ = std::make_unique<SynthMixerManager>(host_, MixerTimings{.ready_timeout = 50ms, .poll = 2ms});
  host_->on_build([] { std::this_thread::sleep_for(300ms); });
  ASSERT_TRUE(manager_->send(SynthNoteOn{60, 100}));
  auto started = manager_->start();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("等待统一音频输出就绪超时：")) << started.error();
  EXPECT_FALSE(manager_->has_session());
  EXPECT_FALSE(manager_->telemetry()->running.load());
  EXPECT_EQ(room_left(), kCommandQueueCapacity) << "the queued note went with the old queue";
}

struct StartFailure {
  std::string label;
  std::function<void(FakeAudioHost&)> arrange;
  std::string device;
  std::string error;
};

TEST(SynthMixerStartFailures, TheThreadsErrorFailsTheStartAndReachesTheTelemetry) {
  // The build and play cases leave the name empty and take the default device. The enumeration and
  // unknown cases need a name, because they concern the lookup by name.
  const std::vector<StartFailure> cases = {
      {"build", [](FakeAudioHost& h) { h.fail_build("no buffer"); }, "", "创建统一音频输出流失败：no buffer"},
      {"play", [](FakeAudioHost& h) { h.fail_play("busy"); }, "", "启动统一音频输出流失败：busy"},
      {"enumeration", [](FakeAudioHost& h) { h.fail_enumeration("no bus"); }, "Desk", "枚举音频输出设备失败：no bus"},
      {"unknown", [](FakeAudioHost&) {}, "Nowhere", "找不到音频输出设备：Nowhere"},
      {"format", [](FakeAudioHost&) {}, "Odd", "不支持的统一音频输出采样格式：other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto host = std::make_shared<FakeAudioHost>(
        std::vector<AudioDevice>{device("Desk"), device("Odd", 48000, SampleFormat::Other)}, 0);
    c.arrange(*host);
    SynthMixerManager manager(host);
    // A stopped manager accepts even the name of a device that does not exist; the lookup happens
    // at the start, and that is where the error appears.
    ASSERT_TRUE(manager.set_output_device(c.device));
    auto started = manager.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_EQ(manager.telemetry()->last_error(), c.error);
    EXPECT_FALSE(manager.has_session());
  }
  auto no_default = std::make_shared<FakeAudioHost>(std::vector<AudioDevice>{}, std::nullopt);
  SynthMixerManager manager(no_default);
  EXPECT_EQ(manager.start().error(), "没有可用的音频输出设备");
}

TEST(SynthMixerDeviceLookup, ExactTrimmedNameAndReadableConfigurationPick) {
  // This device has a matching name but no default configuration. It stands ahead of the usable
  // Twin, so a lookup that stopped at the first equal name would fail.
  AudioDevice unreadable;
  unreadable.name = "Twin";
  AudioDevice nameless;
  auto host = std::make_shared<FakeAudioHost>(
      std::vector<AudioDevice>{device("Desk"), nameless, unreadable, device("twin", 96000), device("Twin", 32000)}, 0);
  SynthMixerManager manager(host);
  ASSERT_TRUE(manager.set_output_device("  Twin "));
  EXPECT_EQ(manager.output_state().device_name, "Twin");
  ASSERT_TRUE(manager.start());
  EXPECT_EQ(manager.telemetry()->sample_rate.load(), 32000u) << "the unreadable and the other-case devices are passed over";
}

TEST(SynthMixerReadyChannel, CarriesExactlyOneMessage) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "playing");
    auto host = std::make_shared<FakeAudioHost>(std::vector<AudioDevice>{device("Desk")}, 0);
    if (fails) host->fail_build("no buffer");
    // The channel has room for four, so a second message would be stored and seen instead of being
    // lost to a full channel.
    auto [tx, rx] = bounded_channel<Result<void>>(4);
    auto [commands_tx, commands_rx] = command_queue();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    StartBundle bundle{.host = host,
                       .device_name = "",
                       .state = {},
                       .commands = std::move(commands_rx),
                       .stop = stop,
                       .telemetry = std::make_shared<MixerTelemetry>(),
                       .capture = nullptr,
                       .capture_arm = std::make_shared<std::atomic<std::uint8_t>>(0),
                       .rack = nullptr,
                       .ready = std::move(tx),
                       .poll = 2ms};
    // The thread function runs here without a manager, and the bundle moves into it with the
    // sending end of the ready channel.
    std::thread thread(run_mixer_thread, std::move(bundle));
    auto first = rx.recv_timeout(10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->has_value(), !fails);
    // A playing thread runs until this flag is set, so it must come before the join. The channel
    // is checked only after the join, when the thread can send nothing more.
    stop->store(true);
    thread.join();
    EXPECT_FALSE(rx.try_recv()) << "a second message";
  }
}

TEST_F(SynthMixerManagerTest, SwitchingToTheCurrentDeviceTouchesNothing) {
  ASSERT_TRUE(manager_->set_output_device("Desk"));
  ASSERT_TRUE(manager_->start());
  // The name is trimmed before it is compared with the current one, so this is no change.
  ASSERT_TRUE(manager_->set_output_device(" Desk "));
  EXPECT_EQ(host_->streams_built(), 1u);
  EXPECT_TRUE(manager_->telemetry()->running.load());
}

TEST_F(SynthMixerManagerTest, SwitchWhileStoppedOnlyStoresTheNameAndZeroesTheBlock) {
  // A block size left from an earlier stream would give a wrong latency for the new device, so the
  // switch has to clear it.
  manager_->telemetry()->block_frames.store(512);
  ASSERT_TRUE(manager_->set_output_device("Studio"));
  EXPECT_EQ(manager_->output_state().device_name, "Studio");
  EXPECT_EQ(manager_->output_state().block_frames, 0u);
  EXPECT_EQ(host_->streams_built(), 0u);
  ASSERT_TRUE(manager_->set_output_device(std::nullopt));
  EXPECT_EQ(manager_->output_state().device_name, "");
}

TEST_F(SynthMixerManagerTest, SwitchWhileRunningMovesTheStream) {
  ASSERT_TRUE(manager_->set_output_device("Desk"));
  ASSERT_TRUE(manager_->start());
  ASSERT_TRUE(manager_->set_output_device("Studio"));
  EXPECT_EQ(host_->streams_built(), 2u);
  // Two streams were built but one is alive: the old one is released, not left playing beside the
  // new one.
  EXPECT_EQ(host_->streams_alive(), 1u);
  EXPECT_EQ(manager_->telemetry()->sample_rate.load(), 44100u);
  EXPECT_TRUE(manager_->telemetry()->running.load());
}

TEST_F(SynthMixerManagerTest, FailedSwitchRestoresTheOldDevice) {
  ASSERT_TRUE(manager_->set_output_device("Desk"));
  ASSERT_TRUE(manager_->start());
  auto switched = manager_->set_output_device("Nowhere");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(), "切换统一音频输出设备失败：找不到音频输出设备：Nowhere");
  EXPECT_EQ(manager_->output_state().device_name, "Desk");
  EXPECT_TRUE(manager_->telemetry()->running.load()) << "playing on the old device again";

  // The failure stays in force for both builds, the one for Studio and the one that tries to
  // restore Desk, so the message carries both errors. The stored name still goes back to Desk.
  host_->fail_build("busy");
  switched = manager_->set_output_device("Studio");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(),
            "切换统一音频输出设备失败：创建统一音频输出流失败：busy；恢复原设备也失败：创建统一音频输出流失败：busy");
  EXPECT_EQ(manager_->output_state().device_name, "Desk");
  EXPECT_FALSE(manager_->telemetry()->running.load());
}

TEST_F(SynthMixerManagerTest, LatencyNeedsBothRateAndBlock) {
  EXPECT_EQ(manager_->output_state().latency_ms, 0.0f);
  ASSERT_TRUE(manager_->start());
  EXPECT_EQ(manager_->output_state().latency_ms, 0.0f) << "no block yet";
  host_->render(1);
  EXPECT_EQ(manager_->output_state().block_frames, 256u);
  // 256 frames at 48000 Hz last about 5.33 ms. The rate is known from the start but the block size
  // only after the first render, and without either the result is 0.
  EXPECT_FLOAT_EQ(manager_->output_state().latency_ms, 256.0f * 1000.0f / 48000.0f);
  manager_->telemetry()->sample_rate.store(0);
  EXPECT_EQ(manager_->output_state().latency_ms, 0.0f);
}

TEST_F(SynthMixerManagerTest, TheQueueRefusesThe1025thCommand) {
  for (std::size_t i = 0; i < kCommandQueueCapacity; ++i) ASSERT_TRUE(manager_->send(SynthNoteOn{60, 100})) << i;
  auto refused = manager_->send(SynthNoteOn{60, 100});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("统一音频命令队列已满：")) << refused.error();
  // No stream was ever started here, yet the stop still replaces the queue.
  manager_->stop();
  EXPECT_EQ(room_left(), kCommandQueueCapacity) << "a stop discards what was queued";
}

TEST_F(SynthMixerManagerTest, NoteOffsWhileStoppedDoNothingButTheRangeStillCounts) {
  // The range is checked before the running state, so 128 is an error even when stopped, while 60
  // succeeds without being queued.
  auto refused = manager_->synth_note_off(128);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "MIDI 音符超出范围：128");
  EXPECT_TRUE(manager_->synth_note_off(60));
  manager_->sampler_note_off(60);
  EXPECT_EQ(room_left(), kCommandQueueCapacity) << "nothing was queued";
}

TEST_F(SynthMixerManagerTest, NoteOffsReachARunningStream) {
  ASSERT_TRUE(manager_->start());
  ASSERT_TRUE(manager_->send(SynthNoteOn{60, 100}));
  host_->render(1);
  EXPECT_EQ(manager_->telemetry()->synth_voices.load(), 1u);
  ASSERT_TRUE(manager_->synth_note_off(60));
  // The count falls to 0 after both commands, so this shows that they reach the stream, not that
  // the note-off alone ends the voice within one block.
  ASSERT_TRUE(manager_->send(AllNotesOff{}));
  host_->render(1);
  EXPECT_EQ(manager_->telemetry()->synth_voices.load(), 0u);
}

TEST_F(SynthMixerManagerTest, MidiStateIsClampedKeptAndSent) {
  // A bend of 3 is limited to 1, and a wheel that is not a number becomes 0. Five commands are
  // queued after both calls together, so the state is not sent twice.
  manager_->set_midi_state(3.0f, std::nanf(""), 0.5f, true, 2, 2);
  manager_->send_current_midi_state();
  EXPECT_EQ(manager_->pitch_bend(), 1.0f);
  EXPECT_EQ(manager_->mod_wheel(), 0.0f);
  EXPECT_EQ(room_left(), kCommandQueueCapacity - 5) << "range, bend, wheel, pressure, pedal";
}

TEST_F(SynthMixerManagerTest, EveryStartSendsTheMidiStateAgain) {
  manager_->set_midi_state(0.5f, 0.25f, 0.0f, false, 12, 12);
  ASSERT_TRUE(manager_->start());
  // This block drains the state sent by the first start. Nothing renders after the second start,
  // so its five commands are still in the queue when the room is counted.
  host_->render(1);
  manager_->stop();
  ASSERT_TRUE(manager_->start());
  EXPECT_EQ(room_left(), kCommandQueueCapacity - 5) << "the new stream's queue holds the state";
}

}  // namespace
}  // namespace quillmar::synth_mixer
