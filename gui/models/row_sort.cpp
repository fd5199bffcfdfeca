#include "gui/models/row_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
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

bool has_numeric_or_natural_rule(std::string_view key) {
  return key == "Rating" || key == "Duration" || key == "Channels" || key == "Filename" || key == "FilePath";
}

// The text a text rule compares: the mark colour or the cell text, lower-cased, missing
// as empty. std::string's order is the order of the UTF-8 bytes.
std::string lowercase_text(const db::AssetRowDto& row, std::string_view key) {
  const auto text = (key == "Tag" || key == "MarkColor") ? row.mark_color : asset_list::cell_text(row, key);
  return text::unicode_lowercase(text.value_or(std::string{}));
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
  return lowercase_text(a, key) <=> lowercase_text(b, key);
}

}  // namespace

std::weak_ordering compare_list_rows(const db::AssetRowDto& a, const db::AssetRowDto& b, std::string_view key,
                                     bool ascending) {
  const std::weak_ordering order = ascending_order(a, b, key);
  return ascending ? order : 0 <=> order;
}

void sort_list_rows(std::vector<db::AssetRowDto>& rows, std::string_view key, bool ascending) {
  if (has_numeric_or_natural_rule(key)) {
    std::stable_sort(rows.begin(), rows.end(), [&](const db::AssetRowDto& a, const db::AssetRowDto& b) {
      return compare_list_rows(a, b, key, ascending) < 0;
    });
    return;
  }
  // Text rules lower-case each row's text once, not at every comparison.
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows) texts.push_back(lowercase_text(row, key));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ascending ? texts[a] < texts[b] : texts[b] < texts[a];
  });
  std::vector<db::AssetRowDto> sorted;
  sorted.reserve(rows.size());
  for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace quillmar::app
