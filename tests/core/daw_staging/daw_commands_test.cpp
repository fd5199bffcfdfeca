#include "core/daw_staging/daw_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/playback_mod.h"
#include "core/audio/wav_writer.h"
#include "core/runtime/path_utils.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/core/playback/transport_test_support.h"
#include "tests/support/test_env.h"

namespace quillmar::daw_commands {
namespace {

namespace fs = std::filesystem;
namespace af = testing::audio_files;
using Algo = PlaybackStretchAlgorithm;

constexpr std::uint64_t kFrames = 24000;  // half a second at 48 kHz
constexpr std::uint16_t kChannels = 4;

// Channel c rises from 0 to 0.2 × (c + 1) over the file: channels and direction can be told apart.
float door_value(std::uint64_t frame, std::uint16_t channel) {
  return 0.2f * static_cast<float>(channel + 1) * static_cast<float>(frame) / static_cast<float>(kFrames);
}

void write_door(const fs::path& path) {
  std::vector<float> samples;
  for (std::uint64_t i = 0; i < kFrames; ++i) {
    for (std::uint16_t c = 0; c < kChannels; ++c) samples.push_back(door_value(i, c));
  }
  ASSERT_TRUE(audio_convert::write_wav(path, samples, 48000, kChannels));
}

audio_convert::DecodedAudio decoded(const fs::path& path) {
  auto audio = audio_convert::decode_to_f32_interleaved(path);
  EXPECT_TRUE(audio) << path << ": " << audio.error();
  return audio ? std::move(*audio) : audio_convert::DecodedAudio{};
}

// Within a few steps of 24 bits: a file render stores every stage at 24 bits, the one-pass
// render only its result.
void expect_close(const audio_convert::SampleVector& a, const audio_convert::SampleVector& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 4.0 / 8388608.0) << "sample " << i;
}

std::vector<std::string> hidden_names(const fs::path& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : af::folder_names(folder)) {
    if (name.starts_with(".")) hidden.push_back(name);
  }
  return hidden;
}

class DawDragRender : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = sources_.path() / "Door.wav";
    write_door(source_);
  }
  DawDragRenderParams params() const {
    DawDragRenderParams p;
    p.path = " " + source_.string() + "\t";
    p.output_directory = out_.path().string();
    return p;
  }
  testing::ScopedHome home_;
  testing::TempDir sources_;
  testing::TempDir out_;
  fs::path source_;
};

TEST(DawDragDtos, ReadersAndTheResultRecord) {
  struct Case {
    std::string text;
    std::optional<DawDragRegionDto> region;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"endTime":2.5,"startTime":1})", DawDragRegionDto{1.0, 2.5}, ""},
           {R"({"startTime":0,"endTime":0.5,"other":true})", DawDragRegionDto{0.0, 0.5}, ""},
           {R"([1.5,3])", DawDragRegionDto{1.5, 3.0}, ""},
           {R"([1.5])", std::nullopt, "struct DawDragRegionDto with 2 elements"},
           {R"({"startTime":1,"startTime":2,"endTime":3})", std::nullopt, "duplicate field `startTime`"},
           {R"({"startTime":1})", std::nullopt, "missing field `endTime`"},
           {R"({"startTime":"1","endTime":2})", std::nullopt, "expected f64"},
       }) {
    auto region = daw_drag_region_from_json(c.text);
    if (c.region) {
      ASSERT_TRUE(region) << c.text << ": " << region.error();
      EXPECT_EQ(*region, *c.region);
    } else {
      ASSERT_FALSE(region) << c.text;
      EXPECT_NE(region.error().find(c.error), std::string::npos) << region.error();
    }
  }
  const double nan = std::nan("");
  for (const auto& [region, usable] : std::vector<std::pair<DawDragRegionDto, bool>>{
           {{0.0, 0.5}, true}, {{1.0, 1.0}, false}, {{2.0, 1.0}, false}, {{nan, 1.0}, false},
           {{0.0, INFINITY}, false}, {{-1.0, 0.5}, true}}) {
    EXPECT_EQ(region.is_usable(), usable) << region.start_time << "…" << region.end_time;
  }
  const DawDragAudioDto audio{"/T/Door_rev.wav", "Door_rev.wav", true};
  const std::string text = to_json_value(audio).dump();
  EXPECT_EQ(text, R"({"path":"/T/Door_rev.wav","fileName":"Door_rev.wav","rendered":true})");
  auto back = daw_drag_audio_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, audio);
  EXPECT_FALSE(daw_drag_audio_from_json(R"({"path":"/a","fileName":"a","rendered":1})"));
}

TEST(DawDragNames, NameTable) {
  struct Case {
    fs::path source;
    std::vector<std::uint64_t> channels;
    bool reverse;
    double speed;
    Algo algorithm;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{
           {"/s/Door.wav", {0, 1}, true, 2.0, Algo::PitchPreserving, "Door_ch1-ch2_play2000_pitch_rev.wav"},
           {"/s/Door.wav", {}, true, 1.0, Algo::Varispeed, "Door_rev.wav"},
           {"/s/Door.wav", {1, 3}, false, 1.0, Algo::Varispeed, "Door_ch2-ch4.wav"},
           {"/s/Door.wav", {0, 2}, false, 1.25, Algo::Varispeed, "Door_ch1-ch3_play1250.wav"},
           {"/s/Door.wav", {}, false, 1.002, Algo::QuillmarPv, "Door_play1002_quillmar-pv.wav"},
           {"/s/Door.wav", {}, true, 0.5, Algo::QuillmarWsola, "Door_play500_quillmar-wsola_rev.wav"},
           {"/s/Door.flac", {}, false, 1.0, Algo::Varispeed, "Door.wav"},
           {"/s/a:b?.wav", {}, true, 1.0, Algo::Varispeed, "a_b__rev.wav"},
           {"/s/ .wav", {}, true, 1.0, Algo::Varispeed, "Quillmar Audio_rev.wav"},
       }) {
    EXPECT_EQ(daw_drag_file_name(c.source, c.channels, c.reverse, c.speed, c.algorithm), c.name);
  }
}

TEST_F(DawDragRender, PassthroughWritesNothing) {
  const fs::path notes = sources_.path() / "notes.txt";
  testing::write_file(notes, "not audio");
  struct Case {
    fs::path source;
    std::optional<double> rate;
    std::optional<DawDragRegionDto> region;
  };
  for (const Case& c : std::vector<Case>{
           {source_, std::nullopt, std::nullopt},
           {source_, 1.0005, std::nullopt},  // within the unity tolerance
           {source_, 0.05, std::nullopt},    // out of range: 1
           {source_, 5.0, std::nullopt},
           {source_, 1.0, DawDragRegionDto{1.0, 1.0}},  // no usable region
           {notes, std::nullopt, std::nullopt},         // even a format that cannot be rendered
       }) {
    DawDragRenderParams p = params();
    p.path = c.source.string();
    p.playback_rate = c.rate;
    p.region = c.region;
    p.channel_indices = std::vector<std::uint64_t>{};
    auto result = render_daw_drag_audio_blocking(p, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (DawDragAudioDto{c.source.string(), c.source.filename().string(), false}));
  }
  EXPECT_EQ(af::folder_names(out_.path()), std::vector<std::string>{});
}

TEST_F(DawDragRender, RefusalsTable) {
  const fs::path notes = sources_.path() / "notes.txt";
  testing::write_file(notes, "not audio");
  struct Case {
    std::string path;
    std::optional<std::string> algorithm;
    double rate;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {(sources_.path() / "missing.wav").string(), std::nullopt, 2.0, "请选择一个有效音频文件。"},
           {sources_.path().string(), std::nullopt, 2.0, "请选择一个有效音频文件。"},
           {notes.string(), std::nullopt, 2.0, "当前文件格式暂不支持渲染拖出。"},
           {source_.string(), " bogus ", 2.0, "unsupported playback stretch algorithm: bogus"},
           {source_.string(), "Varispeed", 1.0, "unsupported playback stretch algorithm: Varispeed"},
       }) {
    DawDragRenderParams p = params();
    p.path = c.path;
    p.stretch_algorithm = c.algorithm;
    p.playback_rate = c.rate;
    p.reverse = true;
    auto result = render_daw_drag_audio_blocking(p, std::nullopt);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.error);
  }
  DawDragRenderParams blocked = params();
  testing::write_file(out_.path() / "blocker", "a file");
  blocked.output_directory = (out_.path() / "blocker" / "sub").string();
  blocked.reverse = true;
  auto result = render_daw_drag_audio_blocking(blocked, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("创建 DAW 拖拽缓存失败：")) << result.error();
}

TEST_F(DawDragRender, RendersTable) {
  struct Case {
    std::optional<std::vector<std::uint64_t>> channels;
    std::optional<DawDragRegionDto> region;
    double rate;
    std::optional<std::string> algorithm;
    bool reverse;
    std::string name;
    std::vector<std::uint16_t> source_channels;  // of each output channel
    std::uint64_t frames;
    bool faded;  // the first frame silent, the last one too
  };
  const std::vector<std::uint16_t> all{0, 1, 2, 3};
  for (const Case& c : std::vector<Case>{
           {std::vector<std::uint64_t>{3, 1, 1, 600}, std::nullopt, 1.0, std::nullopt, false, "Door_ch2-ch4.wav",
            {1, 3}, kFrames, false},
           {std::nullopt, DawDragRegionDto{0.1, 0.2}, 1.0, std::nullopt, false, "Door.wav", all, 4800, true},
           {std::nullopt, std::nullopt, 1.0, "pitch-preserving", true, "Door_rev.wav", all, kFrames, false},
           {std::nullopt, std::nullopt, 1.002, std::nullopt, false, "Door_play1002.wav", all, 23952, false},
           {std::vector<std::uint64_t>{0, 1}, std::nullopt, 2.0, "pitch-preserving", true,
            "Door_ch1-ch2_play2000_pitch_rev.wav", {0, 1}, 12000, false},
           {std::vector<std::uint64_t>{0, 1}, std::nullopt, 2.0, "pitch-preserving", true,
            "Door_ch1-ch2_play2000_pitch_rev 2.wav", {0, 1}, 12000, false},
           {std::vector<std::uint64_t>{2}, DawDragRegionDto{0.1, 0.3}, 1.25, std::nullopt, true,
            "Door_ch3_play1250_rev.wav", {2}, 7680, false},
       }) {
    SCOPED_TRACE(c.name);
    DawDragRenderParams p = params();
    p.channel_indices = c.channels;
    p.region = c.region;
    p.playback_rate = c.rate;
    p.stretch_algorithm = c.algorithm;
    p.reverse = c.reverse;
    auto result = render_daw_drag_audio_blocking(p, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->rendered);
    EXPECT_EQ(result->file_name, c.name);
    EXPECT_EQ(result->path, (out_.path() / c.name).string());
    const auto audio = decoded(result->path);
    ASSERT_EQ(audio.channels, c.source_channels.size());
    const std::uint64_t frames = audio.samples.size() / audio.channels;
    EXPECT_EQ(frames, c.frames);
    if (c.faded) {
      EXPECT_EQ(audio.samples[0], 0.0f);
      EXPECT_EQ(audio.samples[(frames - 1) * audio.channels], 0.0f);
    } else if (c.rate == 1.0) {
      // Unstretched: each output channel is its source channel, forwards or backwards.
      for (std::size_t out = 0; out < audio.channels; ++out) {
        for (std::uint64_t f : {std::uint64_t{0}, kFrames / 3, kFrames - 1}) {
          const std::uint64_t at = c.reverse ? kFrames - 1 - f : f;
          EXPECT_NEAR(audio.samples[f * audio.channels + out], door_value(at, c.source_channels[out]), 1e-6);
        }
      }
    }
  }
  EXPECT_EQ(hidden_names(out_.path()), std::vector<std::string>{}) << "no hidden file is left";
}

TEST_F(DawDragRender, ALongNameIsShortenedToWhatTheFileSystemTakes) {
  // 76 CJK characters and ".wav": 232 bytes, legal; the render's parts take it past 255.
  std::string stem;
  for (int i = 0; i < 76; ++i) stem += "雨";
  const fs::path source = sources_.path() / (stem + ".wav");
  write_door(source);
  DawDragRenderParams p = params();
  p.path = source.string();
  p.channel_indices = std::vector<std::uint64_t>{0, 1};
  p.playback_rate = 1.25;
  p.stretch_algorithm = "pitch-preserving";
  p.reverse = true;
  // What the render changed stays in the name: the stem gives way, whole characters at a time.
  std::string cut;
  for (int i = 0; i < 74; ++i) cut += "雨";
  for (const char* tail : {"_ch1-ch2_play1250_pitch_rev.wav", "_ch1-ch2_play1250_pitch_rev 2.wav"}) {
    auto result = render_daw_drag_audio_blocking(p, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->file_name, cut + tail);
    EXPECT_EQ(result->path, (out_.path() / (cut + tail)).string());
    EXPECT_EQ(decoded(result->path).channels, 2u);
  }
  EXPECT_EQ(hidden_names(out_.path()), std::vector<std::string>{}) << "no hidden file is left";
}

TEST_F(DawDragRender, FailedStagesLeaveNothing) {
  struct Case {
    std::optional<DawDragRegionDto> region;
    std::vector<std::uint64_t> channels;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {DawDragRegionDto{10.0, 11.0}, {0}, "渲染 DAW 拖拽选区失败：选区为空，无法导出。请选择更长的时间区域。"},
           {DawDragRegionDto{0.1, 0.2}, {9}, "渲染 DAW 拖拽声道失败：选择的 CH10 超出源文件声道数（4）。"},
       }) {
    DawDragRenderParams p = params();
    p.region = c.region;
    p.channel_indices = c.channels;
    p.reverse = true;
    auto result = render_daw_drag_audio_blocking(p, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(af::folder_names(out_.path()), std::vector<std::string>{});
  }
}

TEST_F(DawDragRender, SnapshotRenderAndItsFallback) {
  auto whole = audio_convert::decode_to_f32_interleaved(source_);
  ASSERT_TRUE(whole) << whole.error();
  const playback_engine::PlaybackDecodedSnapshot good{
      std::make_shared<const audio_convert::SampleVector>(std::move(whole->samples)), 48000, kChannels};
  // Samples that do not make whole frames: the one-pass render refuses them.
  audio_convert::SampleVector broken_samples;
  broken_samples.resize(7);
  const playback_engine::PlaybackDecodedSnapshot broken{
      std::make_shared<const audio_convert::SampleVector>(std::move(broken_samples)), 48000, kChannels};

  DawDragRenderParams p = params();
  p.channel_indices = std::vector<std::uint64_t>{1};
  p.region = DawDragRegionDto{0.05, 0.25};
  p.reverse = true;
  auto pipeline = render_daw_drag_audio_blocking(p, std::nullopt);
  ASSERT_TRUE(pipeline) << pipeline.error();
  auto from_snapshot = render_daw_drag_audio_blocking(p, good);
  ASSERT_TRUE(from_snapshot) << from_snapshot.error();
  EXPECT_EQ(from_snapshot->file_name, "Door_ch2_rev 2.wav");
  expect_close(decoded(from_snapshot->path).samples, decoded(pipeline->path).samples);

  ::testing::internal::CaptureStderr();
  auto fallback = render_daw_drag_audio_blocking(p, broken);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->file_name, "Door_ch2_rev 3.wav");
  EXPECT_EQ(decoded(fallback->path).samples, decoded(pipeline->path).samples) << "the same file render";
  const std::string line =
      "[Quillmar][daw_drag] decoded playback render failed, falling back: 音频采样数据长度和声道数不匹配。\n";
  EXPECT_NE(lines.find(line), std::string::npos) << lines;
  EXPECT_EQ(lines.find("[Quillmar][daw_drag]"), lines.rfind("[Quillmar][daw_drag]")) << "one line: " << lines;
  EXPECT_EQ(hidden_names(out_.path()), std::vector<std::string>{});
}

TEST_F(DawDragRender, OverlappingRendersOfOneNameBothSurvive) {
  DawDragRenderParams p = params();
  p.reverse = true;
  std::vector<Result<DawDragAudioDto>> results(2, err("not run"));
  std::thread first([&] { results[0] = render_daw_drag_audio_blocking(p, std::nullopt); });
  std::thread second([&] { results[1] = render_daw_drag_audio_blocking(p, std::nullopt); });
  first.join();
  second.join();
  ASSERT_TRUE(results[0]) << results[0].error();
  ASSERT_TRUE(results[1]) << results[1].error();
  EXPECT_NE(results[0]->path, results[1]->path);
  EXPECT_EQ(af::folder_names(out_.path()), (std::vector<std::string>{"Door_rev 2.wav", "Door_rev.wav"}));

  // The commit itself, when the name chosen before the render is taken by its end.
  const fs::path finished = out_.path() / ".quillmar-daw-drag-finished.wav";
  testing::write_file(finished, "mine");
  testing::write_file(out_.path() / "Late.wav", "theirs");
  auto committed = commit_daw_drag_render(finished, out_.path() / "Late.wav", audio_file_utils::OutputFileName::of("Late.wav"));
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(*committed, out_.path() / "Late 2.wav");
  EXPECT_EQ(testing::read_file(out_.path() / "Late.wav"), "theirs");
  EXPECT_EQ(testing::read_file(*committed), "mine");
  EXPECT_FALSE(fs::exists(finished));
}

TEST_F(DawDragRender, ConfiguredDragFolder) {
  const fs::path picked = out_.path() / "picked" / "drag";
  ASSERT_TRUE(set_daw_drag_directory(" " + picked.string() + " "));
  EXPECT_TRUE(fs::is_directory(picked));
  EXPECT_EQ(configured_daw_drag_directory(), picked);
  DawDragRenderParams p = params();
  p.output_directory = "  ";
  p.reverse = true;
  auto result = render_daw_drag_audio_blocking(p, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->path, (picked / "Door_rev.wav").string());

  testing::write_file(out_.path() / "blocker", "a file");
  auto refused = set_daw_drag_directory((out_.path() / "blocker" / "drag").string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("创建音频传输文件夹失败：")) << refused.error();
  EXPECT_EQ(configured_daw_drag_directory(), picked) << "left as it was";

  ASSERT_TRUE(set_daw_drag_directory(std::nullopt));
  EXPECT_EQ(configured_daw_drag_directory(), path_utils::default_daw_drag_directory());
  EXPECT_TRUE(fs::is_directory(path_utils::default_daw_drag_directory()));
}

TEST_F(DawDragRender, AsynchronousEntryWithoutAPlayingFile) {
  playback_engine::PlaybackManager player;
  DawDragRenderParams p = params();
  auto passthrough = render_daw_drag_audio(player, p);
  ASSERT_TRUE(passthrough) << passthrough.error();
  EXPECT_FALSE(passthrough->rendered);
  EXPECT_EQ(passthrough->path, source_.string());
  p.reverse = true;
  auto rendered = render_daw_drag_audio(player, p);
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_EQ(rendered->path, (out_.path() / "Door_rev.wav").string());
}

// The asynchronous entry while the preview player plays a file (on the fake device): for
// that same file the render is made in one pass from the player's decoded copy, for any
// other file by the file stages. Their samples differ (the file stages store each stage
// at 24 bits), so the result tells which road it took.
class DawDragRenderWhilePlaying : public playback_engine::testing::PlaybackHomeTest {};

TEST_F(DawDragRenderWhilePlaying, ThePlayersOwnFileIsRenderedFromItsDecodedCopy) {
  const fs::path door = dir_.path() / "Door.wav";
  const fs::path other = dir_.path() / "Other.wav";
  write_door(door);
  write_door(other);
  testing::TempDir out;
  DawDragRenderParams p;
  p.path = "  " + door.string() + " ";
  p.region = DawDragRegionDto{.start_time = 0.1, .end_time = 0.4};
  p.channel_indices = std::vector<std::uint64_t>{2, 0};
  p.playback_rate = 1.25;
  p.reverse = true;
  p.output_directory = out.path().string();

  // What each road gives, made by hand.
  const fs::path one_pass = out.path() / "expected-one-pass.wav";
  const auto source = decoded(door);
  const std::uint64_t picked[] = {0, 2};
  ASSERT_TRUE(audio_convert::create_processed_wav_from_decoded(one_pass, source.samples, source.sample_rate, 1.25, 3.0,
                                                               3.0, kChannels, audio_convert::RegionSeconds{0.1, 0.4},
                                                               picked, true, Algo::Varispeed, "linear"));
  auto staged = render_daw_drag_audio_blocking(p, std::nullopt);
  ASSERT_TRUE(staged) << staged.error();
  const auto by_stages = decoded(staged->path);
  const auto by_one_pass = decoded(one_pass);
  ASSERT_NE(by_stages.samples, by_one_pass.samples) << "the two roads must be told apart";
  fs::remove(staged->path);
  fs::remove(one_pass);

  struct Case {
    const char* what;
    fs::path playing;
    const audio_convert::SampleVector* expected;
  };
  const Case cases[] = {
      {"the player holds the file", door, &by_one_pass.samples},
      {"the player holds another file", other, &by_stages.samples},
  };
  for (const Case& c : cases) {
    (void)playback_engine::audio_stop(*manager_);
    auto played = playback_engine::audio_play_with_fast_fx(request(c.playing));
    ASSERT_TRUE(played) << played.error();
    auto rendered = render_daw_drag_audio(*manager_, p);
    ASSERT_TRUE(rendered) << c.what << ": " << rendered.error();
    EXPECT_TRUE(rendered->rendered) << c.what;
    EXPECT_EQ(rendered->file_name, "Door_ch1-ch3_play1250_rev.wav") << c.what;
    const auto got = decoded(rendered->path);
    EXPECT_EQ(got.channels, 2u) << c.what;
    EXPECT_EQ(got.samples, *c.expected) << c.what;
    EXPECT_TRUE(hidden_names(out.path()).empty()) << c.what;
    fs::remove(rendered->path);
  }
}

}  // namespace
}  // namespace quillmar::daw_commands
