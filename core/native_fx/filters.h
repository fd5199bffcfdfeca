#pragma once
// The filtering effects: the low- and high-pass cut filters, the three-band equaliser and
// the five-section equaliser. Each filters channels 0 and 1; further channels pass.
#include <array>
#include <cstdint>
#include <span>

#include "core/native_fx/biquad.h"
#include "core/native_fx/fx_node.h"

namespace quillmar::native_fx {

// Kinds "low_pass" and "high_pass": one section per channel.
class LowHighPass final : public NodeBase {
 public:
  // `kind` is LowPass or HighPass.
  LowHighPass(NativeFxKind kind, std::uint32_t sample_rate, std::uint16_t channels);

  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void set_param(std::uint32_t id, float value) override;
  void reset() override;

  const Biquad& section(std::size_t channel) const { return sections_[channel]; }

 private:
  BiquadType type() const { return kind_ == NativeFxKind::HighPass ? BiquadType::HighPass : BiquadType::LowPass; }

  std::array<Biquad, 2> sections_;
};

// Kind "eq3": low shelf (200 Hz), peak, high shelf (5 kHz).
class Eq3 final : public NodeBase {
 public:
  Eq3(std::uint32_t sample_rate, std::uint16_t channels);

  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void set_param(std::uint32_t id, float value) override;
  void reset() override;
  // Sets every section from the parameters; channel 1 copies channel 0's coefficients.
  void recompute();

  // Channel 0's low shelf, peak and high shelf.
  const Biquad& section(std::size_t index) const { return sections_[0][index]; }

 private:
  std::array<std::array<Biquad, 3>, 2> sections_;
};

// Kind "eq": switchable low cut, low shelf (180 Hz), peak, high shelf (5.5 kHz),
// switchable high cut.
class Eq final : public NodeBase {
 public:
  enum Section : std::size_t { LowCut, LowShelf, Peak, HighShelf, HighCut };
  static constexpr std::uint32_t kLowCutSwitch = 9;
  static constexpr std::uint32_t kHighCutSwitch = 10;

  Eq(std::uint32_t sample_rate, std::uint16_t channels);

  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void set_param(std::uint32_t id, float value) override;
  void reset() override;
  void recompute();

  const Biquad& section(Section s) const { return sections_[0][s]; }
  bool low_cut_on() const { return target(kLowCutSwitch) != 0.0f; }
  bool high_cut_on() const { return target(kHighCutSwitch) != 0.0f; }

 private:
  void snap_and_clear_all();

  std::array<std::array<Biquad, 5>, 2> sections_;
};

}  // namespace quillmar::native_fx
