#pragma once
// Scope chip labels that are stored untranslated: the UCS category label and the label of
// a quick taxonomy filter.
#include <optional>
#include <string>
#include <string_view>

#include "core/query/filter_clauses.h"

namespace quillmar::app {

// "UCS: category[/subcategory]", followed by " " and the trimmed search text when that
// is not blank.
std::string ucs_scope_label(std::string_view category, const std::optional<std::string>& subcategory,
                            std::string_view search_text);

// "Library: …" and the UCS part (or "UCS: subcategory" without a category), joined by
// " · "; none for a filter without members.
std::optional<std::string> asset_filter_scope_label(const db::AssetFilterDto& filter);

}  // namespace quillmar::app
