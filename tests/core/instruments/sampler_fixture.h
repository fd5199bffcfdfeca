#pragma once
// Small sampler records for the tests: buffers of a constant, a ramp or a sine, and a zone
// that plays a whole buffer over the full key range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "core/instruments/synth_sampler.h"

namespace quillmar::synth_sampler::testing {

inline constexpr float kRate = 48000.0f;

inline std::shared_ptr<const SampleBuffer> buffer_of(std::vector<float> left, std::uint32_t rate = 48000) {
  auto buffer = std::make_shared<SampleBuffer>();
  buffer->left = std::move(left);
  buffer->sample_rate = rate;
  return buffer;
}

inline std::shared_ptr<const SampleBuffer> constant_buffer(std::size_t frames, float value) {
  return buffer_of(std::vector<float>(frames, value));
}

// Frame i holds i / 1000.
inline std::shared_ptr<const SampleBuffer> ramp_buffer(std::size_t frames) {
  std::vector<float> left(frames);
  for (std::size_t i = 0; i < frames; ++i) left[i] = static_cast<float>(i) / 1000.0f;
  return buffer_of(std::move(left));
}

inline std::shared_ptr<const SampleBuffer> sine_buffer(std::size_t frames, double hz, float amplitude = 0.5f) {
  std::vector<float> left(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate));
  }
  return buffer_of(std::move(left));
}

inline SampleZone zone_of(std::shared_ptr<const SampleBuffer> buffer) {
  SampleZone zone;
  zone.name = "zone";
  zone.region_end = buffer->frames();
  zone.loop_end = buffer->frames();
  zone.buffer = std::move(buffer);
  return zone;
}

// Puts a zone into a slot, failing the test when it is refused.
inline void load(SamplerEngine& engine, std::size_t slot, SampleZone zone) {
  std::optional<SampleZone> replaced;
  auto result = engine.set_slot(slot, std::move(zone), replaced);
  ASSERT_TRUE(result.has_value()) << result.error().message();
}

inline std::vector<float> render(SamplerEngine& engine, std::size_t frames, std::size_t channels = 2) {
  std::vector<float> out(frames * channels);
  engine.render_interleaved(out, channels);
  return out;
}

}  // namespace quillmar::synth_sampler::testing
