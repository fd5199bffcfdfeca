#include "core/instruments/synth_spectral.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "core/instruments/cycle_sine.h"
#include "core/native_fx/fftw_planner.h"

namespace quillmar::synth_spectral {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The phase wrapped into [−π, π): x + π less its whole turns, less π. Phases here stay far
// inside the range a 64-bit integer counts turns in.
double floor_of_turns(double turns) {
  auto whole = static_cast<double>(static_cast<long long>(turns));
  if (whole > turns) whole -= 1.0;
  return whole;
}

// Whole turns of y = x + π, floor(y / 2π). A multiply by the reciprocal lands a few units
// in the last place from the quotient, so both have the same floor unless a whole number
// lies that close; only then (and for huge or non-finite values) is the division done.
double whole_turns(double y) {
  constexpr double kTurnsPerRadian = 1.0 / kTwoPi;
  constexpr double kMargin = 0x1p-20;
  const double approximate = y * kTurnsPerRadian;
  const double whole = floor_of_turns(approximate);
  const double fraction = approximate - whole;
  if (std::fabs(approximate) < 0x1p20 && fraction > kMargin && fraction < 1.0 - kMargin) return whole;
  return floor_of_turns(y / kTwoPi);
}

double princarg(double x) {
  const double whole = whole_turns(x + kPi);
  double r = (x + kPi) - whole * kTwoPi;
  if (r >= kTwoPi) r -= kTwoPi;
  if (r < 0.0) r += kTwoPi;
  return r - kPi;
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }
float magnitude_or_zero(float v) { return (std::isfinite(v) && v >= 0.0f) ? v : 0.0f; }

float at_or_zero(std::span<const float> values, std::size_t i) { return i < values.size() ? values[i] : 0.0f; }

std::size_t frame_bins(const SpectralFrame& frame) { return std::min(frame.magnitudes.size(), frame.phases.size()); }

// Bin i of `q`, its neighbour j (limited to frame a's last bin) and the fraction between.
struct BinPair {
  std::size_t i, j;
  double u;
};
BinPair bin_pair(const SpectralFrame& a, double q) {
  const auto i = static_cast<std::size_t>(std::max(0.0, std::floor(q)));
  const std::size_t bins = frame_bins(a);
  const std::size_t last = bins == 0 ? 0 : bins - 1;
  return {i, std::min(last, i + 1), std::clamp(q - std::trunc(q), 0.0, 1.0)};
}

std::size_t frame_index(double position, std::size_t count) {
  const double p = std::floor(std::max(position, 0.0));
  return std::min(static_cast<std::size_t>(p), count - 1);
}
std::size_t next_frame_index(double position, std::size_t count) {
  const double p = std::floor(position) + 1.0;
  if (p <= 0.0) return 0;
  return std::min(static_cast<std::size_t>(p), count - 1);
}

}  // namespace

bool valid_geometry(std::size_t fft_size, std::size_t hop) {
  const bool power_of_two = fft_size != 0 && (fft_size & (fft_size - 1)) == 0;
  return power_of_two && fft_size >= 16 && hop >= 1 && hop <= fft_size;
}

std::unique_ptr<SpectralSynthesis> SpectralSynthesis::prepare(std::size_t fft_size, std::size_t hop) {
  if (!valid_geometry(fft_size, hop) || fft_size > (std::size_t{1} << 24)) return nullptr;
  native_fx::make_fftw_planner_thread_safe();
  std::unique_ptr<SpectralSynthesis> s(new SpectralSynthesis());
  s->fft_size_ = fft_size;
  s->hop_ = hop;
  const std::size_t bins = fft_size / 2 + 1;
  s->spectrum_ = static_cast<float*>(fftwf_malloc(sizeof(fftwf_complex) * bins));
  s->output_ = static_cast<float*>(fftwf_malloc(sizeof(float) * fft_size));
  if (s->spectrum_ == nullptr || s->output_ == nullptr) return nullptr;
  s->plan_ = fftwf_plan_dft_c2r_1d(static_cast<int>(fft_size), reinterpret_cast<fftwf_complex*>(s->spectrum_),
                                   s->output_, FFTW_ESTIMATE);
  if (s->plan_ == nullptr) return nullptr;
  const std::size_t ring = std::max(4 * fft_size, fft_size + hop);
  try {
    s->accumulator_.assign(ring, 0.0f);
    s->window_.assign(ring, 0.0f);
    s->last_source_phase_.assign(bins, 0.0f);
    s->last_output_phase_.assign(bins, 0.0f);
    s->hann_.resize(fft_size);
  } catch (const std::bad_alloc&) {
    return nullptr;  // no memory for this geometry: the source plays no resynthesis
  }
  for (std::size_t r = 0; r < fft_size; ++r) {
    s->hann_[r] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(r) / static_cast<double>(fft_size)));
  }
  s->zero();
  return s;
}

SpectralSynthesis::~SpectralSynthesis() {
  if (plan_ != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  if (spectrum_ != nullptr) fftwf_free(spectrum_);
  if (output_ != nullptr) fftwf_free(output_);
}

void SpectralSynthesis::zero() {
  std::fill_n(spectrum_, 2 * (fft_size_ / 2 + 1), 0.0f);
  std::fill_n(output_, fft_size_, 0.0f);
  std::fill(accumulator_.begin(), accumulator_.end(), 0.0f);
  std::fill(window_.begin(), window_.end(), 0.0f);
  std::fill(last_source_phase_.begin(), last_source_phase_.end(), 0.0f);
  std::fill(last_output_phase_.begin(), last_output_phase_.end(), 0.0f);
}

PreparedSource prepare_source(std::shared_ptr<const SpectralCache> cache) {
  PreparedSource prepared;
  if (cache) prepared.synthesis = SpectralSynthesis::prepare(cache->fft_size, cache->hop);
  prepared.cache = std::move(cache);
  return prepared;
}

float interpolate_frame_magnitude(const SpectralFrame& a, std::span<const float> b, double q, float t) {
  const BinPair bins = bin_pair(a, q);
  const std::span<const float> am(a.magnitudes);
  const float ai = magnitude_or_zero(at_or_zero(am, bins.i));
  const float aj = magnitude_or_zero(at_or_zero(am, bins.j));
  const float bi = magnitude_or_zero(at_or_zero(b, bins.i));
  const float bj = magnitude_or_zero(at_or_zero(b, bins.j));
  const auto u = static_cast<float>(bins.u);
  const float av = ai + (aj - ai) * u;
  const float bv = bi + (bj - bi) * u;
  return std::max(av + (bv - av) * t, 0.0f);
}

float interpolate_frame_phase(const SpectralFrame& a, std::span<const float> b, std::size_t fft_size, std::size_t hop,
                              double q, float t) {
  const BinPair bins = bin_pair(a, q);
  const std::span<const float> ap(a.phases);
  auto advanced = [&](std::size_t k) {
    const double pa = finite_or_zero(at_or_zero(ap, k));
    const double pb = finite_or_zero(at_or_zero(b, k));
    const double expected = kTwoPi * static_cast<double>(k) * static_cast<double>(hop) / static_cast<double>(fft_size);
    return pa + t * (princarg(pb - pa - expected) + expected);
  };
  const double phi_i = advanced(bins.i);
  const double phi_j = advanced(bins.j);
  return static_cast<float>(phi_i + bins.u * princarg(phi_j - phi_i));
}

SpectralMorphEngine::SpectralMorphEngine(std::uint32_t output_rate)
    : particle_left_(kParticleChunk, 0.0f), particle_right_(kParticleChunk, 0.0f), output_rate_(output_rate) {}

void SpectralMorphEngine::restart() {
  if (synthesis_) synthesis_->zero();
  phase_locked_ = false;
  write_index_ = 0;
  hop_countdown_ = 0;
}

SpectralHandBack SpectralMorphEngine::set_source_arc(PreparedSource&& source) {
  SpectralHandBack back;
  const auto& cache = source.cache;
  const bool same_geometry = synthesis_ && cache && cache->fft_size == fft_size_ && cache->hop == hop_;
  if (!same_geometry) {
    back.synthesis = std::move(synthesis_);
    const bool fits = cache && valid_geometry(cache->fft_size, cache->hop) && source.synthesis &&
                      source.synthesis->fft_size() == cache->fft_size && source.synthesis->hop() == cache->hop;
    if (fits) {
      synthesis_ = std::move(source.synthesis);
      fft_size_ = cache->fft_size;
      hop_ = cache->hop;
    } else {
      fft_size_ = 0;
      hop_ = 0;
    }
  }
  back.source = std::move(source_);
  source_ = std::move(source.cache);
  if (target_ && source_ &&
      (target_->sample_rate != source_->sample_rate || target_->fft_size != source_->fft_size ||
       target_->hop != source_->hop)) {
    back.target = std::move(target_);
  }
  frame_position_ = 0.0;
  restart();
  return back;
}

SpectralHandBack SpectralMorphEngine::set_target(std::shared_ptr<const SpectralCache> target) {
  SpectralHandBack back;
  back.target = std::move(target_);
  target_ = std::move(target);
  frame_position_ = 0.0;
  restart();
  return back;
}

SpectralHandBack SpectralMorphEngine::clear() {
  SpectralHandBack back;
  back.source = std::move(source_);
  back.target = std::move(target_);
  frame_position_ = 0.0;
  restart();
  particles_.fill(ParticleSlot{});
  return back;
}

void SpectralMorphEngine::set_morph(float value) { morph_ = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

void SpectralMorphEngine::set_stretch(double value) {
  stretch_ = std::isfinite(value) ? std::clamp(value, 0.0001, 4.0) : 1.0;
}

void SpectralMorphEngine::set_pitch(float semitones) {
  pitch_semitones_ = std::isfinite(semitones) ? std::clamp(semitones, -24.0f, 24.0f) : 0.0f;
  restart();
}

void SpectralMorphEngine::add_particle(float frequency, float amplitude, float pan, float lifetime) {
  ParticleSlot p;
  p.frequency = std::isfinite(frequency) ? std::clamp(frequency, 1.0f, 20000.0f) : 440.0f;
  p.amplitude = std::isfinite(amplitude) ? std::clamp(amplitude, 0.0f, 1.0f) : 0.0f;
  p.pan = std::isfinite(pan) ? std::clamp(pan, -1.0f, 1.0f) : 0.0f;
  p.lifetime = (std::isfinite(lifetime) && lifetime > 0.001f) ? lifetime : 0.001f;
  p.active = true;
  ParticleSlot* slot = nullptr;
  for (auto& s : particles_) {
    if (!s.active) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) {
    slot = &particles_[0];
    for (auto& s : particles_) {
      if (s.age < slot->age) slot = &s;
    }
  }
  *slot = p;
}

std::size_t SpectralMorphEngine::active_particle_count() const {
  return static_cast<std::size_t>(std::count_if(particles_.begin(), particles_.end(), [](const ParticleSlot& p) { return p.active; }));
}

bool SpectralMorphEngine::resynthesizing() const {
  return source_ && !source_->frames.empty() && synthesis_ && !synthesis_->accumulator_.empty();
}

// Flattened: the interpolations and their bounds checks inline into the bin loop. Built
// twice like the render loops, for processors with FMA and AVX2 and for any other.
[[gnu::flatten, gnu::target_clones("arch=x86-64-v3", "default")]]
void SpectralMorphEngine::synthesize_frame() {
  SpectralSynthesis& s = *synthesis_;
  const SpectralCache& src = *source_;
  const std::size_t n = s.fft_size_;
  const std::size_t count = src.frames.size();
  const SpectralFrame& f0 = src.frames[frame_index(frame_position_, count)];
  const SpectralFrame& f1 = src.frames[next_frame_index(frame_position_, count)];
  const SpectralFrame* t0 = nullptr;
  const SpectralFrame* t1 = nullptr;
  if (target_ && !target_->frames.empty()) {
    const std::size_t tcount = target_->frames.size();
    t0 = &target_->frames[frame_index(frame_position_, tcount)];
    t1 = &target_->frames[next_frame_index(frame_position_, tcount)];
  }
  const std::size_t half = n / 2;
  std::fill_n(s.spectrum_, 2 * (half + 1), 0.0f);
  const auto highest = static_cast<double>(std::min({frame_bins(f0), frame_bins(f1), half + 1})) - 1.0;
  const double target_bins = t0 != nullptr ? static_cast<double>(std::min(frame_bins(*t0), frame_bins(*t1))) : 0.0;

  const double k = static_cast<double>(src.sample_rate) / static_cast<double>(std::max<std::uint32_t>(output_rate_, 1));
  const double h = stretch_ * k;
  const double hm = std::max(h, 2.220446049250313e-16);
  const double p = std::clamp(std::exp2(static_cast<double>(pitch_semitones_) / 12.0), 0.25, 4.0);
  const auto t = static_cast<float>(std::clamp(frame_position_ - std::floor(frame_position_), 0.0, 1.0));
  const double hop = static_cast<double>(s.hop_);
  const double bin_step = kTwoPi / static_cast<double>(n);

  for (std::size_t m = 0; m <= half; ++m) {
    const double q = static_cast<double>(m) / p;
    if (q > highest) continue;
    float mag = interpolate_frame_magnitude(f0, f1.magnitudes, q, t);
    float phase = interpolate_frame_phase(f0, f1.phases, n, s.hop_, q, t);
    if (t0 != nullptr && q < target_bins) {
      const float tm = interpolate_frame_magnitude(*t0, t1->magnitudes, q, t);
      const float tp = interpolate_frame_phase(*t0, t1->phases, n, s.hop_, q, t);
      mag = mag + (tm - mag) * morph_;
      phase = static_cast<float>(phase + princarg(static_cast<double>(tp) - phase) * morph_);
    }
    double angle = phase;
    if (phase_locked_) {
      const double dev = princarg(phase - s.last_source_phase_[m] - bin_step * q * hop * hm);
      angle = princarg(s.last_output_phase_[m] + bin_step * static_cast<double>(m) * hop * k + dev * p * k / hm);
    }
    s.last_output_phase_[m] = static_cast<float>(angle);
    s.last_source_phase_[m] = phase;
    const float a = std::max(mag, 0.0f);
    const auto out_angle = static_cast<float>(angle);
    s.spectrum_[2 * m] = a * std::cos(out_angle);
    s.spectrum_[2 * m + 1] = (m == 0 || m == half) ? 0.0f : a * std::sin(out_angle);
  }
  phase_locked_ = true;
  fftwf_execute(static_cast<fftwf_plan>(s.plan_));

  const std::size_t ring = s.accumulator_.size();
  for (std::size_t r = 0; r < n; ++r) {
    const float w = s.hann_[r];
    std::size_t i = write_index_ + r;
    if (i >= ring) i -= ring;
    s.accumulator_[i] += s.output_[r] * 0.5f * w;
    s.window_[i] += w * w;
  }

  frame_position_ += h;
  const double frames = static_cast<double>(std::max<std::size_t>(count, 1));
  if (frame_position_ >= frames) {
    frame_position_ = std::fmod(frame_position_, frames);
    if (frame_position_ < 0.0) frame_position_ += frames;
    phase_locked_ = false;
  }
  hop_countdown_ = std::max<std::size_t>(s.hop_, 1);
}

// Built twice, for processors with FMA and AVX2 and for any other, and chosen once at load.
[[gnu::target_clones("arch=x86-64-v3", "default")]]
void SpectralMorphEngine::render_interleaved_channels(float* out, std::size_t samples, std::size_t channel_count) {
  std::fill_n(out, samples, 0.0f);
  const std::size_t channels = std::max<std::size_t>(channel_count, 1);
  if (samples < channels) return;
  const std::size_t frames = samples / channels;
  const float rate = static_cast<float>(std::max<std::uint32_t>(output_rate_, 1));
  const float tick = 1.0f / rate;
  const bool resynth = resynthesizing();

  for (std::size_t start = 0; start < frames; start += kParticleChunk) {
    const std::size_t chunk = std::min(kParticleChunk, frames - start);
    // Particle after particle over the chunk: each frame's sums still add the particles in
    // slot order.
    std::fill_n(particle_left_.begin(), chunk, 0.0f);
    std::fill_n(particle_right_.begin(), chunk, 0.0f);
    // Taken once: the vector stores below could otherwise be the buffers' own pointers.
    float* const left_sums = particle_left_.data();
    float* const right_sums = particle_right_.data();
    for (auto& particle : particles_) {
      if (!particle.active) continue;
      ParticleSlot p = particle;
      const float left_gain = 0.707f * std::sqrt(1.0f - p.pan);
      const float right_gain = 0.707f * std::sqrt(1.0f + p.pan);
      const float step = p.frequency / rate;
      // Frames the particle still sounds in this chunk: it ends after the frame whose
      // advance brings its age to its lifetime.
      std::size_t alive = chunk;
      if (p.age + static_cast<float>(chunk + 1) * tick >= p.lifetime) {
        alive = 0;
        while (alive < chunk && p.age + static_cast<float>(alive + 1) * tick < p.lifetime) ++alive;
        ++alive;  // the frame that ends it still sounds
        alive = std::min(alive, chunk);
      }
      // Phase and age of frame f are taken from the chunk's start, so eight frames go at once.
      // (Frame numbers below 2²⁴ count exactly in floats, so n steps by 8.)
      instruments::Float8 n{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
      std::size_t f = 0;
      for (; f + 8 <= alive; f += 8, n += 8.0f) {
        instruments::Float8 phase = p.phase + n * step;
        phase -= __builtin_convertvector(__builtin_convertvector(phase, instruments::Int8), instruments::Float8);
        instruments::Float8 envelope = 1.0f - (p.age + n * tick) / p.lifetime;
        envelope = envelope < 0.0f ? 0.0f : (envelope > 1.0f ? 1.0f : envelope);
        instruments::Float8 sine;
        instruments::sin_cycle_lanes(phase, sine);
        const instruments::Float8 sample = sine * p.amplitude * envelope;
        instruments::Float8 left;
        instruments::Float8 right;
        std::memcpy(&left, left_sums + f, sizeof left);
        std::memcpy(&right, right_sums + f, sizeof right);
        left += sample * left_gain;
        right += sample * right_gain;
        std::memcpy(left_sums + f, &left, sizeof left);
        std::memcpy(right_sums + f, &right, sizeof right);
      }
      for (; f < alive; ++f) {
        const float n = static_cast<float>(f);
        float phase = p.phase + n * step;
        phase -= std::floor(phase);
        const float envelope = std::clamp(1.0f - (p.age + n * tick) / p.lifetime, 0.0f, 1.0f);
        const float sample = instruments::sin_cycle(phase) * p.amplitude * envelope;
        particle_left_[f] += sample * left_gain;
        particle_right_[f] += sample * right_gain;
      }
      const float end_phase = p.phase + static_cast<float>(alive) * step;
      p.phase = end_phase - std::floor(end_phase);
      p.age += static_cast<float>(alive) * tick;
      if (alive < chunk || p.age >= p.lifetime) p.active = false;
      particle = p;
    }

    for (std::size_t f = 0; f < chunk; ++f) {
      float resynthesized = 0.0f;
      if (resynth) {
        if (hop_countdown_ == 0) synthesize_frame();
        SpectralSynthesis& s = *synthesis_;
        const std::size_t c = write_index_;
        const float sample = s.window_[c] > 0.000001f ? s.accumulator_[c] / s.window_[c] : 0.0f;
        s.accumulator_[c] = 0.0f;
        s.window_[c] = 0.0f;
        write_index_ = (c + 1) % s.accumulator_.size();
        --hop_countdown_;
        resynthesized = std::clamp(sample, -1.0f, 1.0f) * 0.15f;
      }
      const float left = std::clamp(std::clamp(particle_left_[f], -1.0f, 1.0f) + resynthesized, -1.0f, 1.0f);
      const float right = std::clamp(std::clamp(particle_right_[f], -1.0f, 1.0f) + resynthesized, -1.0f, 1.0f);
      float* frame = out + (start + f) * channels;
      for (std::size_t ch = 0; ch < channels; ++ch) frame[ch] = (ch % 2 == 0) ? left : right;
    }
  }
}

}  // namespace quillmar::synth_spectral
