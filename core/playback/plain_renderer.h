#pragma once
// The plain ring renderer: one output block straight from the streaming ring, stepping a
// fractional source position by (source rate / device rate) × speed, backwards in reverse,
// with the playback region, the loop and the file ends, linear interpolation between
// neighbouring frames, channel selection, downmix or routes, and the volume. It publishes
// the position after every device frame. Realtime-safe: no lock, no allocation.
#include <cstdint>
#include <span>
#include <vector>

#include "core/playback/shared_track.h"

namespace quillmar::playback_engine {

// The renderer's working frames, sized once for the source and device channel counts
// before the stream starts.
class RenderScratch {
 public:
  RenderScratch(std::uint16_t source_channels, std::uint16_t device_channels);
  std::span<float> frame0() { return frame0_; }
  std::span<float> frame1() { return frame1_; }
  std::span<float> mixed() { return mixed_; }

 private:
  std::vector<float> frame0_, frame1_, mixed_;
};

// Renders whole device frames of `block` (at least one device frame; a shorter block is
// left as it is). `source_position` is the caller's fractional frame, in and out.
void fill_output(std::span<float> block, std::uint16_t device_channels, SharedTrack& track, double& source_position,
                 double rate_ratio, RenderScratch& scratch) noexcept;

// One source frame `v` (the track's channel count) onto one device frame `out`, before the
// volume: selection when `mask` is set, else the downmix when the source has more channels
// than a device of fewer than 16, else the routes.
void map_channels(std::span<const float> v, std::span<float> out, std::uint64_t mask, const PackedRoutes& routes,
                  std::span<float> mixed) noexcept;

}  // namespace quillmar::playback_engine
