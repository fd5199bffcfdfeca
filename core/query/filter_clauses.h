#pragma once
// The records of the user's filters and the WHERE fragments that apply them to a list or
// search statement: the exact library filter, the UCS taxonomy filter, the advanced
// filter and the scope. Every fragment begins with " AND "; a value it needs is appended
// to the statement's one parameter list (always as text) and named by its 1-based
// position, "?N", so fragments can be appended in any mix. No outside text is ever put
// into the SQL itself. The in-memory index applies the same conditions to its rows.
//
// None of the builders fails: absent, blank, negative or non-finite values add nothing.
// Each returns whether it appended a condition; a condition may need no parameter
// (`favorite_only`, `marked_only`, an empty history's " AND 0"), so a caller that asks
// "did any filter restrict the query" must use these results, never the parameter count.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::db {

// The quick taxonomy filter.
struct AssetFilterDto {
  std::optional<std::string> library{};
  std::optional<std::string> category{};
  std::optional<std::string> subcategory{};
  friend bool operator==(const AssetFilterDto&, const AssetFilterDto&) = default;
};

// The advanced filter. Durations are seconds.
struct AdvancedAssetFilterDto {
  std::optional<std::string> filetype{};
  std::optional<int64_t> sample_rate_min{};
  std::optional<int64_t> sample_rate_max{};
  std::optional<int64_t> channels{};
  std::optional<double> duration_min{};
  std::optional<double> duration_max{};
  // Words separated by line feeds, commas or semicolons (`parse_exclude_keywords`).
  std::optional<std::string> exclude_keywords{};
  // Floats compare numerically: a NaN never equals anything.
  friend bool operator==(const AdvancedAssetFilterDto&, const AdvancedAssetFilterDto&) = default;
};

// Which part of the library a list or search covers.
struct AssetQueryScopeDto {
  std::optional<std::vector<std::string>> directory_paths{};
  std::optional<std::vector<std::string>> group_directory_paths{};
  std::optional<std::vector<std::string>> project_ids{};
  // Exact asset paths (playback history); when present only these qualify, even empty.
  std::optional<std::vector<std::string>> history_paths{};
  std::optional<std::vector<std::string>> super_tags{};
  std::optional<std::string> mark_color{};
  std::optional<bool> marked_only{};
  std::optional<int64_t> rating_min{};
  std::optional<int64_t> rating_max{};
  std::optional<bool> favorite_only{};
  std::optional<std::string> artwork_hash{};
  // True: only assets that carry at least one tag; false or absent restricts nothing.
  std::optional<bool> tagged_only{};
  friend bool operator==(const AssetQueryScopeDto&, const AssetQueryScopeDto&) = default;
};

// (category, subcategory) pairs under which a taxonomy filter's assets may be stored.
using CategoryAliasLookup = std::function<std::vector<std::pair<std::string, std::string>>(
    std::string_view category, const std::optional<std::string>& subcategory)>;

// The most keywords `parse_exclude_keywords` keeps, and the longest one in characters.
inline constexpr size_t MAX_EXCLUDE_KEYWORDS = 16;
inline constexpr size_t MAX_EXCLUDE_KEYWORD_CHARS = 64;

// " AND {column} COLLATE NOCASE = ?N" with the trimmed value; nothing when it is absent
// or blank. `column` is a column name of the program's own, never outside text.
bool append_exact_filter(std::string& sql, std::vector<std::string>& params, std::string_view column,
                         const std::optional<std::string>& value);

// The category and subcategory as the vocabulary's alias pairs (one OR of pairs), or as
// two exact filters when the vocabulary knows no alias; the subcategory alone when the
// category is blank. Uses `ucs::category_filter_aliases`.
bool append_taxonomy_filter(std::string& sql, std::vector<std::string>& params,
                            const std::optional<std::string>& category, const std::optional<std::string>& subcategory);
// The same with a given alias lookup.
bool append_taxonomy_filter(std::string& sql, std::vector<std::string>& params,
                            const std::optional<std::string>& category, const std::optional<std::string>& subcategory,
                            const CategoryAliasLookup& aliases);

// File type, sample-rate bounds, channel count, duration bounds (rounded inwards to whole
// milliseconds) and one NOT (... LIKE ...) for each excluded keyword.
bool append_advanced_filter(std::string& sql, std::vector<std::string>& params, const AdvancedAssetFilterDto& filter);

// Mark colour, marked only, rating bounds (capped at 5), favourites, artwork hash,
// directories, group directories, projects, history paths and super tags, in that order.
bool append_scope_filter(std::string& sql, std::vector<std::string>& params, const AssetQueryScopeDto& scope);

// One parenthesised OR of "strictly below this folder" conditions over `path` (either
// separator); blank and bare-root folders restrict nothing.
bool append_directory_filter(std::string& sql, std::vector<std::string>& params,
                             const std::optional<std::vector<std::string>>& directories);

// Appends each non-blank value, trimmed, and returns their placeholders "?N" in order.
std::vector<std::string> append_non_empty_placeholders(std::vector<std::string>& params,
                                                       const std::optional<std::vector<std::string>>& values);

// The excluded words of a text: split at LF, ',', ';', U+FF1B and U+FF0C, trimmed; blank
// and over-long pieces dropped; ASCII-case-insensitive duplicates dropped (first kept);
// at most 16.
std::vector<std::string> parse_exclude_keywords(std::string_view text);

// Whether library, category or subcategory is present and not blank.
bool asset_filter_has_active_values(const AssetFilterDto& filter);

}  // namespace quillmar::db
