#pragma once
// Tracks over rings filled with a known signal, for the renderer and callback tests:
// sample (frame f, channel c) = f × 100 + c + 1, so every output value names the frame and
// channel it came from, and none is silence.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/playback/shared_track.h"

namespace quillmar::playback_engine::testing {

inline float marker(std::uint64_t frame, std::uint16_t channel) { return static_cast<float>(frame * 100 + channel + 1); }

// A track over a ring holding frames [0, written) of `total`; finished when `written` is the total.
inline std::shared_ptr<SharedTrack> marker_track(std::uint64_t total, std::uint16_t channels,
                                                 std::uint64_t written = ~std::uint64_t{0},
                                                 std::uint32_t rate = 48000) {
  if (written > total) written = total;
  streaming_pcm::StreamingPcmBuffer ring({.total_frames = total, .sample_rate = rate, .channels = channels},
                                         std::max<std::uint64_t>(total, 1));
  std::vector<float> samples;
  samples.reserve(written * channels);
  for (std::uint64_t f = 0; f < written; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) samples.push_back(marker(f, c));
  }
  (void)ring.producer_write(0, written, samples);
  if (written == total) ring.producer_finish(total);
  auto track = std::make_shared<SharedTrack>(ring);
  track->channels = channels;
  track->sample_rate = rate;
  track->channel_routes.store(pack_channel_routes({std::uint16_t{0}, std::uint16_t{1}}));
  return track;
}

// A finished track over `samples` (frame after frame) at `rate`, routed to a stereo pair.
inline std::shared_ptr<SharedTrack> samples_track(const std::vector<float>& samples, std::uint16_t channels,
                                                  std::uint32_t rate = 48000) {
  const std::uint64_t frames = samples.size() / channels;
  streaming_pcm::StreamingPcmBuffer ring({.total_frames = frames, .sample_rate = rate, .channels = channels},
                                         std::max<std::uint64_t>(frames, 1));
  (void)ring.producer_write(0, frames, samples);
  ring.producer_finish(frames);
  auto track = std::make_shared<SharedTrack>(ring);
  track->channels = channels;
  track->sample_rate = rate;
  track->channel_routes.store(pack_channel_routes({std::uint16_t{0}, std::uint16_t{1}}));
  return track;
}

}  // namespace quillmar::playback_engine::testing
