/*
 * Plays a track at changed speed, either by resampling, where pitch follows speed, or by
 * time-stretching, where pitch stays. Both renderers walk their own source position through the
 * ring, forward or backward, under the same loop, region and end rules, then map the result onto
 * the device channels. Each callback first takes a pending seek, then a change of direction, and
 * only then checks for stop and pause. While playing, the renderer's own position leads and
 * position_frames is merely published from it, so a jump has to come through pending_seek_frame. A
 * run that ends pauses the track at its boundary.
 */
#include "core/playback/speed_renderers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/playback/plain_renderer.h"

namespace quillmar::playback_engine {

namespace {

// What a callback reads of the track's play range once.
struct PlayRange {
  std::uint64_t total = 0;
  std::uint64_t region_start = 0;
  std::uint64_t region_end = 0;  // min(region end, total)
  bool region = false;
  bool looping = false;
  bool reverse = false;
  // The maximum limits nothing, so it stands while the stream is still running.
  std::uint64_t decoded_end = std::numeric_limits<std::uint64_t>::max();  // where an ended stream stops
};

PlayRange read_play_range(const SharedTrack& track, bool reverse) {
  PlayRange r;
  // Forward, a length the producer has not confirmed is no end; backward, the frames known.
  r.total = reverse ? track.total_frames() : track.play_end_frame();
  r.region_start = track.region_start_frame.load();
  r.region_end = std::min(track.region_end_frame.load(), r.total);
  // The default bounds 0 and 0 mean no region. A region starting past the total also counts as
  // none: 500 to 800 in a file of 400 has its end cut to 400, and the whole file plays.
  r.region = r.region_start < r.region_end;
  r.looping = track.loop_enabled.load();
  r.reverse = reverse;
  // A stream that ended (finished or failed) short of the announced length ends the run
  // there, as the plain renderer does, rather than playing silence up to the estimate.
  if (track.buffer.is_eos()) r.decoded_end = track.buffer.write_index();
  return r;
}

// The boundary rules before one source frame is read: loops and regions move `p`; false
// when `p` lies past the end of the run (the frame is silence, the run has ended, `p`
// stays).
bool place_in_play_range(double& p, const PlayRange& r) {
  const auto total = static_cast<double>(r.total);
  // Leaves before `end - 1` or `total - 1` could produce a negative position.
  if (r.total < 1) return false;
  if (r.region) {
    const auto start = static_cast<double>(r.region_start);
    const auto end = static_cast<double>(r.region_end);
    if (r.looping) {
      // In a region of 100 to 200, a forward position of 200.4 returns to 100 and a reverse
      // position of 99.5 goes to 199. The fraction is dropped at the wrap.
      if (p < start || p >= end) p = r.reverse ? end - 1.0 : start;
    } else if (r.reverse) {
      // Only the far side ends a run. In reverse through 100 to 200, a position of 250 has not
      // entered yet and is moved to 199, while 99 has left the region and ends it.
      if (p >= end) p = end - 1.0;
      else if (p < start) return false;
    } else {
      if (p < start) p = start;
      else if (p >= end) return false;
    }
  } else if (r.looping) {
    // Forward, `total` is kUnknownEnd until the length is confirmed, so without a region the loop
    // cannot wrap at a header's estimate.
    if (r.reverse && p < 0.0) p = total - 1.0;
    else if (!r.reverse && p >= total) p = 0.0;
  } else if (r.reverse && p >= total) {
    p = total - 1.0;
  }
  if (p < 0.0 || p >= total) return false;
  // With 100 decoded frames, 99.9 still plays and 100.0 ends the run. Backward this bound is not
  // applied; a frame the ring cannot supply is played as a gap.
  return r.reverse || std::floor(p) < static_cast<double>(r.decoded_end);
}

// floor(p) within the file (p already placed in the play range).
std::uint64_t source_frame_at(double p, std::uint64_t total) {
  // The value is bounded on both sides before the cast, because converting a negative or oversized
  // double to an unsigned integer is undefined. In a file of 1000 frames the highest result is
  // 999.
  const double f = std::floor(std::max(p, 0.0));
  const std::uint64_t last = std::max<std::uint64_t>(total, 1) - 1;
  return f >= static_cast<double>(last) ? last : static_cast<std::uint64_t>(f);
}

void count_gap(SharedTrack& track) {
  track.gap_count.fetch_add(1, std::memory_order_relaxed);
  track.boundary_smoothing_remaining.store(8);
}

// A reset's position: `frame` within 0 … total, or 0 … total − 1 in reverse.
double reset_position(const SharedTrack& track, std::uint64_t frame, bool reverse) {
  const std::uint64_t total = reverse ? track.total_frames() : track.play_end_frame();
  // Reverse needs a real frame to begin on, hence total - 1, and a total of 0 must be caught
  // before the subtraction wraps. Forward may rest on the total itself, which ends the run at the
  // next read unless it loops.
  if (reverse) return total == 0 ? 0.0 : static_cast<double>(std::min(frame, total - 1));
  return static_cast<double>(std::min(frame, total));
}

// Where an ended run leaves the playback: the region's end (start in reverse), else the
// file's end (0 in reverse), forward no further than an ended stream's frames; it pauses
// there.
void pause_at_boundary(SharedTrack& track, bool reverse) {
  const std::uint64_t total = reverse ? track.total_frames() : track.play_end_frame();
  const std::uint64_t start = track.region_start_frame.load();
  const std::uint64_t end = std::min(track.region_end_frame.load(), total);
  std::uint64_t at = reverse ? 0 : total;
  // A valid region takes precedence over the file: for 100 to 200, a forward run rests at 200 and
  // a reverse run at 100.
  if (start < end) at = reverse ? start : end;
  // Take an announced length of 1000 and a stream that failed after 600 frames without a final
  // total: `at` starts as kUnknownEnd, is cut to 600 here, and the next line leaves it there.
  if (!reverse && track.buffer.is_eos()) at = std::min(at, track.buffer.write_index());
  if (!reverse) at = std::min(at, track.total_frames());  // never the bound of an unknown length
  // The position is stored before the pause flag, so a thread that sees the flag set by this call
  // also finds the resting position.
  track.position_frames.store(at);
  track.buffer.set_consumer_frame(at);
  track.paused.store(true);
}

// The next frame's position, published as a whole frame within the file.
void publish_position(SharedTrack& track, double next, double back_step, bool reverse) {
  const std::uint64_t total = reverse ? track.total_frames() : track.play_end_frame();
  // `next` has already moved past the last frame read. Forward, that is the frame to play next; in
  // reverse the step is added back, so after reading 50 and moving to 49 the published frame is
  // 50. The clamp covers a position that ran beyond either end.
  const double p = std::clamp(reverse ? next + back_step : next, 0.0, static_cast<double>(total));
  const auto frame = static_cast<std::uint64_t>(p);
  track.position_frames.store(frame);
  track.buffer.set_consumer_frame(frame);
}

// One source frame onto one device frame, at `gain`.
void map_frame(std::span<const float> source, std::span<float> out, std::uint64_t mask, const PackedRoutes& routes,
               std::span<float> mixed, float gain) {
  map_channels(source, out, mask, routes, mixed);
  for (float& x : out) x *= gain;
}

}  // namespace

// ---- varispeed ----

Result<std::unique_ptr<RealtimeVarispeedRenderer>> RealtimeVarispeedRenderer::create(const SharedTrack& track,
                                                                                     std::uint32_t device_rate,
                                                                                     std::uint16_t device_channels,
                                                                                     double max_relative_ratio) {
  std::unique_ptr<RealtimeVarispeedRenderer> r(new RealtimeVarispeedRenderer());
  r->source_channels_ = std::max<std::uint16_t>(track.channels, 1);
  r->device_channels_ = std::max<std::uint16_t>(device_channels, 1);
  // Output frames per source frame at normal speed: a 48000 Hz device with a 44100 Hz track gives
  // about 1.088. Dividing by a speed of 2 halves it, so each output frame uses up twice as much
  // source.
  r->normal_ratio_ = static_cast<double>(std::max<std::uint32_t>(device_rate, 1)) /
                    static_cast<double>(std::max<std::uint32_t>(track.sample_rate, 1));
  auto converter = audio_convert::SincResampler::create(r->normal_ratio_, max_relative_ratio, r->source_channels_,
                                                        kVarispeedStepFrames);
  if (!converter) return err(fmt::format("创建实时高质量变速器失败：{}", converter.error()));
  r->converter_.emplace(std::move(*converter));
  if (auto set = r->converter_->set_ratio(r->normal_ratio_ / playback_speed(track)); !set) {
    return err(fmt::format("设置实时高质量变速倍率失败：{}", set.error()));
  }
  // The most input one step can ask for: a whole step at the lowest ratio, the kernel's
  // reach on both sides at that ratio, and a vector of slack.
  const double lowest = r->normal_ratio_ / max_relative_ratio;
  // Below a ratio of 1 the kernel spreads over more input. With equal rates and max_relative_ratio
  // of 8, `lowest` is 0.125, so a step takes eight times its own length and the kernel reaches 4 ×
  // kTaps frames to each side.
  const double reach = std::ceil(audio_convert::SincResampler::kTaps / 2.0 / std::min(1.0, lowest));
  const double most = std::ceil(static_cast<double>(kVarispeedStepFrames) / lowest) + 2.0 * reach + 64.0;
  // Sized once for the worst case so that rendering need not grow it; fill_output gives up on a
  // step that asks for more.
  r->input_.assign(static_cast<std::size_t>(most) * r->source_channels_, 0.0f);
  r->output_.assign(kVarispeedStepFrames * r->source_channels_, 0.0f);
  r->frame_.assign(r->source_channels_, 0.0f);
  r->mixed_.assign(r->device_channels_, 0.0f);
  r->reverse_ = track.reverse.load();
  r->position_ = static_cast<double>(track.position_frames.load());
  // In reverse, a position at the very end moves back to the last frame, 1000 of 1000 becoming
  // 999. Forward needs no such step, as place_in_play_range judges the position before the first
  // read.
  if (r->reverse_) r->position_ = reset_position(track, track.position_frames.load(), true);
  return r;
}

void RealtimeVarispeedRenderer::reset_to_frame(const SharedTrack& track, std::uint64_t frame) {
  converter_->reset();
  // Makes the next step apply its ratio with set_ratio; the steps after it hand the speed over as
  // a target instead.
  fresh_ = true;
  position_ = reset_position(track, frame, reverse_);
}

void RealtimeVarispeedRenderer::fail(std::string message, SharedTrack& track) {
  if (last_error_ != message) last_error_ = std::move(message);
  // Lasting: reset_to_frame does not clear it, so from here on fill_output returns 0. The position
  // reached is published below, and that is where a newly created renderer starts.
  failed_ = true;
  publish_position(track, position_, 1.0, reverse_);
}

// Returns the device frames it answers for: the whole block while playing, paused or just ended,
// the frames completed before a step that failed, and 0 once the renderer has failed. The block is
// zeroed first, so whatever is not written afterwards stays silent.
std::size_t RealtimeVarispeedRenderer::fill_output(std::span<float> block, SharedTrack& track) noexcept {
  std::fill(block.begin(), block.end(), 0.0f);
  const std::size_t out = device_channels_;
  const std::size_t frames = block.size() / out;
  if (failed_) return 0;
  // The exchange takes a seek exactly once, and it comes before the pause check, so a seek made
  // during a pause moves the position too.
  const std::uint64_t pending = track.pending_seek_frame.exchange(kNoPendingSeek);
  if (pending != kNoPendingSeek) reset_to_frame(track, pending);
  if (track.reverse.load() != reverse_) {
    // Flipped before the reset, because reset_to_frame uses the new direction to choose the bounds
    // of the position.
    reverse_ = !reverse_;
    reset_to_frame(track, track.position_frames.load());
  }
  if (track.stopped.load() || track.paused.load() || frames == 0) return frames;

  const PlayRange range = read_play_range(track, reverse_);
  // Speed, volume, mask and routes are read once, so the whole block is rendered with one set of
  // values.
  const double ratio = normal_ratio_ / playback_speed(track);
  const float gain = static_cast<float>(track.volume_permille.load()) / 1000.0f;
  const std::uint64_t mask = track.channel_mask.load();
  const PackedRoutes routes = track.channel_routes.load();
  const std::size_t src = source_channels_;
  // The position moves by whole source frames whatever the speed; the converter's ratio alone
  // changes the speed.
  const double move = reverse_ ? -1.0 : 1.0;
  auto& converter = *converter_;
  try {
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min(kVarispeedStepFrames, frames - done);
      if (auto set = converter.set_chunk_frames(n); !set) {
        fail(fmt::format("设置实时高质量变速块大小失败：{}", set.error()), track);
        return done;
      }
      auto set = fresh_ ? converter.set_ratio(ratio) : converter.set_target_ratio(ratio);
      if (!set) {
        fail(fmt::format("更新实时高质量变速倍率失败：{}", set.error()), track);
        return done;
      }
      fresh_ = false;
      // Asked only after the chunk size and the ratio are set, since the answer depends on both.
      const std::size_t needed = converter.input_frames_needed();
      if (needed * src > input_.size()) {
        fail(fmt::format("实时高质量变速处理失败：每步需要 {} 个输入帧", needed), track);
        return done;
      }
      bool ended = false;
      std::size_t fed = 0;
      for (std::size_t i = 0; i < needed; ++i) {
        std::span<float> slot(input_.data() + i * src, src);
        // Once the end is met, the rest of the step's input is silence, so the converter still
        // gets its full input and the last real frames are heard.
        if (ended || !place_in_play_range(position_, range)) {
          ended = true;
          std::fill(slot.begin(), slot.end(), 0.0f);
          continue;
        }
        if (!track.buffer.read_frame(source_frame_at(position_, range.total), slot)) {
          // A missing frame plays as silence but the position still advances, so a gap does not
          // delay what follows.
          count_gap(track);
          std::fill(slot.begin(), slot.end(), 0.0f);
        }
        position_ += move;
        ++fed;
      }
      if (fed == 0 && needed > 0) ended = true;
      // A step that needs no input is still processed, as the converter can answer from what it
      // holds. A step that got no real frame is skipped and its part of the block stays silent.
      if (fed > 0 || needed == 0) {
        const std::span<float> result(output_.data(), n * src);
        if (auto converted = converter.process(std::span<const float>(input_.data(), needed * src), result);
            !converted) {
          fail(fmt::format("实时高质量变速处理失败：{}", converted.error()), track);
          return done;
        }
        for (std::size_t f = 0; f < n; ++f) {
          map_frame(std::span<const float>(output_.data() + f * src, src), block.subspan((done + f) * out, out), mask,
                    routes, mixed_, gain);
        }
      }
      if (ended) {
        pause_at_boundary(track, reverse_);
        // Reports the whole block rather than `done`: the run ended normally and the remainder is
        // meant to be silent.
        return frames;
      }
      done += n;
    }
  } catch (...) {
    // Formatting a failure text can throw when memory runs out; the renderer gives up.
    failed_ = true;
    return 0;
  }
  publish_position(track, position_, 1.0, reverse_);
  return frames;
}

// ---- pitch-preserving ----

PitchPreservingPlaybackRenderer::PitchPreservingPlaybackRenderer(const SharedTrack& track, std::uint32_t device_rate,
                                                                 std::uint16_t device_channels)
    : stretcher_(std::max<std::uint32_t>(device_rate, 1), std::max<std::uint16_t>(track.channels, 1),
                 kPitchPreservingMaxOutputFrames, kPitchPreservingMaxInputFrames),
      source_channels_(std::max<std::uint16_t>(track.channels, 1)),
      device_channels_(std::max<std::uint16_t>(device_channels, 1)) {
  input_.assign(kPitchPreservingMaxInputFrames * source_channels_, 0.0f);
  output_.assign(kPitchPreservingMaxOutputFrames * source_channels_, 0.0f);
  next_.assign(source_channels_, 0.0f);
  mixed_.assign(device_channels_, 0.0f);
  // Source frames per frame fed to the stretcher: 44100 Hz on a 48000 Hz device gives 0.91875. The
  // rate is thus converted while gathering input, and the stretcher works at the device rate
  // throughout.
  step_ = static_cast<double>(std::max<std::uint32_t>(track.sample_rate, 1)) /
          static_cast<double>(std::max<std::uint32_t>(device_rate, 1));
  // 20 ms in device frames, 960 at 48000 Hz, and at least one.
  glide_length_ = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(std::round(static_cast<double>(std::max<std::uint32_t>(device_rate, 1)) * 0.02)));
  current_speed_ = target_speed_ = playback_speed(track);
  reverse_ = track.reverse.load();
  position_ = reverse_ ? reset_position(track, track.position_frames.load(), true)
                       : static_cast<double>(track.position_frames.load());
}

void PitchPreservingPlaybackRenderer::reset_to_frame(const SharedTrack& track, std::uint64_t frame) {
  stretcher_.reset();
  budget_.reset();
  // Setting both speeds and clearing the glide makes playback after a jump start at the wanted
  // speed instead of sliding to it.
  current_speed_ = target_speed_ = playback_speed(track);
  glide_remaining_ = 0;
  position_ = reset_position(track, frame, reverse_);
}

void PitchPreservingPlaybackRenderer::copy_output_frames(const SharedTrack& track, std::span<float> block,
                                                         std::size_t frames) noexcept {
  const float gain = static_cast<float>(track.volume_permille.load()) / 1000.0f;
  const std::uint64_t mask = track.channel_mask.load();
  const PackedRoutes routes = track.channel_routes.load();
  const std::size_t src = source_channels_;
  const std::size_t out = device_channels_;
  for (std::size_t f = 0; f < frames; ++f) {
    map_frame(std::span<const float>(output_.data() + f * src, src), block.subspan(f * out, out), mask, routes,
              mixed_, gain);
  }
}

void PitchPreservingPlaybackRenderer::fill_output(std::span<float> block, SharedTrack& track) noexcept {
  std::fill(block.begin(), block.end(), 0.0f);
  const std::uint64_t pending = track.pending_seek_frame.exchange(kNoPendingSeek);
  if (pending != kNoPendingSeek) reset_to_frame(track, pending);
  if (track.reverse.load() != reverse_) {
    reverse_ = !reverse_;
    reset_to_frame(track, track.position_frames.load());
  }
  if (track.stopped.load() || track.paused.load()) return;
  const std::size_t out = device_channels_;
  const std::size_t frames = block.size() / out;
  // A device period longer than the output array plays in pieces rather than as silence.
  for (std::size_t done = 0; done < frames; done += kPitchPreservingMaxOutputFrames) {
    const std::size_t n = std::min(kPitchPreservingMaxOutputFrames, frames - done);
    // False means the run has ended and the track is paused; the later pieces keep the silence
    // written above.
    if (!fill_piece(block.subspan(done * out, n * out), track)) return;
  }
}

bool PitchPreservingPlaybackRenderer::fill_piece(std::span<float> piece, SharedTrack& track) noexcept {
  const std::size_t frames = piece.size() / device_channels_;
  if (frames == 0) return true;
  const auto o = static_cast<double>(frames);

  // The source frames this piece covers, the speed gliding to a new value over 20 ms.
  const double speed = playback_speed(track);
  // A new target restarts the full glide from the speed reached so far, so a change in the middle
  // of a glide causes no jump.
  if (std::abs(speed - target_speed_) > std::numeric_limits<double>::epsilon()) {
    target_speed_ = speed;
    glide_remaining_ = glide_length_;
  }
  double amount = 0.0;
  if (glide_remaining_ > 0) {
    const std::uint32_t h = glide_remaining_;
    const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(h, frames));
    const double from = current_speed_;
    current_speed_ = from + (target_speed_ - from) * m / h;
    glide_remaining_ = h - m;
    // The mean speed of the linear part times its length, plus the rest at full target. Gliding
    // from 1.0 to 2.0 over 960 frames, a piece of 480 ends at 1.5 and takes 1.25 × 480 = 600
    // frames; a piece of 1000 takes 1.5 × 960 + 2.0 × 40 = 1520.
    amount = (from + current_speed_) / 2.0 * m + target_speed_ * (o - m);
    if (h <= frames) current_speed_ = target_speed_;
  } else {
    current_speed_ = target_speed_;
    amount = target_speed_ * o;
  }
  const auto budget = budget_.consume_integrated_source_frames(amount);
  // Without a budget, or with one of 0, the piece stays silent, the position does not move and the
  // run goes on.
  if (!budget) return true;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*budget, kPitchPreservingMaxInputFrames));
  if (n == 0) return true;

  const PlayRange range = read_play_range(track, reverse_);
  const std::size_t src = source_channels_;
  const std::uint64_t last = std::max<std::uint64_t>(range.total, 1) - 1;
  const double move = reverse_ ? -step_ : step_;
  bool ended = false;
  std::size_t gathered = 0;
  for (; gathered < n; ++gathered) {
    if (!place_in_play_range(position_, range)) {
      ended = true;
      break;
    }
    std::span<float> a(input_.data() + gathered * src, src);
    const std::uint64_t f = source_frame_at(position_, range.total);
    if (!track.buffer.read_frame(f, a)) {
      count_gap(track);
      std::fill(a.begin(), a.end(), 0.0f);
    } else {
      const auto frac = static_cast<float>(position_ - static_cast<double>(f));
      // At the last frame the neighbour is the frame itself, so nothing past the end is read. If
      // the neighbour is missing, the frame plays without interpolation and is counted apart from
      // the gaps.
      if (!track.buffer.read_frame(std::min(f + 1, last), next_)) {
        track.next_fallback_count.fetch_add(1, std::memory_order_relaxed);
      } else if (frac != 0.0f) {
        // At position 10.25 with samples 0.4 and 0.8 the result is 0.4 + 0.4 × 0.25 = 0.5.
        for (std::size_t c = 0; c < src; ++c) a[c] += (next_[c] - a[c]) * frac;
      }
    }
    position_ += move;
  }
  // The end was already reached before this piece, so there is nothing to stretch.
  if (gathered == 0) {
    pause_at_boundary(track, reverse_);
    return false;
  }
  // Past the end the budget's frames are silence.
  std::fill(input_.begin() + static_cast<std::ptrdiff_t>(gathered * src),
            input_.begin() + static_cast<std::ptrdiff_t>(n * src), 0.0f);
  // The speed comes from the two lengths: at a speed of 2, 960 gathered frames are pressed into
  // 480 output frames.
  stretcher_.process(input_.data(), n, output_.data(), frames);
  copy_output_frames(track, piece, frames);
  // Checked after the copy, so the last frames gathered before the end are still played.
  if (ended) {
    pause_at_boundary(track, reverse_);
    return false;
  }
  // Here the position moves by step_ and not by 1, so that is the amount to add back in reverse.
  publish_position(track, position_, step_, reverse_);
  return true;
}

}  // namespace quillmar::playback_engine
