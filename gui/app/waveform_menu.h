#pragma once
// The waveform's context menu and the marker handle's menu (their entries, drawn with the
// context-menu card, and what each entry changes), and the identify-settings window.
#include <cstdint>
#include <optional>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/models/context_menu.h"

namespace quillmar::app {

// Opens the waveform's menu (a marker's, with its id) at the pointer; the window's other
// context menu closes.
void open_waveform_menu(QuillmarApp& app, float x, float y, std::optional<std::uint64_t> marker);

// The entries: the waveform's twelve with their separators, or a marker's two.
std::vector<context_menu::Item> waveform_menu_items(const QuillmarApp& app,
                                                    const std::vector<IdentifiedRegion>& regions);
std::vector<context_menu::Item> marker_menu_items();

// Carries out the chosen entry (by its source label) and closes the menu.
void perform_waveform_menu_entry(QuillmarApp& app, std::string_view label);

// The frame's step after the player panel drew: the open menu's card and the
// identify-settings window.
void draw_player_panel_windows(QuillmarApp& app);

}  // namespace quillmar::app
