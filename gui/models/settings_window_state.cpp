/*
 * Supplies the settings window with its data and decisions: tab labels, device and port texts,
 * edits of the audio output buses, theme and font names, the licence list and the about page's
 * credits. The functions keep no state beyond constant tables and a licence list parsed once. Bus
 * edits take the routing by const reference and hand back a changed copy, so the caller decides
 * whether to adopt it. Lookups that find nothing answer with a fallback text, an empty result or
 * nullopt, which lets the window draw whatever is stored.
 */
#include "gui/models/settings_window_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::settings_window {

namespace ar = audio_routing;

const std::array<NavEntry, 12>& nav_entries() {
  static constexpr std::array<NavEntry, 12> entries{{
      {"常规设置", SettingsTab::General},
      {"音频设置", SettingsTab::Audio},
      {"主题设置", SettingsTab::Theme},
      {"数据库", SettingsTab::Database},
      {"快捷键设置", SettingsTab::Shortcuts},
      {"VST设置", SettingsTab::Vst},
      {"AI语音", SettingsTab::AiVoice},
      {"AI翻译", SettingsTab::AiTranslation},
      {"相似度搜索", SettingsTab::SimilaritySearch},
      {"关于", SettingsTab::About},
      {"建议与反馈", SettingsTab::Feedback},
      {"第三方许可", SettingsTab::Licenses},
  }};
  return entries;
}

// A tab missing from nav_entries() gets an empty label, so a new SettingsTab value needs its row
// in that table as well.
std::string_view tab_label(SettingsTab tab) {
  for (const NavEntry& entry : nav_entries()) {
    if (entry.tab == tab) return entry.label;
  }
  return {};
}

std::string badge_text(std::uint64_t count) { return count < 100 ? std::to_string(count) : std::string("99+"); }

// Goes by bytes, which equals characters for the ASCII that badge_text yields: "7" gives 9, "42"
// gives 12 and "99+" gives 15.
float badge_half_width(std::string_view text) {
  if (text.size() <= 1) return 9;
  if (text.size() == 2) return 12;
  return 15;
}

// An empty stored id stands for the default device. An id that is not in the list, such as that of
// an unplugged device, is shown as it is, so the stored choice stays visible.
std::string shown_device_label(const std::vector<DeviceEntry>& devices, const std::string& stored_id,
                               const std::string& default_label) {
  if (stored_id.empty()) return default_label;
  for (const DeviceEntry& device : devices) {
    if (device.id == stored_id) return device.name;
  }
  return stored_id;
}

// Unlike shown_device_label, this never hands on an id that the list lacks: the caller gets a
// listed device or nullopt.
std::optional<std::string> test_tone_device(const std::vector<DeviceEntry>& devices, const std::string& stored_id) {
  for (const DeviceEntry& device : devices) {
    if (device.id == stored_id) return device.id;
  }
  return std::nullopt;
}

// A device that is listed without ports counts as unknown here, so the fallback ports are used for
// it too.
std::vector<std::string> device_ports(const std::vector<DeviceEntry>& devices, const std::string& stored_id,
                                      const std::vector<std::string>& fallback) {
  for (const DeviceEntry& device : devices) {
    if (device.id == stored_id && !device.ports.empty()) return device.ports;
  }
  return fallback;
}

const std::array<std::string_view, 11>& output_configurations() {
  static constexpr std::array<std::string_view, 11> ids{"mono", "stereo", "lrcs",  "5.0",   "5.1",  "7.0",
                                                        "7.1",  "7.0.2",  "7.1.2", "7.0.4", "7.1.4"};
  return ids;
}

// Starts at the bus count plus one and steps over ids in use. With "output-1" and "output-3" left
// after a removal, n starts at 3, which is taken, and the result is "output-4". The list is
// finite, so the search ends.
std::string next_bus_id(const ar::AudioRoutingSettings& routing) {
  std::size_t n = routing.paths.size() + 1;
  auto taken = [&](const std::string& id) {
    return std::any_of(routing.paths.begin(), routing.paths.end(), [&](const ar::AudioPathMapping& p) { return p.id == id; });
  };
  while (taken(fmt::format("output-{}", n))) ++n;
  return fmt::format("output-{}", n);
}

// Copies the selected bus, appends the copy at the end and selects it; nullopt when output_path_id
// names no bus.
std::optional<ar::AudioRoutingSettings> with_current_bus_duplicated(const ar::AudioRoutingSettings& routing) {
  const auto source = std::find_if(routing.paths.begin(), routing.paths.end(),
                                   [&](const ar::AudioPathMapping& p) { return p.id == routing.output_path_id; });
  if (source == routing.paths.end()) return std::nullopt;
  ar::AudioRoutingSettings out = routing;
  ar::AudioPathMapping copy = *source;
  copy.id = next_bus_id(routing);
  // The name takes the number from the new id: duplicating "Main" as "output-3" gives "Main 3".
  copy.name = fmt::format("{} {}", source->name, copy.id.substr(std::string_view("output-").size()));
  // Must read copy.id before the push_back below moves the copy away.
  out.output_path_id = copy.id;
  out.paths.push_back(std::move(copy));
  return out;
}

// The last bus can't be removed, so the routing keeps at least one to play through.
std::optional<ar::AudioRoutingSettings> without_current_bus(const ar::AudioRoutingSettings& routing) {
  if (routing.paths.size() <= 1) return std::nullopt;
  ar::AudioRoutingSettings out = routing;
  std::erase_if(out.paths, [&](const ar::AudioPathMapping& p) { return p.id == routing.output_path_id; });
  // output_path_id still holds the erased bus's id at this point; settling the selection is left
  // to normalized().
  return out.normalized();
}

ar::AudioRoutingSettings with_new_bus(const ar::AudioRoutingSettings& routing, std::string_view configuration,
                                      const std::vector<std::string>& device_ports) {
  const std::string canonical = ar::canonical_configuration(configuration);
  const std::string id = next_bus_id(routing);
  ar::AudioPathMapping bus =
      ar::AudioPathMapping::for_configuration(id, ar::configuration_label(canonical) + " Out", canonical);
  // Ports are handed out by position. With six port_names and two device ports, channels 0 and 1
  // get names and channels 2 to 5 get none; the loop after this clears the routes from index 2 on
  // to match.
  for (std::size_t c = 0; c < bus.port_names.size(); ++c) {
    bus.port_names[c] = c < device_ports.size() ? std::optional<std::string>(device_ports[c]) : std::nullopt;
  }
  for (std::size_t p = device_ports.size(); p < bus.routes.size(); ++p) bus.routes[p].reset();
  ar::AudioRoutingSettings out = routing;
  out.paths.push_back(std::move(bus));
  out.output_path_id = id;
  return out.normalized();
}

// Edits the bus named by bus_id, which need not be the selected one, and leaves the selection
// alone. An unknown id gives nullopt.
std::optional<ar::AudioRoutingSettings> with_port_assignment(const ar::AudioRoutingSettings& routing,
                                                             std::string_view bus_id, std::size_t channel,
                                                             const std::optional<std::string>& port,
                                                             const std::vector<std::string>& device_ports) {
  ar::AudioRoutingSettings out = routing;
  const auto bus = std::find_if(out.paths.begin(), out.paths.end(), [&](const ar::AudioPathMapping& p) { return p.id == bus_id; });
  if (bus == out.paths.end()) return std::nullopt;
  ar::apply_port_assignment(*bus, channel, port, device_ports);
  return out;
}

// A stored name counts only while the device still has that port. Otherwise the port at the
// channel's own index is shown, and past the last port the `unconnected` text.
std::string shown_port(const ar::AudioPathMapping& bus, std::size_t channel, const std::vector<std::string>& device_ports,
                       const std::string& unconnected) {
  if (channel < bus.port_names.size() && bus.port_names[channel]) {
    const std::string& name = *bus.port_names[channel];
    if (std::find(device_ports.begin(), device_ports.end(), name) != device_ports.end()) return name;
  }
  if (channel < device_ports.size()) return device_ports[channel];
  return unconnected;
}

}  // namespace quillmar::settings_window

// ---- the theme page ----

namespace quillmar::settings_window {

const std::vector<std::string>& theme_preset_names() {
  static const std::vector<std::string> names{"石墨蓝", "石灰蓝", "莓果软糖", "晨雾", "活力橙",
                                              "极简灰白", "静谧蓝灰", "森林幽绿", "红白蓝三色"};
  return names;
}

// Together with the dark list this splits theme_preset_names() in two, each preset standing in
// exactly one of them; a new preset has to be added to the full list and to one half.
const std::vector<std::string>& light_theme_preset_names() {
  static const std::vector<std::string> names{"莓果软糖", "晨雾", "活力橙", "红白蓝三色"};
  return names;
}

const std::vector<std::string>& dark_theme_preset_names() {
  static const std::vector<std::string> names{"石墨蓝", "石灰蓝", "极简灰白", "静谧蓝灰", "森林幽绿"};
  return names;
}

// Case is folded for ASCII letters only, and just the selection is trimmed: " Dusk " matches a
// listed "dusk".
bool is_custom_theme(const std::vector<std::string>& custom_theme_names, std::string_view selection) {
  const std::string wanted = text::ascii_lowercase(text::trim_unicode_white_space(selection));
  return std::any_of(custom_theme_names.begin(), custom_theme_names.end(),
                     [&](const std::string& name) { return text::ascii_lowercase(name) == wanted; });
}

std::string theme_font_display_name(std::string_view choice) {
  // The built-in choice is stored under its old name; the window draws it with Noto Sans
  // (the installed Debian faces), and the list names that.
  if (choice == "MiSans（内置）") return i18n::translate("Noto Sans（界面字体）");
  // These generic choices are stored in Chinese and translated for display. Anything else is taken
  // as a font's own name and returned untouched.
  static constexpr std::string_view kFixed[] = {"系统默认", "衬线字体", "等宽字体", "Apple 系统字体", "Inter / 西文字体"};
  for (std::string_view fixed : kFixed) {
    if (choice == fixed) return i18n::translate(choice);
  }
  return std::string(choice);
}

}  // namespace quillmar::settings_window

// ---- the licences page ----

namespace quillmar::settings_window {

namespace {

// A member that is a text, or empty.
std::string licence_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Tolerates damage at every level: a bad row or group is skipped and the others keep their order.
// `embedded` tells whether a named resource is built in.
std::vector<LicenceGroup> parse_licence_groups(std::string_view json_text,
                                               const std::function<bool(std::string_view)>& embedded) {
  // With exceptions turned off, malformed text yields a discarded value, which is no object, so
  // the check below returns an empty list.
  const nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  std::vector<LicenceGroup> groups;
  if (!doc.is_object() || !doc.contains("groups") || !doc["groups"].is_array()) return groups;
  for (const nlohmann::json& item : doc["groups"]) {
    if (!item.is_object() || !item.contains("rows") || !item["rows"].is_array()) continue;
    LicenceGroup group{licence_text(item, "title"), {}};
    for (const nlohmann::json& entry : item["rows"]) {
      if (!entry.is_object()) continue;
      LicenceRow row{licence_text(entry, "component"), licence_text(entry, "kind"), licence_text(entry, "licence"),
                     licence_text(entry, "source")};
      if (row.component.empty() || row.kind.empty() || row.licence.empty() || row.source.empty()) continue;
      const std::string shown_with = licence_text(entry, "shown_with");
      // A row may name the resource it belongs with; it is listed only when `embedded` confirms
      // that resource.
      if (!shown_with.empty() && !embedded(shown_with)) continue;
      group.rows.push_back(std::move(row));
    }
    // A group whose rows were all dropped goes too, so no heading stands without entries.
    if (!group.title.empty() && !group.rows.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

// Parsed on the first call and kept for the life of the process. A missing resource reads as empty
// text, which gives no groups.
const std::vector<LicenceGroup>& licence_groups() {
  static const std::vector<LicenceGroup> groups = parse_licence_groups(
      resources::find("licences/third_party.json").value_or(std::string_view{}), [](std::string_view name) {
        const std::optional<std::string_view> data = resources::find(name);
        return data && !data->empty();
      });
  return groups;
}

LicenceColumns licence_columns(float available) {
  LicenceColumns c;
  // At 800 wide the name column gets 304; below 500 it stays at 190, and above about 921 at 350.
  c.name = std::clamp(0.38f * available, 190.0f, 350.0f);
  // The floor of 1 keeps the width positive when the window is too narrow for the other columns.
  c.detail = std::max(available - c.name - c.link - 40.0f, 1.0f);
  return c;
}

// ---- the about page's credits ----

namespace {

struct Credit {
  std::string name;
  std::string target;  // a director's anchor on the maker's page; a firm's own site
};

// "Name=target|Name=target"; an entry without a name is dropped, one without a target keeps
// its name with no link.
std::vector<Credit> parse_credits(std::string_view listed) {
  std::vector<Credit> credits;
  while (!listed.empty()) {
    const std::size_t bar = listed.find('|');
    const std::string_view entry = listed.substr(0, bar);
    // The last entry has no bar after it; without this case npos + 1 would wrap to 0 and the loop
    // would read the same entry forever.
    listed = bar == std::string_view::npos ? std::string_view{} : listed.substr(bar + 1);
    // Only the first equals sign splits, so "A=x=y" keeps "x=y" as its target.
    const std::size_t equals = entry.find('=');
    const std::string_view name = text::trim_unicode_white_space(entry.substr(0, equals));
    const std::string_view target =
        equals == std::string_view::npos ? std::string_view{} : text::trim_unicode_white_space(entry.substr(equals + 1));
    if (!name.empty()) credits.push_back({std::string(name), std::string(target)});
  }
  return credits;
}

std::optional<std::string> configured(std::string url) {
  if (!is_configured_web_address(url)) return std::nullopt;
  return url;
}

}  // namespace

// True for an http or https address with a real host. The host is cut down step by step, and the
// order of the cuts matters.
bool is_configured_web_address(std::string_view url) {
  std::string_view rest = text::trim_unicode_white_space(url);
  const std::size_t scheme_end = rest.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string scheme = text::ascii_lowercase(rest.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return false;
  rest.remove_prefix(scheme_end + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // Drops any user part; the last "@" is the one that ends it.
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // A bracketed IPv6 host contains colons itself, so only other hosts are cut at the first one.
  // The port goes before the trailing dots: "docs.invalid.:80" becomes "docs.invalid." and then
  // "docs.invalid".
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  const std::string lower = text::ascii_lowercase(host);
  // The top-level name "invalid" is reserved and never resolves, so such an address counts as not
  // configured. The leading dot in the test keeps a host like "notinvalid" acceptable.
  return lower != "invalid" && !lower.ends_with(".invalid");
}

// Directors share one page and differ by anchor, so without a usable page they all lose their
// links but keep their names. Each firm's own address is checked separately.
AboutCredits about_credits(const AboutAddresses& addresses) {
  AboutCredits credits;
  const bool page = is_configured_web_address(addresses.sound_director_page);
  for (const Credit& c : parse_credits(addresses.sound_directors)) {
    const bool linked = page && !c.target.empty();
    credits.sound_directors.push_back(
        {c.name, linked ? std::optional(fmt::format("{}#{}", addresses.sound_director_page, c.target)) : std::nullopt});
  }
  for (const Credit& c : parse_credits(addresses.thanked_firms)) credits.thanked_firms.push_back({c.name, configured(c.target)});
  credits.maker_site = configured(addresses.maker_site);
  credits.manual = configured(addresses.manual);
  return credits;
}

}  // namespace quillmar::settings_window
