/*
 * Turns the records reported by the transfer routes into JSON objects, with one to_json_value
 * overload per record type, picked by its argument. Two helpers decide what becomes null:
 * finite_or_null for floating-point values and value_or_null for optional ones; the other fields
 * are copied as they stand. Nothing is stored between calls, so the order of calls does not
 * matter.
 */
#include "core/daw_bridges/transfer_results.h"

#include <cmath>

namespace quillmar {
namespace {

using json = nlohmann::json;

// NaN and infinity have no JSON form. The -1.0 that means not reported is finite, so it goes out
// as a number and not as null.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// Keeps unknown apart from zero: an empty optional gives null, an optional holding 0 gives 0.
template <typename T>
json value_or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

namespace nle_commands {

json to_json_value(const NleIntegrationInstallDto& r) {
  // Each inner list is a pair that starts with a string, which is what makes nlohmann build an
  // object here and not an array.
  return json{{"ok", r.ok},
              {"message", r.message},
              {"install_dir", r.install_dir},
              {"entry_path", r.entry_path},
              {"manifest_path", r.manifest_path}};
}

json to_json_value(const NleImportDto& r) {
  // The tick fields stay text. At 254,016,000,000 ticks a second, ten hours is
  // 9,144,576,000,000,000, above 2^53, where a reader that holds numbers as doubles starts to
  // round.
  return json{{"ok", r.ok},
              {"message", r.message},
              {"source_path", r.source_path},
              {"rendered_path", r.rendered_path},
              {"converted_path", r.converted_path},
              {"imported_path", r.imported_path},
              {"total_frames", r.total_frames},
              {"sample_rate", r.sample_rate},
              {"project_name", r.project_name},
              {"timeline_name", r.timeline_name},
              {"start_ticks", r.start_ticks},
              {"end_ticks", r.end_ticks}};
}

json to_json_value(const NleSessionDto& r) {
  return json{{"running", r.running},
              {"companion_connected", r.companion_connected},
              {"project_name", r.project_name},
              {"timeline_name", r.timeline_name},
              {"page", r.page},
              {"audio_dir", r.audio_dir},
              {"audio_track_count", value_or_null(r.audio_track_count)},
              {"source", r.source}};
}

}  // namespace nle_commands

namespace reaper_commands {

json to_json_value(const ReaperIntegrationInstallDto& r) {
  return json{{"ok", r.ok},
              {"message", r.message},
              {"resource_dir", r.resource_dir},
              {"script_path", r.script_path},
              {"startup_path", r.startup_path}};
}

json to_json_value(const ReaperImportDto& r) {
  return json{{"ok", r.ok},
              {"message", r.message},
              {"source_path", r.source_path},
              {"rendered_path", r.rendered_path},
              {"converted_path", r.converted_path},
              {"imported_path", r.imported_path},
              {"track", r.track},
              {"position_seconds", finite_or_null(r.position_seconds)},
              {"inserted_items", r.inserted_items},
              {"total_frames", r.total_frames},
              {"sample_rate", r.sample_rate},
              {"start_position", finite_or_null(r.start_position)},
              {"end_position", finite_or_null(r.end_position)}};
}

json to_json_value(const ReaperSessionDto& r) {
  return json{{"running", r.running},
              {"pid", r.pid},
              {"companion_connected", r.companion_connected},
              {"sample_rate", value_or_null(r.sample_rate)},
              {"audio_dir", r.audio_dir},
              {"source", r.source}};
}

}  // namespace reaper_commands

}  // namespace quillmar
