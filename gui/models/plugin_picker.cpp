/*
 * Prepares what a plug-in picker shows. row_keys derives the search and grouping text once,
 * filter_plugins turns a query into indices, and group_plugins sorts those indices into groups,
 * from which resolve_selected_group settles the selection. The indices refer to positions in the
 * key list, so all these steps must use the same list. Apart from that chain, the scroll functions
 * limit the offset that visible_rows turns into the rows to draw.
 */
#include "gui/models/plugin_picker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"

namespace quillmar::plugin_picker {
namespace {

// Rows with fewer than five keywords leave the remaining views empty, and category_label has to
// skip those.
struct CategoryRow {
  std::string_view label;
  std::array<std::string_view, 5> keywords;
};

// Rows are tried from the top, so "Drum Compressor" is labelled Dynamics before the Instrument row
// is reached. Keywords must be lowercase.
constexpr std::array<CategoryRow, 10> kCategoryRows{{
    {"EQ", {"eq", "equalizer", "filter"}},
    {"Dynamics", {"dynamics", "compressor", "limiter", "gate", "expander"}},
    {"Pitch Shift", {"pitch", "tune", "transpose"}},
    {"Reverb", {"reverb", "room", "hall"}},
    {"Delay", {"delay", "echo"}},
    {"Modulation", {"modulation", "chorus", "flanger", "phaser", "tremolo"}},
    {"Harmonic", {"distortion", "saturation", "harmonic", "exciter", "amp"}},
    {"Noise Reduction", {"noise", "denoise", "restoration", "repair"}},
    {"Sound Field", {"spatial", "stereo", "surround", "ambisonic", "imager"}},
    {"Instrument", {"instrument", "synth", "sampler", "drum", "piano"}},
}};

// Trimming and lowercasing put " Acme" and "ACME" in one group.
std::string group_key(std::string_view label) { return text::unicode_lowercase(text::trim_unicode_white_space(label)); }

// Components of a path split at "/" and "\", empty ones kept.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running to i == size adds the last component. Even an empty path therefore gives one empty
  // part, which lets plugin_scan_status call back() without a test.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool is_vst3_folder(std::string_view part) {
  return text::eq_ignore_ascii_case(part, "vst3") || text::eq_ignore_ascii_case(part, ".vst3");
}

}  // namespace

std::string category_label(const VstPluginDto& plugin) {
  // The space keeps a keyword from matching across the end of the name and the start of the
  // category.
  const std::string haystack = text::unicode_lowercase(plugin.name + " " + plugin.category.value_or(std::string()));
  for (const CategoryRow& row : kCategoryRows) {
    for (std::string_view keyword : row.keywords) {
      // An empty keyword would be found in any text and end the search at once.
      if (!keyword.empty() && haystack.find(keyword) != std::string::npos) return std::string(row.label);
    }
  }
  // With no keyword found, a plug-in that has outputs but no inputs counts as an instrument. An
  // unknown output count is taken as 0 and gives "Other".
  const bool instrument = plugin.input_channels == 0 && plugin.output_channels.value_or(0) > 0;
  return instrument ? "Instrument" : "Other";
}

std::string fallback_vendor(const VstPluginDto& plugin) {
  if (plugin.vendor) {
    const std::string_view vendor = text::trim_unicode_white_space(*plugin.vendor);
    if (!vendor.empty()) return std::string(vendor);
  }
  const std::vector<std::string_view> parts = path_components(plugin.path);
  // Searching from the end finds the innermost VST3 folder: "/VST3/Acme/Verb.vst3" gives "Acme".
  // The whole component must match, so the file's extension does not count as a folder.
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (!is_vst3_folder(parts[i])) continue;
    if (i + 1 >= parts.size()) break;
    return std::string(parts[i + 1]);
  }
  return std::string(UNKNOWN_VENDOR);
}

PluginRowKeys row_keys(const VstPluginDto& plugin) {
  PluginRowKeys keys;
  keys.name = text::unicode_lowercase(plugin.name);
  keys.vendor_label = fallback_vendor(plugin);
  // The searchable vendor comes from the label, so a vendor taken from the folder can be found by
  // a query too.
  keys.vendor = text::unicode_lowercase(keys.vendor_label);
  keys.vendor_key = group_key(keys.vendor_label);
  keys.category = text::unicode_lowercase(plugin.category.value_or(std::string()));
  keys.path = text::unicode_lowercase(plugin.path);
  keys.category_label = category_label(plugin);
  keys.category_key = group_key(keys.category_label);
  return keys;
}

// keys[i] belongs to plugins[i]; the indices made by filter_plugins and group_plugins depend on
// this order.
std::vector<PluginRowKeys> row_keys(const std::vector<VstPluginDto>& plugins) {
  std::vector<PluginRowKeys> keys;
  keys.reserve(plugins.size());
  for (const VstPluginDto& plugin : plugins) keys.push_back(row_keys(plugin));
  return keys;
}

std::vector<std::size_t> filter_plugins(const std::vector<PluginRowKeys>& keys, std::string_view query) {
  const std::string needle = text::unicode_lowercase(text::trim_unicode_white_space(query));
  std::vector<std::size_t> kept;
  kept.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const PluginRowKeys& k = keys[i];
    // The query is not split into words: "acme verb" must appear as it stands in one of the four
    // fields. The derived category label is not searched.
    const bool hit = needle.empty() || k.name.find(needle) != std::string::npos ||
                     k.vendor.find(needle) != std::string::npos || k.category.find(needle) != std::string::npos ||
                     k.path.find(needle) != std::string::npos;
    if (hit) kept.push_back(i);
  }
  return kept;
}

std::vector<PluginGroup> group_plugins(const std::vector<PluginRowKeys>& keys, const std::vector<std::size_t>& filtered,
                                       bool by_vendor) {
  // std::map orders its keys byte by byte (std::string's compare), shorter first on a tie.
  std::map<std::string, PluginGroup> groups;
  for (std::size_t index : filtered) {
    const PluginRowKeys& k = keys[index];
    const std::string& key = by_vendor ? k.vendor_key : k.category_key;
    // The first plug-in met with a key creates the group and decides the spelling of its label;
    // later ones only add their index.
    auto [it, inserted] = groups.try_emplace(key);
    if (inserted) {
      it->second.key = key;
      // The category names and the unknown vendor are the window's words, in its language;
      // the key stays the same whatever the language.
      const bool own_words = !by_vendor || k.vendor_label == UNKNOWN_VENDOR;
      const std::string& label = by_vendor ? k.vendor_label : k.category_label;
      it->second.label = own_words ? i18n::translate(label) : label;
    }
    it->second.plugins.push_back(index);
  }
  std::vector<PluginGroup> out;
  out.reserve(groups.size());
  for (auto& [key, group] : groups) {
    // The names are already lowercased, so case does not affect the order, and equal names keep
    // their filtered order.
    std::ranges::stable_sort(group.plugins, [&](std::size_t a, std::size_t b) { return keys[a].name < keys[b].name; });
    out.push_back(std::move(group));
  }
  return out;
}

// A selection lasts as long as its group exists; when a filter removes the group, the first one
// takes over, and no groups give an empty key.
std::string resolve_selected_group(const std::vector<PluginGroup>& groups, std::string_view selected) {
  for (const PluginGroup& group : groups) {
    if (group.key == selected) return group.key;
  }
  return groups.empty() ? std::string() : groups.front().key;
}

std::string plugin_scan_status(std::uint64_t scanned, std::uint64_t total, const std::optional<std::string>& current_path) {
  const std::string counts = std::to_string(scanned) + "/" + std::to_string(total);
  if (current_path) {
    const std::vector<std::string_view> parts = path_components(*current_path);
    const std::string_view last = text::trim_unicode_white_space(parts.back());
    // A path ending in a separator has an empty last part, so the text falls back to the counts
    // alone.
    if (!last.empty()) return i18n::tf("扫描中…已扫描 {} 个插件：{}", {counts, last});
  }
  return i18n::tf("扫描中…已扫描 {} 个插件", {counts});
}

std::string footer_text(const std::optional<std::string>& scan_text, const std::optional<std::string>& status,
                        bool list_empty) {
  // Scan progress outranks the status, and either hides the empty-list hint even when its own text
  // is empty.
  if (scan_text) return *scan_text;
  if (status) return *status;
  if (list_empty) return i18n::translate("暂无缓存插件");
  return std::string();
}

PickerGeometry picker_geometry(float screen_width) {
  PickerGeometry g;
  g.width = std::clamp(screen_width - 24.0f, 0.0f, kPickerMaxWidth);
  g.height = kPickerHeight;
  g.scan_button_width = g.width < 620.0f ? 62.0f : 76.0f;
  g.body_height = std::max(g.height - kPickerHeaderHeight - kPickerFooterHeight - 2.0f, 0.0f);
  const float w = g.width;
  const bool wide = w >= 600.0f;
  g.mode_width = std::min(w, wide ? 112.0f : 92.0f);
  const float rest = std::max(w - g.mode_width, 0.0f);
  // Each column is held to the space left, so the three add up to w. At 600 they are 112, 210 and
  // 278; at 500 they are 92, 190 and 218; at 150 they are 92, 58 and 0.
  g.group_width = wide ? std::min(210.0f, rest) : std::min(std::max(0.38f * w, 126.0f), rest);
  g.plugin_width = std::max(w - g.mode_width - g.group_width, 0.0f);
  return g;
}

float plugin_list_max_offset(std::size_t rows, float visible_height) {
  return std::max(static_cast<float>(rows) * kPickerRowHeight - visible_height, 0.0f);
}

float plugin_list_offset(float stored, bool same_group, std::size_t rows, float visible_height, const WheelDelta& wheel) {
  const float largest = plugin_list_max_offset(rows, visible_height);
  // Another group starts at the top instead of keeping the old group's offset.
  float offset = same_group ? stored : 0.0f;
  const float total = wheel.points + wheel.lines * 40.0f + wheel.pages * visible_height;
  // Positive wheel movement scrolls towards the top: from 100, one line gives 60.
  if (std::fabs(total) > 1.1920929e-7f) offset -= total;
  // The limit applies without wheel movement too, so a list that has become shorter pulls the
  // offset back.
  return std::clamp(offset, 0.0f, largest);
}

RowRange visible_rows(std::size_t rows, float offset, float visible_height) {
  if (rows == 0) return {};
  // The offset is raised to 0 before the cast, since converting a negative float to an unsigned
  // type is undefined.
  const auto first = static_cast<std::size_t>(std::max(offset, 0.0f) / kPickerRowHeight);
  // The additional row covers a partly scrolled list: half a row down, a view three rows high
  // touches four rows.
  const auto count = static_cast<std::size_t>(std::ceil(std::max(visible_height, 0.0f) / kPickerRowHeight)) + 1;
  // The second value is one past the last row to draw; both are held to the row count.
  return {std::min(first, rows), std::min(first + count, rows)};
}

}  // namespace quillmar::plugin_picker
