// The synthesizer, by short offline renders at 48 kHz: voices and their stealing, the
// envelopes, the pedal, velocity, the oscillators' corrections, the effects' neutral
// settings, pan and channel layouts, pitch, the filter's range and single parameter changes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/instruments/synth_engine.h"
#include "tests/core/instruments/instrument_test_support.h"

namespace quillmar::synth_engine {
namespace {

using instruments::testing::channel_of;
using instruments::testing::measured_frequency;
using instruments::testing::peak;

// The tests build an engine from a parameter record, send it notes or parameter changes, and
// render short blocks whose samples they compare. Envelope, filter and LFO state is read straight
// from voices(), often before a render, to tell what a call does at once from what waits for the
// next block. The oscillator functions and the free apply_param are tested without an engine.
// Samples are interleaved, so single channels are picked out before they are measured. Many
// comparisons are exact, which works because two new engines given the same calls produce the same
// samples.
constexpr float kRate = 48000.0f;

SynthEngine engine_with(const SynthParams& params = {}, std::size_t channels = 2) {
  return SynthEngine::with_params(kRate, channels, params);
}

// The engine's state carries on from call to call, so two renders in a row are two consecutive
// stretches of one signal.
std::vector<float> render(SynthEngine& engine, std::size_t frames) {
  std::vector<float> out(frames * engine.channels());
  engine.render_block(out);
  return out;
}

TEST(SynthEngine, SeventeenthNoteTakesTheOldestVoiceAndKeepsItsFilterState) {
  auto engine = engine_with();
  // Notes 40 to 55 fill voices 0 to 15 in order, with sequence numbers 1 to 16; the next note
  // therefore gets 17.
  for (std::uint8_t n = 0; n < 16; ++n) engine.note_on(static_cast<std::uint8_t>(40 + n), 100);
  render(engine, 256);
  // The oldest voice is in its release: it is taken all the same, at once.
  engine.note_off(40);
  // This is a copy, because the steal below rewrites the voice. The assertion after it makes sure
  // that the state is not zero, or a filter that had been reset would pass as one that was kept.
  const SynthFilterState before = engine.voices()[0].filter;
  ASSERT_NE(before.z1, 0.0f);
  engine.note_on(90, 100);
  const SynthVoice& stolen = engine.voices()[0];
  EXPECT_TRUE(stolen.active);
  EXPECT_EQ(stolen.note, 90);
  EXPECT_EQ(stolen.sequence, 17u);
  EXPECT_EQ(stolen.amp.stage, 1);  // attack again, not release
  EXPECT_EQ(stolen.filter.z1, before.z1);
  EXPECT_EQ(stolen.filter.z2, before.z2);
  for (std::size_t i = 1; i < kVoiceCount; ++i) EXPECT_EQ(engine.voices()[i].note, 40 + i);
  // The next steal takes the next oldest.
  engine.note_on(91, 100);
  // Voice 1 held note 41 with sequence 2, the lowest left now that voice 0 carries 17.
  EXPECT_EQ(engine.voices()[1].note, 91);
}

TEST(SynthEngine, AttackZeroStartsAtFullLevelInTheDecayStage) {
  SynthParams params;
  params.amp_attack = 0.0f;
  auto engine = engine_with(params);
  engine.note_on(60, 127);
  // Level and stage are read with no render in between, so note_on itself must set them. Stages
  // are 1 for attack, 2 for decay and 4 for release.
  EXPECT_EQ(engine.voices()[0].amp.level, 1.0f);
  EXPECT_EQ(engine.voices()[0].amp.stage, 2);
  // With an attack the note starts silent.
  auto attacked = engine_with();
  attacked.note_on(60, 127);
  EXPECT_EQ(attacked.voices()[0].amp.level, 0.0f);
  EXPECT_EQ(attacked.voices()[0].amp.stage, 1);
}

TEST(SynthEngine, SustainPedalHoldsReleasesAndForgetsANewNoteOn) {
  auto engine = engine_with();
  engine.set_midi_sustain(true);
  engine.note_on(60, 100);
  render(engine, 64);
  engine.note_off(60);
  // With the pedal down, note_off only enters the note in the held set; the envelope moves to
  // release when the pedal comes up.
  EXPECT_TRUE(engine.held_notes().test(60));
  EXPECT_NE(engine.voices()[0].amp.stage, 4);
  engine.set_midi_sustain(false);
  EXPECT_FALSE(engine.held_notes().test(60));
  EXPECT_EQ(engine.voices()[0].amp.stage, 4);

  // A new note-on of a held note leaves the held set: pedal up then releases nothing.
  auto again = engine_with();
  again.set_midi_sustain(true);
  again.note_on(62, 100);
  again.note_off(62);
  again.note_on(62, 100);
  // The second note-on took another voice, so voices 0 and 1 both sound note 62. Had the note
  // stayed in the held set, pedal up would release the key that is down again.
  EXPECT_FALSE(again.held_notes().test(62));
  again.set_midi_sustain(false);
  EXPECT_NE(again.voices()[0].amp.stage, 4);
  EXPECT_NE(again.voices()[1].amp.stage, 4);
  // Their own note-off releases both.
  again.note_off(62);
  EXPECT_EQ(again.voices()[0].amp.stage, 4);
  EXPECT_EQ(again.voices()[1].amp.stage, 4);
}

TEST(SynthEngine, VelocityGains) {
  struct Case {
    std::uint8_t velocity;
    float gain;
  };
  // The gain is the square root of velocity / 127, with the velocity first limited to 1 to 127.
  // Velocity 0 therefore sounds like 1, about 0.089, and 200 like 127; 64 gives about 0.71.
  for (const Case& c : {Case{0, std::sqrt(1.0f / 127.0f)}, Case{1, std::sqrt(1.0f / 127.0f)}, Case{127, 1.0f},
                        Case{200, 1.0f}, Case{64, std::sqrt(64.0f / 127.0f)}}) {
    auto engine = engine_with();
    engine.note_on(60, c.velocity);
    EXPECT_FLOAT_EQ(engine.voices()[0].velocity_gain, c.gain) << int(c.velocity);
  }
}

// The arguments are the waveform (0 sine, 1 saw, 2 square, 3 triangle), the phase, the increment
// and whether this is the first pass. For the square at phase 0.55 with increment 0.1, the falling
// edge at 0.5 lies half a width back: t = 0.5, the correction 2t - t² - 1 is -0.25, and taking it
// from -1 gives -0.75.
TEST(SynthOscillator, PolyBlepWidthFollowsTheIncrement) {
  // Increment 0.25: the saw's correction is 0.25 wide on both sides of the step.
  EXPECT_FLOAT_EQ(oscillator_value(1, 0.1f, 0.25f, true), (2.0f * 0.1f - 1.0f) - (2.0f * 0.4f - 0.16f - 1.0f));
  // Just before the step t is (0.9 - 1) / 0.25 = -0.4, so the correction is t² + 2t + 1 = 0.36 and
  // the plain 0.8 becomes 0.44. This mirrors phase 0.1, where -0.8 becomes -0.44. Phase 0.5 lies
  // outside both widths and stays as it is.
  EXPECT_FLOAT_EQ(oscillator_value(1, 0.9f, 0.25f, true), (2.0f * 0.9f - 1.0f) - (0.16f - 0.8f + 1.0f));
  EXPECT_FLOAT_EQ(oscillator_value(1, 0.5f, 0.25f, true), 0.0f);
  // The first pass limits the width to 0.49; the second does not.
  EXPECT_FLOAT_EQ(oscillator_value(1, 0.3f, 0.8f, true), oscillator_value(1, 0.3f, 0.49f, true));
  EXPECT_NE(oscillator_value(1, 0.3f, 0.8f, false), oscillator_value(1, 0.3f, 0.49f, false));
  // Both edges of the square are corrected; sine and triangle never are.
  EXPECT_NEAR(oscillator_value(2, 0.55f, 0.1f, true), -0.75f, 1e-5f);
  // Both phases lie within 0.4 of the wrap, where a saw would be corrected, yet the plain values
  // come out.
  EXPECT_FLOAT_EQ(oscillator_value(3, 0.0f, 0.4f, true), -1.0f);
  EXPECT_NEAR(oscillator_value(0, 0.25f, 0.4f, true), 1.0f, 1e-6f);
}

// The limit of 0.49 applies after the modulation is added and to both signs. A modulation of 2
// moves 0.1 only to 0.12, which stays below it; 30 drives 0.3 into the limit.
TEST(SynthOscillator, IncrementsAboveFortyNineHundredthsAreLimited) {
  EXPECT_FLOAT_EQ(fm_increment(0.25f, 0.0f), 0.25f);
  EXPECT_FLOAT_EQ(fm_increment(0.6f, 0.0f), 0.49f);
  EXPECT_FLOAT_EQ(fm_increment(-0.6f, 0.0f), -0.49f);
  EXPECT_FLOAT_EQ(fm_increment(0.3f, 30.0f), 0.49f);
  EXPECT_FLOAT_EQ(fm_increment(0.1f, 2.0f), 0.12f);
}

TEST(SynthEngine, AllOscillatorsOffIsSilentWhileTheVoiceHoldsItsSlot) {
  SynthParams params;
  params.oscillators[0].enabled = 0;
  // The release lasts 480 samples, so the 4800 frames rendered after the note-off run well past
  // its end.
  params.amp_release = 0.01f;
  auto engine = engine_with(params);
  engine.note_on(60, 127);
  const auto out = render(engine, 4800);
  EXPECT_EQ(peak(out), 0.0f);
  // The amplitude envelope, not the audible signal, decides when a voice is free; a silent voice
  // still takes up one of the sixteen.
  EXPECT_TRUE(engine.voices()[0].active);
  engine.note_off(60);
  render(engine, 4800);
  EXPECT_FALSE(engine.voices()[0].active);
}

TEST(SynthEngine, CompressorAtRatioOneLeavesTheSignalUnchanged) {
  auto reference_params = SynthParams{};
  reference_params.master = 1.0f;
  std::vector<float> reference;
  for (float threshold : {-12.0f, -60.0f, 0.0f}) {
    SynthParams params = reference_params;
    params.comp_threshold_db = threshold;
    auto engine = engine_with(params);
    engine.note_on(48, 127);
    engine.note_on(55, 127);
    const auto out = render(engine, 4800);
    // The first threshold supplies the reference and the others must match it bit for bit. The
    // peak check keeps silence from matching silence.
    if (reference.empty()) {
      reference = out;
      ASSERT_GT(peak(out), 0.05f);
    } else {
      EXPECT_EQ(out, reference) << threshold;
    }
  }
  // At ratio 4 and −60 dB the compressor does act.
  SynthParams squashed = reference_params;
  squashed.comp_threshold_db = -60.0f;
  squashed.comp_ratio = 4.0f;
  auto engine = engine_with(squashed);
  engine.note_on(48, 127);
  engine.note_on(55, 127);
  // -60 dB is an amplitude of 0.001, far under the 0.05 that the reference peak exceeds, so the
  // signal is well above the threshold.
  EXPECT_LT(peak(render(engine, 4800)), 0.5f * peak(reference));
}

TEST(SynthEngine, PanOfPlusOneOnEveryVoiceLeavesTheLeftSilent) {
  SynthParams params;
  // Rows of the matrix are sources (0 the first LFO, 2 velocity, 3 key) and columns are targets (0
  // pitch, 1 level, 2 cutoff, 5 pan).
  params.matrix[2][5] = 1.0f;  // velocity → pan; velocity 127 gives 1
  auto engine = engine_with(params);
  engine.note_on(60, 127);
  engine.note_on(64, 127);
  const auto out = render(engine, 4800);
  EXPECT_EQ(peak(channel_of(out, 2, 0)), 0.0f);
  EXPECT_GT(peak(channel_of(out, 2, 1)), 0.01f);
}

TEST(SynthEngine, ChannelLayouts) {
  SynthParams params;
  params.matrix[3][5] = -0.8f;  // key → pan: left of centre, so the sides differ
  // Every layout gets a new engine, so the renders start from the same state and can be compared
  // sample by sample.
  auto render_with = [&](std::size_t channels) {
    auto engine = engine_with(params, channels);
    engine.note_on(64, 127);
    return render(engine, 2400);
  };
  const auto stereo = render_with(2);
  const auto mono = render_with(1);
  const auto quad = render_with(4);
  const auto left = channel_of(stereo, 2, 0);
  const auto right = channel_of(stereo, 2, 1);
  ASSERT_NE(left, right);
  // Mono is the left channel alone, not a mix of both sides, and four channels repeat the left and
  // right pair.
  EXPECT_EQ(mono, left);
  EXPECT_EQ(channel_of(quad, 4, 0), left);
  EXPECT_EQ(channel_of(quad, 4, 1), right);
  EXPECT_EQ(channel_of(quad, 4, 2), left);
  EXPECT_EQ(channel_of(quad, 4, 3), right);
  // An incomplete last frame stays 0; fewer samples than channels render nothing.
  auto engine = engine_with(params, 4);
  engine.note_on(64, 127);
  render(engine, 2400);
  // Ten samples hold two whole frames of four channels, so samples 8 and 9 are left over. The fill
  // of 7 tells a sample set to 0 from one that was never written.
  std::vector<float> odd(10, 7.0f);
  engine.render_block(odd);
  EXPECT_EQ(odd[8], 0.0f);
  EXPECT_EQ(odd[9], 0.0f);
  std::vector<float> short_block(3, 7.0f);
  engine.render_block(short_block);
  EXPECT_EQ(short_block, std::vector<float>(3, 0.0f));
}

TEST(SynthEngine, SineFrequencyFollowsNoteOctaveAndDetune) {
  struct Case {
    std::uint8_t note;
    std::int8_t octave;
    float detune;
    double hz;
  };
  // The expected pitch is 440 * 2^((note - 69) / 12 + octave + cents / 1200). Note 60 at -100
  // cents gives the exponent -9/12 - 1/12 = -10/12, about 246.9 Hz.
  const Case cases[] = {
      {69, 0, 0.0f, 440.0},         {57, 0, 0.0f, 220.0},
      {69, 1, 0.0f, 880.0},         {69, 0, 1200.0f, 880.0},
      {69, -1, 700.0f, 440.0 * std::exp2(-1.0 + 7.0 / 12.0)},
      {60, 0, -100.0f, 440.0 * std::exp2(-10.0 / 12.0)},
  };
  for (const Case& c : cases) {
    SynthParams params;
    params.oscillators[0].waveform = 0;
    params.oscillators[0].octave = c.octave;
    params.oscillators[0].detune_cents = c.detune;
    params.cutoff_hz = 20000.0f;
    params.resonance = 0.0f;
    auto engine = engine_with(params);
    engine.note_on(c.note, 127);
    const auto out = render(engine, 48000);
    const auto left = channel_of(out, 2, 0);
    // The first 4800 frames, a tenth of a second, are left out so that the start of the note does
    // not disturb the measurement. The tolerance of 0.2 % is about 3.5 cents.
    const double hz = measured_frequency(std::span<const float>(left).subspan(4800), kRate);
    EXPECT_NEAR(hz, c.hz, c.hz * 0.002) << int(c.note) << " " << int(c.octave) << " " << c.detune;
  }
}

TEST(SynthEngine, FilterCutoffIsClampedToTwentyHertzAndNineTwentiethsOfTheRate) {
  auto render_cutoff = [](float cutoff) {
    SynthParams params;
    params.cutoff_hz = cutoff;  // set directly, past the parameter range
    params.oscillators[0].waveform = 1;
    auto engine = engine_with(params);
    engine.note_on(72, 127);
    return render(engine, 2400);
  };
  // The upper limit is 0.45 * 48000 = 21600 Hz. The inequality at 20000 Hz shows that the clamp is
  // not already at work there, and 40 Hz does the same for the lower end.
  EXPECT_EQ(render_cutoff(30000.0f), render_cutoff(0.45f * kRate));
  EXPECT_NE(render_cutoff(20000.0f), render_cutoff(0.45f * kRate));
  EXPECT_EQ(render_cutoff(5.0f), render_cutoff(20.0f));
  EXPECT_NE(render_cutoff(40.0f), render_cutoff(20.0f));
}

struct ParamCase {
  std::string name;
  SynthParamId id;
  float value;
  std::function<float(const SynthParams&)> read;
  float expected;
};

TEST(SynthParamChange, ConvertsEachValue) {
  const float nan = std::nanf("");
  // Plain ranges are clamped, but a waveform past the last one becomes 0 instead: 7 gives 0, not
  // 3. Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, and an octave is rounded
  // before it is clamped: 7.6 becomes 8, then 4. A value that is not a number leaves what a fresh
  // record holds, as 2400 for the cutoff.
  const std::vector<ParamCase> cases = {
      {"level mirrors oscillator 1", {SynthParam::Level}, 0.3f, [](const SynthParams& p) { return p.oscillators[0].level; }, 0.3f},
      {"level clamped", {SynthParam::Level}, 4.0f, [](const SynthParams& p) { return p.level; }, 1.0f},
      {"oscillator 1 level mirrors level", {SynthParam::OscillatorLevel, 0}, 0.4f, [](const SynthParams& p) { return p.level; }, 0.4f},
      {"oscillator 2 level leaves level", {SynthParam::OscillatorLevel, 1}, 0.4f, [](const SynthParams& p) { return p.level; }, 0.55f},
      {"waveform rounds", {SynthParam::Waveform}, 2.5f, [](const SynthParams& p) { return float(p.oscillators[0].waveform); }, 3.0f},
      {"waveform beyond 3 is 0", {SynthParam::Waveform}, 7.0f, [](const SynthParams& p) { return float(p.waveform); }, 0.0f},
      {"oscillator 1 waveform mirrors", {SynthParam::OscillatorWaveform, 0}, 2.0f, [](const SynthParams& p) { return float(p.waveform); }, 2.0f},
      {"lfo waveform 4.4", {SynthParam::Lfo1Waveform}, 4.4f, [](const SynthParams& p) { return float(p.lfo1_waveform); }, 4.0f},
      {"lfo waveform 5", {SynthParam::Lfo2Waveform}, 5.0f, [](const SynthParams& p) { return float(p.lfo2_waveform); }, 0.0f},
      {"filter type 300", {SynthParam::FilterType}, 300.0f, [](const SynthParams& p) { return float(p.filter_type); }, 0.0f},
      {"cutoff", {SynthParam::CutoffHz}, 5.0f, [](const SynthParams& p) { return p.cutoff_hz; }, 20.0f},
      {"cutoff not a number", {SynthParam::CutoffHz}, nan, [](const SynthParams& p) { return p.cutoff_hz; }, 2400.0f},
      {"resonance", {SynthParam::Resonance}, 1.0f, [](const SynthParams& p) { return p.resonance; }, 0.98f},
      {"delay time", {SynthParam::DelayTime}, 0.0f, [](const SynthParams& p) { return p.delay_time; }, 0.001f},
      {"comp ratio", {SynthParam::CompRatio}, 0.2f, [](const SynthParams& p) { return p.comp_ratio; }, 1.0f},
      {"chorus depth", {SynthParam::ChorusDepth}, 0.5f, [](const SynthParams& p) { return p.chorus_depth; }, 0.03f},
      {"matrix lfo → pitch", {SynthParam::MatrixLfo1Pitch}, -3.0f, [](const SynthParams& p) { return p.matrix[0][0]; }, -1.0f},
      {"matrix velocity → level", {SynthParam::MatrixVelocityLevel}, 0.5f, [](const SynthParams& p) { return p.matrix[2][1]; }, 0.5f},
      {"matrix key → cutoff", {SynthParam::MatrixKeyCutoff}, 0.25f, [](const SynthParams& p) { return p.matrix[3][2]; }, 0.25f},
      {"oscillator enabled at 0.5", {SynthParam::OscillatorEnabled, 2}, 0.5f, [](const SynthParams& p) { return float(p.oscillators[2].enabled); }, 1.0f},
      {"oscillator disabled below", {SynthParam::OscillatorEnabled, 0}, 0.49f, [](const SynthParams& p) { return float(p.oscillators[0].enabled); }, 0.0f},
      {"octave rounds and clamps", {SynthParam::OscillatorOctave, 3}, 7.6f, [](const SynthParams& p) { return float(p.oscillators[3].octave); }, 4.0f},
      {"octave −2.5", {SynthParam::OscillatorOctave, 1}, -2.5f, [](const SynthParams& p) { return float(p.oscillators[1].octave); }, -3.0f},
      {"detune", {SynthParam::OscillatorDetuneCents, 1}, -5000.0f, [](const SynthParams& p) { return p.oscillators[1].detune_cents; }, -1200.0f},
      {"oscillator index 4 changes nothing", {SynthParam::OscillatorLevel, 4}, 0.9f, [](const SynthParams& p) { return p.oscillators[3].level; }, 0.0f},
      {"fm cell", {SynthParam::Fm, 1, 2}, 0.7f, [](const SynthParams& p) { return p.fm[1][2]; }, 0.7f},
      {"fm target 4 changes nothing", {SynthParam::Fm, 1, 4}, 0.7f, [](const SynthParams& p) { return p.fm[1][3]; }, 0.0f},
      {"env2 amount", {SynthParam::Env2ToCutoff}, 2.0f, [](const SynthParams& p) { return p.env2_to_cutoff; }, 1.0f},
      {"lfo2 rate", {SynthParam::Lfo2Rate}, 0.0f, [](const SynthParams& p) { return p.lfo2_rate; }, 0.01f},
      {"master not a number", {SynthParam::Master}, nan, [](const SynthParams& p) { return p.master; }, 0.22f},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps one change from reaching the next, and the expected value
    // of a change that does nothing is simply the default.
    SynthParams params;
    apply_param(params, c.id, c.value);
    EXPECT_FLOAT_EQ(c.read(params), c.expected) << c.name;
  }
}

TEST(SynthParamChange, EnvelopeAndFilterSettingsReachSoundingVoicesAtTheNextBlock) {
  auto engine = engine_with();
  engine.note_on(60, 127);
  render(engine, 256);
  const float b0 = engine.voices()[0].filter.b0;
  engine.apply_param({SynthParam::AmpDecay}, 1.0f);
  engine.apply_param({SynthParam::CutoffHz}, 800.0f);
  // Until the next block the voice still runs on the old decay of 0.25 s, 12000 samples; the
  // render then brings it to 48000.
  EXPECT_FLOAT_EQ(engine.voices()[0].amp.decay_len, 0.25f * kRate);
  render(engine, 256);
  EXPECT_FLOAT_EQ(engine.voices()[0].amp.decay_len, 1.0f * kRate);
  EXPECT_NE(engine.voices()[0].filter.b0, b0);
  // A release takes the release time current at its note-off.
  engine.apply_param({SynthParam::AmpRelease}, 2.0f);
  engine.note_off(60);
  // Unlike the decay, this is in place right after the note-off, with no render. The step is the
  // current level divided by 96000 samples, so the release falls in a straight line from wherever
  // the envelope stands.
  EXPECT_FLOAT_EQ(engine.voices()[0].amp.release_len, 2.0f * kRate);
  EXPECT_FLOAT_EQ(engine.voices()[0].amp.release_step, engine.voices()[0].amp.level / (2.0f * kRate));
}

TEST(SynthEngine, DelayAloneReplaysTheDrySignalItsTimeLater) {
  auto render_with = [](float mix, float feedback) {
    SynthParams params;
    params.delay_time = 0.01f;  // 480 samples
    params.delay_mix = mix;
    params.delay_feedback = feedback;
    auto engine = engine_with(params, 1);
    engine.note_on(60, 127);
    return render(engine, 2400);
  };
  const auto dry = render_with(0.0f, 0.0f);
  const auto wet = render_with(1.0f, 0.0f);
  // At full mix no dry signal passes, so the output is exactly 0 until the first 480 samples have
  // gone through the delay.
  for (std::size_t n = 0; n < 480; ++n) ASSERT_EQ(wet[n], 0.0f) << n;
  for (std::size_t n = 480; n < wet.size(); ++n) ASSERT_EQ(wet[n], dry[n - 480]) << n;
  // With feedback every echo comes back at half the level of the one before.
  const auto fed = render_with(1.0f, 0.5f);
  for (std::size_t n = 0; n < fed.size(); ++n) {
    float expected = 0.0f;
    float level = 1.0f;
    // This adds up the echoes that have arrived by sample n. For n = 1000 they are dry[520] at
    // level 1 and dry[40] at 0.5; the next would need 1440 samples, and the loop's bound also
    // keeps the unsigned index from wrapping. Rounding may differ from the engine's running sum,
    // hence the small tolerance.
    for (std::size_t back = 480; back <= n; back += 480, level *= 0.5f) expected += level * dry[n - back];
    ASSERT_NEAR(fed[n], expected, 1e-6f) << n;
  }
}

TEST(SynthEngine, SampleAndHoldLfoStartsFromItsSeedAndRepeats) {
  SynthParams params;
  params.lfo1_waveform = 4;
  params.matrix[0][0] = 0.5f;
  auto first = engine_with(params);
  auto second = engine_with(params);
  first.note_on(60, 100);
  second.note_on(60, 100);
  // The value is read before any render, so note_on already draws the first one. Two separate
  // engines must draw the same, which rules out a random state that they share.
  const float held = first.voices()[0].lfos[0].held;
  EXPECT_GE(held, -1.0f);
  EXPECT_LE(held, 1.0f);
  EXPECT_EQ(held, second.voices()[0].lfos[0].held);
  EXPECT_EQ(render(first, 9600), render(second, 9600));
}

}  // namespace
}  // namespace quillmar::synth_engine
