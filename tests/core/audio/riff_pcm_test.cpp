/*
 * Builds small WAV and RF64 files byte by byte in a temporary folder and checks how they are
 * described, refused and decoded. The chunk walk turns a file into a RiffPcmInfo; the block reader
 * then opens the file at that description's data offset and takes the sample width and frame size
 * from it, so an error in the walk would surface as wrong samples. Error texts are compared word
 * for word. Floats are compared without tolerance, since the expected values are exact or rounded
 * the same way.
 */
#include "core/audio/riff_pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_convert {
namespace {

namespace af = testing::audio_files;
using af::chunk;
using af::fmt_body;
using af::riff;

// What the chunk walk makes of a layout: the description, or the error text.
struct LayoutCase {
  std::string name;
  std::string bytes;
  // Empty means the layout must be refused with the text in error; when it is set, error is not
  // looked at.
  std::optional<RiffPcmInfo> info;
  std::string error;
};

// The argument counts bytes, not samples: samples_of(16) is four frames of 16-bit stereo but only
// three bytes would be one frame of 24-bit mono.
std::string samples_of(std::size_t bytes) { return std::string(bytes, '\x01'); }

TEST(RiffPcmReader, DescribesOrRefusesEachLayout) {
  const std::string pcm16_fmt = chunk("fmt ", fmt_body(1, 2, 48000, 16));
  // The second 8-byte field is the data size, 16 bytes. The body is 8 + 8 + 8 + 4 = 28 bytes, so
  // with its 8-byte chunk header this chunk moves everything after it by 36.
  const std::string rf64_ds64 = chunk("ds64", af::le(0, 8) + af::le(16, 8) + af::le(4, 8) + af::le(0, 4));
  // Offsets are written as sums of whole chunks: 12 for the RIFF header, then 8 plus the body for
  // each chunk, rounded up to an even length. The 3-byte LIST and bext bodies thus take 8 + 3 + 1
  // = 12 each, and the data starts at 12 + 12 + 24 + 12 + 8 = 68. Frame counts are data bytes over
  // frame bytes, such as 16 / 4 = 4. In RF64 the 32-bit data size is 0xFFFFFFFF and the real one
  // comes from ds64. The last rows tell a tail of zeros, which ends the walk quietly, from a
  // partial header, which is a read error.
  const std::vector<LayoutCase> cases = {
      {"16-bit stereo", riff({pcm16_fmt, chunk("data", samples_of(16))}),
       RiffPcmInfo{44, 2, 4, 4, 48000, 2, 16, false}, ""},
      {"LIST before fmt, odd bext between fmt and data",
       riff({chunk("LIST", "abc"), pcm16_fmt, chunk("bext", "odd"), chunk("data", samples_of(8))}),
       RiffPcmInfo{12 + 12 + 24 + 12 + 8, 2, 4, 2, 48000, 2, 16, false}, ""},
      {"extensible 24-bit PCM",
       riff({chunk("fmt ", af::extensible_fmt_body(1, 1, 44100, 24)), chunk("data", samples_of(9))}),
       RiffPcmInfo{12 + 48 + 8, 3, 3, 3, 44100, 1, 24, false}, ""},
      {"extensible 32-bit float",
       riff({chunk("fmt ", af::extensible_fmt_body(3, 1, 44100, 32)), chunk("data", samples_of(8))}),
       RiffPcmInfo{12 + 48 + 8, 4, 4, 2, 44100, 1, 32, true}, ""},
      {"RF64 size from ds64",
       riff({rf64_ds64, pcm16_fmt, std::string("data") + af::le(0xFFFFFFFF, 4) + samples_of(16)}, "RF64"),
       RiffPcmInfo{12 + 36 + 24 + 8, 2, 4, 4, 48000, 2, 16, false}, ""},
      {"RF64 without ds64", riff({pcm16_fmt, std::string("data") + af::le(0xFFFFFFFF, 4) + samples_of(16)}, "RF64"),
       std::nullopt, "RF64 缺少有效 ds64 data size。"},
      {"data before fmt", riff({chunk("data", samples_of(4)), pcm16_fmt}), std::nullopt,
       "WAV/RF64 data chunk 出现在 fmt chunk 之前。"},
      {"block_align mismatch", riff({chunk("fmt ", fmt_body(1, 2, 48000, 16, 2)), chunk("data", samples_of(4))}),
       std::nullopt, "WAV block_align 与声道/位深不匹配：2 != 4"},
      {"byte_rate mismatch",
       riff({chunk("fmt ", fmt_body(1, 2, 48000, 16, std::nullopt, 1)), chunk("data", samples_of(4))}), std::nullopt,
       "WAV byte_rate 与采样率/帧大小不匹配：1 != 192000"},
      {"12-bit PCM", riff({chunk("fmt ", fmt_body(1, 1, 8000, 12, 1)), chunk("data", samples_of(4))}), std::nullopt,
       "不支持的 PCM WAV 位深：12"},
      {"16-bit float", riff({chunk("fmt ", fmt_body(3, 1, 8000, 16)), chunk("data", samples_of(4))}), std::nullopt,
       "不支持的浮点 WAV 位深：16"},
      {"MPEG layer 3", riff({chunk("fmt ", fmt_body(0x55, 1, 8000, 16)), chunk("data", samples_of(4))}),
       std::nullopt, "不支持的 WAV 编码格式：85"},
      {"MPEG stating 0 bits", riff({chunk("fmt ", fmt_body(0x55, 2, 44100, 0)), chunk("data", samples_of(4))}),
       std::nullopt, "不支持的 WAV 编码格式：85"},
      {"PCM stating 0 bits", riff({chunk("fmt ", fmt_body(1, 2, 44100, 0)), chunk("data", samples_of(4))}),
       std::nullopt, "WAV/RF64 缺少 fmt 或 data chunk。"},
      {"unknown extensible sub-format",
       riff({chunk("fmt ", af::extensible_fmt_body(1, 1, 8000, 16, false)), chunk("data", samples_of(4))}),
       std::nullopt, "不支持此 WAVE 扩展子格式。"},
      {"two fmt chunks", riff({pcm16_fmt, pcm16_fmt, chunk("data", samples_of(4))}), std::nullopt,
       "WAV/RF64 包含重复 fmt chunk。"},
      {"short fmt", riff({chunk("fmt ", "123456789012"), chunk("data", samples_of(4))}), std::nullopt,
       "WAV 格式块过小：12"},
      {"data smaller than a frame", riff({pcm16_fmt, chunk("data", samples_of(2))}), std::nullopt,
       "音频文件没有可写入的采样数据。"},
      {"no data, zero tail", riff({pcm16_fmt}) + std::string(5, '\0'), std::nullopt,
       "WAV/RF64 缺少 fmt 或 data chunk。"},
      {"no data, partial header", riff({pcm16_fmt}) + "LIS", std::nullopt,
       "读取 WAV 数据块头不完整：failed to fill whole buffer"},
      {"not WAVE", std::string("RIFF") + af::le(4, 4) + "AVI ", std::nullopt, "不是 WAVE 音频文件。"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same file, so the cases must run one after another.
    const auto path = dir.path() / "case.wav";
    af::write_bytes(path, c.bytes);
    ::testing::internal::CaptureStderr();
    // Anything the parse logs is captured and dropped here; the test of the unaligned tail is the
    // one that checks log text.
    auto info = parse_riff_pcm_info(path);
    ::testing::internal::GetCapturedStderr();
    if (c.info) {
      // Fatal on purpose: reading the value of a failed result is undefined, so the test stops
      // here and prints the error instead.
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(*info, *c.info);
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error(), c.error);
    }
  }
}

TEST(RiffPcmReader, UnalignedDataTailIsLoggedAndNeverRead) {
  testing::TempDir dir;
  const auto path = dir.path() / "tail.wav";
  // A frame is 2 channels × 2 bytes = 4, so 10 data bytes hold two whole frames and 2 bytes over.
  af::write_bytes(path, riff({chunk("fmt ", fmt_body(1, 2, 48000, 16)), chunk("data", samples_of(10))}));
  ::testing::internal::CaptureStderr();
  auto info = parse_riff_pcm_info(path);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(info);
  // The frame count is rounded down, which keeps a reader that trusts it from running into the
  // partial frame.
  EXPECT_EQ(info->frame_count, 2u);
  EXPECT_NE(log.find("[Quillmar][audio_convert] WAV data chunk 尾部存在 2 字节未对齐，将被忽略。"), std::string::npos);
}

TEST(RiffPcmReader, CandidatesByExtensionAndMagic) {
  testing::TempDir dir;
  const std::string wave = riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", samples_of(2))});
  struct Case {
    std::string name;
    std::string bytes;
    // False is a normal answer, not an error: the file is simply not one for this reader.
    bool candidate;
  };
  // Both the extension and the leading bytes must fit. The extension is matched without regard to
  // case, wave bytes under another extension are declined, and so is a .wav that begins with an
  // ID3 tag.
  for (const Case& c : std::vector<Case>{{"sound.WAV", wave, true},
                                         {"sound.rf64", wave, true},
                                         {"sound.aif", wave, false},
                                         {"sound", wave, false},
                                         {"sound.mp3", wave, false},
                                         {"sound.wav", "ID3" + std::string(20, '\0'), false}}) {
    SCOPED_TRACE(c.name);
    af::write_bytes(dir.path() / c.name, c.bytes);
    auto candidate = try_riff_wave_candidate(dir.path() / c.name);
    // The first check is that the file could be read at all; the answer itself is compared on the
    // next line.
    ASSERT_TRUE(candidate);
    EXPECT_EQ(*candidate, c.candidate);
  }
  // Four bytes cannot fill the header buffer, and that is reported as a failure rather than as
  // false, even though the magic matches.
  af::write_bytes(dir.path() / "short.wav", "RIFF");
  auto short_file = try_riff_wave_candidate(dir.path() / "short.wav");
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error(), "读取 RIFF 头失败：failed to fill whole buffer");
}

TEST(RiffPcmReader, SampleConversionTable) {
  struct Case {
    std::vector<unsigned char> bytes;
    bool is_float;
    std::uint16_t bits;
    float expected;
  };
  const float f32 = 0.25f;
  const double f64 = -0.1;
  std::vector<unsigned char> f32_bytes(4), f64_bytes(8);
  // Copies the values' own memory bytes, so the float rows start from exactly the bits of f32 and
  // f64.
  std::memcpy(f32_bytes.data(), &f32, 4);
  std::memcpy(f64_bytes.data(), &f64, 8);
  // Bytes are little-endian, and 8-bit samples are unsigned around 128: 0xFF gives (255 - 128) /
  // 128 = 0.9921875. Wider integers are signed, so 0x00 0x80 is -32768 / 32768 = -1. The last row
  // pins that a float width without a decoder yields silence, since this function has no way to
  // report an error.
  for (const Case& c : std::vector<Case>{
           {{0x00}, false, 8, -1.0f},
           {{0x80}, false, 8, 0.0f},
           {{0xFF}, false, 8, 0.9921875f},
           {{0x00, 0x80}, false, 16, -1.0f},
           {{0x00, 0x00, 0x80}, false, 24, -1.0f},
           {{0xFF, 0xFF, 0x7F}, false, 24, static_cast<float>(8388607.0 / 8388608.0)},
           {{0x00, 0x00, 0x00, 0x80}, false, 32, -1.0f},
           {f32_bytes, true, 32, 0.25f},
           {f64_bytes, true, 64, static_cast<float>(-0.1)},
           {{0x01, 0x02}, true, 16, 0.0f},
       }) {
    EXPECT_EQ(decode_riff_sample(c.bytes.data(), c.bytes.size(), c.is_float, c.bits), c.expected);
  }
}

// 24-bit blocks are decoded four samples at a time with the rest one by one: every
// length decodes as the single-sample rule does.
TEST(RiffPcmReader, Block24BitDecodeMatchesEachSampleAtEveryLength) {
  std::vector<unsigned char> stored;
  // The cast wraps the products into a byte, giving 11 samples of varied bits.
  for (int i = 0; i < 3 * 11; ++i) stored.push_back(static_cast<unsigned char>(i * 97 + 13));
  stored[2] = 0x80;  // the most negative value's sign byte
  // Top byte of the second sample, making it a large positive value right beside the negative one,
  // so a sign leaking between neighbours would show.
  stored[5] = 0x7F;
  RiffPcmInfo info;
  info.bits_per_sample = 24;
  info.bytes_per_sample = 3;
  // Lengths 0 to 11 cover no groups of four, one and two, each with 0 to 3 samples left over; 11
  // is two groups and three singles.
  for (std::size_t length = 0; length <= stored.size() / 3; ++length) {
    SCOPED_TRACE(length);
    // One extra slot is a guard. 42 cannot come from a 24-bit sample, which decodes to between -1
    // and 1.
    std::vector<float> out(length + 1, 42.0f);
    decode_riff_samples(stored.data(), length, info, out.data());
    for (std::size_t i = 0; i < length; ++i) {
      ASSERT_EQ(out[i], decode_riff_sample(stored.data() + 3 * i, 3, false, 24)) << i;
    }
    EXPECT_EQ(out.back(), 42.0f);  // nothing past the block
  }
}

// Every stored PCM form decodes bit-exactly, through the whole-file decode and through
// the block reader (reused buffers, larger then smaller blocks).
TEST(RiffPcmReader, EveryStoredFormDecodesExactly) {
  struct Case {
    std::string name;
    std::string fmt;
    std::string data;
    std::vector<float> expected;
  };
  const std::vector<std::int64_t> ints8 = {-128, -1, 0, 1, 127, 64};
  const std::vector<std::int64_t> ints16 = {-32768, -1, 0, 1, 32767, 12345};
  const std::vector<std::int64_t> ints24 = {-8388608, -1, 0, 1, 8388607, 1234567};
  const std::vector<std::int64_t> ints32 = {-2147483648LL, -1, 0, 1, 2147483647LL, 123456789};
  // Values beyond ±1 are included because float files must pass through unclamped.
  const std::vector<double> floats = {-1.5, -0.25, 0.0, 1e-9, 0.5, 2.0};
  // Rounds to float before scaling, which matters for 32-bit input: 2147483647 becomes 2147483648
  // as a float and so decodes to exactly 1.0. The scales are powers of two and add no rounding of
  // their own.
  auto scaled = [](const std::vector<std::int64_t>& values, double scale) {
    std::vector<float> out;
    for (auto v : values) out.push_back(static_cast<float>(static_cast<float>(v) * scale));
    return out;
  };
  std::vector<float> narrowed;
  for (double v : floats) narrowed.push_back(static_cast<float>(v));
  const std::vector<Case> cases = {
      {"8-bit", fmt_body(1, 2, 8000, 8), af::pcm_bytes(ints8, 8), scaled(ints8, 1.0 / 128)},
      {"16-bit", fmt_body(1, 2, 8000, 16), af::pcm_bytes(ints16, 16), scaled(ints16, 1.0 / 32768)},
      {"24-bit", fmt_body(1, 2, 8000, 24), af::pcm_bytes(ints24, 24), scaled(ints24, 1.0 / 8388608)},
      {"32-bit", fmt_body(1, 2, 8000, 32), af::pcm_bytes(ints32, 32), scaled(ints32, 1.0 / 2147483648.0)},
      {"float 32", fmt_body(3, 2, 8000, 32), af::float_bytes(floats, 32), narrowed},
      {"float 64", fmt_body(3, 2, 8000, 64), af::float_bytes(floats, 64), narrowed},
      {"extensible 24-bit", af::extensible_fmt_body(1, 2, 8000, 24), af::pcm_bytes(ints24, 24),
       scaled(ints24, 1.0 / 8388608)},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "form.wav";
    // Six samples in two channels make three frames, which the block reads below consume as two
    // and then one.
    af::write_bytes(path, riff({chunk("fmt ", c.fmt), chunk("data", c.data)}));
    auto decoded = decode_to_f32_interleaved(path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(std::vector<float>(decoded->samples.begin(), decoded->samples.end()), c.expected);
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_EQ(decoded->sample_rate, 8000u);

    auto info = parse_riff_pcm_info(path);
    ASSERT_TRUE(info);
    // The reader starts at the first sample byte, and each read continues where the last one
    // ended.
    auto reader = open_riff_pcm_data_reader(path, info->data_offset);
    ASSERT_TRUE(reader);
    std::vector<unsigned char> bytes;
    std::vector<float> samples;
    ASSERT_TRUE(read_riff_pcm_interleaved_frames(*reader, *info, 2, bytes, samples));
    ASSERT_TRUE(read_riff_pcm_interleaved_frames(*reader, *info, 1, bytes, samples));
    EXPECT_EQ(samples.size(), 4u);  // grown for two frames, never shrunk
    // The second read puts the third frame, samples 4 and 5, at the front; the two slots after it
    // still hold values from the first read, so a caller must go by the frames it asked for and
    // not by the vector's size.
    EXPECT_EQ(samples[0], c.expected[4]);
    EXPECT_EQ(samples[1], c.expected[5]);
    // All three frames are used up, so asking for one more is an error and not a short read.
    auto past_end = read_riff_pcm_interleaved_frames(*reader, *info, 1, bytes, samples);
    ASSERT_FALSE(past_end);
    EXPECT_EQ(past_end.error(), "读取 WAV 音频数据失败：failed to fill whole buffer");
  }
}

// Two kinds of no are kept apart: an encoding this reader does not decode gives an empty value,
// while a malformed file gives an error.
TEST(RiffPcmReader, SupportedTestDeclinesOnlyRefusedEncodings) {
  testing::TempDir dir;
  const auto refused = dir.path() / "adpcm.wav";
  af::write_bytes(refused, riff({chunk("fmt ", fmt_body(2, 1, 8000, 16)), chunk("data", samples_of(4))}));
  auto declined = try_parse_supported_riff_pcm(refused);
  ASSERT_TRUE(declined);
  EXPECT_FALSE(*declined);

  const auto broken = dir.path() / "broken.wav";
  // The encoding is plain PCM; only the chunk order is wrong, so this must fail rather than
  // decline.
  af::write_bytes(broken, riff({chunk("data", samples_of(4)), chunk("fmt ", fmt_body(1, 1, 8000, 16))}));
  auto failed = try_parse_supported_riff_pcm(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "WAV/RF64 data chunk 出现在 fmt chunk 之前。");
}

}  // namespace
}  // namespace quillmar::audio_convert
