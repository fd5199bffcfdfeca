#include "core/fast_fx/fast_fx_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>

#include "core/audio/decode.h"
#include "core/audio/wav_writer.h"
#include "core/base/utf8.h"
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

TEST(FastFxOfflineTest, NonFiniteSamplesAreWrittenAsZeroAndCounted) {
  const float inf = std::numeric_limits<float>::infinity();
  audio_convert::SampleVector samples = {std::nanf(""), 0.5f, inf, -0.25f, -inf, 0.125f};
  auto cleaned = process_fast_fx_offline(samples, 48000, 2, std::vector{spec(NativeFxKind::Gain)});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, 3u);
  EXPECT_EQ(samples, (audio_convert::SampleVector{0.0f, 0.5f, 0.0f, -0.25f, 0.0f, 0.125f}));

  // A sample no sound reaches is held at +36 dBFS before the nodes (where a gain of 4 would
  // have overflowed it to infinity) and counts too.
  audio_convert::SampleVector loud = {3e38f, 0.5f};
  cleaned = process_fast_fx_offline(loud, 48000, 2, std::vector{spec(NativeFxKind::Gain, {{0, 4.0f}})});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, 1u);
  EXPECT_EQ(loud, (audio_convert::SampleVector{256.0f, 2.0f}));
}

// Settings under which each kind changes the sound (a few defaults leave it as it is).
std::vector<FxParam> audible_params(NativeFxKind kind) {
  switch (kind) {
    case NativeFxKind::PitchShift: return {{0, 3.0f}};
    case NativeFxKind::Eq3: return {{2, 6.0f}};
    case NativeFxKind::Gain: return {{0, 0.5f}};
    case NativeFxKind::StereoPan: return {{0, -0.5f}};
    default: return {};
  }
}

// Interleaved stereo 440 Hz at `amplitude`.
audio_convert::SampleVector stereo_sine(std::size_t frames, float amplitude) {
  audio_convert::SampleVector samples(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    samples[2 * f] = samples[2 * f + 1] =
        amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * double(f) / 48000));
  }
  return samples;
}

// Interleaved stereo 440 Hz at half scale, with one NaN on the left at `nan_frame`.
audio_convert::SampleVector sine_with_nan(std::size_t frames, std::size_t nan_frame) {
  auto samples = stereo_sine(frames, 0.5f);
  samples[2 * nan_frame] = std::nanf("");
  return samples;
}

// The root mean square of one channel of interleaved stereo over frames [first, last).
double channel_rms(std::span<const float> samples, std::size_t channel, std::size_t first, std::size_t last) {
  double sum = 0.0;
  for (std::size_t f = first; f < last; ++f) sum += double(samples[2 * f + channel]) * samples[2 * f + channel];
  return std::sqrt(sum / double(last - first));
}

// One NaN in a float source used to stay in filter and feedback memories for good, and the
// render came out silent from there on while reporting success.
TEST(FastFxOfflineTest, OneNaNSampleIsCleanedAndCountedAndNoKindFallsSilent) {
  constexpr std::size_t kFrames = 24000;
  for (std::size_t k = 0; k < native_fx::kNativeFxKindCount; ++k) {
    const auto kind = static_cast<NativeFxKind>(k);
    const std::string label(native_fx::kind_id(kind));
    auto samples = sine_with_nan(kFrames, 100);
    auto cleaned = process_fast_fx_offline(samples, 48000, 2, std::vector{spec(kind, audible_params(kind))});
    ASSERT_TRUE(cleaned) << label << ": " << cleaned.error();
    EXPECT_EQ(*cleaned, 1u) << label;
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); })) << label;
    for (std::size_t channel = 0; channel < 2; ++channel) {
      EXPECT_GT(channel_rms(samples, channel, kFrames / 2, kFrames), 0.01) << label << " channel " << channel;
    }
  }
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
    EXPECT_EQ(*rendered, FastFxRenderResult{});
    EXPECT_FALSE(std::filesystem::exists(folder_));
  }
}

TEST_F(FastFxRenderTest, RendersTheSourceWithItsTailUnderFreeNames) {
  const auto source = write_source("clip.wav");
  const auto state = state_with({{NativeFxKind::Delay, {{0, 100.0f}, {1, 0.0f}}}});
  auto first = render_fast_fx_audio_file(source, folder_, state);
  auto second = render_fast_fx_audio_file(source, folder_, state);
  ASSERT_TRUE(first && first->path) << (first ? "" : first.error());
  ASSERT_TRUE(second && second->path) << (second ? "" : second.error());
  EXPECT_EQ(*first->path, folder_ / "clip_fx.wav");
  EXPECT_EQ(*second->path, folder_ / "clip_fx 2.wav");
  EXPECT_EQ(first->cleaned_samples, 0u);
  EXPECT_EQ(listing(), (std::vector<std::string>{"clip_fx 2.wav", "clip_fx.wav"}));

  auto decoded = audio_convert::decode_to_f32_interleaved(*first->path);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->sample_rate, 48000u);
  EXPECT_EQ(decoded->channels, 2u);
  EXPECT_EQ(decoded->samples.size(), (4800u + 4800u) * 2);  // 100 ms of echo tail

  const auto blank = write_source("   .wav");
  auto named = render_fast_fx_audio_file(blank, folder_, state);
  ASSERT_TRUE(named && named->path);
  EXPECT_EQ(named->path->filename(), "Quillmar Audio_fx.wav");
}

// "_fx" is what tells the processed file from its source: it became "_f", or went, on long
// names. The stem is cut instead, never inside a character, for the name and its numbers.
TEST_F(FastFxRenderTest, ALongNameKeepsItsFxSuffix) {
  const auto state = state_with({{NativeFxKind::Eq, {}}});
  std::string cjk;
  for (int i = 0; i < 83; ++i) cjk += "\xe9\x9b\xa8";  // 249 bytes, + ".wav": 253
  for (const std::string& stem : {std::string(249, 'a'), std::string(251, 'b'), cjk}) {
    const auto source = write_source(stem + ".wav", 480);
    for (const char* number : {"", " 2"}) {
      auto rendered = render_fast_fx_audio_file(source, folder_, state);
      ASSERT_TRUE(rendered && rendered->path) << (rendered ? "" : rendered.error());
      const std::string name = rendered->path->filename().native();
      EXPECT_TRUE(name.ends_with(std::string("_fx") + number + ".wav")) << name;
      EXPECT_LE(name.size(), 255u);
      EXPECT_TRUE(utf8::is_valid(name)) << name;
      EXPECT_NE(name, source.filename().native());
    }
  }
}

TEST_F(FastFxRenderTest, AFloatSourceWithANaNRendersWholeAndSaysWhatItCleaned) {
  namespace af = quillmar::testing::audio_files;
  const auto samples = sine_with_nan(48000, 200);
  std::string data(samples.size() * sizeof(float), '\0');
  std::memcpy(data.data(), samples.data(), data.size());
  const auto source = dir_.path() / "float.wav";
  af::write_bytes(source, af::riff({af::chunk("fmt ", af::fmt_body(3, 2, 48000, 32)), af::chunk("data", data)}));

  auto rendered = render_fast_fx_audio_file(source, folder_, state_with({{NativeFxKind::Eq, {}}}));
  ASSERT_TRUE(rendered && rendered->path) << (rendered ? "" : rendered.error());
  EXPECT_EQ(rendered->cleaned_samples, 1u);
  auto decoded = audio_convert::decode_to_f32_interleaved(*rendered->path);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->samples.size(), samples.size());
  const auto zeros = std::count(decoded->samples.begin() + 2 * 1000, decoded->samples.end(), 0.0f);
  EXPECT_LT(zeros, 100) << "exact zeros after the bad sample";
  for (std::size_t channel = 0; channel < 2; ++channel) {
    EXPECT_GT(channel_rms(decoded->samples, channel, 24000, 48000), 0.1) << "channel " << channel;
  }
}

// One 1e30 sample in a float source kept a reverb render at full scale for seconds, and the
// render said it had cleaned nothing.
TEST_F(FastFxRenderTest, AFloatSourceWithAHugeSampleFallsUnderFullScaleAndSaysWhatItCleaned) {
  namespace af = quillmar::testing::audio_files;
  constexpr std::size_t kFrames = 96000;
  constexpr std::size_t kSpike = 4800;
  for (const auto kind : {NativeFxKind::Delay, NativeFxKind::Reverb}) {
    const std::string label(native_fx::kind_id(kind));
    auto samples = stereo_sine(kFrames, 0.25f);
    samples[2 * kSpike + 1] = 1e30f;
    std::string data(samples.size() * sizeof(float), '\0');
    std::memcpy(data.data(), samples.data(), data.size());
    const auto source = dir_.path() / (label + ".wav");
    af::write_bytes(source, af::riff({af::chunk("fmt ", af::fmt_body(3, 2, 48000, 32)), af::chunk("data", data)}));

    auto rendered = render_fast_fx_audio_file(source, folder_, state_with({{kind, {}}}));
    ASSERT_TRUE(rendered && rendered->path) << label << ": " << (rendered ? "" : rendered.error());
    EXPECT_EQ(rendered->cleaned_samples, 1u) << label;
    auto decoded = audio_convert::decode_to_f32_interleaved(*rendered->path);
    ASSERT_TRUE(decoded) << label << ": " << decoded.error();
    float peak = 0.0f;
    for (std::size_t i = 2 * (kSpike + 72000); i < decoded->samples.size(); ++i) {
      peak = std::max(peak, std::fabs(decoded->samples[i]));
    }
    EXPECT_LT(peak, 0.99f) << label << ": full scale 1.5 s after the sample";
    EXPECT_GT(channel_rms(decoded->samples, 0, kSpike + 72000, kFrames), 0.1) << label;
  }
}

TEST_F(FastFxRenderTest, DefaultFolderIsTransferInTheDocumentsRoot) {
  const auto source = write_source("kick.aif.wav");
  auto rendered = render_fast_fx_audio_file(source, std::filesystem::path(), state_with({{NativeFxKind::Eq, {}}}));
  ASSERT_TRUE(rendered && rendered->path) << (rendered ? "" : rendered.error());
  EXPECT_EQ(*rendered->path, path_utils::default_quillmar_documents_root() / "Transfer" / "kick.aif_fx.wav");
  std::filesystem::remove(*rendered->path);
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
