/*
 * Edits the markers of one active file in a working list and copies that list back into the map of
 * all files after a change. Activating a path loads the list, so adding a marker activates the
 * player's target first, while the other edits work on whatever list is active. Markers are
 * addressed by id rather than by position, with ids drawn from one counter for all files. Storing
 * only marks the key dirty; the text itself is built later from the map.
 */
#include "gui/app/player_markers.h"

#include <algorithm>
#include <utility>

#include "core/base/text.h"
#include "gui/app/player_transport.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

// The pointer leads into the vector, so it must not be kept across an addition or removal.
WaveformMarker* find_marker(WaveformMarkerState& markers, std::uint64_t id) {
  auto& list = markers.active_markers;
  const auto found = std::find_if(list.begin(), list.end(), [id](const auto& m) { return m.id == id; });
  return found == list.end() ? nullptr : &*found;
}

std::optional<double> marker_waveform_duration(const QuillmarApp& app) {
  if (!app.player.player_waveform) return std::nullopt;
  return app.player.player_waveform->second.duration;
}

}  // namespace

void activate_markers_for_path(QuillmarApp& app, const std::optional<std::string>& path) {
  auto& markers = app.player.markers;
  // The player panel calls this for each frame it prepares, so the same path must leave the list
  // and the selection alone.
  if (path && markers.active_markers_path == path) return;
  if (!path) {
    if (!markers.active_markers_path) return;
    markers.active_markers_path.reset();
    markers.active_markers.clear();
    markers.selected_marker.reset();
    return;
  }
  markers.active_markers_path = path;
  const auto found = markers.waveform_markers.find(*path);
  // The list is a copy: edits stay out of the map until persist_active_markers writes them back.
  markers.active_markers = found == markers.waveform_markers.end() ? std::vector<WaveformMarker>{} : found->second;
  markers.selected_marker.reset();
}

void add_marker(QuillmarApp& app, std::string label) {
  const auto target = player_target_path(app);
  if (!target) return;
  activate_markers_for_path(app, target);
  auto& markers = app.player.markers;
  const std::uint64_t id = markers.next_marker_id;
  markers.next_marker_id = next_nonzero_id(id);
  const auto& t = app.player.transport;
  const double position = clamped_playhead(t.playhead_seconds, playhead_limit(t.duration_seconds, marker_waveform_duration(app)));
  markers.active_markers.push_back(WaveformMarker{id, position, std::move(label)});
  markers.selected_marker = id;
  persist_active_markers(app);
}

void add_numbered_marker(QuillmarApp& app) {
  app.player.markers.marker_number_input.clear();
  // The count is of the target file's markers even before the panel showed them.
  if (const auto target = player_target_path(app)) activate_markers_for_path(app, target);
  add_marker(app, default_marker_label(app.player.markers.active_markers.size()));
}

bool type_marker_key(QuillmarApp& app, const MarkerKey& key) {
  auto outcome = marker_number_key(std::move(app.player.markers.marker_number_input), key);
  // The typed number was moved out above, so the outcome's input must be put back even when the
  // key was not taken.
  app.player.markers.marker_number_input = std::move(outcome.input);
  if (outcome.add_label) add_marker(app, std::move(*outcome.add_label));
  return outcome.consumed;
}

void delete_marker(QuillmarApp& app, std::uint64_t id) {
  auto& markers = app.player.markers;
  // An unknown id erases nothing and therefore does not mark the stored markers as changed.
  if (std::erase_if(markers.active_markers, [id](const auto& m) { return m.id == id; }) > 0) {
    persist_active_markers(app);
  }
  if (markers.selected_marker == id) markers.selected_marker.reset();
}

void rename_marker(QuillmarApp& app, std::uint64_t id, std::string_view text) {
  const std::string_view label = text::trim_unicode_white_space(text);
  if (label.empty()) return;
  WaveformMarker* marker = find_marker(app.player.markers, id);
  if (marker == nullptr || marker->label == label) return;
  marker->label = std::string(label);
  persist_active_markers(app);
}

void prompt_rename_marker(QuillmarApp& app, std::uint64_t id) {
  const WaveformMarker* marker = find_marker(app.player.markers, id);
  if (marker == nullptr) return;
  // The prompt gets the id and the label's text instead of the pointer, so it does not depend on
  // the list staying as it is while the prompt is open.
  app.text_prompt = TextPrompt{TextPromptKind::RenameMarker, id, i18n::translate("重命名 Mark"), marker->label};
}

void persist_active_markers(QuillmarApp& app) {
  auto& markers = app.player.markers;
  if (!markers.active_markers_path) return;
  // A file whose last marker was deleted loses its map entry, so no empty lists are stored.
  if (markers.active_markers.empty()) {
    markers.waveform_markers.erase(*markers.active_markers_path);
  } else {
    markers.waveform_markers[*markers.active_markers_path] = markers.active_markers;
  }
  mark_ui_key_dirty(app, WAVEFORM_MARKERS_KEY);
}

void install_waveform_markers(WaveformMarkerState& markers, std::optional<std::string_view> stored) {
  WaveformMarkersRead read;
  if (stored) read = read_waveform_markers(*stored);
  markers.waveform_markers = std::move(read.markers);
  markers.stored_unreadable = std::move(read.unreadable_stored);
  // The counter is derived from the map just installed, since read.markers has been moved from by
  // now.
  markers.next_marker_id = next_waveform_marker_id(markers.waveform_markers);
  // The working list is read again from the new map when a file is next activated.
  markers.active_markers_path.reset();
  markers.active_markers.clear();
  markers.selected_marker.reset();
}

std::string stored_waveform_markers(const WaveformMarkerState& markers) {
  return waveform_markers_to_json(markers.waveform_markers);
}

}  // namespace quillmar::app
