// A FLAC file's comment block as big as the format lets a file carry: a million comments
// (11 MB) written here in place of the block of a FLAC ffmpeg encodes. Its sound decodes and
// its waveform draws as those of the same sound without them (the player's and the
// picture's roads, through FFmpeg, which is handed none of them), and the metadata reader
// keeps the first of them and says how many it dropped. Which blocks the demuxer is handed
// as padding, bound by bound, on small files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/ffmpeg_demuxer.h"
#include "core/waveform/peaks_router.h"
#include "metadata-probe/chunk_limits.h"
#include "metadata-probe/metadata_probe.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/flac_comments.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_convert {
namespace {

namespace fs = std::filesystem;
namespace af = testing::audio_files;
using ffmpeg_demuxer::MaskedSpan;

using testing::comment_block_body;
using testing::flac_be;
using testing::flac_with_comment_block;
using testing::flood_comments;

constexpr std::uint32_t kFlood = 1'000'000;

class CommentFlood : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    plain_ = dir_->path() / "plain.flac";
    flooded_ = dir_->path() / "flooded.flac";
    ASSERT_EQ(af::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2", "-c:a",
                          "flac", plain_.string()}),
              "");
    const std::string body = comment_block_body(flood_comments(kFlood), kFlood);
    ASSERT_LT(body.size(), std::size_t{1} << 24) << "a FLAC block holds less than 16 MiB";
    af::write_bytes(flooded_, flac_with_comment_block(af::read_bytes(plain_), body));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static testing::TempDir* dir_;
  static fs::path plain_;
  static fs::path flooded_;
};

testing::TempDir* CommentFlood::dir_ = nullptr;
fs::path CommentFlood::plain_;
fs::path CommentFlood::flooded_;

TEST_F(CommentFlood, TheSoundDecodesAsTheSameSoundWithoutTheComments) {
  ASSERT_GT(fs::file_size(flooded_), 10'000'000u);
  auto header = probe_audio_header(flooded_);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(*header, *probe_audio_header(plain_));
  auto flooded = decode_to_f32_interleaved(flooded_);
  ASSERT_TRUE(flooded) << flooded.error();
  auto plain = decode_to_f32_interleaved(plain_);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(flooded->samples.size(), std::size_t{2 * 96000});
  EXPECT_TRUE(std::ranges::equal(flooded->samples, plain->samples));
}

TEST_F(CommentFlood, TheWaveformDrawsAsTheSameSoundsDoes) {
  auto flooded = waveform::generate_waveform_peaks_with_progress_cancellable(flooded_.string(), 800, std::nullopt,
                                                                            std::nullopt, {});
  ASSERT_TRUE(flooded) << flooded.error();
  auto plain =
      waveform::generate_waveform_peaks_with_progress_cancellable(plain_.string(), 800, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(flooded->peaks.empty());
  EXPECT_EQ(flooded->peaks, plain->peaks);
}

TEST_F(CommentFlood, TheMetadataReaderKeepsTheFirstCommentsAndSaysHowManyItDropped) {
  auto fields = metadata_probe::read_metadata_fields_fast_inner(flooded_.string());
  ASSERT_TRUE(fields);
  std::size_t comments = 0;
  std::vector<std::string> warnings;
  std::string title;
  for (const auto& [key, value] : *fields) {
    if (key.starts_with("[Vorbis] ") && key != "[Vorbis] Vendor") ++comments;
    if (key == "[FLAC] Warning") warnings.push_back(value);
    if (key == "TrackTitle") title = value;
  }
  EXPECT_EQ(title, "Door Slam");
  EXPECT_EQ(comments, probe_reader::kFlacCommentReadLimit - 1);  // the title is the first
  EXPECT_THAT(warnings, ::testing::ElementsAre("the comment block holds 1,000,000 comments; the first 1,024 were read "
                                               "and the other 998,976 dropped"));
}

// The spans of small files the demuxer is handed changed, bound by bound.
std::vector<MaskedSpan> masks_of(const std::string& bytes) {
  return ffmpeg_demuxer::flac_comment_masks(
      [](void* opaque, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) -> std::size_t {
        const auto& all = *static_cast<const std::string*>(opaque);
        if (offset >= all.size()) return 0;
        const std::size_t n = std::min<std::size_t>(size, all.size() - offset);
        std::memcpy(buffer, all.data() + offset, n);
        return n;
      },
      const_cast<std::string*>(&bytes));
}

TEST(CommentBlockBounds, OnlyABlockAboveABoundReachesTheDemuxerAsPadding) {
  const std::string flac = af::read_bytes([] {
    static testing::TempDir dir;
    const fs::path path = dir.path() / "short.flac";
    EXPECT_EQ(af::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.1", "-c:a", "flac", path.string()}), "");
    return path;
  }());
  const std::uint32_t limit = ffmpeg_demuxer::kFlacCommentCountLimit;
  const std::string at_limit = comment_block_body(flood_comments(limit), limit);
  const std::string above = comment_block_body(flood_comments(limit + 1), limit + 1);
  // Few comments, but more bytes than the demuxer is handed.
  const std::string long_one =
      comment_block_body({"LYRICS=" + std::string(ffmpeg_demuxer::kFlacCommentBlockLimit, 'x')}, 1);
  // A count far above what the block holds: the count alone decides.
  const std::string overstated = comment_block_body({"TITLE=a"}, 0xFFFFFFFF);
  // STREAMINFO's block ends at 42: the comment block's header follows.
  const auto padding = [](const std::string& body, bool last) {
    return std::vector<MaskedSpan>{{42, 1, static_cast<std::uint8_t>(last ? 0x81 : 0x01)}, {46, body.size(), 0}};
  };
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<MaskedSpan> masks;
  };
  const Case cases[] = {
      {"at the count bound", flac_with_comment_block(flac, at_limit), {}},
      {"one comment more", flac_with_comment_block(flac, above), padding(above, false)},
      {"a block too long", flac_with_comment_block(flac, long_one), padding(long_one, false)},
      {"a count stated too high", flac_with_comment_block(flac, overstated), padding(overstated, false)},
      {"behind an ID3v2 tag", std::string("ID3\x04\x00\x00\x00\x00\x00\x0a", 10) + std::string(10, '\0') +
                                  flac_with_comment_block(flac, above),
       {{62, 1, 0x01}, {66, above.size(), 0}}},
      {"no FLAC", "RIFF....WAVEfmt ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(masks_of(c.bytes), c.masks) << c.label;
  // The last block keeps its flag.
  std::string only = "fLaC" + flac.substr(4, 38);
  only[4] = static_cast<char>(only[4] & 0x7F);
  only += std::string(1, '\x84') + flac_be(above.size(), 3) + above;
  EXPECT_EQ(masks_of(only), padding(above, true));
}

}  // namespace
}  // namespace quillmar::audio_convert
