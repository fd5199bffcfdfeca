#include "core/audio/decode_parts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/decoder.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/audio_tools.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_convert {
namespace {

namespace af = testing::audio_files;

// Named, so the helpers stay apart from other test files' in a unity batch.
namespace flac_parts_fixtures {

// A FLAC of `frames` frames of noise and tones made by ffmpeg (`encode`: its output
// options), every channel different, so a sample written at the wrong place or twice shows.
std::string write_flac(const std::filesystem::path& path, std::uint16_t channels, std::uint64_t frames,
                       const std::vector<std::string>& encode) {
  std::string exprs;
  for (std::uint16_t c = 0; c < channels; ++c) {
    if (c > 0) exprs += '|';
    exprs += fmt::format("0.4*sin(2*PI*{}*t)+0.05*random({})", 110 * (c + 1), c);
  }
  std::vector<std::string> args = {"-f", "lavfi", "-i", fmt::format("aevalsrc=exprs={}:s=48000:d=10", exprs),
                                   "-af", fmt::format("atrim=end_sample={}", frames)};
  args.insert(args.end(), encode.begin(), encode.end());
  args.push_back(path.string());
  return af::ffmpeg(args);
}

// Each frame's first sample and byte position as ffprobe lists them.
std::vector<std::pair<std::uint64_t, std::uint64_t>> frame_positions(const std::filesystem::path& path) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  auto probed = testing::run_tool(
      "ffprobe", {"-v", "error", "-show_entries", "packet=pts,pos", "-of", "csv=p=0", path.string()});
  if (!probed || probed->exit_code != 0) return out;
  std::istringstream lines(probed->stdout_text);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    out.emplace_back(std::stoull(line.substr(0, comma)), std::stoull(line.substr(comma + 1)));
  }
  return out;
}

// The metadata blocks after "fLaC": (offset of the block header, type, body length).
struct Block {
  std::size_t at;
  int type;
  std::size_t length;
};
std::vector<Block> metadata_blocks(const std::string& bytes) {
  std::vector<Block> blocks;
  for (std::size_t at = 4; at + 4 <= bytes.size();) {
    const auto header = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = (static_cast<unsigned char>(bytes[at + 1]) << 16) |
                               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    blocks.push_back({at, header & 0x7F, length});
    at += 4 + length;
    if (header & 0x80) break;
  }
  return blocks;
}

std::string be(std::uint64_t value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Puts a seek table of every `every`th frame into the padding ffmpeg leaves (the file
// keeps its length); `offset_error` is added to every point's byte offset.
bool add_seek_table(const std::filesystem::path& path, std::size_t every, std::int64_t offset_error = 0) {
  const auto frames = frame_positions(path);
  std::string bytes = af::read_bytes(path);
  const auto blocks = metadata_blocks(bytes);
  if (frames.empty() || blocks.empty() || blocks.back().type != 1) return false;
  const Block padding = blocks.back();
  std::string table;
  for (std::size_t i = 0; i < frames.size(); i += every) {
    table += be(frames[i].first, 8) + be(frames[i].second - frames[0].second + offset_error, 8) + be(4608, 2);
  }
  if (table.size() + 4 > padding.length) return false;
  std::string blocks_out = std::string(1, '\x03') + be(table.size(), 3) + table;
  const std::size_t rest = padding.length - table.size() - 4;
  blocks_out += std::string(1, '\x81') + be(rest, 3) + std::string(rest, '\0');
  bytes.replace(padding.at, 4 + padding.length, blocks_out);
  af::write_bytes(path, bytes);
  return true;
}

// The total sample count STREAMINFO states, changed by `delta`.
void restate_length(const std::filesystem::path& path, std::int64_t delta) {
  std::string bytes = af::read_bytes(path);
  std::uint64_t total = static_cast<unsigned char>(bytes[21]) & 0x0F;
  for (int i = 22; i < 26; ++i) total = (total << 8) | static_cast<unsigned char>(bytes[i]);
  total = static_cast<std::uint64_t>(static_cast<std::int64_t>(total) + delta);
  bytes[21] = static_cast<char>((static_cast<unsigned char>(bytes[21]) & 0xF0) | ((total >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<char>((total >> (8 * (3 - i))) & 0xFF);
  af::write_bytes(path, bytes);
}

bool same_bits(const SampleVector& a, const SampleVector& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A whole decode through the program's one entry, with parts forced onto small files or
// not, and the lines it logged under our own prefix (FFmpeg's own are not ours to count).
struct Logged {
  Result<DecodedAudio> audio;
  std::vector<std::string> log;
};
Logged decode_logged(const std::filesystem::path& path, bool small_parts) {
  if (small_parts) decode_testing::set_native_part_bytes(100);
  ::testing::internal::CaptureStderr();
  Logged out{decode_to_f32_interleaved(path), {}};
  const std::string text = ::testing::internal::GetCapturedStderr();
  decode_testing::set_native_part_bytes(0);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[Quillmar]")) out.log.push_back(line);
  }
  return out;
}

// The parts route alone: nothing when it gave up.
std::optional<DecodedAudio> in_parts(const std::filesystem::path& path, unsigned parts) {
  auto probe = GeneralDecode::open(path);
  if (!probe) return std::nullopt;
  ::testing::internal::CaptureStderr();
  auto audio = decode_parts::decode_in_parts(path, *probe, parts);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("[Quillmar]"), std::string::npos) << "the parts route logs nothing of its own: " << log;
  return audio;
}

}  // namespace flac_parts_fixtures

using namespace flac_parts_fixtures;

class DecodeParts : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(DecodeParts, CleanFlacInPartsIsBitForBitTheOneThreadDecode) {
  const struct {
    std::string name;
    std::uint16_t channels;
    std::uint64_t frames;
    std::vector<std::string> encode;
    std::size_t seek_table_every = 0;  // frames between seek points; 0 for none
  } cases[] = {
      {"s16-stereo.flac", 2, 100003, {"-c:a", "flac", "-sample_fmt", "s16"}},
      {"s24-mono.flac", 1, 77777, {"-c:a", "flac", "-sample_fmt", "s32"}},
      {"s16-six.flac", 6, 50001, {"-c:a", "flac", "-sample_fmt", "s16"}},
      {"s24-stereo-short-blocks.flac", 2, 60000, {"-c:a", "flac", "-sample_fmt", "s32", "-frame_size", "1152"}},
      {"s16-seek-table.flac", 2, 100003, {"-c:a", "flac", "-sample_fmt", "s16"}, 3},
      {"s24-six-seek-table.flac", 6, 40000, {"-c:a", "flac", "-sample_fmt", "s32"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_.path() / c.name;
    ASSERT_EQ(write_flac(path, c.channels, c.frames, c.encode), "");
    if (c.seek_table_every > 0) {
      ASSERT_TRUE(add_seek_table(path, c.seek_table_every));
    }
    // Below the size that splits: the one-thread decode.
    const Logged one = decode_logged(path, false);
    ASSERT_TRUE(one.audio) << one.audio.error();
    ASSERT_EQ(one.audio->samples.size(), c.frames * c.channels);
    for (unsigned parts : {2u, 3u, 4u}) {
      SCOPED_TRACE(parts);
      auto split = in_parts(path, parts);
      ASSERT_TRUE(split) << "the parts route gave up on a clean file";
      EXPECT_EQ(split->sample_rate, one.audio->sample_rate);
      EXPECT_EQ(split->channels, one.audio->channels);
      EXPECT_TRUE(same_bits(split->samples, one.audio->samples));
    }
    const Logged forced = decode_logged(path, true);
    ASSERT_TRUE(forced.audio) << forced.audio.error();
    EXPECT_TRUE(same_bits(forced.audio->samples, one.audio->samples));
    EXPECT_EQ(forced.log, one.log);
  }
}

// Real files are damaged, cut short or state a wrong length: the parts route gives up on
// each, and the program's decode with parts forced is exactly the one-thread decode (its
// samples, its error, the damaged packets it logs once each).
TEST_F(DecodeParts, DamagedCutOrMisstatedFlacIsDecodedAsOnOneThread) {
  const auto clean = dir_.path() / "clean.flac";
  constexpr std::uint64_t kFrames = 120000;
  ASSERT_EQ(write_flac(clean, 2, kFrames, {"-c:a", "flac", "-sample_fmt", "s16"}), "");
  const std::string bytes = af::read_bytes(clean);
  // Fewer frames than parts, all in one block: a seek inside it fails.
  const auto tiny = dir_.path() / "tiny.flac";
  ASSERT_EQ(write_flac(tiny, 2, 3, {"-c:a", "flac", "-sample_fmt", "s16"}), "");
  const auto garble = [](std::string b, std::vector<double> where) {
    for (double w : where) {
      const auto at = static_cast<std::size_t>(static_cast<double>(b.size()) * w);
      for (std::size_t i = 0; i < 64; ++i) b[at + i] = static_cast<char>(0x5A ^ (i * 13));
    }
    return b;
  };
  const struct {
    std::string name;
    std::string bytes;
    std::int64_t restate = 0;  // change of the stated length
    bool seek_table = false;   // a seek table whose offsets all point 100 bytes off
    bool decodes = true;       // the one-thread decode gives audio
    bool splits = false;       // the parts route takes it (and must then be exact)
  } cases[] = {
      // A frame that fails its checksum: the one-thread decode keeps its samples.
      {"damaged-middle.flac", garble(bytes, {0.5})},
      {"damaged-three.flac", garble(bytes, {0.2, 0.45, 0.8})},
      {"damaged-at-a-part-edge.flac", garble(bytes, {0.25, 0.75})},
      {"truncated.flac", bytes.substr(0, bytes.size() * 6 / 10)},
      {"truncated-in-header.flac", bytes.substr(0, 30), 0, false, false},
      {"junk-tail.flac", bytes + "TAG" + std::string(125, 'x')},
      {"states-more.flac", bytes, 5000},
      {"states-less.flac", bytes, -5000},
      // The seek lands off a frame and the parser finds the next: still exact.
      {"wrong-seek-table.flac", bytes, 0, true, true, true},
      {"tiny.flac", af::read_bytes(tiny)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_.path() / c.name;
    af::write_bytes(path, c.bytes);
    if (c.restate != 0) restate_length(path, c.restate);
    if (c.seek_table) {
      ASSERT_TRUE(add_seek_table(path, 2, 100));
    }
    const Logged one = decode_logged(path, false);
    const Logged forced = decode_logged(path, true);
    ASSERT_EQ(one.audio.has_value(), c.decodes) << (one.audio ? "" : one.audio.error());
    EXPECT_EQ(forced.log, one.log);
    ASSERT_EQ(forced.audio.has_value(), one.audio.has_value());
    if (!one.audio) {
      EXPECT_EQ(forced.audio.error(), one.audio.error());
      continue;
    }
    EXPECT_TRUE(same_bits(forced.audio->samples, one.audio->samples));
    EXPECT_EQ(in_parts(path, 4).has_value(), c.splits);
  }
}

}  // namespace
}  // namespace quillmar::audio_convert
