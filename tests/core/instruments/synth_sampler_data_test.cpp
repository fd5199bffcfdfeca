// The sampler's records: zone validation, parameter sanitising, tables, the buffer's reads
// and peak columns, and the status snapshot of loaded, empty and remembered slots.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/core/instruments/sampler_fixture.h"

namespace quillmar::synth_sampler {
namespace {

using namespace quillmar::synth_sampler::testing;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

struct ValidationCase {
  std::string name;
  std::function<void(SampleZone&)> change;
  std::string message;  // empty: accepted
};

// Each row damages a valid zone of ten frames, and where several rules are broken the first in the
// order is reported. Emptying the buffer also leaves the range 0..10 past the data, yet the empty
// buffer is named. Fades are measured against the range, not the whole sample: with range 2..10,
// fade_out 9 is more than its 8 frames. Fades of 10 and 1 pass singly but add up to 11. Ends are
// exclusive, so a loop ending at 10 fits.
TEST(SampleZoneValidation, MessagesInTheirOrder) {
  const std::vector<ValidationCase> cases = {
      {"empty buffer", [](SampleZone& z) { z.buffer = buffer_of({}); }, "不能添加空采样 zone"},
      {"equal bounds", [](SampleZone& z) { z.region_start = z.region_end = 5; }, "采样 zone 区域无效：5..5（样本长度 10）"},
      {"end past the data", [](SampleZone& z) { z.region_end = 11; }, "采样 zone 区域无效：0..11（样本长度 10）"},
      {"notes reversed", [](SampleZone& z) { z.low_note = 70; z.high_note = 60; }, "采样 zone 音符范围无效：70..60"},
      {"gain not finite", [](SampleZone& z) { z.gain = kNan; }, "采样 zone gain 必须是有限数字"},
      {"fade in exceeds", [](SampleZone& z) { z.fade_in = 11; }, "采样 zone fade 超出区域长度"},
      {"fade out exceeds", [](SampleZone& z) { z.region_start = 2; z.fade_out = 9; }, "采样 zone fade 超出区域长度"},
      {"fades overlap", [](SampleZone& z) { z.fade_in = 10; z.fade_out = 1; }, "采样 zone fade in/out 重叠超出区域"},
      {"fade in the whole range", [](SampleZone& z) { z.fade_in = 10; }, ""},
      {"loop mode 1, empty loop", [](SampleZone& z) { z.loop_mode = 1; z.loop_start = z.loop_end = 0; }, "采样 zone 循环区域无效：0..0（区域 0..10）"},
      {"loop mode 2, loop past the range", [](SampleZone& z) { z.region_end = 8; z.loop_mode = 2; z.loop_start = 2; z.loop_end = 9; }, "采样 zone 循环区域无效：2..9（区域 0..8）"},
      {"loop mode 1, loop before the range", [](SampleZone& z) { z.region_start = 3; z.loop_mode = 1; z.loop_start = 2; z.loop_end = 6; }, "采样 zone 循环区域无效：2..6（区域 3..10）"},
      {"loop mode 0 is not checked", [](SampleZone& z) { z.loop_start = 7; z.loop_end = 3; }, ""},
      {"loop mode 1, loop inside", [](SampleZone& z) { z.loop_mode = 1; z.loop_start = 2; z.loop_end = 10; }, ""},
      {"NaN in the first channel", [](SampleZone& z) {
         std::vector<float> left(10, 0.1f);
         left[3] = kNan;
         z.buffer = buffer_of(left);
       }, "采样 zone 包含非有限样本"},
      {"NaN in the right channel", [](SampleZone& z) {
         // The change goes into a copy of the buffer, which then replaces the zone's pointer. The
         // left channel stays finite, so this row differs from the one before in where the NaN
         // sits.
         auto buffer = std::make_shared<SampleBuffer>(*z.buffer);
         buffer->right = std::vector<float>(10, 0.1f);
         (*buffer->right)[4] = kNan;
         z.buffer = buffer;
       }, ""},
  };
  for (const auto& c : cases) {
    SampleZone zone = zone_of(constant_buffer(10, 0.1f));
    c.change(zone);
    const auto result = zone.validate();
    if (c.message.empty()) {
      // GoogleTest evaluates the streamed text only when the check fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message(), c.message) << c.name;
    }
  }
}

TEST(SamplerEngineSlots, RefusedZoneLeavesTheSlotAndTheCallerKeepsIt) {
  SamplerEngine engine(kRate);
  load(engine, 0, zone_of(constant_buffer(10, 0.1f)));
  SampleZone bad = zone_of(constant_buffer(10, 0.1f));
  bad.name = "bad";
  bad.region_start = bad.region_end = 5;
  std::optional<SampleZone> replaced;
  // std::move by itself moves nothing. set_slot has to check the zone before taking it, because
  // the test reads bad.name afterwards and expects it unchanged.
  const auto result = engine.set_slot(0, std::move(bad), replaced);
  EXPECT_EQ(result.error().message(), "采样 zone 区域无效：5..5（样本长度 10）");
  EXPECT_EQ(engine.zones()[0]->name, "zone");
  EXPECT_EQ(bad.name, "bad");
  EXPECT_FALSE(replaced.has_value());
  EXPECT_EQ(engine.set_slot(8, zone_of(constant_buffer(10, 0.1f)), replaced).error().message(), "采样槽位超出范围：8");
  // An accepted zone hands the one it replaces back.
  auto next = zone_of(constant_buffer(10, 0.2f));
  next.name = "next";
  // On success the result holds the slot number, and the zone that was there goes into replaced,
  // so the caller decides when its memory is released.
  EXPECT_EQ(*engine.set_slot(0, std::move(next), replaced), 0u);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->name, "zone");
  EXPECT_EQ(engine.zones()[0]->name, "next");
}

struct SanitizeCase {
  std::string name;
  std::function<void(SamplerPlayParams&)> set;
  std::function<float(const SamplerPlayParams&)> read;
  float expected;
};

// Values that are not finite get a fallback for their field, such as 20 Hz for the highpass and
// 20000 Hz for the lowpass; an infinite grain length becomes 0 and not the limit 0.5. Finite
// values move to the nearest limit. Random pitch differs: its sign is dropped first, so −250
// becomes 100 and −30 becomes 30, while fine cents keep theirs and −300 becomes −100.
TEST(SamplerPlayParams, SanitizedBringsEveryFieldIntoRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<SanitizeCase> cases = {
      {"highpass NaN", [](SamplerPlayParams& p) { p.highpass_hz = kNan; }, [](const SamplerPlayParams& p) { return p.highpass_hz; }, 20.0f},
      {"lowpass NaN", [](SamplerPlayParams& p) { p.lowpass_hz = kNan; }, [](const SamplerPlayParams& p) { return p.lowpass_hz; }, 20000.0f},
      {"time stretch NaN", [](SamplerPlayParams& p) { p.time_stretch = kNan; }, [](const SamplerPlayParams& p) { return p.time_stretch; }, 1.0f},
      {"time stretch 9", [](SamplerPlayParams& p) { p.time_stretch = 9.0f; }, [](const SamplerPlayParams& p) { return p.time_stretch; }, 4.0f},
      {"random pitch −250", [](SamplerPlayParams& p) { p.random_pitch_cents = -250.0f; }, [](const SamplerPlayParams& p) { return p.random_pitch_cents; }, 100.0f},
      {"random pitch −30", [](SamplerPlayParams& p) { p.random_pitch_cents = -30.0f; }, [](const SamplerPlayParams& p) { return p.random_pitch_cents; }, 30.0f},
      {"octave −9", [](SamplerPlayParams& p) { p.octave = -9; }, [](const SamplerPlayParams& p) { return float(p.octave); }, -4.0f},
      {"semitone 20", [](SamplerPlayParams& p) { p.semitone = 20; }, [](const SamplerPlayParams& p) { return float(p.semitone); }, 12.0f},
      {"grain seconds 3", [](SamplerPlayParams& p) { p.grain_seconds = 3.0f; }, [](const SamplerPlayParams& p) { return p.grain_seconds; }, 0.5f},
      {"grain seconds infinite", [&](SamplerPlayParams& p) { p.grain_seconds = inf; }, [](const SamplerPlayParams& p) { return p.grain_seconds; }, 0.0f},
      {"attack 20", [](SamplerPlayParams& p) { p.attack = 20.0f; }, [](const SamplerPlayParams& p) { return p.attack; }, 8.0f},
      {"sustain NaN", [](SamplerPlayParams& p) { p.sustain = kNan; }, [](const SamplerPlayParams& p) { return p.sustain; }, 0.0f},
      {"fine cents −300", [](SamplerPlayParams& p) { p.fine_cents = -300.0f; }, [](const SamplerPlayParams& p) { return p.fine_cents; }, -100.0f},
      {"pan −infinite", [&](SamplerPlayParams& p) { p.pan = -inf; }, [](const SamplerPlayParams& p) { return p.pan; }, 0.0f},
      {"lfo rate 100", [](SamplerPlayParams& p) { p.lfo_rate_hz = 100.0f; }, [](const SamplerPlayParams& p) { return p.lfo_rate_hz; }, 40.0f},
      {"tone macro NaN", [](SamplerPlayParams& p) { p.tone_macro = kNan; }, [](const SamplerPlayParams& p) { return p.tone_macro; }, 0.0f},
  };
  for (const auto& c : cases) {
    SamplerPlayParams params;
    c.set(params);
    EXPECT_FLOAT_EQ(c.read(params.sanitized()), c.expected) << c.name;
  }
  SamplerPlayParams release_triggered;
  release_triggered.trigger_on_release = true;
  EXPECT_TRUE(release_triggered.sanitized().trigger_on_release);
  // A default outside its own range would be altered here and break the equality.
  EXPECT_EQ(SamplerPlayParams{}.sanitized(), SamplerPlayParams{});
}

TEST(SampleBuffer, PeakEnvelope) {
  // Peaks are magnitudes, so negative samples count by size. Frames 2 to 5 in two columns give 0.3
  // from frame 2, as frame 3 is NaN, and 0.4 from the −0.4 in frame 5.
  const auto buffer = buffer_of({0.1f, -0.9f, 0.3f, kNan, 0.2f, -0.4f, 0.5f, 0.6f, -0.7f, 0.8f});
  EXPECT_EQ(buffer->peak_envelope(20, 30, 192), std::vector<float>(192, 0.0f));
  EXPECT_EQ(buffer->peak_envelope(5, 5, 4), std::vector<float>(4, 0.0f));
  // 192 columns over 10 frames: each covers at least one frame, so none is empty.
  const auto fine = buffer->peak_envelope(0, 10, 192);
  ASSERT_EQ(fine.size(), 192u);
  EXPECT_EQ(fine[0], 0.1f);
  EXPECT_EQ(fine[191], 0.8f);
  for (std::size_t c = 0; c < fine.size(); ++c) {
    // The frame where the column starts, rounded down: column 0 starts at frame 0 and column 191
    // at 1910 / 192, which is frame 9. Columns 58 to 76 start at frame 3, the NaN, and are left
    // out of the check.
    const std::size_t frame = 10 * c / 192;
    if (frame != 3) {
      EXPECT_GT(fine[c], 0.0f) << c;
    }
  }
  // The NaN frame does not count.
  EXPECT_EQ(buffer->peak_envelope(2, 6, 2), (std::vector<float>{0.3f, 0.4f}));
  // Zero columns are treated as one, which covers all ten frames; the largest magnitude is the 0.9
  // of frame 1.
  EXPECT_EQ(buffer->peak_envelope(0, 10, 0), (std::vector<float>{0.9f}));
  // An end before the start reads to the start: nothing.
  EXPECT_EQ(buffer->peak_envelope(6, 2, 3), std::vector<float>(3, 0.0f));
}

TEST(SampleBuffer, InterpolateBoundsPairsAndFlip) {
  auto stereo = std::make_shared<SampleBuffer>();
  stereo->left = {0.0f, 1.0f, 2.0f, 3.0f};
  stereo->right = std::vector<float>{10.0f, 20.0f, 30.0f, 40.0f};
  // Positions are limited to the data: −3 reads the first frame, 99 the last, and NaN also the
  // first.
  EXPECT_EQ(stereo->interpolate(0, false, -3.0), (std::pair{0.0f, 10.0f}));
  EXPECT_EQ(stereo->interpolate(0, false, 99.0), (std::pair{3.0f, 40.0f}));
  EXPECT_EQ(stereo->interpolate(0, false, std::nan("")), (std::pair{0.0f, 10.0f}));
  // Linear interpolation between frames 1 and 2: 1 + 0.25 × 1 = 1.25 on the left and 20 + 0.25 ×
  // 10 = 22.5 on the right. The flip in the next check swaps the two results.
  EXPECT_EQ(stereo->interpolate(0, false, 1.25), (std::pair{1.25f, 22.5f}));
  EXPECT_EQ(stereo->interpolate(0, true, 1.25), (std::pair{22.5f, 1.25f}));
  // Without extra pairs every pair is the main pair.
  EXPECT_EQ(stereo->interpolate(3, false, 2.0), (std::pair{2.0f, 30.0f}));
  EXPECT_TRUE(stereo->stereo());
  EXPECT_EQ(stereo->channel_count(), 2u);

  // A one-frame right channel plays its only frame everywhere.
  auto short_right = std::make_shared<SampleBuffer>(*stereo);
  short_right->right = std::vector<float>{7.0f};
  for (double position : {0.0, 1.5, 3.0, 50.0}) EXPECT_EQ(short_right->interpolate(0, false, position).second, 7.0f);
  EXPECT_FALSE(short_right->stereo());
  EXPECT_EQ(short_right->channel_count(), 1u);

  // Mono plays on both sides; extra pairs are chosen 1-based and limited to the last.
  auto multi = std::make_shared<SampleBuffer>();
  multi->left = {1.0f, 1.0f};
  // The second extra pair has no right data, so its left plays on both sides, as the main mono
  // channel does.
  multi->extra_pairs = {{{2.0f, 2.0f}, {3.0f, 3.0f}}, {{4.0f, 4.0f}, {}}};
  EXPECT_EQ(multi->interpolate(0, false, 0.0), (std::pair{1.0f, 1.0f}));
  EXPECT_EQ(multi->interpolate(1, false, 0.0), (std::pair{2.0f, 3.0f}));
  EXPECT_EQ(multi->interpolate(2, false, 0.0), (std::pair{4.0f, 4.0f}));
  EXPECT_EQ(multi->interpolate(9, false, 0.0), (std::pair{4.0f, 4.0f}));
  // With extra pairs present, a pair counts as two channels even if its right side is empty: the
  // main pair and two extras give 3 × 2 = 6.
  EXPECT_EQ(multi->channel_count(), 6u);
  EXPECT_EQ(buffer_of({})->interpolate(0, false, 0.0), (std::pair{0.0f, 0.0f}));
}

TEST(SampleZoneTables, SettersFillTheirThirtyTwoPoints) {
  SampleZone zone = zone_of(constant_buffer(10, 0.1f));
  // The 3 is limited to 1 and the NaN becomes 0; the points the list doesn't reach come from the
  // default sine. Its 32 points are one cycle, so point 8, a quarter of the way, is 1 and point
  // 24, at three quarters, is −1.
  zone.set_lfo_table(std::vector<float>{0.5f, 3.0f, kNan});
  const Table sine = default_lfo_table();
  EXPECT_EQ(zone.lfo_table[0], 0.5f);
  EXPECT_EQ(zone.lfo_table[1], 1.0f);
  EXPECT_EQ(zone.lfo_table[2], 0.0f);
  for (std::size_t k = 3; k < kTablePoints; ++k) EXPECT_EQ(zone.lfo_table[k], sine[k]) << k;
  EXPECT_NEAR(sine[8], 1.0f, 1e-6f);
  EXPECT_NEAR(sine[24], -1.0f, 1e-6f);
  std::vector<float> forty(40, -0.25f);
  forty[35] = 0.9f;
  zone.set_lfo_table(forty);
  Table first_32{};
  first_32.fill(-0.25f);
  EXPECT_EQ(zone.lfo_table, first_32);

  // Here the neutral value is 0.5, so both the NaN and the missing points become 0.5, where the
  // LFO table used 0 for a NaN. An empty list gives a wholly neutral table.
  zone.set_pos_env(std::vector<float>{0.2f, kNan, 2.0f}, std::vector<float>{});
  EXPECT_EQ(zone.pos_env_gain[0], 0.2f);
  EXPECT_EQ(zone.pos_env_gain[1], 0.5f);
  EXPECT_EQ(zone.pos_env_gain[2], 1.0f);
  EXPECT_EQ(zone.pos_env_gain[3], 0.5f);
  EXPECT_EQ(zone.pos_env_pitch, neutral_table());
}

TEST(SamplerState, LoadedEmptyAndRememberedSlots) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(96000, 0.25f));
  // The range 48000..96000 lasts 1 second at 48000 Hz, and the arrangement start of 24000 frames
  // is 0.5 seconds. The arrangement ends after both, hence the 1.5 seconds below.
  zone.region_start = 48000;
  zone.arrangement_start = 24000;
  zone.gain = 1.5f;
  zone.play.attack = 0.3f;
  zone.low_note = 30;
  load(engine, 2, zone);
  load(engine, 5, zone_of(constant_buffer(4800, 0.1f)));
  std::optional<SampleZone> removed;
  engine.clear_slot(5, removed);
  ASSERT_TRUE(removed.has_value());

  const SamplerState state = engine.state();
  ASSERT_EQ(state.slots.size(), kSlotCount);
  EXPECT_EQ(state.loaded_slots, 1u);
  // Clearing slot 5 takes it out of the loaded count but leaves it selected.
  EXPECT_EQ(state.selected_slot, 5u);
  EXPECT_EQ(state.output_rate, 48000u);
  EXPECT_FLOAT_EQ(state.arrangement_seconds, 1.5f);
  EXPECT_FALSE(state.message.has_value());

  const auto& loaded = state.slots[2];
  EXPECT_TRUE(loaded.has_sample);
  EXPECT_EQ(loaded.slot, 2u);
  EXPECT_FLOAT_EQ(loaded.region_seconds, 1.0f);
  EXPECT_FLOAT_EQ(loaded.arrangement_start_seconds, 0.5f);
  EXPECT_EQ(loaded.region_peaks, std::vector<float>(kPeakColumns, 0.25f));
  EXPECT_EQ(loaded.full_peaks.size(), kPeakColumns);
  EXPECT_EQ(loaded.channel_count, 1u);
  // The frame count is that of the whole sample, not of the 48000 frames in the range.
  EXPECT_EQ(loaded.frame_count, 96000u);
  EXPECT_EQ(loaded.gain, 1.5f);
  EXPECT_EQ(loaded.play.attack, 0.3f);
  EXPECT_EQ(loaded.low_note, 30);

  const auto& remembered = state.slots[5];
  EXPECT_FALSE(remembered.has_sample);
  EXPECT_TRUE(remembered.remembered);
  EXPECT_EQ(remembered.frame_count, 0u);

  const auto& empty = state.slots[0];
  EXPECT_FALSE(empty.remembered);
  EXPECT_EQ(empty.root_note, 60);
  EXPECT_EQ(empty.high_note, 127);
  EXPECT_EQ(empty.gain, 1.0f);
  EXPECT_EQ(empty.pos_env_gain, std::vector<float>(kTablePoints, 0.5f));
  EXPECT_EQ(empty.play, SamplerPlayParams{});
}

TEST(SlotPlayMemory, ClearedSlotRemembersItsSettingsAndTakesChanges) {
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(constant_buffer(4800, 0.1f));
  zone.play.lowpass_hz = kNan;  // sanitised on the way into the memory
  zone.mute = true;
  zone.fade_in = 100;
  load(engine, 3, zone);
  std::optional<SampleZone> removed;
  engine.clear_slot(3, removed);
  engine.set_slot_gain(3, 1.7f);
  engine.set_slot_fades(3, 9000, 9000);  // a memory stores them unchanged
  // With no zone in the slot, the setters write to its memory. Root 200 is limited to 127, and of
  // the bounds 90 and 10 the larger ends up as the high note.
  engine.set_slot_range(3, 200, 90, 10);
  const auto& memory = engine.memories()[3];
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->play.lowpass_hz, 20000.0f);
  EXPECT_TRUE(memory->mute);
  EXPECT_EQ(memory->gain, 1.7f);
  EXPECT_EQ(memory->fade_in, 9000u);
  EXPECT_EQ(memory->root_note, 127);
  EXPECT_EQ(memory->high_note, 90);
  const auto snapshot = engine.state().slots[3];
  // For a cleared slot the status shows the remembered values, where a slot that never held a zone
  // shows the defaults.
  EXPECT_EQ(snapshot.gain, 1.7f);
  EXPECT_TRUE(snapshot.mute);
  // A new zone in the slot ends the memory.
  load(engine, 3, zone_of(constant_buffer(10, 0.1f)));
  EXPECT_FALSE(engine.memories()[3].has_value());
}

}  // namespace
}  // namespace quillmar::synth_sampler
