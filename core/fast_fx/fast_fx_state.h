#pragma once
// The fast-effects rack as the user sets it up: nineteen slots of built-in effects in
// processing order, each switched on or bypassed, with its parameter values; the JSON the
// player panel writes of it; and the active specs, the only part audio processing reads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/native_fx/fx_node.h"

namespace quillmar::fast_fx_commands {

struct FastFxParameterDto {
  std::uint32_t id = 0;
  std::string name;
  float value = 0.0f;
  std::optional<std::string> unit;  // none: written as null
  bool operator==(const FastFxParameterDto&) const = default;
};

struct FastFxSlotDto {
  std::string id;  // random v4 UUID; commands match it byte for byte
  bool enabled = true;
  bool bypassed = true;
  native_fx::NativeFxKind kind = native_fx::NativeFxKind::Gain;
  std::string display_name;
  std::vector<FastFxParameterDto> parameters;
  bool operator==(const FastFxSlotDto&) const = default;

  bool active() const { return enabled && !bypassed; }
};

struct FastFxStateDto {
  std::uint32_t version = 1;
  bool enabled = true;
  std::uint32_t sample_rate = 48000;  // nominal; nothing reads it
  std::uint32_t block_size = 512;     // nominal; nothing reads it
  std::vector<FastFxSlotDto> slots;
  bool operator==(const FastFxStateDto&) const = default;
};

// Keys in declared order; `dump()` of the result has no whitespace.
void to_json(nlohmann::ordered_json& out, const FastFxParameterDto& dto);
void to_json(nlohmann::ordered_json& out, const FastFxSlotDto& dto);
void to_json(nlohmann::ordered_json& out, const FastFxStateDto& dto);

// A new slot with a fresh id and the kind's default parameters.
FastFxSlotDto fast_fx_slot(native_fx::NativeFxKind kind, bool bypassed);
// The rack's nineteen kinds in their fixed order, every slot bypassed.
std::vector<FastFxSlotDto> default_slots();
// Version 1, switched on, the default slots.
FastFxStateDto default_state();

// One spec per active slot, in slot order (whatever the rack's own enabled flag says).
std::vector<native_fx::NativeFxSpec> active_specs(const FastFxStateDto& state);
// The rack is on and at least one slot is active: a render must go through it.
bool fast_fx_state_has_active_effects(const FastFxStateDto& state);

}  // namespace quillmar::fast_fx_commands
