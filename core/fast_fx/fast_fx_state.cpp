#include "core/fast_fx/fast_fx_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/uuid.h"

namespace quillmar::fast_fx_commands {

using native_fx::NativeFxKind;

namespace {

// The rack's kinds in their default order. Gain, the filters and the three-band EQ are
// built-in effects too, but never rack slots.
constexpr std::array kRackKinds{
    NativeFxKind::StereoPan,  NativeFxKind::Eq,          NativeFxKind::Saturator,       NativeFxKind::Distortion,
    NativeFxKind::RingMod,    NativeFxKind::Chopper,     NativeFxKind::Flanger,         NativeFxKind::Vibrato,
    NativeFxKind::Phaser,     NativeFxKind::BassEnhancer, NativeFxKind::Downgrade,      NativeFxKind::Exciter,
    NativeFxKind::Compressor, NativeFxKind::Limiter,     NativeFxKind::TransientShaper, NativeFxKind::PitchShift,
    NativeFxKind::Doppler,    NativeFxKind::Delay,       NativeFxKind::Reverb,
};

// The value as the shortest decimal that reads back as the same 32-bit float ("0.95" rather
// than the double nearest the float, 0.949999988079071).
double json_float(float value) {
  if (!std::isfinite(value)) return value;
  return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const FastFxParameterDto& dto) {
  out = nlohmann::ordered_json::object();
  out["id"] = dto.id;
  out["name"] = dto.name;
  out["value"] = json_float(dto.value);
  out["unit"] = dto.unit ? nlohmann::ordered_json(*dto.unit) : nlohmann::ordered_json(nullptr);
}

void to_json(nlohmann::ordered_json& out, const FastFxSlotDto& dto) {
  out = nlohmann::ordered_json::object();
  out["id"] = dto.id;
  out["enabled"] = dto.enabled;
  out["bypassed"] = dto.bypassed;
  out["kind"] = native_fx::kind_id(dto.kind);
  out["display_name"] = dto.display_name;
  out["parameters"] = dto.parameters;
}

void to_json(nlohmann::ordered_json& out, const FastFxStateDto& dto) {
  out = nlohmann::ordered_json::object();
  out["version"] = dto.version;
  out["enabled"] = dto.enabled;
  out["sample_rate"] = dto.sample_rate;
  out["block_size"] = dto.block_size;
  out["slots"] = dto.slots;
}

FastFxSlotDto fast_fx_slot(NativeFxKind kind, bool bypassed) {
  FastFxSlotDto slot{.id = uuid::random_v4(),
                     .enabled = true,
                     .bypassed = bypassed,
                     .kind = kind,
                     .display_name = std::string(native_fx::display_name(kind)),
                     .parameters = {}};
  for (const auto& [id, value] : native_fx::default_params(kind)) {
    const auto* row = native_fx::find_param(kind, id);
    FastFxParameterDto parameter{.id = id, .name = {}, .value = value, .unit = std::nullopt};
    if (row) {
      parameter.name = std::string(row->name);
      if (!row->unit.empty()) parameter.unit = std::string(row->unit);
    }
    slot.parameters.push_back(std::move(parameter));
  }
  return slot;
}

std::vector<FastFxSlotDto> default_slots() {
  std::vector<FastFxSlotDto> slots;
  slots.reserve(kRackKinds.size());
  for (NativeFxKind kind : kRackKinds) slots.push_back(fast_fx_slot(kind, true));
  return slots;
}

FastFxStateDto default_state() { return FastFxStateDto{.slots = default_slots()}; }

std::vector<native_fx::NativeFxSpec> active_specs(const FastFxStateDto& state) {
  std::vector<native_fx::NativeFxSpec> specs;
  for (const auto& slot : state.slots) {
    if (!slot.active()) continue;
    native_fx::NativeFxSpec spec{.slot_id = slot.id, .params = {}, .enabled = true, .kind = slot.kind};
    spec.params.reserve(slot.parameters.size());
    for (const auto& p : slot.parameters) spec.params.push_back({p.id, p.value});
    specs.push_back(std::move(spec));
  }
  return specs;
}

bool fast_fx_state_has_active_effects(const FastFxStateDto& state) {
  return state.enabled && std::any_of(state.slots.begin(), state.slots.end(), [](const auto& s) { return s.active(); });
}

}  // namespace quillmar::fast_fx_commands
