#include "gui/models/marker_document.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"
#include "gui/models/stored_json.h"

namespace quillmar::app {
namespace {

using nlohmann::json;

void append_position(std::string& out, double position) {
  if (!std::isfinite(position)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, position).ptr;
  out.append(buffer, end);
}

Result<WaveformMarker> read_marker(const json& value) {
  WaveformMarker marker;
  auto read = ui_state::read_record(
      value, "a marker",
      {{"id", true,
        [&](const json& v) -> Result<void> {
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
  return marker;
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
      out += fmt::format("{{\"id\":{},\"position\":", list[i].id);
      append_position(out, list[i].position);
      out += ",\"label\":";
      ui_state::append_json_string(out, list[i].label);
      out += '}';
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
      auto& list = out.markers[path];
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto marker = read_marker(value[i]);
        if (!marker) {
          out.problems.push_back(fmt::format("\"{}\"[{}]: {}", path, i, marker.error()));
          continue;
        }
        list.push_back(std::move(*marker));
      }
    }
  }
  if (!out.problems.empty()) {
    out.unreadable_stored = std::string(text);
    ui_state::log_unreadable(WAVEFORM_MARKERS_KEY, out.problems);
  }
  return out;
}

WaveformMarkerMap waveform_markers_from_json(std::string_view text) { return read_waveform_markers(text).markers; }

}  // namespace quillmar::app
