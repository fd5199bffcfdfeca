#pragma once
// The plug-in rack's whole state as one plain record (the rack, its slots, their parameter
// values and mappings), its JSON text and document forms, the strict reader of a preset
// body, the limits every current state keeps and the pitch compensation derived from the
// playback speed.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::dsp_rack_commands {

inline constexpr std::size_t DSP_RACK_MAX_SLOTS = 16;
inline constexpr double DSP_RACK_MIN_SPEED = 0.05;
inline constexpr double DSP_RACK_MAX_SPEED = 8.0;
inline constexpr std::uint32_t DSP_RACK_MIN_BLOCK_SIZE = 32;
inline constexpr std::uint32_t DSP_RACK_MAX_BLOCK_SIZE = 8192;

inline constexpr std::string_view SPEED_MODE_VARISPEED = "varispeed";
inline constexpr std::string_view SPEED_MODE_PITCH_COMPENSATED = "varispeed_pitch_compensated";
inline constexpr std::string_view SPEED_MODE_PLUGIN_PROFILE = "plugin_profile";
inline constexpr std::string_view PROCESSING_BACKEND_PASSTHROUGH = "passthrough";

struct DspRackParameterDto {
  std::string id;
  std::string name;
  double normalized_value = 0.0;
  double plain_value = 0.0;
  std::optional<std::string> unit;

  bool operator==(const DspRackParameterDto&) const = default;
};

// A rack quantity driving one parameter of the same slot; only source "speed" with mode
// "pitchCompensationSemitones" is acted on, the rest is kept as read.
struct DspRackParameterMappingDto {
  std::string source;
  std::string target_parameter_id;
  std::string mode;

  bool operator==(const DspRackParameterMappingDto&) const = default;
};

struct DspRackSlotDto {
  std::string id;  // random v4 UUID, hyphenated lower case
  bool enabled = true;
  bool bypassed = false;
  std::string format;
  std::string plugin_id;
  std::string plugin_path;
  std::optional<std::string> class_id;
  std::string display_name;
  // Written and read by the editor sessions and the helper; opaque here.
  std::optional<std::string> state_base64;
  std::optional<std::string> parameter_edits_base64;
  std::vector<DspRackParameterDto> parameters;
  std::vector<DspRackParameterMappingDto> parameter_mappings;

  bool operator==(const DspRackSlotDto&) const = default;
};

// A default-constructed state is the rack's initial state.
struct DspRackStateDto {
  std::uint32_t version = 1;
  bool enabled = false;
  std::uint32_t sample_rate = 48000;
  std::uint32_t block_size = 512;
  double speed = 1.0;
  std::string speed_mode = std::string(SPEED_MODE_VARISPEED);
  bool pitch_compensation = false;
  double pitch_compensation_semitones = 0.0;
  std::string processing_backend = std::string(PROCESSING_BACKEND_PASSTHROUGH);
  std::vector<DspRackSlotDto> slots;

  // Brought within the limits: version and rate at least 1, block 32..8192, speed as
  // normalize_speed, the canonical speed mode (an unknown one becomes "varispeed"), the
  // flag derived from the mode, the first 16 slots, the compensation recomputed.
  DspRackStateDto normalized() const;

  bool operator==(const DspRackStateDto&) const = default;
};

// Enabled, not bypassed, with a path that is not blank: the slots that reach the audio side.
bool slot_is_active(const DspRackSlotDto& slot);
std::size_t active_slot_count(const DspRackStateDto& state);

// Not finite: 1.0; otherwise held to 0.05..8.0.
double normalize_speed(double speed);

// The canonical word of a trimmed mode (empty is "varispeed"); other words, other letter
// cases included, give "不支持的播放速度模式：" and the trimmed text.
Result<std::string> parse_speed_mode(std::string_view mode);

// Sets pitchCompensationSemitones (-12 × log2(speed) while compensation is on, else 0.0)
// and the plainValue of the first parameter each speed mapping names.
void apply_pitch_compensation_to_state(DspRackStateDto& state);

// The JSON document form: every key in declaration order, absent texts and non-finite
// floats as null.
nlohmann::ordered_json rack_state_json_document(const DspRackStateDto& state);
// The compact text of that document (the preset body).
std::string write_rack_state_json(const DspRackStateDto& state);

// Reads a preset body strictly: exactly one value; a record as an object (unknown keys
// skipped, a repeated key refused, every required key present) or as an array of its
// values in order. Errors end with " at line L column C".
Result<DspRackStateDto> read_rack_state_json(std::string_view text);

}  // namespace quillmar::dsp_rack_commands
