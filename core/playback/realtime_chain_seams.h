#pragma once
// The three stages the output callback runs after its renderer: the built-in effects rack,
// the plug-in rack and the per-playback plug-in chain. The effects rack is the fast_fx
// floor's realtime state and the plug-in rack's is the dsp_rack floor's (registered with
// the rack manager, so every rack change reaches it); the per-playback chain is not built
// yet, so it is one class here that lets every block pass unchanged, with the calls the
// output stream makes, so the subsystem that arrives replaces the body and keeps the call
// sites.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/fast_fx/fast_fx_commands.h"

namespace quillmar::playback_engine {

// One plug-in of a realtime chain; stored and passed on only.
struct RealtimePluginSpec {
  std::string plugin_path;
  std::string class_id;
  std::string state_base64;
  std::vector<std::pair<std::uint32_t, double>> parameter_edits;
};

// The built-in effects rack on the preview output.
using fast_fx_commands::FastFxManager;
using fast_fx_commands::FastFxRealtimeState;

// The plug-in rack on the preview output.
using dsp_rack_commands::DspRackRealtimeState;

// A playback's own plug-ins. Without a plug-in host there is nothing to run them in, so a
// playback that asks for plug-ins fails at preparation instead of playing them unheard.
class TransientRealtimeChain {
 public:
  explicit TransientRealtimeChain(std::vector<RealtimePluginSpec> specs = {}) : specs_(std::move(specs)) {}
  // "VST3 plugin host sidecar is not available" when there are specs.
  Result<void> prepare_output(std::uint32_t sample_rate, std::uint16_t channels);
  void process_output_block(std::span<float> block, std::uint32_t sample_rate, std::uint16_t channels) noexcept;

 private:
  std::vector<RealtimePluginSpec> specs_;
};

// The racks' realtime states for one playback (a missing manager gives a fresh state, which
// passes blocks through).
std::shared_ptr<FastFxRealtimeState> fast_fx_realtime_state(const std::shared_ptr<FastFxManager>& manager);
std::shared_ptr<DspRackRealtimeState> register_dsp_rack_realtime_state(const std::shared_ptr<DspRackManager>& manager);

}  // namespace quillmar::playback_engine
