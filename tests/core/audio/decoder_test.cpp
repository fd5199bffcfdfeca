#include "core/audio/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_convert {
namespace {

namespace af = testing::audio_files;

// Each buffer says which frame of the track it starts at: in order from the start, and
// after a seek where the container really landed (at or before the target, on the frame
// that holds it).
TEST(PacketDecoderStartFrames, BuffersTellWhereTheyStartAndWhereASeekLanded) {
  testing::TempDir dir;
  for (const std::string name : {"tone.flac", "tone.mp3"}) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / name;
    ASSERT_EQ(af::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=4:r=32000", path.string()}), "");
    auto input = open_decoder_input(path);
    ASSERT_TRUE(input) << input.error();
    auto container = AudioContainer::open(std::move(*input));
    ASSERT_TRUE(container) << container.error();
    auto track = select_decodable_track(*container);
    ASSERT_TRUE(track) << track.error();
    auto decoder = PacketDecoder::open(*container, *track);
    ASSERT_TRUE(decoder) << decoder.error();

    std::uint64_t expected = 0;
    std::uint64_t largest = 0;
    for (int i = 0; i < 8; ++i) {
      auto next = decoder->next();
      ASSERT_TRUE(next && *next);
      ASSERT_TRUE((*next)->start_frame.has_value());
      EXPECT_EQ(*(*next)->start_frame, expected) << "buffer " << i;
      expected += (*next)->frames;
      largest = std::max(largest, (*next)->frames);
    }

    constexpr std::uint64_t kTarget = 64000;  // 2 s in
    ASSERT_TRUE(decoder->seek_coarse(kTarget, 32000));
    auto landed = decoder->next();
    ASSERT_TRUE(landed && *landed);
    ASSERT_TRUE((*landed)->start_frame.has_value());
    EXPECT_LE(*(*landed)->start_frame, kTarget);
    EXPECT_GT(*(*landed)->start_frame + 2 * largest, kTarget);
  }
}

}  // namespace
}  // namespace quillmar::audio_convert
