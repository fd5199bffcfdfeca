#pragma once
// The ranking functions every library connection carries for searches
// (quillmar_search_boost, quillmar_bm25_hits, quillmar_bm25_rows), handed to the database
// floor's connection settings so that each connection it opens registers them.
#include "core/base/result.h"

namespace quillmar::db {

class Connection;

// Registers the ranking functions on the connection's FTS5 module.
Result<void> register_search_ranking_functions(const Connection& conn);

// Installs them for every connection opened from now on. Done once at start-up when this
// floor is linked; the search pages call it as well, so whatever runs a search links it.
void ensure_search_ranking_functions();

}  // namespace quillmar::db
