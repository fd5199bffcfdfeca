#pragma once
// The user's waveform markers of every file, stored for each library under
// "waveform-markers" as one JSON object from file path to that file's markers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::app {

inline constexpr std::string_view WAVEFORM_MARKERS_KEY = "waveform-markers";

struct WaveformMarker {
  std::uint64_t id = 0;  // unique over all files
  double position = 0.0;  // seconds from the start of the file
  std::string label{};
  // {"id":…,"position":…,"label":…} without blanks; the position in the shortest form
  // that reads back to the same double, null when not finite.
  std::string serialize() const;
  bool operator==(const WaveformMarker&) const = default;
};

// File path (exact bytes) to its markers in the order they were added.
using WaveformMarkerMap = std::map<std::string, std::vector<WaveformMarker>>;

// Compact: {"<path>":[{"id":…,"position":…,"label":…},…],…}; a position in the shortest
// form that reads back to the same double, null when not finite.
std::string waveform_markers_to_json(const WaveformMarkerMap& markers);

struct WaveformMarkersRead {
  WaveformMarkerMap markers{};
  std::vector<std::string> problems{};  // what was left out
  // The stored text when something was left out, kept aside before the next write.
  std::optional<std::string> unreadable_stored{};
};

// A marker or a file entry that does not read is left out alone (and logged), and so is a
// marker with id 0 or a position below 0 or not finite; a file whose name is blank or
// that keeps no marker has no entry. A text that is no JSON object gives no markers.
WaveformMarkersRead read_waveform_markers(std::string_view text);
WaveformMarkerMap waveform_markers_from_json(std::optional<std::string_view> text);

// The id of the next new marker: one more than the largest over all files (1 after the
// largest value, and 1 when there are no markers).
std::uint64_t next_waveform_marker_id(const WaveformMarkerMap& markers);

}  // namespace quillmar::app
