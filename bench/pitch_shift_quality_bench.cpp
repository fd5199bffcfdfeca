// Rubber Band settings for the pitch-shift effect side by side: for each candidate, the
// CPU cost on one core as a realtime factor (seconds of 48 kHz stereo audio per CPU second
// of the thread, 512-frame blocks, as the effect is fed) and the quality as the log-spectral
// distance in dB from R3 at its best (offline, standard window, high-quality pitch, the
// same formant setting) on speech-like, noise and tone signals, at +7 and -5 semitones.
// Lower distance is closer to the reference; the reference against itself is 0. Two
// uncorrelated renders of the same noise already differ by about 5.6 dB, so the noise
// column mostly tells a setting that smears from one that does not.
//
// The faster engine (R2) is listed to be compared, not to be picked: in real time it
// allocates inside `process` whenever the pitch moves to a ratio it has not seen, and with
// the short window at 8 kHz it divides by zero, so it cannot serve the audio thread.
//
//   build/bench/pitch_shift_quality_bench [--seconds=N] [--only=ROW] [--speed-only]   (ROW counts from 0)
#include <fftw3.h>
#include <rubberband/RubberBandStretcher.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

using RubberBand::RubberBandStretcher;
using Options = RubberBandStretcher::Options;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kBlock = 512;

struct Signal {
  const char* name;
  std::vector<float> planar[kChannels];
};

// A voiced talker: a glottal pulse train whose pitch glides between 100 and 190 Hz, through
// three formant resonators that move from vowel to vowel, in syllables with short gaps and
// a little breath noise; the right channel is the left a few samples later and quieter.
std::vector<float> speech_like(std::size_t frames) {
  static constexpr double kVowels[][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {570, 840, 2410}, {440, 1020, 2240},
                                          {300, 870, 2240}};
  std::vector<float> out(frames);
  double phase = 0.0;
  double state[3][2] = {};
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double syllable = std::fmod(t, 0.25) / 0.25;
    const double envelope = syllable < 0.8 ? std::sin(std::numbers::pi * syllable / 0.8) : 0.0;
    const double f0 = 145.0 + 45.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    phase += f0 / kRate;
    double excitation = 0.0;
    if (phase >= 1.0) {
      phase -= 1.0;
      excitation = 1.0;
    }
    seed = seed * 1664525u + 1013904223u;
    excitation += 0.02 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    const auto& vowel = kVowels[static_cast<std::size_t>(t / 0.25) % std::size(kVowels)];
    double y = 0.0;
    for (std::size_t f = 0; f < 3; ++f) {
      const double r = std::exp(-std::numbers::pi * 90.0 / kRate);
      const double c = 2.0 * r * std::cos(2.0 * std::numbers::pi * vowel[f] / kRate);
      const double v = excitation + c * state[f][0] - r * r * state[f][1];
      state[f][1] = state[f][0];
      state[f][0] = v;
      y += v / (1.0 + static_cast<double>(f));
    }
    out[i] = static_cast<float>(0.05 * envelope * y);
  }
  return out;
}

std::vector<float> noise(std::size_t frames, std::uint32_t seed) {
  std::vector<float> out(frames);
  for (auto& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return out;
}

// A chord of three notes with a few harmonics each and a slow vibrato.
std::vector<float> tones(std::size_t frames, double detune) {
  std::vector<float> out(frames);
  const double notes[] = {220.0 * detune, 277.18 * detune, 329.63 * detune};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double vibrato = 1.0 + 0.003 * std::sin(2.0 * std::numbers::pi * 5.0 * t);
    double y = 0.0;
    for (const double note : notes) {
      for (int h = 1; h <= 4; ++h) y += std::sin(2.0 * std::numbers::pi * note * h * vibrato * t) / (h * h);
    }
    out[i] = static_cast<float>(0.15 * y);
  }
  return out;
}

std::vector<Signal> make_signals(std::size_t frames) {
  std::vector<Signal> signals(3);
  signals[0].name = "speech";
  signals[0].planar[0] = speech_like(frames);
  signals[0].planar[1].assign(frames, 0.0f);
  for (std::size_t i = 5; i < frames; ++i) signals[0].planar[1][i] = 0.8f * signals[0].planar[0][i - 5];
  signals[1].name = "noise";
  signals[1].planar[0] = noise(frames, 1);
  signals[1].planar[1] = noise(frames, 2);
  signals[2].name = "tones";
  signals[2].planar[0] = tones(frames, 1.0);
  signals[2].planar[1] = tones(frames, 1.002);
  return signals;
}

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Rendered {
  std::vector<float> planar[kChannels];
  double cpu_seconds = 0.0;
};

void retrieve_all(RubberBandStretcher& s, Rendered& out) {
  std::vector<float> buffers[kChannels];
  for (int available = s.available(); available > 0; available = s.available()) {
    float* pointers[kChannels];
    for (std::size_t c = 0; c < kChannels; ++c) {
      buffers[c].resize(static_cast<std::size_t>(available));
      pointers[c] = buffers[c].data();
    }
    const std::size_t got = s.retrieve(pointers, static_cast<std::size_t>(available));
    if (got == 0) break;
    for (std::size_t c = 0; c < kChannels; ++c) {
      out.planar[c].insert(out.planar[c].end(), buffers[c].begin(), buffers[c].begin() + static_cast<long>(got));
    }
  }
}

// The realtime stream as the effect drives it: 512-frame blocks, the engine's start delay
// trimmed off afterwards, then silence pushed through to flush the tail.
Rendered render_realtime(const Signal& signal, Options options, double scale) {
  RubberBandStretcher s(kRate, kChannels, options | RubberBandStretcher::OptionProcessRealTime);
  s.setMaxProcessSize(kBlock);
  s.setPitchScale(scale);
  Rendered out;
  const std::size_t frames = signal.planar[0].size();
  const std::vector<float> silence(kBlock, 0.0f);
  const double start = thread_seconds();
  for (std::size_t from = 0; from < frames + 4 * kBlock + s.getStartDelay(); from += kBlock) {
    const float* pointers[kChannels];
    for (std::size_t c = 0; c < kChannels; ++c) {
      pointers[c] = from + kBlock <= frames ? signal.planar[c].data() + from : silence.data();
    }
    s.process(pointers, kBlock, false);
    retrieve_all(s, out);
  }
  out.cpu_seconds = thread_seconds() - start;
  const std::size_t delay = std::min(s.getStartDelay(), out.planar[0].size());
  for (auto& channel : out.planar) channel.erase(channel.begin(), channel.begin() + static_cast<long>(delay));
  return out;
}

// R3 at its best: offline, having studied the whole input, at the standard window.
Rendered render_reference(const Signal& signal, Options formant, double scale) {
  const Options options = RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionEngineFiner |
                          RubberBandStretcher::OptionPitchHighQuality | RubberBandStretcher::OptionThreadingNever |
                          formant;
  RubberBandStretcher s(kRate, kChannels, options, 1.0, scale);
  const std::size_t frames = signal.planar[0].size();
  s.setExpectedInputDuration(frames);
  s.setMaxProcessSize(kBlock);
  Rendered out;
  const auto feed = [&](bool study) {
    for (std::size_t from = 0; from < frames; from += kBlock) {
      const std::size_t n = std::min(kBlock, frames - from);
      const float* pointers[kChannels] = {signal.planar[0].data() + from, signal.planar[1].data() + from};
      if (study) {
        s.study(pointers, n, from + n == frames);
      } else {
        s.process(pointers, n, from + n == frames);
        retrieve_all(s, out);
      }
    }
  };
  feed(true);
  feed(false);
  retrieve_all(s, out);
  return out;
}

// Log magnitudes (dB) of 2,048-point Hann frames every 512 samples, floored 90 dB below
// the loudest bin of the reference so that silence does not dominate the distance.
class Spectrogram {
 public:
  static constexpr std::size_t kSize = 2048;
  static constexpr std::size_t kHop = 512;
  static constexpr std::size_t kBins = kSize / 2 + 1;

  Spectrogram() : real_(static_cast<float*>(fftwf_malloc(sizeof(float) * kSize))),
                  spectrum_(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kBins))),
                  plan_(fftwf_plan_dft_r2c_1d(kSize, real_, spectrum_, FFTW_ESTIMATE)), window_(kSize) {
    for (std::size_t k = 0; k < kSize; ++k) {
      window_[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / kSize));
    }
  }
  ~Spectrogram() {
    fftwf_destroy_plan(plan_);
    fftwf_free(real_);
    fftwf_free(spectrum_);
  }
  Spectrogram(const Spectrogram&) = delete;
  Spectrogram& operator=(const Spectrogram&) = delete;

  // Power spectra of `frames` frames of `x` starting at sample `offset` (outside reads 0).
  std::vector<float> power(const std::vector<float>& x, long offset, std::size_t frames) {
    std::vector<float> out(frames * kBins);
    for (std::size_t j = 0; j < frames; ++j) {
      for (std::size_t k = 0; k < kSize; ++k) {
        const long at = offset + static_cast<long>(j * kHop + k);
        real_[k] = at >= 0 && at < static_cast<long>(x.size()) ? x[static_cast<std::size_t>(at)] * window_[k] : 0.0f;
      }
      fftwf_execute(plan_);
      for (std::size_t b = 0; b < kBins; ++b) {
        out[j * kBins + b] = spectrum_[b][0] * spectrum_[b][0] + spectrum_[b][1] * spectrum_[b][1];
      }
    }
    return out;
  }

 private:
  float* real_;
  fftwf_complex* spectrum_;
  fftwf_plan plan_;
  std::vector<float> window_;
};

std::vector<float> to_db(const std::vector<float>& power, float floor_power) {
  std::vector<float> out(power.size());
  for (std::size_t i = 0; i < power.size(); ++i) out[i] = 10.0f * std::log10(std::max(power[i], floor_power));
  return out;
}

// The RMS dB difference per bin, averaged over the frames where the reference is within
// 50 dB of its loudest frame.
double distance_db(const std::vector<float>& reference_db, const std::vector<float>& reference_power,
                   const std::vector<float>& candidate_db) {
  const std::size_t frames = reference_db.size() / Spectrogram::kBins;
  std::vector<double> energy(frames, 0.0);
  for (std::size_t j = 0; j < frames; ++j) {
    for (std::size_t b = 0; b < Spectrogram::kBins; ++b) energy[j] += reference_power[j * Spectrogram::kBins + b];
  }
  const double loudest = *std::max_element(energy.begin(), energy.end());
  double sum = 0.0;
  std::size_t counted = 0;
  for (std::size_t j = 0; j < frames; ++j) {
    if (energy[j] < loudest * 1e-5) continue;
    double squares = 0.0;
    for (std::size_t b = 0; b < Spectrogram::kBins; ++b) {
      const double d = reference_db[j * Spectrogram::kBins + b] - candidate_db[j * Spectrogram::kBins + b];
      squares += d * d;
    }
    sum += std::sqrt(squares / Spectrogram::kBins);
    ++counted;
  }
  return counted == 0 ? 0.0 : sum / static_cast<double>(counted);
}

// The candidate's distance from the reference over both channels, at the alignment (within
// ±2,048 samples) that suits it best, so a start delay reported a little off costs nothing.
double compare(Spectrogram& spectrogram, const Rendered& reference, const Rendered& candidate, std::size_t frames) {
  const std::size_t count = frames / Spectrogram::kHop - Spectrogram::kSize / Spectrogram::kHop;
  std::vector<float> reference_power[kChannels];
  std::vector<float> reference_db[kChannels];
  float floor_power = 0.0f;
  for (std::size_t c = 0; c < kChannels; ++c) {
    reference_power[c] = spectrogram.power(reference.planar[c], 0, count);
    floor_power = std::max(floor_power, *std::max_element(reference_power[c].begin(), reference_power[c].end()));
  }
  floor_power *= 1e-9f;
  for (std::size_t c = 0; c < kChannels; ++c) reference_db[c] = to_db(reference_power[c], floor_power);
  const auto at_lag = [&](long lag) {
    double total = 0.0;
    for (std::size_t c = 0; c < kChannels; ++c) {
      total += distance_db(reference_db[c], reference_power[c],
                           to_db(spectrogram.power(candidate.planar[c], lag, count), floor_power));
    }
    return total / kChannels;
  };
  long best_lag = 0;
  double best = std::numeric_limits<double>::infinity();
  for (long lag = -2048; lag <= 2048; lag += 256) {
    if (const double d = at_lag(lag); d < best) best = d, best_lag = lag;
  }
  for (long lag = best_lag - 224; lag <= best_lag + 224; lag += 32) {
    if (const double d = at_lag(lag); d < best) best = d;
  }
  return best;
}

struct Candidate {
  const char* name;
  Options options;
};

constexpr Options kR3 = RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionThreadingNever;
constexpr Options kR2 = RubberBandStretcher::OptionEngineFaster | RubberBandStretcher::OptionThreadingNever;
constexpr Options kFormant = RubberBandStretcher::OptionFormantPreserved;

const Candidate kCandidates[] = {
    {"R3 standard window, high-quality pitch", kR3 | RubberBandStretcher::OptionPitchHighQuality},
    {"R3 standard window", kR3},
    {"R3 short window (the effect's)", kR3 | RubberBandStretcher::OptionWindowShort},
    {"R3 short window, formants kept", kR3 | RubberBandStretcher::OptionWindowShort | kFormant},
    {"R2 crisp", kR2},
    {"R2 crisp, high-quality pitch", kR2 | RubberBandStretcher::OptionPitchHighQuality},
    {"R2 crisp, high-consistency pitch", kR2 | RubberBandStretcher::OptionPitchHighConsistency},
    {"R2 mixed", kR2 | RubberBandStretcher::OptionTransientsMixed},
    {"R2 smooth", kR2 | RubberBandStretcher::OptionTransientsSmooth},
    {"R2 crisp, independent phase", kR2 | RubberBandStretcher::OptionPhaseIndependent},
    {"R2 crisp, short window", kR2 | RubberBandStretcher::OptionWindowShort},
    {"R2 crisp, short window, channels together",
     kR2 | RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionChannelsTogether},
    {"R2 smooth, short window", kR2 | RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionTransientsSmooth},
    {"R2 crisp, short window, independent phase",
     kR2 | RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionPhaseIndependent},
    {"R2 crisp, short window, formants kept", kR2 | RubberBandStretcher::OptionWindowShort | kFormant},
    {"R2 crisp, long window", kR2 | RubberBandStretcher::OptionWindowLong},
    {"R2 crisp, channels together", kR2 | RubberBandStretcher::OptionChannelsTogether},
    {"R2 crisp, formants kept", kR2 | kFormant},
    {"R2 mixed, high-quality pitch", kR2 | RubberBandStretcher::OptionTransientsMixed |
                                         RubberBandStretcher::OptionPitchHighQuality},
    {"R2 smooth, high-quality pitch", kR2 | RubberBandStretcher::OptionTransientsSmooth |
                                          RubberBandStretcher::OptionPitchHighQuality},
};

struct Score {
  double distance[3] = {};
  double audio_seconds = 0.0;
  double cpu_seconds = 0.0;
};

Score score_candidate(Spectrogram& spectrogram, const Candidate& candidate, const std::vector<Signal>& signals,
                      const std::vector<Rendered> (&references)[2], const double (&scales)[2]) {
  Score score;
  const std::size_t formant = (candidate.options & kFormant) != 0 ? 1 : 0;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    for (std::size_t k = 0; k < 2; ++k) {
      const Rendered rendered = render_realtime(signals[i], candidate.options, scales[k]);
      const std::size_t frames = signals[i].planar[0].size();
      score.distance[i] += compare(spectrogram, references[formant][i * 2 + k], rendered, frames) / 2.0;
      score.audio_seconds += static_cast<double>(frames) / kRate;
      score.cpu_seconds += rendered.cpu_seconds;
    }
  }
  return score;
}

// Only the cost, for profiling a candidate without the reference renders around it.
int print_speeds(const std::vector<Signal>& signals, const double (&scales)[2], long only) {
  for (long row = 0; row < static_cast<long>(std::size(kCandidates)); ++row) {
    if (only >= 0 && row != only) continue;
    double audio = 0.0;
    double cpu = 0.0;
    for (const Signal& signal : signals) {
      for (const double scale : scales) {
        cpu += render_realtime(signal, kCandidates[row].options, scale).cpu_seconds;
        audio += static_cast<double>(signal.planar[0].size()) / kRate;
      }
    }
    std::printf("%-42s %8.1fx\n", kCandidates[row].name, audio / cpu);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 4.0;
  long only = -1;
  bool speed_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = std::atol(argv[i] + 7);
    if (std::strcmp(argv[i], "--speed-only") == 0) speed_only = true;
  }
  const auto frames = static_cast<std::size_t>(std::max(seconds, 1.0) * kRate);
  const std::vector<Signal> signals = make_signals(frames);
  const double scales[2] = {std::exp2(7.0 / 12.0), std::exp2(-5.0 / 12.0)};
  if (speed_only) return print_speeds(signals, scales, only);
  std::vector<Rendered> references[2];
  for (std::size_t f = 0; f < 2; ++f) {
    for (const Signal& signal : signals) {
      for (const double scale : scales) references[f].push_back(render_reference(signal, f == 1 ? kFormant : 0, scale));
    }
  }
  Spectrogram spectrogram;
  std::printf("%-42s %9s %8s %8s %8s %8s\n", "settings (realtime, one thread)", "realtime", "speech", "noise",
              "tones", "mean dB");
  for (long row = 0; row < static_cast<long>(std::size(kCandidates)); ++row) {
    if (only >= 0 && row != only) continue;
    const Candidate& candidate = kCandidates[row];
    const Score s = score_candidate(spectrogram, candidate, signals, references, scales);
    const double mean = (s.distance[0] + s.distance[1] + s.distance[2]) / 3.0;
    std::printf("%-42s %8.1fx %8.2f %8.2f %8.2f %8.2f\n", candidate.name, s.audio_seconds / s.cpu_seconds,
                s.distance[0], s.distance[1], s.distance[2], mean);
    std::fflush(stdout);
  }
  return 0;
}
