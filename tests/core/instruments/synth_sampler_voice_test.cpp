// The sampler's voices and slot operations: layering and solo, regions, stealing, the
// pedal, release-triggered voices, the release and tail stages, and the slot setters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/core/instruments/instrument_test_support.h"
#include "tests/core/instruments/sampler_fixture.h"

namespace quillmar::synth_sampler {
namespace {

using namespace quillmar::synth_sampler::testing;
using instruments::testing::channel_of;

// The active check is needed because the voice list also holds idle entries, which can still carry
// a slot number.
std::size_t voices_of_slot(const SamplerEngine& engine, std::size_t slot) {
  return static_cast<std::size_t>(std::count_if(engine.voices().begin(), engine.voices().end(),
                                                [&](const SampleVoice& v) { return v.active && v.slot == slot; }));
}

// Both slots cover note 60, so without a solo the note starts one voice in each. With slot 1
// soloed, slot 0 gets no voice at all.
TEST(SamplerVoices, SoloedSlotAloneSoundsOnASharedNote) {
  for (bool solo : {true, false}) {
    SamplerEngine engine(kRate);
    load(engine, 0, zone_of(constant_buffer(4800, 0.1f)));
    load(engine, 1, zone_of(constant_buffer(4800, 0.1f)));
    engine.set_slot_solo(1, solo);
    ASSERT_TRUE(engine.note_on(60, 100).has_value());
    EXPECT_EQ(voices_of_slot(engine, 0), solo ? 0u : 1u) << solo;
    EXPECT_EQ(voices_of_slot(engine, 1), 1u) << solo;
  }
  // A soloed slot that is also muted does not count as a solo.
  SamplerEngine engine(kRate);
  load(engine, 0, zone_of(constant_buffer(4800, 0.1f)));
  load(engine, 1, zone_of(constant_buffer(4800, 0.1f)));
  engine.set_slot_solo(1, true);
  engine.set_slot_mute(1, true);
  // The solo flag is still set here, but the mute cancels its effect. If it counted, slot 0 would
  // be shut out by a slot that is itself silent.
  EXPECT_FALSE(engine.any_solo());
  ASSERT_TRUE(engine.note_on(60, 100).has_value());
  EXPECT_EQ(voices_of_slot(engine, 0), 1u);
}

// The upper bound is inclusive: 50 is accepted and 51 refused. A refused note starts no voice, and
// its error names the note; the message is compared as a whole, so a change of wording breaks this
// test.
TEST(SamplerVoices, NoteOutsideEveryRangeIsRefused) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(4800, 0.1f));
  zone.low_note = 40;
  zone.high_note = 50;
  load(engine, 0, zone);
  EXPECT_EQ(engine.note_on(51, 100).error().message(), "没有覆盖 MIDI 音符的采样 zone：51");
  EXPECT_EQ(engine.active_voice_count(), 0u);
  EXPECT_TRUE(engine.note_on(50, 100).has_value());
}

TEST(SamplerVoices, VelocityGain) {
  // The gain is the square root of velocity / 127, with the velocity first limited to 1 to 127.
  // Velocity 0 therefore sounds at about 0.089 instead of being silent, and 200 counts as 127.
  for (auto [velocity, gain] : {std::pair<std::uint8_t, float>{0, std::sqrt(1.0f / 127.0f)}, {127, 1.0f}, {200, 1.0f}}) {
    SamplerEngine engine(kRate);
    load(engine, 0, zone_of(constant_buffer(4800, 0.1f)));
    ASSERT_TRUE(engine.note_on(60, velocity).has_value());
    EXPECT_FLOAT_EQ(engine.voices()[0].velocity_gain, gain) << int(velocity);
  }
}

TEST(SamplerVoices, TwoRegionsNeverRepeatInARow) {
  SamplerEngine engine(kRate);
  load(engine, 0, zone_of(constant_buffer(4800, 0.1f)));
  std::vector<Region> regions{{0, 100}, {200, 300}, {500, 400}};  // the reversed pair is dropped
  engine.set_slot_regions(0, regions);
  EXPECT_TRUE(regions.empty());  // the old list comes back
  ASSERT_EQ(engine.zones()[0]->regions.size(), 2u);
  // No region starts at 1, so the first comparison in the loop cannot fail by accident.
  std::uint64_t last = 1;
  std::size_t seen_second = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(engine.note_on(60, 100).has_value());
    const std::uint64_t start = engine.voices()[0].range_start;
    EXPECT_NE(start, last) << i;
    if (start == 200) ++seen_second;
    last = start;
    engine.note_off_all();
  }
  // With two regions, never repeating means strict alternation, so 40 notes give exactly 20 of
  // each whichever came first.
  EXPECT_EQ(seen_second, 20u);

  // A single region has no alternative, so here the same one must be chosen again instead of the
  // note failing.
  std::vector<Region> one{{10, 20}};
  engine.set_slot_regions(0, one);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(engine.note_on(60, 100).has_value());
    EXPECT_EQ(engine.voices()[0].range_start, 10u);
    EXPECT_EQ(engine.voices()[0].range_end, 20u);
    engine.note_off_all();
  }
}

// Bounds are limited to the 100-frame buffer and the order is kept. A start of 150 moves to 99,
// the last frame, so that region keeps one frame; {30, 30} is empty and is dropped.
TEST(SamplerVoices, RegionsAreLimitedToTheBuffer) {
  SamplerEngine engine(kRate);
  load(engine, 0, zone_of(constant_buffer(100, 0.1f)));
  std::vector<Region> regions{{150, 400}, {20, 500}, {30, 30}};
  engine.set_slot_regions(0, regions);
  EXPECT_EQ(engine.zones()[0]->regions, (std::vector<Region>{{99, 100}, {20, 100}}));
}

TEST(SamplerVoices, FortyNinthVoiceReplacesTheFirstStartedEvenInRelease) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(48000, 0.01f));
  // The one-second release keeps the released voice active, so the 49th note finds no free place
  // and must replace a sounding one.
  zone.play.release = 1.0f;
  load(engine, 0, zone);
  for (int n = 0; n < 48; ++n) ASSERT_TRUE(engine.note_on(static_cast<std::uint8_t>(20 + n), 100).has_value());
  engine.note_off(20);
  ASSERT_EQ(engine.voices()[0].stage, 3);
  ASSERT_TRUE(engine.note_on(100, 100).has_value());
  // The voice with the lowest serial is replaced, released or not. The first start took entry 0,
  // so it goes first. The new voice gets serial 49, which makes entry 1 the oldest and the next to
  // go.
  EXPECT_EQ(engine.voices()[0].note, 100);
  EXPECT_EQ(engine.voices()[0].serial, 49u);
  EXPECT_EQ(engine.voices()[0].stage, 2);
  EXPECT_EQ(engine.active_voice_count(), 48u);
  ASSERT_TRUE(engine.note_on(101, 100).has_value());
  EXPECT_EQ(engine.voices()[1].note, 101);
}

TEST(SamplerVoices, PedalHoldsNotesUntilItComesUp) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(48000, 0.1f));
  zone.play.release = 0.5f;
  load(engine, 0, zone);
  engine.set_midi_sustain(true);
  ASSERT_TRUE(engine.note_on(60, 100).has_value());
  // With the pedal down, note_off only marks the note in sustained_notes and the voice stays in
  // stage 2. Lifting the pedal moves the marked notes to stage 3, the release, and empties the
  // set.
  engine.note_off(60);
  EXPECT_TRUE(engine.sustained_notes().test(60));
  EXPECT_EQ(engine.voices()[0].stage, 2);
  engine.set_midi_sustain(false);
  EXPECT_EQ(engine.voices()[0].stage, 3);
  EXPECT_TRUE(engine.sustained_notes().none());

  // A new note-on of the held note forgets it: pedal up leaves both voices sounding.
  engine.note_off_all();
  engine.set_midi_sustain(true);
  ASSERT_TRUE(engine.note_on(62, 100).has_value());
  engine.note_off(62);
  ASSERT_TRUE(engine.note_on(62, 100).has_value());
  EXPECT_FALSE(engine.sustained_notes().test(62));
  engine.set_midi_sustain(false);
  EXPECT_EQ(engine.voices()[0].stage, 2);
  EXPECT_EQ(engine.voices()[1].stage, 2);
}

// The first note_off is the trigger: it turns the pending voice into a sounding one. The voice is
// then deaf to further note_offs and keeps its full level.
TEST(SamplerVoices, ReleaseTriggeredVoiceStartsAtNoteOffAndIgnoresTheNext) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(48000, 0.5f));
  zone.play.trigger_on_release = true;
  load(engine, 0, zone);
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  EXPECT_TRUE(engine.voices()[0].pending);
  EXPECT_EQ(instruments::testing::peak(render(engine, 480)), 0.0f);
  engine.note_off(60);
  EXPECT_FALSE(engine.voices()[0].pending);
  EXPECT_EQ(render(engine, 480)[0], 0.5f);
  engine.note_off(60);
  EXPECT_TRUE(engine.voices()[0].active);
  EXPECT_EQ(render(engine, 480)[0], 0.5f);
  // The pedal does not hold a release-triggered voice back from starting.
  engine.note_off_all();
  engine.set_midi_sustain(true);
  ASSERT_TRUE(engine.note_on(61, 127).has_value());
  engine.note_off(61);
  EXPECT_FALSE(engine.voices()[0].pending);
}

// Release and tail are separate stages. The level holds for 0.5 s, or 24000 frames, then falls in
// a straight line over 0.1 s, or 4800 frames, and is zero from frame 28800. The source outlasts
// the 30100 rendered frames, so the silence comes from the envelope and not from the end of the
// data.
TEST(SamplerVoices, ReleaseHoldsTheLevelThenTheTailFallsToZero) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(60000, 1.0f));
  zone.play.release = 0.5f;
  zone.play.tail = 0.1f;
  load(engine, 0, zone);
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  render(engine, 100);
  engine.note_off(60);
  const auto left = channel_of(render(engine, 30000), 2, 0);
  for (std::size_t f = 0; f < 24000; ++f) ASSERT_EQ(left[f], 1.0f) << f;
  // Frame 24000, the first of the tail, is left out of both loops, since its own level is not
  // pinned down; from the next frame on the level must strictly fall.
  for (std::size_t f = 24001; f < 28800; ++f) ASSERT_LT(left[f], left[f - 1]) << f;
  EXPECT_NEAR(left[24000 + 2400], 0.5f, 0.001f);
  for (std::size_t f = 28800; f < left.size(); ++f) ASSERT_EQ(left[f], 0.0f) << f;
  EXPECT_FALSE(engine.voices()[0].active);
}

TEST(SamplerVoices, AttackAndDecayReachTheSustainLevel) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(48000, 1.0f));
  zone.play.attack = 0.01f;  // 480 frames
  zone.play.decay = 0.01f;
  zone.play.sustain = 0.25f;
  load(engine, 0, zone);
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  const auto left = channel_of(render(engine, 2000), 2, 0);
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_NEAR(left[240], 0.5f, 1e-4f);
  EXPECT_NEAR(left[480], 1.0f, 1e-4f);
  // Halfway through the 480-frame decay from 1.0 to 0.25 the level is 1 - 0.75 / 2 = 0.625. From
  // frame 960 on the sustain level must be met exactly.
  EXPECT_NEAR(left[720], 0.625f, 1e-4f);
  EXPECT_EQ(left[1500], 0.25f);
}

TEST(SamplerSlots, FadesLoopAndRangeSetters) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(1000, 0.1f));
  zone.region_start = 100;
  zone.region_end = 250;
  load(engine, 0, zone);
  // The zone plays frames 100 to 250, which leaves 150 for both fades. The fade-in is served
  // first: 100 leaves 50 for the fade-out, and 400 is cut to 150 and leaves none.
  engine.set_slot_fades(0, 100, 100);
  EXPECT_EQ(engine.zones()[0]->fade_in, 100u);
  EXPECT_EQ(engine.zones()[0]->fade_out, 50u);
  engine.set_slot_fades(0, 400, 10);
  EXPECT_EQ(engine.zones()[0]->fade_in, 150u);
  EXPECT_EQ(engine.zones()[0]->fade_out, 0u);

  // Loop points count from region_start, so 10 and 20 below become 110 and 120. Here 600 and 700
  // lie past the end and are pulled back to 249 and 250. A loop keeps at least one frame: with
  // start 10 and end 5 the end becomes 111.
  engine.set_slot_loop(0, 1, 500, 600);
  EXPECT_EQ(engine.zones()[0]->loop_mode, 1);
  EXPECT_EQ(engine.zones()[0]->loop_start, 249u);
  EXPECT_EQ(engine.zones()[0]->loop_end, 250u);
  engine.set_slot_loop(0, 2, 10, 20);
  EXPECT_EQ(engine.zones()[0]->loop_start, 110u);
  EXPECT_EQ(engine.zones()[0]->loop_end, 120u);
  engine.set_slot_loop(0, 1, 10, 5);
  EXPECT_EQ(engine.zones()[0]->loop_end, 111u);

  // The arguments are root, low and high. The root is limited to 127, and a high note below the
  // low one is raised to it, so the range cannot be empty.
  engine.set_slot_range(0, 130, 70, 20);
  EXPECT_EQ(engine.zones()[0]->root_note, 127);
  EXPECT_EQ(engine.zones()[0]->low_note, 70);
  EXPECT_EQ(engine.zones()[0]->high_note, 70);
  // A NaN gain falls back to 1.0, whereas a merely excessive one is cut to 2.0. An unsupported
  // channel pair falls back to 0.
  engine.set_slot_gain(0, std::nanf(""));
  EXPECT_EQ(engine.zones()[0]->gain, 1.0f);
  engine.set_slot_gain(0, 5.0f);
  EXPECT_EQ(engine.zones()[0]->gain, 2.0f);
  engine.set_slot_channel_pair(0, 3);
  EXPECT_EQ(engine.zones()[0]->channel_pair, 0);
}

TEST(SamplerSlots, SwapMovesASoundingVoiceWithItsSlot) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(48000, 0.3f));
  zone.name = "two";
  load(engine, 2, zone);
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  render(engine, 100);
  // Slot 5 is empty, so the swap amounts to a move. Sounding voices and the selection refer to
  // slots by index, and both must be rewritten along with the zones.
  engine.swap_slots(2, 5);
  EXPECT_FALSE(engine.zones()[2].has_value());
  ASSERT_TRUE(engine.zones()[5].has_value());
  EXPECT_EQ(engine.zones()[5]->name, "two");
  EXPECT_EQ(engine.selected_slot(), 5u);
  EXPECT_TRUE(engine.voices()[0].active);
  EXPECT_EQ(engine.voices()[0].slot, 5u);
  EXPECT_EQ(render(engine, 100)[0], 0.3f);
}

// Valid slots are 0 to 7, so 8 is the first index out of range. Slot 7 is the loaded one because
// it is the neighbour a wrong bounds check would most likely disturb.
TEST(SamplerSlots, IndexEightChangesNothing) {
  auto make = [] {
    SamplerEngine engine(kRate);
    load(engine, 7, zone_of(sine_buffer(4800, 440.0)));
    return engine;
  };
  SamplerEngine touched = make();
  SamplerEngine untouched = make();
  const std::vector<float> points{0.1f, 0.9f};
  std::vector<Region> regions{{0, 10}};
  std::optional<SampleZone> removed;
  touched.set_slot_gain(8, 0.0f);
  touched.set_slot_mute(8, true);
  touched.set_slot_solo(8, true);
  touched.set_slot_reverse(8, true);
  touched.set_slot_flip(8, true);
  touched.set_slot_loop(8, 1, 0, 10);
  touched.set_slot_fades(8, 10, 10);
  touched.set_slot_range(8, 0, 0, 0);
  touched.set_slot_channel_pair(8, 1);
  touched.set_slot_lfo_table(8, points);
  touched.set_slot_pos_env(8, points, points);
  touched.set_slot_play_params(8, SamplerPlayParams{.attack = 1.0f});
  touched.set_slot_regions(8, regions);
  touched.clear_slot(8, removed);
  // One valid index is not enough: the swap must be refused as a whole, or slot 7 would lose its
  // zone.
  touched.swap_slots(7, 8);
  touched.set_selected_slot(8);
  touched.set_arrangement_start(8, 5);
  // The refused calls leave the caller's objects alone too: the region list is not exchanged and
  // removed stays empty. The final render against an untouched twin catches changes the getters do
  // not show.
  EXPECT_EQ(regions.size(), 1u);
  EXPECT_FALSE(removed.has_value());
  EXPECT_EQ(touched.selected_slot(), 7u);
  ASSERT_TRUE(touched.note_on(60, 100).has_value());
  ASSERT_TRUE(untouched.note_on(60, 100).has_value());
  EXPECT_EQ(render(touched, 2400), render(untouched, 2400));
}

TEST(SamplerSlots, ClearingAndMutingSilenceTheSlotsVoices) {
  SamplerEngine engine(kRate);
  load(engine, 0, zone_of(constant_buffer(48000, 0.3f)));
  load(engine, 1, zone_of(constant_buffer(48000, 0.3f)));
  ASSERT_TRUE(engine.note_on(60, 127).has_value());
  EXPECT_EQ(engine.active_voice_count(), 2u);
  // Muting ends the slot's voices at once, unlike a solo elsewhere, which only holds them.
  // Clearing also ends them and hands the zone back through removed.
  engine.set_slot_mute(0, true);
  EXPECT_EQ(voices_of_slot(engine, 0), 0u);
  std::optional<SampleZone> removed;
  engine.clear_slot(1, removed);
  EXPECT_EQ(engine.active_voice_count(), 0u);
  EXPECT_TRUE(removed.has_value());
}

}  // namespace
}  // namespace quillmar::synth_sampler
