#include "core/audio/decode.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/audio/decoder.h"
#include "core/audio/riff_pcm.h"
#include "core/audio/sample_vector.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/audio_tools.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_convert {
namespace {

namespace af = testing::audio_files;

// Files made by ffmpeg from one 16-bit test signal; each must decode to exactly what
// ffmpeg itself prints as 32-bit floats (PCM forms are then exact by construction).
struct FormatCase {
  std::string name;       // output file name; its extension picks the container
  std::vector<std::string> encode;  // ffmpeg output options
  std::uint16_t channels = 2;
  bool native = false;  // read by our own reader
};

class DecodeFormats : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(DecodeFormats, EveryFormatMatchesFfmpegSampleForSample) {
  const std::vector<FormatCase> cases = {
      {"u8.wav", {"-c:a", "pcm_u8"}, 2, true},
      {"s16.wav", {"-c:a", "pcm_s16le"}, 2, true},
      {"s24.wav", {"-c:a", "pcm_s24le"}, 2, true},
      {"s32.wav", {"-c:a", "pcm_s32le"}, 2, true},
      {"f32.wav", {"-c:a", "pcm_f32le"}, 2, true},
      {"f64.wav", {"-c:a", "pcm_f64le"}, 2, true},
      {"extensible.wav", {"-c:a", "pcm_s24le", "-ar", "96000"}, 2, true},
      {"rf64.wav", {"-c:a", "pcm_s24le", "-rf64", "always"}, 2, true},
      {"twelve.wav", {"-c:a", "pcm_s24le"}, 12, true},
      {"adpcm.wav", {"-c:a", "adpcm_ms"}, 2, false},
      {"mp3.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 2, false},
      {"bare.mp3", {"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"}, 2, false},
      {"flac.flac", {"-c:a", "flac"}, 2, false},
      {"vorbis.ogg", {"-c:a", "libvorbis"}, 2, false},
      {"opus.opus", {"-c:a", "libopus"}, 2, false},
      {"aac.m4a", {"-c:a", "aac"}, 2, false},
      {"alac.m4a", {"-c:a", "alac"}, 2, false},
      {"aiff.aiff", {"-c:a", "pcm_s16be"}, 2, false},
      {"aifc.aiff", {"-c:a", "pcm_f32be"}, 2, false},
      {"caf.caf", {"-c:a", "pcm_s24le"}, 2, false},
      {"twelve.caf", {"-c:a", "pcm_s16le"}, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = dir_.path() / ("source-" + std::to_string(c.channels) + ".wav");
    if (!std::filesystem::exists(source)) af::write_pcm16_wav(source, 9000, c.channels);
    const auto path = dir_.path() / c.name;
    std::vector<std::string> args = {"-i", source.string()};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back(path.string());
    ASSERT_EQ(af::ffmpeg(args), "");
    auto expected = af::ffmpeg_f32(path);
    ASSERT_TRUE(expected);

    auto native = try_parse_supported_riff_pcm(path);
    ASSERT_TRUE(native) << native.error();
    EXPECT_EQ(native->has_value(), c.native);
    auto decoded = decode_to_f32_interleaved(path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->channels, c.channels);
    ASSERT_EQ(decoded->samples.size(), expected->size());
    EXPECT_TRUE(std::ranges::equal(decoded->samples, *expected));

    auto header = probe_audio_header(path);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->channels, c.channels);
    EXPECT_EQ(header->sample_rate, decoded->sample_rate);
    if (!c.native) {
      // The play start's look at the header alone tells what a look at the packets does.
      auto input = open_decoder_input(path);
      ASSERT_TRUE(input) << input.error();
      auto full = AudioContainer::open(std::move(*input));
      ASSERT_TRUE(full) << full.error();
      auto track = select_decodable_track(*full);
      ASSERT_TRUE(track) << track.error();
      EXPECT_EQ(header->frames, track->frames.value_or(0));
      EXPECT_EQ(header->sample_rate, track->sample_rate.value_or(0));
      EXPECT_EQ(header->channels, track->channels.value_or(0));
    }
  }
}

TEST_F(DecodeFormats, AWavDecodedInPartsOnSeveralThreadsIsTheSameAsInOne) {
  // Frame counts that do not divide evenly, so parts end in the middle of a run of four
  // samples and the last part is shorter.
  const struct {
    std::string name;
    std::vector<std::string> encode;
    std::uint16_t channels;
    std::uint64_t frames;
  } cases[] = {{"s24.wav", {"-c:a", "pcm_s24le"}, 2, 10007},
               {"s16-three.wav", {"-c:a", "pcm_s16le"}, 3, 777},
               {"u8-mono.wav", {"-c:a", "pcm_u8"}, 1, 5},
               {"f32.wav", {"-c:a", "pcm_f32le"}, 2, 4099}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = dir_.path() / fmt::format("parts-source-{}-{}.wav", c.channels, c.frames);
    af::write_pcm16_wav(source, c.frames, c.channels);
    const auto path = dir_.path() / c.name;
    std::vector<std::string> args = {"-i", source.string()};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back(path.string());
    ASSERT_EQ(af::ffmpeg(args), "");
    auto whole = decode_to_f32_interleaved(path);
    decode_testing::set_native_part_bytes(100);
    auto parts = decode_to_f32_interleaved(path);
    decode_testing::set_native_part_bytes(0);
    ASSERT_TRUE(whole && parts);
    ASSERT_EQ(whole->samples.size(), c.frames * c.channels);
    EXPECT_TRUE(std::ranges::equal(whole->samples, parts->samples));
  }
}

TEST_F(DecodeFormats, MpegInsideWavDecodesOnlyItsDataChunk) {
  const auto source = dir_.path() / "source.wav";
  af::write_pcm16_wav(source, 9000, 2);
  const auto mpeg_wav = dir_.path() / "mpeg.wav";
  ASSERT_EQ(af::ffmpeg({"-i", source.string(), "-c:a", "libmp3lame", "-f", "wav", mpeg_wav.string()}), "");
  auto expected = af::ffmpeg_f32(mpeg_wav);
  ASSERT_TRUE(expected);
  // Bytes after the data chunk that an MPEG decoder would take for (damaged) frames.
  std::string bytes = af::read_bytes(mpeg_wav);
  bytes += af::chunk("LIST", std::string(600, '\xFF'));
  af::write_bytes(mpeg_wav, bytes);

  ::testing::internal::CaptureStderr();
  auto decoded = decode_to_f32_interleaved(mpeg_wav);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(std::ranges::equal(decoded->samples, *expected));
  EXPECT_NE(log.find("[Quillmar][audio_convert] unwrapping MPEG audio from WAV path=\"" + mpeg_wav.string() +
                     "\" data_offset="),
            std::string::npos);
  EXPECT_EQ(log.find("skipping decode error"), std::string::npos);

  const auto empty = dir_.path() / "empty-mpeg.wav";
  af::write_bytes(empty, af::riff({af::chunk("fmt ", af::fmt_body(0x55, 1, 8000, 16)), af::chunk("data", "")}));
  auto refused = decode_to_f32_interleaved(empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "WAV 内嵌 MPEG data chunk 为空。");
}

TEST_F(DecodeFormats, AWavCutShortDecodesTheWholeFramesItHoldsAndSaysWhatIsMissing) {
  const auto wav = dir_.path() / "cut.wav";
  af::write_pcm16_wav(wav, 1000, 2);
  const auto whole = decode_to_f32_interleaved(wav);
  ASSERT_TRUE(whole) << whole.error();
  // 100 bytes less: 25 frames gone, the last one remaining whole.
  std::filesystem::resize_file(wav, std::filesystem::file_size(wav) - 100);
  ::testing::internal::CaptureStderr();
  auto decoded = decode_to_f32_interleaved(wav);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->samples.size(), 975u * 2);
  EXPECT_TRUE(std::ranges::equal(decoded->samples, std::span(whole->samples).first(975 * 2)));
  EXPECT_NE(log.find("(100 bytes missing)"), std::string::npos) << log;
  auto header = probe_audio_header(wav);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->frames, 975u);

  // A header with no whole frame after it has nothing to play.
  std::filesystem::resize_file(wav, 44 + 3);
  auto nothing = decode_to_f32_interleaved(wav);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "音频文件没有可写入的采样数据。");
}

TEST_F(DecodeFormats, BrokenAndUnsupportedFilesGiveTheirTexts) {
  af::write_bytes(dir_.path() / "empty.wav", "");
  af::write_bytes(dir_.path() / "empty.flac", "");
  af::write_bytes(dir_.path() / "text.flac", std::string(100, 'x'));
  af::write_bytes(dir_.path() / "notes.mp3", std::string(4000, 'x'));
  struct Case {
    std::string name;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"empty.wav", "读取 RIFF 头失败：failed to fill whole buffer"},
           {"empty.flac", "识别音频格式失败："},
           {"text.flac", "识别音频格式失败："},
           {"notes.mp3", "识别音频格式失败："},
           {"missing.ogg", "打开音频文件失败：找不到该文件或文件夹。"},
       }) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_to_f32_interleaved(dir_.path() / c.name);
    ASSERT_FALSE(decoded);
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(decoded.error().starts_with(c.error)) << decoded.error();
      // The cause after it is ours, in the user's language, not FFmpeg's English.
      EXPECT_FALSE(std::ranges::any_of(decoded.error(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); }))
          << decoded.error();
    } else {
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

TEST_F(DecodeFormats, DamagedPacketsAreSkippedCountedAndLogged) {
  const auto source = dir_.path() / "source.wav";
  af::write_pcm16_wav(source, 48000, 2);
  const auto aac = dir_.path() / "damaged.aac";
  ASSERT_EQ(af::ffmpeg({"-i", source.string(), "-c:a", "aac", "-f", "adts", aac.string()}), "");
  // Garble the payload of a few frames in the middle, leaving their ADTS headers.
  std::string bytes = af::read_bytes(aac);
  std::size_t damaged = 0;
  for (std::size_t at = bytes.size() / 3, frames = 0; at + 9 < bytes.size() && frames < 3; ++at) {
    if (static_cast<unsigned char>(bytes[at]) == 0xFF && (static_cast<unsigned char>(bytes[at + 1]) & 0xF6) == 0xF0) {
      const std::size_t length = ((bytes[at + 3] & 0x03) << 11) | (static_cast<unsigned char>(bytes[at + 4]) << 3) |
                                 (static_cast<unsigned char>(bytes[at + 5]) >> 5);
      for (std::size_t i = at + 7; i < at + length && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
      at += length - 1;
      ++frames;
      damaged = frames;
    }
  }
  ASSERT_EQ(damaged, 3u);
  af::write_bytes(aac, bytes);

  ::testing::internal::CaptureStderr();
  auto decoded = decode_to_f32_interleaved(aac);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_GT(decoded->samples.size(), 40000u * 2);
  EXPECT_NE(log.find("[Quillmar][audio_convert] skipping decode error: "), std::string::npos);

  // Nothing but damaged frames: the count is reported.
  std::string only_damaged;
  const std::string header = bytes.substr(0, 7);
  for (int i = 0; i < 5; ++i) only_damaged += header + std::string(200, '\xA5');
  af::write_bytes(aac, only_damaged);
  ::testing::internal::CaptureStderr();
  auto none = decode_to_f32_interleaved(aac);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("未解码出可用音频；已跳过 "), std::string::npos) << none.error();
}

// Real files carry what their demuxer or decoder refuses: a tag or junk after the audio,
// bytes damaged in the middle. Each must still decode to (nearly) all the audio ffmpeg
// itself decodes from it, whatever error the refused part raises.
TEST_F(DecodeFormats, RefusedPacketsAndUnreadableTailsKeepTheAudioAround) {
  const auto source = dir_.path() / "source.wav";
  af::write_pcm16_wav(source, 96000, 2);
  struct Case {
    std::string name;
    std::vector<std::string> encode;
    bool append;  // junk after the audio, else bytes garbled in the middle
    bool at_packet = false;  // the garbled bytes start the middle packet and look like a sync word
  };
  const std::string junk = "APETAGEX" + std::string(2000, '\x5A');
  for (const Case& c : std::vector<Case>{
           {"tail.wv", {"-c:a", "wavpack"}, true},
           {"tail.ac3", {"-c:a", "ac3"}, true},
           {"middle.ac3", {"-c:a", "ac3"}, false},
           {"middle.m4a", {"-c:a", "aac"}, false},
           {"packet.m4a", {"-c:a", "aac"}, false, true},
       }) {
    SCOPED_TRACE(c.name);
    const auto path = dir_.path() / c.name;
    std::vector<std::string> args = {"-i", source.string()};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back(path.string());
    ASSERT_EQ(af::ffmpeg(args), "");
    std::string bytes = af::read_bytes(path);
    if (c.append) {
      bytes += junk;
    } else if (c.at_packet) {
      // The decoder reads these as a broken frame header and refuses with a code of its own.
      auto probed = testing::run_tool("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries", "packet=pos",
                                                 "-of", "csv=p=0", path.string()});
      ASSERT_TRUE(probed && probed->exit_code == 0);
      std::vector<std::size_t> positions;
      std::istringstream lines(probed->stdout_text);
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) positions.push_back(std::stoul(line));
      }
      ASSERT_GT(positions.size(), 10u);
      const std::size_t at = positions[positions.size() / 2];
      for (std::size_t i = 0; i < 48; ++i) bytes[at + i] = static_cast<char>(0xFF);
    } else {
      for (std::size_t i = 0; i < 48; ++i) bytes[bytes.size() / 2 + i] = static_cast<char>(0xFF - i * 7);
    }
    af::write_bytes(path, bytes);
    auto expected = af::ffmpeg_f32(path);
    ASSERT_TRUE(expected);
    ASSERT_GT(expected->size(), 90000u * 2);

    ::testing::internal::CaptureStderr();
    auto decoded = decode_to_f32_interleaved(path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (c.name == "tail.wv") {
      // The demuxer refuses the tag: the log says where, and how much of the file was left.
      EXPECT_NE(log.find("container read failed at byte "), std::string::npos) << log;
      EXPECT_NE(log.find(fmt::format(" of {} (", bytes.size())), std::string::npos) << log;
    }
    if (!decoded) {
      ADD_FAILURE() << decoded.error();
      continue;
    }
    EXPECT_EQ(decoded->channels, 2);
    // A refused packet costs at most a frame or two of audio more than it costs ffmpeg.
    EXPECT_GE(decoded->samples.size() + 2 * 4096, expected->size());
  }
}

// A writer stopped before it patched its header leaves the data size at 0 or 0xFFFFFFFF:
// the data runs to the end of the file, for the probe and the decode alike.
TEST_F(DecodeFormats, UnpatchedWavDataSizesRunToTheEndOfTheFile) {
  const auto values = af::test_signal_16(48000, 2);
  const std::string data = af::pcm_bytes(values, 16);
  for (const std::uint32_t stated : {0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stated);
    const auto path = dir_.path() / "unpatched.wav";
    af::write_bytes(path, af::riff({af::chunk("fmt ", af::fmt_body(1, 2, 48000, 16)), "data" + af::le(stated, 4) + data}));
    auto header = probe_audio_header(path);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(*header, (AudioHeaderInfo{48000, 48000, 2}));
    auto decoded = decode_to_f32_interleaved(path);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->samples.size(), values.size());
    EXPECT_EQ(decoded->samples.back(), static_cast<float>(values.back()) / 32768.0f);
  }
}

// Only a container's own count is an exact length; a guess from the bit rate is not.
TEST_F(DecodeFormats, TracksTellAnExactLengthFromAnEstimate) {
  const auto source = dir_.path() / "source.wav";
  af::write_pcm16_wav(source, 48000, 2);
  const auto with_xing = dir_.path() / "xing.mp3";
  ASSERT_EQ(af::ffmpeg({"-i", source.string(), "-c:a", "libmp3lame", "-q:a", "2", with_xing.string()}), "");
  const auto flac = dir_.path() / "exact.flac";
  ASSERT_EQ(af::ffmpeg({"-i", source.string(), "-c:a", "flac", flac.string()}), "");
  const auto without_xing = dir_.path() / "no-xing.mp3";
  ASSERT_EQ(af::write_vbr_mp3_without_xing(without_xing, 2, 8), "");
  for (const auto& [path, exact] : {std::pair{with_xing, true}, {flac, true}, {without_xing, false}}) {
    SCOPED_TRACE(path.filename().string());
    auto input = open_decoder_input(path);
    ASSERT_TRUE(input) << input.error();
    auto container = AudioContainer::open(std::move(*input));
    ASSERT_TRUE(container) << container.error();
    auto track = select_decodable_track(*container);
    ASSERT_TRUE(track) << track.error();
    ASSERT_TRUE(track->frames.has_value());
    EXPECT_EQ(track->frames_exact, exact);
  }
}

// The length a header states is a claim: what it reserves is bounded by the file's size.
TEST_F(DecodeFormats, StatedLengthsBeyondTheFileReserveOnlyWhatTheFileCanHold) {
  // A FLAC whose STREAMINFO claims 100,000,000 frames for its 9,000.
  const auto source = dir_.path() / "source.wav";
  af::write_pcm16_wav(source, 9000, 2);
  const auto flac = dir_.path() / "claims.flac";
  ASSERT_EQ(af::ffmpeg({"-i", source.string(), "-c:a", "flac", flac.string()}), "");
  std::string bytes = af::read_bytes(flac);
  ASSERT_EQ(bytes.substr(0, 4), "fLaC");
  const std::size_t total_at = 8 + 13;  // the 36-bit total's first nibble in STREAMINFO
  bytes[total_at] = static_cast<char>(bytes[total_at] & 0xF0);
  for (int i = 0; i < 4; ++i) bytes[total_at + 1 + i] = static_cast<char>((100'000'000u >> (24 - 8 * i)) & 0xFF);
  af::write_bytes(flac, bytes);
  auto header = probe_audio_header(flac);
  ASSERT_TRUE(header) << header.error();
  ASSERT_EQ(header->frames, 100'000'000u) << "the claim reaches the decoder";
  auto decoded = decode_to_f32_interleaved(flac);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->samples.size(), 18000u);
  EXPECT_LE(decoded->samples.capacity(), 8 * bytes.size());
}

// Runs in a forked child: caps the address space 256 MiB above what the process uses and
// exits 0 when the decode gives `frames` frames; a reservation of the claimed size fails first.
[[noreturn]] void decode_within_capped_memory(const std::filesystem::path& path, std::size_t frames) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
  const rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  auto decoded = decode_to_f32_interleaved(path);
  if (!decoded) std::_Exit(3);
  std::_Exit(decoded->samples.size() == frames * decoded->channels ? 0 : 4);
}

TEST_F(DecodeFormats, AWavClaimingGigabytesDecodesTheFramesItHolds) {
  // 0xFFFFFFF0 bytes stated (8 GiB of floats), 1,000 frames present.
  const auto path = dir_.path() / "claims.wav";
  af::write_bytes(path, af::riff({af::chunk("fmt ", af::fmt_body(1, 2, 48000, 16)),
                                  "data" + af::le(0xFFFFFFF0u, 4) + af::pcm_bytes(af::test_signal_16(1000, 2), 16)}));
  EXPECT_EXIT(decode_within_capped_memory(path, 1000),
              ::testing::ExitedWithCode(0), "");
}

// Faulting a block in beside its writer leaves every value the writer wrote, whether the
// writer runs ahead of the faulting thread or behind it, and whether it stops early.
TEST(BackgroundPopulate, KeepsWhatTheWriterWritesBesideIt) {
  struct Case {
    const char* name;
    std::size_t floats;
    bool stop_halfway;
  };
  const Case cases[] = {
      {"small block, faulted at once", 1000, false},
      {"large block, written to the end", (std::size_t{64} << 20) / sizeof(float), false},
      {"large block, stopped halfway", (std::size_t{64} << 20) / sizeof(float), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleVector samples;
    samples.reserve(c.floats);
    sample_memory::BackgroundPopulate prefault;
    prefault.start(samples.data(), samples.capacity() * sizeof(float));
    for (std::size_t i = 0; i < c.floats; ++i) {
      if (c.stop_halfway && i == c.floats / 2) prefault.stop();
      samples.push_back(static_cast<float>(i % 4093));
    }
    prefault.stop();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c.floats; ++i) wrong += samples[i] != static_cast<float>(i % 4093);
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(PacketCheck, AcceptsTheFirstRateAndChannelsAndRefusesChanges) {
  struct Case {
    std::optional<std::uint32_t> rate;
    std::optional<std::uint16_t> channels;
    std::uint32_t packet_rate;
    std::size_t packet_channels;
    std::string error;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt, 44100, 2, ""},
           {44100, 2, 44100, 2, ""},
           {44100, std::nullopt, 48000, 2, "音频采样率从 44100 变为 48000，暂不支持转换。"},
           {44100, 2, 44100, 6, "音频声道数从 2 变为 6，暂不支持转换。"},
           {std::nullopt, std::nullopt, 0, 2, "音频包采样率无效。"},
           {std::nullopt, std::nullopt, 8000, 0, "音频包声道数无效。"},
       }) {
    auto rate = c.rate;
    auto channels = c.channels;
    auto accepted = accept_decoded_spec(rate, channels, c.packet_rate, c.packet_channels);
    if (c.error.empty()) {
      ASSERT_TRUE(accepted);
      EXPECT_EQ(rate, c.packet_rate);
      EXPECT_EQ(channels, c.packet_channels);
    } else {
      ASSERT_FALSE(accepted);
      EXPECT_EQ(accepted.error(), c.error);
    }
  }
  EXPECT_EQ(empty_decoded_samples_error(3), "未解码出可用音频；已跳过 3 个错误数据包。");
  EXPECT_EQ(empty_decoded_samples_error(0), "音频文件没有可写入的采样数据。");
}

TEST(BoundedSource, ReadsAndSeeksWithinItsRange) {
  testing::TempDir dir;
  const auto path = dir.path() / "bytes.bin";
  std::string content;
  for (int i = 0; i < 200; ++i) content += static_cast<char>(i);
  af::write_bytes(path, content);
  BoundedFileMediaSource source;
  source.start = 50;
  source.len = 100;
  source.file = UniqueFd(::open(path.c_str(), O_RDONLY));
  unsigned char buffer[300];
  auto got = source.read(buffer, sizeof buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 100u);
  EXPECT_EQ(buffer[0], 50);
  EXPECT_EQ(*source.read(buffer, sizeof buffer), 0u);

  using From = BoundedFileMediaSource::SeekFrom;
  EXPECT_EQ(*source.seek(From::End, -10), 90u);
  EXPECT_EQ(*source.read(buffer, sizeof buffer), 10u);
  EXPECT_EQ(buffer[0], 140);
  EXPECT_EQ(*source.seek(From::End, 10), 110u);
  EXPECT_EQ(*source.read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(source.seek(From::Start, -1).error(), "invalid bounded audio seek");
  EXPECT_EQ(source.seek(From::Current, INT64_MAX).error(), "invalid bounded audio seek");
  source.start = UINT64_MAX - 5;
  EXPECT_EQ(source.seek(From::Start, 10).error(), "音频定位超出范围");
}

}  // namespace
}  // namespace quillmar::audio_convert
