#include "core/audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace quillmar::audio_convert {

namespace {

constexpr double kHalf = SincResampler::kTaps / 2.0;

double blackman(double u) {
  // u in [-1, 1] across the whole window.
  const double x = std::numbers::pi * u;
  return 0.42 + 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
}

}  // namespace

Result<SincResampler> SincResampler::create(double ratio, double max_ratio_change, std::uint16_t channels,
                                            std::size_t chunk_frames) {
  if (!std::isfinite(ratio) || ratio <= 0.0) return err(fmt::format("invalid resample ratio {}", ratio));
  if (!std::isfinite(max_ratio_change) || max_ratio_change < 1.0) {
    return err(fmt::format("invalid ratio change limit {}", max_ratio_change));
  }
  if (channels == 0) return err("no channels to resample");
  if (chunk_frames == 0) return err("empty resample chunk");
  SincResampler resampler;
  resampler.ratio_ = ratio;
  resampler.base_ratio_ = ratio;
  resampler.max_change_ = max_ratio_change;
  resampler.channels_ = channels;
  resampler.chunk_frames_ = chunk_frames;
  const std::size_t points = kTaps / 2 * kPointsPerTap;
  // Two guard points on each side of the table's range keep the cubic read in bounds.
  resampler.table_.assign(points + 3, 0.0f);
  for (std::size_t i = 0; i <= points; ++i) {
    const double u = static_cast<double>(i) / kPointsPerTap;
    const double x = static_cast<double>(kCutoff) * u;
    const double sinc = i == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double window = blackman(u / kHalf);
    resampler.table_[i] = static_cast<float>(kCutoff * sinc * window * window);
  }
  resampler.reset();
  return resampler;
}

Result<void> SincResampler::set_ratio(double ratio) {
  if (!std::isfinite(ratio) || ratio <= 0.0 || ratio > base_ratio_ * max_change_ || ratio < base_ratio_ / max_change_) {
    return err(fmt::format("resample ratio {} outside the allowed change", ratio));
  }
  ratio_ = ratio;
  return ok();
}

void SincResampler::reset() {
  // Silence before the first frame, so the first output frames see a full kernel.
  const std::size_t pre = static_cast<std::size_t>(std::ceil(kHalf * std::max(1.0, 1.0 / base_ratio_ * max_change_)));
  history_.assign(pre * channels_, 0.0f);
  first_ = -static_cast<std::int64_t>(pre);
  position_ = 0.0;
}

float SincResampler::kernel(double distance) const {
  const double scale = std::min(1.0, ratio_);
  const double u = std::abs(distance) * scale * kPointsPerTap;
  if (u >= kHalf * kPointsPerTap) return 0.0f;
  const std::size_t i = static_cast<std::size_t>(u);
  const float t = static_cast<float>(u - static_cast<double>(i));
  // Catmull-Rom through the neighbouring table points (the table is even around 0).
  const float p0 = i == 0 ? table_[1] : table_[i - 1];
  const float p1 = table_[i];
  const float p2 = table_[i + 1];
  const float p3 = table_[i + 2];
  const float value =
      p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
  return static_cast<float>(value * scale);
}

std::size_t SincResampler::input_frames_needed() const {
  const double step = 1.0 / ratio_;
  const double reach = kHalf / std::min(1.0, ratio_);
  const double last = position_ + static_cast<double>(chunk_frames_ - 1) * step;
  const std::int64_t need_end = static_cast<std::int64_t>(std::floor(last + reach)) + 1;
  const std::int64_t have_end = first_ + static_cast<std::int64_t>(history_.size() / channels_);
  return need_end > have_end ? static_cast<std::size_t>(need_end - have_end) : 0;
}

Result<void> SincResampler::process(std::span<const float> input, std::span<float> output) {
  const std::size_t needed = input_frames_needed();
  if (input.size() != needed * channels_) {
    return err(fmt::format("resampler chunk needs {} input frames, got {} samples", needed, input.size()));
  }
  if (output.size() != chunk_frames_ * channels_) return err("resampler output block has the wrong size");
  history_.insert(history_.end(), input.begin(), input.end());
  const double step = 1.0 / ratio_;
  const double reach = kHalf / std::min(1.0, ratio_);
  const std::int64_t frames = static_cast<std::int64_t>(history_.size() / channels_);
  for (std::size_t j = 0; j < chunk_frames_; ++j) {
    const double x = position_ + static_cast<double>(j) * step;
    const std::int64_t lo = std::max<std::int64_t>(first_, static_cast<std::int64_t>(std::ceil(x - reach)));
    const std::int64_t hi = std::min<std::int64_t>(first_ + frames - 1, static_cast<std::int64_t>(std::floor(x + reach)));
    float* out = output.data() + j * channels_;
    std::fill(out, out + channels_, 0.0f);
    for (std::int64_t k = lo; k <= hi; ++k) {
      const float w = kernel(x - static_cast<double>(k));
      const float* in = history_.data() + static_cast<std::size_t>(k - first_) * channels_;
      for (std::size_t c = 0; c < channels_; ++c) out[c] += w * in[c];
    }
  }
  position_ += static_cast<double>(chunk_frames_) * step;
  // Keep only what the next chunk's kernels can still reach.
  const std::int64_t keep_from = static_cast<std::int64_t>(std::floor(position_ - reach)) - 1;
  if (keep_from > first_) {
    const std::size_t drop = static_cast<std::size_t>(std::min<std::int64_t>(keep_from - first_, frames)) * channels_;
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    first_ += static_cast<std::int64_t>(drop / channels_);
  }
  return ok();
}

}  // namespace quillmar::audio_convert
