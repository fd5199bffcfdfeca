/*
 * Changes to the rack run as lambdas inside change_state, which hands them a copy of the state
 * under the state lock, so a lambda may fail halfway and leave the rack as it was. A success goes
 * on through publish_realtime_state to both registries and the standby while that lock is still
 * held. Such a lambda must therefore not call copy_state, slot_editor_payload or change_state,
 * because the state mutex is not recursive.
 */
#include "core/dsp_rack/dsp_rack_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/base/text.h"
#include "core/base/user_text.h"

namespace quillmar::dsp_rack_commands {

std::string slot_limit_message() {
  return user_text::say_filled("DSP Rack 最多支持 {} 个插件 slot", {std::to_string(DSP_RACK_MAX_SLOTS)});
}

// Turns the exception a failed mutex lock throws into false, which callers with a Result report as
// DSP_RACK_LOCK_FAILED. The lock is moved into the caller's variable, so it stays held after the
// return; on false that variable is left as it was.
bool DspRackManager::lock_state(std::unique_lock<std::mutex>& lock) {
  try {
    lock = std::unique_lock(state_mutex_);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

Result<DspRackStateDto> DspRackManager::copy_state() {
  std::unique_lock<std::mutex> lock;
  if (!lock_state(lock)) return err(std::string(DSP_RACK_LOCK_FAILED));
  return state_;
}

std::shared_ptr<DspRackRealtimeState> DspRackManager::register_in(std::mutex& registry_mutex, Registry& registry,
                                                                  std::shared_ptr<RackStandby> standby) {
  // The state lock is held until the new entry is in the registry, so no change published
  // meanwhile passes it by; a lock that cannot be taken does not stop the registration.
  std::unique_lock<std::mutex> lock;
  (void)lock_state(lock);
  auto realtime = std::make_shared<DspRackRealtimeState>(locate_helper_, std::move(standby));
  // Loaded before it enters the registry, so a state found there has already had a rack state set.
  realtime->set_from_state(state_);
  std::lock_guard registry_lock(registry_mutex);
  std::erase_if(registry, [](const std::weak_ptr<DspRackRealtimeState>& entry) { return entry.expired(); });
  // Added at the back, which keeps the newest last as realtime_status expects. The entry is weak:
  // the returned pointer is what keeps the realtime state alive.
  registry.push_back(realtime);
  return realtime;
}

std::shared_ptr<DspRackRealtimeState> DspRackManager::register_realtime_state() {
  return register_in(realtime_mutex_, realtime_states_, standby_);
}

// Kept in a registry of its own, so realtime_status does not report on these states, and given no
// standby chain.
std::shared_ptr<DspRackRealtimeState> DspRackManager::unregistered_realtime_state() {
  return register_in(unregistered_mutex_, unregistered_realtime_states_, nullptr);
}

void DspRackManager::publish_to(std::mutex& registry_mutex, Registry& registry, const DspRackStateDto& state) {
  std::lock_guard lock(registry_mutex);
  std::erase_if(registry, [&](const std::weak_ptr<DspRackRealtimeState>& entry) {
    // Holds the realtime state alive during the call. If its owner lets go meanwhile, it is
    // destroyed here, with the registry lock held.
    auto live = entry.lock();
    if (!live) return true;
    live->set_from_state(state);
    return false;
  });
}

void DspRackManager::publish_realtime_state(const DspRackStateDto& state) {
  publish_to(realtime_mutex_, realtime_states_, state);
  publish_to(unregistered_mutex_, unregistered_realtime_states_, state);
  standby_->set_specs(realtime_specs_of(state));
}

Result<void> DspRackManager::set_speed(double speed) {
  return change_state([&](DspRackStateDto& state) -> Result<void> {
    // Normalised before the pitch compensation step, so that step works on the speed that will be
    // stored.
    state.speed = normalize_speed(speed);
    apply_pitch_compensation_to_state(state);
    return ok();
  });
}

Result<DspRackStateDto> DspRackManager::set_pitch_compensation(bool enabled) {
  return change_state([&](DspRackStateDto& state) -> Result<DspRackStateDto> {
    state.pitch_compensation = enabled;
    // The flag and the mode name say the same thing and are set together, before the step that
    // derives from the state.
    state.speed_mode = std::string(enabled ? SPEED_MODE_PITCH_COMPENSATED : SPEED_MODE_VARISPEED);
    apply_pitch_compensation_to_state(state);
    return state;
  });
}

namespace {

std::optional<std::string> normalized_opaque_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = text::trimmed(*value);
  // Compared after trimming, so " - " clears the value just as "-" does, while "--" is kept. The
  // text is not decoded or checked otherwise.
  if (trimmed.empty() || trimmed == "-") return std::nullopt;
  return trimmed;
}

// The pointer leads into the slot vector: use it under the state lock or on a private copy, and
// not after slots were inserted or erased. With duplicate ids the first slot wins.
DspRackSlotDto* find_slot(DspRackStateDto& state, std::string_view id) {
  auto found = std::find_if(state.slots.begin(), state.slots.end(), [&](const DspRackSlotDto& s) { return s.id == id; });
  return found == state.slots.end() ? nullptr : &*found;
}

// An unknown id fails before `edit` runs, so nothing is published. `edit` runs before this
// returns, so it may capture the caller's locals by reference.
template <typename Edit>
Result<void> edit_slot(DspRackManager& rack, std::string_view slot_id, Edit&& edit) {
  return rack.change_state([&](DspRackStateDto& state) -> Result<void> {
    DspRackSlotDto* slot = find_slot(state, slot_id);
    if (slot == nullptr) return err(std::string(DSP_RACK_SLOT_NOT_FOUND));
    edit(*slot);
    return ok();
  });
}

}  // namespace

Result<void> DspRackManager::set_slot_state_base64(std::string_view slot_id, const std::optional<std::string>& value) {
  return edit_slot(*this, slot_id, [&](DspRackSlotDto& slot) { slot.state_base64 = normalized_opaque_text(value); });
}

Result<void> DspRackManager::set_slot_parameter_edits_base64(std::string_view slot_id,
                                                             const std::optional<std::string>& value) {
  return edit_slot(*this, slot_id,
                   [&](DspRackSlotDto& slot) { slot.parameter_edits_base64 = normalized_opaque_text(value); });
}

Result<std::pair<std::optional<std::string>, std::optional<std::string>>> DspRackManager::slot_editor_payload(
    std::string_view slot_id) {
  std::unique_lock<std::mutex> lock;
  if (!lock_state(lock)) return err(std::string(DSP_RACK_LOCK_FAILED));
  DspRackSlotDto* slot = find_slot(state_, slot_id);
  if (slot == nullptr) return err(std::string(DSP_RACK_SLOT_NOT_FOUND));
  // Both texts are copied under one hold of the lock, so they belong to the same rack state.
  return std::pair{slot->state_base64, slot->parameter_edits_base64};
}

Result<std::optional<DspRackRealtimeStatus>> DspRackManager::realtime_status() {
  std::shared_ptr<DspRackRealtimeState> newest;
  {
    // Drops dead entries from the back until a live one turns up: with A live and B and C dead
    // after it, C and B go and A is used. Dead entries further forward wait for the next publish
    // or registration.
    std::lock_guard lock(realtime_mutex_);
    while (!realtime_states_.empty() && !(newest = realtime_states_.back().lock())) realtime_states_.pop_back();
  }
  // The registry lock is released by now. Calling copy_state with it held would take the locks in
  // the opposite order to a publish and could deadlock.
  if (newest) return newest->status();
  auto state = copy_state();
  if (!state) return err(state.error());
  return std::optional<DspRackRealtimeStatus>(status_of_state(*state));
}

// ---- commands ---------------------------------------------------------------------------

Result<DspRackStateDto> dsp_rack_get_state(const SharedRack& rack) { return rack->copy_state(); }

Result<DspRackStateDto> dsp_rack_insert_slot(DspRackSlotDto slot, std::optional<std::uint32_t> position,
                                             const SharedRack& rack) {
  return rack->change_state([&](DspRackStateDto& state) -> Result<DspRackStateDto> {
    if (state.slots.size() >= DSP_RACK_MAX_SLOTS) return err(slot_limit_message());
    // With three slots, an absent position or 7 gives 3, which appends; 1 inserts before the
    // second slot.
    const std::size_t at = std::min<std::size_t>(position.value_or(state.slots.size()), state.slots.size());
    state.slots.insert(state.slots.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
    // Returns a copy, since `state` is a reference to what change_state stores and publishes next;
    // moving out of it would empty the rack.
    return state;
  });
}

Result<DspRackStateDto> dsp_rack_remove_slot(std::string_view slot_id, const SharedRack& rack) {
  return rack->change_state([&](DspRackStateDto& state) -> Result<DspRackStateDto> {
    std::erase_if(state.slots, [&](const DspRackSlotDto& s) { return s.id == slot_id; });
    return state;
  });
}

Result<DspRackStateDto> dsp_rack_move_slot(std::string_view slot_id, std::uint32_t position, const SharedRack& rack) {
  return rack->change_state([&](DspRackStateDto& state) -> Result<DspRackStateDto> {
    auto found = std::find_if(state.slots.begin(), state.slots.end(), [&](const DspRackSlotDto& s) { return s.id == slot_id; });
    if (found == state.slots.end()) return err(std::string(DSP_RACK_SLOT_NOT_FOUND));
    // Taken out before the erase, which invalidates `found` and shifts the later slots down.
    DspRackSlotDto slot = std::move(*found);
    state.slots.erase(found);
    // The position counts in the list without the slot: moving A to 2 in A B C D gives B C A D,
    // and 9 is held to 3, the end.
    const std::size_t at = std::min<std::size_t>(position, state.slots.size());
    state.slots.insert(state.slots.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
    return state;
  });
}

Result<void> dsp_rack_set_enabled(bool enabled, const SharedRack& rack) {
  return rack->change_state([&](DspRackStateDto& state) -> Result<void> {
    state.enabled = enabled;
    return ok();
  });
}

Result<void> dsp_rack_set_slot_enabled(std::string_view slot_id, bool enabled, const SharedRack& rack) {
  return edit_slot(*rack, slot_id, [&](DspRackSlotDto& slot) { slot.enabled = enabled; });
}

Result<void> dsp_rack_set_slot_bypass(std::string_view slot_id, bool bypassed, const SharedRack& rack) {
  return edit_slot(*rack, slot_id, [&](DspRackSlotDto& slot) { slot.bypassed = bypassed; });
}

Result<void> dsp_rack_set_all_bypassed(bool bypassed, const SharedRack& rack) {
  return rack->change_state([&](DspRackStateDto& state) -> Result<void> {
    // Overwrites each slot's own setting, so a later call with false does not bring back an
    // earlier mix. An empty rack succeeds.
    for (auto& slot : state.slots) slot.bypassed = bypassed;
    return ok();
  });
}

Result<DspRackStateDto> dsp_rack_replace_state(DspRackStateDto next, const SharedRack& rack) {
  return rack->change_state([&](DspRackStateDto& state) -> Result<DspRackStateDto> {
    // Replaces the speed and pitch settings along with the slots. The slot limit is not applied
    // here, so the caller's check has to cover it.
    state = std::move(next);
    return state;
  });
}

}  // namespace quillmar::dsp_rack_commands
