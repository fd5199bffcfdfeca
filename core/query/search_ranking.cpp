/*
 * Registers the three SQL functions one after another on a connection, stopping at the first
 * failure. The settings object that carries this step is installed during static initialisation
 * and again on request.
 */
#include "core/query/search_ranking.h"

#include "core/db/connection.h"
#include "core/query/search_bm25.h"
#include "core/query/search_boost.h"

namespace quillmar::db {

namespace {

// Stands above the initialiser that passes its address; both install calls hand over this same
// object.
const ConnectionExtensions kSearchRanking{.register_functions = &register_search_ranking_functions};

// Installed before main, so no connection is opened without the ranking.
[[maybe_unused]] const bool ranking_installed = [] {
  install_connection_extensions(&kSearchRanking);
  return true;
}();

}  // namespace

Result<void> register_search_ranking_functions(const Connection& conn) {
  if (auto boost = register_search_boost_function(conn); !boost) return boost;
  if (auto hits = register_bm25_hits_function(conn); !hits) return hits;
  return register_bm25_rows_function(conn);
}

void ensure_search_ranking_functions() { install_connection_extensions(&kSearchRanking); }

}  // namespace quillmar::db
