#pragma once
// One page of a search of the asset catalogue: free text combined with the quick filter,
// the advanced filter, the scope and the page's order and paging.
//
// A search with text always runs SQL on a read-only connection of its own: the text's
// full-text terms over `assets_fts`, ranked by one of four strategies, or, when the text
// has no usable term, a guarded LIKE scan of the text columns. A search with neither text
// nor any filter condition is answered as the list page; one with filters only is
// answered by the in-memory index when it can (memory_index_seam.h), else by SQL of its
// own.
//
// The user's text reaches SQL only as bound values: the quoted FTS5 expression and the
// escaped LIKE pattern. Sort keys map to fixed column texts (asset_order.h).
//
// The connections of searches are kept for later searches (AppDb), each lent to one
// search at a time. A one-word search with many hits scores them in rowid ranges on
// several of them at once (no more than the process's usable cores), orders the merged
// best by the statement's own keys and reads the page's rows; the page is the one the
// single statement gives. A ranked search of several words counts its phrases' rows on
// them the same way before its statement (ASSET_SEARCH_PHRASE_ROWS_COUNTED_FIRST), scores
// its hits, orders them here and reads only the page's rows.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/query/asset_order.h"
#include "core/query/asset_query.h"
#include "core/db/connection.h"
#include "core/query/filter_clauses.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// BM25 weights of the sixteen `assets_fts` columns in index order: a file name hit
// counts most, a path hit least.
inline constexpr std::string_view ASSET_SEARCH_BM25_WEIGHTS =
    "10.0, 0.3, 1.0, 1.0, 1.0, 1.0, 4.0, 4.0, 4.0, 1.0, 1.0, 3.0, 10.0, 4.0, 4.0, 3.0";

// Relevance added by each ranking expression a row matches.
inline constexpr int ASSET_SEARCH_ALL_TERMS_IN_COLUMN_BOOST = 100;
inline constexpr int ASSET_SEARCH_TERMS_NEAR_IN_COLUMN_BOOST = 40;
inline constexpr int ASSET_SEARCH_EXACT_TERMS_IN_COLUMN_BOOST = 20;
inline constexpr int ASSET_SEARCH_EXACT_TERMS_BOOST = 10;

// The ranking strategies (the log's rank_mode) and the backend labels the diagnostics
// report for them.
inline constexpr std::string_view ASSET_SEARCH_BACKEND_NATIVE = "sql_fts_native";      // "native_bm25"
inline constexpr std::string_view ASSET_SEARCH_BACKEND_EXACT = "sql_fts_exact";        // "narrow_exact"
inline constexpr std::string_view ASSET_SEARCH_BACKEND_FILTERED = "sql_fts_filtered";  // "full_tiered"
inline constexpr std::string_view ASSET_SEARCH_BACKEND_SORTED = "sql_fts_sorted";      // "column_sorted"
inline constexpr std::string_view ASSET_SEARCH_BACKEND_SQL = "sql";                    // "non_default"
// The empty page of a text too weak for a LIKE scan.
inline constexpr std::string_view ASSET_SEARCH_BACKEND_EMPTY = "empty";

// How many full-text hits the one-word strategy reads for a page: the rows up to the end
// of the page (`window`) plus a slack that grows with the page's depth.
struct AssetSearchWindow {
  int64_t window = 0;         // offset + fetch size
  int64_t slack = 0;          // 512, 1024 beyond 4 fetch sizes, 2048 beyond 16
  int64_t candidate_cap = 0;  // max(window + slack, fetch size), at least 1
  bool operator==(const AssetSearchWindow&) const = default;
};
// Saturating throughout.
AssetSearchWindow asset_search_window(int64_t fetch_size, int64_t offset);

// A one-word search with at least this many hits scores them in parts (as many as may
// run at once, taking small rowid ranges in turn), below that in its single statement (a
// setting for tests).
inline std::atomic<size_t> ASSET_SEARCH_RANKING_PART_HITS{4096};
// Parts scored at once at most, each on a thread and connection of its own (and no more
// than the cores the process may run on).
inline constexpr size_t ASSET_SEARCH_MAX_RANKING_PARTS = 8;
// The page of hits ranked in parts, and the page of a ranked search of several words,
// is put in order by the statement that reads its rows (the order of the single
// statement) rather than here (a setting for tests that compare the two).
inline std::atomic<bool> ASSET_SEARCH_RANKED_PAGE_ORDER_BY_SQL{false};

// A ranked search of several words counts the rows that hold each of its phrases (what
// bm25() would walk every phrase's whole index for, on the statement's one thread) before
// its statement: a phrase with at least ASSET_SEARCH_RANKING_PART_HITS rows in rowid
// ranges on several connections at once, the others as their rows are probed. Off, the
// statement's bm25() counts them itself (a setting for tests that compare the two).
inline std::atomic<bool> ASSET_SEARCH_PHRASE_ROWS_COUNTED_FIRST{true};

// One page (AppDb::search_assets_at_generation). A generation that is no longer current
// gives the cancellation text naming "search_assets" before anything is read. Without
// text and without any filter condition the page is the list page of the same request.
// `now` is the clock of the statement deadline.
Result<AssetQueryResultDto> search_assets_at_generation(const AppDb& db, std::string_view text,
                                                        AssetFilterDto filter, AdvancedAssetFilterDto advanced,
                                                        AssetQueryPageDto page, AssetQueryScopeDto scope,
                                                        uint64_t generation,
                                                        const detail::SteadyNow& now = std::chrono::steady_clock::now);

// The condition that is true when any text column of `assets` matches the LIKE pattern
// bound as ?`parameter` (escape character backslash): filename and path as they are,
// then audio_filetype, library, category, subcategory, description, keywords,
// super_tag, mark_color, search_text, fx_name, filename_tr, description_tr, keywords_tr
// and fx_name_tr with NULL read as empty text. `qualifier` is "" or "assets."; the
// text is " AND (... OR ...)".
std::string asset_like_fallback_condition(std::string_view qualifier, size_t parameter);

}  // namespace quillmar::db
