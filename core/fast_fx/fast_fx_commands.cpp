#include "core/fast_fx/fast_fx_commands.h"

#include <algorithm>
#include <cmath>

namespace quillmar::fast_fx_commands {

namespace {

FastFxSlotDto* find_slot(FastFxStateDto& state, std::string_view slot_id) {
  auto found = std::find_if(state.slots.begin(), state.slots.end(), [&](const auto& s) { return s.id == slot_id; });
  return found == state.slots.end() ? nullptr : &*found;
}

}  // namespace

FastFxManager::FastFxManager() : state_(default_state()) {}

FastFxStateDto FastFxManager::snapshot() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

std::shared_ptr<FastFxRealtimeState> FastFxManager::realtime_state() {
  auto state = std::make_shared<FastFxRealtimeState>();
  state->set_from_state(snapshot());
  std::lock_guard lock(list_mutex_);
  std::erase_if(realtime_states_, [](const auto& entry) { return entry.expired(); });
  realtime_states_.push_back(state);
  return state;
}

std::shared_ptr<FastFxRealtimeState> FastFxManager::latest_realtime_state() {
  std::lock_guard lock(list_mutex_);
  while (!realtime_states_.empty()) {
    if (auto live = realtime_states_.back().lock()) return live;
    realtime_states_.pop_back();
  }
  return nullptr;
}

void FastFxManager::fan_out(const FastFxStateDto& state) {
  std::lock_guard lock(list_mutex_);
  std::erase_if(realtime_states_, [&](const auto& entry) {
    auto live = entry.lock();
    if (live) live->set_from_state(state);
    return !live;
  });
}

Result<FastFxStateDto> fast_fx_get_state(const std::shared_ptr<FastFxManager>& manager) { return manager->snapshot(); }

Result<FastFxStateDto> fast_fx_move_slot(std::string_view slot_id, std::uint64_t target_index,
                                         const std::shared_ptr<FastFxManager>& manager) {
  return manager->update([&](FastFxStateDto& state) -> Result<void> {
    auto from = std::find_if(state.slots.begin(), state.slots.end(), [&](const auto& s) { return s.id == slot_id; });
    if (from == state.slots.end()) return err(std::string(kSlotNotFound));
    if (target_index >= state.slots.size()) return err(std::string(kTargetOutOfRange));
    const auto to = state.slots.begin() + static_cast<std::ptrdiff_t>(target_index);
    // Moving down rotates the slot past its followers, moving up past its predecessors.
    if (from < to) std::rotate(from, from + 1, to + 1);
    if (to < from) std::rotate(to, from, from + 1);
    return {};
  });
}

Result<void> fast_fx_set_bypass(std::string_view slot_id, bool bypassed, const std::shared_ptr<FastFxManager>& manager) {
  auto changed = manager->update([&](FastFxStateDto& state) -> Result<void> {
    FastFxSlotDto* slot = find_slot(state, slot_id);
    if (!slot) return err(std::string(kSlotNotFound));
    slot->bypassed = bypassed;
    // Switching a slot on switches the rack back on after a "disable all".
    if (!bypassed) state.enabled = true;
    return {};
  });
  if (!changed) return err(std::move(changed.error()));
  return {};
}

Result<void> fast_fx_set_parameter(std::string_view slot_id, std::uint32_t parameter_id,
                                   const std::shared_ptr<FastFxManager>& manager, float value) {
  auto changed = manager->update([&](FastFxStateDto& state) -> Result<void> {
    FastFxSlotDto* slot = find_slot(state, slot_id);
    if (!slot) return err(std::string(kSlotNotFound));
    const native_fx::FxParamDescriptor* row = native_fx::find_param(slot->kind, parameter_id);
    if (!row) return err(std::string(kParameterNotFound));
    const float stored = std::isfinite(value) ? std::clamp(value, row->min, row->max) : row->min;
    auto entry = std::find_if(slot->parameters.begin(), slot->parameters.end(),
                              [&](const auto& p) { return p.id == parameter_id; });
    if (entry != slot->parameters.end()) {
      entry->value = stored;
    } else {
      slot->parameters.push_back({.id = parameter_id,
                                  .name = std::string(row->name),
                                  .value = stored,
                                  .unit = row->unit.empty() ? std::nullopt : std::optional(std::string(row->unit))});
    }
    return {};
  });
  if (!changed) return err(std::move(changed.error()));
  return {};
}

Result<FastFxStateDto> fast_fx_disable_all(const std::shared_ptr<FastFxManager>& manager) {
  return manager->update([](FastFxStateDto& state) -> Result<void> {
    state.enabled = false;
    for (auto& slot : state.slots) slot.bypassed = true;
    return {};
  });
}

std::optional<FastFxRealtimeStatus> fast_fx_get_status(const std::shared_ptr<FastFxManager>& manager) {
  if (auto live = manager->latest_realtime_state()) return live->status();
  const FastFxStateDto state = manager->snapshot();
  const auto count = state.enabled ? static_cast<std::uint32_t>(active_specs(state).size()) : 0u;
  return FastFxRealtimeStatus{.mode = state.enabled && count > 0 ? "native-fx" : "passthrough",
                              .last_error = std::nullopt,
                              .active_effects = count};
}

FastFxRealtimeMetrics fast_fx_get_metrics(const std::shared_ptr<FastFxManager>& manager) {
  if (auto live = manager->latest_realtime_state()) return live->metrics();
  return {};
}

}  // namespace quillmar::fast_fx_commands
