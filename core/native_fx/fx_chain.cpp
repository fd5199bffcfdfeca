// Building nodes from specs, and chains from lists of specs.
#include <algorithm>
#include <cmath>

#include "core/native_fx/delay_modulation.h"
#include "core/native_fx/distortion.h"
#include "core/native_fx/dynamics.h"
#include "core/native_fx/filters.h"
#include "core/native_fx/fx_node.h"
#include "core/native_fx/modulation.h"
#include "core/native_fx/pitch_shift.h"
#include "core/native_fx/reverb.h"

namespace quillmar::native_fx {

namespace {

// Maps each kind to its class; the two cut filters share one and are told their kind. A value
// outside the enumerators, such as 23 cast to the type, matches no case and gives nullptr, which
// build_node turns into an error.
std::unique_ptr<FxNode> make_node(NativeFxKind kind, std::uint32_t rate, std::uint16_t channels) {
  switch (kind) {
    case NativeFxKind::Gain: return std::make_unique<Gain>(rate, channels);
    case NativeFxKind::StereoPan: return std::make_unique<StereoPan>(rate, channels);
    case NativeFxKind::LowPass:
    case NativeFxKind::HighPass: return std::make_unique<LowHighPass>(kind, rate, channels);
    case NativeFxKind::Eq3: return std::make_unique<Eq3>(rate, channels);
    case NativeFxKind::Eq: return std::make_unique<Eq>(rate, channels);
    case NativeFxKind::Saturator: return std::make_unique<Saturator>(rate, channels);
    case NativeFxKind::Distortion: return std::make_unique<Distortion>(rate, channels);
    case NativeFxKind::RingMod: return std::make_unique<RingMod>(rate, channels);
    case NativeFxKind::Chopper: return std::make_unique<Chopper>(rate, channels);
    case NativeFxKind::Flanger: return std::make_unique<Flanger>(rate, channels);
    case NativeFxKind::Vibrato: return std::make_unique<Vibrato>(rate, channels);
    case NativeFxKind::Phaser: return std::make_unique<Phaser>(rate, channels);
    case NativeFxKind::BassEnhancer: return std::make_unique<BassEnhancer>(rate, channels);
    case NativeFxKind::Downgrade: return std::make_unique<Downgrade>(rate, channels);
    case NativeFxKind::Exciter: return std::make_unique<Exciter>(rate, channels);
    case NativeFxKind::Compressor: return std::make_unique<Compressor>(rate, channels);
    case NativeFxKind::Limiter: return std::make_unique<Limiter>(rate, channels);
    case NativeFxKind::TransientShaper: return std::make_unique<TransientShaper>(rate, channels);
    case NativeFxKind::PitchShift: return std::make_unique<PitchShift>(rate, channels);
    case NativeFxKind::Doppler: return std::make_unique<Doppler>(rate, channels);
    case NativeFxKind::Delay: return std::make_unique<Delay>(rate, channels);
    case NativeFxKind::Reverb: return std::make_unique<Reverb>(rate, channels);
  }
  return nullptr;
}

}  // namespace

std::expected<std::unique_ptr<FxNode>, std::string> NativeFxSpec::build_node(std::uint32_t sample_rate,
                                                                             std::uint16_t channels) const {
  auto node = make_node(kind, std::max<std::uint32_t>(sample_rate, 1), channels);
  if (!node) return std::unexpected(std::string("unknown native effect kind"));
  // When an id appears twice the later value wins. NodeBase's set_param moves only the target,
  // which is why the reset below is needed.
  for (const auto& p : params) node->set_param(p.id, p.value);
  // Start at the configured values rather than gliding from the defaults.
  node->reset();
  node->set_bypassed(!enabled);
  return node;
}

std::expected<FxChain, std::string> build_chain(std::span<const NativeFxSpec> specs, std::uint32_t sample_rate,
                                               std::uint16_t channels) {
  FxChain chain;
  chain.nodes.reserve(specs.size());
  for (const auto& spec : specs) {
    auto node = spec.build_node(sample_rate, channels);
    // Returning here destroys the local chain and with it the nodes already built, so the caller
    // does not receive a partial rack.
    if (!node) return std::unexpected(std::move(node.error()));
    chain.nodes.push_back(std::move(*node));
  }
  return chain;
}

FxResult FxChain::process_block(std::span<float> block, std::uint64_t& cleaned) {
  // Adds to the caller's count without clearing it, and runs even when the chain has no nodes.
  cleaned += hold_input_samples(block);
  for (auto& node : nodes) {
    // On an error the later nodes do not run, and the block keeps what the earlier ones wrote.
    if (auto done = node->process_interleaved(block); !done) return done;
    // Checked after each node, so that the next one does not take in the bad samples and only the
    // node that produced them loses its memory.
    if (const std::size_t bad = zero_runaway_samples(block); bad > 0) {
      cleaned += bad;
      node->reset();
    }
  }
  return {};
}

bool FxChain::update_params(std::span<const NativeFxSpec> specs) {
  if (specs.size() != nodes.size()) return false;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // FxNode does not expose its kind, so the display name stands in for it; this works because
    // the names in the table all differ. The whole list is compared before the first value is
    // written, or a late mismatch would leave the chain half updated.
    if (nodes[i]->name() != display_name(specs[i].kind)) return false;
  }
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // No reset follows, so smoothed values glide on from where they are. A parameter that the spec
    // omits keeps the value the node holds.
    for (const auto& p : specs[i].params) nodes[i]->set_param(p.id, p.value);
  }
  return true;
}

}  // namespace quillmar::native_fx
