// A preview on the fake device through the plug-in rack: the device receives the file
// through the gain plug-in with the rack on, and what it receives without the rack when off;
// a rack changed while the sound plays is heard with every frame of it once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/realtime_chain_worker.h"
#include "core/playback/output_stream.h"
#include "core/playback/realtime_chain_seams.h"
#include "platform/audio_output.h"
#include "tests/plugin-host/realtime_support.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/realtime_calls.h"

namespace quillmar::realtime_test {
namespace {

using namespace std::chrono_literals;
using dsp_rack_commands::DspRackManager;
using dsp_rack_commands::DspRackRealtimeState;

constexpr std::size_t kPeriod = 512;
constexpr std::uint64_t kSourceFrames = 8 * kPeriod;

// The source, a track playing from its start.
std::shared_ptr<playback_engine::SharedTrack> track_of(const std::vector<float>& samples) {
  const std::uint64_t frames = samples.size() / kStereo;
  streaming_pcm::StreamingPcmBuffer ring({.total_frames = frames, .sample_rate = kRate, .channels = 2}, frames);
  (void)ring.producer_write(0, frames, samples);
  ring.producer_finish(frames);
  auto track = std::make_shared<playback_engine::SharedTrack>(ring);
  track->channels = 2;
  track->sample_rate = kRate;
  track->channel_routes.store(playback_engine::pack_channel_routes({std::uint16_t{0}, std::uint16_t{1}}));
  track->activated = true;
  return track;
}

// The fake device's callback observer arms the counters of the thread it calls back on.
void count_callback_calls(bool entering) {
  quillmar::testing::g_counting_allocations = entering;
  quillmar::testing::g_counting_realtime_calls = entering;
}

// What the fake device receives in `periods` callbacks, each after the rack's helpers
// answered what the one before gave them; no callback allocates, frees, locks or starts a
// process.
std::vector<float> device_receives(const std::shared_ptr<DspRackRealtimeState>& rack, std::size_t periods) {
  platform::AudioDevice desk;
  desk.name = "Desk";
  const platform::OutputConfig config{
      .channels = 2, .sample_rate = kRate, .format = platform::SampleFormat::F32, .buffer_frames = kPeriod};
  desk.default_output = config;
  auto host = std::make_shared<platform::FakeAudioHost>(std::vector{desk});
  // Prepared as the stream thread prepares them, before the device starts.
  EXPECT_TRUE(rack->prepare_output(kRate, 2));
  auto effects = std::make_shared<playback_engine::FastFxRealtimeState>();
  EXPECT_TRUE(effects->prepare_output(kRate, 2));
  auto render = std::make_shared<playback_engine::OutputRenderState>(
      track_of(signal(kSourceFrames)), config, effects, rack, playback_engine::TransientRealtimeChain());
  auto stream = host->build_output_stream(
      desk, config, [render](const platform::OutputBlock& block) { playback_engine::render_device_block(block, *render); },
      [](std::string_view) {});
  EXPECT_TRUE(stream);
  EXPECT_TRUE((*stream)->play());
  host->observe_callbacks(&count_callback_calls);
  for (std::size_t i = 0; i < periods; ++i) {
    quillmar::testing::g_allocations = 0;
    quillmar::testing::g_frees = 0;
    quillmar::testing::g_mutex_locks = 0;
    quillmar::testing::g_process_starts = 0;
    host->render(1);
    EXPECT_EQ((std::array<std::size_t, 4>{quillmar::testing::g_allocations, quillmar::testing::g_frees,
                                          quillmar::testing::g_mutex_locks, quillmar::testing::g_process_starts}),
              (std::array<std::size_t, 4>{}))
        << "allocations, frees, locks, process starts in callback " << i;
    EXPECT_TRUE(testing::wait_until([&] { return rack->chain_settled(); }, 20s));
  }
  host->observe_callbacks(nullptr);
  return host->recorded().samples;
}

// What the fake device receives in callbacks of `period` frames from the play's start until
// its track is quiet (the stream thread would pause the stream then), each callback after
// the chains' helpers answered what the one before gave them.
// What the device receives of the file until the track is quiet; with `pause_after`, the
// pause is asked for after that many callbacks.
std::vector<float> device_receives_until_quiet(const std::shared_ptr<DspRackRealtimeState>& rack,
                                               playback_engine::TransientRealtimeChain own_chain, std::size_t period,
                                               std::optional<std::size_t> pause_after = std::nullopt) {
  platform::AudioDevice desk;
  desk.name = "Desk";
  const platform::OutputConfig config{
      .channels = 2, .sample_rate = kRate, .format = platform::SampleFormat::F32, .buffer_frames = static_cast<std::uint32_t>(period)};
  desk.default_output = config;
  auto host = std::make_shared<platform::FakeAudioHost>(std::vector{desk});
  EXPECT_TRUE(rack->prepare_output(kRate, 2));
  EXPECT_TRUE(own_chain.prepare_output(kRate, 2));
  auto effects = std::make_shared<playback_engine::FastFxRealtimeState>();
  EXPECT_TRUE(effects->prepare_output(kRate, 2));
  auto track = track_of(signal(kSourceFrames));
  auto render = std::make_shared<playback_engine::OutputRenderState>(track, config, effects, rack, std::move(own_chain));
  auto stream = host->build_output_stream(
      desk, config, [render](const platform::OutputBlock& block) { playback_engine::render_device_block(block, *render); },
      [](std::string_view) {});
  EXPECT_TRUE(stream);
  EXPECT_TRUE((*stream)->play());
  const auto settled = [&] {
    const dsp_rack_commands::VstRealtimeChain* own = render->chain.current_chain();
    return rack->chain_settled() && (own == nullptr || own->settled());
  };
  // Far more callbacks than the sound and any lead take; a track never quiet fails below.
  for (std::size_t i = 0; i < 4 * kSourceFrames / period; ++i) {
    // As the transport's pause asks for it.
    if (pause_after && i == *pause_after) track->pause_fade_frames.store(playback_engine::kFadeFrames);
    host->render(1);
    EXPECT_TRUE(testing::wait_until(settled, 20s)) << "callback " << i;
    if (playback_engine::track_is_quiet(*track, nullptr)) break;
  }
  // A paused stream may still be called: what it gives then is heard too, as far as a lead.
  for (std::size_t i = 0; pause_after && i < 8; ++i) {
    host->render(1);
    EXPECT_TRUE(testing::wait_until(settled, 20s)) << "callback after the pause " << i;
  }
  EXPECT_TRUE(playback_engine::track_is_quiet(*track, nullptr));
  return host->recorded().samples;
}

class RackPlaybackTest : public RealtimeTest {
 protected:
  void TearDown() override {
    rack_.reset();  // with its standby's helpers
    EXPECT_TRUE(dsp_rack_commands::flush_realtime_chain_worker(20s));
    EXPECT_EQ(stream_children(), std::vector<pid_t>{});
  }
  // The test plug-in at a quarter of full scale, in the rack's one slot.
  Result<dsp_rack_commands::DspRackStateDto> insert_quarter_gain() {
    dsp_rack_commands::DspRackSlotDto slot;
    slot.id = "g";
    slot.plugin_path = plugin_host_test::bundle("qm_gain");
    slot.display_name = "QM Gain";
    slot.state_base64 = gain_state(0.25);
    return dsp_rack_commands::dsp_rack_insert_slot(slot, std::nullopt, rack_);
  }
  std::shared_ptr<DspRackManager> rack_ = std::make_shared<DspRackManager>(helper_locator());
};

TEST_F(RackPlaybackTest, DeviceReceivesTheFileThroughTheGainPlugin) {
  ASSERT_TRUE(insert_quarter_gain());
  const auto without_rack = device_receives(std::make_shared<DspRackRealtimeState>(), 6);
  const auto file = signal(kSourceFrames);
  ASSERT_EQ(without_rack, std::vector<float>(file.begin(), file.begin() + 6 * kPeriod * 2))
      << "the plain preview plays the file";

  const auto rack_off = device_receives(rack_->register_realtime_state(), 6);
  EXPECT_EQ(rack_off, without_rack);

  ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(true, rack_));
  const auto rack_on = device_receives(rack_->register_realtime_state(), 6);
  EXPECT_EQ(rack_on, delayed(without_rack, dsp_rack_commands::answer_lead_frames(kPeriod), 0.5f));
}

// The rack switched on, or its plug-in changed, after the stream was made (a sound loaded
// paused) and before its sound starts, with the standby's chain ready: the device hears the
// sound through the plug-in from its first sample, after the helper's one exchange block
// (and any callback the start waited for the chain), never dry first and then again
// through the plug-in.
TEST_F(RackPlaybackTest, AFirstPlayAfterTheRackChangesIsHeardThroughItFromItsFirstSample) {
  struct Case {
    const char* name;
    bool live_before;     // the rack on when the stream was made
    double gain_after;    // the slot's normalized gain when the sound starts
  };
  for (const Case& c : {Case{"switched on", false, 0.25}, Case{"plug-in changed", true, 0.5}}) {
    SCOPED_TRACE(c.name);
    rack_ = std::make_shared<DspRackManager>(helper_locator());
    ASSERT_TRUE(insert_quarter_gain());
    ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(c.live_before, rack_));
    if (c.live_before) {
      ASSERT_TRUE(rack_->standby().wait_ready(20s)) << rack_->standby().last_error().value_or("");
    }
    const auto state = rack_->register_realtime_state();
    platform::AudioDevice desk;
    desk.name = "Desk";
    const platform::OutputConfig config{
        .channels = 2, .sample_rate = kRate, .format = platform::SampleFormat::F32, .buffer_frames = kPeriod};
    desk.default_output = config;
    auto host = std::make_shared<platform::FakeAudioHost>(std::vector{desk});
    ASSERT_TRUE(state->prepare_output(kRate, 2));
    auto effects = std::make_shared<playback_engine::FastFxRealtimeState>();
    ASSERT_TRUE(effects->prepare_output(kRate, 2));
    auto render = std::make_shared<playback_engine::OutputRenderState>(
        track_of(signal(kSourceFrames)), config, effects, state, playback_engine::TransientRealtimeChain());
    render->start_wait_limit = std::chrono::hours(1);  // however slow this machine is
    if (c.live_before) {
      ASSERT_TRUE(rack_->set_slot_state_base64("g", gain_state(c.gain_after)));
    } else {
      ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(true, rack_));
    }
    ASSERT_TRUE(rack_->standby().wait_ready(20s)) << rack_->standby().last_error().value_or("");
    auto stream = host->build_output_stream(
        desk, config, [render](const platform::OutputBlock& block) { playback_engine::render_device_block(block, *render); },
        [](std::string_view) {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->play());
    constexpr std::size_t kCallbacks = 12;
    for (std::size_t i = 0; i < kCallbacks; ++i) {
      host->render(1);
      // The chain a callback asked for has been handed over before the next one.
      ASSERT_TRUE(dsp_rack_commands::flush_realtime_chain_worker(20s));
      ASSERT_TRUE(testing::wait_until([&] { return state->chain_settled(); }, 20s)) << "callback " << i;
    }
    const auto heard = host->recorded().samples;
    ASSERT_EQ(heard.size(), kCallbacks * kPeriod * kStereo);
    const auto silent_callback = [&](std::size_t i) {
      return std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(i * kPeriod * kStereo),
                         heard.begin() + static_cast<std::ptrdiff_t>((i + 1) * kPeriod * kStereo),
                         [](float x) { return x == 0.0f; });
    };
    std::size_t waited = 0;  // callbacks of silence before the helper's lead
    while (waited < kCallbacks && silent_callback(waited)) ++waited;
    const std::size_t lead_callbacks = dsp_rack_commands::answer_lead_frames(kPeriod) / kPeriod;
    ASSERT_GE(waited, lead_callbacks) << "the sound began dry";
    waited -= lead_callbacks;
    auto file = signal(kSourceFrames);
    file.resize((kCallbacks - waited) * kPeriod * kStereo, 0.0f);
    auto expected = std::vector<float>(waited * kPeriod * kStereo, 0.0f);
    const auto wet = delayed(file, dsp_rack_commands::answer_lead_frames(kPeriod), static_cast<float>(2 * c.gain_after));
    expected.insert(expected.end(), wet.begin(), wet.end());
    EXPECT_EQ(heard, expected);
  }
}

// A play whose stream calls back before the decoder has given its first frames, through
// the live rack and with its one slot bypassed: the start waits for them, and the device
// hears the file whole from its first frame (after the helper's lead), none of it skipped.
TEST_F(RackPlaybackTest, AStartTheDecoderHasNotReachedYetIsHeardWhole) {
  ASSERT_TRUE(insert_quarter_gain());
  ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(true, rack_));
  struct Case {
    const char* name;
    bool bypassed;
    std::size_t lead;
    float gain;
  };
  for (const Case& c : {Case{"live", false, dsp_rack_commands::answer_lead_frames(kPeriod), 0.5f}, Case{"bypassed", true, 0, 1.0f}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_slot_bypass("g", c.bypassed, rack_));
    const auto state = rack_->register_realtime_state();
    platform::AudioDevice desk;
    desk.name = "Desk";
    const platform::OutputConfig config{
        .channels = 2, .sample_rate = kRate, .format = platform::SampleFormat::F32, .buffer_frames = kPeriod};
    desk.default_output = config;
    auto host = std::make_shared<platform::FakeAudioHost>(std::vector{desk});
    ASSERT_TRUE(state->prepare_output(kRate, 2));
    auto effects = std::make_shared<playback_engine::FastFxRealtimeState>();
    ASSERT_TRUE(effects->prepare_output(kRate, 2));
    // The producer has written nothing yet.
    streaming_pcm::StreamingPcmBuffer ring({.total_frames = kSourceFrames, .sample_rate = kRate, .channels = 2},
                                           kSourceFrames);
    auto track = std::make_shared<playback_engine::SharedTrack>(ring);
    track->channels = 2;
    track->sample_rate = kRate;
    track->channel_routes.store(playback_engine::pack_channel_routes({std::uint16_t{0}, std::uint16_t{1}}));
    track->activated = true;
    auto render = std::make_shared<playback_engine::OutputRenderState>(track, config, effects, state,
                                                                       playback_engine::TransientRealtimeChain());
    render->start_wait_limit = std::chrono::hours(1);  // however slow this machine is
    auto stream = host->build_output_stream(
        desk, config, [render](const platform::OutputBlock& block) { playback_engine::render_device_block(block, *render); },
        [](std::string_view) {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->play());
    constexpr std::size_t kEarly = 2;  // callbacks before the decoder's first frames
    constexpr std::size_t kCallbacks = 10;
    const auto file = signal(kSourceFrames);
    for (std::size_t i = 0; i < kCallbacks; ++i) {
      if (i == kEarly) {
        ASSERT_TRUE(ring.producer_write(0, kSourceFrames, file));
        ring.producer_finish(kSourceFrames);
      }
      host->render(1);
      ASSERT_TRUE(testing::wait_until([&] { return state->chain_settled(); }, 20s)) << "callback " << i;
    }
    auto whole = file;
    whole.resize((kCallbacks - kEarly) * kPeriod * kStereo);
    auto expected = std::vector<float>(kEarly * kPeriod * kStereo, 0.0f);
    const auto heard_file = delayed(whole, c.lead, c.gain);
    expected.insert(expected.end(), heard_file.begin(), heard_file.end());
    EXPECT_EQ(host->recorded().samples, expected);
  }
}

// A plug-in slow to start (1.5 s) in a live rack: the rack starts its helpers when it goes
// live, so a play issued once they are ready takes them as they are and starts none; the
// device hears the sound after the one exchange block every helper delays it by, as through
// a plug-in that starts at once. The next play finds the next chain ready, and a rack
// switched off holds no helper.
TEST_F(RackPlaybackTest, APlayThroughALiveRackTakesTheHelpersStartedWhenItWentLive) {
  dsp_rack_commands::DspRackSlotDto slot;
  slot.id = "slow";
  slot.plugin_path = plugin_host_test::bundle("qm_slow_start");
  slot.display_name = "QM Slow Start";
  ASSERT_TRUE(dsp_rack_commands::dsp_rack_insert_slot(slot, std::nullopt, rack_));
  EXPECT_FALSE(rack_->standby().wait_ready(0ms)) << "nothing is started while the rack is off";
  EXPECT_EQ(stream_children(), std::vector<pid_t>{});

  ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(true, rack_));
  ASSERT_TRUE(rack_->standby().wait_ready(20s)) << rack_->standby().last_error().value_or("");
  const auto standby = rack_->standby().helper_pids();
  ASSERT_EQ(standby.size(), 1u);

  const auto play = rack_->register_realtime_state();
  {
    quillmar::testing::RealtimeCallCount calls;
    ASSERT_TRUE(play->prepare_output(kRate, 2));
    EXPECT_EQ(calls.process_starts(), 0u) << "the play started no helper of its own";
  }
  EXPECT_EQ(play->helper_pids(), standby);
  const auto heard = device_receives(play, 6);
  const auto file = signal(kSourceFrames);
  EXPECT_EQ(heard, delayed(std::vector<float>(file.begin(), file.begin() + 6 * kPeriod * 2),
                           dsp_rack_commands::answer_lead_frames(kPeriod), 1.0f));

  ASSERT_TRUE(rack_->standby().wait_ready(20s)) << "the next play's chain";
  EXPECT_NE(rack_->standby().helper_pids(), standby);

  ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(false, rack_));
  ASSERT_TRUE(rack_->standby().settle(20s));
  EXPECT_EQ(rack_->standby().helper_pids(), std::vector<pid_t>{});
}


// A play through the rack or its own plug-ins is heard to the file's last sample: at the
// sound's end the track pauses, and the stream plays on until the helpers have given back
// the lead they delay it by, then goes quiet; without plug-ins it goes quiet at once.
TEST_F(RackPlaybackTest, APlayIsHeardToItsLastSampleBeforeItsTrackIsQuiet) {
  ASSERT_TRUE(insert_quarter_gain());
  enum class Through : std::uint8_t { Nothing, Rack, OwnChain };
  struct Case {
    Through through;
    std::size_t period;
    std::size_t lead;  // frames
    float gain;
  };
  using dsp_rack_commands::answer_lead_frames;
  for (const Case& c : {Case{Through::Nothing, 512, 0, 1.0f}, Case{Through::Rack, 512, answer_lead_frames(512), 0.5f},
                        Case{Through::Rack, 256, answer_lead_frames(256), 0.5f},
                        Case{Through::OwnChain, 256, answer_lead_frames(256), 0.5f}}) {
    SCOPED_TRACE(::testing::Message() << "through " << static_cast<int>(c.through) << ", callbacks of " << c.period);
    ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(c.through == Through::Rack, rack_));
    auto own = c.through == Through::OwnChain ? playback_engine::TransientRealtimeChain({halving_gain()}, helper_locator())
                                              : playback_engine::TransientRealtimeChain();
    const auto heard = device_receives_until_quiet(rack_->register_realtime_state(), std::move(own), c.period);
    const std::size_t frames = heard.size() / kStereo;
    // The renderer finds the end at the head of the callback after the file's last frame.
    EXPECT_EQ(frames, kSourceFrames + c.period + c.lead) << "quiet once the lead had come back, not before";
    auto file = signal(kSourceFrames);
    file.resize(heard.size(), 0.0f);
    EXPECT_EQ(heard, delayed(file, c.lead, c.gain));
  }
}

// A pause through the rack fades the sound out, and what the helpers still hold of it from
// before the fade is not heard after it: the pause goes quiet at the fade's end.
TEST_F(RackPlaybackTest, APauseThroughTheRackIsSilentAfterItsFade) {
  ASSERT_TRUE(insert_quarter_gain());
  ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(true, rack_));
  constexpr std::size_t kCallback = 256;
  constexpr std::size_t kPauseAfter = 8;  // past the helper's lead, the fade ending before the file
  static_assert(kPauseAfter * kCallback > dsp_rack_commands::answer_lead_frames(kCallback));
  static_assert(kPauseAfter * kCallback + playback_engine::kFadeFrames < kSourceFrames);
  const auto heard = device_receives_until_quiet(rack_->register_realtime_state(),
                                                 playback_engine::TransientRealtimeChain(), kCallback, kPauseAfter);
  const std::size_t fade_end = (kPauseAfter * kCallback + playback_engine::kFadeFrames) * kStereo;
  ASSERT_GT(heard.size(), fade_end + dsp_rack_commands::answer_lead_frames(kCallback) * kStereo);
  float after = 0.0f;
  for (std::size_t i = fade_end; i < heard.size(); ++i) after = std::max(after, std::abs(heard[i]));
  EXPECT_EQ(after, 0.0f) << "the helpers' held sound came out after the pause's fade";
}

// A source whose every frame tells which it is, whatever gain it passes: the left channel
// rises steadily, the right one holds a level, so left / right names the frame.
constexpr std::uint64_t kRampFrames = 32768;
constexpr float kRampFloor = 0.1f;
constexpr float kRampRise = 0.8f;
constexpr float kHeldLevel = 0.5f;

std::vector<float> ramp() {
  std::vector<float> out(kRampFrames * kStereo);
  for (std::size_t f = 0; f < kRampFrames; ++f) {
    out[f * kStereo] = kRampFloor + kRampRise * static_cast<float>(f) / static_cast<float>(kRampFrames);
    out[f * kStereo + 1] = kHeldLevel;
  }
  return out;
}

// Each audible frame of a recording of `ramp()`: the source frame it plays and its gain.
struct HeardFrame {
  double source_frame;
  double gain;
};
std::vector<HeardFrame> frames_heard(const std::vector<float>& samples) {
  std::vector<HeardFrame> heard;
  for (std::size_t f = 0; f + 1 < samples.size(); f += kStereo) {
    const double right = samples[f + 1];
    if (std::abs(right) < 1e-3) continue;
    const double left = samples[f] * kHeldLevel / right;
    heard.push_back({(left - kRampFloor) * kRampFrames / kRampRise, right / kHeldLevel});
  }
  return heard;
}

// A change of the rack made before a callback of the test below.
enum class RackChange : std::uint8_t { On, Off, Add, Remove, Stall, Resume };

// One change: `add_gain` puts a quarter gain in; a stall stops every helper of the chain
// (recorded in `stalled`) until the resume.
void apply_rack_change(RackChange change, const std::shared_ptr<DspRackManager>& rack, DspRackRealtimeState& state,
                       const std::function<bool()>& add_gain, std::vector<pid_t>& stalled) {
  switch (change) {
    case RackChange::On:
    case RackChange::Off: ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(change == RackChange::On, rack)); break;
    case RackChange::Add: ASSERT_TRUE(add_gain()); break;
    case RackChange::Remove: ASSERT_TRUE(dsp_rack_commands::dsp_rack_remove_slot("g0", rack)); break;
    case RackChange::Stall:
      // Longer than the lead holds: the answers due meanwhile come late.
      static_assert(6 * 256 > dsp_rack_commands::answer_lead_frames(256));
      stalled = state.helper_pids();
      ASSERT_FALSE(stalled.empty());
      for (const pid_t pid : stalled) {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(testing::wait_until([&] { return process_state(pid) == 'T'; }));
      }
      break;
    case RackChange::Resume:
      for (const pid_t pid : stalled) ASSERT_EQ(::kill(pid, SIGCONT), 0);
      stalled.clear();
      break;
  }
}

// Every frame of the ramp heard once and in order, through the plug-ins for a while, dry at
// both ends.
void expect_each_frame_heard_once(const std::vector<float>& samples, std::size_t period) {
  const std::vector<HeardFrame> heard = frames_heard(samples);
  ASSERT_EQ(heard.size(), kRampFrames) << "frames heard";
  std::size_t wet = 0;
  std::size_t out_of_place = 0;
  std::optional<std::size_t> first_out_of_place;
  for (std::size_t n = 0; n < heard.size(); ++n) {
    if (std::abs(heard[n].source_frame - static_cast<double>(n)) > 2.0) {
      if (!first_out_of_place) first_out_of_place = n;
      ++out_of_place;
    }
    if (heard[n].gain < 0.99) ++wet;
  }
  EXPECT_EQ(out_of_place, 0u) << "the first heard out of its place is the " << first_out_of_place.value_or(0)
                              << "th, source frame "
                              << (first_out_of_place ? heard[*first_out_of_place].source_frame : 0.0);
  EXPECT_GT(wet, 4 * period) << "heard through the plug-ins";
  EXPECT_NEAR(heard.front().gain, 1.0, 1e-3) << "dry before the rack went live";
  EXPECT_NEAR(heard.back().gain, 1.0, 1e-3) << "dry after it was switched off";
}

// The live rack switched on while a sound plays (its chain made meanwhile, as the rack's
// standby or the realtime worker makes it), a plug-in added or taken out, the rack switched
// off: the device hears every frame of the sound once, in order, none twice where plug-ins
// come in (their chain is fed the sound a lead ahead of the dry sound) and none lost where
// they go (the sound goes on where theirs had reached), nor where a helper answered later
// than its lead allowed (stopped for longer: the silence heard in its place lengthens the
// lead the dry sound follows); through the plug-ins while the rack is on, dry before and after.
TEST_F(RackPlaybackTest, ARackChangedWhileASoundPlaysHearsEveryFrameOnce) {
  using Change = RackChange;
  struct Case {
    const char* name;
    std::size_t period;
    std::size_t plug_ins;  // quarter gains in a row, each halving the sound
    std::vector<std::pair<std::size_t, Change>> changes;  // each before its callback
  };
  const std::vector<Case> cases = {
      {"callbacks of 256", 256, 1, {{8, Change::On}, {28, Change::Off}}},
      {"callbacks of 512", 512, 1, {{4, Change::On}, {14, Change::Off}}},
      {"two plug-ins", 256, 2, {{8, Change::On}, {28, Change::Off}}},
      {"on, off and on again", 256, 1, {{8, Change::On}, {28, Change::Off}, {34, Change::On}, {60, Change::Off}}},
      {"a plug-in added", 256, 1, {{8, Change::On}, {28, Change::Add}, {60, Change::Off}}},
      {"a plug-in taken out", 256, 2, {{8, Change::On}, {28, Change::Remove}, {60, Change::Off}}},
      {"a late answer, then off", 256, 1, {{8, Change::On}, {20, Change::Stall}, {26, Change::Resume}, {40, Change::Off}}},
      {"a late answer, then a plug-in added", 256, 1,
       {{8, Change::On}, {20, Change::Stall}, {26, Change::Resume}, {40, Change::Add}, {70, Change::Off}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rack_ = std::make_shared<DspRackManager>(helper_locator());
    std::size_t slots = 0;
    const auto add_gain = [&] {
      dsp_rack_commands::DspRackSlotDto slot;
      slot.id = "g" + std::to_string(slots++);
      slot.plugin_path = plugin_host_test::bundle("qm_gain");
      slot.display_name = "QM Gain";
      slot.state_base64 = gain_state(0.25);
      return dsp_rack_commands::dsp_rack_insert_slot(slot, std::nullopt, rack_).has_value();
    };
    for (std::size_t i = 0; i < c.plug_ins; ++i) ASSERT_TRUE(add_gain());
    const auto state = rack_->register_realtime_state();
    platform::AudioDevice desk;
    desk.name = "Desk";
    const platform::OutputConfig config{.channels = 2, .sample_rate = kRate, .format = platform::SampleFormat::F32,
                                        .buffer_frames = static_cast<std::uint32_t>(c.period)};
    desk.default_output = config;
    auto host = std::make_shared<platform::FakeAudioHost>(std::vector{desk});
    ASSERT_TRUE(state->prepare_output(kRate, 2));
    auto effects = std::make_shared<playback_engine::FastFxRealtimeState>();
    ASSERT_TRUE(effects->prepare_output(kRate, 2));
    auto track = track_of(ramp());
    auto render = std::make_shared<playback_engine::OutputRenderState>(track, config, effects, state,
                                                                       playback_engine::TransientRealtimeChain());
    auto stream = host->build_output_stream(
        desk, config, [render](const platform::OutputBlock& block) { playback_engine::render_device_block(block, *render); },
        [](std::string_view) {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->play());
    std::vector<pid_t> stalled;
    for (std::size_t i = 0; i < 2 * kRampFrames / c.period; ++i) {
      for (const auto& [at, change] : c.changes) {
        if (at == i) {
          ASSERT_NO_FATAL_FAILURE(apply_rack_change(change, rack_, *state, add_gain, stalled));
        }
      }
      host->render(1);
      // The chain a callback asked for has been handed over before the next one, and its
      // helpers have answered what it was given (a stalled helper, once it goes on).
      ASSERT_TRUE(dsp_rack_commands::flush_realtime_chain_worker(20s));
      if (!stalled.empty()) continue;
      ASSERT_TRUE(testing::wait_until([&] { return state->chain_settled(); }, 20s)) << "callback " << i;
      if (playback_engine::track_is_quiet(*track, nullptr)) break;
    }
    ASSERT_TRUE(playback_engine::track_is_quiet(*track, nullptr));

    expect_each_frame_heard_once(host->recorded().samples, c.period);
  }
}

}  // namespace
}  // namespace quillmar::realtime_test
