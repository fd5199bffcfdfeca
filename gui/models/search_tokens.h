#pragma once
// The toolbar's search text split into the free words for the full-text search and the
// filters its tokens name ("mark:", "tag:", "rating:", "favorite:").
#include <string>
#include <string_view>

#include "core/query/filter_clauses.h"

namespace quillmar::app {

struct SearchTokens {
  // Only rating_min, rating_max, super_tags, mark_color, marked_only and favorite_only
  // are ever set.
  db::AssetQueryScopeDto scope{};
  // The words that were not filter tokens, in typed order, joined by single spaces.
  std::string text{};
  // A filter token was recognised; the search's translation leaves such a text alone.
  bool has_filter_tokens = false;
  bool operator==(const SearchTokens&) const = default;
};

// Tokens are separated by runs of Unicode white space; prefixes are case-sensitive.
// Never fails.
SearchTokens parse_search_tokens(std::string_view text);

}  // namespace quillmar::app
