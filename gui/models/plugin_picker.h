#pragma once
// The plug-in picker's rules, free of the window: the search over the catalogue rows, the
// grouping by category keyword or by vendor, the vendor read from a bundle path, the
// popover's size and columns, the footer line and the plug-in column's scroll offset.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/global_db.h"

namespace quillmar::plugin_picker {

inline constexpr std::string_view UNKNOWN_VENDOR = "Unknown Vendor";

struct PluginGroup {
  std::string key;    // the label trimmed and lowered; unique in one grouping
  std::string label;  // as the first plug-in of the group gave it
  std::vector<std::size_t> plugins;  // indices into the list
};

// What the search, grouping and sorting read of one row, worked out once when the list is
// loaded (lowering every text of a large catalogue on each frame would cost the frame).
struct PluginRowKeys {
  std::string name;      // lowered
  std::string vendor;    // lowered vendor text (fallback_vendor)
  std::string category;  // lowered
  std::string path;      // lowered
  std::string category_label;
  std::string category_key;  // trimmed, lowered
  std::string vendor_label;
  std::string vendor_key;
};
PluginRowKeys row_keys(const VstPluginDto& plugin);
std::vector<PluginRowKeys> row_keys(const std::vector<VstPluginDto>& plugins);

// The rows whose lowered name, vendor, category or path contains the trimmed, lowered query
// (every row for a blank query), in the list's order.
std::vector<std::size_t> filter_plugins(const std::vector<PluginRowKeys>& keys, std::string_view query);

// The category label of a row: the first keyword row hit in "name category" (lowered,
// substring), else "Instrument" for no inputs and some outputs, else "Other".
std::string category_label(const VstPluginDto& plugin);
// The vendor text: the trimmed vendor, else the path component after the last "vst3"
// (".vst3" counts too; any case), which may be empty; else "Unknown Vendor".
std::string fallback_vendor(const VstPluginDto& plugin);

// Groups of the filtered rows ordered by key byte by byte; within a group by lowered name,
// stably.
std::vector<PluginGroup> group_plugins(const std::vector<PluginRowKeys>& keys, const std::vector<std::size_t>& filtered,
                                       bool by_vendor);

// The selected key when a group has it, else the first group's key, else empty.
std::string resolve_selected_group(const std::vector<PluginGroup>& groups, std::string_view selected);

// The running scan's footer text: "扫描中…已扫描 {} 个插件：{}" with "scanned/total" and the
// file name of the current path, or "扫描中…已扫描 {} 个插件" when the path names none.
std::string plugin_scan_status(std::uint64_t scanned, std::uint64_t total, const std::optional<std::string>& current_path);

// The footer line: the running scan's text, else the status, else "暂无缓存插件" for an
// empty catalogue, else nothing.
std::string footer_text(const std::optional<std::string>& scan_text, const std::optional<std::string>& status,
                        bool list_empty);

// The popover's size and columns for a screen (window content) size.
struct PickerGeometry {
  float width = 0;
  float height = 340;
  float scan_button_width = 0;
  float body_height = 0;
  float mode_width = 0;
  float group_width = 0;
  float plugin_width = 0;
};
inline constexpr float kPickerMaxWidth = 640;
inline constexpr float kPickerHeight = 340;
inline constexpr float kPickerHeaderHeight = 38;
inline constexpr float kPickerFooterHeight = 22;
inline constexpr float kPickerRowHeight = 24;
// The default anchor: this far left of the screen's right edge and below its top.
inline constexpr float kPickerDefaultRightInset = 12;
inline constexpr float kPickerDefaultTop = 110;
PickerGeometry picker_geometry(float screen_width);

// The plug-in column's offset for this frame: from 0 when the group changed, moved by the
// wheel (points, lines × 40, pages × the visible height), clamped to the content.
struct WheelDelta {
  float points = 0;
  float lines = 0;
  float pages = 0;
};
float plugin_list_offset(float stored, bool same_group, std::size_t rows, float visible_height, const WheelDelta& wheel);
// The largest offset of a column of `rows` rows.
float plugin_list_max_offset(std::size_t rows, float visible_height);

// The visible rows' range [first, last) of a column at `offset`, one row more than fits.
struct RowRange {
  std::size_t first = 0;
  std::size_t last = 0;
};
RowRange visible_rows(std::size_t rows, float offset, float visible_height);

}  // namespace quillmar::plugin_picker
