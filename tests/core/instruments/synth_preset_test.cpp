// Whole-instrument presets: the version check, the repair of every kind of field, and the
// preset a stream builds from its parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/instruments/synth_engine.h"

namespace quillmar::synth_engine {
namespace {

TEST(SynthPreset, VersionOtherThanOneIsRefusedAndChangesNothing) {
  auto engine = SynthEngine::with_params(48000.0f, 2, SynthParams{});
  // This value is set by hand after construction. If the refused preset, which is built from
  // defaults, were written to the engine, 900 would be replaced.
  engine.params.cutoff_hz = 900.0f;
  SynthPreset preset = SynthPreset::from_params(SynthParams{});
  preset.version = 2;
  const auto loaded = engine.load_preset(preset);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "不支持的合成器 preset 版本：2（当前支持 1）");
  EXPECT_EQ(engine.params.cutoff_hz, 900.0f);
  preset.version = 0;
  // into_params consumes the preset, so it is moved in, and the preset is not used again after
  // this. The error here is the plain text, while load_preset gives an error object with a
  // message().
  EXPECT_EQ(std::move(preset).into_params().error(), "不支持的合成器 preset 版本：0（当前支持 1）");
}

// One damaged field: set writes the bad value into a preset, and read takes the same field from
// the converted parameters. Whole-number fields are cast to float so that one read type serves the
// table; the values are small enough to stay exact.
struct ConversionCase {
  std::string name;
  std::function<void(SynthPreset&)> set;
  std::function<float(const SynthParams&)> read;
  float expected;
};

// The rows show three kinds of repair. A value that is not finite gets a fallback chosen for its
// field, even if it is infinite: resonance becomes 0.2, not the upper limit 0.98. A finite value
// outside the range moves to the nearest limit, as cutoff 30000 does to 20000. An unknown waveform
// or filter type becomes 0. Similar fields can differ in range: 4 is replaced as an oscillator
// waveform but kept for the second LFO. The oscillator's enabled value is not repaired, so 7 comes
// through.
TEST(SynthPreset, ConvertsEveryFieldIntoItsRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The rows that use nan or inf capture them by reference. Both are declared before the table and
  // so outlive the lambdas stored in it.
  const std::vector<ConversionCase> cases = {
      {"cutoff NaN", [&](SynthPreset& p) { p.cutoff_hz = nan; }, [](const SynthParams& p) { return p.cutoff_hz; }, 2400.0f},
      {"cutoff 30000", [](SynthPreset& p) { p.cutoff_hz = 30000.0f; }, [](const SynthParams& p) { return p.cutoff_hz; }, 20000.0f},
      {"oscillator octave −7", [](SynthPreset& p) { p.oscillators[1].octave = -7; }, [](const SynthParams& p) { return float(p.oscillators[1].octave); }, -4.0f},
      {"oscillator waveform 4", [](SynthPreset& p) { p.oscillators[2].waveform = 4; }, [](const SynthParams& p) { return float(p.oscillators[2].waveform); }, 0.0f},
      {"oscillator level NaN", [&](SynthPreset& p) { p.oscillators[0].level = nan; }, [](const SynthParams& p) { return p.oscillators[0].level; }, 0.0f},
      {"oscillator detune infinite", [&](SynthPreset& p) { p.oscillators[3].detune_cents = inf; }, [](const SynthParams& p) { return p.oscillators[3].detune_cents; }, 0.0f},
      {"oscillator enabled copied", [](SynthPreset& p) { p.oscillators[3].enabled = 7; }, [](const SynthParams& p) { return float(p.oscillators[3].enabled); }, 7.0f},
      {"filter type 9", [](SynthPreset& p) { p.filter_type = 9; }, [](const SynthParams& p) { return float(p.filter_type); }, 0.0f},
      {"waveform 3 kept", [](SynthPreset& p) { p.waveform = 3; }, [](const SynthParams& p) { return float(p.waveform); }, 3.0f},
      {"lfo1 waveform 5", [](SynthPreset& p) { p.lfo1_waveform = 5; }, [](const SynthParams& p) { return float(p.lfo1_waveform); }, 0.0f},
      {"lfo2 waveform 4 kept", [](SynthPreset& p) { p.lfo2_waveform = 4; }, [](const SynthParams& p) { return float(p.lfo2_waveform); }, 4.0f},
      {"level NaN", [&](SynthPreset& p) { p.level = nan; }, [](const SynthParams& p) { return p.level; }, 0.55f},
      {"resonance infinite", [&](SynthPreset& p) { p.resonance = inf; }, [](const SynthParams& p) { return p.resonance; }, 0.2f},
      {"resonance 2", [](SynthPreset& p) { p.resonance = 2.0f; }, [](const SynthParams& p) { return p.resonance; }, 0.98f},
      {"attack −1", [](SynthPreset& p) { p.amp_attack = -1.0f; }, [](const SynthParams& p) { return p.amp_attack; }, 0.0f},
      {"sustain NaN", [&](SynthPreset& p) { p.amp_sustain = nan; }, [](const SynthParams& p) { return p.amp_sustain; }, 0.72f},
      {"release 99", [](SynthPreset& p) { p.amp_release = 99.0f; }, [](const SynthParams& p) { return p.amp_release; }, 10.0f},
      {"master NaN", [&](SynthPreset& p) { p.master = nan; }, [](const SynthParams& p) { return p.master; }, 0.22f},
      {"lfo1 rate 0", [](SynthPreset& p) { p.lfo1_rate = 0.0f; }, [](const SynthParams& p) { return p.lfo1_rate; }, 0.01f},
      {"matrix cell 3", [](SynthPreset& p) { p.matrix[1][6] = 3.0f; }, [](const SynthParams& p) { return p.matrix[1][6]; }, 1.0f},
      {"matrix cell NaN", [&](SynthPreset& p) { p.matrix[3][0] = nan; }, [](const SynthParams& p) { return p.matrix[3][0]; }, 0.0f},
      {"drive 0", [](SynthPreset& p) { p.drive = 0.0f; }, [](const SynthParams& p) { return p.drive; }, 1.0f},
      {"delay time NaN", [&](SynthPreset& p) { p.delay_time = nan; }, [](const SynthParams& p) { return p.delay_time; }, 0.25f},
      {"delay feedback 1", [](SynthPreset& p) { p.delay_feedback = 1.0f; }, [](const SynthParams& p) { return p.delay_feedback; }, 0.95f},
      {"threshold −100", [](SynthPreset& p) { p.comp_threshold_db = -100.0f; }, [](const SynthParams& p) { return p.comp_threshold_db; }, -60.0f},
      {"threshold NaN", [&](SynthPreset& p) { p.comp_threshold_db = nan; }, [](const SynthParams& p) { return p.comp_threshold_db; }, -12.0f},
      {"ratio 50", [](SynthPreset& p) { p.comp_ratio = 50.0f; }, [](const SynthParams& p) { return p.comp_ratio; }, 20.0f},
      {"reverb size 0", [](SynthPreset& p) { p.reverb_size = 0.0f; }, [](const SynthParams& p) { return p.reverb_size; }, 0.1f},
      {"reverb size NaN", [&](SynthPreset& p) { p.reverb_size = nan; }, [](const SynthParams& p) { return p.reverb_size; }, 0.5f},
      {"chorus rate 10", [](SynthPreset& p) { p.chorus_rate = 10.0f; }, [](const SynthParams& p) { return p.chorus_rate; }, 5.0f},
      {"chorus depth NaN", [&](SynthPreset& p) { p.chorus_depth = nan; }, [](const SynthParams& p) { return p.chorus_depth; }, 0.008f},
      {"fm cell −infinite", [&](SynthPreset& p) { p.fm[2][1] = -inf; }, [](const SynthParams& p) { return p.fm[2][1]; }, 0.0f},
      {"fm cell −2", [](SynthPreset& p) { p.fm[0][3] = -2.0f; }, [](const SynthParams& p) { return p.fm[0][3]; }, -1.0f},
      {"env2 attack NaN", [&](SynthPreset& p) { p.env2_attack = nan; }, [](const SynthParams& p) { return p.env2_attack; }, 0.01f},
      {"env2 sustain 3", [](SynthPreset& p) { p.env2_sustain = 3.0f; }, [](const SynthParams& p) { return p.env2_sustain; }, 1.0f},
      {"env2 release NaN", [&](SynthPreset& p) { p.env2_release = nan; }, [](const SynthParams& p) { return p.env2_release; }, 0.35f},
      {"lfo2 rate NaN", [&](SynthPreset& p) { p.lfo2_rate = nan; }, [](const SynthParams& p) { return p.lfo2_rate; }, 0.35f},
      {"lfo2 amount 5", [](SynthPreset& p) { p.lfo2_to_cutoff = 5.0f; }, [](const SynthParams& p) { return p.lfo2_to_cutoff; }, 1.0f},
  };
  for (const auto& c : cases) {
    // Each case starts from a new default preset, so just one field is damaged and nothing carries
    // over from one row to the next.
    SynthPreset preset = SynthPreset::from_params(SynthParams{});
    c.set(preset);
    auto params = std::move(preset).into_params();
    // A damaged field doesn't make the conversion fail, while a wrong version does, as the test
    // above shows. Stopping here matters because the next check dereferences the result.
    ASSERT_TRUE(params.has_value()) << c.name;
    // A NaN left in place would fail this comparison, because NaN equals nothing, itself included.
    EXPECT_FLOAT_EQ(c.read(*params), c.expected) << c.name;
  }
}

TEST(SynthPreset, BuiltFromParametersCarriesEverythingAndNoSamplerSlots) {
  SynthParams params;
  params.cutoff_hz = 1234.0f;
  params.fm[1][2] = 0.5f;
  params.oscillators[3] = {0.25f, 7.0f, -2, 2, 1};
  const SynthPreset preset = SynthPreset::from_params(params);
  EXPECT_TRUE(preset.sampler_slots.empty());
  EXPECT_EQ(preset.version, 1u);
  // The preset is viewed as its SynthParams base, so the comparison covers the parameters and
  // leaves out the sampler slots, which are checked separately above.
  EXPECT_EQ(static_cast<const SynthParams&>(preset), params);
  // The defaults survive a round trip unchanged.
  EXPECT_EQ(*SynthPreset::from_params(SynthParams{}).into_params(), SynthParams{});
}

TEST(SynthPreset, SamplerSlotsAreCarriedButOnlyTheSynthesizerPartLoads) {
  auto engine = SynthEngine::with_params(48000.0f, 2, SynthParams{});
  SynthPreset preset = SynthPreset::from_params(SynthParams{});
  preset.sampler_slots.resize(3);
  preset.master = 0.9f;
  ASSERT_TRUE(engine.load_preset(preset).has_value());
  // The sampler slots don't stop the load from succeeding, and the changed master value shows that
  // the synthesizer part reached the engine.
  EXPECT_EQ(engine.params.master, 0.9f);
  // The preset was passed without a move, so its three slots must still be there after the load.
  EXPECT_EQ(preset.sampler_slots.size(), 3u);
}

}  // namespace
}  // namespace quillmar::synth_engine
