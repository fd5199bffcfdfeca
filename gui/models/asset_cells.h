#pragma once
// The text of a results-list cell for a column key, and the duration texts: reading a
// stored duration as seconds and showing it as minutes and seconds.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/annotations/asset_fields.h"

namespace quillmar::db {
struct AssetRowDto;
}

namespace quillmar::asset_list {

// The text the list shows in column `key` for `row`; none instead of an empty text.
std::optional<std::string> cell_text(const db::AssetRowDto& row, std::string_view key);

// The first candidate name (ASCII case ignored) whose first field of that name has a
// non-empty value.
std::optional<std::string> metadata_field_value(std::span<const db::AssetMetadataFieldDto> fields,
                                                std::span<const std::string_view> candidates);

// Seconds, "m:s" or "h:m:s" (parts may be fractional); none unless the total is finite
// and not negative.
std::optional<double> parse_duration_seconds(std::string_view text);

// Whole seconds as "mm:ss" (minutes are not folded into hours); a text that does not
// parse is shown trimmed as it is.
std::string format_duration_mm_ss(std::string_view text);

}  // namespace quillmar::asset_list
