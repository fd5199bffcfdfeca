#pragma once
// Pitch and time changes of interleaved audio. Over Rubber Band: the pitch shifter's stream
// of blocks transposed by a number of semitones (as many frames out as in; the stream
// allocates only when it is made), and the offline whole-buffer stretch to an exact length.
// Our own offline stretcher (WSOLA or a phase vocoder on FFTW), and the drift-free budget
// of whole source frames that the realtime stretch renderer feeds per callback.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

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

// The same stretch handed on as it is made instead of held whole: `take` gets the finished
// interleaved frames in order, in runs of at most 4,096 frames (the same samples as
// `stretch_exact`, its silent padding included), and is called only once the input has
// passed the checks. The checks' texts, or the first error `take` returns.
using StretchBlockFn = std::function<Result<void>(std::span<const float> interleaved)>;
Result<void> stretch_exact_blocks(const float* input, std::size_t input_frames, std::uint32_t sample_rate,
                                  std::uint16_t channels, std::size_t output_frames, const StretchBlockFn& take);

// The same stretch with the input read instead of held: `read(from, interleaved)` fills
// `interleaved` with the frames from `from` on (its size ÷ channels of them). The input
// is read through in order twice, once to study it whole and once to stretch it; its
// errors are returned as they are.
using StretchReadFn = std::function<Result<void>(std::uint64_t from, std::span<float> interleaved)>;
Result<void> stretch_exact_blocks(const StretchReadFn& read, std::size_t input_frames, std::uint32_t sample_rate,
                                  std::uint16_t channels, std::size_t output_frames, const StretchBlockFn& take);

// `samples` (whole interleaved frames of `channels` channels at `sample_rate`) stretched to
// exactly `output_frames` frames at an unchanged pitch, by WSOLA (`wsola`) or by a phase
// vocoder with transient phase resets and identity phase locking. Offline and
// single-threaded; errors are English texts for the caller to wrap.
Result<std::vector<float>> stretch_interleaved(std::span<const float> samples, std::uint32_t sample_rate,
                                               std::uint16_t channels, std::uint64_t output_frames, bool wsola);

// The engines' sizes at a sample rate: the WSOLA window (about 20 ms, even), its hop (half
// the window) and its search radius (about 15 ms); the phase vocoder's FFT (about 43 ms as a
// power of two from 512 to 4,096) and its analysis hop (a quarter FFT, shortened when the
// output is longer so the synthesis hop stays near a quarter FFT).
struct WsolaSizes {
  std::size_t window = 0;
  std::size_t hop = 0;
  std::size_t search_radius = 0;
};
WsolaSizes wsola_sizes(std::uint32_t sample_rate);
std::size_t phase_vocoder_fft_size(std::uint32_t sample_rate);
std::uint64_t phase_vocoder_analysis_hop(std::size_t fft_size, std::uint64_t input_frames,
                                         std::uint64_t output_frames);

// `count` zero floats, or "{name}: {reason}" when the memory cannot be had.
Result<std::vector<float>> allocate_zeroed(std::size_t count, std::string_view name);

// Whole source frames out of a running fractional amount, the fraction carried in units of
// 2^-32 frame, so the frames handed out never drift from the amounts asked for. Allocates
// only to build an error text (it is called from the audio thread).
class FixedFrameBudget {
 public:
  // The whole frames that `amount` (finite, not negative) adds up to with the carried
  // fraction; the fraction left over is kept for the next call.
  Result<std::uint64_t> consume_integrated_source_frames(double amount);
  void reset() { fraction_ = 0; }
  // The carried fraction in units of 2^-32 frame.
  std::uint32_t carried_fraction() const { return fraction_; }

 private:
  std::uint32_t fraction_ = 0;
};

}  // namespace quillmar::time_stretch
