/*
 * The tests follow single-channel files from their names to one combined file. Name parsing splits
 * a path into a base name and a channel index, and the set functions use such stems to gather and
 * order files that belong together. The combine tests then write small WAV files, join them and
 * decode the result to compare samples. Combining keeps the order it is given, so sorting by
 * channel is a separate step that comes before it.
 */
#include "core/audio/multichannel_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/decode.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::multichannel_commands {
namespace {

namespace af = testing::audio_files;
using Paths = std::vector<std::string>;

TEST(StemNames, EveryCodeParsesAtItsIndexInAnyCase) {
  for (std::size_t i = 0; i < kChannelCodes.size(); ++i) {
    std::string upper(kChannelCodes[i]);
    // The cast to unsigned char is required because toupper is undefined for negative values,
    // which a plain char may hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& code : {std::string(kChannelCodes[i]), upper}) {
      EXPECT_EQ(parse_stem_path("/sfx/Rain." + code + ".wav"), (Stem{"Rain", i})) << code;
    }
  }
}

TEST(StemNames, ParseTable) {
  struct Case {
    std::string path;
    std::optional<Stem> stem;
  };
  // Only the last code before the extension counts, so Rain.L.R.wav is channel 1 of a sound called
  // Rain.L. Blanks around the base name are trimmed, and a name that is empty after that gives no
  // stem.
  for (const Case& c : std::vector<Case>{
           {"/sfx/Rain .Ls.wav", Stem{"Rain", 4}},
           {"Rain.L.R.wav", Stem{"Rain.L", 1}},
           {"Rain.LFE1.wav", Stem{"Rain", 34}},
           {"Rain.lfe2.flac", Stem{"Rain", 35}},
           {"Rain.wav", std::nullopt},
           {"Rain.x.wav", std::nullopt},
           {".L.wav", std::nullopt},
           {"Rain..wav", std::nullopt},
           {"  .L.wav", std::nullopt},
       }) {
    EXPECT_EQ(parse_stem_path(c.path), c.stem) << c.path;
  }
}

TEST(StemSets, OrderingTable) {
  struct Case {
    Paths paths;
    std::optional<Paths> ordered;
  };
  // The order comes from the channel index, not from the input. No set results from a single file,
  // from one channel given twice (L and l are the same), from base names that differ in case, or
  // from a path that is no stem.
  for (const Case& c : std::vector<Case>{
           {{"a/Rain.R.wav", "a/Rain.LFE.wav", "a/Rain.L.wav", "a/Rain.C.wav"},
            Paths{"a/Rain.L.wav", "a/Rain.R.wav", "a/Rain.C.wav", "a/Rain.LFE.wav"}},
           {{"Rain.L.wav"}, std::nullopt},
           {{"Rain.L.wav", "Rain.l.wav"}, std::nullopt},
           {{"Rain.L.wav", "rain.R.wav"}, std::nullopt},
           {{"Rain.L.wav", "Rain.wav"}, std::nullopt},
       }) {
    EXPECT_EQ(ordered_multichannel_paths(c.paths), c.ordered) << ::testing::PrintToString(c.paths);
  }
}

TEST(StemSets, SetOfASelectedFile) {
  // The target appears once in the result although it is also among the candidates.
  EXPECT_EQ(ordered_multichannel_paths_for_target("/s/Rain.R.wav", {"/s/Rain.L.wav", "/s/Rain.C.wav", "/s/Rain.R.wav"}),
            (Paths{"/s/Rain.L.wav", "/s/Rain.R.wav", "/s/Rain.C.wav"}));
  EXPECT_EQ(ordered_multichannel_paths_for_target("/s/Rain.L.wav", {"/t/Rain.R.wav"}), std::nullopt);
  EXPECT_EQ(ordered_multichannel_paths_for_target("/s/Rain.L.wav", {"/s/rain.R.wav"}), std::nullopt);
  // The target is missing from the candidates here and is still part of the set. Two bare names
  // count as one folder, so /s/Rain.C.wav stays out.
  EXPECT_EQ(ordered_multichannel_paths_for_target("Rain.L.wav", {"Rain.R.wav", "/s/Rain.C.wav"}),
            (Paths{"Rain.L.wav", "Rain.R.wav"}));
  EXPECT_EQ(ordered_multichannel_paths_for_target("/s/Rain.wav", {"/s/Rain.R.wav"}), std::nullopt);
}

class StemCombine : public ::testing::Test {
 protected:
  // The test signal shifted by `offset`, so every stem's samples differ.
  std::string mono(const std::string& name, std::size_t frames, std::uint32_t rate = 48000, std::uint16_t channels = 1,
                   std::int64_t offset = 0) {
    // Makes a single channel unless told otherwise; the refusal test passes 2 to get a stereo file
    // under a valid stem name.
    const auto path = dir_.path() / name;
    auto values = af::test_signal_16(frames, channels);
    for (auto& v : values) v += offset;
    af::write_bytes(path, af::riff({af::chunk("fmt ", af::fmt_body(1, channels, rate, 16)),
                                    af::chunk("data", af::pcm_bytes(values, 16))}));
    return path.string();
  }
  testing::ScopedHome home_;
  testing::TempDir dir_;
};

TEST_F(StemCombine, InterleavesInTheGivenOrderCutToTheShortest) {
  // The stems come as C, L, R, which is not channel order, and with 1000, 1200 and 900 frames. The
  // result must keep that order, stop at 900 frames and take its name from the first path.
  const Paths paths{mono("Rain.C.wav", 1000, 48000, 1, 3000), mono("Rain.L.wav", 1200, 48000, 1, -3000),
                    mono("Rain.R.wav", 900)};
  auto out = create_multichannel_temp(paths);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::filesystem::path(*out).filename(), "Rain.C Multichannel.wav");
  auto combined = audio_convert::decode_to_f32_interleaved(*out);
  ASSERT_TRUE(combined);
  ASSERT_EQ(combined->channels, 3);
  ASSERT_EQ(combined->samples.size(), 900u * 3);
  for (std::size_t k = 0; k < 3; ++k) {
    auto stem = audio_convert::decode_to_f32_interleaved(paths[k]);
    ASSERT_TRUE(stem);
    // Frame f of stem k sits at f * 3 + k, so frame 2 of the second stem is sample 7. Exact
    // equality means that combining may not scale the samples.
    for (std::size_t f = 0; f < 900; ++f) ASSERT_EQ(combined->samples[f * 3 + k], stem->samples[f]) << k << " " << f;
  }
}

TEST_F(StemCombine, RefusalsInCheckOrder) {
  const std::string a = mono("A.L.wav", 100), b = mono("A.R.wav", 100);
  const std::string stereo = mono("A.C.wav", 100, 48000, 2);
  const std::string other_rate = mono("A.Ls.wav", 100, 44100);
  const auto text = dir_.path() / "A.Rs.txt";
  af::write_bytes(text, "x");
  struct Case {
    Paths paths;
    std::string error;
  };
  // The row with a stereo file before a missing one shows that files are checked one after the
  // other: the stereo file is reported and the missing one is never reached. The text file exists,
  // so its refusal is about the format.
  for (const Case& c : std::vector<Case>{
           {{a}, "请至少选择两个单声道文件。"},
           {{a, "/nope/A.R.wav"}, "分轨文件不存在：/nope/A.R.wav"},
           {{a, text.string()}, "分轨格式暂不支持：" + text.string()},
           {{a, stereo, "/nope.wav"}, "分轨必须是单声道文件（" + stereo + " 检测到 2 声道）"},
           {{a, b, other_rate}, "分轨采样率不一致，无法生成多声道预览。"},
       }) {
    auto out = create_multichannel_temp(c.paths);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
  }
}

TEST_F(StemCombine, ConcurrentCombinesOfOneNameGiveTwoCompleteFiles) {
  const Paths paths{mono("Boom.L.wav", 48000), mono("Boom.R.wav", 48000)};
  // A Result needs a value from the start, so both begin as errors. Each thread writes its own
  // variable and both are joined before the reads, so no lock is needed.
  Result<std::string> first = err(""), second = err("");
  std::thread one([&] { first = create_multichannel_temp(paths); });
  std::thread two([&] { second = create_multichannel_temp(paths); });
  one.join();
  two.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // Which thread gets the plain name is left open; what matters is that neither writes over the
  // other's file.
  EXPECT_NE(*first, *second);
  for (const auto& out : {*first, *second}) {
    auto header = audio_convert::probe_audio_header(out);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->frames, 48000u);
    EXPECT_EQ(header->channels, 2);
  }
  const auto folder = std::filesystem::path(*first).parent_path();
  // The exact list also proves that no partial or helper file stays behind. The numbered name
  // comes first because a space sorts before a dot.
  EXPECT_EQ(af::folder_names(folder), (std::vector<std::string>{"Boom.L Multichannel 2.wav", "Boom.L Multichannel.wav"}));
}

}  // namespace
}  // namespace quillmar::multichannel_commands
