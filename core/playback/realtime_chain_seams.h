#pragma once
// The three stages the output callback runs after its renderer: the built-in effects rack,
// the plug-in rack and the playback's own plug-in chain. The effects rack is the fast_fx
// floor's realtime state and the plug-in rack's is the dsp_rack floor's (registered with
// the rack manager, so every rack change reaches it). The playback's own chain runs the
// plug-ins its play request names (an editor's preview) through the realtime chain of
// stream helpers; the realtime worker builds it whenever the device format changes or
// after a failure, and until the new chain arrives the callback passes buffers through.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/realtime_chain_worker.h"
#include "core/dsp_rack/vst_realtime.h"
#include "core/fast_fx/fast_fx_commands.h"

namespace quillmar::playback_engine {

using dsp_rack_commands::HelperLocator;
using dsp_rack_commands::RealtimePluginSpec;

// The built-in effects rack on the preview output.
using fast_fx_commands::FastFxManager;
using fast_fx_commands::FastFxRealtimeState;

// The plug-in rack on the preview output.
using dsp_rack_commands::DspRackRealtimeState;

struct TransientChainShared;

// A playback's own plug-ins, for the life of its output stream.
class TransientRealtimeChain {
 public:
  explicit TransientRealtimeChain(std::vector<RealtimePluginSpec> specs = {}, HelperLocator locate_helper = {});
  ~TransientRealtimeChain();
  TransientRealtimeChain(TransientRealtimeChain&&) noexcept;
  TransientRealtimeChain& operator=(TransientRealtimeChain&&) = delete;

  // The stream thread, before its stream starts: builds the chain and waits for it.
  // "VST3 plugin host sidecar is not available" without a helper; the chain's own texts.
  Result<void> prepare_output(std::uint32_t sample_rate, std::uint16_t channels);
  // The callback: the buffer through the chain; unprocessed while none fits its format yet.
  void process_output_block(std::span<float> block, std::uint32_t sample_rate, std::uint16_t channels) noexcept;
  // The callback: the frames the running chain still owes, 0 without one.
  std::uint64_t owed_frames() const noexcept;

  bool empty() const;
  // The latest failure text (an equal one does not replace it) and how often it changed.
  std::optional<std::string> last_error() const;
  std::size_t errors_recorded() const;
  // On the audio side between blocks (tests): the running chain, if any.
  const dsp_rack_commands::VstRealtimeChain* current_chain() const;

 private:
  std::shared_ptr<TransientChainShared> shared_;
  std::unique_ptr<dsp_rack_commands::RealtimeSpecList> specs_;
  std::unique_ptr<dsp_rack_commands::RealtimeChainLink> link_;
};

// The racks' realtime states for one playback (a missing manager gives a fresh state, which
// passes blocks through).
std::shared_ptr<FastFxRealtimeState> fast_fx_realtime_state(const std::shared_ptr<FastFxManager>& manager);
std::shared_ptr<DspRackRealtimeState> register_dsp_rack_realtime_state(const std::shared_ptr<DspRackManager>& manager);

}  // namespace quillmar::playback_engine
