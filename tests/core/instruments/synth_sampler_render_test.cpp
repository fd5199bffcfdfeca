// The sampler's block: channel layout, voices held by solo, reverse, granular stretch,
// loops and ping-pong, regions, the arrangement transport, the filters' bypass and the
// output clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "tests/core/instruments/instrument_test_support.h"
#include "tests/core/instruments/sampler_fixture.h"

namespace quillmar::synth_sampler {
namespace {

using namespace quillmar::synth_sampler::testing;
using instruments::testing::channel_of;
using instruments::testing::measured_frequency;
using instruments::testing::peak;

// The gain at velocity 127 is 1, so the constant 0.4 must come out unchanged on channels 0 and 1,
// and exact equality is the right check.
TEST(SamplerRender, FourChannelsLeaveChannelsTwoAndThreeAtZero) {
  SamplerEngine engine(kRate);
  load(engine, 0, zone_of(constant_buffer(4800, 0.4f)));
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  const auto out = render(engine, 480, 4);
  EXPECT_EQ(channel_of(out, 4, 0), std::vector<float>(480, 0.4f));
  EXPECT_EQ(channel_of(out, 4, 1), std::vector<float>(480, 0.4f));
  EXPECT_EQ(channel_of(out, 4, 2), std::vector<float>(480, 0.0f));
  EXPECT_EQ(channel_of(out, 4, 3), std::vector<float>(480, 0.0f));
  // Ten samples at four channels make two whole frames and a rest of two samples. The buffer
  // starts at 9.0 so that samples 8 and 9 read zero only if the render call clears the incomplete
  // frame itself.
  std::vector<float> ten(10, 9.0f);
  engine.render_interleaved(ten, 4);
  EXPECT_EQ(ten[8], 0.0f);
  EXPECT_EQ(ten[9], 0.0f);
  EXPECT_EQ(ten[0], 0.4f);
  // Mono gets the mean of both sides.
  EXPECT_EQ(render(engine, 10, 1), std::vector<float>(10, 0.4f));
}

// Solo acts here on a voice that is already sounding. The voice stays active with its position
// frozen, and once the solo ends it must match a twin engine that skipped the pause. A ramp is
// used because neighbouring frames differ, so a voice resuming one frame off would show.
TEST(SamplerRender, VoiceHeldBySoloResumesWhereItStopped) {
  auto make = [] {
    SamplerEngine engine(kRate);
    load(engine, 0, zone_of(ramp_buffer(2000)));
    // Slot 1 answers only note 10, so note 60 starts nothing there. Soloing it later silences slot
    // 0 without adding sound of its own.
    SampleZone other = zone_of(constant_buffer(100, 0.1f));
    other.low_note = other.high_note = 10;
    load(engine, 1, other);
    EXPECT_TRUE(engine.note_on(60, 127).has_value());
    return engine;
  };
  SamplerEngine held = make();
  SamplerEngine reference = make();
  render(held, 100);
  render(reference, 100);
  held.set_slot_solo(1, true);
  const double position = held.voices()[0].position;
  EXPECT_EQ(peak(render(held, 300)), 0.0f);
  EXPECT_EQ(held.voices()[0].position, position);
  EXPECT_TRUE(held.voices()[0].active);
  held.set_slot_solo(1, false);
  // Both engines have sounded 100 frames at this point. The 300 silent frames must not count, so
  // both now read source frames 100 to 299.
  EXPECT_EQ(render(held, 200), render(reference, 200));
}

// The ramp holds frame / 1000, so a sample's value names the frame it came from: 0.099 is frame
// 99. The zero at output 99 is the data of frame 0, while the zero at output 100 is the silence
// after the voice has ended.
TEST(SamplerRender, ReverseReadsTheLastFrameFirst) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(ramp_buffer(100));
  zone.reverse = true;
  load(engine, 0, zone);
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  const auto left = channel_of(render(engine, 120), 2, 0);
  EXPECT_FLOAT_EQ(left[0], 0.099f);
  EXPECT_FLOAT_EQ(left[1], 0.098f);
  EXPECT_FLOAT_EQ(left[99], 0.0f);
  EXPECT_EQ(left[100], 0.0f);  // the range has ended
  EXPECT_FALSE(engine.voices()[0].active);
}

// With stretch, the position advances by 1 / time_stretch for each output frame, so 24000 frames
// cover 12000 source frames while the tone stays at 1000 Hz. The plain voice an octave up is the
// contrast: its speed and pitch double together, giving 48000 frames and 2000 Hz. The 96000-frame
// source is long enough that neither voice reaches its end.
TEST(SamplerRender, TimeStretchTwoMovesAtHalfSpeedAtTheSamePitch) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(sine_buffer(96000, 1000.0));
  zone.play.time_stretch = 2.0f;
  load(engine, 0, zone);
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  const auto left = channel_of(render(engine, 24000), 2, 0);
  EXPECT_NEAR(engine.voices()[0].position, 12000.0, 1e-6);
  EXPECT_NEAR(measured_frequency(std::span<const float>(left).subspan(4000), kRate), 1000.0, 10.0);
  // Without the stretch a plain voice moves at full speed.
  SamplerEngine plain(kRate);
  load(plain, 0, zone_of(sine_buffer(96000, 1000.0)));
  ASSERT_TRUE(plain.note_on(72, 127).has_value());  // an octave up
  const auto up = channel_of(render(plain, 24000), 2, 0);
  EXPECT_NEAR(plain.voices()[0].position, 48000.0, 1e-6);
  EXPECT_NEAR(measured_frequency(up, kRate), 2000.0, 10.0);
}

// The voice enters from frame 0, plays up to the loop and then bounces inside it. The two ends
// differ: the upper frame 199 is read twice in a row (outputs 199 and 200), the lower frame 100
// once (output 299). A full cycle therefore takes 199 frames, not 200.
TEST(SamplerRender, PingPongTurnsAtTheLoopEnds) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(ramp_buffer(400));
  zone.loop_mode = 2;
  zone.loop_start = 100;
  zone.loop_end = 200;
  load(engine, 0, zone);
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  std::vector<double> positions;
  std::vector<float> read;
  // Rendering one frame per call exposes the position between frames. positions[f] is taken after
  // frame f was read, so it already names the next frame to read: after output 198 it is 199.
  for (int f = 0; f < 500; ++f) {
    read.push_back(render(engine, 1)[0]);
    positions.push_back(engine.voices()[0].position);
  }
  // Forwards to 199, back down to 100, forwards again; never beyond the loop.
  EXPECT_EQ(positions[198], 199.0);
  EXPECT_EQ(positions[199], 199.0);
  // This is the direction after all 500 frames, not at the turn above. The voice turned down after
  // output 199, up after 299, down after 398 and up again after 498, so it is moving forwards
  // here.
  EXPECT_EQ(engine.voices()[0].direction, 1.0);
  EXPECT_FLOAT_EQ(read[200], 0.199f);
  EXPECT_FLOAT_EQ(read[201], 0.198f);
  EXPECT_FLOAT_EQ(read[298], 0.101f);
  EXPECT_FLOAT_EQ(read[299], 0.100f);
  EXPECT_FLOAT_EQ(read[300], 0.101f);
  // The check starts at 200 because the first pass begins at frame 0 and legitimately runs through
  // positions below the loop start.
  for (std::size_t f = 200; f < positions.size(); ++f) {
    EXPECT_GE(positions[f], 100.0) << f;
    EXPECT_LE(positions[f], 199.0) << f;
  }
}

// Once a region is chosen, its bounds replace the zone's own loop of 0 to 10. The 100-frame region
// 300 to 400 repeats, so output 250 is 50 frames into the third pass and reads frame 350. Without
// looping the voice would have ended after 100 frames.
TEST(SamplerRender, LoopWithRegionsLoopsTheChosenRegion) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(ramp_buffer(2000));
  zone.loop_mode = 1;
  zone.loop_start = 0;
  zone.loop_end = 10;
  load(engine, 0, zone);
  std::vector<Region> regions{{300, 400}};
  engine.set_slot_regions(0, regions);
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  const auto left = channel_of(render(engine, 350), 2, 0);
  EXPECT_FLOAT_EQ(left[0], 0.3f);
  EXPECT_FLOAT_EQ(left[99], 0.399f);
  EXPECT_FLOAT_EQ(left[100], 0.3f);
  EXPECT_FLOAT_EQ(left[250], 0.35f);
  EXPECT_TRUE(engine.voices()[0].active);
}

// Frames 0 to 99 are a lead-in heard once. The loop end is exclusive: output 149 reads frame 149,
// output 150 is back at 100, and the 50-frame loop brings 100 round again at output 200.
TEST(SamplerRender, PlainLoopWrapsAtItsEnd) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(ramp_buffer(1000));
  zone.loop_mode = 1;
  zone.loop_start = 100;
  zone.loop_end = 150;
  load(engine, 0, zone);
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  const auto left = channel_of(render(engine, 300), 2, 0);
  EXPECT_FLOAT_EQ(left[149], 0.149f);
  EXPECT_FLOAT_EQ(left[150], 0.100f);
  EXPECT_FLOAT_EQ(left[200], 0.100f);
}

// The arrangement plays the slot without any note_on. Its length is the slot's start plus its
// buffer, 48000 + 4800 = 52800 frames, or 1.1 seconds.
TEST(SamplerRender, ArrangementSlotSoundsAfterExactlyOneSecond) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(4800, 0.5f));
  zone.arrangement_start = 48000;
  load(engine, 0, zone);
  engine.set_arrangement(true, 0.0);
  EXPECT_DOUBLE_EQ(engine.arrangement_length_frames(), 52800.0);
  EXPECT_EQ(peak(render(engine, 48000)), 0.0f);
  const auto left = channel_of(render(engine, 4800), 2, 0);
  EXPECT_EQ(left, std::vector<float>(4800, 0.5f));
  // Reaching the end exactly does not stop the transport yet. The next block finds nothing left,
  // renders silence and clears the playing flag, and the position stays at 52800 instead of moving
  // on by 100.
  EXPECT_TRUE(engine.arrangement_playing());
  EXPECT_EQ(peak(render(engine, 100)), 0.0f);
  EXPECT_FALSE(engine.arrangement_playing());
  EXPECT_EQ(engine.arrangement_position(), 52800.0);
  EXPECT_FLOAT_EQ(engine.state().position_seconds, 1.1f);
}

TEST(SamplerRender, ArrangementReadsAtTheSourceRate) {
  SamplerEngine engine(kRate);
  // The rate is changed on a copy, so the buffer made by the fixture keeps its own.
  auto buffer = std::make_shared<SampleBuffer>(*ramp_buffer(1000));
  buffer->sample_rate = 24000;  // each source frame lasts two output frames
  SampleZone zone = zone_of(buffer);
  zone.arrangement_start = 100;
  load(engine, 0, zone);
  engine.set_arrangement(true, 0.0);
  // The start is counted in source frames too: (100 + 1000) frames at half the output rate last
  // 2200 output frames. Sound therefore begins at output 200, and output 201 falls halfway between
  // source frames 0 and 1, which interpolates to 0.0005.
  EXPECT_DOUBLE_EQ(engine.arrangement_length_frames(), 2200.0);
  const auto left = channel_of(render(engine, 300), 2, 0);
  EXPECT_EQ(left[199], 0.0f);
  EXPECT_FLOAT_EQ(left[200], 0.0f);
  EXPECT_FLOAT_EQ(left[201], 0.0005f);
  EXPECT_FLOAT_EQ(left[202], 0.001f);
}

// Samples that alternate in sign form a tone at half the sample rate, the one a low-pass affects
// most. Bit-exact equality with the source is demanded at the bypass settings, so a filter that
// runs but is almost transparent would fail. The limits are sharp: 18000 Hz is bypassed and 17990
// Hz is not.
TEST(SamplerRender, LowPassFromEighteenKilohertzUpAndTheDefaultHighPassAreBypassed) {
  std::vector<float> alternating(4800);
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = (i % 2 == 0) ? 0.5f : -0.5f;
  auto render_with = [&](float lowpass, float highpass) {
    SamplerEngine engine(kRate);
    SampleZone zone = zone_of(buffer_of(alternating));
    zone.play.lowpass_hz = lowpass;
    zone.play.highpass_hz = highpass;
    load(engine, 0, zone);
    EXPECT_TRUE(engine.note_on(60, 127).has_value());
    return channel_of(render(engine, 480), 2, 0);
  };
  const std::vector<float> raw(alternating.begin(), alternating.begin() + 480);
  EXPECT_EQ(render_with(18000.0f, 20.0f), raw);
  EXPECT_EQ(render_with(20000.0f, 20.0f), raw);
  EXPECT_NE(render_with(17990.0f, 20.0f), raw);
  EXPECT_NE(render_with(20000.0f, 40.0f), raw);
  // The first 100 frames are skipped to let the filter settle. The span views a temporary vector,
  // which lives until the end of this full expression; storing the span for later use would leave
  // it dangling.
  EXPECT_LT(peak(std::span<const float>(render_with(1000.0f, 20.0f)).subspan(100)), 0.1f);
}

// Both slots answer note 60. Pan 1.0 takes the second slot off the left side completely, so the
// left stays at 0.8 while the right sums to 1.6 and is cut to 1.0. Clamping one side must not
// scale the other.
TEST(SamplerRender, SumsBeyondOneAreClampedPerChannel) {
  SamplerEngine engine(kRate);
  load(engine, 0, zone_of(constant_buffer(4800, 0.8f)));
  SampleZone right_only = zone_of(constant_buffer(4800, 0.8f));
  right_only.play.pan = 1.0f;
  load(engine, 1, right_only);
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  EXPECT_EQ(engine.active_voice_count(), 2u);
  const auto out = render(engine, 100);
  EXPECT_EQ(channel_of(out, 2, 0), std::vector<float>(100, 0.8f));
  EXPECT_EQ(channel_of(out, 2, 1), std::vector<float>(100, 1.0f));
  // The voices themselves are not limited.
  EXPECT_EQ(engine.active_voice_count(), 2u);
}

TEST(SamplerRender, PositionEnvelopeWithinItsToleranceOfNeutralChangesNothing) {
  auto render_with = [](float point) {
    SamplerEngine engine(kRate);
    SampleZone zone = zone_of(constant_buffer(4800, 0.5f));
    std::vector<float> gain(32, 0.5f);
    gain[10] = point;
    zone.set_pos_env(gain, {});
    load(engine, 0, zone);
    EXPECT_TRUE(engine.note_on(60, 127).has_value());
    // The whole buffer is rendered because the changed point, number 10 of 32, is reached about a
    // third of the way through; a short block could miss it.
    return render(engine, 4800);
  };
  EXPECT_EQ(render_with(0.5005f), render_with(0.5f));
  EXPECT_NE(render_with(0.502f), render_with(0.5f));
}

}  // namespace
}  // namespace quillmar::synth_sampler

namespace quillmar::synth_sampler {
namespace {

using namespace quillmar::synth_sampler::testing;
using instruments::testing::channel_of;

TEST(SamplerRender, StartDelayBendDriveAndPan) {
  // Each case changes one setting, then checks one stereo frame. Drive 1 turns 0.5 into 2 * 0.5 /
  // 1.5, about 0.667; pan 0.5 halves the left side and leaves the right whole; full pressure
  // multiplies by 1.5; frame 10 of a 20-frame fade-in is at half level.
  struct Case {
    const char* name;
    std::function<void(SampleZone&, SamplerEngine&)> set;
    std::size_t frame;
    float left, right;
  };
  // A constant 0.5 buffer: every case reads the same sample, so each value shows one setting.
  const std::vector<Case> cases = {
      {"plain", [](SampleZone&, SamplerEngine&) {}, 10, 0.5f, 0.5f},
      {"start delay 0.001 s waits 48 frames",
       [](SampleZone& z, SamplerEngine&) { z.play.start_delay = 0.001f; }, 47, 0.0f, 0.0f},
      {"start delay then sounds", [](SampleZone& z, SamplerEngine&) { z.play.start_delay = 0.001f; }, 48, 0.5f, 0.5f},
      {"drive 1", [](SampleZone& z, SamplerEngine&) { z.play.drive = 1.0f; }, 10, 2.0f * 0.5f / 1.5f, 2.0f * 0.5f / 1.5f},
      {"pan right", [](SampleZone& z, SamplerEngine&) { z.play.pan = 0.5f; }, 10, 0.25f, 0.5f},
      {"pan macro left", [](SampleZone& z, SamplerEngine&) { z.play.pan_macro = 0.25f; }, 10, 0.5f, 0.25f},
      {"gain", [](SampleZone& z, SamplerEngine&) { z.gain = 1.5f; }, 10, 0.75f, 0.75f},
      {"pressure", [](SampleZone&, SamplerEngine& e) { e.pressure = 1.0f; }, 10, 0.75f, 0.75f},
      {"fade in of 20 frames", [](SampleZone& z, SamplerEngine&) { z.fade_in = 20; }, 10, 0.25f, 0.25f},
  };
  for (const auto& c : cases) {
    SamplerEngine engine(kRate);
    SampleZone zone = zone_of(constant_buffer(4800, 0.5f));
    // The setting is applied before load, which puts the finished zone into the engine, and before
    // note_on, so the voice starts with it.
    c.set(zone, engine);
    load(engine, 0, zone);
    ASSERT_TRUE(engine.note_on(60, 127).has_value());
    const auto out = render(engine, 100);
    EXPECT_FLOAT_EQ(out[2 * c.frame], c.left) << c.name;
    EXPECT_FLOAT_EQ(out[2 * c.frame + 1], c.right) << c.name;
  }
}

// The position after 100 frames is 100 times the playback speed, and the speed doubles for every
// 12 semitones. Note 60 against root 48 gives 200, one octave down gives 50, and a 24000 Hz buffer
// in a 48000 Hz engine also gives 50 at its root note.
TEST(SamplerRender, BendAndTranspositionSetTheSpeed) {
  struct Case {
    const char* name;
    std::function<void(SampleZone&, SamplerEngine&)> set;
    std::uint8_t note;
    double position;  // after 100 frames
  };
  const std::vector<Case> cases = {
      {"root note", [](SampleZone&, SamplerEngine&) {}, 60, 100.0},
      {"an octave up", [](SampleZone&, SamplerEngine&) {}, 72, 200.0},
      {"octave −1", [](SampleZone& z, SamplerEngine&) { z.play.octave = -1; }, 60, 50.0},
      {"bend up a whole range of 12", [](SampleZone&, SamplerEngine& e) { e.pitch_bend = 1.0f; e.bend_range_up = 12.0f; }, 60, 200.0},
      {"bend down by 12", [](SampleZone&, SamplerEngine& e) { e.pitch_bend = -1.0f; e.bend_range_down = 12.0f; }, 60, 50.0},
      {"root 48", [](SampleZone& z, SamplerEngine&) { z.root_note = 48; }, 60, 200.0},
      {"half-rate buffer", [](SampleZone& z, SamplerEngine&) {
         auto b = std::make_shared<SampleBuffer>(*z.buffer);
         b->sample_rate = 24000;
         z.buffer = b;
       }, 60, 50.0},
  };
  for (const auto& c : cases) {
    SamplerEngine engine(kRate);
    SampleZone zone = zone_of(constant_buffer(4800, 0.5f));
    c.set(zone, engine);
    load(engine, 0, zone);
    ASSERT_TRUE(engine.note_on(c.note, 127).has_value());
    render(engine, 100);
    EXPECT_NEAR(engine.voices()[0].position, c.position, 1e-6) << c.name;
  }
}

// Eight voices of a group go side by side in vector lanes unless one of them is held,
// pending, delayed or modulated, and then the group's voices go one after another. Both
// roads must give the same bits: a pending voice in front of the others (its note_on's two
// draws taken from the generator in the other engine too) sends the first group voice by
// voice and shifts every other group by one, over granular and plain slots, loops,
// ping-pong, reverse, flip, fades, releases that end voices mid-block and odd block sizes.
TEST(SamplerRender, VoicesInLanesSoundAsVoicesOneByOne) {
  // The right channel has another frequency and level than the left, so swapped or merged channels
  // cannot pass unnoticed.
  const auto stereo = [] {
    auto buffer = std::make_shared<SampleBuffer>(*sine_buffer(30000, 330.0));
    buffer->right = sine_buffer(30000, 495.0, 0.4f)->left;
    return buffer;
  };
  const auto make = [&](bool pending_first) {
    auto engine = std::make_unique<SamplerEngine>(kRate);
    SampleZone grains = zone_of(stereo());
    grains.loop_mode = 2;
    grains.loop_start = 4000;
    grains.loop_end = 20000;
    grains.flip = true;
    grains.low_note = 30;
    grains.high_note = 59;
    grains.play.grain_amount = 0.6f;
    grains.play.grain_seconds = 0.02f;
    grains.play.grain_jitter = 0.5f;
    grains.play.time_stretch = 1.3f;
    grains.play.lowpass_hz = 3000.0f;
    grains.play.highpass_hz = 120.0f;
    grains.play.drive = 0.4f;
    grains.play.pan = 0.3f;
    grains.play.release = 0.004f;
    load(*engine, 0, grains);
    SampleZone waiting = zone_of(constant_buffer(100, 0.5f));
    // Note 20 belongs to this slot alone and is never released, so its voice stays pending and
    // silent for the whole test. It shifts the grouping without adding to the sound.
    waiting.low_note = waiting.high_note = 20;
    waiting.play.trigger_on_release = true;
    load(*engine, 1, waiting);
    SampleZone plain = zone_of(sine_buffer(9000, 700.0));
    plain.reverse = true;
    plain.fade_in = 300;
    plain.fade_out = 500;
    plain.low_note = 60;
    plain.play.pan = -0.6f;
    plain.play.highpass_hz = 200.0f;
    plain.play.release = 0.003f;
    load(*engine, 2, plain);
    if (pending_first) {
      EXPECT_TRUE(engine->note_on(20, 100).has_value());
    } else {
      engine->next_random();
      engine->next_random();
    }
    // Notes 30 to 88 in steps of two give 15 voices in the grains slot and 15 in the plain slot.
    // With the pending voice that makes 31, below the 48-voice limit, so stealing does not disturb
    // the comparison.
    for (std::uint8_t n = 0; n < 30; ++n) EXPECT_TRUE(engine->note_on(static_cast<std::uint8_t>(30 + 2 * n), 60 + n).has_value());
    return engine;
  };
  for (const std::size_t channels : {1u, 2u}) {
    auto one_by_one = make(true);
    auto lanes = make(false);
    for (int block = 0; block < 40; ++block) {
      if (block == 12) {
        // The released notes run from 30 to 84 in steps of six, so they hit both slots. The
        // releases of 192 and 144 frames are shorter than either block size.
        for (std::uint8_t n = 30; n < 90; n += 6) {
          one_by_one->note_off(n);
          lanes->note_off(n);
        }
      }
      const std::size_t frames = block % 2 == 0 ? 333 : 517;
      const auto expected = render(*one_by_one, frames, channels);
      const auto got = render(*lanes, frames, channels);
      // Bytes are compared instead of floats, so even a difference between 0.0 and -0.0 counts as
      // a failure.
      ASSERT_EQ(std::memcmp(expected.data(), got.data(), expected.size() * sizeof(float)), 0)
          << channels << " channels, block " << block;
    }
    // The extra voice is the one still pending. The equal generator state below shows that neither
    // road left the random sequence at a different point, which would alter later notes.
    EXPECT_EQ(one_by_one->active_voice_count(), lanes->active_voice_count() + 1);
    EXPECT_EQ(one_by_one->rng_state, lanes->rng_state);
  }
}

}  // namespace
}  // namespace quillmar::synth_sampler
