#pragma once
// The 44-byte header of a plain 16-bit PCM WAV file, for tests that write their own sounds.
#include <cstdint>
#include <ostream>

namespace quillmar::testing {

inline void write_pcm16_wav_header(std::ostream& out, std::uint32_t rate, std::uint16_t channels,
                                   std::uint32_t data_bytes) {
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
}

}  // namespace quillmar::testing
