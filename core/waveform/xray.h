#pragma once
// The X-ray strip of an audio file: per channel, columns of the relative energy in four
// frequency bands (low 20–250 Hz, low-mid 250–2000 Hz, high-mid 2–8 kHz, high 8 kHz to
// Nyquist), from a short-time Fourier transform (2048-sample Hann frames, hop 512) run
// while the file decodes, log-compressed, normalised over the whole file and resampled to
// the requested columns; and the colour of one drawn column.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace quillmar::xray {

inline constexpr std::size_t FRAME_SIZE = 2048;
inline constexpr std::size_t HOP_SIZE = 512;

// low, low-mid, high-mid, high; each 0..1 in a strip.
using BandValues = std::array<float, 4>;

struct XRayChannel {
  std::vector<BandValues> columns;
  bool operator==(const XRayChannel&) const = default;
};

struct XRayColor {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 0.0f;
  bool operator==(const XRayColor&) const = default;
};

struct XRayWaveform {
  std::vector<XRayChannel> channels;  // all with the same column count
  double duration = 0.0;              // decoded frames / sample rate (rate 0 counted as 1)
  std::uint32_t frame_size = FRAME_SIZE;
  std::uint32_t hop_size = HOP_SIZE;
  std::uint32_t sample_rate = 0;

  // Columns first..end of a channel reduced to `count` outputs, each the band-wise
  // maximum of its run. Out-of-range requests give nothing.
  std::vector<BandValues> aggregate_band_values(std::size_t channel, std::size_t first, std::size_t end,
                                                std::size_t count) const;
  // The same over the channel mirrored as a whole (reversed playback).
  std::vector<BandValues> aggregate_band_values_reversed(std::size_t channel, std::size_t first, std::size_t end,
                                                         std::size_t count) const;
  // Low draws red, low-mid green, high-mid blue, high a pale blue-white; the strongest
  // component is 1 (black for silence); alpha is the intensity clamped to 0..1.
  static XRayColor shader_color(const BandValues& bands, float intensity);
};

// A forward complex transform of FRAME_SIZE points, shared by every analysis.
class FftPlan;
std::shared_ptr<const FftPlan> forward_fft_plan();

// The analysis state while a file decodes: per channel the samples not yet consumed and
// the band vectors of every analysed frame.
class StreamAnalyzer {
 public:
  // `channels` must be at least 1.
  StreamAnalyzer(std::size_t channels, std::uint32_t sample_rate, std::shared_ptr<const FftPlan> plan);
  ~StreamAnalyzer();
  StreamAnalyzer(StreamAnalyzer&&) noexcept;
  StreamAnalyzer& operator=(StreamAnalyzer&&) noexcept;

  std::size_t channels() const { return queues_.size(); }
  std::uint32_t sample_rate() const { return sample_rate_; }

  // Appends one interleaved frame (one sample per channel); NaN and infinities count as 0.
  void push_frame(const float* samples);
  // Analyses every complete frame; `final` also analyses what is left, completed with
  // zeros (or one silent frame when nothing was analysed yet).
  void process_available(bool final);
  // The band vectors per channel; "No decodable audio frames found" when a channel has none.
  Result<std::vector<std::vector<BandValues>>> finish() &&;

 private:
  std::vector<std::vector<float>> queues_;
  std::vector<std::vector<BandValues>> frames_;
  std::shared_ptr<const FftPlan> plan_;
  std::uint32_t sample_rate_;
  bool started_ = false;
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;
};

// The band vector of the first FRAME_SIZE samples of `samples` (zeros past its end).
BandValues analyze_frame(const std::vector<float>& samples, std::uint32_t sample_rate, const FftPlan& plan);

// The strip: every frame over the file's largest band value, `columns` (at least 1)
// columns per channel, each the band-wise maximum of the frames it covers.
XRayWaveform build_waveform(const std::vector<std::vector<BandValues>>& frames, std::uint32_t sample_rate,
                            std::uint64_t total_frames, std::size_t columns);

// The strip of a file through the general decoders. No cancellation, no progress.
Result<XRayWaveform> generate_xray_waveform(const std::string& path, std::size_t columns);

}  // namespace quillmar::xray
