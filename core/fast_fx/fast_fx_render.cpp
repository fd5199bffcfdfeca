#include "core/fast_fx/fast_fx_render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "core/audio/audio_file_utils.h"
#include "core/audio/decode.h"
#include "core/audio/wav_writer.h"
#include "core/base/leftover_files.h"
#include "core/base/system_errors.h"
#include "core/runtime/path_utils.h"

namespace quillmar::fast_fx_commands {

using native_fx::NativeFxKind;
using native_fx::NativeFxSpec;

namespace {

constexpr float kEpsilon = 1.1920929e-7f;

// The first configured value of `id` when it is finite.
std::optional<float> finite_param(const NativeFxSpec& spec, std::uint32_t id) {
  for (const auto& p : spec.params) {
    if (p.id == id) return std::isfinite(p.value) ? std::optional(p.value) : std::nullopt;
  }
  return std::nullopt;
}

bool mix_off(const NativeFxSpec& spec, std::uint32_t mix_id) {
  const auto mix = finite_param(spec, mix_id);
  return mix && *mix <= kEpsilon;
}

float tail_of(const NativeFxSpec& spec) {
  switch (spec.kind) {
    case NativeFxKind::PitchShift: {
      const auto semitones = finite_param(spec, 0);
      return semitones && std::fabs(*semitones) > kEpsilon ? 0.25f : 0.0f;
    }
    case NativeFxKind::Doppler: {
      if (mix_off(spec, 2)) return 0.0f;
      const auto speed = finite_param(spec, 0);
      return !speed || std::fabs(*speed) > kEpsilon ? 0.1f : 0.0f;
    }
    case NativeFxKind::Delay: {
      if (mix_off(spec, 2)) return 0.0f;
      const float time = std::clamp(finite_param(spec, 0).value_or(250.0f), 1.0f, 2000.0f) / 1000.0f;
      const float feedback = std::clamp(finite_param(spec, 1).value_or(0.35f), 0.0f, 0.95f);
      // Echoes until the level has fallen by 60 dB.
      const float repeats = feedback <= 0.001f ? 1.0f : std::max(std::ceil(-6.9077554f / std::log(feedback)), 1.0f);
      return std::min(time * repeats, 12.0f);
    }
    case NativeFxKind::Reverb: {
      if (mix_off(spec, 3)) return 0.0f;
      const float decay = std::clamp(finite_param(spec, 0).value_or(3.6595f), 0.45f, 7.0f);
      const float pre_delay = std::clamp(finite_param(spec, 2).value_or(20.0f), 0.0f, 200.0f) / 1000.0f;
      return decay + pre_delay;
    }
    default: return 0.0f;
  }
}

}  // namespace

float fast_fx_tail_seconds(std::span<const NativeFxSpec> specs) {
  float seconds = 0.0f;
  for (const auto& spec : specs) seconds += tail_of(spec);
  return std::min(seconds, kMaxTailSeconds);
}

Result<std::uint64_t> process_fast_fx_offline(audio_convert::SampleVector& samples, std::uint32_t sample_rate,
                                              std::uint16_t channels, std::span<const NativeFxSpec> specs) {
  if (sample_rate == 0 || channels == 0 || samples.size() % channels != 0) {
    return err("内置效果器离线渲染的音频格式无效。");
  }
  const float tail_frames = std::ceil(static_cast<float>(sample_rate) * fast_fx_tail_seconds(specs));
  const auto frames = static_cast<std::uint64_t>(tail_frames);
  if (frames > std::numeric_limits<std::uint64_t>::max() / channels) return err("内置效果器尾音缓冲区过大。");
  const std::uint64_t tail = frames * channels;
  if (tail > 0) {
    try {
      if (tail > samples.max_size() - samples.size()) throw std::bad_alloc();
      samples.reserve(samples.size() + tail);
    } catch (const std::exception&) {
      return err("无法分配内置效果器尾音缓冲区。");
    }
    samples.resize(samples.size() + tail, 0.0f);
  }

  auto chain = native_fx::build_chain(specs, sample_rate, channels);
  if (!chain) return err(std::move(chain.error()));
  const std::size_t block_samples = kOfflineBlockFrames * channels;
  std::uint64_t cleaned = 0;
  for (std::size_t at = 0; at < samples.size(); at += block_samples) {
    std::span<float> block(samples.data() + at, std::min(block_samples, samples.size() - at));
    if (auto done = chain->process_block(block, cleaned); !done) return err(std::string(done.error()));
  }
  return cleaned;
}

Result<FastFxRenderResult> render_fast_fx_audio_file(const std::filesystem::path& source,
                                                     const std::optional<std::filesystem::path>& output_folder,
                                                     const FastFxStateDto& state) {
  if (!state.enabled) return FastFxRenderResult{};
  const auto specs = active_specs(state);
  if (specs.empty()) return FastFxRenderResult{};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) return err("内置效果器渲染源文件不存在。");

  const std::filesystem::path folder = output_folder && !output_folder->empty()
                                           ? *output_folder
                                           : path_utils::default_quillmar_documents_root() / "Transfer";
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(fmt::format("创建内置效果器渲染目录失败：{}", system_errors::error_text(ec)));
  // "_fx" is what tells the processed file from its source: a long name loses stem, never it.
  const audio_file_utils::OutputFileName file_name{audio_file_utils::clean_file_stem(source), "_fx", ".wav"};

  auto decoded = audio_convert::decode_to_f32_interleaved(source);
  if (!decoded) return err(fmt::format("解码内置效果器渲染源失败：{}", decoded.error()));
  auto cleaned = process_fast_fx_offline(decoded->samples, decoded->sample_rate, decoded->channels, specs);
  if (!cleaned) return err(std::move(cleaned.error()));

  // Rendered under a private name, then published by a rename that claims a free name and
  // never replaces one, so a render never hands back (or overwrites) another render's file;
  // what killed renders left hidden in the folder goes first.
  audio_file_utils::remove_output_temporaries_of_ended_writers(folder);
  const std::filesystem::path temp =
      folder / leftover_files::private_file_name(file_name.whole(), audio_file_utils::kFxRenderLabel);
  if (auto written = audio_convert::write_wav(temp, decoded->samples, decoded->sample_rate, decoded->channels);
      !written) {
    std::filesystem::remove(temp, ec);
    return err(fmt::format("写入内置效果器渲染文件失败：{}", written.error()));
  }
  auto published = audio_file_utils::publish_to_unique_destination(temp, folder, file_name);
  if (!published) {
    std::filesystem::remove(temp, ec);
    return err(fmt::format("发布内置效果器渲染文件失败：{}", published.error()));
  }
  return FastFxRenderResult{.path = std::move(*published), .cleaned_samples = *cleaned};
}

}  // namespace quillmar::fast_fx_commands
