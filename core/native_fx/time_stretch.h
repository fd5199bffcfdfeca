#pragma once
// Pitch and time changes of interleaved audio, over Rubber Band's real-time engine.
// The pitch shifter's stream of blocks transposed by a number of semitones (as many frames
// out as in; the stream allocates only when it is made), and the offline whole-buffer
// stretch to an exact length.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillmar::time_stretch {

class Stretcher {
 public:
  // A stream of `channels` channels (at least 1) at `sample_rate` that takes blocks of up
  // to `max_block_frames` frames.
  Stretcher(std::uint32_t sample_rate, std::uint16_t channels, std::size_t max_block_frames);
  ~Stretcher();
  Stretcher(const Stretcher&) = delete;
  Stretcher& operator=(const Stretcher&) = delete;

  // Transposition in semitones, from the next block on.
  void set_transpose_semitones(float semitones);
  // Forgets the audio seen so far; the transposition stays.
  void reset();
  // Transposes `frames` interleaved frames of `input` into exactly `frames` frames of
  // `output` (frames ≤ max_block_frames). The output lags the input by the engine's
  // latency, which is not compensated: the stream starts with silence.
  void process(const float* input, float* output, std::size_t frames);

  std::size_t max_block_frames() const;
  std::uint16_t channels() const;

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// A whole buffer stretched offline to exactly `output_frames` frames at an unchanged pitch
// (Rubber Band's R3 engine, offline, given the whole input to study first).
// `input` holds whole interleaved frames of `channels` channels; the result holds
// output_frames × channels samples. Errors: no channels, an input that is not whole
// frames, a non-finite sample, no frames in or out.
struct StretchResult {
  std::vector<float> samples;
  std::string error;  // empty on success
};
StretchResult stretch_exact(const float* input, std::size_t input_frames, std::uint32_t sample_rate,
                            std::uint16_t channels, std::size_t output_frames);

}  // namespace quillmar::time_stretch
