#pragma once
// The fast-effects rack's control side: the one shared manager that owns the rack state
// and knows the realtime state of every running playback, and the commands the GUI calls.
// Every change is made and copied under the state lock, then handed to each live realtime
// state (the fan-out) under the separate list lock; the two are never held together.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/fast_fx/fast_fx_realtime.h"
#include "core/fast_fx/fast_fx_state.h"

namespace quillmar::fast_fx_commands {

class FastFxManager {
 public:
  // The default rack: switched on, nineteen bypassed slots with fresh ids.
  FastFxManager();
  FastFxManager(const FastFxManager&) = delete;
  FastFxManager& operator=(const FastFxManager&) = delete;

  FastFxStateDto snapshot() const;
  // A realtime state for a new playback, already holding the current rack as its first change.
  std::shared_ptr<FastFxRealtimeState> realtime_state();
  // The most recently started playback's state that still lives.
  std::shared_ptr<FastFxRealtimeState> latest_realtime_state();

  // Changes the state under its lock; `change` answers the error that leaves it as it
  // was. On success the new state goes to every live realtime state and is returned.
  template <typename Change>
  Result<FastFxStateDto> update(Change&& change) {
    FastFxStateDto copy;
    {
      std::lock_guard lock(state_mutex_);
      if (auto changed = change(state_); !changed) return err(std::move(changed.error()));
      copy = state_;
    }
    fan_out(copy);
    return copy;
  }

 private:
  void fan_out(const FastFxStateDto& state);

  std::mutex list_mutex_;
  std::vector<std::weak_ptr<FastFxRealtimeState>> realtime_states_;
  mutable std::mutex state_mutex_;
  FastFxStateDto state_;
};

inline constexpr std::string_view kSlotNotFound = "Fast FX slot not found";
inline constexpr std::string_view kParameterNotFound = "Fast FX parameter not found";
inline constexpr std::string_view kTargetOutOfRange = "Fast FX target index out of range";

Result<FastFxStateDto> fast_fx_get_state(const std::shared_ptr<FastFxManager>& manager);
Result<FastFxStateDto> fast_fx_move_slot(std::string_view slot_id, std::uint64_t target_index,
                                         const std::shared_ptr<FastFxManager>& manager);
Result<void> fast_fx_set_bypass(std::string_view slot_id, bool bypassed, const std::shared_ptr<FastFxManager>& manager);
// Stores the value clamped to the parameter's range (a value that is not finite: its minimum).
Result<void> fast_fx_set_parameter(std::string_view slot_id, std::uint32_t parameter_id,
                                   const std::shared_ptr<FastFxManager>& manager, float value);
Result<FastFxStateDto> fast_fx_disable_all(const std::shared_ptr<FastFxManager>& manager);
// The latest playback's status, else one computed from the rack state.
std::optional<FastFxRealtimeStatus> fast_fx_get_status(const std::shared_ptr<FastFxManager>& manager);
// The latest playback's metrics, else all zeros.
FastFxRealtimeMetrics fast_fx_get_metrics(const std::shared_ptr<FastFxManager>& manager);

}  // namespace quillmar::fast_fx_commands
