#pragma once
// The waveform markers in the player: the working list of the player's file (copied back
// into the map of all files after every change, which then waits for the debounced
// UI-state writer), the selected marker, the id counter and the number typed for the next
// marker's label.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/app_state.h"

namespace quillmar::app {

// The file's markers become the working list (another file or none clears the selection).
void activate_markers_for_path(QuillmarApp& app, const std::optional<std::string>& path);
// A marker at the playhead (held to the duration) of the player's file, selected.
void add_marker(QuillmarApp& app, std::string label);
// The "add marker" shortcut and menu entry: the typed number is dropped and the label is
// the count of the file's markers + 1.
void add_numbered_marker(QuillmarApp& app);
// One key press for the typed marker number; true when the key was taken (it goes no
// further to the shortcuts).
bool type_marker_key(QuillmarApp& app, const MarkerKey& key);
void delete_marker(QuillmarApp& app, std::uint64_t id);
// Renames to the trimmed text; an empty or unchanged label changes nothing.
void rename_marker(QuillmarApp& app, std::uint64_t id, std::string_view text);
// Opens the text prompt that renames the marker.
void prompt_rename_marker(QuillmarApp& app, std::uint64_t id);
// The working list into the map, and the stored key marked for the writer.
void persist_active_markers(QuillmarApp& app);

// The library's stored markers (none when the key is not stored) with the id counter;
// at start-up and when another library is installed.
void install_waveform_markers(WaveformMarkerState& markers, std::optional<std::string_view> stored);
// What the writer stores under "waveform-markers".
std::string stored_waveform_markers(const WaveformMarkerState& markers);

}  // namespace quillmar::app
