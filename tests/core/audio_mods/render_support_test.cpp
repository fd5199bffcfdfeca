#include "core/audio_mods/render_support.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/path_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_mod_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

std::string u64_le(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string with_length(std::string_view text) { return u64_le(text.size()) + std::string(text); }

hash::Sha256 streamed(const nlohmann::json& value) {
  hash::Sha256Stream sha;
  hash_json_value(sha, value);
  return sha.finish();
}

TEST(RenderSupportTest, AJsonValueIsHashedAsItsTaggedBytes) {
  struct Case {
    std::string json_text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"null", "n"},
      {"true", "t"},
      {"false", "f"},
      {"1", "d" + with_length("1")},
      {"1.0", "d" + with_length("1.0")},
      {"-0.25", "d" + with_length("-0.25")},
      {"\"ab\"", "s" + with_length("ab")},
      {"[null,[]]", "a" + u64_le(2) + "n" + "a" + u64_le(0)},
      {R"({"b":1,"a":true,"B":"x"})",
       "o" + u64_le(3) + with_length("B") + "s" + with_length("x") + with_length("a") + "t" + with_length("b") + "d" +
           with_length("1")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(streamed(nlohmann::json::parse(c.json_text)), hash::sha256(c.bytes)) << c.json_text;
  }
}

TEST(RenderSupportTest, ShortIdentifiersAreTheDigestsLeadingHex) {
  const auto digest = hash::sha256("abc");
  EXPECT_EQ(short_hex(digest, 12), "ba7816bf8f01");
  EXPECT_EQ(short_hex(digest, 100), hash::hex(digest));
  EXPECT_EQ(short_sha256_hex("abc"), "ba7816bf8f01cfea");
}

TEST(RenderSupportTest, TheTailIsClampedRoundedAndZeroFilled) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    double seconds;
    std::size_t appended;
  };
  const std::vector<Case> cases = {
      {8000, 1, 0.5, 4000},
      {8000, 2, 0.5, 8000},
      {100, 1, 45.0, 3000},                 // held to 30 s
      {8000, 1, 0.0000625, 1},               // half a frame rounds away from zero
      {8000, 1, 0.00006, 0},
      {8000, 1, -1.0, 0},
      {8000, 1, std::numeric_limits<double>::quiet_NaN(), 0},
      {0, 1, 0.0, 0},                        // nothing to add, nothing to check
  };
  for (const auto& c : cases) {
    audio_convert::SampleVector samples = {0.5f, -0.5f};
    ASSERT_TRUE(append_tail_silence(samples, c.rate, c.channels, c.seconds)) << c.seconds;
    ASSERT_EQ(samples.size(), 2 + c.appended) << c.seconds;
    EXPECT_EQ(samples[0], 0.5f);
    for (std::size_t i = 2; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << i;
  }
  audio_convert::SampleVector samples;
  EXPECT_EQ(append_tail_silence(samples, 0, 1, 1.0).error(), "invalid DSP Rack render sample rate or channel count");
  EXPECT_EQ(append_tail_silence(samples, 8000, 0, 1.0).error(), "invalid DSP Rack render sample rate or channel count");
}

TEST(RenderSupportTest, ReplacingAFileSaysWhetherATargetWasThere) {
  testing::TempDir dir;
  const fs::path from = dir.path() / "from";
  const fs::path to = dir.path() / "to";
  testing::write_file(from, "new");
  testing::write_file(to, "old");
  ASSERT_TRUE(replace_file(from, to));
  EXPECT_EQ(testing::read_file(to), "new");
  EXPECT_FALSE(fs::exists(from));

  EXPECT_EQ(replace_file(from, dir.path() / "other").error(), "failed to move file: 找不到该文件或文件夹。");
  EXPECT_EQ(replace_file(from, to).error(), "failed to replace existing file: 找不到该文件或文件夹。");
  fs::create_directories(dir.path() / "folder" / "inside");
  testing::write_file(from, "kept");
  EXPECT_THAT(replace_file(from, dir.path() / "folder").error(), StartsWith("failed to replace existing file: "));
  EXPECT_EQ(testing::read_file(from), "kept");
}

TEST(RenderSupportTest, AnArmedGuardRemovesItsFile) {
  testing::TempDir dir;
  const fs::path armed = dir.path() / "armed";
  const fs::path disarmed = dir.path() / "disarmed";
  testing::write_file(armed, "x");
  testing::write_file(disarmed, "x");
  {
    TempFileGuard a(armed);
    TempFileGuard b(disarmed);
    TempFileGuard missing(dir.path() / "never-made");
    b.disarm();
  }
  EXPECT_FALSE(fs::exists(armed));
  EXPECT_TRUE(fs::exists(disarmed));
}

TEST(RenderSupportTest, OptionalTextsAreTrimmedAndADashIsNone) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},   {" \t\n", std::nullopt},
      {"-", std::nullopt},          {" - ", std::nullopt}, {"--", "--"},
      {" abc= ", "abc="},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_optional_string(c.in), c.out) << c.in.value_or("<none>");
}

TEST(RenderSupportTest, TheOutputStemFallsBackForBlankOrUndecodableNames) {
  struct Case {
    std::string file;
    std::string stem;
  };
  const std::vector<Case> cases = {
      {"/a/Door Slam.wav", "Door Slam"}, {"/a/  .wav", "Quillmar Audio"}, {"/a/\xff\xfe.wav", "Quillmar Audio"},
      {"/a/a:b?.flac", "a_b_"},          {"/a/.hidden", "hidden"},          {"/a/ x .wav", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(output_stem(c.file), c.stem) << c.file;
}

TEST(RenderSupportTest, ScratchFilesOfEndedRendersAreRemovedAndOthersKept) {
  const std::string ended = std::to_string(testing::ended_process_id());
  const std::string running = std::to_string(::getpid());
  const std::string uuid = "0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5";
  struct Case {
    std::string name;
    std::optional<std::int64_t> pid;
  };
  const std::vector<Case> cases = {
      {".quillmar-dsp-vst-in-" + ended + "-" + uuid + "-0.f32le", std::stoll(ended)},
      {".quillmar-dsp-vst-out-" + running + "-" + uuid + "-3.f32le", ::getpid()},
      {".quillmar-dsp-vst-state-" + ended + "-" + uuid + "-1.b64", std::stoll(ended)},
      {".quillmar-dsp-dry-" + ended + "-" + uuid + ".wav", std::stoll(ended)},
      {".quillmar-dsp-region-" + ended + "-" + uuid + ".wav", std::stoll(ended)},
      {".Door Slam Mod_dsp1000_0011223344556677.wav.quillmar-dsp-tmp-" + ended + "-" + uuid + ".wav", std::stoll(ended)},
      {"Door Slam Mod_dsp1000_0011223344556677.wav", std::nullopt},
      {".quillmar-dsp-dry-x" + ended + "-" + uuid + ".wav", std::nullopt},
      {".quillmar-dsp-vst-in-" + ended, std::nullopt},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(scratch_file_writer_pid(c.name), c.pid) << c.name;
    testing::write_file(dir.path() / c.name, "x");
  }
  remove_scratch_of_ended_renders(dir.path());
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir.path() / c.name), !c.pid || *c.pid == ::getpid()) << c.name;
  }
}

TEST(RenderSupportTest, AStartRemovesEndedRendersScratchFromTheDocumentsModsFolder) {
  testing::ScopedHome home;
  const fs::path mods = path_utils::default_quillmar_documents_root() / "Mods";
  const std::string stale = ".quillmar-dsp-dry-" + std::to_string(testing::ended_process_id()) + "-0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5.wav";
  testing::write_file(mods / stale, "x");
  testing::write_file(mods / "Door Mod.wav", "x");
  EXPECT_EQ(remove_scratch_of_ended_renders_in_mods(), 1u);
  EXPECT_FALSE(fs::exists(mods / stale));
  EXPECT_TRUE(fs::exists(mods / "Door Mod.wav"));
  // Without a Mods folder nothing is made.
  fs::remove_all(mods);
  EXPECT_EQ(remove_scratch_of_ended_renders_in_mods(), 0u);
  EXPECT_FALSE(fs::exists(mods));
}

TEST(RenderSupportTest, FloatsAreRecordedInTheirShortestForm) {
  EXPECT_EQ(float_json(0.1f).dump(), "0.1");
  EXPECT_EQ(float_json(1.0f).dump(), "1.0");
  EXPECT_EQ(float_json(std::numeric_limits<float>::infinity()).dump(), "null");
}

}  // namespace
}  // namespace quillmar::audio_mod_commands
