/*
 * Turns a slot of the effects rack into what its card shows, and a drag back into a value. A value
 * goes through knob_position to 0…1, the drag moves that position, and knob_value turns it back,
 * so both conversions must get the same range and scale. Card sizes go from card_layout to
 * card_height, and a dragged card goes from drag_target_index to display_order. Nothing is kept
 * between calls: the tables are constant, and the patch functions write to the FastFxStateDto they
 * are handed.
 */
#include "gui/models/fast_fx_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmar::app {
namespace {

// At speed 0.35 the full range takes 92 / 0.35, about 263 pixels.
constexpr float kSweepPixels = 92.0f;

// These ids stand for the cut switches under NativeFxKind::Eq, so test the kind before comparing
// with them.
constexpr std::uint32_t kEqLowCutEnabled = 9;
constexpr std::uint32_t kEqHighCutEnabled = 10;

struct LabelEntry {
  std::string_view english;
  std::string_view label;
};

// By name, not by kind: "Mix" reads alike in every effect.
constexpr std::array kLabels{
    LabelEntry{"Gain", "增益"},
    LabelEntry{"Pan", "声像"},
    LabelEntry{"Frequency", "频率"},
    LabelEntry{"Q", "Q 值"},
    LabelEntry{"Low Gain", "低频增益"},
    LabelEntry{"Mid Frequency", "中频频率"},
    LabelEntry{"Mid Gain", "中频增益"},
    LabelEntry{"Mid Q", "中频 Q 值"},
    LabelEntry{"High Gain", "高频增益"},
    LabelEntry{"Low Cut Frequency", "低切频率"},
    LabelEntry{"Low Shelf Gain", "低架增益"},
    LabelEntry{"High Shelf Gain", "高架增益"},
    LabelEntry{"High Cut Frequency", "高切频率"},
    LabelEntry{"Low Cut Q", "低切 Q 值"},
    LabelEntry{"High Cut Q", "高切 Q 值"},
    LabelEntry{"Drive", "驱动"},
    LabelEntry{"Mix", "混合"},
    LabelEntry{"Output", "输出"},
    LabelEntry{"Tone", "音色"},
    LabelEntry{"Rate", "速率"},
    LabelEntry{"Depth", "深度"},
    LabelEntry{"Shape", "波形|shape"},  // the modulation's shape, not the sound's waveform
    LabelEntry{"Delay", "延时"},
    LabelEntry{"Speed", "速度"},
    LabelEntry{"Feedback", "反馈"},
    LabelEntry{"Min Frequency", "最低频率"},
    LabelEntry{"Max Frequency", "最高频率"},
    LabelEntry{"Amount", "量"},
    LabelEntry{"Bit Depth", "位深"},
    LabelEntry{"Post Filter", "后置滤波"},
    LabelEntry{"Threshold", "阈值"},
    LabelEntry{"Ratio", "压缩比"},
    LabelEntry{"Attack", "启动|attack"},  // the envelope's attack, not "start"
    LabelEntry{"Release", "释放"},
    LabelEntry{"Knee", "拐点"},
    LabelEntry{"Makeup", "补偿增益"},
    LabelEntry{"Ceiling", "天花板"},
    LabelEntry{"Attack Boost", "起音增强"},
    LabelEntry{"Sustain Boost", "延音增强"},
    LabelEntry{"Semitones", "半音"},
    LabelEntry{"Closest Distance", "最近距离"},
    LabelEntry{"Doppler Amount", "多普勒强度"},
    LabelEntry{"Speed Shape", "速度形状"},
    LabelEntry{"Attenuation Amount", "衰减强度"},
    LabelEntry{"Air Damping", "空气阻尼"},
    LabelEntry{"Width", "宽度"},
    LabelEntry{"Time", "延迟时间"},
    LabelEntry{"Ping Pong", "乒乓"},
    LabelEntry{"Reverb Time", "混响时间"},
    LabelEntry{"Damping", "高频衰减"},
    LabelEntry{"Pre-delay", "预延迟"},
    LabelEntry{"Modulation", "尾音流动"},
};

// The parameters whose knob runs on a logarithmic scale (where their range allows one).
constexpr std::array<std::string_view, 18> kLogNames{
    "Frequency", "Q",     "Mid Frequency", "Mid Q",         "Low Cut Frequency", "High Cut Frequency",
    "Low Cut Q", "High Cut Q", "Rate",     "Delay",         "Speed",             "Min Frequency",
    "Max Frequency", "Tone", "Ratio",      "Attack",        "Release",           "Time"};

// Each cast keeps the low 8 bits, so 0x4EB3C8 gives 0x4E, 0xB3 and 0xC8 without masks.
constexpr theme::Color32 rgb(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
          255};
}

// Indexed by the numeric value of NativeFxKind, so the rows must stay in the enum's order. A
// missing row would still compile and leave an empty entry at the end. A std::nullopt colour makes
// card_colour use a seed from the palette.
const std::array<FastFxKindInfo, native_fx::kNativeFxKindCount> kKinds{{
    {"增益", "调整效果链的整体输出电平。", std::nullopt, false},
    {"立体声声像", "调整左右声道的平衡，中央位置保持原有响度。", std::nullopt, false},
    {"低通滤波器", "削弱高频，只保留截止频率以下的声音。", rgb(0x4EB3C8), false},
    {"高通滤波器", "削弱低频，只保留截止频率以上的声音。", rgb(0x68A7E8), false},
    {"三段均衡器", "分别调整低频、中频和高频的音色平衡。", rgb(0xD4A64A), false},
    {"均衡器", "用低切、低架、中频、高架和高切塑造整体音色。", rgb(0xE2B955), true},
    {"饱和器", "增加温暖的谐波与厚度，并可混合原始声音。", rgb(0xE28261), false},
    {"失真器", "增加更强烈的失真、力度和音色变化。", rgb(0xD66565), false},
    {"环形调制器", "用环形调制产生金属感、机械感和特殊音色。", rgb(0xA783D8), false},
    {"斩波器", "用振幅节奏把声音切成脉冲或颤动。", rgb(0xE07A9A), true},
    {"镶边", "用调制梳状滤波制造飞行感和金属扫频。", rgb(0x6CB0D6), true},
    {"颤音", "周期性微调音高，产生自然或夸张的晃动。", rgb(0x8A9BE8), true},
    {"相位器", "用扫频相位抵消产生空心的扫频音色。", rgb(0x7BC4C4), true},
    {"低频增强", "从低频生成谐波，让低音更清晰有力。", rgb(0xC48A5A), true},
    {"降质", "降低采样率和位深，做出数字破坏和复古质感。", rgb(0x9A8A7A), true},
    {"激励器", "为高频增加谐波，让声音更亮、更有空气感。", rgb(0xE0C06A), true},
    {"压缩器", "压低动态范围，让响度和冲击更均匀。", rgb(0x6AA87A), true},
    {"限制器", "把峰值压到天花板以下，防止过载爆音。", rgb(0x7AC48E), true},
    {"瞬态塑形", "单独增强或削弱起音与延音，改变打击感。", rgb(0xD08A5A), true},
    {"变调", "以半音为单位升高或降低声音的音高。", rgb(0x62BE8B), false},
    {"多普勒", "模拟声源快速掠过时的音高、距离与声像变化。", rgb(0xB5C95A), true},
    {"延迟", "加入可调时间、反馈、音色和乒乓的回声效果。", rgb(0xD8914D), true},
    {"混响", "模拟空间反射，为声音增加房间感和纵深。", rgb(0x53B8AE), true},
}};

std::uint8_t channel(float value) {
  const float rounded = std::round(value);  // halves away from zero
  // Clamped before the cast, because converting an out-of-range float to std::uint8_t is undefined
  // behaviour.
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

}  // namespace

bool slot_is_active(const FastFxStateDto& state, const FastFxSlotDto& slot) {
  return state.enabled && slot.enabled && !slot.bypassed;
}

bool parameter_has_knob(NativeFxKind kind, std::uint32_t id) {
  if (kind == NativeFxKind::Eq && (id == kEqLowCutEnabled || id == kEqHighCutEnabled)) return false;
  return native_fx::find_param(kind, id) != nullptr;
}

std::size_t knob_count(const FastFxSlotDto& slot) {
  // Counts what the slot holds, not what the kind's table lists, so an id unknown to the table
  // adds no knob.
  return static_cast<std::size_t>(std::count_if(slot.parameters.begin(), slot.parameters.end(), [&](const auto& p) {
    return parameter_has_knob(slot.kind, p.id);
  }));
}

// Exact, case-sensitive match. For an unknown name the result views the caller's own text, which
// must then outlive it.
std::string_view fast_fx_param_label(std::string_view english_name) {
  for (const auto& entry : kLabels) {
    if (entry.english == english_name) return entry.label;
  }
  return english_name;
}

bool knob_is_log(NativeFxKind kind, std::uint32_t id) {
  const auto* row = native_fx::find_param(kind, id);
  // A logarithm needs min above 0, and an empty range would make knob_position divide by zero.
  // Written as a negated test so that NaN bounds fail as well.
  if (row == nullptr || !(row->min > 0.0f && row->min < row->max)) return false;
  return std::find(kLogNames.begin(), kLogNames.end(), row->name) != kLogNames.end();
}

float knob_position(float value, float min, float max, bool log_scale) {
  if (log_scale) {
    // Raising the value to min keeps the logarithm finite for 0 and below. With a range of 20 to
    // 20000, 200 gives ln 10 / ln 1000 = 1/3. The bounds are not checked here: log_scale should
    // come from knob_is_log.
    const float t = (std::log(std::max(value, min)) - std::log(min)) / (std::log(max) - std::log(min));
    // A NaN value passes through std::max and std::clamp unchanged, so it is caught by itself.
    return std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  }
  if (!(min < max)) return 0.0f;
  const float t = (value - min) / (max - min);
  return std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
}

// The inverse of knob_position: 1/3 on a logarithmic 20 to 20000 gives 200 again. The position is
// not clamped here; dragged_position already keeps it within 0…1.
float knob_value(float position, float min, float max, bool log_scale) {
  if (log_scale) return std::exp(std::log(min) + position * (std::log(max) - std::log(min)));
  return min + position * (max - min);
}

float dragged_position(float position, float dy, float speed) {
  // Upward movement is negative dy, hence the negative divisor: from 0.25, dy = -46 at speed 1
  // adds 0.5 and gives 0.75.
  return std::clamp(position + speed * dy / -kSweepPixels, 0.0f, 1.0f);
}

// Compares the English name, so pass the parameter's name and not its translated label.
float knob_drag_speed(std::string_view english_name, bool shift) {
  const bool q = english_name == "Q" || english_name == "Mid Q" || english_name == "Low Cut Q" ||
                 english_name == "High Cut Q";
  if (q) return shift ? 0.12f : 0.3f;
  return shift ? 0.35f : 1.0f;
}

float knob_default(NativeFxKind kind, std::uint32_t id, float min) {
  for (const auto& p : native_fx::default_params(kind)) {
    if (p.id == id) return p.value;
  }
  return min;
}

std::string fast_fx_value_text(std::optional<std::string_view> unit, float value) {
  // Scaled before the size tests below, so 0.5 with "%" reads "50.00 %". The tests use the
  // absolute value, which makes -1500 read "-1.5k".
  const double v = unit && *unit == "%" ? static_cast<double>(value) * 100.0 : static_cast<double>(value);
  std::string number;
  if (std::fabs(v) >= 1000.0) {
    number = fmt::format("{:.1f}k", v / 1000.0);
  } else if (std::fabs(v) >= 100.0) {
    number = fmt::format("{:.0f}", v);
  } else {
    number = fmt::format("{:.2f}", v);
  }
  if (unit && !unit->empty()) return fmt::format("{} {}", number, *unit);
  return number;
}

const FastFxKindInfo& kind_info(NativeFxKind kind) {
  // A kind beyond the table takes the last row instead of reading out of bounds.
  const auto index = std::min(static_cast<std::size_t>(kind), kKinds.size() - 1);
  return kKinds[index];
}

theme::Color32 scaled_opaque(theme::Color32 c, float k, float add) {
  // The alpha of the given colour is ignored. A channel of 83 with k 0.92 and add 20.4 gives
  // 96.76, stored as 97.
  return {channel(c.r * k + add), channel(c.g * k + add), channel(c.b * k + add), 255};
}

theme::Color32 card_colour(NativeFxKind kind, const FastFxPalette& palette) {
  // Later choices win: the teal seed, then the blue one for StereoPan, then a fixed colour from
  // kKinds.
  theme::Color32 base = palette.accent_teal_seed;
  if (kind == NativeFxKind::StereoPan) base = palette.accent_blue_seed;
  if (const auto& fixed = kind_info(kind).base) base = *fixed;
  // 20.4 is 8 % of 255, so dark mode mixes in 8 % white and a full channel stays at 255. Light
  // mode darkens instead.
  return palette.is_light ? scaled_opaque(base, 0.84f) : scaled_opaque(base, 0.92f, 20.4f);
}

CardLayout card_layout(float available_width) {
  const float panel = std::max(available_width, kCardMinPanelWidth);
  CardLayout layout;
  layout.list_width = std::max(panel - 12.0f, 138.0f);
  layout.content_width = std::max(layout.list_width - 14.0f, 124.0f);
  // n cells have n - 1 gaps of 2 between them, so adding one gap to the width allows a plain
  // division by cell plus gap. A panel of 300 has a content width of 274, and 276 / 70 gives 3
  // columns. The narrowest panel, 150, gives 126 / 70, so 1.
  layout.columns =
      static_cast<std::size_t>(std::max(1.0f, std::floor((layout.content_width + 2.0f) / (kKnobCellWidth + 2.0f))));
  return layout;
}

// Pass the result of knob_count as knobs, so that the EQ's cut switches are not counted both as
// cells and as rows of their own.
float card_height(NativeFxKind kind, std::size_t knobs, std::size_t columns, std::size_t eq_cut_rows) {
  float fixed = 35.0f;
  if (kind_info(kind).has_curve) fixed += kCurveHeight + 3.0f;
  if (kind == NativeFxKind::Eq) fixed += 21.0f * static_cast<float>(std::max<std::size_t>(eq_cut_rows, 1));
  const std::size_t per_row = std::max<std::size_t>(columns, 1);
  // Rounds up: 8 knobs in 3 columns take (8 + 2) / 3 = 3 rows. Counting at least one knob keeps
  // rows - 1 below from wrapping around. Without a curve the card is then 35 + 3 × 76 + 2 × 2 =
  // 267 high.
  const std::size_t rows = (std::max<std::size_t>(knobs, 1) + per_row - 1) / per_row;
  return fixed + kKnobCellHeight * static_cast<float>(rows) + 2.0f * static_cast<float>(rows - 1);
}

std::vector<std::size_t> display_order(std::size_t count, std::optional<std::size_t> dragged, std::size_t target) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  if (!dragged || *dragged >= count) return order;
  order.erase(order.begin() + static_cast<std::ptrdiff_t>(*dragged));
  // The target counts positions with the dragged slot already taken out, as drag_target_index
  // does. With 4 slots, dragged 0 and target 2, the list 1 2 3 becomes 1 2 0 3. A target past the
  // end is cut to count - 1, which appends.
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(count - 1, target)), *dragged);
  return order;
}

std::size_t drag_target_index(std::span<const float> other_centres, float dragged_centre) {
  std::size_t count = 0;
  for (const float centre : other_centres) {
    // Stopping at the first lower card relies on the centres being in ascending order. For centres
    // 50, 150 and 250, a dragged centre of 150 gives 2.
    if (centre > dragged_centre) break;
    ++count;
  }
  return count;
}

// The pointer leads into state.slots and goes stale when slots are added, removed or reordered
// there.
FastFxSlotDto* find_slot(FastFxStateDto& state, std::string_view slot_id) {
  const auto found =
      std::find_if(state.slots.begin(), state.slots.end(), [&](const auto& slot) { return slot.id == slot_id; });
  return found == state.slots.end() ? nullptr : &*found;
}

void patch_active(FastFxStateDto& state, std::string_view slot_id, bool active) {
  FastFxSlotDto* slot = find_slot(state, slot_id);
  if (slot == nullptr) return;
  // Switching off leaves the rack switch alone, because the other slots share it.
  if (active) state.enabled = true;
  slot->bypassed = !active;
}

// The value is stored as given, without a range check. An unknown slot or parameter changes
// nothing; no entry is added for it.
void patch_parameter(FastFxStateDto& state, std::string_view slot_id, std::uint32_t parameter_id, float value) {
  FastFxSlotDto* slot = find_slot(state, slot_id);
  if (slot == nullptr) return;
  for (auto& p : slot->parameters) {
    if (p.id == parameter_id) {
      p.value = value;
      return;
    }
  }
}

float slot_parameter(const FastFxSlotDto& slot, std::uint32_t id, float fallback) {
  for (const auto& p : slot.parameters) {
    if (p.id == id) return p.value;
  }
  return fallback;
}

}  // namespace quillmar::app
