// The spectral-morph source: geometry checks, resynthesis of an analysed sine, pitch,
// morph and stretch, the particles, and what the engine hands back when it lets go.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "core/instruments/synth_spectral.h"
#include "tests/core/instruments/instrument_test_support.h"

namespace quillmar::synth_spectral {
namespace {

using instruments::testing::channel_of;
using instruments::testing::measured_frequency;
using instruments::testing::peak;
using instruments::testing::rms;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kN = 256;
constexpr std::size_t kHop = 64;
// 48000 / 256 = 187.5 Hz. Tones at whole multiples of it sit on a bin's centre, so their energy
// stays in that bin and its two neighbours under the Hann window.
constexpr double kBinHz = double(kRate) / double(kN);

std::vector<float> sine(double hz, std::size_t frames, float amplitude = 0.5f) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = amplitude * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate));
  }
  return out;
}

// A Hann short-time analysis of our own (plain DFT), magnitudes scaled by 2/N so that the
// engine's resynthesis gives the signal back at 0.15 of its level.
std::shared_ptr<const SpectralCache> analyse(const std::vector<float>& signal, std::size_t n = kN, std::size_t hop = kHop) {
  auto cache = std::make_shared<SpectralCache>();
  cache->fft_size = n;
  cache->hop = hop;
  cache->sample_rate = kRate;
  std::vector<double> window(n);
  std::vector<std::complex<double>> twiddle(n);
  for (std::size_t r = 0; r < n; ++r) {
    // Divided by n, not n - 1: the window is periodic, and its copies a quarter of n apart add up
    // to a constant 2.
    window[r] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(r) / double(n));
    twiddle[r] = std::polar(1.0, -2.0 * std::numbers::pi * double(r) / double(n));
  }
  // Whole windows only: 24000 samples give (24000 - 256) / 64 + 1 = 372 frames, and a signal
  // shorter than n gives none.
  for (std::size_t start = 0; start + n <= signal.size(); start += hop) {
    SpectralFrame frame;
    for (std::size_t k = 0; k <= n / 2; ++k) {
      std::complex<double> sum = 0.0;
      // The factor for bin k and sample r repeats every n steps, so one turn of n table entries
      // serves all products k * r.
      for (std::size_t r = 0; r < n; ++r) sum += window[r] * double(signal[start + r]) * twiddle[(k * r) % n];
      // A sine of amplitude A on a bin's centre sums to A * n / 4 under this window, so the stored
      // peak is A / 2: 0.25 for the default 0.5.
      frame.magnitudes.push_back(float(std::abs(sum) * 2.0 / double(n)));
      // Phase is taken from the frame's first sample. A tone on bin 16 makes 16 * 64 / 256 = 4
      // whole turns a hop and so shows the same phase in each frame.
      frame.phases.push_back(float(std::arg(sum)));
    }
    cache->frames.push_back(std::move(frame));
  }
  return cache;
}

// A cache of `frames` frames whose every bin has magnitude `magnitude` and phase 0.
std::shared_ptr<const SpectralCache> flat_cache(std::size_t frames, std::size_t n, std::size_t hop, float magnitude = 0.02f) {
  auto cache = std::make_shared<SpectralCache>();
  cache->fft_size = n;
  cache->hop = hop;
  cache->sample_rate = kRate;
  // Both vectors need n / 2 + 1 entries, bin 0 to the Nyquist bin: 129 for n = 256.
  cache->frames.assign(frames, SpectralFrame{std::vector<float>(n / 2 + 1, magnitude), std::vector<float>(n / 2 + 1, 0.0f)});
  return cache;
}

// The engine keeps its state between calls, so a second render continues where the first stopped.
std::vector<float> render(SpectralMorphEngine& engine, std::size_t frames, std::size_t channels = 2) {
  std::vector<float> out(frames * channels);
  engine.render_interleaved_channels(out, channels);
  return out;
}

// Share of a signal's energy above `hz` (plain DFT).
double energy_share_above(std::span<const float> signal, double hz) {
  const std::size_t n = signal.size();
  double above = 0.0;
  double total = 0.0;
  // Bin 0 and the Nyquist bin are left out of both sums. Silence leaves the total at 0 and returns
  // 0 instead of dividing by it.
  for (std::size_t k = 1; k < n / 2; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t r = 0; r < n; ++r) sum += double(signal[r]) * std::polar(1.0, -2.0 * std::numbers::pi * double(k * r) / double(n));
    const double e = std::norm(sum);
    total += e;
    if (double(k) * kRate / double(n) > hz) above += e;
  }
  return total > 0.0 ? above / total : 0.0;
}

TEST(SpectralGeometry, PowersOfTwoFromSixteenWithHopUpToN) {
  struct Case {
    std::size_t n, hop;
    bool valid;
  };
  for (const Case& c : {Case{256, 256, true}, Case{256, 1, true}, Case{16, 4, true}, Case{256, 0, false},
                        Case{256, 257, false}, Case{1000, 250, false}, Case{8, 4, false}, Case{0, 0, false}}) {
    EXPECT_EQ(valid_geometry(c.n, c.hop), c.valid) << c.n << "/" << c.hop;
    // The check and the factory must agree on each pair: prepare returns null exactly where
    // valid_geometry says no. 1000 is no power of two, 8 is under sixteen, and 257 is one past the
    // largest hop for 256.
    EXPECT_EQ(SpectralSynthesis::prepare(c.n, c.hop) != nullptr, c.valid) << c.n << "/" << c.hop;
  }
  SpectralMorphEngine engine(kRate);
  engine.set_source_arc(prepare_source(flat_cache(8, kN, kN)));
  EXPECT_TRUE(engine.resynthesizing());
  EXPECT_EQ(engine.hop(), kN);
  // The refused source also displaces the playing one: the engine does not go on with the old
  // geometry but reports 0 for both sizes.
  engine.set_source_arc(prepare_source(flat_cache(8, kN, kN + 1)));
  EXPECT_FALSE(engine.resynthesizing());
  EXPECT_EQ(engine.fft_size(), 0u);
  EXPECT_EQ(engine.hop(), 0u);
}

TEST(SpectralInterpolation, MagnitudesAndPhasesBetweenBinsAndFrames) {
  const SpectralFrame a{{1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f}};
  const std::vector<float> b_magnitudes{3.0f, 4.0f, 5.0f};
  // Half way between bins 0 and 1 the frames read 1.5 and 3.5, and half way between those is 2.5.
  EXPECT_FLOAT_EQ(interpolate_frame_magnitude(a, b_magnitudes, 0.5, 0.5f), 2.5f);
  EXPECT_FLOAT_EQ(interpolate_frame_magnitude(a, b_magnitudes, 2.0, 0.0f), 3.0f);
  EXPECT_FLOAT_EQ(interpolate_frame_magnitude(a, b_magnitudes, 2.7, 1.0f), 5.0f);  // j held at the last bin
  const SpectralFrame bad{{-1.0f, std::nanf("")}, {0.0f, 0.0f}};
  // Negative and NaN magnitudes count as 0, so the first frame gives 0, the second 6, and the
  // middle is 3.
  EXPECT_FLOAT_EQ(interpolate_frame_magnitude(bad, std::vector<float>{4.0f, 8.0f}, 0.5, 0.5f), 3.0f);

  // N = 4, hop 1: bin 1 is expected to turn a quarter cycle a hop.
  const SpectralFrame start{{1.0f, 1.0f}, {0.0f, 0.0f}};
  const std::vector<float> end_phases{1.0f, float(std::numbers::pi / 2.0)};
  // Bin 0 is expected not to turn at all, so its whole end phase of 1.0 is deviation and half of
  // it is reached at the midpoint.
  EXPECT_NEAR(interpolate_frame_phase(start, end_phases, 4, 1, 0.0, 0.5f), 0.5f, 1e-6f);
  // The end phase of bin 1 is just the expected quarter turn, so half a hop later the phase stands
  // at an eighth of a turn.
  EXPECT_NEAR(interpolate_frame_phase(start, end_phases, 4, 1, 1.0, 0.5f), std::numbers::pi / 4.0, 1e-6);
  // Between the bins the two results above are blended: half way from 0.5 to 0.785 is about 0.643.
  EXPECT_NEAR(interpolate_frame_phase(start, end_phases, 4, 1, 0.5, 0.5f), 0.5 + 0.5 * (std::numbers::pi / 4.0 - 0.5),
              1e-6);
  // Past a half turn the phase goes the short way round.
  const std::vector<float> wrapped{float(1.5 * std::numbers::pi), 0.0f};
  // 1.5 pi is 0.5 pi short of a full turn, so the phase runs backwards to -0.5 pi.
  EXPECT_NEAR(interpolate_frame_phase(start, wrapped, 4, 1, 0.0, 1.0f), -0.5 * std::numbers::pi, 1e-6);
}

TEST(SpectralMorph, SourceOfSizeOneThousandIsSilentWhileParticlesSound) {
  SpectralMorphEngine silent(kRate);
  // Only the declared size is changed. The frames keep the 513 bins of a 1024-point analysis, so
  // the refusal rests on fft_size and not on missing data.
  auto odd = std::make_shared<SpectralCache>(*flat_cache(8, 1024, 256));
  odd->fft_size = 1000;
  silent.set_source_arc(prepare_source(odd));
  EXPECT_FALSE(silent.resynthesizing());
  EXPECT_EQ(peak(render(silent, 4800)), 0.0f);

  SpectralMorphEngine with_particle(kRate);
  with_particle.set_source_arc(prepare_source(odd));
  with_particle.add_particle(440.0f, 0.5f, 0.0f, 1.0f);
  SpectralMorphEngine particle_only(kRate);
  particle_only.add_particle(440.0f, 0.5f, 0.0f, 1.0f);
  const auto out = render(with_particle, 4800);
  EXPECT_GT(peak(out), 0.1f);
  // Compared sample for sample without tolerance: a refused source may add nothing to the
  // particle's sound, not even rounding noise.
  EXPECT_EQ(out, render(particle_only, 4800));
}

TEST(SpectralMorph, ResynthesisOfAnAnalysedSineKeepsItsFrequency) {
  const double hz = 16 * kBinHz;  // 3000 Hz
  SpectralMorphEngine engine(kRate);
  engine.set_source_arc(prepare_source(analyse(sine(hz, 24000))));
  const auto left = channel_of(render(engine, 12000), 2, 0);
  // Four window lengths are skipped so that the onset does not enter the measurements.
  const std::span<const float> steady = std::span<const float>(left).subspan(1024);
  // The tolerance is 6 Hz, far finer than the 187.5 Hz between bins, so landing in the right bin
  // is not enough: phases must also run on correctly from hop to hop.
  EXPECT_NEAR(measured_frequency(steady, kRate), hz, hz * 0.002);
  // 0.15 * 0.5 / sqrt(2) is about 0.053, the level factor times the RMS of a sine of amplitude
  // 0.5.
  EXPECT_NEAR(rms(steady), 0.15 * 0.5 / std::sqrt(2.0), 0.01);
  // Both sides carry the resynthesis alike.
  const auto out = render(engine, 100);
  EXPECT_EQ(channel_of(out, 2, 0), channel_of(out, 2, 1));
}

TEST(SpectralMorph, PitchOctavesMoveTheFrequency) {
  const double hz = 16 * kBinHz;
  // Twelve semitones double the frequency, 3000 Hz to 6000 Hz, and minus twelve halve it to 1500
  // Hz; both results lie on bin centres again, 32 and 8.
  for (auto [semitones, expected] : {std::pair{12.0f, 2.0 * hz}, std::pair{-12.0f, 0.5 * hz}}) {
    SpectralMorphEngine engine(kRate);
    engine.set_source_arc(prepare_source(analyse(sine(hz, 24000))));
    engine.set_pitch(semitones);
    const auto left = channel_of(render(engine, 12000), 2, 0);
    EXPECT_NEAR(measured_frequency(std::span<const float>(left).subspan(1024), kRate), expected, expected * 0.002)
        << semitones;
  }
}

TEST(SpectralMorph, OctaveDownLeavesTheUpperHalfEmptyAndOctaveUpFillsIt) {
  // Every output bin above J/2 reads a source bin beyond the last at −12; none does at +12.
  auto run = [](float semitones) {
    SpectralMorphEngine engine(kRate);
    engine.set_source_arc(prepare_source(flat_cache(400, kN, kHop)));
    engine.set_pitch(semitones);
    const auto left = channel_of(render(engine, 4096), 2, 0);
    // At -12 the content should end at 12000 Hz; measuring from 13000 Hz leaves 1000 Hz for
    // leakage at the edge. An even spectrum would hold 11000 / 24000, about 46 percent, above that
    // line, so 0.2 is a loose floor for +12.
    return energy_share_above(std::span<const float>(left).subspan(2048, 1024), 13000.0);
  };
  EXPECT_LT(run(-12.0f), 0.001);
  EXPECT_GT(run(12.0f), 0.2);
}

TEST(SpectralMorph, BrokenValuesSoundAsZeros) {
  // NaN, infinite and negative magnitudes and non-finite phases scattered over the bins of
  // source and target (pitch +3 reads between bins, the morph mixes both) sound exactly as
  // the same caches with zeros in their place.
  auto source = analyse(sine(16 * kBinHz, 6000));
  auto target = analyse(sine(24 * kBinHz, 6000));
  // Four separate copies, since each cache is edited on its own and the analysed originals are
  // const.
  auto broken_source = std::make_shared<SpectralCache>(*source);
  auto broken_target = std::make_shared<SpectralCache>(*target);
  auto zeroed_source = std::make_shared<SpectralCache>(*source);
  auto zeroed_target = std::make_shared<SpectralCache>(*target);
  const float bad_magnitudes[] = {std::nanf(""), -0.5f, INFINITY};
  const float bad_phases[] = {std::nanf(""), INFINITY, -INFINITY};
  // The bindings copy shared pointers, not caches, so the writes below reach the caches that are
  // played later.
  for (auto [broken, zeroed] : {std::pair{broken_source, zeroed_source}, std::pair{broken_target, zeroed_target}}) {
    for (std::size_t f = 0; f < broken->frames.size(); ++f) {
      // The start shifts with the frame and the step of 7 walks through all three bad values. The
      // tones are hit too: bin 16 in frames where f % 5 is 2, bin 24 where it is 3.
      for (std::size_t k = f % 5; k <= kN / 2; k += 7) {
        broken->frames[f].magnitudes[k] = bad_magnitudes[(f + k) % 3];
        zeroed->frames[f].magnitudes[k] = 0.0f;
      }
      for (std::size_t k = f % 3; k <= kN / 2; k += 11) {
        broken->frames[f].phases[k] = bad_phases[(f + k) % 3];
        zeroed->frames[f].phases[k] = 0.0f;
      }
    }
  }
  // A new engine for each run, so both start from the same state. The source goes in prepared, the
  // target as a bare cache.
  auto play = [](std::shared_ptr<const SpectralCache> s, std::shared_ptr<const SpectralCache> t) {
    SpectralMorphEngine engine(kRate);
    engine.set_source_arc(prepare_source(std::move(s)));
    engine.set_target(std::move(t));
    engine.set_morph(0.5f);
    engine.set_pitch(3.0f);
    return render(engine, 2048);
  };
  const auto out = play(broken_source, broken_target);
  // Without this, two silent renders would pass the comparison below.
  EXPECT_GT(peak(out), 0.01f);
  // NaN is unequal to itself, so a single one reaching the output fails this as well.
  EXPECT_EQ(out, play(zeroed_source, zeroed_target));
}

TEST(SpectralMorph, MorphZeroPlaysTheSourceAndOneTheTarget) {
  const double source_hz = 16 * kBinHz;
  const double target_hz = 24 * kBinHz;
  for (auto [morph, expected] : {std::pair{0.0f, source_hz}, std::pair{1.0f, target_hz}}) {
    SpectralMorphEngine engine(kRate);
    // Source and target share geometry and sample rate; a target that differs in either is given
    // back when a source is set.
    engine.set_source_arc(prepare_source(analyse(sine(source_hz, 24000))));
    engine.set_target(analyse(sine(target_hz, 24000)));
    engine.set_morph(morph);
    const auto left = channel_of(render(engine, 12000), 2, 0);
    EXPECT_NEAR(measured_frequency(std::span<const float>(left).subspan(1024), kRate), expected, expected * 0.002)
        << morph;
  }
  SpectralMorphEngine engine(kRate);
  // NaN falls back to 0, the pure source, and values beyond the range are held at its end.
  engine.set_morph(std::nanf(""));
  EXPECT_EQ(engine.morph(), 0.0f);
  engine.set_morph(3.0f);
  EXPECT_EQ(engine.morph(), 1.0f);
}

TEST(SpectralMorph, StretchHalfAdvancesOneAnalysisFramePerTwoHops) {
  for (auto [stretch, position] : {std::pair{0.5, 1.0}, std::pair{1.0, 2.0}, std::pair{2.0, 4.0}}) {
    SpectralMorphEngine engine(kRate);
    engine.set_source_arc(prepare_source(flat_cache(50, kN, kHop)));
    engine.set_stretch(stretch);
    render(engine, 2 * kHop);
    // The position moves by the stretch at each hop: two hops at 0.5 make 1.0. Fifty frames keep
    // even the fastest case, 4.0, clear of the loop.
    EXPECT_DOUBLE_EQ(engine.frame_position(), position) << stretch;
  }
  SpectralMorphEngine engine(kRate);
  engine.set_stretch(0.0);
  // Zero is raised to a small positive step, so the position still moves; NaN falls back to normal
  // speed.
  EXPECT_EQ(engine.stretch(), 0.0001);
  engine.set_stretch(std::nan(""));
  EXPECT_EQ(engine.stretch(), 1.0);
}

TEST(SpectralMorph, FramePositionLoopsOverTheSource) {
  SpectralMorphEngine engine(kRate);
  engine.set_source_arc(prepare_source(flat_cache(3, kN, kHop)));
  render(engine, 3 * kHop);
  // Three hops at the default stretch of 1 reach 3, the number of frames, which wraps to 0.
  EXPECT_DOUBLE_EQ(engine.frame_position(), 0.0);
  EXPECT_FALSE(engine.phase_locked());
}

TEST(SpectralParticles, ShortParticleLivesOneMillisecondWithALinearFall) {
  SpectralMorphEngine engine(kRate);
  // Half a millisecond is raised to the minimum of one, which is 48 frames at this rate.
  engine.add_particle(12000.0f, 1.0f, 0.0f, 0.0005f);
  EXPECT_FLOAT_EQ(engine.particles()[0].lifetime, 0.001f);
  const auto left = channel_of(render(engine, 60), 2, 0);
  // A quarter cycle a frame: frames 1, 5, 9, … sit on the crests of the falling envelope.
  for (std::size_t f = 1; f < 48; f += 4) {
    const float envelope = 1.0f - float(f) / 48.0f;
    // Centre pan gives each side 0.707 of the amplitude. Frame 1 is thus 0.707 * 47 / 48, about
    // 0.692, and the trough follows two frames later.
    EXPECT_NEAR(left[f], 0.707f * envelope, 2e-4f) << f;
    EXPECT_NEAR(left[f + 2], -0.707f * (1.0f - float(f + 2) / 48.0f), 2e-4f) << f;
  }
  // From frame 48 on the output must be exactly zero, and the slot counts as free again.
  for (std::size_t f = 48; f < left.size(); ++f) EXPECT_EQ(left[f], 0.0f) << f;
  EXPECT_EQ(engine.active_particle_count(), 0u);
}

TEST(SpectralParticles, TwoHundredFiftySeventhReplacesTheMostRecentlyStarted) {
  SpectralMorphEngine engine(kRate);
  for (std::size_t i = 0; i < kParticleCount; ++i) {
    engine.add_particle(100.0f + float(i), 0.001f, 0.0f, 10.0f);
    // One frame between starts gives the particles different ages, so the last one is clearly the
    // youngest. At ten seconds each, none ends before the table is full.
    render(engine, 1);
  }
  engine.add_particle(5000.0f, 0.001f, 0.0f, 10.0f);
  EXPECT_EQ(engine.particles()[255].frequency, 5000.0f);
  EXPECT_EQ(engine.particles()[255].age, 0.0f);
  // The neighbouring slot still holds its own particle, 100 + 254 = 354 Hz, so just one was
  // replaced.
  EXPECT_EQ(engine.particles()[254].frequency, 354.0f);
  EXPECT_EQ(engine.particles()[0].frequency, 100.0f);
}

TEST(SpectralParticles, InputsAreClampedAndPanSplitsTheSides) {
  SpectralMorphEngine engine(kRate);
  engine.add_particle(std::nanf(""), 3.0f, -4.0f, std::nanf(""));
  // A reference into the engine's own slot, so its values are read before clear() and the next
  // particle can change them.
  const ParticleSlot& p = engine.particles()[0];
  EXPECT_EQ(p.frequency, 440.0f);
  EXPECT_EQ(p.amplitude, 1.0f);
  EXPECT_EQ(p.pan, -1.0f);
  EXPECT_EQ(p.lifetime, 0.001f);
  engine.clear();
  engine.add_particle(1000.0f, 0.5f, -1.0f, 1.0f);
  // With four channels the sides repeat: 0 and 2 carry the left, 1 and 3 the right, which stays
  // silent at full left pan.
  const auto out = render(engine, 480, 4);
  EXPECT_GT(peak(channel_of(out, 4, 0)), 0.3f);
  EXPECT_EQ(peak(channel_of(out, 4, 1)), 0.0f);
  EXPECT_EQ(channel_of(out, 4, 2), channel_of(out, 4, 0));
  EXPECT_EQ(peak(channel_of(out, 4, 3)), 0.0f);
}

TEST(SpectralHandBack, TheEngineReturnsWhatItLetsGoOf) {
  SpectralMorphEngine engine(kRate);
  auto first = flat_cache(8, kN, kHop);
  // The engine held nothing yet, so nothing comes back.
  auto handed = engine.set_source_arc(prepare_source(first));
  EXPECT_FALSE(handed.synthesis);
  EXPECT_FALSE(handed.source);

  // The same geometry keeps the engine's buffers: the incoming ones stay with the sender.
  auto second = flat_cache(8, kN, kHop);
  PreparedSource same = prepare_source(second);
  handed = engine.set_source_arc(std::move(same));
  // Read after the move on purpose: the engine leaves buffers it does not need in the caller's
  // object, where the caller can release them.
  EXPECT_TRUE(same.synthesis);
  EXPECT_FALSE(handed.synthesis);
  // Pointer equality: the very cache handed in earlier comes back, not a copy.
  EXPECT_EQ(handed.source, first);

  // A target of another geometry is dropped when the next source arrives.
  auto target = flat_cache(8, 512, 128);
  EXPECT_FALSE(engine.set_target(target).target);
  auto third = flat_cache(8, 512, 128);
  handed = engine.set_source_arc(prepare_source(third));
  // Going from 256/64 to 512/128 needs other buffers, so the engine takes the new ones and returns
  // the old.
  EXPECT_TRUE(handed.synthesis);
  EXPECT_EQ(handed.synthesis->fft_size(), kN);
  EXPECT_EQ(handed.source, second);
  EXPECT_FALSE(handed.target);  // same geometry as the new source: kept

  auto wrong_rate = std::make_shared<SpectralCache>(*flat_cache(8, 512, 128));
  // The geometry still matches; the sample rate alone makes the next source push this target out.
  wrong_rate->sample_rate = 44100;
  engine.set_target(wrong_rate);
  handed = engine.set_source_arc(prepare_source(flat_cache(8, 512, 128)));
  EXPECT_EQ(handed.target, wrong_rate);
  EXPECT_FALSE(handed.synthesis);

  engine.set_target(target);
  handed = engine.clear();
  EXPECT_TRUE(handed.source);
  EXPECT_EQ(handed.target, target);
  EXPECT_FALSE(engine.resynthesizing());
  // clear() lets go of the caches but keeps the buffers, so the size stays 512, unlike after a
  // refused source, where it reads 0.
  EXPECT_EQ(engine.fft_size(), 512u);
}

}  // namespace
}  // namespace quillmar::synth_spectral
