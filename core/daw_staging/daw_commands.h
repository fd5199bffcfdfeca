#pragma once
// The file a drag or a transfer hands over: the source as it is when nothing was changed,
// else a render of the player's region (with short fades), channels, speed and reverse,
// named after what changed ("Door_ch1-ch2_play2000_pitch_rev.wav") in the drag folder.
//
// A render is written under a private hidden name of its own in the output folder
// (leftover_files::private_file_name with the label "drag"), synced, and committed by a
// rename that never replaces an existing file: a visible name taken meanwhile, by an
// overlapping render of the same sound for example, passes to the next free one, so both
// renders survive. What renders killed before left hidden in the folder goes before each
// render (and at the window's start, daw_export::remove_output_leftovers).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/audio/audio_file_utils.h"
#include "core/audio/playback_mod.h"
#include "core/base/result.h"
#include "core/playback/playback_manager.h"

namespace quillmar::daw_commands {

using audio_convert::PlaybackStretchAlgorithm;

// A time region of the source, in seconds.
struct DawDragRegionDto {
  double start_time = 0.0;
  double end_time = 0.0;
  // Both bounds finite and the end after the start; any other region counts as absent.
  bool is_usable() const;
  bool operator==(const DawDragRegionDto&) const = default;
};

// {"startTime", "endTime"} in any order (unknown keys skipped, a key given twice refused)
// or an array of two numbers.
Result<DawDragRegionDto> daw_drag_region_from_json(std::string_view json_text);
// The same for a value already parsed, such as the region inside a transfer's options.
Result<DawDragRegionDto> daw_drag_region_from_value(const nlohmann::json& value);

// What is handed over.
struct DawDragAudioDto {
  std::string path;       // UTF-8 form of the path, invalid sequences replaced
  std::string file_name;  // its visible name
  bool rendered = false;  // false: the source itself, nothing written
  bool operator==(const DawDragAudioDto&) const = default;
};

// {"path", "fileName", "rendered"} in that order.
nlohmann::ordered_json to_json_value(const DawDragAudioDto& audio);
Result<DawDragAudioDto> daw_drag_audio_from_json(std::string_view json_text);

// One render request; every optional member has the default given beside it.
struct DawDragRenderParams {
  std::string path;                                      // required; surrounding white space ignored
  std::optional<DawDragRegionDto> region;                // none
  std::optional<std::vector<std::uint64_t>> channel_indices;  // none: every channel
  std::optional<double> playback_rate;                   // 1.0
  std::optional<bool> reverse;                           // false
  std::optional<std::string> stretch_algorithm;          // "varispeed"
  std::optional<double> fade_in_ms;                      // 3.0
  std::optional<double> fade_out_ms;                     // 3.0
  std::optional<std::string> fade_curve;                 // "linear"
  std::optional<std::string> output_directory;           // the configured drag folder
};

// The one-pass render from the player's samples is taken only up to this decoded size;
// a larger sound takes the file renders, which never hold it whole.
inline constexpr std::uint64_t kMaxSnapshotRenderBytes = std::uint64_t{1} << 30;

// For the drag and the Pro Tools route: asks the player for its decoded copy of the same
// file (only when it holds that file, a render is needed and the header puts the decoded
// size within kMaxSnapshotRenderBytes), then renders as the blocking entry does. The
// player's decode error ends it with that text.
Result<DawDragAudioDto> render_daw_drag_audio(playback_engine::PlaybackManager& player, DawDragRenderParams params);

// The render itself, with the caller's own snapshot (or none): "请选择一个有效音频文件。",
// "当前文件格式暂不支持渲染拖出。", "unsupported playback stretch algorithm: {}",
// "创建 DAW 拖拽缓存失败：{}", a stage's text, "写入 DAW 拖拽缓存失败：{}". A failed render
// from the snapshot writes one diagnostic line and takes the file renders instead.
Result<DawDragAudioDto> render_daw_drag_audio_blocking(
    const DawDragRenderParams& params, const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot);

// The process-wide drag folder: the text trimmed, or the default drag folder for a blank
// one, created with its parents ("创建音频传输文件夹失败：{}", the folder then unchanged).
Result<void> set_daw_drag_directory(std::optional<std::string_view> folder);
// The folder last set, or nothing before the first set.
std::optional<std::filesystem::path> configured_daw_drag_directory();
// documents root / "Temp" / "quillmar_daw_drag" (not created).
std::filesystem::path daw_drag_temp_directory();

// The visible name: the cleaned source stem, then "chN-…" for the channels (one-based),
// "play{speed × 1000}" and the algorithm's tag for a changed speed, "rev" for reverse, as
// the suffix a shortened name keeps.
audio_file_utils::OutputFileName daw_drag_output_name(const std::filesystem::path& source,
                                                      std::span<const std::uint64_t> channels, bool reverse,
                                                      double speed, PlaybackStretchAlgorithm algorithm);
// The same name whole.
std::string daw_drag_file_name(const std::filesystem::path& source, std::span<const std::uint64_t> channels,
                               bool reverse, double speed, PlaybackStretchAlgorithm algorithm);

// The file renders, each stage reading the last one's output: region (with fades),
// channels, then speed and reverse; the last stage that runs writes `output`, every
// earlier one a hidden intermediate beside it, appended to `intermediates` once written.
struct PipelineSettings {
  std::optional<audio_convert::RegionSeconds> region;
  double speed = 1.0;
  double fade_in_ms = 3.0;
  double fade_out_ms = 3.0;
  std::vector<std::uint64_t> channels;
  bool reverse = false;
  PlaybackStretchAlgorithm algorithm = PlaybackStretchAlgorithm::Varispeed;
  std::string fade_curve = "linear";
};
Result<void> render_daw_drag_pipeline(const std::filesystem::path& source, const std::filesystem::path& output,
                                      const PipelineSettings& settings, std::vector<std::filesystem::path>& intermediates);

// `output` for the last stage; a fresh private name for "{label}.wav" (labelled "drag")
// beside it for an intermediate one.
std::filesystem::path next_pipeline_output(const std::filesystem::path& output, bool intermediate,
                                           std::string_view label);

// Moves the finished hidden file to `final_path`, or, when that is taken by then, to the
// next free name of `visible_name`'s sequence in its folder; never over an existing file.
// The path it took, or "写入 DAW 拖拽缓存失败：{}" (the hidden file is removed then).
Result<std::filesystem::path> commit_daw_drag_render(const std::filesystem::path& finished,
                                                     const std::filesystem::path& final_path,
                                                     const audio_file_utils::OutputFileName& visible_name);

}  // namespace quillmar::daw_commands
