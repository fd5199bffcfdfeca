#include "core/native_fx/realtime_stretch.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <vector>

namespace quillmar::time_stretch {

namespace {

using RubberBand::RubberBandStretcher;

constexpr RubberBandStretcher::Options kTempoOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
    RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionThreadingNever;

// The engine takes input in pieces of at most this many frames.
constexpr std::size_t kFeedFrames = 2048;
// Finished frames held beyond one call before the output starts.
constexpr std::size_t kCushionFrames = 1024;

}  // namespace

// The engine hands out whole processing steps, a little more or less than one call asks
// for; a queue of finished frames evens that out. After a reset the output stays silent
// until the queue holds a call's worth plus a cushion, then plays from the queue.
struct RealtimeStretcher::Engine {
  Engine(std::uint32_t sample_rate, std::uint16_t channel_count, std::size_t max_out, std::size_t max_in)
      : stretcher(std::max<std::uint32_t>(sample_rate, 1), channel_count, kTempoOptions),
        channels(channel_count),
        max_output(max_out),
        max_input(max_in) {
    stretcher.setMaxProcessSize(kFeedFrames);
    planar.assign(std::size_t{channels} * kFeedFrames, 0.0f);
    for (std::size_t c = 0; c < channels; ++c) pointers.push_back(planar.data() + c * kFeedFrames);
    cushion = kCushionFrames;
    capacity = 4 * (max_output + cushion) + 4 * kFeedFrames;
    queue.assign(capacity * channels, 0.0f);
  }

  void reset() {
    stretcher.reset();
    stretcher.setTimeRatio(1.0);
    head = 0;
    count = 0;
    playing = false;
  }

  void drain() {
    for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
      const std::size_t got =
          stretcher.retrieve(pointers.data(), std::min<std::size_t>(static_cast<std::size_t>(available), kFeedFrames));
      if (got == 0) break;
      for (std::size_t f = 0; f < got; ++f) {
        if (count == capacity) {
          // Only if the engine gave far more than it was asked for: drop the oldest frame.
          head = (head + 1) % capacity;
          --count;
        }
        const std::size_t slot = (head + count) % capacity;
        for (std::size_t c = 0; c < channels; ++c) queue[slot * channels + c] = planar[c * kFeedFrames + f];
        ++count;
      }
    }
  }

  void feed(const float* input, std::size_t frames) {
    for (std::size_t from = 0; from < frames; from += kFeedFrames) {
      const std::size_t n = std::min(kFeedFrames, frames - from);
      for (std::size_t f = 0; f < n; ++f) {
        for (std::size_t c = 0; c < channels; ++c) planar[c * kFeedFrames + f] = input[(from + f) * channels + c];
      }
      stretcher.process(pointers.data(), n, false);
      drain();
    }
  }

  void pop(float* output, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
      std::copy_n(queue.data() + head * channels, channels, output + f * channels);
      head = (head + 1) % capacity;
    }
    count -= frames;
  }

  RubberBandStretcher stretcher;
  std::uint16_t channels;
  std::size_t max_output;
  std::size_t max_input;
  std::vector<float> planar;
  std::vector<float*> pointers;
  std::vector<float> queue;  // interleaved finished frames, a ring
  std::size_t capacity = 0;
  std::size_t cushion = 0;
  std::size_t head = 0;
  std::size_t count = 0;
  bool playing = false;
};

RealtimeStretcher::RealtimeStretcher(std::uint32_t sample_rate, std::uint16_t channels, std::size_t max_output_frames,
                                     std::size_t max_input_frames)
    : engine_(std::make_unique<Engine>(sample_rate, std::max<std::uint16_t>(channels, 1),
                                       std::max<std::size_t>(max_output_frames, 1),
                                       std::max<std::size_t>(max_input_frames, 1))) {}

RealtimeStretcher::~RealtimeStretcher() = default;

void RealtimeStretcher::reset() { engine_->reset(); }

std::uint16_t RealtimeStretcher::channels() const { return engine_->channels; }

void RealtimeStretcher::process(const float* input, std::size_t input_frames, float* output,
                                std::size_t output_frames) {
  Engine& e = *engine_;
  output_frames = std::min(output_frames, e.max_output);
  input_frames = std::min(input_frames, e.max_input);
  if (output_frames == 0) return;
  if (input_frames > 0) {
    e.stretcher.setTimeRatio(static_cast<double>(output_frames) / static_cast<double>(input_frames));
    e.feed(input, input_frames);
  }
  if (!e.playing && e.count >= output_frames + e.cushion) e.playing = true;
  const std::size_t taken = e.playing ? std::min(e.count, output_frames) : 0;
  e.pop(output, taken);
  std::fill(output + taken * e.channels, output + output_frames * e.channels, 0.0f);
  // Ran dry: wait for a full cushion again rather than stutter.
  if (taken < output_frames) e.playing = false;
}

}  // namespace quillmar::time_stretch
