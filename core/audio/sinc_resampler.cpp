#include "core/audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <fmt/format.h>

namespace quillmar::audio_convert {

namespace {

constexpr double kHalf = SincResampler::kTaps / 2.0;
constexpr std::size_t kPoints = SincResampler::kPointsPerTap;
// Tap rows are padded to whole vectors of this many floats.
constexpr std::size_t kLanes = 8;
// Above this many floats the phase rows are not worth their memory; the direct kernel serves.
constexpr std::size_t kMaxPhaseFloats = std::size_t{4} << 20;

double blackman(double u) {
  // u in [-1, 1] across the whole window.
  const double x = std::numbers::pi * u;
  return 0.42 + 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
}

// The kernel at `u` taps from its centre (u ≥ 0), before scaling for a lower output rate.
double window_sinc(double u) {
  if (u >= kHalf) return 0.0;
  const double x = static_cast<double>(SincResampler::kCutoff) * u;
  const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
  const double window = blackman(u / kHalf);
  return static_cast<double>(SincResampler::kCutoff) * sinc * window * window;
}

std::size_t round_up_lanes(std::size_t n) { return (n + kLanes - 1) / kLanes * kLanes; }

// Taps on each side of an output position that a kernel of this scale reaches.
std::size_t half_taps(double scale) { return static_cast<std::size_t>(std::ceil(kHalf / scale)); }

// Catmull-Rom weights of the four neighbouring table points at fraction t.
struct Cubic {
  float c0, c1, c2, c3;
};
Cubic cubic_weights(float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  return {0.5f * (-t3 + 2.0f * t2 - t), 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f), 0.5f * (-3.0f * t3 + 4.0f * t2 + t),
          0.5f * (t3 - t2)};
}

// Whole vectors of floats, written so the compiler keeps them in registers; the AVX2 clone
// is picked at load time where the processor has it.
using Vec = float __attribute__((vector_size(kLanes * sizeof(float))));

// Four running sums, so consecutive multiply-adds do not wait for each other (named, so
// they stay in registers).
__attribute__((target_clones("arch=x86-64-v3", "default"))) float dot(const float* a, const float* b,
                                                                        std::size_t n) {
  Vec s0{}, s1{}, s2{}, s3{};
  Vec x0, x1, x2, x3, y0, y1, y2, y3;
  std::size_t i = 0;
  for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
    std::memcpy(&x0, a + i, sizeof x0);
    std::memcpy(&y0, b + i, sizeof y0);
    std::memcpy(&x1, a + i + kLanes, sizeof x1);
    std::memcpy(&y1, b + i + kLanes, sizeof y1);
    std::memcpy(&x2, a + i + 2 * kLanes, sizeof x2);
    std::memcpy(&y2, b + i + 2 * kLanes, sizeof y2);
    std::memcpy(&x3, a + i + 3 * kLanes, sizeof x3);
    std::memcpy(&y3, b + i + 3 * kLanes, sizeof y3);
    s0 += x0 * y0;
    s1 += x1 * y1;
    s2 += x2 * y2;
    s3 += x3 * y3;
  }
  for (; i < n; i += kLanes) {
    std::memcpy(&x0, a + i, sizeof x0);
    std::memcpy(&y0, b + i, sizeof y0);
    s0 += x0 * y0;
  }
  const Vec all = (s0 + s1) + (s2 + s3);
  float total = 0.0f;
  for (std::size_t k = 0; k < kLanes; ++k) total += all[k];
  return total;
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void combine_rows(const float* r0, const float* r1,
                                                                                const float* r2, const float* r3,
                                                                                Cubic w, float* out,
                                                                                std::size_t n) {
  for (std::size_t i = 0; i < n; i += kLanes) {
    Vec a, b, c, d;
    std::memcpy(&a, r0 + i, sizeof a);
    std::memcpy(&b, r1 + i, sizeof b);
    std::memcpy(&c, r2 + i, sizeof c);
    std::memcpy(&d, r3 + i, sizeof d);
    const Vec v = w.c0 * a + w.c1 * b + w.c2 * c + w.c3 * d;
    std::memcpy(out + i, &v, sizeof v);
  }
}

// The ratio of output frame j of a chunk of n gliding from `from` to `to`: the chunk's
// last frame is at the new ratio, and each step is the reciprocal of its frame's ratio.
double glide(double from, double to, std::size_t j, std::size_t n) {
  return from + (to - from) * static_cast<double>(j + 1) / static_cast<double>(n);
}

// Mono and stereo with taps already combined.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void apply_pair(const float* h, const float* left,
                                                                              const float* right, std::size_t n,
                                                                              float* out) {
  Vec sl0{}, sl1{}, sr0{}, sr1{};
  Vec h0, h1, x;
  std::size_t i = 0;
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
    std::memcpy(&h0, h + i, sizeof h0);
    std::memcpy(&h1, h + i + kLanes, sizeof h1);
    std::memcpy(&x, left + i, sizeof x);
    sl0 += h0 * x;
    std::memcpy(&x, left + i + kLanes, sizeof x);
    sl1 += h1 * x;
    if (right != nullptr) {
      std::memcpy(&x, right + i, sizeof x);
      sr0 += h0 * x;
      std::memcpy(&x, right + i + kLanes, sizeof x);
      sr1 += h1 * x;
    }
  }
  for (; i < n; i += kLanes) {
    std::memcpy(&h0, h + i, sizeof h0);
    std::memcpy(&x, left + i, sizeof x);
    sl0 += h0 * x;
    if (right != nullptr) {
      std::memcpy(&x, right + i, sizeof x);
      sr0 += h0 * x;
    }
  }
  const Vec l = sl0 + sl1;
  const Vec r = sr0 + sr1;
  float lt = 0.0f, rt = 0.0f;
  for (std::size_t k = 0; k < kLanes; ++k) lt += l[k], rt += r[k];
  out[0] = lt;
  if (right != nullptr) out[1] = rt;
}

// Cached rows of combined taps stay within this many floats.
constexpr std::size_t kMaxCacheFloats = std::size_t{1} << 18;
constexpr std::size_t kMaxCachePeriod = 64;

}  // namespace

Result<SincResampler> SincResampler::create(double ratio, double max_ratio_change, std::uint16_t channels,
                                            std::size_t chunk_frames) {
  if (!std::isfinite(ratio) || ratio <= 0.0) return err(fmt::format("invalid resample ratio {}", ratio));
  if (!std::isfinite(max_ratio_change) || max_ratio_change < 1.0) {
    return err(fmt::format("invalid ratio change limit {}", max_ratio_change));
  }
  if (channels == 0) return err("no channels to resample");
  if (chunk_frames == 0) return err("empty resample chunk");
  SincResampler r;
  r.base_ratio_ = ratio;
  r.max_change_ = max_ratio_change;
  r.channels_ = channels;
  r.chunk_frames_ = chunk_frames;
  r.max_chunk_frames_ = chunk_frames;
  const std::size_t points = kTaps / 2 * kPoints;
  // Two guard points on each side of the table's range keep the cubic read in bounds.
  r.table_.assign(points + 3, 0.0f);
  for (std::size_t i = 0; i <= points; ++i) {
    r.table_[i] = static_cast<float>(window_sinc(static_cast<double>(i) / kPoints));
  }

  // Room for the phase rows of the widest kernel a ratio may need, when they stay a
  // reasonable size, so that rows for another ratio are made without allocating.
  const std::size_t widest_row = round_up_lanes(2 * half_taps(r.lowest_scale()));
  r.phases_.reserve(std::min(widest_row, kMaxPhaseFloats / (kPoints + 3)) * (kPoints + 3));
  r.phase_cache_.reserve(kMaxCacheFloats);
  r.cached_.reserve(kMaxCachePeriod);
  // Phase rows at the made-with ratio, from the kernel itself.
  const double scale = std::min(1.0, ratio);
  if (round_up_lanes(2 * half_taps(scale)) * (kPoints + 3) <= kMaxPhaseFloats) {
    r.make_phase_rows(scale, [scale](double distance) { return scale * window_sinc(std::abs(distance) * scale); });
  }

  // History for the largest chunk at the lowest allowed ratio, plus the kernel's reach on
  // both sides, twice over so it is compacted only now and then.
  const double lowest = ratio / max_ratio_change;
  const std::size_t reach = half_taps(r.lowest_scale());
  const double most_input = std::ceil(static_cast<double>(chunk_frames) / lowest);
  if (!(most_input < 1e9)) return err(fmt::format("resample chunk of {} frames too large at ratio {}", chunk_frames, lowest));
  r.capacity_ = 2 * (static_cast<std::size_t>(most_input) + 3 * reach + 2 * kLanes + 8);
  r.history_.assign(r.capacity_ * channels, 0.0f);
  r.weights_.assign(round_up_lanes(2 * reach), 0.0f);
  r.reset();
  return r;
}

Result<void> SincResampler::check_ratio(double ratio) const {
  if (!std::isfinite(ratio) || ratio <= 0.0 || ratio > base_ratio_ * max_change_ || ratio < base_ratio_ / max_change_) {
    return err(fmt::format("resample ratio {} outside the allowed change", ratio));
  }
  return ok();
}

Result<void> SincResampler::set_ratio(double ratio) {
  if (auto allowed = check_ratio(ratio); !allowed) return allowed;
  ratio_ = ratio;
  target_ = ratio;
  return ok();
}

Result<void> SincResampler::set_target_ratio(double ratio) {
  if (auto allowed = check_ratio(ratio); !allowed) return allowed;
  target_ = ratio;
  return ok();
}

Result<void> SincResampler::set_chunk_frames(std::size_t frames) {
  if (frames == 0 || frames > max_chunk_frames_) {
    return err(fmt::format("resample chunk of {} frames outside 1 … {}", frames, max_chunk_frames_));
  }
  chunk_frames_ = frames;
  return ok();
}

void SincResampler::reset() {
  // Silence before the first frame, so the first output frames see a full kernel.
  const std::size_t pre = half_taps(lowest_scale());
  std::fill(history_.begin(), history_.end(), 0.0f);
  held_ = pre;
  first_ = -static_cast<std::int64_t>(pre);
  position_ = 0.0;
  ratio_ = base_ratio_;
  target_ = base_ratio_;
}

double SincResampler::rows_scale(double scale) const {
  if (scale >= 1.0) return 1.0;
  if (scale == std::min(1.0, base_ratio_)) return scale;
  return std::min(scale, std::exp2(std::floor(std::log2(scale) * 12.0) / 12.0));
}

double SincResampler::lowest_scale() const { return rows_scale(std::min(1.0, base_ratio_ / max_change_)); }

SincResampler::Span SincResampler::chunk_span() const {
  if (ratio_ == target_) {
    return {position_ + static_cast<double>(chunk_frames_ - 1) / ratio_, kHalf / rows_scale(std::min(1.0, ratio_))};
  }
  double x = position_;
  for (std::size_t j = 0; j + 1 < chunk_frames_; ++j) x += 1.0 / glide(ratio_, target_, j, chunk_frames_);
  return {x, kHalf / rows_scale(std::min({1.0, ratio_, target_}))};
}

std::size_t SincResampler::input_frames_needed() const {
  const Span span = chunk_span();
  const std::size_t half = half_taps(kHalf / span.reach);
  // A frame's taps run from floor(x) − (half − 1) over a whole number of vectors, so they
  // end at most a vector past floor(x) + half.
  const std::int64_t need_end =
      static_cast<std::int64_t>(std::floor(span.last)) + static_cast<std::int64_t>(half + kLanes) + 1;
  const std::int64_t have_end = first_ + static_cast<std::int64_t>(held_);
  return need_end > have_end ? static_cast<std::size_t>(need_end - have_end) : 0;
}

void SincResampler::render_table(double position, std::size_t j, float* out) {
  const double whole = std::floor(position);
  const double at = (position - whole) * static_cast<double>(kPoints);
  std::size_t phase = static_cast<std::size_t>(at);
  float t = static_cast<float>(at - static_cast<double>(phase));
  if (phase >= kPoints) phase = kPoints - 1, t = 1.0f;
  // Row index r + 1 holds phase r.
  const float* rows = phases_.data() + phase * phase_taps_;
  const std::size_t base =
      static_cast<std::size_t>(static_cast<std::int64_t>(whole) - static_cast<std::int64_t>(phase_half_) + 1 - first_);
  combine_rows(rows, rows + phase_taps_, rows + 2 * phase_taps_, rows + 3 * phase_taps_, cubic_weights(t),
               weights_.data(), phase_taps_);
  apply(weights_.data(), base, phase_taps_, out + j * channels_);
}

void SincResampler::apply(const float* taps, std::size_t base, std::size_t count, float* frame) const {
  if (channels_ <= 2) {
    apply_pair(taps, history_.data() + base, channels_ == 2 ? history_.data() + capacity_ + base : nullptr, count,
               frame);
    return;
  }
  for (std::size_t c = 0; c < channels_; ++c) frame[c] = dot(taps, history_.data() + c * capacity_ + base, count);
}

void SincResampler::use_step(double step) {
  if (step == cache_step_) return;
  cache_step_ = step;
  cache_period_ = 0;
  for (std::size_t q = 1; q <= cache_slots_; ++q) {
    const double multiple = step * static_cast<double>(q);
    if (std::abs(multiple - std::round(multiple)) <= 1e-9 * std::max(1.0, multiple)) {
      cache_period_ = q;
      break;
    }
  }
  std::fill(cached_.begin(), cached_.end(), std::uint8_t{0});
}

bool SincResampler::render_cached(double position, std::size_t j, float* out) {
  double whole = std::floor(position);
  const double turns = (position - whole) * static_cast<double>(cache_period_);
  const double nearest = std::round(turns);
  if (std::abs(turns - nearest) > 1e-6) return false;
  std::size_t slot = static_cast<std::size_t>(nearest);
  if (slot == cache_period_) slot = 0, whole += 1.0;
  float* h = phase_cache_.data() + slot * phase_taps_;
  if (cached_[slot] == 0) {
    const double at = static_cast<double>(slot) * static_cast<double>(kPoints) / static_cast<double>(cache_period_);
    const std::size_t phase = std::min(static_cast<std::size_t>(at), kPoints - 1);
    const float* rows = phases_.data() + phase * phase_taps_;
    combine_rows(rows, rows + phase_taps_, rows + 2 * phase_taps_, rows + 3 * phase_taps_,
                 cubic_weights(static_cast<float>(at - static_cast<double>(phase))), h, phase_taps_);
    cached_[slot] = 1;
  }
  const std::size_t base =
      static_cast<std::size_t>(static_cast<std::int64_t>(whole) - static_cast<std::int64_t>(phase_half_) + 1 - first_);
  apply(h, base, phase_taps_, out + j * channels_);
  return true;
}

float SincResampler::table_kernel(double u) const {
  if (u >= kHalf * kPoints) return 0.0f;
  const std::size_t i = static_cast<std::size_t>(u);
  const Cubic w = cubic_weights(static_cast<float>(u - static_cast<double>(i)));
  const float p0 = i == 0 ? table_[1] : table_[i - 1];
  return w.c0 * p0 + w.c1 * table_[i] + w.c2 * table_[i + 1] + w.c3 * table_[i + 2];
}

template <typename Kernel>
void SincResampler::make_phase_rows(double scale, Kernel kernel) {
  phase_scale_ = scale;
  phase_half_ = half_taps(scale);
  const std::size_t row = round_up_lanes(2 * phase_half_);
  phase_taps_ = row;
  phases_.resize(row * (kPoints + 3));
  for (std::size_t rr = 0; rr < kPoints + 3; ++rr) {
    const double phase = (static_cast<double>(rr) - 1.0) / kPoints;
    for (std::size_t q = 0; q < row; ++q) {
      // Tap q reads input frame floor(x) − (half − 1) + q, at distance phase + half − 1 − q.
      const double distance = phase + static_cast<double>(phase_half_) - 1.0 - static_cast<double>(q);
      phases_[rr * row + q] = static_cast<float>(kernel(distance));
    }
  }
  cache_slots_ = std::min(kMaxCachePeriod, kMaxCacheFloats / row);
  phase_cache_.resize(cache_slots_ * row);
  cached_.assign(cache_slots_, 0);
  cache_step_ = 0.0;  // the cached rows belonged to the previous scale
  cache_period_ = 0;
}

bool SincResampler::use_rows_for(double scale) {
  if (phase_taps_ != 0 && scale == phase_scale_) return true;
  const std::size_t row = round_up_lanes(2 * half_taps(scale));
  if (row * (kPoints + 3) > phases_.capacity()) return false;
  // Another steady ratio: rows for its kernel, read from the table (a tenth of the cost of
  // the exact kernel, and about half of one chunk by the direct route).
  const double step = scale * kPoints;
  make_phase_rows(scale, [this, scale, step](double distance) {
    return scale * static_cast<double>(table_kernel(std::abs(distance) * step));
  });
  return true;
}

void SincResampler::render_direct(double position, double scale, std::size_t j, float* out) {
  const std::size_t half = half_taps(scale);
  const std::size_t taps = round_up_lanes(2 * half);
  const double whole = std::floor(position);
  const double step = scale * kPoints;
  // Tap q sits at distance (position − whole) + half − 1 − q.
  const double first_distance = (position - whole) + static_cast<double>(half) - 1.0;
  for (std::size_t q = 0; q < taps; ++q) {
    weights_[q] = static_cast<float>(scale) * table_kernel(std::abs(first_distance - static_cast<double>(q)) * step);
  }
  const std::size_t base =
      static_cast<std::size_t>(static_cast<std::int64_t>(whole) - static_cast<std::int64_t>(half) + 1 - first_);
  apply(weights_.data(), base, taps, out + j * channels_);
}

Result<void> SincResampler::process(std::span<const float> input, std::span<float> output) {
  const std::size_t needed = input_frames_needed();
  if (input.size() != needed * channels_) {
    return err(fmt::format("resampler chunk needs {} input frames, got {} samples", needed, input.size()));
  }
  if (output.size() != chunk_frames_ * channels_) return err("resampler output block has the wrong size");

  if (held_ + needed > capacity_) {
    // Drop what no kernel can reach any more, at the lowest ratio allowed.
    const std::int64_t widest = static_cast<std::int64_t>(half_taps(lowest_scale()));
    const std::int64_t keep_from = static_cast<std::int64_t>(std::floor(position_)) - widest - 1;
    const std::size_t drop =
        static_cast<std::size_t>(std::clamp<std::int64_t>(keep_from - first_, 0, static_cast<std::int64_t>(held_)));
    for (std::size_t c = 0; c < channels_; ++c) {
      float* lane = history_.data() + c * capacity_;
      std::memmove(lane, lane + drop, (held_ - drop) * sizeof(float));
    }
    held_ -= drop;
    first_ += static_cast<std::int64_t>(drop);
    if (held_ + needed > capacity_) return err("resampler history overflow");
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    float* lane = history_.data() + c * capacity_ + held_;
    for (std::size_t f = 0; f < needed; ++f) lane[f] = input[f * channels_ + c];
  }
  held_ += needed;

  const std::size_t n = chunk_frames_;
  if (ratio_ == target_) {
    const double step = 1.0 / ratio_;
    const double scale = std::min(1.0, ratio_);
    const bool rows = use_rows_for(rows_scale(scale));
    if (rows) use_step(step);
    for (std::size_t j = 0; j < n; ++j) {
      const double x = position_ + static_cast<double>(j) * step;
      if (rows) {
        if (cache_period_ == 0 || !render_cached(x, j, output.data())) render_table(x, j, output.data());
      } else {
        render_direct(x, scale, j, output.data());
      }
    }
    position_ += static_cast<double>(n) * step;
  } else {
    // One kernel for the whole glide, the narrower of its ends, so the rows serve it.
    const bool rows = use_rows_for(rows_scale(std::min({1.0, ratio_, target_})));
    double x = position_;
    for (std::size_t j = 0; j < n; ++j) {
      const double r = glide(ratio_, target_, j, n);
      if (rows) render_table(x, j, output.data());
      else render_direct(x, std::min(1.0, r), j, output.data());
      x += 1.0 / r;
    }
    position_ = x;
    ratio_ = target_;
  }
  return ok();
}

}  // namespace quillmar::audio_convert
