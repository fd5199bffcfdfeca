/*
 * Runs interleaved audio through biquad sections, in a cut filter and two equalisers that follow
 * one pattern. A parameter change stores its clamped target in NodeBase, then sets channel 0's
 * coefficients from the targets and copies them to channel 1, so both channels share a response
 * but keep separate memories. Gliding happens inside the sections, so processing does not step
 * NodeBase's smoothed values. Each prepare stores the format first, because sections and glides
 * are derived from the stored rate.
 */
#include "core/native_fx/filters.h"

namespace quillmar::native_fx {

namespace {

constexpr std::string_view kCutFilterBlockError = "native filter block does not match the channel count";
constexpr std::string_view kEq3BlockError = "3-band EQ block does not match the channel count";
constexpr std::string_view kEqBlockError = "EQ block does not match the channel count";
constexpr float kShelfQ = 0.707f;

// Fresh sections at the rate, smoothing off.
template <std::size_t N>
void recreate_sections(std::array<std::array<Biquad, N>, 2>& sections, std::uint32_t rate) {
  for (auto& channel : sections) {
    for (auto& s : channel) s = Biquad(rate);
  }
}

// Called after the coefficients are set: the first setting then lands on sections that do not
// glide yet, and only later changes are smoothed.
template <std::size_t N>
void glide_sections(std::array<std::array<Biquad, N>, 2>& sections, float coefficient) {
  for (auto& channel : sections) {
    for (auto& s : channel) s.set_smoothing(true, coefficient);
  }
}

// Channel 0, then channel 1 when present, each through its sections in order.
template <typename Run>
void filter_first_two_channels(std::span<float> block, std::uint16_t channels, Run run) {
  // The division needs a non-zero channel count, which the callers' whole_frames check ensures.
  // Twelve samples in six channels make 2 frames: samples 0, 1, 6 and 7 are filtered and the rest
  // stay as they are.
  const std::size_t frames = block.size() / channels;
  const std::size_t filtered = channels >= 2 ? 2 : 1;
  for (std::size_t f = 0; f < frames; ++f) {
    float* frame = block.data() + f * channels;
    for (std::size_t c = 0; c < filtered; ++c) frame[c] = run(c, frame[c]);
  }
}

}  // namespace

// ---- LowHighPass

LowHighPass::LowHighPass(NativeFxKind kind, std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(kind, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void LowHighPass::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  set_standard_glides();
  sections_[0] = Biquad(sample_rate_);
  sections_[0].set(type(), target(0), target(1), 0.0f);
  // A whole-object copy is right here because both sections are fresh; set_param copies
  // coefficients only, or channel 1 would take over channel 0's signal memory.
  sections_[1] = sections_[0];
  for (auto& s : sections_) s.set_smoothing(true, one_pole_coefficient(kStandardGlideSeconds, sample_rate_));
}

void LowHighPass::set_param(std::uint32_t id, float value) {
  if (id > 1) return;
  NodeBase::set_param(id, value);
  sections_[0].set(type(), target(0), target(1), 0.0f);
  sections_[1].copy_coefficients(sections_[0]);
}

FxResult LowHighPass::process_interleaved(std::span<float> block) {
  // Tested before the frame check, so an empty block or a bypassed node succeeds even with a
  // channel count of 0.
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kCutFilterBlockError);
  filter_first_two_channels(block, channels_, [this](std::size_t c, float x) { return sections_[c].process(x); });
  return {};
}

void LowHighPass::reset() {
  snap_params();
  for (auto& s : sections_) s.snap_and_clear();
}

// ---- Eq3

Eq3::Eq3(std::uint32_t sample_rate, std::uint16_t channels) : NodeBase(NativeFxKind::Eq3, sample_rate, channels) {
  prepare(sample_rate, channels);
}

void Eq3::recompute() {
  auto& s = sections_[0];
  s[0].set(BiquadType::LowShelf, 200.0f, kShelfQ, target(0));
  // Biquad::set takes frequency, Q, gain, while the ids run frequency 1, gain 2, Q 3, hence the
  // order 1, 3, 2.
  s[1].set(BiquadType::Peak, target(1), target(3), target(2));
  s[2].set(BiquadType::HighShelf, 5000.0f, kShelfQ, target(4));
  for (std::size_t i = 0; i < s.size(); ++i) sections_[1][i].copy_coefficients(s[i]);
}

void Eq3::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  set_standard_glides();
  recreate_sections(sections_, sample_rate_);
  recompute();
  glide_sections(sections_, one_pole_coefficient(kStandardGlideSeconds, sample_rate_));
}

void Eq3::set_param(std::uint32_t id, float value) {
  if (id >= param_count_) return;
  NodeBase::set_param(id, value);
  recompute();
}

FxResult Eq3::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kEq3BlockError);
  filter_first_two_channels(block, channels_, [this](std::size_t c, float x) {
    auto& s = sections_[c];
    return s[2].process(s[1].process(s[0].process(x)));
  });
  return {};
}

void Eq3::reset() {
  snap_params();
  for (auto& channel : sections_) {
    for (auto& s : channel) s.snap_and_clear();
  }
}

// ---- Eq

Eq::Eq(std::uint32_t sample_rate, std::uint16_t channels) : NodeBase(NativeFxKind::Eq, sample_rate, channels) {
  recreate_sections(sections_, sample_rate_);
  recompute();
  glide_sections(sections_, one_pole_coefficient(kStandardGlideSeconds, sample_rate_));
}

void Eq::recompute() {
  auto& s = sections_[0];
  // The cuts are set even while switched off, so that one switched on later already has its
  // present frequency and Q.
  s[LowCut].set(BiquadType::HighPass, target(0), target(7), 0.0f);
  s[LowShelf].set(BiquadType::LowShelf, 180.0f, kShelfQ, target(1));
  s[Peak].set(BiquadType::Peak, target(2), target(4), target(3));
  s[HighShelf].set(BiquadType::HighShelf, 5500.0f, kShelfQ, target(5));
  s[HighCut].set(BiquadType::LowPass, target(6), target(8), 0.0f);
  for (std::size_t i = 0; i < s.size(); ++i) sections_[1][i].copy_coefficients(s[i]);
}

void Eq::snap_and_clear_all() {
  for (auto& channel : sections_) {
    for (auto& s : channel) s.snap_and_clear();
  }
}

void Eq::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  set_standard_glides();
  recreate_sections(sections_, sample_rate_);
  recompute();
  glide_sections(sections_, one_pole_coefficient(kStandardGlideSeconds, sample_rate_));
  snap_and_clear_all();
}

void Eq::set_param(std::uint32_t id, float value) {
  if (id >= param_count_) return;
  if (id == kLowCutSwitch || id == kHighCutSwitch) {
    // Reduced to exactly 0 or 1, because low_cut_on and high_cut_on test for != 0: 0.5 and NaN
    // give 1, 0.49 gives 0. A plain clamp would keep 0.49, which would read as on.
    const bool on = !std::isfinite(value) || value >= 0.5f;
    const bool was_on = target(id) != 0.0f;
    // Sending the same state again leaves the memory alone, so a repeated update does not
    // interrupt a running cut.
    if (on != was_on) {
      // A cut switched either way starts from silence at its present setting.
      const Section cut = id == kLowCutSwitch ? LowCut : HighCut;
      for (auto& channel : sections_) channel[cut].snap_and_clear();
    }
    param(id).target = param(id).current = on ? 1.0f : 0.0f;
  } else {
    NodeBase::set_param(id, value);
  }
  recompute();
}

FxResult Eq::process_interleaved(std::span<float> block) {
  if (block.empty() || bypassed_) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kEqBlockError);
  const bool low_cut = low_cut_on();
  const bool high_cut = high_cut_on();
  filter_first_two_channels(block, channels_, [&](std::size_t c, float x) {
    auto& s = sections_[c];
    // A cut that is off is skipped entirely and its memory stands still, which is why set_param
    // clears it on a change.
    if (low_cut) x = s[LowCut].process(x);
    x = s[HighShelf].process(s[Peak].process(s[LowShelf].process(x)));
    if (high_cut) x = s[HighCut].process(x);
    return x;
  });
  return {};
}

void Eq::reset() {
  snap_params();
  snap_and_clear_all();
}

}  // namespace quillmar::native_fx
