#include "core/dsp_rack/rack_realtime_state.h"

namespace quillmar::dsp_rack_commands {

DspRackRealtimeStatus status_of_state(const DspRackStateDto& state) {
  DspRackRealtimeStatus status;
  status.active_plugins = state.enabled ? active_slot_count(state) : 0;
  status.backend = std::string(status.active_plugins > 0 ? REALTIME_BACKEND_PENDING : REALTIME_BACKEND_PASSTHROUGH);
  return status;
}

void DspRackRealtimeState::set_from_state(const DspRackStateDto& state) {
  Published next;
  next.enabled = state.enabled;
  for (const auto& slot : state.slots) {
    if (slot_is_active(slot)) next.active_slots.push_back(slot);
  }
  std::lock_guard lock(mutex_);
  next.count = published_.count + 1;
  published_ = std::move(next);
  status_ = status_of_state(state);
}

std::optional<DspRackRealtimeStatus> DspRackRealtimeState::status() const {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return status_;
}

DspRackRealtimeState::Published DspRackRealtimeState::published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

Result<void> DspRackRealtimeState::prepare_output(std::uint32_t, std::uint16_t) { return {}; }

void DspRackRealtimeState::process_output_block(std::span<float>, std::uint32_t, std::uint16_t) noexcept {}

}  // namespace quillmar::dsp_rack_commands
