/*
 * Computes what the rack panel displays from values handed in: counts, colours, slot names and the
 * status line. Names are resolved through the catalogue rows first or after the slot's own text,
 * depending on the use, and the status line puts a realtime failure before any other message. Only
 * the clearing of the rack causes changes, and it does so through the caller's callbacks. Pointers
 * returned here lead into the caller's data.
 */
#include "gui/models/dsp_rack_panel.h"

#include <algorithm>
#include <filesystem>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "gui/i18n/i18n.h"

namespace quillmar::views::dsp_rack {
namespace {

using theme::Color32;

bool blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

const VstPluginDto* catalogue_row(const std::vector<VstPluginDto>& plugins, std::string_view id) {
  const auto it = std::ranges::find_if(plugins, [&](const VstPluginDto& p) { return p.id == id; });
  return it == plugins.end() ? nullptr : &*it;
}

}  // namespace

bool slot_counts_active(const DspRackSlotDto& slot) { return slot.enabled && !slot.bypassed; }

RackDerived derive_rack_values(const std::optional<DspRackStateDto>& state,
                               const std::optional<std::string>& selected_path, bool rendering) {
  RackDerived out;
  out.rendering = rendering;
  // Without a state the rendering flag is still reported, while the counts stay 0 and applying
  // stays off.
  if (!state) return out;
  out.slot_count = state->slots.size();
  out.active_count = static_cast<std::size_t>(std::ranges::count_if(state->slots, slot_counts_active));
  // all_of is true for an empty list, so the first test keeps an empty rack from being shown as
  // bypassed. Only the bypass flag is read: a disabled slot that is not bypassed makes this false.
  out.all_bypassed = !state->slots.empty() && std::ranges::all_of(state->slots, &DspRackSlotDto::bypassed);
  out.can_apply = state->enabled && out.active_count > 0 && selected_path && !blank(*selected_path);
  return out;
}

RackPalette rack_palette(const theme::Theme& theme) {
  const auto named = [&](const char* name, Color32 fallback) {
    const auto it = theme.chrome.find(name);
    return it == theme.chrome.end() ? fallback : it->second;
  };
  RackPalette p;
  // The entries must stand in the order of RackColour, because the palette is read by the
  // enumerator's number. Inserting or swapping one here alone would shift the colours of others.
  p.colours = {
      theme.advanced_details_bg,
      theme.surface_elevated,
      named("dspRackRow", theme.details_field_bg),
      named("dspRackRowHover", theme.settings_button_hover),
      named("dspRackRowSelected", theme.list_selected_bg),
      named("dspRackButton", theme.button_fill_color),
      named("dspRackBorder", theme.border_subtle),
      named("dspRackText", theme.text_primary),
      named("dspRackMuted", theme.text_muted),
      theme.accent,
      named("dspRackPluginActive", Color32{0xD8, 0x3B, 0x42, 0xFF}),
      named("dspRackMonitorActive", Color32{0xE3, 0xC5, 0x38, 0xFF}),
      Color32{0xD1, 0x62, 0x62, 0xFF},
  };
  return p;
}

std::string slot_label(const DspRackSlotDto& slot, const std::vector<VstPluginDto>& plugins) {
  if (!blank(slot.display_name)) return slot.display_name;
  if (const VstPluginDto* row = catalogue_row(plugins, slot.plugin_id)) return row->name;
  // The bundle's name stands in for a plug-in the catalogue no longer lists.
  const std::string stem = std::filesystem::path(slot.plugin_path).stem().string();
  // A stem that is not valid UTF-8 is passed over for the plug-in id, so the label does not carry
  // broken text. A path ending in "Reverb.vst3" gives "Reverb".
  if (utf8::is_valid(stem) && !blank(stem)) return stem;
  return slot.plugin_id;
}

// A plug-in missing from the catalogue, an unknown output count and a count below 1 all give None,
// so no claim about channels is shown.
SlotChannelFit slot_channel_fit(const DspRackSlotDto& slot, const std::vector<VstPluginDto>& plugins) {
  const VstPluginDto* row = catalogue_row(plugins, slot.plugin_id);
  if (!row || !row->output_channels) return SlotChannelFit::None;
  if (*row->output_channels == 1) return SlotChannelFit::OnePerChannel;
  return *row->output_channels >= 2 ? SlotChannelFit::MixedDown : SlotChannelFit::None;
}

std::string slot_label_with_fit(const DspRackSlotDto& slot, const std::vector<VstPluginDto>& plugins) {
  std::string label = slot_label(slot, plugins);
  if (slot_channel_fit(slot, plugins) == SlotChannelFit::OnePerChannel) return i18n::tf("{}（每声道一份）", {label});
  return label;
}

std::string slot_fit_sentence(SlotChannelFit fit) {
  switch (fit) {
    case SlotChannelFit::OnePerChannel:
      return i18n::translate("单声道插件：立体声素材的每个声道各由一份插件处理；无法再建一份时，它的输出复制到每个声道");
    case SlotChannelFit::MixedDown:
      return i18n::translate("立体声插件：单声道素材送入每个输入，输出混合为单声道");
    case SlotChannelFit::None:
      break;
  }
  return {};
}

std::string editor_name(std::string_view plugin_id, std::string_view slot_id, const std::optional<DspRackStateDto>& state,
                        const std::vector<VstPluginDto>& plugins) {
  std::optional<std::string> chosen;
  // The slot is consulted only when the catalogue has no row. A row with a blank name therefore
  // leads to the plug-in id, not to the slot's display name.
  if (const VstPluginDto* row = catalogue_row(plugins, plugin_id)) {
    chosen = row->name;
  } else if (state) {
    const auto it = std::ranges::find_if(state->slots, [&](const DspRackSlotDto& s) { return s.id == slot_id; });
    if (it != state->slots.end() && !blank(it->display_name)) chosen = it->display_name;
  }
  if (!chosen || blank(*chosen)) return std::string(plugin_id);
  return *chosen;
}

const DspRackSlotDto* failed_rack_slot(const RackPanelData& data) {
  // An error without a slot id concerns no particular slot, and a slot id without an error is
  // ignored.
  if (!data.realtime_status || !data.realtime_status->last_error || !data.realtime_status->failed_slot_id) return nullptr;
  if (!data.state) return nullptr;
  const auto& slots = data.state->slots;
  const auto it = std::ranges::find_if(slots, [&](const auto& s) { return s.id == *data.realtime_status->failed_slot_id; });
  return it != slots.end() ? &*it : nullptr;
}

std::string rack_failure_text(const RackPanelData& data) {
  if (!data.realtime_status || !data.realtime_status->last_error) return {};
  const std::string reason = i18n::translate_filled(*data.realtime_status->last_error);
  // If the failed slot has since left the window's copy, the lookup gives null and the text falls
  // back to the reason alone.
  if (const DspRackSlotDto* slot = failed_rack_slot(data)) {
    return i18n::tf("插件 {} 已停止，实时处理已停用：{}", {slot_label(*slot, data.plugins), reason});
  }
  return i18n::tf("实时处理已停用：{}", {reason});
}

std::string rack_status_line(std::string_view message, const RackPanelData& data, std::size_t active_count) {
  // The line turns red for a failure, so it says the failure too, over an older message.
  if (std::string failure = rack_failure_text(data); !failure.empty()) return failure;
  if (!blank(message)) return std::string(message);
  std::string backend;
  // The realtime status is preferred to the backend named in the rack state, which is used only
  // while no status is present.
  if (data.realtime_status) {
    backend = i18n::translate_word(data.realtime_status->backend);
  } else if (data.state) {
    backend = i18n::translate_word(data.state->processing_backend);
  } else {
    backend = i18n::translate("未启动");
  }
  return i18n::tf("{} 个活动插件 · {}", {std::to_string(active_count), backend});
}

// With three ids and a failure on the second, removed is 1, the third is not tried, and the state
// is then read so that the panel can show the two slots left.
ClearOutcome clear_rack(const std::vector<std::string>& slot_ids,
                        const std::function<Result<void>(const std::string&)>& remove,
                        const std::function<Result<DspRackStateDto>()>& read_state) {
  ClearOutcome out;
  for (const std::string& id : slot_ids) {
    auto removed = remove(id);
    if (!removed) {
      out.failure = removed.error();
      break;
    }
    ++out.removed;
  }
  if (out.failure.empty()) {
    auto read = read_state();
    if (read) {
      out.state = std::move(*read);
      out.cleared = true;
      return out;
    }
    // A failed read after complete removal is tried once more below. Even if that succeeds,
    // cleared stays false and this error is kept; if it fails too, the state stays empty.
    out.failure = read.error();
  }
  // The rows must match the rack again, whatever part of the clearing took place.
  if (auto again = read_state()) out.state = std::move(*again);
  return out;
}

// The clamp keeps the base between 24 and 96, so the highest of the 24 keys is 96 + 23 = 119,
// within the MIDI limit of 127.
std::uint8_t keyboard_base_note(int octave) {
  return static_cast<std::uint8_t>(12 * std::clamp(octave, 1, 7) + 12);
}

// Keys 0 and 4 held at octave 4 give 60 and 64. The notes depend on the octave passed in, so
// releasing keys needs the octave they were pressed with.
std::vector<std::uint8_t> held_key_notes(const std::array<bool, 24>& keys, int octave) {
  const std::uint8_t base = keyboard_base_note(octave);
  std::vector<std::uint8_t> notes;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (keys[k]) notes.push_back(static_cast<std::uint8_t>(base + k));
  }
  return notes;
}

}  // namespace quillmar::views::dsp_rack
