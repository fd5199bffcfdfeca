/*
 * Holds the constant table of effect kinds with their parameter ranges, and the base class that
 * stores and smooths parameter values. Lookups go from a kind to its table entry by position. A
 * value passed to set_param is sanitised against its row and becomes the target of a slot, which
 * step_params approaches frame by frame and snap_params reaches at once. The slots are indexed by
 * parameter id, so table order, ids and slot numbers must agree.
 */
#include "core/native_fx/fx_node.h"

#include <algorithm>
#include <limits>

namespace quillmar::native_fx {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Rows with the default as the non-finite replacement and a fixed upper bound.
constexpr FxParamDescriptor row(std::string_view name, std::string_view unit, std::uint32_t id, float min, float max,
                                float default_value) {
  return {name, unit, id, min, max, default_value, default_value, false};
}
// A filter frequency: its upper bound follows the node's rate.
constexpr FxParamDescriptor frequency(std::string_view name, std::uint32_t id, float default_value) {
  // The 20,000 is only the stated maximum: with the last flag true, sanitize_param uses 0.45 times
  // the rate instead, which is 21,600 Hz at 48,000 and 19,845 Hz at 44,100.
  return {name, "Hz", id, 20.0f, 20000.0f, default_value, default_value, true};
}

// In this and the following tables a row's id must equal its position, counting from 0.
// NodeBase::set_param picks the row by indexing with the id, so a swapped or skipped id would
// clamp a value to another parameter's range.
constexpr FxParamDescriptor kGain[] = {row("Gain", "", 0, 0.0f, 4.0f, 1.0f)};
constexpr FxParamDescriptor kStereoPan[] = {row("Pan", "", 0, -1.0f, 1.0f, 0.0f)};
constexpr FxParamDescriptor kCutFilter[] = {frequency("Frequency", 0, 1000.0f), row("Q", "", 1, 0.1f, 20.0f, 0.707f)};
constexpr FxParamDescriptor kEq3[] = {
    row("Low Gain", "dB", 0, -24.0f, 24.0f, 0.0f),  frequency("Mid Frequency", 1, 1000.0f),
    row("Mid Gain", "dB", 2, -24.0f, 24.0f, 0.0f),  row("Mid Q", "", 3, 0.1f, 20.0f, 1.0f),
    row("High Gain", "dB", 4, -24.0f, 24.0f, 0.0f),
};
// Eleven rows, which exactly fill NodeBase::kMaxParams; a twelfth needs a larger limit there. Ids
// 9 and 10 must match Eq::kLowCutSwitch and Eq::kHighCutSwitch.
constexpr FxParamDescriptor kEq[] = {
    frequency("Low Cut Frequency", 0, 28.0f),
    row("Low Shelf Gain", "dB", 1, -24.0f, 24.0f, 0.0f),
    frequency("Mid Frequency", 2, 1000.0f),
    row("Mid Gain", "dB", 3, -24.0f, 24.0f, 0.0f),
    row("Mid Q", "", 4, 0.1f, 20.0f, 1.0f),
    row("High Shelf Gain", "dB", 5, -24.0f, 24.0f, 0.0f),
    frequency("High Cut Frequency", 6, 19000.0f),
    row("Low Cut Q", "", 7, 0.1f, 20.0f, 0.707f),
    row("High Cut Q", "", 8, 0.1f, 20.0f, 0.707f),
    // A switch that cannot be read counts as on.
    {"Low Cut Enabled", "", 9, 0.0f, 1.0f, 1.0f, 1.0f, false},
    {"High Cut Enabled", "", 10, 0.0f, 1.0f, 1.0f, 1.0f, false},
};
constexpr FxParamDescriptor kSaturator[] = {
    row("Drive", "", 0, 1.0f, 20.0f, 1.0f), row("Mix", "%", 1, 0.0f, 1.0f, 1.0f), row("Output", "", 2, 0.0f, 4.0f, 1.0f)};
constexpr FxParamDescriptor kDistortion[] = {
    // An unreadable drive falls back to a clearly audible 4 rather than the clean default.
    {"Drive", "", 0, 1.0f, 50.0f, 1.0f, 4.0f, false},
    row("Mix", "%", 1, 0.0f, 1.0f, 1.0f),
    row("Tone", "", 2, 0.0f, 1.0f, 0.5f),
};
// Built with row and not frequency, so its upper bound stays 5,000 Hz whatever the sample rate.
constexpr FxParamDescriptor kRingMod[] = {row("Frequency", "Hz", 0, 1.0f, 5000.0f, 440.0f),
                                          row("Mix", "%", 1, 0.0f, 1.0f, 1.0f)};
constexpr FxParamDescriptor kChopper[] = {row("Rate", "Hz", 0, 0.1f, 30.0f, 4.0f), row("Depth", "%", 1, 0.0f, 1.0f, 0.7f),
                                          row("Shape", "", 2, 0.0f, 1.0f, 0.0f)};
// Feedback stops short of 1 so that a recirculating signal dies away: a loop gain of 0.95 leaves
// about half the level after 14 passes.
constexpr FxParamDescriptor kFlanger[] = {
    row("Delay", "ms", 0, 0.1f, 10.0f, 2.5f),       row("Depth", "%", 1, 0.0f, 1.0f, 0.6f),
    row("Speed", "Hz", 2, 0.05f, 10.0f, 0.2f),      row("Feedback", "%", 3, 0.0f, 0.95f, 0.45f),
    row("Mix", "%", 4, 0.0f, 1.0f, 0.5f),
};
constexpr FxParamDescriptor kVibrato[] = {row("Rate", "Hz", 0, 0.1f, 20.0f, 5.0f), row("Depth", "%", 1, 0.0f, 1.0f, 0.25f)};
// Each row is clamped by itself, so the overlapping ranges allow a stored minimum of 2,000 Hz
// beside a maximum of 200 Hz.
constexpr FxParamDescriptor kPhaser[] = {
    row("Rate", "Hz", 0, 0.05f, 10.0f, 0.4f),          row("Min Frequency", "Hz", 1, 20.0f, 2000.0f, 200.0f),
    row("Max Frequency", "Hz", 2, 200.0f, 16000.0f, 1600.0f), row("Feedback", "%", 3, 0.0f, 0.95f, 0.5f),
    row("Mix", "%", 4, 0.0f, 1.0f, 0.7f),
};
constexpr FxParamDescriptor kBassEnhancer[] = {
    row("Frequency", "Hz", 0, 30.0f, 250.0f, 80.0f), row("Drive", "", 1, 1.0f, 12.0f, 2.0f),
    row("Amount", "%", 2, 0.0f, 1.0f, 0.4f),         row("Output", "", 3, 0.0f, 2.0f, 1.0f),
};
constexpr FxParamDescriptor kDowngrade[] = {row("Amount", "%", 0, 0.0f, 1.0f, 0.25f),
                                            row("Bit Depth", "bit", 1, 2.0f, 16.0f, 8.0f),
                                            row("Post Filter", "%", 2, 0.0f, 1.0f, 0.35f)};
constexpr FxParamDescriptor kExciter[] = {row("Tone", "Hz", 0, 800.0f, 12000.0f, 4000.0f),
                                          row("Drive", "", 1, 1.0f, 20.0f, 3.0f), row("Mix", "%", 2, 0.0f, 1.0f, 0.25f)};
constexpr FxParamDescriptor kCompressor[] = {
    row("Threshold", "dB", 0, -48.0f, 0.0f, -18.0f), row("Ratio", ":1", 1, 1.0f, 20.0f, 4.0f),
    row("Attack", "ms", 2, 0.1f, 100.0f, 10.0f),     row("Release", "ms", 3, 10.0f, 1000.0f, 100.0f),
    row("Knee", "dB", 4, 0.0f, 12.0f, 6.0f),         row("Makeup", "dB", 5, 0.0f, 24.0f, 0.0f),
    row("Mix", "%", 6, 0.0f, 1.0f, 1.0f),
};
// In linear terms the default ceiling of -0.3 dB is about 0.966 of full scale, and the lowest, -12
// dB, about 0.251.
constexpr FxParamDescriptor kLimiter[] = {row("Ceiling", "dB", 0, -12.0f, 0.0f, -0.3f),
                                          row("Attack", "ms", 1, 0.1f, 20.0f, 0.5f),
                                          row("Release", "ms", 2, 10.0f, 500.0f, 50.0f)};
constexpr FxParamDescriptor kTransientShaper[] = {
    row("Attack", "ms", 0, 0.5f, 50.0f, 8.0f),         row("Attack Boost", "dB", 1, -12.0f, 12.0f, 4.0f),
    row("Release", "ms", 2, 20.0f, 400.0f, 120.0f),    row("Sustain Boost", "dB", 3, -12.0f, 12.0f, 0.0f),
    row("Mix", "%", 4, 0.0f, 1.0f, 1.0f),
};
// Two octaves either way, a frequency ratio from 0.25 to 4.
constexpr FxParamDescriptor kPitchShift[] = {row("Semitones", "st", 0, -24.0f, 24.0f, 0.0f)};
constexpr FxParamDescriptor kDoppler[] = {
    row("Speed", "m/s", 0, -120.0f, 120.0f, 40.0f),   row("Closest Distance", "m", 1, 1.0f, 30.0f, 6.0f),
    row("Mix", "%", 2, 0.0f, 1.0f, 0.5f),             row("Doppler Amount", "%", 3, 0.0f, 1.0f, 1.0f),
    row("Speed Shape", "", 4, 0.0f, 1.0f, 0.5f),      row("Attenuation Amount", "%", 5, 0.0f, 1.0f, 0.5f),
    row("Air Damping", "%", 6, 0.0f, 1.0f, 0.3f),     row("Width", "%", 7, 0.0f, 1.0f, 1.0f),
};
constexpr FxParamDescriptor kDelay[] = {
    row("Time", "ms", 0, 1.0f, 2000.0f, 250.0f),      row("Feedback", "%", 1, 0.0f, 0.95f, 0.35f),
    row("Mix", "%", 2, 0.0f, 1.0f, 0.25f),            row("Tone", "", 3, 0.0f, 1.0f, 0.8f),
    row("Ping Pong", "%", 4, 0.0f, 1.0f, 0.0f),
};
constexpr FxParamDescriptor kReverb[] = {
    row("Reverb Time", "s", 0, 0.45f, 7.0f, 3.6595f), row("Damping", "%", 1, 0.0f, 1.0f, 0.5f),
    row("Pre-delay", "ms", 2, 0.0f, 200.0f, 20.0f),   row("Mix", "%", 3, 0.0f, 1.0f, 0.25f),
    row("Width", "%", 4, 0.0f, 1.0f, 0.8f),           row("Modulation", "%", 5, 0.0f, 1.0f, 0.35f),
};

// The views and the span point at literals and constant tables with static storage, so what the
// lookups return stays valid for the whole run.
struct KindInfo {
  std::string_view id;
  std::string_view display_name;
  std::span<const FxParamDescriptor> params;
};

// In the order of NativeFxKind.
constexpr KindInfo kKinds[kNativeFxKindCount] = {
    {"gain", "Gain", kGain},
    {"stereo_pan", "Stereo Pan", kStereoPan},
    {"low_pass", "Low Pass", kCutFilter},
    {"high_pass", "High Pass", kCutFilter},
    {"eq3", "3-Band EQ", kEq3},
    {"eq", "EQ", kEq},
    {"saturator", "Saturator", kSaturator},
    {"distortion", "Distortion", kDistortion},
    {"ring_mod", "Ring Modulator", kRingMod},
    {"chopper", "Chopper", kChopper},
    {"flanger", "Flanger", kFlanger},
    {"vibrato", "Vibrato", kVibrato},
    {"phaser", "Phaser", kPhaser},
    {"bass_enhancer", "Bass Enhancer", kBassEnhancer},
    {"downgrade", "Downgrade", kDowngrade},
    {"exciter", "Exciter", kExciter},
    {"compressor", "Compressor", kCompressor},
    {"limiter", "Limiter", kLimiter},
    {"transient_shaper", "Transient Shaper", kTransientShaper},
    {"pitch_shift", "Pitch Shift", kPitchShift},
    {"doppler", "Doppler", kDoppler},
    {"delay", "Delay", kDelay},
    {"reverb", "Reverb", kReverb},
};

// Indexes without a range check, so `kind` must be one of the enumerators. A new kind needs its
// table entry at the same position as in the enum and a higher kNativeFxKindCount; a missing last
// entry would still compile, as an empty one.
const KindInfo& info(NativeFxKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view kind_id(NativeFxKind kind) { return info(kind).id; }
std::string_view display_name(NativeFxKind kind) { return info(kind).display_name; }
std::span<const FxParamDescriptor> param_descriptors(NativeFxKind kind) { return info(kind).params; }

// Searches by id and returns a pointer into the constant table, which the caller must not free.
const FxParamDescriptor* find_param(NativeFxKind kind, std::uint32_t id) {
  for (const auto& r : info(kind).params) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

std::vector<FxParam> default_params(NativeFxKind kind) {
  std::vector<FxParam> params;
  for (const auto& r : info(kind).params) params.push_back({r.id, r.default_value});
  return params;
}

float sanitize_param(const FxParamDescriptor& r, float value, std::uint32_t sample_rate) {
  // Must come before the clamp: comparisons with NaN are false, so the min and max below would
  // turn it into the lower bound instead of the row's chosen replacement, and an infinity would
  // land on a bound.
  if (!std::isfinite(value)) value = r.non_finite_value;
  const float rate = static_cast<float>(std::max<std::uint32_t>(sample_rate, 1));
  // At 8,000 Hz a filter frequency of 5,000 becomes 3,600. At a rate of 40 the upper bound is 18,
  // and the result is the lower bound of 20.
  const float upper = r.max_follows_rate ? 0.45f * rate : r.max;
  // At absurdly low rates the upper bound falls below the lower one; the lower one wins.
  return std::max(r.min, std::min(value, upper));
}

NodeBase::NodeBase(NativeFxKind kind, std::uint32_t sample_rate, std::uint16_t channels) : kind_(kind) {
  store_format(sample_rate, channels);
  const auto rows = param_descriptors(kind);
  // Set before set_standard_glides runs, since that loops up to this count; likewise the format is
  // stored first because the glide depends on the rate.
  param_count_ = rows.size();
  for (const auto& r : rows) {
    params_[r.id].target = r.default_value;
    params_[r.id].current = r.default_value;
  }
  set_standard_glides();
}

void NodeBase::store_format(std::uint32_t sample_rate, std::uint16_t channels) {
  sample_rate_ = std::max<std::uint32_t>(sample_rate, 1);
  // Kept as given, even 0; whole_frames rejects that count when a block is processed.
  channels_ = channels;
}

void NodeBase::set_standard_glides() {
  // At 48,000 Hz the 8 ms span 384 frames and the coefficient is about 0.0026, so a glide covers
  // some 63% of its distance in that time. It has to be derived again whenever the rate changes.
  const float c = one_pole_coefficient(kStandardGlideSeconds, sample_rate_);
  for (std::size_t i = 0; i < param_count_; ++i) params_[i].coefficient = c;
}

void NodeBase::snap_params() {
  for (std::size_t i = 0; i < param_count_; ++i) params_[i].snap();
}

void NodeBase::step_params() {
  // Meant for one call per frame: stepping once per sample of a stereo stream would halve the
  // glide time.
  for (std::size_t i = 0; i < param_count_; ++i) params_[i].step();
}

void NodeBase::set_param(std::uint32_t id, float value) {
  if (id >= param_count_) return;
  // Only the target changes; `current` follows through step_params or snap_params. A gain of 9 is
  // stored as 4.
  params_[id].target = sanitize_param(param_descriptors(kind_)[id], value, sample_rate_);
}

// Returns the target and not the gliding value, so a reading straight after set_param already
// gives the clamped setting.
float NodeBase::get_param(std::uint32_t id) const { return id < param_count_ ? params_[id].target : 0.0f; }

}  // namespace quillmar::native_fx
