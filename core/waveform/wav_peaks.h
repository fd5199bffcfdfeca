#pragma once
// Peaks of RIFF/RF64 WAVE files read straight from their PCM samples, without the general
// decoders: read front to back (slow volumes, interactive requests) or by sampling at
// most 32 frames at the start of every bin. Also the payload builders and the sample
// conversion the other direct routes share.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/result.h"
#include "core/waveform/peak_scan.h"
#include "core/waveform/waveform.h"

namespace quillmar::waveform {

// What the header says about the samples.
struct WavFormat {
  std::uint16_t audio_format = 0;  // after the extensible sub-format substitution
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t data_offset = 0;
  // The stated size, cut to what the file holds after the offset.
  std::uint64_t data_size = 0;
};

// The chunk walk up to the first "data" chunk, validated; an open descriptor is read with
// positioned reads.
Result<WavFormat> parse_wav_format(int fd);

// Nothing when the path has no WAV extension (wav, bwf, wave, rf64; ASCII case ignored);
// otherwise the peaks or why they cannot be read here. `width` 0 is adaptive.
std::optional<Result<WaveformPeaks>> try_wav_fast_path_with_progress(const std::filesystem::path& path,
                                                                     std::uint32_t width,
                                                                     const ProgressConsumer& progress);
std::optional<Result<WaveformPeaks>> try_wav_fast_path(const std::filesystem::path& path, std::uint32_t width);

// One little-endian sample as a float; unknown combinations give 0.
float decode_wav_sample(const unsigned char* bytes, std::size_t bytes_per_sample, bool is_float,
                        std::uint16_t bits_per_sample);

}  // namespace quillmar::waveform
