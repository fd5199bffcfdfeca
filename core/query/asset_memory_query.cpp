/*
 * Turns a list request into a page read from packed in-memory rows, or into an empty result that
 * sends the caller to SQL. A request passes the mode and filter gates, then gets an index whose
 * state has just been compared with the database, and then is matched row by row. Finding an index
 * may also promote one from the recent list into the handle's slot. The slot pointer is read and
 * replaced under the slot's mutex, while a page is read without that lock through its own
 * shared_ptr. One row more than the limit is sought, to learn whether another page follows.
 */
#include "core/query/asset_memory_query.h"

#include <algorithm>
#include <utility>

#include "core/base/clock.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/db/schema_inspection.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/query/asset_memory_prewarm.h"
#include "core/query/memory_index_seam.h"

namespace quillmar::db {
namespace {


// The default-order path reserves no more than this up front.
constexpr std::size_t kReserveRows = 512;

// Reads the catalogue's own counter from the database on every call, since the index alone cannot
// tell that a write has happened. A failed read is passed on as an error.
Result<int64_t> database_version(const AppDb& db) {
  return db.with_read_connection("asset_memory_index_version",
                                 [](const Connection& conn) { return read_meta_i64(conn, "assets_version"); });
}

// Candidate positions, or every row in order.
template <typename Visit>
void for_each_candidate(const AssetMemoryIndex& index, const PreparedAssetMemoryQuery& query, Visit&& visit) {
  // An engaged but empty candidate list means that no row can match, so nothing is visited. Only a
  // disengaged one leads to the full scan below.
  if (const auto candidates = asset_memory_candidate_indices(index.rows, index.lookup, query)) {
    for (const std::size_t position : *candidates) {
      if (position >= index.rows.size()) continue;
      if (visit(index.rows[position])) return;
    }
    return;
  }
  for (std::size_t position = 0; position < index.rows.size(); ++position) {
    if (visit(index.rows[position])) return;
  }
}

// Up to this many candidate rows are ordered on the spot; more walk the index's order.
constexpr std::size_t kSortCandidatesDirectly = 50000;

// Hands the positions of all rows to `visit` in the order of `sort` until it returns
// true. Descending reverses the groups of equal keys but keeps each group's ascending
// tie order, as the comparison does.
template <typename Visit>
void walk_user_sort_order(const AssetMemoryIndex& index, const AssetQuerySortDto& sort, bool descending,
                          Visit&& visit) {
  // The local pointer keeps the order alive for the whole walk, even if the index drops its stored
  // orders meanwhile.
  const auto order = index.user_sort_order(sort);
  const std::vector<uint32_t>& positions = *order;
  if (!descending) {
    for (const uint32_t position : positions) {
      if (visit(position)) return;
    }
    return;
  }
  // Rows with different keys compare one way ascending and the other way descending, while ties
  // come out the same in both directions. Equal results therefore mean equal keys, without this
  // code knowing which field is sorted.
  const auto same_key = [&](uint32_t a, uint32_t b) {
    const auto up = compare_assets_by_user_sort(index.rows[a], index.rows[b], sort, false);
    return up == compare_assets_by_user_sort(index.rows[a], index.rows[b], sort, true);
  };
  // Works from the back, one group of equal keys at a time. With ascending positions 4, 7, 2 and
  // keys A, A, B, the first group is 2 alone and the second is 4, 7, so the visit order is 2, 4, 7
  // and not 2, 7, 4.
  std::size_t end = positions.size();
  while (end > 0) {
    // The group of the last key is a suffix of the ascending order: find where it starts.
    const uint32_t last = positions[end - 1];
    // The binary search is valid because equal keys lie next to each other in the ascending order,
    // so same_key is false up to the group's start and true from there to end.
    const auto first = std::partition_point(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(end),
                                            [&](uint32_t position) { return !same_key(position, last); });
    const auto begin = static_cast<std::size_t>(first - positions.begin());
    for (std::size_t k = begin; k < end; ++k) {
      if (visit(positions[k])) return;
    }
    end = begin;
  }
}

}  // namespace

AssetMemoryPage asset_memory_index_page(const AssetMemoryIndex& index, const PreparedAssetMemoryQuery& query,
                                        const AssetQueryPageDto& page) {
  AssetMemoryPage out;
  // A negative limit counts as 0 before the cast, which would otherwise turn it into a huge
  // unsigned number. With limit 0 the page has no rows but can still report has_more.
  const auto limit = static_cast<std::size_t>(std::max<int64_t>(page.limit.value_or(DEFAULT_ASSET_PAGE_LIMIT), 0));
  if (!is_default_asset_sort(page.sort)) {
    const AssetQuerySortDto& sort = *page.sort;
    const bool descending = is_descending_asset_sort(sort.direction);
    const auto offset = static_cast<std::size_t>(std::max<int64_t>(page.offset.value_or(0), 0));
    // The extra row is only a probe for has_more. Offset 20 and limit 10 give 31.
    const std::size_t wanted = offset + limit + 1;
    std::vector<AssetMemoryRowView> kept;
    const auto candidates = asset_memory_candidate_indices(index.rows, index.lookup, query);
    if (candidates && candidates->size() <= kSortCandidatesDirectly) {
      for (const std::size_t position : *candidates) {
        if (position < index.rows.size() && asset_memory_row_matches(index.rows[position], query)) {
          kept.push_back(index.rows[position]);
        }
      }
      // Every order ends on the unique id, so only the rows up to the page's end need
      // ordering and the result equals a full stable sort.
      const auto less = [&](AssetMemoryRowView a, AssetMemoryRowView b) {
        return compare_assets_by_user_sort(a, b, sort, descending) < 0;
      };
      const std::size_t needed = std::min(kept.size(), wanted);
      // Only the first needed rows are put in order; what lies behind them is unsorted and is
      // dropped by the erase. kept holds light row views, so full row copies are made later for
      // the page's rows alone.
      std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(needed), kept.end(), less);
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(needed), kept.end());
    } else {
      // Many rows to order: walk the kept order of the whole index and stop at the page's end.
      walk_user_sort_order(index, sort, descending, [&](std::size_t position) {
        const AssetMemoryRowView row = index.rows[position];
        if (asset_memory_row_matches(row, query)) kept.push_back(row);
        return kept.size() >= wanted;
      });
    }
    // With offset 20, limit 10 and 31 kept rows, 11 are available: 10 are returned and has_more is
    // true. With 15 kept rows the offset lies past the end and the page is empty; the test also
    // prevents the unsigned subtraction from wrapping.
    const std::size_t available = offset >= kept.size() ? 0 : kept.size() - offset;
    for (std::size_t k = 0; k < std::min(available, limit); ++k) {
      out.rows.push_back(kept[offset + k].to_dto());
      if (page.include_metadata_fields) out.rows.back().metadata_fields = kept[offset + k].metadata_fields();
    }
    out.has_more = available > limit;
    return out;
  }
  // The cap keeps a very large limit from reserving memory for rows that may not exist; the vector
  // still grows past it when needed.
  out.rows.reserve(std::min(limit + 1, kReserveRows));
  // Lives outside the callback because the count has to carry over from row to row.
  uint64_t skipped = 0;
  for_each_candidate(index, query, [&](AssetMemoryRowView row) {
    return collect_asset_memory_row(row, query, skipped, out.rows, limit + 1);
  });
  out.has_more = out.rows.size() > limit;
  if (out.has_more) out.rows.resize(limit);
  // Must follow the resize: the cursor has to come from the rows actually returned, not from the
  // probe row.
  out.next_cursor = next_default_asset_cursor(out.rows, out.has_more);
  return out;
}

// Looks in the slot first and then in the recent list, releasing the slot's mutex in between.
// Finding no index is a success holding nullptr, not an error.
Result<std::shared_ptr<AssetMemoryIndex>> matching_asset_memory_index(const AppDb& db,
                                                                      const std::filesystem::path& path) {
  const auto& slot = db.memory_index();
  {
    std::lock_guard lock(slot->mutex);
    if (slot->index && same_database_path(slot->index->database_path, path)) return slot->index;
  }
  auto found = recent_asset_memory_index(path);
  if (!found) return std::shared_ptr<AssetMemoryIndex>{};
  // The handle may have moved to another library since the caller read path. Without this test the
  // slot could receive an index of a library that is no longer open.
  if (!same_database_path(db.current_path(), path)) return std::shared_ptr<AssetMemoryIndex>{};
  std::lock_guard lock(slot->mutex);
  slot->index = found;
  return found;
}

// The version is read before the index is fetched, so a rebuild installed in between can be newer
// than the number in hand. If 7 was read and the index was built at 8, this returns an error
// instead of judging freshness by an outdated number.
Result<std::pair<std::shared_ptr<AssetMemoryIndex>, StaleReason>> ready_or_stale_asset_memory_index(const AppDb& db) {
  const auto path = db.current_path();
  auto version = database_version(db);
  if (!version) return err(version.error());
  auto index = matching_asset_memory_index(db, path);
  if (!index) return err(index.error());
  if (!*index) return err("asset memory index is still warming");
  AssetMemoryIndex& found = **index;
  if (*version < found.version) {
    return err(fmt::format("asset memory index is newer than database version: index_version={} current_version={}",
                           found.version, *version));
  }
  // Both marks may apply to one index, so the state is read only after both tests. They change the
  // shared index itself, so other holders see them too.
  if (database_switch_generation().load() != found.switch_generation) found.mark_stale(StaleReason::AfterDbSwitch);
  if (*version != found.version) found.mark_stale(StaleReason::BeforeAssetMutation);
  // Moving the shared_ptr does not end the index's life, so found still refers to a valid object
  // when freshness() is called.
  return std::pair{std::move(*index), found.freshness()};
}

// The path test spares an index that belongs to another library, and an empty slot is simply left
// alone.
void invalidate_asset_memory_index(const AppDb& db) {
  const auto path = db.current_path();
  const auto& slot = db.memory_index();
  std::lock_guard lock(slot->mutex);
  if (slot->index && same_database_path(slot->index->database_path, path)) {
    slot->index->mark_stale(StaleReason::BeforeAssetMutation);
  }
}

// The slot's mutex is held from the checks to the last change, so the index cannot be replaced or
// marked through the slot halfway. The index version stays as it is, so the patched index goes on
// answering only while the database counter is unchanged too.
bool update_asset_memory_row(const AppDb& db, std::string_view asset_path, const AssetMemoryRowPatch& patch,
                             std::string_view reason) {
  const auto path = db.current_path();
  const auto& slot = db.memory_index();
  std::lock_guard lock(slot->mutex);
  auto& held = slot->index;
  if (!held || !same_database_path(held->database_path, path) ||
      held->switch_generation != database_switch_generation().load() || held->freshness() != StaleReason::Fresh) {
    return false;
  }
  const auto found = held->lookup.by_path.find(held->rows, asset_path);
  if (!found) return false;
  const std::size_t position = *found;
  // Comes before the reference below is taken, because held may point to a new copy afterwards.
  // The position found earlier stays valid, as the copy has the same rows.
  make_asset_memory_index_exclusive(held);
  AssetMemoryIndex& index = *held;
  // Two levels of optional: an empty outer one leaves the colour alone, an empty inner one clears
  // it.
  if (patch.mark_color) {
    const auto& color = *patch.mark_color;
    set_asset_memory_mark_color(index, position, color ? std::optional<std::string_view>(*color) : std::nullopt);
  }
  // Stored orders may rest on the values being patched, so they are dropped and the next sorted
  // page works from the new ones.
  index.forget_user_sort_orders();
  if (patch.playback) {
    const auto& last = patch.playback->last_played_at;
    index.rows.set_playback(position, patch.playback->play_count,
                            last ? std::optional<std::string_view>(*last) : std::nullopt);
  }
  diagnostic_log_commands::write_stderr("[Quillmar][db] asset_memory_index row_update reason={} path={} version={}", reason, asset_path,
               index.version);
  return true;
}

// Reads no catalogue version, so a change made in the database shows as stale here only once
// another call has marked the index.
Result<AssetMemoryIndexStatus> asset_memory_index_status(const AppDb& db) {
  const auto path = db.current_path();
  if (!asset_memory_index_expected(asset_query_backend_mode(), path)) {
    // Where no index is expected there is nothing to wait for, so a poller is told ready with
    // version and row count 0.
    return AssetMemoryIndexStatus{.ready = true};
  }
  auto index = matching_asset_memory_index(db, path);
  if (!index) return err(index.error());
  // All defaults: neither ready nor stale, which tells a poller that the index is still to come.
  if (!*index) return AssetMemoryIndexStatus{};
  AssetMemoryIndex& found = **index;
  if (database_switch_generation().load() != found.switch_generation) found.mark_stale(StaleReason::AfterDbSwitch);
  const StaleReason state = found.freshness();
  return AssetMemoryIndexStatus{.version = found.version,
                                .rows = found.rows.size(),
                                .ready = state == StaleReason::Fresh,
                                .stale = state != StaleReason::Fresh};
}

// The cheap tests on mode and request come before the database is asked for its version. Each
// refusal returns nullopt, so trouble with the index costs a SQL query and never an error for the
// page.
std::optional<AssetQueryResultDto> try_query_asset_memory_index(
    const AppDb& db, const std::optional<AssetFilterDto>& filter, const AdvancedAssetFilterDto& advanced,
    const AssetQueryScopeDto& scope, const AssetQueryPageDto& page, std::string_view label,
    std::chrono::steady_clock::time_point started, uint64_t large_database_bytes) {
  const auto path = db.current_path();
  if (!asset_memory_index_expected(asset_query_backend_mode(), path, large_database_bytes)) return std::nullopt;
  if (asset_memory_exact_answer_fallback_reason(advanced, scope, page)) return std::nullopt;
  auto found = ready_or_stale_asset_memory_index(db);
  if (!found) {
    diagnostic_log_commands::write_stderr("[Quillmar][db] {} asset_memory_index fallback: {}", label, found.error());
    return std::nullopt;
  }
  const auto& [index, reason] = *found;
  // Used only for the log line further down; it does not change the answer.
  const bool narrowed =
      asset_query_scope_has_active_values(scope) || (filter && asset_filter_has_active_values(*filter));
  if (reason == StaleReason::BeforeAssetMutation) {
    // The catalogue changed since the build: only SQL knows the rows now.
    diagnostic_log_commands::write_stderr("[Quillmar][db] {} asset_memory_index stale reason={} -> SQL fallback elapsed_ms={}", label,
                 stale_reason_name(reason), clock::elapsed_ms(started));
    return std::nullopt;
  }
  // What remains is an index from before a library switch. It may serve plain and narrowed lists,
  // but advanced filters and the favourites view go to SQL.
  if (reason != StaleReason::Fresh) {
    if (advanced_filter_has_active_values(advanced)) {
      diagnostic_log_commands::write_stderr("[Quillmar][db] {} asset_memory_index stale+advanced -> SQL fallback elapsed_ms={}", label,
                   clock::elapsed_ms(started));
      return std::nullopt;
    }
    if (scope.favorite_only.value_or(false)) {
      diagnostic_log_commands::write_stderr("[Quillmar][db] {} asset_memory_index stale+favorite -> SQL fallback elapsed_ms={}", label,
                   clock::elapsed_ms(started));
      return std::nullopt;
    }
  }
  const PreparedAssetMemoryQuery query = prepare_asset_memory_query(filter, advanced, scope, page);
  // Runs without the slot's lock. The shared_ptr inside found keeps these rows alive if a rebuild
  // replaces the slot meanwhile.
  AssetMemoryPage answered = asset_memory_index_page(*index, query, page);
  const bool stale = reason != StaleReason::Fresh;
  if (stale && narrowed) {
    diagnostic_log_commands::write_stderr("[Quillmar][db] {} asset_memory_index stale+narrowed serving stale=true reason={} elapsed_ms={}", label,
                 stale_reason_name(reason), clock::elapsed_ms(started));
  }
  AssetQueryResultDto result;
  result.diagnostics =
      asset_query_diagnostics(stale ? "memory_index_stale" : "memory_index", started,
                              static_cast<uint64_t>(std::max<int64_t>(index->version, 0)), std::nullopt,
                              stale ? std::optional<std::string>("stale_memory_index") : std::nullopt);
  diagnostic_log_commands::write_stderr(
      "[Quillmar][db] {} asset_memory_index hit rows={} total_skipped=true has_more={} version={} stale={} "
      "elapsed_ms={}",
      label, answered.rows.size(), answered.has_more, index->version, stale, clock::elapsed_ms(started));
  // Moved only after the log line above has read the row count.
  result.rows = std::move(answered.rows);
  result.has_more = answered.has_more;
  result.next_cursor = std::move(answered.next_cursor);
  return result;
}

}  // namespace quillmar::db
