#include "core/fast_fx/fast_fx_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "core/audio/decode.h"
#include "core/audio/wav_writer.h"
#include "core/fast_fx/fast_fx_realtime.h"
#include "core/runtime/path_utils.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::fast_fx_commands {
namespace {

using native_fx::FxParam;
using native_fx::NativeFxKind;
using native_fx::NativeFxSpec;

NativeFxSpec spec(NativeFxKind kind, std::vector<FxParam> params = {}) {
  return NativeFxSpec{.slot_id = std::string(native_fx::kind_id(kind)), .params = std::move(params), .enabled = true,
                      .kind = kind};
}

// The state with the given kinds switched on (their defaults but for `values`).
FastFxStateDto state_with(std::vector<std::pair<NativeFxKind, std::vector<FxParam>>> active, bool enabled = true) {
  FastFxStateDto state{.enabled = enabled, .slots = default_slots()};
  for (auto& slot : state.slots) {
    for (const auto& [kind, values] : active) {
      if (slot.kind != kind) continue;
      slot.bypassed = false;
      for (const auto& [id, value] : values) {
        for (auto& p : slot.parameters) {
          if (p.id == id) p.value = value;
        }
      }
    }
  }
  return state;
}

audio_convert::SampleVector noise(std::size_t frames, std::uint16_t channels) {
  audio_convert::SampleVector samples(frames * channels);
  std::uint32_t seed = 7;
  for (auto& v : samples) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.4f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return samples;
}

TEST(FastFxTailTest, SecondsPerActiveSpecCappedAtTwentySeconds) {
  const float nan = std::nanf("");
  struct Case {
    std::string name;
    std::vector<NativeFxSpec> specs;
    float seconds;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0.0f},
      {"no tail kinds", {spec(NativeFxKind::Eq), spec(NativeFxKind::Compressor)}, 0.0f},
      {"delay 500 ms, 0.5", {spec(NativeFxKind::Delay, {{0, 500.0f}, {1, 0.5f}, {2, 0.25f}})}, 5.0f},
      {"delay defaults", {spec(NativeFxKind::Delay)}, 0.25f * 7},
      {"delay mix 0", {spec(NativeFxKind::Delay, {{2, 0.0f}})}, 0.0f},
      {"delay no feedback", {spec(NativeFxKind::Delay, {{0, 400.0f}, {1, 0.0f}})}, 0.4f},
      {"delay long", {spec(NativeFxKind::Delay, {{0, 2000.0f}, {1, 0.95f}})}, 12.0f},
      {"delay nan time", {spec(NativeFxKind::Delay, {{0, nan}, {1, 0.0f}})}, 0.25f},
      {"reverb mix 0", {spec(NativeFxKind::Reverb, {{3, 0.0f}})}, 0.0f},
      {"reverb defaults", {spec(NativeFxKind::Reverb)}, 3.6595f + 0.02f},
      {"pitch 0", {spec(NativeFxKind::PitchShift, {{0, 0.0f}})}, 0.0f},
      {"pitch 3", {spec(NativeFxKind::PitchShift, {{0, 3.0f}})}, 0.25f},
      {"pitch missing", {spec(NativeFxKind::PitchShift)}, 0.0f},
      {"doppler missing speed", {spec(NativeFxKind::Doppler)}, 0.1f},
      {"doppler still", {spec(NativeFxKind::Doppler, {{0, 0.0f}})}, 0.0f},
      {"doppler mix 0", {spec(NativeFxKind::Doppler, {{0, 5.0f}, {2, 0.0f}})}, 0.0f},
      {"largest rack",
       {spec(NativeFxKind::Delay, {{0, 2000.0f}, {1, 0.95f}}), spec(NativeFxKind::Reverb, {{0, 7.0f}, {2, 200.0f}}),
        spec(NativeFxKind::PitchShift, {{0, 12.0f}}), spec(NativeFxKind::Doppler, {{0, 1.0f}})},
       19.55f},
      {"capped",
       {spec(NativeFxKind::Delay, {{0, 2000.0f}, {1, 0.95f}}), spec(NativeFxKind::Delay, {{0, 2000.0f}, {1, 0.95f}})},
       20.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(fast_fx_tail_seconds(c.specs), c.seconds) << c.name;
}

TEST(FastFxOfflineTest, AppendsTheTailFramesAndRejectsBrokenFormats) {
  struct Case {
    std::vector<NativeFxSpec> specs;
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t tail_frames;
  };
  const Case cases[] = {
      {{spec(NativeFxKind::Delay, {{0, 500.0f}, {1, 0.5f}, {2, 0.25f}})}, 48000, 2, 240000},
      {{spec(NativeFxKind::Reverb)}, 48000, 2, 176616},
      {{spec(NativeFxKind::Reverb, {{3, 0.0f}})}, 48000, 1, 0},
  };
  for (const auto& c : cases) {
    auto samples = noise(1000, c.channels);
    ASSERT_TRUE(process_fast_fx_offline(samples, c.rate, c.channels, c.specs));
    EXPECT_EQ(samples.size(), (1000 + c.tail_frames) * c.channels);
  }
  const std::string invalid = "内置效果器离线渲染的音频格式无效。";
  auto odd = noise(3, 1);
  EXPECT_EQ(process_fast_fx_offline(odd, 48000, 2, {}).error(), invalid);
  EXPECT_EQ(process_fast_fx_offline(odd, 0, 1, {}).error(), invalid);
  EXPECT_EQ(process_fast_fx_offline(odd, 48000, 0, {}).error(), invalid);
}

TEST(FastFxOfflineTest, NonFiniteOutputIsWrittenAsZero) {
  audio_convert::SampleVector samples = {std::nanf(""), 0.5f, std::numeric_limits<float>::infinity(), -0.25f};
  ASSERT_TRUE(process_fast_fx_offline(samples, 48000, 2, std::vector{spec(NativeFxKind::Gain)}));
  EXPECT_EQ(samples, (audio_convert::SampleVector{0.0f, 0.5f, 0.0f, -0.25f}));
}

// The realtime rack in 512-frame blocks over the input with the tail's silence appended.
std::vector<float> realtime_run(const FastFxStateDto& state, const audio_convert::SampleVector& source,
                                std::size_t total) {
  FastFxRealtimeState realtime;
  realtime.set_from_state(state);
  EXPECT_TRUE(realtime.prepare_output(48000, 2));
  std::vector<float> live(source.begin(), source.end());
  live.resize(total, 0.0f);
  for (std::size_t at = 0; at < live.size(); at += 512 * 2) {
    std::span<float> block(live.data() + at, std::min<std::size_t>(512 * 2, live.size() - at));
    realtime.process_output_block(block, 48000, 2);
  }
  EXPECT_EQ(realtime.metrics().panics, 0u);
  EXPECT_EQ(realtime.status()->last_error, std::nullopt);
  for (float& x : live) x = std::isfinite(x) ? x : 0.0f;
  return live;
}

// The offline render in 8,192-frame blocks gives the samples the realtime rack plays, tail
// included: each kind alone, then all together. The pitch shift is the exception: its
// stretch engine's output depends on how its input is cut into blocks.
TEST(FastFxOfflineTest, EqualsTheRealtimeChainRunBlockByBlock) {
  const std::vector<std::pair<NativeFxKind, std::vector<FxParam>>> active = {
      {NativeFxKind::StereoPan, {{0, -0.5f}}}, {NativeFxKind::Eq, {{3, 6.0f}}}, {NativeFxKind::Saturator, {{0, 3.0f}}},
      {NativeFxKind::Distortion, {}}, {NativeFxKind::RingMod, {}},   {NativeFxKind::Chopper, {}},
      {NativeFxKind::Flanger, {}},   {NativeFxKind::Vibrato, {}},    {NativeFxKind::Phaser, {}},
      {NativeFxKind::BassEnhancer, {}}, {NativeFxKind::Downgrade, {}}, {NativeFxKind::Exciter, {}},
      {NativeFxKind::Compressor, {}}, {NativeFxKind::Limiter, {}},   {NativeFxKind::TransientShaper, {}},
      {NativeFxKind::Doppler, {}},   {NativeFxKind::Delay, {{0, 40.0f}}}, {NativeFxKind::Reverb, {{0, 0.5f}}},
  };
  const auto source = noise(20000, 2);
  for (std::size_t only = 0; only <= active.size(); ++only) {
    const FastFxStateDto state = only < active.size() ? state_with({active[only]}) : state_with(active);
    const std::string label(only < active.size() ? native_fx::kind_id(active[only].first) : "all");
    auto offline = source;
    ASSERT_TRUE(process_fast_fx_offline(offline, 48000, 2, active_specs(state))) << label;
    const auto live = realtime_run(state, source, offline.size());
    const auto differs = std::mismatch(live.begin(), live.end(), offline.begin());
    EXPECT_EQ(differs.first, live.end()) << label << ": first difference at sample " << (differs.first - live.begin());
  }
}

class FastFxRenderTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = dir_.path() / "out"; }

  std::filesystem::path write_source(const std::string& name, std::size_t frames = 4800) {
    const auto path = dir_.path() / name;
    const auto samples = noise(frames, 2);
    EXPECT_TRUE(audio_convert::write_wav(path, samples, 48000, 2));
    return path;
  }

  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  quillmar::testing::TempDir dir_;
  std::filesystem::path folder_;
};

TEST_F(FastFxRenderTest, NothingToRenderWritesNothing) {
  const auto source = write_source("clip.wav");
  const FastFxStateDto cases[] = {state_with({}), state_with({{NativeFxKind::Delay, {}}}, false)};
  for (const auto& state : cases) {
    auto rendered = render_fast_fx_audio_file(source, folder_, state);
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(*rendered, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder_));
  }
}

TEST_F(FastFxRenderTest, RendersTheSourceWithItsTailUnderFreeNames) {
  const auto source = write_source("clip.wav");
  const auto state = state_with({{NativeFxKind::Delay, {{0, 100.0f}, {1, 0.0f}}}});
  auto first = render_fast_fx_audio_file(source, folder_, state);
  auto second = render_fast_fx_audio_file(source, folder_, state);
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  ASSERT_TRUE(second && *second) << (second ? "" : second.error());
  EXPECT_EQ(**first, folder_ / "clip_fx.wav");
  EXPECT_EQ(**second, folder_ / "clip_fx 2.wav");
  EXPECT_EQ(listing(), (std::vector<std::string>{"clip_fx 2.wav", "clip_fx.wav"}));

  auto decoded = audio_convert::decode_to_f32_interleaved(**first);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->sample_rate, 48000u);
  EXPECT_EQ(decoded->channels, 2u);
  EXPECT_EQ(decoded->samples.size(), (4800u + 4800u) * 2);  // 100 ms of echo tail

  const auto blank = write_source("   .wav");
  auto named = render_fast_fx_audio_file(blank, folder_, state);
  ASSERT_TRUE(named && *named);
  EXPECT_EQ((*named)->filename(), "Quillmar Audio_fx.wav");
}

TEST_F(FastFxRenderTest, DefaultFolderIsTransferInTheDocumentsRoot) {
  const auto source = write_source("kick.aif.wav");
  auto rendered = render_fast_fx_audio_file(source, std::filesystem::path(), state_with({{NativeFxKind::Eq, {}}}));
  ASSERT_TRUE(rendered && *rendered) << (rendered ? "" : rendered.error());
  EXPECT_EQ(**rendered, path_utils::default_quillmar_documents_root() / "Transfer" / "kick.aif_fx.wav");
  std::filesystem::remove(**rendered);
}

TEST_F(FastFxRenderTest, FailuresLeaveNoFileBehind) {
  const auto state = state_with({{NativeFxKind::Eq, {}}});
  EXPECT_EQ(render_fast_fx_audio_file(dir_.path() / "missing.wav", folder_, state).error(),
            "内置效果器渲染源文件不存在。");

  const auto garbage = dir_.path() / "garbage.wav";
  {
    std::ofstream out(garbage);
    out << "not audio at all";
  }
  auto broken = render_fast_fx_audio_file(garbage, folder_, state);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("解码内置效果器渲染源失败：")) << broken.error();

  // A file without samples.
  const auto empty = dir_.path() / "empty.wav";
  namespace af = quillmar::testing::audio_files;
  af::write_bytes(empty, af::riff({af::chunk("fmt ", af::fmt_body(3, 2, 48000, 32)), af::chunk("data", {})}));
  auto nothing = render_fast_fx_audio_file(empty, folder_, state);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "解码内置效果器渲染源失败：音频文件没有可写入的采样数据。");
  EXPECT_EQ(listing(), std::vector<std::string>{});

  const auto blocked = dir_.path() / "file-not-folder";
  { std::ofstream out(blocked); }
  auto no_folder = render_fast_fx_audio_file(write_source("clip.wav"), blocked / "sub", state);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("创建内置效果器渲染目录失败：")) << no_folder.error();
}

}  // namespace
}  // namespace quillmar::fast_fx_commands
