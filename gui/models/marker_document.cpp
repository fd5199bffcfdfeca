/*
 * Writes waveform markers to compact JSON and reads them back, keeping the parts of a damaged text
 * that still read. The append helpers build the output by hand, for the whole map and for a single
 * marker alike. Reading goes from the object to each file's array to each marker; a failure costs
 * only the piece it occurs in, and its message joins one shared problem list. An entry in that
 * list makes the reader hand back the full stored text as well.
 */
#include "gui/models/marker_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"
#include "core/base/text.h"
#include "gui/models/stored_json.h"

namespace quillmar::app {
namespace {

using nlohmann::json;

void append_position(std::string& out, double position) {
  // JSON has no infinity or NaN. read_marker refuses the null written instead, since it is not a
  // number.
  if (!std::isfinite(position)) {
    out += "null";
    return;
  }
  // The shortest round-trip text of a double is at most 24 characters, so 32 bytes hold it.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, position).ptr;
  out.append(buffer, end);
}

void append_marker(std::string& out, const WaveformMarker& marker) {
  out += fmt::format("{{\"id\":{},\"position\":", marker.id);
  append_position(out, marker.position);
  out += ",\"label\":";
  ui_state::append_json_string(out, marker.label);
  out += '}';
}

Result<WaveformMarker> read_marker(const json& value) {
  WaveformMarker marker;
  auto read = ui_state::read_record(
      value, "a marker",
      {{"id", true,
        [&](const json& v) -> Result<void> {
          // A parsed integer counts as unsigned only without a minus sign, so -1 fails here, and
          // so does 1.0, which is a float.
          if (!v.is_number_unsigned()) return err(fmt::format("invalid type: {}, expected u64", text::json_kind(v)));
          marker.id = v.get<std::uint64_t>();
          return ok();
        }},
       {"position", true,
        [&](const json& v) -> Result<void> {
          if (!v.is_number()) return err(fmt::format("invalid type: {}, expected f64", text::json_kind(v)));
          marker.position = v.get<double>();
          return ok();
        }},
       {"label", true, [&](const json& v) { return ui_state::read_string(v, marker.label); }}},
      3);
  if (!read) return std::unexpected(read.error());
  if (marker.id == 0) return err("id 0 is no marker id");
  if (!std::isfinite(marker.position) || marker.position < 0.0) {
    return err(fmt::format("position {} is not a time in the file", marker.position));
  }
  return marker;
}

// The file's markers that read; each one that does not is named in `problems`.
std::vector<WaveformMarker> read_file_markers(const std::string& path, const json& value,
                                              std::vector<std::string>& problems) {
  std::vector<WaveformMarker> list;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto marker = read_marker(value[i]);
    if (!marker) {
      // The index counts positions in the stored array, so it still names the right entry after
      // earlier ones were dropped.
      problems.push_back(fmt::format("\"{}\"[{}]: {}", path, i, marker.error()));
      continue;
    }
    list.push_back(std::move(*marker));
  }
  return list;
}

}  // namespace

std::string waveform_markers_to_json(const WaveformMarkerMap& markers) {
  std::string out = "{";
  bool first_file = true;
  for (const auto& [path, list] : markers) {
    if (!first_file) out += ',';
    first_file = false;
    ui_state::append_json_string(out, path);
    out += ":[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      append_marker(out, list[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

WaveformMarkersRead read_waveform_markers(std::string_view text) {
  WaveformMarkersRead out;
  auto parsed = ui_state::parse_marking_duplicates(text);
  if (!parsed) {
    out.problems.push_back(parsed.error());
  } else if (!parsed->is_object()) {
    out.problems.push_back(fmt::format("invalid type: {}, expected a map", text::json_kind(*parsed)));
  } else {
    for (const auto& [path, value] : parsed->items()) {
      if (ui_state::is_duplicate_marker(path)) continue;
      if (!value.is_array()) {
        out.problems.push_back(fmt::format("\"{}\": invalid type: {}, expected a sequence", path, text::json_kind(value)));
        continue;
      }
      if (text::trim_unicode_white_space(path).empty()) {
        out.problems.push_back("a file entry without a path");
        continue;
      }
      auto list = read_file_markers(path, value, out.problems);
      // An empty array leaves no entry and is not a problem; an array whose markers all fail
      // leaves none either, but has reported each.
      if (!list.empty()) out.markers[path] = std::move(list);
    }
  }
  // Markers that did read are returned alongside the text; saving them alone would lose the rest
  // unless this copy is stored first.
  if (!out.problems.empty()) {
    out.unreadable_stored = std::string(text);
    ui_state::log_unreadable(WAVEFORM_MARKERS_KEY, out.problems);
  }
  return out;
}

std::string WaveformMarker::serialize() const {
  std::string out;
  append_marker(out, *this);
  return out;
}

WaveformMarkerMap waveform_markers_from_json(std::optional<std::string_view> text) {
  if (!text) return {};
  // The problems and the stored text are dropped here, so a caller that needs them must use
  // read_waveform_markers.
  return read_waveform_markers(*text).markers;
}

std::uint64_t next_waveform_marker_id(const WaveformMarkerMap& markers) {
  std::optional<std::uint64_t> largest;
  for (const auto& [path, list] : markers) {
    for (const auto& marker : list) largest = std::max(largest.value_or(0), marker.id);
  }
  // Adding one to the largest value would wrap to 0, an id read_marker refuses. Ids 3, 7 and 5
  // give 8.
  if (!largest || *largest == std::numeric_limits<std::uint64_t>::max()) return 1;
  return *largest + 1;
}

}  // namespace quillmar::app
