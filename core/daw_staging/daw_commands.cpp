#include "core/daw_staging/daw_commands.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/audio/audio_file_utils.h"
#include "core/audio/decode.h"
#include "core/audio/renders.h"
#include "core/base/json_kind.h"
#include "core/base/system_errors.h"
#include "core/base/json_records.h"
#include "core/base/leftover_files.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/audio_file_rules.h"
#include "core/runtime/path_utils.h"

namespace quillmar::daw_commands {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::uint64_t kMaxChannelIndex = 512;
constexpr double kDefaultFadeMs = 3.0;

std::string path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

struct DragFolder {
  std::shared_mutex lock;
  std::optional<fs::path> folder;
};

DragFolder& drag_folder() {
  static DragFolder instance;
  return instance;
}

std::string_view algorithm_tag(PlaybackStretchAlgorithm algorithm) {
  switch (algorithm) {
    case PlaybackStretchAlgorithm::Varispeed: return "";
    case PlaybackStretchAlgorithm::PitchPreserving: return "pitch";
    case PlaybackStretchAlgorithm::QuillmarPv: return "quillmar-pv";
    case PlaybackStretchAlgorithm::QuillmarWsola: return "quillmar-wsola";
  }
  return "";
}

// The request with its defaults and rules applied.
struct Plan {
  fs::path source;
  std::optional<audio_convert::RegionSeconds> region;
  std::vector<std::uint64_t> channels;
  double speed = 1.0;
  bool speed_changed = false;
  bool reverse = false;
};

Plan plan_of(const DawDragRenderParams& params) {
  Plan plan;
  plan.source = fs::path(text::trimmed(params.path));
  if (params.region && params.region->is_usable()) {
    plan.region = audio_convert::RegionSeconds{params.region->start_time, params.region->end_time};
  }
  if (params.channel_indices) {
    for (std::uint64_t c : *params.channel_indices) {
      if (c < kMaxChannelIndex) plan.channels.push_back(c);
    }
    std::sort(plan.channels.begin(), plan.channels.end());
    plan.channels.erase(std::unique(plan.channels.begin(), plan.channels.end()), plan.channels.end());
  }
  const double rate = params.playback_rate.value_or(1.0);
  if (std::isfinite(rate) && rate >= audio_convert::kMinPlaybackModSpeed && rate <= audio_convert::kMaxPlaybackModSpeed) {
    plan.speed = rate;
  }
  plan.speed_changed = std::abs(plan.speed - 1.0) > audio_convert::kUnitySpeedTolerance;
  if (!plan.speed_changed) plan.speed = 1.0;
  plan.reverse = params.reverse.value_or(false);
  return plan;
}

bool renders(const Plan& plan) { return plan.speed_changed || !plan.channels.empty() || plan.region || plan.reverse; }

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> output_folder_of(const DawDragRenderParams& params) {
  if (params.output_directory) {
    std::string trimmed = text::trimmed(*params.output_directory);
    if (!trimmed.empty()) return fs::path(std::move(trimmed));
  }
  return configured_daw_drag_directory();
}

}  // namespace

bool DawDragRegionDto::is_usable() const {
  return std::isfinite(start_time) && std::isfinite(end_time) && end_time > start_time;
}

Result<DawDragRegionDto> daw_drag_region_from_json(std::string_view json_text) {
  auto value = text::parse_json_record(json_text);
  if (!value) return err(value.error());
  return daw_drag_region_from_value(*value);
}

Result<DawDragRegionDto> daw_drag_region_from_value(const json& value) {
  static constexpr std::array<std::string_view, 2> kKeys = {"startTime", "endTime"};
  auto fields = text::record_fields(value, kKeys, "DawDragRegionDto");
  if (!fields) return err(fields.error());
  DawDragRegionDto region;
  std::array<double*, 2> targets = {&region.start_time, &region.end_time};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const json& field = *(*fields)[i];
    if (field.is_null() && value.is_object()) return err(fmt::format("missing field `{}`", kKeys[i]));
    if (!field.is_number()) return err(fmt::format("invalid type: {}, expected f64", text::json_kind(field)));
    *targets[i] = field.get<double>();
  }
  return region;
}

nlohmann::ordered_json to_json_value(const DawDragAudioDto& audio) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = audio.path;
  out["fileName"] = audio.file_name;
  out["rendered"] = audio.rendered;
  return out;
}

Result<DawDragAudioDto> daw_drag_audio_from_json(std::string_view json_text) {
  auto value = text::parse_json_record(json_text);
  if (!value) return err(value.error());
  static constexpr std::array<std::string_view, 3> kKeys = {"path", "fileName", "rendered"};
  auto fields = text::record_fields(*value, kKeys, "DawDragAudioDto");
  if (!fields) return err(fields.error());
  DawDragAudioDto audio;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const json& field = *(*fields)[i];
    if (field.is_null()) return err(fmt::format("missing field `{}`", kKeys[i]));
    const bool fits = i < 2 ? field.is_string() : field.is_boolean();
    if (!fits) return err(fmt::format("invalid type: {}, expected {}", text::json_kind(field), i < 2 ? "a string" : "a boolean"));
  }
  audio.path = (*fields)[0]->get<std::string>();
  audio.file_name = (*fields)[1]->get<std::string>();
  audio.rendered = (*fields)[2]->get<bool>();
  return audio;
}

Result<void> set_daw_drag_directory(std::optional<std::string_view> folder) {
  std::string trimmed = folder ? text::trimmed(*folder) : std::string();
  const fs::path chosen = trimmed.empty() ? path_utils::default_daw_drag_directory() : fs::path(trimmed);
  std::error_code ec;
  fs::create_directories(chosen, ec);
  if (ec) return err(fmt::format("创建音频传输文件夹失败：{}", system_errors::error_text(ec)));
  DragFolder& shared = drag_folder();
  std::unique_lock lock(shared.lock);
  shared.folder = chosen;
  return ok();
}

std::optional<fs::path> configured_daw_drag_directory() {
  DragFolder& shared = drag_folder();
  std::shared_lock lock(shared.lock);
  return shared.folder;
}

fs::path daw_drag_temp_directory() { return path_utils::quillmar_temp_subdir("quillmar_daw_drag"); }

audio_file_utils::OutputFileName daw_drag_output_name(const fs::path& source, std::span<const std::uint64_t> channels,
                                                      bool reverse, double speed, PlaybackStretchAlgorithm algorithm) {
  std::vector<std::string> parts;
  if (!channels.empty()) {
    std::string part = "ch";
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (i > 0) part += "-ch";
      part += std::to_string(channels[i] + 1);
    }
    parts.push_back(std::move(part));
  }
  if (std::abs(speed - 1.0) > audio_convert::kUnitySpeedTolerance) {
    parts.push_back(fmt::format("play{}", std::llround(speed * 1000.0)));
    if (const std::string_view tag = algorithm_tag(algorithm); !tag.empty()) parts.emplace_back(tag);
  }
  if (reverse) parts.emplace_back("rev");
  std::string suffix = parts.empty() ? std::string() : fmt::format("_{}", fmt::join(parts, "_"));
  return {audio_file_utils::clean_file_stem(source), std::move(suffix), ".wav"};
}

std::string daw_drag_file_name(const fs::path& source, std::span<const std::uint64_t> channels, bool reverse,
                               double speed, PlaybackStretchAlgorithm algorithm) {
  return daw_drag_output_name(source, channels, reverse, speed, algorithm).whole();
}

fs::path next_pipeline_output(const fs::path& output, bool intermediate, std::string_view label) {
  if (!intermediate) return output;
  return output.parent_path() /
         leftover_files::private_file_name(fmt::format("{}.wav", label), audio_file_utils::kDragRenderLabel);
}

Result<void> render_daw_drag_pipeline(const fs::path& source, const fs::path& output, const PipelineSettings& settings,
                                      std::vector<fs::path>& intermediates) {
  const bool playback = std::abs(settings.speed - 1.0) > audio_convert::kUnitySpeedTolerance || settings.reverse;
  const bool channels = !settings.channels.empty();
  fs::path current = source;
  if (settings.region) {
    const fs::path stage = next_pipeline_output(output, channels || playback, "region");
    auto made = audio_convert::create_region_wav(current, stage, settings.fade_curve, settings.region->start,
                                                 settings.region->end, settings.fade_in_ms, settings.fade_out_ms);
    if (!made) return err(fmt::format("渲染 DAW 拖拽选区失败：{}", made.error()));
    if (stage != output) intermediates.push_back(stage);
    current = stage;
  }
  if (channels) {
    const fs::path stage = next_pipeline_output(output, playback, "channels");
    auto made = audio_convert::create_channel_subset_wav(current, stage, settings.channels);
    if (!made) return err(fmt::format("渲染 DAW 拖拽声道失败：{}", made.error()));
    if (stage != output) intermediates.push_back(stage);
    current = stage;
  }
  if (playback) {
    auto made =
        audio_convert::create_playback_mod_wav(current, output, settings.reverse, settings.speed, settings.algorithm);
    if (!made) return err(fmt::format("渲染 DAW 拖拽播放处理失败：{}", made.error()));
  }
  return ok();
}

Result<fs::path> commit_daw_drag_render(const fs::path& finished, const fs::path& final_path,
                                        const audio_file_utils::OutputFileName& visible_name) {
  std::error_code moved = path_utils::rename_no_replace(finished, final_path);
  if (!moved) return final_path;
  if (moved == std::errc::file_exists) {
    auto published = audio_file_utils::publish_to_unique_destination(finished, final_path.parent_path(), visible_name);
    if (published) return *published;
    remove_quietly(finished);
    return err(fmt::format("写入 DAW 拖拽缓存失败：{}", published.error()));
  }
  remove_quietly(finished);
  return err(fmt::format("写入 DAW 拖拽缓存失败：{}", system_errors::error_text(moved)));
}

Result<DawDragAudioDto> render_daw_drag_audio_blocking(
    const DawDragRenderParams& params, const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot) {
  const Plan plan = plan_of(params);
  if (!is_existing_file(plan.source)) return err("请选择一个有效音频文件。");
  if (!renders(plan)) {
    std::string name = plan.source.filename().native();
    if (!utf8::is_valid(name) || text::trim_unicode_white_space(name).empty()) name = "Quillmar Audio";
    return DawDragAudioDto{path_text(plan.source), std::move(name), false};
  }
  if (!import_commands::is_supported_audio(plan.source)) return err("当前文件格式暂不支持渲染拖出。");
  auto parsed = audio_convert::parse_playback_stretch_algorithm(
      params.stretch_algorithm ? std::optional<std::string_view>(*params.stretch_algorithm) : std::nullopt);
  if (!parsed) return err(parsed.error());
  const PlaybackStretchAlgorithm algorithm = plan.speed_changed ? *parsed : PlaybackStretchAlgorithm::Varispeed;

  const fs::path folder = output_folder_of(params).value_or(path_utils::default_daw_drag_directory());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("创建 DAW 拖拽缓存失败：{}", system_errors::error_text(ec)));

  const audio_file_utils::OutputFileName visible =
      daw_drag_output_name(plan.source, plan.channels, plan.reverse, plan.speed, algorithm);
  auto free_final = audio_file_utils::unique_destination_path(folder, visible);
  if (!free_final) return err(fmt::format("写入 DAW 拖拽缓存失败：{}", free_final.error()));
  // What killed renders left in this folder goes before this one adds its own.
  audio_file_utils::remove_output_temporaries_of_ended_writers(folder);
  const fs::path final_path = std::move(*free_final);
  const fs::path hidden =
      folder / leftover_files::private_file_name(final_path.filename().native(), audio_file_utils::kDragRenderLabel);
  const auto finish = [&](const fs::path& rendered) -> Result<DawDragAudioDto> {
    auto committed = commit_daw_drag_render(rendered, final_path, visible);
    if (!committed) return err(committed.error());
    std::string name = committed->filename().native();
    if (!utf8::is_valid(name)) name = visible.whole();
    return DawDragAudioDto{path_text(*committed), std::move(name), true};
  };

  const double fade_in = params.fade_in_ms.value_or(kDefaultFadeMs);
  const double fade_out = params.fade_out_ms.value_or(kDefaultFadeMs);
  const std::string curve = params.fade_curve.value_or("linear");
  // A sound past the limit is not copied and processed in memory once more.
  const bool snapshot_fits = snapshot && snapshot->samples &&
                             snapshot->samples->size() <= kMaxSnapshotRenderBytes / sizeof(float);
  if (snapshot_fits) {
    auto made = audio_convert::create_processed_wav_from_decoded(
        hidden, std::span<const float>(snapshot->samples->data(), snapshot->samples->size()), snapshot->sample_rate,
        plan.speed, fade_in, fade_out, snapshot->channels, plan.region, plan.channels, plan.reverse, algorithm, curve);
    if (made) return finish(hidden);
    remove_quietly(hidden);
    log::write_stderr(fmt::format("[Quillmar][daw_drag] decoded playback render failed, falling back: {}", made.error()));
  }

  std::vector<fs::path> intermediates;
  auto made = render_daw_drag_pipeline(plan.source, hidden,
                                       PipelineSettings{.region = plan.region,
                                                        .speed = plan.speed,
                                                        .fade_in_ms = fade_in,
                                                        .fade_out_ms = fade_out,
                                                        .channels = plan.channels,
                                                        .reverse = plan.reverse,
                                                        .algorithm = algorithm,
                                                        .fade_curve = curve},
                                       intermediates);
  for (const fs::path& intermediate : intermediates) remove_quietly(intermediate);
  if (!made) {
    remove_quietly(hidden);
    return err(made.error());
  }
  return finish(hidden);
}

Result<DawDragAudioDto> render_daw_drag_audio(playback_engine::PlaybackManager& player, DawDragRenderParams params) {
  params.path = text::trimmed(params.path);
  if (!params.fade_in_ms) params.fade_in_ms = kDefaultFadeMs;
  if (!params.fade_out_ms) params.fade_out_ms = kDefaultFadeMs;
  if (!params.fade_curve) params.fade_curve = "linear";
  if (!params.stretch_algorithm) params.stretch_algorithm = "varispeed";
  const Plan plan = plan_of(params);
  std::optional<playback_engine::PlaybackDecodedSnapshot> snapshot;
  // The player decodes the whole file for its copy: only worth it for a render, and only
  // for a sound whose samples stay within the limit (the header says, before decoding).
  if (renders(plan) && is_existing_file(plan.source)) {
    auto header = audio_convert::probe_audio_header(plan.source);
    const bool fits = header && header->frames > 0 && header->channels > 0 &&
                      header->frames <= kMaxSnapshotRenderBytes / (sizeof(float) * header->channels);
    if (fits) {
      auto held = playback_engine::decoded_snapshot_for_path(player, plan.source);
      if (!held) return err(held.error());
      snapshot = std::move(*held);
    }
  }
  return app_runtime::async_runtime::spawn_blocking([&] { return render_daw_drag_audio_blocking(params, snapshot); })
      .await_result();
}

}  // namespace quillmar::daw_commands
