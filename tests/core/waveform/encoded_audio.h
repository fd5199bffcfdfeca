#pragma once
// Compressed test files for the waveform routes: 16-bit PCM written as a WAV beside the
// target, then encoded by ffmpeg with the given codec options.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/audio/audio_test_files.h"

namespace quillmar::testing::audio_files {

// `values` interleaved, `channels` per frame; a failing ffmpeg fails the test.
inline void encode_pcm16(const std::filesystem::path& out, const std::vector<std::int64_t>& values,
                         std::uint16_t channels, std::uint32_t rate, const std::vector<std::string>& codec) {
  std::filesystem::path wav = out;
  wav += ".source.wav";
  write_bytes(wav, riff({chunk("fmt ", fmt_body(1, channels, rate, 16)), chunk("data", pcm_bytes(values, 16))}));
  std::vector<std::string> args = {"-i", wav.string()};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(out.string());
  EXPECT_EQ(ffmpeg(args), "");
}

}  // namespace quillmar::testing::audio_files
