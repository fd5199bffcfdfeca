#pragma once
// The plug-in rack panel's model: what the panel shows (the window's copy of the rack, the
// catalogue rows for slot names, the presets, the selections), the one change a click asks
// for (`RackAction`), and the panel's pure rules: the derived values, the thirteen colours
// with their fallbacks, the slot label, whether "应用" may run, the clearing of the rack one
// removal after another, and the note numbers the instrument keyboard releases.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/annotations/dsp_rack_presets.h"
#include "core/base/result.h"
#include "core/db/global_db.h"
#include "core/dsp_rack/rack_realtime_state.h"
#include "core/dsp_rack/rack_state.h"
#include "gui/style/theme.h"
#include "gui/style/theme_color.h"

namespace quillmar::views::dsp_rack {

using dsp_rack_commands::DspRackRealtimeStatus;
using dsp_rack_commands::DspRackSlotDto;
using dsp_rack_commands::DspRackStateDto;

inline constexpr std::size_t kRackRowsShown = 16;

namespace rack_action {
struct SetEnabled {
  bool on = false;
  bool operator==(const SetEnabled&) const = default;
};
struct SetAllBypassed {
  bool bypassed = false;
  bool operator==(const SetAllBypassed&) const = default;
};
struct MoveSlot {
  std::string slot_id;
  std::uint32_t position = 0;
  bool operator==(const MoveSlot&) const = default;
};
struct SetSlotEnabled {
  std::string slot_id;
  bool on = false;
  bool operator==(const SetSlotEnabled&) const = default;
};
struct SetSlotBypassed {
  std::string slot_id;
  bool bypassed = false;
  bool operator==(const SetSlotBypassed&) const = default;
};
struct RemoveSlot {
  std::string slot_id;
  bool operator==(const RemoveSlot&) const = default;
};
struct Clear {
  bool operator==(const Clear&) const = default;
};
struct OpenEditor {
  std::string plugin_id;
  std::string slot_id;
  bool preset = false;  // opened to pick a factory preset in the plug-in's own window
  bool operator==(const OpenEditor&) const = default;
};
struct SavePreset {
  bool operator==(const SavePreset&) const = default;
};
struct LoadPreset {
  std::string preset_id;
  bool operator==(const LoadPreset&) const = default;
};
struct Render {
  bool operator==(const Render&) const = default;
};
}  // namespace rack_action

// What one click asked of the rack; a later click of the same frame replaces an earlier one.
using RackAction =
    std::variant<rack_action::SetEnabled, rack_action::SetAllBypassed, rack_action::MoveSlot, rack_action::SetSlotEnabled,
                 rack_action::SetSlotBypassed, rack_action::RemoveSlot, rack_action::Clear, rack_action::OpenEditor,
                 rack_action::SavePreset, rack_action::LoadPreset, rack_action::Render>;

// The window's copy of the rack and what the panel keeps beside it.
struct RackPanelData {
  bool loaded = false;  // fetched for the open panel (cleared when it opens)
  std::optional<DspRackStateDto> state{};
  std::vector<VstPluginDto> plugins{};  // the catalogue's "ok" rows, for slot names
  std::vector<db::DspRackPresetDto> presets{};
  std::string selected_preset_id{};
  std::string preset_name = "Rack Preset";
  std::optional<DspRackRealtimeStatus> realtime_status{};
  std::optional<std::string> selected_slot_id{};
};

struct RackDerived {
  std::size_t active_count = 0;
  std::size_t slot_count = 0;
  bool all_bypassed = false;
  bool can_apply = false;
  bool rendering = false;
  bool operator==(const RackDerived&) const = default;
};

// `selected_path`: the path of the selected list row, when one is selected.
RackDerived derive_rack_values(const std::optional<DspRackStateDto>& state,
                               const std::optional<std::string>& selected_path, bool rendering);
// Enabled and not bypassed (what the panel counts and paints red; the path is not asked).
bool slot_counts_active(const DspRackSlotDto& slot);

// The rack's colours in the order the panel names them (0 … 12).
enum class RackColour : std::uint8_t {
  AreaFill, StripFill, Row, RowHover, RowSelected, Button, Border, Text, Muted, Accent, PluginActive, MonitorActive,
  StatusError,
};
inline constexpr std::size_t kRackColourCount = 13;
struct RackPalette {
  std::array<theme::Color32, kRackColourCount> colours{};
  theme::Color32 operator[](RackColour c) const { return colours[static_cast<std::size_t>(c)]; }
};
// Each named colour from the theme's chrome map when it holds the name, else its base colour.
RackPalette rack_palette(const theme::Theme& theme);

// The displayName when not blank; the catalogue row's name (even blank); the bundle's file
// stem when not blank; the plug-in id.
std::string slot_label(const DspRackSlotDto& slot, const std::vector<VstPluginDto>& plugins);
// How the slot's plug-in meets a sound of other channels, by the catalogue's channel counts
// (as the helper fits them): one main output runs once per channel of a stereo sound, two
// or more are mixed down for a mono sound; None when the catalogue does not say.
enum class SlotChannelFit : std::uint8_t { None, OnePerChannel, MixedDown };
SlotChannelFit slot_channel_fit(const DspRackSlotDto& slot, const std::vector<VstPluginDto>& plugins);
// The slot's name with the fit where it changes what a stereo sound meets (one instance a
// channel), and the fit's sentence for the tooltip (empty for None).
std::string slot_label_with_fit(const DspRackSlotDto& slot, const std::vector<VstPluginDto>& plugins);
std::string slot_fit_sentence(SlotChannelFit fit);
// The name an editor request carries: the catalogue row's name, else the slot's
// displayName; the plug-in id when that is blank.
std::string editor_name(std::string_view plugin_id, std::string_view slot_id, const std::optional<DspRackStateDto>& state,
                        const std::vector<VstPluginDto>& plugins);

// The slot whose helper the realtime chain dropped, when it is still in the window's copy.
const DspRackSlotDto* failed_rack_slot(const RackPanelData& data);
// The realtime chain's failure as the user reads it, in the interface language: the failed
// slot's name and the reason, or the reason alone when the whole chain failed; empty when
// nothing failed.
std::string rack_failure_text(const RackPanelData& data);

// The status line's text: the realtime failure, else the message when not blank, else the
// active count and the realtime backend ("未启动" before anything runs).
std::string rack_status_line(std::string_view message, const RackPanelData& data, std::size_t active_count);

// Clearing: every removal in order, stopping at the first failure; then the state read
// once (twice when something failed, the second read only replacing the state). What
// the panel then shows.
struct ClearOutcome {
  std::optional<DspRackStateDto> state;  // none: keep the window's copy
  bool cleared = false;                  // every removal and the read succeeded
  std::string failure;                   // the first failure's text
  std::size_t removed = 0;
};
ClearOutcome clear_rack(const std::vector<std::string>& slot_ids,
                        const std::function<Result<void>(const std::string&)>& remove,
                        const std::function<Result<DspRackStateDto>()>& read_state);

// The notes the instrument keyboard's 24 keys sound: two octaves from the C of the octave
// setting, held within 1 … 7 (octave 4 starts at 60).
std::uint8_t keyboard_base_note(int octave);
// The notes of the held keys, lowest first.
std::vector<std::uint8_t> held_key_notes(const std::array<bool, 24>& keys, int octave);

}  // namespace quillmar::views::dsp_rack
