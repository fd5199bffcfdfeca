/*
 * Small stateless helpers around a list query: they build it from search text, filter, scope and
 * sort, read its parts back whichever of the three forms it has, and word the notices about its
 * progress and result. Search text typically passes through expand_search_terms first, whose
 * joined text suits build_list_query and whose separate terms suit the notices. The page limits
 * turn a scroll position into a bounded row count. The only state kept between calls is the
 * counter behind the random palette colour.
 */
#include "gui/models/list_road.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/models/supertag_config.h"

namespace quillmar::app {

namespace {

// Joins at most NOTICE_TERMS_SHOWN terms. With `ellipsis` false the surplus is left out without a
// mark.
std::string joined_terms(std::span<const std::string> terms, bool ellipsis) {
  std::string text;
  const std::size_t shown = std::min(terms.size(), NOTICE_TERMS_SHOWN);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += " | ";
    text += terms[i];
  }
  if (ellipsis && terms.size() > NOTICE_TERMS_SHOWN) text += " | ...";
  return text;
}


}  // namespace

std::uint64_t clamp_first_page_limit(std::uint64_t limit) {
  return std::clamp(limit, MIN_FIRST_PAGE_ROWS, MAX_FIRST_PAGE_ROWS);
}

// Asks for enough rows to reach the scroll position plus one minimum page below it. A partly
// scrolled row counts as a whole one.
std::uint64_t first_page_limit_for_scroll(float scroll_offset) {
  // NaN, infinities and negative offsets are caught here, before they can reach the conversion to
  // an integer.
  if (!std::isfinite(scroll_offset) || scroll_offset <= 0.0f) return MIN_FIRST_PAGE_ROWS;
  const double rows = std::ceil(static_cast<double>(scroll_offset) / SCROLL_POINTS_PER_ROW);
  // Saturating: a huge offset only reaches the upper bound.
  const double limit = std::min(rows + static_cast<double>(MIN_FIRST_PAGE_ROWS), static_cast<double>(MAX_FIRST_PAGE_ROWS));
  return clamp_first_page_limit(static_cast<std::uint64_t>(limit));
}

// Relies on the order of the alternatives in ListQuery; reordering the variant would silently
// change these names.
std::string_view list_query_kind(const backend::ListQuery& query) {
  switch (query.index()) {
    case 0:
      return "assets";
    case 1:
      return "ucs";
    default:
      return "search";
  }
}

// The view points into `query`, which must outlive it.
std::string_view list_query_text(const backend::ListQuery& query) {
  if (const auto* ucs = std::get_if<backend::ListQueryUcs>(&query)) return ucs->text;
  if (const auto* search = std::get_if<backend::ListQuerySearch>(&query)) return search->text;
  return {};
}

// A filter query may carry blank text, so its form alone doesn't settle the answer; text of white
// space only counts as no search.
bool has_text_search(const backend::ListQuery& query) {
  if (std::holds_alternative<backend::ListQueryAssets>(query)) return false;
  return !text::trim_unicode_white_space(list_query_text(query)).empty();
}

const db::AssetQueryScopeDto& list_query_scope(const backend::ListQuery& query) {
  // The explicit reference return type matters: without it the lambda would return a copy and the
  // function a dangling reference. The result lives as long as `query`.
  return std::visit([](const auto& q) -> const db::AssetQueryScopeDto& { return q.scope; }, query);
}

std::optional<db::AssetFilterDto> list_query_filter(const backend::ListQuery& query) {
  if (const auto* ucs = std::get_if<backend::ListQueryUcs>(&query)) return ucs->filter;
  return std::nullopt;
}

// "rain" with the translations "雨" and "rain" gives the query text "rain | 雨" and the single
// expansion term "雨". Without translations the text is passed on untouched, not even trimmed.
ExpandedSearch expand_search_terms(std::string_view free_text, std::span<const std::string> translated) {
  if (translated.empty()) return {std::string(free_text), {}};
  std::vector<std::string> terms;
  auto add = [&](std::string_view term) {
    std::string clean = text::trimmed(term);
    // Duplicates are found by exact comparison after trimming, so terms that differ in case both
    // stay.
    if (clean.empty() || std::find(terms.begin(), terms.end(), clean) != terms.end()) return;
    terms.push_back(std::move(clean));
  };
  add(free_text);
  for (const auto& term : translated) add(term);
  ExpandedSearch expanded;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) expanded.query_text += " | ";
    expanded.query_text += terms[i];
  }
  // The first term is the user's own text and is not an expansion. If that text is blank, the
  // first usable translation takes its place and is likewise left out of the expansion terms.
  if (!terms.empty()) expanded.expansion_terms.assign(terms.begin() + 1, terms.end());
  return expanded;
}

// A value set by the tokens replaces the scope's, and one they leave unset keeps it. Super tags
// are the exception: they add up, so scope tags A and token tags B give A, B, with repeats kept.
// Token fields not named here have no effect.
db::AssetQueryScopeDto merge_token_scope(const std::optional<db::AssetQueryScopeDto>& scope,
                                         const db::AssetQueryScopeDto& tokens) {
  db::AssetQueryScopeDto merged = scope.value_or(db::AssetQueryScopeDto{});
  if (tokens.rating_min) merged.rating_min = tokens.rating_min;
  if (tokens.rating_max) merged.rating_max = tokens.rating_max;
  if (tokens.mark_color) merged.mark_color = tokens.mark_color;
  if (tokens.marked_only) merged.marked_only = tokens.marked_only;
  if (tokens.favorite_only) merged.favorite_only = tokens.favorite_only;
  if (tokens.super_tags) {
    if (!merged.super_tags) merged.super_tags.emplace();
    merged.super_tags->insert(merged.super_tags->end(), tokens.super_tags->begin(), tokens.super_tags->end());
  }
  return merged;
}

std::optional<db::AssetQuerySortDto> list_sort(const std::optional<std::string>& sort_key, bool ascending) {
  if (!sort_key) return std::nullopt;
  return db::AssetQuerySortDto{*sort_key, ascending ? "asc" : "desc", std::nullopt};
}

// The filter is tested first, so a filter with empty text still makes the ucs form. The text test
// is for exact emptiness: a single space makes a search query, although has_text_search then
// answers false.
backend::ListQuery build_list_query(std::string query_text, const std::optional<db::AssetFilterDto>& asset_filter,
                                    db::AssetQueryScopeDto scope, std::optional<db::AssetQuerySortDto> sort) {
  if (asset_filter) return backend::ListQueryUcs{std::move(scope), std::move(query_text), *asset_filter, std::move(sort)};
  if (query_text.empty()) return backend::ListQueryAssets{std::move(scope), std::move(sort)};
  return backend::ListQuerySearch{std::move(query_text), std::move(scope), std::move(sort)};
}

// True only if nothing else is requested or running, results are on hand, and the next search has
// text and equals the candidate in every compared field. The display text and expansion terms
// count as well, since the notices are worded from them.
bool folder_search_stays_valid(const std::optional<PendingSearchDirectories>& candidate, bool other_requested_or_running,
                               bool results_present, const PendingSearchDirectories& next) {
  if (!candidate || other_requested_or_running || !results_present || next.query_text.empty()) return false;
  return candidate->query_text == next.query_text && candidate->asset_filter == next.asset_filter &&
         candidate->advanced == next.advanced && candidate->scope == next.scope &&
         candidate->display_text == next.display_text && candidate->expansion_terms == next.expansion_terms;
}

std::string format_search_searching(std::string_view display_text, std::span<const std::string> terms) {
  if (terms.empty()) return i18n::tf("搜索“{}”：正在搜索匹配素材", {display_text});
  return i18n::tf("搜索“{}”（扩展词：{}）：正在搜索匹配素材", {display_text, joined_terms(terms, true)});
}

std::string format_search_notice(std::string_view text, std::span<const std::string> terms, std::uint64_t count) {
  const std::string n = std::to_string(count);
  // The count is passed twice: as a number for tf_n, and as text to fill the placeholder.
  if (terms.empty()) return i18n::tf_n(count, "搜索“{}”：找到 {} 个素材", "搜索“{}”：找到 {} 个素材|one", {text, n});
  return i18n::tf_n(count, "搜索“{}”（扩展词：{}）：找到 {} 个素材", "搜索“{}”（扩展词：{}）：找到 {} 个素材|one",
                    {text, joined_terms(terms, true), n});
}

std::string format_search_notice_shown(std::string_view text, std::span<const std::string> terms, std::uint64_t count) {
  const std::string n = std::to_string(count);
  if (terms.empty()) {
    return i18n::tf_n(count, "搜索“{}”：已显示 {} 个素材，正在统计总数", "搜索“{}”：已显示 {} 个素材，正在统计总数|one",
                      {text, n});
  }
  return i18n::tf_n(count, "搜索“{}”（扩展词：{}）：已显示 {} 个素材，正在统计总数",
                    "搜索“{}”（扩展词：{}）：已显示 {} 个素材，正在统计总数|one", {text, joined_terms(terms, true), n});
}

std::string format_search_notice_failed(std::string_view text, std::span<const std::string> terms,
                                        std::string_view error) {
  if (terms.empty()) return i18n::tf("搜索“{}”：{}", {text, error});
  return i18n::tf("搜索“{}”（扩展词：{}）：{}", {text, joined_terms(terms, true), error});
}

std::string format_directory_counts_unavailable(std::string_view text, std::span<const std::string> terms) {
  // The terms are folded into the quoted text, as in "rain (雨)", so one message serves with and
  // without them.
  const std::string quoted = terms.empty() ? std::string(text) : std::string(text) + " (" + joined_terms(terms, false) + ")";
  return i18n::tf("搜索“{}”：结果已显示，匹配数量暂不可用", {quoted});
}

// Clicking the sorted column flips its direction, and any other column starts ascending. Repeated
// clicks alternate between the two directions and don't return to an unsorted list.
ListSortChoice toggled_sort(const std::optional<std::string>& key, bool ascending, std::string_view clicked) {
  if (key && *key == clicked) return {key, !ascending};
  return {std::string(clicked), true};
}

// Picks among the entries that pass the check and returns the entry as stored, including any white
// space around it. A palette without a usable entry gives the fixed fallback.
std::string random_palette_color(std::span<const std::string> palette) {
  std::vector<std::string> colours;
  for (const auto& entry : palette) {
    // Only "#" and six digits: a short "#abc" is not a palette colour.
    if (supertag_config::normalize_hex(entry) && text::trim_unicode_white_space(entry).size() == 7) colours.push_back(entry);
  }
  if (colours.empty()) return "#FF7E79";
  // xorshift64* seeded by the time mixed with a process-wide counter.
  static std::atomic<std::uint64_t> counter{0};
  const auto since = clock::since_unix_epoch();
  std::uint64_t x = since ? clock::whole_units<std::chrono::nanoseconds>(*since) : 0;
  // The counter separates calls that read the same clock value, and also serves alone when the
  // clock gives nothing. The added 1 keeps the first call from mixing in zero.
  x ^= (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ULL;
  // A zero state would stay zero through every shift and xor below, and always pick the first
  // colour.
  if (x == 0) x = 0x9E3779B97F4A7C15ULL;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  const std::uint64_t value = x * 0x2545F4914F6CDD1DULL;
  return colours[value % colours.size()];
}

}  // namespace quillmar::app
