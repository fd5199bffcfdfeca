/*
 * Builds AIFF and AIFC files byte by byte and checks the peaks, or the exact error text, that the
 * direct reader gives for them. Small helpers nest the format: numbers go into chunks, and chunks
 * into a FORM. One test folds the same samples into peaks on its own and compares the two results.
 * The others cover damaged or unsupported headers, the channel limit shared with the general
 * decoder, and file extensions. The reader's answer has two layers: the outer one is empty if the
 * extension is not AIFF, the inner one holds peaks or an error.
 */
#include "core/waveform/aiff_peaks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/decoder.h"
#include "core/base/bytes.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::waveform {
namespace {

namespace af = testing::audio_files;

// Writes the lowest width bytes, highest first, so a negative sample cast to unsigned keeps its
// two's complement form: -512 in two bytes is FE 00.
std::string be(std::uint64_t value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The size field leaves out the pad byte that follows an odd body: "abc" states 3 but takes 12
// bytes with its 8-byte header.
std::string aiff_chunk(std::string_view id, std::string_view body) {
  std::string out = std::string(id) + be(body.size(), 4) + std::string(body);
  if (body.size() % 2 == 1) out += '\0';
  return out;
}

// The stated size counts the type and all chunks, but not the first eight bytes.
std::string form(std::string_view type, const std::vector<std::string>& chunks) {
  std::string body(type);
  for (const auto& c : chunks) body += c;
  return "FORM" + be(body.size(), 4) + body;
}

// The 80-bit extended form of a whole rate.
std::string extended_rate(std::uint32_t rate) {
  // The position of the highest set bit, 15 for 44100. The rate must not be zero, or the shift
  // below would be 64 bits wide.
  const int top = 31 - std::countl_zero(rate);
  // The exponent is biased by 16383, and the format stores the leading one explicitly in bit 63.
  // For 44100 that is exponent 16398 and a shift of 48.
  return be(16383 + top, 2) + be(std::uint64_t{rate} << (63 - top), 8);
}

std::string comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, std::uint32_t rate,
                 std::optional<std::string_view> compression = std::nullopt) {
  // Always 18 bytes: 2 + 4 + 2 and the ten of the rate.
  std::string body = be(channels, 2) + be(frames, 4) + be(bits, 2) + extended_rate(rate);
  // The two zero bytes are an empty compression name and its padding, which brings the body to 24
  // bytes.
  if (compression) body += std::string(*compression) + std::string(2, '\0');
  return aiff_chunk("COMM", body);
}

// The samples start 8 + offset bytes into the body; the gap is filled with zeros.
std::string ssnd(std::string_view samples, std::uint32_t offset = 0) {
  return aiff_chunk("SSND", be(offset, 4) + be(0, 4) + std::string(offset, '\0') + std::string(samples));
}

struct AiffLayout {
  std::string_view compression;  // empty: plain AIFF
  std::uint16_t bits;
  std::uint16_t channels;
  // Puts the samples ahead of the header that describes them, so they cannot be decoded as they
  // are met.
  bool ssnd_first = false;
};

TEST(AiffPeaks, EveryStoredFormatMatchesABruteForceFold) {
  const AiffLayout layouts[] = {
      {"", 8, 1},      {"", 16, 2},     {"", 24, 3, true}, {"", 32, 1},      {"sowt", 16, 2},
      {"sowt", 8, 1},  {"fl32", 32, 2}, {"FL64", 64, 1},   {"in24", 16, 1},  {"NONE", 24, 2},
  };
  constexpr std::uint32_t kWidth = 48;
  // Twenty frames fall into each peak, 960 in all.
  constexpr std::size_t kFrames = kWidth * 20;
  testing::TempDir dir;
  for (const auto& layout : layouts) {
    std::string samples;
    std::vector<std::vector<float>> matrix(layout.channels, std::vector<float>(kWidth, 0.0f));
    // Starting at MIN_PEAK gives the later division a lower bound for a very quiet channel.
    std::vector<float> maxima(layout.channels, MIN_PEAK);
    const double full_scale = std::ldexp(1.0, layout.bits - 1);
    for (std::size_t i = 0; i < kFrames; ++i) {
      for (std::uint16_t c = 0; c < layout.channels; ++c) {
        // Each channel has its own frequency and loudness, so swapped or mixed channels would
        // show. With two channels the amplitudes are 0.4 and 0.8.
        const double x = 0.8 * std::sin(0.05 * (c + 1) * static_cast<double>(i)) * (c + 1) / layout.channels;
        float decoded;
        if (layout.compression == "fl32") {
          // Narrowed before it is stored, so the file holds exactly the value that is expected
          // back.
          const float f = static_cast<float>(x);
          samples += be(std::bit_cast<std::uint32_t>(f), 4);
          decoded = f;
        } else if (layout.compression == "FL64") {
          samples += be(std::bit_cast<std::uint64_t>(x), 8);
          decoded = static_cast<float>(x);
        } else {
          // Scaling by one less than full scale keeps the rounded value in range: 16 bits peak at
          // about 26214.
          const auto q = static_cast<std::int64_t>(std::lround(x * (full_scale - 1)));
          const auto stored = static_cast<std::uint64_t>(q);
          samples += layout.compression == "sowt" ? af::le(stored, layout.bits / 8) : be(stored, layout.bits / 8);
          // The comparison at the end has no tolerance, so the order of these float steps matters:
          // a change here can alter the last bit.
          decoded = static_cast<float>(q) * static_cast<float>(1.0 / full_scale);
        }
        // Integer division: frames 0 to 19 go to peak 0, and frame 20 starts peak 1.
        const auto bin = i * kWidth / kFrames;
        matrix[c][bin] = std::max(matrix[c][bin], std::fabs(decoded));
        maxima[c] = std::max(maxima[c], std::fabs(decoded));
      }
    }
    WaveformPeaks expected;
    for (std::size_t c = 0; c < matrix.size(); ++c) {
      // Each channel is divided by its own maximum, so the quieter ones also reach 1. Only
      // peak_max keeps the level of the loudest channel.
      for (float& v : matrix[c]) v /= maxima[c];
      expected.peak_max = std::max(expected.peak_max, maxima[c]);
    }
    expected.peaks = matrix;
    expected.sample_rate = 44100;
    expected.duration = kFrames / 44100.0;

    const bool aifc = !layout.compression.empty();
    const auto comm_chunk = comm(layout.channels, kFrames, layout.bits, 44100,
                                 aifc ? std::optional(layout.compression) : std::nullopt);
    // The three-byte FVER chunk makes the reader skip an unneeded chunk and its pad byte before it
    // can find COMM.
    const auto chunks = layout.ssnd_first ? std::vector{ssnd(samples), comm_chunk}
                                          : std::vector{aiff_chunk("FVER", "abc"), comm_chunk, ssnd(samples)};
    const auto path = dir.path() / (aifc ? "tone.aifc" : "tone.aif");
    af::write_bytes(path, form(aifc ? "AIFC" : "AIFF", chunks));
    const auto peaks = try_aiff_fast_path_with_progress(path, kWidth, [](const WaveformPeaks&) {});
    const auto label = ::testing::Message() << "'" << layout.compression << "' " << layout.bits << " bits "
                                            << layout.channels << " channels";
    ASSERT_TRUE(peaks.has_value()) << label;
    ASSERT_TRUE(peaks->has_value()) << label << ": " << peaks->error();
    EXPECT_EQ(**peaks, expected) << label;
  }
}

TEST(AiffPeaks, HeadersGiveTheirExactOutcome) {
  const std::string samples = be(0x0100, 2) + be(0xFE00, 2) + be(0x0300, 2);  // 256, -512, 768
  std::string infinite_rate = comm(1, 3, 16, 44100);
  // The rate follows 8 header bytes and 8 bytes of other fields, so indexes 16 and 17 hold its
  // sign and exponent.
  infinite_rate[8 + 8] = '\x7F';
  infinite_rate[8 + 9] = '\xFF';
  const struct {
    std::string name;
    std::string bytes;
    std::string error;  // empty: peaks of three frames
    // The rate expected back, which also sets the expected duration.
    std::uint32_t rate = 44100;
  } cases[] = {
      {"44.1 kHz", form("AIFF", {comm(1, 3, 16, 44100), ssnd(samples)}), ""},
      {"frames cut to the sound data", form("AIFF", {comm(1, 99, 16, 22050), ssnd(samples)}), "", 22050},
      // The sound data sets the length both ways, as the metadata reader lists it.
      {"COMM claiming no frames", form("AIFF", {comm(1, 0, 16, 44100), ssnd(samples)}), ""},
      {"COMM claiming fewer frames", form("AIFF", {comm(1, 1, 16, 44100), ssnd(samples)}), ""},
      // A copy cut short: the sound data chunk states 99 frames, the file ends after 3.
      {"sound data cut to the file", form("AIFF", {comm(1, 99, 16, 22050), "SSND" + be(8 + 198, 4) + be(0, 8) + samples}),
       "", 22050},
      {"ends before COMM", form("AIFF", {ssnd(samples)}), "missing COMM/SSND chunks"},
      {"exponent 0x7FFF", form("AIFF", {infinite_rate, ssnd(samples)}), "invalid AIFF parameters"},
      {"fl32 with 24 bits", form("AIFC", {comm(1, 3, 24, 44100, "fl32"), ssnd(samples)}),
       "fl32 with bits_per_sample 24"},
      {"mu-law", form("AIFC", {comm(1, 3, 16, 44100, "ulaw"), ssnd(samples)}), "unsupported AIFC compression: ulaw"},
      {"lower-case none", form("AIFC", {comm(1, 3, 16, 44100, "none"), ssnd(samples)}),
       "unsupported AIFC compression: none"},
      {"AIFC without compression", form("AIFC", {comm(1, 3, 16, 44100), ssnd(samples)}),
       "AIFC COMM missing compression type"},
      {"12 bits", form("AIFF", {comm(1, 3, 12, 44100), ssnd(samples)}), "unsupported pcm bits_per_sample: 12"},
      {"65,535 channels", form("AIFF", {comm(65535, 3, 16, 44100), ssnd(samples)}), "too many channels: 65535"},
      {"513 channels", form("AIFF", {comm(513, 3, 8, 44100), ssnd(std::string(3 * 513, '\1'))}),
       "too many channels: 513"},
      {"SSND offset past its data", form("AIFF", {comm(1, 3, 16, 44100), aiff_chunk("SSND", be(64, 4) + be(0, 4) + samples)}),
       "zero total frames"},
      {"SSND too small", form("AIFF", {comm(1, 3, 16, 44100), aiff_chunk("SSND", "abc")}), "SSND chunk too small: 3"},
      {"COMM too small", form("AIFF", {aiff_chunk("COMM", std::string(10, '\0'))}), "COMM chunk too small: 10"},
      {"not FORM", "RIFF" + be(4, 4) + "AIFF", "not a FORM/AIFF file"},
      {"not AIFF", "FORM" + be(4, 4) + "WAVE", "not an AIFF/AIFC file"},
      {"short", "FORM", "read form header: failed to fill whole buffer"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.path() / "case.aiff";
    af::write_bytes(path, c.bytes);
    // Three peaks for three frames, so each sample shows up by itself in the result.
    const auto peaks = try_aiff_fast_path_with_progress(path, 3, [](const WaveformPeaks&) {});
    // The extension alone selects this route: even a file that is not AIFF inside gives an error
    // here, not an empty answer.
    ASSERT_TRUE(peaks.has_value()) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(peaks->has_value()) << c.name << ": " << peaks->error();
      EXPECT_EQ((*peaks)->sample_rate, c.rate) << c.name;
      // Three frames, whether COMM claims 0, 1, 3 or 99.
      EXPECT_EQ((*peaks)->duration, 3.0 / c.rate) << c.name;
      // Peaks are absolute values divided by the largest, 768, so -512 counts as 512 / 768.
      EXPECT_EQ((*peaks)->peaks, (std::vector<std::vector<float>>{{256.0f / 768, 512.0f / 768, 1.0f}})) << c.name;
    } else {
      ASSERT_FALSE(peaks->has_value()) << c.name;
      EXPECT_EQ(peaks->error(), c.error) << c.name;
    }
  }
}

// The direct route refuses exactly what the general decoders refuse to open.
TEST(AiffPeaks, TheChannelLimitIsTheDecodersOwn) {
  testing::TempDir dir;
  // The highest channel count allowed and the one just above it.
  for (const std::uint16_t channels : {audio_convert::kMaxDecoderChannels,
                                       static_cast<std::uint16_t>(audio_convert::kMaxDecoderChannels + 1)}) {
    SCOPED_TRACE(channels);
    const auto path = dir.path() / "wide.aiff";
    // Two complete 8-bit frames, so nothing but the channel count can make a reader refuse the
    // file.
    af::write_bytes(path, form("AIFF", {comm(channels, 2, 8, 8000), ssnd(std::string(2u * channels, '\x10'))}));
    const bool within = channels <= audio_convert::kMaxDecoderChannels;
    auto decoded = audio_convert::decode_to_f32_interleaved(path);
    EXPECT_EQ(decoded.has_value(), within) << (decoded ? "" : decoded.error());
    const auto peaks = try_aiff_fast_path_with_progress(path, 2, [](const WaveformPeaks&) {});
    ASSERT_TRUE(peaks.has_value());
    EXPECT_EQ(peaks->has_value(), within) << (*peaks ? "" : peaks->error());
  }
}

TEST(AiffPeaks, OnlyAiffExtensionsApply) {
  for (const std::string name : {"a.AIF", "a.Aiff", "a.aifc"}) EXPECT_TRUE(is_aiff_ext(name)) << name;
  // Without a dot "aiff" is a plain name, and ".aif" is a file name with a leading dot, not an
  // extension.
  for (const std::string name : {"a.aifx", "aiff", "a.wav", ".aif"}) EXPECT_FALSE(is_aiff_ext(name)) << name;
  // The empty outer answer says that this route does not apply, which a caller can tell apart from
  // a failed read.
  EXPECT_FALSE(try_aiff_fast_path_with_progress("x.wav", 0, [](const WaveformPeaks&) {}).has_value());
}

}  // namespace
}  // namespace quillmar::waveform
