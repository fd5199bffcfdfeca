/*
 * Looks up stored asset paths and gathers the distinct cover images behind a search. The
 * single-path lookup uses the shared read connection, while the two bulk reads go through a helper
 * that opens a connection for the one call. The artwork search grows its WHERE text and its
 * parameter list side by side, lets SQL group the matches by hash, and then sorts them again in
 * memory, because the wanted order needs Unicode lower case.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/query/asset_query_files.h"


#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/query/asset_search_pages.h"
#include "core/db/connection.h"
#include "core/query/fts_query.h"
#include "core/db/query_settings.h"

namespace quillmar::db {

namespace {

// Runs `operation` on a read-only connection of its own labelled `label` (an in-memory
// library: the write connection under the database lock).
template <typename Operation>
auto with_own_read_connection(const AppDb& db, std::string_view label, Operation&& operation)
    -> std::invoke_result_t<Operation&, const Connection&> {
  auto path = db.current_path();
  // An in-memory database is normally private to the connection that created it, so a second
  // connection would not see its tables.
  if (is_in_memory_path(path)) return db.with_connection(operation);
  auto conn = open_configured_read_connection(path, label, asset_query_mmap_policy());
  if (!conn) return err(conn.error());
  // The connection closes when this function returns, so the operation has to return owned data
  // and nothing that points into a statement.
  return operation(std::as_const(*conn));
}

Result<std::vector<std::string>> query_all_paths(const Connection& conn) {
  auto stmt = conn.prepare("SELECT path FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder'");
  if (!stmt) return err(fmt::format("failed to prepare all asset paths query: {}", stmt.error()));
  std::vector<std::string> paths;
  // SQLite starts executing at the first step, so an error there is reported as a failed query and
  // an error on a later step as a failed read.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return err(fmt::format("{}: {}", first ? "failed to query all asset paths" : "failed to read asset path",
                             row.error()));
    }
    if (!*row) break;
    paths.push_back(stmt->column_text(0));
  }
  return paths;
}

// Columns are taken by position and must stay in step with the SELECT list in
// list_unique_artworks_for_query: hash, library, channels, count, sample path.
Result<std::vector<UniqueArtworkDto>> query_unique_artworks(const Connection& conn, const std::string& sql,
                                                            const std::vector<std::string>& params) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format("failed to prepare unique artwork query: {}", stmt.error()));
  for (size_t i = 0; i < params.size(); ++i) {
    if (auto bound = stmt->bind(static_cast<int>(i + 1), params[i]); !bound) {
      return err(fmt::format("failed to query unique artworks: {}", bound.error()));
    }
  }
  std::vector<UniqueArtworkDto> artworks;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return err(fmt::format("{}: {}", first ? "failed to query unique artworks" : "failed to read unique artworks",
                             row.error()));
    }
    if (!*row) break;
    UniqueArtworkDto artwork{
        .hash = stmt->column_text(0),
        .library = stmt->column_optional_text(1),
        .channels = stmt->column_optional_i64(2),
        .asset_count = stmt->column_i64(3),
        .sample_path = stmt->column_text(4),
    };
    artwork.folder_name = artwork_folder_name_from_path(artwork.sample_path);
    artworks.push_back(std::move(artwork));
  }
  return artworks;
}

}  // namespace

Result<std::optional<std::string>> stored_path_for_locator(const AppDb& db,
                                                           const portable_paths::PortableLocator& locator) {
  return db.with_read_connection(
      "stored_path_for_locator", [&](const Connection& conn) -> Result<std::optional<std::string>> {
        auto failed = [](const std::string& error) {
          return err(fmt::format("failed to resolve portable locator path: {}", error));
        };
        // The query gives no order, so if several assets share the pair, callers cannot rely on
        // which path is returned.
        auto stmt = conn.prepare("SELECT path FROM assets WHERE root_uuid = ?1 AND relative_path_key = ?2 LIMIT 1");
        if (!stmt) return failed(stmt.error());
        if (auto bound = stmt->bind_all(locator.root_uuid, locator.relative_path_key); !bound) {
          return failed(bound.error());
        }
        auto row = stmt->step();
        if (!row) return failed(row.error());
        // No match is a success holding an empty optional, which keeps "not found" apart from a
        // database error.
        if (!*row) return std::optional<std::string>();
        return std::optional<std::string>(stmt->column_text(0));
      });
}

Result<std::vector<std::string>> asset_paths_all(const AppDb& db) {
  return with_own_read_connection(db, "asset_paths_all", query_all_paths);
}

// The scope comes by value because its artwork choice is cleared here; the caller's own scope
// keeps it.
Result<std::vector<UniqueArtworkDto>> list_unique_artworks_for_query(
    const AppDb& db, std::string_view text, const std::optional<std::string>& library,
    const std::optional<std::string>& category, const std::optional<std::string>& subcategory,
    const AdvancedAssetFilterDto& advanced, AssetQueryScopeDto scope) {
  // The browser lists every artwork of the rest of the scope, also while one is chosen.
  scope.artwork_hash.reset();

  // IFNULL keeps assets whose parse status is NULL, since a bare != would give NULL and drop them.
  // The length test drops artwork without bytes, NULL data included, because NULL > 0 is not true.
  std::string where =
      "WHERE assets.deleted_at IS NULL AND IFNULL(assets.parse_status, '') != 'placeholder' "
      "AND IFNULL(artwork_cache.hash, '') != '' AND length(artwork_cache.data) > 0";
  // The search text must be the first parameter: the full-text condition names ?1 and the LIKE
  // condition is given index 1. The filters below are therefore appended after it.
  std::vector<std::string> params;
  const std::string_view trimmed = text::trim_unicode_white_space(text);
  if (!trimmed.empty()) {
    if (auto parts = build_fts_query_parts_with(trimmed, SEARCH_PLURAL_EXPANSION_ENABLED.load())) {
      params.push_back(std::move(parts->match_expression));
      where += " AND assets.rowid IN (SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?1)";
    } else if (auto pattern = build_like_fallback_pattern(trimmed)) {
      params.push_back(std::move(*pattern));
      where += asset_like_fallback_condition("assets.", 1);
    } else {
      // Going on from here would put no text condition in the statement, and the artworks of the
      // whole scope would be listed for a text that cannot match.
      return std::vector<UniqueArtworkDto>();
    }
  }
  append_exact_filter(where, params, "library", library);
  append_taxonomy_filter(where, params, category, subcategory);
  append_advanced_filter(where, params, advanced);
  append_scope_filter(where, params, scope);

  // Each MIN is taken on its own, so the library and the sample path may come from different
  // assets. An empty library is the smallest text: for assets with '' and 'Boom', MIN gives '',
  // NULLIF turns it into NULL and the library is absent.
  const std::string sql =
      "SELECT artwork_cache.hash, NULLIF(TRIM(MIN(assets.library)), '') AS library, "
      "MIN(assets.channels) AS channels, COUNT(*) AS asset_count, MIN(assets.path) AS sample_path "
      "FROM assets INNER JOIN artwork_cache ON artwork_cache.id = assets.artwork_id " +
      where + " GROUP BY artwork_cache.hash ORDER BY MIN(assets.path) COLLATE NOCASE ASC, artwork_cache.hash ASC";

  auto artworks = with_own_read_connection(db, "list_unique_artworks", [&](const Connection& conn) {
    return query_unique_artworks(conn, sql, params);
  });
  if (!artworks) return artworks;

  // Sort keys computed once: full Unicode lower case of the folder name ("" when none).
  std::vector<std::pair<std::string, UniqueArtworkDto>> keyed;
  keyed.reserve(artworks->size());
  for (auto& artwork : *artworks) {
    // The key must be built before the artwork is moved on the next line, because it reads
    // folder_name.
    std::string key = text::unicode_lowercase(artwork.folder_name.value_or(""));
    keyed.emplace_back(std::move(key), std::move(artwork));
  }
  // This order replaces the one from SQL, whose NOCASE folds only ASCII letters. Keys compare by
  // bytes, so "Zoo" (key "zoo") comes before "Ärzte" (key "ärzte", first byte C3). Grouping leaves
  // each hash once, so no two entries tie.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.hash < b.second.hash;
  });
  std::vector<UniqueArtworkDto> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, artwork] : keyed) sorted.push_back(std::move(artwork));
  return sorted;
}

}  // namespace quillmar::db
