/*
 * Checks the renders that cut a time region with fades and those that pick or mix channels. The
 * frame range and fade gain helpers are first pinned by tables, and the region render is then
 * checked sample by sample against those gains. Each fixture writes one WAV and the same audio as
 * FLAC, so every render can be run through native reading and through the decoder with one
 * expected result. Outputs are read back as 24-bit integers and compared exactly. Folder listings
 * after refusals and a failed rename show what is left on disk.
 */
#include "core/audio/renders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/sample_writers.h"
#include "core/audio/wav_writer.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_convert {
namespace {

namespace af = testing::audio_files;

// The 24-bit values of a rendered file, interleaved.
std::vector<std::int32_t> stored_values(const std::filesystem::path& path, std::uint16_t* channels = nullptr) {
  auto decoded = decode_to_f32_interleaved(path);
  // ASSERT_TRUE cannot be used in a function that returns a value. A failed decode is recorded
  // here and an empty list returned, which then fails the callers' size checks.
  EXPECT_TRUE(decoded) << decoded.error();
  if (!decoded) return {};
  if (channels != nullptr) *channels = decoded->channels;
  std::vector<std::int32_t> values;
  // A 24-bit integer divided by 2^23 fits a float exactly, so this product is whole and the cast
  // loses nothing: 0.25 gives 2097152.
  for (float s : decoded->samples) values.push_back(static_cast<std::int32_t>(s * 8388608.0f));
  return values;
}

// Times turn into frames by multiplying with the rate: 1.5 s to 2.0 s at 48 kHz is frames 72000 to
// 96000, a length of 24000. A negative or NaN start counts as 0. A region of less than a frame can
// still cover one: 0.441 to 0.882 frames gives 0 to 1. Products too large for a frame count are
// refused before they can overflow.
TEST(RegionFrames, RangeTable) {
  struct Case {
    std::uint32_t rate;
    // With clamp set, the range is cut to total: of 2 s to 10 s in 144000 frames only 96000 to
    // 144000 remains, and a start past the end leaves an empty region, which is an error. Without
    // it, total does not limit the range.
    bool clamp;
    std::uint64_t total;
    double start;
    double end;
    std::optional<RegionFrameRange> range;
    std::string error;
  };
  const double nan = std::nan("");
  for (const Case& c : std::vector<Case>{
           {48000, true, 1'000'000, 1.5, 2.0, RegionFrameRange{72000, 96000, 24000}, ""},
           {44100, true, 1'000'000, 0.00001, 0.00002, RegionFrameRange{0, 1, 1}, ""},
           {48000, true, 1'000'000, -3.0, 0.5, RegionFrameRange{0, 24000, 24000}, ""},
           {48000, true, 1'000'000, nan, 0.5, RegionFrameRange{0, 24000, 24000}, ""},
           {48000, true, 144000, 5.0, 10.0, std::nullopt, "选区为空，无法导出。请选择更长的时间区域。"},
           {48000, false, 144000, 5.0, 10.0, RegionFrameRange{240000, 480000, 240000}, ""},
           {48000, true, 144000, 2.0, 10.0, RegionFrameRange{96000, 144000, 48000}, ""},
           {0, true, 10, 0.0, 1.0, std::nullopt, "音频文件采样率无效。"},
           {48000, false, 10, 0.0, 1e300, std::nullopt, "选区时间范围过大，无法导出。"},
           {48000, false, 10, 0.0, INFINITY, std::nullopt, "选区时间范围过大，无法导出。"},
       }) {
    auto range = region_frame_range(c.rate, c.clamp, c.total, c.start, c.end);
    if (c.range) {
      ASSERT_TRUE(range) << range.error();
      EXPECT_EQ(*range, *c.range);
    } else {
      ASSERT_FALSE(range);
      EXPECT_EQ(range.error(), c.error);
    }
  }
  // A fade is given in milliseconds and cannot outgrow the region: 10 ms at 48 kHz is 480 frames,
  // cut to 100 in a 100-frame region. Negative and NaN lengths mean no fade.
  EXPECT_EQ(fade_length_frames(48000, 10.0, 100000), 480u);
  EXPECT_EQ(fade_length_frames(48000, 10.0, 100), 100u);
  EXPECT_EQ(fade_length_frames(48000, -5.0, 100), 0u);
  EXPECT_EQ(fade_length_frames(48000, std::nan(""), 100), 0u);
  EXPECT_EQ(fade_length_frames(44100, 0.01134, 100), 1u);  // 0.5 frames rounds away from zero
  // Letter case is ignored but the hyphen is required; the other spellings below do not count as
  // equal power.
  EXPECT_TRUE(is_equal_power_curve("Equal-Power"));
  EXPECT_FALSE(is_equal_power_curve("equal_power"));
  EXPECT_FALSE(is_equal_power_curve("equal power"));
  EXPECT_FALSE(is_equal_power_curve(""));
}

TEST(RegionFrames, FadeGainsAtTheEnds) {
  struct Case {
    std::uint64_t position;
    bool equal_power;
    float gain;
  };
  // The fade-in gain is position / 100. The fade-out counts back from the last frame, (999 -
  // position) / 100, so frame 900 has 0.99 and frame 999 is fully silent. Equal power passes that
  // ratio through sin(ratio × π / 2), which lifts the midpoint from 0.5 to about 0.707.
  for (const Case& c : std::vector<Case>{{0, false, 0.0f},
                                         {50, false, 0.5f},
                                         {50, true, static_cast<float>(std::sin(std::numbers::pi / 4))},
                                         {100, false, 1.0f},
                                         {500, true, 1.0f},
                                         {900, false, 0.99f},
                                         {949, false, 0.5f},
                                         {999, false, 0.0f},
                                         {999, true, 0.0f}}) {
    EXPECT_FLOAT_EQ(region_fade_gain(c.position, 1000, 100, 100, c.equal_power), c.gain) << c.position;
  }
  // Overlapping fades: the smaller gain wins.
  EXPECT_FLOAT_EQ(region_fade_gain(2, 10, 8, 8, false), 0.25f);
  // At frame 7 the fade-in has reached 7 / 8 and the fade-out (9 - 7) / 8 = 0.25, so 0.25 is
  // taken. Multiplying the two gains would give about 0.219.
  EXPECT_FLOAT_EQ(region_fade_gain(7, 10, 8, 8, false), 0.25f);
}

// Because the source is constant, the output depends only on the fade gain at each position, which
// makes every sample predictable.
class RegionRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // 0.3 s of a constant 0.5 (mono, 48 kHz, 16-bit), and the same as FLAC.
    std::vector<std::int64_t> values(14400, 16384);
    af::write_bytes(wav_, af::riff({af::chunk("fmt ", af::fmt_body(1, 1, 48000, 16)),
                                    af::chunk("data", af::pcm_bytes(values, 16))}));
    ASSERT_EQ(af::ffmpeg({"-i", wav_.string(), "-c:a", "flac", flac_.string()}), "");
  }
  // This must stay the first member: the two paths below are initialised from it, and members are
  // built in the order they are declared.
  testing::TempDir dir_;
  std::filesystem::path wav_ = dir_.path() / "half.wav";
  std::filesystem::path flac_ = dir_.path() / "half.flac";
};

TEST_F(RegionRender, FadesAreAppliedFrameByFrameOnBothRoutes) {
  for (const char* curve : {"linear", "EQUAL-POWER"}) {
    SCOPED_TRACE(curve);
    const auto native_out = dir_.path() / "native.wav";
    const auto decoded_out = dir_.path() / "decoded.wav";
    // 0.01 s to 0.03 s is 960 frames at 48 kHz, and 5 ms is 240 frames for each fade, leaving 480
    // at full gain.
    ASSERT_TRUE(create_region_wav(wav_, native_out, curve, 0.01, 0.03, 5.0, 5.0));
    ASSERT_TRUE(create_region_wav(flac_, decoded_out, curve, 0.01, 0.03, 5.0, 5.0));
    const auto values = stored_values(native_out);
    ASSERT_EQ(values.size(), 960u);
    const bool equal_power = is_equal_power_curve(curve);
    for (std::uint64_t k = 0; k < 960; ++k) {
      ASSERT_EQ(values[k], pcm24_value(0.5f * region_fade_gain(k, 960, 240, 240, equal_power))) << k;
    }
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 0);
    // Both routes must agree byte for byte, header included, so a change to one route's rounding
    // or block handling has to be matched in the other.
    EXPECT_EQ(af::read_bytes(native_out), af::read_bytes(decoded_out));
  }
}

TEST_F(RegionRender, RegionsPastTheEndAndInvalidTimes) {
  const auto out = dir_.path() / "out.wav";
  // The source ends at 0.3 s, so a region from 0.2 s to 10 s keeps the remaining 0.1 s, 4800
  // frames.
  ASSERT_TRUE(create_region_wav(flac_, out, "linear", 0.2, 10.0, 0, 0));
  EXPECT_EQ(stored_values(out).size(), 4800u);
  ASSERT_TRUE(create_region_wav(wav_, out, "linear", 0.2, 10.0, 0, 0));
  EXPECT_EQ(stored_values(out).size(), 4800u);
  struct Case {
    std::filesystem::path source;
    double start;
    double end;
    std::string error;
  };
  // The render is stricter than region_frame_range: a NaN start is refused here as an invalid
  // time, where the helper alone would take it as 0.
  for (const Case& c : std::vector<Case>{
           {wav_, 5.0, 10.0, "选区为空，无法导出。请选择更长的时间区域。"},
           {flac_, 5.0, 10.0, "选区为空，无法导出。请选择更长的时间区域。"},
           {wav_, std::nan(""), 1.0, "选区时间无效。"},
           {wav_, 0.0, INFINITY, "选区时间无效。"},
           {wav_, 1.0, 1.0, "选区为空，无法导出。请选择更长的时间区域。"},
       }) {
    auto rendered = create_region_wav(c.source, out, "linear", c.start, c.end, 0, 0);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error(), c.error);
  }
  EXPECT_EQ(af::folder_names(dir_.path()), (std::vector<std::string>{"half.flac", "half.wav", "out.wav"}));
}

// A six-channel source whose channel c holds the constant (c + 1) / 16 at every frame.
class ChannelRenders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::int64_t> values;
    for (int frame = 0; frame < 2500; ++frame) {
      // 2048 / 32768 is 1/16, so the channels hold 0.0625 up to 0.375. Each level is different, so
      // a wrong channel or weight changes the result.
      for (int c = 0; c < 6; ++c) values.push_back((c + 1) * 2048);
    }
    af::write_bytes(wav_, af::riff({af::chunk("fmt ", af::fmt_body(1, 6, 48000, 16)),
                                    af::chunk("data", af::pcm_bytes(values, 16))}));
    ASSERT_EQ(af::ffmpeg({"-i", wav_.string(), "-c:a", "flac", flac_.string()}), "");
  }
  static float ch(int n) { return static_cast<float>(n) / 16.0f; }  // CHn, one-based

  testing::TempDir dir_;
  std::filesystem::path wav_ = dir_.path() / "six.wav";
  std::filesystem::path flac_ = dir_.path() / "six.flac";
};

using RenderFn = Result<void> (*)(const std::filesystem::path&, const std::filesystem::path&,
                                  std::span<const std::uint64_t>);

// Runs each render through both sources and compares every stored sample with one expected frame,
// since all source frames are alike.
TEST_F(ChannelRenders, ChannelMathOnBothRoutes) {
  struct Case {
    std::string name;
    RenderFn render;
    std::vector<std::uint64_t> list;
    std::vector<float> frame;  // one expected output frame
  };
  // The stored values are compared exactly, so expected sums are multiplied by a reciprocal;
  // dividing by 3 could round to a different float.
  const float third = 1.0f / 3.0f;
  // An empty list means all channels for the mono mix, and a repeated channel counts once: {2, 0,
  // 2} averages CH3 and CH1. The stereo mix deals the list out by place, not by channel number:
  // {5, 1, 3} sends CH6 and CH4 left and CH2 right, and each side is averaged by its own count.
  // Mid/side gives (M + S) and (M - S), each times 1/√2. The subset keeps the order of the list.
  const std::vector<Case> cases = {
      {"mono of all", create_mono_downmix_wav, {},
       {(ch(1) + ch(2) + ch(3) + ch(4) + ch(5) + ch(6)) * (1.0f / 6.0f)}},
      {"mono with a repeat", create_mono_downmix_wav, {2, 0, 2}, {(ch(3) + ch(1)) * 0.5f}},
      {"stereo of five", create_stereo_downmix_wav, {0, 1, 2, 3, 4},
       {(ch(1) + ch(3) + ch(5)) * third, (ch(2) + ch(4)) * 0.5f}},
      {"stereo of three", create_stereo_downmix_wav, {5, 1, 3}, {(ch(6) + ch(4)) * 0.5f, ch(2)}},
      {"dual mono", create_stereo_downmix_wav, {4}, {ch(5), ch(5)}},
      {"mid/side", create_ms_decode_wav, {3, 0},
       {(ch(4) + ch(1)) * 0.70710677f, (ch(4) - ch(1)) * 0.70710677f}},
      {"subset", create_channel_subset_wav, {3, 0}, {ch(4), ch(1)}},
  };
  for (const auto& c : cases) {
    for (const auto& source : {wav_, flac_}) {
      SCOPED_TRACE(c.name + " from " + source.filename().string());
      const auto out = dir_.path() / "out.wav";
      ASSERT_TRUE(c.render(source, out, c.list));
      std::uint16_t channels = 0;
      const auto values = stored_values(out, &channels);
      ASSERT_EQ(channels, c.frame.size());
      ASSERT_EQ(values.size(), 2500 * c.frame.size());
      for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(values[i], pcm24_value(c.frame[i % c.frame.size()])) << i;
      }
    }
  }
}

TEST_F(ChannelRenders, UpmixRepeatsTheSourceChannelsInTurnOnBothRoutes) {
  for (const auto& source : {wav_, flac_}) {
    SCOPED_TRACE(source.filename().string());
    const auto out = dir_.path() / "out.wav";
    ASSERT_TRUE(create_channel_upmix_wav(source, out, 8));
    std::uint16_t channels = 0;
    const auto values = stored_values(out, &channels);
    ASSERT_EQ(channels, 8);
    ASSERT_EQ(values.size(), 2500u * 8);
    // Output channel n takes source channel n mod 6, so the seventh and eighth outputs repeat CH1
    // and CH2.
    const std::vector<int> wraps = {1, 2, 3, 4, 5, 6, 1, 2};  // output channel -> CHn
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], pcm24_value(ch(wraps[i % 8]))) << i;
  }
}

// Lists count from zero but messages count from one, so index 6 is reported as CH7. An empty list
// is an error for the subset and mid/side renders, although the mono mix accepts it. One bad index
// refuses the whole list even when the others are valid.
TEST_F(ChannelRenders, RefusalsNameTheChannel) {
  struct Case {
    RenderFn render;
    std::vector<std::uint64_t> list;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {create_channel_subset_wav, {6}, "选择的 CH7 超出源文件声道数（6）。"},
           {create_channel_subset_wav, {}, "没有选择要导入的音频通道。"},
           {create_ms_decode_wav, {0, 1, 2}, "MS 解码需要恰好 2 个声道：第一个为 Mid，第二个为 Side。"},
           {create_ms_decode_wav, {}, "MS 解码需要恰好 2 个声道：第一个为 Mid，第二个为 Side。"},
           {create_stereo_downmix_wav, {1, 2},
            "下混为立体声至少需要 3 个源声道，或使用 1 个源声道创建 Dual Mono。"},
           {create_mono_downmix_wav, {1, 9}, "选择的 CH10 超出源文件声道数（6）。"},
       }) {
    for (const auto& source : {wav_, flac_}) {
      auto rendered = c.render(source, dir_.path() / "out.wav", c.list);
      ASSERT_FALSE(rendered);
      EXPECT_EQ(rendered.error(), c.error);
    }
  }
  EXPECT_EQ(af::folder_names(dir_.path()), (std::vector<std::string>{"six.flac", "six.wav"}));
}

TEST_F(ChannelRenders, RefusedWaveEncodingsAreNotHandedToTheDecoders) {
  const auto mpeg = dir_.path() / "mpeg.wav";
  // The source is reduced to two channels because MP3 cannot hold six. The result is a WAV
  // container around MP3 data, which a general decoder could read; it must still be refused by its
  // format tag, 85.
  ASSERT_EQ(af::ffmpeg({"-i", wav_.string(), "-ac", "2", "-c:a", "libmp3lame", "-f", "wav", mpeg.string()}), "");
  auto rendered = create_mono_downmix_wav(mpeg, dir_.path() / "out.wav", {});
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error(), "不支持的 WAV 编码格式：85");
}

TEST_F(ChannelRenders, FailedRenameKeepsThePreviousOutput) {
  // A folder with content in the output's place: the final rename cannot replace it.
  const auto out = dir_.path() / "out.wav";
  std::filesystem::create_directory(out);
  af::write_bytes(out / "keep.txt", "kept");
  const std::vector<std::uint64_t> first = {0};
  auto rendered = create_channel_subset_wav(wav_, out, first);
  ASSERT_FALSE(rendered);
  // Only the start of the message is compared, because the text after it may come from the
  // operating system.
  EXPECT_EQ(rendered.error().rfind("移动临时 WAV 输出失败：", 0), 0u) << rendered.error();
  EXPECT_EQ(af::read_bytes(out / "keep.txt"), "kept");
  // The temporary file must be gone after the failed rename; the listing would show it.
  EXPECT_EQ(af::folder_names(dir_.path()), (std::vector<std::string>{"out.wav", "six.flac", "six.wav"}));

  // A stale temporary file of a crashed render is not an obstacle, and a file is replaced.
  std::filesystem::remove_all(out);
  af::write_bytes(out, "old");
  ASSERT_TRUE(create_channel_subset_wav(wav_, out, first));
  // 2500 samples of one channel can only come from the new render, so the old text was replaced.
  EXPECT_EQ(stored_values(out).size(), 2500u);
}

}  // namespace
}  // namespace quillmar::audio_convert
