#include "gui/models/row_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/base/natural_sort.h"
#include "core/base/text.h"
#include "core/query/asset_rows.h"
#include "gui/models/asset_cells.h"

namespace quillmar::app {
namespace {

std::weak_ordering by_duration(const db::AssetRowDto& a, const db::AssetRowDto& b) {
  const auto seconds = [](const db::AssetRowDto& row) {
    const auto parsed = row.duration ? asset_list::parse_duration_seconds(*row.duration) : std::nullopt;
    return parsed.value_or(-std::numeric_limits<double>::infinity());
  };
  return std::strong_order(seconds(a), seconds(b));
}

std::weak_ordering by_lowercase(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  const std::string left = text::unicode_lowercase(a.value_or(std::string{}));
  const std::string right = text::unicode_lowercase(b.value_or(std::string{}));
  return std::string_view(left) <=> std::string_view(right);
}

std::weak_ordering ascending_order(const db::AssetRowDto& a, const db::AssetRowDto& b, std::string_view key) {
  if (key == "Rating") return a.rating <=> b.rating;
  if (key == "Duration") return by_duration(a, b);
  if (key == "Channels") {
    // A missing count is less than any count: optional's own order.
    return a.channels <=> b.channels;
  }
  if (key == "Filename") return natural_sort::natural_nocase_cmp(a.filename, b.filename);
  if (key == "FilePath") return natural_sort::natural_nocase_cmp(a.path, b.path);
  if (key == "Tag" || key == "MarkColor") return by_lowercase(a.mark_color, b.mark_color);
  return by_lowercase(asset_list::cell_text(a, key), asset_list::cell_text(b, key));
}

}  // namespace

std::weak_ordering compare_list_rows(const db::AssetRowDto& a, const db::AssetRowDto& b, std::string_view key,
                                     bool ascending) {
  const std::weak_ordering order = ascending_order(a, b, key);
  return ascending ? order : 0 <=> order;
}

void sort_list_rows(std::vector<db::AssetRowDto>& rows, std::string_view key, bool ascending) {
  std::stable_sort(rows.begin(), rows.end(), [&](const db::AssetRowDto& a, const db::AssetRowDto& b) {
    return compare_list_rows(a, b, key, ascending) < 0;
  });
}

}  // namespace quillmar::app
