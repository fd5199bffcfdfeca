#pragma once
// The pure rules of the list road: the active tab's fields made into one list query, the
// page sizes, the search text's expansion by translated terms, whether the folder search
// of the previous query still holds, and the search notices of the line under the toolbar.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/query/asset_order.h"
#include "core/query/filter_clauses.h"
#include "gui/models/list_query.h"
#include "gui/models/search_tokens.h"

namespace quillmar::app {

inline constexpr std::uint64_t MIN_FIRST_PAGE_ROWS = 100;
inline constexpr std::uint64_t MAX_FIRST_PAGE_ROWS = 2000;
// Rows one scrolled line of the list stands for when a scroll position sizes a first page.
inline constexpr float SCROLL_POINTS_PER_ROW = 20.0f;
// The expansion terms a notice quotes.
inline constexpr std::size_t NOTICE_TERMS_SHOWN = 6;

// The first page's size: 100 to 2000 rows.
std::uint64_t clamp_first_page_limit(std::uint64_t limit);
// The first page that covers a restored scroll position: 100 + ceil(offset / 20), held to
// 100..2000; 100 for an offset that is not a finite number above 0.
std::uint64_t first_page_limit_for_scroll(float scroll_offset);

// "query_kind" of the search log: "assets", "ucs" or "search".
std::string_view list_query_kind(const backend::ListQuery& query);
// The query's text; empty for a plain listing.
std::string_view list_query_text(const backend::ListQuery& query);
// False for a plain listing; otherwise whether the text holds a character that is not
// white space.
bool has_text_search(const backend::ListQuery& query);
const db::AssetQueryScopeDto& list_query_scope(const backend::ListQuery& query);
std::optional<db::AssetFilterDto> list_query_filter(const backend::ListQuery& query);

// The text searched and the translated terms it was widened by.
struct ExpandedSearch {
  std::string query_text{};
  std::vector<std::string> expansion_terms{};
};
// The free text first, then the translations, each trimmed, blanks and exact repeats
// dropped, joined by " | ". Without a usable translation the free text stands alone.
ExpandedSearch expand_search_terms(std::string_view free_text, std::span<const std::string> translated);

// The tab's scope with the search tokens' filters laid over it: the tokens' ratings,
// colour and flags replace the scope's, their tags join the scope's tags.
db::AssetQueryScopeDto merge_token_scope(const std::optional<db::AssetQueryScopeDto>& scope,
                                         const db::AssetQueryScopeDto& tokens);

// The engine's sort for a sort column ("asc"/"desc"); none without a column.
std::optional<db::AssetQuerySortDto> list_sort(const std::optional<std::string>& sort_key, bool ascending);

// `ucs` with a quick filter; else `assets` for an empty query text, `search` otherwise.
backend::ListQuery build_list_query(std::string query_text, const std::optional<db::AssetFilterDto>& asset_filter,
                                    db::AssetQueryScopeDto scope, std::optional<db::AssetQuerySortDto> sort);

// The sidebar's folder search that goes with a text search.
struct PendingSearchDirectories {
  db::AdvancedAssetFilterDto advanced{};
  db::AssetQueryScopeDto scope{};
  std::string query_text{};
  std::string display_text{};
  std::vector<std::string> expansion_terms{};
  std::optional<db::AssetFilterDto> asset_filter{};
  std::uint64_t request_serial = 0;
  std::uint64_t query_generation = 0;
  bool operator==(const PendingSearchDirectories&) const = default;
};

// Whether the last folder search answers the new query too: nothing else asked or
// running, its results held, and the same text, filters, token scope and terms.
bool folder_search_stays_valid(const std::optional<PendingSearchDirectories>& candidate, bool other_requested_or_running,
                               bool results_present, const PendingSearchDirectories& next);

// The notices (translated): "搜索“{}”：正在搜索匹配素材" while the first page runs, then
// found, shown-so-far and failed forms; with terms the text is followed by
// "（扩展词：{}）" quoting at most six, " | ..." marking more.
std::string format_search_searching(std::string_view display_text, std::span<const std::string> terms);
std::string format_search_notice(std::string_view text, std::span<const std::string> terms, std::uint64_t count);
std::string format_search_notice_shown(std::string_view text, std::span<const std::string> terms, std::uint64_t count);
std::string format_search_notice_failed(std::string_view text, std::span<const std::string> terms,
                                        std::string_view error);
// "搜索“{}”：结果已显示，匹配数量暂不可用", the terms (at most six, no ellipsis) in brackets.
std::string format_directory_counts_unavailable(std::string_view text, std::span<const std::string> terms);

// The sort after a header click: the same key flips the direction, a new key starts
// ascending.
struct ListSortChoice {
  std::optional<std::string> key{};
  bool ascending = false;
};
ListSortChoice toggled_sort(const std::optional<std::string>& key, bool ascending, std::string_view clicked);

// A colour of the palette chosen at random among its entries that read as colours
// ("#FF7E79" when none does).
std::string random_palette_color(std::span<const std::string> palette);

}  // namespace quillmar::app
