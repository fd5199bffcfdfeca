#include "core/native_fx/time_stretch.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillmar::time_stretch {

namespace {

using RubberBand::RubberBandStretcher;

// The finer engine with its short window: about a third of the standard window's cost and
// latency, which is what the audio thread can afford.
constexpr RubberBandStretcher::Options kRealtimeOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
    RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionThreadingNever;

}  // namespace

// The engine hands out its output in whole processing steps, so from one block to the
// next it may give a little more or less than it took. A queue of finished frames evens
// that out: the stream stays silent until the queue holds a block plus a cushion of one
// step, then plays from the queue.
struct Stretcher::Engine {
  Engine(std::uint32_t sample_rate, std::uint16_t channel_count, std::size_t max_block)
      : stretcher(std::max<std::uint32_t>(sample_rate, 1), channel_count, kRealtimeOptions),
        channels(channel_count),
        max_block_frames(max_block) {
    stretcher.setMaxProcessSize(max_block_frames);
    planar.assign(static_cast<std::size_t>(channels) * max_block_frames, 0.0f);
    for (std::size_t c = 0; c < channels; ++c) pointers.push_back(planar.data() + c * max_block_frames);
    capacity = 4 * max_block_frames + kCushionFrames;
    queue.assign(capacity * channels, 0.0f);
    warm_up();
  }

  // The engine sizes some buffers (its resampler's) on first use, by block size and
  // pitch ratio. A silent largest block at both extreme ratios makes that happen here
  // rather than on the audio thread.
  void warm_up() {
    for (const double scale : {4.0, 0.25}) {
      stretcher.setPitchScale(scale);
      stretcher.process(pointers.data(), max_block_frames, false);
      drain([](std::size_t) {});
    }
    stretcher.reset();
    stretcher.setPitchScale(1.0);
    std::fill(planar.begin(), planar.end(), 0.0f);
  }

  // Takes every finished frame from the engine, handing each batch (in `planar`) on.
  template <typename Take>
  void drain(Take take) {
    for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
      const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(available), max_block_frames);
      const std::size_t got = stretcher.retrieve(pointers.data(), wanted);
      if (got == 0) break;
      take(got);
    }
  }

  void clear_queue() {
    head = 0;
    count = 0;
    playing = false;
  }

  void push_planar(std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
      if (count == capacity) {
        // Never expected: the engine gives back what it takes. Drop the oldest frame.
        head = (head + 1) % capacity;
        --count;
      }
      const std::size_t slot = (head + count) % capacity;
      for (std::size_t c = 0; c < channels; ++c) queue[slot * channels + c] = planar[c * max_block_frames + f];
      ++count;
    }
  }

  void pop(float* output, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels; ++c) output[f * channels + c] = queue[head * channels + c];
      head = (head + 1) % capacity;
    }
    count -= frames;
  }

  static constexpr std::size_t kCushionFrames = 1024;

  RubberBandStretcher stretcher;
  std::uint16_t channels;
  std::size_t max_block_frames;
  std::vector<float> planar;
  std::vector<float*> pointers;
  std::vector<float> queue;
  std::size_t capacity = 0;
  std::size_t head = 0;
  std::size_t count = 0;
  bool playing = false;
};

Stretcher::Stretcher(std::uint32_t sample_rate, std::uint16_t channels, std::size_t max_block_frames)
    : engine_(std::make_unique<Engine>(sample_rate, std::max<std::uint16_t>(channels, 1),
                                       std::max<std::size_t>(max_block_frames, 1))) {}

Stretcher::~Stretcher() = default;

void Stretcher::set_transpose_semitones(float semitones) {
  engine_->stretcher.setPitchScale(std::exp2(static_cast<double>(semitones) / 12.0));
}

void Stretcher::reset() {
  engine_->stretcher.reset();
  engine_->clear_queue();
}

std::size_t Stretcher::max_block_frames() const { return engine_->max_block_frames; }
std::uint16_t Stretcher::channels() const { return engine_->channels; }

void Stretcher::process(const float* input, float* output, std::size_t frames) {
  Engine& e = *engine_;
  frames = std::min(frames, e.max_block_frames);
  const std::size_t channels = e.channels;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) e.planar[c * e.max_block_frames + f] = input[f * channels + c];
  }
  e.stretcher.process(e.pointers.data(), frames, false);
  e.drain([&e](std::size_t got) { e.push_planar(got); });
  if (!e.playing && e.count >= frames + Engine::kCushionFrames) e.playing = true;
  const std::size_t taken = e.playing ? std::min(e.count, frames) : 0;
  e.pop(output, taken);
  std::fill(output + taken * channels, output + frames * channels, 0.0f);
  // Ran dry: wait for a full cushion again rather than stutter.
  if (taken < frames) e.playing = false;
}

}  // namespace quillmar::time_stretch

namespace quillmar::time_stretch {

StretchResult stretch_exact(const float* input, std::size_t input_frames, std::uint32_t sample_rate,
                            std::uint16_t channels, std::size_t output_frames) {
  StretchResult result;
  if (channels == 0) return {{}, "no channels to stretch"};
  if (sample_rate == 0) return {{}, "invalid sample rate"};
  if (input_frames == 0 || output_frames == 0) return {{}, "nothing to stretch"};
  for (std::size_t i = 0; i < input_frames * channels; ++i) {
    if (!std::isfinite(input[i])) return {{}, "input holds a sample that is not a finite number"};
  }
  // The offline finer engine: it studies the whole input first, so its output has the
  // requested duration; it is trimmed or padded by the last frame or so it may miss.
  constexpr RubberBandStretcher::Options kOffline = RubberBandStretcher::OptionProcessOffline |
                                                    RubberBandStretcher::OptionEngineFiner |
                                                    RubberBandStretcher::OptionThreadingNever;
  const double ratio = static_cast<double>(output_frames) / static_cast<double>(input_frames);
  RubberBandStretcher stretcher(sample_rate, channels, kOffline, ratio, 1.0);
  stretcher.setExpectedInputDuration(input_frames);
  constexpr std::size_t kBlock = 4096;
  stretcher.setMaxProcessSize(kBlock);
  std::vector<float> planar(static_cast<std::size_t>(channels) * kBlock);
  std::vector<float*> pointers(channels);
  for (std::size_t c = 0; c < channels; ++c) pointers[c] = planar.data() + c * kBlock;
  const auto load = [&](std::size_t from, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels; ++c) planar[c * kBlock + f] = input[(from + f) * channels + c];
    }
  };
  for (std::size_t from = 0; from < input_frames; from += kBlock) {
    const std::size_t frames = std::min(kBlock, input_frames - from);
    load(from, frames);
    stretcher.study(pointers.data(), frames, from + frames == input_frames);
  }
  result.samples.assign(output_frames * channels, 0.0f);
  std::size_t written = 0;
  const auto take = [&] {
    for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
      const std::size_t got =
          stretcher.retrieve(pointers.data(), std::min<std::size_t>(static_cast<std::size_t>(available), kBlock));
      if (got == 0) break;
      for (std::size_t f = 0; f < got && written < output_frames; ++f, ++written) {
        for (std::size_t c = 0; c < channels; ++c) result.samples[written * channels + c] = planar[c * kBlock + f];
      }
    }
  };
  for (std::size_t from = 0; from < input_frames; from += kBlock) {
    const std::size_t frames = std::min(kBlock, input_frames - from);
    load(from, frames);
    stretcher.process(pointers.data(), frames, from + frames == input_frames);
    take();
  }
  take();
  return result;
}

}  // namespace quillmar::time_stretch
