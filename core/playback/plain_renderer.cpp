/*
 * Fills device blocks with source frames taken from the track's ring. For a running track,
 * fill_output applies a waiting seek, samples the transport controls once per block, and then for
 * each device frame settles the playback boundaries, reads two neighbouring source frames, blends
 * them and passes the result to map_channels before applying the gain. Only the caller's source
 * position carries over from block to block; the scratch frames are rewritten before each use.
 * Reaching an end pauses the track, so later blocks take the silent path until the pause is
 * cleared.
 */
#include "core/playback/plain_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmar::playback_engine {

namespace {

constexpr float kCentre = 0.7071068f;
constexpr float kFurther = 0.5f;

// Truncation toward zero; NaN gives 0 and values beyond the range saturate.
std::int64_t frame_index(double p) {
  if (std::isnan(p)) return 0;
  // As a double this literal is exactly 2^63, so the test catches every value whose cast to a
  // signed 64-bit integer would be undefined.
  if (p >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (p <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(p);
}

// The negated comparison sends NaN to 0 along with negative positions, which reverse play can step
// into.
std::uint64_t published_frame(double p) {
  if (!(p > 0.0)) return 0;
  if (p >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(p);
}

// A negative index lies before every frame, even frame 0; cast without that test, -1 would become
// 18446744073709551615 and count as past the end.
bool before(std::int64_t i, std::uint64_t frame) { return i < 0 || static_cast<std::uint64_t>(i) < frame; }
bool at_or_after(std::int64_t i, std::uint64_t frame) { return !before(i, frame); }

// Source channels folded onto a stereo pair: centre, a low-frequency channel for the usual
// 6/8/10/12-channel layouts, then surround pairs (the first at -3 dB, later ones at -6 dB).
void fold_to_stereo(std::span<const float> v, float& left, float& right) {
  const std::size_t src = v.size();
  // Needs at least three source channels, which map_channels ensures by calling this only when the
  // source has more channels than a two-channel device.
  left = v[0] + kCentre * v[2];
  right = v[1] + kCentre * v[2];
  if (src == 4) {
    left += kFurther * v[3];
    right += kFurther * v[3];
    return;
  }
  std::size_t s = 3;
  if (src == 6 || src == 8 || src == 10 || src == 12) {
    left += kFurther * v[3];
    right += kFurther * v[3];
    s = 4;
  }
  for (bool first = true; s < src; s += 2, first = false) {
    const float weight = first ? kCentre : kFurther;
    left += weight * v[s];
    // A last channel without a partner goes to both sides: with 14 channels the pairs run from 3/4
    // to 11/12 and channel 13 is left over.
    right += weight * (s + 1 < src ? v[s + 1] : v[s]);
  }
}

}  // namespace

RenderScratch::RenderScratch(std::uint16_t source_channels, std::uint16_t device_channels)
    : frame0_(std::max<std::uint16_t>(source_channels, 1)),
      frame1_(std::max<std::uint16_t>(source_channels, 1)),
      mixed_(std::max<std::uint16_t>(device_channels, 1)) {}

void map_channels(std::span<const float> v, std::span<float> out, std::uint64_t mask, const PackedRoutes& routes,
                  std::span<float> mixed) noexcept {
  const std::size_t src = v.size();
  const std::size_t n = out.size();
  if (mask != 0) {
    float sum = 0.0f;
    std::size_t count = 0;
    // Mask bits for channels the source lacks are ignored, and a mask that matches none gives
    // silence. Mask 0b101 on 0.2, 0.9, 0.4 puts 0.3 on every output.
    for (std::size_t c = 0; c < std::min<std::size_t>(src, kSelectableChannels); ++c) {
      if ((mask >> c) & 1u) {
        sum += v[c];
        ++count;
      }
    }
    std::fill(out.begin(), out.end(), count == 0 ? 0.0f : sum / static_cast<float>(count));
    return;
  }
  if (src > n && n < 16) {
    std::span<float> m = mixed.first(n);
    if (n == 1) {
      float sum = 0.0f;
      for (float x : v) sum += x;
      m[0] = sum / static_cast<float>(src);
    } else if (n == 2) {
      fold_to_stereo(v, m[0], m[1]);
    } else {
      std::fill(m.begin(), m.end(), 0.0f);
      for (std::size_t c = 0; c < src; ++c) m[c % n] += v[c];
      // Divides by the number of source channels folded onto k. With 8 channels on 3 outputs the
      // counts are 3, 3 and 2; the source is larger than n here, so none is zero.
      for (std::size_t k = 0; k < n; ++k) m[k] /= static_cast<float>((src - k + n - 1) / n);
    }
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint32_t r = route_entry(routes, j);
      if (r == 0 || r - 1 >= src) out[j] = 0.0f;
      else out[j] = r - 1 < n ? m[r - 1] : m[j];
    }
    return;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint32_t r = route_entry(routes, j);
    if (src == 1 && r == 2) out[j] = v[0];  // a mono source also plays on the second route
    else if (r == 0 || r - 1 >= src) out[j] = 0.0f;
    else out[j] = v[r - 1];
  }
}

void fill_output(std::span<float> block, std::uint16_t device_channels, SharedTrack& track, double& source_position,
                 double rate_ratio, RenderScratch& scratch) noexcept {
  // The exchange makes each seek apply once. It comes before the pause check so that a seek made
  // while paused already moves the position.
  const std::uint64_t pending = track.pending_seek_frame.exchange(kNoPendingSeek);
  if (pending != kNoPendingSeek) source_position = static_cast<double>(pending);
  if (track.stopped.load() || track.paused.load()) {
    std::fill(block.begin(), block.end(), 0.0f);
    return;
  }
  const std::size_t out = std::max<std::uint16_t>(device_channels, 1);
  if (block.size() < out) return;

  auto& ring = track.buffer;
  const bool reverse = track.reverse.load();
  // Forward, a length the producer has not confirmed is no end; backward, the frames known.
  const std::uint64_t total = reverse ? track.total_frames() : track.play_end_frame();
  // An empty track gives 0 here instead of wrapping below zero.
  const std::uint64_t last = std::max<std::uint64_t>(total, 1) - 1;
  const std::uint64_t region_a = track.region_start_frame.load();
  const std::uint64_t region_b = track.region_end_frame.load();
  const std::uint64_t region_e = std::min(total, region_b);
  const bool region = region_a < region_e;
  const bool looping = track.loop_enabled.load();
  const float gain = static_cast<float>(track.volume_permille.load()) / 1000.0f;
  const double speed = std::clamp<std::uint32_t>(track.speed_permille.load(), 50, 8000);
  // At 44100 Hz on a 48000 Hz device with a speed of 1500, each device frame advances 1.378125
  // source frames. The clamp keeps a speed of 0 from freezing the position.
  const double step = rate_ratio * speed / 1000.0 * (reverse ? -1.0 : 1.0);
  const std::uint64_t mask = track.channel_mask.load();
  const PackedRoutes routes = track.channel_routes.load();
  std::span<float> f0 = scratch.frame0();
  std::span<float> f1 = scratch.frame1();
  double& p = source_position;

  const std::size_t frames = block.size() / out;
  for (std::size_t f = 0; f < frames; ++f) {
    std::span<float> frame = block.subspan(f * out, out);
    std::int64_t i = frame_index(p);
    std::optional<std::uint64_t> stop_at;
    if (!reverse) {
      // The region's end is exclusive, and a wrap drops the overshoot: in a looped region from
      // 1000 to 2000, position 2000.4 restarts at exactly 1000.
      if (looping && region_b > region_a && at_or_after(i, region_b)) p = static_cast<double>(region_a);
      else if (region && at_or_after(i, region_e)) stop_at = region_e;
      else if (region && before(i, region_a)) p = static_cast<double>(region_a);
      else if (!region && at_or_after(i, total)) {
        if (looping && total > 0) p = 0.0;
        else stop_at = total;
      }
    } else {
      if (looping && region_b > region_a && before(i, region_a)) p = static_cast<double>(region_b - 1);
      else if (region && before(i, region_a)) stop_at = region_a;
      else if (region && at_or_after(i, region_e)) p = static_cast<double>(region_e - 1);
      else if (!region && i < 0) {
        if (looping && total > 0) p = static_cast<double>(total - 1);
        else stop_at = 0;
      }
    }
    // Computed again because a wrap or a jump into the region may have moved the position.
    i = frame_index(p);
    const std::uint64_t idx = i < 0 ? 0 : std::min(static_cast<std::uint64_t>(i), last);
    // A stream that has ended (finished or failed) before this frame ends the playback
    // here, rather than playing silence up to a length the header only estimated.
    if (!stop_at && !reverse && ring.is_eos() && idx >= ring.write_index() && idx < total) stop_at = idx;
    if (stop_at) {
      track.position_frames.store(*stop_at);
      ring.set_consumer_frame(*stop_at);
      track.paused.store(true);
      std::fill(block.begin() + static_cast<std::ptrdiff_t>(f * out), block.end(), 0.0f);
      return;
    }
    // A frame the ring cannot deliver plays as silence while the position still advances, so a gap
    // does not delay what follows.
    if (!ring.read_frame(idx, f0)) {
      track.gap_count.fetch_add(1, std::memory_order_relaxed);
      track.boundary_smoothing_remaining.store(8);
      std::fill(frame.begin(), frame.end(), 0.0f);
    } else {
      if (!ring.read_frame(std::min(idx + 1, last), f1)) {
        track.next_fallback_count.fetch_add(1, std::memory_order_relaxed);
        // Copying the current frame makes the blend below return it unchanged, instead of mixing
        // in what an earlier read left in f1.
        std::copy(f0.begin(), f0.end(), f1.begin());
      }
      // On a whole frame the frame itself plays, whatever its neighbour holds.
      const float frac = static_cast<float>(p - static_cast<double>(idx));
      if (frac != 0.0f) {
        for (std::size_t c = 0; c < f0.size(); ++c) f0[c] = f0[c] + (f1[c] - f0[c]) * frac;
      }
      map_channels(f0, frame, mask, routes, scratch.mixed());
      for (float& x : frame) x *= gain;
    }
    p += step;
    // This is the position of the next frame, before its boundary check, so it can briefly lie
    // past a loop's end.
    const std::uint64_t published = published_frame(p);
    track.position_frames.store(published);
    ring.set_consumer_frame(published);
  }
}

}  // namespace quillmar::playback_engine
