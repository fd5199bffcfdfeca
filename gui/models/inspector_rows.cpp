/*
 * Chooses the label and value rows for a selected sound, tells whether they may be edited, and
 * works out artwork sizes and a folder label. The path stored beside the rows links the first two
 * steps: it records whose values are shown, and editing compares it with the selection.
 */
#include "gui/models/inspector_rows.h"

#include <algorithm>
#include <cmath>

#include "core/base/text.h"

namespace quillmar::inspector {

std::vector<FieldRow> fallback_rows(const db::AssetRowDto& row) {
  const auto text = [](const std::optional<std::string>& v) { return v.value_or(std::string{}); };
  return {
      {"Filename", row.filename},
      {"Description", text(row.description)},
      {"FX name", text(row.fx_name)},
      {"Category", text(row.category)},
      {"SubCategory", text(row.subcategory)},
      {"Library", text(row.library)},
      {"SuperTag", text(row.super_tag)},
      {"Duration", text(row.duration)},
      {"SampleRate", row.sample_rate ? std::to_string(*row.sample_rate) + " Hz" : std::string{}},
      {"Channels", row.channels ? std::to_string(*row.channels) : std::string{}},
      {"Filetype", text(row.audio_filetype)},
      {"Path", row.path},
  };
}

InspectorRows inspector_rows(const std::optional<DetailFields>& detail, const db::AssetRowDto* selected) {
  InspectorRows out;
  // A detail read without fields counts as no read, so the list row can still fill the panel.
  if (detail && !detail->fields.empty()) {
    out.rows = detail->fields;
    out.described_path = detail->path;
  } else if (selected != nullptr) {
    out.rows = fallback_rows(*selected);
    out.described_path = selected->path;
  }
  return out;
}

bool rows_editable(const InspectorRows& rows, const std::optional<std::string>& selected_path) {
  // With no selection or no described sound the answer is false, so two absent paths never count
  // as a match.
  return selected_path && rows.described_path && *rows.described_path == *selected_path;
}

std::uint32_t artwork_texture_size(float pixels_per_point) {
  // NaN or infinity falls back to 1, and scales below 1 are raised to 1.
  const float scale = std::isfinite(pixels_per_point) ? std::max(pixels_per_point, 1.0f) : 1.0f;
  // The clamp comes before the integer cast, because converting a double too large for the type is
  // undefined. A scale of 1.25 gives 400, which the next step rounds up to 416.
  const double raw = std::clamp(std::ceil(static_cast<double>(scale) * 320.0), 1.0, 1024.0);
  const auto px = static_cast<std::uint32_t>(raw);
  return std::min<std::uint32_t>((px + 31) / 32 * 32, 1024);
}

float artwork_edge(float artwork_size, float available_width, float inset) {
  return std::min(artwork_size, std::max(0.0f, available_width - inset));
}

std::string artwork_folder_label(std::string_view path) {
  const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  std::string_view rest = path;
  while (!rest.empty() && is_sep(rest.back())) rest.remove_suffix(1);
  // Drop the file's own name and the separators before it.
  while (!rest.empty() && !is_sep(rest.back())) rest.remove_suffix(1);
  while (!rest.empty() && is_sep(rest.back())) rest.remove_suffix(1);
  // "/fx/Rain/drop.wav" is now "/fx/Rain", so the label is "Rain"; "C:\drop.wav" leaves "C:",
  // rejected below as a drive.
  std::size_t start = rest.size();
  while (start > 0 && !is_sep(rest[start - 1])) --start;
  const std::string label(text::trim_unicode_white_space(rest.substr(start)));
  if (label.empty() || label.back() == ':') return {};
  return label;
}

}  // namespace quillmar::inspector
