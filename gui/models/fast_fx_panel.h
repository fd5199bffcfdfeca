#pragma once
// The fast-effects panel's model: its state in the application (the cached rack, the last
// error, the card and curve drags), the one change a frame may carry (`FastFxPanelAction`),
// and the panel's pure rules: which parameters get a knob and how a knob maps a value, the
// value texts, the card colours and sizes, where a dragged card would land, and how a
// change that the rack took is patched into the cached copy.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/fast_fx/fast_fx_realtime.h"
#include "core/fast_fx/fast_fx_state.h"
#include "core/native_fx/fx_node.h"
#include "gui/style/theme_color.h"

namespace quillmar::app {

using fast_fx_commands::FastFxParameterDto;
using fast_fx_commands::FastFxSlotDto;
using fast_fx_commands::FastFxStateDto;
using native_fx::NativeFxKind;

// The card being dragged by its handle.
struct FastFxDragState {
  std::string slot_id;
  std::size_t target_index = 0;
  float grab_offset_y = 0.0f;
  float current_y = 0.0f;
  bool moved = false;
  bool operator==(const FastFxDragState&) const = default;
};

// The drag in progress on an editable curve (EQ node id, else 0).
struct FastFxCurveDrag {
  std::string slot_id;
  std::uint32_t parameter_id = 0;
  bool operator==(const FastFxCurveDrag&) const = default;
};

namespace fast_fx_action {
struct SetActive {
  std::string slot_id;
  bool active = false;
  bool operator==(const SetActive&) const = default;
};
struct SetParameter {
  std::string slot_id;
  std::uint32_t parameter_id = 0;
  float value = 0.0f;
  bool operator==(const SetParameter&) const = default;
};
struct ActivateAndSetParameter {
  std::string slot_id;
  std::uint32_t parameter_id = 0;
  float value = 0.0f;
  bool operator==(const ActivateAndSetParameter&) const = default;
};
struct SetParameters {
  std::string slot_id;
  std::vector<std::pair<std::uint32_t, float>> values;
  bool operator==(const SetParameters&) const = default;
};
struct MoveSlot {
  std::string slot_id;
  std::size_t to_index = 0;
  bool operator==(const MoveSlot&) const = default;
};
}  // namespace fast_fx_action

using FastFxPanelAction =
    std::variant<fast_fx_action::SetActive, fast_fx_action::SetParameter, fast_fx_action::ActivateAndSetParameter,
                 fast_fx_action::SetParameters, fast_fx_action::MoveSlot>;

// The panel's state in the application; only gui/app/ writes it.
struct FastFxUiState {
  std::optional<FastFxStateDto> rack_state{};  // none until the first load
  std::string error_text{};
  std::optional<fast_fx_commands::FastFxRealtimeStatus> realtime_status{};
  std::optional<FastFxDragState> card_drag{};
  std::optional<FastFxCurveDrag> curve_drag{};
};

// The theme colours the panel paints with.
struct FastFxPalette {
  bool is_light = false;
  theme::Color32 details_bg{};
  theme::Color32 field_border{};
  theme::Color32 text_primary{};
  theme::Color32 text_muted{};
  theme::Color32 accent_teal_seed{};
  theme::Color32 accent_blue_seed{};
  // The smallest size a word of the panel is drawn at: the list header's.
  float least_text_size = 11.0f;
};

// --- knobs ---

// Active: the rack and the slot switched on and the slot not bypassed.
bool slot_is_active(const FastFxStateDto& state, const FastFxSlotDto& slot);

// Whether the parameter gets a knob: listed in its kind's table, eq's cut switches (9, 10) left out.
bool parameter_has_knob(NativeFxKind kind, std::uint32_t id);
// How many of the slot's parameters get a knob.
std::size_t knob_count(const FastFxSlotDto& slot);

// The knob label of an English parameter name: its untranslated key, with a context where the
// Chinese means two things ("启动|attack"); unknown names unchanged.
std::string_view fast_fx_param_label(std::string_view english_name);

// A log knob only where the table marks one and min is above 0 and below max.
bool knob_is_log(NativeFxKind kind, std::uint32_t id);
// The knob position 0…1 of a value.
float knob_position(float value, float min, float max, bool log_scale);
// The value at a knob position.
float knob_value(float position, float min, float max, bool log_scale);
// A drag of dy pixels (downwards positive): 92 px up sweep the range at speed 1.
float dragged_position(float position, float dy, float speed);
// The drag speed: Q knobs 0.12 / 0.3, the others 0.35 / 1.0 (with / without Shift).
float knob_drag_speed(std::string_view english_name, bool shift);
// The default of the kind's id, or min when the kind has none.
float knob_default(NativeFxKind kind, std::uint32_t id, float min);

// "%" values × 100; ≥1000 as "{:.1}k", ≥100 no decimals, else two; the unit after a space.
std::string fast_fx_value_text(std::optional<std::string_view> unit, float value);

// --- cards ---

inline constexpr float kCardMinPanelWidth = 150.0f;
// A knob's cell: the knob, its name in up to two lines and its value, at the list header's size.
inline constexpr float kKnobCellWidth = 68.0f;
inline constexpr float kKnobCellHeight = 76.0f;
inline constexpr float kCurveHeight = 138.0f;

struct FastFxKindInfo {
  std::string_view card_name;    // untranslated
  std::string_view description;  // untranslated
  std::optional<theme::Color32> base;  // none: a theme token (gain, stereo pan)
  bool has_curve = false;
};
const FastFxKindInfo& kind_info(NativeFxKind kind);

// The kind's base colour adjusted for light or dark mode.
theme::Color32 card_colour(NativeFxKind kind, const FastFxPalette& palette);
// Every channel × k (+ add), rounded half away from zero, clamped, opaque.
theme::Color32 scaled_opaque(theme::Color32 c, float k, float add = 0.0f);

struct CardLayout {
  float list_width = 0;      // W0
  float content_width = 0;   // W1
  std::size_t columns = 1;   // C
};
CardLayout card_layout(float available_width);
// The card height for the kind and its knob count (an EQ's cut switches in `eq_cut_rows` rows).
float card_height(NativeFxKind kind, std::size_t knobs, std::size_t columns, std::size_t eq_cut_rows = 1);

// The slot indices in display order: the dragged slot (at `dragged`) moved to `target`.
std::vector<std::size_t> display_order(std::size_t count, std::optional<std::size_t> dragged, std::size_t target);
// The index a dragged card takes: how many other cards' centres lie at or above its centre.
// `centres` are the other cards' layout centres in display order.
std::size_t drag_target_index(std::span<const float> other_centres, float dragged_centre);

// --- the cached state ---

FastFxSlotDto* find_slot(FastFxStateDto& state, std::string_view slot_id);
// The slot's switch as the rack takes it: on sets the rack switch too.
void patch_active(FastFxStateDto& state, std::string_view slot_id, bool active);
void patch_parameter(FastFxStateDto& state, std::string_view slot_id, std::uint32_t parameter_id, float value);

// A parameter of the slot, or the fallback when the slot has none with that id.
float slot_parameter(const FastFxSlotDto& slot, std::uint32_t id, float fallback);

}  // namespace quillmar::app
