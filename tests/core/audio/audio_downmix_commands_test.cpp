#include "core/audio/audio_downmix_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/audio_file_utils.h"
#include "core/audio/decode.h"
#include "core/runtime/path_utils.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_downmix_commands {
namespace {

namespace af = testing::audio_files;

class DownmixCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    af::write_pcm16_wav(stereo_, 1000, 2);
    af::write_pcm16_wav(mono_, 1000, 1);
  }
  std::filesystem::path folder() const { return path_utils::quillmar_temp_subdir(kDownmixTempFolder); }

  testing::ScopedHome home_;
  testing::TempDir dir_;
  std::filesystem::path stereo_ = dir_.path() / "Door Slam.wav";
  std::filesystem::path mono_ = dir_.path() / "Mono Hit.wav";
};

TEST(DownmixChannelRequest, KeepsTheUsersOrderAndRefusesOutOfRange) {
  EXPECT_EQ(*normalize_channel_indices(std::nullopt), std::vector<std::uint64_t>{});
  EXPECT_EQ(*normalize_channel_indices(std::vector<std::uint64_t>{3, 1, 1, 0}), (std::vector<std::uint64_t>{3, 1, 0}));
  auto refused = normalize_channel_indices(std::vector<std::uint64_t>{3, 600});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "选择的 CH601 超出可选声道范围（CH1–CH512）。");
}

TEST(DownmixChannelRequest, FileNames) {
  EXPECT_EQ(downmix_file_name("/a/Door Slam.wav", "Mono"), "Door Slam Downmix Mono.wav");
  EXPECT_EQ(downmix_file_name("/a/What?.wav", "Stereo"), "What_ Downmix Stereo.wav");
  EXPECT_EQ(downmix_file_name("/a/.. .wav", "Mono"), "Quillmar Audio Downmix Mono.wav");
  EXPECT_EQ(downmix_file_name("/a/\xff.wav", "MS Decode"), "Quillmar Audio Downmix MS Decode.wav");
}

TEST_F(DownmixCommands, RendersIntoFreshNamesOfTheTempFolder) {
  auto first = create_mono_downmix_temp("  " + stereo_.string() + "\n", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->file_name, "Door Slam Downmix Mono.wav");
  EXPECT_EQ(first->output_path, (folder() / "Door Slam Downmix Mono.wav").string());
  EXPECT_EQ(first->source_path, stereo_.string());
  auto second = create_mono_downmix_temp(stereo_.string(), std::vector<std::uint64_t>{1, 1});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->file_name, "Door Slam Downmix Mono 2.wav");
  EXPECT_EQ(second->channel_indices, std::vector<std::uint64_t>{1});

  auto dual = create_stereo_downmix_temp(mono_.string(), std::nullopt);
  ASSERT_TRUE(dual) << dual.error();
  EXPECT_EQ(dual->file_name, "Mono Hit Downmix Dual Mono.wav");
  auto decoded = audio_convert::decode_to_f32_interleaved(dual->output_path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->channels, 2);

  // Mid is whichever channel the user named first.
  auto ms = create_ms_decode_temp(stereo_.string(), std::vector<std::uint64_t>{1, 0});
  ASSERT_TRUE(ms) << ms.error();
  EXPECT_EQ(ms->channel_indices, (std::vector<std::uint64_t>{1, 0}));
  auto source = audio_convert::decode_to_f32_interleaved(stereo_);
  auto decoded_ms = audio_convert::decode_to_f32_interleaved(ms->output_path);
  ASSERT_TRUE(source && decoded_ms);
  const float mid = source->samples[21];
  const float side = source->samples[20];
  EXPECT_NEAR(decoded_ms->samples[20], (mid + side) * 0.70710677f, 1e-6);
  EXPECT_NEAR(decoded_ms->samples[21], (mid - side) * 0.70710677f, 1e-6);
}

TEST_F(DownmixCommands, RefusalsCarryTheCommandsTexts) {
  af::write_bytes(dir_.path() / "notes.txt", "text");
  struct Case {
    Result<DownmixTempResult> (*command)(std::string_view, const std::optional<std::vector<std::uint64_t>>&);
    std::string path;
    std::optional<std::vector<std::uint64_t>> channels;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {create_mono_downmix_temp, dir_.path().string(), std::nullopt, "请选择一个有效音频文件。"},
           {create_mono_downmix_temp, (dir_.path() / "missing.wav").string(), std::nullopt,
            "请选择一个有效音频文件。"},
           {create_mono_downmix_temp, (dir_.path() / "notes.txt").string(), std::nullopt,
            "当前文件格式暂不支持合并为单声道。"},
           {create_ms_decode_temp, (dir_.path() / "notes.txt").string(), std::nullopt,
            "当前文件格式暂不支持 MS 解码。"},
           {create_stereo_downmix_temp, stereo_.string(), std::nullopt,
            "合并为立体声失败：下混为立体声至少需要 3 个源声道，或使用 1 个源声道创建 Dual Mono。"},
           {create_mono_downmix_temp, stereo_.string(), std::vector<std::uint64_t>{4},
            "合并为单声道失败：选择的 CH5 超出源文件声道数（2）。"},
           {create_ms_decode_temp, mono_.string(), std::nullopt,
            "MS 解码失败：MS 解码需要恰好 2 个声道：第一个为 Mid，第二个为 Side。"},
       }) {
    auto result = c.command(c.path, c.channels);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  if (std::filesystem::exists(folder())) {
    EXPECT_TRUE(std::filesystem::is_empty(folder()));
  }
}

// Two renders that want the same name at once end with two complete files.
TEST_F(DownmixCommands, ConcurrentRendersNeverShareAName) {
  std::vector<Result<DownmixTempResult>> results(4, err("not run"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = create_mono_downmix_temp(stereo_.string(), std::nullopt); });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> paths;
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    paths.insert(result->output_path);
    auto decoded = audio_convert::decode_to_f32_interleaved(result->output_path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->samples.size(), 1000u);
  }
  EXPECT_EQ(paths.size(), results.size());
  EXPECT_EQ(af::folder_names(folder()).size(), results.size());
}

}  // namespace
}  // namespace quillmar::audio_downmix_commands
