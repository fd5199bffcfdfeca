#pragma once
// Any sound of the library as interleaved 32-bit float samples in memory, and its header
// (frames, rate, channels) without decoding. Uncompressed WAV, BWF and RF64 files are read
// natively; everything else, and WAV files whose encoding the native reader refuses, goes
// through the general decoders.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/audio/sample_vector.h"
#include "core/base/result.h"

namespace quillmar::audio_convert {

// A whole file in memory: frame after frame, channels in the source's order, full scale
// nominally −1…1 (not clamped).
struct DecodedAudio {
  SampleVector samples;
  std::uint32_t sample_rate = 0;  // never 0
  std::uint16_t channels = 0;     // never 0
};

struct AudioHeaderInfo {
  std::uint64_t frames = 0;  // 0 when the container states no length
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool operator==(const AudioHeaderInfo&) const = default;
};

Result<DecodedAudio> decode_to_f32_interleaved(const std::filesystem::path& path);

Result<AudioHeaderInfo> probe_audio_header(const std::filesystem::path& path);

namespace decode_testing {
// A native WAV decode or a FLAC decode of a large file runs in parts on several threads,
// one part per this many bytes of output (64 MiB); tests lower it to split small files.
// 0 restores it.
void set_native_part_bytes(std::uint64_t bytes);
}  // namespace decode_testing

}  // namespace quillmar::audio_convert
