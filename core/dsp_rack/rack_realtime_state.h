#pragma once
// The plug-in rack as one output stream sees it: the control side hands it every new rack
// state (`set_from_state`, never waiting for the audio thread), and the output callback
// runs it. Until the realtime plug-in chain lands the callback passes blocks through
// unchanged; the state keeps what the last publish handed over and reports its status.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/dsp_rack/rack_state.h"

namespace quillmar::dsp_rack_commands {

inline constexpr std::string_view REALTIME_BACKEND_PASSTHROUGH = "passthrough";
inline constexpr std::string_view REALTIME_BACKEND_PENDING = "vst3-pending";
inline constexpr std::string_view REALTIME_BACKEND_SIDECAR = "vst3-sidecar";
inline constexpr std::string_view REALTIME_BACKEND_ERROR = "vst3-error";

struct DspRackRealtimeStatus {
  std::string backend = std::string(REALTIME_BACKEND_PASSTHROUGH);
  std::optional<std::string> last_error;
  std::size_t active_plugins = 0;

  bool operator==(const DspRackRealtimeStatus&) const = default;
};

// The status a rack state implies before any chain runs: "vst3-pending" while the rack is
// on with an active slot, else "passthrough".
DspRackRealtimeStatus status_of_state(const DspRackStateDto& state);

class DspRackRealtimeState {
 public:
  DspRackRealtimeState() = default;
  DspRackRealtimeState(const DspRackRealtimeState&) = delete;
  DspRackRealtimeState& operator=(const DspRackRealtimeState&) = delete;

  // Control threads: takes the rack's flag and its active slots, and updates the status.
  void set_from_state(const DspRackStateDto& state);
  // A copy of the status; nothing while another thread holds it at that moment.
  std::optional<DspRackRealtimeStatus> status() const;

  // What the last publish handed over: whether the rack is on and its active slots in order.
  struct Published {
    bool enabled = false;
    std::vector<DspRackSlotDto> active_slots;
    std::uint64_t count = 0;  // publishes received
  };
  Published published() const;

  // The output callback's side: passes blocks through for now.
  Result<void> prepare_output(std::uint32_t sample_rate, std::uint16_t channels);
  void process_output_block(std::span<float> block, std::uint32_t sample_rate, std::uint16_t channels) noexcept;

 private:
  mutable std::mutex mutex_;
  DspRackRealtimeStatus status_;
  Published published_;
};

}  // namespace quillmar::dsp_rack_commands
