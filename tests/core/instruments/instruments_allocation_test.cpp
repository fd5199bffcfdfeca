// The engines on the audio thread allocate and free nothing: every render call, and every
// command the mixer applies between blocks, runs under the allocation counter. What the
// engines let go of comes back to the test, which releases it after the counter's scope.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/instruments/synth_engine.h"
#include "core/instruments/synth_sampler.h"
#include "core/instruments/synth_spectral.h"
#include "tests/core/instruments/sampler_fixture.h"
#include "tests/support/allocation_counter.h"

namespace quillmar::instruments {
namespace {

using quillmar::testing::AllocationCount;

// Each test builds its engines, records and output block first, then opens an AllocationCount and
// runs a fixed sequence of calls under it. The counts are read at the end, while the counter is
// still open, so the expectations on the way run under it too. Whatever an engine hands back goes
// into locals declared before the counter. C++ destroys locals in reverse order, so the counter
// closes before those are freed. The first test checks the counter itself with a plain delete.
TEST(InstrumentsAllocation, CounterSeesFrees) {
  auto* boxed = new int(3);
  AllocationCount counter;
  delete boxed;
#if !defined(__SANITIZE_ADDRESS__)
  // With the address sanitizer this expectation is compiled out, and the delete runs unchecked.
  EXPECT_EQ(counter.frees(), 1u);
#endif
}

TEST(InstrumentsAllocation, SynthesizerRendersAndTakesChangesWithoutAllocating) {
  synth_engine::SynthParams params;
  for (auto& osc : params.oscillators) osc = {0.5f, 5.0f, 0, 2, 1};
  // The three cells chain the oscillators 0 to 1 to 2 to 3, so every link of the modulation path
  // is busy.
  params.fm[0][1] = params.fm[1][2] = params.fm[2][3] = 0.4f;
  params.matrix[0][2] = 0.3f;
  params.env2_to_cutoff = 0.5f;
  params.drive_mix = params.delay_mix = params.reverb_mix = params.chorus_mix = 0.3f;
  params.comp_ratio = 4.0f;
  auto engine = synth_engine::SynthEngine::with_params(48000.0f, 2, params);
  synth_engine::SynthPreset preset = synth_engine::SynthPreset::from_params(params);
  preset.sampler_slots.resize(4);
  synth_engine::SynthPreset old_version = preset;
  // Version 2 makes load_preset refuse the record, so the error path is counted as well as the
  // successful load.
  old_version.version = 2;
  std::vector<float> block(1024);

  AllocationCount counter;
  for (int round = 0; round < 40; ++round) {
    engine.note_on(static_cast<std::uint8_t>(30 + round), 100);  // past 16 the oldest are stolen
    engine.set_midi_sustain(round % 5 == 0);
    engine.apply_param({synth_engine::SynthParam::CutoffHz}, 200.0f + 50.0f * float(round));
    engine.apply_param({synth_engine::SynthParam::Fm, 1, 3}, 0.1f);
    engine.render_block(block);
    // Round 0 releases note 28, which was never struck; round 3 releases 31, struck two rounds
    // before. In round 15 the pedal is down, so the release of note 43 waits for the pedal.
    if (round % 3 == 0) engine.note_off(static_cast<std::uint8_t>(30 + round - 2));
  }
  EXPECT_TRUE(engine.load_preset(preset).has_value());
  EXPECT_FALSE(engine.load_preset(old_version).has_value());
  engine.render_block(block);
  engine.all_notes_off();
  engine.render_block(block);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
}

TEST(InstrumentsAllocation, SamplerRendersAndSwapsRecordsWithoutAllocating) {
  using namespace quillmar::synth_sampler;
  using namespace quillmar::synth_sampler::testing;
  SamplerEngine engine(kRate);
  SampleZone zone = zone_of(sine_buffer(48000, 220.0));
  // A name this long lives on the heap, so copying or dropping a record inside the scope would
  // show in the counts.
  zone.name = "a name longer than the short-string buffer";
  zone.play.time_stretch = 1.5f;
  zone.play.grain_jitter = 0.3f;
  zone.play.lowpass_hz = 3000.0f;
  zone.play.highpass_hz = 100.0f;
  zone.play.lfo_depth = 0.5f;
  zone.play.lfo_to_cutoff = 0.5f;
  zone.play.release = 0.05f;
  zone.loop_mode = 2;
  zone.loop_start = 1000;
  zone.loop_end = 20000;
  zone.set_pos_env(std::vector<float>{0.2f, 0.8f}, std::vector<float>{0.4f, 0.6f});
  load(engine, 0, zone);
  std::vector<SampleZone> incoming(6, zone);
  std::vector<std::optional<SampleZone>> replaced(6);
  std::optional<SampleZone> removed;
  SampleZone refused = zone;
  // An empty region is what makes set_slot refuse this record.
  refused.region_end = refused.region_start;
  std::optional<SampleZone> not_replaced;
  std::vector<Region> regions{{0, 4000}, {8000, 16000}, {20000, 30000}};
  Zones all{};
  all[3] = zone;
  const std::vector<float> points{0.1f, -0.2f, 0.3f};
  std::vector<float> block(1024);

  AllocationCount counter;
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    // i runs from 0 to 5, so the records go to slots 1 to 6, while slot 0 keeps the one loaded
    // before the counter.
    EXPECT_TRUE(engine.set_slot(1 + i % 7, std::move(incoming[i]), replaced[i]).has_value());
  }
  EXPECT_FALSE(engine.set_slot(2, std::move(refused), not_replaced).has_value());
  EXPECT_FALSE(engine.set_slot(9, std::move(refused), not_replaced).has_value());
  engine.set_slot_regions(1, regions);
  for (int round = 0; round < 60; ++round) {
    (void)engine.note_on(static_cast<std::uint8_t>(40 + round % 40), 90);  // past 48 voices, steals
    EXPECT_FALSE(engine.note_on(200, 90).has_value());  // no zone reaches it
    engine.render_interleaved(block, 2);
    // This is the note struck two rounds earlier: round 4 gives 40 + 42 % 40 = 42, the note of
    // round 2. Round 0 gives 78, which is not sounding yet.
    if (round % 4 == 0) engine.note_off(static_cast<std::uint8_t>(40 + (round + 38) % 40));
    engine.set_slot_gain(2, 0.5f + 0.01f * float(round));
    engine.set_slot_lfo_table(3, points);
    engine.set_slot_pos_env(4, points, points);
    engine.set_slot_play_params(5, zone.play);
  }
  engine.swap_slots(1, 6);
  // After the swap, slot 6 holds what slot 1 held. The record moves out into removed, and the
  // fades set next meet an empty slot.
  engine.clear_slot(6, removed);
  engine.set_slot_fades(6, 10, 10);
  engine.set_midi_sustain(true);
  engine.render_interleaved(block, 2);
  engine.set_midi_sustain(false);
  engine.set_arrangement(true, 0.0);
  engine.render_interleaved(block, 4);
  engine.replace_zones(all);
  engine.render_interleaved(block, 1);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
  EXPECT_TRUE(removed.has_value());
}

TEST(InstrumentsAllocation, SpectralSourceRendersAndSwapsSourcesWithoutAllocating) {
  using namespace quillmar::synth_spectral;
  auto make_cache = [](std::size_t n, std::size_t hop) {
    auto cache = std::make_shared<SpectralCache>();
    cache->fft_size = n;
    cache->hop = hop;
    cache->sample_rate = 48000;
    cache->frames.assign(20, SpectralFrame{std::vector<float>(n / 2 + 1, 0.01f), std::vector<float>(n / 2 + 1, 0.5f)});
    return std::shared_ptr<const SpectralCache>(cache);
  };
  SpectralMorphEngine engine(48000);
  PreparedSource first = prepare_source(make_cache(1024, 256));
  PreparedSource same = prepare_source(make_cache(1024, 256));
  PreparedSource bigger = prepare_source(make_cache(2048, 512));
  auto target = make_cache(2048, 512);
  std::vector<SpectralHandBack> handed;
  // Five hand-backs follow. Without the reserve, the vector's own growth would be counted against
  // the engine.
  handed.reserve(8);
  std::vector<float> block(1024);

  AllocationCount counter;
  handed.push_back(engine.set_source_arc(std::move(first)));
  for (int i = 0; i < 300; ++i) engine.add_particle(100.0f + float(i), 0.002f, 0.0f, 0.5f);
  engine.render_interleaved_channels(block, 2);
  // This source has the same FFT size and hop as the first; the next one doubles both, from 1024
  // and 256 to 2048 and 512.
  handed.push_back(engine.set_source_arc(std::move(same)));
  engine.render_interleaved_channels(block, 2);
  handed.push_back(engine.set_source_arc(std::move(bigger)));
  handed.push_back(engine.set_target(target));
  engine.set_morph(0.5f);
  engine.set_stretch(0.7);
  engine.set_pitch(3.0f);
  for (int i = 0; i < 20; ++i) engine.render_interleaved_channels(block, 2);
  handed.push_back(engine.clear());
  engine.render_interleaved_channels(block, 4);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
  // Entry 2 came back from the change to the bigger FFT size, so it must carry the synthesis state
  // that the engine gave up.
  EXPECT_TRUE(handed[2].synthesis);
}

}  // namespace
}  // namespace quillmar::instruments
