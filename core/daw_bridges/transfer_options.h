#pragma once
// What a transfer asks of the audio it sends to Logic Pro, Reaper and the video editors
// (region, channels, speed, direction, stretch mode, fades, placement), read from the JSON
// object or array the transfer job builds. Every field is optional: an absent key and null
// both leave it not given, and the routes put in their own defaults. Unknown keys are
// skipped; a value of the wrong kind or out of range refuses the whole record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/daw_staging/daw_commands.h"

namespace quillmar::logic_commands {

// Keys in camelCase; an array form holds the 10 fields in this order.
struct LogicImportOptionsDto {
  std::optional<daw_commands::DawDragRegionDto> region{};
  std::optional<std::vector<std::uint64_t>> channel_indices{};  // "channelIndices"
  std::optional<std::int32_t> track{};
  std::optional<double> playback_rate{};  // "playbackRate"
  std::optional<bool> reverse{};
  std::optional<std::string> stretch_algorithm{};  // "stretchAlgorithm"
  std::optional<double> fade_in_ms{};              // "fadeInMs"
  std::optional<double> fade_out_ms{};             // "fadeOutMs"
  std::optional<std::string> fade_curve{};         // "fadeCurve"
  std::optional<std::string> output_directory{};   // "outputDirectory"
  bool operator==(const LogicImportOptionsDto&) const = default;

  static Result<LogicImportOptionsDto> from_json_map(const nlohmann::json& object);
  static Result<LogicImportOptionsDto> from_json_array(const nlohmann::json& array);
  // An object or an array; anything else is refused naming "struct LogicImportOptionsDto".
  static Result<LogicImportOptionsDto> from_json_value(const nlohmann::json& value);
  // The text parsed first (a key given twice is refused).
  static Result<LogicImportOptionsDto> from_json_text(std::string_view text);
};

}  // namespace quillmar::logic_commands

namespace quillmar::reaper_commands {

// Keys in camelCase; an array form holds the 11 fields in this order.
struct ReaperImportOptionsDto {
  std::optional<daw_commands::DawDragRegionDto> region{};
  std::optional<std::vector<std::uint64_t>> channel_indices{};  // "channelIndices"
  // -1 the selected track, -2 a new track after the last, 0… a track index.
  std::optional<std::int64_t> track{};
  std::optional<double> position_seconds{};  // "positionSeconds"
  std::optional<double> playback_rate{};     // "playbackRate"
  std::optional<bool> reverse{};
  std::optional<std::string> stretch_algorithm{};  // "stretchAlgorithm"
  std::optional<double> fade_in_ms{};              // "fadeInMs"
  std::optional<double> fade_out_ms{};             // "fadeOutMs"
  std::optional<std::string> fade_curve{};         // "fadeCurve"
  std::optional<std::string> output_directory{};   // "outputDirectory"
  bool operator==(const ReaperImportOptionsDto&) const = default;

  static Result<ReaperImportOptionsDto> from_json_map(const nlohmann::json& object);
  static Result<ReaperImportOptionsDto> from_json_array(const nlohmann::json& array);
  static Result<ReaperImportOptionsDto> from_json_value(const nlohmann::json& value);
  static Result<ReaperImportOptionsDto> from_json_text(std::string_view text);
};

}  // namespace quillmar::reaper_commands

namespace quillmar::nle_commands {

// {"start_time", "end_time"} (both required) or [start, end], in seconds.
struct NleRegionDto {
  double start_time = 0.0;
  double end_time = 0.0;
  bool operator==(const NleRegionDto&) const = default;
  static Result<NleRegionDto> from_json_value(const nlohmann::json& value);
};

// Keys in snake_case; an array form holds the 11 fields in this order.
struct NleImportOptionsDto {
  std::optional<NleRegionDto> region{};
  std::optional<std::vector<std::uint64_t>> channel_indices{};
  std::optional<double> playback_rate{};
  std::optional<bool> reverse{};
  std::optional<std::string> stretch_algorithm{};
  std::optional<double> fade_in_ms{};
  std::optional<double> fade_out_ms{};
  std::optional<std::string> fade_curve{};
  std::optional<std::string> position_ticks{};  // decimal text, 254,016,000,000 a second
  std::optional<std::string> output_directory{};
  std::optional<std::uint64_t> resolve_track_index;  // counted from 1 (A1 = 1)
  bool operator==(const NleImportOptionsDto&) const = default;

  static Result<NleImportOptionsDto> from_json_map(const nlohmann::json& object);
  static Result<NleImportOptionsDto> from_json_array(const nlohmann::json& array);
  static Result<NleImportOptionsDto> from_json_value(const nlohmann::json& value);
  static Result<NleImportOptionsDto> from_json_text(std::string_view text);
};

}  // namespace quillmar::nle_commands

namespace quillmar::transfer_options {

// The render the Logic Pro and Reaper routes ask for a sound: the options' own values, and
// normal speed forwards with 3 ms linear fades where they give none.
template <class Options>
daw_commands::DawDragRenderParams drag_render_params(std::string path, const Options& options,
                                                     std::string output_directory) {
  daw_commands::DawDragRenderParams params;
  params.path = std::move(path);
  params.region = options.region;
  params.channel_indices = options.channel_indices.value_or(std::vector<std::uint64_t>{});
  params.playback_rate = options.playback_rate.value_or(1.0);
  params.reverse = options.reverse.value_or(false);
  params.stretch_algorithm = options.stretch_algorithm;
  params.fade_in_ms = options.fade_in_ms.value_or(3.0);
  params.fade_out_ms = options.fade_out_ms.value_or(3.0);
  params.fade_curve = options.fade_curve.value_or("linear");
  params.output_directory = std::move(output_directory);
  return params;
}

}  // namespace quillmar::transfer_options
