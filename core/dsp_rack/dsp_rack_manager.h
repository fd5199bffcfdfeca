#pragma once
// The rack's control side: the one current rack state, the commands that change it, and
// the weak registry of the output streams' realtime states that every change is published
// to. Lock order: the state lock, then the playback registry, then the other registry
// (each released before the next), then a realtime state's own lock; audio threads take
// none of them. The commands that need the catalogue or the library live above the
// database floors (core/dsp_rack_library).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/dsp_rack/rack_realtime_state.h"
#include "core/dsp_rack/rack_standby.h"
#include "core/dsp_rack/rack_state.h"

namespace quillmar::dsp_rack_commands {

inline constexpr std::string_view DSP_RACK_LOCK_FAILED = "DSP Rack state lock failed";
inline constexpr std::string_view DSP_RACK_SLOT_NOT_FOUND = "DSP Rack slot not found";

// "DSP Rack 最多支持 16 个插件 slot".
std::string slot_limit_message();

class DspRackManager {
 public:
  // `locate_helper` finds the plug-in host for the realtime states this manager makes (the
  // program's own search when empty).
  explicit DspRackManager(HelperLocator locate_helper = {})
      : locate_helper_(std::move(locate_helper)), standby_(std::make_shared<RackStandby>(locate_helper_)) {}
  DspRackManager(const DspRackManager&) = delete;
  DspRackManager& operator=(const DspRackManager&) = delete;

  // A new realtime state loaded with the current rack state, registered for the
  // playback outputs (the status reports on the newest live one; it takes the standby chain
  // when it fits) or for the others (the instruments' output).
  std::shared_ptr<DspRackRealtimeState> register_realtime_state();
  std::shared_ptr<DspRackRealtimeState> unregistered_realtime_state();

  // Hands the state to every live realtime state, playback outputs first (dead entries go),
  // and its plug-ins to the standby.
  void publish_realtime_state(const DspRackStateDto& state);

  Result<void> set_speed(double speed);
  Result<DspRackStateDto> set_pitch_compensation(bool enabled);
  // Trimmed; empty or "-" clears.
  Result<void> set_slot_state_base64(std::string_view slot_id, const std::optional<std::string>& value);
  Result<void> set_slot_parameter_edits_base64(std::string_view slot_id, const std::optional<std::string>& value);
  // A slot's stored state and edits, exactly as stored (for its editor).
  Result<std::pair<std::optional<std::string>, std::optional<std::string>>> slot_editor_payload(
      std::string_view slot_id);
  // On the newest live playback state; without one, derived from the rack state.
  Result<std::optional<DspRackRealtimeStatus>> realtime_status();

  // The common frame of every change: under the state lock, `change` edits the state and
  // answers; a success is published before the lock is released, a failure changes and
  // publishes nothing.
  template <typename Change>
  auto change_state(Change&& change) -> decltype(change(std::declval<DspRackStateDto&>())) {
    std::unique_lock<std::mutex> lock;
    if (!lock_state(lock)) return err(std::string(DSP_RACK_LOCK_FAILED));
    DspRackStateDto edited = state_;
    auto answer = change(edited);
    if (!answer) return answer;
    state_ = std::move(edited);
    publish_realtime_state(state_);
    return answer;
  }

  Result<DspRackStateDto> copy_state();

  const HelperLocator& helper_locator() const { return locate_helper_; }
  // Set once, when the program closes: every render through a rack or an editor that is
  // still running ends, its helper killed (a hung plug-in would hold the exit for good).
  // Renders hand it to their chain (VstChainOptions::cancel).
  void cancel_renders() { renders_cancelled_->store(true); }
  std::shared_ptr<const std::atomic<bool>> renders_cancelled() const { return renders_cancelled_; }
  // The chain the live rack holds ready for the next play.
  RackStandby& standby() const { return *standby_; }

 private:
  using Registry = std::vector<std::weak_ptr<DspRackRealtimeState>>;
  bool lock_state(std::unique_lock<std::mutex>& lock);
  std::shared_ptr<DspRackRealtimeState> register_in(std::mutex& registry_mutex, Registry& registry,
                                                    std::shared_ptr<RackStandby> standby);
  static void publish_to(std::mutex& registry_mutex, Registry& registry, const DspRackStateDto& state);

  const HelperLocator locate_helper_;
  const std::shared_ptr<RackStandby> standby_;
  const std::shared_ptr<std::atomic<bool>> renders_cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex state_mutex_;
  DspRackStateDto state_;
  std::mutex realtime_mutex_;
  Registry realtime_states_;
  std::mutex unregistered_mutex_;
  Registry unregistered_realtime_states_;
};

using SharedRack = std::shared_ptr<DspRackManager>;

Result<DspRackStateDto> dsp_rack_get_state(const SharedRack& rack);
// Inserts a built slot at `position` (held to the slot count; the end when absent);
// refused in a full rack with slot_limit_message().
Result<DspRackStateDto> dsp_rack_insert_slot(DspRackSlotDto slot, std::optional<std::uint32_t> position,
                                             const SharedRack& rack);
// Removes every slot with the id; an unknown id changes nothing and still succeeds.
Result<DspRackStateDto> dsp_rack_remove_slot(std::string_view slot_id, const SharedRack& rack);
// To `position`, held to the last place of the list without it.
Result<DspRackStateDto> dsp_rack_move_slot(std::string_view slot_id, std::uint32_t position, const SharedRack& rack);
Result<void> dsp_rack_set_enabled(bool enabled, const SharedRack& rack);
Result<void> dsp_rack_set_slot_enabled(std::string_view slot_id, bool enabled, const SharedRack& rack);
Result<void> dsp_rack_set_slot_bypass(std::string_view slot_id, bool bypassed, const SharedRack& rack);
Result<void> dsp_rack_set_all_bypassed(bool bypassed, const SharedRack& rack);
// Replaces the whole state (a loaded preset, already normalised and checked).
Result<DspRackStateDto> dsp_rack_replace_state(DspRackStateDto state, const SharedRack& rack);

}  // namespace quillmar::dsp_rack_commands

namespace quillmar {
using dsp_rack_commands::DspRackManager;
}  // namespace quillmar
