#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/query/asset_search_pages.h"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/numbers.h"
#include "core/base/clock.h"
#include "core/query/asset_list_pages.h"
#include "core/query/asset_rows.h"
#include "core/query/memory_index_seam.h"
#include "core/query/fts_query.h"
#include "core/db/query_settings.h"
#include "core/query/search_bm25.h"
#include "core/query/search_boost.h"
#include "core/query/search_ranking.h"
#include "core/base/log.h"

namespace quillmar::db {

namespace {

using log::write_stderr;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAssetSearchLabel = "search_assets";
constexpr std::string_view kSearchVisibleWhere = "WHERE parse_status != 'placeholder' AND deleted_at IS NULL";
constexpr std::string_view kVisibleJoined = "AND assets.parse_status != 'placeholder' AND assets.deleted_at IS NULL";
constexpr std::string_view kRelevanceOrderBy =
    "ORDER BY relevance DESC, imported_at DESC, filename COLLATE NOCASE ASC, path COLLATE NOCASE ASC";

// The text columns a LIKE fallback looks in, after filename and path; NULL reads as "".
constexpr std::array<std::string_view, 14> kLikeNullableColumns = {
    "audio_filetype", "library",     "category", "subcategory", "description",    "keywords",    "super_tag",
    "mark_color",     "search_text", "fx_name",  "filename_tr", "description_tr", "keywords_tr", "fx_name_tr"};

// Runs part 0 on this thread and the others on threads of their own, all ended on return.
template <class Part>
void run_parts(size_t parts, const Part& part) {
  std::vector<std::jthread> threads;
  threads.reserve(parts - 1);
  for (size_t i = 1; i < parts; ++i) threads.emplace_back(part, i);
  part(0);
}

enum class RankMode { NativeBm25, NarrowExact, FullTiered, ColumnSorted, NonDefault };

std::string_view rank_mode_name(RankMode mode) {
  switch (mode) {
    case RankMode::NativeBm25: return "native_bm25";
    case RankMode::NarrowExact: return "narrow_exact";
    case RankMode::FullTiered: return "full_tiered";
    case RankMode::ColumnSorted: return "column_sorted";
    case RankMode::NonDefault: return "non_default";
  }
  return "non_default";
}

std::string_view backend_label(RankMode mode) {
  switch (mode) {
    case RankMode::NativeBm25: return ASSET_SEARCH_BACKEND_NATIVE;
    case RankMode::NarrowExact: return ASSET_SEARCH_BACKEND_EXACT;
    case RankMode::FullTiered: return ASSET_SEARCH_BACKEND_FILTERED;
    case RankMode::ColumnSorted: return ASSET_SEARCH_BACKEND_SORTED;
    case RankMode::NonDefault: return ASSET_SEARCH_BACKEND_SQL;
  }
  return ASSET_SEARCH_BACKEND_SQL;
}

bool has_non_blank_value(const std::optional<std::vector<std::string>>& values) {
  return values && std::any_of(values->begin(), values->end(), [](const std::string& value) {
           return !text::trim_unicode_white_space(value).empty();
         });
}

size_t push_search_param(std::vector<std::string>& params, std::string value) {
  params.push_back(std::move(value));
  return params.size();
}

// The ranking boosts that take part, each as the layout its scoring call reads from a
// hit's positions (see core/query/search_boost.h); absent when no group contributes one.
struct BoostParams {
  std::optional<std::string> all_terms_in_column;
  std::optional<std::string> terms_near_in_column;
  std::optional<std::string> exact_terms_in_column;
  std::optional<std::string> exact_terms;
};

// The boosts of the text's groups.
BoostParams search_boosts(const FtsQueryParts& parts) {
  BoostParams boosts;
  boosts.all_terms_in_column = search_boost_layout_of(parts, SearchBoostShape::ColumnPhrase);
  boosts.terms_near_in_column = search_boost_layout_of(parts, SearchBoostShape::NearInColumn);
  boosts.exact_terms_in_column = search_boost_layout_of(parts, SearchBoostShape::AllInColumn);
  boosts.exact_terms = search_boost_layout_of(parts, SearchBoostShape::AllAnywhere);
  return boosts;
}

struct BoostColumn {
  const std::optional<std::string> BoostParams::*layout;
  SearchBoostShape shape;
  int weight;
  std::string_view name;
};

// In the order the relevance adds them.
constexpr std::array<BoostColumn, 4> kBoostColumns = {{
    {&BoostParams::all_terms_in_column, SearchBoostShape::ColumnPhrase, ASSET_SEARCH_ALL_TERMS_IN_COLUMN_BOOST,
     "boost_phrase"},
    {&BoostParams::terms_near_in_column, SearchBoostShape::NearInColumn, ASSET_SEARCH_TERMS_NEAR_IN_COLUMN_BOOST,
     "boost_near"},
    {&BoostParams::exact_terms_in_column, SearchBoostShape::AllInColumn, ASSET_SEARCH_EXACT_TERMS_IN_COLUMN_BOOST,
     "boost_column"},
    {&BoostParams::exact_terms, SearchBoostShape::AllAnywhere, ASSET_SEARCH_EXACT_TERMS_BOOST, "boost_terms"},
}};

// The boost columns selected beside the MATCH: each is its weight when the hit has the
// boost's shape, else 0. The layouts hold only digits and separators.
std::string boost_columns_text(const BoostParams& boosts) {
  std::string out;
  for (const auto& column : kBoostColumns) {
    if (const auto& layout = boosts.*column.layout) {
      out += fmt::format(", quillmar_search_boost(assets_fts, {}, {}, '{}') AS {}", static_cast<int>(column.shape),
                         column.weight, *layout, column.name);
    }
  }
  return out;
}

std::string relevance_text(const BoostParams& boosts) {
  std::array<std::string, 4> terms;
  for (size_t i = 0; i < kBoostColumns.size(); ++i) {
    terms[i] = boosts.*kBoostColumns[i].layout ? fmt::format("assets.{}", kBoostColumns[i].name) : "0";
  }
  return fmt::format(", (-assets.bm25_score + {} + {} + {} + {}) AS relevance", terms[0], terms[1], terms[2],
                     terms[3]);
}

// The page's rows read back from a materialised id set `cte` (column rid) by rowid.
std::string outer_rows(std::string_view cte, std::string_view sort_join, std::string_view order_by) {
  return fmt::format(" SELECT {1} FROM {0} JOIN assets ON assets.rowid = {0}.rid {2}{3}{4} {5}", cte,
                     ASSET_ROW_SELECT_COLUMNS, ASSET_ROW_JOINS, sort_join.empty() ? "" : " ", sort_join, order_by);
}

// The ranked CTEs name their sort columns rank_* so the outer select of the wide row
// columns (which name path, filename and imported_at unqualified) stays unambiguous.
constexpr std::string_view kRankedOuterOrderBy =
    "ORDER BY ranked.relevance DESC, ranked.rank_imported_at DESC, ranked.rank_filename COLLATE NOCASE ASC, "
    "ranked.rank_path COLLATE NOCASE ASC";

// The hits FTS5 ranks itself: the candidate cap of them by its weighted bm25.
std::string native_bm25_hits(const AssetSearchWindow& window) {
  return fmt::format(
      "SELECT assets_fts.rowid AS rid, assets_fts.rank AS bm25_score "
      "FROM assets_fts "
      "WHERE assets_fts MATCH ?1 "
      "AND assets_fts.rank MATCH 'bm25({})' "
      "ORDER BY rank "
      "LIMIT {}",
      ASSET_SEARCH_BM25_WEIGHTS, window.candidate_cap);
}

// The hits ranked beforehand (rank_hits_in_parts): ?1 is a JSON array of [rowid, score
// rank] pairs, the score rank ascending with the score and equal for equal scores, so
// every order and tie below is the one the scores give.
constexpr std::string_view kRankedHits =
    "SELECT json_extract(value, '$[0]') AS rid, json_extract(value, '$[1]') AS bm25_score FROM json_each(?1)";

// `hits`: the SELECT of the fts_hits rows (rid, bm25_score), ascending score first.
std::string native_bm25_sql(const AssetSearchWindow& window, std::string_view hits, std::string_view page_clause) {
  return fmt::format(
      "WITH fts_hits AS MATERIALIZED ({0}), "
      "fts_candidates AS MATERIALIZED ("
      "SELECT fts_hits.rid AS rid, fts_hits.bm25_score AS bm25_score, assets.imported_at AS imported_at, "
      "assets.filename AS filename, assets.path AS path "
      "FROM fts_hits JOIN assets ON assets.rowid = fts_hits.rid "
      "WHERE 1 {2}), "
      "fts_ranked AS MATERIALIZED ("
      "SELECT fts_candidates.rid AS rid, fts_candidates.bm25_score AS bm25_score, "
      "fts_candidates.imported_at AS imported_at, fts_candidates.filename AS filename, fts_candidates.path AS path "
      "FROM fts_candidates "
      "ORDER BY bm25_score ASC, fts_candidates.imported_at DESC, fts_candidates.filename COLLATE NOCASE ASC, "
      "fts_candidates.path COLLATE NOCASE ASC, fts_candidates.rid ASC "
      "LIMIT {1}), "
      "ranked AS MATERIALIZED ("
      "SELECT fts_ranked.rid AS rid, -fts_ranked.bm25_score AS relevance, fts_ranked.imported_at AS imported_at, "
      "fts_ranked.filename AS filename, fts_ranked.path AS path "
      "FROM fts_ranked "
      "ORDER BY relevance DESC, fts_ranked.imported_at DESC, fts_ranked.filename COLLATE NOCASE ASC, "
      "fts_ranked.path COLLATE NOCASE ASC, fts_ranked.rid ASC "
      "LIMIT {3}), "
      "selected AS MATERIALIZED ("
      "SELECT ranked.rid AS rid, ranked.relevance AS relevance, ranked.imported_at AS rank_imported_at, "
      "ranked.filename AS rank_filename, ranked.path AS rank_path "
      "FROM ranked "
      "ORDER BY ranked.relevance DESC, ranked.imported_at DESC, ranked.filename COLLATE NOCASE ASC, "
      "ranked.path COLLATE NOCASE ASC, ranked.rid ASC{4})"
      "{5}",
      hits, window.candidate_cap, kVisibleJoined, window.window, page_clause,
      outer_rows("selected", "",
                 "ORDER BY selected.relevance DESC, selected.rank_imported_at DESC, "
                 "selected.rank_filename COLLATE NOCASE ASC, selected.rank_path COLLATE NOCASE ASC, "
                 "selected.rid ASC"));
}

// bm25() of the hit, counting every phrase's rows itself.
std::string fts_bm25_score() { return fmt::format("bm25(assets_fts, {})", ASSET_SEARCH_BM25_WEIGHTS); }

// The same value from the phrases' rows counted beforehand, the row's sizes joined.
constexpr std::string_view kDocsizeJoin = " LEFT JOIN assets_fts_docsize ON assets_fts_docsize.id = assets_fts.rowid";
std::string counted_bm25_score(std::string_view phrase_rows) {
  return fmt::format("quillmar_bm25_rows(assets_fts, '{}', assets_fts_docsize.sz, {})", phrase_rows,
                     ASSET_SEARCH_BM25_WEIGHTS);
}

// `score`: the hit's bm25 expression; `score_join`: what it reads beside the hit.
std::string narrow_exact_sql(std::string_view relevance, std::string_view boost_columns, std::string_view page_clause,
                             std::string_view score, std::string_view score_join) {
  return fmt::format(
      "WITH fts_scored AS MATERIALIZED ("
      "SELECT assets_fts.rowid AS rid, {0} AS bm25_score, assets.imported_at AS imported_at, "
      "assets.filename AS filename, assets.path AS path{6} "
      "FROM assets_fts "
      "JOIN assets ON assets.rowid = assets_fts.rowid{7} "
      "WHERE assets_fts MATCH ?1 {1}), "
      "ranked AS MATERIALIZED ("
      "SELECT assets.rid AS rid, assets.imported_at AS rank_imported_at, assets.filename AS rank_filename, "
      "assets.path AS rank_path{2} "
      "FROM fts_scored AS assets "
      "{3}{4})"
      "{5}",
      score, kVisibleJoined, relevance, kRelevanceOrderBy, page_clause, outer_rows("ranked", "", kRankedOuterOrderBy),
      boost_columns, score_join);
}

// The hits of a narrow_exact plan with their relevance, scored as its statement scores
// them, in no order and before anything of their rows is read: rid, relevance.
std::string narrow_exact_scored_sql(std::string_view relevance, std::string_view boost_columns, std::string_view score,
                                    std::string_view score_join) {
  return fmt::format(
      "WITH fts_scored AS MATERIALIZED ("
      "SELECT assets_fts.rowid AS rid, {0} AS bm25_score{2} "
      "FROM assets_fts{3} "
      "WHERE assets_fts MATCH ?1) "
      "SELECT assets.rid{1} FROM fts_scored AS assets",
      score, relevance, boost_columns, score_join);
}

std::string full_tiered_sql(std::string_view relevance, std::string_view boost_columns, std::string_view where,
                            std::string_view page_clause) {
  return fmt::format(
      "WITH ranked AS MATERIALIZED ("
      "SELECT assets.rid AS rid, assets.imported_at AS rank_imported_at, assets.filename AS rank_filename, "
      "assets.path AS rank_path{0} "
      "FROM (SELECT assets.*, assets.rowid AS rid, bm25(assets_fts, {1}) AS bm25_score{6} "
      "FROM assets JOIN assets_fts ON assets_fts.rowid = assets.rowid "
      "WHERE assets_fts MATCH ?1) AS assets "
      "{2} {3}{4})"
      "{5}",
      relevance, ASSET_SEARCH_BM25_WEIGHTS, where, kRelevanceOrderBy, page_clause,
      outer_rows("ranked", "", kRankedOuterOrderBy), boost_columns);
}

std::string column_sorted_sql(std::string_view sort_join, std::string_view where, std::string_view order_by,
                              std::string_view page_clause) {
  return fmt::format(
      "WITH selected AS MATERIALIZED ("
      "SELECT assets.rid AS rid "
      "FROM (SELECT assets.*, assets.rowid AS rid "
      "FROM assets JOIN assets_fts ON assets_fts.rowid = assets.rowid "
      "WHERE assets_fts MATCH ?1) AS assets "
      "LEFT JOIN asset_playback_stats ON asset_playback_stats.asset_id = assets.local_id"
      "{0}{1} {2} {3}{4})"
      "{5}",
      sort_join.empty() ? "" : " ", sort_join, where, order_by, page_clause, outer_rows("selected", sort_join, order_by));
}

std::string non_default_sql(bool directory_scoped, std::string_view sort_join, std::string_view where,
                            std::string_view order_by, std::string_view page_clause) {
  return fmt::format("SELECT {} FROM {} {}{}{} {} {}{}", ASSET_ROW_SELECT_COLUMNS,
                     directory_scoped ? "assets INDEXED BY idx_assets_visible_path_prefix" : "assets",
                     ASSET_ROW_JOINS, sort_join.empty() ? "" : " ", sort_join, where, order_by, page_clause);
}

}  // namespace

AssetSearchWindow asset_search_window(int64_t fetch_size, int64_t offset) {
  fetch_size = std::max<int64_t>(fetch_size, 1);
  offset = std::max<int64_t>(offset, 0);
  AssetSearchWindow out;
  out.window = numbers::saturating_add(offset, fetch_size);
  out.slack = 512;
  if (out.window > numbers::saturating_mul(fetch_size, 4)) {
    out.slack = 1024;
    if (out.window > numbers::saturating_mul(fetch_size, 16)) out.slack = 2048;
  }
  out.candidate_cap = std::max(numbers::saturating_add(out.window, out.slack), fetch_size);
  return out;
}

std::string asset_like_fallback_condition(std::string_view qualifier, size_t parameter) {
  std::string sql = fmt::format(" AND ({0}filename LIKE ?{1} ESCAPE '\\' OR {0}path LIKE ?{1} ESCAPE '\\'", qualifier,
                                parameter);
  for (const auto column : kLikeNullableColumns) {
    sql += fmt::format(" OR IFNULL({}{}, '') LIKE ?{} ESCAPE '\\'", qualifier, column, parameter);
  }
  sql += ")";
  return sql;
}

namespace {

// A search page decided before any SQL runs: what answers it and, for SQL, the
// statement with its bound values.
struct AssetSearchPlan {
  enum class Answer { Sql, PlainList, UnsafeLikeFallback };
  Answer answer = Answer::Sql;
  AssetMemoryIndexRoute route{};
  std::string_view text{};  // trimmed
  RankMode mode = RankMode::NonDefault;
  bool full_text = false;
  bool multi_term = false;
  bool default_sort = false;
  bool directory_scoped = false;
  bool filtered = false;
  bool keyset = false;
  bool kv_sort = false;
  int64_t limit = DEFAULT_ASSET_PAGE_LIMIT;
  std::string where{kSearchVisibleWhere};
  BoostParams boosts{};
  std::string sql{};
  std::vector<std::string> params{};
  std::optional<uint64_t> timeout_ms{};
  // native_bm25: the window and the page clause, for the statement over hits ranked
  // beforehand (narrow_exact: the page clause and what it asks for).
  AssetSearchWindow window{};
  std::string page_clause{};
  int64_t page_fetch = 0;   // rows the page clause asks for (a row more than the page)
  int64_t page_offset = 0;  // rows it skips
  // narrow_exact: its relevance and boost columns, for the statement over phrase rows
  // counted beforehand (the page clause above too).
  std::string relevance{};
  std::string boost_columns{};
};

// The text's full-text expression and ranking expressions, or its LIKE pattern; false
// when the text is too weak for either.
bool plan_text_match(AssetSearchPlan& plan) {
  if (plan.text.empty()) return true;
  if (auto parts = build_fts_query_parts_with(plan.text, SEARCH_PLURAL_EXPANSION_ENABLED.load())) {
    plan.full_text = true;
    plan.multi_term = parts->multi_term();
    push_search_param(plan.params, parts->match_expression);
    if (plan.default_sort) plan.boosts = search_boosts(*parts);
    return true;
  }
  if (auto pattern = build_like_fallback_pattern(plan.text)) {
    push_search_param(plan.params, std::move(*pattern));
    plan.where += asset_like_fallback_condition("", 1);
    return true;
  }
  return false;
}

void plan_filters(AssetSearchPlan& plan, const AssetFilterDto& filter, const AdvancedAssetFilterDto& advanced,
                  const AssetQueryScopeDto& scope) {
  const size_t unfiltered = plan.where.size();
  append_exact_filter(plan.where, plan.params, "library", filter.library);
  append_taxonomy_filter(plan.where, plan.params, filter.category, filter.subcategory);
  append_advanced_filter(plan.where, plan.params, advanced);
  append_scope_filter(plan.where, plan.params, scope);
  plan.filtered = plan.where.size() > unfiltered;
}

RankMode choose_rank_mode(const AssetSearchPlan& plan) {
  if (!plan.full_text) return RankMode::NonDefault;
  if (!plan.default_sort) return RankMode::ColumnSorted;
  if (plan.filtered) return RankMode::FullTiered;
  return plan.multi_term ? RankMode::NarrowExact : RankMode::NativeBm25;
}

// The statement of the plan's rank mode, its page clause and their bound values.
void plan_statement(AssetSearchPlan& plan, const AssetQueryPageDto& page) {
  if (!plan.full_text && plan.default_sort) {
    plan.keyset = append_default_asset_cursor_filter(plan.where, plan.params, page.cursor);
  }
  const AssetOrderBy order = build_asset_order_by(page.sort);
  plan.kv_sort = order.join.has_value();
  std::string order_by;
  std::string sort_join;
  if (plan.default_sort) {
    order_by = plan.full_text ? std::string(kRelevanceOrderBy) : std::string(DEFAULT_ASSET_ORDER_BY);
  } else {
    order_by = order.order_by;
    sort_join = resolve_asset_sort_join(plan.params, order.join, order.sort_value);
  }
  const bool ranked = plan.full_text && plan.default_sort;
  const std::string relevance = ranked ? relevance_text(plan.boosts) : std::string();
  const std::string boost_columns = ranked ? boost_columns_text(plan.boosts) : std::string();

  const int64_t fetch_size = asset_page_fetch_limit(plan.limit);
  const AssetSearchWindow window = asset_search_window(fetch_size, page.offset.value_or(0));
  AssetQueryPageDto fetch_page = page;
  fetch_page.limit = fetch_size;
  std::string page_clause;
  const std::vector<std::string> page_params = append_page(page_clause, fetch_page, plan.keyset);

  plan.mode = choose_rank_mode(plan);
  switch (plan.mode) {
    case RankMode::NativeBm25:
      // FTS5 ranks by its own weighted bm25; the ranking expressions take no part.
      plan.params.resize(1);
      plan.sql = native_bm25_sql(window, native_bm25_hits(window), page_clause);
      plan.window = window;
      plan.page_clause = page_clause;
      plan.page_fetch = fetch_size;
      plan.page_offset = page.offset.value_or(0);
      break;
    case RankMode::NarrowExact:
      plan.sql = narrow_exact_sql(relevance, boost_columns, page_clause, fts_bm25_score(), "");
      plan.relevance = relevance;
      plan.boost_columns = boost_columns;
      plan.page_clause = page_clause;
      plan.page_fetch = fetch_size;
      plan.page_offset = page.offset.value_or(0);
      break;
    case RankMode::FullTiered: plan.sql = full_tiered_sql(relevance, boost_columns, plan.where, page_clause); break;
    case RankMode::ColumnSorted:
      plan.sql = column_sorted_sql(sort_join, plan.where, order_by, page_clause);
      break;
    case RankMode::NonDefault:
      plan.sql = non_default_sql(plan.directory_scoped, sort_join, plan.where, order_by, page_clause);
      break;
  }
  plan.params.insert(plan.params.end(), page_params.begin(), page_params.end());
}

// The SQL plan of one page; `page` is normalised and `route` says why the in-memory
// index did not answer (only a search without text may be answered there).
AssetSearchPlan plan_asset_search(std::string_view trimmed, const AssetFilterDto& filter,
                                  const AdvancedAssetFilterDto& advanced, const AssetQueryPageDto& page,
                                  const AssetQueryScopeDto& scope, AssetMemoryIndexRoute route) {
  AssetSearchPlan plan;
  plan.text = trimmed;
  plan.limit = page.limit.value_or(DEFAULT_ASSET_PAGE_LIMIT);
  plan.default_sort = is_default_asset_sort(page.sort);
  plan.directory_scoped =
      has_non_blank_value(scope.directory_paths) || has_non_blank_value(scope.group_directory_paths);
  plan.route = std::move(route);
  if (!plan_text_match(plan)) {
    plan.answer = AssetSearchPlan::Answer::UnsafeLikeFallback;
    return plan;
  }
  plan_filters(plan, filter, advanced, scope);
  // Nothing to match and nothing to restrict: the plain list. A condition without a
  // value (favourites only, marked only, an empty history) still restricts, so such a
  // search runs its own SQL rather than listing every asset.
  if (plan.params.empty() && !plan.filtered) {
    plan.answer = AssetSearchPlan::Answer::PlainList;
    return plan;
  }
  plan_statement(plan, page);
  if (plan.route.warming) {
    plan.timeout_ms = asset_index_warming_sql_timeout_ms();
  } else if (plan.full_text) {
    plan.timeout_ms = asset_fts_query_timeout_ms();
  }
  return plan;
}

AssetQueryResultDto unsafe_like_fallback_page(const AssetSearchPlan& plan, Clock::time_point started) {
  write_stderr(fmt::format("[Quillmar][db] search_assets skipped unsafe LIKE fallback query_len={} elapsed_ms={}",
               plan.text.size(), clock::elapsed_ms(started)));
  AssetQueryResultDto empty;
  empty.total = 0;
  empty.diagnostics = asset_query_diagnostics(std::string(ASSET_SEARCH_BACKEND_EMPTY), started, std::nullopt, false,
                                              std::string("unsafe_like_fallback"));
  return empty;
}

AssetQueryResultDto search_page_from_rows(std::vector<AssetRowDto> rows, const AssetSearchPlan& plan,
                                          const AssetQueryPageDto& page, Clock::time_point started) {
  AssetQueryResultDto result;
  result.has_more = static_cast<int64_t>(rows.size()) > plan.limit;
  if (result.has_more) rows.resize(static_cast<size_t>(plan.limit));
  result.rows = std::move(rows);
  if (!plan.full_text && plan.default_sort) result.next_cursor = next_default_asset_cursor(result.rows, result.has_more);

  const uint64_t elapsed = clock::elapsed_ms(started);
  write_stderr(fmt::format(
      "[Quillmar][db] search_assets query_len={} rows={} total_skipped=true has_more={} fts={} rank_mode={} "
      "elapsed_ms={}",
      plan.text.size(), result.rows.size(), result.has_more, plan.full_text, rank_mode_name(plan.mode), elapsed));
  if (!plan.default_sort) {
    write_stderr(fmt::format("[Quillmar][db] search_assets sort_key={} direction={} kv={} elapsed_ms={}", page.sort->key,
                 page.sort->direction, plan.kv_sort, elapsed));
  }
  result.diagnostics = asset_query_diagnostics(std::string(backend_label(plan.mode)), started, std::nullopt,
                                               plan.full_text, plan.route.fallback_reason);
  return result;
}

// The time budget of one search that may run as several statements.
struct SearchClock {
  uint64_t timeout_ms = 0;  // 0: none
  Clock::time_point started{};
  const detail::SteadyNow& now;
  uint64_t generation = 0;
};

// Runs one statement of a search under what is left of its time budget and its
// generation; a statement stopped by the clock reports the search's own time-out.
template <typename Operation>
auto run_search_step(const Connection& conn, const SearchClock& clock, Operation&& operation)
    -> std::invoke_result_t<Operation&, const Connection&> {
  uint64_t remaining = 0;
  if (clock.timeout_ms != 0) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - clock.started).count();
    const uint64_t spent_ms = spent > 0 ? static_cast<uint64_t>(spent) : 0;
    if (spent_ms >= clock.timeout_ms) return err(asset_query_timeout_text(clock.timeout_ms));
    remaining = clock.timeout_ms - spent_ms;
  }
  auto result = with_sqlite_timeout_ms(conn, kAssetSearchLabel, remaining, clock.generation, true, operation,
                                       clock.now);
  if (!result && remaining != 0 && result.error() == asset_query_timeout_text(remaining)) {
    return err(asset_query_timeout_text(clock.timeout_ms));
  }
  return result;
}

// Ranking is the bulk of a one-word search with many hits: FTS5 scores every hit (its
// length and term positions), copies each into its sorter and sorts them all. Here the
// hits are scored without FTS5's sort and the best kept in the same order (score, equal
// scores by rowid, as FTS5's stable sort of its rowid-ordered hits leaves them). A hit's
// score depends only on the hit and on whole-table figures (row count, average row
// length, each phrase's row count), and the one-word expression is an OR of phrases, so
// the hits themselves give every phrase's row count (core/query/search_bm25): the hits are
// gathered in rowid ranges on several connections and threads at once and scored when
// all are in.
struct ScoredHit {
  double score = 0;
  int64_t rowid = 0;
};

bool ranks_before(const ScoredHit& a, const ScoredHit& b) {
  if (a.score != b.score) return a.score < b.score;
  return a.rowid < b.rowid;
}

// Keeps the first `cap` hits in ranking order, sorted.
void keep_best_hits(std::vector<ScoredHit>& hits, int64_t cap) {
  const auto keep = static_cast<size_t>(std::max<int64_t>(cap, 0));
  if (hits.size() > keep) {
    std::nth_element(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(), ranks_before);
    hits.resize(keep);
  }
  std::sort(hits.begin(), hits.end(), ranks_before);
}

// How a search's hits are gathered: by how many threads, over which rowid ranges.
struct RankingSplit {
  size_t parts = 0;  // 0: the single statement ranks them
  std::vector<std::pair<int64_t, int64_t>> ranges;  // together every rowid, in order
};

// Rowid ranges per part. A library's words lie in runs (a folder imported at once), so
// ranges of equal rowid width hold very different numbers of hits; the parts take the
// next range as they finish one, and with many small ranges they finish together.
constexpr size_t kRangesPerRankingPart = 32;

// One statement of the split's plan: the first `limit` hits, or the last hit.
Result<std::vector<int64_t>> probe_hit_rowids(const Connection& conn, const std::string& match, std::string_view order,
                                              int64_t limit) {
  auto probe = conn.prepare(
      fmt::format("SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?1 ORDER BY rowid {} LIMIT ?2", order));
  if (!probe) return err(fmt::format("failed to prepare {}: {}", kAssetSearchLabel, probe.error()));
  if (auto bound = probe->bind_all(match, limit); !bound) {
    return err(fmt::format("failed to query {}: {}", kAssetSearchLabel, bound.error()));
  }
  std::vector<int64_t> rowids;
  while (true) {
    auto has_row = probe->step();
    if (!has_row) return err(fmt::format("failed to read {}: {}", kAssetSearchLabel, has_row.error()));
    if (!*has_row) return rowids;
    rowids.push_back(probe->column_i64(0));
  }
}

// The cores this process may run on (its affinity, as under taskset or a container's
// limit), else the machine's hardware threads: parts beyond them only queue for a core,
// each on a connection that reads the same pages again.
size_t search_usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    if (const int count = CPU_COUNT(&allowed); count > 0) return static_cast<size_t>(count);
  }
  return std::max<unsigned>(std::thread::hardware_concurrency(), 1);
}

// `ranges` rowid ranges of equal width between `first` and `last`, the first open below
// and the last above: together every rowid, in order.
std::vector<std::pair<int64_t, int64_t>> equal_width_ranges(int64_t first, int64_t last, size_t ranges) {
  std::vector<std::pair<int64_t, int64_t>> out;
  const auto width = static_cast<unsigned __int128>(static_cast<__int128>(last) - first + 1);
  int64_t start = std::numeric_limits<int64_t>::min();
  for (size_t i = 1; i < ranges; ++i) {
    const auto end = static_cast<int64_t>(first + static_cast<__int128>(width * i / ranges) - 1);
    if (end < start) continue;
    out.emplace_back(start, end);
    start = end + 1;
  }
  out.emplace_back(start, std::numeric_limits<int64_t>::max());
  return out;
}

// A search with fewer hits than one part's worth is ranked by its single statement; the
// first of them tell, without reading the rest. Otherwise its hits are gathered in parts
// (about one per part's worth of hits, as many as may run at once at most), over
// equal-width ranges between its first and last hit (the first range open below, the
// last above).
Result<RankingSplit> plan_ranking_split(const Connection& conn, const std::string& match) {
  const size_t part_hits = std::max<size_t>(ASSET_SEARCH_RANKING_PART_HITS.load(), 1);
  const auto limit = static_cast<int64_t>(std::min<size_t>(part_hits, std::numeric_limits<int64_t>::max()));
  auto first_hits = probe_hit_rowids(conn, match, "ASC", limit);
  if (!first_hits) return err(first_hits.error());
  RankingSplit split;
  if (first_hits->size() < part_hits) return split;
  auto last_hit = probe_hit_rowids(conn, match, "DESC", 1);
  if (!last_hit) return err(last_hit.error());
  const int64_t first = first_hits->front();
  const int64_t last = last_hit->empty() ? first_hits->back() : std::max(last_hit->front(), first_hits->back());
  // As many parts as the hits would fill, were they spread past the first ones as among
  // them (runs of hits make this too many, never too few, for the widths below).
  const double probed = static_cast<double>(first_hits->back()) - static_cast<double>(first) + 1;
  const double expected_hits =
      static_cast<double>(first_hits->size()) * ((static_cast<double>(last) - static_cast<double>(first) + 1) / probed);
  const size_t threads = search_usable_cores();
  split.parts = std::clamp<size_t>(static_cast<size_t>(std::min(expected_hits / static_cast<double>(part_hits), 1e6)),
                                   1, std::min(ASSET_SEARCH_MAX_RANKING_PARTS, threads));
  split.ranges = equal_width_ranges(first, last, split.parts * kRangesPerRankingPart);
  return split;
}

// The bm25 figures (see core/query/search_bm25.h) of the hits in the ranges this part
// takes, one after another from `next`, until none is left.
Result<Bm25Hits> gather_hit_ranges(const Connection& conn, const std::string& match, const RankingSplit& split,
                                   std::atomic<size_t>& next) {
  Bm25Hits hits;
  // One read transaction for all the ranges: outside one, every statement that ends (each
  // range's, and each one FTS5 runs of its own) takes SQLite's process-wide unlock
  // notification mutex, which the parts' threads then queue for.
  auto read = Transaction::begin(conn, "BEGIN DEFERRED");
  if (!read) return err(fmt::format("failed to query {}: {}", kAssetSearchLabel, read.error()));
  // The row sizes joined here: FTS5 would look each one up with a statement of its own.
  auto stmt = conn.prepare(fmt::format(
      "SELECT quillmar_bm25_hits(assets_fts, ?4, assets_fts_docsize.sz, {}) "
      "FROM assets_fts LEFT JOIN assets_fts_docsize ON assets_fts_docsize.id = assets_fts.rowid "
      "WHERE assets_fts MATCH ?1 AND assets_fts.rowid BETWEEN ?2 AND ?3",
      ASSET_SEARCH_BM25_WEIGHTS));
  if (!stmt) return err(fmt::format("failed to prepare {}: {}", kAssetSearchLabel, stmt.error()));
  for (size_t range = next.fetch_add(1); range < split.ranges.size(); range = next.fetch_add(1)) {
    const auto [first, last] = split.ranges[range];
    auto bound = stmt->bind_all(match, first, last);
    if (bound && sqlite3_bind_pointer(stmt->get(), 4, &hits, BM25_HITS_POINTER, nullptr) != SQLITE_OK) {
      bound = err(std::string(sqlite3_errmsg(conn.get())));
    }
    if (!bound) return err(fmt::format("failed to query {}: {}", kAssetSearchLabel, bound.error()));
    while (true) {
      auto has_row = stmt->step();
      if (!has_row) return err(fmt::format("failed to read {}: {}", kAssetSearchLabel, has_row.error()));
      if (!*has_row) break;
    }
    stmt->reset();
  }
  if (auto done = read->commit(); !done) return err(fmt::format("failed to read {}: {}", kAssetSearchLabel, done.error()));
  return hits;
}

// Hits in ranking order as the JSON array of [rowid, score rank] pairs of kRankedHits.
std::string ranked_hits_json(const std::vector<ScoredHit>& hits) {
  std::string json = "[";
  int64_t rank = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i > 0 && hits[i].score != hits[i - 1].score) ++rank;
    if (i > 0) json += ',';
    json += fmt::format("[{},{}]", hits[i].rowid, rank);
  }
  json += ']';
  return json;
}

// The hits of all parts scored as FTS5's weighted bm25 scores them, with each phrase's
// row count summed over the parts.
Result<std::vector<ScoredHit>> score_gathered_hits(std::span<Result<Bm25Hits>> gathered) {
  const Bm25Hits* table = nullptr;
  std::vector<int64_t> phrase_rows;
  size_t total = 0;
  for (auto& part : gathered) {
    if (!part) return err(part.error());
    if (part->size() == 0) continue;
    if (table == nullptr) {
      table = &*part;
      phrase_rows.assign(part->phrase_rows.size(), 0);
    }
    if (part->phrase_rows.size() != phrase_rows.size()) {
      return err(fmt::format("failed to read {}: the ranking parts disagree on the expression", kAssetSearchLabel));
    }
    for (size_t i = 0; i < phrase_rows.size(); ++i) phrase_rows[i] += part->phrase_rows[i];
    total += part->size();
  }
  std::vector<ScoredHit> scored;
  if (table == nullptr) return scored;
  const Bm25Figures figures = bm25_figures(table->table_rows, table->table_tokens, phrase_rows);
  scored.reserve(total);
  for (const auto& part : gathered) {
    for (size_t hit = 0; hit < part->size(); ++hit) {
      scored.push_back({bm25_score(figures, part->frequencies_of(hit), part->row_tokens[hit]), part->rowids[hit]});
    }
  }
  return scored;
}

// Ranks the hits of `match` in the split's parts, the first on `own` on this thread,
// each further one on a helper connection and thread, and merges them: the candidate cap
// of them, in ranking order.
Result<std::vector<ScoredHit>> rank_hits_in_parts(const Connection& own, std::span<const Connection> helpers,
                                       const std::string& match, const RankingSplit& split,
                                       const AssetSearchWindow& window, const SearchClock& clock) {
  const size_t parts = helpers.size() + 1;
  std::vector<Result<Bm25Hits>> gathered(parts, Result<Bm25Hits>(Bm25Hits{}));
  std::atomic<size_t> next{0};
  auto gather_part = [&](size_t part) {
    try {
      gathered[part] = run_search_step(part == 0 ? own : helpers[part - 1], clock, [&](const Connection& conn) {
        return gather_hit_ranges(conn, match, split, next);
      });
    } catch (const std::exception& e) {
      gathered[part] = err(fmt::format("failed to read {}: {}", kAssetSearchLabel, e.what()));
    }
  };
  run_parts(parts, gather_part);
  auto scored = score_gathered_hits(gathered);
  if (!scored) return err(scored.error());
  keep_best_hits(*scored, window.candidate_cap);
  return scored;
}

// The page of ranked hits put in order here: the single statement orders the visible
// candidates by score, then imported_at descending, filename and path under NOCASE and
// the rowid, which the key columns read back give without that statement's four sorts
// of text rows.
struct RankedPageKey {
  size_t hit = 0;  // position in the ranking order
  int64_t score_rank = 0;
  std::string imported_at;
  std::string filename;
  std::string path;
};

bool ranked_page_key_before(const RankedPageKey& a, const RankedPageKey& b) {
  if (a.score_rank != b.score_rank) return a.score_rank < b.score_rank;
  // BINARY descending: bytes compared as unsigned, then the shorter first.
  if (const auto order = std::string_view(a.imported_at) <=> std::string_view(b.imported_at); order != 0) {
    return order > 0;
  }
  if (const auto order = sqlite_nocase_cmp(a.filename, b.filename); order != 0) return order < 0;
  if (const auto order = sqlite_nocase_cmp(a.path, b.path); order != 0) return order < 0;
  return a.hit < b.hit;  // ranking order: equal score ranks by rowid
}

// A key column as text, or nothing when SQL would compare it otherwise than here: not
// text (another storage class), or holding a NUL byte, where SQLite's NOCASE stops.
std::optional<std::string> ranked_page_key_text(const Statement& stmt, int column) {
  if (sqlite3_column_type(stmt.get(), column) != SQLITE_TEXT) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), column));
  const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt.get(), column));
  std::string value(data == nullptr ? "" : data, data == nullptr ? 0 : size);
  if (value.find('\0') != std::string::npos) return std::nullopt;
  return value;
}

// Hits whose keys are read beyond those the page needs, so that a few hidden ones rarely
// ask for more.
constexpr size_t kRankedKeySlack = 64;

// Fewest hits whose keys a further connection reads: below this a thread costs more than
// the lookups it takes over.
constexpr size_t kRankedKeysPerReader = 128;

// One hit's order keys as read.
struct ReadHitKey {
  size_t hit = 0;
  std::string imported_at;
  std::string filename;
  std::string path;
};

// The keys of the visible ones of hits [from, to) on `conn`, in ranking order; nothing
// when a key is not plain text (see ranked_page_key_text).
template <typename RowidOf>
Result<std::optional<std::vector<ReadHitKey>>> read_hit_keys(const Connection& conn, size_t from, size_t to,
                                                             RowidOf rowid_of) {
  auto stmt = conn.prepare(fmt::format(
      "SELECT hit.key, assets.imported_at, assets.filename, assets.path FROM json_each(?1) AS hit "
      "CROSS JOIN assets ON assets.rowid = hit.value WHERE 1 {}",
      kVisibleJoined));
  if (!stmt) return err(fmt::format("failed to prepare {}: {}", kAssetSearchLabel, stmt.error()));
  std::string rowids = "[";
  for (size_t i = from; i < to; ++i) rowids += fmt::format("{}{}", i > from ? "," : "", rowid_of(i));
  rowids += ']';
  if (auto bound = stmt->bind_all(rowids); !bound) {
    return err(fmt::format("failed to query {}: {}", kAssetSearchLabel, bound.error()));
  }
  std::vector<ReadHitKey> keys;
  while (true) {
    auto has_row = stmt->step();
    if (!has_row) return err(fmt::format("failed to read {}: {}", kAssetSearchLabel, has_row.error()));
    if (!*has_row) break;
    const int64_t at = stmt->column_i64(0);
    auto imported_at = ranked_page_key_text(*stmt, 1);
    auto filename = ranked_page_key_text(*stmt, 2);
    auto path = ranked_page_key_text(*stmt, 3);
    if (at < 0 || static_cast<size_t>(at) >= to - from || !imported_at || !filename || !path) {
      return std::optional<std::vector<ReadHitKey>>();
    }
    keys.push_back({from + static_cast<size_t>(at), std::move(*imported_at), std::move(*filename), std::move(*path)});
  }
  return std::optional<std::vector<ReadHitKey>>(std::move(keys));
}

// Reads the order keys of the visible ones of the best of `count` hits in ranking order:
// enough of them for `wanted` visible ones, each read ending past every hit tied in rank
// with its last (`tied(i)`: hit i ranks with hit i - 1), so that every hit not read ranks
// below all those read. A read of many hits is shared out in consecutive stretches between
// `conn` and the `helpers` (each under the search's `clock`), one thread each: the lookups
// in `assets` are most of it. `keep(hit, imported_at, filename, path)` takes each, in
// ranking order; false when a key is not plain text (see ranked_page_key_text): the order
// is then left to SQL.
template <typename RowidOf, typename Tied, typename Keep>
Result<bool> read_best_hit_keys(const Connection& conn, std::span<const Connection> helpers, const SearchClock* clock,
                                size_t count, size_t wanted, RowidOf rowid_of, Tied tied, Keep keep) {
  using Read = Result<std::optional<std::vector<ReadHitKey>>>;
  size_t visible = 0;
  size_t read = 0;
  size_t ask = wanted + kRankedKeySlack;
  while (visible < wanted && read < count) {
    size_t end = std::min(count, read + ask);
    while (end < count && tied(end)) ++end;
    const size_t readers =
        clock == nullptr ? 1 : std::clamp<size_t>((end - read) / kRankedKeysPerReader, 1, helpers.size() + 1);
    std::vector<Read> reads(readers, Read(std::optional<std::vector<ReadHitKey>>()));
    auto read_stretch = [&](size_t reader) {
      const size_t from = read + (end - read) * reader / readers;
      const size_t to = read + (end - read) * (reader + 1) / readers;
      try {
        reads[reader] = reader == 0 ? read_hit_keys(conn, from, to, rowid_of)
                                    : run_search_step(helpers[reader - 1], *clock, [&](const Connection& c) {
                                        return read_hit_keys(c, from, to, rowid_of);
                                      });
      } catch (const std::exception& e) {
        reads[reader] = err(fmt::format("failed to read {}: {}", kAssetSearchLabel, e.what()));
      }
    };
    run_parts(readers, read_stretch);
    for (auto& stretch : reads) {
      if (!stretch) return err(stretch.error());
      if (!*stretch) return false;
      for (auto& key : **stretch) {
        keep(key.hit, std::move(key.imported_at), std::move(key.filename), std::move(key.path));
        ++visible;
      }
    }
    read = end;
    ask = std::max(ask, count - read);  // what is hidden here hides much: read the rest at once
  }
  return true;
}

// The rowids of the page, in page order, as a JSON array; nothing when the order is left
// to SQL. Only the best hits have their keys read (read_best_hit_keys).
Result<std::optional<std::string>> ranked_page_rowids(const Connection& conn, std::span<const Connection> helpers,
                                                      const SearchClock& clock, const std::vector<ScoredHit>& hits,
                                                      const AssetSearchPlan& plan) {
  std::vector<int64_t> score_ranks(hits.size(), 0);
  for (size_t i = 1; i < hits.size(); ++i) score_ranks[i] = score_ranks[i - 1] + (hits[i].score != hits[i - 1].score);
  // The statement keeps the first `window` of the ordered visible candidates, then its
  // page: no more than the first `window` of them are ever shown.
  const auto wanted = static_cast<size_t>(std::clamp<int64_t>(plan.window.window, 0, static_cast<int64_t>(hits.size())));
  std::vector<RankedPageKey> ordered;
  ordered.reserve(std::min(hits.size(), wanted + kRankedKeySlack));
  auto plain = read_best_hit_keys(
      conn, helpers, &clock, hits.size(), wanted, [&](size_t i) { return hits[i].rowid; },
      [&](size_t i) { return hits[i].score == hits[i - 1].score; },
      [&](size_t hit, std::string imported_at, std::string filename, std::string path) {
        ordered.push_back({hit, score_ranks[hit], std::move(imported_at), std::move(filename), std::move(path)});
      });
  if (!plain) return err(plain.error());
  if (!*plain) return std::optional<std::string>();
  // Every visible hit not read ranks below those read, which are at least the window or all.
  const auto size = static_cast<int64_t>(ordered.size());
  const int64_t kept = std::min(size, plan.window.window);
  const int64_t from = std::min(plan.page_offset, kept);
  const int64_t to = std::min(kept, numbers::saturating_add(from, plan.page_fetch));
  const auto middle = ordered.begin() + static_cast<std::ptrdiff_t>(to);
  std::partial_sort(ordered.begin(), middle, ordered.end(), ranked_page_key_before);
  std::string json = "[";
  for (int64_t i = from; i < to; ++i) {
    json += fmt::format("{}{}", i > from ? "," : "", hits[ordered[static_cast<size_t>(i)].hit].rowid);
  }
  json += ']';
  return std::optional<std::string>(std::move(json));
}

// The page's rows read by rowid in the order of the JSON array ?1.
std::string ranked_page_rows_sql() {
  return fmt::format(
      "WITH page AS MATERIALIZED (SELECT key AS page_at, value AS rid FROM json_each(?1)) "
      "SELECT {} FROM page CROSS JOIN assets ON assets.rowid = page.rid {} ORDER BY page.page_at",
      ASSET_ROW_SELECT_COLUMNS, ASSET_ROW_JOINS);
}

// The rows of a native_bm25 plan: with many hits the ranking runs in parts on further
// connections of this search, then the rest of the statement over the merged hits;
// otherwise the statement as planned.
Result<std::vector<AssetRowDto>> query_native_bm25(const AppDb& db, const std::filesystem::path& database_path,
                                                   const Connection& conn, AssetSearchPlan& plan,
                                                   bool include_metadata_fields, const SearchClock& clock) {
  auto rows_of = [&](const std::string& sql) {
    return run_search_step(conn, clock, [&](const Connection& c) {
      return query_assets_with_optional_timeout(c, sql, plan.params, kAssetSearchLabel, include_metadata_fields,
                                                uint64_t{0}, clock.generation, clock.now);
    });
  };
  const std::string match = plan.params.front();
  auto split = run_search_step(conn, clock, [&](const Connection& c) { return plan_ranking_split(c, match); });
  if (!split) return err(split.error());
  if (split->parts == 0) return rows_of(plan.sql);
  // The page's order is read while the ranking's connections are still this search's:
  // they share the key lookups.
  struct Ranked {
    std::vector<ScoredHit> hits;
    std::optional<std::string> page;  // nothing: the order is left to SQL
  };
  auto rank = [&](std::span<const Connection> helpers) -> Result<Ranked> {
    auto hits = rank_hits_in_parts(conn, helpers, match, *split, plan.window, clock);
    if (!hits) return err(hits.error());
    Ranked ranked{std::move(*hits), std::nullopt};
    if (!ASSET_SEARCH_RANKED_PAGE_ORDER_BY_SQL.load()) {
      auto page = run_search_step(
          conn, clock, [&](const Connection& c) { return ranked_page_rowids(c, helpers, clock, ranked.hits, plan); });
      if (!page) return err(page.error());
      ranked.page = std::move(*page);
    }
    return ranked;
  };
  auto ranked = split->parts < 2
                    ? rank({})
                    : db.with_search_read_connections(database_path, kAssetSearchLabel, split->parts - 1, rank);
  if (!ranked) return err(ranked.error());
  if (ranked->page) {
    return run_search_step(conn, clock, [&](const Connection& c) {
      return query_assets_with_optional_timeout(c, ranked_page_rows_sql(), {std::move(*ranked->page)},
                                                kAssetSearchLabel, include_metadata_fields, uint64_t{0},
                                                clock.generation, clock.now);
    });
  }
  plan.params.front() = ranked_hits_json(ranked->hits);
  return rows_of(native_bm25_sql(plan.window, kRankedHits, plan.page_clause));
}

// The phrases of a match expression of this search (fts_query.h): its double-quoted
// strings, quotes included, in the order FTS5 numbers them.
std::vector<std::string> match_expression_phrases(std::string_view expression) {
  std::vector<std::string> phrases;
  for (size_t at = expression.find('"'); at != std::string_view::npos; at = expression.find('"', at)) {
    size_t end = at + 1;
    // Inside a string "" is a quote of its own.
    while (end < expression.size() && (expression[end] != '"' || (end + 1 < expression.size() &&
                                                                 expression[end + 1] == '"'))) {
      end += expression[end] == '"' ? 2 : 1;
    }
    if (end >= expression.size()) break;
    phrases.emplace_back(expression.substr(at, end + 1 - at));
    at = end + 1;
  }
  return phrases;
}

// How the phrases' rows are counted: the small ones already, the large ones in rowid
// ranges (each range of one phrase a piece of work), by how many threads.
struct PhraseRowsPlan {
  std::vector<int64_t> rows;  // per phrase; the large ones' counted in their ranges
  struct Range {
    size_t phrase = 0;
    int64_t first = 0;
    int64_t last = 0;
  };
  std::vector<Range> ranges;
  size_t parts = 1;
};

constexpr double kRowsPerCountedRange = 8192;
constexpr size_t kRangesPerCountingPart = 1;
// The probe keeps the rowids it reads: no more than this many.
constexpr size_t kMaxPhraseProbeRows = 16384;

// A phrase with fewer rows than one part's worth is counted by its probe of that many;
// the rest of a larger one over equal-width ranges between its last probed row and its
// last row, with as many parts as the rows would fill, spread as among the probed ones
// (as plan_ranking_split).
Result<PhraseRowsPlan> plan_phrase_rows(const Connection& conn, const std::vector<std::string>& phrases) {
  const size_t part_hits = std::max<size_t>(ASSET_SEARCH_RANKING_PART_HITS.load(), 1);
  const size_t probe = std::min(part_hits, kMaxPhraseProbeRows);
  PhraseRowsPlan plan;
  plan.rows.assign(phrases.size(), 0);
  struct Large {
    size_t phrase;
    int64_t first;  // past the probed rows
    int64_t last;
    double expected_hits;
  };
  std::vector<Large> large;
  double expected_hits = 0;
  for (size_t phrase = 0; phrase < phrases.size(); ++phrase) {
    auto first_hits = probe_hit_rowids(conn, phrases[phrase], "ASC", static_cast<int64_t>(probe));
    if (!first_hits) return err(first_hits.error());
    plan.rows[phrase] = static_cast<int64_t>(first_hits->size());
    if (first_hits->size() < probe) continue;
    auto last_hit = probe_hit_rowids(conn, phrases[phrase], "DESC", 1);
    if (!last_hit) return err(last_hit.error());
    const int64_t first = first_hits->front();
    const int64_t probed_last = first_hits->back();
    if (last_hit->empty() || last_hit->front() <= probed_last) continue;
    const int64_t last = last_hit->front();
    const double probed = static_cast<double>(probed_last) - static_cast<double>(first) + 1;
    const double expected = static_cast<double>(first_hits->size()) *
                            ((static_cast<double>(last) - static_cast<double>(probed_last)) / probed);
    expected_hits += expected;
    large.push_back({phrase, probed_last + 1, last, expected});
  }
  if (large.empty()) return plan;
  plan.parts = std::clamp<size_t>(static_cast<size_t>(std::min(expected_hits / static_cast<double>(part_hits), 1e6)),
                                  1, std::min(ASSET_SEARCH_MAX_RANKING_PARTS, search_usable_cores()));
  // Each statement sets up the phrase's cursor again: ranges of some thousand rows, and
  // a few per part for the parts to finish together.
  for (const auto& phrase : large) {
    const auto ranges = std::clamp<size_t>(static_cast<size_t>(std::min(phrase.expected_hits / kRowsPerCountedRange, 1e6)),
                                           1, plan.parts * kRangesPerCountingPart);
    for (const auto& [first, last] : equal_width_ranges(phrase.first, phrase.last, ranges)) {
      // The first range starts past the probed rows rather than open below.
      plan.ranges.push_back({phrase.phrase, std::max(first, phrase.first), last});
    }
  }
  return plan;
}

// The rows of the large phrases in the ranges this part takes, one after another from
// `next`, until none is left: per phrase.
Result<std::vector<int64_t>> count_phrase_ranges(const Connection& conn, const std::vector<std::string>& phrases,
                                                 const PhraseRowsPlan& plan, std::atomic<size_t>& next) {
  std::vector<int64_t> rows(phrases.size(), 0);
  // One read transaction for all the ranges (see gather_hit_ranges).
  auto read = Transaction::begin(conn, "BEGIN DEFERRED");
  if (!read) return err(fmt::format("failed to query {}: {}", kAssetSearchLabel, read.error()));
  auto stmt = conn.prepare(
      "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH ?1 AND assets_fts.rowid BETWEEN ?2 AND ?3");
  if (!stmt) return err(fmt::format("failed to prepare {}: {}", kAssetSearchLabel, stmt.error()));
  for (size_t at = next.fetch_add(1); at < plan.ranges.size(); at = next.fetch_add(1)) {
    const auto& range = plan.ranges[at];
    if (auto bound = stmt->bind_all(phrases[range.phrase], range.first, range.last); !bound) {
      return err(fmt::format("failed to query {}: {}", kAssetSearchLabel, bound.error()));
    }
    auto has_row = stmt->step();
    if (!has_row) return err(fmt::format("failed to read {}: {}", kAssetSearchLabel, has_row.error()));
    if (*has_row) rows[range.phrase] += stmt->column_i64(0);
    stmt->reset();
  }
  if (auto done = read->commit(); !done) return err(fmt::format("failed to read {}: {}", kAssetSearchLabel, done.error()));
  return rows;
}

// Counts the plan's ranges, the first part on `own` on this thread, each further one on
// a helper connection and thread; the rows of every phrase.
Result<std::vector<int64_t>> count_phrase_rows_in_parts(const Connection& own, std::span<const Connection> helpers,
                                                        const std::vector<std::string>& phrases,
                                                        const PhraseRowsPlan& plan, const SearchClock& clock) {
  const size_t parts = helpers.size() + 1;
  std::vector<Result<std::vector<int64_t>>> counted(parts, Result<std::vector<int64_t>>(std::vector<int64_t>{}));
  std::atomic<size_t> next{0};
  auto count_part = [&](size_t part) {
    try {
      counted[part] = run_search_step(part == 0 ? own : helpers[part - 1], clock, [&](const Connection& conn) {
        return count_phrase_ranges(conn, phrases, plan, next);
      });
    } catch (const std::exception& e) {
      counted[part] = err(fmt::format("failed to read {}: {}", kAssetSearchLabel, e.what()));
    }
  };
  run_parts(parts, count_part);
  std::vector<int64_t> rows = plan.rows;
  for (const auto& part : counted) {
    if (!part) return err(part.error());
    for (size_t phrase = 0; phrase < rows.size() && phrase < part->size(); ++phrase) rows[phrase] += (*part)[phrase];
  }
  return rows;
}

// Every phrase's rows of the plan's expression, counted before its statement.
Result<std::vector<int64_t>> count_phrase_rows(const AppDb& db, const std::filesystem::path& database_path,
                                               const Connection& conn, const std::vector<std::string>& phrases,
                                               const SearchClock& clock) {
  auto plan = run_search_step(conn, clock, [&](const Connection& c) { return plan_phrase_rows(c, phrases); });
  if (!plan) return err(plan.error());
  if (plan->ranges.empty()) return std::move(plan->rows);
  auto count = [&](std::span<const Connection> helpers) {
    return count_phrase_rows_in_parts(conn, helpers, phrases, *plan, clock);
  };
  return plan->parts < 2 ? count({})
                         : db.with_search_read_connections(database_path, kAssetSearchLabel, plan->parts - 1, count);
}

// A search of several words ranks every hit, and its statement reads the import time,
// name and path of each from its wide row before ordering them. Here the hits are scored
// from the full-text index alone by the statement's own expressions; only the best of
// them, enough to fill the page with visible rows, have those keys read, and only the
// page's rows are read whole.
struct ScoredHitKey {
  int64_t rowid = 0;
  double relevance = 0;
  std::string imported_at;
  std::string filename;
  std::string path;
};

// The statement's order: relevance descending, imported_at descending (BINARY), then
// filename and path under NOCASE; 0 when it leaves two rows in no order of its own.
int scored_hit_order(const ScoredHitKey& a, const ScoredHitKey& b) {
  if (a.relevance != b.relevance) return a.relevance > b.relevance ? -1 : 1;
  if (const auto order = std::string_view(a.imported_at) <=> std::string_view(b.imported_at); order != 0) {
    return order > 0 ? -1 : 1;
  }
  if (const auto order = sqlite_nocase_cmp(a.filename, b.filename); order != 0) return order < 0 ? -1 : 1;
  if (const auto order = sqlite_nocase_cmp(a.path, b.path); order != 0) return order < 0 ? -1 : 1;
  return 0;
}

// The page's rowids, in page order, as a JSON array; nothing when the order is left to
// SQL: a key SQL would compare otherwise than here (see ranked_page_key_text), a relevance
// that is not a number, or two rows on the page or at its end that no key tells apart
// (the statement's order of those is its own).
Result<std::optional<std::string>> scored_page_rowids(const Connection& conn, const AssetSearchPlan& plan,
                                                      std::string_view score) {
  auto scored = conn.prepare(narrow_exact_scored_sql(plan.relevance, plan.boost_columns, score, kDocsizeJoin));
  if (!scored) return err(fmt::format("failed to prepare {}: {}", kAssetSearchLabel, scored.error()));
  if (auto bound = scored->bind_all(plan.params.front()); !bound) {
    return err(fmt::format("failed to query {}: {}", kAssetSearchLabel, bound.error()));
  }
  std::vector<ScoredHitKey> hits;
  while (true) {
    auto has_row = scored->step();
    if (!has_row) return err(fmt::format("failed to read {}: {}", kAssetSearchLabel, has_row.error()));
    if (!*has_row) break;
    if (sqlite3_column_type(scored->get(), 1) != SQLITE_FLOAT) return std::optional<std::string>();
    hits.push_back({scored->column_i64(0), sqlite3_column_double(scored->get(), 1), {}, {}, {}});
  }
  std::sort(hits.begin(), hits.end(),
            [](const ScoredHitKey& a, const ScoredHitKey& b) { return a.relevance > b.relevance; });
  const int64_t from = plan.page_offset;
  const int64_t to = numbers::saturating_add(from, plan.page_fetch);
  // One row past the page is ordered too, to see a tie at its end.
  const auto wanted = static_cast<size_t>(std::min<int64_t>(numbers::saturating_add(to, 1),
                                                            static_cast<int64_t>(hits.size())));
  std::vector<ScoredHitKey> visible;
  auto plain = read_best_hit_keys(
      conn, {}, nullptr, hits.size(), wanted, [&](size_t i) { return hits[i].rowid; },
      [&](size_t i) { return hits[i].relevance == hits[i - 1].relevance; },
      [&](size_t hit, std::string imported_at, std::string filename, std::string path) {
        ScoredHitKey key = hits[hit];
        key.imported_at = std::move(imported_at);
        key.filename = std::move(filename);
        key.path = std::move(path);
        visible.push_back(std::move(key));
      });
  if (!plain) return err(plain.error());
  if (!*plain) return std::optional<std::string>();
  const auto size = static_cast<int64_t>(visible.size());
  const auto ordered_end = visible.begin() + static_cast<std::ptrdiff_t>(std::min(size, numbers::saturating_add(to, 1)));
  std::partial_sort(visible.begin(), ordered_end, visible.end(),
                    [](const ScoredHitKey& a, const ScoredHitKey& b) { return scored_hit_order(a, b) < 0; });
  for (auto at = visible.begin() + std::min<std::ptrdiff_t>(1, ordered_end - visible.begin()); at < ordered_end; ++at) {
    if (scored_hit_order(*(at - 1), *at) == 0) return std::optional<std::string>();
  }
  std::string json = "[";
  for (int64_t i = std::min(from, size); i < std::min(to, size); ++i) {
    json += fmt::format("{}{}", i > std::min(from, size) ? "," : "", visible[static_cast<size_t>(i)].rowid);
  }
  json += ']';
  return std::optional<std::string>(std::move(json));
}

// The rows of a narrow_exact plan: its statement scoring the hits from the phrases' rows
// counted first; as planned when they could not be counted or are not the expression's.
Result<std::vector<AssetRowDto>> query_narrow_exact(const AppDb& db, const std::filesystem::path& database_path,
                                                    const Connection& conn, const AssetSearchPlan& plan,
                                                    bool include_metadata_fields, const SearchClock& clock) {
  auto rows_of = [&](const std::string& sql) {
    return run_search_step(conn, clock, [&](const Connection& c) {
      return query_assets_with_optional_timeout(c, sql, plan.params, kAssetSearchLabel, include_metadata_fields,
                                                uint64_t{0}, clock.generation, clock.now);
    });
  };
  const auto phrases = match_expression_phrases(plan.params.front());
  auto phrase_rows = count_phrase_rows(db, database_path, conn, phrases, clock);
  // The statement as planned says what went wrong, or runs out of time itself.
  if (!phrase_rows) return rows_of(plan.sql);
  const auto does_not_fit = [](const std::string& error) {
    return error.find("quillmar_bm25_rows: the phrase rows do not fit") != std::string::npos;
  };
  const std::string score = counted_bm25_score(bm25_phrase_rows_text(*phrase_rows));
  if (!ASSET_SEARCH_RANKED_PAGE_ORDER_BY_SQL.load()) {
    auto page = run_search_step(conn, clock, [&](const Connection& c) { return scored_page_rowids(c, plan, score); });
    if (!page) return does_not_fit(page.error()) ? rows_of(plan.sql) : err(page.error());
    if (*page) {
      return run_search_step(conn, clock, [&](const Connection& c) {
        return query_assets_with_optional_timeout(c, ranked_page_rows_sql(), {std::move(**page)}, kAssetSearchLabel,
                                                  include_metadata_fields, uint64_t{0}, clock.generation, clock.now);
      });
    }
  }
  auto rows = rows_of(narrow_exact_sql(plan.relevance, plan.boost_columns, plan.page_clause, score, kDocsizeJoin));
  if (!rows && does_not_fit(rows.error())) return rows_of(plan.sql);
  return rows;
}

// Runs the plan's statement: on the shared connection for ":memory:", else on a
// read-only connection of this search's own.
Result<AssetQueryResultDto> run_asset_search_plan(const AppDb& db, const std::filesystem::path& database_path,
                                                  AssetSearchPlan plan, const AssetQueryPageDto& page,
                                                  uint64_t generation, const detail::SteadyNow& now,
                                                  Clock::time_point started) {
  auto run = [&](const Connection& conn) {
    return query_assets_with_optional_timeout(conn, plan.sql, plan.params, kAssetSearchLabel,
                                              page.include_metadata_fields, plan.timeout_ms, generation, now);
  };
  Result<std::vector<AssetRowDto>> rows;
  if (is_in_memory_path(database_path)) {
    rows = db.with_connection(run);
  } else {
    rows = db.with_search_read_connections(
        database_path, kAssetSearchLabel, 1,
        [&](std::span<const Connection> conns) -> Result<std::vector<AssetRowDto>> {
          const bool counted = plan.mode == RankMode::NarrowExact && ASSET_SEARCH_PHRASE_ROWS_COUNTED_FIRST.load();
          if (plan.mode != RankMode::NativeBm25 && !counted) return run(conns.front());
          const SearchClock clock{plan.timeout_ms.value_or(asset_query_timeout_ms()), now(), now, generation};
          if (counted) return query_narrow_exact(db, database_path, conns.front(), plan, page.include_metadata_fields, clock);
          return query_native_bm25(db, database_path, conns.front(), plan, page.include_metadata_fields, clock);
        });
  }
  if (!rows) {
    if (plan.route.warming && rows.error() == asset_query_timeout_text(*plan.timeout_ms)) {
      write_stderr(fmt::format("[Quillmar][db] search_assets index_warming fallback_timeout rows=0 elapsed_ms={}",
                               clock::elapsed_ms(started)));
      return asset_query_index_warming_result(started, plan.route.fallback_reason);
    }
    return err(rows.error());
  }
  return search_page_from_rows(std::move(*rows), plan, page, started);
}

}  // namespace

Result<AssetQueryResultDto> search_assets_at_generation(const AppDb& db, std::string_view text,
                                                        AssetFilterDto filter, AdvancedAssetFilterDto advanced,
                                                        AssetQueryPageDto page, AssetQueryScopeDto scope,
                                                        uint64_t generation, const detail::SteadyNow& now) {
  const auto started = Clock::now();
  ensure_search_ranking_functions();
  if (auto current = check_asset_query_generation(generation, kAssetSearchLabel); !current) return err(current.error());
  page = normalize_asset_query_page(std::move(page));
  const auto database_path = db.current_path();
  const std::string_view trimmed = text::trim_unicode_white_space(text);
  std::optional<std::string> text_reason;
  if (!trimmed.empty()) text_reason = "text_search";
  auto route = route_through_memory_index(db, database_path, filter, advanced, scope, page, kAssetSearchLabel, started,
                                          LARGE_DATABASE_BYTES, std::move(text_reason));
  if (route.answer) return std::move(*route.answer);
  AssetSearchPlan plan = plan_asset_search(trimmed, filter, advanced, page, scope, std::move(route));
  switch (plan.answer) {
    case AssetSearchPlan::Answer::UnsafeLikeFallback: return unsafe_like_fallback_page(plan, started);
    case AssetSearchPlan::Answer::PlainList:
      return list_assets_at_generation(db, std::move(page), AdvancedAssetFilterDto{}, AssetQueryScopeDto{},
                                       generation);
    case AssetSearchPlan::Answer::Sql: break;
  }
  return run_asset_search_plan(db, database_path, std::move(plan), page, generation, now, started);
}

}  // namespace quillmar::db
