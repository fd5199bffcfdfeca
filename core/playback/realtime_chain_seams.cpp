#include "core/playback/realtime_chain_seams.h"

namespace quillmar::playback_engine {

Result<void> TransientRealtimeChain::prepare_output(std::uint32_t, std::uint16_t) {
  if (specs_.empty()) return {};
  return err("VST3 plugin host sidecar is not available");
}
void TransientRealtimeChain::process_output_block(std::span<float>, std::uint32_t, std::uint16_t) noexcept {}

std::shared_ptr<FastFxRealtimeState> fast_fx_realtime_state(const std::shared_ptr<FastFxManager>& manager) {
  return manager ? manager->realtime_state() : std::make_shared<FastFxRealtimeState>();
}

std::shared_ptr<DspRackRealtimeState> register_dsp_rack_realtime_state(const std::shared_ptr<DspRackManager>& manager) {
  return manager ? manager->register_realtime_state() : std::make_shared<DspRackRealtimeState>();
}

}  // namespace quillmar::playback_engine
