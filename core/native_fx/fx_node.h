#pragma once
// The built-in effects: the node interface every effect implements, the closed list of
// kinds with their parameter table, the configured effect a node is built from, and the
// ordered chain of built nodes. Standard library only: the effects run on the audio
// thread and in offline renders, and must not drag anything else with them.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sample_cleanup.h"

namespace quillmar::native_fx {

// Processing never allocates, not even to fail: every error text is a static string.
using FxResult = std::expected<void, std::string_view>;

// 2^-23: a mix at or below this leaves the signal as it is.
inline constexpr float kMixEpsilon = 1.1920929e-7f;

enum class NativeFxKind : std::uint8_t {
  Gain,
  StereoPan,
  LowPass,
  HighPass,
  Eq3,
  Eq,
  Saturator,
  Distortion,
  RingMod,
  Chopper,
  Flanger,
  Vibrato,
  Phaser,
  BassEnhancer,
  Downgrade,
  Exciter,
  Compressor,
  Limiter,
  TransientShaper,
  PitchShift,
  Doppler,
  Delay,
  Reverb,
};
inline constexpr std::size_t kNativeFxKindCount = 23;

// One row of the parameter table. A "%" unit marks a fraction 0 … 1; an empty unit is none.
struct FxParamDescriptor {
  std::string_view name;
  std::string_view unit;
  std::uint32_t id;
  float min;
  float max;
  float default_value;
  // What a NaN or infinite value becomes before clamping (the default but for two rows).
  float non_finite_value;
  // Filter frequencies: the upper bound is 0.45 × the node's rate in place of `max`.
  bool max_follows_rate;
};

struct FxParam {
  std::uint32_t id;
  float value;
  bool operator==(const FxParam&) const = default;
};

// The kind's identifier in JSON ("low_pass").
std::string_view kind_id(NativeFxKind kind);
// The display name, also the node's `name` ("Low Pass").
std::string_view display_name(NativeFxKind kind);
// The kind's rows, in id order.
std::span<const FxParamDescriptor> param_descriptors(NativeFxKind kind);
// The row of `id`, or nullptr when the kind has no such parameter.
const FxParamDescriptor* find_param(NativeFxKind kind, std::uint32_t id);
// One (id, default) pair per parameter, in id order.
std::vector<FxParam> default_params(NativeFxKind kind);
// `value` as a node of `kind` at `sample_rate` stores it: non-finite values replaced,
// then clamped (the lower bound wins when a rate-bound upper bound falls below it).
float sanitize_param(const FxParamDescriptor& row, float value, std::uint32_t sample_rate);

// A value that glides towards its target by one step per frame.
struct SmoothedParam {
  float current = 0.0f;
  float target = 0.0f;
  float coefficient = 1.0f;

  float step() {
    const float next = current + (target - current) * coefficient;
    // In float arithmetic the glide would stall just short of its target; it arrives.
    current = next == current ? target : next;
    return current;
  }
  void snap() { current = target; }
};

// The one-pole coefficient of a time constant in seconds, one step per frame.
inline float one_pole_coefficient(float seconds, std::uint32_t sample_rate) {
  const float rate = sample_rate == 0 ? 1.0f : static_cast<float>(sample_rate);
  return 1.0f - std::exp(-1.0f / (seconds * rate));
}
inline constexpr float kStandardGlideSeconds = 0.008f;

// Decaying filter and feedback memories would otherwise crawl through subnormal values,
// which are slow on most processors and never reach zero in a one-pole memory.
inline float flush_subnormal(float x) { return std::fabs(x) < 1.17549435e-38f ? 0.0f : x; }

inline bool whole_frames(std::size_t samples, std::uint16_t channels) {
  return channels != 0 && samples % channels == 0;
}

// The samples a chain takes in are held to ±64, and a node that puts out more than
// ±65,536 is reset (the ground floor's clean-up, core/base/sample_cleanup.h).
using sample_cleanup::hold_input_samples;
using sample_cleanup::kChainInputLimit;
using sample_cleanup::kNodeOutputLimit;
using sample_cleanup::zero_non_finite;
using sample_cleanup::zero_runaway_samples;

// The interface of one built-in effect. Every call comes from the one thread that owns
// the node; `process_interleaved`, `set_param`, `get_param` and `set_bypassed` never
// allocate, lock or block.
class FxNode {
 public:
  virtual ~FxNode() = default;
  // Adapts the node to a stream format (a rate of 0 counts as 1); parameters and the
  // bypass flag stay.
  virtual void prepare(std::uint32_t sample_rate, std::uint16_t channels) = 0;
  // Processes one interleaved block in place. An empty block or a bypassed node is left
  // untouched; a block that is not whole frames fails and is left untouched.
  virtual FxResult process_interleaved(std::span<float> block) = 0;
  // Unknown ids are ignored; values are sanitised (`sanitize_param`).
  virtual void set_param(std::uint32_t id, float value) = 0;
  // The stored target, 0.0 for an unknown id.
  virtual float get_param(std::uint32_t id) const = 0;
  virtual bool is_bypassed() const = 0;
  virtual void set_bypassed(bool bypassed) = 0;
  // Smoothed values jump to their targets and the signal memory is cleared.
  virtual void reset() = 0;
  virtual std::string_view name() const = 0;
};

// What most nodes share: format, bypass flag and one smoothed slot per parameter, whose
// target is the stored parameter value. Nodes that do not glide a parameter read its target.
class NodeBase : public FxNode {
 public:
  void set_param(std::uint32_t id, float value) override;
  float get_param(std::uint32_t id) const override;
  bool is_bypassed() const override { return bypassed_; }
  void set_bypassed(bool bypassed) override { bypassed_ = bypassed; }
  std::string_view name() const override { return display_name(kind_); }
  NativeFxKind kind() const { return kind_; }

 protected:
  static constexpr std::size_t kMaxParams = 11;

  // Parameters at their defaults (current = target), standard glide coefficients.
  NodeBase(NativeFxKind kind, std::uint32_t sample_rate, std::uint16_t channels);

  void store_format(std::uint32_t sample_rate, std::uint16_t channels);
  // Every parameter's coefficient for the standard 8 ms glide at the stored rate.
  void set_standard_glides();
  void snap_params();
  void step_params();
  // Whether a mix parameter is negligible now and will stay so.
  bool mix_silent(std::uint32_t mix_id) const {
    return params_[mix_id].current <= kMixEpsilon && params_[mix_id].target <= kMixEpsilon;
  }
  SmoothedParam& param(std::uint32_t id) { return params_[id]; }
  const SmoothedParam& param(std::uint32_t id) const { return params_[id]; }
  float target(std::uint32_t id) const { return params_[id].target; }

  NativeFxKind kind_;
  std::uint32_t sample_rate_ = 1;
  std::uint16_t channels_ = 0;
  bool bypassed_ = false;
  std::size_t param_count_ = 0;
  std::array<SmoothedParam, kMaxParams> params_{};
};

// One configured effect of the rack, from which a node is built.
struct NativeFxSpec {
  std::string slot_id;
  std::vector<FxParam> params;
  bool enabled = true;
  NativeFxKind kind = NativeFxKind::Gain;

  // A node of this kind for the stream: defaults, then the configured values in order,
  // then `reset` (no glide from the defaults), then bypassed unless enabled.
  std::expected<std::unique_ptr<FxNode>, std::string> build_node(std::uint32_t sample_rate,
                                                                 std::uint16_t channels) const;
};

// The ordered nodes of a rack, owned by the chain.
struct FxChain {
  std::vector<std::unique_ptr<FxNode>> nodes;

  // Applies the specs' values without rebuilding when the list still matches the chain
  // (same length, same kinds in order); false, with nothing changed, otherwise.
  bool update_params(std::span<const NativeFxSpec> specs);

  // Runs the nodes in order over one interleaved block, in place; the first node error
  // ends the block. One bad sample must not silence the rest of a stream, and a NaN that
  // reaches a filter or feedback memory stays there for good, as a huge finite sample keeps
  // a feedback memory above full scale for seconds: before the first node non-finite
  // samples are set to 0 and the rest held to ±kChainInputLimit, and a node that puts out
  // a non-finite sample or one beyond ±kNodeOutputLimit has lost its memory to it, so that
  // output is set to 0 and the node reset. `cleaned` grows by every sample set to 0 or held.
  // Takes no lock and allocates nothing of its own.
  FxResult process_block(std::span<float> block, std::uint64_t& cleaned);
};

// Builds one node per configured effect in order; the first failure is the answer.
std::expected<FxChain, std::string> build_chain(std::span<const NativeFxSpec> specs, std::uint32_t sample_rate,
                                               std::uint16_t channels);

}  // namespace quillmar::native_fx
