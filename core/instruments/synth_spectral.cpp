#include "core/instruments/synth_spectral.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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

// Bin k's phase between frames a and b, b's phase taken as a's advanced by the hop.
double advanced_phase(std::span<const float> a_phases, std::span<const float> b_phases, std::size_t k,
                      std::size_t fft_size, std::size_t hop, float t) {
  const double pa = finite_or_zero(at_or_zero(a_phases, k));
  const double pb = finite_or_zero(at_or_zero(b_phases, k));
  const double expected = kTwoPi * static_cast<double>(k) * static_cast<double>(hop) / static_cast<double>(fft_size);
  return pa + t * (princarg(pb - pa - expected) + expected);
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
    s->source_advance_.assign(bins, 0.0);
    s->target_advance_.assign(bins, 0.0);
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
  const double phi_i = advanced_phase(a.phases, b, bins.i, fft_size, hop, t);
  const double phi_j = advanced_phase(a.phases, b, bins.j, fft_size, hop, t);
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

namespace {

// ---- the bin loop, four bins at a time
//
// Every lane takes the steps of its scalar counterpart in the same order, so a bin sounds
// the same whichever road it took. Four-double values go by reference: passed by value
// they would change the baseline build's ABI.

using Double4 = double __attribute__((vector_size(32)));
using Long4 = long long __attribute__((vector_size(32)));
using instruments::Float4;
using instruments::Int4;

constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr Double4 kLaneSteps{0.0, 1.0, 2.0, 3.0};

// floor(x) for |x| below 2^51: rounded to a whole number by the shift, less one where
// that rounded up.
[[gnu::always_inline]] inline void floor_lanes(const Double4& x, Double4& out) {
  constexpr double kShift = 0x1.8p52;
  const Double4 rounded = (x + kShift) - kShift;
  out = rounded > x ? rounded - 1.0 : rounded;
}

// princarg lane by lane; a lane the reciprocal cannot settle takes whole_turns' slow road.
[[gnu::always_inline]] inline void princarg_lanes(const Double4& x, Double4& out) {
  constexpr double kTurnsPerRadian = 1.0 / kTwoPi;
  constexpr double kMargin = 0x1p-20;
  const Double4 y = x + kPi;
  const Double4 approximate = y * kTurnsPerRadian;
  Double4 whole;
  floor_lanes(approximate, whole);
  const Double4 fraction = approximate - whole;
  const Long4 settled =
      (approximate < 0x1p20) & (approximate > -0x1p20) & (fraction > kMargin) & (fraction < 1.0 - kMargin);
  if ((settled[0] & settled[1] & settled[2] & settled[3]) == 0) {
    for (int l = 0; l < 4; ++l) {
      if (settled[l] == 0) whole[l] = whole_turns(y[l]);
    }
  }
  Double4 r = y - whole * kTwoPi;
  r = r >= kTwoPi ? r - kTwoPi : r;
  r = r < 0.0 ? r + kTwoPi : r;
  out = r - kPi;
}

[[gnu::always_inline]] inline Float4 finite_lanes_or_zero(Float4 v) {
  return (v >= -kFloatMax) & (v <= kFloatMax) ? v : Float4{};
}
[[gnu::always_inline]] inline Float4 magnitude_lanes_or_zero(Float4 v) {
  return (v >= 0.0f) & (v <= kFloatMax) ? v : Float4{};
}

// values[index] per lane, 0 past the end (values holds at least one).
[[gnu::always_inline]] inline Float4 gather_or_zero(std::span<const float> values, Int4 index) {
  const Int4 last = Int4{} + static_cast<int>(values.size() - 1);
  const Int4 inside = index <= last;
  const Int4 clamped = inside ? index : last;
  const float* v = values.data();
  const Float4 read{v[clamped[0]], v[clamped[1]], v[clamped[2]], v[clamped[3]]};
  return inside ? read : Float4{};
}

[[gnu::always_inline]] inline void gather(const double* values, Int4 index, Double4& out) {
  out = Double4{values[index[0]], values[index[1]], values[index[2]], values[index[3]]};
}

// advanced_phase of bins 0 … count − 1 into `out`.
[[gnu::always_inline]] inline void advance_bins(std::span<const float> a_phases, std::span<const float> b_phases,
                                                std::size_t count, std::size_t fft_size, std::size_t hop, float t,
                                                double* out) {
  const std::size_t lanes_end = std::min({count, a_phases.size(), b_phases.size()});
  const auto hop_d = static_cast<double>(hop);
  const auto size_d = static_cast<double>(fft_size);
  std::size_t k = 0;
  for (; k + 4 <= lanes_end; k += 4) {
    Float4 a;
    Float4 b;
    std::memcpy(&a, a_phases.data() + k, sizeof a);
    std::memcpy(&b, b_phases.data() + k, sizeof b);
    const Double4 pa = __builtin_convertvector(finite_lanes_or_zero(a), Double4);
    const Double4 pb = __builtin_convertvector(finite_lanes_or_zero(b), Double4);
    const Double4 expected = kTwoPi * (static_cast<double>(k) + kLaneSteps) * hop_d / size_d;
    Double4 turn;
    princarg_lanes(pb - pa - expected, turn);
    const Double4 phase = pa + static_cast<double>(t) * (turn + expected);
    std::memcpy(out + k, &phase, sizeof phase);
  }
  for (; k < count; ++k) out[k] = advanced_phase(a_phases, b_phases, k, fft_size, hop, t);
}

// One sound's two frames around the play position, as the bin loop reads them.
struct FramePair {
  std::span<const float> a_magnitudes, b_magnitudes;
  const double* advanced = nullptr;  // advance_bins of the two frames
  int last = 0;                      // frame a's last bin: an upper neighbour stops there
};

// interpolate_frame_magnitude and interpolate_frame_phase at four fractional bins
// (whole parts i, fractions u).
[[gnu::always_inline]] inline void interpolate_lanes(const FramePair& pair, Int4 i, const Double4& u, float t,
                                                     Float4& magnitude, Float4& phase) {
  const Int4 last = Int4{} + pair.last;
  const Int4 below = i < last;
  const Int4 j = below ? i + 1 : last;
  const Int4 i_held = i <= last ? i : last;
  const Float4 uf = __builtin_convertvector(u, Float4);
  const Float4 ai = magnitude_lanes_or_zero(gather_or_zero(pair.a_magnitudes, i));
  const Float4 aj = magnitude_lanes_or_zero(gather_or_zero(pair.a_magnitudes, j));
  const Float4 bi = magnitude_lanes_or_zero(gather_or_zero(pair.b_magnitudes, i));
  const Float4 bj = magnitude_lanes_or_zero(gather_or_zero(pair.b_magnitudes, j));
  const Float4 av = ai + (aj - ai) * uf;
  const Float4 bv = bi + (bj - bi) * uf;
  const Float4 mixed = av + (bv - av) * t;
  magnitude = mixed < 0.0f ? Float4{} : mixed;
  Double4 phi_i;
  Double4 phi_j;
  gather(pair.advanced, i_held, phi_i);
  gather(pair.advanced, j, phi_j);
  Double4 turn;
  princarg_lanes(phi_j - phi_i, turn);
  phase = __builtin_convertvector(phi_i + u * turn, Float4);
}

// What the bin loop holds still over one frame.
struct BinLoop {
  FramePair source, target;
  double target_bins = 0.0;  // 0 without a target
  double p = 1.0, k = 1.0, hm = 1.0, hop = 1.0, bin_step = 0.0;
  float t = 0.0f, morph = 0.0f;
  bool locked = false;
  std::size_t half = 0;
  float* last_source_phase = nullptr;
  float* last_output_phase = nullptr;
  float* spectrum = nullptr;
};

// Bins m0 … m0 + 3, all at or below the highest bin the frames hold.
[[gnu::always_inline]] inline void synthesize_four_bins(const BinLoop& c, std::size_t m0) {
  const Double4 m = static_cast<double>(m0) + kLaneSteps;
  const Double4 q = m / c.p;
  Double4 whole;
  floor_lanes(q, whole);
  const Double4 u = q - whole;
  const Int4 i = __builtin_convertvector(whole, Int4);
  Float4 mag;
  Float4 phase;
  interpolate_lanes(c.source, i, u, c.t, mag, phase);
  if (q[0] < c.target_bins) {
    Float4 tm;
    Float4 tp;
    interpolate_lanes(c.target, i, u, c.t, tm, tp);
    const Int4 morphing = __builtin_convertvector(q < c.target_bins, Int4);
    const Double4 pd = __builtin_convertvector(phase, Double4);
    Double4 turn;
    princarg_lanes(__builtin_convertvector(tp, Double4) - pd, turn);
    const Float4 morphed_phase = __builtin_convertvector(pd + turn * static_cast<double>(c.morph), Float4);
    mag = morphing ? mag + (tm - mag) * c.morph : mag;
    phase = morphing ? morphed_phase : phase;
  }
  Double4 angle = __builtin_convertvector(phase, Double4);
  if (c.locked) {
    Float4 source_before;
    Float4 output_before;
    std::memcpy(&source_before, c.last_source_phase + m0, sizeof source_before);
    std::memcpy(&output_before, c.last_output_phase + m0, sizeof output_before);
    Double4 dev;
    princarg_lanes(__builtin_convertvector(phase - source_before, Double4) - c.bin_step * q * c.hop * c.hm, dev);
    princarg_lanes(__builtin_convertvector(output_before, Double4) + c.bin_step * m * c.hop * c.k + dev * c.p * c.k / c.hm,
                   angle);
  }
  const Float4 out_angle = __builtin_convertvector(angle, Float4);
  std::memcpy(c.last_output_phase + m0, &out_angle, sizeof out_angle);
  std::memcpy(c.last_source_phase + m0, &phase, sizeof phase);
  const Float4 a = mag < 0.0f ? Float4{} : mag;
  for (std::size_t l = 0; l < 4; ++l) {
    const std::size_t bin = m0 + l;
    c.spectrum[2 * bin] = a[l] * std::cos(out_angle[l]);
    c.spectrum[2 * bin + 1] = (bin == 0 || bin == c.half) ? 0.0f : a[l] * std::sin(out_angle[l]);
  }
}

// The window-weighted frame added into the rings from `at` on (no wrap inside).
[[gnu::always_inline]] inline void overlap_add(float* accumulator, float* window, const float* frame, const float* hann,
                                               std::size_t count) {
  for (std::size_t r = 0; r < count; ++r) {
    const float w = hann[r];
    accumulator[r] += frame[r] * 0.5f * w;
    window[r] += w * w;
  }
}

}  // namespace

// The bins the frames hold go four at a time (the scalar steps take the few left over);
// flattened so that the interpolations inline. Built twice like the render loops, for
// processors with FMA and AVX2 and for any other.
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

  // Source bins the output bins read: up to the neighbour of the highest fractional bin.
  const double top = std::min(static_cast<double>(half) / p, highest);
  const std::size_t reach = top < 0.0 ? 0 : static_cast<std::size_t>(top) + 2;
  BinLoop lanes{.source = {}, .target = {}, .target_bins = target_bins, .p = p, .k = k, .hm = hm, .hop = hop, .bin_step = bin_step, .t = t,
                .morph = morph_, .locked = phase_locked_, .half = half, .last_source_phase = s.last_source_phase_.data(),
                .last_output_phase = s.last_output_phase_.data(), .spectrum = s.spectrum_};
  const std::size_t source_reach = std::min(frame_bins(f0), reach);
  advance_bins(f0.phases, f1.phases, source_reach, n, s.hop_, t, s.source_advance_.data());
  lanes.source = {f0.magnitudes, f1.magnitudes, s.source_advance_.data(), static_cast<int>(frame_bins(f0)) - 1};
  if (t0 != nullptr && target_bins > 0.0) {
    const std::size_t target_reach = std::min(frame_bins(*t0), reach);
    advance_bins(t0->phases, t1->phases, target_reach, n, s.hop_, t, s.target_advance_.data());
    lanes.target = {t0->magnitudes, t1->magnitudes, s.target_advance_.data(), static_cast<int>(frame_bins(*t0)) - 1};
  }
  std::size_t m = 0;
  for (; m + 3 <= half && static_cast<double>(m + 3) / p <= highest; m += 4) synthesize_four_bins(lanes, m);

  for (; m <= half; ++m) {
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

  // The frame goes into the rings in at most two runs, before and after the wrap.
  const std::size_t ring = s.accumulator_.size();
  const std::size_t first = std::min(n, ring - write_index_);
  overlap_add(s.accumulator_.data() + write_index_, s.window_.data() + write_index_, s.output_, s.hann_.data(), first);
  overlap_add(s.accumulator_.data(), s.window_.data(), s.output_ + first, s.hann_.data() + first, n - first);

  frame_position_ += h;
  const double frames = static_cast<double>(std::max<std::size_t>(count, 1));
  if (frame_position_ >= frames) {
    frame_position_ = std::fmod(frame_position_, frames);
    if (frame_position_ < 0.0) frame_position_ += frames;
    phase_locked_ = false;
  }
  hop_countdown_ = std::max<std::size_t>(s.hop_, 1);
}

namespace {

// ---- the particles, eight frames at a time

using instruments::Float8;
using instruments::Int8;

// A particle as the chunk loop reads it.
struct ParticleRun {
  float phase, step, age, tick, lifetime, amplitude, left_gain, right_gain;
};

[[gnu::always_inline]] inline ParticleRun particle_run(const ParticleSlot& p, float rate, float tick) {
  return {.phase = p.phase, .step = p.frequency / rate, .age = p.age, .tick = tick, .lifetime = p.lifetime,
          .amplitude = p.amplitude, .left_gain = 0.707f * std::sqrt(1.0f - p.pan),
          .right_gain = 0.707f * std::sqrt(1.0f + p.pan)};
}

// Frames the particle still sounds in a chunk: it ends after the frame whose advance
// brings its age to its lifetime.
[[gnu::always_inline]] inline std::size_t frames_alive(const ParticleSlot& p, std::size_t chunk, float tick) {
  std::size_t alive = chunk;
  if (p.age + static_cast<float>(chunk + 1) * tick >= p.lifetime) {
    alive = 0;
    while (alive < chunk && p.age + static_cast<float>(alive + 1) * tick < p.lifetime) ++alive;
    ++alive;  // the frame that ends it still sounds
    alive = std::min(alive, chunk);
  }
  return alive;
}

// Frames n of the chunk, phase and age taken from the chunk's start, so eight frames go at
// once. (Frame numbers below 2²⁴ count exactly in floats, so n steps by 8.)
[[gnu::always_inline]] inline void particle_lanes(const ParticleRun& p, const Float8& n, Float8& sample) {
  Float8 phase = p.phase + n * p.step;
  phase -= __builtin_convertvector(__builtin_convertvector(phase, Int8), Float8);
  // Age and frame offsets are never negative, so the envelope never rises above 1.
  Float8 envelope = 1.0f - (p.age + n * p.tick) / p.lifetime;
  envelope = envelope < 0.0f ? 0.0f : envelope;
  Float8 sine;
  instruments::sin_unit_cycle_lanes(phase, sine);  // the phase lies in [0, 1)
  sample = sine * p.amplitude * envelope;
}

// The same for one frame f, for the frames past the last eight.
[[gnu::always_inline]] inline float particle_sample(const ParticleRun& p, std::size_t f) {
  const float n = static_cast<float>(f);
  float phase = p.phase + n * p.step;
  phase -= std::floor(phase);
  const float envelope = std::clamp(1.0f - (p.age + n * p.tick) / p.lifetime, 0.0f, 1.0f);
  return instruments::sin_cycle(phase) * p.amplitude * envelope;
}

constexpr Float8 kFirstFrames{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};

// One particle added into the sums over frames 0 … alive − 1.
[[gnu::always_inline]] inline void sound_one(const ParticleRun& p, std::size_t alive, float* left_sums,
                                             float* right_sums) {
  Float8 n = kFirstFrames;
  std::size_t f = 0;
  for (; f + 8 <= alive; f += 8, n += 8.0f) {
    Float8 sample;
    particle_lanes(p, n, sample);
    Float8 left;
    Float8 right;
    std::memcpy(&left, left_sums + f, sizeof left);
    std::memcpy(&right, right_sums + f, sizeof right);
    left += sample * p.left_gain;
    right += sample * p.right_gain;
    std::memcpy(left_sums + f, &left, sizeof left);
    std::memcpy(right_sums + f, &right, sizeof right);
  }
  for (; f < alive; ++f) {
    const float sample = particle_sample(p, f);
    left_sums[f] += sample * p.left_gain;
    right_sums[f] += sample * p.right_gain;
  }
}

// Two particles over the same frames: a's share goes in before b's in every frame, as one
// after the other would add them, while the two independent chains fill the processor.
[[gnu::always_inline]] inline void sound_two(const ParticleRun& a, const ParticleRun& b, std::size_t frames,
                                             float* left_sums, float* right_sums) {
  Float8 n = kFirstFrames;
  std::size_t f = 0;
  for (; f + 8 <= frames; f += 8, n += 8.0f) {
    Float8 sample_a;
    Float8 sample_b;
    particle_lanes(a, n, sample_a);
    particle_lanes(b, n, sample_b);
    Float8 left;
    Float8 right;
    std::memcpy(&left, left_sums + f, sizeof left);
    std::memcpy(&right, right_sums + f, sizeof right);
    left += sample_a * a.left_gain;
    right += sample_a * a.right_gain;
    left += sample_b * b.left_gain;
    right += sample_b * b.right_gain;
    std::memcpy(left_sums + f, &left, sizeof left);
    std::memcpy(right_sums + f, &right, sizeof right);
  }
  for (; f < frames; ++f) {
    const float sample_a = particle_sample(a, f);
    const float sample_b = particle_sample(b, f);
    left_sums[f] += sample_a * a.left_gain;
    right_sums[f] += sample_a * a.right_gain;
    left_sums[f] += sample_b * b.left_gain;
    right_sums[f] += sample_b * b.right_gain;
  }
}

// Phase and age after `alive` frames; a particle that ended within the chunk goes quiet.
[[gnu::always_inline]] inline void finish_chunk(ParticleSlot& particle, const ParticleRun& run, std::size_t alive, std::size_t chunk) {
  const float end_phase = run.phase + static_cast<float>(alive) * run.step;
  particle.phase = end_phase - std::floor(end_phase);
  particle.age += static_cast<float>(alive) * run.tick;
  if (alive < chunk || particle.age >= particle.lifetime) particle.active = false;
}

// Every active particle added into the chunk's sums in slot order; two that sound through
// the whole chunk go together.
[[gnu::always_inline]] inline void sound_particles(std::array<ParticleSlot, kParticleCount>& particles,
                                                   std::size_t chunk, float rate, float tick, float* left_sums,
                                                   float* right_sums) {
  ParticleSlot* held = nullptr;  // sounds through the chunk, waiting for a partner
  ParticleRun held_run{};
  for (auto& particle : particles) {
    if (!particle.active) continue;
    const ParticleRun run = particle_run(particle, rate, tick);
    const std::size_t alive = frames_alive(particle, chunk, tick);
    if (held != nullptr && alive == chunk) {
      sound_two(held_run, run, chunk, left_sums, right_sums);
      finish_chunk(*held, held_run, chunk, chunk);
      finish_chunk(particle, run, chunk, chunk);
      held = nullptr;
      continue;
    }
    if (held != nullptr) {
      sound_one(held_run, chunk, left_sums, right_sums);
      finish_chunk(*held, held_run, chunk, chunk);
      held = nullptr;
    }
    if (alive == chunk) {
      held = &particle;
      held_run = run;
      continue;
    }
    sound_one(run, alive, left_sums, right_sums);
    finish_chunk(particle, run, alive, chunk);
  }
  if (held != nullptr) {
    sound_one(held_run, chunk, left_sums, right_sums);
    finish_chunk(*held, held_run, chunk, chunk);
  }
}

}  // namespace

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
    sound_particles(particles_, chunk, rate, tick, left_sums, right_sums);

    for (std::size_t f = 0; f < chunk; ++f) {
      float resynthesized = 0.0f;
      if (resynth) {
        if (hop_countdown_ == 0) synthesize_frame();
        SpectralSynthesis& s = *synthesis_;
        const std::size_t c = write_index_;
        const float sample = s.window_[c] > 0.000001f ? s.accumulator_[c] / s.window_[c] : 0.0f;
        s.accumulator_[c] = 0.0f;
        s.window_[c] = 0.0f;
        write_index_ = c + 1 == s.accumulator_.size() ? 0 : c + 1;  // no division per frame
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
