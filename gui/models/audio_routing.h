#pragma once
// The preview player's output paths: per path its channel layout, the device port each
// channel goes to and which path plays; the layout vocabulary; port assignment; and the
// routes the playback engine receives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"

namespace quillmar::audio_routing {

// At most this many channels per path and route entries per path.
inline constexpr std::size_t MAX_CHANNELS = 15;
// Path-id settings are cut to this many characters.
inline constexpr std::size_t MAX_PATH_ID_CHARS = 128;

// Per device output port, from port 0: the channel of the path that feeds it, or none.
using Routes = std::vector<std::optional<std::uint32_t>>;

struct AudioPathMapping {
  std::string id;
  std::string name;
  std::uint16_t channel_count = 0;
  std::string configuration;
  Routes routes;
  // Per channel of the path: the name of the device port it goes to, or none.
  std::vector<std::optional<std::string>> port_names;

  // A path of the layout `configuration` (canonicalised) with port k fed by channel k and
  // the ports "Analogue 1" … "Analogue n"; id and name are taken as given.
  static AudioPathMapping for_configuration(std::string id, std::string name, std::string_view configuration);
  // One speaker name per channel (at least one).
  std::vector<std::string> channel_labels() const;
  bool operator==(const AudioPathMapping&) const = default;
};

struct AudioRoutingSettings {
  std::vector<AudioPathMapping> paths;
  std::string default_path_id;
  std::string monitor_path_id;
  std::string audition_path_id;
  std::string output_path_id;  // the path whose routes the player uses

  // One stereo path "main-out" ("主输出") on ports 0 and 1, selected for every role.
  static AudioRoutingSettings defaults();
  // Every value brought into range: at least one path, unique ids, valid path ids.
  AudioRoutingSettings normalized() const;
  // The routes of the selected path; requires normalised settings.
  Routes active_routes() const;
  bool operator==(const AudioRoutingSettings&) const = default;
};

// Gives `channel` the device port `port_name` (none: no port). A port feeds at most one
// channel: another channel holding the same port loses it. A name the device does not
// list is stored without a route; a channel outside the path is ignored.
void apply_port_assignment(AudioPathMapping& path, std::size_t channel, const std::optional<std::string>& port_name,
                           const std::vector<std::string>& device_port_names);

// "单声道", "立体声", … for a known layout name; "自定义" for any other text.
std::string configuration_label(std::string_view configuration);
// What the routing table shows, in the interface language; the stored names stay. A bus
// name the window gave a new bus ("立体声 Out") reads with its layout's word, a default
// name through the table, a name the user gave as it is.
std::string shown_bus_name(std::string_view name);
// The path's speaker names ("Left", "Ch 9").
std::vector<std::string> shown_channel_labels(const AudioPathMapping& path);
// A device port: the system default's numbered ports ("Analogue 1") in words of the table,
// the name of a real device's port as the device gives it.
std::string shown_port_name(std::string_view port);

// The known layout name of `text` (trimmed, ASCII lower-cased); "stereo" for anything else.
std::string canonical_configuration(std::string_view text);
std::string default_configuration();

// The stored form: an object of the five members in field order, paths as objects of
// their six members.
nlohmann::ordered_json to_json(const AudioRoutingSettings& settings);
// Reads the stored form (objects, or arrays of the members in field order). A path
// without `id`, `name` or `channel_count`, a value of the wrong type or a member given
// twice is an error.
Result<AudioRoutingSettings> audio_routing_from_json(const nlohmann::json& value);

}  // namespace quillmar::audio_routing
