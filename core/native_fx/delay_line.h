#pragma once
// The interleaved delay line and its 4-point Catmull-Rom read, shared by the delay-based
// effects and (one lane wide) by the reverb.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace quillmar::native_fx {

// The 4-point Catmull-Rom value between w (t = 0) and a (t = 1), v before and c after.
inline float catmull_rom(float v, float w, float a, float c, float t) {
  return w + t * (0.5f * (a - v) + t * ((v - 2.5f * w + 2.0f * a - 0.5f * c) + t * (1.5f * (w - a) + 0.5f * (c - v))));
}

// Real frame position r (0 … length) of a circular buffer of `length` frames as the four
// frames the cubic reads and the fraction between the second and third.
struct CubicPosition {
  std::size_t before, at, next, after;
  float t;
};

inline CubicPosition cubic_position(std::size_t length, double r) {
  const double base = std::floor(r);
  const float t = static_cast<float>(r - base);
  std::size_t i = static_cast<std::size_t>(base);
  if (i >= length) i -= length;
  const std::size_t before = i == 0 ? length - 1 : i - 1;
  std::size_t next = i + 1;
  if (next >= length) next -= length;
  std::size_t after = next + 1;
  if (after >= length) after -= length;
  return {before, i, next, after, t};
}

// The value of one lane at a position, frames `stride` samples apart.
inline float cubic_read_at(const float* data, std::size_t stride, std::size_t lane, const CubicPosition& p) {
  return catmull_rom(data[p.before * stride + lane], data[p.at * stride + lane], data[p.next * stride + lane],
                     data[p.after * stride + lane], p.t);
}

// The value of one lane at real frame position r (0 … length) of a circular buffer of
// `length` frames, `stride` samples apart.
inline float cubic_read(const float* data, std::size_t length, std::size_t stride, std::size_t lane, double r) {
  return cubic_read_at(data, stride, lane, cubic_position(length, r));
}

// `write − delay` taken with the floating-point remainder by `length`, made non-negative.
// A non-finite position reads as 0.
inline double read_position(std::size_t write, double delay, std::size_t length) {
  const double n = static_cast<double>(length);
  double r = static_cast<double>(write) - delay;
  if (r < 0) r += n;
  // Delays within the line (every caller's) need no division.
  if (r >= 0 && r < n) return r;
  if (!std::isfinite(r)) return 0.0;
  r = std::fmod(static_cast<double>(write) - delay, n);
  return r < 0 ? r + n : r;
}

// The same, clamped to 0 … length − 1.
inline double clamped_read_position(std::size_t write, double delay, std::size_t length) {
  return std::min(read_position(write, delay, length), static_cast<double>(length - 1));
}

// A circular buffer of frames, sample c of frame f at f × channels + c, written one
// frame per processed frame.
class InterleavedDelayLine {
 public:
  // Zero-filled; allocates.
  void allocate(std::size_t frames, std::size_t channels) {
    frames_ = std::max<std::size_t>(frames, 1);
    channels_ = channels;
    data_.assign(frames_ * channels_, 0.0f);
    write_ = 0;
  }
  void clear() {
    std::fill(data_.begin(), data_.end(), 0.0f);
    write_ = 0;
  }

  std::size_t length() const { return frames_; }
  std::size_t write_position() const { return write_; }
  void write(std::size_t channel, float value) { data_[write_ * channels_ + channel] = value; }
  void advance() {
    if (++write_ == frames_) write_ = 0;
  }
  // Channel `channel` `delay` frames behind the write position.
  float read(std::size_t channel, double delay) const {
    return cubic_read(data_.data(), frames_, channels_, channel, read_position(write_, delay, frames_));
  }
  float read_clamped(std::size_t channel, double delay) const {
    return cubic_read(data_.data(), frames_, channels_, channel, clamped_read_position(write_, delay, frames_));
  }
  // `read_clamped` in two steps, for every channel read at one delay in a frame: the
  // position (valid until `advance`), then each channel at it.
  CubicPosition clamped_position(double delay) const {
    return cubic_position(frames_, clamped_read_position(write_, delay, frames_));
  }
  float read_at(std::size_t channel, const CubicPosition& position) const {
    return cubic_read_at(data_.data(), channels_, channel, position);
  }

 private:
  std::vector<float> data_;
  std::size_t frames_ = 1;
  std::size_t channels_ = 0;
  std::size_t write_ = 0;
};

}  // namespace quillmar::native_fx
