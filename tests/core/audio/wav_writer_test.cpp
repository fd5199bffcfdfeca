/*
 * Checks the path from float samples to a finished 24-bit WAV file: the value rule for one sample,
 * the block encoder that must agree with it, the header, and the staging of output. Output is
 * built under a temporary name beside the target and then renamed over it, so several tests list
 * the folder afterwards to show that no staging file stays behind and that a failure leaves the
 * old target as it was. Files are also read back through the decoder, which ties the writer to the
 * reader's scale.
 */
#include "core/audio/wav_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/decode.h"
#include "core/base/bytes.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_convert {
namespace {

namespace af = testing::audio_files;

TEST(WavWriter, HeaderIsTheExtensible24BitLayout) {
  testing::TempDir dir;
  struct Case {
    std::uint16_t channels;
    std::uint32_t mask;
  };
  // The mask has one bit per channel but stops at 18 bits, so 20 channels still get 0x3FFFF.
  for (const Case& c : std::vector<Case>{{1, 0x1}, {8, 0xFF}, {20, 0x3FFFF}}) {
    SCOPED_TRACE(c.channels);
    const auto path = dir.path() / "out.wav";
    std::vector<float> samples(static_cast<std::size_t>(c.channels) * 3, 0.5f);
    ASSERT_TRUE(write_wav(path, samples, 48000, c.channels));
    const std::string bytes = af::read_bytes(path);
    // Three frames of 3-byte samples: 9 bytes per channel, or 72 for eight channels.
    const std::uint32_t data = c.channels * 9u;
    // The RIFF size leaves out its own 8-byte chunk head, hence 60 for a 68-byte header. The
    // sub-format is built with an explicit length of 16 because it contains zero bytes that would
    // otherwise end the string.
    std::string expected = "RIFF" + af::le(60 + data, 4) + "WAVE" + "fmt " + af::le(40, 4) + af::le(0xFFFE, 2) +
                           af::le(c.channels, 2) + af::le(48000, 4) + af::le(48000u * c.channels * 3, 4) +
                           af::le(c.channels * 3u, 2) + af::le(24, 2) + af::le(22, 2) + af::le(24, 2) +
                           af::le(c.mask, 4) +
                           std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16) +
                           "data" + af::le(data, 4);
    ASSERT_EQ(bytes.size(), 68u + data);
    EXPECT_EQ(bytes.substr(0, 68), expected);
  }
}

TEST(WavWriter, SampleValuesAreClampedScaledAndRounded) {
  struct Case {
    float sample;
    std::int32_t stored;
  };
  // The scale differs by sign: positive samples use 8388607 and negative ones 8388608, so both
  // ends of the range are reached without overflow. That is why 32767/32768 stores 8388351 and not
  // 32767 × 256 = 8388352, while -1.5/8388608 is exactly -1.5 steps and rounds to -2. NaN has no
  // place in the range and becomes silence.
  for (const Case& c : std::vector<Case>{{1.0f, 0x7FFFFF},
                                         {-1.0f, -0x800000},
                                         {0.5f, 4194304},
                                         {-0.5f, -4194304},
                                         {2.0f, 0x7FFFFF},
                                         {-7.0f, -0x800000},
                                         {std::nanf(""), 0},
                                         {1.0f / 32768.0f, 256},
                                         {32767.0f / 32768.0f, 8388351},
                                         {0.0f, 0},
                                         {-0.0f, 0},
                                         {-1.5f / 8388608.0f, -2},  // halves away from zero
                                         {-2.5f / 8388608.0f, -3},
                                         {-2.25f / 8388608.0f, -2},
                                         {1e-40f, 0},
                                         {INFINITY, 0x7FFFFF},
                                         {-INFINITY, -0x800000}}) {
    EXPECT_EQ(pcm24_value(c.sample), c.stored) << c.sample;
  }
}

// Blocks are encoded four samples at a time with the rest one by one: every length and
// every position in a run must store what the single-sample rule gives.
TEST(WavWriter, BlockEncodeMatchesEachSampleAtEveryLength) {
  const std::vector<float> pool = {0.5f,  -1.0f, std::nanf(""), 2.0f,     -2.5f / 8388608.0f, 1e-40f, -0.0f,
                                   0.25f, 1.0f,  -7.0f,         INFINITY, 0.3333f,            -0.77f, 1.0f / 3.0f};
  // Growing the length moves a value between the two paths: the NaN at index 2 is encoded singly
  // at length 3 and inside a group of four from length 4 on.
  for (std::size_t length = 0; length <= pool.size(); ++length) {
    SCOPED_TRACE(length);
    // The extra byte is a guard that shows a write beyond the last sample.
    std::vector<unsigned char> out(3 * length + 1, 0xEE);
    encode_pcm24_samples(std::span<const float>(pool.data(), length), out.data());
    for (std::size_t i = 0; i < length; ++i) {
      // Shifting up by 8 puts the 24-bit sign into bit 31, and the signed shift back down spreads
      // it: 0x800000 becomes 0x80000000 and then -8388608.
      const auto stored = static_cast<std::int32_t>(bytes::read_le24(out.data() + 3 * i) << 8) >> 8;
      ASSERT_EQ(stored, pcm24_value(pool[i])) << i;
    }
    EXPECT_EQ(out.back(), 0xEE);  // nothing past the block
  }
}

TEST(WavWriter, WriteWavRefusesBadInput) {
  testing::TempDir dir;
  // The parent folder does not exist yet; the accepted write at the end has to make it.
  const auto path = dir.path() / "nested" / "out.wav";
  const std::vector<float> three = {0.1f, 0.2f, 0.3f};
  struct Case {
    std::vector<float> samples;
    std::uint32_t rate;
    std::uint16_t channels;
    std::string error;
  };
  // Each row breaks one rule and keeps the others, so the text names the rule; in the last, three
  // samples do not divide into two channels.
  for (const Case& c : std::vector<Case>{{three, 0, 1, "WAV 采样率无效。"},
                                         {three, 8000, 0, "WAV 声道数无效。"},
                                         {{}, 8000, 1, "音频文件没有可写入的采样数据。"},
                                         {three, 8000, 2, "WAV 采样数据长度和声道数不匹配。"}}) {
    auto wrote = write_wav(path, c.samples, c.rate, c.channels);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), c.error);
  }
  ASSERT_TRUE(write_wav(path, three, 8000, 1));  // creates the missing folder
  auto decoded = decode_to_f32_interleaved(path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->samples.size(), 3u);
}

TEST(WavWriter, ChannelCountsWhoseFrameSizeOverflowsTheHeaderAreRefused) {
  testing::TempDir dir;
  const auto path = dir.path() / "wide.wav";
  // The frame size is a 16-bit header field: 21845 channels × 3 bytes = 65535 just fits, and one
  // more gives 65538.
  auto refused = create_pcm24_wav_writer(path, 48000, kMaxPcm24Channels + 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "WAV 声道数过多（21846），无法写入。");
  // The refusal comes before the file is created, so no empty output is left.
  EXPECT_FALSE(std::filesystem::exists(path));
  auto widest = create_pcm24_wav_writer(path, 48000, kMaxPcm24Channels);
  ASSERT_TRUE(widest) << widest.error();
}

TEST(WavWriter, TemporaryPathSitsBesideTheTarget) {
  // A fixed time makes the names predictable; its nanosecond count appears in them as it stands.
  const auto now = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1234567890123));
  EXPECT_EQ(temporary_output_path_at("/x/Render/Boom.wav", 4242, now),
            "/x/Render/.Boom.wav.quillmar-tmp-4242-1234567890123.wav");
  // A path without a file name, and below one whose name is not valid UTF-8, fall back to
  // output.wav.
  EXPECT_EQ(temporary_output_path_at("/x/Render/", 1, now), "/x/Render/.output.wav.quillmar-tmp-1-1234567890123.wav");
  EXPECT_EQ(temporary_output_path_at("/x/\xff.wav", 1, now), "/x/.output.wav.quillmar-tmp-1-1234567890123.wav");
  // A target name near the file system's limit: the staging name stays within 255 bytes,
  // the name cut on a character boundary.
  std::string longest;
  // 83 characters of 3 bytes plus .wav make 253 bytes, a legal name with no room for the staging
  // parts.
  for (int i = 0; i < 83; ++i) longest += "雨";
  const std::string staged = temporary_output_path_at("/x/" + longest + ".wav", 1, now).filename().native();
  EXPECT_LE(staged.size(), 255u);
  // The dot and the suffix take 1 + 33 bytes, leaving 221 for the name. That is 73 whole
  // characters, 219 bytes, so the staged name is 253 bytes long and the target's own .wav is cut
  // off.
  EXPECT_EQ(staged, "." + longest.substr(0, 3 * 73) + ".quillmar-tmp-1-1234567890123.wav");
}

// Threads rendering one sound at once ask for its staging name within one clock reading.
TEST(WavWriter, TemporaryPathsOfOneTargetNeverRepeatAcrossThreads) {
  constexpr int kThreads = 4, kEach = 2000;
  // Sized up front so that each thread appends to its own inner list and needs no lock.
  std::vector<std::vector<std::filesystem::path>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&names, t] {
      for (int i = 0; i < kEach; ++i) names[t].push_back(temporary_output_path("/x/Boom Multichannel.wav"));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::filesystem::path> distinct;
  for (const auto& list : names) distinct.insert(list.begin(), list.end());
  // All 8,000 names must differ, which the time alone cannot ensure when two calls read the same
  // clock value.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(distinct.begin()->parent_path(), "/x");
}

TEST(WavWriter, ReplacementKeepsTheOldOutputWhenTheRenameFails) {
  testing::TempDir dir;
  const auto target = dir.path() / "out.wav";
  af::write_bytes(target, "previous");
  const auto temp = temporary_output_path(target);
  af::write_bytes(temp, "new");
  // The rename step is passed in, so a failure can be forced without a faulty disk.
  auto replaced = replace_output(temp, target, [](const std::filesystem::path&, const std::filesystem::path&) {
    return Result<void>(err("Input/output error"));
  });
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "移动临时 WAV 输出失败：Input/output error");
  EXPECT_EQ(af::read_bytes(target), "previous");
  // The staging file is removed on failure too, so its path is free for the second half of the
  // test.
  EXPECT_EQ(af::folder_names(dir.path()), std::vector<std::string>{"out.wav"});

  // A read-only target in a writable folder is replaced.
  af::write_bytes(temp, "new");
  ::chmod(target.c_str(), 0444);
  ASSERT_TRUE(replace_output(temp, target));
  EXPECT_EQ(af::read_bytes(target), "new");
}

TEST(WavWriter, FailedRenderNeverTouchesTheTarget) {
  testing::TempDir dir;
  const auto target = dir.path() / "out.wav";
  af::write_bytes(target, "previous");
  af::write_bytes(dir.path() / "source.flac", "not audio");
  auto converted = convert_to_wav(dir.path() / "source.flac", target);
  ASSERT_FALSE(converted);
  EXPECT_EQ(af::read_bytes(target), "previous");
  // The exact listing would also reveal a leftover staging file.
  EXPECT_EQ(af::folder_names(dir.path()), (std::vector<std::string>{"out.wav", "source.flac"}));
}

TEST(WavWriter, ConvertKeepsRateAndChannelsAndScales16BitSamples) {
  testing::TempDir dir;
  const auto source = dir.path() / "in.wav";
  af::write_bytes(source, af::riff({af::chunk("fmt ", af::fmt_body(1, 2, 22050, 16)),
                                    af::chunk("data", af::pcm_bytes({1, 16384, 32767, -32768}, 16))}));
  const auto target = dir.path() / "out" / "converted.wav";
  ASSERT_TRUE(convert_to_wav(source, target));
  const std::string bytes = af::read_bytes(target);
  ASSERT_EQ(bytes.size(), 68u + 12);
  EXPECT_EQ(bytes::read_le32(bytes.data() + 24), 22050u);
  EXPECT_EQ(bytes::read_le16(bytes.data() + 22), 2u);
  // The 16-bit values pass through floats and the sign-dependent scale, so 32767 ends as 8388351
  // and not as a plain shift by 8 bits; -32768 reaches the full negative end.
  EXPECT_EQ(bytes.substr(68), af::pcm_bytes({256, 4194304, 8388351, -8388608}, 24));

  // A compressed source goes through the decoders at its own rate.
  const auto mp3 = dir.path() / "in.mp3";
  // An empty string means ffmpeg had nothing to report; the test needs ffmpeg with libmp3lame on
  // the machine.
  ASSERT_EQ(af::ffmpeg({"-i", source.string(), "-c:a", "libmp3lame", "-ar", "22050", mp3.string()}), "");
  ASSERT_TRUE(convert_to_wav(mp3, target));
  auto decoded = decode_to_f32_interleaved(target);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->sample_rate, 22050u);
  EXPECT_EQ(decoded->channels, 2);
}

// Past the 32-bit RIFF sizes the file is finished as RF64 (a lowered limit stands in for
// 4 GiB); both our reader and ffmpeg read it back whole.
TEST(WavWriter, OversizedOutputIsFinishedAsRf64) {
  testing::TempDir dir;
  const auto target = dir.path() / "big.wav";
  std::vector<float> samples;
  for (int i = 0; i < 3000; ++i) samples.push_back(static_cast<float>((i % 200) - 100) / 128.0f);
  {
    // The RIFF size would be 60 + 9000 = 9060 against a limit of 3060. The inner block ends the
    // limit's lifetime before the file is read back.
    ScopedRiffSizeLimit limit(68 - 8 + 3000);  // a little less than the 9,000 data bytes
    ASSERT_TRUE(write_interleaved_f32_wav(target, samples, 48000, 2));
  }
  const std::string bytes = af::read_bytes(target);
  ASSERT_EQ(bytes.size(), kRf64HeaderSize + 9000);
  EXPECT_EQ(bytes.substr(0, 4), "RF64");
  EXPECT_EQ(bytes.substr(12, 4), "ds64");
  // The three ds64 fields in order: file size less 8, data bytes, and frames, where 3000 samples
  // in two channels make 1500.
  EXPECT_EQ(bytes::read_le64(bytes.data() + 20), kRf64HeaderSize + 9000 - 8);
  EXPECT_EQ(bytes::read_le64(bytes.data() + 28), 9000u);
  EXPECT_EQ(bytes::read_le64(bytes.data() + 36), 1500u);
  EXPECT_EQ(af::folder_names(dir.path()), std::vector<std::string>{"big.wav"});

  auto ours = decode_to_f32_interleaved(target);
  ASSERT_TRUE(ours) << ours.error();
  auto theirs = af::ffmpeg_f32(target);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(ours->samples.size(), 3000u);
  EXPECT_TRUE(std::ranges::equal(ours->samples, *theirs));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The reader divides by 8388608 for both signs, so multiplying back gives the stored integer
    // exactly; a 24-bit value fits a float without rounding.
    ASSERT_EQ(ours->samples[i] * 8388608.0f, static_cast<float>(pcm24_value(samples[i]))) << i;
  }
}

}  // namespace
}  // namespace quillmar::audio_convert
