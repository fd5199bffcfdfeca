#pragma once
// The native reader of uncompressed WAV, BWF and RF64 files: a cheap candidate test from
// the name and the first 12 bytes, the chunk walk that describes the samples (or refuses
// precisely), a reader positioned inside the data chunk, and the conversion of stored
// integer or IEEE-float samples to 32-bit floats. Files it recognises but cannot read
// (compressed encodings, odd bit depths) are refused with one of the phrases of
// `kRiffRefusalPhrases`, which send them to the general decoders.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/result.h"

namespace quillmar::audio_convert {

// The samples of a natively readable file.
struct RiffPcmInfo {
  std::uint64_t data_offset = 0;       // absolute offset of the first sample; never 0
  std::uint64_t bytes_per_sample = 0;  // bits_per_sample / 8
  std::uint64_t block_align = 0;       // bytes per frame: channels × bytes_per_sample
  std::uint64_t frame_count = 0;       // whole frames in the data chunk; at least 1
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;  // 8, 16, 24, 32 (integer); 32, 64 (float)
  bool is_float = false;              // the effective format tag is 3 (IEEE float)
  bool operator==(const RiffPcmInfo&) const = default;
};

// Yes when the extension (ASCII case ignored) is wav, bwf, wave or rf64 and the file starts
// with "RIFF"/"RF64" and has "WAVE" at byte 8. Reads 12 bytes, never parses chunks.
Result<bool> try_riff_wave_candidate(const std::filesystem::path& path);

// Walks the chunks up to "data" and validates the format against itself.
Result<RiffPcmInfo> parse_riff_pcm_info(const std::filesystem::path& path);

// The data chunk's size in bytes. A writer that was stopped before it went back to patch
// its header leaves 0 (or 0xFFFFFFFF in a RIFF file, where a streaming writer puts "as long
// as the file"): the data then runs to the end of the file. An RF64 file's 0xFFFFFFFF is
// resolved from ds64 by the caller and never reaches this.
std::uint64_t riff_data_size(std::uint64_t stated, bool rf64, std::uint64_t data_offset, std::uint64_t file_len);

// The frame layout checks every reader of stored PCM applies before trusting the header:
// the block align must be exactly channels × bytes per sample and the byte rate exactly
// rate × block align, so a damaged channel count (or any other field) is refused before
// anything is sized by it. Gives the frame size in bytes.
Result<std::uint64_t> check_riff_frame_layout(std::uint16_t channels, std::uint16_t bits_per_sample,
                                              std::uint16_t block_align, std::uint32_t byte_rate,
                                              std::uint32_t sample_rate);

// The description of a native candidate; nothing when the file is no candidate or its
// encoding is refused with a refusal phrase; any other error is returned.
Result<std::optional<RiffPcmInfo>> try_parse_supported_riff_pcm(const std::filesystem::path& path);

// A file opened for reading its samples in order, through an 8,192-byte buffer (larger
// reads bypass it).
class RiffDataReader {
 public:
  RiffDataReader() = default;
  explicit RiffDataReader(UniqueFd file) : file_(std::move(file)) {}

  // Positions the next read at the absolute offset; the system's text on failure.
  Result<void> seek(std::uint64_t offset);
  // Fills `size` bytes; the system's text (or the end-of-file text) on failure.
  Result<void> read_exact(unsigned char* out, std::size_t size);

 private:
  UniqueFd file_;
  std::vector<unsigned char> buffer_;
  std::size_t buffered_begin_ = 0;
  std::size_t buffered_end_ = 0;
};

// The file opened for reading; the system's text on failure.
Result<UniqueFd> open_read_only(const std::filesystem::path& path);

// The file opened and positioned at `offset`.
Result<RiffDataReader> open_riff_pcm_data_reader(const std::filesystem::path& path, std::uint64_t offset);

// One stored sample (little-endian) as a float; unknown combinations give 0.
float decode_riff_sample(const unsigned char* bytes, std::size_t count, bool is_float,
                         std::uint16_t bits_per_sample);

// `samples` consecutive stored samples of the file's format into `out`, exactly as
// `decode_riff_sample` converts each.
void decode_riff_samples(const unsigned char* bytes, std::size_t samples, const RiffPcmInfo& info, float* out);

// Reads the next `frames` frames: the byte buffer grows to frames × block_align bytes
// and the float buffer to frames × channels values (neither ever shrinks); the first
// frames × channels floats are the block's samples.
Result<void> read_riff_pcm_interleaved_frames(RiffDataReader& reader, const RiffPcmInfo& info, std::uint64_t frames,
                                              std::vector<unsigned char>& bytes, std::vector<float>& samples);

}  // namespace quillmar::audio_convert
