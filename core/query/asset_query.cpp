/*
 * Decides whether a list or search request is still wanted and whether its scope or filter narrows
 * anything, and runs its asset statement under a deadline. A request takes its stamp from one
 * process-wide counter; advancing the counter makes older stamps unequal, and the statement runner
 * passes the stamp on so that running work can stop. The runner hands the whole job, from prepare
 * to the metadata load, to with_sqlite_timeout_ms as one callable. Statement failures travel back
 * as text in a Result.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/query/asset_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <utility>

#include "core/annotations/asset_fields.h"
#include "core/db/schema_inspection.h"

namespace quillmar::db {

namespace {

namespace fs = std::filesystem;
bool is_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// An absent list, an empty list and a list of blank strings are alike: none restricts anything.
// One non-blank entry is enough, so {"", "a"} gives true.
bool has_non_blank_entry(const std::optional<std::vector<std::string>>& values) {
  return values && std::any_of(values->begin(), values->end(), [](const std::string& v) { return !is_blank(v); });
}

bool has_text(const std::optional<std::string>& value) { return value && !is_blank(*value); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Generation

uint64_t asset_query_generation() { return ASSET_QUERY_CANCEL_GENERATION.load(); }

// The database is ignored because the counter belongs to the process: advancing it supersedes
// requests on whichever library they run.
uint64_t asset_query_generation(const AppDb& /*db*/) { return asset_query_generation(); }

// fetch_add returns the value from before the addition, so adding 1 gives the value this call
// stored (7 becomes 8 and 8 is returned). Loading the counter again instead could pick up another
// thread's later advance.
uint64_t advance_asset_query_generation() { return ASSET_QUERY_CANCEL_GENERATION.fetch_add(1) + 1; }

bool asset_query_generation_is_current(uint64_t generation) {
  return ASSET_QUERY_CANCEL_GENERATION.load() == generation;
}

// The answer holds only for the moment of the load. The counter may move right after an ok, so
// long work has to compare again while it runs.
Result<void> check_asset_query_generation(uint64_t generation, std::string_view label) {
  if (!asset_query_generation_is_current(generation)) return err(asset_query_cancelled_text(label));
  return ok();
}

std::string asset_query_cancelled_text(std::string_view label) { return detail::cancelled_query_message(label); }

std::string asset_query_timeout_text(uint64_t timeout_ms) { return detail::query_timeout_message(timeout_ms); }

// ---------------------------------------------------------------------------------------
// Catalogue change counter

Result<int64_t> assets_version(const AppDb& db) {
  return db.with_connection([](const Connection& conn) { return read_meta_i64(conn, "assets_version"); });
}

// ---------------------------------------------------------------------------------------
// Predicates

bool asset_query_scope_has_project_ids(const AssetQueryScopeDto& scope) {
  return has_non_blank_entry(scope.project_ids);
}

bool asset_query_scope_has_directories(const AssetQueryScopeDto& scope) {
  return has_non_blank_entry(scope.directory_paths) || has_non_blank_entry(scope.group_directory_paths);
}

bool asset_query_scope_has_active_values_besides_projects(const AssetQueryScopeDto& scope) {
  // Flags count only when true, so an absent flag and one set to false are alike. Rating bounds
  // count by presence: a rating_min of 0 already makes the scope active.
  return asset_query_scope_has_directories(scope) || scope.history_paths.has_value() ||
         has_non_blank_entry(scope.super_tags) || has_text(scope.mark_color) || scope.marked_only.value_or(false) ||
         scope.rating_min.has_value() || scope.rating_max.has_value() || scope.favorite_only.value_or(false) ||
         has_text(scope.artwork_hash) || scope.tagged_only.value_or(false);
}

bool asset_query_scope_has_active_values(const AssetQueryScopeDto& scope) {
  return asset_query_scope_has_project_ids(scope) || asset_query_scope_has_active_values_besides_projects(scope);
}

bool advanced_filter_has_active_values(const AdvancedAssetFilterDto& filter) {
  if (has_text(filter.filetype)) return true;
  if (filter.sample_rate_min || filter.sample_rate_max || filter.channels || filter.duration_min ||
      filter.duration_max) {
    return true;
  }
  // Telling whether the text holds a word means parsing it, so this runs after the cheap presence
  // tests.
  return !parse_exclude_keywords(filter.exclude_keywords.value_or("")).empty();
}

// ---------------------------------------------------------------------------------------
// Database file facts

// ---------------------------------------------------------------------------------------
// Statement runner

Result<std::vector<AssetRowDto>> query_assets_with_optional_timeout(const Connection& conn, std::string_view sql,
                                                                    std::vector<std::string> params,
                                                                    std::string_view label,
                                                                    bool include_metadata_fields,
                                                                    std::optional<uint64_t> timeout_ms,
                                                                    uint64_t generation,
                                                                    const detail::SteadyNow& now) {
  // value_or replaces only an absent time-out; an explicit 0 is kept and does not fall back to the
  // configured value.
  const uint64_t timeout = timeout_ms.value_or(asset_query_timeout_ms());
  // The callable borrows sql, params, label and the metadata flag by reference, so it must not be
  // kept beyond this call.
  auto run = [&](const Connection& c) -> Result<std::vector<AssetRowDto>> {
    auto stmt = c.prepare(sql);
    if (!stmt) return err(fmt::format("failed to prepare {}: {}", label, stmt.error()));
    // SQLite counts parameters from 1 and the vector from 0: params[0] goes to ?1, params[1] to
    // ?2.
    for (size_t i = 0; i < params.size(); ++i) {
      if (auto bound = stmt->bind(static_cast<int>(i + 1), params[i]); !bound) {
        return err(fmt::format("failed to query {}: {}", label, bound.error()));
      }
    }
    std::vector<AssetRowDto> rows;
    // A step has three outcomes: an error, a finished statement (ok holding false) or a row. An
    // error on the third step drops the two rows already collected; partial results are not
    // returned.
    while (true) {
      auto has_row = stmt->step();
      if (!has_row) return err(fmt::format("failed to read {}: {}", label, has_row.error()));
      if (!*has_row) break;
      auto row = map_asset_row(*stmt);
      if (!row) return err(fmt::format("failed to read {}: {}", label, row.error()));
      rows.push_back(std::move(*row));
    }
    // This runs inside the callable, after the rows are complete, so the metadata load falls under
    // the same deadline and cancellation as the statement.
    if (include_metadata_fields) {
      if (auto loaded = load_asset_metadata_fields(c, std::span<AssetRowDto>(rows), label); !loaded) {
        return err(loaded.error());
      }
    }
    return rows;
  };
  return with_sqlite_timeout_ms(conn, label, timeout, generation, true, run, now);
}

// Numbering starts at ?1 on each call (3 gives "?1,?2,?3"), so the values of the list have to be
// the statement's first parameters.
std::string numbered_placeholders(uint64_t n) {
  std::string out;
  for (uint64_t k = 1; k <= n; ++k) {
    if (k > 1) out += ',';
    out += '?';
    out += std::to_string(k);
  }
  return out;
}

Result<int64_t> count_sql(const Connection& conn, std::string_view sql) {
  auto fail = [](const std::string& cause) { return err(fmt::format("failed to count database health metric: {}", cause)); };
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // A count statement always yields a row; none is reported like SQLite's own
  // "Query returned no rows".
  if (!*row) return fail("Query returned no rows");
  return stmt->column_i64(0);
}

}  // namespace quillmar::db
