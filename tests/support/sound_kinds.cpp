// The generated kinds of sound: each made from a fixed random seed with the program's own
// filters, peak-normalised to a level of its own, and written with its copies.
#include "tests/support/sound_kinds.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <random>

#include "core/audio/resample.h"
#include "core/native_fx/biquad.h"
#include "tests/support/audio_tools.h"
#include "tests/support/wav_header.h"

namespace quillmar::testing::sound_kinds {

namespace {

namespace fs = std::filesystem;
using native_fx::Biquad;
using native_fx::BiquadType;
using Samples = std::vector<float>;

constexpr double kPi = std::numbers::pi;
constexpr auto kRate = static_cast<double>(kSeedRate);

// Rounds down to whole frames; seconds must not be negative, as the result is unsigned.
std::size_t frames_of(double seconds) { return static_cast<std::size_t>(seconds * kRate); }
double time_of(std::size_t i) { return static_cast<double>(i) / kRate; }

// One generator feeds both kinds of draw, and the distributions are made anew for each call, so a
// value depends on nothing but the draws before it. Adding, removing or moving a draw inside a
// maker therefore changes the rest of that sound.
class Random {
 public:
  explicit Random(unsigned seed) : generator_(seed) {}
  double uniform(double low = -1.0, double high = 1.0) { return std::uniform_real_distribution<double>(low, high)(generator_); }
  double normal() { return std::normal_distribution<double>()(generator_); }

 private:
  std::mt19937 generator_;
};

// Values follow a normal distribution and often pass ±1; levels are set later by scaled_to_peak.
Samples white(std::size_t n, Random& random) {
  Samples out(n);
  for (float& s : out) s = static_cast<float>(random.normal());
  return out;
}

// Paul Kellet's pink filter over white noise.
Samples pink(std::size_t n, Random& random) {
  Samples out(n);
  // Each state is a one-pole filter with its own corner; their sum falls by roughly 3 dB per
  // octave.
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (float& s : out) {
    const double w = random.normal();
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    s = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
    // Set after the sum, so this term reaches the output one sample late.
    b6 = w * 0.115926;
  }
  return out;
}

// Leaky integrated white noise.
Samples brown(std::size_t n, Random& random) {
  Samples out(n);
  double y = 0.0;
  for (float& s : out) {
    // The factor 0.998 pulls the running sum back towards zero. Without it the walk would drift
    // without limit; with it the spread settles near 0.05 / √(1 − 0.998²) ≈ 0.79.
    y = 0.998 * y + 0.05 * random.normal();
    s = static_cast<float>(y);
  }
  return out;
}

// Works on its own copy with a new filter per call, so callers keep their input and no filter
// state passes from one sound to the next. The gain is there for the shelf and peak types.
Samples filtered(Samples in, BiquadType type, float hz, float q = 0.707f, float gain_db = 0.0f) {
  Biquad filter(kSeedRate);
  filter.set(type, hz, q, gain_db);
  for (float& s : in) s = filter.filter(s);
  return in;
}

// A band-pass whose centre follows `centre(t)`, set every 64 samples.
Samples swept_band(Samples in, const std::function<double(double)>& centre, float q) {
  Biquad filter(kSeedRate);
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Index 0 also meets the condition, so the filter is set before its first sample. The same
    // filter object runs on across updates, which spares the cost of new coefficients for each
    // sample.
    if (i % 64 == 0) filter.set(BiquadType::BandPass, static_cast<float>(centre(time_of(i))), q, 0.0f);
    in[i] = filter.filter(in[i]);
  }
  return in;
}

// Scales in place so that the largest magnitude equals `peak`: with a largest value of 2.5 and a
// peak of 0.5, samples are multiplied by 0.2. Silence is left alone, which avoids a division by
// zero.
Samples& scaled_to_peak(Samples& s, float peak) {
  float largest = 0.0f;
  for (float v : s) largest = std::max(largest, std::fabs(v));
  if (largest > 0.0f) {
    for (float& v : s) v *= peak / largest;
  }
  return s;
}

// Mixes into a buffer that never grows: 100 samples placed at 950 of 1000 add their first 50, and
// a start past the end adds nothing. Makers rely on this for tails that run over the end.
void add(Samples& into, const Samples& more, float gain = 1.0f, std::size_t at = 0) {
  for (std::size_t i = 0; i < more.size() && at + i < into.size(); ++i) into[at + i] += gain * more[i];
}

// Harmonic tone: partial k (1-based) at `f0 × k` with amplitude `amp(k)`, up to 10 kHz.
Samples harmonics(double seconds, double f0, const std::function<double(int)>& amp) {
  Samples out(frames_of(seconds), 0.0f);
  // `f0` must be above zero for the loop to end. At 3520 Hz the partials are 3520 and 7040, as
  // 10560 is past the limit; a fundamental of 10 kHz or more yields silence.
  for (int k = 1; f0 * k < 10000.0; ++k) {
    const double a = amp(k);
    if (a == 0.0) continue;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += static_cast<float>(a * std::sin(2 * kPi * f0 * k * time_of(i)));
  }
  return out;
}

// Partials above the first have amplitude 0 and are skipped before any sample is computed, so this
// costs one partial.
Samples sine(double seconds, double hz) {
  return harmonics(seconds, hz, [](int k) { return k == 1 ? 1.0 : 0.0; });
}

// A sine whose frequency follows `hz(t)`.
Samples glide(double seconds, const std::function<double(double)>& hz) {
  Samples out(frames_of(seconds));
  double phase = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Adds up the phase instead of taking sin(2π·hz(t)·t), which would give the wrong pitch for a
    // moving frequency: with hz = 100 + 100t that formula would be heard as 100 + 200t.
    phase += 2 * kPi * hz(time_of(i)) / kRate;
    out[i] = static_cast<float>(std::sin(phase));
  }
  return out;
}

// A short fade in and out, so no seed starts or ends on a step.
Samples& faded(Samples& s, double seconds = 0.01) {
  // Half the length is the most a ramp may take, so the two never overlap. The first and last
  // samples become exactly 0. When n is 0 the loop does not run and nothing is divided by it.
  const std::size_t n = std::min(frames_of(seconds), s.size() / 2);
  for (std::size_t i = 0; i < n; ++i) {
    const auto g = static_cast<float>(static_cast<double>(i) / static_cast<double>(n));
    s[i] *= g;
    s[s.size() - 1 - i] *= g;
  }
  return s;
}

// Multiplies by `env(t)`.
Samples& shaped(Samples& s, const std::function<double(double)>& env) {
  // Changes the buffer it is given and returns a reference to it. A maker ending in `return
  // shaped(s, ...)` still hands back a copy, because a lambda's deduced return type drops the
  // reference.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] *= static_cast<float>(env(time_of(i)));
  return s;
}

// A decaying burst of noise through a band, placed at `at` seconds.
void burst(Samples& into, Random& random, double at, double decay, float hz, float q, float gain) {
  // Six time constants take the envelope down to e^-6, about 0.0025, so the cut at the end is
  // inaudible. The length is also capped at the target's, which limits how many random values are
  // drawn.
  const std::size_t n = std::min(frames_of(decay * 6.0), into.size());
  Samples b = filtered(white(n, random), BiquadType::BandPass, hz, q);
  for (std::size_t i = 0; i < n; ++i) b[i] *= static_cast<float>(std::exp(-time_of(i) / decay));
  add(into, b, gain, frames_of(at));
}

// A decaying sine placed at `at` seconds.
void ping(Samples& into, double at, double hz, double decay, float gain) {
  // Uses the same six time constants as burst, but draws nothing random, so adding a ping leaves
  // the noise of its sound unchanged. The sine starts at phase zero and so begins without a step.
  const std::size_t n = frames_of(decay * 6.0);
  Samples p(n);
  for (std::size_t i = 0; i < n; ++i) {
    p[i] = static_cast<float>(std::sin(2 * kPi * hz * time_of(i)) * std::exp(-time_of(i) / decay));
  }
  add(into, p, gain, frames_of(at));
}

// A voiced sound: a pulse train at `f0` (with vibrato) through three formant resonators.
Samples voiced(double seconds, double f0, double vibrato, const float (&formants)[3], Random& random,
               float breath = 0.02f) {
  Samples source(frames_of(seconds), 0.0f);
  double phase = 0.0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const double t = time_of(i);
    // Phase counts in cycles. The vibrato runs at 5.5 Hz, and a small random factor on each step
    // keeps the pulses from being perfectly regular.
    phase += (f0 * (1.0 + vibrato * std::sin(2 * kPi * 5.5 * t)) * (1.0 + 0.003 * random.normal())) / kRate;
    if (phase >= 1.0) {
      // Subtracting 1 rather than resetting to 0 keeps the fraction, so the pulse rate averages
      // out at `f0` instead of being rounded to whole samples.
      phase -= 1.0;
      source[i] += 1.0f;
    }
    // The breath noise joins the pulses ahead of the resonators, so it takes on the colour of the
    // vowel as well.
    source[i] += breath * static_cast<float>(random.normal());
  }
  Samples out(source.size(), 0.0f);
  const float gains[] = {1.0f, 0.5f, 0.25f};
  // The resonators run side by side on the same source, and the higher formants are mixed in more
  // quietly.
  for (int f = 0; f < 3; ++f) add(out, filtered(source, BiquadType::BandPass, formants[f], 8.0f), gains[f]);
  return out;
}

// `times` and `levels` are parallel lists: `levels` needs at least as many entries as `times`.
Samples clicks_at(double seconds, const std::vector<double>& times, const std::vector<float>& levels, float hz,
                  Random& random) {
  Samples out(frames_of(seconds), 0.0f);
  for (std::size_t c = 0; c < times.size(); ++c) burst(out, random, times[c], 0.0015, hz, 0.8f, levels[c]);
  return out;
}

using Maker = std::function<Samples(Random&)>;

// `make` may return any level, since make_seed scales its result to `peak` afterwards. `family` is
// the label that ends up on the written files.
struct Kind {
  std::string name;
  std::string family;
  Maker make;
  float peak;
};

// The local helper fixes the family and appends to the list, as in the other add_ functions. The
// place in the list decides a kind's random seed, so new entries must not be put before existing
// ones if those are to keep their sound.
void add_noises(std::vector<Kind>& k) {
  auto noise = [&](std::string name, Maker make, float peak) { k.push_back({std::move(name), "noise", std::move(make), peak}); };
  noise("white noise", [](Random& r) { return white(frames_of(3), r); }, 0.6f);
  noise("pink noise", [](Random& r) { return pink(frames_of(3), r); }, 0.6f);
  noise("brown noise", [](Random& r) { return brown(frames_of(3), r); }, 0.6f);
  noise("blue noise", [](Random& r) {
    // One extra sample is drawn so that w[i + 1] exists for the last output. Differences of
    // neighbours favour high frequencies, rising by about 6 dB per octave over most of the range.
    Samples w = white(frames_of(3) + 1, r), out(frames_of(3));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = w[i + 1] - w[i];
    return out;
  }, 0.5f);
  noise("hiss", [](Random& r) { return filtered(white(frames_of(3), r), BiquadType::HighPass, 4000.0f); }, 0.15f);
  noise("radio static", [](Random& r) {
    Samples s = filtered(white(frames_of(3), r), BiquadType::BandPass, 2500.0f, 0.5f);
    // The crackles start by 2.9 s and last 0.012 s, so they fit in the three seconds. Their gain
    // of 6 lifts them out of the band-passed bed.
    for (int c = 0; c < 60; ++c) burst(s, r, r.uniform(0.0, 2.9), 0.002, 3000.0f, 0.7f, 6.0f);
    return s;
  }, 0.5f);
}

void add_beds(std::vector<Kind>& k) {
  auto bed = [&](std::string name, Maker make, float peak) { k.push_back({std::move(name), "bed", std::move(make), peak}); };
  bed("room tone", [](Random& r) {
    Samples s = filtered(brown(frames_of(4), r), BiquadType::LowPass, 300.0f);
    add(s, pink(s.size(), r), 0.02f);
    return s;
  }, 0.05f);
  bed("wind", [](Random& r) {
    // The centre moves between 250 and 650 Hz at 0.3 Hz, while the level below moves between 0.2
    // and 1.0 at 0.4 Hz, so colour and loudness drift apart.
    Samples s = swept_band(white(frames_of(4), r), [](double t) { return 450.0 + 200.0 * std::sin(2 * kPi * 0.3 * t); }, 1.2f);
    return shaped(s, [](double t) { return 0.6 + 0.4 * std::sin(2 * kPi * 0.4 * t + 1.0); });
  }, 0.4f);
  bed("rain", [](Random& r) {
    Samples s = filtered(pink(frames_of(4), r), BiquadType::HighPass, 1000.0f);
    for (int c = 0; c < 600; ++c) burst(s, r, r.uniform(0.0, 3.95), 0.001, static_cast<float>(r.uniform(2000, 6000)), 1.0f, 1.5f);
    return s;
  }, 0.4f);
  bed("ocean surf", [](Random& r) {
    Samples s = filtered(pink(frames_of(4), r), BiquadType::LowPass, 1200.0f);
    // The squared sine completes one swell in the four seconds, with its crest near 1.6 s, and the
    // level stays between 0.25 and 1.
    return shaped(s, [](double t) { return 0.25 + 0.75 * std::pow(std::sin(kPi * 0.25 * t + 0.3), 2.0); });
  }, 0.5f);
  bed("crowd murmur", [](Random& r) {
    Samples s(frames_of(4), 0.0f);
    const float formants[][3] = {{700, 1200, 2600}, {400, 2000, 2800}, {500, 900, 2400}, {600, 1700, 2700}};
    // Eight voices from 100 to 275 Hz share four formant sets, two voices to a set.
    for (int v = 0; v < 8; ++v) {
      Samples voice = voiced(4.0, 100.0 + 25.0 * v, 0.03, formants[v % 4], r, 0.05f);
      const double rate = r.uniform(3.0, 5.0), offset = r.uniform(0.0, 6.0);
      // Clipping the sine at zero silences a voice for half of each cycle, which breaks it into
      // syllables at its own rate of 3 to 5 per second.
      shaped(voice, [&](double t) { return std::max(0.0, std::sin(2 * kPi * rate * t + offset)); });
      add(s, voice, 0.3f);
    }
    return s;
  }, 0.3f);
}

void add_tones(std::vector<Kind>& k) {
  auto tone = [&](std::string name, Maker make, float peak) { k.push_back({std::move(name), "tone", std::move(make), peak}); };
  for (int hz : {110, 220, 440, 880, 1760, 3520}) {
    // The frequency is captured by value because the maker runs long after this loop has ended.
    // The formatted name is what other lists must spell, as in "sine 440 Hz".
    tone(fmt::format("sine {} Hz", hz), [hz](Random&) { return sine(3, hz); }, 0.5f);
  }
  // Odd partials at 1/n make a square wave, here up to the 45th at 9900 Hz.
  tone("square 220 Hz", [](Random&) { return harmonics(3, 220, [](int n) { return n % 2 == 1 ? 1.0 / n : 0.0; }); }, 0.5f);
  tone("sawtooth 110 Hz", [](Random&) { return harmonics(3, 110, [](int n) { return 1.0 / n; }); }, 0.5f);
  tone("dial tone", [](Random&) {
    Samples s = sine(3, 350);
    add(s, sine(3, 440));
    return s;
  }, 0.4f);
  tone("hum 50 Hz", [](Random& r) {
    // Six partials, 50 to 300 Hz, falling as 1/n²: the second has a quarter of the first's
    // amplitude.
    Samples s = harmonics(3, 50, [](int n) { return n <= 6 ? 1.0 / (n * n) : 0.0; });
    add(s, white(s.size(), r), 0.002f);
    return s;
  }, 0.3f);
  tone("drone low", [](Random&) {
    Samples s(frames_of(4), 0.0f);
    // The fundamentals lie at about 54.84, 55 and 55.22 Hz, so the outer two beat at 0.385 Hz,
    // roughly one slow swell in 2.6 seconds.
    for (double detune : {0.997, 1.0, 1.004}) add(s, harmonics(4, 55.0 * detune, [](int n) { return 1.0 / n; }));
    return filtered(std::move(s), BiquadType::LowPass, 600.0f);
  }, 0.5f);
  tone("drone pad", [](Random&) {
    Samples s(frames_of(4), 0.0f);
    for (double hz : {220.0, 261.63, 329.63, 440.0}) add(s, sine(4, hz));
    return shaped(s, [](double t) { return 0.8 + 0.2 * std::sin(2 * kPi * 0.7 * t); });
  }, 0.4f);
  tone("bell", [](Random&) {
    Samples s(frames_of(3), 0.0f);
    const double ratios[] = {0.5, 1.0, 1.19, 1.56, 2.0, 2.51, 2.66, 3.01};
    // Higher partials are quieter and die sooner: the first decays over 1.2 s at gain 1, the last
    // over about 0.32 s at gain 0.32. The first is still sounding when the buffer ends, and the
    // fade in make_seed closes it.
    for (int p = 0; p < 8; ++p) ping(s, 0.05, 523.0 * ratios[p], 1.2 / (1 + 0.4 * p), 1.0f / (1 + 0.3f * p));
    return s;
  }, 0.6f);
  tone("beeps", [](Random&) {
    Samples s = sine(3, 1000);
    // On for 150 ms and off for 150 ms, which gives ten beeps in three seconds.
    return shaped(s, [](double t) { return std::fmod(t, 0.3) < 0.15 ? 1.0 : 0.0; });
  }, 0.5f);
  tone("alarm", [](Random&) {
    Samples s = harmonics(3, 2500, [](int n) { return n % 2 == 1 ? 1.0 / n : 0.0; });
    // Four 50 ms beeps within 0.4 s, then a pause until the 0.6 s pattern starts again.
    return shaped(s, [](double t) { return std::fmod(t, 0.6) < 0.4 && std::fmod(t, 0.1) < 0.05 ? 1.0 : 0.0; });
  }, 0.5f);
  tone("siren", [](Random&) { return glide(4, [](double t) { return 900.0 + 300.0 * std::sin(2 * kPi * 0.5 * t); }); }, 0.5f);
}

void add_sweeps(std::vector<Kind>& k) {
  auto sweep = [&](std::string name, Maker make, float peak) { k.push_back({std::move(name), "sweep", std::move(make), peak}); };
  // Exponential in time, so octaves take equally long: 100 Hz at the start, about 894 Hz halfway
  // and 8000 Hz at the end.
  sweep("sweep up", [](Random&) { return glide(3, [](double t) { return 100.0 * std::pow(80.0, t / 3.0); }); }, 0.5f);
  sweep("sweep down", [](Random&) { return glide(3, [](double t) { return 8000.0 * std::pow(80.0, -t / 3.0); }); }, 0.5f);
  sweep("laser zap", [](Random&) {
    // fmod restarts the fall from 3000 towards 200 Hz every 0.4 s, giving five zaps. The envelope
    // below uses the same period and has to stay in step with it.
    Samples s = glide(2, [](double t) { return 200.0 + 2800.0 * std::exp(-std::fmod(t, 0.4) / 0.06); });
    return shaped(s, [](double t) { return std::exp(-std::fmod(t, 0.4) / 0.12); });
  }, 0.5f);
  sweep("chirps", [](Random& r) {
    Samples s(frames_of(3), 0.0f);
    for (int c = 0; c < 14; ++c) {
      Samples chirp = glide(0.06, [](double t) { return 4200.0 - 1800.0 * t / 0.06; });
      // The half sine is zero at both ends of the 60 ms, so chirps can start anywhere and overlap
      // without clicks.
      shaped(chirp, [](double t) { return std::sin(kPi * t / 0.06); });
      add(s, chirp, 1.0f, frames_of(r.uniform(0.05, 2.9)));
    }
    return s;
  }, 0.5f);
}

void add_voices(std::vector<Kind>& k) {
  auto voice = [&](std::string name, Maker make, float peak) { k.push_back({std::move(name), "voice", std::move(make), peak}); };
  auto vowel = [](const float (&formants)[3]) {
    // Copies the formants into the maker: the braced list passed to vowel() is gone by the time
    // the maker runs. The plain array is rebuilt inside because voiced() takes a reference to
    // float[3].
    return [formants = std::to_array(formants)](Random& r) {
      const float f[3] = {formants[0], formants[1], formants[2]};
      Samples s = voiced(2.5, 120.0, 0.02, f, r);
      // The smallest of the three terms wins: a 0.1 s rise, a level stretch at 1, then a fall over
      // the last 0.2 s. The 2.5 must match the duration given to voiced().
      return shaped(s, [](double t) { return std::min({1.0, t / 0.1, (2.5 - t) / 0.2}); });
    };
  };
  voice("vowel a", vowel({800.0f, 1150.0f, 2900.0f}), 0.6f);
  voice("vowel i", vowel({300.0f, 2300.0f, 3000.0f}), 0.6f);
  voice("vowel u", vowel({320.0f, 800.0f, 2300.0f}), 0.6f);
  voice("scream", [](Random& r) {
    const float f[3] = {1000.0f, 1500.0f, 3000.0f};
    Samples s = voiced(2.0, 520.0, 0.04, f, r, 0.15f);
    // Soft clipping holds samples within ±1 and adds harmonics, which roughens the voice.
    for (float& v : s) v = std::tanh(3.0f * v);
    return shaped(s, [](double t) { return std::min({1.0, t / 0.05, (2.0 - t) / 0.4}); });
  }, 0.8f);
}

void add_impacts(std::vector<Kind>& k) {
  auto impact = [&](std::string name, Maker make, float peak) { k.push_back({std::move(name), "impact", std::move(make), peak}); };
  impact("door slam", [](Random& r) {
    Samples s(frames_of(1.5), 0.0f);
    ping(s, 0.2, 70.0, 0.08, 1.0f);
    burst(s, r, 0.2, 0.06, 600.0f, 0.6f, 0.8f);
    // Five faint rattles follow the slam, from 0.30 to 0.46 s.
    for (int c = 0; c < 5; ++c) burst(s, r, 0.3 + 0.04 * c, 0.01, 2500.0f, 1.0f, 0.15f);
    return s;
  }, 0.9f);
  impact("impact metal", [](Random& r) {
    Samples s(frames_of(2), 0.0f);
    burst(s, r, 0.1, 0.01, 3000.0f, 0.5f, 1.0f);
    for (double hz : {410.0, 1110.0, 2350.0, 3870.0}) ping(s, 0.1, hz, 0.5, 0.3f);
    return s;
  }, 0.8f);
  impact("thud", [](Random&) {
    Samples s(frames_of(1), 0.0f);
    // The pitch drops from 100 towards 40 Hz with a time constant of 50 ms.
    Samples t = glide(0.4, [](double x) { return 40.0 + 60.0 * std::exp(-x / 0.05); });
    shaped(t, [](double x) { return std::exp(-x / 0.08); });
    add(s, t, 1.0f, frames_of(0.1));
    return s;
  }, 0.9f);
  impact("knock", [](Random& r) {
    Samples s(frames_of(1.5), 0.0f);
    // Knocks fall at 0.2, 0.45 and 0.7 s, each a noise burst over a short 180 Hz ping.
    for (int c = 0; c < 3; ++c) {
      burst(s, r, 0.2 + 0.25 * c, 0.02, 650.0f, 1.5f, 1.0f);
      ping(s, 0.2 + 0.25 * c, 180.0, 0.03, 0.5f);
    }
    return s;
  }, 0.8f);
  impact("footsteps", [](Random& r) {
    Samples s(frames_of(3.5), 0.0f);
    for (int c = 0; c < 6; ++c) {
      // Steps come every half second from 0.2 to 2.7 s; a quieter, brighter burst follows each one
      // by 50 ms.
      burst(s, r, 0.2 + 0.5 * c, 0.03, 300.0f, 0.8f, 1.0f);
      burst(s, r, 0.25 + 0.5 * c, 0.02, 1500.0f, 1.0f, 0.3f);
    }
    return s;
  }, 0.7f);
  impact("gunshot", [](Random& r) {
    Samples s(frames_of(2), 0.0f);
    burst(s, r, 0.1, 0.03, 1500.0f, 0.3f, 1.0f);
    Samples tail = filtered(brown(frames_of(1.8), r), BiquadType::LowPass, 250.0f);
    shaped(tail, [](double t) { return std::exp(-t / 0.4); });
    // The tail is brought to a peak of 0.3 before mixing, so its level does not depend on how
    // strong the filtered noise came out. At 1.8 s long and placed at 0.1 s, it ends inside the
    // buffer.
    add(s, scaled_to_peak(tail, 0.3f), 1.0f, frames_of(0.1));
    return s;
  }, 0.95f);
  impact("explosion", [](Random& r) {
    Samples s = filtered(brown(frames_of(4), r), BiquadType::LowPass, 400.0f);
    // Rises over 30 ms, then decays with a time constant of 0.9 s.
    return shaped(s, [](double t) { return std::min(1.0, t / 0.03) * std::exp(-t / 0.9); });
  }, 0.95f);
  impact("glass break", [](Random& r) {
    Samples s(frames_of(2), 0.0f);
    burst(s, r, 0.1, 0.02, 5000.0f, 0.5f, 1.0f);
    for (int c = 0; c < 25; ++c) ping(s, 0.1 + r.uniform(0.0, 0.6), r.uniform(3000, 9000), r.uniform(0.02, 0.15), 0.2f);
    return s;
  }, 0.8f);
  impact("thunder", [](Random& r) {
    Samples s = filtered(brown(frames_of(4), r), BiquadType::LowPass, 200.0f);
    shaped(s, [](double t) { return std::min(1.0, t / 0.3) * std::exp(-t / 1.8) * (0.7 + 0.3 * std::sin(2 * kPi * 1.3 * t)); });
    burst(s, r, 0.05, 0.05, 2000.0f, 0.4f, 0.3f);
    return s;
  }, 0.9f);
  impact("heartbeat", [](Random&) {
    Samples s(frames_of(3), 0.0f);
    // The two beats of a pair are 0.25 s apart and pairs come once a second, the last at 2.1 and
    // 2.35 s.
    for (int c = 0; c < 3; ++c) {
      ping(s, 0.1 + c, 50.0, 0.05, 1.0f);
      ping(s, 0.35 + c, 45.0, 0.05, 0.7f);
    }
    return s;
  }, 0.9f);
}

void add_clicks(std::vector<Kind>& k) {
  auto click = [&](std::string name, Maker make, float peak) { k.push_back({std::move(name), "click", std::move(make), peak}); };
  click("button click", [](Random& r) { return clicks_at(0.5, {0.1, 0.18}, {1.0f, 0.6f}, 3000.0f, r); }, 0.7f);
  click("click train", [](Random& r) {
    std::vector<double> times;
    // Gives 29 clicks, from 0.05 to 2.85 s.
    for (double t = 0.05; t < 2.9; t += 0.1) times.push_back(t);
    return clicks_at(3, times, std::vector<float>(times.size(), 1.0f), 2000.0f, r);
  }, 0.8f);
  click("typing", [](Random& r) {
    std::vector<double> times;
    std::vector<float> levels;
    for (double t = 0.1; t < 2.9; t += r.uniform(0.08, 0.25)) {
      times.push_back(t);
      levels.push_back(static_cast<float>(r.uniform(0.4, 1.0)));
    }
    Samples s = clicks_at(3, times, levels, 1800.0f, r);
    // A second, lower burst 30 ms after each key press, at 0.3 of its level, stands for the key's
    // return. It runs as a separate pass, after the noise of the first clicks has been drawn.
    for (std::size_t c = 0; c < times.size(); ++c) burst(s, r, times[c] + 0.03, 0.004, 700.0f, 1.0f, 0.3f * levels[c]);
    return s;
  }, 0.7f);
  click("tick tock", [](Random& r) {
    Samples s(frames_of(3), 0.0f);
    for (int c = 0; c < 6; ++c) burst(s, r, 0.1 + 0.5 * c, 0.003, c % 2 == 0 ? 3200.0f : 2100.0f, 2.0f, 1.0f);
    return s;
  }, 0.7f);
  click("glitch", [](Random& r) {
    Samples s(frames_of(3), 0.0f);
    for (double t = 0.05; t < 2.9; t += r.uniform(0.08, 0.3)) {
      const double len = r.uniform(0.02, 0.08), hz = r.uniform(200, 4000);
      Samples piece = harmonics(len, hz, [](int n) { return n % 2 == 1 ? 1.0 / n : 0.0; });
      // Rounds to steps of 0.25 for a coarse digital sound: 0.6 becomes 2.4, then 2, then 0.5.
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = std::round(piece[i] * 4.0f) / 4.0f;
      add(s, piece, static_cast<float>(r.uniform(0.3, 1.0)), frames_of(t));
    }
    return s;
  }, 0.7f);
}

void add_machines(std::vector<Kind>& k) {
  auto machine = [&](std::string name, Maker make, float peak) { k.push_back({std::move(name), "machine", std::move(make), peak}); };
  machine("engine", [](Random& r) {
    Samples s(frames_of(3), 0.0f);
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      phase += 30.0 * (1.0 + 0.05 * std::sin(2 * kPi * 0.7 * time_of(i))) / kRate;
      if (phase >= 1.0) phase -= 1.0;
      // The pulse falls from 1 to e^-8 during a cycle, so the wrap of the phase makes one sharp
      // edge per firing, about 30 a second.
      s[i] = static_cast<float>(std::exp(-phase * 8.0) + 0.1 * r.normal());
    }
    return filtered(std::move(s), BiquadType::LowPass, 900.0f);
  }, 0.7f);
  machine("motor whine", [](Random& r) {
    Samples s = harmonics(3, 320, [](int n) { return n <= 4 ? 1.0 / n : 0.0; });
    add(s, filtered(white(s.size(), r), BiquadType::BandPass, 2000.0f, 0.7f), 0.1f);
    return s;
  }, 0.5f);
  machine("drill", [](Random& r) {
    Samples s = harmonics(3, 120, [](int n) { return n % 2 == 1 ? 1.0 / n : 0.0; });
    add(s, white(s.size(), r), 0.2f);
    s = filtered(std::move(s), BiquadType::BandPass, 1200.0f, 0.6f);
    return shaped(s, [](double t) { return 0.6 + 0.4 * std::sin(2 * kPi * 20.0 * t); });
  }, 0.8f);
  machine("air conditioner", [](Random& r) {
    Samples s = filtered(white(frames_of(4), r), BiquadType::LowPass, 800.0f);
    add(s, harmonics(4, 120, [](int n) { return n <= 2 ? 0.05 / n : 0.0; }));
    return s;
  }, 0.3f);
  machine("helicopter", [](Random& r) {
    Samples s = filtered(white(frames_of(4), r), BiquadType::LowPass, 1500.0f);
    // Cubing the raised sine narrows the pulses: the midpoint of 0.5 drops to 0.125 while the
    // crest stays at 1. Twelve pulses come per second.
    shaped(s, [](double t) { return std::pow(0.5 + 0.5 * std::sin(2 * kPi * 12.0 * t), 3.0); });
    add(s, sine(4, 24), 0.3f);
    return s;
  }, 0.8f);
}

void add_textures(std::vector<Kind>& k) {
  auto texture = [&](std::string name, Maker make, float peak) { k.push_back({std::move(name), "texture", std::move(make), peak}); };
  texture("water stream", [](Random& r) {
    Samples s = filtered(white(frames_of(4), r), BiquadType::BandPass, 1500.0f, 0.5f);
    Samples wobble = filtered(white(s.size(), r), BiquadType::LowPass, 30.0f);
    // Noise below 30 Hz comes out of the filter weak; scaling it to ±1 first is what keeps the
    // gain below within 0.2 to 1.0.
    scaled_to_peak(wobble, 1.0f);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] *= 0.6f + 0.4f * wobble[i];
    for (int c = 0; c < 40; ++c) {
      // The start pitch is drawn once, when the lambda is made, and then held for the whole drop;
      // drawing it inside the body would pick a new one per sample. Over 20 ms the pitch rises by
      // 40 percent, for example from 1000 to 1400 Hz.
      Samples drop = glide(0.02, [f = r.uniform(600, 1400)](double t) { return f * (1.0 + 20.0 * t); });
      add(s, drop, 0.3f, frames_of(r.uniform(0.0, 3.9)));
    }
    return s;
  }, 0.5f);
  texture("water drops", [](Random& r) {
    Samples s(frames_of(3), 0.0f);
    for (double t = 0.1; t < 2.9; t += r.uniform(0.15, 0.4)) {
      // Here the rise over 40 ms is 25 × 0.04 = 1, so the pitch doubles.
      Samples drop = glide(0.04, [f = r.uniform(700, 1100)](double x) { return f * (1.0 + 25.0 * x); });
      shaped(drop, [](double x) { return std::exp(-x / 0.012); });
      add(s, drop, 1.0f, frames_of(t));
    }
    return s;
  }, 0.7f);
  texture("bubbles", [](Random& r) {
    Samples s(frames_of(3), 0.0f);
    for (int c = 0; c < 120; ++c) {
      Samples b = glide(0.03, [f = r.uniform(300, 1000)](double x) { return f * (1.0 + 15.0 * x); });
      shaped(b, [](double x) { return std::sin(kPi * x / 0.03); });
      add(s, b, static_cast<float>(r.uniform(0.2, 1.0)), frames_of(r.uniform(0.0, 2.95)));
    }
    return s;
  }, 0.6f);
  texture("fire", [](Random& r) {
    Samples s = filtered(brown(frames_of(4), r), BiquadType::LowPass, 500.0f);
    // Fixes the bed at 0.3 before the crackles are mixed in, so their gains of 0.2 to 2.0 are set
    // against a known level.
    scaled_to_peak(s, 0.3f);
    for (int c = 0; c < 150; ++c) {
      burst(s, r, r.uniform(0.0, 3.9), r.uniform(0.001, 0.004), static_cast<float>(r.uniform(1500, 5000)), 0.8f,
            static_cast<float>(r.uniform(0.2, 2.0)));
    }
    return s;
  }, 0.7f);
  texture("applause", [](Random& r) {
    Samples s(frames_of(4), 0.0f);
    for (int c = 0; c < 800; ++c) {
      burst(s, r, r.uniform(0.0, 3.95), 0.006, static_cast<float>(r.uniform(900, 2500)), 1.0f,
            static_cast<float>(r.uniform(0.3, 1.0)));
    }
    return s;
  }, 0.6f);
  texture("swoosh", [](Random& r) {
    // The centre climbs from 300 to 3000 Hz in the first second and stays there, because min()
    // stops the exponent at 1. The envelope below ends at 1.2 s, which leaves the last 0.3 s
    // silent.
    Samples s = swept_band(white(frames_of(1.5), r), [](double t) { return 300.0 * std::pow(10.0, std::min(t, 1.0)); }, 2.0f);
    return shaped(s, [](double t) { return std::pow(std::sin(kPi * std::min(t / 1.2, 1.0)), 2.0); });
  }, 0.7f);
  texture("whoosh", [](Random& r) {
    // The centre goes from 150 up to 800 Hz and back, with the level following the same half sine.
    Samples s = swept_band(white(frames_of(2.5), r), [](double t) { return 150.0 + 650.0 * std::sin(kPi * t / 2.5); }, 1.5f);
    return shaped(s, [](double t) { return std::sin(kPi * t / 2.5); });
  }, 0.7f);
}

// Built once, on first use, and never changed after that, so pointers into it stay valid for the
// rest of the program. The order of the calls below is part of the result: a kind added to an
// earlier group moves the ones after it and gives them other random seeds.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = [] {
    std::vector<Kind> k;
    add_noises(k);
    add_beds(k);
    add_tones(k);
    add_sweeps(k);
    add_voices(k);
    add_impacts(k);
    add_clicks(k);
    add_machines(k);
    add_textures(k);
    return k;
  }();
  return all;
}

// Compares whole names, case included. The result points into the kinds() list itself, and
// make_seed depends on that to work out the kind's index by subtracting pointers.
const Kind* find(std::string_view name) {
  for (const Kind& kind : kinds()) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

// Turns "door slam" into "door-slam" and leaves other characters as they are, so a kind's name
// must otherwise be fit for a file name.
std::string slug(std::string_view name) {
  std::string out;
  for (char c : name) out += c == ' ' ? '-' : c;
  return out;
}

Result<void> write_wav16(const fs::path& path, const Samples& samples, std::uint32_t rate) {
  std::ofstream out(path, std::ios::binary);
  // One channel of 16-bit samples, hence two bytes per sample for the data size.
  write_pcm16_wav_header(out, rate, 1, static_cast<std::uint32_t>(samples.size() * 2));
  for (float s : samples) {
    // Clamping comes before scaling, so a sample of 1.2 is written as 32767 and does not wrap
    // round to a negative value. 0.5 gives 16383.5, which lround takes to 16384.
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    out.write(reinterpret_cast<const char*>(&v), 2);
  }
  // Closing flushes the buffer, so the check after it also catches a failure in the last bytes. A
  // file that could not be opened ends up there too.
  out.close();
  if (!out) return err(fmt::format("could not write {}", path.string()));
  return {};
}

// The EQ a user might give a sound: more low end, less presence, a brighter top.
Samples equalised(Samples s) {
  // The stages run in series, each with a filter of its own. Boosts can carry samples past ±1;
  // write_wav16 clamps those.
  s = filtered(std::move(s), BiquadType::LowShelf, 200.0f, 0.707f, 4.0f);
  s = filtered(std::move(s), BiquadType::Peak, 2500.0f, 1.0f, -4.0f);
  s = filtered(std::move(s), BiquadType::HighShelf, 8000.0f, 0.707f, 3.0f);
  return s;
}

}  // namespace

const std::vector<std::string>& kind_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Kind& kind : kinds()) out.push_back(kind.name);
    return out;
  }();
  return names;
}

// An unknown kind gives an empty string rather than an error.
std::string family_of(std::string_view kind) {
  const Kind* found = find(kind);
  return found ? found->family : std::string();
}

// The same name gives the same samples on each call, as the generator is made here and shared with
// no other kind: "white noise", first in the list, uses 1000 and "pink noise" 1001. The peak is
// set before the fade, so a sound whose loudest sample lies in the first or last 10 ms ends up
// below its level.
Result<Seed> make_seed(std::string_view name) {
  const Kind* kind = find(name);
  if (!kind) return err(fmt::format("no kind of sound named {}", name));
  // The seed of a kind's randomness is its place in the list, so adding a kind at the end
  // changes no other.
  Random random(1000u + static_cast<unsigned>(kind - kinds().data()));
  Samples samples = kind->make(random);
  scaled_to_peak(samples, kind->peak);
  faded(samples);
  return Seed{kind->name, kind->family, std::move(samples)};
}

std::string_view variant_name(Variant variant) {
  switch (variant) {
    case Variant::Seed: return "seed";
    case Variant::Minus1dB: return "-1 dB";
    case Variant::Minus3dB: return "-3 dB";
    case Variant::Minus6dB: return "-6 dB";
    case Variant::Minus12dB: return "-12 dB";
    case Variant::Resampled44k: return "44.1 kHz";
    case Variant::Eq: return "EQ";
    case Variant::Mp3: return "MP3";
  }
  return "?";
}

// The names must match those of the kinds letter for letter, since write_library compares whole
// strings; an entry that matches none simply leads to no copies.
const std::vector<std::string>& default_copied_kinds() {
  static const std::vector<std::string> names = {
      "door slam", "pink noise", "sine 440 Hz", "white noise", "applause", "vowel a",     "bell",
      "beeps",     "engine",     "click train", "swoosh",      "water stream", "hum 50 Hz"};
  return names;
}

// Writes each chosen seed and, right after it, its copies, and returns the files in that order
// with their labels. The seed comes first because the resampled and MP3 copies are made from its
// file, while the level and EQ copies start from the samples in memory. The first failure ends the
// run, and files written by then stay in the folder.
Result<std::vector<LabelledFile>> write_library(const fs::path& folder, const LibraryPlan& plan) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("could not create {}: {}", folder.string(), ec.message()));
  // An empty plan means the full list of kinds.
  const std::vector<std::string>& names = plan.kinds.empty() ? kind_names() : plan.kinds;
  std::vector<LabelledFile> out;
  for (const std::string& name : names) {
    auto seed = make_seed(name);
    if (!seed) return err(std::move(seed.error()));
    const fs::path seed_path = folder / (slug(name) + ".wav");
    if (auto written = write_wav16(seed_path, seed->samples, kSeedRate); !written) return err(std::move(written.error()));
    out.push_back({seed_path, seed->name, seed->family, Variant::Seed});
    if (std::find(plan.copied_kinds.begin(), plan.copied_kinds.end(), name) == plan.copied_kinds.end()) continue;
    for (Variant variant : plan.copies) {
      const fs::path base = folder / slug(name);
      fs::path path;
      auto level = [&](double db, std::string_view suffix) -> Result<void> {
        Samples s = seed->samples;
        // Decibels to a factor: -6 gives 10^-0.3 ≈ 0.501 and -12 gives about 0.251.
        const auto gain = static_cast<float>(std::pow(10.0, db / 20.0));
        for (float& v : s) v *= gain;
        path = base.string() + std::string(suffix) + ".wav";
        return write_wav16(path, s, kSeedRate);
      };
      Result<void> made;
      switch (variant) {
        // Continues the loop over the copies: the seed is already written and listed, so naming it
        // as a copy adds nothing.
        case Variant::Seed: continue;
        case Variant::Minus1dB: made = level(-1, " -1dB"); break;
        case Variant::Minus3dB: made = level(-3, " -3dB"); break;
        case Variant::Minus6dB: made = level(-6, " -6dB"); break;
        case Variant::Minus12dB: made = level(-12, " -12dB"); break;
        case Variant::Resampled44k:
          path = base.string() + " 44k1.wav";
          made = audio_convert::create_resampled_wav(seed_path, path, 44100);
          break;
        case Variant::Eq:
          path = base.string() + " EQ.wav";
          made = write_wav16(path, equalised(seed->samples), kSeedRate);
          break;
        case Variant::Mp3: {
          path = base.string() + ".mp3";
          // -nostdin keeps ffmpeg from waiting on the terminal, and -y lets it replace a file left
          // by an earlier run.
          auto encoded = run_tool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", seed_path.string(), "-c:a",
                                             "libmp3lame", "-b:a", "128k", path.string()});
          // A tool that could not be started and one that ran and failed are told apart; in the
          // second case its error text goes into the message.
          if (!encoded) {
            made = err(std::string("ffmpeg could not be run for the MP3 copies"));
          } else if (encoded->exit_code != 0) {
            made = err(fmt::format("ffmpeg failed on {}: {}", seed_path.string(), encoded->stderr_text));
          }
          break;
        }
      }
      if (!made) return err(std::move(made.error()));
      out.push_back({path, seed->name, seed->family, variant});
    }
  }
  return out;
}

}  // namespace quillmar::testing::sound_kinds
