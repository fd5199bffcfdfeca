#pragma once
// The two renderers of a preview away from normal speed, each run by the render callback
// on the device's realtime thread:
//   - `RealtimeVarispeedRenderer`: pitch follows speed, as on a tape machine. Source frames
//     go through the windowed-sinc converter at device rate ÷ source rate ÷ speed, in
//     512-frame steps; a speed change glides across the next step.
//   - `PitchPreservingPlaybackRenderer`: the speed changes, the pitch stays. Each callback
//     gathers the source frames it covers at the current speed (gliding over 20 ms after a
//     change), linearly interpolated to the device rate, and the realtime stretcher turns
//     them into exactly the device block.
// Both follow the track's region, loop, reverse and pending seek, map channels like the
// plain renderer (selection, downmix, routes) at the track's volume, count missing frames
// as gaps that play silent, and pause the playback at the end point when the run ends.
// Everything is allocated when they are made; a callback takes no lock and allocates only
// to format a converter failure.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/audio/sinc_resampler.h"
#include "core/base/result.h"
#include "core/native_fx/realtime_stretch.h"
#include "core/native_fx/time_stretch.h"
#include "core/playback/shared_track.h"

namespace quillmar::playback_engine {

// The converter's ratio may move this far either way from the ratio of normal speed: the
// slowest preview speed, 0.05, needs 20.
inline constexpr double kVarispeedMaxRelativeRatio = 20.0;
inline constexpr std::size_t kVarispeedStepFrames = 512;

class RealtimeVarispeedRenderer {
 public:
  // At the track's position (clamped to the last frame in reverse) and its current speed.
  // "创建实时高质量变速器失败：{}", "设置实时高质量变速倍率失败：{}". `max_relative_ratio`
  // is there for tests that need a converter to refuse a speed.
  static Result<std::unique_ptr<RealtimeVarispeedRenderer>> create(
      const SharedTrack& track, std::uint32_t device_rate, std::uint16_t device_channels,
      double max_relative_ratio = kVarispeedMaxRelativeRatio);

  // Clears the converter's history, back at normal speed's ratio; the next ratio applies at
  // once. The position: `frame` clamped to 0 … total (0 … total − 1 in reverse).
  void reset_to_frame(const SharedTrack& track, std::uint64_t frame);
  // Fills `block` (interleaved, whole device frames). Returns the device frames it has
  // taken care of: all of them, unless the converter failed, in which case the renderer
  // has published its position, holds the failure in `last_error` and is `failed` for good:
  // the caller renders the rest of the block (and the stream) another way.
  std::size_t fill_output(std::span<float> block, SharedTrack& track) noexcept;

  bool failed() const { return failed_; }
  const std::optional<std::string>& last_error() const { return last_error_; }

 private:
  RealtimeVarispeedRenderer() = default;
  void fail(std::string message, SharedTrack& track);

  std::optional<audio_convert::SincResampler> converter_;
  std::vector<float> input_;   // interleaved source frames of one step
  std::vector<float> output_;  // interleaved converter output of one step
  std::vector<float> frame_;   // one source frame
  std::vector<float> mixed_;   // the channel mapping's scratch
  std::optional<std::string> last_error_;
  double position_ = 0.0;
  double normal_ratio_ = 1.0;  // device rate ÷ source rate
  std::uint16_t source_channels_ = 1;
  std::uint16_t device_channels_ = 1;
  bool reverse_ = false;
  bool fresh_ = true;
  bool failed_ = false;
};

inline constexpr std::size_t kPitchPreservingMaxOutputFrames = 8192;
inline constexpr std::size_t kPitchPreservingMaxInputFrames = 65536;

class PitchPreservingPlaybackRenderer {
 public:
  // At the track's position (clamped to the last frame in reverse) and its current speed.
  PitchPreservingPlaybackRenderer(const SharedTrack& track, std::uint32_t device_rate, std::uint16_t device_channels);

  // Clears the stretcher, the frame budget and the glide; the position as for varispeed.
  void reset_to_frame(const SharedTrack& track, std::uint64_t frame);
  // Fills `block` (interleaved, whole device frames); blocks above 8,192 frames in pieces.
  void fill_output(std::span<float> block, SharedTrack& track) noexcept;

 private:
  // One piece of at most 8,192 device frames; false when the run ended in it.
  bool fill_piece(std::span<float> piece, SharedTrack& track) noexcept;
  void copy_output_frames(const SharedTrack& track, std::span<float> block, std::size_t frames) noexcept;

  time_stretch::RealtimeStretcher stretcher_;
  time_stretch::FixedFrameBudget budget_;
  std::vector<float> input_;   // interleaved, 65,536 frames
  std::vector<float> output_;  // interleaved, 8,192 frames
  std::vector<float> next_;    // the interpolation partner
  std::vector<float> mixed_;
  double position_ = 0.0;
  double step_ = 1.0;  // source frames per gathered (device-rate) frame
  double current_speed_ = 1.0;
  double target_speed_ = 1.0;
  std::uint32_t glide_remaining_ = 0;
  std::uint32_t glide_length_ = 1;
  std::uint16_t source_channels_ = 1;
  std::uint16_t device_channels_ = 1;
  bool reverse_ = false;
};

}  // namespace quillmar::playback_engine
