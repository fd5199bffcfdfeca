#pragma once
// The working state the direct-read routes share: the peak matrix of one file, how its
// frames map to bins, the stored sample forms, and the bin-sampling loop that judges
// every bin by at most 32 frames at its start.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/log.h"
#include "core/base/result.h"
#include "core/waveform/waveform.h"

namespace quillmar::waveform {

// How one stored sample becomes a float.
enum class SampleKind {
  LittleEndianInteger,  // WAV integer PCM (8-bit unsigned), AIFC "sowt"
  LittleEndianFloat,    // WAV IEEE float, 32 or 64 bits
  BigEndianInteger,     // AIFF, AIFC "NONE"/"twos"/"in24"/"in32"
  BigEndianFloat,       // AIFC "fl32"/"fl64"
  LittleEndianSigned8,  // AIFC "sowt" 8-bit: one signed byte like every AIFF 8-bit sample
};

float decode_sample(const unsigned char* p, std::size_t bytes_per_sample, SampleKind kind,
                    std::uint16_t bits_per_sample);

class PeakScan {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kSnapshotGap = std::chrono::milliseconds(60);

  PeakScan(std::uint16_t channels, std::uint16_t bits_per_sample, SampleKind kind, std::uint32_t sample_rate,
           std::uint64_t data_offset, std::uint64_t total_frames, std::uint32_t width);

  std::uint32_t width() const { return width_; }
  std::uint64_t total_frames() const { return total_frames_; }
  std::size_t frame_size() const { return frame_size_; }
  std::uint64_t data_offset() const { return data_offset_; }

  // The bin of a frame, and the first frame of a bin.
  std::uint64_t bin_of(std::uint64_t frame) const;
  std::uint64_t first_frame_of(std::uint64_t bin) const;

  // The first frame past `bin` (the total for the last bin).
  std::uint64_t bin_end(std::uint64_t bin) const;

  // Raises the cells of `bin` and the channel maxima with one frame, or with `count`
  // consecutive frames that all fall into `bin`.
  void fold_frame(const unsigned char* frame, std::uint64_t bin);
  void fold_frames(const unsigned char* frames, std::uint64_t count, std::uint64_t bin);

  WaveformPeaks snapshot(std::uint64_t ready_bins) const;
  WaveformPeaks finish();

  // Every bin replaced by the largest of at most 32 frames at its start, read at their
  // position; cancellation checked every 64 bins. `last_snapshot` is when the caller last
  // handed out a snapshot, if it did.
  Result<WaveformPeaks> sample_every_bin(int fd, const ProgressConsumer& progress,
                                         std::optional<Clock::time_point> last_snapshot);

 private:
  float sample(const unsigned char* p) const;

  std::uint32_t width_;
  std::uint64_t total_frames_;
  std::uint64_t data_offset_;
  std::uint32_t sample_rate_;
  std::uint16_t bits_per_sample_;
  SampleKind kind_;
  std::size_t bytes_per_sample_;
  std::size_t frame_size_;
  std::vector<std::vector<float>> matrix_;
  std::vector<float> channel_max_;
  std::vector<float> run_max_;  // scratch of fold_frames, one value per channel
};

// A waveform diagnostic event, at most one per key every 5 seconds.
void record_waveform_event(std::string_view key, std::string_view event, log::Fields fields);

// Snapshots at most every this many bins: 4 below 640 bins, else width/128 up to 64.
std::uint64_t progress_step(std::uint32_t width);

// Fills `size` bytes at `offset`: "<step>: <system text>" on failure, the end-of-file text
// when the file is shorter.
Result<void> read_exact_at(int fd, unsigned char* out, std::size_t size, std::uint64_t offset,
                           std::string_view step);

// A snapshot: every channel copied and divided by its own maximum; the matrix is kept.
WaveformPeaks build_wav_peaks_payload(const std::vector<std::vector<float>>& matrix,
                                      const std::vector<float>& channel_max, std::uint32_t sample_rate,
                                      std::uint64_t total_frames, std::uint64_t ready_bins);

// The final peaks: the matrix divided in place, per channel.
WaveformPeaks build_wav_peaks_payload_owned(std::vector<std::vector<float>> matrix,
                                            const std::vector<float>& channel_max, std::uint32_t sample_rate,
                                            std::uint64_t total_frames);

}  // namespace quillmar::waveform
