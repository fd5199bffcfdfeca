/*
 * Runs a playback's own plug-in chain on its output and hands out the states of the two racks. A
 * RealtimeChainLink exists only when plug-ins were named; without one, preparing succeeds and
 * blocks pass untouched. The stream thread calls prepare_output first, then the callback sends
 * each block through process_output_block. Failures travel through the link's hook into a
 * mutex-guarded record that last_error and errors_recorded read.
 */
#include "core/playback/realtime_chain_seams.h"

#include <algorithm>

namespace quillmar::playback_engine {

using dsp_rack_commands::RealtimeChainLink;
using dsp_rack_commands::RealtimeSpecList;
using dsp_rack_commands::VstRealtimeChain;

// The chain's failures as the worker and the stream thread record them.
struct TransientChainShared {
  mutable std::mutex mutex;
  std::optional<std::string> last_error;
  std::size_t recorded = 0;

  // Only a change of text counts: the failures A, A, B, A leave `recorded` at 3 and A as the last
  // error.
  void record(const std::string& text) {
    std::lock_guard lock(mutex);
    if (last_error == text) return;
    last_error = text;
    ++recorded;
  }
};

TransientRealtimeChain::TransientRealtimeChain(std::vector<RealtimePluginSpec> specs, HelperLocator locate_helper)
    : shared_(std::make_shared<TransientChainShared>()) {
  if (specs.empty()) return;  // an ordinary preview: nothing to build, no helper ever
  // The list sits on the heap, so its address stays the same when the object is moved. It is set
  // together with link_, which is why a check of link_ also covers *specs_.
  specs_ = std::make_unique<RealtimeSpecList>(RealtimeSpecList{.generation = 1, .specs = std::move(specs)});
  // The hook owns a share of the record rather than pointing at this object, so it stays valid
  // after a move or after destruction.
  RealtimeChainLink::Hooks hooks{.record_error = [shared = shared_](const std::string& text, std::uint64_t,
                                                                    std::optional<std::size_t>) { shared->record(text); },
                                 .built = nullptr};
  link_ = std::make_unique<RealtimeChainLink>(
      dsp_rack_commands::ChainRecipe{.locate_helper = std::move(locate_helper), .verify_bundles = false},
      std::move(hooks));
}

TransientRealtimeChain::TransientRealtimeChain(TransientRealtimeChain&&) noexcept = default;

// release() gives up ownership, so specs_ does not free the list a second time. This has to happen
// in the body, while link_ still exists.
TransientRealtimeChain::~TransientRealtimeChain() {
  // The worker may still be building from the list: it frees it after.
  if (link_) link_->retire_specs(specs_.release());
}

Result<void> TransientRealtimeChain::prepare_output(std::uint32_t sample_rate, std::uint16_t channels) {
  if (!link_) return {};
  return link_->build_now(*specs_, sample_rate, channels);
}

void TransientRealtimeChain::process_output_block(std::span<float> block, std::uint32_t sample_rate,
                                                  std::uint16_t channels) noexcept {
  if (block.empty() || !link_) return;
  try {
    VstRealtimeChain* chain = link_->chain_for(*specs_, sample_rate, channels);
    if (chain == nullptr) return;  // being built: the buffer passes unprocessed
    // A returned error leaves the block as the chain left it; only an exception silences it.
    if (auto processed = chain->process_interleaved(block); !processed) link_->fail_chain(processed.error());
  } catch (const std::exception& e) {
    // An exception may have left the block half processed, so it is zeroed. Nothing may escape
    // here, since leaving a noexcept function by exception ends the program.
    std::fill(block.begin(), block.end(), 0.0f);
    link_->fail_chain_panic(e.what());
  } catch (...) {
    std::fill(block.begin(), block.end(), 0.0f);
    link_->fail_chain_panic(nullptr);
  }
}

std::uint64_t TransientRealtimeChain::owed_frames() const noexcept {
  const VstRealtimeChain* chain = current_chain();
  return chain ? chain->owed_frames() : 0;
}

bool TransientRealtimeChain::empty() const { return !link_; }

std::optional<std::string> TransientRealtimeChain::last_error() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->last_error;
}

std::size_t TransientRealtimeChain::errors_recorded() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->recorded;
}

const VstRealtimeChain* TransientRealtimeChain::current_chain() const {
  return link_ ? link_->current_chain() : nullptr;
}

std::shared_ptr<FastFxRealtimeState> fast_fx_realtime_state(const std::shared_ptr<FastFxManager>& manager) {
  return manager ? manager->realtime_state() : std::make_shared<FastFxRealtimeState>();
}

std::shared_ptr<DspRackRealtimeState> register_dsp_rack_realtime_state(const std::shared_ptr<DspRackManager>& manager) {
  return manager ? manager->register_realtime_state() : std::make_shared<DspRackRealtimeState>();
}

}  // namespace quillmar::playback_engine
