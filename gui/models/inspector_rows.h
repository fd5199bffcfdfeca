#pragma once
// The inspector's rules without the toolkit: the rows it shows (the detail read's fields,
// else twelve rows built from the list row), whose sound they describe, the artwork's edge
// and texture size, and the folder label the artwork popover scopes the list with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/query/asset_rows.h"

namespace quillmar::inspector {

using FieldRow = std::pair<std::string, std::string>;  // (label, value)

// The fields of the last accepted detail read and the sound they were read from.
struct DetailFields {
  std::string path{};
  std::vector<FieldRow> fields{};
  bool operator==(const DetailFields&) const = default;
};

// The rows in display order and the sound they describe: the detail read's fields when it
// has any (a previous sound's while the new read runs), else the twelve rows of the
// selected list row; none without a selection.
struct InspectorRows {
  std::vector<FieldRow> rows{};
  std::optional<std::string> described_path{};
};
InspectorRows inspector_rows(const std::optional<DetailFields>& detail, const db::AssetRowDto* selected);

// "Filename", "Description", "FX name", "Category", "SubCategory", "Library", "SuperTag",
// "Duration", "SampleRate", "Channels", "Filetype", "Path" of the list row.
std::vector<FieldRow> fallback_rows(const db::AssetRowDto& row);

// Fields may be edited only while the rows describe the selected sound: an edit begun or
// committed over another sound's rows would write their values into the selected one.
bool rows_editable(const InspectorRows& rows, const std::optional<std::string>& selected_path);

// The artwork texture's side in pixels: 320 per point of the display scale, rounded up to
// a multiple of 32, at most 1024.
std::uint32_t artwork_texture_size(float pixels_per_point);
// The artwork's edge: the chosen size, or less on a narrow panel.
float artwork_edge(float artwork_size, float available_width, float inset);
// The name of the folder that holds the file ("" when there is none or it is a drive).
std::string artwork_folder_label(std::string_view path);

}  // namespace quillmar::inspector
