/*
 * Holds the table of speaker layouts and builds, cleans, edits, labels and stores the audio paths
 * that refer to it. A path has two lists with different indexes: port_names is indexed by the
 * path's channel, while routes is indexed by output position and holds the channel sent there, so
 * an edit must keep both in step. Stored JSON comes in through audio_routing_from_json, which
 * checks the form of the values; normalized brings them into range and makes the chosen ids name
 * existing paths. active_routes then looks up the routes of the chosen output path.
 */
#include "gui/models/audio_routing.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "gui/i18n/i18n.h"
#include "gui/models/stored_json.h"

namespace quillmar::audio_routing {
namespace {

using nlohmann::json;

// One speaker layout. The name is the stored, lower-case key, the label is what the user sees and
// what translation looks up, and the order of the speakers is the channel order. The views point
// at string literals, so they stay valid for the whole run.
struct Layout {
  std::string_view name;
  std::string_view label;
  std::vector<std::string_view> speakers;
};

// The table is built on the first call and not changed afterwards, so the pointers that
// find_layout returns into it stay valid.
const std::vector<Layout>& layouts() {
  static const std::vector<Layout> table = [] {
    const std::vector<std::string_view> seven = {"Left", "Right", "Center", "Left Surround", "Right Surround",
                                                 "Left Rear", "Right Rear"};
    const std::vector<std::string_view> seven_one = {"Left",           "Right",          "Center",
                                                     "LFE",            "Left Surround",  "Right Surround",
                                                     "Left Rear",      "Right Rear"};
    const std::vector<std::string_view> top_front = {"Top Front Left", "Top Front Right"};
    const std::vector<std::string_view> top_all = {"Top Front Left", "Top Front Right", "Top Rear Left",
                                                   "Top Rear Right"};
    // The base is taken by value, so adding the top speakers leaves the shared seven and seven_one
    // lists as they were for the next entry.
    auto with = [](std::vector<std::string_view> base, const std::vector<std::string_view>& more) {
      base.insert(base.end(), more.begin(), more.end());
      return base;
    };
    return std::vector<Layout>{
        {"mono", "单声道", {"Mono"}},
        {"stereo", "立体声", {"Left", "Right"}},
        {"lrcs", "LRCS", {"Left", "Right", "Center", "Center Surround"}},
        {"5.0", "5.0", {"Left", "Right", "Center", "Left Surround", "Right Surround"}},
        {"5.1", "5.1", {"Left", "Right", "Center", "LFE", "Left Surround", "Right Surround"}},
        {"7.0", "7.0", seven},
        {"7.1", "7.1", seven_one},
        {"7.0.2", "7.0.2", with(seven, top_front)},
        {"7.1.2", "7.1.2", with(seven_one, top_front)},
        {"7.0.4", "7.0.4", with(seven, top_all)},
        {"7.1.4", "7.1.4", with(seven_one, top_all)},
    };
  }();
  return table;
}

// Matches the name exactly, without trimming or changing case; text from outside goes through
// canonical_configuration first. Null means that no layout has this name.
const Layout* find_layout(std::string_view name) {
  for (const auto& layout : layouts()) {
    if (layout.name == name) return &layout;
  }
  return nullptr;
}

// The layout a path of `count` channels gets when it names none.
std::string_view layout_for_channel_count(std::uint16_t count) {
  // The index is the channel count itself, so entry 0 only fills the place of a count of zero. A
  // count of 6 gives "5.1" and 8 gives "7.1"; 3 has no layout of its own here and gets "stereo",
  // as does a count above 12.
  static constexpr std::array<std::string_view, 13> by_count = {
      "stereo", "mono", "stereo", "stereo", "lrcs", "5.0", "5.1", "7.0", "7.1", "7.0.2", "7.1.2", "7.0.4", "7.1.4"};
  return count < by_count.size() ? by_count[count] : "stereo";
}

std::vector<std::optional<std::string>> analogue_port_names(std::size_t count) {
  std::vector<std::optional<std::string>> names;
  for (std::size_t i = 1; i <= count; ++i) names.emplace_back(fmt::format("Analogue {}", i));
  return names;
}


// Repairs one path without dropping it. The channel count is clamped first, because the layout,
// the lengths of both lists and the check of the routes depend on it.
AudioPathMapping clean_path(AudioPathMapping path) {
  path.id = text::trimmed(path.id);
  if (path.id.empty()) path.id = "main-out";
  path.name = text::trimmed(path.name);
  if (path.name.empty()) path.name = "音频路径";
  path.channel_count = std::clamp<std::uint16_t>(path.channel_count, 1, MAX_CHANNELS);
  const std::string configuration = text::trimmed(path.configuration);
  // Only a blank configuration is derived from the channel count; a name that the table does not
  // know becomes the default layout instead.
  path.configuration = configuration.empty() ? std::string(layout_for_channel_count(path.channel_count))
                                             : canonical_configuration(configuration);
  // The routes are filled up to the channel count but not cut down to it: their index is an output
  // position, so a stereo path may well reach outputs 5 and 6. Only MAX_CHANNELS limits the
  // length.
  if (path.routes.size() < path.channel_count) path.routes.resize(path.channel_count);
  if (path.routes.size() > MAX_CHANNELS) path.routes.resize(MAX_CHANNELS);
  // A route from a channel the path does not have would play nothing or the wrong sound.
  for (auto& route : path.routes) {
    if (route && *route >= path.channel_count) route.reset();
  }
  // An empty list means that no ports were given, so default names are made up. A list with
  // entries is fitted to the channel count instead, and the places added to it stay without a
  // port.
  if (path.port_names.empty()) {
    path.port_names = analogue_port_names(path.channel_count);
  } else {
    path.port_names.resize(path.channel_count);
    for (auto& name : path.port_names) {
      if (!name) continue;
      *name = text::trimmed(*name);
      if (name->empty()) name.reset();
    }
  }
  return path;
}

// ---- reading ----

template <typename T>
Result<void> read_unsigned(const json& value, T& out) {
  // Negative and fractional numbers are not of the unsigned kind and fail here. The range is
  // compared at 64 bits before the cast, since 65537 would otherwise turn into 1 in a 16-bit
  // field.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    return err(fmt::format("invalid value: {}, expected an integer from 0 to {}", text::json_kind(value),
                           std::numeric_limits<T>::max()));
  }
  out = static_cast<T>(value.get<std::uint64_t>());
  return ok();
}

// A list whose entries are null (none) or what `read_one` reads.
template <typename T, typename F>
Result<void> read_optional_list(const json& value, std::vector<std::optional<T>>& out, F&& read_one) {
  if (!value.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(value)));
  out.clear();
  for (const auto& entry : value) {
    if (entry.is_null()) {
      // A null keeps its place as an empty entry, because the position in the list carries meaning
      // for routes and port names alike.
      out.emplace_back();
      continue;
    }
    T item{};
    if (auto r = read_one(entry, item); !r) return r;
    out.emplace_back(std::move(item));
  }
  return ok();
}

Result<void> read_routes(const json& value, Routes& out) {
  return read_optional_list(value, out, [](const json& v, std::uint32_t& channel) { return read_unsigned(v, channel); });
}

Result<void> read_port_names(const json& value, std::vector<std::optional<std::string>>& out) {
  return read_optional_list(value, out, ui_state::read_string);
}

Result<AudioPathMapping> read_path(const json& value) {
  AudioPathMapping path;
  // Set before reading because the key is optional: a path stored without it comes out as the
  // default layout, while a stored blank text is left for clean_path to derive from the channel
  // count.
  path.configuration = default_configuration();
  auto read = ui_state::read_record(
      value, "an audio path",
      {{"id", true, [&](const json& v) { return ui_state::read_string(v, path.id); }},
       {"name", true, [&](const json& v) { return ui_state::read_string(v, path.name); }},
       {"channel_count", true, [&](const json& v) { return read_unsigned(v, path.channel_count); }},
       {"configuration", false, [&](const json& v) { return ui_state::read_string(v, path.configuration); }},
       {"routes", false, [&](const json& v) { return read_routes(v, path.routes); }},
       {"port_names", false, [&](const json& v) { return read_port_names(v, path.port_names); }}},
      3);
  if (!read) return std::unexpected(read.error());
  return path;
}

Result<void> read_paths(const json& value, std::vector<AudioPathMapping>& out) {
  if (!value.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(value)));
  out.clear();
  for (const auto& entry : value) {
    auto path = read_path(entry);
    // One unreadable path fails the whole list; no shortened list is handed on as if it were
    // complete.
    if (!path) return std::unexpected(path.error());
    out.push_back(std::move(*path));
  }
  return ok();
}

}  // namespace

AudioPathMapping AudioPathMapping::for_configuration(std::string id, std::string name, std::string_view configuration) {
  AudioPathMapping path;
  path.id = std::move(id);
  path.name = std::move(name);
  path.configuration = canonical_configuration(configuration);
  // The lookup cannot give null here, since canonical_configuration returns either a name found in
  // the table or the default one. This holds only as long as "stereo" stays in the table.
  path.channel_count = static_cast<std::uint16_t>(find_layout(path.configuration)->speakers.size());
  // Starts with the straight mapping, where output n plays channel n; a 5.1 path gets the routes 0
  // to 5.
  for (std::uint32_t channel = 0; channel < path.channel_count; ++channel) path.routes.emplace_back(channel);
  path.port_names = analogue_port_names(path.channel_count);
  return path;
}

// Takes the layout's speaker names as far as they go and numbers the rest. A stereo layout with 4
// channels gives Left, Right, Ch 3 and Ch 4; a configuration that is not in the table gives
// numbers only. A channel count of 0 still yields one label.
std::vector<std::string> AudioPathMapping::channel_labels() const {
  const std::size_t count = std::max<std::size_t>(channel_count, 1);
  std::vector<std::string> labels;
  if (const Layout* layout = find_layout(configuration)) {
    for (std::size_t i = 0; i < count && i < layout->speakers.size(); ++i) labels.emplace_back(layout->speakers[i]);
  }
  while (labels.size() < count) labels.push_back(fmt::format("Ch {}", labels.size() + 1));
  return labels;
}

AudioRoutingSettings AudioRoutingSettings::defaults() {
  AudioRoutingSettings settings;
  settings.paths.push_back(AudioPathMapping::for_configuration("main-out", "主输出", "stereo"));
  settings.default_path_id = settings.monitor_path_id = settings.audition_path_id = settings.output_path_id =
      "main-out";
  return settings;
}

AudioRoutingSettings AudioRoutingSettings::normalized() const {
  AudioRoutingSettings out = *this;
  out.paths.clear();
  for (const auto& stored : paths) {
    AudioPathMapping path = clean_path(stored);
    // Ids are compared after cleaning, so "a" and " a " are the same and the first one wins. Blank
    // ids have all become "main-out" by then, which leaves only the first of them.
    const bool taken = std::any_of(out.paths.begin(), out.paths.end(),
                                   [&path](const AudioPathMapping& kept) { return kept.id == path.id; });
    if (!taken) out.paths.push_back(std::move(path));
  }
  // From here on there is at least one path, which the calls of front() below rely on.
  if (out.paths.empty()) out.paths.push_back(defaults().paths.front());
  auto names_path = [&out](std::string_view id) {
    return std::any_of(out.paths.begin(), out.paths.end(), [id](const AudioPathMapping& p) { return p.id == id; });
  };
  // This has to come before the loop below, which would replace a blank output id with the first
  // path. With paths A and B, default B and a blank output, the output becomes B and not A.
  if (text::trim_unicode_white_space(out.output_path_id).empty() && names_path(out.default_path_id)) {
    out.output_path_id = out.default_path_id;
  }
  for (std::string* id : {&out.default_path_id, &out.monitor_path_id, &out.audition_path_id, &out.output_path_id}) {
    *id = std::string(utf8::first_chars(*id, MAX_PATH_ID_CHARS));
    if (!names_path(*id)) *id = out.paths.front().id;
  }
  return out;
}

// Tries the output path, then the default path, then the first path in the list, so it also gives
// an answer for settings that were not normalised. A path that matches is final, even when its
// routes are empty.
Routes AudioRoutingSettings::active_routes() const {
  for (const std::string* wanted : {&output_path_id, &default_path_id}) {
    for (const auto& path : paths) {
      if (path.id == *wanted) return path.routes;
    }
  }
  return paths.empty() ? Routes{} : paths.front().routes;
}

// Gives a channel a port, or takes its port away when no name is passed. A port belongs to one
// channel at a time, so the channel that held it loses it. With ports X and Y and the routes 0 and
// 1, assigning Y to channel 0 leaves channel 1 without a port, output X without a channel and
// output Y playing channel 0.
void apply_port_assignment(AudioPathMapping& path, std::size_t channel, const std::optional<std::string>& port_name,
                           const std::vector<std::string>& device_port_names) {
  if (channel >= path.port_names.size()) return;
  // The old routes of this channel go first, whatever follows; otherwise it would keep playing on
  // its former output beside the new one.
  for (auto& route : path.routes) {
    if (route && *route == channel) route.reset();
  }
  auto device_position = [&device_port_names](std::string_view name) -> std::optional<std::size_t> {
    const auto it = std::find(device_port_names.begin(), device_port_names.end(), name);
    if (it == device_port_names.end()) return std::nullopt;
    return static_cast<std::size_t>(it - device_port_names.begin());
  };
  std::optional<std::string> new_name;
  if (port_name) {
    for (std::size_t other = 0; other < path.port_names.size(); ++other) {
      if (other == channel || path.port_names[other] != *port_name) continue;
      path.port_names[other].reset();
      if (const auto position = device_position(*port_name); position && *position < path.routes.size()) {
        path.routes[*position].reset();
      }
    }
    std::string name = text::trimmed(*port_name);
    if (!name.empty()) new_name = std::move(name);
  }
  path.port_names[channel] = new_name;
  // The name is kept even when the device list is empty or does not contain it, but a route needs
  // a position in that list, so the channel then stays unrouted.
  if (device_port_names.empty() || !new_name) return;
  const auto position = device_position(*new_name);
  if (!position) return;
  // Outputs skipped by the growth get no channel: with two routes, a port at position 4 makes the
  // list five long and leaves positions 2 and 3 empty.
  if (*position >= path.routes.size()) path.routes.resize(*position + 1);
  path.routes[*position] = static_cast<std::uint32_t>(channel);
}

std::string configuration_label(std::string_view configuration) {
  if (const Layout* layout = find_layout(configuration)) return std::string(layout->label);
  return "自定义";
}

namespace {
// The number after `head` when `text` is `head` then digits only.
std::optional<std::string_view> numbered(std::string_view text, std::string_view head) {
  // The head alone, without a number after it, does not count, since all_of is true for an empty
  // range.
  if (!text.starts_with(head) || text.size() == head.size()) return std::nullopt;
  const std::string_view number = text.substr(head.size());
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return number;
}
}  // namespace

std::string shown_bus_name(std::string_view name) {
  for (const Layout& layout : layouts()) {
    // The 4 is the length of " Out". The exact size keeps a short label from matching a longer
    // name: "7.0.2 Out" also starts with "7.0", but only the layout "7.0.2" fits its length.
    if (name.size() == layout.label.size() + 4 && name.starts_with(layout.label) && name.ends_with(" Out")) {
      return i18n::tf("{} Out", {i18n::translate(layout.label)});
    }
  }
  return i18n::translate(name);
}

std::vector<std::string> shown_channel_labels(const AudioPathMapping& path) {
  std::vector<std::string> shown;
  for (const std::string& label : path.channel_labels()) {
    // A numbered label is translated through its pattern, so one entry serves for all the numbers;
    // a speaker name is looked up whole.
    if (const auto number = numbered(label, "Ch ")) {
      shown.push_back(i18n::tf("Ch {}", {*number}));
    } else {
      shown.push_back(i18n::translate(label));
    }
  }
  return shown;
}

std::string shown_port_name(std::string_view port) {
  // Only the generated port names are translated; another name is shown unchanged, so it still
  // reads as it was given.
  if (const auto number = numbered(port, "Analogue ")) return i18n::tf("Analogue {}", {*number});
  return std::string(port);
}

// The table's names are lower case, so the text is brought to that form before the lookup: " LRCS
// " gives "lrcs", while an unknown word or a blank text gives "stereo".
std::string canonical_configuration(std::string_view text) {
  const std::string name = text::ascii_lowercase(text::trim_unicode_white_space(text));
  return find_layout(name) ? name : default_configuration();
}

std::string default_configuration() { return "stereo"; }

// ordered_json keeps the keys in the order of insertion, so equal settings give the same text.
// Empty routes and ports are written as null and not left out, which would move the later entries
// to other outputs or channels.
nlohmann::ordered_json to_json(const AudioRoutingSettings& settings) {
  using nlohmann::ordered_json;
  ordered_json paths = ordered_json::array();
  for (const auto& path : settings.paths) {
    ordered_json routes = ordered_json::array();
    for (const auto& route : path.routes) routes.push_back(route ? ordered_json(*route) : ordered_json());
    ordered_json ports = ordered_json::array();
    for (const auto& name : path.port_names) ports.push_back(name ? ordered_json(*name) : ordered_json());
    ordered_json entry = ordered_json::object();
    entry["id"] = path.id;
    entry["name"] = path.name;
    entry["channel_count"] = path.channel_count;
    entry["configuration"] = path.configuration;
    entry["routes"] = std::move(routes);
    entry["port_names"] = std::move(ports);
    paths.push_back(std::move(entry));
  }
  ordered_json out = ordered_json::object();
  out["paths"] = std::move(paths);
  out["default_path_id"] = settings.default_path_id;
  out["monitor_path_id"] = settings.monitor_path_id;
  out["audition_path_id"] = settings.audition_path_id;
  out["output_path_id"] = settings.output_path_id;
  return out;
}

// The keys are optional, and an absent one leaves its member as the new record has it. The result
// is not normalised here, so its ids may still name no path and its routes may point past the
// channel count.
Result<AudioRoutingSettings> audio_routing_from_json(const json& value) {
  AudioRoutingSettings s;
  auto read = ui_state::read_record(
      value, "the audio routing",
      {{"paths", false, [&](const json& v) { return read_paths(v, s.paths); }},
       {"default_path_id", false, [&](const json& v) { return ui_state::read_string(v, s.default_path_id); }},
       {"monitor_path_id", false, [&](const json& v) { return ui_state::read_string(v, s.monitor_path_id); }},
       {"audition_path_id", false, [&](const json& v) { return ui_state::read_string(v, s.audition_path_id); }},
       {"output_path_id", false, [&](const json& v) { return ui_state::read_string(v, s.output_path_id); }}},
      0);
  if (!read) return std::unexpected(read.error());
  return s;
}

}  // namespace quillmar::audio_routing
