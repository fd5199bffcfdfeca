/*
 * Turns decoded audio into columns of four band levels for drawing. generate_xray_waveform pulls
 * packets from a decoder, feeds them one sample frame at a time to a StreamAnalyzer, and hands the
 * collected band vectors to build_waveform, which scales them by one file-wide maximum and
 * resamples them. The analyzer keeps a sample queue per channel; the queues grow and shrink
 * together, so every channel ends with the same number of vectors. The FFT plan is shared, while
 * the buffer it works in belongs to one analyzer or one call.
 */
#include "core/waveform/xray.h"

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/audio/errors.h"
#include "core/base/numbers.h"
#include "core/base/user_text.h"
#include "core/native_fx/fftw_planner.h"
#include "core/waveform/route_decode.h"

namespace quillmar::xray {

// The one plan is made once, through the shared thread-safe planner, and only executed
// afterwards (execution is thread-safe) on buffers of FFTW's alignment.
class FftPlan {
 public:
  FftPlan() {
    // The probe only shows the planner an in-place layout with FFTW's alignment and is freed when
    // the constructor ends. FFTW_ESTIMATE plans without running trial transforms, so its
    // uninitialised contents do not matter. Later runs must be in place too.
    Buffer probe;
    plan_ = fftwf_plan_dft_1d(static_cast<int>(FRAME_SIZE), probe.data, probe.data, FFTW_FORWARD, FFTW_ESTIMATE);
  }
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;

  // FRAME_SIZE complex values in FFTW's alignment.
  struct Buffer {
    Buffer() : data(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * FRAME_SIZE))) {
      if (data == nullptr) throw std::bad_alloc();
    }
    ~Buffer() { fftwf_free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    fftwf_complex* data;
  };

  // In place, unscaled.
  void forward(Buffer& buffer) const { fftwf_execute_dft(plan_, buffer.data, buffer.data); }

 private:
  fftwf_plan plan_ = nullptr;  // lives as long as the process
};

// Defined here so that the header needs no FFTW types. The buffer is reused for each analysed
// frame, so one analyzer must not be driven from two threads at once.
struct StreamAnalyzer::Scratch {
  FftPlan::Buffer buffer;
};

namespace {

constexpr float kBandEdges[] = {20.0f, 250.0f, 2000.0f, 8000.0f};
constexpr float kSilence = 1.1920929e-7f;  // f32 epsilon

const std::array<float, FRAME_SIZE>& hann_window() {
  static const std::array<float, FRAME_SIZE> window = [] {
    std::array<float, FRAME_SIZE> w{};
    for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
      // Dividing by FRAME_SIZE, not by one less, gives the periodic form of the window: w[0] is 0,
      // w[1024] is 1 and w[2047] is just above 0.
      w[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * 2.0f * static_cast<float>(M_PI) / FRAME_SIZE);
    }
    return w;
  }();
  return window;
}

// The band of a bin's frequency, or -1 outside every band.
int band_of(float frequency, float high_end) {
  if (frequency < kBandEdges[0]) return -1;
  if (frequency < kBandEdges[1]) return 0;
  if (frequency < kBandEdges[2]) return 1;
  if (frequency < kBandEdges[3]) return 2;
  if (frequency < high_end) return 3;
  return -1;
}

BandValues analyze_into(const std::vector<float>& samples, std::uint32_t sample_rate, const FftPlan& plan,
                        FftPlan::Buffer& buffer) {
  const auto& window = hann_window();
  const std::size_t filled = std::min(samples.size(), FRAME_SIZE);
  for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
    buffer.data[i][0] = i < filled ? window[i] * samples[i] : 0.0f;
    buffer.data[i][1] = 0.0f;
  }
  plan.forward(buffer);
  const float rate = static_cast<float>(sample_rate);
  // Below 16 kHz the floor of 8000 keeps the edges in order: at 8000 Hz half the rate is 4000,
  // high_end stays 8000 and the high band gets no bins. At 48000 Hz high_end is 24000, and since
  // band_of compares with less-than, the last bin, exactly 24000 Hz, is left out.
  const float high_end = std::max(rate / 2.0f, kBandEdges[3]);
  BandValues energy{};
  for (std::size_t k = 0; k <= FRAME_SIZE / 2; ++k) {
    const float frequency = static_cast<float>(k) * rate / static_cast<float>(FRAME_SIZE);
    const int band = band_of(frequency, high_end);
    if (band < 0) continue;
    const float re = buffer.data[k][0];
    const float im = buffer.data[k][1];
    energy[static_cast<std::size_t>(band)] += re * re + im * im;
  }
  for (float& value : energy) value = std::log(1.0f + std::max(value, 0.0f));
  return energy;
}

// Lifts `into` band by band to the larger value. NaN in `from` is skipped, so one bad value cannot
// spread into a column.
void raise_bands(BandValues& into, const BandValues& from) {
  for (std::size_t b = 0; b < into.size(); ++b) {
    if (!std::isnan(from[b]) && from[b] > into[b]) into[b] = from[b];
  }
}

// Shared by the plain and the mirrored query; `column_at` alone decides which stored column j
// stands for. Clipping works on j, so in the mirrored case `first` and `end` count from the end of
// the channel.
template <typename ColumnAt>
std::vector<BandValues> aggregate(const std::vector<XRayChannel>& channels, std::size_t channel, std::size_t first,
                                  std::size_t end, std::size_t count, ColumnAt&& column_at) {
  if (channel >= channels.size() || first >= end || count == 0) return {};
  const auto& columns = channels[channel].columns;
  const std::size_t c = columns.size();
  if (c == 0) return {};
  const std::size_t s = std::min(first, c);
  const std::size_t e = std::min(std::max(std::min(end, c), s + 1), c);
  // With `first` at or past the last column, e is c and this returns nothing. Otherwise s equals
  // first and e is at least s + 1, so n is never 0.
  if (!(first < e)) return {};
  const std::size_t n = e - s;
  std::vector<BandValues> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Start rounds down and stop rounds up, so no column is lost: 5 columns into 2 outputs cover
    // 0..3 and 2..5 (ends excluded), with column 2 in both. Stretching 2 columns to 4 outputs
    // reads columns 0, 0, 1, 1.
    const std::size_t start = s + k * n / count;
    const std::size_t ceiling = s + ((k + 1) * n + count - 1) / count;
    const std::size_t stop = std::min(e, std::max(start + 1, ceiling));
    BandValues value{};
    for (std::size_t j = start; j < stop; ++j) raise_bands(value, column_at(columns, c, j));
    out.push_back(value);
  }
  return out;
}

}  // namespace

std::shared_ptr<const FftPlan> forward_fft_plan() {
  // Must run before the static below, because building FftPlan calls the planner, the part of FFTW
  // that is not thread-safe by itself.
  native_fx::make_fftw_planner_thread_safe();
  static const std::shared_ptr<const FftPlan> plan = std::make_shared<FftPlan>();
  return plan;
}

StreamAnalyzer::StreamAnalyzer(std::size_t channels, std::uint32_t sample_rate, std::shared_ptr<const FftPlan> plan)
    : queues_(channels), frames_(channels), plan_(std::move(plan)), sample_rate_(sample_rate),
      scratch_(std::make_unique<Scratch>()) {
  for (auto& queue : queues_) queue.reserve(FRAME_SIZE + HOP_SIZE);
}
// Defaulted here, where Scratch is complete, because unique_ptr cannot delete an incomplete type.
StreamAnalyzer::~StreamAnalyzer() = default;
StreamAnalyzer::StreamAnalyzer(StreamAnalyzer&&) noexcept = default;
StreamAnalyzer& StreamAnalyzer::operator=(StreamAnalyzer&&) noexcept = default;

void StreamAnalyzer::push_frame(const float* samples) {
  for (std::size_t c = 0; c < queues_.size(); ++c) {
    const float s = samples[c];
    // A single NaN or infinity would otherwise spread through the transform to the bins of every
    // frame that contains it.
    queues_[c].push_back(std::isfinite(s) ? s : 0.0f);
  }
  started_ = true;
}

void StreamAnalyzer::process_available(bool final) {
  if (!started_ || queues_.empty()) return;
  auto all_full = [&] {
    return std::all_of(queues_.begin(), queues_.end(), [](const auto& q) { return q.size() >= FRAME_SIZE; });
  };
  // Each pass analyses the first 2048 samples and drops 512, leaving the rest to overlap with the
  // next frame. 3000 samples give frames at 0 and 512; the 1976 that remain become a third,
  // zero-padded frame in the final call.
  while (all_full()) {
    for (std::size_t c = 0; c < queues_.size(); ++c) {
      frames_[c].push_back(analyze_into(queues_[c], sample_rate_, *plan_, scratch_->buffer));
    }
    for (auto& queue : queues_) queue.erase(queue.begin(), queue.begin() + std::min(queue.size(), HOP_SIZE));
  }
  if (!final) return;
  const bool leftovers = std::any_of(queues_.begin(), queues_.end(), [](const auto& q) { return !q.empty(); });
  const bool none_yet = std::all_of(frames_.begin(), frames_.end(), [](const auto& f) { return f.empty(); });
  if (leftovers || none_yet) {
    // The queues are not emptied here, so a second final call would add the tail again. finish(),
    // which consumes the analyzer, makes the one final call.
    for (std::size_t c = 0; c < queues_.size(); ++c) {
      frames_[c].push_back(analyze_into(queues_[c], sample_rate_, *plan_, scratch_->buffer));
    }
  }
}

Result<std::vector<std::vector<BandValues>>> StreamAnalyzer::finish() && {
  process_available(true);
  const bool missing = frames_.empty() || std::any_of(frames_.begin(), frames_.end(), [](const auto& f) { return f.empty(); });
  if (missing) return err("No decodable audio frames found");
  return std::move(frames_);
}

BandValues analyze_frame(const std::vector<float>& samples, std::uint32_t sample_rate, const FftPlan& plan) {
  FftPlan::Buffer buffer;
  return analyze_into(samples, sample_rate, plan, buffer);
}

XRayWaveform build_waveform(const std::vector<std::vector<BandValues>>& frames, std::uint32_t sample_rate,
                            std::uint64_t total_frames, std::size_t columns) {
  // One maximum over all channels, so a quiet channel stays low beside a loud one instead of being
  // stretched to full height.
  float global_max = 0.0f;
  for (const auto& channel : frames) {
    for (const auto& bands : channel) {
      for (const float v : bands) {
        if (!std::isnan(v) && v > global_max) global_max = v;
      }
    }
  }
  const std::size_t count = std::max<std::size_t>(columns, 1);
  XRayWaveform strip;
  strip.channels.reserve(frames.size());
  for (const auto& channel : frames) {
    const std::size_t f = channel.size();
    auto& out = strip.channels.emplace_back().columns;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      BandValues column{};
      if (f > 0) {
        // The same outward rounding as in aggregate, so short peaks survive: 10 frames into 4
        // columns cover 0..3, 2..5, 5..8 and 7..10, ends excluded.
        const std::size_t start = i * f / count;
        const std::size_t ceiling = ((i + 1) * f + count - 1) / count;
        const std::size_t stop = std::min(std::max(ceiling, start + 1), f);
        for (std::size_t j = start; j < stop; ++j) raise_bands(column, channel[j]);
      }
      // A silent file has no usable maximum; dividing by it would give NaN or blow rounding noise
      // up to full height.
      if (global_max <= kSilence) {
        column = BandValues{};
      } else {
        for (float& v : column) v = std::clamp(v / global_max, 0.0f, 1.0f);
      }
      out.push_back(column);
    }
  }
  strip.duration = static_cast<double>(total_frames) / static_cast<double>(sample_rate == 0 ? 1 : sample_rate);
  strip.sample_rate = sample_rate;
  return strip;
}

std::vector<BandValues> XRayWaveform::aggregate_band_values(std::size_t channel, std::size_t first, std::size_t end,
                                                            std::size_t count) const {
  return aggregate(channels, channel, first, end, count,
                   [](const std::vector<BandValues>& columns, std::size_t, std::size_t j) { return columns[j]; });
}

std::vector<BandValues> XRayWaveform::aggregate_band_values_reversed(std::size_t channel, std::size_t first,
                                                                     std::size_t end, std::size_t count) const {
  return aggregate(channels, channel, first, end, count,
                   [](const std::vector<BandValues>& columns, std::size_t c, std::size_t j) {
                     return columns[c - 1 - j];
                   });
}

XRayColor XRayWaveform::shader_color(const BandValues& bands, float intensity) {
  std::array<float, 4> l{};
  for (std::size_t b = 0; b < 4; ++b) l[b] = std::clamp(bands[b], 0.0f, 1.0f);
  float red = l[0] + 0.2f * l[1] + 0.2f * l[2] + 0.8f * l[3];
  float green = 0.2f * l[0] + l[1] + 0.02f * l[2] + 0.8f * l[3];
  float blue = 0.05f * l[0] + 0.05f * l[1] + l[2] + l[3];
  // Scaling by the strongest component leaves only the hue: bands {0.5, 0, 0, 0} mix to 0.5, 0.1,
  // 0.025 and come out as 1, 0.2, 0.05.
  const float strongest = std::max({red, green, blue});
  XRayColor color;
  color.alpha = std::clamp(intensity, 0.0f, 1.0f);
  if (!(strongest > kSilence)) return color;
  color.red = red / strongest;
  color.green = green / strongest;
  color.blue = blue / strongest;
  return color;
}

Result<XRayWaveform> generate_xray_waveform(const std::string& path_text, std::size_t columns) {
  const std::filesystem::path path(path_text);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return err(fmt::format("File not found: {}", path_text));
  auto decode = waveform::open_route_decode(path);
  if (!decode) return err(decode.error());

  std::optional<StreamAnalyzer> analyzer;
  std::uint64_t total_frames = 0;
  std::vector<float> scratch;
  for (;;) {
    auto next = decode->decoder->next();
    if (!next) return err(waveform::packet_failure_text(next.error()));
    if (!*next) break;
    const auto& buffer = **next;
    if (!analyzer) {
      // Without channels the analysis could never complete a frame.
      if (buffer.channels == 0) return err("No decodable audio frames found");
      analyzer.emplace(buffer.channels, buffer.sample_rate, forward_fft_plan());
    } else if (buffer.channels != analyzer->channels() || buffer.sample_rate != analyzer->sample_rate()) {
      // The channel count shapes the queues and the rate maps bins to frequencies, so a change in
      // mid-file cannot be absorbed by the running analysis.
      return err("Audio packets changed channel layout or sample rate");
    }
    auto samples = audio_convert::copy_interleaved_f32_samples(scratch, buffer);
    if (!samples) return err(user_text::fill(audio_convert::kDecodePacketFailed, {samples.error()}));
    const std::size_t stride = buffer.channels;
    for (std::uint64_t j = 0; j < buffer.frames; ++j) {
      analyzer->push_frame(samples->data() + j * stride);
      // Draining after each sample frame keeps a queue at no more than FRAME_SIZE samples,
      // whatever the packet size, which stays within the capacity reserved by the constructor.
      analyzer->process_available(false);
    }
    total_frames = numbers::saturating_add(total_frames, buffer.frames);
  }
  if (!analyzer) return err("No decodable audio frames found");
  const std::uint32_t rate = analyzer->sample_rate();
  auto frames = std::move(*analyzer).finish();
  if (!frames) return err(frames.error());
  return build_waveform(*frames, rate, total_frames, columns);
}

}  // namespace quillmar::xray
