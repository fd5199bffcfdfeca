#pragma once
// The realtime tempo stretcher of the pitch-preserving playback: each call squeezes or
// stretches whatever number of input frames it is given into exactly the number of output
// frames asked for, at an unchanged pitch, so the ratio of the two counts sets the tempo
// block by block. Over Rubber Band's realtime finer engine; everything is sized when it is
// made, so a call never allocates.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillmar::time_stretch {

class RealtimeStretcher {
 public:
  // `channels` (at least 1) at `sample_rate`, calls of at most `max_output_frames` out and
  // `max_input_frames` in (each at least 1).
  RealtimeStretcher(std::uint32_t sample_rate, std::uint16_t channels, std::size_t max_output_frames,
                    std::size_t max_input_frames);
  ~RealtimeStretcher();
  RealtimeStretcher(const RealtimeStretcher&) = delete;
  RealtimeStretcher& operator=(const RealtimeStretcher&) = delete;

  // Forgets the audio seen so far.
  void reset();
  // `input_frames` interleaved frames of `input` into exactly `output_frames` frames of
  // `output` (counts beyond the maxima are cut to them). The output lags the input by the
  // engine's latency, which is not compensated: after a reset the stream starts silent.
  void process(const float* input, std::size_t input_frames, float* output, std::size_t output_frames);

  std::uint16_t channels() const;

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace quillmar::time_stretch
