// The kinds, the parameter table and the conventions every effect keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/native_fx/fx_node.h"
#include "tests/core/native_fx/fx_test_support.h"

namespace quillmar::native_fx {
namespace {

using namespace quillmar::native_fx::testing;

// Checks the rules that the effect kinds share, mostly by looping over the kinds rather than
// judging how one effect sounds. Two tables hold the expected identifiers, error texts and
// parameter rows, which the first tests compare with what kind_id, param_descriptors and
// find_param report. The later tests build nodes through make_node or a NativeFxSpec, write
// parameters or process blocks, and check stored values, refusals, bit-identical passthrough and
// final silence. Both tables follow enum order, because all_kinds() counts kinds up from 0, so a
// new kind needs its rows at the matching place.
struct KindRow {
  NativeFxKind kind;
  std::string_view id;
  std::string_view name;
  // Compared whole with result.error(), so a reworded message must change here as well. It is
  // empty for the gain, which accepts partial frames and so has no refusal to match.
  std::string_view block_error;
};

const KindRow kKindRows[] = {
    {NativeFxKind::Gain, "gain", "Gain", ""},
    {NativeFxKind::StereoPan, "stereo_pan", "Stereo Pan", "stereo pan block does not match the channel count"},
    {NativeFxKind::LowPass, "low_pass", "Low Pass", "native filter block does not match the channel count"},
    {NativeFxKind::HighPass, "high_pass", "High Pass", "native filter block does not match the channel count"},
    {NativeFxKind::Eq3, "eq3", "3-Band EQ", "3-band EQ block does not match the channel count"},
    {NativeFxKind::Eq, "eq", "EQ", "EQ block does not match the channel count"},
    {NativeFxKind::Saturator, "saturator", "Saturator", "native saturator block does not match the channel count"},
    {NativeFxKind::Distortion, "distortion", "Distortion", "distortion block does not match the channel count"},
    {NativeFxKind::RingMod, "ring_mod", "Ring Modulator", "ring modulator block does not match the channel count"},
    {NativeFxKind::Chopper, "chopper", "Chopper", "chopper block does not match the channel count"},
    {NativeFxKind::Flanger, "flanger", "Flanger", "flanger block does not match the channel count"},
    {NativeFxKind::Vibrato, "vibrato", "Vibrato", "vibrato block does not match the channel count"},
    {NativeFxKind::Phaser, "phaser", "Phaser", "phaser block does not match the channel count"},
    {NativeFxKind::BassEnhancer, "bass_enhancer", "Bass Enhancer", "bass enhancer block does not match the channel count"},
    {NativeFxKind::Downgrade, "downgrade", "Downgrade", "downgrade block does not match the channel count"},
    {NativeFxKind::Exciter, "exciter", "Exciter", "exciter block does not match the channel count"},
    {NativeFxKind::Compressor, "compressor", "Compressor", "compressor block does not match the channel count"},
    {NativeFxKind::Limiter, "limiter", "Limiter", "limiter block does not match the channel count"},
    {NativeFxKind::TransientShaper, "transient_shaper", "Transient Shaper",
     "transient shaper block does not match the channel count"},
    {NativeFxKind::PitchShift, "pitch_shift", "Pitch Shift", "pitch shift block does not match the channel count"},
    {NativeFxKind::Doppler, "doppler", "Doppler", "doppler block does not match the channel count"},
    {NativeFxKind::Delay, "delay", "Delay", "delay block does not match the channel count"},
    {NativeFxKind::Reverb, "reverb", "Reverb", "reverb block does not match the channel count"},
};

TEST(NativeFxKinds, IdentifiersNamesAndOrder) {
  // Fatal, because the loop below indexes kKindRows up to kNativeFxKindCount and would read past a
  // table that is too short.
  ASSERT_EQ(std::size(kKindRows), kNativeFxKindCount);
  for (std::size_t i = 0; i < kNativeFxKindCount; ++i) {
    const auto& row = kKindRows[i];
    // Pins the enum's numbering: LowPass is the third row, so its value must be 2. all_kinds()
    // casts a plain counter to NativeFxKind and depends on values that run from 0 without gaps.
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i);
    EXPECT_EQ(kind_id(row.kind), row.id);
    EXPECT_EQ(display_name(row.kind), row.name);
    EXPECT_EQ(make_node(row.kind)->name(), row.name);
  }
}

// One expected descriptor. The id restarts at 0 for each kind, and a kind's rows must stay
// together in id order, since the test below walks the table just once.
struct ParamRow {
  std::string_view kind;
  std::uint32_t id;
  std::string_view name;
  std::string_view unit;
  // In the descriptor's own scale. A "%" unit goes with a 0 to 1 range here, so a quarter mix is
  // 0.25 and not 25.
  float min, max, default_value;
};

// The rack's vocabulary, row by row.
const ParamRow kParamTable[] = {
    {"gain", 0, "Gain", "", 0, 4, 1},
    {"stereo_pan", 0, "Pan", "", -1, 1, 0},
    {"low_pass", 0, "Frequency", "Hz", 20, 20000, 1000},
    {"low_pass", 1, "Q", "", 0.1f, 20, 0.707f},
    {"high_pass", 0, "Frequency", "Hz", 20, 20000, 1000},
    {"high_pass", 1, "Q", "", 0.1f, 20, 0.707f},
    {"eq3", 0, "Low Gain", "dB", -24, 24, 0},
    {"eq3", 1, "Mid Frequency", "Hz", 20, 20000, 1000},
    {"eq3", 2, "Mid Gain", "dB", -24, 24, 0},
    {"eq3", 3, "Mid Q", "", 0.1f, 20, 1},
    {"eq3", 4, "High Gain", "dB", -24, 24, 0},
    {"eq", 0, "Low Cut Frequency", "Hz", 20, 20000, 28},
    {"eq", 1, "Low Shelf Gain", "dB", -24, 24, 0},
    {"eq", 2, "Mid Frequency", "Hz", 20, 20000, 1000},
    {"eq", 3, "Mid Gain", "dB", -24, 24, 0},
    {"eq", 4, "Mid Q", "", 0.1f, 20, 1},
    {"eq", 5, "High Shelf Gain", "dB", -24, 24, 0},
    {"eq", 6, "High Cut Frequency", "Hz", 20, 20000, 19000},
    {"eq", 7, "Low Cut Q", "", 0.1f, 20, 0.707f},
    {"eq", 8, "High Cut Q", "", 0.1f, 20, 0.707f},
    {"eq", 9, "Low Cut Enabled", "", 0, 1, 1},
    {"eq", 10, "High Cut Enabled", "", 0, 1, 1},
    {"saturator", 0, "Drive", "", 1, 20, 1},
    {"saturator", 1, "Mix", "%", 0, 1, 1},
    {"saturator", 2, "Output", "", 0, 4, 1},
    {"distortion", 0, "Drive", "", 1, 50, 1},
    {"distortion", 1, "Mix", "%", 0, 1, 1},
    {"distortion", 2, "Tone", "", 0, 1, 0.5f},
    {"ring_mod", 0, "Frequency", "Hz", 1, 5000, 440},
    {"ring_mod", 1, "Mix", "%", 0, 1, 1},
    {"chopper", 0, "Rate", "Hz", 0.1f, 30, 4},
    {"chopper", 1, "Depth", "%", 0, 1, 0.7f},
    {"chopper", 2, "Shape", "", 0, 1, 0},
    {"flanger", 0, "Delay", "ms", 0.1f, 10, 2.5f},
    {"flanger", 1, "Depth", "%", 0, 1, 0.6f},
    {"flanger", 2, "Speed", "Hz", 0.05f, 10, 0.2f},
    {"flanger", 3, "Feedback", "%", 0, 0.95f, 0.45f},
    {"flanger", 4, "Mix", "%", 0, 1, 0.5f},
    {"vibrato", 0, "Rate", "Hz", 0.1f, 20, 5},
    {"vibrato", 1, "Depth", "%", 0, 1, 0.25f},
    {"phaser", 0, "Rate", "Hz", 0.05f, 10, 0.4f},
    {"phaser", 1, "Min Frequency", "Hz", 20, 2000, 200},
    {"phaser", 2, "Max Frequency", "Hz", 200, 16000, 1600},
    {"phaser", 3, "Feedback", "%", 0, 0.95f, 0.5f},
    {"phaser", 4, "Mix", "%", 0, 1, 0.7f},
    {"bass_enhancer", 0, "Frequency", "Hz", 30, 250, 80},
    {"bass_enhancer", 1, "Drive", "", 1, 12, 2},
    {"bass_enhancer", 2, "Amount", "%", 0, 1, 0.4f},
    {"bass_enhancer", 3, "Output", "", 0, 2, 1},
    {"downgrade", 0, "Amount", "%", 0, 1, 0.25f},
    {"downgrade", 1, "Bit Depth", "bit", 2, 16, 8},
    {"downgrade", 2, "Post Filter", "%", 0, 1, 0.35f},
    {"exciter", 0, "Tone", "Hz", 800, 12000, 4000},
    {"exciter", 1, "Drive", "", 1, 20, 3},
    {"exciter", 2, "Mix", "%", 0, 1, 0.25f},
    {"compressor", 0, "Threshold", "dB", -48, 0, -18},
    {"compressor", 1, "Ratio", ":1", 1, 20, 4},
    {"compressor", 2, "Attack", "ms", 0.1f, 100, 10},
    {"compressor", 3, "Release", "ms", 10, 1000, 100},
    {"compressor", 4, "Knee", "dB", 0, 12, 6},
    {"compressor", 5, "Makeup", "dB", 0, 24, 0},
    {"compressor", 6, "Mix", "%", 0, 1, 1},
    {"limiter", 0, "Ceiling", "dB", -12, 0, -0.3f},
    {"limiter", 1, "Attack", "ms", 0.1f, 20, 0.5f},
    {"limiter", 2, "Release", "ms", 10, 500, 50},
    {"transient_shaper", 0, "Attack", "ms", 0.5f, 50, 8},
    {"transient_shaper", 1, "Attack Boost", "dB", -12, 12, 4},
    {"transient_shaper", 2, "Release", "ms", 20, 400, 120},
    {"transient_shaper", 3, "Sustain Boost", "dB", -12, 12, 0},
    {"transient_shaper", 4, "Mix", "%", 0, 1, 1},
    {"pitch_shift", 0, "Semitones", "st", -24, 24, 0},
    {"doppler", 0, "Speed", "m/s", -120, 120, 40},
    {"doppler", 1, "Closest Distance", "m", 1, 30, 6},
    {"doppler", 2, "Mix", "%", 0, 1, 0.5f},
    {"doppler", 3, "Doppler Amount", "%", 0, 1, 1},
    {"doppler", 4, "Speed Shape", "", 0, 1, 0.5f},
    {"doppler", 5, "Attenuation Amount", "%", 0, 1, 0.5f},
    {"doppler", 6, "Air Damping", "%", 0, 1, 0.3f},
    {"doppler", 7, "Width", "%", 0, 1, 1},
    {"delay", 0, "Time", "ms", 1, 2000, 250},
    {"delay", 1, "Feedback", "%", 0, 0.95f, 0.35f},
    {"delay", 2, "Mix", "%", 0, 1, 0.25f},
    {"delay", 3, "Tone", "", 0, 1, 0.8f},
    {"delay", 4, "Ping Pong", "%", 0, 1, 0},
    {"reverb", 0, "Reverb Time", "s", 0.45f, 7, 3.6595f},
    {"reverb", 1, "Damping", "%", 0, 1, 0.5f},
    {"reverb", 2, "Pre-delay", "ms", 0, 200, 20},
    {"reverb", 3, "Mix", "%", 0, 1, 0.25f},
    {"reverb", 4, "Width", "%", 0, 1, 0.8f},
    {"reverb", 5, "Modulation", "%", 0, 1, 0.35f},
};

TEST(NativeFxParams, TableMatchesTheVocabulary) {
  // Runs on across kinds while i restarts for each. Gain and stereo pan have one row each, so the
  // low pass's Q is i = 1 but row = 3. One missing or extra descriptor therefore shifts the
  // comparisons that follow it.
  std::size_t row = 0;
  for (const auto kind : all_kinds()) {
    const auto descriptors = param_descriptors(kind);
    const auto defaults = default_params(kind);
    ASSERT_EQ(defaults.size(), descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i, ++row) {
      // Stops before kParamTable is read past its end when the descriptors outnumber the table's
      // rows. The opposite case, rows left over, is caught by the count after the loops.
      ASSERT_LT(row, std::size(kParamTable));
      const auto& want = kParamTable[row];
      const auto& got = descriptors[i];
      SCOPED_TRACE(std::string(want.kind) + " " + std::string(want.name));
      EXPECT_EQ(kind_id(kind), want.kind);
      EXPECT_EQ(got.id, want.id);
      // Ids double as positions in the descriptor list. The sanitising test relies on this when it
      // looks up before[row.id].
      EXPECT_EQ(got.id, i);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.unit, want.unit);
      EXPECT_EQ(got.min, want.min);
      EXPECT_EQ(got.max, want.max);
      EXPECT_EQ(got.default_value, want.default_value);
      EXPECT_EQ(defaults[i], (FxParam{want.id, want.default_value}));
      // Compares addresses, not contents: find_param must point at the very element that
      // param_descriptors exposes, so returning an equal copy would fail.
      EXPECT_EQ(find_param(kind, want.id), &got);
    }
    // With ids running from 0, the list's size is the first id the kind lacks. Gain has one
    // parameter, so id 1 must give a null pointer.
    EXPECT_EQ(find_param(kind, static_cast<std::uint32_t>(descriptors.size())), nullptr);
  }
  EXPECT_EQ(row, std::size(kParamTable));
}

// What a NaN or infinite value becomes: the default, but for the distortion's drive and
// the equaliser's switches.
float expected_non_finite(NativeFxKind kind, const FxParamDescriptor& row) {
  // Differs from the table, where the drive's default is 1: a NaN written to it must read back as
  // 4.
  if (kind == NativeFxKind::Distortion && row.id == 0) return 4.0f;
  if (kind == NativeFxKind::Eq && row.id >= 9) return 1.0f;
  return row.default_value;
}

// Picks out the filter frequencies whose upper limit depends on the sample rate. The ids are
// positions in kParamTable: for the equaliser 0, 2 and 6 are the low cut, mid and high cut
// frequencies.
bool bound_by_rate(NativeFxKind kind, std::uint32_t id) {
  switch (kind) {
    case NativeFxKind::LowPass:
    case NativeFxKind::HighPass: return id == 0;
    case NativeFxKind::Eq3: return id == 1;
    case NativeFxKind::Eq: return id == 0 || id == 2 || id == 6;
    default: return false;
  }
}

TEST(NativeFxConventions, StoredValuesAreSanitised) {
  constexpr std::uint32_t rate = 44100;
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  for (const auto kind : all_kinds()) {
    auto node = make_node(kind, {}, rate);
    const auto rows = param_descriptors(kind);
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(kind_id(kind)) + " " + std::string(row.name));
      // Holds for the rate-bound frequencies too, as the highest default among them, the
      // equaliser's 19000 Hz high cut, lies below the 19845 Hz limit at this rate.
      EXPECT_EQ(node->get_param(row.id), row.default_value);
      // Infinities are not clamped like large finite numbers: +inf must give the non-finite
      // replacement, while 1e9 further down must give the upper limit.
      for (const float bad : {nan, inf, -inf}) {
        node->set_param(row.id, bad);
        EXPECT_EQ(node->get_param(row.id), expected_non_finite(kind, row));
      }
      // At 44100 Hz the limit is 19845, just under the table's 20000, so the two can be told
      // apart. At 48000 Hz the product would be 21600 and the table's maximum would be the smaller
      // one. The comparison is exact, so the node's float arithmetic must round to the same value.
      const float upper = bound_by_rate(kind, row.id) ? 0.45f * rate : row.max;
      node->set_param(row.id, 1e9f);
      EXPECT_EQ(node->get_param(row.id), upper);
      node->set_param(row.id, -1e9f);
      EXPECT_EQ(node->get_param(row.id), row.min);
    }
    // Ids the kind lacks change nothing and read as 0.
    std::vector<float> before;
    // Taken after the clamping loop, so the parameters now sit at their minimums. Writing 0.5 to
    // an unknown id must not leak into any of them.
    for (const auto& row : rows) before.push_back(node->get_param(row.id));
    const auto past_last = static_cast<std::uint32_t>(rows.size());
    for (const std::uint32_t id : {past_last, past_last + 1, 1000u}) {
      node->set_param(id, 0.5f);
      EXPECT_EQ(node->get_param(id), 0.0f);
    }
    for (const auto& row : rows) EXPECT_EQ(node->get_param(row.id), before[row.id]);
  }
}

TEST(NativeFxConventions, EdgeValuesOfTheTable) {
  // Examples worth their own line.
  auto compressor = make_node(NativeFxKind::Compressor);
  compressor->set_param(0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(compressor->get_param(0), -18.0f);
  auto delay = make_node(NativeFxKind::Delay);
  delay->set_param(0, 1e9f);
  EXPECT_EQ(delay->get_param(0), 2000.0f);
  auto eq = make_node(NativeFxKind::Eq);
  // The switches hold only 0 or 1: 0.49 is stored as 0. With the switch now off, the NaN below
  // must turn it back on, which shows that the bad value is replaced and not merely ignored.
  eq->set_param(9, 0.49f);
  EXPECT_EQ(eq->get_param(9), 0.0f);
  eq->set_param(9, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(eq->get_param(9), 1.0f);
  // The rate limit also applies to values given when the node is built: 30000 becomes 0.45 × 44100
  // = 19845. The shared descriptor keeps its 20000, since the limit belongs to the node and not to
  // the table.
  auto low_pass = make_node(NativeFxKind::LowPass, {{0, 30000.0f}}, 44100);
  EXPECT_EQ(low_pass->get_param(0), 19845.0f);
  EXPECT_EQ(find_param(NativeFxKind::LowPass, 0)->max, 20000.0f);
  // At absurd rates the filter bound falls below 20 Hz; the lower bound wins.
  auto tiny = make_node(NativeFxKind::Eq3, {{1, 5000.0f}}, 10);
  EXPECT_EQ(tiny->get_param(1), 20.0f);
  std::vector<float> block = noise(64, 2);
  EXPECT_TRUE(tiny->process_interleaved(block).has_value());
}

TEST(NativeFxConventions, BadBlocksAreRefusedUntouched) {
  for (const auto& row : kKindRows) {
    SCOPED_TRACE(std::string(row.id));
    // The pitch shifter leaves blocks alone at its default of 0 semitones, so audible_params sets
    // it to 5 to give it real work.
    auto node = make_node(row.kind, audible_params(row.kind));
    std::vector<float> block = noise(4, 2);
    block.pop_back();  // 7 samples of a stereo stream
    const auto original = block;
    const auto result = node->process_interleaved(block);
    if (row.kind == NativeFxKind::Gain) {
      // The gain scales partial frames sample by sample rather than fail.
      EXPECT_TRUE(result.has_value());
      continue;
    }
    // Fatal, so that error() is not read from a result that holds none. The comparison with the
    // original then requires the length check to come before any write: processing the three whole
    // frames and failing on the odd sample would not pass.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), row.block_error);
    EXPECT_TRUE(bitwise_equal(block, original));

    // No channels at all: nothing is whole frames, and an empty block is still fine.
    auto channelless = make_node(row.kind, audible_params(row.kind), kRate, 0);
    // With 0 channels a check such as size % channels would divide by zero, so the channel count
    // has to be tested first.
    std::vector<float> some = noise(4, 1);
    const auto refused = channelless->process_interleaved(some);
    if (row.kind == NativeFxKind::StereoPan) {
      EXPECT_TRUE(refused.has_value());  // fewer than two channels: nothing to balance
    } else {
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), row.block_error);
    }
    std::vector<float> empty;
    EXPECT_TRUE(channelless->process_interleaved(empty).has_value());
  }
}

TEST(NativeFxConventions, BypassAndEmptyBlocksLeaveTheSignal) {
  for (const auto kind : all_kinds()) {
    SCOPED_TRACE(std::string(kind_id(kind)));
    // Built directly because make_node always enables its node; the false here must come out as
    // is_bypassed().
    NativeFxSpec spec{"slot", audible_params(kind), false, kind};
    auto node = std::move(*spec.build_node(kRate, 2));
    EXPECT_TRUE(node->is_bypassed());
    std::vector<float> block = noise(256, 2);
    const auto original = block;
    ASSERT_TRUE(node->process_interleaved(block).has_value());
    // Compares bytes, so even a 0.0 turned into -0.0 counts as a change.
    EXPECT_TRUE(bitwise_equal(block, original));
    std::vector<float> empty;
    // Bypass is lifted first so that the empty block reaches the effect's own processing.
    node->set_bypassed(false);
    EXPECT_TRUE(node->process_interleaved(empty).has_value());
  }
}

TEST(NativeFxConventions, NegligibleMixLeavesTheBlockUntouched) {
  int kinds_with_mix = 0;
  for (const auto kind : all_kinds()) {
    const auto rows = param_descriptors(kind);
    // Looked up by name because the id varies: 1 for the saturator, 2 for the doppler, 4 for the
    // flanger.
    const auto mix = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.name == "Mix"; });
    if (mix == rows.end()) continue;
    ++kinds_with_mix;
    SCOPED_TRACE(std::string(kind_id(kind)));
    // kMixEpsilon itself must count as negligible, so the threshold is inclusive. The mix also has
    // to start at the given value: a glide down from the default would alter the first samples.
    for (const float m : {0.0f, kMixEpsilon}) {
      auto node = make_node(kind, {{mix->id, m}});
      std::vector<float> signal = noise(4096, 2);
      const auto original = signal;
      run(*node, signal);
      EXPECT_TRUE(bitwise_equal(signal, original));
    }
  }
  // Keeps the lookup honest: if a "Mix" were renamed, its kind would be skipped silently and only
  // this count would show it.
  EXPECT_EQ(kinds_with_mix, 11);
}

// Settings under which each kind's memory dies out within the test's silence.
std::vector<FxParam> quickly_decaying(NativeFxKind kind) {
  switch (kind) {
    case NativeFxKind::PitchShift: return {{0, 7.0f}};
    // The 3 s signal holds 150 spans of 20 ms, and 0.2 to the power 150 is about 1e-105, far below
    // the smallest float. The defaults, 250 ms and 0.35, would give 12 spans and about 3e-6, which
    // is not zero.
    case NativeFxKind::Delay: return {{0, 20.0f}, {1, 0.2f}, {3, 0.5f}};
    case NativeFxKind::Reverb: return {{0, 0.45f}, {1, 0.8f}, {3, 1.0f}};
    default: return {};
  }
}

TEST(NativeFxConventions, DecayingMemoriesEndInExactSilence) {
  constexpr std::uint32_t rate = 8000;
  for (const auto kind : all_kinds()) {
    SCOPED_TRACE(std::string(kind_id(kind)));
    auto node = make_node(kind, quickly_decaying(kind), rate, 2);
    // 24000 frames, or 96000 for the reverb. Slower settings in quickly_decaying need a longer
    // signal here.
    const std::size_t frames = (kind == NativeFxKind::Reverb ? 12 : 3) * rate;
    std::vector<float> signal = impulse(frames, 2);
    run(*node, signal, 2, 256);
    // A one-pole memory left to itself sticks at the smallest subnormal for ever, and a
    // biquad's may cycle there; flushed, the output ends in true zeros.
    const std::vector<float> tail(signal.end() - 512, signal.end());
    // An exact test: a leftover of even the smallest subnormal fails it.
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](float v) { return v == 0.0f; }));
  }
}

}  // namespace
}  // namespace quillmar::native_fx
