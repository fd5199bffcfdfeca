/*
 * Turns a row and a column key into the text of a cell. cell_text first asks the fixed row fields
 * and goes to the row's metadata fields only for a key they do not know. Durations pass through
 * parse_duration_seconds, which accepts or rejects the stored text as a whole, and
 * format_duration_mm_ss, which falls back to that text when it is rejected.
 */
#include "gui/models/asset_cells.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/query/asset_rows.h"

namespace quillmar::asset_list {
namespace {

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> decimal(const std::optional<std::int64_t>& value) {
  if (!value) return std::nullopt;
  return fmt::format("{}", *value);
}

// A decimal floating-point number and nothing else (a leading "+" allowed).
std::optional<double> parse_number(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // from_chars takes a leading minus but no plus, so the plus is removed by hand; without this
    // check "+-5" would then read as −5.
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Anything left over after the number rejects the whole text, so "12s" gives none and not 12.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fixed row fields of the columns that show one; none for the other keys.
std::optional<std::optional<std::string>> fixed_field(const db::AssetRowDto& row, std::string_view key) {
  if (key == "Filename") return row.filename;
  if (key == "Filename_tr") return row.filename_tr;
  if (key == "FilePath") return row.path;
  if (key == "Library") return row.library;
  if (key == "FX NAME") return row.fx_name;
  if (key == "FXName_tr") return row.fx_name_tr;
  if (key == "Artist" || key == "Composer" || key == "Performer") return row.artist;
  if (key == "Category") return row.category;
  if (key == "SubCategory") return row.subcategory;
  if (key == "Keywords") return row.keywords;
  if (key == "Keywords_tr") return row.keywords_tr;
  if (key == "Description") return row.description;
  if (key == "Description_tr") return row.description_tr;
  if (key == "AudioFileType") return row.audio_filetype;
  if (key == "ImportedDate") return row.imported_at;
  if (key == "SampleRate") return decimal(row.sample_rate);
  if (key == "BitDepth") return decimal(row.bit_depth);
  if (key == "Channels") return decimal(row.channels);
  if (key == "Duration") {
    // A filled outer optional around an empty inner one means that the column is known but the row
    // has no value; the nullopt at the end means that the key is not a fixed field.
    if (!row.duration) return std::optional<std::string>{};
    return format_duration_mm_ss(*row.duration);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> cell_text(const db::AssetRowDto& row, std::string_view key) {
  // A known key ends here even when its field is empty, so a metadata field of the same name is
  // not shown in its place.
  if (auto fixed = fixed_field(row, key)) return non_empty(std::move(*fixed));
  if (key == "User Comments") {
    constexpr std::array<std::string_view, 2> names = {"User Comments", "UserComments"};
    return metadata_field_value(row.metadata_fields, names);
  }
  const std::array<std::string_view, 1> name = {key};
  return metadata_field_value(row.metadata_fields, name);
}

std::optional<std::string> metadata_field_value(std::span<const db::AssetMetadataFieldDto> fields,
                                                std::span<const std::string_view> candidates) {
  for (const auto candidate : candidates) {
    for (const auto& field : fields) {
      if (!text::eq_ignore_ascii_case(field.key, candidate)) continue;
      if (!field.value.empty()) return field.value;
      // Only the first field of this name counts: when it is empty the search goes on with the
      // next candidate, not with a later field of the same name.
      break;
    }
  }
  return std::nullopt;
}

std::optional<double> parse_duration_seconds(std::string_view input) {
  const std::string_view text = text::trim_unicode_white_space(input);
  if (text.empty()) return std::nullopt;
  std::optional<double> total;
  if (text.find(':') == std::string_view::npos) {
    total = parse_number(text);
  } else {
    std::vector<double> parts;
    std::size_t start = 0;
    while (true) {
      const std::size_t colon = text.find(':', start);
      // For the last part colon is npos, and substr cuts the oversized count to the end of the
      // text. One empty or unreadable part, as in "3:", rejects the whole.
      const auto part = parse_number(text::trim_unicode_white_space(text.substr(start, colon - start)));
      if (!part) return std::nullopt;
      parts.push_back(*part);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (parts.size() == 2) total = parts[0] * 60.0 + parts[1];
    // "1:02:03" gives 3600 + 120 + 3 = 3723. Four or more parts leave the total unset, which ends
    // as none.
    if (parts.size() == 3) total = parts[0] * 3600.0 + parts[1] * 60.0 + parts[2];
  }
  if (!total || !std::isfinite(*total) || *total < 0.0) return std::nullopt;
  return total;
}

std::string format_duration_mm_ss(std::string_view text) {
  const auto seconds = parse_duration_seconds(text);
  if (!seconds) return std::string(text::trim_unicode_white_space(text));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const double whole = std::floor(*seconds);
  // A double at or above 2^64 does not fit the integer type and its cast would be undefined, so it
  // is held at the maximum. 3725.9 becomes 3725 and shows as "62:05".
  const std::uint64_t t = whole >= 18446744073709551615.0 ? kMax : static_cast<std::uint64_t>(whole);
  return fmt::format("{:02}:{:02}", t / 60, t % 60);
}

}  // namespace quillmar::asset_list
